/*
 * Builds the roff source of three manual pages by appending one string after another, in the order
 * in which a reader meets the sections. Prose is held here as literals, while option lists,
 * settings and exit codes are looped over or rendered from their own definitions, so those parts
 * follow a change there without an edit here. Each page begins with header(), whose .TH line has
 * to precede every section. The roff helpers escape running text, but an entry's tag and the lines
 * appended directly must already be valid roff, so they carry their own font escapes.
 */
#include "docs/pages.h"

#include <variant>

#include "app/build_info.h"
#include "app/command_line.h"
#include "app/program_paths.h"
#include "base/number_text.h"
#include "cli/exit_codes.h"
#include "docs/cli11_docs.h"
#include "docs/roff.h"
#include "session/settings_fields.h"

namespace orvanta::docs {
namespace {

// Cuts as many characters off the front of the title as "Orvanta! " has, which is 9, without
// comparing them: "Orvanta! 1.2" would give "1.2". A title with a prefix of another length needs a
// change here, and one shorter than 9 characters makes substr throw std::out_of_range.
std::string versionName() {
    return app::titleString().substr(std::string("Orvanta! ").size());
}

std::string header(std::string_view program) {
    return roffHeader(program, app::buildDate(), "Orvanta " + versionName());
}

// The "\-" between name and summary is added outside roffText, which would turn its backslash into
// a printed one. Tools such as whatis and apropos look for this "name \- summary" form, so it
// should stay on one line.
std::string nameSection(std::string_view program, std::string_view summary) {
    return roffSection("NAME") + roffText(program) + " \\- " + roffText(summary) + "\n";
}

// ".B program" and its arguments, one synopsis line.
std::string synopsisLine(std::string_view program, std::string_view arguments) {
    // .B makes only the rest of its own line bold, so the arguments go on the next input line and
    // come out in the normal font; filling joins the two when the page is shown.
    return ".B " + roffText(program) + "\n" + roffText(arguments) + "\n";
}

// Returns two sections, FILES and ENVIRONMENT. The flag changes a single sentence, the one on
// which program writes Orvanta.ini; the rest is the same for both pages, so an edit here reaches
// both.
std::string filesAndEnvironment(bool desktop) {
    std::string s = roffSection("FILES");
    s += roffEntry("\\fI$XDG_CONFIG_HOME/orvanta/Orvanta.ini\\fR",
                   std::string("The settings, shared by orvanta and orvanta-cli (~/.config/orvanta "
                               "when XDG_CONFIG_HOME is not set). ") +
                       (desktop ? "The desktop program writes it when it ends; a second copy "
                                  "started meanwhile reads it but does not write it."
                                : "orvanta-cli reads it and never writes it."));
    s += roffEntry("\\fI$XDG_CONFIG_HOME/orvanta/deadPixels.txt\\fR",
                   "Dead sensor pixels repaired in every frame: a line \"usethis\", then one "
                   "\"x y\" pair per line (at most 1000).");
    s += roffEntry("\\fI$XDG_STATE_HOME/orvanta/debug_data/\\fR",
                   "The log \"log.txt\" and inspection pictures (~/.local/state/orvanta when "
                   "XDG_STATE_HOME is not set).");
    // The marker's name is escaped by hand because roffEntry puts its tag into the page unchanged
    // and escapes only the text.
    s += roffEntry("\\fI" + roffText(app::kPortableMarker) + "\\fR",
                   "An empty file of this name beside the program (or --portable) keeps "
                   "Orvanta.ini, deadPixels.txt and debug_data beside the program instead: the "
                   "portable layout, for a copy carried on a removable disk.");
    s += roffSection("ENVIRONMENT");
    s += roffEntry("\\fBXDG_CONFIG_HOME\\fR, \\fBXDG_STATE_HOME\\fR, \\fBHOME\\fR",
                   "Where the settings and the debug folder are kept (see FILES).");
    s += roffEntry("\\fBPATH\\fR",
                   "Searched for ffmpeg (after the program's own folder), which converts other "
                   "video types into a raw AVI, and for the programs stacks are handed to.");
    s += roffEntry("\\fBORVANTA_NO_SSE2\\fR",
                   "When set, the plain forms of the pixel routines are used instead of the SSE2 "
                   "ones (they give the same results).");
    return s;
}

// One entry per row of session::settingsFields(), in the table's order, so a field added there
// appears on the page by itself. The defaults are those of a default-constructed TSessionSettings,
// formatted by the session code.
std::string settingsSection() {
    std::string s = roffSection("SETTINGS");
    s += roffParagraph(
        "Every field of the settings file can be set for one run with --set FIELD=VALUE (the "
        "name is compared without regard to case) and is printed by --print-settings. The "
        "fields, with their defaults and the values they accept:");
    const session::TSessionSettings defaults;
    for (const session::SettingsField& field : session::settingsFields()) {
        std::string hint(field.hint);
        // std::toupper is undefined for negative values other than EOF, hence the step through
        // unsigned char for bytes above 127.
        if (!hint.empty())
            hint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(hint[0])));
        // An empty section name marks a field that has no place in the settings file, though it is
        // still listed.
        const std::string where =
            field.section.empty() ? "Not stored" : "Stored in [" + std::string(field.section) + "]";
        const std::string control = field.caption.empty() ? ""
                                                          : " (the desktop program: \"" +
                                                                std::string(field.caption) + "\")";
        std::string value = session::formatSettingsValue(defaults, field);
        // The words replace the formatted default for these fields, as a number would not hold on
        // every reader's computer.
        if (field.upToProcessorCount) value = "the number of processors";
        // An empty default is spelled out as "(empty)"; otherwise the tag would end after the
        // equals sign. The name and the value are escaped one by one, since escaping the whole tag
        // would break its font changes.
        const std::string tag = "\\fB" + roffText(field.name) +
                                "\\fR = " + (value.empty() ? "(empty)" : roffText(value));
        // The pieces form one text: a hint "frames to keep", no caption and a section "Main" give
        // "Frames to keep. Stored in [Main]; accepts ...". The full stops are added here, so a
        // hint in the table should not end with one.
        s += roffEntry(tag, hint + control + ". " + where + "; accepts " +
                                session::acceptedValuesText(field) + ".");
    }
    return s;
}

