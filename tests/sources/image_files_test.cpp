/*
 * Tests how picture files are classified by name, listed from a folder in natural order and read
 * into 16-bit grey or colour images. Fixtures are drawn with FreeImage or saved by the program's
 * own writers into temporary folders, then read back and compared with values worked out by hand.
 * A SourceShape links the reads: a mono read with the flag true fills it in, and later reads with
 * the flag false, as well as colour reads, are handed that same shape. Several tests therefore
 * depend on the order of their calls. Failures come in two kinds, a plain false or a thrown error,
 * and the tests pin down which one applies.
 */
#include "sources/image_files.h"
#include "image/color_code.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/image_save.h"
#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

namespace fs = std::filesystem;
using image::TImgWord;
using image::TImgWordRGB;
using testing::TempDir;

// ---- fixtures written with the image library ---------------------------------------------

struct DibDeleter {
    // unique_ptr calls this for non-null pointers only, so a Dib can leave scope anywhere,
    // including through a failed ASSERT, without leaking the bitmap.
    void operator()(FIBITMAP* dib) const noexcept { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;
using Rgb8 = std::array<int, 3>;

// Our rows are top-down, the library's scan lines bottom-up.
BYTE* row(FIBITMAP* dib, int y) {
    return FreeImage_GetScanLine(dib, static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y);
}

// ASSERT_TRUE needs a function returning void, which is why this is separate from the writers that
// return a path. A failure leaves only this function: the writer still returns its path, and the
// test goes on to fail when it reads the file.
void save(FIBITMAP* dib, FREE_IMAGE_FORMAT format, const fs::path& file) {
    ASSERT_TRUE(FreeImage_Save(format, dib, file.c_str(), 0)) << file;
}

// An 8-bit picture; with `palette` its colours, else a grey ramp.
fs::path write8(const fs::path& file, FREE_IMAGE_FORMAT format, int width, int height,
                const std::function<int(int, int)>& index,
                const std::function<Rgb8(int)>& palette = nullptr) {
    // An 8-bit bitmap stores one palette index per pixel. All 256 palette entries are filled in
    // below, so any index a test produces has a defined colour.
    const Dib dib(FreeImage_Allocate(width, height, 8));
    RGBQUAD* colours = FreeImage_GetPalette(dib.get());
    for (int i = 0; i < 256; ++i) {
        const Rgb8 c = palette ? palette(i) : Rgb8{i, i, i};
        // c is in red, green, blue order, while RGBQUAD is initialised blue first, hence the
        // reversed subscripts.
        colours[i] =
            RGBQUAD{static_cast<BYTE>(c[2]), static_cast<BYTE>(c[1]), static_cast<BYTE>(c[0]), 0};
    }
    for (int y = 0; y < height; ++y) {
        // The cast keeps the low 8 bits, so an index function has to stay within 0 to 255 if the
        // test compares values afterwards.
        for (int x = 0; x < width; ++x) row(dib.get(), y)[x] = static_cast<BYTE>(index(x, y));
    }
    save(dib.get(), format, file);
    return file;
}

// A 24- or 32-bit colour picture.
fs::path writeRgb8(const fs::path& file, FREE_IMAGE_FORMAT format, int bpp, int width, int height,
                   const std::function<Rgb8(int, int)>& colour) {
    const Dib dib(FreeImage_Allocate(width, height, bpp));
    // Bytes per pixel: 3 for 24 bits, 4 for 32 bits. Only the latter has room for an alpha byte,
    // which is set to opaque below.
    const int step = bpp / 8;
    for (int y = 0; y < height; ++y) {
        BYTE* line = row(dib.get(), y);
        for (int x = 0; x < width; ++x) {
            const Rgb8 c = colour(x, y);
            // The FI_RGBA constants give the byte offset of a channel within a pixel, so the code
            // does not depend on the order in which the library stores them.
            line[x * step + FI_RGBA_RED] = static_cast<BYTE>(c[0]);
            line[x * step + FI_RGBA_GREEN] = static_cast<BYTE>(c[1]);
            line[x * step + FI_RGBA_BLUE] = static_cast<BYTE>(c[2]);
            if (step == 4) line[x * step + FI_RGBA_ALPHA] = 255;
        }
    }
    save(dib.get(), format, file);
    return file;
}

// Every pixel and every channel differs, so a flipped, mirrored or channel-swapped read
// cannot pass.
Rgb8 asymmetric(int x, int y) {
    // Pixel (0,0) is {10, 20, 230} and pixel (2,1) is {111, 122, 163}. In the 3 by 2 pictures
    // whose values are compared, every channel stays within 0 to 255. Larger pictures wrap in the
    // writer's BYTE cast, which does not matter where only size or readability is tested.
    return {10 + 50 * x + y, 20 + 100 * y + x, 230 - 30 * x - 7 * y};
}

// Pixels are addressed row first, as pixels[y][x]. The cast wraps at 65536, so value has to stay
// below that to be found again after a round trip.
TImgWord grey16(int width, int height, const std::function<int(int, int)>& value) {
    TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) img.pixels[y][x] = static_cast<std::uint16_t>(value(x, y));
    }
    return img;
}

