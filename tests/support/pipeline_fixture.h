#pragma once

// What every stage test needs: settings, a session, a frame source, the dead-pixel list and
// a recording host, tied together as the stages' pipeline.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "analysis/pipeline.h"
#include "app/open_recording.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"
#include "support/recording_host.h"
#include "threadpool/main_thread_queue.h"

namespace orvanta::testing {

struct PipelineFixture {
    session::TSessionSettings settings;
    session::TProcessingSession session;
    sources::TTinyAvi source{true};
    std::vector<calibration::DeadPixel> deadPixels;
    RecordingHost host;
    analysis::Pipeline pipeline{session, settings, source, deadPixels, host, true};

    PipelineFixture() {
        threadpool::mainThreadQueue().bindToCurrentThread();
        settings.multithreading = 2;
    }
    /// Opens `file` as the session's only recording, as the open dialog would.
    void open(const std::filesystem::path& file) {
        ASSERT_TRUE(source.Open(file, 0, INT32_MAX)) << source.lastError();
        source.addMovieFile(file.string(), 0, source.numFrames());
        app::recordingOpened(session, settings, source);
    }
};

}  // namespace orvanta::testing
