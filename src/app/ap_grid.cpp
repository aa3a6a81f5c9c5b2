/*
 * Renders a frame the way the view does and passes its bitmap, with options drawn from the
 * settings, to the stacking code's grid placer.
 */
#include "app/ap_grid.h"

#include "app/frame_display.h"
#include "stacking/ap_placement.h"

namespace orvanta::app {

std::int32_t placeGridOnFrame(analysis::Pipeline& pipeline, std::int32_t frameNr,
                              bool closeToEdge) {
    const FramePicture picture = renderFramePicture(pipeline, frameNr, {});
    // A frame that could not be shown adds no points.
    if (!picture.shown) return 0;
    const session::TSessionSettings& settings = pipeline.settings;
    stacking::GridOptions options;
    options.apSize = settings.MAP_AP_size;
    options.minBright = settings.MAP_Background_threshold;
    options.replace = settings.ReplaceAPGrid;
    options.surfaceMode = session::surfaceMode(settings);
    options.circleTest = true;
    // Outside planet mode `closeToEdge` has no effect.
    options.darknessTest = !(closeToEdge && settings.Planet);
    return stacking::PlaceAPsInGrid(pipeline.session, picture.bitmap, options);
}

}  // namespace orvanta::app
