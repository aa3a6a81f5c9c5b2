/*
 * Hands a written stack to the desktop's opener, to one of two editors or to the file manager.
 * handOff checks the path, makes it absolute and picks the route by target; the routes end in a
 * child process or a bus call. Failures come back as text, with an empty string for success, so
 * that one failed target does not stop the next. SendStack and stacksWritten sit on top and turn
 * the after-stack settings into targets.
 */
#include "handoff/stack_handoff.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "base/child_process.h"
#include "base/log.h"
#include "handoff/file_manager.h"

namespace orvanta::handoff {
namespace {

namespace fs = std::filesystem;

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Starts `program` with `arguments` in a session of its own. Empty when it runs (or ended
// well within the grace); otherwise what went wrong.
std::string startProgram(const fs::path& program, const std::vector<std::string>& arguments,
                         const fs::path& file, const HandOffOptions& options) {
    ChildProcess child;
    // start returns 0 on success, otherwise an errno value for the message.
    if (const int failed = child.start(program, arguments, {.ownSession = true})) {
        return "cannot start " + inQuotes(program.string()) + ": " + std::strerror(failed);
    }
    // Waits briefly to catch a program that fails at once. No status after the grace means that it
    // is still running, which counts as success.
    const std::optional<int> status = child.waitFor(options.startGrace);
    if (!status) {
        // Still running: a viewer or editor showing the file.
        child.detach();
        return {};
    }
    // A status of -1 is not a wait status to decode and is not reported as a failure. Otherwise
    // only a normal exit with code 0 passes: exit code 3 or an end by a signal gives the message.
    if (*status != -1 && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)) {
        return inQuotes(program.filename().string()) + " could not open " + file.string() + " (" +
               describeExitStatus(*status) + ")";
    }
    return {};
}

std::string openWithDesktop(const fs::path& file, const HandOffOptions& options) {
    const std::optional<fs::path> opener = findProgram(kDesktopOpener, options.searchPath);
    if (!opener) return inQuotes(kDesktopOpener) + " was not found";
    return startProgram(*opener, {file.string()}, file, options);
}

// Tries the bus first, because only that way selects the file. The fallback merely opens the
// parent folder, and its success counts as success; the bus failure is then found in the log
// alone.
std::string showFolder(const fs::path& file, const HandOffOptions& options) {
    const std::string busFailure = showItemOverBus(file, options.busTimeout);
    if (busFailure.empty()) return {};
    LogMessage(" no file manager answered (" + busFailure + "), opening the folder of " +
               file.string());
    const std::string folderFailure = openWithDesktop(file.parent_path(), options);
    if (folderFailure.empty()) return {};
    return "cannot show " + file.string() + " in a file manager: " + busFailure + "; " +
           folderFailure;
}

// The program and arguments settings of a send target.
struct EditorSetting {
    const std::string& program;
    const std::string& arguments;
};

// The result refers to strings inside the settings and must not outlive them. Any target but send1
// gets the second pair, so callers pass only the two send targets.
EditorSetting editorSetting(Target target, const session::TSessionSettings& settings) {
    if (target == Target::send1) return {settings.sendStackProgram1, settings.sendStackArguments1};
    return {settings.sendStackProgram2, settings.sendStackArguments2};
}

// editorProgram makes the choice; if it finds nothing, the setting is looked at again only to tell
// the cases apart: named but not executable, named but not found, or nothing named and no
// automatic editor installed.
std::string sendToEditor(Target target, const fs::path& file,
                         const session::TSessionSettings& settings, const HandOffOptions& options) {
    const EditorSetting setting = editorSetting(target, settings);
    const std::string& named = setting.program;
    const std::optional<fs::path> program = editorProgram(target, settings, options);
    if (!program) {
        if (!named.empty()) {
            if (const auto found = findNonExecutable(named, options.searchPath)) {
                return "cannot send " + file.string() + ": the program " + inQuotes(named) + " (" +
                       found->string() + ") is not executable";
            }
            return "cannot send " + file.string() + ": the program " + inQuotes(named) +
                   " was not found";
        }
        return "cannot send " + file.string() + ": no program is set in \"More file options\" " +
               "and neither " + inQuotes(kAutomaticEditors[0]) + " nor " +
               inQuotes(kAutomaticEditors[1]) + " is installed";
    }
    return startProgram(*program, programArguments(setting.arguments, file.string()), file,
                        options);
}

}  // namespace

// The index becomes the enumerator, so kTargetNames must keep the order of Target. The match is
// exact, including case.
std::optional<Target> parseTarget(std::string_view name) {
    for (std::size_t i = 0; i < kTargetNames.size(); ++i) {
        if (kTargetNames[i] == name) return static_cast<Target>(i);
    }
    return std::nullopt;
}

HandOffOptions environmentHandOffOptions() {
    HandOffOptions options;
    options.searchPath = std::getenv("PATH");
    return options;
}

// Splits at blanks and tabs outside quotes and puts the file in for %f. The text -a "my dir" %f
// gives three arguments: -a, my dir and the path. The path is added to the current word without
// being scanned, so its own blanks or quotes do not split it. Without any %f the file comes last;
// an empty text therefore gives the file alone.
std::vector<std::string> programArguments(std::string_view text, const std::string& file) {
    std::vector<std::string> arguments;
    bool namesFile = false;
    std::string word;
    bool inWord = false;
    bool inQuotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            inQuotes = !inQuotes;
            // Marks a word even before it has a character, so that an empty pair of quotes still
            // gives an empty argument.
            inWord = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (inWord) arguments.push_back(std::move(word));
            // A moved-from string has no defined content, so it is cleared before the next word.
            word.clear();
            inWord = false;
        } else if (c == '%' && i + 1 < text.size() && (text[i + 1] == 'f' || text[i + 1] == '%')) {
            if (text[i + 1] == 'f') {
                word += file;
                namesFile = true;
            } else {
                word += '%';
            }
            inWord = true;
            // Skips the second character of the pair, so "%%f" gives a literal "%f" and not the
            // file. A "%" before any other character is kept as it is.
            ++i;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) arguments.push_back(std::move(word));
    if (!namesFile) arguments.push_back(file);
    return arguments;
}

