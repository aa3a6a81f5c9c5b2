#pragma once

#include <cstdint>
#include <utility>

#include "image/image_types.h"

namespace orvanta::analysis {

/// What the centre measurement finds in one frame; the fields are those of the frame record.
/// Histogram figures (`peakHistogram`, `brightness`, `brightness_2`, `darkness`) are 8-bit
/// levels (a 16-bit value v lies in level v / 256); `cogX`, `cogY` are frame pixels.
struct CentreMeasurement {
    double cogX = 0.0;
    double cogY = 0.0;
    std::int32_t size = 0;  // binned pixels above the threshold
    double mean = 0.0;      // their mean binned value
    float peakHistogram = 0.0f;
    double brightness = 0.0;
    double brightness_2 = 0.0;
    double darkness = 0.0;
    bool DroppedFrame = false;
};

/// Bins `frame` `bin` × `bin` (always 4 in the pipeline) into `binned`, whose buffer is
/// reused when its size fits, and measures the background, the brightness figures and the
/// centre of gravity of what stands above the background. `threshold` is the fixed
/// background level (8-bit) used when `dynamic` is off; `darkness` is measured only in
/// `planetMode`; `normalizeScale` (1, 10 or 100) is the pixel count that `brightness_2`
/// must exceed. Always succeeds: an empty or black frame yields the documented defaults.
CentreMeasurement MeasureCentre(const image::TImgWord& frame, image::TImgWord& binned,
                                std::int32_t bin, std::int32_t threshold, bool dynamic,
                                bool planetMode, std::int32_t normalizeScale);

/// Keeps a Bayer pattern's phase: a coordinate whose nearest integer (halves to even) is
/// odd becomes that integer + 1; any other coordinate is returned unchanged.
[[nodiscard]] std::pair<double, double> debayerSafeCentre(double cogX, double cogY);

}  // namespace orvanta::analysis