// Follows the order of cli::kExitCodes. Each meaning gets a capital first letter and a closing
// full stop here, so the table holds it as a bare phrase.
std::string exitStatusSection() {
    std::string s = roffSection("EXIT STATUS");
    for (const cli::ExitCodeMeaning& entry : cli::kExitCodes) {
        std::string meaning(entry.meaning);
        meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
        s += roffEntry("\\fB" + roffText(entry.codes) + "\\fR", meaning + ".");
    }
    s += roffParagraph(
        "When several recordings are stacked in one call each is tried; the exit code is that "
        "of the first that failed (or of the cancel). No run leaves a partial file under a "
        "final name: every file is written under a hidden temporary name beside its target, "
        "checked and then renamed.");
    return s;
}

// The field names and the layouts of the reports are literals, not derived from the code that
// prints them, so a change to a report has to be repeated here by hand. Neighbouring literals join
// without a separator: each piece needs its own space at the end or the words run together.
std::string jsonSection() {
    std::string s = roffSection("JSON REPORTS");
    s += roffParagraph(
        "With --json a call prints one JSON object on stdout (watch: one per "
        "line) in place of its text; progress and messages stay on stderr. A path that is not "
        "UTF-8 shows U+FFFD for the bytes that are not, and is given again in a field named "
        "after it with \"Bytes\" added (\"recordingBytes\", \"outputsBytes\"), every such "
        "byte and every \"%\" written as %HH.");
    s += roffEntry("\\fBstacking\\fR",
                   "{\"recordings\": [{\"recording\": PATH, \"frameCount\": N, \"points\": P, "
                   "\"framesUnreadable\": U, \"stages\": {STAGE: SECONDS, ...}, \"outputs\": "
                   "[PATH, ...], \"exitCode\": C, \"error\": TEXT, \"handOffErrors\": [TEXT, "
                   "...]}, ...], \"seconds\": TOTAL}. \"error\" is there only when C is not 0, "
                   "\"handOffErrors\" only when --after-stack failed; \"outputs\" lists exactly "
                   "the files that are complete on disk. U frames could not be read: left out when "
                   "that was found in the analysis, while a frame that could no longer be read "
                   "when it was stacked fails the run.");
    s += roffEntry("\\fBanalyse\\fR",
                   "{\"recording\": PATH, \"frameCount\": N, \"frames\": [{\"frame\": 0, "
                   "\"quality\": Q, \"rank\": R, \"cogX\": X, \"cogY\": Y}, ...]}. Rank 0 is the "
                   "best frame; a quality below 0 means not measured (-1), a duplicate of a "
                   "neighbour (-2), deselected (-4), misformed or discarded (-5).");
    s +=
        roffEntry("\\fBstars\\fR",
                  "{\"recording\": PATH, \"frameCount\": N, \"frames\": [{\"frame\": 0, "
                  "\"stars\": S, \"shiftX\": X, \"shiftY\": Y, \"rotation\": DEGREES, \"size\": Z, "
                  "\"quality\": Q, \"rank\": R}, ...]}. \"stars\" is -1 for a frame not "
                  "detected, \"size\" null for a frame with fewer than 11 stars.");
    s += roffEntry("\\fBalign\\fR",
                   "{\"recording\": PATH, \"outputWidth\": W, \"outputHeight\": H, \"points\": "
                   "[{\"ap\": 1, \"rect\": [L, T, R, B], \"numFrames\": K, \"avgAlignX\": X, "
                   "\"avgAlignY\": Y, \"align\": [{\"frame\": F, \"x\": X, \"y\": Y, \"code\": C}, "
                   "...]}, ...], \"frames\": [{\"frame\": F, \"cogX\": X, \"cogY\": Y}, ...]}.");
    s += roffEntry("\\fBwatch\\fR",
                   "One object per recording, as one entry of \"recordings\" in the stacking "
                   "report, with \"warning\" when it was stacked although its header announces "
                   "more than it holds.");
    return s;
}

}  // namespace

