/*
 * Implements the kernels with 128-bit vector instructions when the compiler targets SSE2, and
 * otherwise forwards the same names to the plain loops, so callers link either way. Pixel words
 * are loaded unaligned, widened to int32 or float, worked on lane by lane and, where the result is
 * words again, packed back with a clamp or a plain cut to 16 bits. Summing kernels route their
 * terms through Accumulators and handle the steps left over from the unrolled block one by one. No
 * state survives a call; the caller supplies buffers long enough for n steps, with n at least 1.
 */
#include "image/vector_kernels.h"

#include <cassert>
#include <cstdint>

#if defined(__SSE2__)

#include <emmintrin.h>

// SSE2 only (no SSE4). The summing kernels keep four accumulator registers, whose lane k
// takes elements k, k + 4, ..., and add them at the end: one register would make every
// step wait for the previous addition. The sums therefore equal the plain ones up to the
// order of the float additions.

namespace orvanta::image::sse2 {
namespace {

// The unaligned form is used because row pointers may start at any pixel; all 16 bytes at p must
// be readable.
__m128i loadWords8(const std::uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Reads just 8 bytes and zeroes the upper half, so a final step of four elements does not touch
// the words after them.
__m128i loadWords4(const std::uint16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
void storeWords8(std::uint16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Interleaving with zero extends words without sign: 65535 stays 65535 instead of becoming −1.
// Every 16-bit value is exact as a float.
__m128 lowWordsToFloats(__m128i words) {
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
}
__m128 highWordsToFloats(__m128i words) {
    return _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, _mm_setzero_si128()));
}

// Packs two vectors of int32 into eight words, each clamped to 0..65535: the signed
// saturation of packs does the clamp once the range is moved down by 32768.
__m128i packClampedWords(__m128i lo, __m128i hi) {
    // Traced for two values: 70000 − 32768 = 37232 saturates to 32767 (0x7FFF), and the final xor
    // makes it 0xFFFF = 65535; −5 becomes −32773, saturates to −32768 (0x8000) and ends as 0.
    const __m128i bias = _mm_set1_epi32(32768);
    // This subtraction wraps for inputs below −2^31 + 32768, which would then come out as 65535
    // instead of 0. Callers must limit their values first.
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias));
    return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

// Packs the low 16 bits of each int32 (sign-extended first so packs never saturates).
__m128i packLowWords(__m128i lo, __m128i hi) {
    // For example 0x00018001 becomes 0xFFFF8001, which is −32767 and fits a signed word, so the
    // pack keeps 0x8001. Without the two shifts it would saturate to 0x7FFF.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

__m128 absFloats(__m128 v) {
    // Clearing the sign bit gives the absolute value without a branch; a NaN stays a NaN.
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// (lane 0 + lane 2) + (lane 1 + lane 3).
float combineLanes(__m128 v) {
    // Lanes 2 and 3 are added onto lanes 0 and 1, then lane 1 onto lane 0: (1, 2, 3, 4) gives 4
    // and 6, then 10. The plain form groups the same way, and another grouping could round
    // differently.
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Four independent sums of vector terms, added together at the end.
class Accumulators {
public:
    // The starting value goes into one register only; in all four it would be counted four times.
    explicit Accumulators(__m128 initial)
        : a_{initial, _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()} {}
    // Used for leftover steps. If no four-term add came before, the other registers are still zero
    // and the total follows the plain order of additions.
    void add(__m128 t0) { a_[0] = _mm_add_ps(a_[0], t0); }
    void add(__m128 t0, __m128 t1, __m128 t2, __m128 t3) {
        a_[0] = _mm_add_ps(a_[0], t0);
        a_[1] = _mm_add_ps(a_[1], t1);
        a_[2] = _mm_add_ps(a_[2], t2);
        a_[3] = _mm_add_ps(a_[3], t3);
    }
    // Adds register to register, so lane k of the result is still the sum for lane k. Collapsing
    // the lanes to one number is left to combineLanes.
    [[nodiscard]] __m128 total() const {
        return _mm_add_ps(_mm_add_ps(a_[0], a_[1]), _mm_add_ps(a_[2], a_[3]));
    }

private:
    __m128 a_[4];
};

}  // namespace

void sumAbsDiffScaledLongint(const std::int32_t* a, const std::int32_t* b, const float* s,
                             float* acc, int n) {
    assert(n >= 1);
    const __m128 scale = _mm_loadu_ps(s);
    // Step t covers elements 4t..4t + 3. Integers beyond 2^24 in magnitude may be rounded on
    // conversion to float, as in the plain cast.
    const auto term = [&](int t) {
        const __m128 va =
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * t)));
        const __m128 vb =
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * t)));
        return absFloats(_mm_sub_ps(_mm_mul_ps(va, scale), vb));
    };
    // Starting from the caller's acc lets successive calls, such as one per row, add up; acc is
    // written back once at the end.
    Accumulators sum(_mm_loadu_ps(acc));
    int t = 0;
    // With n = 6 this block takes steps 0..3 and the next loop steps 4 and 5.
    for (; t + 4 <= n; t += 4) sum.add(term(t), term(t + 1), term(t + 2), term(t + 3));
    for (; t < n; ++t) sum.add(term(t));
    _mm_storeu_ps(acc, sum.total());
}

