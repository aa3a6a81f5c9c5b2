#include "analysis/cut_out.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace orvanta::analysis {
namespace {

// The largest value a pixel inside the frame is stored as: 65535 stays free, and 0 means
// "outside the frame" to every later step.
constexpr std::uint16_t kMaxInside = 65534;
constexpr std::int16_t kOutside = -1;

// To the nearest integer with halves to even, for 1 <= value <= 65534; kept inline because
// it runs once per pixel of a normalised window.
inline std::uint16_t roundPositive(double value) {
    auto whole = static_cast<std::uint16_t>(value);
    const double rest = value - whole;
    if (rest > 0.5 || (rest == 0.5 && (whole & 1U) != 0)) ++whole;
    return whole;
}

// A pixel of stored value w touches a profile entry: -1 stays, a pixel of at most 1 (outside
// the frame, or black) marks it -1, any other adds its 8-bit level.
inline void addToProfile(std::int16_t& entry, std::uint16_t w) {
    if (entry == kOutside) return;
    entry = w <= 1 ? kOutside : static_cast<std::int16_t>(entry + w / 256);
}

// Whether a diagonal profile takes the pixel at (u, v) of the centred square.
inline bool takenByDiagonal(int u, int v) {
    const int d = std::abs(u - v);
    return d == 3 || ((d == 0 || d == 2) && (u >= 1 || v >= 1)) || (d == 1 && (u > 1 || v >= 2));
}

// Adds the pixels of one output row to a diagonal profile; `v` is the row's position on the
// square (for the rising diagonal the mirrored one, which may be negative). Only the
// columns within 3 of the diagonal can be taken, so only those are visited. An index the
// rules give below 0 or past the profile's end is skipped.
void addRowToDiagonal(std::vector<std::int16_t>& profile, const std::uint16_t* row, int width,
                      int offsetU, int v) {
    const int length = static_cast<int>(profile.size());
    for (int u = std::max(0, v - 3); u <= v + 3; ++u) {
        const int x = u + offsetU;
        if (x >= width) break;
        if (!takenByDiagonal(u, v)) continue;
        const int index = (u + v) / 2 - 1;  // truncates toward zero
        if (index >= 0 && index < length) addToProfile(profile[index], row[x]);
    }
}

}  // namespace

void CutOut(const image::TImgWord& source, std::int32_t cx, std::int32_t cy,
            const CutOutOptions& options, session::TFrameInformation& frame) {
    const int W = std::max(options.width, 0);
    const int H = std::max(options.height, 0);
    const int M = std::max(options.minSide, 0);
    if (options.profiles) {
        frame.horizontaal.assign(static_cast<std::size_t>(W) + 2, 0);
        frame.verticaal.assign(static_cast<std::size_t>(H) + 2, 0);
        frame.lb_ro.assign(static_cast<std::size_t>(M) + 2, 0);
        frame.lo_rb.assign(static_cast<std::size_t>(M) + 2, 0);
    }
    frame.width = W;
    frame.height = H;
    image::setSizeImgWord(frame.img, W, H, false);
    frame.img.fits_exptime = source.fits_exptime;
    frame.img.fits_ccdtemp = source.fits_ccdtemp;

    const std::int64_t left = static_cast<std::int64_t>(cx) - W / 2;
    const std::int64_t top = static_cast<std::int64_t>(cy) - H / 2;
    // The window's columns that lie inside the frame: [inFirst, inEnd).
    const auto inFirst = static_cast<int>(std::clamp<std::int64_t>(-left, 0, W));
    const auto inEnd = static_cast<int>(
        std::max<std::int64_t>(inFirst, std::clamp<std::int64_t>(source.width - left, 0, W)));

    // A frame without a brightness figure (brightness_2 of 0: black or nearly empty) has
    // nothing to scale by; it keeps its values rather than be divided by zero.
    const bool normalize =
        options.normalize && options.brightness2 > 0.0 && std::isfinite(options.brightness2);
    const double darkLevel = options.darkness * 257.0;
    const double divisor = options.brightness2 / 255.0 * 1.2;

    const int bandXFirst = std::max(0, W / 2 - 3);
    const int bandXLast = std::min(W - 1, W / 2 + 3);
    const int bandYFirst = H / 2 - 3;
    const int bandYLast = H / 2 + 3;
    const int offsetU = H < W ? (W - H) / 2 : 0;
    const int offsetV = W < H ? (H - W) / 2 : 0;

    for (int y = 0; y < H; ++y) {
        std::uint16_t* out = frame.img.pixels[y];
        const std::int64_t sy = top + y;
        if (sy < 0 || sy >= source.height || inFirst == inEnd) {
            std::fill_n(out, W, std::uint16_t{0});
        } else {
            std::fill_n(out, inFirst, std::uint16_t{0});
            const std::uint16_t* in = source.pixels[static_cast<int>(sy)] + (left + inFirst);
            std::uint16_t* inside = out + inFirst;
            const int n = inEnd - inFirst;
            if (normalize) {
                for (int i = 0; i < n; ++i) {
                    const int w = std::min<int>(in[i], kMaxInside - 1) + 1;
                    const double scaled = (w - darkLevel) / divisor;
                    // Written so that a NaN (from a NaN darkness) lands on 1 as well.
                    inside[i] = roundPositive(scaled >= 1.0 ? std::min(scaled, 65534.0) : 1.0);
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    inside[i] = static_cast<std::uint16_t>(
                        std::min<std::uint16_t>(in[i], kMaxInside - 1) + 1);
                }
            }
            std::fill_n(out + inEnd, W - inEnd, std::uint16_t{0});
        }

        if (!options.profiles) continue;
        if (y >= bandYFirst && y <= bandYLast) {
            for (int x = 0; x < W; ++x) addToProfile(frame.horizontaal[x], out[x]);
        }
        for (int x = bandXFirst; x <= bandXLast; ++x) addToProfile(frame.verticaal[y], out[x]);
        const int v = y - offsetV;
        if (v >= 0) {
            addRowToDiagonal(frame.lb_ro, out, W, offsetU, v);
            addRowToDiagonal(frame.lo_rb, out, W, offsetU, M - v - 1);
        }
    }
}

}  // namespace orvanta::analysis
