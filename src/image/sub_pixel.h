#pragma once

#include <cmath>

namespace orvanta::image {

/// The vertex of the parabola through the logarithms of three equally spaced values,
/// relative to the middle one; `ok` only when all three are positive and the middle one is
/// a strict extremum.
struct SubPixel {
    double offset = 0;
    bool ok = false;
};

[[nodiscard]] inline SubPixel SubPixelOffset(double a, double b, double c) {
    if (!(a > 0.0) || !(b > 0.0) || !(c > 0.0)) return {};
    if (!((b < a && b < c) || (b > a && b > c))) return {};
    const double la = std::log(a);
    const double lc = std::log(c);
    return {0.5 * (la - lc) / (la + lc - 2.0 * std::log(b)), true};
}

}  // namespace orvanta::image
