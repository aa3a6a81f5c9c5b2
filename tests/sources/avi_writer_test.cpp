/*
 * Exercises TAviWriter in its two modes, frame by frame (StartVideo, addFrame or addFrameY8,
 * CloseVideo) and as a batch of bitmaps with optional sound (Write), in temporary folders. The
 * finished file is read back byte by byte: expectVideoHeader checks the fixed header fields, and
 * samplesOf walks the index to collect the stored samples, which are compared with the data given
 * to the writer. Where ffmpeg and ffprobe are installed, they decode the same files as a second
 * opinion. The failure tests compare the exact exception text through messageOf, and most of them
 * also check that an existing output file keeps its content and that no work file stays behind.
 */
#include "sources/avi_writer.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// ---- reading the file back ------------------------------------------------------------------

std::uint32_t u32At(const std::string& s, std::size_t at) {
    // Too short a string gives a marker value instead of a read past the end, so a truncated file
    // shows up as a failed comparison.
    if (at + 4 > s.size()) return 0xDEADBEEF;
    return static_cast<std::uint32_t>(
        static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8 |
        static_cast<std::uint8_t>(s[at + 2]) << 16 |
        static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 3])) << 24);
}
// Goes through u32At, so four bytes must be present from `at` even though two are used. At the
// last two bytes of a string the result would be 0xBEEF.
std::uint16_t u16At(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(u32At(s, at) & 0xFFFF);
}

// Makes frame bytes comparable with pieces of the file, which is held as a string. Zero bytes are
// kept because the iterators give the length.
std::string asText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The samples of every stream, found through "idx1" as a reader finds them: entry offsets
// count from the "movi" list type, every entry must lead to a chunk of its id and size.
struct Samples {
    std::string video;  // the "00db" chunks' data, in index order
    std::string audio;  // the "01wb" chunks' data
    std::uint32_t videoChunks = 0;
};

// Walks the index and the chunks side by side. Broken structure is reported with ADD_FAILURE and
// an early return, since gtest's ASSERT macros cannot be used in a function that returns a value;
// the caller then compares whatever was collected so far.
Samples samplesOf(const std::string& file) {
    Samples out;
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(u32At(file, 4), file.size() - 8) << "RIFF size";
    EXPECT_EQ(file.substr(8, 4), "AVI ");
    const std::size_t moviType = file.find("movi");
    // The list's id and size lie in the 8 bytes before its type, so a smaller position would make
    // the subtractions below wrap round.
    if (moviType == std::string::npos || moviType < 8) {
        ADD_FAILURE() << "no movi list";
        return out;
    }
    EXPECT_EQ(file.substr(moviType - 8, 4), "LIST");
    // A list's size counts from its type, so type position plus size is the first byte after the
    // list. One frame of 91 bytes gives 4 + 8 + 91 + 1 = 104, and "idx1" must start 104 bytes
    // after "movi".
    const std::size_t idx1 = moviType + u32At(file, moviType - 4);
    if (idx1 + 8 > file.size() || file.substr(idx1, 4) != "idx1") {
        ADD_FAILURE() << "no idx1 right after the movi list";
        return out;
    }
    // An index entry takes 16 bytes: id, flags, offset and size, 4 bytes each. The next check
    // makes sure that the division dropped no remainder and that nothing follows the index.
    const std::uint32_t entries = u32At(file, idx1 + 4) / 16;
    EXPECT_EQ(idx1 + 8 + entries * 16, file.size()) << "idx1 ends the file";
    std::size_t expectedNext = moviType + 4;  // chunks follow each other without gaps
    for (std::uint32_t i = 0; i < entries; ++i) {
        SCOPED_TRACE("index entry " + std::to_string(i));
        const std::size_t entry = idx1 + 8 + 16 * i;
        const std::string id = file.substr(entry, 4);
        const std::uint32_t offset = u32At(file, entry + 8);
        const std::uint32_t size = u32At(file, entry + 12);
        EXPECT_EQ(u32At(file, entry + 4), 0x10u) << "key frame flag";
        const std::size_t chunk = moviType + offset;
        EXPECT_EQ(chunk, expectedNext);
        // Checked before the data is touched, because the pad byte and the sample copies below
        // rely on the chunk lying inside the list.
        if (chunk + 8 + size > idx1) {
            ADD_FAILURE() << "chunk outside the movi list";
            return out;
        }
        EXPECT_EQ(file.substr(chunk, 4), id);
        EXPECT_EQ(u32At(file, chunk + 4), size);
        if (size & 1) {
            EXPECT_EQ(file[chunk + 8 + size], '\0') << "pad byte";
        }
        // Chunks start at even offsets, but the stored size leaves the pad byte out. A chunk of 91
        // bytes therefore moves the position by 8 + 91 + 1 = 100.
        expectedNext = chunk + 8 + size + (size & 1);
        if (id == "00db") {
            out.video += file.substr(chunk + 8, size);
            ++out.videoChunks;
        } else if (id == "01wb") {
            out.audio += file.substr(chunk + 8, size);
        } else {
            ADD_FAILURE() << "unexpected chunk id " << id;
        }
    }
    // The last chunk has to end exactly where the index begins, so a chunk that has no index entry
    // is noticed here.
    EXPECT_EQ(expectedNext, idx1);
    return out;
}

