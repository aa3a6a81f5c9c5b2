#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/pipeline.h"
#include "analysis/star_tracking.h"
#include "app/driver.h"
#include "app/frame_display.h"
#include "app/frame_export.h"
#include "app/master_frame.h"
#include "app/opening.h"
#include "calibration/masters.h"
#include "session/host.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"

namespace orvanta::app {

class ProgramCore;

/// How "2) Analyse" or "3) Stack" ended. A halted run has shown its message
/// ("QZ!2 execution halted. ...") through the host.
enum class RunOutcome {
    done,
    nothingWritten,  // a stacking run ended without writing a stack
    halted,
    cancelled,
    cannotWrite,  // an output folder cannot be made or written into: nothing was run
};

struct StackOptions {
    /// A recording without points gets a grid: in planet mode on frame 0 before the run
    /// (its count shows as the note "  n APs"), in surface mode on its best frame once
    /// tracking has chosen the window.
    bool gridWhenNoPoints = false;
    /// "Close to Edge" for that grid.
    bool closeToEdge = false;
    /// End after the alignment of the points: nothing is stacked.
    bool stopAfterAlignment = false;
    /// Where the stacks go instead of the folder the opening chose (empty: beside each
    /// recording).
    std::optional<std::filesystem::path> outputFolder{};
    /// Called at the end of the stages `StageEnd` names (benchmarks replace results there).
    StageObserver stageEnd{};
};

/// "Expand Recording": frames min..max of the active recording cut into pieces of `frames`
/// frames every `between` frames.
struct ExpandRequest {
    std::int32_t min = 0;
    std::int32_t max = 99999;
    std::int32_t frames = 20;
    std::int32_t between = 5;
};

enum class ExpandOutcome { expanded, noPiece };

enum class MasterKind { dark, flat };

/// What one window (or one command-line run) works with: the one frame source, the one
/// session, and the program's settings and host. Each member is one thing a user can do in
/// either front end; the result says how it ended, and everything shown on the way goes
/// through the host. Runs on the main thread.
class Workspace {
public:
    Workspace(ProgramCore& core, session::Host& host);
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    /// Opens what the user handed over (files chosen, dropped or named) and prepares the
    /// session for its first recording; the next run starts at the first recording. The
    /// session is left as it was when nothing was found.
    [[nodiscard]] OpenOutcome open(const OpenRequest& request);
    /// "Close": the session and the source emptied.
    void close();
    /// "1b) Find Optimal Size": the post-open setup again: a fresh frame table (every frame
    /// selected) and the output size chosen as on opening.
    void findOptimalSize();
    /// "Expand": the pieces become recordings of their own, and the next stacking run starts
    /// at the first of them.
    [[nodiscard]] ExpandOutcome expand(const ExpandRequest& request);

    /// "Load Master Dark" / "Load Master Flat". On failure the message names the file and
    /// the master loaded before stays.
    [[nodiscard]] calibration::MasterLoadResult loadMaster(MasterKind kind,
                                                           const std::filesystem::path& file);
    /// "Clear loaded dark && flat".
    void clearMasters();
    /// Why a loaded master cannot calibrate the open recording ("The master dark (640 x 480)
    /// does not fit the frames (320 x 240)"), or empty when every loaded master fits. A run
    /// would switch such a master off and go on without it.
    [[nodiscard]] std::string masterMismatch() const;

    // The frame view's edits, in output pixels. Each changes the session as the view's
    // click or control does; the front end redraws.