void sumAbsDiffScaledWord(const std::uint16_t* a, const std::uint16_t* b, const float* s,
                          float* acc, int n) {
    assert(n >= 1);
    const __m128 scale = _mm_loadu_ps(s);
    const auto term = [&](__m128 va, __m128 vb) {
        return absFloats(_mm_sub_ps(_mm_mul_ps(va, scale), vb));
    };
    Accumulators sum(_mm_loadu_ps(acc));
    int t = 0;
    for (; t + 4 <= n; t += 4, a += 16, b += 16) {
        // One 8-word load serves two steps of four, so two loads from each input cover the block's
        // 16 elements.
        const __m128i a0 = loadWords8(a), a1 = loadWords8(a + 8);
        const __m128i b0 = loadWords8(b), b1 = loadWords8(b + 8);
        sum.add(term(lowWordsToFloats(a0), lowWordsToFloats(b0)),
                term(highWordsToFloats(a0), highWordsToFloats(b0)),
                term(lowWordsToFloats(a1), lowWordsToFloats(b1)),
                term(highWordsToFloats(a1), highWordsToFloats(b1)));
    }
    // The tail moves four words at a time with half loads, so no element past 4n is read from
    // either input.
    for (; t < n; ++t, a += 4, b += 4) {
        sum.add(term(lowWordsToFloats(loadWords4(a)), lowWordsToFloats(loadWords4(b))));
    }
    _mm_storeu_ps(acc, sum.total());
}

float sumSingles(const float* p, int n, int rest) {
    assert(n >= 1 && rest >= 0 && rest <= 3);
    Accumulators sum(_mm_setzero_ps());
    int t = 0;
    for (; t + 4 <= n; t += 4, p += 16) {
        sum.add(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12));
    }
    for (; t < n; ++t, p += 4) sum.add(_mm_loadu_ps(p));
    __m128 total = sum.total();
    // p now points just past the 4n floats of the full steps. The scalar add changes lane 0 alone,
    // where the plain form also puts the rest, and reads one float at a time. With n = 2 and rest
    // = 3, 11 floats are summed.
    for (int j = 0; j < rest; ++j) total = _mm_add_ss(total, _mm_load_ss(p + j));
    return combineLanes(total);
}

void accumulateLongint4(const std::int32_t* p, float* acc, int n) {
    assert(n >= 1);
    // The lambda indexes from the original p, which is why neither loop below advances the
    // pointer, unlike the word version.
    const auto term = [p](int t) {
        return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * t)));
    };
    Accumulators sum(_mm_loadu_ps(acc));
    int t = 0;
    for (; t + 4 <= n; t += 4) sum.add(term(t), term(t + 1), term(t + 2), term(t + 3));
    for (; t < n; ++t) sum.add(term(t));
    _mm_storeu_ps(acc, sum.total());
}

void accumulateWord4(const std::uint16_t* p, float* acc, int n) {
    assert(n >= 1);
    Accumulators sum(_mm_loadu_ps(acc));
    int t = 0;
    // With n = 5 the block takes 16 words and the tail the last four.
    for (; t + 4 <= n; t += 4, p += 16) {
        const __m128i w0 = loadWords8(p), w1 = loadWords8(p + 8);
        sum.add(lowWordsToFloats(w0), highWordsToFloats(w0), lowWordsToFloats(w1),
                highWordsToFloats(w1));
    }
    for (; t < n; ++t, p += 4) sum.add(lowWordsToFloats(loadWords4(p)));
    _mm_storeu_ps(acc, sum.total());
}

