/*
 * Groups the picture files of a directory into one sequence and turns each file into 16-bit mono
 * or RGB pixels. A scan sorts the names in natural order, and the first recognised extension fixes
 * the class that later names must share. That class then picks the reading path: BMP files follow
 * fixed integer rules, while TIFF, PNG and JPEG go through a check of the sample type and a copy
 * routine for it. A mono read with `readHeader` fills the SourceShape that later reads are
 * compared with, so it has to come first. Nothing is kept here between calls; the shape and the
 * images belong to the caller.
 */
#include "sources/image_files.h"

#include "image/dib.h"
#include "image/picture_file.h"

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace orvanta::sources {
namespace {

// Conversions the image library leaves to us (the BMP rules are fixed, these are not):
// - 8-bit grey v becomes v × 257, so 255 reaches 65535;
// - colour to grey is Rec. 709 luminance of the channels at their full precision;
// - 16-bit grey and RGB are taken as they are; float samples are clamped to 0..1 and
//   scaled by 65535 (NaN counts as 0);
// - 1- and 4-bit and palette pictures go through the library's greyscale conversion;
// - signed, 32-bit integer, double and complex samples are not read.
constexpr double kLumaR = 0.2126;
// The three weights add up to 1, so a white pixel with all channels at 65535 stays at 65535.
constexpr double kLumaG = 0.7152;
constexpr double kLumaB = 0.0722;

using image::Dib;

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 names pass through as
// they are.
char lowerChar(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerChar);
    return lower;
}

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

std::int32_t widthOf(FIBITMAP* dib) {
    return static_cast<std::int32_t>(FreeImage_GetWidth(dib));
}
std::int32_t heightOf(FIBITMAP* dib) {
    return static_cast<std::int32_t>(FreeImage_GetHeight(dib));
}

// The library keeps scan lines bottom-up; our rows are top-down.
template <typename Pixel>
const Pixel* scanLine(FIBITMAP* dib, std::int32_t y) {
    return reinterpret_cast<const Pixel*>(FreeImage_GetScanLine(dib, heightOf(dib) - 1 - y));
}

// Rounds to the nearest integer, halves away from zero, and clamps afterwards, so a sum slightly
// above 65535 cannot wrap round to a dark value. `value` must not be NaN; float samples go through
// `unitToWordRange` first.
std::uint16_t toWord(double value) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

// The result stays a double so that rounding happens once, in `toWord`: 0.5 gives 32767.5 here and
// 32768 there. The test is written as a negation because every comparison with NaN is false.
double unitToWordRange(float value) {
    if (!(value > 0.0f)) return 0.0;  // NaN too
    if (value >= 1.0f) return 65535.0;
    return static_cast<double>(value) * 65535.0;
}

// Takes channels already on the 0..65535 scale. Pure green at 65535 gives 46870.632, stored as
// 46871.
std::uint16_t luma(double r, double g, double b) {
    return toWord(kLumaR * r + kLumaG * g + kLumaB * b);
}

// Decides by storage and not by content: a 24-bit picture whose pixels are all grey is colour, and
// a palette picture is not, whatever its palette holds. `readLibraryMono` records this answer in
// the shape, and `readLibraryRGB` refuses pictures for which it is false.
bool isColourPicture(FIBITMAP* dib) {
    switch (FreeImage_GetImageType(dib)) {
        case FIT_BITMAP: {
            const unsigned bpp = FreeImage_GetBPP(dib);
            return bpp == 24 || bpp == 32;
        }
        case FIT_RGB16:
        case FIT_RGBA16:
        case FIT_RGBF:
        case FIT_RGBAF:
            return true;
        default:
            return false;
    }
}

// The picture in a form `copyGrey` reads, or null for a sample type we do not read.
Dib readableAsGrey(Dib dib) {
    // Takes ownership of the picture and hands back either the same one or a converted copy; in
    // the second case the original is released when the parameter goes out of scope.
    switch (FreeImage_GetImageType(dib.get())) {
        case FIT_BITMAP: {
            const unsigned bpp = FreeImage_GetBPP(dib.get());
            if (bpp == 24 || bpp == 32) return dib;
            // In this colour type the stored byte is itself the brightness, so `copyGrey` may use
            // it directly. Any other 8-bit picture, an inverted one for example, must have its
            // palette applied first.
            if (bpp == 8 && FreeImage_GetColorType(dib.get()) == FIC_MINISBLACK) return dib;
            // The greyscale conversion yields 8 bits per pixel, which `copyGrey` then handles as
            // one byte per pixel. The result is null if the conversion fails.
            if (bpp == 1 || bpp == 4 || bpp == 8)
                return Dib(FreeImage_ConvertToGreyscale(dib.get()));
            return nullptr;
        }
        case FIT_UINT16:
        case FIT_FLOAT:
        case FIT_RGB16:
        case FIT_RGBA16:
        case FIT_RGBF:
        case FIT_RGBAF:
            return dib;
        default:
            return nullptr;
    }
}

// Runs `convert` over each pixel, with the loop bounds taken from `img`, so `img` must have been
// given the picture's size beforehand. `Pixel` must match the library's sample type, because the
// scan line is reinterpreted without a check.
template <typename Pixel, typename Convert>
void copyRows(FIBITMAP* dib, image::TImgWord& img, Convert convert) {
    for (std::int32_t y = 0; y < img.height; ++y) {
        const Pixel* in = scanLine<Pixel>(dib, y);
        std::uint16_t* out = img.pixels[y];
        for (std::int32_t x = 0; x < img.width; ++x) out[x] = convert(in[x]);
    }
}

// `img` has the picture's size; `dib` came from `readableAsGrey`.
void copyGrey(FIBITMAP* dib, image::TImgWord& img) {
    // Generic parameters let one lambda serve the pixel structs with and without alpha; alpha is
    // ignored.
    const auto lumaOfWords = [](const auto& p) { return luma(p.red, p.green, p.blue); };
    const auto lumaOfFloats = [](const auto& p) {
        return luma(unitToWordRange(p.red), unitToWordRange(p.green), unitToWordRange(p.blue));
    };
    switch (FreeImage_GetImageType(dib)) {
        case FIT_BITMAP: {
            // Bytes per pixel: 1 for grey, 3 for 24-bit and 4 for 32-bit, where the step passes
            // over the alpha byte.
            const std::int32_t step = static_cast<std::int32_t>(FreeImage_GetBPP(dib)) / 8;
            for (std::int32_t y = 0; y < img.height; ++y) {
                const BYTE* in = scanLine<BYTE>(dib, y);
                std::uint16_t* out = img.pixels[y];
                for (std::int32_t x = 0; x < img.width; ++x, in += step) {
                    // A grey byte of 128 becomes 32896. The colour channels are widened by the
                    // same factor before weighting, so an equal-channel pixel gets the same value
                    // as a grey byte. The FI_RGBA constants give the channel positions, which
                    // depend on the platform's byte order.
                    out[x] = step == 1 ? static_cast<std::uint16_t>(in[0] * 257)
                                       : luma(in[FI_RGBA_RED] * 257.0, in[FI_RGBA_GREEN] * 257.0,
                                              in[FI_RGBA_BLUE] * 257.0);
                }
            }
            break;
        }
        case FIT_UINT16:
            copyRows<std::uint16_t>(dib, img, [](std::uint16_t v) { return v; });
            break;
        case FIT_FLOAT:
            copyRows<float>(dib, img, [](float v) { return toWord(unitToWordRange(v)); });
            break;
        case FIT_RGB16:
            copyRows<FIRGB16>(dib, img, lumaOfWords);
            break;
        case FIT_RGBA16:
            copyRows<FIRGBA16>(dib, img, lumaOfWords);
            break;
        case FIT_RGBF:
            copyRows<FIRGBF>(dib, img, lumaOfFloats);
            break;
        case FIT_RGBAF:
            copyRows<FIRGBAF>(dib, img, lumaOfFloats);
            break;
        // Not reached for pictures that came through `readableAsGrey`. A sample type added there
        // needs a case here too, or the image keeps whatever pixels it had.
        default:
            break;
    }
}

// The colour counterpart of `copyRows`: `convert` writes through references into three separate
// planes, all of which must already have the picture's size.
template <typename Pixel, typename Convert>
void copyRowsRGB(FIBITMAP* dib, image::TImgWordRGB& img, Convert convert) {
    for (std::int32_t y = 0; y < img.height; ++y) {
        const Pixel* in = scanLine<Pixel>(dib, y);
        std::uint16_t* r = img.R.pixels[y];
        std::uint16_t* g = img.G.pixels[y];
        std::uint16_t* b = img.B.pixels[y];
        for (std::int32_t x = 0; x < img.width; ++x) convert(in[x], r[x], g[x], b[x]);
    }
}

// `img` has the picture's size; `dib` is a colour picture (`isColourPicture`).
void copyColour(FIBITMAP* dib, image::TImgWordRGB& img) {
    const auto copyWords = [](const auto& p, std::uint16_t& r, std::uint16_t& g, std::uint16_t& b) {
        r = p.red;
        g = p.green;
        b = p.blue;
    };
    // Each channel is clamped by itself, so a highlight above 1.0 in one channel does not scale
    // down the others.
    const auto scaleFloats = [](const auto& p, std::uint16_t& r, std::uint16_t& g,
                                std::uint16_t& b) {
        r = toWord(unitToWordRange(p.red));
        g = toWord(unitToWordRange(p.green));
        b = toWord(unitToWordRange(p.blue));
    };
    switch (FreeImage_GetImageType(dib)) {
        case FIT_BITMAP: {
            const std::int32_t step = static_cast<std::int32_t>(FreeImage_GetBPP(dib)) / 8;
            // c × 256 + 255 puts 0..255 at the top of each 256-step, so 255 is 65535.
            const auto widen = [](BYTE c) { return static_cast<std::uint16_t>(c * 256 + 255); };
            // With this widening a byte of 0 becomes 255 and 128 becomes 33023. Alpha is skipped
            // by `step`, as in `copyGrey`.
            for (std::int32_t y = 0; y < img.height; ++y) {
                const BYTE* in = scanLine<BYTE>(dib, y);
                std::uint16_t* r = img.R.pixels[y];
                std::uint16_t* g = img.G.pixels[y];
                std::uint16_t* b = img.B.pixels[y];
                for (std::int32_t x = 0; x < img.width; ++x, in += step) {
                    r[x] = widen(in[FI_RGBA_RED]);
                    g[x] = widen(in[FI_RGBA_GREEN]);
                    b[x] = widen(in[FI_RGBA_BLUE]);
                }
            }
            break;
        }
        case FIT_RGB16:
            copyRowsRGB<FIRGB16>(dib, img, copyWords);
            break;
        case FIT_RGBA16:
            copyRowsRGB<FIRGBA16>(dib, img, copyWords);
            break;
        case FIT_RGBF:
            copyRowsRGB<FIRGBF>(dib, img, scaleFloats);
            break;
        case FIT_RGBAF:
            copyRowsRGB<FIRGBAF>(dib, img, scaleFloats);
            break;
        default:
            break;
    }
}

// The comparison is exact, so the class must be in lower case, as `classifyImageFile` returns it.
bool isBitmapClass(std::string_view imageClass) {
    return imageClass == "bmp";
}

bool isLibraryClass(std::string_view imageClass) {
    return imageClass == "tif" || imageClass == "tiff" || imageClass == "jpg" ||
           imageClass == "jpeg" || imageClass == "png";
}

// The image library reads these three whatever the file's extension says; other formats
// it knows stay closed, so a renamed file cannot reach a decoder we never meant to use.
Dib loadLibraryPicture(const std::filesystem::path& file) {
    return image::loadPicture(file, {.formats = {FIF_TIFF, FIF_PNG, FIF_JPEG},
                                     .limits = {.maxPixels = image::kMaxPicturePixels}});
}

// Accepts BMP data alone, since the callers' pixel rules are those for BMP files.
Dib loadBitmap(const std::filesystem::path& file) {
    return image::loadPicture(
        file, {.formats = {FIF_BMP}, .limits = {.maxPixels = image::kMaxPicturePixels}});
}

bool readBitmapMono(const std::filesystem::path& file, image::TImgWord& img, bool readHeader,
                    SourceShape& source) {
    // The image is emptied before anything can fail, so a missing or undecodable file does not
    // leave the previous frame's size in it.
    image::setSizeImgWord(img, 0, 0, false);
    std::error_code error;
    // A missing file raises an error, while one that cannot be decoded returns false. The overload
    // with an error code does not throw; a path that cannot be examined also counts as not found.
    if (!std::filesystem::exists(file, error)) throw InputError("File not found " + file.string());
    const Dib dib = loadBitmap(file);
    if (!dib) return false;
    const std::int32_t width = widthOf(dib.get());
    const std::int32_t height = heightOf(dib.get());
    // Every BMP is declared as three-channel colour, 8-bit ones included. The shape is written
    // before the comparison below, so a header read passes that comparison by construction.
    if (readHeader) {
        source.width = width;
        source.height = height;
        source.colorType = kColorUndecidedColour;
        source.numChannels = 3;
    }
    // ImageFolderError, unlike a plain InputError, makes the folder reader empty its file list.
    if (width != source.width || height != source.height) {
        throw ImageFolderError("Bitmap width/height inconsistent");
    }
    image::setSizeImgWord(img, width, height, false);
    const unsigned bpp = FreeImage_GetBPP(dib.get());
    // Both conditions are needed: the loop below indexes bytes as one or three per pixel, and
    // other depths would be read at wrong positions.
    if (FreeImage_GetImageType(dib.get()) != FIT_BITMAP || (bpp != 8 && bpp != 24)) {
        throw ImageFolderError("Invalid Bitmap pixel format, only pf8 and pf24 are supported.");
    }
    // The integer weights 70, 156 and 30 add up to 256, so white is 255 × 256 = 65280 and the sum
    // always fits a word. A pure red pixel of 255 gives 17850.
    for (std::int32_t y = 0; y < height; ++y) {
        const BYTE* in = scanLine<BYTE>(dib.get(), y);
        std::uint16_t* out = img.pixels[y];
        for (std::int32_t x = 0; x < width; ++x) {
            // The palette index itself, not its colour.
            out[x] = bpp == 8 ? static_cast<std::uint16_t>(in[x] * 256)
                              : static_cast<std::uint16_t>(in[3 * x + FI_RGBA_RED] * 70 +
                                                           in[3 * x + FI_RGBA_GREEN] * 156 +
                                                           in[3 * x + FI_RGBA_BLUE] * 30);
        }
    }
    return true;
}

// Differs from the mono reading in its failures and its size: an unsupported pixel format returns
// false, which leaves the folder's list alone, and the image takes the file's own size without a
// comparison to the source.
bool readBitmapRGB(const std::filesystem::path& file, image::TImgWordRGB& img) {
    const Dib dib = loadBitmap(file);
    if (!dib || FreeImage_GetImageType(dib.get()) != FIT_BITMAP) return false;
    const unsigned bpp = FreeImage_GetBPP(dib.get());
    if (bpp != 8 && bpp != 24) return false;
    const std::int32_t width = widthOf(dib.get());
    const std::int32_t height = heightOf(dib.get());
    image::setSizeImgWordRGB(img, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        const BYTE* in = scanLine<BYTE>(dib.get(), y);
        std::uint16_t* r = img.R.pixels[y];
        std::uint16_t* g = img.G.pixels[y];
        std::uint16_t* b = img.B.pixels[y];
        for (std::int32_t x = 0; x < width; ++x) {
            // The factor of 256 matches `readBitmapMono`: a grey pixel of 200 is 51200 in both
            // readings, because the mono weights add up to 256. An 8-bit index goes to all three
            // planes.
            if (bpp == 8) {
                r[x] = g[x] = b[x] = static_cast<std::uint16_t>(in[x] * 256);
            } else {
                r[x] = static_cast<std::uint16_t>(in[3 * x + FI_RGBA_RED] * 256);
                g[x] = static_cast<std::uint16_t>(in[3 * x + FI_RGBA_GREEN] * 256);
                b[x] = static_cast<std::uint16_t>(in[3 * x + FI_RGBA_BLUE] * 256);
            }
        }
    }
    return true;
}

bool readLibraryMono(const std::filesystem::path& file, image::TImgWord& img, bool readHeader,
                     SourceShape& source) {
    Dib dib = loadLibraryPicture(file);
    if (!dib) return false;
    const bool colour = isColourPicture(dib.get());
    // Gives up the loaded picture and may get a converted one back. Colour pictures return
    // unconverted and are reduced to luminance in `copyGrey`.
    dib = readableAsGrey(std::move(dib));
    if (!dib) return false;
    const std::int32_t width = widthOf(dib.get());
    const std::int32_t height = heightOf(dib.get());
    // Written only once the picture is decoded and its sample type accepted, so a file that
    // returns false leaves the source's shape as it was.
    if (readHeader) {
        source.width = width;
        source.height = height;
        source.colorType = colour ? kColorUndecidedColour : kColorUndecidedMono;
        source.numChannels = colour ? 3 : 1;
    }
    if (width != source.width || height != source.height) {
        // The image still gets the source's size before the error leaves; `max` keeps a negative
        // size in the shape from being passed on.
        image::setSizeImgWord(img, std::max(source.width, 0), std::max(source.height, 0), false);
        throw ImageFolderError(
            "Image width/height inconsistent! Only images with same dimensions should be "
            "opened!");
    }
    image::setSizeImgWord(img, width, height, false);
    copyGrey(dib.get(), img);
    return true;
}

bool readLibraryRGB(const std::filesystem::path& file, image::TImgWordRGB& img,
                    const SourceShape& source) {
    const Dib dib = loadLibraryPicture(file);
    if (!dib || !isColourPicture(dib.get())) return false;
    const std::int32_t width = widthOf(dib.get());
    const std::int32_t height = heightOf(dib.get());
    // A different size is a plain false here, not an ImageFolderError, so a colour request does
    // not empty the folder. The image has not been touched at this point.
    if (width != source.width || height != source.height) return false;
    image::setSizeImgWordRGB(img, width, height);
    copyColour(dib.get(), img);
    return true;
}

}  // namespace

