/*
 * Serves single frames of an AVI file as mono or RGB images. open() parses the headers first and
 * builds a reader only from a usable layout, so later reads can rely on its size and frame table.
 * A read checks the frame number, fetches the chunk with readChunk() and passes the bytes to the
 * converter for the format; MJPEG passes through the JPEG decoder and a B, G, R frame on the way.
 * The raw buffer, that frame and the decoder are reused, so a chunk's span is good only until the
 * next readChunk(), and reads on one reader must not overlap.
 */
#include "sources/avi_file_reader.h"

#include <turbojpeg.h>

#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/input_error.h"
#include "sources/avi_decode.h"

namespace orvanta::sources {
namespace {

// Room after a frame in the raw buffer: the vector kernels read whole 8-pixel steps.
constexpr std::size_t kDecoderSlackBytes = 32;

// Frees the handle that the header holds as a plain void pointer. unique_ptr skips its deleter for
// null, so a reader that never met an MJPEG frame makes no library call here.
void destroyJpegDecoder(void* handle) {
    tjDestroy(static_cast<tjhandle>(handle));
}

}  // namespace

std::unique_ptr<AviFileReader> AviFileReader::open(const std::filesystem::path& file,
                                                   FrameSourceState& state, std::string& error) {
    std::vector<std::string> messages;
    try {
        InputFile in(file);
        std::optional<AviLayout> layout = readAviHeaders(in, messages);
        if (layout) {
            // The frames' own size: the header list's size may disagree with it.
            state.shape.width = layout->bi.biWidth;
            state.shape.height = layout->bi.biHeight;
            state.shape.colorType = layout->colorType;
            state.shape.numChannels = layout->numChannels;
            return std::unique_ptr<AviFileReader>(
                new AviFileReader(std::move(in), std::move(*layout), state));
        }
    } catch (const InputError& failure) {
        error = failure.what();
        return nullptr;
    }
    // Reached when the headers were read but not accepted. Only the first message is passed on,
    // and the general text stands in when the parser left none.
    error = messages.empty() ? "Cannot read this AVI file: " + file.filename().string()
                             : messages.front();
    return nullptr;
}

// The state is kept by reference and must outlive the reader.
AviFileReader::AviFileReader(InputFile file, AviLayout layout, FrameSourceState& state)
    : state_(state), file_(std::move(file)), layout_(std::move(layout)) {}

AviFileReader::~AviFileReader() = default;

std::optional<std::span<const std::uint8_t>> AviFileReader::readChunk(std::int32_t n,
                                                                      bool anySize) {
    // Indexes the frame table without a bounds check; readMono() and readRGB() test n first.
    const std::int64_t position = locateAviFrame(layout_, n);
    if (anySize) {
        const auto section = readSection(file_, position);
        // A chunk cannot be larger than the file that holds it.
        if (!section ||
            section->dataStart + section->dataSize > static_cast<std::int64_t>(file_.size())) {
            return std::nullopt;
        }
        // Reserving comes before the span is taken, since growing the buffer may move it.
        raw_.reserve(section->dataSize + kDecoderSlackBytes);
        auto bytes = raw_.bytes().first(section->dataSize);
        file_.readExactly(static_cast<std::uint64_t>(section->dataStart), bytes,
                          "Oops, error reading AVI frame " + std::to_string(n));
        return std::span(raw_.data(), bytes.size());
    }
    // The chunk header and the frame in one read: a frame read is one system call. A frame
    // that cannot fit in the file is not there (and is not worth a buffer).
    if (position < 0 || layout_.framesize < 0 ||
        position + 8 + layout_.framesize > static_cast<std::int64_t>(file_.size())) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(layout_.framesize);
    raw_.reserve(8 + size + kDecoderSlackBytes);
    const std::size_t got =
        file_.readUpTo(static_cast<std::uint64_t>(position), raw_.bytes().first(8 + size));
    if (got < 8) return std::nullopt;
    const std::uint8_t* raw = raw_.data();
    // The expected size is that of the last frame the index gave. A chunk of another size counts
    // as absent, which readMono() may answer with a second, unchecked read.
    if (loadLE32(raw + 4) != layout_.framesize) return std::nullopt;
    // The frame was found to fit in the file above, so a short read here is a failure and not a
    // missing frame.
    if (got < 8 + size) throw InputError("Oops, error reading AVI frame " + std::to_string(n));
    return std::span(raw + 8, size);
}

// Returns false only for a missing chunk; a frame that is there but cannot be decoded throws.
bool AviFileReader::decodeMjpeg(std::int32_t n) {
    const auto chunk = readChunk(n, true);
    if (!chunk) return false;
    const auto prepared = prepareMjpegFrame(*chunk);
    if (!jpegDecoder_) jpegDecoder_ = {tjInitDecompress(), destroyJpegDecoder};
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    auto* handle = static_cast<tjhandle>(jpegDecoder_.get());
    // The JPEG's own size must equal the stream's before the pixel buffer is sized from it.
    if (!prepared || handle == nullptr ||
        tjDecompressHeader3(handle, prepared->data(), static_cast<unsigned long>(prepared->size()),
                            &width, &height, &subsampling, &colorspace) != 0 ||
        width != state_.shape.width || height != state_.shape.height) {
        throw InputError("Failed to decode MJPG frame");
    }
    bgr_.width = width;
    bgr_.height = height;
    bgr_.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    // Rows are packed without padding: 640 pixels take 1920 bytes, and 640 × 480 fills 921600.
    if (tjDecompress2(handle, prepared->data(), static_cast<unsigned long>(prepared->size()),
                      bgr_.pixels.data(), width, width * 3, height, TJPF_BGR, 0) != 0) {
        throw InputError("Failed to decode MJPG frame");
    }
    return true;
}

bool AviFileReader::readMono(std::int32_t n, image::TImgWord& img) {
    if (n < 0 || n >= frameCount()) return false;
    const SourceShape& shape = state_.shape;
    if (layout_.aviFmt == kAviMJPEG) {
        return decodeMjpeg(n) && decodeBgrFrameMono(bgr_, shape.width, shape.height, img);
    }
    // Grey frames in a chunk of three bytes per pixel are read whole, whatever the chunk says.
    const bool anySize = layout_.aviFmt == kAviGrey8 &&
                         layout_.framesize >= 3 * std::int64_t{shape.width} * shape.height;
    // For 640 × 480 grey with a frame size of 921600, a chunk of 307200 bytes fails this read and
    // is fetched by the second one.
    const auto chunk = readChunk(n, false);
    if (!chunk && !anySize) return false;
    if (!chunk) {
        const auto whole = readChunk(n, true);
        return whole && decodeAviFrameMono(layout_, *whole, img, state_.sse2);
    }
    return decodeAviFrameMono(layout_, *chunk, img, state_.sse2);
}

bool AviFileReader::readRGB(std::int32_t n, image::TImgWordRGB& img) {
    if (n < 0 || n >= frameCount()) return false;
    if (layout_.aviFmt == kAviMJPEG) {
        return decodeMjpeg(n) &&
               decodeBgrFrameRGB(bgr_, state_.shape.width, state_.shape.height, img);
    }
    const auto chunk = readChunk(n, false);
    if (!chunk) {
        if (layout_.aviFmt == kAviI420 || layout_.aviFmt == kAviYV12) {
            throw InputError("Invalid frame size for I420/YV12 format");
        }
        return false;
    }
    // The range is shared state passed for writing, so what one frame changes in it applies to the
    // next.
    return decodeAviFrameRGB(layout_, *chunk, img, state_.yuvRange);
}

}  // namespace orvanta::sources
