#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/pipeline.h"

namespace orvanta::app {

/// `ExportFrames` with this frame number writes every frame, in the order displayed.
inline constexpr std::int32_t kExportAllFrames = -1;

/// How an export of frames ended.
struct FrameExportResult {
    std::vector<std::filesystem::path> written;  // the files written, in order
    std::string error;                           // the first writer error (shown); empty if none
    bool cancelled = false;                      // "Cancel..." stopped an export of all frames
};

/// The name the save dialog proposes, without folder or extension: the recording's file
/// name without its folder and extension, and for one frame (`frameNr` ≥ 0) "_F" and the
/// frame number in eight digits ("moon_F_00000042").
[[nodiscard]] std::string proposedExportName(const std::filesystem::path& recording,
                                             std::int32_t frameNr);

/// Whether `ExportFrames(frameNr)` has a frame to write: no run is going and `frameNr` is
/// a frame of the open recording or `kExportAllFrames` with frames open. When the frame
/// number is not below the frame count (an empty session too), "Sorry, there are no frames
/// to export! " + frameNr + "/" + count is shown through the host. The front end asks for
/// the file only when this holds.
[[nodiscard]] bool canExportFrames(analysis::Pipeline& pipeline, std::int32_t frameNr);

/// "Export Frame(s)" of the frame view once the user has chosen `chosenFile` (its extension
/// picks the format: ".tif", ".png" or ".fit"; none is ".tif"). Frame `frameNr` (recording
/// order) is written to `chosenFile`; with `kExportAllFrames` every frame is, in the order
/// the slider shows (`sorted`: quality order when the quality is known), displayed position
/// d to (chosen name without extension) + "_QualitySortedF" (quality order) or "_F" +
/// "_%.8d" of d + extension. RGB recordings are written as whole calibrated frames; the
/// others as the pipeline's cut-out at the output size (grey, or three equal channels when
/// `automatic_rgb_grayscale` is off). A frame that cannot be prepared is skipped; the first
/// writer error is shown and ends the export. Runs on the main thread with the processing
/// feedback (progress bar, "Cancel..." checked after every frame) and releases the
/// frames' prepared images as it goes.
[[nodiscard]] FrameExportResult ExportFrames(analysis::Pipeline& pipeline, std::int32_t frameNr,
                                             const std::filesystem::path& chosenFile, bool sorted);

}  // namespace orvanta::app
