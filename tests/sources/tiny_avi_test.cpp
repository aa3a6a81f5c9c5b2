/*
 * These tests drive TTinyAvi as a reader of image folders: folders are registered, filled by a
 * scan or by hand, made active and then read frame by frame. They check how a folder splits into
 * containers, when a frame comes from the buffer instead of the disk, and what a frame of another
 * size does to the folder. The last one covers colour type overrides and the switch from images to
 * a movie file.
 */
#include "sources/tiny_avi.h"

#include <gtest/gtest.h>

#include "base/input_error.h"
#include "image/image_save.h"
#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

image::TImgWord greyFrame(std::int32_t width, std::int32_t height, std::uint16_t value) {
    image::TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (std::int32_t y = 0; y < height; ++y) {
        for (auto& v : image::row(img, y)) v = value;
    }
    return img;
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
// calling test.
void writePng(const std::filesystem::path& file, const image::TImgWord& img) {
    ASSERT_TRUE(image::saveImgWord(img, file, false).ok) << file;
}

TEST(TinyAvi, ImageFolderContainersSplitLikeMovies) {
    TTinyAvi avi(true);
    // With false the folder is registered without a scan, so the path need not exist and the names
    // are added by hand.
    const std::int32_t folder = avi.addImgFolder("/data/jupiter", false);
    ASSERT_EQ(folder, 0);
    for (int i = 0; i < 1000; ++i) avi.addImageToFolder(0, "f" + std::to_string(i) + ".png", "png");
    EXPECT_TRUE(avi.isImage());
    EXPECT_EQ(avi.folderName(0), "jupiter");
    EXPECT_EQ(avi.folderName(1), "");
    EXPECT_EQ(avi.framePath(0, 999), "/data/jupiter/f999.png");
    EXPECT_EQ(avi.framePath(0, 1000), "");

    // Frames are read from the active folder, which a scan or setActiveFolderOpen chooses.
    ASSERT_FALSE(avi.setActiveFolderOpen(0));  // no such files on disk
    // Although opening failed, folder 0 is now the active one, which the split below depends on.
    EXPECT_EQ(avi.numFrames(), 1000);
    // The source folder keeps index 0 and the three new containers follow as 1 to 3, so container
    // 2 starts at f300.png. Frames 900 to 999 fill no window of 300 and are left out.
    EXPECT_EQ(avi.expandActiveContainer(0, 1000, 300, 300), 1);
    ASSERT_EQ(avi.numContainers(), 4);
    for (std::int32_t k = 1; k <= 3; ++k) {
        EXPECT_EQ(avi.folderFrameCount(k), 300);
        EXPECT_EQ(avi.framePath(k, 0), "/data/jupiter/f" + std::to_string((k - 1) * 300) + ".png");
        EXPECT_EQ(avi.getContainerName(k), "/data/jupiter/");
    }
    EXPECT_EQ(avi.getContainerStartFrame(4), -1);
    EXPECT_EQ(avi.fileOpen(), "/data/jupiter/");
}

TEST(TinyAvi, TheBufferServesRepeatedFramesButNotFits) {
    testing::TempDir dir;
    writePng(dir.path() / "a1.png", greyFrame(8, 6, 1000));
    writePng(dir.path() / "a2.png", greyFrame(8, 6, 2000));
    TTinyAvi avi(true);
    ASSERT_EQ(avi.addImgFolder(dir.path(), true), 0);
    ASSERT_TRUE(avi.setActiveFolderOpen(0));
    EXPECT_EQ(avi.getWidth(), 8);
    EXPECT_EQ(avi.getHeight(), 6);
    EXPECT_EQ(avi.getColorType(), 0);

    image::TImgWord img;
    ASSERT_TRUE(avi.getFrame(1, img, true));
    const std::uint16_t value = img.pixels[0][0];
    // With the file gone, the buffered frame is still served; a read past the buffer fails.
    std::filesystem::remove(dir.path() / "a2.png");
    image::TImgWord again;
    ASSERT_TRUE(avi.getFrame(1, again, true));
    EXPECT_EQ(again.pixels[0][0], value);
    // With false as the last argument the buffer is bypassed, so the missing file is noticed.
    EXPECT_FALSE(avi.getFrame(1, again, false));

    // FITS frames are read anew every time.
    image::TImgSingle plane;
    image::setSizeImgSingle(plane, 4, 3);
    const image::TImgSingle* planes[] = {&plane};
    std::filesystem::create_directories(dir.path() / "fits");
    ASSERT_TRUE(saveFit(dir.path() / "fits" / "f1.fit", planes).ok);
    TTinyAvi fits(true);
    ASSERT_EQ(fits.addImgFolder(dir.path() / "fits", true), 0);
    ASSERT_TRUE(fits.setActiveFolderOpen(0));
    EXPECT_EQ(fits.getColorType(), 0);
    ASSERT_TRUE(fits.getFrame(0, img, true));
    std::filesystem::remove(dir.path() / "fits" / "f1.fit");
    // The same steps succeeded for the PNG above; here the buffer must not answer even though the
    // last argument is true.
    EXPECT_FALSE(fits.getFrame(0, img, true));
}

TEST(TinyAvi, AFrameOfAnotherSizeEmptiesTheFolder) {
    testing::TempDir dir;
    writePng(dir.path() / "f1.png", greyFrame(8, 6, 100));
    writePng(dir.path() / "f2.png", greyFrame(8, 6, 100));
    writePng(dir.path() / "f3.png", greyFrame(9, 6, 100));
    TTinyAvi avi(true);
    ASSERT_EQ(avi.addImgFolder(dir.path(), true), 0);
    // Opening succeeds despite the odd third image, as sizes are compared only when a frame is
    // read.
    ASSERT_TRUE(avi.setActiveFolderOpen(0));
    image::TImgWord img;
    ASSERT_TRUE(avi.getFrame(1, img, false));
    try {
        (void)avi.getFrame(2, img, false);
        ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
        EXPECT_STREQ(error.what(),
                     "Image width/height inconsistent! Only images with same dimensions should be "
                     "opened!");
    }
    // The error costs the whole folder, so even frame 0, which has the right size, can no longer
    // be read.
    EXPECT_EQ(avi.numFrames(), 0);
    EXPECT_FALSE(avi.getFrame(0, img, false));
}

TEST(TinyAvi, ColourTypeOverridesAndOpeningAMovieDropsTheFolders) {
    testing::TempDir dir;
    writePng(dir.path() / "f.png", greyFrame(8, 6, 5000));
    TTinyAvi avi(true);
    avi.prepareSingleImageFolder(dir.path());
    avi.addSingleImageToActiveFolder("f.png");
    avi.addSingleImageToActiveFolder("notes.txt");
    // The text file is skipped silently, leaving one frame.
    ASSERT_EQ(avi.numFrames(), 1);
    ASSERT_TRUE(avi.setActiveFolderOpen(0));
    EXPECT_EQ(avi.getNumChannels(), 1);
    avi.setColorType(1);  // RGB on a one-channel source means grey
    EXPECT_EQ(avi.getColorType(), 0);
    avi.setColorType(10);
    EXPECT_EQ(avi.getColorType(), 10);
    // An unknown type is ignored and the earlier 10 stays. The guessed type remains 0 throughout,
    // because overrides do not touch it.
    avi.setColorType(99);
    EXPECT_EQ(avi.getColorType(), 10);
    EXPECT_EQ(avi.getGuessedColorType(), 0);

    // Four bytes are no usable movie, yet the failed Open has already dropped the image folder and
    // its frames.
    EXPECT_FALSE(avi.Open(dir.write("x.avi", "RIFF"), 0, 10));
    EXPECT_FALSE(avi.isImage());
    EXPECT_EQ(avi.folderCount(), 0);
    EXPECT_EQ(avi.numFrames(), 0);
}

}  // namespace
}  // namespace orvanta::sources
