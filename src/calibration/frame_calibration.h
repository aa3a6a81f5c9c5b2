#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "image/image_types.h"

namespace orvanta::calibration {

/// Row and column noise correction as the settings ask for it (see row_column.h).
struct RowColumnCorrection {
    bool columns = false;
    bool rows = false;
    bool applyNewBackground = false;
    double newBackground = 0.1;  // fraction of full scale
    double percentile = 0.2;
};

/// The one calibration chain of a frame: master dark, master flat, columns, rows, in that
/// order, each when given. A master that does not fit the frame is switched off through its
/// loaded flag and left out from then on.
struct FrameCalibration {
    /// Subtracted (keeping its mean level) when set and `*darkLoaded` is on.
    const image::TImgWordRGBExtra* dark = nullptr;
    std::atomic<bool>* darkLoaded = nullptr;
    /// Divided by when set and `*flatLoaded` is on.
    const image::TImgWordRGBExtra* flat = nullptr;
    std::atomic<bool>* flatLoaded = nullptr;
    RowColumnCorrection rowColumn;
    bool sse2 = false;
};

/// Whether a master calibrates frames of `width` × `height` (it has their size).
[[nodiscard]] bool masterFitsFrames(const image::TImgWordRGBExtra& master, std::int32_t width,
                                    std::int32_t height);

/// What the user is told of a master that does not fit the frames, e.g. "The master dark
/// (640 x 480) does not fit the frames (320 x 240)".
[[nodiscard]] std::string masterMismatchText(bool flat, const image::TImgWordRGBExtra& master,
                                             std::int32_t width, std::int32_t height);

/// Calibrates a mono frame with the masters' G planes (and the dark's G mean).
void calibrateFrame(image::TImgWord& frame, const FrameCalibration& calibration);
/// Calibrates a colour frame, each plane with the masters' plane of its colour.
void calibrateFrameRGB(image::TImgWordRGB& frame, const FrameCalibration& calibration);

}  // namespace orvanta::calibration
