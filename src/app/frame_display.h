#pragma once

#include <cstdint>
#include <string>

#include "analysis/pipeline.h"
#include "image/rgb_bitmap.h"

namespace orvanta::app {

// What the frame view shows of one frame, worked out without a window: the picture at the
// output size, the type text and the detail lines. "Place AP grid" sees the same picture.

struct FramePicture {
    /// False when the frame could not be prepared: the view hides its picture.
    bool shown = false;
    /// W × H of the output size, centred on the frame's centre of gravity.
    image::RgbBitmap bitmap;
    /// "gray", "rgb", "yuv", "bayer rggb", ...; for AVI sources with " (FOURCC, ai)".
    std::string typeText;
    /// A YUV source with the wrong range shown as RGB: the type line is drawn red.
    bool typeWarning = false;
    bool selected = true;
};

struct FramePictureOptions {
    /// Right shift from a 16-bit sample to the 8-bit display value.
    std::int32_t displayShift = 8;
    /// The frame view's rule: a cut-out made for the drawing (or any, with buffering off)
    /// is released again, so browsing a long recording does not fill memory.
    bool releaseWhenNew = false;
};

/// Prepares frame `frameNr` (with the quality check) and renders it as the frame view does:
/// grey, the calibrated colour window, or the quick Bayer mosaic.
[[nodiscard]] FramePicture renderFramePicture(analysis::Pipeline& pipeline, std::int32_t frameNr,
                                              const FramePictureOptions& options);

/// The detail lines under the type text: the frame line, the quality line and the
/// brightness line. `sliderPosition` and `sliderMaximum` are the frame slider's.
struct FrameDetails {
    std::string frameLine;
    std::string qualityLine;
    std::string brightnessLine;
};
[[nodiscard]] FrameDetails frameDetails(const session::TFrames& frames,
                                        const session::TSessionSettings& settings,
                                        std::int32_t bufferingMode, std::int32_t frameNr,
                                        std::int32_t sliderPosition, std::int32_t sliderMaximum);

/// "0.0": one decimal, "." as separator, as the view's texts show numbers.
[[nodiscard]] std::string oneDecimal(double value);

}  // namespace orvanta::app
