#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "analysis/pipeline.h"

namespace orvanta::app {

/// The ends of stages where a caller may look at, or replace, what the stage found before the
/// next one uses it (the quality benchmark puts the truth there).
enum class StageEnd {
    analysed,       // every frame's centre and quality
    sorted,         // the frame order, best first
    pointsOrdered,  // every point's own frame order
    pointsAligned,  // every point's offset in every frame
};
using StageObserver = std::function<void(StageEnd, analysis::Pipeline&)>;

/// What a run does, fixed when it starts: which recordings, and how far each goes.
struct RunPlan {
    bool analyzeOnly = false;         // "2) Analyse": stop after the frame orders
    std::int32_t first = 0;           // the first recording of the run
    std::int32_t end = 0;             // one past the last
    std::int32_t count = 0;           // recordings open ("i/N" in the status bar and log)
    bool stopAfterAlignment = false;  // no stacks are made
    bool gridWhenNoPoints = false;    // a surface recording without points gets a grid
    StageObserver stageEnd{};         // called at the end of those stages, when set
};

/// Runs "2) Analyse" (`Process(true)`: the current recording read, stabilised, graded and
/// sorted) and "3) Stack" (`Process(false)`: every open recording analysed where needed and
/// taken through the stages that follow). Owns the progress display, the stage times and
/// log lines, cancellation and the orderly end of a run; everything shown goes through the
/// pipeline's host. Runs on the main thread.
class ProcessingDriver {
public:
    explicit ProcessingDriver(analysis::Pipeline& pipeline) : pipeline_(pipeline) {}

    /// The first recording a stacking run processes (a new piece after "Expand").
    std::int32_t startIndex = 0;
    /// A stacking run ends after the alignment of the points (no stacks are made).
    bool stopAfterAlignment = false;
    /// A surface recording without points gets a grid on its best frame after the analysis.
    bool gridWhenNoPoints = false;
    /// Called at the end of the stages `StageEnd` names, for every recording.
    StageObserver stageEnd{};

    void Process(bool AnalyzeOnly);

    /// The plan `Process(AnalyzeOnly)` follows with the recordings open now.
    [[nodiscard]] RunPlan plan(bool AnalyzeOnly) const;

    /// How the last run ended: halted by an error ("QZ!2 execution halted. ..."), or
    /// cancelled by the user.
    [[nodiscard]] bool halted() const noexcept { return halted_; }
    [[nodiscard]] bool cancelled() const noexcept { return cancelled_; }
    /// The message a halted run showed ("QZ!2 execution halted. ...").
    [[nodiscard]] const std::string& haltMessage() const noexcept { return haltMessage_; }

private:
    analysis::Pipeline& pipeline_;
    std::string haltMessage_;
    bool halted_ = false;
    bool cancelled_ = false;
};

}  // namespace orvanta::app
