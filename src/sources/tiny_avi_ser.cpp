// The SER branch of the frame-source manager: header, frame positions and frame reading.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/byte_order.h"
#include "base/input_error.h"
#include "image/color_code.h"
#include "image/vector_kernels.h"
#include "sources/tiny_avi.h"

#include <bit>

namespace orvanta::sources {
namespace {

bool isColourLayout(std::int32_t colorId) {
    return colorId == 100 || colorId == 101;
}

std::int32_t serBytesPerSample(const TSerHeader& header) {
    return header.PixelDepth > 8 ? 2 : 1;
}

// Room after the frame: the vector converters work in whole 8-sample steps over padded
// rows and may read up to 7 samples past the last row's end.
constexpr std::size_t kConverterSlackBytes = 16;
// A band of rows read and converted together: few reads per frame (each costs a system
// call), and small enough to stay in the L2 cache while it is converted.
constexpr std::size_t kBandBytes = 256 * 1024;

// 16-bit samples are taken from the buffer as native words, low byte first.
static_assert(std::endian::native == std::endian::little);

// Rounds half to even, in single precision as the shift has always been computed.
std::int32_t shiftOfMultiplier(std::int32_t multiplier) {
    return static_cast<std::int32_t>(std::nearbyint(std::log2(static_cast<float>(multiplier))));
}

}  // namespace

std::int64_t TTinyAvi::serFrameSize() const noexcept {
    const std::int64_t channels = isColourLayout(_serHeader.ColorID) ? 3 : 1;
    std::int64_t size = 0;
    // A header can claim any size: one that does not even fit in 63 bits fits in no file.
    if (__builtin_mul_overflow(std::int64_t{_serHeader.ImageWidth}, _serHeader.ImageHeight,
                               &size) ||
        __builtin_mul_overflow(size, channels * serBytesPerSample(_serHeader), &size)) {
        return INT64_MAX;
    }
    return size;
}

bool TTinyAvi::openSerFile(const std::filesystem::path& filename, bool /*silent*/) {
    _serAutoMultiplier = 0;
    _fileName = filename.string();
    try {
        _hugeFileStream = InputFile(filename);
        _fileopen = readSerHeader();
    } catch (const InputError& error) {
        // The caller shows "Contact author with this message: " + lastError() unless silent.
        lastError_ = error.what();
        _fileopen = false;
    }
    if (!_fileopen) {
        _hugeFileStream.close();
        _isSer = false;
        _htotalFrames = 0;
    }
    return _fileopen;
}

bool TTinyAvi::readSerHeader() {
    std::array<std::byte, kSerHeaderSize> bytes{};
    _hugeFileStream.readExactly(0, bytes, "Oops, error reading SER header");
    _serHeader = decodeSerHeader(bytes);
    _serHeaderExtension = parseSerHeaderExtension(_serHeader);

    _littleendian = _serHeader.LittleEndian == 1;
    shape_.width = _serHeader.ImageWidth;
    shape_.height = _serHeader.ImageHeight;
    if (_serHeader.ImageWidth <= 0 || _serHeader.ImageHeight <= 0) {
        throw InputError("Unsupported SER image size: " + std::to_string(_serHeader.ImageWidth) +
                         " x " + std::to_string(_serHeader.ImageHeight));
    }
    // Frames are counted by what the file really holds: a header that claims more (a
    // capture that ended early) offers only the complete frames.
    const std::int64_t frameSize = serFrameSize();
    const std::int64_t payload =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(_hugeFileStream.size()) -
                                      static_cast<std::int64_t>(kSerHeaderSize));
    const std::int64_t available = std::min<std::int64_t>(payload / frameSize, INT32_MAX);
    _htotalFrames =
        _serHeader.FrameCount > 0
            ? static_cast<std::int32_t>(std::min<std::int64_t>(_serHeader.FrameCount, available))
            : static_cast<std::int32_t>(available);
    if (_htotalFrames <= 0) {
        throw InputError("The SER file holds no complete frame of " +
                         std::to_string(_serHeader.ImageWidth) + " x " +
                         std::to_string(_serHeader.ImageHeight) + " pixels");
    }

