#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "image/image_save.h"
#include "image/image_types.h"
#include "sources/source_shape.h"

namespace orvanta::sources {

/// The FITS scaling state that the frame-source manager keeps from frame to frame: the
/// first frame read with the search chooses a power-of-two scale for all that follow.
struct FitScaling {
    bool multiplierSearch = true;      // the next read that allows it chooses a new scale
    float multiplicationScale = 1.0f;  // factor applied to every physical value
    float maxValue = 0.0f;             // the largest physical value of the last search
    std::int32_t shiftLeft = 0;        // the scale as a power of two
};

/// One 80-character header card, split as the reader sees it.
struct FitsCard {
    std::string key;    // text before the first "=", trimmed; "END" for an END card
    std::string value;  // text after that "=", trimmed
    std::string token;  // the value up to its first space
};

[[nodiscard]] FitsCard parseFitsCard(std::string_view card);

/// The shift that maps a largest physical value M into the upper three quarters of the
/// 16-bit range (8 below 256, 6 below 1024, ... -16 below 2^32 and beyond).
[[nodiscard]] std::int32_t fitShiftForMaximum(double maximum);

/// How `getFit` reads a file.
struct FitReading {
    bool readHeader = false;          // take the size and scale from this file's header
    bool noMultiplierSearch = false;  // keep the current scale
};

/// Reads a single-image FITS file into `img` (bottom-up rows turned top-down), scaled into
/// 0..65535. With `reading.readHeader` the file defines `source` (size, grey, one channel);
/// without it a file of another size than `source` is not read. `reading.noMultiplierSearch`
/// keeps the current scale. Returns false for a missing file, another size, or a header
/// without SIMPLE = T and positive axes. Throws InputError for a header outside the
/// supported subset ("This particular fit format is not supported yet. ..."), a header
/// without END, and data shorter than the header says.
[[nodiscard]] bool getFit(const std::filesystem::path& file, image::TImgWord& img,
                          const FitReading& reading, FitScaling& scaling, SourceShape& source);

/// Writes a stack as a 32-bit float FITS file: one plane (mono) or three (R, G, B), each
/// holding the pixel means already (0 where a pixel has no data), all of one size. The
/// file appears complete or not at all; on failure the message is "Failed saving file as
/// FITS", with the system's reason in brackets when there is one.
[[nodiscard]] image::SaveResult saveFit(const std::filesystem::path& file,
                                        std::span<const image::TImgSingle* const> planes);

}  // namespace orvanta::sources