void sum16Words(const std::uint16_t* p, std::int32_t* out, int n) {
    assert(n >= 1);
    // With the words moved to signed (w − 32768), madd adds neighbouring pairs exactly;
    // the 16 × 32768 removed from each group is added back at the end.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    // Multiplying by one turns madd into a widening add of neighbours. It reads signed words, so
    // without the flip 65535 would count as −1; flipped, it is 32767 and 0 is −32768.
    const __m128i ones = _mm_set1_epi16(1);
    // Sixteen words of value 1 become −32767 each, −524272 together, and adding 524288 gives 16.
    // The largest total, 16 × 65535 = 1048560, fits easily in int32.
    const __m128i bias = _mm_set1_epi32(16 * 32768);
    // Reduces 16 words to four int32 lanes that together hold the group's total, still short of
    // the bias.
    const auto partial = [&](const std::uint16_t* q) {
        const __m128i lo = _mm_madd_epi16(_mm_xor_si128(loadWords8(q), flip), ones);
        const __m128i hi = _mm_madd_epi16(_mm_xor_si128(loadWords8(q + 8), flip), ones);
        return _mm_add_epi32(lo, hi);
    };
    int k = 0;
    for (; k + 4 <= n; k += 4, p += 64) {
        const __m128i v0 = partial(p);
        const __m128i v1 = partial(p + 16);
        const __m128i v2 = partial(p + 32);
        const __m128i v3 = partial(p + 48);
        // A transposing add: lane j of the result is the total of vj.
        const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
        // After this step t01 holds v0[0]+v0[2], v1[0]+v1[2], v0[1]+v0[3], v1[1]+v1[3], and t23
        // the same for v2 and v3. Joining their low and high halves below completes four totals in
        // group order, ready for one store.
        const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3));
        const __m128i total =
            _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_add_epi32(total, bias));
    }
    for (; k < n; ++k, p += 16) {
        __m128i v = partial(p);
        // Swapping halves and then neighbours leaves the full sum in each lane. The bias is added
        // after that, since adding it earlier would count it four times.
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        out[k] = _mm_cvtsi128_si32(_mm_add_epi32(v, bias));
    }
}

void addConstSingle(float* p, float x, int n) {
    assert(n >= 1);
    const __m128 vx = _mm_set1_ps(x);
    // Each element gets a single addition and no lanes are combined, so the result matches the
    // plain loop exactly.
    for (int t = 0; t < n; ++t, p += 4) _mm_storeu_ps(p, _mm_add_ps(_mm_loadu_ps(p), vx));
}

void shiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k) {
    assert(n >= 1);
    // A negative count reads as a huge unsigned count and clears the lanes, like k > 15.
    const __m128i count = _mm_cvtsi32_si128(k);
    // Each step loads its eight words before storing, so dst may equal src. Bits shifted past bit
    // 15 are lost: 0x1234 with k = 4 gives 0x2340.
    for (int t = 0; t < n; ++t, src += 8, dst += 8) {
        storeWords8(dst, _mm_sll_epi16(loadWords8(src), count));
    }
}

void swapShiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k) {
    assert(n >= 1);
    const __m128i count = _mm_cvtsi32_si128(k);
    for (int t = 0; t < n; ++t, src += 8, dst += 8) {
        const __m128i v = loadWords8(src);
        // 0x1234 splits into 0x3400 and 0x0012, which join to 0x3412. The swap has to come before
        // the shift by k, because k applies to the value in its corrected byte order.
        const __m128i swapped = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        storeWords8(dst, _mm_sll_epi16(swapped, count));
    }
}

void expandShiftBytes(const std::uint8_t* src, std::uint16_t* dst, int n, int k) {
    assert(n >= 1);
    const __m128i count = _mm_cvtsi32_si128(k);
    for (int t = 0; t < n; ++t, src += 8, dst += 8) {
        // Loads exactly the eight bytes of this step. Since 16 bytes are written for every 8 read,
        // dst must not start at src: the first store would overwrite bytes not yet read.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
        // Bytes are zero-extended before shifting, so 255 with k = 8 gives 65280.
        storeWords8(dst, _mm_sll_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), count));
    }
}

