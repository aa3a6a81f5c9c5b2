#pragma once

#include <cstdint>

#include "analysis/pipeline.h"
#include "image/image_types.h"

namespace orvanta::analysis {

/// The compared part of the anchor, in binned pixels: left and top inclusive, right and
/// bottom exclusive.
struct AnchorRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

/// The anchor rectangle in a bw × bh binned frame: centred at (bw div 2 + `anchorX`,
/// bh div 2 + `anchorY`), half sides min(bw div `divisor`, 80) and min(bh div `divisor`, 80).
[[nodiscard]] AnchorRect anchorRect(std::int32_t bw, std::int32_t bh, std::int32_t anchorX,
                                    std::int32_t anchorY, std::int32_t divisor);

/// The mean absolute difference between the anchor's rectangle and the binned frame
/// shifted by (ox, oy), the frame scaled to the anchor's mean brightness; 1e30 when the
/// shifted rectangle leaves the frame or is too small. Narrows `r` to a width that is a
/// multiple of 8.
[[nodiscard]] double surfaceDifference(const image::TImgWord& anchor, AnchorRect& r,
                                       const image::TImgWord& binned, std::int32_t ox,
                                       std::int32_t oy);

/// The result of one frame's search: whether the frame was found, and its shift in frame
/// pixels.
struct SurfaceShift {
    bool found = false;
    double x = 0.0;
    double y = 0.0;
};

/// Searches the binned frame (bin factor `bin`) for the anchor around the shift
/// (`startX`, `startY`) (frame pixels) within ±`radius` binned pixels; a best shift on the
/// border of the search is not found. Found shifts are refined by a log-parabola.
[[nodiscard]] SurfaceShift searchSurface(const image::TImgWord& anchor, AnchorRect r,
                                         const image::TImgWord& binned, double startX,
                                         double startY, std::int32_t radius, std::int32_t bin);

/// The tracking step of frame `frameNr` with its binned image: frame 0 becomes the anchor;
/// a dropped frame, or one not found, takes the shift of the last frame found. Returns
/// whether the frame was found.
[[nodiscard]] bool SurfaceTrackingStep(Pipeline& pipeline, std::int32_t frameNr,
                                       const image::TImgWord& binned, std::int32_t radius);

/// The output window of a tracked recording: with `expand` the area any frame covers,
/// otherwise the area every frame covers, each side rounded down to a multiple of 8, and
/// the view offset that centres it.
struct SurfaceWindow {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t viewOffsetX = 0;
    std::int32_t viewOffsetY = 0;
    session::TRect optimalArea;  // (0, 0, area every frame covers)
};
[[nodiscard]] SurfaceWindow surfaceWindow(double minX, double maxX, double minY, double maxY,
                                          std::int32_t sourceWidth, std::int32_t sourceHeight,
                                          bool expand);

/// "Expand" / "Cropped" chosen after tracking: the output window follows the stored
/// extremes of the shifts (when the surface was scanned), and the points are forgotten.
void SurfaceSizeChoiceChanged(session::TProcessingSession& session, std::int32_t sourceWidth,
                              std::int32_t sourceHeight, bool expand);

/// The surface tracking stage of a recording whose frame 0 is the anchor: every selected
/// frame tracked in parallel, a retry with the large search area when frames were lost,
/// then the output window. False when cancelled.
[[nodiscard]] bool SurfaceAlignment(Pipeline& pipeline, std::int32_t jobs);

/// Grabs frame 0 as the tracking anchor and runs the tracking stage; `surfaceScanned`
/// follows. False when cancelled.
[[nodiscard]] bool TrackSurface(Pipeline& pipeline);

}  // namespace orvanta::analysis