    /// The output size (width and height in steps of 8): the quality is estimated again,
    /// points that no longer fit 20 pixels inside are removed, and the size is remembered
    /// as the preferred one when `remember` (the size sliders are at hand) and the settings
    /// keep it.
    void setOutputSize(std::int32_t width, std::int32_t height, bool remember);
    /// The surface anchor at (x, y), kept clear of the edges (closer with `fine`); the
    /// surface is scanned again by the next run.
    void setAnchor(std::int32_t x, std::int32_t y, bool fine);
    /// A point of the current AP size centred at (x, y), the user's own; `overEdge` places it
    /// over the surface's edge on purpose. True when it was added.
    bool addPoint(std::int32_t x, std::int32_t y, bool overEdge);
    /// A point with the rectangle spanned by two corners. True when it was added.
    bool addDrawnPoint(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    /// Removes the point nearest to (x, y), when one is within 300 pixels.
    void removeNearestPoint(std::int32_t x, std::int32_t y);
    /// "Reset": every point removed.
    void clearPoints();
    /// Whether the last stack can be the next run's reference ("Last Stack is Reference").
    [[nodiscard]] bool lastStackUsable();
    /// "RGB Align Image": the open colour image aligned and written beside it as
    /// name + "_RGBaligned.png". False when nothing was aligned.
    [[nodiscard]] bool alignImageColours();
    /// Frame `frameNr` drawn as the frame view shows it; `releaseFirst` gives up its cut-out
    /// first so that it is cut out again. Buffered frames are then given up when memory runs
    /// short.
    [[nodiscard]] FramePicture showFrame(std::int32_t frameNr, const FramePictureOptions& options,
                                         bool releaseFirst);
    /// Whether `exportFrames(frameNr)` has a frame to write.
    [[nodiscard]] bool canExportFrames(std::int32_t frameNr);
    /// "Export Frame(s)": frame `frameNr` (or every frame with `kExportAllFrames`) into
    /// `file`, in the order displayed when `sorted`.
    FrameExportResult exportFrames(std::int32_t frameNr, const std::filesystem::path& file,
                                   bool sorted);
    /// The memory figures shown through the host.
    void showMemoryUsage();
    /// A stack size was changed: a size repeated by another is cleared, and the open
    /// recording's stack sizes follow unless a run is going.
    void stackSizesChanged();
    /// "Expand" / "Cropped" changed: after tracking, the output window follows at once.
    void surfaceSizeChoiceChanged();
    /// The gradient estimator's explanation for the colour type (grey when not known).
    [[nodiscard]] std::string gradientText(std::optional<std::int32_t> colorType) const;
    /// The usable surface of the output (the measured surface, 16 pixels inside the edges).
    [[nodiscard]] session::TRect surfaceRect() const;

    /// "Place AP grid" on frame `frameNr`; the number of points added.
    [[nodiscard]] std::int32_t placeGrid(std::int32_t frameNr, bool closeToEdge);
    /// "2) Analyse".
    [[nodiscard]] RunOutcome analyse();
    /// "StarTrek! Engage!": the star-tracking pass over the open recording on its own (the
    /// frames rated, sorted and the worst discarded as the settings say; star alignment on
    /// unless cancelled). Nothing happens while processing or without frames.
    [[nodiscard]] analysis::StarTrackingResult trackStars();
    /// Writes the star fields of the last pass over the open recording as text. Without
    /// such a pass it shows " Starfield not ready! Exiting " and writes nothing (false);
    /// throws std::system_error when the file cannot be written.
    [[nodiscard]] bool saveStarFields(const std::filesystem::path& file);
    /// "3) Stack" from the start recording on. The output folder of every recording of the
    /// run is made when missing and checked first: one that cannot be written into ends the
    /// call before any stage runs (`cannotWrite`, its message shown through the host).
    [[nodiscard]] RunOutcome stack(const StackOptions& options);
    /// Why the last run did not end `done`: the halt message, why an output folder cannot be
    /// written, or why no stack was written (empty when nothing explains it).
    [[nodiscard]] const std::string& runMessage() const noexcept { return runMessage_; }
    /// "Create Master Frame (uses master dark if loaded)" into `file`; a recording of which
    /// no frame can be read gives no master.
    [[nodiscard]] MasterFrameResult createMasterFrame(const std::filesystem::path& file);

    /// The stages' view of this workspace, for the actions a front end runs itself.
    [[nodiscard]] analysis::Pipeline pipeline();
    [[nodiscard]] session::TProcessingSession& session() noexcept { return session_; }
    [[nodiscard]] const session::TProcessingSession& session() const noexcept { return session_; }
    [[nodiscard]] sources::TTinyAvi& source() noexcept { return source_; }
    [[nodiscard]] const sources::TTinyAvi& source() const noexcept { return source_; }
    /// The first recording the next stacking run processes.
    [[nodiscard]] std::int32_t startIndex() const noexcept { return startIndex_; }

private:
    /// The post-open setup: the frame table and output size of the open recording.
    void prepareSession();
    /// Makes and checks the output folders of the recordings of the next stacking run.
    [[nodiscard]] bool outputFoldersWritable();
    [[nodiscard]] RunOutcome run(bool analyzeOnly, const StackOptions& options);

    ProgramCore& core_;
    session::Host& host_;
    sources::TTinyAvi source_;
    session::TProcessingSession session_;
    std::int32_t startIndex_ = 0;
    std::string runMessage_;
};

}  // namespace orvanta::app
