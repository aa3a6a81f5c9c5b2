#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "sources/avi_format.h"
#include "sources/avi_reader.h"
#include "sources/frame_reader.h"
#include "sources/input_file.h"

namespace orvanta::sources {

/// Frames of an AVI file through the own parser: uncompressed DIBs, grey and packed or
/// planar YUV frames, and MJPEG (decoded with libjpeg-turbo).
class AviFileReader final : public FrameReader {
public:
    /// Parses `file` and, when the parser reads it, sets the shape from its format. Null
    /// when it does not; `error` then says why (a damaged index, an invalid codec, a file
    /// that cannot be opened).
    [[nodiscard]] static std::unique_ptr<AviFileReader> open(const std::filesystem::path& file,
                                                             FrameSourceState& state,
                                                             std::string& error);
    ~AviFileReader() override;

    [[nodiscard]] const AviLayout& layout() const noexcept { return layout_; }

    [[nodiscard]] std::int32_t frameCount() const override { return layout_.totalFrames; }
    [[nodiscard]] bool readMono(std::int32_t n, image::TImgWord& img) override;
    /// Throws InputError for an I420/YV12 frame of the wrong size.
    [[nodiscard]] bool readRGB(std::int32_t n, image::TImgWordRGB& img) override;

private:
    AviFileReader(InputFile file, AviLayout layout, FrameSourceState& state);

    /// The data of frame n's chunk: its size checked against the frame size unless
    /// `anySize`; nothing when there is no such chunk.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> readChunk(std::int32_t n,
                                                                         bool anySize);
    /// Decodes MJPEG frame n into `bgr_`.
    [[nodiscard]] bool decodeMjpeg(std::int32_t n);

    FrameSourceState& state_;
    InputFile file_;
    AviLayout layout_;  // _aviFmt, _bi, _flipAVIHeight, _framesize, _framepositions, ...
    RawFrame raw_;
    BgrFrame bgr_;
    // The JPEG decoder (a libjpeg-turbo handle), made on first use.
    std::unique_ptr<void, void (*)(void*)> jpegDecoder_{nullptr, nullptr};
};

}  // namespace orvanta::sources
