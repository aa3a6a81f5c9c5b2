#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/image_types.h"
#include "sources/avi_decode.h"
#include "sources/fits.h"
#include "sources/source_shape.h"

namespace orvanta::sources {

/// What the frame-source manager keeps from file to file and lends to the reader of the
/// open one: the shape a reader sets when it opens (and checks frames against), and the
/// scaling that carries from frame to frame and that the frame view may fix.
struct FrameSourceState {
    SourceShape shape;
    FitScaling fits;                     // FITS scaling; its shiftLeft is SER's shift too
    std::int32_t serMultiplier = 0;      // a fixed SER multiplier; below 1 automatic
    std::int32_t serAutoMultiplier = 0;  // the multiplier the first SER frame read chose
    YuvRange yuvRange;                   // the range of the open YUV recording
    bool sse2 = false;                   // the vector kernels convert samples
};

/// One format's frames behind the frame-source manager (TTinyAvi): a reader is made when
/// a recording or a set of image folders is opened and goes when it is closed. Frame
/// numbers count from the reader's first frame; the manager applies the frame window and
/// the frame cache. A new format is one more reader.
class FrameReader {
public:
    FrameReader() = default;
    virtual ~FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    /// The frames it holds.
    [[nodiscard]] virtual std::int32_t frameCount() const = 0;
    /// Frame `n` as a 16-bit mono image of the shape's size. False when there is no such
    /// frame or it cannot be read; InputError with the reader's message for damaged data.
    [[nodiscard]] virtual bool readMono(std::int32_t n, image::TImgWord& img) = 0;
    /// Frame `n` as 16-bit RGB; false also for formats without a colour reading.
    [[nodiscard]] virtual bool readRGB(std::int32_t n, image::TImgWordRGB& img) = 0;
    /// Whether a frame it read may be served again from the frame cache.
    [[nodiscard]] virtual bool cacheable() const { return true; }
};

/// The raw bytes of a frame, kept from frame to frame. Words, so that 16-bit samples are
/// read without aliasing bytes.
class RawFrame {
public:
    /// Room for at least `bytes` bytes; reallocated only when too small or more than twice
    /// too big.
    void reserve(std::size_t bytes) {
        const std::size_t words = (bytes + 1) / 2;
        if (words_.size() < words || words * 2 < words_.size()) words_.assign(words, 0);
    }
    [[nodiscard]] std::span<std::byte> bytes() noexcept {
        return std::as_writable_bytes(std::span(words_));
    }
    [[nodiscard]] const std::uint8_t* data() const noexcept {
        return reinterpret_cast<const std::uint8_t*>(words_.data());
    }
    [[nodiscard]] const std::uint16_t* words() const noexcept { return words_.data(); }

private:
    std::vector<std::uint16_t> words_;
};

}  // namespace orvanta::sources
