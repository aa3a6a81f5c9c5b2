#include "image/picture_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "image/dib.h"
#include "support/temp_dir.h"

namespace orvanta::image {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A 16-bit grey picture with a ramp, bottom row first as the library keeps it.
Dib greyRamp(unsigned width, unsigned height) {
    Dib dib(FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width), static_cast<int>(height), 16));
    for (unsigned y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(FreeImage_GetScanLine(dib.get(), y));
        for (unsigned x = 0; x < width; ++x) row[x] = static_cast<std::uint16_t>(1000 * y + x);
    }
    return dib;
}

TEST(PictureFile, SaveWritesTheWholePictureOrNothing) {
    const TempDir dir;
    const Dib ramp = greyRamp(5, 3);
    const fs::path png = dir.write("ramp.png", "old");
    const PictureSaveResult saved = savePicture(ramp.get(), FIF_PNG, PNG_DEFAULT, png);
    ASSERT_TRUE(saved.ok) << saved.error.message();
    EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
    const Dib back(FreeImage_Load(FIF_PNG, png.c_str(), 0));
    ASSERT_TRUE(back);
    ASSERT_EQ(FreeImage_GetImageType(back.get()), FIT_UINT16);
    EXPECT_EQ(FreeImage_GetWidth(back.get()), 5u);
    EXPECT_EQ(reinterpret_cast<std::uint16_t*>(FreeImage_GetScanLine(back.get(), 2))[4], 2004);

    // No folder to write in: the system's error, no file.
    const PictureSaveResult missing =
        savePicture(ramp.get(), FIF_PNG, PNG_DEFAULT, dir.path() / "none" / "x.png");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.value(), ENOENT);

    // A picture the encoder refuses (16-bit grey as JPEG): no system error, nothing left.
    const fs::path jpg = dir.write("ramp.jpg", "old");
    const PictureSaveResult refused = savePicture(ramp.get(), FIF_JPEG, JPEG_DEFAULT, jpg);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error);
    EXPECT_EQ(TempDir::read(jpg), "old");
    EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
}

// A blank picture of width × height written as `format` to `name`: 24-bit colour, or 1-bit
// for WBMP, which knows no other depth.
fs::path blankPicture(const TempDir& dir, const std::string& name, FREE_IMAGE_FORMAT format,
                      unsigned width, unsigned height) {
    const Dib dib(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height),
                                     format == FIF_WBMP ? 1 : 24));
    const fs::path file = dir.path() / name;
    EXPECT_TRUE(savePicture(dib.get(), format, 0, file).ok);
    return file;
}

TEST(PictureFile, LoadReadsOnlyTheFormatsAllowed) {
    const TempDir dir;
    const fs::path png = blankPicture(dir, "frame.png", FIF_PNG, 4, 2);
    // Content decides, not the name: a PNG named .bmp is a PNG.
    const fs::path renamed = dir.path() / "frame.bmp";
    fs::copy_file(png, renamed);
    // WBMP files carry no signature: only their name tells what they are.
    const fs::path wbmp = blankPicture(dir, "frame.wbmp", FIF_WBMP, 4, 2);
    const fs::path text = dir.write("frame.tif", "not a picture");
    ::mkfifo((dir.path() / "pipe.png").c_str(), 0600);

    struct Case {
        const char* name;
        fs::path file;
        PictureLoadOptions options;
        bool loads;
    };
    const std::vector<Case> cases{
        {"PNG, any format", png, {}, true},
        {"PNG, PNG allowed", png, {.formats = {FIF_PNG}}, true},
        {"PNG, only TIFF allowed", png, {.formats = {FIF_TIFF}}, false},
        {"PNG named .bmp, BMP allowed", renamed, {.formats = {FIF_BMP}}, false},
        {"PNG named .bmp, PNG allowed", renamed, {.formats = {FIF_PNG}}, true},
        {"WBMP, by content", wbmp, {}, false},
        {"WBMP, by name too", wbmp, {.byExtension = true}, true},
        {"WBMP by name, not allowed", wbmp, {.formats = {FIF_PNG}, .byExtension = true}, false},
        {"text named .tif, by name too", text, {.byExtension = true}, false},
        {"missing file", dir.path() / "missing.png", {.byExtension = true}, false},
        {"a folder", dir.path(), {.byExtension = true}, false},
        {"a named pipe is never opened", dir.path() / "pipe.png", {.byExtension = true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Dib dib = loadPicture(c.file, c.options);
        EXPECT_EQ(static_cast<bool>(dib), c.loads);
        if (dib) {
            EXPECT_EQ(FreeImage_GetWidth(dib.get()), 4u);
        }
    }
}

TEST(PictureFile, LoadRefusesPicturesOverTheLimits) {
    const TempDir dir;
    // 5 × 3 pixels; as a 24-bit DIB rows of 16 bytes, 48 bytes in all.
    const fs::path png = blankPicture(dir, "small.png", FIF_PNG, 5, 3);
    const fs::path bmp = blankPicture(dir, "small.bmp", FIF_BMP, 5, 3);
    // The library cannot read a WBMP header alone: only the decoded size is checked.
    const fs::path wbmp = blankPicture(dir, "small.wbmp", FIF_WBMP, 5, 3);
    struct Case {
        const char* name;
        PictureLimits limits;
        bool loads;
    };
    const std::vector<Case> cases{
        {"no limits", {}, true},
        {"pixels at the limit", {.maxPixels = 15}, true},
        {"pixels over the limit", {.maxPixels = 14}, false},
        {"sides at the limit", {.maxSide = 5}, true},
        {"width over the limit", {.maxSide = 4}, false},
        {"DIB bytes at the limit", {.maxDib24Bytes = 48}, true},
        {"DIB bytes over the limit", {.maxDib24Bytes = 47}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& file : {png, bmp, wbmp}) {
            SCOPED_TRACE(file.filename().string());
            const PictureLoadOptions options{.byExtension = true, .limits = c.limits};
            EXPECT_EQ(static_cast<bool>(loadPicture(file, options)), c.loads);
        }
    }
}

}  // namespace
}  // namespace orvanta::image
