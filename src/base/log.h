#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory.h"

namespace orvanta {

/// Opens the program's log file, appending when it exists. Returns false when it cannot be
/// opened; logging then stays off and nothing is reported.
bool openLog(const std::filesystem::path& file);
/// Closes the log; later calls of LogMessage do nothing.
void closeLog();
[[nodiscard]] bool logIsOpen();

/// Appends one line to the log and flushes it: local time "yyyy-mm-dd hh:nn:ss.zzz", a
/// blank and the text; with `withMemory` also the memory in use and available in MB.
/// Callable from any thread; a write failure loses the line silently.
void LogMessage(std::string_view text, bool withMemory = false);

/// One log line without its line break.
[[nodiscard]] std::string formatLogLine(std::chrono::system_clock::time_point when,
                                        std::string_view text,
                                        const std::optional<MemoryFigures>& memory);

}  // namespace orvanta
