// Feeds arbitrary bytes to the SER reader as a file: opening and reading the first frames
// must end in a frame or an InputError, never in a crash, a hang or a huge allocation.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/input_error.h"
#include "image/image_types.h"
#include "sources/tiny_avi.h"

namespace {

const std::filesystem::path& inputPath() {
    static const std::filesystem::path path =
        std::filesystem::path("/dev/shm") /
        ("orvanta-ser-fuzz-" + std::to_string(getpid()) + ".ser");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    orvanta::sources::TTinyAvi avi(size % 2 == 0);
    // The last byte picks a fixed multiplier now and then, to reach the fixed-shift paths.
    if (size > 0 && data[size - 1] % 5 == 0) avi.setSerMultiplier(data[size - 1] % 20);
    if (!avi.Open(inputPath(), 0, 4)) return 0;
    orvanta::image::TImgWord mono;
    orvanta::image::TImgWordRGB rgb;
    for (std::int32_t k = 0; k < avi.numFrames() + 1; ++k) {
        try {
            (void)avi.getFrame(k, mono, true);
            (void)avi.getFrameRGB(k, rgb, true);
        } catch (const orvanta::InputError&) {
        }
    }
    return 0;
}
