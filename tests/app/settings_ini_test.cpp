/*
 * Checks how INI text becomes session settings and how settings are written back. The helper
 * read() parses a text against a fixed environment, so monitors, processor count and program
 * folder do not depend on the machine running the tests. The first tests pin the defaults and the
 * rules for bad, out-of-range and mutually dependent values. The later ones go through real files:
 * they compare fields after a write and a read, and check that foreign entries survive and that
 * unreadable files are reported.
 */
#include "app/settings_ini.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "image/color_code.h"
#include "session/settings_fields.h"
#include "support/settings_samples.h"
#include "support/temp_dir.h"

namespace orvanta::app {
namespace {

// Several expected values below come from here: the 600 pixels of the main window, the 4
// processors as the limit for threads, and the program folder as the fallback path. A work area is
// given as left, top, right and bottom, not as width and height.
IniEnvironment environment() {
    IniEnvironment env;
    env.workAreas = {{0, 0, 1920, 1080}};
    env.mainWindowWidth = 600;
    env.processorCount = 4;
    env.programFolder = "/opt/orvanta";
    return env;
}

// Starts from a new settings object on each call, so no value from an earlier text can leak into
// the next check.
session::TSessionSettings read(const std::string& text, const IniEnvironment& env = environment()) {
    session::TSessionSettings settings;
    ReadINI(IniFile::parse(text), settings, env);
    return settings;
}

TEST(SettingsIni, AnEmptyFileGivesTheDefaults) {
    const session::TSessionSettings s = read("");
    EXPECT_TRUE(s.Planet);
    EXPECT_FALSE(s.Surface);
    EXPECT_TRUE(s.gradient);
    EXPECT_FALSE(s.edge);
    EXPECT_EQ(s.gradientScale, 3);
    for (bool sector :
         {s.topleft, s.top, s.topright, s.left, s.right, s.bottomleft, s.bottom, s.bottomright}) {
        EXPECT_TRUE(sector);
    }
    EXPECT_TRUE(s.CogDynamic);
    EXPECT_EQ(s.refCount, 200);
    EXPECT_TRUE(s.tif);
    EXPECT_FALSE(s.png || s.fit);
    EXPECT_TRUE(s.tif_32_channel);
    EXPECT_FALSE(s.tif_uncompressed || s.tif_lzw);
    EXPECT_EQ(s.atPercentage1, 50);
    // The first percentage alone is set by default; the other three and all frame counts start at
    // zero.
    EXPECT_EQ(s.atPercentage2 + s.atPercentage3 + s.atPercentage4, 0);
    EXPECT_EQ(s.atFrame1 + s.atFrame2 + s.atFrame3 + s.atFrame4, 0);
    EXPECT_EQ(s.prefWidth, 400);
    EXPECT_EQ(s.prefHeight, 400);
    EXPECT_EQ(s.maxWidth, 8000);
    EXPECT_EQ(s.maxHeight, 6000);
    EXPECT_EQ(s.color, session::kColorAuto);
    EXPECT_EQ(s.buffering, session::kBuffering);
    EXPECT_EQ(s.multithreading, 4);  // the processor count
    EXPECT_EQ(s.udShiftIncrement, 2);
    EXPECT_EQ(s.blendRawInConvolved, 50);
    EXPECT_EQ(s.defaultKernel, "sharpened_filter.acf");
    EXPECT_EQ(s.avi, "/opt/orvanta");  // a folder that does not exist: the program's
    EXPECT_EQ(s.FFmpegFiles, "mov mpg mpeg mkv mp4 wmv avi mts");
    // The 600 pixels of the main window plus 10 more give 610.
    EXPECT_EQ(s.frame_left, 610);  // beside the main window
    EXPECT_EQ(s.frame_top, 0);
    EXPECT_DOUBLE_EQ(s.ObserverLatitude, 31.0);
    EXPECT_DOUBLE_EQ(s.RecordingDuration, 60.0);
}

// These values are not moved to the nearest allowed one: buffering=7 becomes the default 1, not 2,
// and a shift of 3 becomes 2, not 4. Zero is a valid color and must not be mistaken for a missing
// one.
TEST(SettingsIni, EnumeratedValuesOutsideTheirSetTakeTheDefault) {
    struct Case {
        const char* text;
        std::int32_t color, buffering, shift;
    };
    for (const Case c : {Case{"[Settings]\ncolor=5\n", session::kColorAuto, 1, 2},
                         Case{"[Settings]\ncolor=11\nbuffering=2\n", image::kColorBayerBGGR, 2, 2},
                         Case{"[Settings]\ncolor=0\nbuffering=7\n", image::kColorGrey, 1, 2},
                         Case{"[Scaling]\nudShiftIncrement=4\n", session::kColorAuto, 1, 4},
                         Case{"[Scaling]\nudShiftIncrement=3\n", session::kColorAuto, 1, 2}}) {
        SCOPED_TRACE(c.text);
        const session::TSessionSettings s = read(c.text);
        EXPECT_EQ(s.color, c.color);
        EXPECT_EQ(s.buffering, c.buffering);
        EXPECT_EQ(s.udShiftIncrement, c.shift);
    }
}

TEST(SettingsIni, WindowPositionsMustLieOnAMonitor) {
    // Left and top are judged as a pair. A frame_top of 10 would fit by itself, but it goes back
    // to 0 together with the left edge that is off the screen.
    session::TSessionSettings s = read(
        "[Position]\nmain_left=5000\nmain_top=5000\n"
        "frame_left=5000\nframe_top=10\n");
    EXPECT_EQ(s.main_left, 0);
    EXPECT_EQ(s.main_top, 0);
    EXPECT_EQ(s.frame_left, 610);
    EXPECT_EQ(s.frame_top, 0);

    s = read("[Position]\nmain_left=100\nmain_top=50\nframe_left=1700\nframe_top=800\n");
    EXPECT_EQ(s.main_left, 100);
    EXPECT_EQ(s.main_top, 50);
    EXPECT_EQ(s.frame_left, 1700);  // 1700 + 200 < 1920
    EXPECT_EQ(s.frame_top, 800);    // 800 + 200 < 1080

    // The main window needs 300 pixels, the frame view 200.
    s = read("[Position]\nmain_left=1650\nframe_left=1650\n");
    // The same left edge gives two answers: 1650 + 300 = 1950 runs past 1920, so the main window
    // goes back to 0, while 1650 + 200 = 1850 still fits for the frame view.
    EXPECT_EQ(s.main_left, 0);
    EXPECT_EQ(s.frame_left, 1650);

    // A second monitor to the right keeps a position there.
    IniEnvironment twoMonitors = environment();
    // The third number is the right edge, so this monitor spans 1920 to 3840 and 2500 + 300 = 2800
    // lies within it.
    twoMonitors.workAreas.push_back({1920, 0, 3840, 1040});
    s = read("[Position]\nmain_left=2500\nmain_top=30\n", twoMonitors);
    EXPECT_EQ(s.main_left, 2500);

    // Headless: no monitors to ask, positions stay as stored.
    IniEnvironment headless = environment();
    headless.workAreas.clear();
    s = read("[Position]\nmain_left=5000\nmain_top=5000\n", headless);
    EXPECT_EQ(s.main_left, 5000);
}

TEST(SettingsIni, TifVariantAndFormatChains) {
    struct Case {
        const char* text;
        bool uncompressed, lzw, float32;
    };
    // Exactly one variant is on after reading. A stored tif_lzw=1 wins over the float variant, and
    // the float variant wins over tif_uncompressed. With all three off, uncompressed is the one
    // that remains.
    for (const Case c : {
             Case{"", false, false, true},
             Case{"[Output]\ntif_uncompressed=1\ntif_lzw=0\ntif_32_channel=0\n", true, false,
                  false},
             Case{"[Output]\ntif_uncompressed=1\n", false, false, true},  // float default wins
             Case{"[Output]\ntif_uncompressed=0\ntif_lzw=1\n", false, true, false},
             Case{"[Output]\ntif_uncompressed=0\ntif_lzw=1\ntif_32_channel=1\n", false, true,
                  false},
             Case{"[Output]\ntif_uncompressed=0\ntif_lzw=0\ntif_32_channel=0\n", true, false,
                  false},
         }) {
        SCOPED_TRACE(c.text);
        const session::TSessionSettings s = read(c.text);
        EXPECT_EQ(s.tif_uncompressed, c.uncompressed);
        EXPECT_EQ(s.tif_lzw, c.lzw);
        EXPECT_EQ(s.tif_32_channel, c.float32);
    }
    // The formats form a chain of tif, png and fit, and the first one that is on switches the
    // others off. With only tif turned off, png takes over even though the file does not mention
    // it; with both off, fit is left.
    session::TSessionSettings s = read("[Output]\ntif=0\n");
    EXPECT_TRUE(s.png);
    EXPECT_FALSE(s.tif || s.fit);
    s = read("[Output]\ntif=0\npng=0\n");
    EXPECT_TRUE(s.fit);
    EXPECT_FALSE(s.tif || s.png);
    s = read("[Output]\ntif=1\npng=1\nfit=1\n");
    EXPECT_TRUE(s.tif);
    EXPECT_FALSE(s.png || s.fit);
}

TEST(SettingsIni, DependentKeys) {
    // The output size is remembered only with "remember".
    session::TSessionSettings s = read("[Settings]\nprefWidth=640\nprefHeight=480\n");
    EXPECT_EQ(s.prefWidth, 400);
    // 484 is 60 steps of 8 with 4 left over, so it goes down to 480, while 640 is a whole number
    // of steps and stays.
    s = read("[Settings]\nrememberSize=1\nprefWidth=640\nprefHeight=484\n");
    EXPECT_EQ(s.prefWidth, 640);
    EXPECT_EQ(s.prefHeight, 480);  // the sliders count in 8-pixel steps

    // Surface is read only out of planet mode, deep sky only out of surface mode.
    s = read("[Stabilization]\nPlanet=1\nSurface=1\nDeepsky=1\n");
    EXPECT_TRUE(s.Planet);
    EXPECT_FALSE(s.Surface);
    EXPECT_TRUE(s.Deepsky);
    s = read("[Stabilization]\nPlanet=0\nSurface=1\nDeepsky=1\n");
    EXPECT_TRUE(s.Surface);
    EXPECT_FALSE(s.Deepsky);
    // A stored mode comes with what choosing it sets.
    s = read("[Quality]\nedge=1\n[Stabilization]\nPlanet=0\nSurface=1\n");
    // Surface mode turns the gradient measure on and sub-pixel compensation off, overriding the
    // stored edge=1. Planet mode, read next, leaves edge alone.
    EXPECT_FALSE(s.compensateSubPixelShift);
    EXPECT_TRUE(s.gradient);
    EXPECT_FALSE(s.edge);
    s = read("[Quality]\nedge=1\n[Stabilization]\nPlanet=1\n");
    EXPECT_TRUE(s.compensateSubPixelShift);
    EXPECT_TRUE(s.edge);

    // The manual background threshold counts only without the dynamic one.
    s = read("[Settings]\nCogDynamic=1\nCogThreshold=90\n");
    // The stored 90 is passed over and the default 5 stays, because the dynamic threshold is on.
    EXPECT_EQ(s.CogThreshold, 5);
    s = read("[Settings]\nCogDynamic=0\nCogThreshold=90\n");
    EXPECT_EQ(s.CogThreshold, 90);

    // Exactly one of the two quality measures may be on: edge wins when both are stored as 1, and
    // gradient steps in when both are 0.
    s = read("[Quality]\ngradient=1\nedge=1\n");
    EXPECT_TRUE(s.edge);
    EXPECT_FALSE(s.gradient);
    s = read("[Quality]\ngradient=0\nedge=0\n");
    EXPECT_TRUE(s.gradient);

    s = read("[Settings]\nradioSurfaceSize100=1\nradioSurfaceSizeMaximum=0\n");
    EXPECT_TRUE(s.radioSurfaceSize100);
    EXPECT_FALSE(s.radioSurfaceSizeMaximum);
    // With neither size chosen, the maximum is selected, so the group is not left without a
    // choice.
    s = read("[Settings]\nradioSurfaceSize100=0\nradioSurfaceSizeMaximum=0\n");
    EXPECT_TRUE(s.radioSurfaceSizeMaximum);

    // Two kinds of correction: 8005 is brought down onto the step at 8000, and 64 threads are cut
    // to the 4 processors of the environment.
    s = read("[Settings]\nmaxWidth=8005\nmultithreading=64\n");
    EXPECT_EQ(s.maxWidth, 8000);
    EXPECT_EQ(s.multithreading, 4);
    s = read("[Output]\nblendRawInConvolved=37\n");
    EXPECT_EQ(s.blendRawInConvolved, 35);
}

TEST(SettingsIni, MalformedFilesFallBackFieldByField) {
    // Huge and non-numeric values, a value with the other decimal separator, keys in the
    // wrong case, a section never closed.
    const session::TSessionSettings s = read(
        "garbage line without equals\n"
        "[Quality\n"
        "[quality]\n"
        "GRADIENTSCALE = 99999999999999999999\n"
        "[Reference]\nrefCount=abc\n"
        "[Settings]\nMAP_AP_size=-5\nmultithreading=0\nmaxWidth=2147483647\n"
        "[AltAz]\nObserverLatitude=51,5\nObjectAltitude=1e999\nRecordingDuration=nan\n"
        "[Output]\natFrame1=123456789\natPercentage1=-3\n");
    // The stored number is too large for an integer, and the result is the default 3 instead of
    // the upper limit. Text that is no number, such as refCount=abc, also leaves the default.
    EXPECT_EQ(s.gradientScale, 3);
    EXPECT_EQ(s.refCount, 200);
    // A number that can be read but lies out of range goes to the nearest limit instead: -5
    // becomes 16, 0 threads become 1, and 2147483647 becomes 65536.
    EXPECT_EQ(s.MAP_AP_size, 16);
    EXPECT_EQ(s.multithreading, 1);
    EXPECT_EQ(s.maxWidth, 65536);
    // A comma is accepted as the decimal separator, so "51,5" reads as 51.5.
    EXPECT_DOUBLE_EQ(s.ObserverLatitude, 51.5);
    // 1e999 is beyond the range of a double, and "nan" is no usable number. Both fall back to
    // their defaults, since a NaN would slip through ordinary range comparisons.
    EXPECT_DOUBLE_EQ(s.ObjectAltitude, 45.0);
    EXPECT_DOUBLE_EQ(s.RecordingDuration, 60.0);
    EXPECT_EQ(s.atFrame1, 99999);
    EXPECT_EQ(s.atPercentage1, 0);
}

TEST(SettingsIni, RandomBytesNeverBreakReading) {
    // The fixed seed produces the same texts on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    const std::string alphabet = "[]=\n\r\t ;#0123456789-+$x.,abcdefgSettingsOutputcolorrefCount";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 400);
        for (int i = 0; i < length; ++i) {
            // Odd rounds use arbitrary bytes, including zero bytes. Even rounds draw from INI
            // punctuation, digits and letters of real keys, which makes texts that look like
            // sections and entries more likely.
            text += round % 2 ? static_cast<char>(random() % 256)
                              : alphabet[random() % alphabet.size()];
        }
        const session::TSessionSettings s = read(text);
        // The limits must hold whatever the text says, because the code that uses the settings
        // gets these values as they are.
        EXPECT_GE(s.gradientScale, 2);
        EXPECT_LE(s.gradientScale, 8);
        EXPECT_GE(s.multithreading, 1);
        // The three flags add up as integers, so a sum of 1 means exactly one output format is on.
        EXPECT_TRUE(s.tif + s.png + s.fit == 1);
    }
}

TEST(SettingsIni, WriteThenReadGivesTheStoredFieldsBack) {
    testing::TempDir dir;
    const auto file = dir.path() / "Orvanta.ini";
    IniEnvironment env = environment();
    // The output size is written only when its sliders are enabled, so without this line prefWidth
    // and prefHeight would not come back.
    env.sizeSlidersEnabled = true;
    env.programFolder = dir.path();

    // Starts from the defaults and changes fields to values the reader accepts unchanged. They
    // also have to agree with one another: edge without gradient, a size together with
    // rememberSize, a manual threshold without the dynamic one. Otherwise the reader would correct
    // them and the comparison below would fail.
    session::TSessionSettings written = read("", env);
    written.main_left = 120;
    written.main_top = 40;
    written.frame_left = 900;
    written.frame_top = 60;
    written.udShiftIncrement = 4;
    written.rememberSize = true;
    written.prefWidth = 640;
    written.prefHeight = 480;
    written.gradient = false;
    written.edge = true;
    written.gradientScale = 6;
    written.bottomleft = false;
    written.refCount = 350;
    written.MAP_AP_size = 96;
    written.color = image::kColorBayerGRBG;
    written.multithreading = 2;
    written.tif = false;
    written.png = true;
    written.tif_32_channel = false;
    written.tif_lzw = true;
    written.atFrame2 = 500;
    written.atPercentage1 = 25;
    written.CogDynamic = false;
    written.CogThreshold = 42;
    written.ObserverLatitude = -33.25;
    written.RotationLastFrame = -1234;
    written.FFmpegFiles = "mov mkv";
    written.avi = dir.path().string();
    written.defaultKernelReference = "ref.acf";
    written.checkRGBalign = true;
    written.blendRawInConvolved = 95;
    written.subPixelStacking = true;
    // Not stored: survives nothing.
    written.sigmaClipping = 2;
    ASSERT_EQ("", WriteINI(file, written, env));
    // A successful write must not leave a temporary file beside the settings file.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    session::TSessionSettings back;
    EXPECT_EQ(ReadINI(file, back, env), "");
    // Goes through the whole table of fields, so a new field is compared here without a change to
    // the test. Comparing the formatted text lets one loop handle fields of different types.
    for (const session::SettingsField& field : session::settingsFields()) {
        if (field.name == "sigmaClipping") continue;
        SCOPED_TRACE(field.name);
        EXPECT_EQ(session::formatSettingsValue(back, field),
                  session::formatSettingsValue(written, field));
    }
    // The written object held 2, so the 0 shows that the value did not travel through the file.
    EXPECT_EQ(back.sigmaClipping, 0);
}

// Every field of the table, one at a time with what its rules need beside it: a stored one
// is written under its section and read back as it was, one the file does not keep is not
// written, and a value off a field's step is brought onto it as the controls would.
TEST(SettingsTable, EveryStoredFieldIsReadBackAsWrittenUnderItsSection) {
    testing::TempDir dir;
    IniEnvironment env = environment();
    env.sizeSlidersEnabled = true;
    env.programFolder = dir.path();
    for (const testing::SettingsSample& sample : testing::settingsSamples(dir.path())) {
        SCOPED_TRACE(std::string(sample.field->name) + "=" + sample.value);
        session::TSessionSettings written = read("", env);
        // A sample may bring further fields with it, namely those its own field depends on. They
        // are set through the same function as the field itself, which returns no value when the
        // assignment was accepted. The processor count is passed because it limits the number of
        // threads.
        for (const auto& [name, value] : sample.assignments()) {
            ASSERT_EQ(session::setSettingsValue(written, *session::findSettingsField(name), value,
                                                env.processorCount),
                      std::nullopt);
        }
        // Each sample gets a file of its own. Since writing keeps existing entries, a shared file
        // could show a key left there by an earlier sample.
        const auto file = dir.path() / (std::string(sample.field->name) + ".ini");
        ASSERT_EQ(WriteINI(file, written, env), "");
        IniFile ini = IniFile::load(file);
        // The key must be present only if the field has a section and is not read-only, so this
        // also catches a field that is written by mistake.
        EXPECT_EQ(ini.hasKey(sample.field->section, sample.field->name),
                  !sample.field->section.empty() && !sample.field->readOnly);
        if (sample.field->section.empty()) continue;
        // A field the program reads but never writes is put there by hand.
        if (sample.field->readOnly) {
            ini.WriteString(sample.field->section, sample.field->name, sample.value);
            // The result of save() is false on success, hence ASSERT_FALSE.
            ASSERT_FALSE(ini.save(file));
        }
        session::TSessionSettings back;
        EXPECT_EQ(ReadINI(file, back, env), "");
        for (const auto& [name, value] : sample.assignments()) {
            // The companion fields are compared too, so a rule that changes one of them while
            // reading does not go unnoticed.
            EXPECT_EQ(session::formatSettingsValue(back, *session::findSettingsField(name)), value)
                << name;
        }
    }
    // Off the step: down onto it, except the default, which may lie off it.
    EXPECT_EQ(read("[Settings]\nMAP_AP_size=17\n").MAP_AP_size, 16);
    EXPECT_EQ(read("[Settings]\nMAP_AP_size=70\n").MAP_AP_size, 70);
    EXPECT_EQ(read("[Settings]\nMAP_Background_threshold=33\n").MAP_Background_threshold, 30);
    EXPECT_EQ(read("[Settings]\nnormalizeStackBrightness=77\n").normalizeStackBrightness, 75);
}

TEST(SettingsIni, WritingKeepsForeignEntriesAndFollowsTheWriteRules) {
    testing::TempDir dir;
    // The file already holds a comment, entries under a section the program may use itself, and a
    // section of its own. None of these may be lost when the settings are written into it.
    const auto file = dir.write("Orvanta.ini",
                                "; kept comment\n[Input]\nserMultiplier=16\nmyKey=mine\n"
                                "[Mine]\na=b\n");
    session::TSessionSettings s = read("");
    s.buffering = session::kVeryLowMemory;
    s.rememberSize = true;
    s.prefWidth = 800;
    IniEnvironment env = environment();
    // rememberSize is on and the width is 800, yet disabled sliders alone are enough to keep
    // prefWidth out of the file.
    env.sizeSlidersEnabled = false;  // no recording open: the output size is not written
    ASSERT_EQ("", WriteINI(file, s, env));

    const IniFile ini = IniFile::load(file);
    EXPECT_EQ(ini.ReadInteger("Input", "serMultiplier", 0), 16);
    EXPECT_EQ(ini.ReadString("Input", "myKey", ""), "mine");
    EXPECT_EQ(ini.ReadString("Mine", "a", ""), "b");
    // The fallback of -1 tells a stored 0 from a missing key.
    EXPECT_EQ(ini.ReadInteger("Settings", "buffering", -1), 0);
    EXPECT_FALSE(ini.hasKey("Settings", "prefWidth"));
    EXPECT_NE(ini.text().find("; kept comment"), std::string::npos);

    // Missing parent folders are not created; the write fails with a message that names the whole
    // path.
    EXPECT_EQ(WriteINI(dir.path() / "no" / "such" / "folder.ini", s, env),
              "settings file " + (dir.path() / "no" / "such" / "folder.ini").string() +
                  " cannot be written: No such file or directory");
}

// A settings file that cannot be read gives the defaults and says why; one that begins with a
// byte-order mark reads whole, its first section included.
TEST(SettingsIni, FilesThatCannotBeReadAreNamedAndAByteOrderMarkIsSkipped) {
    testing::TempDir dir;
    const std::string setting = "[Quality]\ngradientScale=5\n";
    std::filesystem::create_directories(dir.path() / "folder.ini");
    const auto fifo = dir.path() / "fifo.ini";
    // As nobody writes to this pipe, opening it for reading would normally block, so the reader
    // has to check the kind of file before opening it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto locked = dir.write("locked.ini", setting);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const bool root = geteuid() == 0;  // root reads a file without permissions
    struct Case {
        std::filesystem::path file;
        std::string problem;  // after the path; empty when read
        std::int32_t gradientScale;
    };
    // A missing file is no problem and gives the defaults without a message. The oversized file
    // begins with a valid gradientScale=5 and is then filled up with semicolons past the limit, so
    // the expected 3 shows that not even its beginning was used.
    for (const Case& c : {
             Case{dir.write("bom.ini", "\xEF\xBB\xBF" + setting), "", 5},
             Case{dir.write("plain.ini", setting), "", 5},
             Case{dir.path() / "missing.ini", "", 3},
             Case{dir.path() / "folder.ini", " is a folder: using the defaults", 3},
             Case{fifo, " is not a regular file: using the defaults", 3},
             Case{dir.write("huge.ini", setting + std::string(IniFile::kMaxFileBytes, ';')),
                  " is larger than 4 MB: using the defaults", 3},
             Case{locked, root ? "" : " cannot be read: Permission denied: using the defaults",
                  root ? 5 : 3},
         }) {
        SCOPED_TRACE(c.file);
        session::TSessionSettings s;
        const std::string problem = ReadINI(c.file, s, environment());
        // The full message is put together from the path and the ending in the table; an empty
        // ending stands for no message at all.
        EXPECT_EQ(problem, c.problem.empty() ? "" : "settings file " + c.file.string() + c.problem);
        EXPECT_EQ(s.gradientScale, c.gradientScale);
    }

    // Written back, the mark goes and the file stays one section of each name.
    ASSERT_EQ("", WriteINI(dir.path() / "bom.ini", read(setting), environment()));
    const std::string text = testing::TempDir::read(dir.path() / "bom.ini");
    // The text must begin with the bracket of its first section, so the three bytes of the mark
    // are gone.
    EXPECT_EQ(text.rfind("[", 0), 0u) << text;
    // The first and last place where the name is found are the same, so it occurs once. If the
    // mark were taken as part of the section name, the writer would not recognize the section and
    // would add a second one.
    EXPECT_EQ(text.find("[Quality]"), text.rfind("[Quality]")) << text;
    // A file that could not be read is not replaced.
    EXPECT_NE("", WriteINI(dir.path() / "huge.ini", read(setting), environment()));
    // The size is still above the limit, so the refused write left the old contents where they
    // were.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "huge.ini"), IniFile::kMaxFileBytes);
}

}  // namespace
}  // namespace orvanta::app
