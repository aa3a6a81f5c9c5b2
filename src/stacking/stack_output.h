#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "analysis/pipeline.h"

namespace orvanta::stacking {

/// How the point stacks of one output are blended: smooth mode widens the sharpness maps
/// (σ 16 instead of 10) and the mask blur (σ 8 instead of 3). It is on with "Ultra-smooth",
/// with drizzle or resampling, and for raw Bayer data.
[[nodiscard]] bool smoothRecombination(const session::TSessionSettings& settings,
                                       std::int32_t colorType) noexcept;

/// The output folder and the base name of the recording in hand: its folder (or the
/// session's output folder when one is set) and its file name without the extension.
struct RecordingNames {
    std::filesystem::path folder;
    std::string base;
};
[[nodiscard]] RecordingNames recordingNames(const session::TProcessingSession& session,
                                            bool imageFolder);
/// The same for the recording `containerName` of a run whose output folder is `outputFolder`
/// (empty: beside each recording).
[[nodiscard]] RecordingNames recordingNames(const std::filesystem::path& outputFolder,
                                            const std::string& containerName, bool imageFolder);

/// Why a stacking run of the recording in hand wrote no stack, from what the run left in the
/// session: no alignment point, no stack size set, stack sizes outside the frames there are,
/// or no file to write. Empty when none of these explains it.
[[nodiscard]] std::string noStackReason(const session::TProcessingSession& session,
                                        const session::TSessionSettings& settings);

/// Recombines the point stacks into the final stack and writes it under the output's
/// names (`namePart`, e.g. "QZ_f500"). Throws when a file cannot be written.
void RecombineAndSave(analysis::Pipeline& pipeline, const std::string& namePart,
                      std::int32_t scaleFilter, bool nearest, float sigma, bool withBlurTag,
                      std::int32_t jobs);

/// One output of `N` frames: the points' mean offsets for these frames, the stacking passes
/// (with sigma clipping), the sharpness maps, recombination and writing. False when
/// cancelled before the output was finished.
[[nodiscard]] bool StackOutput(analysis::Pipeline& pipeline, std::int32_t N,
                               const std::string& namePart);

/// Every output the settings ask for, for the recording in hand whose points are aligned.
/// False when cancelled.
[[nodiscard]] bool StackOutputs(analysis::Pipeline& pipeline);

}  // namespace orvanta::stacking
