#include "app/video_converter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
#include "base/log.h"
#include "base/text.h"
#include "sources/tiny_avi.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

// A conversion must hold more than this; anything smaller is an error report or a header.
constexpr std::uintmax_t kSmallestConversion = 1024;
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// How long a cancelled converter may take to close its file before it is killed.
constexpr auto kTerminateGrace = std::chrono::seconds(2);

bool isExecutableFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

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

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended unobserved";
}

// A started converter, run from an argument vector (never through a shell), with no input
// and only the standard error of this program. One that is still running when the object
// goes is stopped and reaped.
class ConverterProcess {
public:
    ConverterProcess() = default;
    ~ConverterProcess() { stop(); }
    ConverterProcess(const ConverterProcess&) = delete;
    ConverterProcess& operator=(const ConverterProcess&) = delete;

    // 0, or the error of starting the program.
    [[nodiscard]] int start(const fs::path& program, const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Without a terminal as input the program never waits for a key, nor is it stopped
        // for reading one while this program runs in the background.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // A blocked or ignored SIGTERM of this program would make the converter deaf to it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGTERM, SIGINT, SIGPIPE}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int result =
            ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) pid_ = -1;
        return result;
    }

    // Waits for the program's end, calling `pump` between looks with the size of `output`.
    // The wait status; nothing when the pump cancelled (the program is then stopped).
    [[nodiscard]] std::optional<int> wait(const ConversionPump& pump, const fs::path& output) {
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                return status;
            }
            // Reaped elsewhere (SIGCHLD ignored): the outcome is unknown.
            if (ended < 0 && errno != EINTR) {
                pid_ = -1;
                return -1;
            }
            if (pump && !pump(sizeOf(output))) {
                stop();
                return std::nullopt;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    // Asks the program to end, kills it when it does not in time, and reaps it.
    void stop() noexcept {
        if (pid_ < 0) return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_ || (ended < 0 && errno != EINTR)) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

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
    ConverterProcess process;
    if (const int failed = process.start(*program, converterArguments(input, temporary))) {
        LogMessage(" cannot start " + program->string() + ": " + std::strerror(failed));
        return false;
    }
    const std::optional<int> status = process.wait(options.pump, temporary);
    if (!status) {
        LogMessage(" conversion of " + video.string() + " cancelled");
        return false;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        LogMessage(" conversion of " + video.string() + " failed: " + describeStatus(*status));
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
    if (searchPath == nullptr) return std::nullopt;
    std::string_view rest = searchPath;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const fs::path folder(rest.substr(0, colon));
        if (folder.is_absolute() && isExecutableFile(folder / kConverterProgram)) {
            return folder / kConverterProgram;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

VideoConverter makeVideoConverter(ConverterOptions options) {
    return [options = std::move(options)](const fs::path& video) {
        return convertVideo(options, video);
    };
}

}  // namespace orvanta::app