// EXPECT is used because ASSERT cannot appear in a function that returns a value. The path is
// returned even when saving fails, and the failure is still recorded.
fs::path writeGrey16(const fs::path& file, int width, int height,
                     const std::function<int(int, int)>& value) {
    EXPECT_TRUE(image::saveImgWord(grey16(width, height, value), file, false).ok);
    return file;
}

// The expected luminance, using the Rec. 709 weights. They add up to 1, so full-scale input gives
// 65535 and the cast cannot overflow. Rounding is done once, on the sum: luma(65535, 32767.5, 0)
// is 13932.741 + 23435.316, which becomes 37368.
std::uint16_t luma(double r, double g, double b) {
    return static_cast<std::uint16_t>(std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b));
}

// ---- classification, order, scanning -------------------------------------------------------

TEST(ImageFiles, ClassifyByExtension) {
    // An empty folderClass means that no class has been settled yet; an empty expected means the
    // name is rejected.
    struct Case {
        const char* name;
        const char* folderClass;
        const char* expected;
    };
    // With no folder class the candidates are tried in order, so "a.tiff" becomes "tif". With one,
    // the name is tested against that class alone: "a.fits" passes as "fit" because ".fit" occurs
    // in it, while "a.fit" fails as "fits" and "a.jpeg" fails as "jpg".
    for (const Case c : {
             Case{"a.fit", "", "fit"},
             Case{"a.FITS", "", "fit"},  // ".fit" is tried first and occurs in ".fits"
             Case{"a.fits", "fit", "fit"},
             Case{"a.fits", "fits", "fits"},
             Case{"a.fit", "fits", ""},
             Case{"a.fts", "", "fts"},
             Case{"a.tiff", "", "tif"},
             Case{"a.tiff", "tiff", "tiff"},
             Case{"a.JPG", "", "jpg"},
             Case{"a.jpeg", "", "jpeg"},
             Case{"a.jpeg", "jpg", ""},
             Case{"a.png", "tif", ""},
             Case{"a.Bmp", "bmp", "bmp"},
             Case{"  frame 7.png \t", "", "png"},  // the name is trimmed first
             Case{"a.png.txt", "", ""},
             Case{"png", "", ""},
             Case{"dir.png/file", "", ""},
             Case{"", "", ""},
         }) {
        SCOPED_TRACE(std::string(c.name) + " in '" + c.folderClass + "'");
        EXPECT_EQ(classifyImageFile(c.name, c.folderClass), c.expected);
    }
    EXPECT_TRUE(isFitsClass("fit") && isFitsClass("fits") && isFitsClass("fts"));
    EXPECT_FALSE(isFitsClass("tif") || isFitsClass("png") || isFitsClass(""));
}

TEST(ImageFiles, NaturalOrder) {
    // sign is the expected order of a against b: -1 when a comes first, 0 only when both names are
    // identical.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Runs of digits compare as numbers and the rest without regard to case. Names that still tie
    // fall back to byte order, so two different names never compare equal here and the sorted
    // order is well defined.
    for (const Case c : {
             Case{"img2.fit", "img10.fit", -1},
             Case{"IMG2.fit", "img10.fit", -1},
             Case{"Frame.png", "frame.png", -1},  // equal but for case: byte order decides
             Case{"frame.png", "frame.png", 0},
             Case{"a", "B", -1},
             Case{"a", "ab", -1},
             Case{"a9b", "a10a", -1},
             Case{"a10b", "a10a", 1},
             Case{"x007", "x8", -1},
             Case{"x07", "x7", -1},  // same value: byte order decides
             Case{"0", "00", -1},
             // Far beyond 64 bits: by length, then digit by digit.
             Case{"f99999999999999999999999999", "f100000000000000000000000000", -1},
             Case{"f18446744073709551617", "f18446744073709551616", 1},
             Case{"f00000000000000000000000001x", "f2", -1},
             Case{"1.png", "a.png", -1},
         }) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Reduces the result to -1, 0 or 1, because the test relies on the sign of compareNatural
        // and not on its size.
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(compareNatural(c.a, c.b)), c.sign);
        // Swapping the arguments must flip the sign; a comparison without this property would
        // break sorting.
        EXPECT_EQ(sign(compareNatural(c.b, c.a)), -c.sign);
    }
}

