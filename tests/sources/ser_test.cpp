/*
 * These tests build SER files in memory from header fields and sample bytes, write them to a
 * temporary folder, open them through TTinyAvi and compare the decoded pixels, frame counts and
 * messages with values worked out by hand. A file has to be opened before its frames can be read,
 * while the brightness multiplier or shift may be set before or after that. The reader keeps its
 * shift from frame to frame, so the order of reads matters in the shift tests. The last tests
 * cover the camera text in the header and files that must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/input_error.h"
#include "sources/ser_header.h"
#include "sources/tiny_avi.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

using testing::bytesOf;
using testing::serFile;
using testing::SerHeaderFields;
using testing::wordsOf;

// Opens `content` as a SER file in `dir` and returns whether it opened.
bool openSer(TTinyAvi& avi, const testing::TempDir& dir, const std::string& content,
             std::int32_t windowStart = 0, std::int32_t windowEnd = 1000000) {
    // Every call in a test writes to the same name, so a second call stands for reopening a file.
    // The default window of 1000000 frames is at least as long as any recording here, so it leaves
    // the whole file visible.
    const auto file = dir.write("x.ser", content);
    return avi.Open(file, windowStart, windowEnd);
}

// Flattens the image row by row, so that one comparison covers both the values and their number.
std::vector<int> pixels(const image::TImgWord& img) {
    std::vector<int> out;
    for (int y = 0; y < img.height; ++y) {
        for (auto v : image::row(img, y)) out.push_back(v);
    }
    return out;
}

// The bytes 34 12 read low byte first give 0x1234, and high byte first 0x3412. Flag 0 has to mean
// low byte first and flag 1 high byte first, the reverse of what the field name suggests.
TEST(Ser, ByteOrderFollowsTheHeaderFlag) {
    testing::TempDir dir;
    for (const bool sse2 : {false, true}) {
        SCOPED_TRACE(sse2 ? "sse2" : "plain");
        for (const auto& [flag, expected] : {std::pair{0, 0x1234}, std::pair{1, 0x3412}}) {
            TTinyAvi avi(sse2);
            // A multiplier of 1 equals a shift of 0, so the pixel is the bare sample and the
            // automatic shift plays no part.
            avi.setSerMultiplier(1);
            SerHeaderFields h{.littleEndian = flag, .width = 1, .height = 1, .pixelDepth = 16};
            ASSERT_TRUE(openSer(avi, dir, serFile(h, "\x34\x12")));
            image::TImgWord img;
            ASSERT_TRUE(avi.getFrame(0, img, false));
            EXPECT_EQ(img.pixels[0][0], expected) << "LittleEndian = " << flag;
            EXPECT_EQ(avi.getBitRate(), 16);
        }
    }
}

// With no multiplier set, the first decoded frame picks a shift and later frames reuse it, which
// keeps brightness comparable across the recording.
TEST(Ser, TheFirstFrameDecidesTheAutomaticShift) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::int32_t depth;
        std::vector<int> first, second;
        std::int32_t shift;
    };
    // 8-bit data gets a shift of 8 even when dim. For two-byte samples the peak decides: 4000 << 4
    // = 64000 still fits 16 bits, but 4096 << 4 = 65536 does not, so a peak of 4096 means a shift
    // of 0 although the header says 12 bits.
    const Case cases[] = {
        {"8-bit dim first frame", 8, {200, 10}, {255, 1}, 8},
        {"12-bit in 16", 12, {4000, 3}, {4095, 2}, 4},
        {"12-bit with 4096", 12, {4096, 3}, {100, 2}, 0},
        {"16-bit", 16, {65535, 3}, {7, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool sse2 : {false, true}) {
            TTinyAvi avi(sse2);
            SerHeaderFields h{.width = 2, .height = 1, .pixelDepth = c.depth, .frameCount = 2};
            // Depths above 8 take two bytes per sample in the file, so 12-bit values are written
            // as words too.
            const auto encode = c.depth > 8 ? wordsOf : bytesOf;
            ASSERT_TRUE(openSer(avi, dir, serFile(h, encode(c.first) + encode(c.second))));
            image::TImgWord img;
            ASSERT_TRUE(avi.getFrame(0, img, false));
            EXPECT_EQ(avi.getShiftLeft(), c.shift);
            EXPECT_EQ(img.pixels[0][0], (c.first[0] << c.shift) & 0xFFFF);
            // Later frames keep the shift, whatever they hold.
            ASSERT_TRUE(avi.getFrame(1, img, false));
            // In the second case 4095 becomes 4095 << 4 = 65520. In the third, 100 stays 100,
            // because the peak of 4096 in the first frame had already set the shift to 0.
            EXPECT_EQ(pixels(img), (std::vector<int>{(c.second[0] << c.shift) & 0xFFFF,
                                                     (c.second[1] << c.shift) & 0xFFFF}));
        }
    }
}

TEST(Ser, FixedShiftAndBackToAutomatic) {
    testing::TempDir dir;
    TTinyAvi avi(true);
    SerHeaderFields h{.width = 2, .height = 1, .pixelDepth = 8, .frameCount = 2};
    ASSERT_TRUE(openSer(avi, dir, serFile(h, bytesOf({100, 1, 200, 2}))));
    image::TImgWord img;
    avi.setShiftLeft(2);
    for (int frame : {0, 1}) {
        ASSERT_TRUE(avi.getFrame(frame, img, false));
        EXPECT_EQ(avi.getShiftLeft(), 2);
    }
    // The loop ends on frame 1, so the image holds 200 and 2, and 200 << 2 = 800.
    EXPECT_EQ(img.pixels[0][0], 800);
    avi.setShiftLeft(-3);  // 2^-3 rounds to a multiplier of 0: automatic again
    EXPECT_EQ(avi.getSerMultiplier(), 0);
    // This read has to choose a shift again instead of keeping the earlier 2; for 8-bit data that
    // is 8.
    ASSERT_TRUE(avi.getFrame(1, img, false));
    EXPECT_EQ(avi.getShiftLeft(), 8);
    EXPECT_EQ(img.pixels[0][0], 200 * 256);
}

TEST(Ser, FrameCountZeroCountsCompleteFramesFromTheFileSize) {
    testing::TempDir dir;
    TTinyAvi avi(true);
    SerHeaderFields h{
        .colorId = 100, .width = 1000, .height = 10, .pixelDepth = 8, .frameCount = 0};
    // A frame takes 1000 * 10 * 3 = 30000 bytes, as ColorID 100 stores three samples per pixel.
    // The 100 bytes left over are no complete frame and must not be counted.
    ASSERT_TRUE(openSer(avi, dir, serFile(h, std::string(3 * 30000 + 100, '\x01'))));
    EXPECT_EQ(avi.numFrames(), 3);
    EXPECT_EQ(avi.getColorType(), 1);
    EXPECT_EQ(avi.getNumChannels(), 3);
    image::TImgWord img;
    // Valid indices are 0 to 2. On an open file an index past the end throws; it does not return
    // false.
    try {
        (void)avi.getFrame(3, img, false);
        ADD_FAILURE() << "frame 3 was read";
    } catch (const InputError& error) {
        EXPECT_STREQ(error.what(), "Cannot find SER frame 3");
    }
}

TEST(Ser, ColourLayoutsAndTargets) {
    // ColorID 100 stores red first and 101 blue first. Green is in the middle either way, so a
    // mono read gives 20 for both.
    testing::TempDir dir;
    // One pixel, three samples 10, 20, 30 in file order.
    for (const auto& [colorId, red, blue] : {std::tuple{100, 10, 30}, std::tuple{101, 30, 10}}) {
        SCOPED_TRACE(colorId);
        TTinyAvi avi(true);
        avi.setSerMultiplier(1);
        SerHeaderFields h{.colorId = colorId, .width = 1, .height = 1, .pixelDepth = 8};
        ASSERT_TRUE(openSer(avi, dir, serFile(h, bytesOf({10, 20, 30}))));
        image::TImgWord mono;
        ASSERT_TRUE(avi.getFrame(0, mono, false));
        EXPECT_EQ(mono.pixels[0][0], 20);  // the middle sample, G
        image::TImgWordRGB rgb;
        ASSERT_TRUE(avi.getFrameRGB(0, rgb, false));
        EXPECT_EQ(rgb.R.pixels[0][0], red);
        EXPECT_EQ(rgb.G.pixels[0][0], 20);
        EXPECT_EQ(rgb.B.pixels[0][0], blue);
    }
    // A mono file read in colour: the sample in every plane; a Bayer header is taken over.
    TTinyAvi avi(true);
    avi.setSerMultiplier(1);
    SerHeaderFields h{.colorId = 9, .width = 2, .height = 1, .pixelDepth = 8};
    ASSERT_TRUE(openSer(avi, dir, serFile(h, bytesOf({7, 9}))));
    EXPECT_EQ(avi.getColorType(), 9);
    EXPECT_EQ(avi.getGuessedColorType(), 9);
    image::TImgWordRGB rgb;
    ASSERT_TRUE(avi.getFrameRGB(0, rgb, true));
    // The 9 is the second sample, at column 1, found in the blue plane because a colour read
    // copies the mono sample to all three planes without demosaicing.
    EXPECT_EQ(rgb.B.pixels[0][1], 9);
}

TEST(Ser, VectorAndPlainConvertersAgree) {
    testing::TempDir dir;
    // Odd sizes so that rows end inside a vector step.
    for (const auto& [depth, endian] : {std::pair{8, 0}, std::pair{16, 0}, std::pair{16, 1}}) {
        SCOPED_TRACE(std::to_string(depth) + " bit, flag " + std::to_string(endian));
        std::vector<int> samples;
        // From 8192 upwards a 16-bit sample overflows at the shift of 3 used below, so both
        // converters must also drop the high bits alike: 15851 << 3 = 126808 is stored as 61272.
        for (int i = 0; i < 13 * 5; ++i)
            samples.push_back((i * 7919 + 13) % (depth == 8 ? 256 : 65536));
        SerHeaderFields h{.littleEndian = endian, .width = 13, .height = 5, .pixelDepth = depth};
        const std::string content = serFile(h, depth == 8 ? bytesOf(samples) : wordsOf(samples));
        image::TImgWord results[2];
        for (const bool sse2 : {false, true}) {
            TTinyAvi avi(sse2);
            // The shift is set before the file is opened and must survive Open, since the expected
            // first pixel is built with it.
            avi.setShiftLeft(3);
            ASSERT_TRUE(openSer(avi, dir, content));
            ASSERT_TRUE(avi.getFrame(0, results[sse2], false));
        }
        EXPECT_EQ(pixels(results[0]), pixels(results[1]));
        // Agreement alone would miss an error common to both converters, so the first pixel is
        // also computed here. Sample 0 is 13: with flag 1 its bytes swap to 3328, and 3328 << 3 =
        // 26624.
        const int first = depth == 8    ? samples[0]
                          : endian == 1 ? ((samples[0] & 0xFF) << 8) | (samples[0] >> 8)
                                        : samples[0];
        EXPECT_EQ(results[0].pixels[0][0], (first << 3) & 0xFFFF);
    }
}

TEST(Ser, WindowsAndContainers) {
    testing::TempDir dir;
    TTinyAvi avi(true);
    avi.setSerMultiplier(1);
    std::vector<int> frames;
    // Each one-pixel frame holds its own index modulo 256, so a pixel value shows which frame was
    // read.
    for (int i = 0; i < 1000; ++i) frames.push_back(i % 256);
    SerHeaderFields h{.width = 1, .height = 1, .pixelDepth = 8, .frameCount = 1000};
    const std::string content = serFile(h, bytesOf(frames));

    // The window end of 5000 is cut to the 1000 frames present, leaving 900. Frame numbers then
    // count from the window start, so frame 0 is file frame 100.
    ASSERT_TRUE(openSer(avi, dir, content, 100, 5000));
    EXPECT_EQ(avi.numFrames(), 900);
    image::TImgWord img;
    ASSERT_TRUE(avi.getFrame(0, img, true));
    EXPECT_EQ(img.pixels[0][0], 100);

    // A window wholly behind the last frame is no error: the file opens with 0 frames.
    ASSERT_TRUE(openSer(avi, dir, content, 2000, 3000));
    EXPECT_EQ(avi.numFrames(), 0);

    ASSERT_TRUE(openSer(avi, dir, content, 0, 1000));
    struct Case {
        std::int32_t interval, frameCount;
        std::vector<std::pair<int, int>> windows;
    };
    // Windows start every 300 frames and end before the second number. The one starting at 900
    // would need 300 or 200 frames, but only 100 remain, so it is dropped. A length of 100 yields
    // no container at all, and the call returns -1.
    for (const Case& c : {Case{300, 300, {{0, 300}, {300, 600}, {600, 900}}},
                          Case{300, 200, {{0, 200}, {300, 500}, {600, 800}}}, Case{300, 100, {}}}) {
        SCOPED_TRACE(c.frameCount);
        // Without this reset the containers of the previous round would add to the count and move
        // the first index away from 0.
        avi.resetMovieFiles();
        const std::int32_t first = avi.expandActiveContainer(0, 1000, c.interval, c.frameCount);
        EXPECT_EQ(first, c.windows.empty() ? -1 : 0);
        ASSERT_EQ(avi.numContainers(), static_cast<std::int32_t>(c.windows.size()));
        for (std::size_t k = 0; k < c.windows.size(); ++k) {
            EXPECT_EQ(avi.getContainerStartFrame(static_cast<std::int32_t>(k)), c.windows[k].first);
            EXPECT_EQ(avi.getContainerEndFrame(static_cast<std::int32_t>(k)), c.windows[k].second);
        }
        EXPECT_EQ(avi.getContainerStartFrame(-1), -1);
        EXPECT_EQ(avi.getContainerStartFrame(avi.numContainers()), -1);
    }
}

TEST(Ser, CameraDataFromTheTextFields) {
    TSerHeader header;
    const std::string instrument = "QHY=CAM5 gain=300";
    std::copy(instrument.begin(), instrument.end(), header.Instrument.begin());
    const std::string observer = "temp=21.5 fps=30";
    std::copy(observer.begin(), observer.end(), header.Observer.begin());
    const std::string telescope = "C8 exp=12.5";
    std::copy(telescope.begin(), telescope.end(), header.Telescope.begin());
    TSerHeaderExtension e = parseSerHeaderExtension(header);
    EXPECT_EQ(e.CameraVendor, "QHY");
    // A text value runs up to the next key, so the space before "gain" stays part of it.
    EXPECT_EQ(e.CameraType, "CAM5 ");
    EXPECT_EQ(e.gain, 300.0);
    EXPECT_EQ(e.CameraTemperature, 21.5);
    EXPECT_EQ(e.fps, 30.0);
    EXPECT_EQ(e.exp, 12.5);  // at the very end of the joined text
    EXPECT_EQ(e.gamma, kSerValueAbsent);

    EXPECT_EQ(extractSerValue("temp", "temp=-5.5 gain=1", false), "");  // negative: absent
    EXPECT_EQ(extractSerValue("gain", "x gain=", false), "");           // nothing after "="
    EXPECT_EQ(extractSerValue("ZWO", "gain=1 ZWO=ASI", true), "");      // the keys come first
    EXPECT_EQ(extractSerValue("ASI", "ASI=ASI224MC", true), "ASI224MC");
}

TEST(Ser, HostileFilesFailCleanly) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        const char* openError;
    };
    const std::string tiny = std::string(8, '\x05');
    // Several sizes are picked to defeat a simple product check. -4 x -2 gives 8, exactly the
    // bytes present; 65536 x 65536 is 2^32, which wraps to 0 in 32 bits; and INT32_MAX squared
    // times 6 bytes per pixel exceeds a signed 64-bit integer.
    const Case cases[] = {
        {"short header", std::string(100, '\0'), "Oops, error reading SER header"},
        {"zero width", serFile({.width = 0}, tiny), "Unsupported SER image size: 0 x 2"},
        {"negative size", serFile({.width = -4, .height = -2}, tiny),
         "Unsupported SER image size: -4 x -2"},
        {"size beyond the file", serFile({.width = 65536, .height = 65536}, tiny),
         "The SER file holds no complete frame of 65536 x 65536 pixels"},
        {"size beyond 63 bits",
         serFile({.colorId = 101, .width = INT32_MAX, .height = INT32_MAX, .pixelDepth = 16}, tiny),
         "The SER file holds no complete frame of 2147483647 x 2147483647 pixels"},
        {"no frame at all", serFile({}, ""),
         "The SER file holds no complete frame of 4 x 2 pixels"},
        // No frame of these can be decoded: refused when opened, not frame by frame.
        {"depth 17", serFile({.pixelDepth = 17}, tiny + tiny), "Unsupported SER PixelDepth: 17"},
        {"depth 32", serFile({.pixelDepth = 32}, tiny + tiny), "Unsupported SER PixelDepth: 32"},
        {"depth 255", serFile({.pixelDepth = 255}, tiny + tiny), "Unsupported SER PixelDepth: 255"},
        {"colour id 16", serFile({.colorId = 16}, tiny),
         "Unsupported SER ColorID, expected MONO, or (RAW) RGB, but found some weird YMC stuff "
         "that I have not yet bothered to implement 16"},
        {"colour id 19", serFile({.colorId = 19}, tiny),
         "Unsupported SER ColorID, expected MONO, or (RAW) RGB, but found some weird YMC stuff "
         "that I have not yet bothered to implement 19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTinyAvi avi(true);
        EXPECT_FALSE(openSer(avi, dir, c.content));
        EXPECT_EQ(avi.lastError(), c.openError);
        // After a refused open the reader acts as empty: getFrame returns false here and does not
        // throw.
        EXPECT_EQ(avi.numFrames(), 0);
        image::TImgWord img;
        EXPECT_FALSE(avi.getFrame(0, img, false));
    }

    // A header that claims more frames than the file holds offers the complete ones.
    TTinyAvi avi(true);
    // The default frame is 4 x 2 pixels of one byte, so these 19 bytes hold two frames and three
    // spare bytes.
    ASSERT_TRUE(openSer(avi, dir, serFile({.frameCount = 1000000}, tiny + tiny + "abc")));
    EXPECT_EQ(avi.numFrames(), 2);
    // A file that is missing also makes Open return false, but leaves the error text empty, unlike
    // a refused header.
    EXPECT_FALSE(avi.Open(dir.path() / "missing.ser", 0, 10));
    EXPECT_EQ(avi.lastError(), "");
}

}  // namespace
}  // namespace orvanta::sources
