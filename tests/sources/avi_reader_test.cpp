#include "sources/avi_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

// Test recordings are made by the ffmpeg program at test time.
bool haveFfmpeg() {
    static const bool available = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return available;
}

bool ffmpeg(const std::string& arguments) {
    return std::system(("ffmpeg -nostdin -v error -y " + arguments).c_str()) == 0;
}

std::string quoted(const std::filesystem::path& file) {
    return "'" + file.string() + "'";
}

// A generated input that ends after `frames` frames (a filter that needs the whole input,
// such as palette generation, waits for its end).
std::string lavfiInput(const std::string& graph, int frames) {
    const std::string count = std::to_string(frames);
    return "-f lavfi -i " + graph + ",trim=end_frame=" + count + " -frames:v " + count + " ";
}

std::string size(int width, int height) {
    return "size=" + std::to_string(width) + "x" + std::to_string(height);
}

// The test pattern: colour bars, a gradient and a frame counter.
std::string testPattern(int width, int height, int frames) {
    return lavfiInput("testsrc=" + size(width, height) + ":rate=25", frames);
}

// The test pattern under noise that changes every frame: at small sizes the pattern alone
// gives neighbouring frames that a codec encodes to the same picture.
std::string noisyPattern(int width, int height, int frames) {
    return lavfiInput("testsrc=" + size(width, height) + ":rate=25,noise=alls=30:allf=t", frames);
}

std::vector<BgrFrame> readSequentially(TAVIReader& reader) {
    std::vector<BgrFrame> frames(static_cast<std::size_t>(reader.GetNumFrames()));
    for (std::int32_t n = 0; n < reader.GetNumFrames(); ++n) {
        EXPECT_TRUE(reader.GetFrameBMP(n, frames[static_cast<std::size_t>(n)])) << "frame " << n;
    }
    return frames;
}

class AviReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveFfmpeg()) GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    testing::TempDir dir_;
};

struct OpenCase {
    const char* name;
    std::string encode;  // ffmpeg options after the test pattern input
    std::int32_t frames;
    std::int32_t width, height;
    const char* handler;
    std::int32_t byteCount;
};

TEST_F(AviReaderTest, ReportsFrameCountSizeCodecAndBytesPerPixel) {
    const OpenCase cases[] = {
        {"h264", testPattern(64, 48, 30) + "-c:v libx264 -g 10 -pix_fmt yuv420p", 30, 64, 48,
         "H264", 3},
        {"mpeg4", testPattern(64, 48, 12) + "-c:v mpeg4 -bf 2 -g 5", 12, 64, 48, "FMP4", 3},
        {"xvid tag", testPattern(32, 16, 5) + "-c:v mpeg4 -vtag XVID", 5, 32, 16, "XVID", 3},
        {"alpha", testPattern(40, 24, 3) + "-c:v ffv1 -pix_fmt bgra", 3, 40, 24, "FFV1", 4},
        {"odd size, full range", testPattern(61, 37, 3) + "-c:v mjpeg -pix_fmt yuvj422p", 3, 61, 37,
         "MJPG", 3},
        {"bt709",
         testPattern(32, 16, 3) + "-c:v libx264 -pix_fmt yuv444p -vf scale=out_color_matrix=bt709 "
                                  "-colorspace bt709",
         3, 32, 16, "H264", 3},
        {"10 bits, full range",
         testPattern(32, 16, 3) + "-c:v libx264 -pix_fmt yuv420p10le -color_range pc", 3, 32, 16,
         "H264", 3},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir_.path() / (std::string(c.name) + ".avi");
        ASSERT_TRUE(ffmpeg(c.encode + " " + quoted(file)));
        TAVIReader reader;
        ASSERT_TRUE(reader.Open(file));
        EXPECT_EQ(reader.GetNumFrames(), c.frames);
        EXPECT_EQ(reader.GetWidth(), c.width);
        EXPECT_EQ(reader.GetHeight(), c.height);
        EXPECT_EQ(reader.GetByteCount(), c.byteCount);
        EXPECT_EQ(reader.GetFourCCType(), "vids");
        EXPECT_EQ(reader.GetFourCCHandler(), c.handler);
        BgrFrame last;
        ASSERT_TRUE(reader.GetFrameBMP(c.frames - 1, last));
        EXPECT_EQ(last.width, c.width);
        EXPECT_EQ(last.height, c.height);
        // The colours of the ffmpeg program's own decoding (same matrix, same range; deeper
        // samples taken to 16 bits and rounded to 8): a full-range or BT.709 source read
        // with the wrong matrix or range is off by far more than 1.
        const bool deep = c.encode.find("10le") != std::string::npos;
        const auto decoded = dir_.path() / "decoded.bgr";
        ASSERT_TRUE(ffmpeg("-i " + quoted(file) + " -sws_flags bilinear+accurate_rnd -f rawvideo " +
                           "-pix_fmt " + (deep ? "bgr48le " : "bgr24 ") + quoted(decoded)));
        const std::string all = testing::TempDir::read(decoded);
        const auto frameBytes = static_cast<std::size_t>(c.width * c.height * 3);
        const std::size_t sampleBytes = deep ? 2 : 1;
        ASSERT_EQ(last.pixels.size(), frameBytes);
        ASSERT_EQ(all.size(), sampleBytes * frameBytes * static_cast<std::size_t>(c.frames));
        const char* lastFrame = all.data() + all.size() - sampleBytes * frameBytes;
        int largest = 0;
        for (std::size_t i = 0; i < frameBytes; ++i) {
            unsigned expected = static_cast<unsigned char>(lastFrame[sampleBytes * i]);
            if (deep) {
                expected += 256u * static_cast<unsigned char>(lastFrame[2 * i + 1]);
                expected = (expected * 255 + 32767) / 65535;
            }
            largest = std::max(largest, std::abs(last.pixels[i] - static_cast<int>(expected)));
        }
        EXPECT_LE(largest, 1);
    }
}

