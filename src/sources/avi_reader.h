#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::sources {

/// A decoded frame as 8-bit B, G, R pixels, rows of width × 3 bytes, top row first.
struct BgrFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    [[nodiscard]] const std::uint8_t* row(std::int32_t y) const {
        return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
    }
};

/// Reads AVI files that the own parser refuses (compressed codecs other than MJPEG, odd
/// layouts) through the FFmpeg libraries: frame count, size, bytes per pixel and any frame
/// decoded to B, G, R rows. Not thread-safe; the frame-source manager serialises its use.
class TAVIReader {
public:
    TAVIReader();
    ~TAVIReader();
    TAVIReader(const TAVIReader&) = delete;
    TAVIReader& operator=(const TAVIReader&) = delete;

    /// Opens the first video stream of `AFileName`. True only with at least two frames, a
    /// positive size and 1..4 bytes per pixel.
    [[nodiscard]] bool Open(const std::filesystem::path& AFileName);
    /// Decodes frame `Frame` (0 = the first) into `bmp`; false for a frame past the end or
    /// a decoding error.
    [[nodiscard]] bool GetFrameBMP(std::int32_t Frame, BgrFrame& bmp);
    [[nodiscard]] std::int32_t GetWidth() const noexcept;
    [[nodiscard]] std::int32_t GetHeight() const noexcept;
    /// Bytes per pixel of the decoded frames: 1 for grey, 3 for colour (4 with alpha).
    [[nodiscard]] std::int32_t GetByteCount() const noexcept;
    [[nodiscard]] std::int32_t GetNumFrames() const noexcept;
    /// The stream's type ("vids") and handler (codec) codes as four characters.
    [[nodiscard]] std::string GetFourCCType() const;
    [[nodiscard]] std::string GetFourCCHandler() const;
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvanta::sources