// The fields of the headers that describe the video stream.
struct VideoHeader {
    bool grey = true;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t frames = 0;
    // Frames per second, as the scale is checked to be 1. The streaming tests rely on this
    // default, while the batch tests pass 10.
    std::uint32_t rate = 30;
    std::uint32_t streams = 1;
};

// Checks fields at fixed distances, so it holds only for a file whose video stream comes first and
// whose chunks have exactly these sizes. The ASSERT checks guard the chunk ids: when one fails,
// the offsets after it mean nothing and the helper returns, but the calling test goes on.
void expectVideoHeader(const std::string& file, const VideoHeader& h) {
    // Rows of a 24-bit DIB are padded to a multiple of 4 bytes: 13 pixels need 39 bytes and take
    // (312 + 31) / 32 * 4 = 40. Grey rows are expected without padding.
    const std::uint32_t rowSize = h.grey ? h.width : (h.width * 24 + 31) / 32 * 4;
    const std::uint32_t pixels = static_cast<std::uint32_t>(h.width * h.height);

    ASSERT_EQ(file.substr(12, 4), "LIST");
    ASSERT_EQ(file.substr(20, 8), "hdrlavih");
    EXPECT_EQ(u32At(file, 28), 56u);
    // The main header's data follows 12 bytes of RIFF header, 12 of the "hdrl" list header and 8
    // of the chunk's own id and size.
    const std::size_t avih = 32;
    // Integer division: 30 frames per second give 33333 microseconds and 10 give 100000.
    EXPECT_EQ(u32At(file, avih), 1000000 / h.rate) << "microseconds per frame";
    EXPECT_EQ(u32At(file, avih + 12), 0x10u) << "has an index";
    EXPECT_EQ(u32At(file, avih + 16), h.frames);
    EXPECT_EQ(u32At(file, avih + 24), h.streams);
    EXPECT_EQ(u32At(file, avih + 32), static_cast<std::uint32_t>(h.width));
    EXPECT_EQ(u32At(file, avih + 36), static_cast<std::uint32_t>(h.height));

    ASSERT_EQ(file.substr(avih + 56, 4), "LIST");
    ASSERT_EQ(file.substr(avih + 64, 8), "strlstrh");
    EXPECT_EQ(u32At(file, avih + 72), 56u);
    const std::size_t strh = avih + 76;
    EXPECT_EQ(file.substr(strh, 4), "vids");
    EXPECT_EQ(file.substr(strh + 4, 4), h.grey ? std::string("Y800") : std::string(4, '\0'));
    EXPECT_EQ(u32At(file, strh + 20), 1u) << "scale";
    EXPECT_EQ(u32At(file, strh + 24), h.rate) << "rate";
    EXPECT_EQ(u32At(file, strh + 32), h.frames) << "length";
    // Unlike the image size in the bitmap header further down, this value leaves out the row
    // padding. A 13 x 5 colour video has 195 here and 200 there.
    EXPECT_EQ(u32At(file, strh + 36), pixels * (h.grey ? 1 : 3)) << "suggested buffer size";
    EXPECT_EQ(u16At(file, strh + 48), 0);
    EXPECT_EQ(u16At(file, strh + 50), 0);
    EXPECT_EQ(u16At(file, strh + 52), h.width) << "frame rectangle";
    EXPECT_EQ(u16At(file, strh + 54), h.height);
    // Flags, priority, language, initial frames, start, quality and sample size.
    for (std::size_t at : {8, 12, 16, 28, 40, 44}) {
        EXPECT_EQ(u32At(file, strh + at), 0u) << "strh byte " << at;
    }

    ASSERT_EQ(file.substr(strh + 56, 4), "strf");
    EXPECT_EQ(u32At(file, strh + 60), 40u);
    const std::size_t bi = strh + 64;
    EXPECT_EQ(u32At(file, bi), 40u);
    EXPECT_EQ(u32At(file, bi + 4), static_cast<std::uint32_t>(h.width));
    EXPECT_EQ(u32At(file, bi + 8), static_cast<std::uint32_t>(h.height)) << "bottom-up sign";
    EXPECT_EQ(u16At(file, bi + 12), 1) << "planes";
    EXPECT_EQ(u16At(file, bi + 14), h.grey ? 8 : 24) << "bits per pixel";
    EXPECT_EQ(file.substr(bi + 16, 4), h.grey ? std::string("Y800") : std::string(4, '\0'));
    EXPECT_EQ(u32At(file, bi + 20), rowSize * h.height) << "image size";
    EXPECT_EQ(file.substr(bi + 24, 16), std::string(16, '\0'));
}

