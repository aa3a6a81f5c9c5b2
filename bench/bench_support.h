#pragma once

// What the benchmark programs share: fixed iteration counts for whole-process timing, and a
// folder of generated recordings read from the page cache.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace orvanta::bench {

/// ORVANTA_BENCH_ITERATIONS=N runs every benchmark exactly N times, so that an external
/// whole-process timer can compare two runs; 0 when unset.
inline int fixedIterations() {
    const char* text = std::getenv("ORVANTA_BENCH_ITERATIONS");
    return text != nullptr ? std::atoi(text) : 0;
}

/// Applies the fixed iteration count, when one is set, to a registered benchmark.
inline benchmark::internal::Benchmark* withFixedIterations(benchmark::internal::Benchmark* b) {
    if (fixedIterations() > 0) b->Iterations(fixedIterations());
    return b;
}

/// A folder of recordings made on first use and removed when the program ends; with
/// ORVANTA_BENCH_DIR set they are kept there and reused by later runs.
class RecordingFolder {
public:
    explicit RecordingFolder(const std::string& name)
        : keep_(std::getenv("ORVANTA_BENCH_DIR") != nullptr),
          folder_(keep_ ? std::filesystem::path(std::getenv("ORVANTA_BENCH_DIR"))
                        : std::filesystem::temp_directory_path() / name) {
        std::filesystem::create_directories(folder_);
    }
    ~RecordingFolder() {
        std::error_code ignored;
        if (!keep_) std::filesystem::remove_all(folder_, ignored);
    }
    RecordingFolder(const RecordingFolder&) = delete;
    RecordingFolder& operator=(const RecordingFolder&) = delete;

    /// The file `name` in the folder, written by `make` unless a kept one exists, then read
    /// once so that every contender starts from the page cache.
    std::filesystem::path file(const std::string& name,
                               const std::function<void(std::ofstream&)>& make) const {
        const auto path = folder_ / name;
        std::error_code error;
        if (!keep_ || !std::filesystem::exists(path, error)) {
            std::ofstream out(path, std::ios::binary);
            make(out);
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
        return path;
    }

private:
    bool keep_;
    std::filesystem::path folder_;
};

}  // namespace orvanta::bench
