#include "sources/ser_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "base/byte_order.h"
#include "base/input_error.h"
#include "image/color_code.h"
#include "image/vector_kernels.h"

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

SerReader::SerReader(const std::filesystem::path& file, FrameSourceState& state)
    : state_(state), file_(file) {
    std::array<std::byte, kSerHeaderSize> bytes{};
    file_.readExactly(0, bytes, "Oops, error reading SER header");
    header_ = decodeSerHeader(bytes);
    extension_ = parseSerHeaderExtension(header_);
    littleEndian_ = header_.LittleEndian == 1;
    state_.shape.width = header_.ImageWidth;
    state_.shape.height = header_.ImageHeight;
}

std::int64_t SerReader::frameSize() const noexcept {
    return serFrameBytes(header_);
}

void SerReader::checkDecodable() const {
    if (header_.PixelDepth > 16) {
        throw InputError("Unsupported SER PixelDepth: " + std::to_string(header_.PixelDepth));
    }
    if (header_.ColorID >= 16 && header_.ColorID <= 19) {
        throw InputError(
            "Unsupported SER ColorID, expected MONO, or (RAW) RGB, but found some weird YMC "
            "stuff that I have not yet bothered to implement " +
            std::to_string(header_.ColorID));
    }
}

void SerReader::countFrames() {
    // No frame of such a recording can be decoded: it is refused before anything is run.
    checkDecodable();
    if (header_.ImageWidth <= 0 || header_.ImageHeight <= 0) {
        throw InputError("Unsupported SER image size: " + std::to_string(header_.ImageWidth) +
                         " x " + std::to_string(header_.ImageHeight));
    }
    // Frames are counted by what the file really holds: a header that claims more (a
    // capture that ended early) offers only the complete frames.
    const std::int64_t payload = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(file_.size()) - static_cast<std::int64_t>(kSerHeaderSize));
    const std::int64_t available = std::min<std::int64_t>(payload / frameSize(), INT32_MAX);
    totalFrames_ =
        header_.FrameCount > 0
            ? static_cast<std::int32_t>(std::min<std::int64_t>(header_.FrameCount, available))
            : static_cast<std::int32_t>(available);
    if (totalFrames_ <= 0) {
        throw InputError("The SER file holds no complete frame of " +
                         std::to_string(header_.ImageWidth) + " x " +
                         std::to_string(header_.ImageHeight) + " pixels");
    }
    const bool colour = isColourLayout(header_.ColorID);
    state_.shape.colorType = colour ? image::kColorRGB : header_.ColorID;
    state_.shape.numChannels = colour ? 3 : 1;
}

bool SerReader::readMono(std::int32_t n, image::TImgWord& img) {
    image::TImgWordRGB unused;
    return readFrame(n, false, img, unused);
}

bool SerReader::readRGB(std::int32_t n, image::TImgWordRGB& img) {
    image::TImgWord unused;
    return readFrame(n, true, unused, img);
}

bool SerReader::readFrame(std::int32_t index, bool colour, image::TImgWord& mono,
                          image::TImgWordRGB& rgb) {
    if (index < 0 || index >= totalFrames_) {
        throw InputError("Cannot find SER frame " + std::to_string(index));
    }
    checkDecodable();

    // A negative multiplier (only from a hand-edited settings file) counts as automatic.
    const bool detect = state_.serMultiplier < 1 && state_.serAutoMultiplier < 1;
    const std::int32_t multiplier =
        state_.serMultiplier >= 1 ? state_.serMultiplier
                                  : (state_.serAutoMultiplier >= 1 ? state_.serAutoMultiplier : 1);
    state_.fits.shiftLeft = shiftOfMultiplier(multiplier);
    const int shift = std::clamp(state_.fits.shiftLeft, 0, 16);

    const std::int32_t width = state_.shape.width;
    const std::int32_t height = state_.shape.height;
    std::int32_t rowLength = 0;
    if (colour) {
        rowLength = image::setSizeImgWordRGB(rgb, width, height);
    } else {
        rowLength = image::setSizeImgWord(mono, width, height, false);
    }

    const bool wide = serBytesPerSample(header_) == 2;
    const std::size_t channels = static_cast<std::size_t>(state_.shape.numChannels);
    const std::size_t rowSamples = static_cast<std::size_t>(width) * channels;
    const std::size_t rowBytes = rowSamples * (wide ? 2 : 1);
    // The frame is read a band of rows at a time into a buffer that stays in the cache
    // while it is converted: one pass over memory instead of two.
    const std::int32_t bandRows =
        static_cast<std::int32_t>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, height));
    raw_.reserve(static_cast<std::size_t>(bandRows) * rowBytes + kConverterSlackBytes);
    const std::uint8_t* bytes = raw_.data();
    const std::uint16_t* words = raw_.words();
    // Sample s of the band, byte order corrected and shifted, modulo 65536.
    const auto sample = [&](std::size_t s) -> std::uint16_t {
        std::uint32_t v = 0;
        if (wide) {
            // The SER flag is named the other way round: 1 means the high byte comes first.
            v = littleEndian_ ? loadBE16(bytes + 2 * s) : loadLE16(bytes + 2 * s);
        } else {
            v = bytes[s];
        }
        return static_cast<std::uint16_t>(v << shift);
    };
    const image::VectorKernels& kernels = image::vectorKernels(state_.sse2);
    const int steps = rowLength / 8;
    // The order of the three samples of a colour pixel: R, G, B or B, G, R.
    const bool bgr = header_.ColorID == 101;
    const std::uint64_t frameStart = kSerHeaderSize + static_cast<std::uint64_t>(index) *
                                                          static_cast<std::uint64_t>(frameSize());

    for (std::int32_t y0 = 0; y0 < height; y0 += bandRows) {
        const std::int32_t rows = std::min(bandRows, height - y0);
        file_.readExactly(frameStart + static_cast<std::uint64_t>(y0) * rowBytes,
                          raw_.bytes().first(static_cast<std::size_t>(rows) * rowBytes),
                          "Oops, error reading SER frame " + std::to_string(index));
        for (std::int32_t y = y0; y < y0 + rows; ++y) {
            const std::size_t first = static_cast<std::size_t>(y - y0) * rowSamples;
            if (!colour && channels == 1) {
                std::uint16_t* out = mono.pixels[y];
                if (!wide) {
                    kernels.expandShiftBytes(bytes + first, out, steps, shift);
                } else if (littleEndian_) {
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
            state_.serAutoMultiplier = 256;
            state_.fits.shiftLeft = 8;
        } else if (largest <= 4095) {
            state_.serAutoMultiplier = 16;
            state_.fits.shiftLeft = 4;
        } else {
            state_.serAutoMultiplier = 1;
            state_.fits.shiftLeft = 0;
        }
        if (state_.fits.shiftLeft > 0) {
            const auto lift = [&](image::TImgWord& plane) {
                for (std::int32_t y = 0; y < height; ++y) {
                    for (std::uint16_t& v : image::row(plane, y)) {
                        v = static_cast<std::uint16_t>(v << state_.fits.shiftLeft);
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