// Expects the complete app, with its subcommands attached, and only reads it. The program's
// options come first, then one subsection per command, then the sections made by the helpers
// above.
std::string cliManual(const CLI::App& app) {
    std::string s = header("orvanta-cli");
    s += nameSection("orvanta-cli",
                     "stack lucky-imaging recordings of the Moon, the Sun and the planets");
    s += roffSection("SYNOPSIS");
    s += synopsisLine("orvanta-cli", "[OPTION...] RECORDING...");
    // Without .br, filling would run the second form of the call on behind the first.
    s += ".br\n" + synopsisLine("orvanta-cli", "COMMAND [OPTION...] ARGUMENT...");
    s += roffSection("DESCRIPTION");
    s += roffParagraph(
        "orvanta-cli is the command-line program of Orvanta. It reads a recording of many short "
        "exposures (a SER or AVI video, or a folder of FITS, TIFF, PNG, BMP or JPEG frames), "
        "grades every frame, keeps the sharpest, aligns them as a whole and then at many "
        "alignment points, stacks and blends them into one low-noise image and writes it as a "
        "16-bit TIFF or PNG or as a FITS file, with a sharpened copy if asked for.");
    s += roffParagraph(
        "Without a COMMAND every RECORDING is stacked on its own: opened, analysed, given a grid "
        "of alignment points when it has none, and stacked with the settings of the settings "
        "file and the options given. One stack is made per output size of the settings (by "
        "default the best 50 % of the frames); the files written are printed one per line. "
        "They go beside the recording, or into --output-dir.");
    s += roffParagraph(
        "It reads the settings file of the desktop program orvanta(1), so both stack alike, and "
        "never writes it. Ctrl+C or SIGTERM cancels a run the way the desktop program's "
        "\"Cancel...\" does.");
    s += roffSection("OPTIONS");
    s += roffOptions(app);
    s += roffSection("COMMANDS");
    // The filter that accepts everything is needed: get_subcommands() without one returns the
    // subcommands met while parsing, and main builds this page without parsing a command line for
    // the app.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        s += roffSubsection(sub->get_name() + " " + positionalUsage(*sub));
        // The full stop is added here, so a subcommand's description should come without one.
        s += roffParagraph(sub->get_description() + ".");
        s += roffOptions(*sub);
    }
    s += roffParagraph("The options of the program may follow a command as well.");
    s += settingsSection();
    s += exitStatusSection();
    s += jsonSection();
    s += filesAndEnvironment(false);
    s += roffSection("EXAMPLES");
    // These lines are plain text that nothing checks against the options or the settings table, so
    // renaming an option or a field means editing them too. The last line has no line break
    // because roffExample adds it.
    s += roffExample(
        "orvanta-cli info ~/captures/jupiter.ser\n"
        "orvanta-cli --set atPercentage1=10 --set drizzle=1 jupiter.ser\n"
        "orvanta-cli --json -q --ap-size 48 --output-dir stacks/ jup_001.ser jup_002.ser\n"
        "orvanta-cli --surface --cropped moon.ser\n"
        "orvanta-cli master darks.ser master_dark.tif\n"
        "orvanta-cli --dark master_dark.tif --flat master_flat.tif jupiter.ser\n"
        "orvanta-cli --ap-size 32 --output-dir ~/stacks watch ~/captures");
    s += roffSection("SEE ALSO");
    // Appended as raw roff, because roffText would print the backslashes of the font changes. The
    // hyphens are therefore escaped by hand.
    s += "\\fBorvanta\\fR(1), \\fBorvanta\\-synth\\fR(1), \\fBffmpeg\\fR(1), \\fBparallel\\fR(1)\n";
    return s;
}

