/*
 * Checks how a window of 16-bit pixels becomes an 8-bit RGB bitmap, and which text comes back with
 * it. Small images with hand-picked values go through RenderViewFrame as grey, Bayer or colour
 * frames. Single output pixels are then compared with values that can be worked out by hand.
 */
#include "view/frame_render.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace orvanta::view {
namespace {

// The values are listed row by row, pixel (x, y) being values[y * w + x], so the list needs at
// least w * h entries.
image::TImgWord cutOut(std::int32_t w, std::int32_t h, const std::vector<std::uint16_t>& values) {
    image::TImgWord img;
    image::setSizeImgWord(img, w, h, true);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x)
            img.pixels[y][x] = values[static_cast<std::size_t>(y * w + x)];
    }
    return img;
}

// Widened to int so that a failed comparison prints numbers and not characters.
std::array<int, 3> at(const image::RgbBitmap& b, int x, int y) {
    const std::uint8_t* p = b.pixel(x, y);
    return {p[0], p[1], p[2]};
}

TEST(FrameRender, GreyLevelsFollowTheDisplayShiftAndOutsideIsRed) {
    const image::TImgWord img = cutOut(3, 1, {0, 0x1234, 0xFFFF});
    image::RgbBitmap out;
    FrameToRender frame{.prepared = &img};
    EXPECT_EQ(RenderViewFrame(frame, out), "gray");
    EXPECT_EQ(at(out, 0, 0), (std::array<int, 3>{150, 0, 0}));
    EXPECT_EQ(at(out, 1, 0), (std::array<int, 3>{0x12, 0x12, 0x12}));
    frame.displayShift = 6;  // brighter: four times, up to white
    RenderViewFrame(frame, out);
    // 0x1234 shifted right by 6 is 0x48. 0xFFFF would give 1023 and is held at 255.
    EXPECT_EQ(at(out, 1, 0), (std::array<int, 3>{0x48, 0x48, 0x48}));
    EXPECT_EQ(at(out, 2, 0), (std::array<int, 3>{255, 255, 255}));
}

TEST(FrameRender, BayerSitesFollowTheAbsolutePosition) {
    // One 2 × 2 cell: 0x10.. on the first row, 0x30.. on the second.
    const image::TImgWord img = cutOut(2, 2, {0x1000, 0x2000, 0x3000, 0x4000});
    image::RgbBitmap out;
    struct Case {
        std::int32_t colorType, x0, y0;
        const char* text;
        std::array<int, 3> topLeft;
    };
    // The top-left pixel takes its missing colours from its neighbours. For RGGB red is its own
    // 0x10, green comes from the right (0x20) and blue from the diagonal (0x40).
    for (const Case c : {Case{8, 0, 0, "bayer rggb", {0x10, 0x20, 0x40}},
                         Case{11, 0, 0, "bayer bggr", {0x40, 0x20, 0x10}},
                         Case{9, 0, 0, "bayer grbg", {0x20, 0x10, 0x30}},
                         Case{10, 0, 0, "bayer gbrg", {0x30, 0x10, 0x20}},
                         // The window starts one column on: an RGGB row now begins with green.
                         Case{8, 1, 0, "bayer rggb", {0x20, 0x10, 0x30}}}) {
        // Type and offset in one number: 81 is colour type 8 with x0 = 1.
        SCOPED_TRACE(c.colorType * 10 + c.x0);
        FrameToRender frame{.prepared = &img, .colorType = c.colorType, .x0 = c.x0, .y0 = c.y0};
        EXPECT_EQ(RenderViewFrame(frame, out), c.text);
        EXPECT_EQ(at(out, 0, 0), c.topLeft);
    }
}

TEST(FrameRender, ColourFramesShowTheirWindow) {
    const image::TImgWord img = cutOut(2, 2, {1, 1, 1, 1});
    image::TImgWordRGB rgb;
    image::setSizeImgWordRGB(rgb, 3, 3);
    rgb.R.pixels[2][2] = 0x4400;
    rgb.G.pixels[2][2] = 0x5500;
    rgb.B.pixels[2][2] = 0x6600;
    image::RgbBitmap out;
    FrameToRender frame{
        .prepared = &img, .colorType = 1, .colourFrame = &rgb, .channels = 3, .x0 = 1, .y0 = 1};
    EXPECT_EQ(RenderViewFrame(frame, out), "rgb");
    // Window pixel (1, 1) plus the offset (1, 1) is frame pixel (2, 2), the only one that was
    // filled.
    EXPECT_EQ(at(out, 1, 1), (std::array<int, 3>{0x44, 0x55, 0x66}));
    frame.x0 = 2;  // the right column now lies outside the frame
    RenderViewFrame(frame, out);
    // Column 1 + 2 = 3 is past the last column of a frame 3 wide.
    EXPECT_EQ(at(out, 1, 1), (std::array<int, 3>{150, 0, 0}));
    frame.channels = 1;
    // With position 0, rfind can match only at the start, so this tests the prefix.
    EXPECT_EQ(RenderViewFrame(frame, out).rfind("The file does not have enough channels!", 0), 0u);
    EXPECT_EQ(at(out, 0, 0), (std::array<int, 3>{128, 128, 128}));
}

}  // namespace
}  // namespace orvanta::view
