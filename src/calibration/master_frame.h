#pragma once

#include "image/array2d.h"
#include "image/image_types.h"

namespace orvanta::calibration {

/// Adds a frame to one plane of the accumulator (every pixel: `I` += value, `C` += 1).
/// `I` and `C` hold at least the frame's size; false, with nothing added, otherwise.
[[nodiscard]] bool addToMasterPlane(const image::TImgWord& frame, image::T2DSingleArray& I,
                                    image::T2DSingleArray& C);

/// Whether an accumulator plane holds data: it has pixels and its first pixel was added to.
[[nodiscard]] bool masterPlaneHoldsData(const image::T2DSingleArray& C);

}  // namespace orvanta::calibration
