#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/opening.h"
#include "app/workspace.h"
#include "sources/tiny_avi.h"

namespace orvanta::cli {

/// The opening of a recording named on the command line: whatever file it is, the reader
/// says what is wrong with it.
[[nodiscard]] app::OpenRequest namedRecording(const std::filesystem::path& recording);

/// Opens the recording in a frame source of its own (info, convert-y800) or in the
/// workspace. Returns 0, or kExitCannotOpen with "orvanta-cli: " + `prefix` + the reason
/// on `err`.
[[nodiscard]] int openOrExit(sources::TTinyAvi& source, const std::filesystem::path& recording,
                             std::FILE* err);
[[nodiscard]] int openOrExit(app::Workspace& workspace, const std::filesystem::path& recording,
                             std::FILE* err, std::string_view prefix = {});

/// Master frames to calibrate every frame with; empty paths for none.
struct Masters {
    std::filesystem::path dark;
    std::filesystem::path flat;
};

/// Loads the masters given, the dark first. Returns 0, or kExitCannotOpen with the message
/// of the first that cannot be read, or of one that does not fit the recording's frames, on
/// `err` (and in `message` when given).
[[nodiscard]] int loadMastersOrExit(app::Workspace& workspace, const Masters& masters,
                                    std::FILE* err, std::string* message = nullptr);

/// The exit code of a run that ended so: 1 halted or nothing written, 4 an output folder
/// that cannot be written, 130 cancelled, else 0.
[[nodiscard]] int exitCodeOf(app::RunOutcome outcome) noexcept;

}  // namespace orvanta::cli
