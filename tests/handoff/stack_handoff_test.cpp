/*
 * Checks how a finished stack reaches other programs: a viewer, two editors, or a file manager
 * that shows its folder. The first tests cover the pure steps: splitting an argument text,
 * choosing targets from the settings, building a file address. The fixture then starts fake
 * programs as real processes; they record their arguments, and the tests compare those records
 * with the path handed over. An empty message from handOff means success, so failures are told
 * apart by its text.
 */
#include "handoff/stack_handoff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "handoff/file_manager.h"
#include "session/session_settings.h"
#include "support/file_manager_stub.h"
#include "support/temp_dir.h"

namespace orvanta::handoff {
namespace {

namespace fs = std::filesystem;
using testing::recordedArguments;
using testing::writeRecordingProgram;
using Strings = std::vector<std::string>;

// A text without %f gets the file as its last argument. %% stands for a plain percent sign, so %%f
// becomes the literal %f and does not count as the file's place: the file is still added at the
// end. An empty pair of quotes keeps an empty argument.
TEST(ProgramArguments, FileTakesItsPlaceOrComesLast) {
    const std::string file = "/data/Mond 1/stack ü.tif";
    const struct {
        const char* text;
        Strings arguments;
    } cases[] = {
        {"%f", {file}},
        {"", {file}},
        {"  --new-instance  ", {"--new-instance", file}},
        {"-b \"two words\" --file=%f -x", {"-b", "two words", "--file=" + file, "-x"}},
        {"%%f 100%%", {"%f", "100%", file}},
        {"\"\" %f", {"", file}},
    };
    for (const auto& c : cases) EXPECT_EQ(programArguments(c.text, file), c.arguments) << c.text;
}

TEST(SendStackTargets, FollowTheSettings) {
    // The photoshop flag selects send1 and the registax flag send2, with send2 ahead when both are
    // on. saveConvolved drops only the view target.
    const struct {
        bool preview, photoshop, registax, sharpened;
        std::vector<Target> targets;
    } cases[] = {
        {false, false, false, false, {}},
        {true, false, false, false, {Target::view}},
        // The sharpened copy is the one shown.
        {true, false, false, true, {}},
        {true, true, true, false, {Target::view, Target::send2, Target::send1}},
        {false, true, false, true, {Target::send1}},
    };
    for (const auto& c : cases) {
        session::TSessionSettings s;
        s.formAfterStack_PreviewStack = c.preview;
        s.formAfterStack_SendToPhotoshop = c.photoshop;
        s.formAfterStack_SendToRegistax = c.registax;
        s.saveConvolved = c.sharpened;
        EXPECT_EQ(sendStackTargets(s), c.targets);
    }
}

TEST(FileUri, EncodesEverythingButPlainCharacters) {
    // ü is the two UTF-8 bytes C3 BC, each with its own escape; a bare # would begin a fragment
    // and cut the name short. Slashes stay, and the dot segments are resolved.
    EXPECT_EQ(fileUri("/a b/Jupiter_ü#1.tif"), "file:///a%20b/Jupiter_%C3%BC%231.tif");
    EXPECT_EQ(fileUri("/x/./y/../z.png"), "file:///x/z.png");
}

// Fake programs in a folder of their own stand for the desktop's opener and the editors.
class HandOffTest : public ::testing::Test {
protected:
    HandOffTest() {
        stack = dir.write("Mond Kopernikus ü_月.tif", "stack");
        sharpened = dir.write("Mond Kopernikus ü_月_conv.tif", "sharpened");
        options.searchPath = searchPath.c_str();
        options.startGrace = std::chrono::milliseconds(500);
        options.busTimeout = std::chrono::milliseconds(500);
    }
    [[nodiscard]] Strings args(const std::string& name) const {
        return recordedArguments(bin, name);
    }

