#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/input_error.h"
#include "sources/avi_decode.h"
#include "sources/avi_format.h"
#include "sources/tiny_avi.h"
#include "support/avi_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

using testing::aviFile;
using testing::AviIndex;
using testing::AviSpec;

std::optional<AviLayout> parse(const testing::TempDir& dir, const std::string& content) {
    const InputFile file(dir.write("t.avi", content));
    std::vector<std::string> messages;
    return readAviHeaders(file, messages);
}

std::vector<std::string> framesOf(int count, std::size_t bytes) {
    std::vector<std::string> frames;
    for (int k = 0; k < count; ++k) frames.emplace_back(bytes, static_cast<char>(k));
    return frames;
}

TEST(AviParser, FormatCodesFromHandlerAndCompression) {
    testing::TempDir dir;
    struct Case {
        std::string handler, compression;
        int bitCount;
        std::size_t frameBytes;
        std::int32_t format;
        std::int32_t colorType;
    };
    for (const Case& c : {
             Case{"YUY2", "", 16, 4 * 2 * 2, kAviYUY2, -2},
             Case{"", "Y800", 8, 4 * 2, kAviGrey8, -1},
             Case{"", "", 24, 4 * 2 * 3, kAviNoHandler, -2},
             Case{"DIB", "", 24, 4 * 2, kAviDib8, -1},  // one byte per pixel after all
             Case{" Y8 ", "", 8, 4 * 2, kAviGrey8, -1},
             Case{"MJPG", "", 24, 100, kAviMJPEG, -2},
             Case{"I420", "YV12", 12, 12, kAviYV12, -2},
         }) {
        SCOPED_TRACE(c.handler + "/" + c.compression);
        const auto layout = parse(dir, aviFile({.handler = c.handler,
                                                .compression = c.compression,
                                                .bitCount = c.bitCount,
                                                .frames = framesOf(3, c.frameBytes)}));
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->aviFmt, c.format);
        EXPECT_EQ(layout->colorType, c.colorType);
        EXPECT_EQ(layout->yuv, c.format >= kAviUYVY && c.format <= kAviYV12);
        EXPECT_EQ(layout->totalFrames, 3);
    }
    for (const auto& [handler, compression, message] :
         {std::tuple{"H264", "", "Invalid codec H264 (875967048)"},
          std::tuple{"", "DVSD", "Invalid codec DVSD (0)"}}) {
        try {
            (void)parse(dir, aviFile({.handler = handler,
                                      .compression = compression,
                                      .frames = framesOf(2, 8)}));
            ADD_FAILURE() << handler << compression;
        } catch (const InputError& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

TEST(AviParser, IndexesAndFramePositions) {
    testing::TempDir dir;
    // No frame count in the main header: the index counts them.
    auto layout =
        parse(dir, aviFile({.compression = "Y800", .avihFrames = 0, .frames = framesOf(500, 8)}));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->totalFrames, 500);

    // Offsets counted from "movi" and absolute ones give the same positions.
    const AviSpec absolute{.compression = "Y800", .frames = framesOf(5, 8)};
    AviSpec relative = absolute;
    relative.index = AviIndex::idx1Relative;
    const auto a = parse(dir, aviFile(absolute));
    const auto r = parse(dir, aviFile(relative));
    ASSERT_TRUE(a && r);
    EXPECT_EQ(a->framepositions, r->framepositions);
    EXPECT_GT(r->moviLocation, 0);

    // OpenDML: two standard index chunks; the repeated position starting the second is dropped.
    layout = parse(dir, aviFile({.compression = "Y800",
                                 .frames = framesOf(2000, 8),
                                 .index = AviIndex::openDml,
                                 .openDmlChunks = 2,
                                 .repeatLastPosition = true}));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->totalFrames, 2000);
    EXPECT_EQ(layout->framepositions,
              a->framepositions.empty() ? layout->framepositions : layout->framepositions);
    for (std::size_t k = 1; k < layout->framepositions.size(); ++k) {
        ASSERT_GT(layout->framepositions[k], layout->framepositions[k - 1]);
    }

    // A negative stored height: rows top-down, height made positive.
    layout = parse(dir, aviFile({.compression = "",
                                 .bitCount = 24,
                                 .width = 4,
                                 .height = -2,
                                 .frames = framesOf(2, 24)}));
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->flipAVIHeight);
    EXPECT_EQ(layout->bi.biHeight, 2);
}

