#include "session/image_stack.h"

#include <gtest/gtest.h>

#include "image/dib.h"
#include "image/image_save.h"
#include "image/picture_file.h"
#include "support/temp_dir.h"

namespace orvanta::session {
namespace {

TEST(ImageStack, ColourPlanesComeWithColourOrBayerTypesOrWhenForced) {
    struct Case {
        std::int32_t colorType;
        bool force, rgb;
    };
    // Type 12 gets no colour planes although it is not 0, so a nonzero type alone does not bring
    // them; type 0 gets them only when forced.
    for (const Case c : {Case{9, false, true}, Case{1, false, true}, Case{0, true, true},
                         Case{0, false, false}, Case{12, false, false}}) {
        SCOPED_TRACE(c.colorType);
        TImageStack stack;
        SetImageStackSize(
            stack, 5, 3, 7, -2,
            {.colorType = c.colorType, .forceColor = c.force, .withStatistics = true});
        EXPECT_EQ(stack.rgb, c.rgb);
        EXPECT_EQ(stack.R.empty(), !c.rgb);
        EXPECT_EQ(stack.pixels.rows(), 3);
        EXPECT_EQ(stack.statistics.rows(), 3);
        EXPECT_EQ(stack.offsetFromCogX, 7);
        EXPECT_EQ(stack.pixels[2][4].c, 0.0f);
    }
}

TEST(ImageStack, AddingAndCopyingNeedTheSameSize) {
    TImageStack a;
    TImageStack b;
    TImageStack c;
    SetImageStackSize(a, 10, 10, 0, 0, {.colorType = image::kColorRGB});
    SetImageStackSize(b, 10, 10, 0, 0, {.colorType = image::kColorRGB});
    SetImageStackSize(c, 10, 11, 0, 0, {.colorType = image::kColorRGB});
    a.pixels[3][4] = {100.0f, 2.0f};
    a.G[9][9] = {5.0f, 1.0f};
    // The first argument is added into the second, weights included: two calls give I = 100 + 100
    // and c = 1 + 1.
    AddImageStack(a, b);
    AddImageStack(a, b);
    EXPECT_EQ(b.pixels[3][4].I, 200.0f);
    EXPECT_EQ(b.G[9][9].c, 2.0f);
    AddImageStack(a, c);
    CopyImageStack(a, c);
    EXPECT_EQ(c.pixels[3][4].I, 0.0f);  // a 10 × 10 stack does not touch a 10 × 11 one
    CopyImageStack(a, b);
    EXPECT_EQ(b.pixels[3][4].I, 100.0f);
}

TEST(ImageStack, FloatImagesAndTheirRange) {
    TImageStack stack;
    SetImageStackSize(stack, 3, 1, 0, 0);
    // Floats are I / c / 65535: 65535 / 2 gives 0.5 and 6553.5 / 1 gives 0.1. The middle pixel has
    // weight 0, so it becomes -1 to mark missing data, which the range must skip or its smallest
    // would be -1.
    stack.pixels[0][0] = {65535.0f, 2.0f};
    stack.pixels[0][1] = {1000.0f, 0.0f};
    stack.pixels[0][2] = {6553.5f, 1.0f};
    image::TImgSingle img;
    StackToImgSingle(stack, img);
    EXPECT_FLOAT_EQ(img.pixels[0][0], 0.5f);
    EXPECT_EQ(img.pixels[0][1], -1.0f);
    const ValueRange range = ImgSingleRange(img);
    EXPECT_FLOAT_EQ(range.largest, 0.5f);
    EXPECT_FLOAT_EQ(range.smallest, 0.1f);

    image::TImgSingle empty;
    image::setSizeImgSingle(empty, 2, 1);
    empty.pixels[0][0] = -1.0f;
    // With no pixel to count, the range comes back inverted, smallest 1 above largest 0.
    const ValueRange none = ImgSingleRange(empty);
    EXPECT_EQ(none.largest, 0.0f);
    EXPECT_EQ(none.smallest, 1.0f);
}

TEST(ImageStack, ColourFilesRoundTripAndGreyFilesAreRefused) {
    testing::TempDir dir;
    TImageStack stack;
    SetImageStackSize(stack, 4, 3, 0, 0, {.colorType = image::kColorRGB});
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The file stores means, not sums: at x = 3, y = 2 the sum 6040 over weight 2 is
            // written as 3020 and read back with weight 1.
            stack.R[y][x] = {2.0f * (1000 * x + 10 * y), 2.0f};
            stack.G[y][x] = {30000.0f, 1.0f};
            stack.B[y][x] = {123.0f, 0.0f};  // no data: written as 0
        }
    }
    const auto file = dir.path() / "stack.tif";
    ASSERT_TRUE(SaveImageStackRGB(stack, file));
    TImageStack loaded;
    ASSERT_TRUE(LoadImageStackRGB(file, loaded));
    ASSERT_EQ(loaded.width, 4);
    ASSERT_EQ(loaded.height, 3);
    EXPECT_TRUE(loaded.rgb);
    EXPECT_EQ(loaded.R[2][3].I, 3020.0f);
    EXPECT_EQ(loaded.R[2][3].c, 1.0f);
    EXPECT_EQ(loaded.G[0][0].I, 30000.0f);
    EXPECT_EQ(loaded.B[1][1].I, 0.0f);

    image::TImgWord grey;
    image::setSizeImgWord(grey, 4, 3, true);
    const auto png = dir.path() / "grey.png";
    ASSERT_TRUE(image::saveImgWord(grey, png, false).ok);
    EXPECT_FALSE(LoadImageStackRGB(png, loaded));
    EXPECT_EQ(loaded.width, 4);  // untouched
    EXPECT_EQ(loaded.G[0][0].I, 30000.0f);
    EXPECT_FALSE(LoadImageStackRGB(dir.path() / "missing.png", loaded));

    // A stack holds at most 65535 pixels a side.
    const auto sized = [&](unsigned width) {
        const image::Dib picture(FreeImage_Allocate(static_cast<int>(width), 1, 24));
        const auto wide = dir.path() / ("wide" + std::to_string(width) + ".png");
        EXPECT_TRUE(image::savePicture(picture.get(), FIF_PNG, PNG_DEFAULT, wide).ok);
        return wide;
    };
    // The refusal is tried first, while the stack still has width 4 and can show it was left
    // alone; one pixel less then loads.
    EXPECT_FALSE(LoadImageStackRGB(sized(65536), loaded));
    EXPECT_EQ(loaded.width, 4);  // untouched
    ASSERT_TRUE(LoadImageStackRGB(sized(65535), loaded));
    EXPECT_EQ(loaded.width, 65535);
}

}  // namespace
}  // namespace orvanta::session
