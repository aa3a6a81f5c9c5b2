/*
 * Measures how far the red and blue planes of a colour stack are shifted from green and resamples
 * them to fit. AlignRGBStack copies the three planes as 16-bit images into records borrowed by
 * ScratchRecords, builds the binned green reference, and lets alignPlane search one block in red
 * and in blue. resampled then reads both planes at the offsets found, and the result either
 * replaces the stack or goes to a file. The green reference must be ready before either search.
 * RGBAlignImage runs the same path for a source that is a single image file.
 */
#include "stacking/rgb_align.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "image/image_types.h"
#include "session/frames.h"
#include "session/image_stack.h"
#include "stacking/block_align.h"

namespace orvanta::stacking {
namespace {

using session::TAAPixelStack;
using session::TAlignInfo;
using session::TImageStack;
using session::TPixelStack;
using session::TRect;

// Colour offsets are small: a narrow coarse search is enough.
constexpr std::int32_t kSearchArea = 3;
// The frame count is raised by this much while the scratch records are in use, and the
// table holds at least this many records beyond the frames.
constexpr std::int32_t kCountRaise = 4;
// Must stay above kCountRaise: the green record sits at the frame count plus kCountRaise and would
// otherwise fall outside the table.
constexpr std::int32_t kTableReserve = 9;

// The Catmull-Rom spline through p0..p3 at t (t = 0 at p1, t = 1 at p2).
double catmullRom(double p0, double p1, double p2, double p3, double t) {
    // Coefficients of the cubic, evaluated below by Horner's rule. The curve passes through p1 and
    // p2 but can overshoot them: 0, 100, 100, 0 at t = 0.5 gives 112.5, so callers have to clamp.
    const double a = (-p0 + 3.0 * p1 - 3.0 * p2 + p3) / 2.0;
    const double b = (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) / 2.0;
    const double c = (-p0 + p2) / 2.0;
    return ((a * t + b) * t + c) * t + p1;
}

// The mean of the summed values, unrounded: I = 900 over c = 4 gives 225. A pixel without data
// gives 0.
float plainValue(const TPixelStack& p) {
    return p.c > 0.0f ? p.I / p.c : 0.0f;
}

// A plane's values as a 16-bit image of a scratch record.
void putPlane(const TAAPixelStack& plane, std::int32_t width, std::int32_t height,
              session::TFrameInformation& record) {
    record.width = width;
    record.height = height;
    image::setSizeImgWord(record.img, width, height, false);
    for (std::int32_t y = 0; y < height; ++y) {
        const TPixelStack* in = plane[y];
        std::uint16_t* out = record.img.pixels[y];
        for (std::int32_t x = 0; x < width; ++x) {
            const TPixelStack& p = in[x];
            // The search works on 16-bit images, so the mean is rounded and limited here, while
            // resampling starts again from the unrounded planes.
            out[x] = p.c > 0.0f ? static_cast<std::uint16_t>(std::clamp(
                                      std::nearbyint(static_cast<double>(p.I) / p.c), 0.0, 65535.0))
                                : 0;
        }
    }
}

// Borrows three frame records beyond the frames (the raised count points the block search at
// the green one as its full-resolution reference) and, for the writer's block, one alignment
// point beyond the last. Everything is given back when the borrower goes, also on an
// exception.
class ScratchRecords {
public:
    // For 100 frames the count becomes 104, with green at 104, red at 103 and blue at 102, in a
    // table of at least 109 records. Record 100, where the reference image of the recording is
    // kept, is not touched. Growing the table can move its records, so references into it must be
    // taken after construction.
    explicit ScratchRecords(session::TProcessingSession& session)
        : session_(session),
          count_(session.frames.count),
          tableLength_(session.frames.items.size()),
          points_(session.frames.numAlignmentPoints) {
        auto& items = session_.frames.items;
        const auto needed = static_cast<std::size_t>(std::max(count_, 0) + kTableReserve);
        if (items.size() < needed) items.resize(needed);
        session_.frames.count = count_ + kCountRaise;
    }
    // A copy would run the destructor twice and restore the session twice.
    ScratchRecords(const ScratchRecords&) = delete;
    ScratchRecords& operator=(const ScratchRecords&) = delete;

