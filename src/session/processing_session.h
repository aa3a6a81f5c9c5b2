#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "image/convolution.h"
#include "image/image_types.h"
#include "session/ap_records.h"
#include "session/frames.h"
#include "session/work_queues.h"
#include "startrack/star_trek.h"

namespace orvanta::session {

/// Everything that belongs to the open recordings: the frame table, the alignment points,
/// the queues the parallel stages share, the stacks of the last run and the masters. There
/// is one session; the frame table is sized and cleared on the main thread only.
class TProcessingSession {
public:
    TProcessingSession();

    TFrames frames;

    /// One lock per frame, for frames that several jobs add to while stacking.
    [[nodiscard]] std::mutex& frameLock(std::int32_t frame) {
        return frameLocks_[static_cast<std::size_t>(frame)];
    }
    /// One lock per alignment point and one more, each with a condition for waiting on the
    /// point; made by the point stages.
    void makePointLocks(std::int32_t points) {
        pointLocks_ = std::vector<std::mutex>(static_cast<std::size_t>(points) + 1);
        pointChanged_ = std::vector<std::condition_variable>(static_cast<std::size_t>(points) + 1);
    }
    [[nodiscard]] std::mutex& pointLock(std::int32_t ap) {
        return pointLocks_[static_cast<std::size_t>(ap)];
    }
    [[nodiscard]] std::condition_variable& pointChanged(std::int32_t ap) {
        return pointChanged_[static_cast<std::size_t>(ap)];
    }

    TThreadWorkQueuePerFrame frameQueue;
    TThreadWorkQueuePerRow rowQueue;
    TThreadWorkQueuePerAP apQueue;
    TThreadWorkQueuePerFrameAp frameApQueue;

    /// Set while a run goes on; clearing it asks every stage to stop.
    std::atomic<bool> processing{false};
    std::atomic<bool> stageDone{false};
    std::atomic<std::int32_t> progressCounter{0};

    std::int32_t currentContainer = 0;
    std::string currentContainerName;
    std::int32_t currentFileInRun = 0;
    /// The recording list was cut into pieces ("Expand"): output names carry the piece's
    /// number.
    bool recordingsExpanded = false;
    std::filesystem::path outputFolder;
    /// Where inspection images go ("debug_data"); empty for none.
    std::filesystem::path debugFolder;
    std::int32_t outputWidth = 400;
    std::int32_t outputHeight = 400;
    std::int32_t outputMinSide = 400;
    std::int32_t viewOffsetX = 0;
    std::int32_t viewOffsetY = 0;
    std::int32_t cogThreshold = 20;
    /// Buffering is suspended for this recording: memory ran short.
    std::atomic<bool> lowMemory{false};
    /// When the system's free memory was last read for buffering (steady clock, ns since
    /// its epoch); reading it costs more than a frame's analysis, so frames share a reading.
    std::atomic<std::int64_t> memoryCheckedAt{kMemoryNeverChecked};
    static constexpr std::int64_t kMemoryNeverChecked = INT64_MIN;
    /// The buffering mode in force (the setting, lowered to 0 for a run without memory).
    std::int32_t bufferingMode = 1;
    /// The emergency clearing has run in this run.
    std::atomic<bool> memoryClearedThisRun{false};
    /// The gradient estimator's bin and grouping factor, fixed at the start of a run.
    std::int32_t gradientBin = 3;
    std::int32_t groupingFactor = 3;

    /// The surface tracking anchor: frame 0's binned image, replaced as a whole so that
    /// jobs still searching keep the one they started with. Its rectangle's place and size
    /// (`anchorX`, `anchorY` in binned pixels from the centre, `anchorDivisor`) are the
    /// frame view's.
    std::shared_ptr<const image::TImgWord> surfaceAnchor;
    std::int32_t anchorX = 0;
    std::int32_t anchorY = 0;
    std::int32_t anchorDivisor = 8;

    /// The star fields of the recording, kept from the first star-tracking pass on.
    startrack::TStarTrek starTrek;
    /// Frames are grabbed turned and shifted onto the reference by their stars: on after a
    /// star-tracking pass that ran to its end, off while one runs.
    std::atomic<bool> starAlignment{false};
    /// The pass matches every frame against the first instead of the one before ("first").
    bool starTrackFirst = false;
    /// The pass stores shifts only and frames are cut out at them, not turned
    /// ("Ignore Rotation").
    bool starIgnoreRotation = false;

    TImageStack finalStack;
    TImageStack referenceStack;
    std::int32_t stackScale = 1;
    image::TImgWordRGBExtra masterDark;
    image::TImgWordRGBExtra masterFlat;
    std::atomic<bool> darkLoaded{false};
    std::atomic<bool> flatLoaded{false};
    std::string lastStackPath;
    /// The kernel of the sharpened copies, loaded at start-up.
    image::TConvolutionKernel5 sharpeningKernel;
    /// No RAW stack is written (the switch for monitoring without RAW output).
    bool suppressRawOutput = false;
    /// Every file the current run has written, in order.
    std::vector<std::filesystem::path> outputsWritten;

    /// Stack sizes of the recording in hand, as numbers of best frames minus one (-2 for
    /// an unusable field), and the largest of them within the frame count.
    std::array<std::int32_t, 9> stackFrames{};  // entries 1..8
    std::int32_t maxRank = 0;

    /// Sets the frame count and makes one lock per frame; with `resetSelectedFrames` every
    /// frame is selected.
    void SetFrameCount(std::int32_t count, bool resetSelectedFrames);
    /// Changes the selection: one frame to `status`, every frame (`switchAll` with
    /// `switchFrame`), or one frame toggled (`switchFrame` alone).
    void SetFrameStatus(std::int32_t framenr, bool status, bool switchFrame, bool switchAll);
    /// "3) Stack" is possible: at least 3 frames selected and at least one point.
    [[nodiscard]] bool canStack() const noexcept;
    /// Frees every frame's images and profiles and empties the contrast images.
    void ClearAllFrameDynamics();
    /// Frees every point's per-frame data, stack, mask and sharpness map (not its place).
    void ClearAllAPDynamics();

    /// Frame `f` could not be read in this run, for `reason`. Any thread.
    void noteUnreadableFrame(std::int32_t f, std::string_view reason);
    /// Forgets the frames noted so far (a new recording, a new run).
    void clearUnreadableFrames();
    /// The frames noted, in frame order, and why the first of them could not be read.
    [[nodiscard]] std::vector<std::int32_t> unreadableFrames() const;
    [[nodiscard]] std::string firstUnreadableReason() const;
    /// Frees the images, profiles and contrast image of one frame.
    void CloseFrame(std::int32_t frameNr);
    /// Grows the essential records to the length of the frame records; the caller holds
    /// the program-wide lock.
    void growEssentialItems();

private:
    mutable std::mutex unreadableLock_;
    std::vector<std::uint8_t> unreadable_;
    std::string firstUnreadableReason_;
    std::vector<std::mutex> frameLocks_;
    std::vector<std::mutex> pointLocks_;
    std::vector<std::condition_variable> pointChanged_;
};

/// Frees a frame's working images and its four profiles.
void freeFrameImages(TFrameInformation& frame);

}  // namespace orvanta::session
