#include "app/ap_grid.h"

#include <cmath>
#include <mutex>

#include "analysis/frame_cache.h"
#include "base/input_error.h"
#include "base/program_lock.h"
#include "image/color_code.h"
#include "image/rgb_bitmap.h"
#include "stacking/ap_placement.h"
#include "view/frame_render.h"

namespace orvanta::app {

std::int32_t placeGridOnFrame(analysis::Pipeline& pipeline, std::int32_t frameNr,
                              bool closeToEdge) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    if (!analysis::PrepareImg(pipeline, frameNr, {.check_quality = true})) return 0;
    const session::TFrameInformation& frame =
        session.frames.items[static_cast<std::size_t>(frameNr)];

    view::FrameToRender render;
    render.prepared = &frame.img;
    render.colorType = session.frames.colorType;
    render.channels = session.frames.numChannels;
    render.x0 = static_cast<std::int32_t>(std::floor(frame.cogX + 0.5)) + session.viewOffsetX -
                session.outputWidth / 2;
    render.y0 = static_cast<std::int32_t>(std::floor(frame.cogY + 0.5)) + session.viewOffsetY -
                session.outputHeight / 2;
    image::TImgWordRGB colour;
    if (image::isRGB(render.colorType) && render.channels == 3) {
        std::lock_guard guard(programLock());
        try {
            if (pipeline.source.getFrameRGB(frameNr, colour, false)) render.colourFrame = &colour;
        } catch (const InputError&) {
            // Shown grey, as the view does for a frame it cannot read in colour.
        }
    }
    // Shown calibrated, as the frame view shows it.
    if (render.colourFrame != nullptr) analysis::CalibrateColourFrame(pipeline, colour, true);
    image::RgbBitmap shown;
    view::RenderViewFrame(render, shown);

    stacking::GridOptions options;
    options.apSize = settings.MAP_AP_size;
    options.minBright = settings.MAP_Background_threshold;
    options.replace = settings.ReplaceAPGrid;
    options.surfaceMode = session::surfaceMode(settings);
    options.circleTest = true;
    options.darknessTest = !(closeToEdge && settings.Planet);
    return stacking::PlaceAPsInGrid(session, shown, options);
}

}  // namespace orvanta::app