// c.tif is written first, yet the class is "png": the first file is the first in natural order,
// a.png. Files of another class are then dropped, and b.PNG keeps its capitals.
TEST(ImageFiles, ScanTakesTheClassOfTheFirstFileAndKeepsNamesAsListed) {
    TempDir dir;
    for (const char* name : {"c.tif", "b.PNG", "a.png", "notes.txt", "README"})
        dir.write(name, "x");
    fs::create_directory(dir.path() / "aa.png");  // a directory is never a frame
    dir.write("sub/0.png", "x");

    const ScannedFolder folder = scanImageFolder(dir.path());
    EXPECT_EQ(folder.ext, "png");
    // sub/0.png would sort ahead of everything here, so its absence shows that the scan does not
    // descend into subfolders.
    EXPECT_EQ(folder.files, (std::vector<std::string>{"a.png", "b.PNG"}));
}

TEST(ImageFiles, ScanSortsNaturally) {
    TempDir dir;
    for (const char* name : {"frame10.fit", "frame2.fits", "frame1.fit", "frame1.png",
                             "f123456789012345678901234567890.fit", "f99.FIT", "f0099.fit"}) {
        dir.write(name, "x");
    }
    const ScannedFolder folder = scanImageFolder(dir.path());
    EXPECT_EQ(folder.ext, "fit");
    // The numbers 0099 and 99 are equal, so byte order puts f0099.fit first. The 30-digit number
    // sorts after both, and digits sort before the "r" of "frame". frame2.fits belongs to class
    // "fit", whereas frame1.png does not and is left out.
    EXPECT_EQ(folder.files, (std::vector<std::string>{"f0099.fit", "f99.FIT",
                                                      "f123456789012345678901234567890.fit",
                                                      "frame1.fit", "frame2.fits", "frame10.fit"}));
}

TEST(ImageFiles, ScanOfAnEmptyOrMissingFolderFindsNothing) {
    TempDir dir;
    dir.write("notes.txt", "x");
    // Three ways of having no frames: a folder without pictures, a path that does not exist, and a
    // path that is a file. None of them may throw.
    for (const fs::path& path : {dir.path(), dir.path() / "missing", dir.path() / "notes.txt"}) {
        SCOPED_TRACE(path);
        const ScannedFolder folder = scanImageFolder(path);
        EXPECT_EQ(folder.ext, "");
        EXPECT_TRUE(folder.files.empty());
    }
}

// ---- reading frames -------------------------------------------------------------------------

TEST(ImageFiles, HeaderSetsTheSourceShape) {
    TempDir dir;
    const auto& d = dir.path();
    const auto colour = [](int x, int y) { return asymmetric(x, y); };
    const auto grey = [](int x, int y) { return 3 * x + y; };
    struct Case {
        fs::path file;
        const char* imageClass;
        std::int32_t colorType, numChannels;
    };
    // Building this table also writes the files, since each writer returns the path it was given.
    const Case cases[] = {
        {write8(d / "grey.png", FIF_PNG, 5, 3, grey), "png", kColorUndecidedMono, 1},
        {writeRgb8(d / "rgb.png", FIF_PNG, 24, 5, 3, colour), "png", kColorUndecidedColour, 3},
        {writeRgb8(d / "rgba.png", FIF_PNG, 32, 5, 3, colour), "png", kColorUndecidedColour, 3},
        {writeRgb8(d / "rgb.jpg", FIF_JPEG, 24, 5, 3, colour), "jpg", kColorUndecidedColour, 3},
        {write8(d / "grey.jpeg", FIF_JPEG, 5, 3, grey), "jpeg", kColorUndecidedMono, 1},
        {writeGrey16(d / "grey16.tif", 5, 3, grey), "tif", kColorUndecidedMono, 1},
        // Every bitmap counts as colour, even one of palette indices.
        {write8(d / "index.bmp", FIF_BMP, 5, 3, grey), "bmp", kColorUndecidedColour, 3},
        {writeRgb8(d / "rgb.bmp", FIF_BMP, 24, 5, 3, colour), "bmp", kColorUndecidedColour, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename());
        // A fresh shape for each case, so that the values checked below can only come from this
        // file's read.
        SourceShape source;
        TImgWord img;
        ASSERT_TRUE(readImageFileMono(c.file, c.imageClass, img, true, source));
        EXPECT_EQ(source.width, 5);
        EXPECT_EQ(source.height, 3);
        EXPECT_EQ(source.colorType, c.colorType);
        EXPECT_EQ(source.numChannels, c.numChannels);
        EXPECT_EQ(img.width, 5);
        EXPECT_EQ(img.height, 3);
    }
}