// Codecs whose frames depend on earlier ones: a frame reached by seeking must be the very
// frame sequential decoding gives, including the pictures an open GOP shows before its
// keyframe and the frames still held in the decoder at the end.
TEST_F(AviReaderTest, RandomAccessGivesTheFramesOfSequentialReading) {
    // Quality high enough that no two frames of the noise come out the same; a fixed GOP of
    // 10 (no keyframes at scene cuts), with B-frames unless said otherwise.
    const std::pair<const char*, std::string> cases[] = {
        {"h264 closed gop", "-c:v libx264 -g 10 -sc_threshold 0 -crf 12 -pix_fmt yuv420p"},
        {"h264 open gop",
         "-c:v libx264 -crf 12 -pix_fmt yuv420p -x264-params keyint=10:scenecut=0:open-gop=1"},
        {"h264 without b-frames",
         "-c:v libx264 -g 10 -bf 0 -sc_threshold 0 -crf 12 -pix_fmt yuv420p"},
        {"mpeg4 open gop", "-c:v mpeg4 -g 10 -bf 2 -q:v 3"},
    };
    for (const auto& [name, encode] : cases) {
        SCOPED_TRACE(name);
        const auto file = dir_.path() / "seek.avi";
        ASSERT_TRUE(ffmpeg(noisyPattern(64, 48, 30) + encode + " " + quoted(file)));
        TAVIReader reader;
        ASSERT_TRUE(reader.Open(file));
        ASSERT_EQ(reader.GetNumFrames(), 30);
        const std::vector<BgrFrame> sequential = readSequentially(reader);
        for (std::size_t n = 1; n < sequential.size(); ++n) {
            ASSERT_NE(sequential[n].pixels, sequential[n - 1].pixels) << "frame " << n;
        }
        // The same frames from a reader that has not decoded the file before, and again from
        // the one that has (it knows by now which keyframes start a closed GOP); the frames
        // around the keyframes 10 and 20 are the ones an open GOP shows out of order.
        const std::int32_t order[] = {17, 3, 29, 10, 9, 11, 0, 19, 8, 20, 28, 12};
        TAVIReader fresh;
        ASSERT_TRUE(fresh.Open(file));
        for (TAVIReader* r : {&fresh, &reader}) {
            for (const std::int32_t n : order) {
                BgrFrame frame;
                ASSERT_TRUE(r->GetFrameBMP(n, frame)) << "frame " << n;
                EXPECT_EQ(frame.pixels, sequential[static_cast<std::size_t>(n)].pixels)
                    << "frame " << n;
            }
        }
        // Skipping ahead inside and across GOPs, then back to the frame just read.
        for (const std::int32_t n : {2, 5, 14, 14, 26, 25}) {
            BgrFrame frame;
            ASSERT_TRUE(reader.GetFrameBMP(n, frame)) << "frame " << n;
            EXPECT_EQ(frame.pixels, sequential[static_cast<std::size_t>(n)].pixels)
                << "frame " << n;
        }
    }
}