    ~ScratchRecords() {
        session::TFrames& frames = session_.frames;
        if (pointAdded_) {
            frames.AlignmentPoints[static_cast<std::size_t>(points_ + 1)] = std::move(savedPoint_);
            frames.numAlignmentPoints = points_;
        }
        // The images are freed explicitly because a table that was long enough from the start is
        // not shortened below and keeps these records.
        for (const std::int32_t index : {redIndex(), greenIndex(), blueIndex()}) {
            session::TFrameInformation& record = frames.items[static_cast<std::size_t>(index)];
            session::freeFrameImages(record);
            record.width = 0;
            record.height = 0;
        }
        if (frames.items.size() > tableLength_) frames.items.resize(tableLength_);
        frames.count = count_;
    }

    // Equals the raised frame count for any count from 0 up; red and blue take the two records
    // before it.
    [[nodiscard]] std::int32_t greenIndex() const { return std::max(count_, 0) + kCountRaise; }
    [[nodiscard]] std::int32_t redIndex() const { return greenIndex() - 1; }
    [[nodiscard]] std::int32_t blueIndex() const { return greenIndex() - 2; }
    [[nodiscard]] session::TFrameInformation& record(std::int32_t index) {
        return session_.frames.items[static_cast<std::size_t>(index)];
    }

    // Appends an alignment point covering `rect`; the caller has checked there is room.
    void addPoint(const TRect& rect) {
        session::TFrames& frames = session_.frames;
        session::TAlignmentPoint& point =
            frames.AlignmentPoints[static_cast<std::size_t>(points_ + 1)];
        // The slot's old content is kept for the destructor to put back. Call this once per
        // object: a second call would use the same slot and save the added point over the
        // original.
        savedPoint_ = std::move(point);
        point = session::TAlignmentPoint{};
        point.rect = rect;
        pointAdded_ = true;
        frames.numAlignmentPoints = points_ + 1;
    }

private:
    session::TProcessingSession& session_;
    std::int32_t count_;
    std::size_t tableLength_;
    std::int32_t points_;
    bool pointAdded_ = false;
    session::TAlignmentPoint savedPoint_;
};

// Where the block of the green reference lies in one scratch record's plane.
TAlignInfo alignPlane(analysis::Pipeline& pipeline, ScratchRecords& scratch, std::int32_t index,
                      const TRect& block, std::int32_t width, std::int32_t height) {
    session::TProcessingSession& session = pipeline.session;
    // The record's image must already be filled by putPlane, and frames.reference must hold the
    // binned green plane.
    session::TFrameInformation& record = scratch.record(index);
    // At the stack's size, which is the output size times the scale, not the working frame's.
    BuildSquaredFrame(record.img, width, height, record.squared, height, width);
    BlockSearch search;
    search.block = block;
    search.squared = &record.squared;
    search.squaredReference = &session.frames.reference;
    search.frame = &record.img;
    // The binned and the full-size reference both come from green, so the two searches share one
    // origin and red and blue end up aligned with each other as well.
    search.reference = &scratch.record(scratch.greenIndex()).img;
    search.W = width;
    search.H = height;
    search.refine = true;
    search.searchArea = kSearchArea;
    search.sse2 = pipeline.sse2;
    const TAlignInfo result = BlockAlign(search);
    // Only this search needs the binned form; the 16-bit image stays until the scratch records are
    // given back.
    FreeSquaredFrame(session, index);
    return result;
}

// Plain values of every plane, red and blue sampled at their offsets from green.
TImageStack resampled(const TImageStack& stack, const TAlignInfo& red, const TAlignInfo& blue) {
    const std::int32_t width = stack.width;
    const std::int32_t height = stack.height;
    TAAPixelStack plainR;
    TAAPixelStack plainB;
    plainR.allocate(height, width);
    plainB.allocate(height, width);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            plainR[y][x] = {plainValue(stack.R[y][x]), 1.0f};
            plainB[y][x] = {plainValue(stack.B[y][x]), 1.0f};
        }
    }
    TImageStack out;
    session::SetImageStackSize(out, width, height, stack.offsetFromCogX, stack.offsetFromCogY,
                               {.forceColor = true});
    // The luminance plane can be absent or too small; the output then gets 0 there instead of a
    // read outside the plane.
    const bool luminance = stack.pixels.rows() >= height && stack.pixels.rowLength() >= width;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // The offset says where green's content lies in the other plane, so it is added to the
            // reading position. With a red offset of (1.5, -0.25), output pixel (100, 50) reads
            // red at (101.5, 49.75).
            const auto r = CatmullRomSample(plainR, width, height, x + static_cast<double>(red.x),
                                            y + static_cast<double>(red.y));
            const auto b = CatmullRomSample(plainB, width, height, x + static_cast<double>(blue.x),
                                            y + static_cast<double>(blue.y));
            // The count is 1 everywhere, also near the border where the sample is 0 because its
            // neighbours are out of reach.
            out.R[y][x] = {static_cast<float>(r), 1.0f};
            out.G[y][x] = {plainValue(stack.G[y][x]), 1.0f};
            out.B[y][x] = {static_cast<float>(b), 1.0f};
            out.pixels[y][x] = {luminance ? plainValue(stack.pixels[y][x]) : 0.0f, 1.0f};
        }
    }
    return out;
}

}  // namespace

