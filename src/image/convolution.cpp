/*
 * Filters a 16-bit picture with a 5 × 5 kernel, taking colour pictures one channel at a time
 * through the same single-plane routine. Neighbour columns are worked out once per picture and row
 * pointers once per output row, so the inner loops need no border tests. The kernel is applied
 * unflipped: its first coefficient weights the pixel two rows up and two columns left.
 */
#include "image/convolution.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace orvanta::image {

void convolveImgWord(const TImgWord& source, const TConvolutionKernel5& kernel,
                     TImgWord& destination) {
    // Source pixels are still read after earlier outputs are written, so working in place would
    // feed filtered values back into the sums.
    assert(&source != &destination);
    const std::int32_t width = source.width;
    const std::int32_t height = source.height;
    setSizeImgWord(destination, width, height, false);
    if (width <= 0 || height <= 0) return;
    const double divisor = kernel.divisor == 0 ? 1.0 : static_cast<double>(kernel.divisor);

    // Column of every neighbour, two either side of the picture, edges repeated.
    std::vector<std::int32_t> column(static_cast<std::size_t>(width) + 4);
    // Entry x + i holds the column for offset i − 2: at x = 0 in a picture 10 wide, i = 0..4 reads
    // columns 0, 0, 0, 1, 2.
    for (std::int32_t x = -2; x < width + 2; ++x) {
        column[static_cast<std::size_t>(x + 2)] = std::clamp(x, 0, width - 1);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        std::array<const std::uint16_t*, 5> rows{};
        for (std::int32_t j = 0; j < 5; ++j) {
            rows[static_cast<std::size_t>(j)] = source.pixels[std::clamp(y + j - 2, 0, height - 1)];
        }
        std::uint16_t* out = destination.pixels[y];
        for (std::int32_t x = 0; x < width; ++x) {
            // 64 bits are needed because a single product can exceed 32: 40000 × 65535 =
            // 2621400000.
            std::int64_t sum = 0;
            for (std::size_t j = 0; j < 5; ++j) {
                const std::uint16_t* in = rows[j];
                for (std::size_t i = 0; i < 5; ++i) {
                    sum += static_cast<std::int64_t>(kernel.coefficients[j * 5 + i]) *
                           in[column[static_cast<std::size_t>(x) + i]];
                }
            }
            const double value = static_cast<double>(sum) / divisor + kernel.bias;
            // Clamping comes before rounding so the result fits 16 bits; halves round up, so 2.5
            // gives 3.
            out[x] = static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0, 65535.0)));
        }
    }
}

void convolveImgWordRGB(const TImgWordRGB& source, const TConvolutionKernel5& kernel,
                        TImgWordRGB& destination) {
    // Only the record's own size is set here; each channel is sized from its source channel in the
    // calls below.
    destination.width = source.width;
    destination.height = source.height;
    convolveImgWord(source.R, kernel, destination.R);
    convolveImgWord(source.G, kernel, destination.G);
    convolveImgWord(source.B, kernel, destination.B);
}

}  // namespace orvanta::image