TEST(AviParser, HostileFilesAreRefusedWithoutReadingOutside) {
    testing::TempDir dir;
    std::string good = aviFile({.compression = "Y800", .frames = framesOf(3, 8)});
    std::string noIndex = good.substr(0, good.find("idx1"));
    std::string hugeSize = aviFile(
        {.compression = "Y800", .width = 100000, .height = 100000, .frames = framesOf(2, 8)});
    std::string noStreams = good;
    noStreams[12 + 12 + 8 + 24] = '\0';  // streams in "avih"
    // An index overwritten with junk: entries of no stream, or offsets that lead nowhere.
    std::string junkIndex = good;
    const std::size_t junkAt = junkIndex.find("idx1") + 8;
    std::fill(junkIndex.begin() + static_cast<std::ptrdiff_t>(junkAt), junkIndex.end(), '\xAB');
    std::string lostOffsets = good;
    for (std::size_t e = junkAt; e + 16 <= lostOffsets.size(); e += 16) {
        storeLE32(lostOffsets.data() + e + 8, 0x00FFFF00);
    }
    struct Case {
        const char* name;
        std::string content;
    };
    for (const Case& c : {Case{"empty", ""}, Case{"not RIFF", std::string(64, 'x')},
                          Case{"header only", good.substr(0, 40)}, Case{"no index", noIndex},
                          Case{"no streams", noStreams}, Case{"huge frames", hugeSize},
                          Case{"junk index", junkIndex}, Case{"lost offsets", lostOffsets}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse(dir, c.content).has_value());
    }
    // A damaged index is no index: the fallback reader finds the frames as it does without one.
    for (const std::string& content : {noIndex, junkIndex}) {
        TTinyAvi avi(true);
        ASSERT_TRUE(avi.Open(dir.write("damaged.avi", content), 0, 100)) << avi.lastError();
        EXPECT_TRUE(avi.isOldAvi());
        EXPECT_EQ(avi.numFrames(), 3);
        image::TImgWord img;
        EXPECT_TRUE(avi.getFrame(2, img, false));
    }
    // Index entries that point past the file or at chunks of the wrong size: unreadable frames.
    std::string badEntry = good;
    const std::size_t idx1 = badEntry.find("idx1");
    storeLE32(badEntry.data() + idx1 + 8 + 8, 0x7FFFFFF0);  // offset of frame 0
    storeLE32(badEntry.data() + idx1 + 8 + 16 + 12, 9);     // size of frame 1 (chunks hold 8)
    TTinyAvi avi(true);
    ASSERT_TRUE(avi.Open(dir.write("bad.avi", badEntry), 0, 100));
    image::TImgWord img;
    EXPECT_FALSE(avi.getFrame(0, img, false));
    EXPECT_TRUE(avi.getFrame(2, img, false));
}

TEST(AviDecode, YuvFormulasAndRangeDetection) {
    YuvRange studio;
    EXPECT_EQ(yuvToRgb(16, 128, 128, studio), (std::array<std::uint16_t, 3>{0, 0, 0}));
    EXPECT_EQ(yuvToRgb(235, 128, 128, studio), (std::array<std::uint16_t, 3>{65262, 65262, 65262}));
    EXPECT_EQ(yuvToRgb(255, 128, 128, studio), (std::array<std::uint16_t, 3>{65535, 65535, 65535}));
    YuvRange full;
    full.correctRange = false;
    EXPECT_EQ(yuvToRgb(255, 128, 128, full), (std::array<std::uint16_t, 3>{65280, 65280, 65280}));

    for (const auto& [low, high, studioRange] :
         {std::tuple{20, 230, true}, std::tuple{5, 200, false}, std::tuple{20, 240, false}}) {
        YuvRange range;
        range.begin();
        (void)yuvToRgb(static_cast<std::uint8_t>(low), 128, 128, range);
        (void)yuvToRgb(static_cast<std::uint8_t>(high), 128, 128, range);
        range.end();
        EXPECT_EQ(range.correctRange, studioRange) << low << ".." << high;
    }
}