// ---- the ffmpeg programs --------------------------------------------------------------------

bool haveProgram(const char* name) {
    // The shell's `command -v` succeeds only if it can find the program, which lets tests skip
    // their ffmpeg part without starting it.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its exit code and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::array<char, 4096> buffer{};
    // Reads until the pipe delivers nothing more, before pclose waits for the command. A command
    // with much output could otherwise fill the pipe and never finish.
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), n);
    }
    // pclose returns a wait status, where an exit code of 1 is not 1 but 256 on Linux. Callers
    // only compare it with 0, and -1 stands for a pipe that could not be opened.
    return {pclose(pipe), output};
}

// Single quotes keep spaces and other special characters away from the shell. The path itself must
// not contain a single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Decodes a stream of `avi` to raw data with the ffmpeg program: "-map 0:v -pix_fmt gray", ...
std::string decode(const fs::path& avi, const std::string& options) {
    const fs::path raw = avi.string() + ".raw";
    // -nostdin keeps ffmpeg from reading the input of the test program, and -y lets a repeated
    // decode of the same file replace the earlier raw output.
    const auto [code, output] =
        run("ffmpeg -nostdin -v error -y -i " + quoted(avi) + " " + options + " " + quoted(raw));
    EXPECT_EQ(code, 0) << output;
    return TempDir::read(raw);
}

// ffprobe's view of the streams: one "key=value" line per entry.
std::string probe(const fs::path& avi) {
    const auto [code, output] =
        run("ffprobe -v error -count_frames -show_entries "
            "stream=codec_type,codec_name,codec_tag_string,nb_read_frames,sample_rate,channels "
            "-of default=noprint_wrappers=1 " +
            quoted(avi));
    EXPECT_EQ(code, 0) << output;
    return output;
}

// ---- frames -------------------------------------------------------------------------------

Bytes randomBytes(std::size_t n, unsigned seed) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in
    // each run and a failure can be repeated.
    std::mt19937 generator(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(generator() & 0xFF);
    return out;
}

// A bottom-up 24-bit DIB's pixels top row first, without the row padding: what a decoder
// gives as "bgr24".
std::string topDownBgr(const Bytes& dib, int width, int height) {
    // The stride includes the padding, but only width * 3 bytes of each row are copied. At 13
    // pixels the source moves by 40 bytes and 39 are kept.
    const std::size_t rowSize = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::string out;
    for (int y = height - 1; y >= 0; --y) {
        out.append(reinterpret_cast<const char*>(dib.data()) + y * rowSize, width * 3);
    }
    return out;
}

// Odd widths, so that a grey frame has an odd size (a pad byte) and a DIB row has padding.
struct StreamCase {
    bool grey;
    int width;
    int height;
};
// The grey frame has 13 * 7 = 91 bytes. The colour frame has rows of 39 bytes padded to 40, 200
// bytes in all, so its chunk needs no pad byte.
constexpr std::array<StreamCase, 2> kStreamCases{{{true, 13, 7}, {false, 13, 5}}};
constexpr int kFrames = 3;

std::string caseName(const StreamCase& c) {
    return (c.grey ? "grey " : "24-bit ") + std::to_string(c.width) + "x" +
           std::to_string(c.height);
}

// Writes a video of kFrames random frames; returns the frames as given to the writer.
std::vector<Bytes> writeStream(const StreamCase& c, const fs::path& file) {
    // Colour frames are handed over with their padding, and that padding is random too. Comparing
    // the stored bytes therefore also shows whether the padding was passed on unchanged.
    const std::size_t rowSize = c.grey ? c.width : (c.width * 3 + 3) / 4 * 4;
    std::vector<Bytes> frames;
    TAviWriter writer;
    writer.FileName = file;
    writer.StartVideo(c.grey);
    for (int k = 0; k < kFrames; ++k) {
        // A different seed for each frame makes lost, repeated or swapped frames visible in the
        // joined samples.
        frames.push_back(randomBytes(rowSize * c.height, 100 + k));
        if (c.grey) {
            writer.addFrameY8(c.width, c.height, frames.back(), k);
        } else {
            writer.addFrame(c.width, c.height, frames.back(), k);
        }
    }
    // Must come before the file is read: until then the frames are in a work file, and the final
    // name does not hold the new video.
    writer.CloseVideo();
    return frames;
}

