// The frame view's drawing: one frame of a 640 × 480 recording shown with its overlays and
// details (the work behind each arrow-key step), and the quality graph of 1000 frames.
// Runs offscreen; the figures are per drawing.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gui/frame_view_window.h"
#include "gui/main_window.h"
#include "gui/quality_graph.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"

namespace orvanta::bench {
namespace {

// Times two kinds of drawing in the GUI without a visible display. The stepping benchmark opens a
// real main window on a generated recording, places a grid of points and shows one frame after
// another; the graph benchmark needs no window or recording and draws from frame records filled
// with random qualities. Both do their setup before the timed loop. The program has its own main
// because a QApplication must exist before any widget is made.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;

// One folder for the whole program, removed at exit unless ORVANTA_BENCH_DIR keeps it.
RecordingFolder& folder() {
    static RecordingFolder f("orvanta_frame_view_bench");
    return f;
}

std::filesystem::path recording() {
    return folder().file("view640.ser", [](std::ofstream& out) {
        std::mt19937 random(3);
        const auto planet =
            testing::sharpPlanet(kWidth, kHeight, kWidth / 2.0, kHeight / 2.0, kHeight / 3.0);
        std::string payload;
        // The planet stays the same, but the generator runs on from frame to frame, so the samples
        // differ.
        for (int f = 0; f < kFrames; ++f) payload += testing::eightBitSamples(planet, 4.0, random);
        out << testing::serFile(
            {.width = kWidth, .height = kHeight, .pixelDepth = 8, .frameCount = kFrames}, payload);
    });
}

// Order matters here: the message sink is in place before the recording is opened, and the output
// size and point size are set before the grid is placed. The program's paths point into the
// temporary directory.
std::unique_ptr<gui::MainWindow> openWindow() {
    app::StartupOptions options;
    const std::filesystem::path program = std::filesystem::temp_directory_path() / "orvanta_fvb";
    options.paths = app::ProgramPaths{program, program, program / "debug_data"};
    options.applyPriority = false;
    auto window = std::make_unique<gui::MainWindow>(std::move(options));
    window->setMessageSink([](std::string_view) {});
    window->show();
    window->openPaths({recording()});
    // The whole frame, with a grid of points drawn over it.
    session::TProcessingSession& session = window->workspace().session();
    session.outputWidth = kWidth;
    session.outputHeight = kHeight;
    window->core().settings.MAP_AP_size = 48;
    (void)window->workspace().placeGrid(0, false);
    return window;
}

void BM_StepThroughFrames640x480(benchmark::State& state) {
    auto window = openWindow();
    gui::FrameViewWindow& view = window->frameView();
    int frame = 0;
    for (auto _ : state) {
        // As the slider's timer draws it: the frame is read and cut out anew.
        view.ShowImg(frame, true, false, false);
        // Qt delivers queued repaints only when events are processed, so any that ShowImg leaves
        // in the queue are painted within the timed step.
        QCoreApplication::processEvents();
        frame = (frame + 1) % kFrames;
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Shows how many points the overlay really had, as the result of placeGrid is ignored.
    state.counters["points"] = window->workspace().session().frames.numAlignmentPoints;
}

void BM_QualityGraph1000Frames(benchmark::State& state) {
    session::TFrames frames;
    frames.count = 1000;
    // One item more than the frame count; the loops below fill and sort only the first 1000.
    frames.items.resize(1001);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> quality(100.0, 900.0);
    for (int i = 0; i < frames.count; ++i)
        frames.items[static_cast<std::size_t>(i)].quality = quality(random);
    for (int i = 0; i < frames.count; ++i) frames.sortedOrder.push_back(i);
    // Best first, so the last entry is the lowest quality. All values are at least 100, which
    // makes it the lowest non-zero one as well.
    std::sort(frames.sortedOrder.begin(), frames.sortedOrder.end(), [&](int a, int b) {
        return frames.items[static_cast<std::size_t>(a)].quality >
               frames.items[static_cast<std::size_t>(b)].quality;
    });
    frames.lowestNonZeroQuality =
        frames.items[static_cast<std::size_t>(frames.sortedOrder.back())].quality;
    frames.qualityEstimated = true;
    gui::QualityGraph graph;
    const bool sorted = state.range(0) != 0;
    int position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.draw(frames, position, sorted));
        // 7 and 1000 share no factor, so the marker visits every position before repeating: after
        // 994 comes 1.
        position = (position + 7) % frames.count;
    }
}

}  // namespace
}  // namespace orvanta::bench

// The unnamed namespace can still be reached by its qualified name within the same source file.
BENCHMARK(orvanta::bench::BM_StepThroughFrames640x480)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(orvanta::bench::BM_QualityGraph1000Frames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed. A
    // platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Takes Qt's own options out of argc and argv before the benchmark library parses the rest.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
