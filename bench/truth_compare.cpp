// Compares stacked pictures with the truth of their synthetic recording: registered PSNR and
// SSIM (see tests/support/image_compare.h), one line per picture. Colour pictures count by
// their luminance. For the peer comparison (bench/peer), whose stacks are cropped.
//
// Usage: truth_compare TRUTH.tif STACK [STACK ...]   (prints "PSNR SSIM STACK")

#include <FreeImage.h>

#include <cstdio>
#include <optional>

#include "image/dib.h"
#include "support/image_compare.h"

namespace {

using orvanta::image::Dib;

std::optional<orvanta::testing::Plane> load(const char* file) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file, 0);
    if (format == FIF_UNKNOWN) return std::nullopt;
    const Dib picture(FreeImage_Load(format, file, 0));
    if (!picture) return std::nullopt;
    const Dib grey(FreeImage_ConvertToFloat(picture.get()));
    if (!grey) return std::nullopt;
    orvanta::testing::Plane plane;
    plane.width = static_cast<int>(FreeImage_GetWidth(grey.get()));
    plane.height = static_cast<int>(FreeImage_GetHeight(grey.get()));
    plane.v.reserve(static_cast<std::size_t>(plane.width) * plane.height);
    for (int y = 0; y < plane.height; ++y) {
        // FreeImage keeps the bottom row first.
        const auto* row =
            reinterpret_cast<const float*>(FreeImage_GetScanLine(grey.get(), plane.height - 1 - y));
        for (int x = 0; x < plane.width; ++x) plane.v.push_back(row[x]);
    }
    return plane;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: truth_compare TRUTH.tif STACK [STACK ...]\n");
        return 2;
    }
    FreeImage_Initialise(FALSE);
    orvanta::image::silenceImageLibraries();
    const std::optional<orvanta::testing::Plane> truth = load(argv[1]);
    if (!truth) {
        std::fprintf(stderr, "truth_compare: cannot read %s\n", argv[1]);
        return 1;
    }
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        const std::optional<orvanta::testing::Plane> stack = load(argv[i]);
        if (!stack) {
            std::fprintf(stderr, "truth_compare: cannot read %s\n", argv[i]);
            failed = 1;
            continue;
        }
        orvanta::testing::CompareOptions options;
        options.maxShift = 40;
        const auto r = orvanta::testing::registerToTruth(*stack, *truth, options);
        std::printf("%.2f %.4f %s\n", r.psnr,
                    orvanta::testing::registeredSsim(*stack, *truth, r, options), argv[i]);
    }
    FreeImage_DeInitialise();
    return failed;
}
