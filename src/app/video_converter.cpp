#include "app/video_converter.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/log.h"
#include "base/text.h"
#include "sources/tiny_avi.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

// A conversion must hold more than this; anything smaller is an error report or a header.
constexpr std::uintmax_t kSmallestConversion = 1024;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The size of a regular file; 0 when there is none.
std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return 0;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

bool opensWithFrames(const fs::path& video, bool sse2) {
    try {
        sources::TTinyAvi source(sse2);
        return source.Open(video, 0, 10) && source.numFrames() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The converter's call, plus "-y" (the temporary reserved for the output exists already and
// is to be written over, not asked about) and "-f avi" (the temporary's name has no type to
// go by). Both paths are absolute, so neither is taken for a protocol such as "concat:".
std::vector<std::string> converterArguments(const fs::path& input, const fs::path& output) {
    return {"-y", "-i", input.string(), "-vcodec", "rawvideo", "-an", "-f", "avi", output.string()};
}

// Waits for the converter's end, calling `pump` between looks with the size of `output`.
// The wait status; nothing when the pump cancelled (the program is then stopped).
std::optional<int> waitForConverter(ChildProcess& process, const ConversionPump& pump,
                                    const fs::path& output) {
    for (;;) {
        if (const std::optional<int> status = process.poll()) return status;
        if (pump && !pump(sizeOf(output))) {
            process.stop();
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Makes `converted` from `video` with the converter program; false (logged) when it cannot.
// The program writes into a temporary beside `converted`, renamed only once it succeeded.
bool runConverter(const ConverterOptions& options, const fs::path& video,
                  const fs::path& converted) {
    const std::optional<fs::path> program = findConverterProgram(
        options.programFolder, options.searchPath ? std::getenv("PATH") : nullptr);
    if (!program) {
        LogMessage(" converter \"" + std::string(kConverterProgram) + "\" not found, leaving out " +
                   video.string());
        return false;
    }
    AtomicFile output(converted);
    std::error_code error = output.error();
    fs::path input;
    fs::path temporary;
    if (!error) input = fs::absolute(video, error);
    if (!error) temporary = fs::absolute(output.temporaryPath(), error);
    if (error) {
        LogMessage(" cannot write " + converted.string() + ": " + error.message());
        return false;
    }
    LogMessage(" converting " + video.string() + " with " + program->string());
    ChildProcess process;
    if (const int failed = process.start(*program, converterArguments(input, temporary))) {
        LogMessage(" cannot start " + program->string() + ": " + std::strerror(failed));
        return false;
    }
    const std::optional<int> status = waitForConverter(process, options.pump, temporary);
    if (!status) {
        LogMessage(" conversion of " + video.string() + " cancelled");
        return false;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        LogMessage(" conversion of " + video.string() + " failed: " + describeExitStatus(*status));
        return false;
    }
    const std::uintmax_t size = sizeOf(temporary);
    if (size <= kSmallestConversion) {
        LogMessage(" conversion of " + video.string() + " failed: output missing or too small (" +
                   std::to_string(size) + " bytes)");
        return false;
    }
    error = output.adoptContents();
    if (!error) error = output.commit();
    if (error) {
        LogMessage(" cannot write " + converted.string() + ": " + error.message());
        return false;
    }
    LogMessage(" converted " + video.string() + " to " + converted.string());
    return true;
}

fs::path convertVideo(const ConverterOptions& options, const fs::path& video) {
    const std::string extension = lowerCase(video.extension().string());
    // In lower case as the type is, so that "clip.AVI.avi" counts as a conversion as well.
    if (!isConverterType(extension, options.converterTypes) ||
        lowerCase(video.filename().string()).find(".avi.avi") != std::string::npos) {
        return video;
    }
    if (extension == ".avi" && opensWithFrames(video, options.sse2)) return video;
    fs::path converted = video;
    converted += ".avi";
    if (sizeOf(converted) > kSmallestConversion) return converted;
    return runConverter(options, video, converted) ? converted : fs::path{};
}

}  // namespace

std::optional<fs::path> findConverterProgram(const fs::path& programFolder,
                                             const char* searchPath) {
    if (!programFolder.empty() && isExecutableFile(programFolder / kConverterProgram)) {
        return programFolder / kConverterProgram;
    }
    return findProgram(kConverterProgram, searchPath);
}

VideoConverter makeVideoConverter(ConverterOptions options) {
    return [options = std::move(options)](const fs::path& video) {
        return convertVideo(options, video);
    };
}

}  // namespace orvanta::app
