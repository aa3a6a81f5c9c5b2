#pragma once

// The fuzz targets hand each input to the readers as a file, since the readers open files
// by name (and some choose their parser by the name's extension).

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvanta::fuzzing {

/// One file in memory-backed /dev/shm for the whole run, rewritten for every input and
/// removed when the run ends.
class FuzzInput {
public:
    explicit FuzzInput(const std::string& extension)
        : path_(std::filesystem::path("/dev/shm") /
                ("orvanta-fuzz-" + std::to_string(getpid()) + extension)) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) std::abort();
    }
    ~FuzzInput() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    FuzzInput(const FuzzInput&) = delete;
    FuzzInput& operator=(const FuzzInput&) = delete;

    /// Makes the file hold exactly these bytes.
    void replace(const std::uint8_t* data, std::size_t size) const {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace orvanta::fuzzing
