#include "output/sharpening_kernel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>

namespace orvanta::output {
namespace {

constexpr std::size_t kWords = 27;
// Words above this stand for negative numbers in the filter file.
constexpr std::int32_t kLargestPositive = 10000;

}  // namespace

bool LoadSharpeningKernel(const std::filesystem::path& file, image::TConvolutionKernel5& kernel) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::array<unsigned char, kWords * 2> bytes{};
    if (!in.read(reinterpret_cast<char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()))) {
        return false;
    }
    std::array<std::int32_t, kWords> w{};
    for (std::size_t i = 0; i < kWords; ++i) w[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];

    image::TConvolutionKernel5 loaded;
    for (std::size_t i = 0; i < loaded.coefficients.size(); ++i) {
        loaded.coefficients[i] = w[i] <= kLargestPositive ? w[i] : w[i] - 65536;
    }
    // Divisor and offset words above 10000 decode to 65535 − w, not to a negative number:
    // a divisor word of 65535 gives 0, which the convolution takes as 1.
    loaded.divisor = w[25] <= kLargestPositive ? w[25] : 65535 - w[25];
    loaded.bias = (w[26] <= kLargestPositive ? w[26] : 65535 - w[26]) / 255.0;
    kernel = loaded;
    return true;
}

void DefaultSharpeningKernel(image::TConvolutionKernel5& kernel) {
    kernel.coefficients = {-2, -3, -3, -3, -2,  //
                           -3, -1, -2, -1, -3,  //
                           -3, -2, 60, -2, -3,  //
                           -3, -1, -2, -1, -3,  //
                           -2, -3, -3, -3, -2};
    kernel.divisor = 5;
    kernel.bias = 0.0;
}

}  // namespace orvanta::output
