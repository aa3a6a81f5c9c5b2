#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/program_core.h"
#include "app/workspace.h"
#include "session/session_settings.h"

namespace orvanta::cli {

/// The subcommand of a run; stacking when none is given.
enum class Command { stack, info, convertY800, analyse, stars, align, master, watch };

/// Everything the command line says, as CLI11 fills it in.
struct Options {
    Command command = Command::stack;
    bool showVersion = false;
    bool portable = false;
    bool showSettings = false;
    bool quiet = false;
    std::string iniFile;
    std::vector<std::string> assignments;  // --set FIELD=VALUE
    /// The program's own arguments: recordings to stack and the desktop switches.
    std::vector<std::string> inputs;

    std::string infoPath;
    std::string convertInput;
    std::string convertOutput;
    std::string analysePath;
    bool analyseJson = false;
    std::string starsPath;
    bool starsJson = false;
    std::string alignPath;
    bool alignJson = false;
    std::string watchFolder;
    bool watchJson = false;
    double watchSettle = 2.0;  // seconds a recording stays unchanged before it is taken
    // Seconds a recording whose header announces more than it holds is waited for.
    double watchIncompleteWait = 60.0;
    std::string masterRecording;
    std::string masterOutput;

    int apSize = 0;      // 0: the settings' size
    int minBright = -1;  // below 0: the settings' threshold
    bool closeToEdge = false;
    bool surface = false;
    bool stars = false;
    bool cropped = false;
    bool expandSize = false;
    std::string pieces;  // "MIN,MAX,FRAMES,BETWEEN" after --expand
    std::string derotate;
    bool rgbAlign = false;
    bool best = false;
    std::string darkFile;
    std::string flatFile;
    bool rowNoise = false;
    bool columnNoise = false;
    double newBackground = -1.0;  // percent; below 0: not given
    double percentile = -1.0;     // percent; below 0: not given
    bool stackJson = false;
    std::string outputDir;
    std::vector<std::string> afterStack;  // --after-stack view|send1|send2|folder
};

/// Parses the arguments (without the program name) into `options`. Returns the exit code
/// when the program ends here (--help, or a malformed command line, with CLI11's output),
/// nothing when it goes on.
[[nodiscard]] std::optional<int> parseOptions(std::vector<std::string> arguments, Options& options);

/// The start-up of the program core for these options.
[[nodiscard]] app::StartupOptions startupOptions(const Options& options);

/// Applies the --set assignments in order; the usage error of the first that fails.
[[nodiscard]] std::optional<std::string> applySettingAssignments(
    const Options& options, session::TSessionSettings& settings, std::int32_t processorCount);

/// Loads the sharpening kernel again when a --set assignment named its file (it is loaded at
/// start-up, before the assignments). Returns 0, or kExitCannotOpen with the reason on `err`
/// when that file cannot be read.
[[nodiscard]] int reloadKernelOrExit(app::ProgramCore& core, const Options& options,
                                     std::FILE* err);

/// Applies the options that stand for settings (--ap-size, --min-bright, --surface, --stars,
/// --cropped/--expand, --derotate, --rgb-align, --row-noise, --column-noise,
/// --new-background, --percentile); the usage error of the first that is wrong.
[[nodiscard]] std::optional<std::string> applyOptions(const Options& options,
                                                      session::TSessionSettings& settings);

/// What the start-up says of the command line: a settings file that was not found or not
/// read, and every argument that is ignored (except by a stacking call, which takes each
/// for a recording).
void reportStartup(const app::ProgramCore& core, const Options& options, std::FILE* err);

/// --print-settings: every setting as FIELD=VALUE.
void printSettings(const session::TSessionSettings& settings, std::FILE* out);

/// The usage error of a piece list that `parsePieces` refuses.
inline constexpr const char* kPiecesWanted =
    "--expand wants MIN,MAX,FRAMES,BETWEEN: four whole numbers, BETWEEN at least 1";

/// "MIN,MAX,FRAMES,BETWEEN" as four whole numbers (MIN, MAX, FRAMES ≥ 0, BETWEEN ≥ 1).
[[nodiscard]] std::optional<app::ExpandRequest> parsePieces(const std::string& text);
/// "FIRST,LAST" as two angles of -360..360 degrees.
[[nodiscard]] std::optional<std::pair<double, double>> parseAngles(const std::string& text);

}  // namespace orvanta::cli