std::uint8_t blue(int x, int y, int frame) {
    return static_cast<std::uint8_t>(x * 15 + y + frame);
}
std::uint8_t green(int x, int y, int frame) {
    return static_cast<std::uint8_t>(y * 31 + 7 * frame + x);
}
std::uint8_t red(int x, int y, int frame) {
    return static_cast<std::uint8_t>(((x ^ y) * 13 + 40 * frame) ^ 0x5A);
}

TEST_F(AviReaderTest, LosslessRecordingsDecodeToTheirExactPixels) {
    constexpr int kWidth = 16, kHeight = 8, kFrames = 6;
    // 8-bit frames, and 16-bit ones whose values v × 257 come back as v in 8 bits
    std::string bgr, grey, bgr48, grey16;
    const auto deep = [](std::string& out, std::uint8_t v) { out += {char(v), char(v)}; };
    for (int f = 0; f < kFrames; ++f) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (const std::uint8_t v : {blue(x, y, f), green(x, y, f), red(x, y, f)}) {
                    bgr += static_cast<char>(v);
                    deep(bgr48, v);
                }
                grey += static_cast<char>(green(x, y, f));
                deep(grey16, green(x, y, f));
            }
        }
    }
    const std::string rawSize = " -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const auto input = [&](const char* name, const std::string& frames, const char* format) {
        return "-f rawvideo -pix_fmt " + std::string(format) + rawSize + " -i " +
               quoted(dir_.write(name, frames));
    };
    const std::string bgrRaw = input("frames.bgr", bgr, "bgr24");
    const std::string greyRaw = input("frames.grey", grey, "gray");

    struct Case {
        const char* name;
        std::string arguments;
        bool grey;
    };
    const Case cases[] = {
        {"ffv1", bgrRaw + " -c:v ffv1", false},
        {"rawvideo", bgrRaw + " -c:v rawvideo -pix_fmt bgr24", false},
        {"huffyuv", bgrRaw + " -c:v huffyuv -pix_fmt bgr24", false},
        {"grey ffv1", greyRaw + " -c:v ffv1 -pix_fmt gray", true},
        {"48-bit ffv1", input("frames.bgr48", bgr48, "bgr48le") + " -c:v ffv1 -pix_fmt gbrp16le",
         false},
        {"16-bit grey ffv1",
         input("frames.grey16", grey16, "gray16le") + " -c:v ffv1 -pix_fmt gray16le", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir_.path() / (std::string(c.name) + ".avi");
        ASSERT_TRUE(ffmpeg(c.arguments + " " + quoted(file)));
        TAVIReader reader;
        ASSERT_TRUE(reader.Open(file));
        ASSERT_EQ(reader.GetNumFrames(), kFrames);
        EXPECT_EQ(reader.GetByteCount(), c.grey ? 1 : 3);
        // Backwards, so that every frame is reached by a seek.
        for (int f = kFrames - 1; f >= 0; --f) {
            BgrFrame frame;
            ASSERT_TRUE(reader.GetFrameBMP(f, frame));
            ASSERT_EQ(frame.width, kWidth);
            ASSERT_EQ(frame.height, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                const std::uint8_t* row = frame.row(y);
                for (int x = 0; x < kWidth; ++x) {
                    SCOPED_TRACE(::testing::Message() << "frame " << f << " x " << x << " y " << y);
                    const std::uint8_t g = green(x, y, f);
                    ASSERT_EQ(row[3 * x], c.grey ? g : blue(x, y, f));
                    ASSERT_EQ(row[3 * x + 1], g);
                    ASSERT_EQ(row[3 * x + 2], c.grey ? g : red(x, y, f));
                }
            }
        }
    }
}

