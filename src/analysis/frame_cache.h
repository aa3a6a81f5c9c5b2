#pragma once

#include <cstdint>
#include <vector>

#include "analysis/pipeline.h"
#include "image/image_types.h"

namespace orvanta::analysis {

// The frames' images held between stages: each frame record's cut-out (valid for one output
// size and view offset) and, while stacking colour or float frames, a small buffer of whole
// frames read and calibrated once. What is kept how long is the memory policy's call
// (memory_policy.h).

/// How `PrepareImg` gets a frame's cut-out.
struct PrepareOptions {
    bool debayerSafe = false;    // centre on even coordinates (Bayer phase kept)
    bool force_reread = false;   // grab again for stacking (never blurred), buffered or not
    bool check_quality = false;  // measure the quality when the frame is grabbed
};

/// Makes sure the frame's cut-out is valid for the current output size and view offset:
/// reuses a buffered one, else grabs the frame. Returns false for a frame number outside
/// the table or a frame that could not be cut out.
[[nodiscard]] bool PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber,
                              const PrepareOptions& options = {});

/// Frees a frame's cut-out and forgets for which window it was made.
void releaseCutOut(session::TFrameInformation& frame);
/// Frees a frame's other images: binned image, squared frames, edge profiles, contrast image.
void releaseOtherImages(session::TProcessingSession& session, session::TFrameInformation& frame,
                        std::int32_t iFrameNumber);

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
    [[nodiscard]] std::int32_t PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber);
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