TEST(ImageFiles, GreyPngIsScaledAndNeverColour) {
    TempDir dir;
    const fs::path file = write8(dir.path() / "g.png", FIF_PNG, 4, 3, [](int x, int y) {
        // The formula alone would give 110 in this corner. Setting it to 255 tests full scale and
        // also marks the corner, so a flipped picture is noticed.
        return x == 3 && y == 2 ? 255 : 10 * x + 40 * y;  // top-down, 255 at the bottom right
    });
    SourceShape source;
    TImgWord img;
    ASSERT_TRUE(readImageFileMono(file, "png", img, true, source));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int v = x == 3 && y == 2 ? 255 : 10 * x + 40 * y;
            // Multiplying by 257 maps 0 to 255 exactly onto 0 to 65535: 255 becomes 65535 and 10
            // becomes 2570.
            EXPECT_EQ(img.pixels[y][x], v * 257) << x << "," << y;
        }
    }
    TImgWordRGB rgb;
    // For a grey file the colour read returns false instead of filling three equal channels.
    EXPECT_FALSE(readImageFileRGB(file, "png", rgb, source));
}

TEST(ImageFiles, Grey16TiffRoundTripsExactly) {
    TempDir dir;
    // Spreads values over the 16-bit range, with (1,0) at 7919 and (0,1) at 104729 % 65536 =
    // 39193, so a loss of low bits or a mix-up of rows and columns shows.
    const auto value = [](int x, int y) { return (x * 7919 + y * 104729) % 65536; };
    const fs::path file = writeGrey16(dir.path() / "g.tif", 7, 5, value);
    SourceShape source;
    TImgWord img;
    ASSERT_TRUE(readImageFileMono(file, "tif", img, true, source));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(img.pixels[y][x], value(x, y)) << x << "," << y;
    }
}

TEST(ImageFiles, ColourPicturesKeepOrientationAndChannelOrder) {
    TempDir dir;
    for (const int bpp : {24, 32}) {
        SCOPED_TRACE(bpp);
        const fs::path file = writeRgb8(dir.path() / ("c" + std::to_string(bpp) + ".png"), FIF_PNG,
                                        bpp, 3, 2, asymmetric);
        SourceShape source;
        TImgWord mono;
        // The mono read comes first because it fills in source, which the colour read below is
        // given.
        ASSERT_TRUE(readImageFileMono(file, "png", mono, true, source));
        TImgWordRGB rgb;
        ASSERT_TRUE(readImageFileRGB(file, "png", rgb, source));
        ASSERT_EQ(rgb.width, 3);
        ASSERT_EQ(rgb.height, 2);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const Rgb8 c = asymmetric(x, y);
                // The two reads scale 8-bit samples differently. A red of 10 becomes 10 * 256 +
                // 255 = 2815 in the colour image, but enters the luminance as 10 * 257 = 2570.
                // Pixel (0,0) thus has a grey value of luma(2570, 5140, 59110) = 8490. The
                // expectations are the same for 24 and 32 bits, so alpha has no influence.
                EXPECT_EQ(rgb.R.pixels[y][x], c[0] * 256 + 255);
                EXPECT_EQ(rgb.G.pixels[y][x], c[1] * 256 + 255);
                EXPECT_EQ(rgb.B.pixels[y][x], c[2] * 256 + 255);
                EXPECT_EQ(mono.pixels[y][x], luma(c[0] * 257, c[1] * 257, c[2] * 257));
            }
        }
    }
}

