#include "app/video_converter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "sources/tiny_avi.h"
#include "support/avi_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::temporariesIn;

constexpr const char* kTypes = "mov mpg mpeg mkv mp4 wmv avi mts";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool opensWithFrames(const fs::path& video) {
    sources::TTinyAvi source(false);
    return source.Open(video, 0, 10) && source.numFrames() > 0;
}

// Videos in one folder, and a stand-in converter program in another: a shell script named
// like the real one that writes its arguments (one a line) beside itself and then runs a
// body of its own with "$out" set to its last argument.
class VideoConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(bin());
        fs::create_directory(videos());
        // A raw AVI the frame source reads, larger than the smallest usable conversion.
        aviFixture_ = dir_.write(
            "fixture.avi",
            testing::aviFile({.compression = "Y800",
                              .width = 32,
                              .height = 16,
                              .frames = std::vector<std::string>(4, std::string(512, '\x40'))}));
        ASSERT_TRUE(opensWithFrames(aviFixture_));
    }

    [[nodiscard]] fs::path bin() const { return dir_.path() / "bin"; }
    [[nodiscard]] fs::path videos() const { return dir_.path() / "videos"; }

    void writeProgram(const std::string& body) const {
        const fs::path program =
            dir_.write("bin/ffmpeg",
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
                       "for out; do :; done\n" +
                           body + "\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    [[nodiscard]] std::string copyFixture() const {
        return "cp '" + aviFixture_.string() + "' \"$out\"";
    }
    [[nodiscard]] std::vector<std::string> arguments() const {
        return linesOf(TempDir::read(bin() / "arguments"));
    }
    [[nodiscard]] ConverterOptions options() const {
        return {.converterTypes = kTypes, .programFolder = bin(), .searchPath = false};
    }

    TempDir dir_;
    fs::path aviFixture_;
};

TEST_F(VideoConverterTest, FindsTheProgramBesideTheBinaryFirstThenOnPath) {
    writeProgram("exit 0");
    const fs::path root = dir_.path();
    for (const char* folder : {"a", "b", "c", "d/ffmpeg"}) fs::create_directories(root / folder);
    fs::copy_file(bin() / "ffmpeg", root / "b" / "ffmpeg");
    (void)dir_.write("c/ffmpeg", "#!/bin/sh\n");  // not executable
    const std::string a = (root / "a").string();
    const std::string b = (root / "b").string();
    const std::string c = (root / "c").string();
    const std::string d = (root / "d").string();
    struct Case {
        fs::path programFolder;
        std::optional<std::string> path;
        std::optional<fs::path> found;
    };
    for (const Case& t : {
             Case{bin(), a + ":" + b, bin() / "ffmpeg"},
             // Neither a file without execute permission nor a folder is the program.
             Case{root / "a", c + ":" + d + ":" + a + ":" + b, root / "b" / "ffmpeg"},
             Case{root / "a", "::" + b, root / "b" / "ffmpeg"},
             Case{{}, c + ":" + d, std::nullopt},
             Case{root / "a", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(t.programFolder.string() + " PATH=" + t.path.value_or("(none)"));
        EXPECT_EQ(findConverterProgram(t.programFolder, t.path ? t.path->c_str() : nullptr),
                  t.found);
    }
}

// The program fails loudly here: none of these may run it.
TEST_F(VideoConverterTest, UsesVideosAsTheyAreOrAnEarlierConversion) {
    writeProgram("touch \"$(dirname \"$0\")/ran\"; exit 99");
    const std::string garbage(2000, 'x');
    (void)dir_.write("videos/earlier.mp4.avi", garbage);
    fs::copy_file(aviFixture_, videos() / "good.avi");
    struct Case {
        std::string name;
        std::string result;  // the file opened, "" when the video is left out
    };
    for (const Case& c : {
             Case{"moon.ser", "moon.ser"},  // not a type of the list
             Case{"README", "README"},      // no type at all
             Case{"clip.avi.avi", "clip.avi.avi"},
             Case{"clip.AVI.avi", "clip.AVI.avi"},
             Case{"good.avi", "good.avi"},
             Case{"earlier.mp4", "earlier.mp4.avi"},
         }) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(videos() / c.name)) (void)dir_.write("videos/" + c.name, garbage);
        EXPECT_EQ(makeVideoConverter(options())(videos() / c.name), videos() / c.result);
    }
    EXPECT_FALSE(fs::exists(bin() / "ran"));
}

