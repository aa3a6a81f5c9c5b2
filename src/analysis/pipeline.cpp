#include "analysis/pipeline.h"

namespace orvanta::analysis {

calibration::FrameCalibration frameCalibration(Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& s = pipeline.settings;
    calibration::FrameCalibration c;
    c.dark = &session.masterDark;
    c.darkLoaded = &session.darkLoaded;
    c.flat = &session.masterFlat;
    c.flatLoaded = &session.flatLoaded;
    c.rowColumn.columns = s.columnNoiseCorrection;
    c.rowColumn.rows = s.rowNoiseCorrection;
    c.rowColumn.applyNewBackground = s.applyNewBackground;
    c.rowColumn.newBackground = s.rowColScaling;
    c.rowColumn.percentile = s.rowColPercentile;
    c.sse2 = pipeline.sse2;
    return c;
}

}  // namespace orvanta::analysis