TEST(ImageFiles, Colour16RoundTripsAndGivesLuminance) {
    TempDir dir;
    TImgWordRGB written;
    image::setSizeImgWordRGB(written, 3, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // The three formulas stay within 16 bits: red reaches at most 41001, green falls to
            // 35533 at the lowest and blue reaches 9607.
            written.R.pixels[y][x] = static_cast<std::uint16_t>(1000 + 20000 * x + y);
            written.G.pixels[y][x] = static_cast<std::uint16_t>(65535 - 30000 * y - x);
            written.B.pixels[y][x] = static_cast<std::uint16_t>(7 + 300 * x + 9000 * y);
        }
    }
    for (const char* name : {"c16.tif", "c16.png"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir.path() / name;
        ASSERT_TRUE(image::saveImgWordRGB(written, file).ok);
        // Drops the leading dot, as image classes are written without it: ".tif" becomes "tif".
        const std::string imageClass = file.extension().string().substr(1);
        SourceShape source;
        TImgWord mono;
        ASSERT_TRUE(readImageFileMono(file, imageClass, mono, true, source));
        EXPECT_EQ(source.colorType, kColorUndecidedColour);
        TImgWordRGB rgb;
        ASSERT_TRUE(readImageFileRGB(file, imageClass, rgb, source));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const int r = written.R.pixels[y][x];
                const int g = written.G.pixels[y][x];
                const int b = written.B.pixels[y][x];
                // 16-bit samples must come back unchanged, without the scaling used for 8-bit
                // files. Pixel (0,0) holds 1000, 65535 and 7, and its luminance is 47084.
                EXPECT_EQ(rgb.R.pixels[y][x], r);
                EXPECT_EQ(rgb.G.pixels[y][x], g);
                EXPECT_EQ(rgb.B.pixels[y][x], b);
                EXPECT_EQ(mono.pixels[y][x], luma(r, g, b));
            }
        }
    }
}

TEST(ImageFiles, FloatSamplesAreClampedToTheUnitRange) {
    TempDir dir;
    constexpr std::array<float, 7> kSamples{-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 3.0f, NAN};
    // Samples are clamped to 0 to 1, multiplied by 65535 and rounded: 0.25 gives 16383.75 and so
    // 16384, and 0.5 gives 32767.5 and so 32768. NaN counts as 0.
    constexpr std::array<int, 7> kExpected{0, 0, 16384, 32768, 65535, 65535, 0};
    const Dib dib(FreeImage_AllocateT(FIT_FLOAT, 7, 1));
    // The scan line is raw bytes; for a FIT_FLOAT bitmap it holds one float per pixel.
    auto* line = reinterpret_cast<float*>(row(dib.get(), 0));
    for (std::size_t i = 0; i < kSamples.size(); ++i) line[i] = kSamples[i];
    const fs::path file = dir.path() / "f.tif";
    save(dib.get(), FIF_TIFF, file);

    SourceShape source;
    TImgWord img;
    ASSERT_TRUE(readImageFileMono(file, "tif", img, true, source));
    EXPECT_EQ(source.colorType, kColorUndecidedMono);
    for (std::size_t i = 0; i < kSamples.size(); ++i) {
        EXPECT_EQ(img.pixels[0][i], kExpected[i]) << kSamples[i];
    }

    // Colour: each channel clamped on its own; the luminance uses the unrounded channels.
    const Dib colour(FreeImage_AllocateT(FIT_RGBF, 2, 1));
    auto* pixels = reinterpret_cast<FIRGBF*>(row(colour.get(), 0));
    // Covers a channel above the range, one inside it and one below it within a single pixel, so
    // clamping one channel must not disturb its neighbours.
    pixels[0] = FIRGBF{1.5f, 0.5f, -1.0f};
    pixels[1] = FIRGBF{NAN, 0.25f, 1.0f};
    const fs::path colourFile = dir.path() / "rgbf.tif";
    save(colour.get(), FIF_TIFF, colourFile);
    ASSERT_TRUE(readImageFileMono(colourFile, "tif", img, true, source));
    EXPECT_EQ(source.colorType, kColorUndecidedColour);
    EXPECT_EQ(img.pixels[0][0], luma(65535.0, 32767.5, 0.0));
    EXPECT_EQ(img.pixels[0][1], luma(0.0, 16383.75, 65535.0));
    TImgWordRGB rgb;
    ASSERT_TRUE(readImageFileRGB(colourFile, "tif", rgb, source));
    EXPECT_EQ(rgb.R.pixels[0][0], 65535);
    EXPECT_EQ(rgb.G.pixels[0][0], 32768);
    EXPECT_EQ(rgb.B.pixels[0][0], 0);
    EXPECT_EQ(rgb.R.pixels[0][1], 0);
    EXPECT_EQ(rgb.G.pixels[0][1], 16384);
    EXPECT_EQ(rgb.B.pixels[0][1], 65535);
}