void multiplyWordsClamp(std::uint16_t* w, const float* f, int n, std::int32_t maxv) {
    assert(n >= 1);
    const __m128 limit = _mm_set1_ps(static_cast<float>(maxv));
    for (int t = 0; t < n; ++t, w += 8, f += 8) {
        const __m128i words = loadWords8(w);
        // The limit is the second operand on purpose: min returns that operand when the product is
        // NaN, as minLane does. With a limit of 4095, 3000 × 1.5 = 4500 becomes 4095.
        const __m128 lo = _mm_min_ps(_mm_mul_ps(lowWordsToFloats(words), _mm_loadu_ps(f)), limit);
        const __m128 hi =
            _mm_min_ps(_mm_mul_ps(highWordsToFloats(words), _mm_loadu_ps(f + 4)), limit);
        // Only the upper end is limited above, and this pack keeps the low 16 bits. Factors of at
        // least 0 and a maxv of 0..65535 are what keep the stored word equal to the rounded value.
        storeWords8(w, packLowWords(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi)));
    }
}

void subtractConstWordsClamp(std::uint16_t* w, float x, int n) {
    assert(n >= 1);
    const __m128 vx = _mm_set1_ps(x);
    const __m128 top = _mm_set1_ps(65535.0f);
    const __m128 bottom = _mm_setzero_ps();
    for (int t = 0; t < n; ++t, w += 8) {
        const __m128i words = loadWords8(w);
        // The clamp comes before rounding, and the operand order decides NaN: min gives 65535,
        // which max then keeps. For w = 101 and x = 0.5 the value 100.5 rounds to the even 100.
        const __m128 lo =
            _mm_max_ps(_mm_min_ps(_mm_sub_ps(lowWordsToFloats(words), vx), top), bottom);
        const __m128 hi =
            _mm_max_ps(_mm_min_ps(_mm_sub_ps(highWordsToFloats(words), vx), top), bottom);
        // The values already lie in 0..65535; the biased pack is needed because a bare signed pack
        // would cut everything above 32767.
        storeWords8(w, packClampedWords(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi)));
    }
}

void subtractWordsOffsetClamp(std::uint16_t* w, const std::uint16_t* d, int n, std::int32_t k) {
    assert(n >= 1);
    // w − d lies in ±65535, so an offset beyond ±131071 cannot change the clamped result;
    // limiting it keeps the 32-bit sum from overflowing.
    const std::int32_t offset = k < -131071 ? -131071 : (k > 131071 ? 131071 : k);
    // With the limited offset the sum stays within ±196606, well inside what packClampedWords can
    // move down without wrapping. For example w = 100, d = 300 gives 0 with k = 150 and 800 with k
    // = 1000.
    const __m128i vk = _mm_set1_epi32(offset);
    const __m128i zero = _mm_setzero_si128();
    for (int t = 0; t < n; ++t, w += 8, d += 8) {
        const __m128i vw = loadWords8(w);
        const __m128i vd = loadWords8(d);
        const __m128i lo = _mm_add_epi32(
            _mm_sub_epi32(_mm_unpacklo_epi16(vw, zero), _mm_unpacklo_epi16(vd, zero)), vk);
        const __m128i hi = _mm_add_epi32(
            _mm_sub_epi32(_mm_unpackhi_epi16(vw, zero), _mm_unpackhi_epi16(vd, zero)), vk);
        storeWords8(w, packClampedWords(lo, hi));
    }
}

void addWordsToSingles(float* acc, const std::uint16_t* w, int n) {
    assert(n >= 1);
    int t = 0;
    // One load of eight words feeds two steps. Each float in acc is its own sum, so unrolling does
    // not change the order of additions and the result equals the plain one.
    for (; t + 2 <= n; t += 2, acc += 8, w += 8) {
        const __m128i words = loadWords8(w);
        _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), lowWordsToFloats(words)));
        _mm_storeu_ps(acc + 4, _mm_add_ps(_mm_loadu_ps(acc + 4), highWordsToFloats(words)));
    }
    // An odd n leaves one step, done with a half load so that only four more words are read.
    if (t < n) _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), lowWordsToFloats(loadWords4(w))));
}

