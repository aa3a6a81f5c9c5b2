#pragma once

#include <array>
#include <string_view>

namespace orvanta::cli {

inline constexpr int kExitOk = 0;
/// The run stopped on an error, or ended without the result asked for.
inline constexpr int kExitHalted = 1;
inline constexpr int kExitUsage = 2;
/// A recording or a master cannot be read.
inline constexpr int kExitCannotOpen = 3;
/// A result cannot be written: the video of a conversion, or the output folder of the
/// stacks (checked before a recording is processed).
inline constexpr int kExitCannotWrite = 4;
/// The stacks were written, but handing them on (--after-stack) failed.
inline constexpr int kExitHandOff = 5;
inline constexpr int kExitCancelled = 130;

/// What each exit code means, for "--help" and the manual page.
struct ExitCodeMeaning {
    std::string_view codes;
    std::string_view meaning;
};
inline constexpr std::array kExitCodes{
    ExitCodeMeaning{"0", "done: every recording handed over gave its results"},
    ExitCodeMeaning{"1", "a run stopped on an error, or wrote no stack"},
    ExitCodeMeaning{"2", "bad usage, found before anything runs"},
    ExitCodeMeaning{"3", "a recording or a master cannot be read, or does not fit"},
    ExitCodeMeaning{"4", "a result cannot be written (output folder, converted video)"},
    ExitCodeMeaning{"5", "the stacks were written, but --after-stack failed"},
    ExitCodeMeaning{"130, 143", "cancelled by Ctrl+C (SIGINT) or SIGTERM"},
};

}  // namespace orvanta::cli
