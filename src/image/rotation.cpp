/*
 * Rotates a 16-bit mono frame about its centre, with an optional shift, by finding for each target
 * pixel the source position it comes from and interpolating there over 4 x 4 neighbours. The
 * pixels are read from a copy, because the result overwrites the frame itself. The frame is cut
 * into tiles in a locked queue, from which pool jobs take work until it is empty; the
 * single-threaded version runs the same job on one region. Angles become indices into sine and
 * cosine tables shared by all rotations.
 */
#include "image/rotation.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>

#include "threadpool/thread_pool.h"

namespace orvanta::image {
namespace {

// One entry per hundredth of a degree on either side of zero, plus zero itself.
constexpr std::size_t kAngleTableSize = 2 * kAngleIndexLimit + 1;

struct AngleTables {
    AngleTables() {
        for (std::int32_t i = -kAngleIndexLimit; i <= kAngleIndexLimit; ++i) {
            // Index 9000 is 90 degrees: 9000 * pi / 18000 is pi / 2.
            const double angle = static_cast<double>(i) * std::numbers::pi / 18000.0;
            cosines[static_cast<std::size_t>(i + kAngleIndexLimit)] =
                static_cast<float>(std::cos(angle));
            sines[static_cast<std::size_t>(i + kAngleIndexLimit)] =
                static_cast<float>(std::sin(angle));
        }
    }
    std::array<float, kAngleTableSize> cosines;
    std::array<float, kAngleTableSize> sines;
};

// Built on first use; the language makes this initialisation thread-safe, so several jobs may
// arrive here at once.
const AngleTables& angleTables() {
    static const AngleTables tables;
    return tables;
}

// The rows weight the four neighbours for the cubic, square and linear terms of the position; the
// constant term is the second neighbour itself and is not stored. Each row sums to 0, so a flat
// area keeps its value for any s. With s = 0.5 the weights equal those in cubicInterpolate.
constexpr TCubicBasis makeBasis(float s) noexcept {
    return {{{-s, 2.0f - s, s - 2.0f, s},
             {2.0f * s, s - 3.0f, 3.0f - 2.0f * s, -s},
             {-s, 0.0f, s, 0.0f}}};
}

// Valid before anyone sets it, so a sampler used early still interpolates.
constinit TCubicBasis gBasis = makeBasis(0.5f);

std::uint16_t sampleVector(const TImgWord& src, float x, float y, const TCubicBasis& basis) {
    // The 4 x 4 block spans ix-1 to ix+2. In a 100-pixel row x stays below 98, so ix is at most 97
    // and the last column read is 99. Callers must ensure this themselves, as asserts vanish in
    // release builds.
    assert(x > 1.0f && x < static_cast<float>(src.width - 2));
    assert(y > 1.0f && y < static_cast<float>(src.height - 2));
    const TSplitPosition position = sse2::splitPosition(x, y);
    const std::uint16_t* rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = src.pixels[position.iy - 1 + k] + (position.ix - 1);
    // Cubic interpolation can overshoot its neighbours near sharp edges, so the value is limited
    // before it is narrowed to 16 bits.
    const float value = std::clamp(sse2::cubicSample4x4(rows, position, basis), 0.0f, 65535.0f);
    return static_cast<std::uint16_t>(std::nearbyint(value));
}

// Works backwards from target to source, so each target pixel is written exactly once and no holes
// appear. At 90 degrees about (50, 50), target (60, 50) reads source (50, 60), so a positive angle
// turns the picture anticlockwise with row 0 on top.
void rotateRegion(const TRotateJob& job, const PixelRect& rect) {
    const TImgWord& source = *job.p_Oimg;
    TImgWord& target = *job.p_img;
    const float cosA = tableCos(job.lookupAngle);
    const float sinA = tableSin(job.lookupAngle);
    const float xLimit = static_cast<float>(source.width - 2);
    const float yLimit = static_cast<float>(source.height - 2);
    const TCubicBasis& basis = catmullRomBasis();
    for (std::int32_t r = rect.top; r < rect.bottom; ++r) {
        std::uint16_t* out = target.pixels[r];
        for (std::int32_t c = rect.left; c < rect.right; ++c) {
            // The two branches may differ slightly. This one tests the position itself and uses
            // the adjustable basis; cubicSample tests the rounded-down position and has fixed
            // weights. At x = 1.5 this branch can interpolate, while the other writes 0.
            if (job.sse2) {
                const float dx = static_cast<float>(c) - job.ox;
                const float dy = static_cast<float>(r) - job.oy;
                const float x = dx * cosA - dy * sinA + job.ox + job.offsetX;
                const float y = dy * cosA + dx * sinA + job.oy + job.offsetY;
                out[c] = (x > 1.0f && x < xLimit && y > 1.0f && y < yLimit)
                             ? sampleVector(source, x, y, basis)
                             : 0;
            } else {
                const PointF p = rotatePoint(job.lookupAngle, static_cast<float>(c),
                                             static_cast<float>(r), job.ox, job.oy);
                // The offsets are added after the rotation, so they shift along the source's axes,
                // not the target's.
                cubicSample(source, &out[c], p.x + job.offsetX, p.y + job.offsetY);
            }
        }
    }
}

}  // namespace

std::int32_t angleIndex(float degrees) noexcept {
    float hundredths = std::nearbyint(degrees * 100.0f);  // the default mode: half to even
    // NaN and infinity mean no rotation; this has to come before the conversion to an integer,
    // which is undefined for them.
    if (!std::isfinite(hundredths)) return 0;
    // Whole turns are dropped so the index stays inside the tables.
    if (std::fabs(hundredths) > static_cast<float>(kAngleIndexLimit)) {
        // The remainder keeps its sign, so negative angles stay negative and use the lower half of
        // the tables.
        hundredths = std::fmod(hundredths, static_cast<float>(kAngleIndexLimit));
    }
    return static_cast<std::int32_t>(hundredths);
}

float tableCos(std::int32_t index) noexcept {
    assert(index >= -kAngleIndexLimit && index <= kAngleIndexLimit);
    return angleTables().cosines[static_cast<std::size_t>(index + kAngleIndexLimit)];
}

float tableSin(std::int32_t index) noexcept {
    assert(index >= -kAngleIndexLimit && index <= kAngleIndexLimit);
    return angleTables().sines[static_cast<std::size_t>(index + kAngleIndexLimit)];
}

// The basis is a plain global without a lock, so change it only while no rotation is running. It
// affects the vector sampler alone.
void SetCatmullRom_Basis(float s) noexcept {
    gBasis = makeBasis(s);
}

const TCubicBasis& catmullRomBasis() noexcept {
    return gBasis;
}

// Passes through the middle samples: t = 0 gives b and t = 1 gives c. The result may leave their
// range: 0, 100, 100, 0 at t = 0.5 gives 112.5, rounded to the even 112.
std::int32_t cubicInterpolate(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                              float t) noexcept {
    const float t1 = 0.5f * t;
    const float t2 = 0.5f * (t * t);
    const float t3 = 0.5f * (t * t * t);
    const float value = static_cast<float>(3 * b + d - a - 3 * c) * t3 +
                        static_cast<float>(2 * a + 4 * c - 5 * b - d) * t2 +
                        static_cast<float>(c - a) * t1 + static_cast<float>(b);
    return static_cast<std::int32_t>(std::nearbyint(value));
}

void cubicSample(const TImgWord& src, std::uint16_t* out, float x, float y) noexcept {
    const float floorX = std::floor(x);
    const float floorY = std::floor(y);
    // Tested as floats, so a far-away or non-finite position never reaches an integer.
    if (!(floorX > 1.0f && floorX < static_cast<float>(src.width - 2) && floorY > 1.0f &&
          floorY < static_cast<float>(src.height - 2))) {
        *out = 0;
        return;
    }
    const auto ix = static_cast<std::int32_t>(floorX);
    const auto iy = static_cast<std::int32_t>(floorY);
    const float fx = x - floorX;
    const float fy = y - floorY;
    std::int32_t rowValues[4];
    // Four rows are interpolated across first, then their results downwards. Row results may be
    // negative or above 65535; only the final value is limited.
    for (int k = 0; k < 4; ++k) {
        const std::uint16_t* p = src.pixels[iy - 1 + k] + (ix - 1);
        rowValues[k] = cubicInterpolate(p[0], p[1], p[2], p[3], fx);
    }
    const std::int32_t value =
        cubicInterpolate(rowValues[0], rowValues[1], rowValues[2], rowValues[3], fy);
    *out = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
}

// Unlike cubicSample, this does not turn positions near or beyond the border into 0; the caller
// must check them first.
std::uint16_t cubicSampleVector(const TImgWord& src, float x, float y) noexcept {
    return sampleVector(src, x, y, catmullRomBasis());
}

// Expects an index from angleIndex, not degrees.
PointF rotatePoint(std::int32_t angleIndex, float x, float y, float cx, float cy) noexcept {
    const float cosA = tableCos(angleIndex);
    const float sinA = tableSin(angleIndex);
    const float dx = x - cx;
    const float dy = y - cy;
    return {dx * cosA - dy * sinA + cx, dy * cosA + dx * sinA + cy};
}

void buildWorkRegions(TThreadWorkQueueRegions& queue, std::int32_t width, std::int32_t height) {
    std::lock_guard lock(queue.criticalSection);
    queue.items.clear();
    for (std::int32_t top = 0; top < height; top += kRotationTileSize) {
        for (std::int32_t left = 0; left < width; left += kRotationTileSize) {
            // Tiles at the right and bottom borders are cut to the image. An image without width
            // or height yields no tiles.
            queue.items.push_back({{left, top, std::min(left + kRotationTileSize, width),
                                    std::min(top + kRotationTileSize, height)}});
        }
    }
    queue.count = static_cast<std::int32_t>(queue.items.size());
    queue.position = 0;
}

// Each index is handed out once and the tiles do not overlap, so jobs can write to the target
// without locking it.
std::int32_t takeWorkRegion(TThreadWorkQueueRegions& queue) {
    std::lock_guard lock(queue.criticalSection);
    if (queue.position >= queue.count) return -1;
    return queue.position++;
}

// Jobs take tiles as they finish, so a faster thread does more of them.
void TRotateJob::ProcessJob() {
    for (;;) {
        const std::int32_t region = takeWorkRegion(*p_workRegions);
        if (region < 0) return;
        // The items do not change while jobs run; only the position needs the lock.
        rotateRegion(*this, p_workRegions->items[static_cast<std::size_t>(region)].rect);
    }
}

namespace {

// The fields that all jobs of one rotation share.
void setUpRotateJob(TRotateJob& job, TThreadWorkQueueRegions& regions, float rotAngle,
                    TImgWord& img, const TImgWord& copy, float offsetX, float offsetY, bool sse2) {
    job.p_workRegions = &regions;
    job.lookupAngle = angleIndex(rotAngle);
    job.p_img = &img;
    job.p_Oimg = &copy;
    job.offsetX = offsetX;
    job.offsetY = offsetY;
    // The centre is half the size: a width of 100 gives 50, not the 49.5 midway between the first
    // and last pixel.
    job.ox = static_cast<float>(img.width) * 0.5f;
    job.oy = static_cast<float>(img.height) * 0.5f;
    job.sse2 = sse2;
}

}  // namespace

void RotateMonoMulti(bool sse2, int numthreads, float rotAngle, TImgWord& img, float offsetX,
                     float offsetY) {
    TThreadWorkQueueRegions regions;
    buildWorkRegions(regions, img.width, img.height);
    TImgWord copy;
    copyImgWord(img, copy);
    // Declared after the regions and the copy, so its jobs are gone before them.
    threadpool::TStaticThreadPool pool(threadpool::TThreadPriority::tpLower);
    // Without a job nothing would be rotated.
    for (int i = 0; i < std::max(numthreads, 1); ++i) {
        // Every job gets the same queue, source copy and target; the queue alone divides the work.
        setUpRotateJob(pool.createJob<TRotateJob>(), regions, rotAngle, img, copy, offsetX, offsetY,
                       sse2);
    }
    // Waiting on the pool rather than spinning leaves every processor to the jobs.
    pool.ExecuteJobs(true);
}

void rotateMono(bool sse2, float rotAngle, TImgWord& img, float offsetX, float offsetY) {
    // One region covering the image, run by a standalone job in this thread: the same
    // per-pixel rule as the pooled rotation, so the same result.
    TThreadWorkQueueRegions whole;
    whole.items.push_back({{0, 0, img.width, img.height}});
    // Set by hand, because takeWorkRegion compares against count, not against the number of items.
    whole.count = 1;
    TImgWord copy;
    copyImgWord(img, copy);
    TRotateJob job;
    setUpRotateJob(job, whole, rotAngle, img, copy, offsetX, offsetY, sse2);
    job.ProcessJob();
}

}  // namespace orvanta::image
