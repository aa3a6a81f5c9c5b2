/*
 * Loads master frames and applies them to images in place. Loading turns a picture or a FITS file
 * into three 16-bit planes with their means and maxima and, for a flat, into gains per pixel as
 * well. Applying checks the sizes, picks a vector kernel and runs it over each row; the dark works
 * with the 16-bit planes and their means, the flat with the gains. A flat therefore has to be
 * loaded as one before it can be applied. The apply functions report a size mismatch by returning
 * false, with the image untouched.
 */
#include "calibration/masters.h"

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/file_check.h"
#include "base/input_error.h"
#include "image/dib.h"
#include "image/picture_file.h"
#include "image/vector_kernels.h"
#include "sources/fits.h"
#include "sources/source_shape.h"

namespace orvanta::calibration {
namespace {

using image::Dib;
using image::TImgSingle;
using image::TImgWord;
using image::TImgWordRGB;
using image::TImgWordRGBExtra;

std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    });
    return extension;
}

// Decided by the name alone; it chooses between the FITS reader and the picture decoders.
bool isFitsFile(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    return extension == ".fit" || extension == ".fits" || extension == ".fts";
}

MasterLoadResult failure(const std::filesystem::path& file, const std::string& reason) {
    return {false, "Cannot read " + file.string() + ": " + reason};
}

// The picture when it is one of the formats a master may come in, else null. Only these
// decoders are reachable, whatever the file's extension says.
Dib loadPicture(const std::filesystem::path& file) {
    return image::loadPicture(file, {.formats = {FIF_TIFF, FIF_PNG, FIF_BMP, FIF_PSD, FIF_JPEG},
                                     .limits = {.maxPixels = image::kMaxPicturePixels}});
}

// Float samples are taken as 0..1 of the full range (NaN counts as 0).
std::uint16_t unitToWord(float value) {
    // Written as a negation because comparisons with NaN are false, which sends NaN down this
    // branch.
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 65535;
    // In double, so that the product is not rounded before `nearbyint`: under the default rounding
    // mode 0.5 gives 32767.5 and then 32768.
    return static_cast<std::uint16_t>(std::nearbyint(static_cast<double>(value) * 65535.0));
}

// The library keeps scan lines bottom-up; our rows are top-down.
template <typename Pixel>
const Pixel* scanLine(FIBITMAP* dib, std::int32_t y, std::int32_t height) {
    return reinterpret_cast<const Pixel*>(FreeImage_GetScanLine(dib, height - 1 - y));
}

// The picture as three 16-bit planes, by the library's own conversion to 16-bit RGB; float
// pictures go through its float RGB form. False for sample types it cannot convert.
bool pictureToPlanes(FIBITMAP* picture, TImgWordRGB& img) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(picture);
    const bool floats = type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF;
    // The conversion makes a new bitmap; `picture` stays the caller's, unchanged.
    const Dib converted(floats ? FreeImage_ConvertToRGBF(picture)
                               : FreeImage_ConvertToRGB16(picture));
    if (!converted) return false;
    const auto width = static_cast<std::int32_t>(FreeImage_GetWidth(converted.get()));
    const auto height = static_cast<std::int32_t>(FreeImage_GetHeight(converted.get()));
    // Sized before the loop, which writes through raw row pointers.
    image::setSizeImgWordRGB(img, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint16_t* r = img.R.pixels[y];
        std::uint16_t* g = img.G.pixels[y];
        std::uint16_t* b = img.B.pixels[y];
        if (floats) {
            const FIRGBF* in = scanLine<FIRGBF>(converted.get(), y, height);
            for (std::int32_t x = 0; x < width; ++x) {
                r[x] = unitToWord(in[x].red);
                g[x] = unitToWord(in[x].green);
                b[x] = unitToWord(in[x].blue);
            }
        } else {
            const FIRGB16* in = scanLine<FIRGB16>(converted.get(), y, height);
            for (std::int32_t x = 0; x < width; ++x) {
                r[x] = in[x].red;
                g[x] = in[x].green;
                b[x] = in[x].blue;
            }
        }
    }
    return true;
}

struct PlaneFigures {
    std::uint16_t mean = 0;
    std::uint16_t maximum = 0;
};

// The rounded mean (ties to even) and the largest value; both at least 1, so that a mean
// can divide and an empty plane still scales.
PlaneFigures planeFigures(const TImgWord& plane) {
    // 32 bits would be full after 65537 pixels of 65535, far fewer than a usual frame has.
    std::uint64_t sum = 0;
    std::uint16_t maximum = 0;
    for (std::int32_t y = 0; y < plane.height; ++y) {
        for (const std::uint16_t v : image::row(plane, y)) {
            sum += v;
            maximum = std::max(maximum, v);
        }
    }
    const double count = static_cast<double>(plane.width) * static_cast<double>(plane.height);
    // An empty plane has no mean to divide out; it gets 0 here, which the next line lifts to 1.
    const double mean = count > 0.0 ? std::nearbyint(static_cast<double>(sum) / count) : 0.0;
    return {static_cast<std::uint16_t>(std::max(mean, 1.0)), std::max<std::uint16_t>(maximum, 1)};
}

