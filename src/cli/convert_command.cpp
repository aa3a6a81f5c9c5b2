/*
 * Copies a recording frame by frame into an 8-bit grey AVI. The recording is opened first, so a
 * bad one ends the call before the video is started. Each frame is then read, reduced to bytes by
 * toGrey8 and added to the writer. Reading and writing errors have different exit codes, which is
 * why getFrame has its own try inside the outer one. CloseVideo is reached only after the last
 * frame.
 */
#include "cli/convert_command.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "cli/exit_codes.h"
#include "cli/recording.h"
#include "image/image_types.h"
#include "sources/avi_writer.h"
#include "sources/tiny_avi.h"

namespace orvanta::cli {
namespace {

constexpr int kExitCannotRead = kExitCannotOpen;
constexpr int kProgressStep = 5;  // percent

// Ends an open progress line first, so that the message starts on a line of its own. Gives `code`
// back so that callers can fail and return in one statement.
int fail(std::FILE* err, bool progressLineOpen, int code, const std::string& message) {
    if (progressLineOpen) std::fputc('\n', err);
    std::fprintf(err, "orvanta-cli: %s\n", message.c_str());
    return code;
}

// The high byte of every pixel, rows packed.
void toGrey8(const image::TImgWord& img, std::vector<std::uint8_t>& grey) {
    const auto width = static_cast<std::size_t>(img.width);
    grey.resize(width * static_cast<std::size_t>(img.height));
    for (std::int32_t y = 0; y < img.height; ++y) {
        const std::uint16_t* row = img.pixels[y];
        std::uint8_t* out = grey.data() + width * static_cast<std::size_t>(y);
        // 0x1234 becomes 0x12, and a value below 256 becomes 0.
        for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(row[x] >> 8);
    }
}

}  // namespace

int convertToY800(const std::filesystem::path& recording, const std::filesystem::path& output,
                  bool sse2, bool quiet, std::FILE* err) {
    sources::TTinyAvi avi(sse2);
    if (const int code = openOrExit(avi, recording, err); code != 0) return code;

    sources::TAviWriter writer;
    writer.FileName = output;
    // The size an empty recording's video declares; frames bring their own.
    writer.Width = avi.getWidth();
    writer.Height = avi.getHeight();
    const std::int32_t frames = avi.numFrames();
    bool progressLineOpen = false;
    int lastStep = -1;
    image::TImgWord img;
    // Kept outside the loop, so frames of one size reuse the same memory.
    std::vector<std::uint8_t> grey;
    try {
        writer.StartVideo(true);
        for (std::int32_t k = 0; k < frames; ++k) {
            // The unfinished video goes with the writer.
            if (interrupted()) {
                return fail(err, progressLineOpen, cancelledExitCode(), "conversion cancelled");
            }
            bool read = false;
            try {
                read = avi.getFrame(k, img, false);
            } catch (const std::exception& error) {
                return fail(err, progressLineOpen, kExitCannotRead, error.what());
            }
            if (!read) {
                return fail(err, progressLineOpen, kExitCannotRead,
                            "Cannot read frame " + std::to_string(k) + " of " + recording.string());
            }
            toGrey8(img, grey);
            writer.addFrameY8(img.width, img.height, grey, k);
            // The product is 64 bits wide, as 100 times a large frame number would overflow an
            // int. Of 200 frames, the 10th gives 5 %, step 1, and is printed; the 11th to 19th are
            // still step 1 and print nothing.
            const int percent = static_cast<int>(100LL * (k + 1) / frames);
            if (!quiet && percent / kProgressStep > lastStep) {
                lastStep = percent / kProgressStep;
                std::fprintf(err, "\r  %3d %% (%d/%d)", percent, k + 1, frames);
                std::fflush(err);
                progressLineOpen = true;
            }
        }
        writer.CloseVideo();
    } catch (const std::exception& error) {
        return fail(err, progressLineOpen, kExitCannotWrite, error.what());
    }
    if (progressLineOpen) std::fputc('\n', err);
    return 0;
}

}  // namespace orvanta::cli
