#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/program_lock.h"

namespace orvanta {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// The log is one of the few pieces of program-wide state; it is guarded by the
// program-wide lock.
std::unique_ptr<std::FILE, FileCloser>& logFile() {
    static std::unique_ptr<std::FILE, FileCloser> file;
    return file;
}

constexpr double kBytesPerMB = 1048576.0;

}  // namespace

std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view text,
                          const std::optional<MemoryFigures>& memory) {
    const auto sinceEpoch = when.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::string line = stamp;
    line += text;
    if (memory) {
        // snprintf of %f follows the C locale, which we never change: "." always.
        char figures[96];
        std::snprintf(figures, sizeof figures, "(%.3f / %.3f MB used/available)",
                      static_cast<double>(memory->used) / kBytesPerMB,
                      static_cast<double>(memory->available) / kBytesPerMB);
        line += figures;
    }
    return line;
}

bool openLog(const std::filesystem::path& file) {
    std::lock_guard guard(programLock());
    logFile().reset();
    // Never through a link: one planted in the debug folder would have us append to any file
    // the user may write.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    logFile().reset(::fdopen(fd, "ab"));
    if (logFile() == nullptr) ::close(fd);
    return logFile() != nullptr;
}

void closeLog() {
    std::lock_guard guard(programLock());
    logFile().reset();
}

bool logIsOpen() {
    std::lock_guard guard(programLock());
    return logFile() != nullptr;
}

void LogMessage(std::string_view text, bool withMemory) {
    std::lock_guard guard(programLock());
    std::FILE* file = logFile().get();
    if (file == nullptr) return;
    std::optional<MemoryFigures> memory;
    if (withMemory) memory = memoryUsage();
    std::string line = formatLogLine(std::chrono::system_clock::now(), text, memory);
    line += '\n';
    // A failed write loses this line; the program runs on.
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

}  // namespace orvanta
