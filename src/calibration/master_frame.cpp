#include "calibration/master_frame.h"

#include "calibration/masters.h"

namespace orvanta::calibration {
namespace {

bool subtractsDark(const MasterFrameCalibration& calibration) {
    return calibration.useDark && calibration.dark != nullptr &&
           calibration.darkLoaded != nullptr && *calibration.darkLoaded;
}

}  // namespace

void calibrateMasterFrame(image::TImgWord& frame, const MasterFrameCalibration& calibration) {
    if (subtractsDark(calibration)) {
        const image::TImgWordRGBExtra& dark = *calibration.dark;
        *calibration.darkLoaded = ApplyDark(frame, dark, dark.Img.G, dark.avgG, calibration.sse2);
    }
    if (calibration.correct) calibration.correct(frame);
}

void calibrateMasterFrameRGB(image::TImgWordRGB& frame, const MasterFrameCalibration& calibration) {
    if (subtractsDark(calibration)) {
        *calibration.darkLoaded = ApplyDarkRGB(frame, *calibration.dark, calibration.sse2);
    }
    if (calibration.correct) {
        calibration.correct(frame.R);
        calibration.correct(frame.G);
        calibration.correct(frame.B);
    }
}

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
    return C.rows() > 0 && C.rowLength() > 0 && C[0][0] > 0.0f;
}

}  // namespace orvanta::calibration