void fillGains(const TImgWord& plane, std::uint16_t mean, TImgSingle& gains) {
    image::setSizeImgSingle(gains, plane.width, plane.height);
    const auto m = static_cast<float>(mean);
    for (std::int32_t y = 0; y < plane.height; ++y) {
        const std::uint16_t* in = plane.pixels[y];
        float* out = gains.pixels[y];
        for (std::int32_t x = 0; x < plane.width; ++x) {
            out[x] = m / static_cast<float>(std::max<std::uint16_t>(in[x], 1));
        }
    }
}

// Runs an 8-wide kernel over the `width` logical elements of a row: whole steps in place,
// the last partial step through small buffers, so rows of any padding can be combined.
template <typename Other, typename Kernel>
void runKernelOverRow(std::uint16_t* w, const Other* other, std::int32_t width, Kernel kernel) {
    // A width of 21 makes two whole steps over 16 elements and leaves 5 for the buffers.
    const std::int32_t steps = width / 8;
    if (steps > 0) kernel(w, other, steps);
    const std::int32_t done = steps * 8;
    const std::int32_t rest = width - done;
    if (rest > 0) {
        // Zero-filled, so the kernel's full step of 8 reads defined values past the `rest` real
        // ones.
        std::array<std::uint16_t, 8> words{};
        std::array<Other, 8> others{};
        std::copy_n(w + done, rest, words.begin());
        std::copy_n(other + done, rest, others.begin());
        kernel(words.data(), others.data(), 1);
        // Only the real elements go back; the results for the filler are dropped, and nothing is
        // written beyond `width`.
        std::copy_n(words.begin(), rest, w + done);
    }
}

// Compares the stated sizes only; `sameSize` also looks at the storage behind a plane.
bool fitsMaster(const TImgWord& img, const TImgWordRGBExtra& master) {
    return master.Img.width == img.width && master.Img.height == img.height;
}

// Besides the stated size, the storage must hold that many rows and elements, since the apply
// loops index it without further checks. Works for word planes and gain planes alike.
template <typename Plane>
bool sameSize(const Plane& plane, const TImgWord& img) {
    return plane.width == img.width && plane.height == img.height &&
           plane.pixels.rows() >= img.height && plane.pixels.rowLength() >= img.width;
}