    const bool colour = isColourLayout(_serHeader.ColorID);
    shape_.colorType = colour ? image::kColorRGB : _serHeader.ColorID;
    shape_.numChannels = colour ? 3 : 1;
    _GuessedColorType = shape_.colorType;
    _bitrate = _serHeader.PixelDepth <= 8 ? 8 : 16;
    _isAvi = false;
    _isOldAvi = false;
    _isImage = false;
    _isSer = true;
    return true;
}

void TTinyAvi::ensureByteBuffer(std::size_t needed) {
    // Kept from frame to frame; reallocated only when too small or more than twice too big.
    const std::size_t words = (needed + 1) / 2;
    if (_bytes.size() < words || words * 2 < _bytes.size()) _bytes.assign(words, 0);
}

void TTinyAvi::setShiftLeft(std::int32_t k) {
    fits_.shiftLeft = k;
    fits_.multiplicationScale = std::ldexp(1.0f, k);
    _serMultiplier = static_cast<std::int32_t>(std::nearbyint(std::ldexp(1.0, k)));
    _CanResetShiftLeft = false;
}

void TTinyAvi::setAutoShiftLeft() {
    _serMultiplier = 0;
    _serAutoMultiplier = 0;
    // Scale 1 rather than 0: a FITS read without the search must not come out black.
    fits_ = FitScaling{};
    _CanResetShiftLeft = true;
}

