#pragma once

#include <cstdint>
#include <filesystem>

#include "sources/frame_reader.h"
#include "sources/input_file.h"
#include "sources/ser_header.h"

namespace orvanta::sources {

/// Frames of a SER file. Opening takes two steps, so that the header is known even when
/// the file is then refused: the constructor reads the header, `countFrames` checks it.
/// SER frames are read anew on every request: the first one read decides the scaling.
class SerReader final : public FrameReader {
public:
    /// Opens `file` and reads its header, which gives the shape its size. Throws
    /// InputError when the file cannot be opened or is shorter than a header.
    SerReader(const std::filesystem::path& file, FrameSourceState& state);

    /// Counts the complete frames the file holds (no more than the header claims) and gives
    /// the shape its colour layout. Throws InputError for frames that cannot be decoded
    /// (`checkDecodable`), a size of no pixels or a file without a complete frame.
    void countFrames();

    [[nodiscard]] const TSerHeader& header() const noexcept { return header_; }
    [[nodiscard]] const TSerHeaderExtension& extension() const noexcept { return extension_; }

    [[nodiscard]] std::int32_t frameCount() const override { return totalFrames_; }
    /// Throws InputError for a frame outside the file, an unsupported depth or colour
    /// layout, and a short read.
    [[nodiscard]] bool readMono(std::int32_t n, image::TImgWord& img) override;
    [[nodiscard]] bool readRGB(std::int32_t n, image::TImgWordRGB& img) override;
    [[nodiscard]] bool cacheable() const override { return false; }

private:
    [[nodiscard]] std::int64_t frameSize() const noexcept;
    /// Throws the reader's InputError when the header names a pixel depth (above 16) or a
    /// colour layout (the YMC codes 16..19) that no frame can be decoded in.
    void checkDecodable() const;
    [[nodiscard]] bool readFrame(std::int32_t index, bool colour, image::TImgWord& mono,
                                 image::TImgWordRGB& rgb);

    FrameSourceState& state_;
    InputFile file_;
    TSerHeader header_;
    TSerHeaderExtension extension_;
    bool littleEndian_ = false;  // the header's flag: 1 means the high byte comes first
    std::int32_t totalFrames_ = 0;
    RawFrame raw_;
};

}  // namespace orvanta::sources
