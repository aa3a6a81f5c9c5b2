#pragma once

#include <cstdint>
#include <span>

#include "image/image_types.h"

namespace orvanta::calibration {

// Row and column noise correction: every row (or column) gets a background level, a low
// percentile of local means along it, and is shifted so that all share one background.
//
// Common arguments:
// - `applyNewBackground`: set the background to `newBackground` (a fraction of full scale,
//   0..1) and stretch the range above it so that white stays white, instead of moving every
//   row to the mean background.
// - `percentile`: q (0..1); a level is the local mean at index floor(count × q) of the sorted
//   means of its row or column.
// A row or column without a usable local mean (image too small) is left unchanged and does
// not count in the mean background. The images belong to the caller; there is no shared state.

/// The k-th smallest (0-based) value of a[from..to] (both inclusive); rearranges that range.
/// Needs from <= k <= to within `a`.
[[nodiscard]] double SelectKth(std::span<double> a, std::int32_t k, std::int32_t from,
                               std::int32_t to);

/// Corrects the rows of a 16-bit image: local means of 16 pixels every 8 pixels; results are
/// clamped to 0..65535 and rounded. `sse2` picks the vector kernels; both give equal results.
void CorrectRows(image::TImgWord& img, bool applyNewBackground, double newBackground,
                 double percentile, bool sse2);
/// Corrects the columns of a 16-bit image: local means of 30 rows; as `CorrectRows`.
void CorrectColumns(image::TImgWord& img, bool applyNewBackground, double newBackground,
                    double percentile, bool sse2);
/// Corrects the rows of a float image (0..1, -1 where it holds no data): local means of 4
/// pixels every 2 pixels over the values >= 0 only. Every pixel is shifted, empty ones
/// included, and nothing is clamped: the caller clamps when it converts.
void CorrectRowsFloat(image::TImgSingle& img, bool applyNewBackground, double newBackground,
                      double percentile);
/// Corrects the columns of a float image: local means of 4 rows; as `CorrectRowsFloat`.
void CorrectColumnsFloat(image::TImgSingle& img, bool applyNewBackground, double newBackground,
                         double percentile);
/// The same on each of the three float planes on its own.
void CorrectRowsFloatRGB(image::TImgSingleRGB& img, bool applyNewBackground, double newBackground,
                         double percentile);
void CorrectColumnsFloatRGB(image::TImgSingleRGB& img, bool applyNewBackground,
                            double newBackground, double percentile);

}  // namespace orvanta::calibration