// The colour image's three planes against the master's size and `planes` (its dark planes
// or its gains).
template <typename Planes>
bool fitsMasterRGB(const TImgWordRGB& img, const TImgWordRGBExtra& master, const Planes& planes) {
    // Every channel is compared with the same master, so passing also means that the three
    // channels are equal in size.
    for (const TImgWord* channel : {&img.R, &img.G, &img.B}) {
        if (!fitsMaster(*channel, master) || !sameSize(planes.R, *channel) ||
            !sameSize(planes.G, *channel) || !sameSize(planes.B, *channel)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Everything is built in `loaded` and moved to `master` as the last step. A failure on the way
// returns a reason and leaves the caller's previous master as it was. `fitsScale` matters for FITS
// files alone, and `flat` decides whether gains are made.
MasterLoadResult LoadImageToImgWordRGBextra(const std::filesystem::path& file,
                                            TImgWordRGBExtra& master, bool flat, float fitsScale) {
    if (const std::string reason = unreadableReason(file); !reason.empty()) {
        return failure(file, reason);
    }

    TImgWordRGBExtra loaded;
    if (!isFitsFile(file)) {
        const Dib picture = loadPicture(file);
        if (!picture) return failure(file, "not a supported image");
        if (!pictureToPlanes(picture.get(), loaded.Img)) {
            return failure(file, "unsupported pixel format");
        }
        // The planes are measured separately, because each colour of a dark or flat is later
        // applied with its own mean.
        const PlaneFigures r = planeFigures(loaded.Img.R);
        const PlaneFigures g = planeFigures(loaded.Img.G);
        const PlaneFigures b = planeFigures(loaded.Img.B);
        loaded.avgR = r.mean;
        loaded.avgG = g.mean;
        loaded.avgB = b.mean;
        loaded.maxR = r.maximum;
        loaded.maxG = g.maximum;
        loaded.maxB = b.maximum;
    } else {
        // The frames' scale, kept: the master must be scaled like the frames it calibrates.
        // The shape is a local one, so the open recording's size stays as it is.
        sources::FitScaling scaling;
        scaling.multiplierSearch = false;
        scaling.multiplicationScale = fitsScale;
        sources::SourceShape shape;
        TImgWord grey;
        try {
            // The reader can fail in two ways, by returning false or by throwing `InputError`;
            // both end as an ordinary failure result.
            if (!sources::getFit(file, grey, {.readHeader = true, .noMultiplierSearch = true},
                                 scaling, shape)) {
                return failure(file, "not a readable FITS image");
            }
        } catch (const InputError& fitsError) {
            return failure(file, fitsError.what());
        }
        // A FITS master is read as one grey plane. Copying it to all three lets it serve colour
        // frames, and mono frames, which use G, without a special case.
        image::setSizeImgWordRGB(loaded.Img, grey.width, grey.height);
        image::copyImgWord(grey, loaded.Img.R);
        image::copyImgWord(grey, loaded.Img.G);
        image::copyImgWord(grey, loaded.Img.B);
        const PlaneFigures figures = planeFigures(grey);
        loaded.avgR = loaded.avgG = loaded.avgB = figures.mean;
        loaded.maxR = loaded.maxG = loaded.maxB = figures.maximum;
    }

    // Must come after the means are set, as the gains are computed from them. The outer size is
    // set by hand because `fillGains` sizes just the plane it is given.
    if (flat) {
        loaded.ImgS.width = loaded.Img.width;
        loaded.ImgS.height = loaded.Img.height;
        fillGains(loaded.Img.R, loaded.avgR, loaded.ImgS.R);
        fillGains(loaded.Img.G, loaded.avgG, loaded.ImgS.G);
        fillGains(loaded.Img.B, loaded.avgB, loaded.ImgS.B);
    }
    master = std::move(loaded);
    return {true, {}};
}

// `plane` and `mean` are passed separately from `master`, so one routine serves every colour; they
// should belong to the same colour. The mean goes to the kernel as an offset, which keeps the
// dark's average level in the image instead of pushing its low values down to 0.
bool ApplyDark(TImgWord& img, const TImgWordRGBExtra& master, const TImgWord& plane,
               std::int32_t mean, bool sse2) {
    if (!fitsMaster(img, master) || !sameSize(plane, img)) return false;
    // Looked up once per image, not per row; `sse2` selects the set of kernels.
    const auto subtract = image::vectorKernels(sse2).subtractWordsOffsetClamp;
    for (std::int32_t y = 0; y < img.height; ++y) {
        runKernelOverRow(
            img.pixels[y], plane.pixels[y], img.width,
            [&](std::uint16_t* w, const std::uint16_t* d, int n) { subtract(w, d, n, mean); });
    }
    return true;
}

bool ApplyDarkRGB(TImgWordRGB& img, const TImgWordRGBExtra& master, bool sse2) {
    // Every plane is checked first, so that a failure leaves all three unchanged.
    if (!fitsMasterRGB(img, master, master.Img)) return false;
    // The sizes have already passed, so the chain of `&&` does not stop halfway with some planes
    // corrected and others not.
    return ApplyDark(img.R, master, master.Img.R, master.avgR, sse2) &&
           ApplyDark(img.G, master, master.Img.G, master.avgG, sse2) &&
           ApplyDark(img.B, master, master.Img.B, master.avgB, sse2);
}

// Takes the gains made by `fillGains`, so a master loaded without `flat` has nothing usable here.
bool ApplyFlat(TImgWord& img, const TImgWordRGBExtra& master, const TImgSingle& gains, bool sse2) {
    if (!fitsMaster(img, master) || !sameSize(gains, img)) return false;
    const auto multiply = image::vectorKernels(sse2).multiplyWordsClamp;
    for (std::int32_t y = 0; y < img.height; ++y) {
        // 65535 is handed over as the ceiling: a pixel of 60000 with a gain of 1.25 would come to
        // 75000, too much for 16 bits.
        runKernelOverRow(
            img.pixels[y], gains.pixels[y], img.width,
            [&](std::uint16_t* w, const float* f, int n) { multiply(w, f, n, 65535); });
    }
    return true;
}

bool ApplyFlatRGB(TImgWordRGB& img, const TImgWordRGBExtra& master, bool sse2) {
    // Checked against the gains, not the 16-bit planes, for all channels before the first is
    // changed.
    if (!fitsMasterRGB(img, master, master.ImgS)) return false;
    return ApplyFlat(img.R, master, master.ImgS.R, sse2) &&
           ApplyFlat(img.G, master, master.ImgS.G, sse2) &&
           ApplyFlat(img.B, master, master.ImgS.B, sse2);
}

void ClearMasters(TImgWordRGBExtra& masterDark, TImgWordRGBExtra& masterFlat,
                  std::atomic<bool>& darkLoaded, std::atomic<bool>& flatLoaded) {
    // The flags go down before the planes are emptied, so a calibration that tests them from here
    // on skips both masters.
    darkLoaded = false;
    flatLoaded = false;
    for (TImgWordRGBExtra* master : {&masterDark, &masterFlat}) {
        image::setSizeImgWordRGB(master->Img, 0, 0);
        image::setSizeImgSingleRGB(master->ImgS, 0, 0);
    }
}

}  // namespace orvanta::calibration