TEST(AviWriter, StreamedVideoHasTheHeadersAndSamplesGiven) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(caseName(c));
        TempDir dir;
        const fs::path file = dir.path() / "out.avi";
        const std::vector<Bytes> frames = writeStream(c, file);
        EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
        const std::string content = TempDir::read(file);
        expectVideoHeader(content, {c.grey, c.width, c.height, kFrames});
        const Samples samples = samplesOf(content);
        EXPECT_EQ(samples.videoChunks, static_cast<std::uint32_t>(kFrames));
        std::string expected;
        for (const Bytes& f : frames) expected += asText(f);
        EXPECT_EQ(samples.video, expected);
    }
}

TEST(AviWriter, FfmpegDecodesTheFramesWritten) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(caseName(c));
        TempDir dir;
        const fs::path file = dir.path() / "out.avi";
        const std::vector<Bytes> frames = writeStream(c, file);
        std::string expected;
        for (const Bytes& f : frames) {
            // ffmpeg returns rows top first and without padding, so a colour frame is rearranged
            // before the comparison. A grey frame is expected back exactly as it was given.
            expected += c.grey ? asText(f) : topDownBgr(f, c.width, c.height);
        }
        const std::string decoded =
            decode(file, c.grey ? "-f rawvideo -pix_fmt gray" : "-f rawvideo -pix_fmt bgr24");
        EXPECT_EQ(decoded.size(), expected.size());
        // Compared as a plain condition, so that a mismatch does not print the raw pixel bytes
        // into the test's output.
        EXPECT_TRUE(decoded == expected) << "decoded pixels differ from the frames written";
        if (haveProgram("ffprobe")) {
            const std::string streams = probe(file);
            EXPECT_NE(streams.find("nb_read_frames=3"), std::string::npos) << streams;
            EXPECT_NE(streams.find(c.grey ? "codec_tag_string=Y800" : "codec_name=rawvideo"),
                      std::string::npos)
                << streams;
        }
    }
}

// ---- refused frames and failures ------------------------------------------------------------

