/*
 * Turns a stack of accumulated pixels into a raw picture, a sharpened copy or both, as TIF, PNG or
 * FIT. The main path checks the options, lets a callback align the colour channels on a copy, then
 * derives float values, corrects rows and columns, and maps the result through gain, offset and
 * power into one 16-bit picture. Sharpening and the raw TIF or PNG both start from that picture,
 * so its stretch and resize must be finished first; a raw FIT goes back to the stack itself. A
 * failed write is thrown as a runtime_error, and files finished before it stay on disk.
 */
#include "output/stack_writer.h"

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "calibration/row_column.h"
#include "image/dib.h"
#include "image/picture_file.h"
#include "session/ap_records.h"
#include "session/image_stack.h"
#include "session/session_settings.h"
#include "sources/fits.h"

namespace orvanta::output {
namespace {

enum class Format { Tif, Png, Fit };

// The settings file keeps the three choices exclusive with TIF first; the same order here.
Format formatOf(const session::TSessionSettings& settings) {
    // If several flags are set, the first one tested wins; if none is set, the result is FIT, so
    // the settings' own FIT flag is not needed here.
    if (settings.tif) return Format::Tif;
    if (settings.png) return Format::Png;
    return Format::Fit;
}

const char* extensionOf(Format format) {
    switch (format) {
        case Format::Tif:
            return ".tif";
        case Format::Png:
            return ".png";
        case Format::Fit:
            return ".fit";
    }
    // The switch covers each enumerator, so this is reached only by a value outside the enum; it
    // gives the function a defined result even then.
    return ".tif";
}

// The failure paths of the picture and FIT writers meet here, so their messages share one form. It
// never returns, and callers may treat the line after it as reached only on success.
[[noreturn]] void failWrite(const std::filesystem::path& file, const std::string& reason) {
    throw std::runtime_error("Could not write " + file.string() + ": " + reason);
}

// ---- Files through the image library -----------------------------------------------------

void saveDib(FIBITMAP* dib, FREE_IMAGE_FORMAT format, int flags,
             const std::filesystem::path& file) {
    const image::PictureSaveResult result = image::savePicture(dib, format, flags, file);
    if (!result.ok) failWrite(file, result.reason());
}

// FreeImage keeps scan lines bottom-up; our rows are top-down.
template <typename Pixel>
Pixel* scanLine(FIBITMAP* dib, std::int32_t height, std::int32_t y) {
    return reinterpret_cast<Pixel*>(FreeImage_GetScanLine(dib, height - 1 - y));
}

using Channels = std::span<const image::TImgWord* const>;

// A library picture of one channel (grey) or three (RGB), 16-bit or float 0..1.
image::Dib makeDib(Channels channels, bool asFloat) {
    // Needs at least one channel. The size comes from the first, and the others are read with that
    // width and height, so the three channels of a colour picture must be equally large.
    const image::TImgWord& first = *channels[0];
    const std::int32_t width = first.width;
    const std::int32_t height = first.height;
    const bool rgb = channels.size() == 3;
    const FREE_IMAGE_TYPE type =
        asFloat ? (rgb ? FIT_RGBF : FIT_FLOAT) : (rgb ? FIT_RGB16 : FIT_UINT16);
    // Bits for the whole pixel, not per channel: 16 for grey words, 48 for RGB words, 32 for grey
    // floats and 96 for RGB floats.
    const int bpp = (asFloat ? 32 : 16) * (rgb ? 3 : 1);
    image::Dib dib;
    // An empty image skips the allocation, so both an empty image and a failed allocation come
    // back as a null picture. Callers have to test for it before use.
    if (width > 0 && height > 0) dib.reset(FreeImage_AllocateT(type, width, height, bpp));
    if (!dib) return dib;
    // Maps the full word range to 0..1: 0 stays 0 and 65535 becomes 1. It is applied only to float
    // pictures; 16-bit pictures get the words unchanged.
    constexpr float kScale = 1.0f / 65535.0f;
    for (std::int32_t y = 0; y < height; ++y) {
        if (!rgb) {
            const std::uint16_t* in = first.pixels[y];
            if (asFloat) {
                float* out = scanLine<float>(dib.get(), height, y);
                for (std::int32_t x = 0; x < width; ++x) out[x] = in[x] * kScale;
            } else {
                std::copy_n(in, width, scanLine<std::uint16_t>(dib.get(), height, y));
            }
            continue;
        }
        const std::uint16_t* r = channels[0]->pixels[y];
        const std::uint16_t* g = channels[1]->pixels[y];
        const std::uint16_t* b = channels[2]->pixels[y];
        if (asFloat) {
            FIRGBF* out = scanLine<FIRGBF>(dib.get(), height, y);
            for (std::int32_t x = 0; x < width; ++x) {
                out[x] = FIRGBF{r[x] * kScale, g[x] * kScale, b[x] * kScale};
            }
        } else {
            FIRGB16* out = scanLine<FIRGB16>(dib.get(), height, y);
            for (std::int32_t x = 0; x < width; ++x) out[x] = FIRGB16{r[x], g[x], b[x]};
        }
    }
    return dib;
}

void saveChannels(const std::filesystem::path& file, Channels channels, bool asFloat,
                  FREE_IMAGE_FORMAT format, int flags) {
    // The pixels are copied into a library picture that lives until the end of this call, so the
    // channels need to stay valid only while it runs.
    const image::Dib dib = makeDib(channels, asFloat);
    if (!dib) failWrite(file, "the image is empty or too large");
    saveDib(dib.get(), format, flags, file);
}

void writeTif(const std::filesystem::path& file, const image::TImgWordRGB& img, bool colour,
              bool lzw, bool asFloat) {
    // With `colour` false the span covers only the first pointer, so the red plane is written as a
    // grey TIF. That loses nothing for a mono stack held as RGB, because each of its channels is
    // filled from the same values.
    const std::array<const image::TImgWord*, 3> rgb{&img.R, &img.G, &img.B};
    saveChannels(file, Channels(rgb.data(), colour ? 3 : 1), asFloat, FIF_TIFF,
                 lzw ? TIFF_LZW : TIFF_NONE);
}

void writeTif(const std::filesystem::path& file, const image::TImgWord& img, bool lzw,
              bool asFloat) {
    const std::array<const image::TImgWord*, 1> grey{&img};
    saveChannels(file, grey, asFloat, FIF_TIFF, lzw ? TIFF_LZW : TIFF_NONE);
}

// ---- The picture being written -----------------------------------------------------------

// The 16-bit picture of a stack: one grey channel, or three.
struct OutputImage {
    // Selects which of the two images below is in use; the other one is left unsized. It has to be
    // set before channels(), width() or height() is called, since all three choose by it.
    bool rgb = false;
    image::TImgWord grey;
    image::TImgWordRGB colour;