// Paletted frames: the palette comes with the first packet only, yet every frame is shown
// through it, also when reached by a seek. The frames decoded by the ffmpeg program itself
// are the reference; a grey palette makes a grey recording.
TEST_F(AviReaderTest, PalettedRecordingsShowEveryFrameThroughTheirPalette) {
    // Palette generation from all frames, then each frame mapped to it without dithering.
    const auto toPalette = [](const std::string& filter) {
        return " -filter_complex \"[0:v]" + filter +
               "format=rgb24,split[a][b];[a]palettegen=reserve_transparent=0[p];"
               "[b][p]paletteuse=dither=none\" -c:v rawvideo -pix_fmt pal8 ";
    };
    const std::pair<std::string, std::int32_t> cases[] = {
        {noisyPattern(24, 8, 6) + toPalette(""), 3},
        {noisyPattern(24, 8, 6) + toPalette("format=gray,"), 1},
    };
    for (const auto& [encode, byteCount] : cases) {
        SCOPED_TRACE(byteCount);
        const auto file = dir_.path() / "paletted.avi";
        const auto frames = dir_.path() / "paletted.bgr";
        ASSERT_TRUE(ffmpeg(encode + quoted(file)));
        ASSERT_TRUE(ffmpeg("-i " + quoted(file) + " -f rawvideo -pix_fmt bgr24 " + quoted(frames)));
        const std::string expected = testing::TempDir::read(frames);
        ASSERT_EQ(expected.size(), 6u * 24 * 8 * 3);
        // Also without the index at the end, as a recording cut short would be.
        const std::string bytes = testing::TempDir::read(file);
        const auto unindexed = dir_.write("unindexed.avi", bytes.substr(0, bytes.rfind("idx1")));
        for (const auto& f : {file, unindexed}) {
            SCOPED_TRACE(f.filename().string());
            TAVIReader reader;
            ASSERT_TRUE(reader.Open(f));
            EXPECT_EQ(reader.GetNumFrames(), 6);
            EXPECT_EQ(reader.GetByteCount(), byteCount);
            for (std::int32_t n = 5; n >= 0; --n) {
                BgrFrame frame;
                ASSERT_TRUE(reader.GetFrameBMP(n, frame)) << "frame " << n;
                EXPECT_EQ(std::string(frame.pixels.begin(), frame.pixels.end()),
                          expected.substr(static_cast<std::size_t>(n) * 24 * 8 * 3, 24 * 8 * 3))
                    << "frame " << n;
            }
        }
    }
}

TEST_F(AviReaderTest, RefusesWhatItCannotReadWithoutCrashing) {
    const auto oneFrame = dir_.path() / "one.avi";
    ASSERT_TRUE(ffmpeg(testPattern(32, 16, 1) + "-c:v libx264 " + quoted(oneFrame)));
    const auto mp4 = dir_.path() / "movie.avi";  // another container under an AVI name
    ASSERT_TRUE(ffmpeg(testPattern(32, 16, 5) + "-c:v libx264 -f mp4 " + quoted(mp4)));
    const auto audio = dir_.path() / "audio.avi";
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=duration=1 -c:a pcm_s16le " + quoted(audio)));
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919) >> 3);
    const auto garbage = dir_.write("garbage.avi", noise);
    const auto riffOnly = dir_.write("riff.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16));
    const auto empty = dir_.write("empty.avi", "");

    for (const auto& file :
         {oneFrame, mp4, audio, garbage, riffOnly, empty, dir_.path() / "missing.avi"}) {
        SCOPED_TRACE(file.filename().string());
        TAVIReader reader;
        EXPECT_FALSE(reader.Open(file));
        EXPECT_EQ(reader.GetNumFrames(), 0);
        EXPECT_EQ(reader.GetWidth(), 0);
        EXPECT_EQ(reader.GetFourCCHandler(), "");
        BgrFrame frame;
        EXPECT_FALSE(reader.GetFrameBMP(0, frame));
    }
}

std::uint32_t littleEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

struct Chunk {
    std::size_t data;  // file position of the frame's bytes
    std::size_t size;
};

// The video frames of an AVI file written by ffmpeg, from its "idx1" index (offsets
// relative to the "movi" list type).
std::vector<Chunk> videoChunks(const std::string& bytes) {
    std::vector<Chunk> chunks;
    const std::size_t movi = bytes.find("movi");
    const std::size_t idx1 = bytes.rfind("idx1");
    if (movi == std::string::npos || idx1 == std::string::npos) return chunks;
    for (std::size_t e = idx1 + 8; e + 16 <= bytes.size(); e += 16) {
        const std::string id = bytes.substr(e, 4);
        if (id != "00dc" && id != "00db") continue;
        const std::size_t chunk = movi + littleEndian32(bytes, e + 8);
        EXPECT_EQ(bytes.substr(chunk, 4), id);
        chunks.push_back({chunk + 8, littleEndian32(bytes, e + 12)});
    }
    return chunks;
}

