// Every writer of the program against the ways a write goes wrong: a full disk, a link
// planted at a temporary's name, the longest legal name, a result made read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "cli_run.h"
#include "image/image_save.h"
#include "image/image_types.h"
#include "session/image_stack.h"
#include "sources/avi_writer.h"
#include "sources/fits.h"
#include "support/ser_fixture.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::fileNames;
using testing::TempDir;
using Names = std::vector<std::string>;

// Shared by the pictures, the video frames and the dark recording; one 8-bit frame is 64 * 48 =
// 3072 bytes.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// What a writer made of its target: nothing when it wrote it, else what it said.
using Outcome = std::optional<std::string>;

// One row of the table that the tests loop over. The label goes into the failure trace, and the
// read-only test also compares it with "INI", so renaming that row changes what is checked there.
struct Writer {
    const char* what;
    const char* extension;
    std::function<Outcome(const fs::path& file)> write;
};

image::TImgWordRGB rampRGB() {
    image::TImgWordRGB rgb;
    image::setSizeImgWordRGB(rgb, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The three planes get different patterns. R and G stay within 16 bits, while B wraps
            // through the cast: at x = 63, y = 47 the product is 91791, stored as 26255.
            rgb.R.pixels[y][x] = static_cast<std::uint16_t>(1000 * y + x);
            rgb.G.pixels[y][x] = static_cast<std::uint16_t>(977 * x + y);
            rgb.B.pixels[y][x] = static_cast<std::uint16_t>(31 * x * y);
        }
    }
    return rgb;
}

// Brings the result of the image savers to the common form, keeping the message for tests that
// search it.
Outcome ofSave(const image::SaveResult& result) {
    if (result.ok) return std::nullopt;
    return result.message;
}

// A recording of dark frames for the master command, outside the folder written to.
struct MasterCommand {
    // Must stay the first member: the two paths below are initialised by writing into this folder.
    // Because it is separate from the folder under test, these files do not show up in the
    // directory listings.
    TempDir dir;
    fs::path ini = dir.write("t.ini", "");
    // Three frames of one byte per sample, 64 * 48 * 3 = 9216 bytes of the same value.
    fs::path recording = dir.write(
        "dark.ser",
        testing::serFile({.width = kWidth, .height = kHeight, .pixelDepth = 8, .frameCount = 3},
                         std::string(kWidth* kHeight * 3, '\x30')));

    Outcome operator()(const fs::path& file) const {
        const testing::CliRun run =
            testing::runCli("--inifile '" + ini.string() + "' master '" + recording.string() +
                            "' '" + file.string() + "'");
        if (run.exitCode == 0) return std::nullopt;
        // A failed run must not also claim success. This is checked on each failure, whichever
        // test caused it.
        EXPECT_EQ(run.output.find("Done!"), std::string::npos) << run.output;
        // The program's output is part of the outcome so that the read-only test can find the
        // system's reason in it.
        return "exit " + std::to_string(run.exitCode) + ": " + run.output;
    }
};

// The last row holds a reference to master, not a copy, so master has to outlive the returned
// list.
std::vector<Writer> allWriters(const MasterCommand& master) {
    return {
        {"TIF picture", ".tif",
         [](const fs::path& file) { return ofSave(image::saveImgWordRGB(rampRGB(), file)); }},
        {"PNG picture", ".png",
         [](const fs::path& file) { return ofSave(image::saveImgWord(rampRGB().R, file, false)); }},
        {"master frame planes", ".tif",
         [](const fs::path& file) {
             session::TImageStack_v stack;
             session::SetImageStack_vSize(stack, kWidth, kHeight, image::kColorRGB, true);
             return ofSave(session::SaveImageStack_vRGB(stack, file));
         }},
        {"FITS", ".fit",
         [](const fs::path& file) {
             image::TImgSingle plane;
             image::setSizeImgSingle(plane, kWidth, kHeight);
             const image::TImgSingle* planes[] = {&plane};
             return ofSave(sources::saveFit(file, planes));
         }},
        {"AVI", ".avi",
         [](const fs::path& file) -> Outcome {
             sources::TAviWriter writer;
             writer.FileName = file;
             // This writer reports failure by throwing. The block spans opening, frames and
             // closing, so an error that appears as late as CloseVideo still becomes an outcome.
             try {
                 writer.StartVideo(true);
                 const std::vector<std::uint8_t> frame(kWidth * kHeight, 0x40);
                 for (int k = 0; k < 3; ++k) writer.addFrameY8(kWidth, kHeight, frame, k);
                 writer.CloseVideo();
             } catch (const std::exception& error) {
                 return error.what();
             }
             return std::nullopt;
         }},
        {"INI", ".ini",
         [](const fs::path& file) -> Outcome {
             app::IniFile ini;
             ini.WriteInteger("Settings", "color", 9);
             if (const std::error_code error = ini.save(file)) return error.message();
             return std::nullopt;
         }},
        {"orvanta-cli master", ".tif", std::cref(master)},
    };
}

