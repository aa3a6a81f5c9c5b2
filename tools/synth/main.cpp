// orvanta-synth: writes a synthetic planetary, lunar-surface or star-field recording (SER)
// with known truth, or the dark and flat recordings of the same camera, for tests and
// benchmarks.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "synth/command_line.h"
#include "synth/recording_writer.h"
#include "synth/scene.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// 128 plus SIGINT's number 2, as shells report it; SIGTERM ends with the same code here.
constexpr int kExitInterrupted = 130;

// The type a signal handler may write portably; the progress callback reads it after each frame.
volatile std::sig_atomic_t interrupted = 0;

// Only sets the flag, since little else is allowed in a handler. Files are removed later, in
// main's normal flow.
extern "C" void onInterrupt(int) {
    interrupted = 1;
}

// The error_code overload reports no filesystem error by throwing, so a failed removal cannot hide
// the error being reported.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta::synth;

    SynthCommandLine line;
    const std::unique_ptr<CLI::App> app = makeSynthCommandLine(line);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // "--help" arrives here as an exception too, with code 0. exit() prints the help or the
        // error; CLI11's other codes all become kExitUsage.
        return app->exit(error) == 0 ? kExitOk : kExitUsage;
    }
    if (const auto error = finishSynthOptions(line)) {
        std::fprintf(stderr, "orvanta-synth: %s\n", error->c_str());
        return kExitUsage;
    }
    const SceneOptions& options = line.options;
    const std::string& output = line.output;
    const bool quiet = line.quiet;
    // Optional, so that the scene can be made inside the try block and used after it.
    std::optional<Scene> scene;
    try {
        // Catches what the parser cannot check option by option, such as too many hot pixels for
        // the frame size.
        scene.emplace(makeScene(options));
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "orvanta-synth: %s\n", error.what());
        return kExitUsage;
    }

    // The recording appears under its name only when complete.
    const std::filesystem::path target(output);
    // "a.ser" becomes "a.ser.partial" in the same directory, which lets the rename below work
    // without copying.
    std::filesystem::path partial = target;
    partial += ".partial";
    // Installed only now: before this point nothing is on disk, so the default action of a signal
    // leaves nothing to remove.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    const auto start = std::chrono::steady_clock::now();
    // A counter on a terminal; a log gets only the closing line.
    const bool counting = !quiet && isatty(fileno(stderr)) != 0;
    // -1 differs from every percentage, so the first frame is shown; the error path also uses it
    // to tell whether a counter line is open.
    int shownPercent = -1;
    auto progress = [&](int written, int total) {
        if (counting) {
            const int percent = static_cast<int>(100LL * written / total);
            // Redraws only on a change: 1000 frames give 101 updates, from 0 to 100 %.
            if (percent != shownPercent) {
                shownPercent = percent;
                std::fprintf(stderr, "\rorvanta-synth: frame %d of %d (%d %%)", written, total,
                             percent);
                std::fflush(stderr);
            }
        }
        return interrupted == 0;
    };
    try {
        const bool complete = writeSer(partial, *scene, progress);
        if (counting) std::fputc('\n', stderr);
        if (!complete) {
            removeQuietly(partial);
            std::fprintf(stderr, "orvanta-synth: interrupted; %s was not written\n",
                         output.c_str());
            return kExitInterrupted;
        }
        // writeSer has closed the file by now. An older recording under the target name stays
        // untouched until this step replaces it.
        std::filesystem::rename(partial, target);
    } catch (const std::system_error& error) {  // filesystem errors too
        if (shownPercent >= 0) std::fputc('\n', stderr);
        removeQuietly(partial);
        // Uses the code's message alone, because what() would also name the partial file.
        std::fprintf(stderr, "orvanta-synth: cannot write %s: %s\n", output.c_str(),
                     error.code().message().c_str());
        return kExitFailed;
    }
    // The truth files, once the recording is complete.
    const std::pair<const std::string*, bool (*)(const std::filesystem::path&, const Scene&)>
        truthFiles[] = {{&line.truthPath, writeTruth},
                        {&line.truthStarsPath, writeTruthStars},
                        {&line.truthMotionPath, writeTruthMotion}};
    // An empty path means the option was not given. A failure here ends the program but keeps the
    // finished recording.
    for (const auto& [path, write] : truthFiles) {
        if (!path->empty() && !write(*path, *scene)) {
            std::fprintf(stderr, "orvanta-synth: cannot write %s\n", path->c_str());
            return kExitFailed;
        }
    }
    if (!quiet) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "orvanta-synth: wrote %s (%d frames of %d x %d) in %.1f s\n",
                     output.c_str(), options.frameCount, options.width, options.height, seconds);
    }
    return kExitOk;
}
