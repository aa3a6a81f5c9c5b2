#include "image/picture_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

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
    EXPECT_FALSE(fs::exists(dir.path() / "ramp.png.part"));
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
    EXPECT_FALSE(fs::exists(dir.path() / "ramp.jpg.part"));
}

}  // namespace
}  // namespace orvanta::image
