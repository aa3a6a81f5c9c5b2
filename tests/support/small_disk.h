#pragma once

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace orvanta::testing {

/// A small tmpfs mounted on a fresh folder for one test, so that a disk can be filled up
/// without touching the machine's. Mounting needs root: `skipReason()` says why it could
/// not be mounted (the test skips with it). Unmounted when the object goes away.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size = "1m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const noexcept { return mounted_; }
    [[nodiscard]] const std::string& skipReason() const noexcept { return skipReason_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return folder_.path(); }

    /// Takes every free byte with the file "fill".
    void fill() const;
    /// Gives the space of "fill" back.
    void makeRoom() const;

private:
    TempDir folder_;
    bool mounted_ = false;
    std::string skipReason_;
};

/// Lowers the largest file this process may write, so that writes fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int);
};

}  // namespace orvanta::testing
