// Feeds arbitrary bytes to the AVI parser and its frame decoders as a file: opening and
// reading frames must end in a frame, false or an InputError, never in a crash, a hang or a
// huge allocation. The FFmpeg fallback is not fuzzed here (it is not our parser).

#include <cstddef>
#include <cstdint>

#include "base/input_error.h"
#include "fuzz_input.h"
#include "image/image_types.h"
#include "sources/tiny_avi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::FuzzInput input(".avi");
    input.replace(data, size);
    orvanta::sources::TTinyAvi avi(size % 2 == 0);
    try {
        if (!avi.Open(input.path(), 0, 4, true, /*try_classic=*/false)) return 0;
    } catch (const orvanta::InputError&) {
        return 0;
    }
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