TSplitPosition splitPosition(float x, float y) {
    const __m128 position = _mm_setr_ps(x, y, 0.0f, 0.0f);
    // Truncation goes toward zero: 5.25 gives 5 and a fraction of 0.25, while −0.25 gives 0 and a
    // fraction of −0.25. NaN or a value out of range gives INT32_MIN.
    const __m128i whole = _mm_cvttps_epi32(position);
    const __m128 f = _mm_sub_ps(position, _mm_cvtepi32_ps(whole));
    const __m128 f2 = _mm_mul_ps(f, f);
    // Formed as f² × f, like the plain code, so the rounding is the same. A fraction of 0.25 gives
    // 0.25, 0.0625 and 0.015625.
    const __m128 f3 = _mm_mul_ps(f2, f);
    const __m128 a = _mm_unpacklo_ps(f, f2);                 // fx fx² fy fy²
    const __m128 b = _mm_unpacklo_ps(f3, _mm_setzero_ps());  // fx³ 0 fy³ 0
    TSplitPosition out;
    out.ix = _mm_cvtsi128_si32(whole);
    out.iy = _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, _MM_SHUFFLE(1, 1, 1, 1)));
    out.fx = _mm_cvtss_f32(f);
    out.fy = _mm_cvtss_f32(_mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
    // Takes the low halves of a and b: fx, fx², fx³, 0.
    _mm_storeu_ps(out.powersX.data(), _mm_movelh_ps(a, b));
    // Takes the high halves, fy, fy², fy³, 0. This intrinsic puts its second operand's half first,
    // hence the reversed arguments.
    _mm_storeu_ps(out.powersY.data(), _mm_movehl_ps(b, a));
    return out;
}

float cubicSample4x4(const std::uint16_t* const* rows, const TSplitPosition& position,
                     const TCubicBasis& basis) {
    // x pass with the four rows in the four lanes: after the transpose, column m holds
    // sample m of every row.
    __m128 c0 = lowWordsToFloats(loadWords4(rows[0]));
    __m128 c1 = lowWordsToFloats(loadWords4(rows[1]));
    __m128 c2 = lowWordsToFloats(loadWords4(rows[2]));
    __m128 c3 = lowWordsToFloats(loadWords4(rows[3]));
    // Before this c0..c3 are rows; afterwards they are columns, so a single pass of vector
    // arithmetic interpolates all four rows at once.
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    __m128 d[3];
    for (int j = 0; j < 3; ++j) {
        // The nesting reproduces the left-to-right additions of cubicOfFour. Regrouping the terms
        // could change the last bits and break the exact match with the plain sampler.
        d[j] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(basis[j][0]), c0),
                                                _mm_mul_ps(_mm_set1_ps(basis[j][1]), c1)),
                                     _mm_mul_ps(_mm_set1_ps(basis[j][2]), c2)),
                          _mm_mul_ps(_mm_set1_ps(basis[j][3]), c3));
    }
    // The basis stores its t³ row first, so the first power goes with d[2] and the third with
    // d[0]. With a fraction of 0 the result is c1, the second sample of each row.
    const __m128 q =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(c1, _mm_mul_ps(_mm_set1_ps(position.powersX[0]), d[2])),
                              _mm_mul_ps(_mm_set1_ps(position.powersX[1]), d[1])),
                   _mm_mul_ps(_mm_set1_ps(position.powersX[2]), d[0]));

    // y pass: the three dot products B[2]·q, B[1]·q, B[0]·q side by side in lanes 0..2,
    // each still added left to right, then scaled by (fy, fy², fy³).
    const __m128 q0 = _mm_shuffle_ps(q, q, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 q1 = _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 q2 = _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 q3 = _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 3));
    // Lists the basis rows in reverse, t first, so lanes 0..2 line up with the stored order of
    // powersY; the fourth lane is filler.
    const auto column = [&](int m) {
        return _mm_setr_ps(basis[2][m], basis[1][m], basis[0][m], 0.0f);
    };
    const __m128 e =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(column(0), q0), _mm_mul_ps(column(1), q1)),
                              _mm_mul_ps(column(2), q2)),
                   _mm_mul_ps(column(3), q3));
    const __m128 terms = _mm_mul_ps(e, _mm_loadu_ps(position.powersY.data()));
    // The three terms are added one after another, starting from q1, to keep the plain rounding
    // order. The result is neither clamped nor rounded here, and a cubic can overshoot its
    // samples, so the caller has to handle values outside 0..65535.
    __m128 result = _mm_add_ss(q1, terms);
    result = _mm_add_ss(result, _mm_shuffle_ps(terms, terms, _MM_SHUFFLE(1, 1, 1, 1)));
    result = _mm_add_ss(result, _mm_shuffle_ps(terms, terms, _MM_SHUFFLE(2, 2, 2, 2)));
    return _mm_cvtss_f32(result);
}