TRect RGBAlignBlock(const session::TFrames& frames, std::int32_t scale) {
    if (frames.numAlignmentPoints <= 0) return {};
    // Points are numbered from 1; entry 0 holds the region used for building the reference and is
    // left out.
    TRect box = frames.AlignmentPoints[1].rect;
    for (std::int32_t p = 2; p <= frames.numAlignmentPoints; ++p) {
        const TRect& r = frames.AlignmentPoints[static_cast<std::size_t>(p)].rect;
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    // The enclosing box is scaled from working-frame to stack pixels. Rectangles {10, 20, 50, 60}
    // and {40, 10, 90, 55} at scale 2 give {20, 20, 180, 120}.
    return {box.left * scale, box.top * scale, box.right * scale, box.bottom * scale};
}

std::uint16_t CatmullRomSample(const TAAPixelStack& plane, std::int32_t width, std::int32_t height,
                               double x, double y) {
    // Tested before the casts below, since converting a non-finite value to an integer is
    // undefined.
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    // The spline reads from one pixel before to two after the base pixel. At width 640 the base
    // column may run from 2 to 637, so the last column read is 639.
    if (!(fx > 1.0 && fx < width - 2.0 && fy > 1.0 && fy < height - 2.0)) return 0;
    if (plane.rows() < height || plane.rowLength() < width) return 0;
    const auto i = static_cast<std::int32_t>(fx);
    const auto j = static_cast<std::int32_t>(fy);
    const double tx = x - fx;
    std::array<double, 4> rows{};
    for (std::int32_t k = 0; k < 4; ++k) {
        const TPixelStack* p = plane[j - 1 + k];
        // Four rows are interpolated across first, then the four results downwards. Each row value
        // is rounded before the second step, so the result can differ slightly from an unrounded
        // evaluation.
        rows[static_cast<std::size_t>(k)] =
            std::nearbyint(catmullRom(p[i - 1].I, p[i].I, p[i + 1].I, p[i + 2].I, tx));
    }
    const double v = std::nearbyint(catmullRom(rows[0], rows[1], rows[2], rows[3], y - fy));
    // The spline can leave the 16-bit range near sharp edges: 100, 0, 0, 100 at the middle gives
    // -12.5, which must become 0 before the cast.
    return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
}

RGBAlignOutcome AlignRGBStack(analysis::Pipeline& pipeline, TImageStack& stack,
                              const std::filesystem::path& file, bool fromWriter) {
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    session::Host& host = pipeline.host;
    // The writer calls this in the middle of its own work, so progress and the start and end
    // messages are left out for it. The refusals below are shown in both cases.
    if (!fromWriter) {
        host.setProgress(session::ProgressBar::allFiles, 0, 0);
        host.setProgress(session::ProgressBar::currentFile, 0, 0);
        host.setStatus(session::StatusPanel::message, "Working...");
    }
    if (!stack.rgb) {
        host.setStatus(session::StatusPanel::message, "They are... among us.");
        return {RGBAlignResult::notColour, {}, {}};
    }
    if (frames.numAlignmentPoints <= 0) {
        host.setStatus(session::StatusPanel::message,
                       "Don't be silly, I need an alignmentpoint please!");
        return {RGBAlignResult::noPoint, {}, {}};
    }
    // One more point is appended below, and the table ends at kMaxAlignmentPoints.
    if (frames.numAlignmentPoints >= session::kMaxAlignmentPoints) {
        host.setStatus(session::StatusPanel::message,
                       "I.. why do you try to use too many alignment points?");
        return {RGBAlignResult::tooManyPoints, {}, {}};
    }

    const std::int32_t width = stack.width;
    const std::int32_t height = stack.height;
    // Comes after the early returns, so a refused call leaves the session's tables alone. It lives
    // until the function returns, which covers both searches.
    ScratchRecords scratch(session);
    putPlane(stack.R, width, height, scratch.record(scratch.redIndex()));
    LogMessage("During RGB align 1");
    putPlane(stack.G, width, height, scratch.record(scratch.greenIndex()));
    LogMessage("During RGB align 2");
    putPlane(stack.B, width, height, scratch.record(scratch.blueIndex()));
    LogMessage("During RGB align 3");
    // Both calls of alignPlane read this binned green plane through session.frames.reference.
    BuildSquaredFrame(scratch.record(scratch.greenIndex()).img, width, height, frames.reference,
                      height, width);
    LogMessage("During RGB align 4");

    // The box is computed before the point is appended, so it covers only the real points. Without
    // the writer, the last existing point is the block and its rectangle is taken as stack pixels,
    // without scaling.
    if (fromWriter) scratch.addPoint(RGBAlignBlock(frames, session.stackScale));
    const TRect block =
        frames.AlignmentPoints[static_cast<std::size_t>(frames.numAlignmentPoints)].rect;
    // A failed search still gives an offset, possibly (0, 0); it is applied all the same.
    const TAlignInfo red = alignPlane(pipeline, scratch, scratch.redIndex(), block, width, height);
    const TAlignInfo blue =
        alignPlane(pipeline, scratch, scratch.blueIndex(), block, width, height);

    // Built as a separate stack because every output pixel reads several input pixels, which must
    // not have been overwritten yet.
    TImageStack aligned = resampled(stack, red, blue);
    bool written = true;
    if (file.empty()) {
        stack = std::move(aligned);
    } else {
        written = session::SaveImageStackRGB(aligned, file);
    }
    if (!fromWriter) {
        host.setStatus(session::StatusPanel::message, "Done, output written: " + file.string());
        host.setProgress(session::ProgressBar::allFiles, 1, 1);
        host.setProgress(session::ProgressBar::currentFile, 1, 1);
    }
    // The offsets are returned even when writing failed, so the caller can still use them.
    return {written ? RGBAlignResult::aligned : RGBAlignResult::writeFailed, red, blue};
}

bool RGBAlignImage(analysis::Pipeline& pipeline) {
    const sources::TTinyAvi& source = pipeline.source;
    // Accepts exactly one folder with exactly one image; video sources and image series are turned
    // away before anything is loaded.
    if (!source.isImage() || source.folderCount() != 1 || source.folderFrameCount(0) != 1) {
        return false;
    }
    const std::filesystem::path image = source.framePath(0, 0);
    std::error_code error;
    // The overload with an error code reports an unreadable path as false instead of throwing.
    if (!std::filesystem::is_regular_file(image, error)) return false;
    TImageStack stack;
    if (!session::LoadImageStackRGB(image, stack)) return false;
    // The result lands beside the input: moon.tif gives moon_RGBaligned.png.
    const std::filesystem::path output =
        image.parent_path() / (image.stem().string() + "_RGBaligned.png");
    // The search block is the last alignment point, so at least one must be set beforehand. True
    // means the file was written, not just that offsets were found.
    return AlignRGBStack(pipeline, stack, output, false).result == RGBAlignResult::aligned;
}

}  // namespace orvanta::stacking
