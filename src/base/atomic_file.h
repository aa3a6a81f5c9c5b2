#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace orvanta {

/// The start of every temporary's name: a hidden file beside the target, followed by a few
/// random characters, so its length does not depend on the target's name.
inline constexpr std::string_view kTemporaryPrefix = ".orvanta-";

/// How the file of an AtomicFile is made.
struct AtomicFileOptions {
    /// Permission bits of a new file, before the umask. A target that exists keeps its own.
    unsigned mode = 0666;
};

/// A file written under a temporary name in its target's folder and renamed over the
/// target once complete, flushed to disk and checked, so the target appears complete or
/// not at all. The temporary is always a new file (created exclusively, never through a
/// link) under a name of its own. A target the user has made read-only (no write
/// permission) is not replaced: the constructor fails with EACCES. Without `commit()` the
/// temporary is removed when the object goes. Write either through `stream()` or through
/// `write`/`writeAt`, not both. Errors are the system's (generic category).
class AtomicFile {
public:
    /// Creates the temporary; `error()` tells whether that worked.
    explicit AtomicFile(std::filesystem::path target, AtomicFileOptions options = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// The failure of creating the temporary; empty while it is open.
    [[nodiscard]] std::error_code error() const noexcept { return error_; }
    [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
    [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }
    [[nodiscard]] const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }

    /// The temporary as a buffered stdio stream, made on first use; null (with errno set)
    /// when the stream cannot be made. Owned by this object. Every write the stream makes
    /// is checked here, so a failure its user ignores still fails `commit()`.
    [[nodiscard]] std::FILE* stream();

    /// Writes all of `data` at the current position, retrying interrupted writes.
    [[nodiscard]] std::error_code write(std::span<const std::byte> data);
    /// Writes all of `data` at `offset`, leaving the current position as it is.
    [[nodiscard]] std::error_code writeAt(std::uint64_t offset, std::span<const std::byte> data);

    /// Flushes the stream and gives the first write that failed so far, if any; the file
    /// stays open.
    [[nodiscard]] std::error_code flush();

    /// Flushes the stream, syncs the file to disk, checks that it holds every byte written
    /// and renames it over the target. Any write that failed before, even one whose result
    /// was ignored, fails the commit. On any failure the temporary is removed and the
    /// target left as it was.
    [[nodiscard]] std::error_code commit();
    /// Takes what another process wrote into the temporary through its path (a program
    /// handed `temporaryPath()` as its output) as written, so that `commit()` checks and
    /// renames that instead of the writes made here.
    [[nodiscard]] std::error_code adoptContents();
    /// Removes the temporary now, as going without `commit()` does.
    void discard() noexcept;

private:
    friend struct AtomicFileStream;

    [[nodiscard]] std::error_code writeBytes(std::uint64_t offset, std::span<const std::byte> data);
    [[nodiscard]] std::error_code closeFile() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::uint64_t position_ = 0;  // of `write` and of the stream
    std::uint64_t extent_ = 0;    // the end of the furthest byte written
    std::error_code writeError_;  // the first write that failed
    std::error_code error_;
};

}  // namespace orvanta
