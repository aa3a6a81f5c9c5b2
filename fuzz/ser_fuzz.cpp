// Feeds arbitrary bytes to the SER reader as a file: opening and reading the first frames
// must end in a frame or an InputError, never in a crash, a hang or a huge allocation.

#include <cstddef>
#include <cstdint>

#include "base/input_error.h"
#include "fuzz_input.h"
#include "image/image_types.h"
#include "sources/tiny_avi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::FuzzInput input(".ser");
    input.replace(data, size);
    orvanta::sources::TTinyAvi avi(size % 2 == 0);
    // The last byte picks a fixed multiplier now and then, to reach the fixed-shift paths.
    if (size > 0 && data[size - 1] % 5 == 0) avi.setSerMultiplier(data[size - 1] % 20);
    if (!avi.Open(input.path(), 0, 4)) return 0;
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
