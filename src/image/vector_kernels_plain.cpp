#include "image/vector_kernels.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

// The plain loops define the results. Each one adds its float sums in the lane order of
// the vector form (lane k takes elements k, k + 4, ...), converts with the processor's
// rules (nearest, ties to even) and clamps with the vector min/max semantics, so the two
// forms agree bit for bit.

namespace orvanta::image::plain {
namespace {

// As the processor's float-to-int32 conversion: nearest, ties to even; NaN and values out
// of range give INT32_MIN.
std::int32_t roundToInt32(float v) {
    // Adding and removing 1.5 × 2^23 rounds any |v| < 2^22 to an integer in the current
    // (default: nearest-even) mode without a library call.
    constexpr float kMagic = 12582912.0f;
    if (v > -4194304.0f && v < 4194304.0f) return static_cast<std::int32_t>((v + kMagic) - kMagic);
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(std::nearbyint(v));
}

// As the processor's truncating conversion: NaN and values out of range give INT32_MIN.
std::int32_t truncToInt32(float v) {
    if (!(v > -2147483904.0f && v < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

// Vector min/max: the second operand is the answer when either is NaN.
float minLane(float a, float b) {
    return a < b ? a : b;
}
float maxLane(float a, float b) {
    return a > b ? a : b;
}

// A 16-bit lane shifted by k: counts outside 0..15 clear it, as the vector shift does.
std::uint16_t shiftWord(unsigned v, int k) {
    return (k < 0 || k > 15) ? std::uint16_t{0} : static_cast<std::uint16_t>(v << k);
}

// (lane 0 + lane 2) + (lane 1 + lane 3), the vector form's horizontal sum.
float combineLanes(const float* lane) {
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// p1 + f·(B[2]·p) + f²·(B[1]·p) + f³·(B[0]·p), each dot product and sum left to right.
float cubicOfFour(const float* p, const float* powers, const TCubicBasis& basis) {
    float d[3];
    for (int j = 0; j < 3; ++j) {
        d[j] =
            ((basis[j][0] * p[0] + basis[j][1] * p[1]) + basis[j][2] * p[2]) + basis[j][3] * p[3];
    }
    return ((p[1] + powers[0] * d[2]) + powers[1] * d[1]) + powers[2] * d[0];
}

// Lane k of acc receives |a·s[k] − b| of elements k, k + 4, ...
template <typename T>
void sumAbsDiffScaled(const T* a, const T* b, const float* s, float* acc, int n) {
    assert(n >= 1);
    float lane[4] = {acc[0], acc[1], acc[2], acc[3]};
    const float scale[4] = {s[0], s[1], s[2], s[3]};
    for (int t = 0; t < n; ++t, a += 4, b += 4) {
        for (int l = 0; l < 4; ++l) {
            lane[l] += std::fabs(static_cast<float>(a[l]) * scale[l] - static_cast<float>(b[l]));
        }
    }
    for (int l = 0; l < 4; ++l) acc[l] = lane[l];
}

template <typename T>
void accumulate4(const T* p, float* acc, int n) {
    assert(n >= 1);
    float lane[4] = {acc[0], acc[1], acc[2], acc[3]};
    for (int t = 0; t < n; ++t, p += 4) {
        for (int l = 0; l < 4; ++l) lane[l] += static_cast<float>(p[l]);
    }
    for (int l = 0; l < 4; ++l) acc[l] = lane[l];
}

}  // namespace

void sumAbsDiffScaledLongint(const std::int32_t* a, const std::int32_t* b, const float* s,
                             float* acc, int n) {
    sumAbsDiffScaled(a, b, s, acc, n);
}

void sumAbsDiffScaledWord(const std::uint16_t* a, const std::uint16_t* b, const float* s,
                          float* acc, int n) {
    sumAbsDiffScaled(a, b, s, acc, n);
}

float sumSingles(const float* p, int n, int rest) {
    assert(n >= 1 && rest >= 0 && rest <= 3);
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int t = 0; t < n; ++t, p += 4) {
        for (int l = 0; l < 4; ++l) lane[l] += p[l];
    }
    for (int j = 0; j < rest; ++j) lane[0] += p[j];
    return combineLanes(lane);
}

void accumulateLongint4(const std::int32_t* p, float* acc, int n) {
    accumulate4(p, acc, n);
}

void accumulateWord4(const std::uint16_t* p, float* acc, int n) {
    accumulate4(p, acc, n);
}

void sum16Words(const std::uint16_t* p, std::int32_t* out, int n) {
    assert(n >= 1);
    for (int k = 0; k < n; ++k, p += 16) {
        std::int32_t sum = 0;
        for (int i = 0; i < 16; ++i) sum += p[i];
        out[k] = sum;
    }
}

void addConstSingle(float* p, float x, int n) {
    assert(n >= 1);
    for (int i = 0, count = 4 * n; i < count; ++i) p[i] += x;
}

void shiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k) {
    assert(n >= 1);
    for (int i = 0, count = 8 * n; i < count; ++i) dst[i] = shiftWord(src[i], k);
}

void swapShiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k) {
    assert(n >= 1);
    for (int i = 0, count = 8 * n; i < count; ++i) {
        const unsigned v = src[i];
        dst[i] = shiftWord(((v << 8) | (v >> 8)) & 0xFFFFu, k);
    }
}

void expandShiftBytes(const std::uint8_t* src, std::uint16_t* dst, int n, int k) {
    assert(n >= 1);
    for (int i = 0, count = 8 * n; i < count; ++i) dst[i] = shiftWord(src[i], k);
}

void multiplyWordsClamp(std::uint16_t* w, const float* f, int n, std::int32_t maxv) {
    assert(n >= 1);
    const float limit = static_cast<float>(maxv);
    for (int i = 0, count = 8 * n; i < count; ++i) {
        const float v = minLane(static_cast<float>(w[i]) * f[i], limit);
        // Only the low 16 bits are kept, as the vector form's pack does.
        w[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(roundToInt32(v)));
    }
}

void subtractConstWordsClamp(std::uint16_t* w, float x, int n) {
    assert(n >= 1);
    for (int i = 0, count = 8 * n; i < count; ++i) {
        const float v = maxLane(minLane(static_cast<float>(w[i]) - x, 65535.0f), 0.0f);
        w[i] = static_cast<std::uint16_t>(roundToInt32(v));
    }
}

void subtractWordsOffsetClamp(std::uint16_t* w, const std::uint16_t* d, int n, std::int32_t k) {
    assert(n >= 1);
    for (int i = 0, count = 8 * n; i < count; ++i) {
        const std::int64_t v = std::int64_t{w[i]} + k - d[i];
        w[i] = static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    }
}

void addWordsToSingles(float* acc, const std::uint16_t* w, int n) {
    assert(n >= 1);
    for (int i = 0, count = 4 * n; i < count; ++i) acc[i] += static_cast<float>(w[i]);
}

TSplitPosition splitPosition(float x, float y) {
    TSplitPosition out;
    out.ix = truncToInt32(x);
    out.iy = truncToInt32(y);
    out.fx = x - static_cast<float>(out.ix);
    out.fy = y - static_cast<float>(out.iy);
    const float fx2 = out.fx * out.fx;
    const float fy2 = out.fy * out.fy;
    out.powersX = {out.fx, fx2, fx2 * out.fx, 0.0f};
    out.powersY = {out.fy, fy2, fy2 * out.fy, 0.0f};
    return out;
}

float cubicSample4x4(const std::uint16_t* const* rows, const TSplitPosition& position,
                     const TCubicBasis& basis) {
    float q[4];
    for (int r = 0; r < 4; ++r) {
        const float p[4] = {static_cast<float>(rows[r][0]), static_cast<float>(rows[r][1]),
                            static_cast<float>(rows[r][2]), static_cast<float>(rows[r][3])};
        q[r] = cubicOfFour(p, position.powersX.data(), basis);
    }
    return cubicOfFour(q, position.powersY.data(), basis);
}

float dotWordsSingles(const std::uint16_t* w, const float* kern, int n) {
    assert(n >= 1);
    float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int t = 0; t < n; ++t, w += 8, kern += 8) {
        // The low four products go into the lanes before the high four, as in the vector form.
        for (int l = 0; l < 4; ++l) lane[l] += static_cast<float>(w[l]) * kern[l];
        for (int l = 0; l < 4; ++l) lane[l] += static_cast<float>(w[l + 4]) * kern[l + 4];
    }
    return combineLanes(lane);
}

}  // namespace orvanta::image::plain
