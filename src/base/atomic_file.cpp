#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvanta {
namespace {

std::error_code systemError(int error) {
    return {error, std::generic_category()};
}

std::error_code lastError() {
    return systemError(errno != 0 ? errno : EIO);
}

// Opens the temporary for writing, empty, and returns its descriptor or -1 with `error`
// set. The one place that decides how a temporary is made.
int openTemporary(const std::filesystem::path& temporary, const AtomicFileOptions& options,
                  std::error_code& error) {
    const auto mode = static_cast<mode_t>(options.mode);
    if (!options.exclusive) {
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) error = lastError();
        return fd;
    }
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        error = lastError();
        return -1;
    }
    // The file is emptied only once the lock is held and the name still leads to the
    // locked file: another writer's temporary is not ours to clear or delete.
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = lastError();
    } else if (::fstat(fd, &opened) != 0 || ::stat(temporary.c_str(), &named) != 0 ||
               opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        error = systemError(EAGAIN);
    } else if (::ftruncate(fd, 0) != 0) {
        error = lastError();
        ::unlink(temporary.c_str());
    }
    if (error) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, AtomicFileOptions options)
    : target_(std::move(target)), options_(std::move(options)) {
    if (target_.empty()) {
        error_ = systemError(ENOENT);
        return;
    }
    temporary_ = target_;
    temporary_ += options_.suffix;
    fd_ = openTemporary(temporary_, options_, error_);
}

AtomicFile::~AtomicFile() {
    discard();
}

std::FILE* AtomicFile::stream() {
    if (stream_ == nullptr && fd_ >= 0) stream_ = ::fdopen(fd_, "w+b");
    if (fd_ < 0) errno = EBADF;
    return stream_;
}

std::error_code AtomicFile::write(std::span<const std::byte> data) {
    if (fd_ < 0) return systemError(EBADF);
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? lastError() : systemError(EIO);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code AtomicFile::writeAt(std::uint64_t offset, std::span<const std::byte> data) {
    if (fd_ < 0) return systemError(EBADF);
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? lastError() : systemError(EIO);
        offset += static_cast<std::uint64_t>(n);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code AtomicFile::closeFile() noexcept {
    std::error_code error;
    if (stream_ != nullptr) {
        if (std::fclose(stream_) != 0) error = lastError();
    } else if (fd_ >= 0 && ::close(fd_) != 0) {
        error = lastError();
    }
    stream_ = nullptr;
    fd_ = -1;
    return error;
}

std::error_code AtomicFile::commit() {
    if (fd_ < 0) return error_ ? error_ : systemError(EBADF);
    std::error_code error;
    if (stream_ != nullptr && std::fflush(stream_) != 0) error = lastError();
    if (!error && ::fsync(fd_) != 0) error = lastError();
    if (error) {
        discard();
        return error;
    }
    if (options_.exclusive) {
        // Renamed while the lock is held, so no other writer can clear the finished file.
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error = lastError();
            discard();
            return error;
        }
        (void)closeFile();
        return {};
    }
    error = closeFile();
    if (!error && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = lastError();
    if (error) ::unlink(temporary_.c_str());
    return error;
}

void AtomicFile::discard() noexcept {
    if (fd_ < 0) return;
    // Removed before it is closed, while a lock on it is still held.
    ::unlink(temporary_.c_str());
    (void)closeFile();
}

}  // namespace orvanta
