/*
 * Reads a list of sensor pixels from a text file and patches those pixels in a frame. The parser
 * works on a stream and skips what it cannot read, so a malformed line costs one entry and not the
 * list. Coordinates are not checked against a frame size until the repair, where the size is
 * known.
 */
#include "calibration/dead_pixels.h"

#include <random>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace orvanta::calibration {
namespace {

std::optional<std::int32_t> nonNegativeInteger(std::string_view text) {
    text = trimBlanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<DeadPixel> parseDeadPixels(std::istream& in) {
    std::vector<DeadPixel> pixels;
    bool listStarted = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = lowerCase(trimBlanks(line));
        if (!listStarted) {
            listStarted = text == "usethis";
            continue;
        }
        // The cap counts accepted pixels; skipped lines do not use it up.
        if (pixels.size() >= kMaxDeadPixels) break;
        const auto space = text.find(' ');
        if (space == std::string::npos || space == 0) continue;
        const auto x = nonNegativeInteger(std::string_view(text).substr(0, space));
        // `nonNegativeInteger` trims again, so several blanks between the numbers are fine, but a
        // third field makes the line invalid.
        const auto y = nonNegativeInteger(std::string_view(text).substr(space + 1));
        if (x && y) pixels.push_back({*x, *y});
    }
    return pixels;
}

std::vector<DeadPixel> LoadDeadPixels(const std::filesystem::path& folder) {
    std::ifstream in(folder / "deadPixels.txt", std::ios::binary);
    if (!in) return {};
    std::vector<DeadPixel> pixels = parseDeadPixels(in);
    // Reaching the end of the file does not set `bad()`; a real read error does.
    if (in.bad()) return {};
    return pixels;
}

void RepairDeadPixels(image::TImgWord& img, const std::vector<DeadPixel>& pixels) {
    // One generator per thread, so concurrent repairs need no lock.
    thread_local std::minstd_rand random(std::random_device{}());
    for (const DeadPixel& p : pixels) {
        // Keeps all four neighbours inside the image: at a width of 10, x may be 1 to 8.
        if (p.x < 1 || p.x >= img.width - 1 || p.y < 1 || p.y >= img.height - 1) continue;
        const bool vertical = random() % 2 == 0;
        const int side = random() % 2 == 0 ? -1 : 1;
        img.pixels[p.y][p.x] = vertical ? img.pixels[p.y + side][p.x] : img.pixels[p.y][p.x + side];
    }
}

}  // namespace orvanta::calibration