TEST(ImageFiles, PalettePngShowsItsColoursAsGrey) {
    TempDir dir;
    // Index 0 is white and 1 black: the palette, not the index, gives the grey value.
    const fs::path file = write8(
        dir.path() / "p.png", FIF_PNG, 2, 1, [](int x, int) { return x; },
        [](int i) {
            // Reading the indices themselves would give 0 and 257, the reverse of the brightness
            // order expected below.
            return i == 0 ? Rgb8{255, 255, 255} : Rgb8{0, 0, 0};
        });
    SourceShape source;
    TImgWord img;
    ASSERT_TRUE(readImageFileMono(file, "png", img, true, source));
    // A palette whose entries are all grey leaves the picture mono.
    EXPECT_EQ(source.colorType, kColorUndecidedMono);
    EXPECT_EQ(img.pixels[0][0], 65535);
    EXPECT_EQ(img.pixels[0][1], 0);
}

TEST(ImageFiles, BitmapsFollowTheirOwnRules) {
    TempDir dir;
    // A palette that is nothing like the indices: it must not be applied.
    const fs::path indexed = write8(
        dir.path() / "i.bmp", FIF_BMP, 3, 2, [](int x, int y) { return 100 * y + 70 * x + 1; },
        [](int i) {
            return Rgb8{255 - i, i / 2, 7};
        });
    SourceShape source;
    TImgWord mono;
    TImgWordRGB rgb;
    ASSERT_TRUE(readImageFileMono(indexed, "bmp", mono, true, source));
    ASSERT_TRUE(readImageFileRGB(indexed, "bmp", rgb, source));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Bitmaps scale by 256, not 257. Index 1 gives 256, and the largest index used, 241,
            // gives 61696. The colour read repeats the same index value in all three channels.
            const int expected = (100 * y + 70 * x + 1) * 256;
            EXPECT_EQ(mono.pixels[y][x], expected) << x << "," << y;
            EXPECT_EQ(rgb.R.pixels[y][x], expected);
            EXPECT_EQ(rgb.G.pixels[y][x], expected);
            EXPECT_EQ(rgb.B.pixels[y][x], expected);
        }
    }

    const fs::path colour = writeRgb8(dir.path() / "c.bmp", FIF_BMP, 24, 3, 2, asymmetric);
    ASSERT_TRUE(readImageFileMono(colour, "bmp", mono, true, source));
    ASSERT_TRUE(readImageFileRGB(colour, "bmp", rgb, source));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const Rgb8 c = asymmetric(x, y);
            // The integer weights 70, 156 and 30 add up to 256, so white would give 255 * 256 =
            // 65280. Pixel (0,0) gives 700 + 3120 + 6900 = 10720.
            EXPECT_EQ(mono.pixels[y][x], c[0] * 70 + c[1] * 156 + c[2] * 30);
            EXPECT_EQ(rgb.R.pixels[y][x], c[0] * 256);
            EXPECT_EQ(rgb.G.pixels[y][x], c[1] * 256);
            EXPECT_EQ(rgb.B.pixels[y][x], c[2] * 256);
        }
    }

    // The colour read takes the bitmap's own size, whatever the source says.
    const fs::path wide = writeRgb8(dir.path() / "w.bmp", FIF_BMP, 24, 6, 1, asymmetric);
    // source still describes the 3 by 2 picture read above, yet the 6 by 1 bitmap is accepted.
    // Other formats refuse such a mismatch, as the PNG in FrameOfAnotherSizeIsInconsistent shows.
    ASSERT_TRUE(readImageFileRGB(wide, "bmp", rgb, source));
    EXPECT_EQ(rgb.width, 6);
    EXPECT_EQ(rgb.height, 1);
}

