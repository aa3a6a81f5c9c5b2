/*
 * Turns the raw bytes of one video frame into a 16-bit grey or RGB image, in which an 8-bit sample
 * fills the high byte of its word. The AVI decoders choose a branch by format and bit depth, work
 * out the row stride, check that the data reach the last row, size the image and then fill it row
 * by row; an unsupported format or too little data gives false. The BGR decoders do the same for
 * frames already unpacked to three bytes per pixel. Colour decoding of YUV frames also carries a
 * YuvRange: begin() starts the measurement, decoded pixels widen the extremes, and end() settles
 * which conversion later pixels get.
 */
#include "sources/avi_decode.h"

#include <algorithm>

#include "base/byte_order.h"
#include "image/vector_kernels.h"

namespace orvanta::sources {
namespace {

// Mono weights of 8-bit B, G, R components; they add up to 256, so white is 65280.
std::uint16_t monoOf(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // The sum stays within 16 bits as long as the components are at most 255. For example r = 10,
    // g = 20, b = 30 gives 700 + 3120 + 900 = 4720.
    return static_cast<std::uint16_t>(r * 70 + g * 156 + b * 30);
}

// YUV triples can lie outside the RGB cube, so sums below 0 or above 65535 do occur. A bare cast
// would wrap them, turning -1 into 65535, which is black into white.
std::uint16_t clampWord(std::int32_t v) {
    return static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
}

bool isDib(std::int32_t format) {
    return format == kAviBmp || format == kAviDib || format == kAviNoHandler;
}

// The stored row that holds image row r: DIBs are stored bottom-up unless their stored
// height was negative.
std::int32_t storedRow(const AviLayout& layout, std::int32_t r, std::int32_t height) {
    // In a bottom-up frame of 480 rows, image row 0 comes from stored row 479 and image row 479
    // from stored row 0.
    return layout.flipAVIHeight ? r : height - 1 - r;
}

// Whether `data` holds `rows` rows of `rowBytes` at `stride`.
bool holds(std::span<const std::uint8_t> data, std::int64_t stride, std::int32_t rows,
           std::int64_t rowBytes) {
    // The last row needs its pixels but not its padding, so a frame cut off right after the last
    // pixel still passes: stride 8, 3 rows and 5 bytes per row need 2 * 8 + 5 = 21 bytes, not 24.
    return stride >= 0 && static_cast<std::int64_t>(data.size()) >= stride * (rows - 1) + rowBytes;
}

// Where an 8-bit sample lies within the row: plain bytes, the Y of Y U Y V pairs, or the Y of
// U Y V Y pairs.
enum class Samples { bytes, yuy2, uyvy };

// Widens the samples of one row into the high byte of 16-bit pixels. The vector kernels
// work in whole steps of 8 pixels over the padded row, so they serve only where the data
// hold that many bytes after `in`; elsewhere the pixels are done one by one.
void widenRow(Samples samples, const std::uint8_t* in, std::int64_t available, std::uint16_t* out,
              std::int32_t width, bool sse2) {
    // A width of 13 gives a row length of 16. The kernels also write that many pixels, so `out`
    // needs room for the padded row, not just for `width`.
    const std::int32_t rowLength = image::roundUp8(width);
    const std::int32_t bytesPerPixel = samples == Samples::bytes ? 1 : 2;
    // `available` counts from the start of this row to the end of the frame, so an inner row may
    // be read past its own end into the next one. In a packed 8-bit frame 13 pixels wide, the last
    // row has 13 bytes left where 16 are needed, and takes the loop below.
    if (sse2 && available >= std::int64_t{rowLength} * bytesPerPixel) {
        const image::VectorKernels& k = image::vectorKernels(true);
        const int steps = rowLength / 8;
        // A little-endian word of a pair is Y + (U << 8), or U + (Y << 8) for U Y V Y: a
        // left shift by 8, or a byte swap first, leaves Y in the high byte.
        switch (samples) {
            case Samples::bytes:
                k.expandShiftBytes(in, out, steps, 8);
                break;
            case Samples::yuy2:
                k.shiftWords(reinterpret_cast<const std::uint16_t*>(in), out, steps, 8);
                break;
            case Samples::uyvy:
                k.swapShiftWords(reinterpret_cast<const std::uint16_t*>(in), out, steps, 8);
                break;
        }
        return;
    }
    const std::int32_t offset = samples == Samples::uyvy ? 1 : 0;
    for (std::int32_t c = 0; c < width; ++c) {
        // A sample of 200 becomes 51200, the same value the kernels leave, so both paths give the
        // same picture.
        out[c] = static_cast<std::uint16_t>(in[bytesPerPixel * c + offset] << 8);
    }
}

}  // namespace

// The lows start at the top and the highs at the bottom, so the first sample replaces both.
// `correctRange` is left alone: pixels decoded during the measurement are still converted with the
// earlier setting.
void YuvRange::begin() {
    analyze = true;
    lowY = lowU = lowV = 255;
    highY = highU = highV = 0;
}

void YuvRange::end() {
    analyze = false;
    // Luma alone decides; the U and V extremes are recorded but not consulted. Luma kept within 16
    // to 235 is taken as video range and gets stretched, while a single sample outside it selects
    // the full-range conversion. If no pixel was decoded since begin(), the starting values pass
    // this test too.
    correctRange = lowY >= 16 && highY <= 235;
}

std::array<std::uint16_t, 3> yuvToRgb(std::uint8_t Y, std::uint8_t U, std::uint8_t V,
                                      YuvRange& range) {
    // The extremes are updated without a lock, so while `analyze` is set, one range must not be
    // used by several threads at once.
    if (range.analyze) {
        range.lowY = std::min(range.lowY, Y);
        range.lowU = std::min(range.lowU, U);
        range.lowV = std::min(range.lowV, V);
        range.highY = std::max(range.highY, Y);
        range.highU = std::max(range.highU, U);
        range.highV = std::max(range.highV, V);
    }
    // Chroma is stored with 128 as its zero; U = V = 128 therefore leaves R = G = B.
    const std::int32_t u = U - 128;
    const std::int32_t v = V - 128;
    if (range.correctRange) {
        // The factors are fixed point with 256 standing for 1, which puts the result directly on
        // the 16-bit scale. 4768 is 298 * 16, so Y = 16 gives 0 and Y = 235 gives 65262, close to
        // the 65280 of full-range white.
        const std::int32_t y = 298 * Y - 4768;
        return {clampWord(y + 409 * v), clampWord(y - 100 * u - 208 * v), clampWord(y + 516 * u)};
    }
    // Full range needs no offset or stretch. For example Y = 100, U = 128, V = 178 gives red 25600
    // + 359 * 50 = 43550, green 25600 - 183 * 50 = 16450 and blue 25600.
    const std::int32_t y = 256 * Y;
    return {clampWord(y + 359 * v), clampWord(y - 88 * u - 183 * v), clampWord(y + 454 * u)};
}

// Infers the row padding from the frame size: the widest alignment whose rows still fit in
// `framesize` wins. With 13-byte rows and 10 rows, a frame of 160 bytes gives a stride of 16, and
// one of 140 bytes gives 14.
std::int64_t aviRowStride(const AviLayout& layout, std::int32_t bytesPerPixel) {
    const std::int64_t packed = std::int64_t{layout.bi.biWidth} * bytesPerPixel;
    const std::int64_t height = layout.bi.biHeight;
    if (packed * height >= layout.framesize) return packed;
    // The order matters: a frame with room for 8-byte alignment also has room for the smaller
    // ones, so trying 2 first would pick too short a stride and skew the picture.
    for (const std::int64_t k : {8, 4, 2}) {
        const std::int64_t stride = (packed + k - 1) / k * k;
        if (layout.framesize >= stride * height) return stride;
    }
    // The surplus is too small for any alignment, such as 135 bytes for 10 rows of 13, so the rows
    // count as packed and the extra bytes at the end are ignored.
    return packed;
}

// Every failing return comes before the image is sized, so `img` is unchanged when the result is
// false.
bool decodeAviFrameMono(const AviLayout& layout, std::span<const std::uint8_t> data,
                        image::TImgWord& img, bool sse2) {
    const std::int32_t W = layout.bi.biWidth;
    const std::int32_t H = layout.bi.biHeight;
    const std::int32_t format = layout.aviFmt;
    const std::int32_t bits = layout.bi.biBitCount;
    const std::uint8_t* bytes = data.data();
    const auto end = static_cast<std::int64_t>(data.size());

    // Each format: the bytes a row needs, where row r starts, and how a pixel is made.
    if (format == kAviGrey8 || format == kAviDib8 || (isDib(format) && bits == 8)) {
        const std::int64_t stride = aviRowStride(layout, 1);
        if (!holds(data, stride, H, W)) return false;
        image::setSizeImgWord(img, W, H, false);
        for (std::int32_t r = 0; r < H; ++r) {
            // 8-bit grey frames are stored top row first; DIBs bottom-up unless flipped.
            const std::int32_t s = format == kAviGrey8 ? r : storedRow(layout, r, H);
            widenRow(Samples::bytes, bytes + s * stride, end - s * stride, img.pixels[r], W, sse2);
        }
        return true;
    }
    if (format == kAviGrey16) {
        const std::int64_t stride = aviRowStride(layout, 2);
        if (!holds(data, stride, H, 2 * std::int64_t{W})) return false;
        image::setSizeImgWord(img, W, H, false);
        for (std::int32_t r = 0; r < H; ++r) {
            const std::uint8_t* in = bytes + r * stride;
            std::uint16_t* out = img.pixels[r];
            for (std::int32_t c = 0; c < W; ++c) {
                // The words already span 16 bits and are copied without scaling.
                out[c] = loadLE16(in + 2 * c);
            }
        }
        return true;
    }
    if (isDib(format) && (bits == 15 || bits == 16)) {
        // DIB rows are padded to a multiple of 4 bytes, so 5 pixels take 12 bytes rather than 10.
        // Here the stride follows from the width alone, not from the frame size.
        const std::int64_t stride = (2 * std::int64_t{W} + 3) / 4 * 4;
        if (!holds(data, stride, H, 2 * std::int64_t{W})) return false;
        image::setSizeImgWord(img, W, H, false);
        for (std::int32_t r = 0; r < H; ++r) {
            const std::uint8_t* in = bytes + storedRow(layout, r, H) * stride;
            std::uint16_t* out = img.pixels[r];
            for (std::int32_t c = 0; c < W; ++c) {
                const std::uint32_t d = loadLE16(in + 2 * c);
                // Red, green and blue are 5-bit fields from bit 10 down, and the top bit is
                // ignored, for 15 and 16 bits alike. Times 8 they reach 248, so white comes out as
                // 248 * 256 = 63488.
                out[c] = monoOf(((d >> 10) & 31) * 8, ((d >> 5) & 31) * 8, (d & 31) * 8);
            }
        }
        return true;
    }
    if (isDib(format) && (bits == 24 || bits == 32)) {
        const std::int32_t pixelBytes = bits / 8;
        const std::int64_t stride = aviRowStride(layout, pixelBytes);
        if (!holds(data, stride, H, std::int64_t{W} * pixelBytes)) return false;
        image::setSizeImgWord(img, W, H, false);
        for (std::int32_t r = 0; r < H; ++r) {
            const std::uint8_t* in = bytes + storedRow(layout, r, H) * stride;
            std::uint16_t* out = img.pixels[r];
            // Pixels are stored as B, G, R; with 32 bits the fourth byte is stepped over.
            for (std::int32_t c = 0; c < W; ++c, in += pixelBytes)
                out[c] = monoOf(in[2], in[1], in[0]);
        }
        return true;
    }
    if (format == kAviYUY2 || format == kAviUYVY) {
        const std::int64_t stride = 2 * std::int64_t{W};
        if (!holds(data, stride, H, stride)) return false;
        image::setSizeImgWord(img, W, H, false);
        const Samples samples = format == kAviUYVY ? Samples::uyvy : Samples::yuy2;
        for (std::int32_t r = 0; r < H; ++r) {
            widenRow(samples, bytes + r * stride, end - r * stride, img.pixels[r], W, sse2);
        }
        return true;
    }
    if (format == kAviI420 || format == kAviYV12) {
        // Grey needs just the Y plane, which comes first in both formats. The order of the chroma
        // planes is irrelevant here, and a frame holding no more than W * H bytes still decodes.
        if (!holds(data, W, H, W)) return false;
        image::setSizeImgWord(img, W, H, false);
        for (std::int32_t r = 0; r < H; ++r) {
            const std::int64_t at = std::int64_t{r} * W;
            widenRow(Samples::bytes, bytes + at, end - at, img.pixels[r], W, sse2);
        }
        return true;
    }
    return false;
}

// Takes the formats that carry colour directly; grey and 8-bit frames match no branch and return
// false. Image rows are filled top first, as in the mono decoder.
bool decodeAviFrameRGB(const AviLayout& layout, std::span<const std::uint8_t> data,
                       image::TImgWordRGB& img, YuvRange& range) {
    const std::int32_t W = layout.bi.biWidth;
    const std::int32_t H = layout.bi.biHeight;
    const std::int32_t format = layout.aviFmt;
    const std::int32_t bits = layout.bi.biBitCount;
    const std::uint8_t* bytes = data.data();
    const auto put = [&img](std::int32_t r, std::int32_t c,
                            const std::array<std::uint16_t, 3>& rgb) {
        img.R.pixels[r][c] = rgb[0];
        img.G.pixels[r][c] = rgb[1];
        img.B.pixels[r][c] = rgb[2];
    };

    if (isDib(format) && (bits == 24 || bits == 32)) {
        const std::int32_t pixelBytes = bits / 8;
        const std::int64_t stride = aviRowStride(layout, pixelBytes);
        if (!holds(data, stride, H, std::int64_t{W} * pixelBytes)) return false;
        image::setSizeImgWordRGB(img, W, H);
        for (std::int32_t r = 0; r < H; ++r) {
            const std::uint8_t* in = bytes + storedRow(layout, r, H) * stride;
            for (std::int32_t c = 0; c < W; ++c, in += pixelBytes) {
                put(r, c,
                    {static_cast<std::uint16_t>(in[2] << 8), static_cast<std::uint16_t>(in[1] << 8),
                     static_cast<std::uint16_t>(in[0] << 8)});
            }
        }
        return true;
    }
    if (isDib(format) && (bits == 15 || bits == 16)) {
        const std::int64_t stride = (2 * std::int64_t{W} + 3) / 4 * 4;
        if (!holds(data, stride, H, 2 * std::int64_t{W})) return false;
        image::setSizeImgWordRGB(img, W, H);
        for (std::int32_t r = 0; r < H; ++r) {
            const std::uint8_t* in = bytes + storedRow(layout, r, H) * stride;
            for (std::int32_t c = 0; c < W; ++c) {
                const std::uint32_t d = loadLE16(in + 2 * c);
                // Shifting by 11 puts the 5 bits at the top of the word, so 31 becomes 63488, the
                // same white as in the mono decoder.
                put(r, c,
                    {static_cast<std::uint16_t>(((d >> 10) & 31) << 11),
                     static_cast<std::uint16_t>(((d >> 5) & 31) << 11),
                     static_cast<std::uint16_t>((d & 31) << 11)});
            }
        }
        return true;
    }
    if (format == kAviYUY2 || format == kAviUYVY) {
        const std::int64_t stride = 2 * std::int64_t{W};
        // An odd width leaves the last pixel's pair reaching two bytes past its row.
        if (!holds(data, stride, H, stride + (W % 2 == 1 ? 2 : 0))) return false;
        image::setSizeImgWordRGB(img, W, H);
        const bool uyvy = format == kAviUYVY;
        for (std::int32_t r = 0; r < H; ++r) {
            const std::uint8_t* row = bytes + r * stride;
            for (std::int32_t c = 0; c < W; ++c) {
                // Two neighbouring pixels share one U and one V in a group of 4 bytes. Pixel 5
                // uses the group at byte 8: for Y U Y V its Y is byte 10, U byte 9 and V byte 11;
                // for U Y V Y they are bytes 11, 8 and 10.
                const std::uint8_t* pair = row + 4 * (c / 2);
                const std::uint8_t y = uyvy ? pair[1 + 2 * (c % 2)] : pair[2 * (c % 2)];
                const std::uint8_t u = uyvy ? pair[0] : pair[1];
                const std::uint8_t v = uyvy ? pair[2] : pair[3];
                put(r, c, yuvToRgb(y, u, v, range));
            }
        }
        return true;
    }
    if (format == kAviI420 || format == kAviYV12) {
        // With 12 bits per pixel, luma takes four sixths of the frame and each chroma plane one
        // sixth. A 4 x 4 frame of 24 bytes has q = 4, so the chroma planes start at 16 and 20; the
        // two formats differ in which of them is U.
        const std::int64_t q = layout.framesize / 6;
        const std::int64_t chromaWidth = W / 2;
        const std::int64_t chromaSize = chromaWidth * (H / 2);
        const std::int64_t uPlane = format == kAviI420 ? 4 * q : 5 * q;
        const std::int64_t vPlane = format == kAviI420 ? 5 * q : 4 * q;
        const auto size = static_cast<std::int64_t>(data.size());
        // The plane starts come from `framesize` and not from the data, so both chroma planes are
        // checked separately, whichever comes last.
        if (size < std::int64_t{W} * H || size < uPlane + chromaSize ||
            size < vPlane + chromaSize) {
            return false;
        }
        image::setSizeImgWordRGB(img, W, H);
        for (std::int32_t r = 0; r < H; ++r) {
            const std::uint8_t* y = bytes + std::int64_t{r} * W;
            // An odd size has no chroma for its last row or column: the one before serves.
            const std::int64_t chromaRow = std::min<std::int64_t>(r / 2, H / 2 - 1);
            for (std::int32_t c = 0; c < W; ++c) {
                const std::int64_t chroma =
                    chromaRow * chromaWidth + std::min<std::int64_t>(c / 2, chromaWidth - 1);
                // A frame one pixel wide or high has no chroma sample at all. This stops before
                // the index is used, though `img` already has its new size by then.
                if (chromaRow < 0 || chromaWidth == 0) return false;
                put(r, c, yuvToRgb(y[c], bytes[uPlane + chroma], bytes[vPlane + chroma], range));
            }
        }
        return true;
    }
    return false;
}

bool decodeBgrFrameMono(const BgrFrame& frame, std::int32_t width, std::int32_t height,
                        image::TImgWord& img) {
    // The frame must match the expected size exactly, since nothing is scaled or cropped. The cast
    // makes the byte count a product in size_t, so it is not computed in 32-bit int.
    if (frame.width != width || frame.height != height ||
        frame.pixels.size() < static_cast<std::size_t>(width) * height * 3) {
        return false;
    }
    image::setSizeImgWord(img, width, height, false);
    for (std::int32_t r = 0; r < height; ++r) {
        const std::uint8_t* in = frame.row(r);
        std::uint16_t* out = img.pixels[r];
        // The same weights as for AVI frames, so equal 8-bit colours give equal grey values from
        // either source.
        for (std::int32_t c = 0; c < width; ++c, in += 3) out[c] = monoOf(in[2], in[1], in[0]);
    }
    return true;
}

bool decodeBgrFrameRGB(const BgrFrame& frame, std::int32_t width, std::int32_t height,
                       image::TImgWordRGB& img) {
    if (frame.width != width || frame.height != height ||
        frame.pixels.size() < static_cast<std::size_t>(width) * height * 3) {
        return false;
    }
    image::setSizeImgWordRGB(img, width, height);
    for (std::int32_t r = 0; r < height; ++r) {
        const std::uint8_t* in = frame.row(r);
        for (std::int32_t c = 0; c < width; ++c, in += 3) {
            // Moves the 8-bit components to the high byte and from B, G, R order into separate
            // planes: 255 becomes 65280, as for 24-bit DIBs.
            img.R.pixels[r][c] = static_cast<std::uint16_t>(in[2] << 8);
            img.G.pixels[r][c] = static_cast<std::uint16_t>(in[1] << 8);
            img.B.pixels[r][c] = static_cast<std::uint16_t>(in[0] << 8);
        }
    }
    return true;
}

}  // namespace orvanta::sources