// A recording cut short has lost its index at the end of the file. The frames it holds are
// counted and read, in order and by seeking alike; the frames of its whole GOPs are those
// of the complete file.
TEST_F(AviReaderTest, TruncatedRecordingsGiveTheFramesTheyHold) {
    constexpr std::int32_t kGop = 10;
    const auto whole = dir_.path() / "whole.avi";
    ASSERT_TRUE(ffmpeg(noisyPattern(64, 48, 60) +
                       "-c:v libx264 -g 10 -sc_threshold 0 -crf 12 -pix_fmt yuv420p " +
                       quoted(whole)));
    TAVIReader complete;
    ASSERT_TRUE(complete.Open(whole));
    const std::vector<BgrFrame> reference = readSequentially(complete);
    const std::string bytes = testing::TempDir::read(whole);
    const std::vector<Chunk> chunks = videoChunks(bytes);
    ASSERT_EQ(chunks.size(), 60u);

    // A cut four bytes into a P-frame leaves the decoder a packet it fails on as the last,
    // after B-frames that it still holds.
    const auto fraction = [&](double part) {
        return static_cast<std::size_t>(part * static_cast<double>(bytes.size()));
    };
    for (const std::size_t cutSize : {chunks[55].data + 4, fraction(0.6), fraction(0.3)}) {
        SCOPED_TRACE(cutSize);
        std::int32_t held = 0;
        while (held < 60 && chunks[static_cast<std::size_t>(held)].data +
                                    chunks[static_cast<std::size_t>(held)].size <=
                                cutSize) {
            ++held;
        }
        const auto cut = dir_.write("cut.avi", bytes.substr(0, cutSize));
        TAVIReader reader;
        ASSERT_TRUE(reader.Open(cut));
        const std::int32_t count = reader.GetNumFrames();
        // the last frame may be there in part
        EXPECT_GE(count, held);
        EXPECT_LE(count, held + 1);

        std::vector<BgrFrame> frames(static_cast<std::size_t>(count));
        std::vector<bool> read(frames.size());
        for (std::int32_t n = 0; n < count; ++n) {
            const auto i = static_cast<std::size_t>(n);
            read[i] = reader.GetFrameBMP(n, frames[i]);
            EXPECT_TRUE(n >= held || read[i]) << "frame " << n;
            if (n < held / kGop * kGop) {
                EXPECT_EQ(frames[i].pixels, reference[i].pixels) << "frame " << n;
            }
        }
        // Backwards, by a reader that has decoded the file and by one that has not.
        TAVIReader fresh;
        ASSERT_TRUE(fresh.Open(cut));
        for (TAVIReader* r : {&reader, &fresh}) {
            for (std::int32_t n = count - 1; n >= 0; n -= 3) {
                const auto i = static_cast<std::size_t>(n);
                BgrFrame frame;
                ASSERT_EQ(r->GetFrameBMP(n, frame), read[i]) << "frame " << n;
                if (read[i]) {
                    EXPECT_EQ(frame.pixels, frames[i].pixels) << "frame " << n;
                }
            }
        }
    }

    // Nothing but the headers and one frame left.
    TAVIReader reader;
    EXPECT_FALSE(reader.Open(dir_.write("headers.avi", bytes.substr(0, chunks[1].data - 8))));
}

// Overwrites the data of video frame n of an AVI file written by ffmpeg with zeros, all
// but its first `keep` bytes.
void wipeFrame(std::string& bytes, int n, std::size_t keep) {
    const std::vector<Chunk> chunks = videoChunks(bytes);
    ASSERT_LT(static_cast<std::size_t>(n), chunks.size());
    const Chunk& c = chunks[static_cast<std::size_t>(n)];
    ASSERT_LT(keep, c.size);
    bytes.replace(c.data + keep, c.size - keep, std::string(c.size - keep, '\0'));
}

