/*
 * These tests cover the way from program arguments and folders to a running and then closed
 * program core. The parser takes plain strings and a default ini path but looks names up on disk,
 * so its tests create real files in a temporary folder. The core tests pass their arguments and
 * paths through StartupOptions; the constructor reads the settings and the destructor writes the
 * closing log lines and lets go of the settings file. The order of scopes therefore matters: the
 * log and the released lock are examined after the core's block has ended.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/command_line.h"
#include "app/program_core.h"
#include "app/program_paths.h"
#include "app/settings_lock.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace orvanta::app {
namespace {

// One mixed list shows where each kind of argument ends up. The ini path given after /inifile sets
// iniPath and appears in none of the lists, although notes.txt, which is no recording by its type
// either, is taken as one.
TEST(CommandLine, SwitchesRecordingsAndLogLines) {
    testing::TempDir dir;
    const auto ser = dir.write("moon.SER", "x");
    const auto avi = dir.write("jupiter.avi", "x");
    const auto ini = dir.write("mine.ini", "");
    const auto other = dir.write("notes.txt", "x");
    const auto folder = dir.path() / "frames";
    std::filesystem::create_directories(folder);
    const std::filesystem::path defaultIni = "/opt/orvanta/Orvanta.ini";

    // The first switch has blanks around it and is in capitals, and is still recognised. /inifile
    // takes the argument after it as its value, so the order of these two matters.
    const CommandLine line = parseCommandLine(
        {" /EXPANDING ", ser.string(), "/inifile", ini.string(), "/unknown", avi.string(),
         other.string(), (dir.path() / "missing.ser").string(), folder.string(), "/priority_above"},
        defaultIni);
    EXPECT_TRUE(line.expanding);
    EXPECT_FALSE(line.monitoring);
    EXPECT_EQ(line.iniPath, ini);
    EXPECT_EQ(line.priority, ProcessPriority::aboveNormal);
    // Every file or folder that is there opens as a drop would: the readers say what fits.
    EXPECT_EQ(line.recordings, (std::vector<std::filesystem::path>{ser, avi, other, folder}));
    // Log lines follow the order of the arguments. /priority_above changes the priority without a
    // line, and unknown arguments go to ignored instead of the log.
    EXPECT_EQ(line.logLines,
              (std::vector<std::string>{" expanding mode activated",
                                        " overriding default ini-file to " + ini.string()}));
    EXPECT_EQ(line.ignored,
              (std::vector<std::string>{"/unknown", (dir.path() / "missing.ser").string()}));
    // A command-line host may hand them all to the readers, in their order.
    EXPECT_EQ(line.operands, (std::vector<std::filesystem::path>{
                                 ser, "/unknown", avi, other, dir.path() / "missing.ser", folder}));
}

// Names are kept as the file system has them: a blank at either end is part of a name that
// is there, and trimmed only where no such file exists.
TEST(CommandLine, NamesWithBlanksAtTheEndsAreKept) {
    testing::TempDir dir;
    dir.write(" jupiter.ser", "x");
    dir.write("saturn.ser ", "x");
    dir.write("mars.ser", "x");
    const auto cwd = std::filesystem::current_path();
    // The names below are bare, so they are found only while the working directory is the test's
    // folder.
    std::filesystem::current_path(dir.path());
    // The first two names exist with their blanks and stay as they are. "mars.ser " does not
    // exist, so it is trimmed to "mars.ser", which does; " /EXPANDING " names no file either and
    // is read as a switch.
    const CommandLine line =
        parseCommandLine({" jupiter.ser", "saturn.ser ", "mars.ser ", " /EXPANDING "}, "/x/O.ini");
    // The working directory belongs to the whole process; left changed, it would alter how later
    // tests resolve relative names.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(line.recordings,
              (std::vector<std::filesystem::path>{" jupiter.ser", "saturn.ser ", "mars.ser"}));
    EXPECT_TRUE(line.ignored.empty());
    EXPECT_TRUE(line.expanding);
}

TEST(CommandLine, IniFileEdgeCases) {
    testing::TempDir dir;
    const std::filesystem::path defaultIni = "/opt/orvanta/Orvanta.ini";

    // Last argument: nothing follows, so it is ignored.
    CommandLine line = parseCommandLine({"/inifile"}, defaultIni);
    EXPECT_EQ(line.iniPath, defaultIni);
    EXPECT_TRUE(line.logLines.empty());

    // Two dashes introduce a switch just as a slash does. A missing ini file is no error: the
    // default stays and the log names it.
    line = parseCommandLine({"--inifile", (dir.path() / "nope.ini").string()}, defaultIni);
    EXPECT_EQ(line.iniPath, defaultIni);
    EXPECT_EQ(
        line.logLines,
        (std::vector<std::string>{" could not find user-defined ini file, using default instead: " +
                                  defaultIni.string()}));

    // A relative path is made absolute; the path is then examined as an argument itself.
    const auto ser = dir.write("x.ser", "");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Must run before the working directory is put back, since the relative name is made absolute
    // against it.
    line = parseCommandLine({"/inifile", "x.ser"}, defaultIni);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(line.iniPath, ser);
    // x.ser counts twice here, as the ini file and as a recording, because its path is looked at
    // again as an argument.
    EXPECT_EQ(line.recordings.size(), 1u);
}

// Without a switch the priority is below normal. Either monitoring switch lowers it to idle, and a
// priority switch given after it has the last word.
TEST(CommandLine, MonitoringLowersThePriority) {
    struct Case {
        std::vector<std::string> arguments;
        ProcessPriority priority;
        bool monitoring, noRaw;
    };
    for (const Case& c : {
             // The two monitoring flags are independent: /monitoring_no_raw leaves monitoring
             // false although it lowers the priority in the same way.
             Case{{}, ProcessPriority::belowNormal, false, false},
             Case{{"/monitoring"}, ProcessPriority::idle, true, false},
             Case{{"/monitoring_no_raw"}, ProcessPriority::idle, false, true},
             Case{{"/monitoring", "/priority_normal"}, ProcessPriority::normal, true, false},
             Case{{"/priority_idle"}, ProcessPriority::idle, false, false},
         }) {
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.front());
        const CommandLine line = parseCommandLine(c.arguments, "/x/Orvanta.ini");
        EXPECT_EQ(line.priority, c.priority);
        EXPECT_EQ(line.monitoring, c.monitoring);
        EXPECT_EQ(line.monitoringNoRaw, c.noRaw);
    }
    EXPECT_EQ(parseCommandLine({"/monitoring"}, "/x").logLines.front(),
              " monitoring mode activated, lowered priority class from below normal to idle");
}

TEST(ProgramPaths, PerUserUnlessPortableIsAskedFor) {
    ProgramPaths paths = resolveProgramPaths("/opt/orvanta", true, nullptr, nullptr, "/home/u");
    EXPECT_EQ(paths.defaultIniPath(), "/opt/orvanta/Orvanta.ini");
    EXPECT_EQ(paths.debugFolder, "/opt/orvanta/debug_data");

    // Not portable and with no folders given, both paths are built from the home folder, and the
    // program's own folder plays no part.
    paths = resolveProgramPaths("/usr/bin", false, nullptr, nullptr, "/home/u");
    EXPECT_EQ(paths.defaultIniPath(), "/home/u/.config/orvanta/Orvanta.ini");
    EXPECT_EQ(paths.debugFolder, "/home/u/.local/state/orvanta/debug_data");

    // An absolute settings base replaces the one under the home folder. The relative state base is
    // passed over, so the debug folder falls back to the home default.
    paths = resolveProgramPaths("/usr/bin", false, "/cfg", "relative/ignored", "/home/u");
    EXPECT_EQ(paths.settingsFolder, "/cfg/orvanta");
    EXPECT_EQ(paths.debugFolder, "/home/u/.local/state/orvanta/debug_data");

    // Blanks and case do not matter and both prefixes work, but the whole word must match: a bare
    // "portable" could be a file name, and "--portable-x" is another switch.
    EXPECT_TRUE(asksForPortable({"x.ser", " --PORTABLE "}));
    EXPECT_TRUE(asksForPortable({"/portable"}));
    EXPECT_FALSE(asksForPortable({"portable", "--portable-x"}));
    // The switch is no recording to open.
    const CommandLine line = parseCommandLine({"--portable"}, "/x/Orvanta.ini");
    EXPECT_TRUE(line.portable);
    EXPECT_TRUE(line.operands.empty());
}

TEST(ProgramCore, StartsReadsAndClosesWithTheLogLines) {
    testing::TempDir dir;
    dir.write("deadPixels.txt", "usethis\n3 4\n");
    // The two ini files hold different values, 5 and 7, so the checks can tell which one was read
    // and, later, which one was written.
    dir.write("Orvanta.ini", "[Quality]\ngradientScale=5\n");
    const auto custom = dir.write("custom.ini", "[Quality]\ngradientScale=7\n");
    testing::RecordingHost host;
    StartupOptions options;
    // Portable paths come from the program folder alone, so the environment folders and the home
    // folder may be null.
    options.paths = resolveProgramPaths(dir.path(), true, nullptr, nullptr, nullptr);
    options.applyPriority = false;
    options.arguments = {"/inifile", custom.string()};
    {
        ProgramCore core(host, options);
        // rfind with position 0 can match at index 0 only, so a result of 0 means "starts with".
        // The same test is used for the log lines below.
        EXPECT_EQ(core.title().rfind("Orvanta! ", 0), 0u);
        EXPECT_EQ(core.settings.gradientScale, 7);
        EXPECT_EQ(core.deadPixels(), (std::vector<calibration::DeadPixel>{{3, 4}}));
        EXPECT_GE(core.processorCount(), 1);
        // Neither ini file sets the number of threads, so it takes the processor count.
        EXPECT_EQ(core.settings.multithreading, core.processorCount());
        EXPECT_GT(core.highestDataAddress(), 0u);

        core.settings.gradientScale = 2;
        // An empty string means the settings were written; otherwise the result is the message
        // saying why not.
        ASSERT_EQ(core.writeSettings(), "");
    }
    // Writing goes to the file named by /inifile, and the default ini file keeps its 5.
    EXPECT_NE(testing::TempDir::read(custom).find("gradientScale=2"), std::string::npos);
    EXPECT_NE(testing::TempDir::read(dir.path() / "Orvanta.ini").find("gradientScale=5"),
              std::string::npos);

    // Read after the core is gone, because the closing lines are written as it is destroyed.
    std::istringstream log(testing::TempDir::read(dir.path() / "debug_data" / "log.txt"));
    std::vector<std::string> texts;
    for (std::string line; std::getline(log, line);) {
        // Drop the 24 characters of the time stamp and its blank.
        texts.push_back(line.size() >= 24 ? line.substr(24) : line);
    }
    // Fatal on a mismatch, since the lines below index up to 6.
    ASSERT_EQ(texts.size(), 7u);
    const std::string title = titleString();
    EXPECT_EQ(texts[0].rfind(title + " starting...(", 0), 0u);
    EXPECT_EQ(texts[1], " overriding default ini-file to " + custom.string());
    EXPECT_EQ(texts[2].rfind(title + " started...(", 0), 0u);
    EXPECT_EQ(texts[3], title + " closing ");
    EXPECT_EQ(texts[4].rfind(title + " closed! (", 0), 0u);
    EXPECT_EQ(texts[5], "Goodbye!");
    EXPECT_EQ(texts[6], "");
}

// The desktop program makes its settings folder, holds its settings file against a second
// copy (which then reads but never writes it), and says at start when it cannot be written.
TEST(ProgramCore, TheDesktopProgramOwnsItsSettingsFile) {
    testing::TempDir dir;
    const auto config = dir.path() / "config";
    testing::RecordingHost host;
    StartupOptions options;
    options.paths =
        resolveProgramPaths(dir.path() / "bin", false, config.c_str(), dir.path().c_str(), nullptr);
    options.applyPriority = false;
    options.ownsSettingsFile = true;
    const auto ini = config / "orvanta" / "Orvanta.ini";
    {
        // The lock can be owned before there is any Orvanta.ini, and it must outlive the second
        // core for the refusal to be seen.
        const SettingsLock other(ini);  // a copy started before
        ASSERT_EQ(other.state(), SettingsLock::State::owned);
        ProgramCore second(host, options);
        EXPECT_TRUE(std::filesystem::is_directory(config / "orvanta"));
        EXPECT_TRUE(second.settingsHeldElsewhere());
        EXPECT_EQ(second.writeSettings(), "another copy of Orvanta owns the settings file " +
                                              ini.string() + ": not written");
        EXPECT_FALSE(std::filesystem::exists(ini));
    }
    {
        ProgramCore first(host, options);
        EXPECT_FALSE(first.settingsHeldElsewhere());
        EXPECT_EQ(first.settingsNotWritable(), "");
        // Two locks in the same process exclude each other too, which lets this test stand in for
        // two copies of the program.
        EXPECT_EQ(SettingsLock(ini).state(), SettingsLock::State::heldElsewhere);
        first.settings.gradientScale = 6;
        ASSERT_EQ(first.writeSettings(), "");
    }
    EXPECT_NE(testing::TempDir::read(ini).find("gradientScale=6"), std::string::npos);
    EXPECT_EQ(SettingsLock(ini).state(), SettingsLock::State::owned);  // released at the end

    // A settings folder that cannot be made is said at start-up.
    const auto blocker = dir.write("blocker", "");
    // The parent of the new settings folder is a plain file, so making the folder fails. The core
    // is still constructed and keeps the message for the front end.
    options.paths->settingsFolder = blocker / "orvanta";
    const ProgramCore core(host, options);
    EXPECT_EQ(core.settingsNotWritable(), "the settings cannot be saved in " +
                                              (blocker / "orvanta").string() + ": Not a directory");
    EXPECT_NE(core.writeSettings(), "");
}

// What keeps the settings file or a kernel named in it from being read is logged (and kept
// for the front end); the defaults and the built-in kernel stand.
TEST(ProgramCore, ASettingsFileThatCannotBeReadIsLogged) {
    testing::TempDir dir;
    // A folder with the ini file's name exists but cannot be read as a file, unlike a missing ini
    // file.
    std::filesystem::create_directories(dir.path() / "Orvanta.ini");
    testing::RecordingHost host;
    StartupOptions options;
    options.paths = resolveProgramPaths(dir.path(), true, nullptr, nullptr, nullptr);
    options.applyPriority = false;
    {
        const ProgramCore core(host, options);
        EXPECT_EQ(core.settingsProblem(), "settings file " + (dir.path() / "Orvanta.ini").string() +
                                              " is a folder: using the defaults");
        EXPECT_EQ(core.settings.gradientScale, 3);
    }
    // remove also deletes an empty folder, which frees the name for a real ini file.
    std::filesystem::remove(dir.path() / "Orvanta.ini");
    dir.write("Orvanta.ini", "[Output]\ndefaultKernel=mine.acf\n");
    { const ProgramCore core(host, options); }
    // Both cores wrote to this one log, so finding the first one's message as well shows that a
    // new start keeps the earlier lines.
    const std::string log = testing::TempDir::read(dir.path() / "debug_data" / "log.txt");
    EXPECT_NE(log.find(" settings file " + (dir.path() / "Orvanta.ini").string() + " is a folder"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" Cannot read the kernel file " + (dir.path() / "mine.acf").string() +
                       ": No such file or directory, using the built-in kernel"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace orvanta::app