// Takes no CLI::App: the switches come from app::desktopSwitches(), and the rest of the page is
// prose and the shared FILES and ENVIRONMENT sections.
std::string desktopManual() {
    std::string s = header("orvanta");
    s += nameSection("orvanta", "lucky-imaging stacker for the Moon, the Sun and the planets");
    s += roffSection("SYNOPSIS");
    s += synopsisLine("orvanta", "[OPTION...] [RECORDING...]");
    s += roffSection("DESCRIPTION");
    s += roffParagraph(
        "orvanta is the desktop program of Orvanta. It grades every frame of a recording of the "
        "Moon, the Sun or a planet, keeps the sharpest, aligns them as a whole and then at many "
        "alignment points, and stacks and blends them into one low-noise 16-bit image. Its "
        "main window holds the settings, the three steps \"1) Open\", \"2) Analyse\" and "
        "\"3) Stack\" and their progress; the frame view beside it shows the frames, the "
        "quality graph and the alignment points.");
    s += roffParagraph(
        "The RECORDINGs named open together when the window is up, as if they were dropped on "
        "it: SER and AVI videos, other videos (mov, mp4, mkv, ...) converted by ffmpeg into a "
        "raw AVI beside them, folders of images and single FITS, TIFF, PNG, BMP or JPEG "
        "images. Arguments that are neither a switch nor an existing file or folder are "
        "ignored and named in the status bar.");
    s += roffSection("OPTIONS");
    // roffOptionTag escapes the name and the argument and leaves the argument out when it is
    // empty. The meaning is used as it stands, with no capital or full stop added.
    for (const app::SwitchHelp& entry : app::desktopSwitches()) {
        s += roffEntry(roffOptionTag(entry.name, entry.argument), entry.meaning);
    }
    s += roffParagraph(
        "Switches are compared without regard to case. Qt's own options "
        "(-platform NAME, -style NAME, ...) are accepted as well.");
    s += roffSection("SIGNALS");
    s += roffParagraph(
        "SIGTERM (a logout or shutdown), SIGHUP and SIGINT close the program as closing its "
        "window does: a run is cancelled and the settings are written. A second signal ends it "
        "at once.");
    s += filesAndEnvironment(true);
    s += roffSection("SEE ALSO");
    s += "\\fBorvanta\\-cli\\fR(1), \\fBorvanta\\-synth\\fR(1), \\fBffmpeg\\fR(1)\n";
    return s;
}

// Shares the header, name and synopsis helpers with the other pages but not the settings, JSON or
// files sections.
std::string synthManual(const CLI::App& app) {
    std::string s = header("orvanta-synth");
    s += nameSection("orvanta-synth", "write a synthetic recording with a known truth");
    s += roffSection("SYNOPSIS");
    s += synopsisLine("orvanta-synth", "[OPTION...] OUTPUT");
    s += roffSection("DESCRIPTION");
    // Unlike a subcommand's description in cliManual, this one gets no full stop here and must
    // bring its own punctuation.
    s += roffParagraph(app.get_description());
    s += roffParagraph(
        "The recording is a SER file that appears under its name only when complete. With "
        "--truth the undisturbed scene is written beside it, so that a stack made by "
        "orvanta-cli(1) can be compared with what the camera would have seen without air: a "
        "test of settings, of a build or of a computer.");
    s += roffSection("OPTIONS");
    s += roffOptions(app);
    s += roffSection("EXIT STATUS");
    // The codes are written out here, whereas cliManual reads its own from cli::kExitCodes, so a
    // changed code of orvanta-synth has to be changed here as well.
    s += roffEntry("\\fB0\\fR", "The recording (and the truth files asked for) were written.");
    s += roffEntry("\\fB1\\fR", "A file could not be written.");
    s += roffEntry("\\fB2\\fR", "Bad usage.");
    s += roffEntry("\\fB130\\fR", "Interrupted by Ctrl+C or SIGTERM; nothing was left behind.");
    s += roffSection("EXAMPLES");
    s += roffExample(
        "orvanta-synth jupiter.ser --frames 500 --truth jupiter_truth.tif\n"
        "orvanta-synth moon.ser --subject surface --width 1280 --height 960\n"
        "orvanta-cli --set atPercentage1=25 jupiter.ser");
    s += roffSection("SEE ALSO");
    s += "\\fBorvanta\\-cli\\fR(1), \\fBorvanta\\fR(1)\n";
    return s;
}

}  // namespace orvanta::docs
