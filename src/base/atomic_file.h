#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace orvanta {

/// How the temporary of an AtomicFile is made.
struct AtomicFileOptions {
    /// Appended to the target's name to name the temporary beside it.
    std::string suffix = ".part";
    /// Permission bits of a new temporary, before the umask.
    unsigned mode = 0666;
    /// Holds an exclusive lock on the temporary from its creation until it is renamed or
    /// removed, so that a second writer of the same target fails to start instead of
    /// clearing the first one's file.
    bool exclusive = false;
};

/// A file written under a temporary name in its target's folder and renamed over the
/// target once complete and flushed to disk, so the target appears complete or not at
/// all. Without `commit()` the temporary is removed when the object goes. Write either
/// through `stream()` or through `write`/`writeAt`, not both. Errors are the system's
/// (generic category).
class AtomicFile {
public:
    /// Creates (or empties) the temporary; `error()` tells whether that worked.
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
    /// when the stream cannot be made. Owned by this object.
    [[nodiscard]] std::FILE* stream();

    /// Writes all of `data` at the current position, retrying interrupted writes.
    [[nodiscard]] std::error_code write(std::span<const std::byte> data);
    /// Writes all of `data` at `offset`, leaving the current position as it is.
    [[nodiscard]] std::error_code writeAt(std::uint64_t offset, std::span<const std::byte> data);

    /// Flushes the stream, syncs the file to disk and renames it over the target. On any
    /// failure the temporary is removed and the target left as it was.
    [[nodiscard]] std::error_code commit();
    /// Removes the temporary now, as going without `commit()` does.
    void discard() noexcept;

private:
    [[nodiscard]] std::error_code closeFile() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    AtomicFileOptions options_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::error_code error_;
};

}  // namespace orvanta
