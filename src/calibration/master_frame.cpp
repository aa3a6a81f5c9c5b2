/*
 * Accumulates frames as a float sum and a float count per pixel, kept in two separate planes. Both
 * planes are checked before the first write, so they cannot get out of step.
 */
#include "calibration/master_frame.h"

namespace orvanta::calibration {

bool addToMasterPlane(const image::TImgWord& frame, image::T2DSingleArray& I,
                      image::T2DSingleArray& C) {
    const auto holds = [&](const image::T2DSingleArray& plane) {
        return plane.rows() >= frame.height &&
               (frame.height == 0 || plane.rowLength() >= frame.width);
    };
    if (!holds(I) || !holds(C)) return false;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        const std::uint16_t* in = frame.pixels[y];
        float* sum = I[y];
        float* count = C[y];
        for (std::int32_t x = 0; x < frame.width; ++x) {
            sum[x] += static_cast<float>(in[x]);
            count[x] += 1.0f;
        }
    }
    return true;
}

bool masterPlaneHoldsData(const image::T2DSingleArray& C) {
    // Each added frame with pixels raises the count at the top left, whatever its size, so one
    // look there is enough.
    return C.rows() > 0 && C.rowLength() > 0 && C[0][0] > 0.0f;
}

}  // namespace orvanta::calibration