// A named program that is not found gives no result instead of falling back to the automatic
// editors, so the user's choice is never silently replaced. With no name set, the first editor
// found wins.
std::optional<fs::path> editorProgram(Target target, const session::TSessionSettings& settings,
                                      const HandOffOptions& options) {
    const std::string& named = editorSetting(target, settings).program;
    if (!named.empty()) return findProgram(named, options.searchPath);
    for (const std::string_view editor : kAutomaticEditors) {
        if (auto program = findProgram(editor, options.searchPath)) return program;
    }
    return std::nullopt;
}

std::string handOff(Target target, const fs::path& given, const session::TSessionSettings& settings,
                    const HandOffOptions& options) {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined is reported as not
    // existing.
    if (given.empty() || !fs::exists(given, error)) {
        return "cannot hand on " + inQuotes(given.string()) + ": there is no such file";
    }
    // Whole: a relative "-odir/x.tif" would reach the program as an option.
    const fs::path absolute = fs::absolute(given, error);
    // Refers to one of two paths that both live until the function returns. If no absolute path
    // can be made, the given one is used.
    const fs::path& file = error ? given : absolute;
    switch (target) {
        case Target::view:
            if (std::string failure = openWithDesktop(file, options); !failure.empty()) {
                return "cannot show " + file.string() + ": " + failure;
            }
            return {};
        case Target::send1:
        case Target::send2:
            return sendToEditor(target, file, settings, options);
        case Target::folder:
            return showFolder(file, options);
    }
    return {};
}

// The order of the list is the order of the hand-offs. With saveConvolved on, the raw stack is not
// viewed, because stacksWritten shows the sharpened one instead.
std::vector<Target> sendStackTargets(const session::TSessionSettings& settings) {
    std::vector<Target> targets;
    if (settings.formAfterStack_PreviewStack && !settings.saveConvolved) {
        targets.push_back(Target::view);
    }
    if (settings.formAfterStack_SendToRegistax) targets.push_back(Target::send2);
    if (settings.formAfterStack_SendToPhotoshop) targets.push_back(Target::send1);
    return targets;
}

std::vector<std::string> SendStack(const fs::path& file, const session::TSessionSettings& settings,
                                   const HandOffOptions& options) {
    std::vector<std::string> failures;
    for (const Target target : sendStackTargets(settings)) {
        if (std::string failure = handOff(target, file, settings, options); !failure.empty()) {
            LogMessage(" " + failure);
            failures.push_back(std::move(failure));
        }
    }
    return failures;
}

// An empty path means that there is no such stack to hand on. With both paths given and preview
// and saveConvolved on, the sharpened file is viewed and the raw one goes only to the send targets
// that are switched on.
std::vector<std::string> stacksWritten(const fs::path& raw, const fs::path& sharpened,
                                       const session::TSessionSettings& settings,
                                       const HandOffOptions& options) {
    std::vector<std::string> failures;
    if (!sharpened.empty() && settings.formAfterStack_PreviewStack) {
        if (std::string failure = handOff(Target::view, sharpened, settings, options);
            !failure.empty()) {
            LogMessage(" " + failure);
            failures.push_back(std::move(failure));
        }
    }
    if (!raw.empty()) {
        // SendStack has logged these already, so they are only moved into the result.
        for (std::string& failure : SendStack(raw, settings, options)) {
            failures.push_back(std::move(failure));
        }
    }
    return failures;
}

}  // namespace orvanta::handoff
