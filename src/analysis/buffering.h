#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/pipeline.h"
#include "image/image_types.h"

namespace orvanta::analysis {

/// Whether fewer than `requiredFreeMB` megabytes are available.
[[nodiscard]] bool almostOutOfMemory(double requiredFreeMB);

/// Makes sure the frame's cut-out is valid for the current output size and view offset:
/// reuses a buffered one, else grabs the frame. Returns false for a frame number outside
/// the table or a frame that could not be cut out.
bool PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber, bool debayerSafe, bool force_reread,
                bool check_quality);

/// A stage is done with the frame: by the buffering policy its cut-out is kept or freed
/// (with `forceFreeAll` or in the very-low-memory mode its other images too).
void CheckFreeImg(Pipeline& pipeline, std::int32_t iFrameNumber, bool forceFree, bool forceFreeAll);

/// The emergency clearing before memory-hungry stages: frees the cut-outs of frames not in
/// use. Runs with `force`, or once per run when memory has run short.
void SolvePotentialMemoryShortage(Pipeline& pipeline, bool force, std::int32_t except_frame,
                                  bool force_contrast);

/// With buffering on, when less than `reserveMB` megabytes would remain free: buffering is
/// suspended for the recording and the buffered cut-outs are given up (once per run), after
/// the log line `reason` when one is given.
void ReleaseBufferedFramesWhenShort(Pipeline& pipeline, double reserveMB,
                                    const char* reason = nullptr);

/// The check at the start of each recording: when the cut-outs of all frames would not fit,
/// buffering is off for the rest of the run ("Buffering is not available" on the host).
void bufferingCheck(Pipeline& pipeline);

/// The main window's memory labels: "Mem. usage 12.3 %" and "(used N available M MB )".
struct MemoryLabels {
    std::string usage;
    std::string figures;
};
[[nodiscard]] MemoryLabels memoryLabels();
/// Shows the memory labels through the host.
void showMemoryUsage(session::Host& host);

/// Calibrates a colour frame read from the source: master dark and flat (a master that
/// does not fit is switched off), and with `rowColumn` the row and column corrections the
/// settings switch on (the frame view's colour display).
void CalibrateColourFrame(Pipeline& pipeline, image::TImgWordRGB& rgb, bool rowColumn);

/// Up to 20 colour frames (or float mono frames) read and calibrated for stacking, so that
/// stacking jobs do not read the same frame more than once at a time.
class TImgBuffer {
public:
    static constexpr std::int32_t bufferSize = 20;

    TImgBuffer(std::int32_t width, std::int32_t height, bool science_mono);

    /// The slot that holds the frame, reading it into a free slot when needed; -1 when
    /// every slot is taken (the caller retries), -2 when the frame cannot be read.
    std::int32_t PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber);
    void FreeImg(std::int32_t iBufferLocation);
    [[nodiscard]] const image::TImgWordRGB& rgb(std::int32_t slot) const {
        return rgb_buffer_[static_cast<std::size_t>(slot)];
    }
    [[nodiscard]] const image::TImgSingle& mono(std::int32_t slot) const {
        return science_mono_buffer_[static_cast<std::size_t>(slot)];
    }

private:
    struct TBufferPosition {
        std::int32_t frameNumber = -1;
        std::int32_t bufferPosition = -1;
    };

    bool science_mono_;
    std::vector<TBufferPosition> inBuffer_;
    std::vector<image::TImgWordRGB> rgb_buffer_;
    std::vector<image::TImgSingle> science_mono_buffer_;
};

}  // namespace orvanta::analysis
