/*
 * Drives a small frame buffer through its two-step filling: a request records the frame number and
 * folder wanted, and a later keep stores an image only if it still matches the latest request. A
 * fetch then succeeds only for the number and folder kept. Mono and colour images have their own
 * numbers but share one folder, so a request of either kind overtakes the other when it changes
 * the folder.
 */
#include "sources/tiny_buffer.h"

#include <gtest/gtest.h>

namespace orvanta::sources {
namespace {

image::TImgWord monoFrame(std::uint16_t value) {
    image::TImgWord img;
    image::setSizeImgWord(img, 3, 2, true);
    // Pixels are indexed row first, so this is the last pixel of the 3 × 2 image.
    img.pixels[1][2] = value;
    return img;
}

image::TImgWordRGB colourFrame(std::uint16_t value) {
    image::TImgWordRGB img;
    image::setSizeImgWordRGB(img, 3, 2);
    img.B.pixels[1][2] = value;
    return img;
}

TEST(TinyBuffer, ServesTheFrameKeptForItsNumberAndFolder) {
    TTinyBuffer buffer;
    image::TImgWord mono;
    image::TImgWordRGB rgb;
    EXPECT_FALSE(buffer.fetchMono(-1, -1, mono));  // empty, even for the initial numbers

    buffer.requestMono(4, -1);
    buffer.keepMono(4, -1, monoFrame(44));
    buffer.requestRGB(5, -1);
    buffer.keepRGB(5, -1, colourFrame(55));
    ASSERT_TRUE(buffer.fetchMono(4, -1, mono));
    EXPECT_EQ(mono.pixels[1][2], 44);
    ASSERT_TRUE(buffer.fetchRGB(5, -1, rgb));
    EXPECT_EQ(rgb.B.pixels[1][2], 55);
    // Number 5 was kept in colour only and 4 in mono only, so neither answers for the other kind.
    EXPECT_FALSE(buffer.fetchMono(5, -1, mono));
    EXPECT_FALSE(buffer.fetchRGB(4, -1, rgb));
    EXPECT_FALSE(buffer.fetchMono(4, 0, mono));  // the same number in an image folder

    buffer.clear();
    EXPECT_FALSE(buffer.fetchMono(4, -1, mono));
    EXPECT_FALSE(buffer.fetchRGB(5, -1, rgb));
    EXPECT_EQ(buffer.imgMono.width, 0);
}

TEST(TinyBuffer, AReadOvertakenByAnotherRequestIsNotKept) {
    struct Case {
        const char* name;
        std::int32_t keptNumber;
        std::int32_t keptFolder;
        bool monoKept;
    };
    // Frame 2 of folder 1 was requested last.
    const Case cases[] = {
        {"the frame requested", 2, 1, true},
        {"an earlier frame", 1, 1, false},
        {"the same number of another folder", 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTinyBuffer buffer;
        buffer.requestMono(1, 1);
        // The second request replaces the first, so frame 1 arriving after it comes too late.
        buffer.requestMono(2, 1);
        buffer.keepMono(c.keptNumber, c.keptFolder, monoFrame(7));
        image::TImgWord mono;
        EXPECT_EQ(buffer.fetchMono(c.keptNumber, c.keptFolder, mono), c.monoKept);
    }

    // Mono and colour requests share the folder they were made for.
    TTinyBuffer buffer;
    buffer.requestRGB(3, 0);
    buffer.requestMono(3, 1);
    buffer.keepRGB(3, 0, colourFrame(9));
    image::TImgWordRGB rgb;
    EXPECT_FALSE(buffer.fetchRGB(3, 0, rgb));

    // An empty mono frame is not kept.
    buffer.requestMono(6, -1);
    // The request matches, so only the image's emptiness can refuse it.
    buffer.keepMono(6, -1, image::TImgWord{});
    image::TImgWord mono;
    EXPECT_FALSE(buffer.fetchMono(6, -1, mono));
}

}  // namespace
}  // namespace orvanta::sources