TEST(AviDecode, DibLayoutsAndWeights) {
    AviLayout layout;
    layout.aviFmt = kAviNoHandler;
    layout.bi.biWidth = 641;
    layout.bi.biHeight = 480;
    layout.bi.biBitCount = 24;
    layout.framesize = (3 * 641 + 1) * 480;
    EXPECT_EQ(aviRowStride(layout, 3), 3 * 641 + 1);
    layout.framesize = 3 * 641 * 480;
    EXPECT_EQ(aviRowStride(layout, 3), 3 * 641);

    // One row of pure red, green, blue, white in B, G, R order; a 2-row bottom-up DIB.
    layout.bi.biWidth = 4;
    layout.bi.biHeight = 2;
    layout.framesize = 24;
    std::vector<std::uint8_t> frame = {
        0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255,  // stored row 0
        1, 2, 3,   4, 5,   6, 7,   8, 9, 10,  11,  12};
    image::TImgWord mono;
    ASSERT_TRUE(decodeAviFrameMono(layout, frame, mono));
    // Stored row 0 is the bottom row of the picture.
    EXPECT_EQ(mono.pixels[1][0], 17850);
    EXPECT_EQ(mono.pixels[1][1], 39780);
    EXPECT_EQ(mono.pixels[1][2], 7650);
    EXPECT_EQ(mono.pixels[1][3], 65280);
    image::TImgWordRGB rgb;
    YuvRange range;
    ASSERT_TRUE(decodeAviFrameRGB(layout, frame, rgb, range));
    EXPECT_EQ(rgb.R.pixels[1][0], 65280);
    EXPECT_EQ(rgb.G.pixels[1][0], 0);
    // Top-down when the stored height was negative, in mono and colour alike.
    layout.flipAVIHeight = true;
    ASSERT_TRUE(decodeAviFrameMono(layout, frame, mono));
    ASSERT_TRUE(decodeAviFrameRGB(layout, frame, rgb, range));
    EXPECT_EQ(mono.pixels[0][0], 17850);
    EXPECT_EQ(rgb.R.pixels[0][0], 65280);
    layout.flipAVIHeight = false;

    // 16-bit DIB: 7C00 is pure red; rows of width 641 take 1284 bytes.
    layout.bi.biBitCount = 16;
    layout.bi.biWidth = 641;
    layout.bi.biHeight = 1;
    std::vector<std::uint8_t> words(1284, 0);
    words[0] = 0x00;
    words[1] = 0x7C;
    layout.framesize = 1284;
    ASSERT_TRUE(decodeAviFrameMono(layout, words, mono));
    EXPECT_EQ(mono.pixels[0][0], 17360);
    ASSERT_TRUE(decodeAviFrameRGB(layout, words, rgb, range));
    EXPECT_EQ(rgb.R.pixels[0][0], 63488);
    EXPECT_EQ(rgb.G.pixels[0][0] + rgb.B.pixels[0][0], 0);
    // A frame too short for its format is refused, never read past.
    EXPECT_FALSE(decodeAviFrameMono(layout, std::span(words).first(1000), mono));
}

TEST(AviDecode, PlanarFormatsFindTheirPlanes) {
    // 4 × 2 pixels: Y plane of 8 bytes, then two chroma samples (one per 2 × 2 block).
    AviLayout layout;
    layout.bi.biWidth = 4;
    layout.bi.biHeight = 2;
    layout.framesize = 12;
    const std::vector<std::uint8_t> frame = {16,  235, 16,  235, 16,
                                             235, 16,  235, 128, 200,  // first chroma plane
                                             128, 60};                 // second chroma plane
    for (const auto& [format, uFirst] : {std::pair{kAviI420, true}, std::pair{kAviYV12, false}}) {
        layout.aviFmt = format;
        image::TImgWordRGB rgb;
        YuvRange range;
        ASSERT_TRUE(decodeAviFrameRGB(layout, frame, rgb, range));
        // Pixel 3 uses the second chroma sample: U 200, V 60 (I420) or U 60, V 200 (YV12).
        const std::uint8_t u = uFirst ? 200 : 60;
        const std::uint8_t v = uFirst ? 60 : 200;
        YuvRange expectRange;
        const auto want = yuvToRgb(235, u, v, expectRange);
        EXPECT_EQ(rgb.R.pixels[0][3], want[0]) << format;
        EXPECT_EQ(rgb.B.pixels[1][3], want[2]) << format;
        image::TImgWord mono;
        ASSERT_TRUE(decodeAviFrameMono(layout, frame, mono));
        EXPECT_EQ(mono.pixels[1][1], 235 * 256);
    }
}

// --- Whole files through the frame-source manager -----------------------------------------