    // Gives loops one way to visit grey and colour pictures. The pointers refer to members of this
    // object, so they must not outlive it.
    [[nodiscard]] std::vector<image::TImgWord*> channels() {
        if (rgb) return {&colour.R, &colour.G, &colour.B};
        return {&grey};
    }
    [[nodiscard]] std::vector<const image::TImgWord*> channels() const {
        if (rgb) return {&colour.R, &colour.G, &colour.B};
        return {&grey};
    }
    [[nodiscard]] std::int32_t width() const { return rgb ? colour.width : grey.width; }
    [[nodiscard]] std::int32_t height() const { return rgb ? colour.height : grey.height; }
};

// Gain and offset of one channel: value = gain × (value − offset), clamped to 0..1.
struct Stretch {
    // The defaults leave a value as it is apart from the clamp. With gain 2 and offset 0.2, a
    // value of 0.7 becomes 1, while 0.1 falls below zero and is clamped to 0.
    double gain = 1.0;
    double offset = 0.0;
};

// `out` must already have at least the size of `values`; nothing is allocated here.
void fillChannel(const image::TImgSingle& values, const Stretch& stretch, double power,
                 image::TImgWord& out) {
    for (std::int32_t y = 0; y < values.height; ++y) {
        const float* in = values.pixels[y];
        std::uint16_t* row = out.pixels[y];
        for (std::int32_t x = 0; x < values.width; ++x) {
            // Empty pixels (-1) end at 0 here.
            double v = std::clamp(stretch.gain * (in[x] - stretch.offset), 0.0, 1.0);
            // The clamp has to come first, because a negative base with a fractional power would
            // give NaN. With gain 1, offset 0 and power 0.5, a value of 0.25 becomes 0.5, and 0.5
            // × 65535 = 32767.5 rounds to 32768. A power of 1 skips the costly call.
            if (power != 1.0) v = std::pow(v, power);
            row[x] = static_cast<std::uint16_t>(std::lround(v * 65535.0));
        }
    }
}

// Bicubic resize of every channel to width × height through the image library.
void resizeOutputImage(OutputImage& img, std::int32_t width, std::int32_t height) {
    const std::vector<const image::TImgWord*> in = std::as_const(img).channels();
    const image::Dib dib = makeDib(in, false);
    image::Dib scaled;
    if (dib) scaled.reset(FreeImage_Rescale(dib.get(), width, height, FILTER_BICUBIC));
    // Also covers a source picture that could not be made: the rescale is then skipped and
    // `scaled` is still null.
    if (!scaled) {
        throw std::runtime_error("Could not resize the stack to " + std::to_string(width) + " x " +
                                 std::to_string(height));
    }
    // The result is built apart and moved into `img` at the very end, so `img` keeps its old
    // pixels and size if something throws on the way.
    OutputImage out;
    out.rgb = img.rgb;
    if (img.rgb) {
        image::setSizeImgWordRGB(out.colour, width, height);
    } else {
        image::setSizeImgWord(out.grey, width, height, false);
    }
    const std::vector<image::TImgWord*> channels = out.channels();
    for (std::int32_t y = 0; y < height; ++y) {
        if (!img.rgb) {
            std::copy_n(scanLine<const std::uint16_t>(scaled.get(), height, y), width,
                        channels[0]->pixels[y]);
            continue;
        }
        // The library stores RGB pixels interleaved, while our colour image keeps one plane per
        // channel, so each pixel is split here.
        const FIRGB16* row = scanLine<const FIRGB16>(scaled.get(), height, y);
        std::uint16_t* r = channels[0]->pixels[y];
        std::uint16_t* g = channels[1]->pixels[y];
        std::uint16_t* b = channels[2]->pixels[y];
        for (std::int32_t x = 0; x < width; ++x) {
            r[x] = row[x].red;
            g[x] = row[x].green;
            b[x] = row[x].blue;
        }
    }
    img = std::move(out);
}

// sharpened = (unsharpened × b + sharpened × (100 − b)) / 100, rounded.
void blendRawIn(const OutputImage& raw, std::int32_t percent, OutputImage& sharpened) {
    // Limits the weight so that neither factor goes negative: 0 keeps the sharpened picture and
    // 100 replaces it with the raw one. Both pictures must have the same channel count and size.
    const std::int32_t b = std::clamp(percent, 0, 100);
    const std::vector<const image::TImgWord*> in = raw.channels();
    const std::vector<image::TImgWord*> out = sharpened.channels();
    for (std::size_t c = 0; c < in.size(); ++c) {
        for (std::int32_t y = 0; y < raw.height(); ++y) {
            const std::uint16_t* u = in[c]->pixels[y];
            std::uint16_t* s = out[c]->pixels[y];
            for (std::int32_t x = 0; x < raw.width(); ++x) {
                // Adding 50 before the division rounds to the nearest word. For u = 1000, s = 2000
                // and b = 30 the sum is 30000 + 140000 + 50 = 170050, which gives 1700. The
                // largest sum, 65535 × 100 + 50, fits easily in 32 bits.
                s[x] = static_cast<std::uint16_t>((u[x] * b + s[x] * (100 - b) + 50) / 100);
            }
        }
    }
}

// ---- Writing one picture -----------------------------------------------------------------

struct Writer {
    Format format = Format::Tif;
    bool lzw = false;
    bool asFloat = false;
    bool stackIsColour = false;  // a mono stack forced to RGB still makes a grey TIF
};

Writer writerFor(const session::TSessionSettings& settings, bool stackIsColour) {
    Writer w;
    w.format = formatOf(settings);
    w.lzw = settings.tif_lzw;
    // LZW wins over the float option: with both set, the TIF is compressed and 16-bit. PNG ignores
    // both settings, and FIT planes are floats regardless.
    w.asFloat = !settings.tif_lzw && settings.tif_32_channel;
    w.stackIsColour = stackIsColour;
    return w;
}

// The means of a stack plane (16-bit scale), 0 where it has no data.
void meansOf(const session::TAAPixelStack& plane, std::int32_t width, std::int32_t height,
             image::TImgSingle& out) {
    image::setSizeImgSingle(out, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        const session::TPixelStack* in = plane[y];
        float* row = out.pixels[y];
        // The test keeps a pixel with c = 0 from dividing by zero. I = 600 with c = 3 gives 200,
        // and no scaling to 0..1 takes place.
        for (std::int32_t x = 0; x < width; ++x) row[x] = in[x].c > 0.0f ? in[x].I / in[x].c : 0.0f;
    }
}

void writeFit(const std::filesystem::path& file, std::span<const image::TImgSingle* const> planes) {
    const image::SaveResult result = sources::saveFit(file, planes);
    if (!result.ok) failWrite(file, result.message);
}

// The stack itself, unnormalised, as the FITS writer wants it.
void writeStackFit(const std::filesystem::path& file, const session::TImageStack& stack) {
    // The pointers refer to these planes, so both arrays must live until the write returns. A mono
    // stack fills and passes only the first plane; the other two stay unsized.
    std::array<image::TImgSingle, 3> planes;
    std::array<const image::TImgSingle*, 3> pointers{&planes[0], &planes[1], &planes[2]};
    if (stack.rgb) {
        meansOf(stack.R, stack.width, stack.height, planes[0]);
        meansOf(stack.G, stack.width, stack.height, planes[1]);
        meansOf(stack.B, stack.width, stack.height, planes[2]);
        writeFit(file, pointers);
    } else {
        meansOf(stack.pixels, stack.width, stack.height, planes[0]);
        writeFit(file, std::span(pointers.data(), 1));
    }
}

// A FIT of the 16-bit picture (the sharpened copy), in the 16-bit scale of the stack's FIT.
void writeImageFit(const std::filesystem::path& file, const OutputImage& img, bool stackIsColour) {
    const std::vector<const image::TImgWord*> channels = img.channels();
    // Follows the stack and not the picture, so a mono stack held as RGB gives a single plane. A
    // count of 3 requires `img.rgb`, since a grey picture has only one channel pointer; writeStack
    // ensures this by making each colour stack an RGB picture.
    const std::size_t count = stackIsColour ? 3 : 1;
    std::array<image::TImgSingle, 3> planes;
    std::array<const image::TImgSingle*, 3> pointers{&planes[0], &planes[1], &planes[2]};
    for (std::size_t c = 0; c < count; ++c) {
        image::setSizeImgSingle(planes[c], img.width(), img.height());
        for (std::int32_t y = 0; y < img.height(); ++y) {
            // Each word converts to a float of the same value, so 65535 stays 65535 and is not
            // mapped to 1.
            std::copy_n(channels[c]->pixels[y], img.width(), planes[c].pixels[y]);
        }
    }
    writeFit(file, std::span(pointers.data(), count));
}

void writeImage(const std::filesystem::path& file, const OutputImage& img, const Writer& writer) {
    switch (writer.format) {
        case Format::Tif:
            if (img.rgb) {
                writeTif(file, img.colour, writer.stackIsColour, writer.lzw, writer.asFloat);
            } else {
                writeTif(file, img.grey, writer.lzw, writer.asFloat);
            }
            return;
        case Format::Png:
            // The channel count follows `img.rgb` here, so a mono stack held as RGB becomes an RGB
            // PNG, although it would make a grey TIF or a one-plane FIT. PNG output is 16-bit
            // whatever `asFloat` says.
            saveChannels(file, img.channels(), false, FIF_PNG, PNG_DEFAULT);
            return;
        case Format::Fit:
            writeImageFit(file, img, writer.stackIsColour);
            return;
    }
}

// Creates missing parent folders too, and accepts a folder that already exists. The error-code
// overloads bring each filesystem failure to the one exception below, which names the folder.
void ensureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Creation can report no error although nothing was created, so the path itself is checked as
    // well. The second call may overwrite `error`, which is why it is set again inside.
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw std::runtime_error("Could not create the folder " + folder.string() + ": " +
                                 error.message());
    }
}

