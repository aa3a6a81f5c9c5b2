/*
 * Checks 16-bit, 32-bit and float image buffers in memory, then writes 16-bit pictures to disk and
 * compares what comes back. The sizing tests rely on one rule: a buffer survives as long as its
 * padded shape fits, so they plant a marker value or remember the data pointer, size again and
 * look whether it is still there. The save tests build small images from formulas, save them into
 * a temporary folder, and read them through `load`, which uses FreeImage directly so that the
 * saving code is not checked against itself.
 */
#include "image/image_types.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "image/image_save.h"
#include "support/temp_dir.h"

namespace orvanta::image {
namespace {

TEST(ImageTypes, RoundUpTable) {
    struct Case {
        std::int32_t n, up4, up8;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 4, 8}, Case{4, 4, 8}, Case{5, 8, 8}, Case{8, 8, 8},
                         Case{9, 12, 16}, Case{640, 640, 640}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(roundUp4(c.n), c.up4);
        EXPECT_EQ(roundUp8(c.n), c.up8);
    }
}

TEST(ImageTypes, SizingKeepsTheBufferOnlyWhenTheShapeFits) {
    TImgWord img;
    // The result is the padded row length in words, 13 → 16. Only rows are padded; the height
    // stays 5.
    EXPECT_EQ(setSizeImgWord(img, 13, 5, false), 16);
    EXPECT_EQ(img.pixels.rows(), 5);
    EXPECT_EQ(img.pixels.rowLength(), 16);
    // Column 12 of row 4 is the last logical pixel. The marker shows later whether the content
    // outlived a sizing call.
    img.pixels[4][12] = 777;
    img.fits_exptime = 0.25f;
    img.fits_ccdtemp = -10.0f;
    const std::uint16_t* before = img.pixels.data();

    setSizeImgWord(img, 13, 5, false);
    EXPECT_EQ(img.pixels.data(), before);
    EXPECT_EQ(img.pixels[4][12], 777);
    // Sizing always forgets header values.
    EXPECT_EQ(img.fits_exptime, kExposureUnset);
    EXPECT_EQ(img.fits_ccdtemp, kCcdTempUnset);

    // 14 wide still pads to 16 words: same shape, same buffer.
    setSizeImgWord(img, 14, 5, false);
    EXPECT_EQ(img.pixels.data(), before);
    EXPECT_EQ(img.width, 14);

    // 17 no longer fits into 16 words, so rows grow to 24 and the marker is lost with the old
    // buffer.
    setSizeImgWord(img, 17, 5, false);
    EXPECT_EQ(img.pixels.rowLength(), 24);
    EXPECT_EQ(img.pixels[4][12], 0);  // a new buffer starts zeroed
    setSizeImgWord(img, 17, 6, false);
    EXPECT_EQ(img.pixels.rows(), 6);
}

TEST(ImageTypes, ClearingZeroesThePaddingToo) {
    TImgWord img;
    setSizeImgWord(img, 13, 2, false);
    img.pixels.fill(0xABCD);
    // The shape is unchanged, so the zeros have to come from the clear flag and not from a fresh
    // allocation.
    setSizeImgWord(img, 13, 2, true);
    for (int y = 0; y < 2; ++y) {
        // The padded row has 16 words, so columns 13 to 15 are checked along with the 13 logical
        // ones.
        for (std::uint16_t v : img.pixels.paddedRow(y)) EXPECT_EQ(v, 0);
    }

    TImgLongint longint;
    EXPECT_EQ(setSizeImgLongint(longint, 5, 3, false), 8);
    longint.pixels.fill(-1);
    setSizeImgLongint(longint, 5, 3, true);
    for (std::int32_t v : longint.pixels.paddedRow(2)) EXPECT_EQ(v, 0);
}

TEST(ImageTypes, FloatAndRgbSizes) {
    TImgSingleRGB single;
    setSizeImgSingleRGB(single, 5, 3);
    for (const TImgSingle* plane : {&single.R, &single.G, &single.B}) {
        EXPECT_EQ(plane->width, 5);
        EXPECT_EQ(plane->pixels.rowLength(), 8);
        EXPECT_EQ(plane->pixels.rows(), 3);
    }
    TImgWordRGB rgb;
    EXPECT_EQ(setSizeImgWordRGB(rgb, 9, 2), 16);
    EXPECT_EQ(rgb.B.pixels.rowLength(), 16);
    initImgWordRGB(rgb);
    EXPECT_EQ(rgb.width, 0);
    EXPECT_TRUE(rgb.G.pixels.empty());
}

TEST(ImageTypes, ContrastImageKeepsEverythingWhenTheSizeIsUnchanged) {
    TContrastImg img;
    setSizeContrastImg(img, 7, 3, 4, 5);
    EXPECT_EQ(img.pixels.rowLength(), 7);  // contrast rows are not padded
    img.errorW[1] = 2.5f;
    // Still 7 × 3, so the new error lengths 10 and 10 are ignored: the arrays keep 4 and 5 entries
    // and their values.
    setSizeContrastImg(img, 7, 3, 10, 10);
    EXPECT_EQ(img.errorW.size(), 4u);
    EXPECT_EQ(img.errorH.size(), 5u);
    EXPECT_EQ(img.errorW[1], 2.5f);
    // A new width rebuilds the error arrays as well, now with the requested lengths and zeroed.
    setSizeContrastImg(img, 8, 3, 10, 2);
    EXPECT_EQ(img.errorW.size(), 10u);
    EXPECT_EQ(img.errorW[1], 0.0f);
}

TEST(ImageTypes, CopyIsDeepAndLeavesThePaddingAlone) {
    TImgWord source;
    setSizeImgWord(source, 3, 2, true);
    source.pixels[1][2] = 42;
    // A width of 3 pads to 8 words, which makes column 5 a valid index outside the logical image.
    source.pixels[1][5] = 99;  // padding
    source.fits_exptime = 0.01f;
    source.fits_ccdtemp = -5.0f;

    TImgWord copy;
    copyImgWord(source, copy);
    EXPECT_NE(copy.pixels.data(), source.pixels.data());
    EXPECT_EQ(copy.pixels[1][2], 42);
    EXPECT_EQ(copy.pixels[1][5], 0);
    EXPECT_EQ(copy.fits_exptime, 0.01f);
    EXPECT_EQ(copy.fits_ccdtemp, -5.0f);
    source.pixels[1][2] = 1;
    EXPECT_EQ(copy.pixels[1][2], 42);

    // Copying an empty image shrinks the target to nothing, yet the header values still come
    // across.
    TImgWord empty;
    empty.fits_exptime = 3.0f;
    copyImgWord(empty, copy);
    EXPECT_EQ(copy.width, 0);
    EXPECT_EQ(copy.pixels.rows(), 0);
    EXPECT_EQ(copy.fits_exptime, 3.0f);
}

TEST(ImageTypes, InitResetsSquareFrames) {
    TSquareFrame square;
    square.avg = 12.0;
    square.width = 3;
    square.pixels.allocate(2, 4);
    initSquareFrame(square);
    EXPECT_EQ(square.avg, kAverageUnset);
    EXPECT_TRUE(square.pixels.empty());
}

// Reads a 16-bit file back through the image library, top row first.
struct Loaded {
    // These defaults are also what a failed load returns, so a test has to check the size before
    // it indexes `pixels`.
    FREE_IMAGE_TYPE type = FIT_UNKNOWN;
    int width = 0, height = 0;
    // Row by row without padding: pixel (x, y) is at y * width + x. Grey files repeat their value
    // in all three entries.
    std::vector<std::array<std::uint16_t, 3>> pixels;
};

Loaded load(const std::filesystem::path& file) {
    Loaded result;
    FIBITMAP* dib = FreeImage_Load(FreeImage_GetFileType(file.c_str()), file.c_str());
    if (dib == nullptr) return result;
    result.type = FreeImage_GetImageType(dib);
    result.width = static_cast<int>(FreeImage_GetWidth(dib));
    result.height = static_cast<int>(FreeImage_GetHeight(dib));
    for (int y = 0; y < result.height; ++y) {
        const BYTE* line = FreeImage_GetScanLine(dib, result.height - 1 - y);
        for (int x = 0; x < result.width; ++x) {
            if (result.type == FIT_RGB16) {
                const auto& p = reinterpret_cast<const FIRGB16*>(line)[x];
                result.pixels.push_back({p.red, p.green, p.blue});
            } else {
                const auto v = reinterpret_cast<const std::uint16_t*>(line)[x];
                result.pixels.push_back({v, v, v});
            }
        }
    }
    FreeImage_Unload(dib);
    return result;
}

TEST(ImageSave, RoundTripsGreyAndRgbAsTifAndPng) {
    testing::TempDir dir;
    TImgWord grey;
    setSizeImgWord(grey, 5, 3, true);
    // Every pixel gets its own value, so swapped rows or columns show up. Column 3 of row 1 holds
    // 20000 + 21 = 20021.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            grey.pixels[y][x] = static_cast<std::uint16_t>(y * 20000 + x * 7);
    grey.pixels[2][4] = 65535;

    TImgWordRGB rgb;
    setSizeImgWordRGB(rgb, 4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Red follows the column, green the row, and blue falls with both, so exchanged
            // channels or flipped rows cannot pass.
            rgb.R.pixels[y][x] = static_cast<std::uint16_t>(1000 + x);
            rgb.G.pixels[y][x] = static_cast<std::uint16_t>(30000 + y);
            rgb.B.pixels[y][x] = static_cast<std::uint16_t>(65535 - x - y);
        }

    for (const char* extension : {".tif", ".png"}) {
        SCOPED_TRACE(extension);
        const auto greyFile = dir.path() / (std::string("grey") + extension);
        ASSERT_TRUE(saveImgWord(grey, greyFile, false).ok);
        Loaded g = load(greyFile);
        EXPECT_EQ(g.type, FIT_UINT16);
        ASSERT_EQ(g.width, 5);
        ASSERT_EQ(g.height, 3);
        EXPECT_EQ(g.pixels[0][0], 0);
        EXPECT_EQ(g.pixels[1 * 5 + 3][0], 20021);
        EXPECT_EQ(g.pixels[2 * 5 + 4][0], 65535);

        const auto asRgbFile = dir.path() / (std::string("grey_rgb") + extension);
        // The last argument asks for an RGB file from a grey image: each pixel has its grey value
        // in all three channels.
        ASSERT_TRUE(saveImgWord(grey, asRgbFile, true).ok);
        Loaded gr = load(asRgbFile);
        EXPECT_EQ(gr.type, FIT_RGB16);
        EXPECT_EQ(gr.pixels[1 * 5 + 3], (std::array<std::uint16_t, 3>{20021, 20021, 20021}));

        const auto rgbFile = dir.path() / (std::string("rgb") + extension);
        ASSERT_TRUE(saveImgWordRGB(rgb, rgbFile).ok);
        Loaded c = load(rgbFile);
        ASSERT_EQ(c.width, 4);
        // Column 3 of row 1: 1000 + 3, 30000 + 1 and 65535 − 3 − 1.
        EXPECT_EQ(c.pixels[1 * 4 + 3], (std::array<std::uint16_t, 3>{1003, 30001, 65531}));
        EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
    }
}

TEST(ImageSave, RefusesEmptyImagesAndUnwritableTargets) {
    testing::TempDir dir;
    TImgWord empty;
    const auto file = dir.path() / "empty.tif";
    const SaveResult result = saveImgWord(empty, file, false);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Image height or width too small0 x 0" + file.string());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(saveImgWordRGB(TImgWordRGB{}, file).ok);

    TImgWord img;
    setSizeImgWord(img, 2, 2, true);
    EXPECT_FALSE(saveImgWord(img, dir.path() / "missing" / "x.tif", false).ok);
    // The folder exists this time; only the extension is one that names no picture format.
    EXPECT_FALSE(saveImgWord(img, dir.path() / "x.unknownext", false).ok);
}

}  // namespace
}  // namespace orvanta::image
