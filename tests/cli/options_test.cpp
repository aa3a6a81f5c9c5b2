/*
 * Checks how a command line turns into Options and then into session settings. The first test runs
 * a table of argument lists through parseOptions, applySettingAssignments and applyOptions, in
 * that order, and compares the result with default settings plus the listed changes, or with a
 * usage error. The second test looks at the Options themselves: which command was chosen, where
 * operands and flags land, and which exit code a malformed line gives. Settings are compared as
 * text made from the field table, so an unintended change fails a case too.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/settings_fields.h"

namespace orvanta::cli {
namespace {

// Every setting as FIELD=VALUE, so that a comparison also shows what changed by mistake.
std::string allSettings(const session::TSessionSettings& settings) {
    std::string text;
    // Walking the field table instead of naming members means a field added to that table joins
    // the comparison without a change here.
    for (const auto& field : session::settingsFields()) {
        text +=
            std::string(field.name) + "=" + session::formatSettingsValue(settings, field) + "\n";
    }
    return text;
}

TEST(CliOptions, OptionsBecomeSettings) {
    using Settings = session::TSessionSettings;
    struct Case {
        std::vector<std::string> arguments;
        std::function<void(Settings&)> expected;  // the changes to the defaults
        std::string error;                        // the usage error, or empty
    };
    // Leaves the expected settings at their defaults. The error cases use it as a filler, because
    // their settings are not compared.
    const auto none = [](Settings&) {};
    for (const Case& c : {
             Case{{"x.ser"}, none, ""},
             Case{{"--ap-size", "40", "--min-bright", "20", "x.ser"},
                  [](Settings& s) {
                      s.MAP_AP_size = 40;
                      s.MAP_Background_threshold = 20;
                  },
                  ""},
             Case{{"--surface", "--cropped"},
                  [](Settings& s) {
                      s.Planet = false;
                      s.Surface = true;
                      s.Deepsky = false;
                      s.compensateSubPixelShift = false;
                      s.MaximumSize = false;
                  },
                  ""},
             Case{{"--expand"}, [](Settings& s) { s.MaximumSize = true; }, ""},
             // Surface mode has no edge estimator.
             Case{{"--set", "edge=1", "--set", "gradient=0", "--surface"},
                  [](Settings& s) {
                      // These are the permitted differences from the defaults, although two
                      // assignments were applied before --surface.
                      s.Planet = false;
                      s.Surface = true;
                      s.compensateSubPixelShift = false;
                  },
                  ""},
             Case{{"--cropped", "--expand"}, none, "--cropped and --expand exclude one another"},
             // Four numbers after --expand cut the recording; the window stays as it is.
             Case{{"--expand", "0,39,15,15", "x.ser"}, none, ""},
             Case{{"--derotate", "1.5,-2"},
                  [](Settings& s) {
                      s.Active = true;
                      // Degrees are stored as hundredths: 1.5 becomes 150 and -2 becomes -200.
                      s.RotationFirstFrame = 150;
                      s.RotationLastFrame = -200;
                  },
                  ""},
             Case{{"--derotate", "400,0"},
                  none,
                  "--derotate wants FIRST,LAST in degrees (-360..360), not 400,0"},
             Case{{"--rgb-align", "--row-noise", "--column-noise", "--new-background", "12.5",
                   "--percentile", "30"},
                  [](Settings& s) {
                      s.checkRGBalign = true;
                      s.rowNoiseCorrection = true;
                      s.columnNoiseCorrection = true;
                      s.applyNewBackground = true;
                      // Percentages on the command line become fractions in the settings: 12.5 is
                      // stored as 0.125 and 30 as 0.3.
                      s.rowColScaling = 0.125;
                      s.rowColPercentile = 0.3;
                  },
                  ""},
             Case{{"--set", "gradientScale=6", "--set", "outputPrefix=moon_"},
                  [](Settings& s) {
                      s.gradientScale = 6;
                      s.outputPrefix = "moon_";
                  },
                  ""},
             Case{{"--set", "nosuch=1"},
                  none,
                  "--set nosuch=1: no such setting (see --print-settings)"},
             Case{{"--set", "gradientScale"},
                  none,
                  "--set gradientScale: no such setting (see --print-settings)"},
             Case{{"--set", "gradientScale=99"}, none, "--set: gradientScale must be 2 .. 8"},
             // Options of the program after a subcommand reach the program.
             Case{{"align", "x.ser", "--ap-size", "48"},
                  [](Settings& s) { s.MAP_AP_size = 48; },
                  ""},
         }) {
        std::string trace;
        for (const std::string& argument : c.arguments) trace += argument + " ";
        SCOPED_TRACE(trace);
        Options options;
        // The cases that expect a usage error must parse as well; their errors come from the two
        // apply steps below.
        ASSERT_EQ(parseOptions(c.arguments, options), std::nullopt);
        Settings settings;
        Settings expected;
        c.expected(expected);
        // Assignments from --set go first, so a dedicated option applied afterwards has the last
        // word. If an assignment is refused, applyOptions is skipped and the first error is the
        // one compared.
        auto error = applySettingAssignments(options, settings, 4);
        if (!error) error = applyOptions(options, settings);
        EXPECT_EQ(error.value_or(""), c.error);
        // After a usage error the settings are left unchecked, so a case makes no promise about
        // what was changed before the refusal.
        if (c.error.empty()) {
            EXPECT_EQ(allSettings(settings), allSettings(expected));
        }
    }
}

TEST(CliOptions, SubcommandsAndTheirOperands) {
    Options options;
    ASSERT_EQ(parseOptions({"--expand", "0,39,15,15", "-q", "a.ser", "b.ser"}, options),
              std::nullopt);
    EXPECT_EQ(options.command, Command::stack);
    EXPECT_EQ(options.pieces, "0,39,15,15");
    // The four numbers are kept as text in pieces, and the separate expandSize flag must stay
    // unset.
    EXPECT_FALSE(options.expandSize);
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.ser", "b.ser"}));
    const auto pieces = parsePieces(options.pieces);
    // Must stop the test on failure, since the next lines dereference the result.
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->max, 39);
    EXPECT_EQ(pieces->between, 15);
    EXPECT_FALSE(parsePieces("1,2,3,0"));  // a piece every 0 frames
    EXPECT_FALSE(parsePieces("1,2,3,4.5"));

    // --json before the subcommand belongs to stacking.
    options = {};
    // Options are reset before this parse so that values from the previous command line cannot
    // satisfy the checks.
    ASSERT_EQ(parseOptions({"--json", "analyse", "x.ser"}, options), std::nullopt);
    EXPECT_EQ(options.command, Command::analyse);
    EXPECT_EQ(options.analysePath, "x.ser");
    EXPECT_TRUE(options.stackJson);
    EXPECT_FALSE(options.analyseJson);

    options = {};
    ASSERT_EQ(parseOptions({"master", "d.ser", "m.tif", "--dark", "md.tif"}, options),
              std::nullopt);
    EXPECT_EQ(options.command, Command::master);
    EXPECT_EQ(options.masterOutput, "m.tif");
    // An option written after the operands of master still reaches the field for the dark file.
    EXPECT_EQ(options.darkFile, "md.tif");

    // Malformed command lines end with CLI11's message and code 2.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--frobnicate"}, {"--ap-size", "8"}, {"analyse"}}) {
        options = {};
        // parseOptions returns nullopt to go on, or an exit code to end with. An --ap-size of 8 is
        // refused here already, whereas --derotate 400,0 parses and is refused later by
        // applyOptions.
        EXPECT_EQ(parseOptions(arguments, options), 2) << arguments.front();
    }
}

}  // namespace
}  // namespace orvanta::cli
