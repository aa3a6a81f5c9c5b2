#pragma once

#include <atomic>
#include <functional>

#include "image/array2d.h"
#include "image/image_types.h"

namespace orvanta::calibration {

/// The row and column correction of one 16-bit plane as master frame creation applies it
/// (columns, then rows, each when switched on). Empty for none.
using PlaneCorrection = std::function<void(image::TImgWord&)>;

/// How each frame of a master frame is calibrated before it is added.
struct MasterFrameCalibration {
    /// The master dark, subtracted when `useDark` is set and `darkLoaded` is on.
    const image::TImgWordRGBExtra* dark = nullptr;
    /// The dark's loaded flag; a dark that does not fit the frames switches it off.
    std::atomic<bool>* darkLoaded = nullptr;
    bool useDark = false;
    PlaneCorrection correct;
    bool sse2 = false;
};

/// Calibrates a mono frame for a master: the dark's G plane with its G mean, then the
/// correction.
void calibrateMasterFrame(image::TImgWord& frame, const MasterFrameCalibration& calibration);
/// Calibrates a colour frame for a master: the dark on R, G and B, then the correction of
/// each plane.
void calibrateMasterFrameRGB(image::TImgWordRGB& frame, const MasterFrameCalibration& calibration);

/// Adds a frame to one plane of the accumulator (every pixel: `I` += value, `C` += 1).
/// `I` and `C` hold at least the frame's size; false, with nothing added, otherwise.
bool addToMasterPlane(const image::TImgWord& frame, image::T2DSingleArray& I,
                      image::T2DSingleArray& C);

/// Whether an accumulator plane holds data: it has pixels and its first pixel was added to.
[[nodiscard]] bool masterPlaneHoldsData(const image::T2DSingleArray& C);

}  // namespace orvanta::calibration
