#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace orvanta::sources {

/// A file opened read-only for random access (other processes may go on writing it).
/// Reads never go past what the file holds: a short read is reported, never padded.
/// Move-only; closes the file when it goes away.
class InputFile {
public:
    InputFile() = default;
    /// Opens `file`; throws InputError("Cannot open file " + path) when that fails.
    explicit InputFile(const std::filesystem::path& file);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
    /// The size of the file when it was opened, in bytes.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    /// Reads up to `out.size()` bytes at `offset`; returns how many were read (fewer only
    /// at the end of the file).
    [[nodiscard]] std::size_t readUpTo(std::uint64_t offset, std::span<std::byte> out) const;
    /// Reads exactly `out.size()` bytes at `offset`; throws InputError(message) when the
    /// file holds fewer.
    void readExactly(std::uint64_t offset, std::span<std::byte> out,
                     const std::string& message) const;

    void close() noexcept;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;
};

}  // namespace orvanta::sources
