/*
 * Declares the command line with CLI11, parses the arguments into an Options, and turns that into
 * startup arguments and settings. The declared options are bound to fields of the Options passed
 * in, so it must outlive the parse. parseOptions first rewrites spellings that CLI11 cannot tell
 * apart, then parses, then picks the command. applySettingAssignments and applyOptions carry the
 * values into the settings later. Piece lists and angles stay text until small helpers read them,
 * which return no value on bad input.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "base/number_text.h"
#include "cli/command_line_app.h"
#include "cli/exit_codes.h"
#include "session/settings_fields.h"

namespace orvanta::cli {
namespace {

constexpr const char* kRecordingHelp = "A SER or AVI file, an image file or a folder of images";

// An empty text would stand for "not given": a value left out by mistake must not be taken
// for no value at all.
const CLI::Validator kNotEmpty(
    [](const std::string& text) {
        // CLI11 takes an empty result as "valid" and any other text as the error message.
        return text.empty() ? std::string("wants a value, not an empty text") : std::string();
    },
    "");

// A percentage as a finite number of 0..100 (CLI11 reads "nan" and lets it pass a range).
const CLI::Validator kPercent(
    [](const std::string& text) {
        // A text that does not parse has no value and is refused with the same message as one out
        // of range. Both ends, 0 and 100, pass.
        const auto value = parseReal(text);
        return value && *value >= 0.0 && *value <= 100.0
                   ? std::string()
                   : "wants a percentage of 0..100, not " + text;
    },
    "PERCENT");

// What follows "--expand" is a piece list when it is made of numbers, or holds a comma and
// names no file; a wrong list is then refused instead of being taken for a recording's name.
bool looksLikePieces(std::string_view text) {
    // The test for a digit keeps a lone "-" from counting as numbers; "0,59,10,10" passes.
    const bool numbers = !text.empty() &&
                         text.find_first_not_of("0123456789,.+- ") == std::string_view::npos &&
                         text.find_first_of("0123456789") != std::string_view::npos;
    // With an error_code, exists() returns false instead of throwing, so a text that cannot be
    // looked up as a path counts as naming no file.
    std::error_code error;
    return numbers || (text.find(',') != std::string_view::npos &&
                       !std::filesystem::exists(std::filesystem::path(text), error));
}

// The option of that name of the program or a subcommand, or nullptr.
const CLI::Option* findOption(const CLI::App& app, const std::string& name) {
    std::vector<const CLI::App*> apps{&app};
    // Called with a filter, even an empty one, CLI11 lists the declared subcommands; without an
    // argument it would list only the parsed ones, and nothing is parsed yet.
    for (const CLI::App* subcommand : app.get_subcommands({})) apps.push_back(subcommand);
    for (const CLI::App* owner : apps) {
        // The program stands first in the list, so its own option is found before a subcommand's
        // of the same name, as with "--json".
        if (const CLI::Option* option = owner->get_option_no_throw(name)) return option;
    }
    return nullptr;
}

// Whether `name` is a switch (an option without a value) of the program or a subcommand.
bool isSwitch(const CLI::App& app, const std::string& name) {
    const CLI::Option* option = findOption(app, name);
    // A name that is not known is no switch either, which leaves the error message to CLI11.
    return option != nullptr && option->get_expected_max() == 0;
}

// Rewrites "--expand NUMBERS" and "--expand=NUMBERS" into the hidden "--expand-pieces" (given
// once), and refuses "--NAME=" with nothing after it (CLI11 would fill it with the next
// argument), a value given to a switch, and another option where a value belongs ("--output-dir
// --json" would write into a folder named "--json").
void normaliseSpellings(const CLI::App& app, std::vector<std::string>& arguments) {
    // Counted over the whole line, because both spellings end up as the same hidden option. The
    // errors thrown here are CLI11 parse errors, so the catch in parseOptions reports them like
    // its own.
    int pieceLists = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string& argument = arguments[i];
        // Tested before the prefix form below, which would make an empty piece list of it.
        if (argument == "--expand=") {
            throw CLI::ValidationError("--expand", "wants a value after the \"=\"");
        }
        if (argument.starts_with("--expand=")) {
            // 9 is the length of "--expand=", so "--expand=0,59,10,10" becomes
            // "--expand-pieces=0,59,10,10".
            argument = "--expand-pieces=" + argument.substr(9);
        } else if (argument == "--expand" && i + 1 < arguments.size() &&
                   looksLikePieces(arguments[i + 1])) {
            argument = "--expand-pieces=" + arguments[i + 1];
            // The list is now part of the argument; left in place, it would be read again as a
            // recording. Erasing the element after `i` leaves the reference `argument` valid.
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        if (argument.starts_with("--expand-pieces") && ++pieceLists > 1) {
            throw CLI::ValidationError("--expand", "takes one piece list, not two");
        }
        // Searched only now, after the rewriting, so that a rewritten argument is seen with its
        // "=".
        const auto equals = argument.find('=');
        if (argument.starts_with("--") && equals == std::string::npos) {
            const CLI::Option* option = findOption(app, argument);
            // Only a following text that names a declared option is refused. A negative number
            // such as "-5" also starts with "-" but names none, so it stays a value.
            if (option != nullptr && option->get_expected_max() != 0 && i + 1 < arguments.size() &&
                arguments[i + 1].starts_with("-") && findOption(app, arguments[i + 1]) != nullptr) {
                throw CLI::ValidationError(argument,
                                           "wants a value, not the option " + arguments[i + 1]);
            }
        }
        // Only "--NAME=VALUE" spellings go on to the checks below.
        if (!argument.starts_with("--") || equals == std::string::npos) continue;
        const std::string name = argument.substr(0, equals);
        if (equals + 1 == argument.size()) {
            throw CLI::ValidationError(name, "wants a value after the \"=\"");
        }
        if (isSwitch(app, name)) throw CLI::ValidationError(name, "is a switch and takes no value");
    }
}

// Comma-separated numbers, all of them read completely.
std::vector<double> numbersOf(const std::string& text) {
    std::vector<double> numbers;
    std::size_t start = 0;
    // The "<=" also hands on an empty part after a trailing comma: "1,2," has three parts, while
    // "1,2" ends after two, as `start` is then 4 with a size of 3. An empty text is one empty
    // part.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const auto value = parseReal(std::string_view(text).substr(start, comma - start));
        // One unreadable part discards the whole list. The callers test for 4 or 2 numbers, so an
        // empty list fails there.
        if (!value) return {};
        numbers.push_back(*value);
        start = comma + 1;
    }
    return numbers;
}

// `master` stays null here; makeCommandLineApp fills it in before parseOptions reads it.
Subcommands declareSubcommands(CLI::App& app, Options& o) {
    Subcommands sub;
    sub.info = app.add_subcommand(
        "info",
        "Print what is known of a recording before opening it: its notes file, size, "
        "frame count, pixel depth, camera data and detected colour type");
    sub.info->add_option("recording", o.infoPath, kRecordingHelp)->required()->check(kNotEmpty);
    sub.convertY800 = app.add_subcommand(
        "convert-y800", "Developer tool: write a recording as an 8-bit grey (Y800) AVI video");
    sub.convertY800->add_option("recording", o.convertInput, kRecordingHelp)->required();
    sub.convertY800->add_option("output", o.convertOutput, "The AVI file to write")->required();
    sub.analyse = app.add_subcommand(
        "analyse",
        "Run \"2) Analyse\" on a recording and print every frame's number, quality, "
        "rank (0 = best) and centre");
    sub.analyse->add_option("recording", o.analysePath, kRecordingHelp)->required();
    // Each "--json" has a field of its own, so a subcommand's switch and the program's, which sets
    // stackJson, do not mix.
    sub.analyse->add_flag("--json", o.analyseJson, "Print one JSON object instead of a table");
    sub.stars = app.add_subcommand(
        "stars",
        "Run the star-tracking pass on a star-field recording and print every frame's star "
        "count, shift and turn against the first frame, star size and quality");
    sub.stars->add_option("recording", o.starsPath, kRecordingHelp)->required();
    sub.stars->add_flag("--json", o.starsJson, "Print one JSON object instead of a table");
    sub.align = app.add_subcommand(
        "align",
        "Run the stacking run up to the alignment of the points (a grid is placed on frame 0 "
        "when there are none) and print every point's alignment in every frame it uses");
    sub.align->add_option("recording", o.alignPath, kRecordingHelp)->required();
    sub.align->add_flag("--json", o.alignJson, "Print one JSON object (the only form for now)");
    sub.watch = app.add_subcommand(
        "watch",
        "Watch a folder and stack every new SER or AVI recording once it is complete, one after "
        "another with the options given, until Ctrl+C or SIGTERM; one line per recording");
    sub.watch->add_option("folder", o.watchFolder, "The folder the capture program writes into")
        ->required()
        ->check(kNotEmpty);
    sub.watch->add_flag("--json", o.watchJson, "One JSON object per line instead of a text line");
    // The range includes both ends: 0 asks for no quiet time, and the longest is one hour.
    sub.watch
        ->add_option("--settle", o.watchSettle,
                     "Seconds a recording must stay unchanged before it is stacked (default 2)")
        ->check(CLI::Range(0.0, 3600.0));
    sub.watch
        ->add_option("--incomplete-wait", o.watchIncompleteWait,
                     "Seconds a recording whose header announces more frames than it holds (a "
                     "capture that paused) is waited for before what is there is stacked, with a "
                     "warning (default 60)")
        ->check(CLI::Range(0.0, 86400.0));
    return sub;
}

// An option that stands for a setting: its help and its check come from the setting's entry,
// so it accepts exactly what --set and the settings file accept.
void addSettingOption(CLI::App& app, const std::string& name, int& target,
                      std::string_view fieldName, const std::string& help) {
    // The name must be that of an existing setting, as the pointer is used without a test. The
    // check below keeps the pointer, so the entry has to live as long as the app.
    const session::SettingsField* field = session::findSettingsField(fieldName);
    const std::string accepted = session::acceptedValuesText(*field);
    app.add_option(name, target,
                   help + " (the setting " + std::string(field->name) + "): " + accepted)
        ->check(CLI::Validator(
            [field](const std::string& text) -> std::string {
                // The check sees the raw text before CLI11 converts it, so a text that is no whole
                // number gets this message instead of CLI11's own.
                const auto value = parseInteger(text);
                if (!value) return "takes a whole number, not \"" + text + "\"";
                return session::refuseSettingsValue(*field, *value, 1).value_or("");
            },
            ""));
}

void declareProgramOptions(CLI::App& app, Options& o) {
    addSettingOption(app, "--ap-size", o.apSize, "MAP_AP_size",
                     "Size of the grid's alignment points");
    addSettingOption(app, "--min-bright", o.minBright, "MAP_Background_threshold",
                     "Minimal brightness of the places the grid gets points");
    app.add_flag("--close-to-edge", o.closeToEdge,
                 "Let grid points come close to a planet's limb (\"Close to Edge\")");
    app.add_flag("--surface", o.surface,
                 "Surface mode: the Moon or the Sun filling the frame, tracked by an anchor "
                 "(with the gradient estimator and no mean shift removal, as the desktop "
                 "program chooses them)");
    app.add_flag("--stars", o.stars,
                 "Star-field mode: frames aligned by their stars, turned and shifted onto the "
                 "first frame, and rated by the size of their stars");
    app.add_flag("--cropped", o.cropped, "Surface mode: the output is the area every frame covers");
    // A piece list after it never reaches this switch: normaliseSpellings has by then made
    // "--expand-pieces" of the two, and expandSize is not set by it.
    app.add_flag("--expand", o.expandSize,
                 "Surface mode: the output is the area any frame covers (the default). With "
                 "MIN,MAX,FRAMES,BETWEEN after it: cut each recording into pieces of FRAMES "
                 "frames every BETWEEN frames between frames MIN and MAX, stacked one after "
                 "another");
    // What "--expand M,M,F,B" becomes.
    app.add_option("--expand-pieces", o.pieces)->group("")->check(kNotEmpty);
    // Only an empty text is refused during the parse; applyOptions checks the form and the range
    // with parseAngles.
    app.add_option("--derotate", o.derotate,
                   "Field derotation: FIRST,LAST rotation of the first and the last frame, "
                   "degrees")
        ->type_name("FIRST,LAST")
        ->check(kNotEmpty);
    app.add_flag("--rgb-align", o.rgbAlign,
                 "Align the colour channels of colour stacks before they are written");
    app.add_flag("--best", o.best,
                 "Switch every refinement beyond the classic algorithm on (the [Refinements] "
                 "settings: subPixelStacking)");
    app.add_option("--dark", o.darkFile, "Master dark to subtract from every frame")
        ->type_name("FILE")
        ->check(kNotEmpty);
    app.add_option("--flat", o.flatFile, "Master flat to divide every frame by")
        ->type_name("FILE")
        ->check(kNotEmpty);
    app.add_flag("--row-noise", o.rowNoise, "Correct row noise (frames and stacks)");
    app.add_flag("--column-noise", o.columnNoise, "Correct column noise (frames and stacks)");
    app.add_option("--new-background", o.newBackground,
                   "Row/column correction: set the background to this percent of full scale")
        ->check(kPercent);
    app.add_option("--percentile", o.percentile,
                   "Row/column correction: the percentile of the local means taken as the "
                   "background, percent")
        ->check(kPercent);
}

// The exit codes, listed after the options in "--help".
std::string exitCodesFooter() {
    std::string footer = "Exit codes:";
    for (const ExitCodeMeaning& entry : kExitCodes) {
        // Pads the codes to nine columns: "0" gets 8 blanks and "130, 143" gets 1. Codes longer
        // than nine characters would wrap the unsigned difference to a huge count.
        footer += "\n  " + std::string(entry.codes) + std::string(9 - entry.codes.size(), ' ') +
                  std::string(entry.meaning);
    }
    return footer;
}

}  // namespace

CommandLineApp makeCommandLineApp(Options& o) {
    CommandLineApp made;
    // Held by pointer, so the app keeps its address when `made` is returned, and the subcommand
    // pointers stay valid.
    made.app = std::make_unique<CLI::App>(
        "Orvanta: lucky-imaging stacker for the Moon, the Sun and the planets.\n"
        "Reads the settings file of the desktop program, so both stack alike.",
        "orvanta-cli");
    // CLI11 copies the defaults set next into options and subcommands at the moment they are
    // added, so they must be set before the first one is declared.
    CLI::App& app = *made.app;
    // A flag takes no value: "--surface=1,2" or "--expand=0,59,10,10" must not pass as a
    // number CLI11 reads up to the first comma.
    app.option_defaults()->disable_flag_override();
    app.add_flag("--version", o.showVersion,
                 "Print the program's title and version, and the build: commit, compiler, "
                 "vector kernels");
    app.add_flag("--portable", o.portable,
                 "Read Orvanta.ini and keep debug_data beside the program instead of in the "
                 "user's folders (as an orvanta.portable file beside it does)");
    app.add_option("--inifile", o.iniFile, "Settings file to read instead of Orvanta.ini")
        ->type_name("FILE")
        ->check(kNotEmpty);
    // Without extra arguments each --set takes exactly one value; otherwise a recording named
    // after it would be taken as a second assignment.
    app.add_option("--set", o.assignments,
                   "Override one setting for this run, FIELD=VALUE (repeatable; see "
                   "--print-settings for the fields)")
        ->type_name("FIELD=VALUE")
        ->allow_extra_args(false);
    app.add_flag("--print-settings", o.showSettings,
                 "Print every setting as FIELD=VALUE as a run would use it (the settings file, "
                 "then the --set overrides, then the other options), then exit");
    app.add_flag("-q,--quiet", o.quiet, "No progress output");
    app.add_option("recordings", o.inputs,
                   "SER or AVI recordings to stack; the desktop switches (/expanding, "
                   "/priority_idle, ...) are accepted too");
    // An unknown option is an error instead of being passed over in silence.
    app.allow_extras(false);

    Subcommands& sub = made.sub;
    sub = declareSubcommands(app, o);
    declareProgramOptions(app, o);
    // Must be added before the loop further down, which lets options follow only those subcommands
    // that exist by then.
    sub.master = app.add_subcommand(
        "master",
        "Make a master frame (the mean of every frame, dark-subtracted with --dark) as a 16-bit "
        "RGB TIF: master darks from dark recordings, master flats from flat recordings");
    sub.master->add_option("recording", o.masterRecording, "The dark or flat recording")
        ->required();
    sub.master->add_option("output", o.masterOutput, "The TIF file to write")->required();
    app.add_flag("--json", o.stackJson,
                 "Stacking: print one JSON object (recordings, stage seconds, files written)");
    app.add_option("--output-dir", o.outputDir,
                   "Stacking: write the stacks into this folder instead of beside each "
                   "recording")
        ->type_name("FOLDER")
        ->check(kNotEmpty);
    // An unknown target is refused during the parse, before a recording is touched. As with --set,
    // each use takes one value, so a recording may follow it.
    app.add_option("--after-stack", o.afterStack,
                   "Stacking: hand every stack written on: view (the desktop's viewer), send1 "
                   "and send2 (the programs of the settings sendStackProgram1 and 2, GIMP when "
                   "none is set), folder (the file manager showing it); repeatable")
        ->type_name("TARGET")
        ->check(CLI::IsMember({"view", "send1", "send2", "folder"}))
        ->allow_extra_args(false);
    // Options of the program may follow a subcommand too.
    for (CLI::App* subcommand : app.get_subcommands({})) subcommand->fallthrough();

    app.footer(exitCodesFooter());
    return made;
}

std::optional<int> parseOptions(std::vector<std::string> arguments, Options& o) {
    CommandLineApp made = makeCommandLineApp(o);
    CLI::App& app = *made.app;
    const Subcommands& sub = made.sub;
    try {
        // "--expand" is a flag, or takes four numbers: tell them apart before parsing.
        normaliseSpellings(app, arguments);
        // CLI11's parse of a vector takes the arguments from its back, so they have to be in
        // reverse order.
        std::reverse(arguments.begin(), arguments.end());
        // Throws for a refused argument and also for "--help". The catch lets CLI11 print its text
        // and folds its many error codes into 2.
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here as well, with CLI11's own output and code 0.
        return app.exit(error) == 0 ? 0 : 2;
    }
    // The first of these that was given is run.
    for (const auto& [subcommand, command] :
         {std::pair{sub.info, Command::info}, std::pair{sub.convertY800, Command::convertY800},
          std::pair{sub.master, Command::master}, std::pair{sub.align, Command::align},
          std::pair{sub.analyse, Command::analyse}, std::pair{sub.stars, Command::stars},
          std::pair{sub.watch, Command::watch}}) {
        // When no subcommand was parsed, `command` keeps the value it came with.
        if (subcommand->parsed()) {
            o.command = command;
            break;
        }
    }
    return std::nullopt;
}

app::StartupOptions startupOptions(const Options& options) {
    app::StartupOptions startup;
    startup.arguments = options.inputs;
    if (options.portable) startup.arguments.emplace_back("--portable");
    if (!options.iniFile.empty()) {
        // Placed in front of the recordings: "moon.ser" with the settings file "a.ini" and the
        // portable switch gives --inifile a.ini moon.ser --portable.
        startup.arguments.insert(startup.arguments.begin(), {"--inifile", options.iniFile});
    }
    return startup;
}

std::optional<std::string> applySettingAssignments(const Options& options,
                                                   session::TSessionSettings& settings,
                                                   std::int32_t processorCount) {
    for (const std::string& assignment : options.assignments) {
        // Only the first "=" separates, so the value may hold more of them: FIELD=a=b asks for
        // "a=b". An assignment without "=" gets the same message as an unknown name.
        const auto equals = assignment.find('=');
        const auto* field = equals == std::string::npos
                                ? nullptr
                                : session::findSettingsField(assignment.substr(0, equals));
        if (field == nullptr) {
            return "--set " + assignment + ": no such setting (see --print-settings)";
        }
        // Assignments are applied in order, so the last one for a field wins. After an error the
        // earlier ones stay in the settings; the caller ends the program then.
        if (const auto error = session::setSettingsValue(
                settings, *field, assignment.substr(equals + 1), processorCount)) {
            return "--set: " + *error;
        }
    }
    return std::nullopt;
}

int reloadKernelOrExit(app::ProgramCore& core, const Options& options, std::FILE* err) {
    const auto* kernel = session::findSettingsField("defaultKernel");
    // Compares the entries the lookup returns instead of the texts, so any spelling of the name
    // that the lookup accepts counts.
    const bool named = std::any_of(
        options.assignments.begin(), options.assignments.end(), [&](const std::string& text) {
            return session::findSettingsField(text.substr(0, text.find('='))) == kernel;
        });
    if (!named) return kExitOk;
    // Needs the assignments to be in the settings already. It runs only when --set named the
    // kernel; a problem with it ends the program with 3.
    const std::string problem = core.loadSharpeningKernel();
    if (problem.empty()) return kExitOk;
    std::fprintf(err, "orvanta-cli: --set defaultKernel: %s\n", problem.c_str());
    return kExitCannotOpen;
}

std::optional<std::string> applyOptions(const Options& o, session::TSessionSettings& settings) {
    // 0 means "not given" for the size. A brightness of 0 is a value to apply, so there "not
    // given" is negative.
    if (o.apSize != 0) settings.MAP_AP_size = o.apSize;
    if (o.minBright >= 0) settings.MAP_Background_threshold = o.minBright;
    // A refusal here or below can leave some settings already changed, so the caller must not
    // start a run with them.
    if (o.surface && o.stars) return "--surface and --stars exclude one another";
    // The kind of recording is chosen before the single options below, so an explicit --cropped or
    // --expand has the last word on MaximumSize.
    if (o.surface) session::chooseRecordingType(settings, session::RecordingType::surface);
    // The stars subcommand brings star-field mode with it, without --stars.
    if (o.stars || o.command == Command::stars)
        session::chooseRecordingType(settings, session::RecordingType::starField);
    if (o.cropped && o.expandSize) return "--cropped and --expand exclude one another";
    // Only the form is checked here, so that a wrong list ends the program before a recording is
    // opened; the pieces are not stored in the settings.
    if (!o.pieces.empty() && !parsePieces(o.pieces)) {
        return std::string(kPiecesWanted) + ", not " + o.pieces;
    }
    // At most one of the two is set by now, so expandSize alone decides: --cropped stores false
    // and --expand true. With neither, the setting stays as it was.
    if (o.cropped || o.expandSize) settings.MaximumSize = o.expandSize;
    if (!o.derotate.empty()) {
        const auto angles = parseAngles(o.derotate);
        if (!angles) {
            return "--derotate wants FIRST,LAST in degrees (-360..360), not " + o.derotate;
        }
        settings.Active = true;
        // Stored in hundredths of a degree: 1.5 becomes 150. Rounding matters, as 0.29 * 100 is
        // slightly below 29 in binary and a plain cast would give 28. With the limit of 360
        // degrees the result stays within 36000 either way.
        settings.RotationFirstFrame = static_cast<std::int32_t>(std::lround(angles->first * 100));
        settings.RotationLastFrame = static_cast<std::int32_t>(std::lround(angles->second * 100));
    }
    if (o.rgbAlign) settings.checkRGBalign = true;
    if (o.best) session::chooseBestRefinements(settings);
    if (o.rowNoise) settings.rowNoiseCorrection = true;
    if (o.columnNoise) settings.columnNoiseCorrection = true;
    // A negative value means "not given", so 0 percent can be asked for. The settings hold
    // fractions: 25 becomes 0.25, here and for the percentile.
    if (o.newBackground >= 0.0) {
        settings.applyNewBackground = true;
        settings.rowColScaling = o.newBackground / 100.0;
    }
    if (o.percentile >= 0.0) settings.rowColPercentile = o.percentile / 100.0;
    return std::nullopt;
}

void reportStartup(const app::ProgramCore& core, const Options& options, std::FILE* err) {
    if (!core.settingsProblem().empty()) {
        std::fprintf(err, "orvanta-cli: %s\n", core.settingsProblem().c_str());
    }
    // When a file was named but the path in use is the default one, the named file is taken as not
    // found.
    if (!options.iniFile.empty() && core.commandLine().iniPath == core.paths().defaultIniPath()) {
        std::fprintf(err, "orvanta-cli: settings file %s not found, using %s\n",
                     options.iniFile.c_str(), core.paths().defaultIniPath().c_str());
    }
    // A stacking call hands them to the readers, which say what is wrong with each.
    if (options.command == Command::stack && !options.showSettings) return;
    // Reached for the subcommands and for --print-settings, where no reader is going to report
    // these arguments.
    for (const std::string& argument : core.commandLine().ignored) {
        std::fprintf(err, "orvanta-cli: ignoring %s: not a switch or an existing file or folder\n",
                     argument.c_str());
    }
}

void printSettings(const session::TSessionSettings& settings, std::FILE* out) {
    for (const auto& field : session::settingsFields()) {
        const std::string value = session::formatSettingsValue(settings, field);
        // The same FIELD=VALUE form that --set splits at its first "=".
        std::fprintf(out, "%.*s=%s\n", static_cast<int>(field.name.size()), field.name.data(),
                     value.c_str());
    }
}

std::optional<app::ExpandRequest> parsePieces(const std::string& text) {
    const std::vector<double> n = numbersOf(text);
    // Also catches a text that numbersOf could not read, which comes back as an empty list.
    if (n.size() != 4) return std::nullopt;
    for (const double v : n) {
        // Whole numbers of 0 to 1e9 pass and 10.5 does not. The upper limit lies below the largest
        // 32-bit integer, so the casts at the end cannot overflow.
        if (v != std::floor(v) || v < 0 || v > 1e9) return std::nullopt;
    }
    // The last number is the distance from one piece to the next; with 0 the pieces would never
    // move on.
    if (n[3] < 1) return std::nullopt;
    return app::ExpandRequest{static_cast<std::int32_t>(n[0]), static_cast<std::int32_t>(n[1]),
                              static_cast<std::int32_t>(n[2]), static_cast<std::int32_t>(n[3])};
}

std::optional<std::pair<double, double>> parseAngles(const std::string& text) {
    const std::vector<double> n = numbersOf(text);
    // Both limits are included, so "-360,360" passes, while "10" and "1,2,3" fail on the count.
    if (n.size() != 2 || std::abs(n[0]) > 360 || std::abs(n[1]) > 360) return std::nullopt;
    return std::pair{n[0], n[1]};
}

}  // namespace orvanta::cli
