#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_settings.h"

namespace orvanta::handoff {

/// Where a written stack can go: the desktop's viewer, the two editors of the settings
/// (advanced editing, wavelet editing), or the file manager showing the stack.
enum class Target { view, send1, send2, folder };

/// The names of the targets on the command line, in the order of `Target`.
inline constexpr std::array<std::string_view, 4> kTargetNames{"view", "send1", "send2", "folder"};
[[nodiscard]] std::optional<Target> parseTarget(std::string_view name);

/// The program that opens a file in the desktop's default application.
inline constexpr std::string_view kDesktopOpener = "xdg-open";
/// The editors looked for, in this order, when a send target names no program.
inline constexpr std::array<std::string_view, 2> kAutomaticEditors{"gimp", "krita"};

struct HandOffOptions {
    /// The folders programs are looked for in (a PATH value; null searches nothing).
    const char* searchPath = nullptr;
    /// A program that ends with an error within this time has failed; one still running
    /// then has taken the file.
    std::chrono::milliseconds startGrace{1000};
    /// How long the file manager may take to answer (it may have to start first).
    std::chrono::milliseconds busTimeout{8000};
};

/// The options with the PATH of this program's environment.
[[nodiscard]] HandOffOptions environmentHandOffOptions();

/// The argument vector from an arguments text and the stack's path: words split at blanks,
/// double quotes keep blanks in a word, every "%f" becomes the path and "%%" a "%". Without
/// "%f" the path is the last argument. The path never passes through a shell.
[[nodiscard]] std::vector<std::string> programArguments(std::string_view text,
                                                        const std::string& file);

/// The editor program of a send target: its setting, or the first automatic editor found.
[[nodiscard]] std::optional<std::filesystem::path> editorProgram(
    Target target, const session::TSessionSettings& settings, const HandOffOptions& options);

/// Hands `file` to `target`. Empty when done; otherwise the message saying what failed
/// (missing file, missing program, a program that ended with an error at once, no file
/// manager and no way to open the folder). Returns within the grace and bus times.
[[nodiscard]] std::string handOff(Target target, const std::filesystem::path& file,
                                  const session::TSessionSettings& settings,
                                  const HandOffOptions& options);

/// The targets the settings enable for a stack, in the order they are served: the viewer
/// (unless a sharpened copy is written, which is the one shown), the wavelet editor, the
/// editor.
[[nodiscard]] std::vector<Target> sendStackTargets(const session::TSessionSettings& settings);

/// The hand-off of one stack to every target the settings enable; the messages of those
/// that failed. Nothing enabled: nothing happens.
[[nodiscard]] std::vector<std::string> SendStack(const std::filesystem::path& file,
                                                 const session::TSessionSettings& settings,
                                                 const HandOffOptions& options);

/// After the writer wrote stacks under their automatic names (either may be empty): the
/// viewer gets the sharpened copy when there is one, and the raw stack is sent as
/// `SendStack` does. The messages of the hand-offs that failed.
[[nodiscard]] std::vector<std::string> stacksWritten(const std::filesystem::path& raw,
                                                     const std::filesystem::path& sharpened,
                                                     const session::TSessionSettings& settings,
                                                     const HandOffOptions& options);

}  // namespace orvanta::handoff
