#pragma once

// A textured target for alignment tests and benchmarks: sinusoids of periods between 9 and
// 31 pixels in several directions, defined everywhere, so a shifted view is exact at any
// sub-pixel offset.

#include <cmath>

namespace orvanta::testing {

inline double sinusoidTexture(double x, double y) {
    return 20000.0 + 3000.0 * std::sin(0.21 * x + 0.05 * y) +
           2500.0 * std::sin(0.07 * x - 0.31 * y + 1.0) +
           2000.0 * std::sin(0.45 * x + 0.37 * y + 2.0) +
           1500.0 * std::sin(-0.13 * x + 0.52 * y + 0.5);
}

}  // namespace orvanta::testing