// A frame lost to damage shifts no other frame: the frames after it keep their numbers,
// read in order or by seeking.
TEST_F(AviReaderTest, AFrameLostToDamageShiftsNoOtherFrame) {
    struct Case {
        const char* name;
        std::string encode;
        std::size_t keep;  // bytes of the frame left as they are
        // Frames from wholeBefore to firstWhole may show, or refer to, the lost picture.
        std::int32_t wholeBefore;
        std::int32_t firstWhole;
    };
    const Case cases[] = {
        {"mjpeg", "-c:v mjpeg -q:v 2", 0, 4, 5},
        // no picture at all, and a slice cut short after its NAL header
        {"h264", "-c:v libx264 -g 10 -sc_threshold 0 -crf 12 -pix_fmt yuv420p", 0, 1, 10},
        {"h264 broken slice", "-c:v libx264 -g 10 -sc_threshold 0 -crf 12 -pix_fmt yuv420p", 5, 1,
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = dir_.path() / "whole.avi";
        ASSERT_TRUE(ffmpeg(noisyPattern(32, 16, 30) + c.encode + " " + quoted(whole)));
        TAVIReader complete;
        ASSERT_TRUE(complete.Open(whole));
        const std::vector<BgrFrame> reference = readSequentially(complete);

        std::string bytes = testing::TempDir::read(whole);
        wipeFrame(bytes, 4, c.keep);
        const auto damaged = dir_.write("damaged.avi", bytes);
        TAVIReader reader;
        ASSERT_TRUE(reader.Open(damaged));
        ASSERT_EQ(reader.GetNumFrames(), 30);
        std::vector<std::int32_t> order(30);
        for (std::int32_t n = 0; n < 30; ++n) order[static_cast<std::size_t>(n)] = n;
        order.insert(order.end(), {12, 4, 2, 27, 6, 5, 11});
        for (const std::int32_t n : order) {
            BgrFrame frame;
            const bool read = reader.GetFrameBMP(n, frame);
            if (n == 4 && std::string(c.name) == "mjpeg") {
                EXPECT_FALSE(read);
            }
            if (n < c.wholeBefore || n >= c.firstWhole) {
                ASSERT_TRUE(read) << "frame " << n;
                EXPECT_EQ(frame.pixels, reference[static_cast<std::size_t>(n)].pixels)
                    << "frame " << n;
            }
        }
    }
}

TEST_F(AviReaderTest, FramesPastTheEndAndAfterCloseAreRefusedAndReopeningWorks) {
    const auto file = dir_.path() / "life.avi";
    ASSERT_TRUE(
        ffmpeg(testPattern(32, 16, 8) + "-c:v libx264 -g 4 -pix_fmt yuv420p " + quoted(file)));
    TAVIReader reader;
    ASSERT_TRUE(reader.Open(file));
    BgrFrame frame;
    EXPECT_FALSE(reader.GetFrameBMP(8, frame));
    EXPECT_FALSE(reader.GetFrameBMP(-1, frame));
    ASSERT_TRUE(reader.GetFrameBMP(7, frame));
    const std::vector<std::uint8_t> lastFrame = frame.pixels;
    EXPECT_FALSE(reader.GetFrameBMP(8, frame));  // after the decoder was drained
    ASSERT_TRUE(reader.GetFrameBMP(7, frame));
    EXPECT_EQ(frame.pixels, lastFrame);

    reader.Close();
    EXPECT_FALSE(reader.GetFrameBMP(0, frame));
    EXPECT_EQ(reader.GetNumFrames(), 0);
    EXPECT_EQ(reader.GetByteCount(), 0);
    EXPECT_EQ(reader.GetFourCCType(), "");

    ASSERT_TRUE(reader.Open(file));
    EXPECT_EQ(reader.GetNumFrames(), 8);
    ASSERT_TRUE(reader.GetFrameBMP(7, frame));
    EXPECT_EQ(frame.pixels, lastFrame);
    // Opening another file while one is open replaces it.
    const auto other = dir_.path() / "other.avi";
    ASSERT_TRUE(ffmpeg(testPattern(24, 8, 3) + "-c:v ffv1 " + quoted(other)));
    ASSERT_TRUE(reader.Open(other));
    EXPECT_EQ(reader.GetNumFrames(), 3);
    EXPECT_EQ(reader.GetWidth(), 24);
}

}  // namespace
}  // namespace orvanta::sources
