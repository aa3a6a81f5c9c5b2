#pragma once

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

}  // namespace orvanta::cli