std::string classifyImageFile(std::string_view fileName, std::string_view folderClass) {
    struct Pattern {
        std::string_view pattern;
        std::string_view imageClass;
    };
    // Order matters: ".fit" claims ".fits" and ".tif" claims ".tiff" in a folder without a
    // class yet.
    static constexpr std::array<Pattern, 9> kPatterns{{{".fit", "fit"},
                                                       {".fits", "fits"},
                                                       {".fts", "fts"},
                                                       {".tif", "tif"},
                                                       {".tiff", "tiff"},
                                                       {".jpg", "jpg"},
                                                       {".jpeg", "jpeg"},
                                                       {".png", "png"},
                                                       {".bmp", "bmp"}}};
    // The cast matters where char is signed: without it, UTF-8 bytes from 0x80 up would be
    // negative and be trimmed as blanks. Control characters count as blank.
    const auto isBlank = [](char ch) { return static_cast<unsigned char>(ch) <= ' '; };
    while (!fileName.empty() && isBlank(fileName.front())) fileName.remove_prefix(1);
    while (!fileName.empty() && isBlank(fileName.back())) fileName.remove_suffix(1);
    // Searching for the slash too keeps a dot in a directory name from being taken for an
    // extension: "run.fit/frame" stops at the slash and has no class.
    const std::size_t dot = fileName.find_last_of("./");
    if (dot == std::string_view::npos || fileName[dot] != '.') return {};
    const std::string extension = lowerAscii(fileName.substr(dot));
    for (const Pattern& p : kPatterns) {
        // A pattern of another class does not end the search. In a "tiff" folder, ".tiff" first
        // matches ".tif", is passed over, and then joins by ".tiff". As ".jpeg" does not contain
        // ".jpg", the two spellings never share a folder.
        if (extension.find(p.pattern) == std::string::npos) continue;
        if (folderClass.empty() || folderClass == p.imageClass) return std::string(p.imageClass);
    }
    return {};
}