std::string expansionSuffix(std::int32_t number) {
    // A negative number means the file carries no number.
    if (number < 0) return {};
    std::array<char, 24> text{};
    // The precision pads to at least six digits and cuts nothing: 7 gives "_000007" and 1234567
    // gives "_1234567". The buffer holds the longest 32-bit number with its underscore and
    // terminator.
    std::snprintf(text.data(), text.size(), "_%.6d", number);
    return text.data();
}

std::string scaleSuffix(std::int32_t drizzle) {
    switch (drizzle) {
        case session::kDrizzle15:
            return "_Drizzle15";
        case session::kDrizzle30:
            return "_Drizzle30";
        case session::kResample20:
            return "_Resample20";
        default:
            return {};
    }
}

}  // namespace

// Returns the reason for refusing the settings, or an empty string if they can be honoured. A mono
// stack is never refused, because it has no channels to align.
std::string unavailableOutputOption(const session::TSessionSettings& settings, bool colourStack,
                                    bool canAlignChannels) {
    if (colourStack && settings.checkRGBalign && !canAlignChannels)
        return "RGB alignment is not available in this build";
    return {};
}

namespace {

// Whether `StackToAnything` writes any file for this stack.
bool writesAnything(const session::TImageStack& stack, const session::TSessionSettings& settings,
                    const OutputRequest& request) {
    const bool writeRaw = !request.suppressRaw;
    // An explicit file name asks for exactly that file, so it turns the sharpened copy off even
    // when the settings want one.
    const bool writeSharpened = settings.saveConvolved && request.explicitFile.empty();
    return stack.width > 0 && stack.height > 0 && (writeRaw || writeSharpened);
}

// The writing itself, once the options are known to be honoured.
OutputFiles writeStack(const session::TImageStack& stack, const session::TSessionSettings& settings,
                       const image::TConvolutionKernel5& kernel, const OutputRequest& request) {
    OutputFiles written;
    // Checked here as well because StackToAnything also calls this function for empty stacks. Past
    // this line width and height are positive and at least one file is due.
    if (!writesAnything(stack, settings, request)) return written;
    const bool explicitName = !request.explicitFile.empty();
    const bool writeRaw = !request.suppressRaw;
    const bool writeSharpened = settings.saveConvolved && !explicitName;

    const std::string e = expansionSuffix(request.expansionNumber);
    std::filesystem::path folder = request.folder;
    std::string n;
    if (!explicitName) {
        // The name part becomes either a subfolder or a piece of the file name, never both. With
        // "A" the files go into folder/A, or get "_A" after their base name. An explicit file name
        // skips both.
        if (!request.namePart.empty() && settings.folders) {
            folder /= request.namePart;
            ensureFolder(folder);
        } else if (!request.namePart.empty()) {
            n = "_" + request.namePart;
        }
    }

    // The stack as 0..1 values (-1 where empty) and the ranges of its channels.
    const std::int32_t width = stack.width;
    const std::int32_t height = stack.height;
    image::TImgSingleRGB colourValues;
    image::TImgSingle monoValues;
    std::array<session::ValueRange, 3> ranges{};
    // Across a colour stack these are the extremes of the three channels together, so one span,
    // and hence one gain, serves all three and their relative scale is kept.
    double largest = 0.0;
    double smallest = 0.0;
    if (stack.rgb) {
        session::StackToImgSingleRGB(stack, colourValues);
        ranges = session::ImgSingleRGBRange(colourValues);
        largest = std::max({ranges[0].largest, ranges[1].largest, ranges[2].largest});
        smallest = std::min({ranges[0].smallest, ranges[1].smallest, ranges[2].smallest});
    } else {
        session::StackToImgSingle(stack, monoValues);
        ranges[0] = session::ImgSingleRange(monoValues);
        largest = ranges[0].largest;
        smallest = ranges[0].smallest;
    }
    // Rows before columns; the ranges above are those of the uncorrected stack.
    const bool newBackground = settings.applyNewBackground;
    const double background = settings.rowColScaling;
    const double percentile = settings.rowColPercentile;
    // Both corrections work on the float values and leave the stack alone, so they show in the
    // TIF, the PNG and the sharpened copy but not in a raw FIT.
    if (settings.rowNoiseCorrection) {
        if (stack.rgb) {
            calibration::CorrectRowsFloatRGB(colourValues, newBackground, background, percentile);
        } else {
            calibration::CorrectRowsFloat(monoValues, newBackground, background, percentile);
        }
    }
    if (settings.columnNoiseCorrection) {
        if (stack.rgb) {
            calibration::CorrectColumnsFloatRGB(colourValues, newBackground, background,
                                                percentile);
        } else {
            calibration::CorrectColumnsFloat(monoValues, newBackground, background, percentile);
        }
    }

    const double span = largest - smallest;
    std::array<Stretch, 3> stretch{};
    // Maps the span to the brightness target. With smallest 0.1, largest 0.6 and brightness 75,
    // the gain is 0.75 / 0.5 = 1.5, so 0.6 becomes 0.75 and 0.1 becomes 0. In colour each channel
    // subtracts its own smallest value. A flat stack has no span and gets gain 0, which makes the
    // picture black.
    if (settings.normalizeStack && request.planetRecording) {
        const double target = settings.normalizeStackBrightness / 100.0;
        const double gain = span > 0.0 ? target / span : 0.0;
        for (std::size_t c = 0; c < 3; ++c)
            stretch[c] = {gain, stack.rgb ? ranges[c].smallest : smallest};
    }
    // This must follow the normalisation, because for a mono stack it replaces the gain set there,
    // and the brightness target then no longer counts. A span of 0.4 gives gain 2.5; a flat stack
    // gets 1 to avoid dividing by zero. Colour stacks keep their gain and only have the power
    // applied.
    const double power = request.power;
    // The power stretches a mono stack's span to 0..1 first (its offset stays as it was).
    if (power != 1.0 && !stack.rgb) stretch[0].gain = span > 0.0 ? 1.0 / span : 1.0;

    const Format format = formatOf(settings);
    const std::string ext = extensionOf(format);

    OutputImage img;
    if (stack.rgb) {
        LogMessage("During Stack To Anything A1");
        img.rgb = true;
        image::setSizeImgWordRGB(img.colour, width, height);
        LogMessage("During Stack To Anything A2");
        fillChannel(colourValues.R, stretch[0], power, img.colour.R);
        fillChannel(colourValues.G, stretch[1], power, img.colour.G);
        fillChannel(colourValues.B, stretch[2], power, img.colour.B);
    } else {
        LogMessage("During Stack To Anything B1");
        // A mono stack is held as three channels unless the setting allows grey.
        img.rgb = !settings.automatic_rgb_grayscale;
        if (img.rgb) {
            image::setSizeImgWordRGB(img.colour, width, height);
        } else {
            image::setSizeImgWord(img.grey, width, height, false);
        }
        LogMessage("During Stack To Anything B2");
        // Runs once for grey and three times for RGB, with the same values and stretch, so the
        // channels come out identical.
        for (image::TImgWord* channel : img.channels()) {
            fillChannel(monoValues, stretch[0], power, *channel);
        }
    }

    const std::string scale = scaleSuffix(settings.drizzle);
    // Only this setting changes the picture size; the other scales just add their suffix. Halves
    // round up, so 101 becomes 51, and a side of 1 stays 1. Doing it before the sharpening makes
    // the kernel act on pixels of the final size.
    if (settings.drizzle == session::kDrizzle15) {
        LogMessage("During Stack To Anything C1");
        const auto half = [](std::int32_t size) {
            return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(size / 2.0)));
        };
        resizeOutputImage(img, half(width), half(height));
        LogMessage("During Stack To Anything C2");
    }

    const Writer writer = writerFor(settings, stack.rgb);
    // Base "m", name part "p" without folders, tag "_t", the "_Drizzle30" scale and number 7 give
    // "m_p_t_Drizzle30_000007.tif" for the raw TIF. The sharpened copy has "_conv" before the
    // number, so the two never share a name.
    const std::string named = request.prefix + request.base + n + request.tag + scale;
    if (writeSharpened) {
        OutputImage sharpened;
        // Set before the blend and the write, which both pick the channels of `sharpened` by this
        // flag.
        sharpened.rgb = img.rgb;
        LogMessage("During Stack To Anything D1");
        if (img.rgb) {
            image::convolveImgWordRGB(img.colour, kernel, sharpened.colour);
        } else {
            image::convolveImgWord(img.grey, kernel, sharpened.grey);
        }
        LogMessage("During Stack To Anything D2");
        // Needs the unsharpened picture next to the sharpened one, which is why the convolution
        // writes to a second picture. `img` is then still unsharpened for the raw file below.
        blendRawIn(img, settings.blendRawInConvolved, sharpened);
        const std::filesystem::path file = folder / (named + "_conv" + e + ext);
        writeImage(file, sharpened, writer);
        LogMessage("During Stack To Anything D3");
        // The path is recorded and the callback told only after the write has returned. If the raw
        // write throws later, the caller has already heard of this file.
        written.sharpened = file;
        if (request.written) request.written(file);
    }

    if (writeRaw) {
        std::filesystem::path file;
        // An explicit path is used exactly as given. The format still comes from the settings,
        // whatever extension the path has. The simple name drops the name part, tag and scale but
        // keeps the number; it applies to the raw file only.
        if (explicitName) {
            file = request.explicitFile;
        } else if (settings.simple_filename) {
            file = folder / (request.prefix + request.base + e + ext);
        } else {
            file = folder / (named + e + ext);
        }
        // Writes the means straight from the stack, so nothing done to the float values or to
        // `img` reaches this file.
        if (format == Format::Fit) {
            writeStackFit(file, stack);
        } else {
            writeImage(file, img, writer);
        }
        written.raw = file;
        if (request.written) request.written(file);
    }
    return written;
}

}  // namespace