std::string messageOf(const std::function<void()>& action) {
    // Returns the exception's text, or an empty string if nothing was thrown, so tables of cases
    // can use "" for an action that must succeed. Exceptions not derived from std::exception pass
    // through.
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(AviWriter, RefusedFramesLeaveTheVideoAsItWas) {
    TempDir dir;
    const fs::path file = dir.path() / "out.avi";
    const Bytes frame0 = randomBytes(13 * 7, 1);
    const Bytes frame1 = randomBytes(13 * 7, 2);
    const Bytes big(13 * 8 * 3, 0);
    TAviWriter writer;
    writer.FileName = file;
    writer.StartVideo(true);
    struct Case {
        const char* what;
        std::function<void()> action;
        std::string message;
    };
    const std::string refused = "Failed to add frame to AVI. Err=";
    // The cases share one writer and depend on their order. Those before "first frame" show that a
    // refusal fixes neither size nor position, those after it that the next position is 1 and the
    // size 13 x 7. 65536 x 65536 is 4294967296 bytes, one more than 32 bits can hold, and the
    // short buffer lacks one byte of 91. `big` is large enough for the frames that use it, so
    // their refusal is not about missing data.
    const std::vector<Case> cases{
        {"first frame at position 1", [&] { writer.addFrameY8(13, 7, frame0, 1); },
         refused + "80000002 (not the next frame of the video)"},
        {"no width", [&] { writer.addFrameY8(0, 7, frame0, 0); },
         "Failed to set AVI stream format"},
        {"more than 32-bit image size", [&] { writer.addFrameY8(65536, 65536, {}, 0); },
         "Failed to set AVI stream format"},
        {"short buffer", [&] { writer.addFrameY8(13, 7, Bytes(13 * 7 - 1), 0); },
         refused + "80000003 (the frame's size or depth differs from the video's)"},
        {"colour frame in a grey video", [&] { writer.addFrame(4, 4, big, 0); },
         refused + "80000003 (the frame's size or depth differs from the video's)"},
        {"first frame", [&] { writer.addFrameY8(13, 7, frame0, 0); }, ""},
        {"position again", [&] { writer.addFrameY8(13, 7, frame1, 0); },
         refused + "80000002 (not the next frame of the video)"},
        {"position skipped", [&] { writer.addFrameY8(13, 7, frame1, 2); },
         refused + "80000002 (not the next frame of the video)"},
        {"narrower frame", [&] { writer.addFrameY8(12, 7, frame1, 1); },
         refused + "80000003 (the frame's size or depth differs from the video's)"},
        {"taller frame", [&] { writer.addFrameY8(13, 8, big, 1); },
         refused + "80000003 (the frame's size or depth differs from the video's)"},
        {"second frame", [&] { writer.addFrameY8(13, 7, frame1, 1); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(messageOf(c.action), c.message);
    }
    writer.CloseVideo();
    const std::string content = TempDir::read(file);
    expectVideoHeader(content, {true, 13, 7, 2});
    // Only the two accepted frames may be in the file, in order and without traces of the refused
    // ones.
    EXPECT_EQ(samplesOf(content).video, asText(frame0) + asText(frame1));
}

TEST(AviWriter, RefusesFramesWithoutAVideoAndPastFourGiB) {
    TempDir dir;
    TAviWriter writer;
    writer.FileName = dir.path() / "out.avi";
    const Bytes frame(16 * 3, 0);
    EXPECT_EQ(messageOf([&] { writer.addFrame(4, 4, frame, 0); }),
              "Failed to add frame to AVI. Err=80000001 (no video is being written)");
    writer.StartVideo(false);
    // One row of 4294967292 bytes: a valid format, but the file would pass 4 GiB. The limit
    // is checked before the buffer, so no such buffer is needed.
    EXPECT_EQ(messageOf([&] { writer.addFrame(1431655764, 1, {}, 0); }),
              "Failed to add frame to AVI. Err=80000004 (the video would reach 4 GiB)");
    // Position 0 is still free, and the refused frame's width did not become the video's: a 4 x 4
    // frame of 48 bytes is accepted.
    writer.addFrame(4, 4, frame, 0);
    writer.CloseVideo();
    // Byte 48 is the frame count in the main header, 16 bytes into the data that starts at 32.
    EXPECT_EQ(u32At(TempDir::read(writer.FileName), 48), 1u);
    // Closed: nothing more goes in.
    EXPECT_EQ(messageOf([&] { writer.addFrame(4, 4, frame, 1); }),
              "Failed to add frame to AVI. Err=80000001 (no video is being written)");
}

TEST(AviWriter, WorkFileErrorsGiveTheErrorNumber) {
    TempDir dir;
    const std::string message = "Failed to create AVI video work file ";
    fs::create_directories(dir.path() / "folder.avi");
    const fs::path readOnly = dir.write("kept.avi", "kept");
    // Only the file is made read-only and not its folder, so the expected EACCES concerns the
    // existing file, although the video would first go to a work file.
    fs::permissions(readOnly, fs::perms::owner_read);
    struct Case {
        fs::path file;
        int error;
    };
    for (const Case& c : {Case{dir.path() / "missing" / "out.avi", ENOENT},
                          Case{dir.path() / "folder.avi", EISDIR}, Case{readOnly, EACCES}}) {
        SCOPED_TRACE(c.file);
        TAviWriter writer;
        writer.FileName = c.file;
        // The error has to come from StartVideo itself, before any frame is added, with the number
        // in decimal and its text in brackets.
        EXPECT_EQ(messageOf([&] { writer.StartVideo(true); }),
                  message + std::to_string(c.error) + " (" + std::strerror(c.error) + ")");
    }
    EXPECT_EQ(TempDir::read(readOnly), "kept");

    // Two writers of one name each write a work file of their own; the last one closed wins.
    TAviWriter first;
    TAviWriter second;
    first.FileName = second.FileName = dir.path() / "busy.avi";
    first.StartVideo(true);
    second.StartVideo(true);
    first.addFrameY8(2, 2, Bytes(4, 7), 0);
    second.addFrameY8(2, 2, Bytes(4, 8), 0);
    second.CloseVideo();
    // Closed last, so its bytes of value 7 must replace the 8s that the second writer has just put
    // under the same name.
    first.CloseVideo();
    EXPECT_EQ(samplesOf(TempDir::read(first.FileName)).video, asText(Bytes(4, 7)));
    EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
}

std::string hex8(int value) {
    std::array<char, 9> text{};
    // Eight digits and the terminator fill the nine characters exactly. EFBIG, 27 on Linux,
    // becomes 0000001B, the same form as the writer's own codes such as 80000002.
    std::snprintf(text.data(), text.size(), "%08X", static_cast<unsigned>(value));
    return text.data();
}

TEST(AviWriter, AFailedWriteDeletesTheWorkFile) {
    TempDir dir;
    const fs::path file = dir.write("out.avi", "old");
    // The sum of 12 bytes of RIFF header, 12 + 64 for the main header in its list, 12 + 64 + 48
    // for the stream list with its header and format, and 12 for the start of the "movi" list.
    constexpr rlim_t kHeaders = 224;  // up to the first frame chunk
    // Chunk id and size, then a 10 x 10 grey frame, which is even and needs no pad byte.
    constexpr rlim_t kChunk = 8 + 100;
    // The error number comes with its reason in words.
    const std::string tooLarge = std::string(" (") + std::strerror(EFBIG) + ")";
    struct Case {
        rlim_t limit;
        int frames;
        std::string message;
    };
    // Each limit stops a different step. 100 bytes cannot hold the 224 bytes of headers. 382 bytes
    // hold the first frame, which ends at 332, but not the second, which would end at 440. 336
    // bytes hold the one frame but leave 4 bytes for an index of 8 + 16, so closing fails.
    for (const Case& c : {
             Case{100, 1, "Failed to create AVI video stream " + std::to_string(EFBIG) + tooLarge},
             Case{kHeaders + kChunk + 50, 2,
                  "Failed to add frame to AVI. Err=" + hex8(EFBIG) + tooLarge},
             Case{kHeaders + kChunk + 4, 1, "Could not create Video Stream" + tooLarge},
         }) {
        SCOPED_TRACE(c.limit);
        TAviWriter writer;
        writer.FileName = file;
        const Bytes frame(100, 9);
        std::string message;
        {
            // The limit object lives only in this block. The message is carried out of it, so the
            // comparisons and the reading of the folder happen after the object is gone.
            const FileSizeLimit limit(c.limit);
            message = messageOf([&] {
                writer.StartVideo(true);
                for (int k = 0; k < c.frames; ++k) writer.addFrameY8(10, 10, frame, k);
                writer.CloseVideo();
            });
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(TempDir::read(file), "old");
        EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
        // Nothing is left to add to or to close.
        EXPECT_EQ(messageOf([&] { writer.addFrameY8(10, 10, frame, 2); }),
                  "Failed to add frame to AVI. Err=80000001 (no video is being written)");
        EXPECT_EQ(messageOf([&] { writer.CloseVideo(); }), "");
    }
}

TEST(AviWriter, AnAbandonedVideoLeavesTheOldFileAlone) {
    TempDir dir;
    const fs::path file = dir.write("out.avi", "old");
    {
        TAviWriter writer;
        writer.FileName = file;
        writer.StartVideo(true);
        writer.addFrameY8(2, 2, Bytes(4, 1), 0);
        // Shows that a work file really exists while the video is open; without this, the check
        // for leftovers after the writer's destruction would prove little.
        EXPECT_EQ(testing::temporariesIn(dir.path()).size(), 1u);
    }
    EXPECT_EQ(TempDir::read(file), "old");
    EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
}

TEST(AviWriter, WavFileNameMustHaveTheWavExtension) {
    TAviWriter writer;
    EXPECT_EQ(messageOf([&] { writer.setWavFileName("sound.mp3"); }),
              "WavFileName must name a file with the .wav extension");
    EXPECT_EQ(messageOf([&] { writer.setWavFileName("wav"); }),
              "WavFileName must name a file with the .wav extension");
    // Both refused names must leave the property as it was, which is still empty here.
    EXPECT_TRUE(writer.WavFileName().empty());
    writer.setWavFileName("/data/Sound.WAV");
    EXPECT_EQ(writer.WavFileName(), "/data/Sound.WAV");
    writer.setWavFileName("/DATA/sound.wav");  // the same name, compared without case
    EXPECT_EQ(writer.WavFileName(), "/data/Sound.WAV");
    writer.setWavFileName("");
    EXPECT_TRUE(writer.WavFileName().empty());
}

// ---- batch mode -----------------------------------------------------------------------------

struct DibDeleter {
    // Lets unique_ptr release a bitmap through the library that allocated it. unique_ptr does not
    // call this for a null pointer.
    void operator()(FIBITMAP* dib) const noexcept { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

// Saves a picture of `bpp` bits (8: grey) with random pixels; returns what the video's
// decoder gives for it as "bgr24".
std::string writePicture(const fs::path& file, FREE_IMAGE_FORMAT format, int width, int height,
                         int bpp, unsigned seed) {
    const Dib dib(FreeImage_Allocate(width, height, bpp));
    // An 8-bit bitmap stores palette indexes. The ramp makes index i the grey level i, so the
    // random bytes are the picture's brightness values directly.
    if (bpp == 8) {
        RGBQUAD* palette = FreeImage_GetPalette(dib.get());
        for (int i = 0; i < 256; ++i) {
            palette[i] =
                RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        }
    }
    const int step = bpp / 8;
    std::string topDown(static_cast<std::size_t>(width * height * 3), '\0');
    const Bytes values = randomBytes(static_cast<std::size_t>(width * height * step), seed);
    for (int y = 0; y < height; ++y) {
        // The library's scan lines are bottom-up, B, G, R.
        BYTE* line = FreeImage_GetScanLine(dib.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) {
            for (int b = 0; b < 3; ++b) {
                // At 8 bits one value serves all three colours: pixel (2, 1) of a picture 13 wide
                // takes value 15. At 24 bits the same pixel takes values 45 to 47.
                const std::uint8_t v = values[(y * width + x) * step + (step == 1 ? 0 : b)];
                // A grey pixel is written once only, as b = 1 and b = 2 would land on its
                // neighbours in the line. The expected output still gets all three bytes.
                if (step == 3 || b == 0) line[x * step + b] = v;
                topDown[(y * width + x) * 3 + b] = static_cast<char>(v);
            }
        }
    }
    EXPECT_TRUE(FreeImage_Save(format, dib.get(), file.c_str(), 0)) << file;
    return topDown;
}

// A RIFF WAVE file: "fmt " of the given tag, channels and bits, then "data".
std::string wavFile(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                    std::uint16_t bits, const Bytes& data, std::uint32_t declaredSize) {
    // The declared data size is separate from the real one, so a test can build a file that
    // promises more sound than it holds. The RIFF size follows the real data.
    std::string out;
    const auto put = [&](std::uint64_t v, int n) {
        // Writes the low byte first, as RIFF numbers are stored: 8000 in four bytes becomes 40 1F
        // 00 00.
        for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    out += "RIFF";
    // Counts "WAVE" (4), the format chunk with its header (24), the data chunk's header (8), the
    // data and its pad byte if the length is odd.
    put(4 + 24 + 8 + data.size() + (data.size() & 1), 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * blockAlign, 4);
    put(blockAlign, 2);
    put(bits, 2);
    out += "data";
    put(declaredSize, 4);
    out += asText(data);
    if (data.size() & 1) out += '\0';
    return out;
}

TEST(AviWriter, BatchModeWritesEveryBitmapAndReportsProgress) {
    TempDir dir;
    std::string expected = writePicture(dir.path() / "a.bmp", FIF_BMP, 13, 5, 24, 1);
    expected += writePicture(dir.path() / "b.png", FIF_PNG, 13, 5, 8, 2);
    TAviWriter writer;
    writer.FileName = dir.path() / "out.avi";
    writer.BitmapNames = {dir.path() / "a.bmp", dir.path() / "b.png"};
    std::vector<std::int32_t> percents;
    writer.OnCreating = [&](std::int32_t percent, bool&) { percents.push_back(percent); };
    writer.Write();
    // One call for each bitmap, the last one at 100. A single bitmap gives just 100, as the sound
    // test expects.
    EXPECT_EQ(percents, (std::vector<std::int32_t>{0, 100}));
    const std::string content = TempDir::read(writer.FileName);
    // The video is 24-bit although the second picture has 8 bits, so that picture has to be
    // converted to fit the first one's format.
    expectVideoHeader(content, {false, 13, 5, 2, 10});
    EXPECT_EQ(samplesOf(content).videoChunks, 2u);
    // Skipping ends the test here, but the checks above have already run and any failure among
    // them still counts.
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
    EXPECT_TRUE(decode(writer.FileName, "-f rawvideo -pix_fmt bgr24") == expected)
        << "decoded pixels differ from the bitmaps";
}

TEST(AviWriter, APcmWavBecomesASecondStream) {
    TempDir dir;
    writePicture(dir.path() / "a.png", FIF_PNG, 13, 5, 24, 3);
    // 24-bit mono: blocks of 3 bytes, so the sound chunks have odd sizes.
    const Bytes sound = randomBytes(3 * 30001, 4);
    TAviWriter writer;
    writer.FileName = dir.path() / "out.avi";
    writer.BitmapNames = {dir.path() / "a.png"};
    writer.setWavFileName(dir.write("sound.wav", wavFile(1, 1, 8000, 24, sound, sound.size())));
    std::vector<std::int32_t> percents;
    writer.OnCreating = [&](std::int32_t percent, bool&) { percents.push_back(percent); };
    writer.Write();
    EXPECT_EQ(percents, (std::vector<std::int32_t>{100}));
    const std::string content = TempDir::read(writer.FileName);
    expectVideoHeader(content, {false, 13, 5, 1, 10, 2});
    const Samples samples = samplesOf(content);
    EXPECT_EQ(samples.videoChunks, 1u);
    EXPECT_TRUE(samples.audio == asText(sound)) << "sound chunks differ from the WAV data";
    const std::size_t auds = content.find("auds");
    ASSERT_NE(auds, std::string::npos);
    // Counted in blocks and not in bytes: 90003 bytes of 3-byte blocks are 30001.
    EXPECT_EQ(u32At(content, auds + 32), 30001u) << "length in blocks";
    // The search starts at "auds" because the first "strf" belongs to the video. Its 16 bytes
    // after id and size must equal bytes 20 to 35 of the WAV file, the content of its format
    // chunk.
    EXPECT_EQ(content.substr(content.find("strf", auds) + 8, 16),
              wavFile(1, 1, 8000, 24, {}, 0).substr(20, 16))
        << "the WAV's format";

    if (haveProgram("ffprobe")) {
        const std::string streams = probe(writer.FileName);
        EXPECT_NE(streams.find("codec_name=pcm_s24le\ncodec_type=audio"), std::string::npos)
            << streams;
        EXPECT_NE(streams.find("sample_rate=8000\nchannels=1"), std::string::npos) << streams;
    }
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "the ffmpeg program is not installed";
    EXPECT_TRUE(decode(writer.FileName, "-map 0:a -f s24le") == asText(sound));
}

TEST(AviWriter, AFailedOrStoppedBatchLeavesTheOldFileAlone) {
    TempDir dir;
    writePicture(dir.path() / "a.png", FIF_PNG, 13, 5, 24, 5);
    writePicture(dir.path() / "b.png", FIF_PNG, 13, 5, 24, 6);
    writePicture(dir.path() / "wide.png", FIF_PNG, 14, 5, 24, 7);
    const Bytes sound = randomBytes(400, 8);
    const fs::path a = dir.path() / "a.png";
    const fs::path b = dir.path() / "b.png";
    const fs::path missing = dir.path() / "missing.png";
    const fs::path notAPicture = dir.write("notes.png", "these are not pixels");
    // Tag 3 marks floating-point samples, while the accepted PCM file above uses tag 1.
    const fs::path floatWav = dir.write("float.wav", wavFile(3, 1, 8000, 32, sound, 400));
    // Declares 402 bytes but holds 400. As 402 is a whole number of 2-byte blocks, the missing
    // data is the only thing wrong with it.
    const fs::path shortWav = dir.write("short.wav", wavFile(1, 1, 8000, 16, sound, 402));
    struct Case {
        const char* what;
        std::vector<fs::path> bitmaps;
        fs::path wav;
        bool stop;
        std::string message;
    };
    const std::string unreadable =
        "The file could not be read, indicating a corrupt file or an unrecognized format.";
    for (const Case& c : {
             Case{"no bitmaps", {}, {}, false, "No bitmaps on the Bitmaps list"},
             Case{"missing bitmap",
                  {a, missing},
                  {},
                  false,
                  "Bitmap [" + missing.string() + "] not found!"},
             Case{"not a picture",
                  {a, notAPicture},
                  {},
                  false,
                  "Bitmap [" + notAPicture.string() + "] could not be read"},
             Case{"bitmap of another size",
                  {a, dir.path() / "wide.png"},
                  {},
                  false,
                  "Failed to add frame to AVI. Err=80000003 (the frame's size or depth differs "
                  "from the video's)"},
             Case{"missing WAV",
                  {a},
                  dir.path() / "none.wav",
                  false,
                  "A disk error occurred while opening the audio file."},
             Case{"float WAV", {a}, floatWav, false, unreadable},
             Case{"WAV data past its end", {a}, shortWav, false, unreadable},
             Case{"stopped by the progress event", {a, b}, {}, true, ""},
         }) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so one that replaced the file cannot affect the next.
        const fs::path file = dir.write("out.avi", "old");
        TAviWriter writer;
        writer.FileName = file;
        writer.BitmapNames = c.bitmaps;
        writer.setWavFileName(c.wav);
        int events = 0;
        writer.OnCreating = [&](std::int32_t, bool& continueWriting) {
            ++events;
            // Clearing the flag ends the batch without an exception, hence the empty message
            // expected for this case.
            if (c.stop) continueWriting = false;
        };
        EXPECT_EQ(messageOf([&] { writer.Write(); }), c.message);
        if (c.stop) {
            // With two bitmaps on the list, a single event shows that the writer stopped right
            // after the first request.
            EXPECT_EQ(events, 1);
        }
        EXPECT_EQ(TempDir::read(file), "old");
        EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
    }
}

}  // namespace
}  // namespace orvanta::sources