TEST_F(VideoConverterTest, KeepsOnlyAConversionThatSucceededAndIsLargeEnough) {
    struct Case {
        std::string name;
        std::optional<std::string> body;  // none: there is no program
        bool converted;
        std::string existing = {};  // an earlier output of the conversion
    };
    for (const Case& c : {
             Case{"clip.mp4", copyFixture(), true},
             // The type is compared in lower case; an AVI the frame source cannot read is
             // converted too.
             Case{"CLIP.MP4", copyFixture(), true},
             Case{"broken.avi", copyFixture(), true},
             // Not taken for a shell's words, quotes or commands.
             Case{"it's a \"clip\" $(touch pwned) `touch pwned`; *.mp4", copyFixture(), true},
             // An earlier output too small to be a conversion is replaced.
             Case{"stale.mp4", copyFixture(), true, "short"},
             Case{"fails.mp4", "head -c 2000 /dev/zero > \"$out\"; exit 1", false},
             Case{"killed.mp4", "head -c 2000 /dev/zero > \"$out\"; kill -9 $$", false},
             Case{"small.mp4", "printf 0123456789 > \"$out\"", false},
             Case{"nothing.mp4", "exit 0", false},
             Case{"absent.mp4", std::nullopt, false},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove(bin() / "ffmpeg");
        fs::remove(bin() / "arguments");
        if (c.body) writeProgram(*c.body);
        const fs::path video = dir_.write("videos/" + c.name, "video");
        const fs::path converted = videos() / (c.name + ".avi");
        if (!c.existing.empty()) (void)dir_.write("videos/" + c.name + ".avi", c.existing);

        const fs::path result = makeVideoConverter(options())(video);

        EXPECT_EQ(temporariesIn(videos()), std::vector<std::string>{});
        if (c.converted) {
            EXPECT_EQ(result, converted);
            EXPECT_EQ(TempDir::read(converted), TempDir::read(aviFixture_));
            // The video's path is one argument, as it is; the output goes to a temporary
            // beside the conversion.
            const std::vector<std::string> args = arguments();
            ASSERT_EQ(args.size(), 9u);
            const std::vector<std::string> fixed{args.begin(), args.end() - 1};
            EXPECT_EQ(fixed, (std::vector<std::string>{"-y", "-i", video.string(), "-vcodec",
                                                       "rawvideo", "-an", "-f", "avi"}));
            const fs::path temporary = args.back();
            EXPECT_EQ(temporary.parent_path(), videos());
            EXPECT_TRUE(temporary.filename().string().starts_with(kTemporaryPrefix));
        } else {
            EXPECT_EQ(result, fs::path{});
            EXPECT_FALSE(fs::exists(converted));
        }
    }
    EXPECT_FALSE(fs::exists(videos() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(VideoConverterTest, CancellingStopsTheProgramAndLeavesNoFile) {
    for (const char* ignoreTerm : {"", "trap '' TERM; "}) {
        SCOPED_TRACE(ignoreTerm);
        // Writes some of its output, then runs until stopped (by SIGKILL when it ignores
        // SIGTERM).
        writeProgram(std::string(ignoreTerm) + "echo $$ > \"$(dirname \"$0\")/pid\"; " +
                     "head -c 5000 /dev/zero > \"$out\"; exec sleep 60");
        const fs::path video = dir_.write("videos/long.mp4", "video");
        std::uintmax_t seen = 0;
        int calls = 0;
        ConverterOptions cancelling = options();
        cancelling.pump = [&](std::uintmax_t written) {
            seen = written;
            return written < 5000 && ++calls < 1000;
        };

        EXPECT_EQ(makeVideoConverter(cancelling)(video), fs::path{});

        EXPECT_EQ(seen, 5000u);
        const int pid = std::atoi(TempDir::read(bin() / "pid").c_str());
        ASSERT_GT(pid, 0);
        errno = 0;
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);  // ended and reaped
        EXPECT_EQ(testing::fileNames(videos()), std::vector<std::string>{"long.mp4"});
    }
}

// The real converter program turns a compressed video into a raw AVI the frame source reads.
TEST_F(VideoConverterTest, ConvertsACompressedVideoWithTheInstalledProgram) {
    if (!findConverterProgram({}, std::getenv("PATH"))) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    const fs::path video = videos() / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x16:rate=25 "
                           "-frames:v 5 -c:v mpeg4 '" +
                           video.string() + "'")
                              .c_str()),
              0);
    ConverterOptions installed = options();
    installed.programFolder.clear();
    installed.searchPath = true;

    const fs::path result = makeVideoConverter(installed)(video);

    ASSERT_EQ(result, videos() / "clip.mp4.avi");
    sources::TTinyAvi source(false);
    ASSERT_TRUE(source.Open(result, 0, 100)) << source.lastError();
    EXPECT_EQ(source.numFrames(), 5);
    EXPECT_EQ(source.getWidth(), 32);
    EXPECT_EQ(source.getHeight(), 16);
}

}  // namespace
}  // namespace orvanta::app
