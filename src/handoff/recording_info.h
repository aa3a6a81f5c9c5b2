#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sources/tiny_avi.h"

namespace orvanta::handoff {

/// The lines of the notes file beside a recording ("jupiter.txt" for "jupiter.ser"); none
/// when there is no such file.
[[nodiscard]] std::vector<std::string> notesLines(const std::filesystem::path& recording);

/// The header facts and camera data of the SER file open in `avi`: "dimensions: W x H",
/// "frames: N", "pixel depth: D bit/pixel", then the camera and its stored values.
[[nodiscard]] std::vector<std::string> serInformationLines(const sources::TTinyAvi& avi);

/// What the open dialog's information pane shows for a selected recording: its notes, then
/// for a SER file its header facts. Uses (and closes) the frame source.
[[nodiscard]] std::vector<std::string> recordingInformation(sources::TTinyAvi& avi,
                                                            const std::filesystem::path& file);

}  // namespace orvanta::handoff
