#pragma once

#include <cstdint>
#include <vector>

#include "image/rgb_bitmap.h"
#include "session/ap_records.h"
#include "session/frames.h"
#include "session/processing_session.h"
#include "session/session_settings.h"

namespace orvanta::stacking {

/// The usable surface of the working frame (W × H): the measured surface area less
/// `margin` when it was measured and is smaller than the frame, with 16 pixels kept free
/// of every edge.
[[nodiscard]] session::TRect getSurfaceRect(const session::TFrames& frames, std::int32_t W,
                                            std::int32_t H, std::int32_t margin);

/// How a point comes about.
struct AddAPOptions {
    bool draw = false;           // drawn in the frame view: pruned at once when off the target
    bool overwriteEdge = false;  // placed over the edge on purpose: not moved, never pruned
    bool manuallyAdded = false;  // the user's own point (kept when runs make new grids)
    bool surfaceMode = false;    // the pruning of a drawn point uses the surface rule
};

/// Adds a square point of `size` centred at (x, y), moved inside the frame (16 pixels from
/// the edges unless `overwriteEdge`). Ignored beyond the point limit or for a size above the
/// frame less 40. True when a point was added.
bool AddAP(session::TProcessingSession& session, std::int32_t x, std::int32_t y, std::int32_t size,
           const AddAPOptions& options = {});

/// Adds a point with the rectangle spanned by two corners (in any order).
bool AddDrawnAP(session::TProcessingSession& session, std::int32_t x1, std::int32_t y1,
                std::int32_t x2, std::int32_t y2);

/// Removes point `n` (1-based); the last point takes its slot.
void RemoveAP(session::TFrames& frames, std::int32_t n);

/// The point whose centre is nearest to (x, y) and closer than `maximum`; 0 for none.
[[nodiscard]] std::int32_t NearestAP(const session::TFrames& frames, double x, double y,
                                     double maximum);

void ClearAPs(session::TFrames& frames);

/// Whether a grid point of size `s` at (x, y) is acceptable on `map` (w × h, not 0 where
/// the picture is bright enough): not on a limb or terminator (`circleTest`), not a
/// quarter or more dark (`darknessTest`).
[[nodiscard]] bool APAcceptable(std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y,
                                std::int32_t s, const std::vector<std::uint8_t>& map,
                                bool circleTest, bool darknessTest);

struct GridOptions {
    std::int32_t apSize = session::defaultSettings().MAP_AP_size;
    std::int32_t minBright = session::defaultSettings().MAP_Background_threshold;  // 8-bit level
    bool replace = session::defaultSettings().ReplaceAPGrid;  // clear the points first
    bool surfaceMode = false;  // wider spacing, pruning to the surface
    bool circleTest = true;
    bool darknessTest = true;
};

/// Fills the bright parts of the shown picture with points, greedily in reading order.
/// Returns the number of points added.
std::int32_t PlaceAPsInGrid(session::TProcessingSession& session, const image::RgbBitmap& shown,
                            const GridOptions& options);

/// In surface mode with a measured surface, removes points outside it (the last one only,
/// or all), except those placed over the edge on purpose.
void PruneAlignmentPoints(session::TProcessingSession& session, bool onlyLast, bool surfaceMode);

/// Gives every point the part of the frame it stacks: its rectangle grown by `margin`, then
/// grown further until every pixel of the working frame lies in some point's part.
void SetStackRects(session::TProcessingSession& session, std::int32_t margin);

}  // namespace orvanta::stacking
