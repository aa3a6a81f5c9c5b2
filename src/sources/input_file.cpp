/*
 * Gives read access to a regular file by absolute offset and owns its descriptor. The constructor
 * either yields an open file with its size or throws InputError; reads then go through one loop
 * that copes with partial results.
 */
#include "sources/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file_check.h"
#include "base/input_error.h"

namespace orvanta::sources {

InputFile::InputFile(const std::filesystem::path& file) : path_(file) {
    // Non-blocking, so that a named pipe is refused instead of waiting for a writer.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        throw InputError("Cannot open file " + file.string() + ": " +
                         std::error_code(errno, std::generic_category()).message());
    }
    struct stat info {};
    // Checks the open descriptor, so the answer concerns the very file that will be read.
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Needed here because the destructor does not run when a constructor throws.
        close();
        const std::string reason = unreadableReason(file);
        throw InputError("Cannot open file " + file.string() + ": " +
                         (reason.empty() ? "is not a regular file" : reason));
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() {
    close();
}

// The source is left with descriptor -1 and size 0, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
        path_ = std::move(other.path_);
    }
    return *this;
}

void InputFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // Resetting makes a second call do nothing.
    fd_ = -1;
}

std::size_t InputFile::readUpTo(std::uint64_t offset, std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size() && fd_ >= 0) {
        // `pread` does not move a file position, so reads at different offsets do not affect each
        // other.
        const ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error ends the loop with the count so far.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void InputFile::readExactly(std::uint64_t offset, std::span<std::byte> out,
                            const std::string& message) const {
    // `out` may be partly filled when this throws.
    if (readUpTo(offset, out) != out.size()) throw InputError(message);
}

}  // namespace orvanta::sources
