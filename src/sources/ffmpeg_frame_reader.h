#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "sources/avi_reader.h"
#include "sources/frame_reader.h"

namespace orvanta::sources {

/// Frames of an AVI file the own parser refuses, decoded by the FFmpeg layer (TAVIReader).
class FfmpegFrameReader final : public FrameReader {
public:
    /// Opens `file` and sets the shape's size and channel count (its bytes per pixel); null
    /// when FFmpeg cannot read it.
    [[nodiscard]] static std::unique_ptr<FfmpegFrameReader> open(const std::filesystem::path& file,
                                                                 FrameSourceState& state);

    /// The stream's handler (codec) code.
    [[nodiscard]] std::string fourcc() const { return reader_.GetFourCCHandler(); }

    [[nodiscard]] std::int32_t frameCount() const override { return frames_; }
    [[nodiscard]] bool readMono(std::int32_t n, image::TImgWord& img) override;
    [[nodiscard]] bool readRGB(std::int32_t n, image::TImgWordRGB& img) override;

private:
    explicit FfmpegFrameReader(FrameSourceState& state) : state_(state) {}

    FrameSourceState& state_;
    TAVIReader reader_;
    std::int32_t frames_ = 0;
    BgrFrame bgr_;
};

}  // namespace orvanta::sources