    // Declaration order matters: bin is built from dir, and searchPath from bin.
    testing::TempDir dir;
    fs::path bin = dir.path() / "bin";
    std::string searchPath = "relative/bin:" + bin.string();
    fs::path stack;
    fs::path sharpened;
    session::TSessionSettings settings;
    HandOffOptions options;
};

TEST_F(HandOffTest, ViewerAndEditorsGetTheWholePath) {
    writeRecordingProgram(bin, "xdg-open");
    writeRecordingProgram(bin, "gimp");
    writeRecordingProgram(bin, "wavelets");
    settings.sendStackProgram2 = "wavelets";
    // The stack's name contains spaces, yet it must arrive as one argument between the two
    // options.
    settings.sendStackArguments2 = "--batch \"%f\" --keep";
    EXPECT_EQ(handOff(Target::view, stack, settings, options), "");
    EXPECT_EQ(handOff(Target::send1, stack, settings, options), "");
    EXPECT_EQ(handOff(Target::send2, stack, settings, options), "");
    EXPECT_EQ(args("xdg-open"), Strings{stack.string()});
    EXPECT_EQ(args("gimp"), Strings{stack.string()});
    EXPECT_EQ(args("wavelets"), (Strings{"--batch", stack.string(), "--keep"}));

    // A program given by its path; one that keeps running has taken the file.
    const fs::path slow = writeRecordingProgram(dir.path() / "apps", "slow", 0, 3);
    settings.sendStackProgram1 = slow.string();
    EXPECT_EQ(handOff(Target::send1, stack, settings, options), "");
    EXPECT_EQ(recordedArguments(dir.path() / "apps", "slow"), Strings{stack.string()});

    // A relative path that begins with a dash reaches the programs whole, not as an option.
    const fs::path dashed = dir.write("-odir/x.tif", "stack");
    // The working directory belongs to the whole process, so it is put back straight after the
    // call.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(handOff(Target::view, "-odir/x.tif", settings, options), "");
    fs::current_path(here);
    // The record grows with each run and still holds the first viewer call, hence back(). The
    // relative path arrives made absolute.
    EXPECT_EQ(args("xdg-open").back(), dashed.string());
}

TEST_F(HandOffTest, WhatTheSettingsEnableAfterAStack) {
    writeRecordingProgram(bin, "xdg-open");
    writeRecordingProgram(bin, "krita");
    // All off: nothing is handed over.
    EXPECT_TRUE(stacksWritten(stack, sharpened, settings, options).empty());
    EXPECT_TRUE(SendStack(stack, settings, options).empty());
    EXPECT_TRUE(args("xdg-open").empty());

    // The viewer shows the sharpened copy; the editors get the raw stack.
    settings.formAfterStack_PreviewStack = true;
    settings.formAfterStack_SendToRegistax = true;
    settings.saveConvolved = true;
    // sendStackTargets leaves the viewer out once a sharpened copy is saved, so the viewer call
    // seen here is the one stacksWritten makes for that copy.
    EXPECT_TRUE(stacksWritten(stack, sharpened, settings, options).empty());
    EXPECT_EQ(args("xdg-open"), Strings{sharpened.string()});
    EXPECT_EQ(args("krita"), Strings{stack.string()});
}

TEST_F(HandOffTest, FailuresAreSaidAndReturnAtOnce) {
    writeRecordingProgram(bin, "xdg-open", 3);
    writeRecordingProgram(bin, "not-executable");
    fs::permissions(bin / "not-executable",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    const struct {
        Target target;
        const char* program;
        fs::path file;
        const char* says;
    } cases[] = {
        {Target::view, "", stack, "\"xdg-open\" could not open"},
        {Target::view, "", stack, "(exit status 3)"},
        {Target::send1, "", stack, "neither \"gimp\" nor \"krita\" is installed"},
        {Target::send1, "photo-editor", stack, "the program \"photo-editor\" was not found"},
        {Target::send2, "not-executable", stack, "not-executable) is not executable"},
        {Target::send1, "", dir.path() / "gone.tif", "there is no such file"},
    };
    for (const auto& c : cases) {
        // Both programs get the same value, so a row works for either editor target. An empty one
        // falls back to gimp or krita, and neither is in bin here.
        settings.sendStackProgram1 = c.program;
        settings.sendStackProgram2 = c.program;
        const std::string message = handOff(c.target, c.file, settings, options);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // Without any opener the folder cannot be shown either.
    fs::remove(bin / "xdg-open");
    // The socket does not exist, so a file manager of the running desktop cannot answer. With
    // xdg-open removed as well, both ways of showing the folder fail.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const std::string message = handOff(Target::folder, stack, settings, options);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_NE(message.find("in a file manager"), std::string::npos) << message;
    EXPECT_NE(message.find("\"xdg-open\" was not found"), std::string::npos) << message;
}

// The file manager on a private session bus is asked to show the stack; without one that
// answers, the folder is opened instead.
TEST_F(HandOffTest, FolderOverTheBusOrOpened) {
    writeRecordingProgram(bin, "xdg-open");
    {
        testing::FileManagerStub bus(ORVANTA_FILE_MANAGER_STUB, dir.path(), "reply");
        ASSERT_TRUE(bus.ready()) << "dbus-run-session did not start the stand-in";
        EXPECT_EQ(handOff(Target::folder, stack, settings, options), "");
        EXPECT_EQ(bus.shownItems(), Strings{fileUri(stack)});
        EXPECT_TRUE(args("xdg-open").empty());
    }
    for (const char* mode : {"absent", "hang"}) {
        // Each mode gets its own folder, so one stub's files cannot be taken for the next one's.
        // With "absent" nobody owns the bus name; with "hang" the call is taken but never
        // answered, and busTimeout has to end the wait.
        testing::TempDir busDir;
        testing::FileManagerStub bus(ORVANTA_FILE_MANAGER_STUB, busDir.path(), mode);
        ASSERT_TRUE(bus.ready()) << mode;
        EXPECT_EQ(handOff(Target::folder, stack, settings, options), "") << mode;
    }
    // One entry per mode: the folder is opened, not the stack itself.
    EXPECT_EQ(args("xdg-open"), (Strings{dir.path().string(), dir.path().string()}));
}

}  // namespace
}  // namespace orvanta::handoff
