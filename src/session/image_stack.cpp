/*
 * Manages the memory and conversions of accumulating images, whose pixels hold a weighted
 * intensity sum and a weight sum instead of a finished value. A stack must be sized before
 * anything is copied or added into it, because those steps quietly do nothing when the dimensions
 * differ. Division by the weight is left to the end, on the way out to 0..1 float images or 16-bit
 * picture files. Loading goes the other way and stores each picture value with weight 1, so a
 * loaded stack can go through the same code as an accumulated one.
 */
#include "session/image_stack.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>

#include "image/color_code.h"
#include "image/dib.h"
#include "image/image_save.h"
#include "image/picture_file.h"

namespace orvanta::session {
namespace {

// Rows come first in `allocate`, so height precedes width; negative sizes become 0.
void sizePlane(TAAPixelStack& plane, std::int32_t width, std::int32_t height) {
    plane.allocate(std::max(height, 0), std::max(width, 0));
}

bool colourStack(std::int32_t colorType, bool forceColor) {
    return forceColor || image::isColour(colorType);
}

bool sameSize(const TImageStack& a, const TImageStack& b) {
    return a.width == b.width && a.height == b.height;
}

// Skips the copy when either plane has fewer rows than `height`, as with a colour plane that was
// not sized for a mono stack. Only rows are checked, so callers compare the stack sizes first to
// make sure `width` fits.
void copyPlane(const TAAPixelStack& source, TAAPixelStack& destination, std::int32_t width,
               std::int32_t height) {
    if (source.rows() < height || destination.rows() < height) return;
    for (std::int32_t y = 0; y < height; ++y) std::copy_n(source[y], width, destination[y]);
}

// Adds sums and weights separately, which keeps I / c the weighted mean of both inputs. For
// example, I 100 with c 1 (value 100) plus I 900 with c 3 (value 300) gives 1000 / 4 = 250, not
// the plain average 200.
void addPlane(const TAAPixelStack& source, TAAPixelStack& destination, std::int32_t width,
              std::int32_t height) {
    if (source.rows() < height || destination.rows() < height) return;
    for (std::int32_t y = 0; y < height; ++y) {
        const TPixelStack* in = source[y];
        TPixelStack* out = destination[y];
        for (std::int32_t x = 0; x < width; ++x) {
            out[x].I += in[x].I;
            out[x].c += in[x].c;
        }
    }
}

// The destination is sized even when the plane is too short to be read, so its dimensions always
// match the request.
void planeToImgSingle(const TAAPixelStack& plane, std::int32_t width, std::int32_t height,
                      image::TImgSingle& destination) {
    image::setSizeImgSingle(destination, width, height);
    if (plane.rows() < height) return;
    for (std::int32_t y = 0; y < height; ++y) {
        const TPixelStack* in = plane[y];
        float* out = destination.pixels[y];
        for (std::int32_t x = 0; x < width; ++x) {
            // The weight and the 16-bit scale are divided out together: I 65535 with c 2 gives
            // 0.5. A pixel without data becomes -1, outside 0..1, so it stays distinguishable from
            // black.
            out[x] = in[x].c > 0.0f ? in[x].I / (in[x].c * 65535.0f) : -1.0f;
        }
    }
}

std::uint16_t toWord(double value) {
    // Written as a negated comparison so that NaN also ends up as 0 instead of reaching `lround`.
    if (!(value > 0.0)) return 0;
    // Limiting to 65535 before rounding keeps the cast from wrapping around; 70000 becomes 65535,
    // and 1234.5 rounds up to 1235.
    return static_cast<std::uint16_t>(std::lround(std::min(value, 65535.0)));
}

// A pixel without data becomes 0 here, so in 16-bit output it can no longer be told from black.
std::uint16_t planeWord(const TPixelStack& p) {
    return p.c > 0.0f ? toWord(static_cast<double>(p.I) / p.c) : 0;
}

std::uint16_t planeWord(const TAAPixelStack_v& plane, std::int32_t x, std::int32_t y) {
    const float c = plane.C[y][x];
    return c > 0.0f ? toWord(static_cast<double>(plane.I[y][x]) / c) : 0;
}

// Values outside 0..1 are cut off, not rescaled: 1.7 becomes 65535, and 0.5 becomes 32768 after
// rounding 32767.5.
std::uint16_t floatWord(float value) {
    return toWord(static_cast<double>(std::clamp(value, 0.0f, 1.0f)) * 65535.0);
}

}  // namespace

// Leaves `rgb` and the offsets as they were; `SetImageStackSize` assigns them anew.
void ClearImageStack(TImageStack& stack) {
    stack.width = 0;
    stack.height = 0;
    stack.statistics.release();
    stack.pixels.release();
    stack.R.release();
    stack.G.release();
    stack.B.release();
}

void SetImageStackSize(TImageStack& stack, std::int32_t width, std::int32_t height,
                       std::int32_t offsetX, std::int32_t offsetY, const StackPlanes& planes) {
    // Clearing first drops the colour planes and statistics of an earlier use, which the
    // conditional allocations below would otherwise leave behind.
    ClearImageStack(stack);
    // The size fields are 16 bits wide, so larger values are clamped before the cast. The planes
    // are then sized from these fields, not from the arguments, to keep both in agreement.
    stack.width = static_cast<std::uint16_t>(std::clamp(width, 0, 65535));
    stack.height = static_cast<std::uint16_t>(std::clamp(height, 0, 65535));
    stack.offsetFromCogX = offsetX;
    stack.offsetFromCogY = offsetY;
    stack.rgb = colourStack(planes.colorType, planes.forceColor);
    if (stack.rgb) {
        sizePlane(stack.R, stack.width, stack.height);
        sizePlane(stack.G, stack.width, stack.height);
        sizePlane(stack.B, stack.width, stack.height);
    }
    sizePlane(stack.pixels, stack.width, stack.height);
    if (planes.withStatistics) stack.statistics.allocate(stack.height, stack.width);
}

// The destination must already have the source's size and, for colour, its own colour planes.
// Statistics are not copied.
void CopyImageStack(const TImageStack& source, TImageStack& destination) {
    if (!sameSize(source, destination)) return;
    destination.rgb = source.rgb;
    destination.offsetFromCogX = source.offsetFromCogX;
    destination.offsetFromCogY = source.offsetFromCogY;
    copyPlane(source.pixels, destination.pixels, source.width, source.height);
    if (destination.rgb) {
        copyPlane(source.R, destination.R, source.width, source.height);
        copyPlane(source.G, destination.G, source.width, source.height);
        copyPlane(source.B, destination.B, source.width, source.height);
    }
}

// The destination decides whether colour is added. A mono source whose colour planes were not
// sized then contributes to `pixels` alone, because `addPlane` skips short planes. Offsets are not
// compared.
void AddImageStack(const TImageStack& source, TImageStack& destination) {
    if (!sameSize(source, destination)) return;
    addPlane(source.pixels, destination.pixels, source.width, source.height);
    if (destination.rgb) {
        addPlane(source.R, destination.R, source.width, source.height);
        addPlane(source.G, destination.G, source.width, source.height);
        addPlane(source.B, destination.B, source.width, source.height);
    }
}

void ClearSharpnessMap(TSharpnessMap& map) {
    map.width = 0;
    map.height = 0;
    map.pixels.release();
}

void SetSharpnessMapSize(TSharpnessMap& map, std::int32_t width, std::int32_t height) {
    // Without the clamp a width of 70000 would wrap to 4464 in the 16-bit field.
    map.width = static_cast<std::uint16_t>(std::clamp(width, 0, 65535));
    map.height = static_cast<std::uint16_t>(std::clamp(height, 0, 65535));
    map.pixels.allocate(map.height, map.width);
}

void ClearPixelStack_v(TAAPixelStack_v& plane) {
    plane.width = 0;
    plane.height = 0;
    plane.I.release();
    plane.C.release();
}

// The fields here are 32 bits wide, so only negative sizes need limiting.
void SetPixelStack_vSize(TAAPixelStack_v& plane, std::int32_t width, std::int32_t height) {
    plane.width = std::max(width, 0);
    plane.height = std::max(height, 0);
    plane.I.allocate(plane.height, plane.width);
    plane.C.allocate(plane.height, plane.width);
}

// Unlike `copyPlane` this has no row check; it relies on `I` and `C` having been allocated to the
// recorded width and height, as `SetPixelStack_vSize` does.
void CopyPixelStack_v(const TAAPixelStack_v& source, TAAPixelStack_v& destination) {
    if (source.width != destination.width || source.height != destination.height) return;
    for (std::int32_t y = 0; y < source.height; ++y) {
        std::copy_n(source.I[y], source.width, destination.I[y]);
        std::copy_n(source.C[y], source.width, destination.C[y]);
    }
}

void ClearImageStack_v(TImageStack_v& stack) {
    stack.width = 0;
    stack.height = 0;
    ClearPixelStack_v(stack.L);
    ClearPixelStack_v(stack.R);
    ClearPixelStack_v(stack.G);
    ClearPixelStack_v(stack.B);
}

void SetImageStack_vSize(TImageStack_v& stack, std::int32_t width, std::int32_t height,
                         std::int32_t colorType, bool forceColor) {
    // Frees colour planes of an earlier use, since a mono stack sizes `L` alone.
    ClearImageStack_v(stack);
    stack.width = std::max(width, 0);
    stack.height = std::max(height, 0);
    stack.rgb = colourStack(colorType, forceColor);
    SetPixelStack_vSize(stack.L, stack.width, stack.height);
    if (stack.rgb) {
        SetPixelStack_vSize(stack.R, stack.width, stack.height);
        SetPixelStack_vSize(stack.G, stack.width, stack.height);
        SetPixelStack_vSize(stack.B, stack.width, stack.height);
    }
}

void StackToImgSingle(const TImageStack& stack, image::TImgSingle& destination) {
    planeToImgSingle(stack.pixels, stack.width, stack.height, destination);
}

void StackToImgSingleRGB(const TImageStack& stack, image::TImgSingleRGB& destination) {
    destination.width = stack.width;
    destination.height = stack.height;
    planeToImgSingle(stack.R, stack.width, stack.height, destination.R);
    planeToImgSingle(stack.G, stack.width, stack.height, destination.G);
    planeToImgSingle(stack.B, stack.width, stack.height, destination.B);
}

// The -1 markers and exact zeros are kept out of `smallest`, so it is the lowest positive value.
// When no pixel is above 0, `smallest` keeps its initial value.
ValueRange ImgSingleRange(const image::TImgSingle& img) {
    ValueRange range;
    for (std::int32_t y = 0; y < img.height; ++y) {
        const float* row = img.pixels[y];
        for (std::int32_t x = 0; x < img.width; ++x) {
            if (row[x] > range.largest) range.largest = row[x];
            if (row[x] > 0.0f && row[x] < range.smallest) range.smallest = row[x];
        }
    }
    return range;
}

std::array<ValueRange, 3> ImgSingleRGBRange(const image::TImgSingleRGB& img) {
    return {ImgSingleRange(img.R), ImgSingleRange(img.G), ImgSingleRange(img.B)};
}

// Writes the colour planes, not the luminance in `pixels`; a mono stack is refused with false.
bool SaveImageStackRGB(const TImageStack& stack, const std::filesystem::path& file) {
    image::TImgWordRGB rgb;
    image::setSizeImgWordRGB(rgb, stack.width, stack.height);
    if (!stack.rgb) return false;
    for (std::int32_t y = 0; y < stack.height; ++y) {
        for (std::int32_t x = 0; x < stack.width; ++x) {
            rgb.R.pixels[y][x] = planeWord(stack.R[y][x]);
            rgb.G.pixels[y][x] = planeWord(stack.G[y][x]);
            rgb.B.pixels[y][x] = planeWord(stack.B[y][x]);
        }
    }
    return image::saveImgWordRGB(rgb, file).ok;
}

image::SaveResult SaveImageStack_vRGB(const TImageStack_v& stack,
                                      const std::filesystem::path& file) {
    if (!stack.rgb) return {false, "Could not write " + file.string()};
    image::TImgWordRGB rgb;
    image::setSizeImgWordRGB(rgb, stack.width, stack.height);
    for (std::int32_t y = 0; y < stack.height; ++y) {
        for (std::int32_t x = 0; x < stack.width; ++x) {
            rgb.R.pixels[y][x] = planeWord(stack.R, x, y);
            rgb.G.pixels[y][x] = planeWord(stack.G, x, y);
            rgb.B.pixels[y][x] = planeWord(stack.B, x, y);
        }
    }
    return image::saveImgWordRGB(rgb, file);
}

bool LoadImageStackRGB(const std::filesystem::path& file, TImageStack& stack) {
    // A stack holds at most 65535 pixels a side; a larger picture is refused before it is
    // decoded.
    const image::Dib dib =
        image::loadPicture(file, {.byExtension = true, .limits = {.maxSide = 65535}});
    if (!dib) return false;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib.get());
    const unsigned bpp = FreeImage_GetBPP(dib.get());
    const FREE_IMAGE_COLOR_TYPE colour = FreeImage_GetColorType(dib.get());
    // Palette and greyscale bitmaps are turned away here, because their colour type is neither RGB
    // nor RGBA.
    const bool eightBit = type == FIT_BITMAP && (bpp == 24 || bpp == 32) &&
                          (colour == FIC_RGB || colour == FIC_RGBALPHA);
    const bool floats = type == FIT_RGBF || type == FIT_RGBAF;
    if (!eightBit && !floats && type != FIT_RGB16 && type != FIT_RGBA16) return false;

