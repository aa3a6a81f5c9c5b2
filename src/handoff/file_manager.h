#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace orvanta::handoff {

/// The file's "file://" address: an absolute path with every byte outside the unreserved
/// characters and "/" percent-encoded (UTF-8 names stay whole).
[[nodiscard]] std::string fileUri(const std::filesystem::path& file);

/// Asks the desktop's file manager over the session bus to show the folder of `file` with
/// the file selected (freedesktop "org.freedesktop.FileManager1" ShowItems). Empty when the
/// file manager took the call; otherwise why not (no session bus, no file manager, no
/// answer within `timeout`).
[[nodiscard]] std::string showItemOverBus(const std::filesystem::path& file,
                                          std::chrono::milliseconds timeout);

}  // namespace orvanta::handoff
