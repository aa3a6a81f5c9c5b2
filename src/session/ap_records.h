#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/array2d.h"
#include "image/image_types.h"
#include "image/rotation.h"

namespace orvanta::session {

/// A rectangle of working-frame pixels; which edges are inclusive is said where it is used.
using TRect = image::PixelRect;

/// One accumulated stack pixel: the sum of weight × intensity (16-bit scale) and the sum of
/// weights; its value is I / c, and c ≤ 0 means no data.
struct TPixelStack {
    float I = 0.0f;
    float c = 0.0f;
};
using TAAPixelStack = image::Array2D<TPixelStack>;

/// One pixel's running statistics for sigma clipping.
struct TPixelStatistics {
    float mean = 0.0f;
    std::uint16_t previousIntensity = 0;
    std::int32_t count = 0;
    float calcStDev = 0.0f;
    float stDev = 0.0f;
};

/// An accumulating image, mono or colour (with a luminance plane in `pixels`).
struct TImageStack {
    bool rgb = false;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::int32_t offsetFromCogX = 0;
    std::int32_t offsetFromCogY = 0;
    image::Array2D<TPixelStatistics> statistics;
    TAAPixelStack pixels;
    TAAPixelStack R;
    TAAPixelStack G;
    TAAPixelStack B;
};

struct TSharpnessMap {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    image::T2DSingleArray pixels;
};

/// The result of one block alignment: success code 0, -1, -2 or -3, and the offset in
/// full-resolution pixels.
struct TAlignInfo {
    std::int32_t success_code = 0;
    float x = 0.0f;
    float y = 0.0f;
};

/// An alignment point: a rectangle aligned separately in every frame, with its own frame
/// ranking, stack, sharpness map and recombination mask.
struct TAlignmentPoint {
    std::int32_t enlarged = 0;
    bool manual_do_not_touch_me = false;
    bool initialized = false;
    TRect rect;       // left, top inclusive; right, bottom exclusive
    TRect stackRect;  // all four edges inclusive
    image::T2DSingleArray mask;
    std::int32_t size = 0;
    std::int32_t scale = 1;
    TImageStack result;
    TSharpnessMap sharpnessMap;
    std::vector<image::TIndexedSingle> order;  // frame and local quality, best first
    std::vector<float> quality;                // local quality by frame number
    std::vector<TAlignInfo> align;             // by frame number
    double meanOffset = 0.0;
    double avgAlignX = 0.0;
    double avgAlignY = 0.0;
    std::vector<float> avgAlignXs;  // by rank
    std::vector<float> avgAlignYs;
    std::int32_t numFrames = 0;
    std::int32_t num_alignments_fail = 0;
    std::int32_t num_alignments_succes = 0;
    std::int32_t num_alignments_fine_fail = 0;
    std::int32_t num_alignments_fine_succes = 0;
    std::int32_t num_alignments_coarse_fail = 0;
    std::int32_t num_alignments_coarse_succes = 0;
    float stdevAlignX = 0.0f;
    float stdevAlignY = 0.0f;
    float stdevAlignX_2 = 0.0f;
    float stdevAlignY_2 = 0.0f;
    float stdevAlignR = 0.0f;
};

/// A plane with separate sum arrays, for master frames: `I` / `C` is the value.
struct TAAPixelStack_v {
    std::int32_t width = 0;
    std::int32_t height = 0;
    image::T2DSingleArray I;
    image::T2DSingleArray C;
};

/// An accumulating image of `TAAPixelStack_v` planes; `R`, `G`, `B` only when `rgb`.
struct TImageStack_v {
    bool rgb = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    TAAPixelStack_v L;
    TAAPixelStack_v R;
    TAAPixelStack_v G;
    TAAPixelStack_v B;
};

/// One cell of a drizzle footprint: its offset from the target pixel and the share of the
/// source pixel that falls on it.
struct TAffectedPixel {
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
    float fraction = 0.0f;
};
struct TAffectedPixels {
    std::int32_t count = 0;
    std::array<TAffectedPixel, 49> list{};
};

}  // namespace orvanta::session