TEST(ImageFiles, BitmapErrors) {
    TempDir dir;
    const fs::path deep = writeRgb8(dir.path() / "d.bmp", FIF_BMP, 32, 3, 2, asymmetric);
    const fs::path other = writeRgb8(dir.path() / "o.bmp", FIF_BMP, 24, 4, 2, asymmetric);
    const fs::path missing = dir.path() / "missing.bmp";
    SourceShape source;
    TImgWord img;
    // The mono read throws for an unsupported depth, while the colour read of the same file
    // further down just returns false.
    try {
        (void)readImageFileMono(deep, "bmp", img, true, source);
        ADD_FAILURE() << "a 32-bit bitmap was read";
    } catch (const ImageFolderError& e) {
        EXPECT_STREQ(e.what(), "Invalid Bitmap pixel format, only pf8 and pf24 are supported.");
    }
    TImgWordRGB rgb;
    EXPECT_FALSE(readImageFileRGB(deep, "bmp", rgb, source));

    // With the flag false the bitmap is checked against source instead of defining it. No read has
    // succeeded so far, so the 4 by 2 size does not match.
    try {
        (void)readImageFileMono(other, "bmp", img, false, source);
        ADD_FAILURE() << "a bitmap of another size was read";
    } catch (const ImageFolderError& e) {
        EXPECT_STREQ(e.what(), "Bitmap width/height inconsistent");
    }

    // Not a folder error: the folder keeps its files.
    try {
        (void)readImageFileMono(missing, "bmp", img, false, source);
        ADD_FAILURE() << "a missing bitmap was read";
    } catch (const ImageFolderError&) {
        // Handlers are tried in order, so an ImageFolderError is caught here and reported, even if
        // it would also match InputError below.
        ADD_FAILURE() << "a missing bitmap is not a folder error";
    } catch (const InputError& e) {
        EXPECT_EQ(e.what(), "File not found " + missing.string());
    }
    // None of the three throwing reads may have given the image a size.
    EXPECT_EQ(img.width, 0);
    EXPECT_FALSE(readImageFileRGB(missing, "bmp", rgb, source));
}

TEST(ImageFiles, FrameOfAnotherSizeIsInconsistent) {
    TempDir dir;
    const auto grey = [](int x, int y) { return 1000 * x + y; };
    const fs::path frames[] = {writeGrey16(dir.path() / "1.tif", 6, 4, grey),
                               writeGrey16(dir.path() / "2.tif", 6, 4, grey),
                               writeGrey16(dir.path() / "3.tif", 5, 4, grey)};
    SourceShape source;
    TImgWord img;
    // The first frame defines the 6 by 4 shape. The second matches it, and the third, one column
    // narrower, has to be refused.
    ASSERT_TRUE(readImageFileMono(frames[0], "tif", img, true, source));
    ASSERT_TRUE(readImageFileMono(frames[1], "tif", img, false, source));
    try {
        (void)readImageFileMono(frames[2], "tif", img, false, source);
        ADD_FAILURE() << "a frame of another size was read";
    } catch (const ImageFolderError& e) {
        EXPECT_STREQ(e.what(),
                     "Image width/height inconsistent! Only images with same dimensions should be "
                     "opened!");
    }
    // The frame keeps the source's size, so a caller holding it sees no foreign shape.
    EXPECT_EQ(img.width, 6);
    EXPECT_EQ(img.height, 4);

    // A colour read of another size is simply not done.
    TempDir colourDir;
    // 5 by 4 against a source of 6 by 4. Unlike the mono read above, the colour read reports this
    // by returning false and does not throw.
    const fs::path small = writeRgb8(colourDir.path() / "s.png", FIF_PNG, 24, 5, 4, asymmetric);
    TImgWordRGB rgb;
    EXPECT_FALSE(readImageFileRGB(small, "png", rgb, source));
}

// A PNG chunk's CRC, to forge a header that the decoder accepts.
std::uint32_t pngCrc(const std::string& bytes) {
    // The standard bitwise CRC-32 used by PNG: start with all ones, shift right through the
    // reflected polynomial, and complement at the end.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        // The cast to an unsigned byte matters where char is signed: a byte of 0x80 or more would
        // otherwise be sign-extended and disturb the upper 24 bits.
        crc ^= static_cast<std::uint8_t>(ch);
        // The bracket 0u - (crc & 1u) is a mask: all ones when the low bit is set, else zero, so
        // the polynomial is applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
    // Overwrites four existing bytes, highest first, and does not grow the string, so at + 3 must
    // lie inside it. 20000 is 0x4E20 and is stored as 00 00 4E 20.
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
}