// Walks both strings with separate positions, because equal numbers may have runs of different
// length, such as "007" and "7". For "img2" and "img10" the letters agree, then a run of one digit
// meets a run of two, and the result is -1.
int compareNatural(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Runs of any length compare by value: without leading zeros, the longer run
            // is the larger number, and runs of one length compare digit by digit.
            std::size_t endA = i;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            std::size_t endB = j;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // Stops before the last digit, so "000" is compared as "0" and the run is never empty.
            std::size_t startA = i;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            std::size_t startB = j;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::size_t lengthA = endA - startA;
            const std::size_t lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            // For runs of equal length, text order is number order.
            const int digits = a.substr(startA, lengthA).compare(b.substr(startB, lengthB));
            if (digits != 0) return digits < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const char ca = lowerChar(a[i]);
        const char cb = lowerChar(b[j]);
        // A digit facing a non-digit is decided here as well. Comparing as unsigned char puts
        // non-ASCII bytes after ASCII ones whether or not char is signed.
        if (ca != cb) {
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // At most one string has text left, and the longer one comes later: "img" before "img1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Equal in natural order ("a01" and "a1", "A" and "a"): the plain byte order decides,
    // so sorting is deterministic.
    const int plain = a.compare(b);
    return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
}

// Lists, sorts and then classifies, in that order: the first recognised name in sorted order sets
// the class, which must not depend on the order the file system returns. From "a.png", "b.jpg" and
// "c.png" the result is class "png" with "a.png" and "c.png".
ScannedFolder scanImageFolder(const std::filesystem::path& directory) {
    struct Listed {
        std::string name;
        std::string lower;
    };
    std::vector<Listed> listed;
    std::error_code error;
    // Errors end the loop instead of throwing: a directory that cannot be opened gives an empty
    // result, and a failure midway keeps the names listed so far.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        // A separate error code, so that one entry whose type cannot be read is skipped without
        // ending the listing. Links to regular files are followed and count; subdirectories are
        // not entered.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string name = it->path().filename().string();
        std::string lower = lowerAscii(name);
        listed.push_back({std::move(name), std::move(lower)});
    }
    // Names such as "A.png" and "a.png" have the same lower-case form; the original names, unique
    // within a directory, then settle their order.
    std::sort(listed.begin(), listed.end(), [](const Listed& x, const Listed& y) {
        const int order = compareNatural(x.lower, y.lower);
        return order != 0 ? order < 0 : x.name < y.name;
    });

    ScannedFolder folder;
    for (const Listed& file : listed) {
        std::string imageClass = classifyImageFile(file.lower, folder.ext);
        if (imageClass.empty()) continue;
        // The first match fixes the class; later matches can only assign the same value, since
        // `classifyImageFile` was given it.
        folder.ext = std::move(imageClass);
        folder.files.push_back(file.name);
    }
    return folder;
}

// The folder reader uses this both to send frames to `getFit` and to keep them out of the frame
// cache.
bool isFitsClass(std::string_view imageClass) {
    return imageClass == "fit" || imageClass == "fits" || imageClass == "fts";
}

// FITS classes and an empty class return false without touching the image or the shape.
bool readImageFileMono(const std::filesystem::path& file, std::string_view imageClass,
                       image::TImgWord& img, bool readHeader, SourceShape& source) {
    if (isBitmapClass(imageClass)) return readBitmapMono(file, img, readHeader, source);
    if (isLibraryClass(imageClass)) return readLibraryMono(file, img, readHeader, source);
    return false;
}

// The source's shape goes to the library path alone, which is why a BMP of another size is still
// read in colour.
bool readImageFileRGB(const std::filesystem::path& file, std::string_view imageClass,
                      image::TImgWordRGB& img, const SourceShape& source) {
    if (isBitmapClass(imageClass)) return readBitmapRGB(file, img);
    if (isLibraryClass(imageClass)) return readLibraryRGB(file, img, source);
    return false;
}

}  // namespace orvanta::sources
