/*
 * Decodes the 178-byte header of a SER recording and searches its text fields for camera data. The
 * raw bytes first become a TSerHeader. parseSerHeaderExtension then works on that struct, cutting
 * "key=" values out of the texts and turning them into numbers or kSerValueAbsent, while
 * serFrameBytes derives the size of one frame from it. The functions share no state and report
 * unusable content through their results.
 */
#include "sources/ser_header.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/byte_order.h"

namespace orvanta::sources {
namespace {

std::int32_t int32At(std::span<const std::byte, kSerHeaderSize> bytes, std::size_t offset) {
    return static_cast<std::int32_t>(loadLE32(bytes.data() + offset));
}

std::int64_t int64At(std::span<const std::byte, kSerHeaderSize> bytes, std::size_t offset) {
    return static_cast<std::int64_t>(loadLE64(bytes.data() + offset));
}

template <std::size_t N>
void copyChars(std::span<const std::byte, kSerHeaderSize> bytes, std::size_t offset,
               std::array<char, N>& out) {
    std::memcpy(out.data(), bytes.data() + offset, N);
}

// A NUL-padded text field up to its first NUL.
template <std::size_t N>
std::string_view fieldText(const std::array<char, N>& field) {
    // A field filled to its last character has no NUL; find then returns end() and the whole field
    // is the text.
    const auto end = std::find(field.begin(), field.end(), '\0');
    return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

// Accepts a text only when from_chars consumes all of it: "12.5" gives 12.5, while "1.2.3" stops
// at the second dot and counts as absent.
double numberOrAbsent(const std::string& text) {
    if (text.empty()) return kSerValueAbsent;
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size()) return kSerValueAbsent;
    return value;
}

}  // namespace

// The fields lie packed in the file, so each is read at its own offset: 14 characters, seven
// 4-byte integers up to 42, three 40-byte texts up to 162, two 8-byte integers up to 178. The
// struct has padding after FileID, so one copy of the whole block would misplace the rest.
TSerHeader decodeSerHeader(std::span<const std::byte, kSerHeaderSize> bytes) {
    TSerHeader h;
    copyChars(bytes, 0, h.FileID);
    h.LuID = int32At(bytes, 14);
    h.ColorID = int32At(bytes, 18);
    h.LittleEndian = int32At(bytes, 22);
    h.ImageWidth = int32At(bytes, 26);
    h.ImageHeight = int32At(bytes, 30);
    h.PixelDepth = int32At(bytes, 34);
    h.FrameCount = int32At(bytes, 38);
    copyChars(bytes, 42, h.Observer);
    copyChars(bytes, 82, h.Instrument);
    copyChars(bytes, 122, h.Telescope);
    h.DateTime = int64At(bytes, 162);
    h.DateTime_UTC = int64At(bytes, 170);
    return h;
}

std::string extractSerValue(std::string_view key, std::string_view text, bool vendorMode) {
    const std::string tag = std::string(key) + "=";
    const auto at = text.find(tag);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + tag.size();
    if (start >= text.size()) return {};
    if (vendorMode) {
        // The camera type runs up to the last of the value keys that follow it.
        std::size_t end = std::string_view::npos;
        bool found = false;
        // For "ASI=Cam1 temp=20 gain=5" the value starts at 4, "temp=" is at 9 and "gain=" at 17,
        // so the result is "Cam1 temp=20 ".
        for (std::string_view valueKey :
             {"temp=", "gain=", "gamma=", "exp=", "black=", "fps=", "sharp="}) {
            const auto position = text.find(valueKey);
            if (position == std::string_view::npos) continue;
            end = found ? std::max(end, position) : position;
            found = true;
        }
        if (!found) return std::string(text.substr(start));
        // The keys are searched from the start of the text and may all stand before the tag; the
        // test keeps the unsigned difference from wrapping round.
        return end <= start ? std::string() : std::string(text.substr(start, end - start));
    }
    std::size_t end = start;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) {
        ++end;
    }
    return std::string(text.substr(start, end - start));
}

TSerHeaderExtension parseSerHeaderExtension(const TSerHeader& header) {
    TSerHeaderExtension extension;
    const std::string_view instrument = fieldText(header.Instrument);
    // The spaces keep digits that end one field from joining those of the next. Instrument comes
    // first, so its value wins when a key occurs in several fields.
    const std::string all = std::string(instrument) + " " +
                            std::string(fieldText(header.Observer)) + " " +
                            std::string(fieldText(header.Telescope));
    for (std::string_view vendor :
         {"PGR", "TIS", "BAF", "BAG", "NET", "IDS", "AVT", "ASI", "QHY", "WEB"}) {
        if (instrument.find(std::string(vendor) + "=") != std::string_view::npos) {
            extension.CameraVendor = std::string(vendor);
            extension.CameraType = extractSerValue(vendor, instrument, true);
            break;
        }
    }
    extension.CameraTemperature = numberOrAbsent(extractSerValue("temp", all, false));
    extension.exp = numberOrAbsent(extractSerValue("exp", all, false));
    extension.sharp = numberOrAbsent(extractSerValue("sharp", all, false));
    extension.fps = numberOrAbsent(extractSerValue("fps", all, false));
    extension.gain = numberOrAbsent(extractSerValue("gain", all, false));
    extension.gamma = numberOrAbsent(extractSerValue("gamma", all, false));
    extension.black = numberOrAbsent(extractSerValue("black", all, false));
    return extension;
}

// 1920 x 1080 with ColorID 100 and depth 16 gives 2073600 * 6 = 12441600 bytes. A zero or negative
// dimension is not caught here, so SerReader::countFrames refuses it before dividing by this size.
std::int64_t serFrameBytes(const TSerHeader& header) noexcept {
    const bool colour = header.ColorID == 100 || header.ColorID == 101;
    const std::int64_t sampleBytes = (colour ? 3 : 1) * (header.PixelDepth > 8 ? 2 : 1);
    std::int64_t size = 0;
    // A header can claim any size: one that does not even fit in 63 bits fits in no file.
    if (__builtin_mul_overflow(std::int64_t{header.ImageWidth}, header.ImageHeight, &size) ||
        __builtin_mul_overflow(size, sampleBytes, &size)) {
        return INT64_MAX;
    }
    return size;
}

}  // namespace orvanta::sources