bool TTinyAvi::readSerFrame(std::int32_t index, bool colour, image::TImgWord& mono,
                            image::TImgWordRGB& rgb) {
    if (index < 0 || index >= _htotalFrames) {
        throw InputError("Cannot find SER frame " + std::to_string(index));
    }
    if (_serHeader.PixelDepth > 16) {
        throw InputError("Unsupported SER PixelDepth: " + std::to_string(_serHeader.PixelDepth));
    }
    if (_serHeader.ColorID >= 16 && _serHeader.ColorID <= 19) {
        throw InputError(
            "Unsupported SER ColorID, expected MONO, or (RAW) RGB, but found some weird YMC "
            "stuff that I have not yet bothered to implement " +
            std::to_string(_serHeader.ColorID));
    }

    // A negative multiplier (only from a hand-edited settings file) counts as automatic.
    const bool detect = _serMultiplier < 1 && _serAutoMultiplier < 1;
    const std::int32_t multiplier =
        _serMultiplier >= 1 ? _serMultiplier : (_serAutoMultiplier >= 1 ? _serAutoMultiplier : 1);
    fits_.shiftLeft = shiftOfMultiplier(multiplier);
    const int shift = std::clamp(fits_.shiftLeft, 0, 16);

    const std::int32_t width = shape_.width;
    const std::int32_t height = shape_.height;
    std::int32_t rowLength = 0;
    if (colour) {
        rowLength = image::setSizeImgWordRGB(rgb, width, height);
    } else {
        rowLength = image::setSizeImgWord(mono, width, height, false);
    }

    const bool wide = serBytesPerSample(_serHeader) == 2;
    const std::size_t channels = static_cast<std::size_t>(shape_.numChannels);
    const std::size_t rowSamples = static_cast<std::size_t>(width) * channels;
    const std::size_t rowBytes = rowSamples * (wide ? 2 : 1);
    // The frame is read a band of rows at a time into a buffer that stays in the cache
    // while it is converted: one pass over memory instead of two.
    const std::int32_t bandRows =
        static_cast<std::int32_t>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, height));
    ensureByteBuffer(static_cast<std::size_t>(bandRows) * rowBytes + kConverterSlackBytes);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(_bytes.data());
    const std::uint16_t* words = _bytes.data();
    // Sample s of the band, byte order corrected and shifted, modulo 65536.
    const auto sample = [&](std::size_t s) -> std::uint16_t {
        std::uint32_t v = 0;
        if (wide) {
            // The SER flag is named the other way round: 1 means the high byte comes first.
            v = _littleendian ? loadBE16(bytes + 2 * s) : loadLE16(bytes + 2 * s);
        } else {
            v = bytes[s];
        }
        return static_cast<std::uint16_t>(v << shift);
    };
    const image::VectorKernels& kernels = image::vectorKernels(_sse2);
    const int steps = rowLength / 8;
    // The order of the three samples of a colour pixel: R, G, B or B, G, R.
    const bool bgr = _serHeader.ColorID == 101;
    const std::uint64_t frameStart =
        kSerHeaderSize +
        static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(serFrameSize());

    for (std::int32_t y0 = 0; y0 < height; y0 += bandRows) {
        const std::int32_t rows = std::min(bandRows, height - y0);
        _hugeFileStream.readExactly(frameStart + static_cast<std::uint64_t>(y0) * rowBytes,
                                    std::as_writable_bytes(std::span(_bytes))
                                        .first(static_cast<std::size_t>(rows) * rowBytes),
                                    "Oops, error reading SER frame " + std::to_string(index));
        for (std::int32_t y = y0; y < y0 + rows; ++y) {
            const std::size_t first = static_cast<std::size_t>(y - y0) * rowSamples;
            if (!colour && channels == 1) {
                std::uint16_t* out = mono.pixels[y];
                if (!wide) {
                    kernels.expandShiftBytes(bytes + first, out, steps, shift);
                } else if (_littleendian) {
                    kernels.swapShiftWords(words + first, out, steps, shift);
                } else {
                    kernels.shiftWords(words + first, out, steps, shift);
                }
            } else if (!colour) {
                std::uint16_t* out = mono.pixels[y];
                for (std::int32_t x = 0; x < width; ++x) out[x] = sample(first + 3 * x + 1);
            } else {
                std::uint16_t* r = rgb.R.pixels[y];
                std::uint16_t* g = rgb.G.pixels[y];
                std::uint16_t* b = rgb.B.pixels[y];
                for (std::int32_t x = 0; x < width; ++x) {
                    if (channels == 1) {
                        r[x] = g[x] = b[x] = sample(first + x);
                    } else {
                        const std::size_t s3 = first + 3 * static_cast<std::size_t>(x);
                        r[x] = sample(s3 + (bgr ? 2 : 0));
                        g[x] = sample(s3 + 1);
                        b[x] = sample(s3 + (bgr ? 0 : 2));
                    }
                }
            }
        }
    }

    if (detect) {
        // The first frame read after opening decides the scaling of the whole file.
        std::uint16_t largest = 0;
        const auto scan = [&](const image::TImgWord& plane) {
            for (std::int32_t y = 0; y < height; ++y) {
                const auto row = image::row(plane, y);
                largest = std::max(largest, *std::max_element(row.begin(), row.end()));
            }
        };
        if (colour) {
            scan(rgb.R);
            scan(rgb.G);
            scan(rgb.B);
        } else {
            scan(mono);
        }
        if (largest <= 255) {
            _serAutoMultiplier = 256;
            fits_.shiftLeft = 8;
        } else if (largest <= 4095) {
            _serAutoMultiplier = 16;
            fits_.shiftLeft = 4;
        } else {
            _serAutoMultiplier = 1;
            fits_.shiftLeft = 0;
        }
        if (fits_.shiftLeft > 0) {
            const auto lift = [&](image::TImgWord& plane) {
                for (std::int32_t y = 0; y < height; ++y) {
                    for (std::uint16_t& v : image::row(plane, y)) {
                        v = static_cast<std::uint16_t>(v << fits_.shiftLeft);
                    }
                }
            };
            if (colour) {
                lift(rgb.R);
                lift(rgb.G);
                lift(rgb.B);
            } else {
                lift(mono);
            }
        }
    }
    return true;
}

}  // namespace orvanta::sources
