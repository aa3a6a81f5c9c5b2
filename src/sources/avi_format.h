#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sources/input_file.h"

namespace orvanta::sources {

/// Frame formats of the own AVI parser.
enum TAviFormat : std::int32_t {
    kAviGrey8 = 1,      // 8-bit grey, top row first
    kAviBmp = 2,        // DIB ("BMP")
    kAviDib = 3,        // DIB ("DIB")
    kAviNoHandler = 4,  // DIB without a handler code
    kAviGrey16 = 5,     // 16-bit grey
    kAviDib8 = 6,       // DIB frames of one byte per pixel
    kAviUYVY = 15,      // packed 4:2:2, U Y V Y
    kAviYUY2 = 16,      // packed 4:2:2, Y U Y V
    kAviI420 = 17,      // planar 4:2:0, U plane first
    kAviYV12 = 18,      // planar 4:2:0, V plane first
    kAviMJPEG = 19,
};

/// The stream's BITMAPINFOHEADER (the first 40 bytes of "strf").
struct TBitmapInfoHeader {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // made positive by the parser; see flipAVIHeight
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

/// What opening an AVI file learns: the frame format and the position of every frame.
struct AviLayout {
    std::int32_t aviFmt = 0;
    TBitmapInfoHeader bi;
    bool flipAVIHeight = false;  // the stored height was negative: rows top-down
    bool yuv = false;
    std::string fourcc;
    std::int32_t totalFrames = 0;
    std::int32_t streams = 0;
    std::int32_t width = 0;  // from "avih"
    std::int32_t height = 0;
    std::int64_t framesize = 0;  // bytes of one frame chunk (of the last one indexed)
    std::int64_t moviLocation = 0;
    std::vector<std::int64_t> framepositions;  // file position of each frame's chunk header
    std::int32_t colorType = 0;                // -1 one channel, -2 colour, to be decided
    std::int32_t numChannels = 0;
};

/// A four-character code as the parser compares it: its bytes up to the first NUL, with
/// blanks and control characters removed at both ends.
[[nodiscard]] std::string fourccText(std::uint32_t code);

/// Parses the RIFF structure of an AVI file and indexes its video frames. Nothing when the
/// file is not one this parser reads (then another reader may try). Throws
/// InputError("Invalid codec ...") for a codec it cannot decode. `messages` receives the
/// remarks a user would be shown about a damaged index.
[[nodiscard]] std::optional<AviLayout> readAviHeaders(const InputFile& file,
                                                      std::vector<std::string>& messages);

/// The file position of frame n's chunk header.
[[nodiscard]] std::int64_t locateAviFrame(const AviLayout& layout, std::int32_t n);

/// A chunk header: its code and size (for "RIFF"/"LIST", the list type and size after it).
struct AviSection {
    std::string fourcc;
    std::uint32_t dataSize = 0;
    std::string list;  // "RIFF", "LIST" or empty
    std::int64_t dataStart = 0;
};
/// Reads a chunk or list header at `position`; nothing when fewer than 8 bytes remain.
[[nodiscard]] std::optional<AviSection> readSection(const InputFile& file, std::int64_t position);

/// Puts the standard Huffman tables into an MJPEG frame, which usually lacks them: the
/// first segment after the start-of-image marker, the tables, then the rest. Nothing when
/// the frame is too short to hold that first segment.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> prepareMjpegFrame(
    std::span<const std::uint8_t> frame);

}  // namespace orvanta::sources
