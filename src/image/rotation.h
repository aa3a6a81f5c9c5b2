#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "image/image_types.h"
#include "image/vector_kernels.h"
#include "threadpool/thread_job.h"

namespace orvanta::image {

/// The angle tables cover indices -kAngleIndexLimit..kAngleIndexLimit: ±360.00° in 0.01°.
inline constexpr std::int32_t kAngleIndexLimit = 36000;
/// Rotation work is handed out in tiles of this many pixels square.
inline constexpr std::int32_t kRotationTileSize = 64;

/// The table index of an angle in degrees: hundredths of a degree, computed in float and
/// rounded half to even. Angles beyond ±360° are reduced by whole turns; a non-finite angle
/// gives 0.
[[nodiscard]] std::int32_t angleIndex(float degrees) noexcept;
/// cos and sin of index × π / 18000 as floats, from tables built once on first use;
/// `index` in -kAngleIndexLimit..kAngleIndexLimit.
[[nodiscard]] float tableCos(std::int32_t index) noexcept;
[[nodiscard]] float tableSin(std::int32_t index) noexcept;

/// Sets the cubic basis used by the vector sampler: rows for t³, t² and t of the spline
/// with tension `s` (0.5 is Catmull-Rom, the value it has from the start). Call it before
/// any rotation runs; the samplers read the basis without a lock.
void SetCatmullRom_Basis(float s) noexcept;
[[nodiscard]] const TCubicBasis& catmullRomBasis() noexcept;

/// The plain Catmull-Rom cubic through b (t = 0) and c (t = 1) of four samples, rounded half
/// to even and not clamped.
[[nodiscard]] std::int32_t cubicInterpolate(std::int32_t a, std::int32_t b, std::int32_t c,
                                            std::int32_t d, float t) noexcept;

/// The plain sampler: writes the cubic sample of `src` at (x, y) to `out`, rounded after each
/// pass and clamped to 0..65535, or 0 when the 4 × 4 neighbourhood would reach the two-pixel
/// border (floor(x) outside 2..width − 3, likewise y).
void cubicSample(const TImgWord& src, std::uint16_t* out, float x, float y) noexcept;

/// The vector sampler: the cubic sample with the current basis, not rounded between the
/// passes, clamped to 0..65535 and then rounded. The caller guarantees 1 < x < width − 2
/// and 1 < y < height − 2.
[[nodiscard]] std::uint16_t cubicSampleVector(const TImgWord& src, float x, float y) noexcept;

struct PointF {
    float x = 0.0f;
    float y = 0.0f;
};

/// (x, y) turned about (cx, cy) by the table angle `angleIndex`, in float arithmetic.
[[nodiscard]] PointF rotatePoint(std::int32_t angleIndex, float x, float y, float cx,
                                 float cy) noexcept;

/// A pixel rectangle; right and bottom are exclusive.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct TWorkRegion {
    PixelRect rect;
};

/// The tiles of one rotation, taken one by one by its jobs.
struct TThreadWorkQueueRegions {
    std::mutex criticalSection;  // guards position
    std::int32_t count = 0;
    std::int32_t position = 0;
    std::vector<TWorkRegion> items;
};
using PThreadWorkQueueRegions = TThreadWorkQueueRegions*;

/// Cuts a width × height image into kRotationTileSize tiles, row of tiles by row of tiles,
/// left to right; the last column and row are cut at the border. Resets the position.
void buildWorkRegions(TThreadWorkQueueRegions& queue, std::int32_t width, std::int32_t height);
/// The index of the next tile, or -1 when none is left.
[[nodiscard]] std::int32_t takeWorkRegion(TThreadWorkQueueRegions& queue);

/// Rotates tiles of `p_Oimg` into `p_img` until the shared queue is empty. Each tile is
/// written by one job only and the jobs only read the unchanged copy.
class TRotateJob : public threadpool::TThreadJob {
public:
    PThreadWorkQueueRegions p_workRegions = nullptr;
    std::int32_t lookupAngle = 0;
    PImgWord p_img = nullptr;
    const TImgWord* p_Oimg = nullptr;  // same size as p_img
    float offsetX = 0.0f;              // shift added to the source position
    float offsetY = 0.0f;
    float ox = 0.0f;  // rotation centre
    float oy = 0.0f;
    bool sse2 = false;  // the vector sampler, else the plain one

    void ProcessJob() override;
};

/// Rotates `img` in place about its centre by `rotAngle` degrees (quantised to 0.01°) and
/// shifts the source position by (offsetX, offsetY), with `numthreads` jobs (at least 1) on a
/// pool of its own. Positions outside the usable area give 0. Returns when done.
void RotateMonoMulti(bool sse2, int numthreads, float rotAngle, TImgWord& img, float offsetX,
                     float offsetY);
/// The same in the calling thread, with an identical result.
void rotateMono(bool sse2, float rotAngle, TImgWord& img, float offsetX, float offsetY);

}  // namespace orvanta::image