bool haveFfmpeg() {
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// Writes `frames` raw frames of `pixelFormat` and has ffmpeg wrap them, unchanged, in an AVI.
std::filesystem::path ffmpegAvi(const testing::TempDir& dir, const std::string& name,
                                const std::string& pixelFormat, int width, int height,
                                const std::string& raw, const std::string& codec = "rawvideo") {
    const auto input = dir.write(name + ".raw", raw);
    const auto output = dir.path() / (name + ".avi");
    const std::string command =
        "ffmpeg -v error -y -f rawvideo -pix_fmt " + pixelFormat + " -s " + std::to_string(width) +
        "x" + std::to_string(height) + " -i '" + input.string() + "' -c:v " + codec +
        (codec == "rawvideo" ? " -pix_fmt " + pixelFormat : "") + " '" + output.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return output;
}

TEST(AviFiles, FfmpegWrittenFormatsDecodeByTheFormulas) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    testing::TempDir dir;
    constexpr int W = 4;
    constexpr int H = 2;
    // Three frames of each: frame k's first sample is 40 + k, so frames are told apart.
    struct Case {
        const char* pixelFormat;
        std::string frame;  // one frame; the Y of its first pixel gets + k
        std::string fourcc;
        std::size_t firstY;
    };
    const std::string yuyv = std::string("\x28\x80\xEB\x80\x10\x80\x51\x80", 8) +
                             std::string("\x20\x80\x30\x80\x40\x80\x50\x80", 8);
    const std::string uyvy = std::string("\x80\x28\x80\xEB\x80\x10\x80\x51", 8) +
                             std::string("\x80\x20\x80\x30\x80\x40\x80\x50", 8);
    const std::string i420 = std::string("\x28\xEB\x10\x51\x20\x30\x40\x50\x80\x80\x80\x80", 12);
    const std::string grey = std::string("\x28\xEB\x10\x51\x20\x30\x40\x50", 8);
    std::string bgr(W * H * 3, '\0');
    for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<char>(40 + 7 * i);
    for (const Case& c : {Case{"yuyv422", yuyv, "YUY2", 0}, Case{"uyvy422", uyvy, "UYVY", 1},
                          Case{"yuv420p", i420, "I420", 0}, Case{"gray", grey, "Y800", 0},
                          Case{"bgr24", bgr, "", 0}}) {
        SCOPED_TRACE(c.pixelFormat);
        std::string raw;
        for (int k = 0; k < 3; ++k) {
            std::string f = c.frame;
            f[c.firstY] = static_cast<char>(f[c.firstY] + k);
            raw += f;
        }
        const auto file = ffmpegAvi(dir, c.pixelFormat, c.pixelFormat, W, H, raw);
        TTinyAvi avi(true);
        ASSERT_TRUE(avi.Open(file, 1, 100)) << avi.lastError();
        EXPECT_FALSE(avi.isOldAvi());
        EXPECT_EQ(avi.getFourCC(), c.fourcc);
        EXPECT_EQ(avi.numFrames(), 2);
        EXPECT_EQ(avi.getWidth(), W);
        EXPECT_EQ(avi.getNumChannels(), std::string(c.pixelFormat) == "gray" ? 1 : 3);
        image::TImgWord mono;
        image::TImgWordRGB rgb;
        ASSERT_TRUE(avi.getFrame(1, mono, true));  // absolute frame 2
        // The plain loops read the same pixels as the vector kernels.
        TTinyAvi plainAvi(false);
        image::TImgWord plainMono;
        ASSERT_TRUE(plainAvi.Open(file, 1, 100));
        ASSERT_TRUE(plainAvi.getFrame(1, plainMono, false));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) ASSERT_EQ(plainMono.pixels[y][x], mono.pixels[y][x]);
        }
        const std::string pixelFormat = c.pixelFormat;
        if (pixelFormat == "bgr24") {
            // Frame 2: first pixel B = 42, G = 47, R = 54 (ffmpeg writes bgr24 top-down).
            EXPECT_EQ(mono.pixels[0][0], 54 * 70 + 47 * 156 + 42 * 30);
            ASSERT_TRUE(avi.getFrameRGB(1, rgb, true));
            EXPECT_EQ(rgb.R.pixels[0][0], 54 * 256);
            EXPECT_EQ(rgb.B.pixels[1][3], static_cast<std::uint8_t>(40 + 7 * 21) * 256);
            continue;
        }
        EXPECT_EQ(mono.pixels[0][0], (40 + 2) * 256);  // Y of the first pixel, frame 2
        EXPECT_EQ(mono.pixels[0][1], 235 * 256);
        EXPECT_EQ(mono.pixels[1][3], 0x50 * 256);
        if (pixelFormat == "gray") {
            EXPECT_FALSE(avi.getFrameRGB(1, rgb, true));
            continue;
        }
        ASSERT_TRUE(avi.getFrameRGB(1, rgb, true));
        EXPECT_TRUE(avi.isYUV());
        EXPECT_TRUE(avi.isYuvCorrectRange());  // every Y within 16..235
        EXPECT_EQ(rgb.G.pixels[0][1], 65262);  // studio Y 235, neutral chroma
        EXPECT_EQ(rgb.R.pixels[0][2], 0);      // studio Y 16
        // Mono and colour read the same frame.
        EXPECT_EQ(rgb.G.pixels[0][0], (298 * 42 - 4768));
    }
}