OutputFiles StackToAnything(const session::TImageStack& stack,
                            const session::TSessionSettings& settings,
                            const image::TConvolutionKernel5& kernel,
                            const OutputRequest& request) {
    const bool canAlign = static_cast<bool>(request.alignChannels);
    // Refusing comes before everything else, so unsupported settings leave no folder or file
    // behind.
    if (const std::string refused = unavailableOutputOption(settings, stack.rgb, canAlign);
        !refused.empty()) {
        throw std::runtime_error(refused);
    }
    // The copy and the alignment are skipped if they would change nothing or no file would be
    // written.
    if (!settings.checkRGBalign || !stack.rgb || !canAlign ||
        !writesAnything(stack, settings, request)) {
        return writeStack(stack, settings, kernel, request);
    }
    // The stack stays as it was stacked; only what is written is aligned.
    session::TImageStack aligned;
    session::SetImageStackSize(aligned, stack.width, stack.height, stack.offsetFromCogX,
                               stack.offsetFromCogY, {.forceColor = true});
    session::CopyImageStack(stack, aligned);
    // The callback changes the copy in place, so it has to run after the copying and before
    // writeStack measures the ranges.
    request.alignChannels(aligned);
    return writeStack(aligned, settings, kernel, request);
}

OutputFiles SaveStackAs(const session::TImageStack& finalStack,
                        const session::TSessionSettings& settings,
                        const image::TConvolutionKernel5& kernel,
                        const std::filesystem::path& file) {
    // An empty stack gives an empty result without an exception, even with settings that
    // StackToAnything would refuse.
    if (finalStack.width == 0 || finalStack.height == 0) return {};
    OutputRequest request;
    request.explicitFile = file;
    // Normalisation needs this flag together with `normalizeStack`, so a saved stack is stretched
    // only if both settings are on.
    request.planetRecording = settings.Planet;
    return StackToAnything(finalStack, settings, kernel, request);
}

void WriteTif16(const std::filesystem::path& file, const image::TImgWord& img, bool lzw) {
    writeTif(file, img, lzw, false);
}

// `colour` false writes the red plane alone as a grey TIF.
void WriteTif16(const std::filesystem::path& file, const image::TImgWordRGB& img, bool colour,
                bool lzw) {
    writeTif(file, img, colour, lzw, false);
}

// The words are divided by 65535, so the file holds floats from 0 to 1. Compression is free to
// choose here, whereas StackToAnything writes float TIFs only without LZW.
void WriteTifFloat(const std::filesystem::path& file, const image::TImgWord& img, bool lzw) {
    writeTif(file, img, lzw, true);
}

void WriteTifFloat(const std::filesystem::path& file, const image::TImgWordRGB& img, bool colour,
                   bool lzw) {
    writeTif(file, img, colour, lzw, true);
}

}  // namespace orvanta::output