float dotWordsSingles(const std::uint16_t* w, const float* kern, int n) {
    assert(n >= 1);
    // Computes the eight products of step t and returns them as two vectors through the reference
    // parameters. It reads words and coefficients 8t..8t + 7.
    const auto products = [&](int t, __m128& low, __m128& high) {
        const __m128i words = loadWords8(w + 8 * t);
        low = _mm_mul_ps(lowWordsToFloats(words), _mm_loadu_ps(kern + 8 * t));
        high = _mm_mul_ps(highWordsToFloats(words), _mm_loadu_ps(kern + 8 * t + 4));
    };
    Accumulators sum(_mm_setzero_ps());
    int t = 0;
    __m128 l0, h0, l1, h1;
    // Two steps of eight products fill all four registers, so the unrolling is by two here rather
    // than by four.
    for (; t + 2 <= n; t += 2) {
        products(t, l0, h0);
        products(t + 1, l1, h1);
        sum.add(l0, h0, l1, h1);
    }
    // An odd n leaves one step: n = 3 runs the loop once and then this. The zero vectors only fill
    // the unused places of the four-term add.
    if (t < n) {
        products(t, l0, h0);
        sum.add(l0, h0, _mm_setzero_ps(), _mm_setzero_ps());
    }
    return combineLanes(sum.total());
}

}  // namespace orvanta::image::sse2

#else  // !defined(__SSE2__)

// Without SSE2 the vector names run the plain loops.
namespace orvanta::image::sse2 {

// These forwards keep the sse2 kernel table complete in builds without SSE2, so selecting it there
// is valid and simply runs the plain code.
void sumAbsDiffScaledLongint(const std::int32_t* a, const std::int32_t* b, const float* s,
                             float* acc, int n) {
    plain::sumAbsDiffScaledLongint(a, b, s, acc, n);
}
void sumAbsDiffScaledWord(const std::uint16_t* a, const std::uint16_t* b, const float* s,
                          float* acc, int n) {
    plain::sumAbsDiffScaledWord(a, b, s, acc, n);
}
// In this build the sums are added in exactly the plain order, so here the summing kernels also
// agree bit for bit under both names.
float sumSingles(const float* p, int n, int rest) {
    return plain::sumSingles(p, n, rest);
}
void accumulateLongint4(const std::int32_t* p, float* acc, int n) {
    plain::accumulateLongint4(p, acc, n);
}
void accumulateWord4(const std::uint16_t* p, float* acc, int n) {
    plain::accumulateWord4(p, acc, n);
}
void sum16Words(const std::uint16_t* p, std::int32_t* out, int n) {
    plain::sum16Words(p, out, n);
}
void addConstSingle(float* p, float x, int n) {
    plain::addConstSingle(p, x, n);
}
void shiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k) {
    plain::shiftWords(src, dst, n, k);
}
void swapShiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k) {
    plain::swapShiftWords(src, dst, n, k);
}
void expandShiftBytes(const std::uint8_t* src, std::uint16_t* dst, int n, int k) {
    plain::expandShiftBytes(src, dst, n, k);
}
void multiplyWordsClamp(std::uint16_t* w, const float* f, int n, std::int32_t maxv) {
    plain::multiplyWordsClamp(w, f, n, maxv);
}
void subtractConstWordsClamp(std::uint16_t* w, float x, int n) {
    plain::subtractConstWordsClamp(w, x, n);
}
void subtractWordsOffsetClamp(std::uint16_t* w, const std::uint16_t* d, int n, std::int32_t k) {
    plain::subtractWordsOffsetClamp(w, d, n, k);
}
void addWordsToSingles(float* acc, const std::uint16_t* w, int n) {
    plain::addWordsToSingles(acc, w, n);
}
TSplitPosition splitPosition(float x, float y) {
    return plain::splitPosition(x, y);
}
float cubicSample4x4(const std::uint16_t* const* rows, const TSplitPosition& position,
                     const TCubicBasis& basis) {
    return plain::cubicSample4x4(rows, position, basis);
}
float dotWordsSingles(const std::uint16_t* w, const float* kern, int n) {
    return plain::dotWordsSingles(w, kern, n);
}

}  // namespace orvanta::image::sse2

#endif
