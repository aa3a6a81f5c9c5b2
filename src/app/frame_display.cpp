/*
 * Turns one recording frame into a bitmap with a type text, and its measurements into short text
 * lines. The picture path prepares the frame through the pipeline, places an output-sized window
 * around its centre of gravity, optionally reads the colour frame, renders, and may then release
 * the cut-out. The text path only reads values already stored in the session's frames, so it shows
 * whatever the last measurement left there. Both give back a default result for a frame number out
 * of range.
 */
#include "app/frame_display.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "analysis/frame_cache.h"
#include "analysis/memory_policy.h"
#include "base/input_error.h"
#include "base/program_lock.h"
#include "image/color_code.h"
#include "view/frame_render.h"

namespace orvanta::app {

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

FramePicture renderFramePicture(analysis::Pipeline& pipeline, std::int32_t frameNr,
                                const FramePictureOptions& options) {
    FramePicture picture;
    session::TProcessingSession& session = pipeline.session;
    if (frameNr < 0 || frameNr >= session.frames.count) return picture;
    const session::TFrameInformation& before =
        session.frames.items[static_cast<std::size_t>(frameNr)];
    // Taken before PrepareImg, since preparing may change these fields. It holds only if the
    // cut-out already there had the present output size and view offset; the release at the end
    // depends on it.
    const bool reused = before.imgAvailableWidth == session.outputWidth &&
                        before.imgAvailableHeight == session.outputHeight &&
                        before.imgAvailableOffsetX == session.viewOffsetX &&
                        before.imgAvailableOffsetY == session.viewOffsetY;
    if (!analysis::PrepareImg(pipeline, frameNr, {.check_quality = true})) return picture;
    session::TFrameInformation& frame = session.frames.items[static_cast<std::size_t>(frameNr)];

    view::FrameToRender render;
    render.prepared = &frame.img;
    render.colorType = session.frames.colorType;
    render.channels = session.frames.numChannels;
    render.displayShift = options.displayShift;
    // Top left corner of the window in frame coordinates, with the centre rounded to the nearest
    // pixel. With cogX 400.6, offset 10 and width 640 it is 401 + 10 - 320 = 91; a centre near the
    // border gives a negative corner.
    render.x0 = static_cast<std::int32_t>(std::floor(frame.cogX + 0.5)) + session.viewOffsetX -
                session.outputWidth / 2;
    render.y0 = static_cast<std::int32_t>(std::floor(frame.cogY + 0.5)) + session.viewOffsetY -
                session.outputHeight / 2;
    // Declared at function level because render keeps a pointer to it until RenderViewFrame has
    // run.
    image::TImgWordRGB colour;
    if (image::isRGB(render.colorType) && render.channels == 3) {
        // Stage jobs share the source: hold its lock for the read only.
        std::lock_guard guard(programLock());
        try {
            if (pipeline.source.getFrameRGB(frameNr, colour, false)) render.colourFrame = &colour;
        } catch (const InputError&) {
            // Shown grey with the type text "rgb", as for any colour read that failed.
        }
    }
    if (render.colourFrame != nullptr) analysis::CalibrateColourFrame(pipeline, colour, true);
    picture.typeText = view::RenderViewFrame(render, picture.bitmap);
    // Replaces the renderer's text, so it has to come before the AVI suffix is appended.
    if (image::isRGB(render.colorType) && render.channels == 3 && pipeline.source.isYUV()) {
        const bool correct = pipeline.source.isYuvCorrectRange();
        picture.typeText = correct ? "yuv" : "yuv *";
        picture.typeWarning = !correct;
    }
    if (pipeline.source.isAvi()) {
        picture.typeText += " (" + pipeline.source.getFourCC() + ", ai)";
    }
    picture.shown = true;
    picture.selected = frameNr < static_cast<std::int32_t>(session.frames.selectedFrames.size()) &&
                       session.frames.selectedFrames[static_cast<std::size_t>(frameNr)] != 0;
    // Must follow the rendering, which reads frame.img through render.prepared.
    if (options.releaseWhenNew && (session.bufferingMode == 0 || !reused)) {
        analysis::releaseCutOut(frame);
    }
    return picture;
}

FrameDetails frameDetails(const session::TFrames& frames, const session::TSessionSettings& settings,
                          std::int32_t bufferingMode, std::int32_t frameNr,
                          std::int32_t sliderPosition, std::int32_t sliderMaximum) {
    FrameDetails details;
    if (frameNr < 0 || frameNr >= frames.count) return details;
    const session::TFrameInformation& frame = frames.items[static_cast<std::size_t>(frameNr)];
    const double q = frame.quality;
    // Without buffering the edge estimator and transparency recovery measure frames anew,
    // so a percentage against the best would compare different measurements.
    const bool plain =
        !frames.qualityEstimated || frames.sortedOrder.empty() ||
        (bufferingMode == 0 && (settings.edge || settings.variableTransparencyRecovery));
    // Also keeps sortedOrder.front() below from being used on an empty order.
    if (plain) {
        details.frameLine =
            "frame # " + std::to_string(frameNr + 1) + "/" + std::to_string(sliderMaximum + 1);
        details.qualityLine = "quality:" + oneDecimal(q);
    } else {
        // The front of the sorted order serves as the 100 % mark and the lowest non-zero quality
        // as 0 %.
        const double best =
            frames.items[static_cast<std::size_t>(frames.sortedOrder.front())].quality;
        const double low = frames.lowestNonZeroQuality;
        // Position 25 of maximum 200 gives 12.5 and the counter "(26/201)"; a slider with a single
        // position gives 0.0 instead of dividing by zero.
        const double share = sliderMaximum > 0 ? 100.0 * sliderPosition / sliderMaximum : 0.0;
        details.frameLine =
            "frame % " + oneDecimal(share) + " (" + std::to_string(sliderPosition + 1) + "/" +
            std::to_string(sliderMaximum + 1) + ")" + " #" + std::to_string(frameNr + 1);
        // With best 80, low 20 and q 65 this is 45 * 100 / 60 = 75.0. Equal best and low give 0.0.
        const double relative = best > low ? (q - low) * 100.0 / (best - low) : 0.0;
        details.qualityLine = "quality % " + oneDecimal(relative) + "  (" + oneDecimal(q) + ")";
    }
    details.brightnessLine = "brightness: " + oneDecimal(frame.brightness);
    return details;
}

}  // namespace orvanta::app