TEST(ImageFiles, UnreadableFilesGiveFalseQuietly) {
    TempDir dir;
    const fs::path good = writeRgb8(dir.path() / "good.png", FIF_PNG, 24, 40, 30, asymmetric);
    const std::string bytes = TempDir::read(good);
    // Fatal, because the offsets used below reach up to byte 32.
    ASSERT_GT(bytes.size(), 100u);
    // IHDR right after the 8-byte signature: length, "IHDR", width, height, ..., CRC.
    std::uint32_t storedCrc = 0;
    // The CRC sits at offset 29: 8 bytes of signature, 4 of length, 4 of type and 13 of header
    // data. It covers the type and the data, hence the 17 bytes from offset 12.
    for (int k = 0; k < 4; ++k)
        storedCrc = storedCrc << 8 | static_cast<std::uint8_t>(bytes[29 + k]);
    ASSERT_EQ(pngCrc(bytes.substr(12, 17)), storedCrc);  // the forgery below is accepted
    std::string huge = bytes;
    // Claims 20000 by 20000 pixels, 1.2 billion bytes at 24 bits, in a file that holds data for 40
    // by 30. The checksum has to be computed last, after both sizes are in place, or the file
    // would be rejected for its checksum instead.
    putBigEndian(huge, 16, 20000);
    putBigEndian(huge, 20, 20000);
    putBigEndian(huge, 29, pngCrc(huge.substr(12, 17)));
    const std::string tiff = TempDir::read(
        writeGrey16(dir.path() / "t.tif", 40, 30, [](int x, int y) { return x * y; }));
    const fs::path bitmap = writeRgb8(dir.path() / "b.bmp", FIF_BMP, 24, 4, 4, asymmetric);
    const fs::path bitmapAsPng = dir.path() / "bitmap.png";
    fs::copy_file(bitmap, bitmapAsPng);

    const fs::path pipe = dir.path() / "pipe.png";
    // Opening a pipe for reading waits until someone opens it for writing, and nobody does here.
    // The read must therefore recognise that this is not a regular file before opening it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    struct Case {
        fs::path file;
        const char* imageClass;
    };
    // The image class passed in selects the reader, whatever the file contains. That is why the
    // intact good.png fails as "fit" and a valid bitmap fails as "png".
    const Case cases[] = {
        {dir.write("garbage.png", std::string(300, '\x5A')), "png"},
        {dir.write("empty.png", ""), "png"},
        {dir.write("signature.png", bytes.substr(0, 8)), "png"},
        {dir.write("truncated.png", bytes.substr(0, bytes.size() / 2)), "png"},
        {dir.write("huge.png", huge), "png"},
        {dir.write("truncated.tif", tiff.substr(0, tiff.size() / 2)), "tif"},
        {dir.write("garbage.jpg", "\xFF\xD8\xFF\xE0 not really"), "jpg"},
        {dir.write("garbage.bmp", "BM garbage"), "bmp"},
        {bitmapAsPng, "png"},  // only TIFF, PNG and JPEG reach the image library
        {dir.path() / "missing.png", "png"},
        {dir.path(), "png"},
        {pipe, "png"},  // would block forever if opened
        {good, "fit"},  // FITS files have their own reader
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename());
        ::testing::internal::CaptureStderr();
        // Recognisable starting values. The flag true lets a successful read overwrite them, so
        // finding them unchanged below shows that the failed reads left the shape alone.
        SourceShape source{7, 5, image::kColorGrey, 1};
        TImgWord img;
        TImgWordRGB rgb;
        // EXPECT rather than ASSERT: leaving early would skip GetCapturedStderr, which ends the
        // capture, and the next capture could not start.
        EXPECT_FALSE(readImageFileMono(c.file, c.imageClass, img, true, source));
        EXPECT_FALSE(readImageFileRGB(c.file, c.imageClass, rgb, source));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(source.width, 7);  // a failed read defines nothing
        EXPECT_EQ(source.colorType, image::kColorGrey);
    }
}

TEST(ImageFiles, TiffReadsLeaveTheConsoleQuiet) {
    // The system libtiff reports tags the image library asks about on stderr by default.
    TempDir dir;
    // Written before the capture begins, so that only output from the read is counted.
    const fs::path file = writeGrey16(dir.path() / "q.tif", 4, 4, [](int x, int) { return x; });
    ::testing::internal::CaptureStderr();
    SourceShape source;
    TImgWord img;
    EXPECT_TRUE(readImageFileMono(file, "tif", img, true, source));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orvanta::sources
