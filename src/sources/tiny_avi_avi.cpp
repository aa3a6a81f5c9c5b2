// The AVI branch of the frame-source manager: the own parser's frames, MJPEG, and the
// FFmpeg reader for files the parser refuses.

#include <turbojpeg.h>

#include <string>

#include "base/byte_order.h"
#include "base/input_error.h"
#include "sources/tiny_avi.h"

namespace orvanta::sources {
namespace {

// Room after a frame in the raw buffer: the vector kernels read whole 8-pixel steps.
constexpr std::size_t kDecoderSlackBytes = 32;
// The fallback reader serves files up to this size only.
constexpr std::int64_t kFallbackLimit = 2147483648;

void destroyJpegDecoder(void* handle) {
    tjDestroy(static_cast<tjhandle>(handle));
}

}  // namespace

bool TTinyAvi::openAviFile(const std::filesystem::path& filename, bool /*silent*/,
                           bool try_classic) {
    _bitrate = 8;
    _isOldAvi = false;
    _fileName = filename.string();
    std::vector<std::string> messages;
    try {
        _hugeFileStream = InputFile(filename);
        if (auto layout = readAviHeaders(_hugeFileStream, messages)) {
            avi_ = std::move(*layout);
            _htotalFrames = avi_.totalFrames;
            // The frames' own size: the header list's size may disagree with it.
            shape_.width = avi_.bi.biWidth;
            shape_.height = avi_.bi.biHeight;
            shape_.colorType = avi_.colorType;
            shape_.numChannels = avi_.numChannels;
            _yuv = avi_.yuv;
            _isAvi = true;
            _isOldAvi = false;
            _isSer = false;
            _isImage = false;
            _fileopen = true;
        } else {
            lastError_ = messages.empty()
                             ? "Cannot read this AVI file: " + filename.filename().string()
                             : messages.front();
            _fileopen = false;
        }
    } catch (const InputError& error) {
        // The caller shows "Contact author with this message: " + lastError() unless silent.
        lastError_ = error.what();
        _fileopen = false;
    }
    if (!_fileopen) {
        _hugeFileStream.close();
        avi_ = AviLayout{};
    }
    if (_fileopen || !try_classic || _filesize <= 0 || _filesize > kFallbackLimit) {
        return _fileopen;
    }

    auto reader = std::make_unique<TAVIReader>();
    if (!reader->Open(filename)) return false;
    _htotalFrames = reader->GetNumFrames();
    shape_.width = reader->GetWidth();
    shape_.height = reader->GetHeight();
    shape_.numChannels = reader->GetByteCount();
    avi_.bi.biWidth = shape_.width;
    avi_.bi.biHeight = shape_.height;
    avi_.bi.biSizeImage = static_cast<std::uint32_t>(std::int64_t{shape_.width} * shape_.height);
    avi_.fourcc = reader->GetFourCCHandler();
    _avireader = std::move(reader);
    _isOldAvi = true;
    _isAvi = true;
    _isSer = false;
    _isImage = false;
    _fileopen = true;
    lastError_.clear();
    return true;
}

std::optional<std::span<const std::uint8_t>> TTinyAvi::readAviChunk(std::int32_t n, bool anySize) {
    const std::int64_t position = locateAviFrame(avi_, n);
    if (anySize) {
        const auto section = readSection(_hugeFileStream, position);
        // A chunk cannot be larger than the file that holds it.
        if (!section || section->dataStart + section->dataSize >
                            static_cast<std::int64_t>(_hugeFileStream.size())) {
            return std::nullopt;
        }
        ensureByteBuffer(section->dataSize + kDecoderSlackBytes);
        auto bytes = std::as_writable_bytes(std::span(_bytes)).first(section->dataSize);
        _hugeFileStream.readExactly(static_cast<std::uint64_t>(section->dataStart), bytes,
                                    "Oops, error reading AVI frame " + std::to_string(n));
        return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // The chunk header and the frame in one read: a frame read is one system call. A frame
    // that cannot fit in the file is not there (and is not worth a buffer).
    if (position < 0 || avi_.framesize < 0 ||
        position + 8 + avi_.framesize > static_cast<std::int64_t>(_hugeFileStream.size())) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(avi_.framesize);
    ensureByteBuffer(8 + size + kDecoderSlackBytes);
    auto bytes = std::as_writable_bytes(std::span(_bytes)).first(8 + size);
    const std::size_t got = _hugeFileStream.readUpTo(static_cast<std::uint64_t>(position), bytes);
    if (got < 8) return std::nullopt;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint32_t chunkSize = loadLE32(raw + 4);
    if (chunkSize != avi_.framesize) return std::nullopt;
    if (got < 8 + size) throw InputError("Oops, error reading AVI frame " + std::to_string(n));
    return std::span(raw + 8, size);
}

bool TTinyAvi::decodeToBgr(std::int32_t n) {
    if (_isOldAvi) return _avireader && _avireader->GetFrameBMP(n, bgr_);
    const auto chunk = readAviChunk(n, true);
    if (!chunk) return false;
    const auto prepared = prepareMjpegFrame(*chunk);
    if (!jpegDecoder_) jpegDecoder_ = {tjInitDecompress(), destroyJpegDecoder};
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    auto* handle = static_cast<tjhandle>(jpegDecoder_.get());
    if (!prepared || handle == nullptr ||
        tjDecompressHeader3(handle, prepared->data(), static_cast<unsigned long>(prepared->size()),
                            &width, &height, &subsampling, &colorspace) != 0 ||
        width != shape_.width || height != shape_.height) {
        throw InputError("Failed to decode MJPG frame");
    }
    bgr_.width = width;
    bgr_.height = height;
    bgr_.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    if (tjDecompress2(handle, prepared->data(), static_cast<unsigned long>(prepared->size()),
                      bgr_.pixels.data(), width, width * 3, height, TJPF_BGR, 0) != 0) {
        throw InputError("Failed to decode MJPG frame");
    }
    return true;
}

bool TTinyAvi::readAviFrameMono(std::int32_t n, image::TImgWord& img) {
    if (!_fileopen || !_isAvi || n < 0 || n >= _htotalFrames) return false;
    if (_isOldAvi || avi_.aviFmt == kAviMJPEG) {
        return decodeToBgr(n) && decodeBgrFrameMono(bgr_, shape_.width, shape_.height, img);
    }
    // Grey frames in a chunk of three bytes per pixel are read whole, whatever the chunk says.
    const bool anySize = avi_.aviFmt == kAviGrey8 &&
                         avi_.framesize >= 3 * std::int64_t{shape_.width} * shape_.height;
    const auto chunk = readAviChunk(n, false);
    if (!chunk && !anySize) return false;
    if (!chunk) {
        const auto whole = readAviChunk(n, true);
        return whole && decodeAviFrameMono(avi_, *whole, img, _sse2);
    }
    return decodeAviFrameMono(avi_, *chunk, img, _sse2);
}

bool TTinyAvi::readAviFrameRGB(std::int32_t n, image::TImgWordRGB& img) {
    if (!_fileopen || !_isAvi || n < 0 || n >= _htotalFrames) return false;
    if (_isOldAvi || avi_.aviFmt == kAviMJPEG) {
        return decodeToBgr(n) && decodeBgrFrameRGB(bgr_, shape_.width, shape_.height, img);
    }
    const auto chunk = readAviChunk(n, false);
    if (!chunk) {
        if (avi_.aviFmt == kAviI420 || avi_.aviFmt == kAviYV12) {
            throw InputError("Invalid frame size for I420/YV12 format");
        }
        return false;
    }
    return decodeAviFrameRGB(avi_, *chunk, img, yuvRange_);
}

}  // namespace orvanta::sources