    const auto width = static_cast<std::int32_t>(FreeImage_GetWidth(dib.get()));
    const auto height = static_cast<std::int32_t>(FreeImage_GetHeight(dib.get()));
    image::Dib words;
    // Integer pictures are brought to one 16-bit RGB layout, which also drops alpha, so the loop
    // has a single integer case. Float pictures are read directly from the decoded image.
    if (!floats) {
        words.reset(FreeImage_ConvertToRGB16(dib.get()));
        if (!words) return false;
    }
    // The stack is resized only after decoding and conversion have succeeded, so a refused picture
    // leaves its previous content intact. The luminance plane is sized too, but the loop below
    // fills just R, G and B.
    SetImageStackSize(stack, width, height, 0, 0, {.forceColor = true});
    for (std::int32_t y = 0; y < height; ++y) {
        // The library keeps rows bottom-up.
        const auto row = static_cast<unsigned>(height - 1 - y);
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint16_t r = 0;
            std::uint16_t g = 0;
            std::uint16_t b = 0;
            if (floats) {
                const BYTE* bits = FreeImage_GetScanLine(dib.get(), static_cast<int>(row));
                // Steps by 4 floats per pixel when alpha is present and by 3 otherwise; alpha
                // itself is not read.
                const auto* f = reinterpret_cast<const float*>(bits) +
                                static_cast<std::size_t>(x) * (type == FIT_RGBAF ? 4 : 3);
                r = floatWord(f[0]);
                g = floatWord(f[1]);
                b = floatWord(f[2]);
            } else {
                const auto* p = reinterpret_cast<const FIRGB16*>(
                                    FreeImage_GetScanLine(words.get(), static_cast<int>(row))) +
                                x;
                r = p->red;
                g = p->green;
                b = p->blue;
            }
            // Weight 1 makes I / c equal the stored word, so `planeWord` gives it back unchanged.
            // Black pixels also get weight 1 and therefore count as data, including those that had
            // none before the stack was saved.
            stack.R[y][x] = {static_cast<float>(r), 1.0f};
            stack.G[y][x] = {static_cast<float>(g), 1.0f};
            stack.B[y][x] = {static_cast<float>(b), 1.0f};
        }
    }
    return true;
}

}  // namespace orvanta::session