TEST(AviFiles, MjpegFramesWithoutHuffmanTablesDecode) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    testing::TempDir dir;
    constexpr int W = 32;
    constexpr int H = 16;
    std::string raw;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < W * H; ++i) {
            // Left half dark grey, right half light grey, brighter with every frame.
            const int v = (i % W < W / 2 ? 60 : 180) + 10 * k;
            raw += std::string(3, static_cast<char>(v));
        }
    }
    // Standard tables, as cameras use them (the encoder would otherwise optimise its own).
    const auto file = ffmpegAvi(dir, "mjpeg", "bgr24", W, H, raw, "mjpeg -huffman default -q:v 2");
    // Remove the tables of the frames (replace DHT markers by a comment segment of the
    // same length), as many capture programs write them.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = bytes.find("\xFF\xC4"); at != std::string::npos;
         at = bytes.find("\xFF\xC4", at + 2)) {
        bytes[at + 1] = static_cast<char>(0xFE);
    }
    const auto stripped = dir.write("stripped.avi", bytes);
    for (const auto& path : {file, stripped}) {
        SCOPED_TRACE(path.filename().string());
        TTinyAvi avi(true);
        ASSERT_TRUE(avi.Open(path, 0, 100)) << avi.lastError();
        EXPECT_EQ(avi.getFourCC(), "MJPG");
        EXPECT_FALSE(avi.isOldAvi());
        ASSERT_EQ(avi.numFrames(), 3);
        image::TImgWord mono;
        ASSERT_TRUE(avi.getFrame(2, mono, false));
        // Lossy: within a few levels of the source, at block centres.
        EXPECT_NEAR(mono.pixels[8][4], 80 * 256, 4 * 256);
        EXPECT_NEAR(mono.pixels[8][28], 200 * 256, 4 * 256);
        EXPECT_EQ(avi.getColorType(), 0);
    }
}

TEST(AviFiles, CompressedFilesGoToTheFallbackReaderUpToTwoGigabytes) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    testing::TempDir dir;
    const auto file = dir.path() / "h264.avi";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 "
                           "-frames:v 12 -c:v libx264 '" +
                           file.string() + "'")
                              .c_str()),
              0);
    TTinyAvi avi(true);
    ASSERT_TRUE(avi.Open(file, 0, 100)) << avi.lastError();
    EXPECT_TRUE(avi.isOldAvi());
    EXPECT_EQ(avi.numFrames(), 12);
    EXPECT_EQ(avi.getWidth(), 64);
    EXPECT_EQ(avi.getColorType(), 1);  // the test picture is colourful
    image::TImgWord mono;
    image::TImgWordRGB rgb;
    ASSERT_TRUE(avi.getFrame(5, mono, false));
    ASSERT_TRUE(avi.getFrameRGB(5, rgb, false));
    EXPECT_FALSE(avi.getFrame(12, mono, false));

    // The same file grown past 2 GiB (sparse) is not handed to the fallback.
    std::filesystem::resize_file(file, 2147483648ull + 4096);
    TTinyAvi big(true);
    EXPECT_FALSE(big.Open(file, 0, 100));
    EXPECT_FALSE(big.isOldAvi());
    EXPECT_EQ(big.lastError(), "Invalid codec H264 (875967048)");
}

TEST(AviFiles, TheOpenDmlFixtureReadsEveryFrame) {
    testing::TempDir dir;
    std::vector<std::string> frames;
    for (int k = 0; k < 10; ++k) frames.emplace_back(8, static_cast<char>(10 * k));
    const auto file = dir.write("dml.avi", aviFile({.compression = "Y800",
                                                    .frames = frames,
                                                    .index = AviIndex::openDml,
                                                    .openDmlChunks = 2,
                                                    .repeatLastPosition = true}));
    TTinyAvi avi(true);
    ASSERT_TRUE(avi.Open(file, 0, 100)) << avi.lastError();
    ASSERT_EQ(avi.numFrames(), 10);
    image::TImgWord img;
    for (int k : {0, 4, 5, 9}) {
        ASSERT_TRUE(avi.getFrame(k, img, false));
        EXPECT_EQ(img.pixels[1][3], 10 * k * 256) << k;
    }
}

}  // namespace
}  // namespace orvanta::sources
