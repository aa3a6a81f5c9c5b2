// Feeds arbitrary bytes to the FITS reader as a file: a read must end in a frame, false or
// an InputError, never in a crash, a hang, a huge allocation or a frame whose size does
// not match its buffer.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/input_error.h"
#include "fuzz_input.h"
#include "image/image_types.h"
#include "sources/fits.h"
#include "sources/source_shape.h"

namespace {

// Keeps the pixel loop below from being optimised away.
volatile unsigned pixelSum = 0;

// A frame the reader accepted must be as large as its buffer: touch every pixel.
void checkFrame(const orvanta::image::TImgWord& img, const orvanta::sources::SourceShape& source) {
    if (img.width <= 0 || img.height <= 0 || img.width != source.width ||
        img.height != source.height || img.pixels.rows() != img.height ||
        img.pixels.rowLength() < img.width) {
        std::abort();
    }
    unsigned sum = 0;
    for (std::int32_t y = 0; y < img.height; ++y) {
        for (std::int32_t x = 0; x < img.width; ++x) sum += img.pixels[y][x];
    }
    pixelSum = sum;
}

bool readOnce(const std::filesystem::path& file, orvanta::image::TImgWord& img, bool readHeader,
              bool noMultiplierSearch, orvanta::sources::FitScaling& scaling,
              orvanta::sources::SourceShape& source) {
    try {
        if (!orvanta::sources::getFit(
                file, img, {.readHeader = readHeader, .noMultiplierSearch = noMultiplierSearch},
                scaling, source)) {
            return false;
        }
    } catch (const orvanta::InputError&) {
        return false;
    }
    checkFrame(img, source);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::FuzzInput file(".fit");
    file.replace(data, size);
    orvanta::image::TImgWord img;
    orvanta::sources::SourceShape source;
    orvanta::sources::FitScaling scaling;
    (void)readOnce(file.path(), img, true, false, scaling, source);
    // Again as a later frame of the source the first read defined, under the scaling state
    // the first read left; even sizes keep the scale with noMultiplierSearch.
    (void)readOnce(file.path(), img, false, size % 2 == 0, scaling, source);
    return 0;
}