TEST(Writers, OnAFullDiskFailAndLeaveTheOldFileAsItWas) {
    const testing::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    const MasterCommand master;
    for (const Writer& w : allWriters(master)) {
        SCOPED_TRACE(w.what);
        const std::string name = std::string("result") + w.extension;
        const fs::path file = disk.path() / name;
        // The first write, with space available, makes the old file that the second write must
        // leave alone.
        ASSERT_TRUE(w.write(file) == std::nullopt) << "with room to write";
        const std::string good = TempDir::read(file);
        disk.fill();
        const Outcome outcome = w.write(file);
        // Listed while the disk is still full, so "fill" is expected and a leftover temporary
        // would show. The comparison depends on order; the names are given alphabetically.
        EXPECT_EQ(fileNames(disk.path()), (Names{"fill", name}));
        disk.makeRoom();
        ASSERT_TRUE(outcome.has_value()) << "reported a write that did not happen";
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary contents.
        EXPECT_TRUE(TempDir::read(file) == good) << "the old file changed";
        // Several writers share the .tif extension, so the next one must not find this result.
        fs::remove(file);
    }
}

TEST(Writers, NeverFollowALinkAtATemporaryName) {
    const TempDir dir;
    const MasterCommand master;
    const fs::path victim = dir.write("victim", "not to be written");
    for (const Writer& w : allWriters(master)) {
        SCOPED_TRACE(w.what);
        const fs::path file = dir.path() / (std::string("result") + w.extension);
        // The names temporaries used to have, and a backup's.
        const Names planted = {file.filename().string() + ".part",
                               file.filename().string() + ".tmp", file.filename().string() + "~"};
        for (const std::string& link : planted) fs::create_symlink(victim, dir.path() / link);
        const Outcome outcome = w.write(file);
        EXPECT_FALSE(outcome) << *outcome;
        // The result has to be a file of its own, not one of the planted links moved into place.
        EXPECT_FALSE(fs::is_symlink(file));
        for (const std::string& link : planted) {
            // The links must survive as links: a writer may neither write through them nor replace
            // or delete them.
            EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
            fs::remove(dir.path() / link);
        }
        EXPECT_EQ(TempDir::read(victim), "not to be written");
        EXPECT_EQ(fileNames(dir.path()), (Names{file.filename().string(), "victim"}));
        fs::remove(file);
    }
}

TEST(Writers, WriteTheLongestLegalName) {
    const TempDir dir;
    const MasterCommand master;
    for (const Writer& w : allWriters(master)) {
        SCOPED_TRACE(w.what);
        const std::string extension = w.extension;
        // The whole name is 253 characters, for ".tif" 249 letters and the extension. A temporary
        // named by appending ".part" would reach 258, beyond the usual limit of 255, so a writer
        // cannot build its temporary's name that way.
        const std::string name = std::string(253 - extension.size(), 'n') + extension;
        const Outcome outcome = w.write(dir.path() / name);
        EXPECT_FALSE(outcome) << *outcome;
        EXPECT_EQ(fileNames(dir.path()), Names{name});
        fs::remove(dir.path() / name);
    }
}

// Refusing is the rule chosen for a read-only result: the user protected it on purpose.
TEST(Writers, KeepAResultTheUserMadeReadOnly) {
    const TempDir dir;
    const MasterCommand master;
    for (const Writer& w : allWriters(master)) {
        SCOPED_TRACE(w.what);
        const std::string name = std::string("result") + w.extension;
        const fs::path file = dir.write(name, "kept");
        const auto readOnly = fs::perms::owner_read | fs::perms::group_read;
        // On POSIX systems a rename over a read-only file succeeds if the folder is writable, so a
        // writer that replaces its target has to check the file's own permissions.
        fs::permissions(file, readOnly);
        const Outcome outcome = w.write(file);
        ASSERT_TRUE(outcome.has_value()) << "a read-only result was replaced";
        // The INI writer has to refuse too, but the wording of its message is left open.
        if (std::string(w.what) != "INI") {
            EXPECT_NE(outcome->find("Permission denied"), std::string::npos) << *outcome;
        }
        EXPECT_EQ(TempDir::read(file), "kept");
        EXPECT_EQ(fs::status(file).permissions(), readOnly);
        EXPECT_EQ(fileNames(dir.path()), Names{name});
        fs::remove(file);
    }
}

}  // namespace
}  // namespace orvanta
