#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/program_core.h"
#include "cli/analyse_command.h"
#include "cli/cli_host.h"
#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "image/vector_kernels.h"
#include "session/settings_fields.h"
#include "threadpool/main_thread_queue.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

void printSettings(const orvanta::session::TSessionSettings& settings) {
    for (const auto& field : orvanta::session::settingsFields()) {
        const std::string value = orvanta::session::formatSettingsValue(settings, field);
        std::printf("%.*s=%s\n", static_cast<int>(field.name.size()), field.name.data(),
                    value.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta;

    CLI::App app{
        "Orvanta: lucky-imaging stacker for the Moon, the Sun and the planets.\n"
        "Reads the settings file of the desktop program, so both stack alike.",
        "orvanta-cli"};
    bool showVersion = false;
    bool showSettings = false;
    bool quiet = false;
    std::string iniFile;
    std::vector<std::string> assignments;
    std::vector<std::string> inputs;
    app.add_flag("--version", showVersion, "Print the program's title and version");
    app.add_option("--inifile", iniFile, "Settings file to read instead of Orvanta.ini");
    app.add_option("--set", assignments,
                   "Override one setting for this run, FIELD=VALUE (repeatable; see "
                   "--print-settings for the fields)")
        ->allow_extra_args(false);
    app.add_flag("--print-settings", showSettings,
                 "Print every setting as FIELD=VALUE after reading the settings file and the "
                 "--set overrides, then exit");
    app.add_flag("-q,--quiet", quiet, "No progress output");
    app.add_option("recordings", inputs,
                   "SER or AVI recordings to stack; the desktop switches (/expanding, "
                   "/priority_idle, ...) are accepted too");
    app.allow_extras(false);

    std::string infoPath;
    CLI::App* info = app.add_subcommand(
        "info",
        "Print what is known of a recording before opening it: its notes file, size, "
        "frame count, pixel depth, camera data and detected colour type");
    info->add_option("recording", infoPath,
                     "A SER or AVI file, an image file or a folder of images")
        ->required();
    std::string convertInput;
    std::string convertOutput;
    CLI::App* convertY800 = app.add_subcommand(
        "convert-y800", "Developer tool: write a recording as an 8-bit grey (Y800) AVI video");
    convertY800
        ->add_option("recording", convertInput,
                     "A SER or AVI file, an image file or a folder of images")
        ->required();
    convertY800->add_option("output", convertOutput, "The AVI file to write")->required();
    std::string analysePath;
    bool analyseJson = false;
    CLI::App* analyse = app.add_subcommand(
        "analyse",
        "Run \"2) Analyse\" on a recording and print every frame's number, quality, "
        "rank (0 = best) and centre");
    analyse
        ->add_option("recording", analysePath,
                     "A SER or AVI file, an image file or a folder of images")
        ->required();
    analyse->add_flag("--json", analyseJson, "Print one JSON object instead of a table");
    std::string alignPath;
    bool alignJson = false;
    CLI::App* align = app.add_subcommand(
        "align",
        "Run the stacking run up to the alignment of the points (a grid is placed on frame 0 "
        "when there are none) and print every point's alignment in every frame it uses");
    align
        ->add_option("recording", alignPath,
                     "A SER or AVI file, an image file or a folder of images")
        ->required();
    align->add_flag("--json", alignJson, "Print one JSON object (the only form for now)");
    int apSize = 0;
    int minBright = -1;
    bool closeToEdge = false;
    app.add_option("--ap-size", apSize,
                   "Size of the grid's alignment points, 16..400 in steps of 8")
        ->check(CLI::Range(16, 400));
    app.add_option("--min-bright", minBright,
                   "Minimal brightness (0..245) of the places the grid gets points")
        ->check(CLI::Range(0, 245));
    app.add_flag("--close-to-edge", closeToEdge,
                 "Let grid points come close to a planet's limb (\"Close to Edge\")");
    bool surface = false;
    bool cropped = false;
    bool expandSize = false;
    std::string pieces;
    std::string derotate;
    bool rgbAlign = false;
    app.add_flag("--surface", surface,
                 "Surface mode: the Moon or the Sun filling the frame, tracked by an anchor");
    app.add_flag("--cropped", cropped, "Surface mode: the output is the area every frame covers");
    app.add_flag("--expand", expandSize,
                 "Surface mode: the output is the area any frame covers (the default). With "
                 "MIN,MAX,FRAMES,BETWEEN after it: cut each recording into pieces of FRAMES "
                 "frames every BETWEEN frames between frames MIN and MAX, stacked one after "
                 "another");
    app.add_option("--expand-pieces", pieces)->group("");  // what "--expand M,M,F,B" becomes
    app.add_option("--derotate", derotate,
                   "Field derotation: FIRST,LAST rotation of the first and the last frame, "
                   "degrees");
    app.add_flag("--rgb-align", rgbAlign,
                 "Align the colour channels of colour stacks before they are written");
    std::string darkFile;
    std::string flatFile;
    bool rowNoise = false;
    bool columnNoise = false;
    double newBackground = -1.0;
    double percentile = -1.0;
    app.add_option("--dark", darkFile, "Master dark to subtract from every frame");
    app.add_option("--flat", flatFile, "Master flat to divide every frame by");
    app.add_flag("--row-noise", rowNoise, "Correct row noise (frames and stacks)");
    app.add_flag("--column-noise", columnNoise, "Correct column noise (frames and stacks)");
    app.add_option("--new-background", newBackground,
                   "Row/column correction: set the background to this percent of full scale")
        ->check(CLI::Range(0.0, 100.0));
    app.add_option("--percentile", percentile,
                   "Row/column correction: the percentile of the local means taken as the "
                   "background, percent")
        ->check(CLI::Range(0.0, 100.0));
    std::string masterRecording;
    std::string masterOutput;
    CLI::App* master = app.add_subcommand(
        "master",
        "Make a master frame (the mean of every frame, dark-subtracted with --dark) as a 16-bit "
        "RGB TIF: master darks from dark recordings, master flats from flat recordings");
    master->add_option("recording", masterRecording, "The dark or flat recording")->required();
    master->add_option("output", masterOutput, "The TIF file to write")->required();
    bool stackJson = false;
    std::string outputDir;
    app.add_flag("--json", stackJson,
                 "Stacking: print one JSON object (recordings, stage seconds, files written)");
    app.add_option("--output-dir", outputDir,
                   "Stacking: write the stacks into this folder instead of beside each "
                   "recording");
    // Options of the program may follow a subcommand too.
    for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();
    // "--expand" is a flag, or takes four numbers: tell them apart before parsing.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--expand" && cli::parsePieces(arguments[i + 1])) {
            arguments[i] = "--expand-pieces=" + arguments[i + 1];
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    std::reverse(arguments.begin(), arguments.end());
    try {
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here as well, with CLI11's own output and code 0.
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }

    if (showVersion) {
        std::printf("%s\n", app::titleString().c_str());
        return kExitOk;
    }
    if (info->parsed()) {
        return cli::printRecordingInfo(infoPath, image::processorHasSse2(), stdout, stderr);
    }
    if (convertY800->parsed()) {
        return cli::convertToY800(convertInput, convertOutput, image::processorHasSse2(), quiet,
                                  stderr);
    }

    threadpool::mainThreadQueue().bindToCurrentThread();
    cli::CliHost host(stderr, quiet, isatty(fileno(stderr)) != 0);
    cli::installInterruptHandler();
    app::StartupOptions options;
    options.arguments = inputs;
    if (!iniFile.empty()) {
        options.arguments.insert(options.arguments.begin(), {"--inifile", iniFile});
    }
    app::ProgramCore core(host, std::move(options));

    for (const std::string& assignment : assignments) {
        const auto equals = assignment.find('=');
        const auto* field = equals == std::string::npos
                                ? nullptr
                                : session::findSettingsField(assignment.substr(0, equals));
        if (field == nullptr) {
            std::fprintf(stderr, "orvanta-cli: --set %s: no such setting (see --print-settings)\n",
                         assignment.c_str());
            return kExitUsage;
        }
        if (const auto error = session::setSettingsValue(
                core.settings, *field, assignment.substr(equals + 1), core.processorCount())) {
            std::fprintf(stderr, "orvanta-cli: --set: %s\n", error->c_str());
            return kExitUsage;
        }
    }

    if (!iniFile.empty() && core.commandLine().iniPath == core.paths().defaultIniPath()) {
        std::fprintf(stderr, "orvanta-cli: settings file %s not found, using %s\n", iniFile.c_str(),
                     core.paths().defaultIniPath().c_str());
    }

    for (const std::string& argument : core.commandLine().ignored) {
        std::fprintf(stderr,
                     "orvanta-cli: ignoring %s: not a switch or an existing .ser/.avi file\n",
                     argument.c_str());
    }

    if (showSettings) {
        printSettings(core.settings);
        return kExitOk;
    }

    if (apSize != 0) {
        if (apSize % 8 != 0) {
            std::fprintf(stderr, "orvanta-cli: --ap-size must be a multiple of 8\n");
            return kExitUsage;
        }
        core.settings.MAP_AP_size = apSize;
    }
    if (minBright >= 0) core.settings.MAP_Background_threshold = minBright;
    if (surface) {
        core.settings.Planet = false;
        core.settings.Surface = true;
        core.settings.Deepsky = false;
    }
    if (cropped && expandSize) {
        std::fprintf(stderr, "orvanta-cli: --cropped and --expand exclude one another\n");
        return kExitUsage;
    }
    if (cropped || expandSize) core.settings.MaximumSize = expandSize;
    if (!derotate.empty()) {
        const auto angles = cli::parseAngles(derotate);
        if (!angles) {
            std::fprintf(stderr,
                         "orvanta-cli: --derotate wants FIRST,LAST in degrees (-360..360), "
                         "not %s\n",
                         derotate.c_str());
            return kExitUsage;
        }
        core.settings.Active = true;
        core.settings.RotationFirstFrame =
            static_cast<std::int32_t>(std::lround(angles->first * 100));
        core.settings.RotationLastFrame =
            static_cast<std::int32_t>(std::lround(angles->second * 100));
    }
    if (rgbAlign) core.settings.checkRGBalign = true;
    if (rowNoise) core.settings.rowNoiseCorrection = true;
    if (columnNoise) core.settings.columnNoiseCorrection = true;
    if (newBackground >= 0.0) {
        core.settings.applyNewBackground = true;
        core.settings.rowColScaling = newBackground / 100.0;
    }
    if (percentile >= 0.0) core.settings.rowColPercentile = percentile / 100.0;
    const cli::Masters masters{darkFile, flatFile};
    if (master->parsed()) {
        if (!flatFile.empty()) {
            std::fprintf(stderr, "orvanta-cli: master takes --dark only\n");
            return kExitUsage;
        }
        return cli::runMaster(core, host, masterRecording, masterOutput, masters, stderr);
    }
    cli::GridRequest grid;
    grid.closeToEdge = closeToEdge;

    if (align->parsed()) {
        return cli::runAlign(core, host, alignPath, grid, stdout, stderr);
    }
    if (analyse->parsed()) {
        return cli::runAnalyse(core, host, analysePath, analyseJson, stdout, stderr);
    }
    if (core.commandLine().recordings.empty()) {
        std::fprintf(stderr, "orvanta-cli: no recording given (see --help)\n");
        return kExitUsage;
    }
    cli::StackRequest request;
    request.grid = grid;
    request.json = stackJson;
    request.outputFolder = outputDir;
    request.masters = masters;
    if (!pieces.empty()) {
        request.pieces = cli::parsePieces(pieces);
        if (!request.pieces) {
            std::fprintf(stderr, "orvanta-cli: --expand wants MIN,MAX,FRAMES,BETWEEN\n");
            return kExitUsage;
        }
    }
    return cli::runStack(core, host, core.commandLine().recordings, request, stdout, stderr);
}
