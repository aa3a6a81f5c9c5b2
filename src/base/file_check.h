#pragma once

#include <filesystem>
#include <string>

namespace orvanta {

/// Why `file` cannot be read as a regular file, in the words a message ends with: the
/// system's reason ("No such file or directory", "Permission denied"), "is a folder" or "is
/// not a regular file (a named pipe, socket or device)"; empty when it can be read.
[[nodiscard]] std::string unreadableReason(const std::filesystem::path& file);

}  // namespace orvanta
