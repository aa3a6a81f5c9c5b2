#pragma once

#include <filesystem>

#include "image/convolution.h"

namespace orvanta::output {

/// Reads a custom filter file (".acf": 27 big-endian 16-bit words: 25 coefficients row by
/// row, the divisor, the offset). Returns false, with `kernel` untouched, when the file is
/// missing, unreadable or shorter than 54 bytes.
[[nodiscard]] bool LoadSharpeningKernel(const std::filesystem::path& file,
                                        image::TConvolutionKernel5& kernel);

/// The built-in sharpening kernel (divisor 5, bias 0).
void DefaultSharpeningKernel(image::TConvolutionKernel5& kernel);

}  // namespace orvanta::output
