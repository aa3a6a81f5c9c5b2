#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace orvanta {
namespace {

std::error_code systemError(int error) {
    return {error, std::generic_category()};
}

std::error_code lastError() {
    return systemError(errno != 0 ? errno : EIO);
}

constexpr int kNameAttempts = 100;
constexpr std::size_t kRandomCharacters = 8;

// A name that no file in the folder is likely to have: the prefix and random characters.
std::string temporaryName(int attempt) {
    static constexpr std::string_view kAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, kRandomCharacters> random{};
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(random.size())) {
        // Without the kernel's randomness the clock still differs from run to run; the
        // exclusive creation below keeps a guessed name harmless either way.
        auto seed = static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    static_cast<std::uint64_t>(attempt);
        for (unsigned char& c : random) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            c = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string name(kTemporaryPrefix);
    for (const unsigned char c : random) name += kAlphabet[c % kAlphabet.size()];
    return name;
}

// Creates a new, empty temporary beside `target` and returns its descriptor, or -1 with
// `error` set. The one place that decides how a temporary is made: always a new file
// (O_EXCL, and never through a link planted at the name) under a random name, so nothing
// that was there before is opened, followed or cleared.
int openTemporary(const std::filesystem::path& target, mode_t mode,
                  std::filesystem::path& temporary, std::error_code& error) {
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = folder / temporaryName(attempt);
        const int fd =
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            temporary = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) {
            error = lastError();
            return -1;
        }
    }
    error = systemError(EEXIST);
    return -1;
}

}  // namespace

// The stdio stream of an AtomicFile: its reads and writes go through the object, which
// records every failed write and how far the file reaches.
struct AtomicFileStream {
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto& file = *static_cast<AtomicFile*>(cookie);
        ssize_t n = 0;
        do {
            n = ::pread(file.fd_, buffer, size, static_cast<off_t>(file.position_));
        } while (n < 0 && errno == EINTR);
        if (n > 0) file.position_ += static_cast<std::uint64_t>(n);
        return n;
    }

    static ssize_t write(void* cookie, const char* buffer, std::size_t size) {
        auto& file = *static_cast<AtomicFile*>(cookie);
        const auto bytes = std::as_bytes(std::span(buffer, size));
        if (const std::error_code error = file.writeBytes(file.position_, bytes)) {
            errno = error.value();
            return -1;
        }
        file.position_ += size;
        return static_cast<ssize_t>(size);
    }

    static int seek(void* cookie, off64_t* offset, int whence) {
        auto& file = *static_cast<AtomicFile*>(cookie);
        off64_t base = 0;
        if (whence == SEEK_CUR) {
            base = static_cast<off64_t>(file.position_);
        } else if (whence == SEEK_END) {
            struct stat info {};
            if (::fstat(file.fd_, &info) != 0) return -1;
            base = std::max<off64_t>(info.st_size, static_cast<off64_t>(file.extent_));
        } else if (whence != SEEK_SET) {
            errno = EINVAL;
            return -1;
        }
        const off64_t position = base + *offset;
        if (position < 0) {
            errno = EINVAL;
            return -1;
        }
        file.position_ = static_cast<std::uint64_t>(position);
        *offset = position;
        return 0;
    }
};

AtomicFile::AtomicFile(std::filesystem::path target, AtomicFileOptions options)
    : target_(std::move(target)) {
    if (target_.empty()) {
        error_ = systemError(ENOENT);
        return;
    }
    // A result the user has made read-only is kept; root may write it, so the mode decides.
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (exists && (existing.st_mode & 0222) == 0) {
        error_ = systemError(EACCES);
        return;
    }
    if (exists && ::access(target_.c_str(), W_OK) != 0) {
        error_ = lastError();
        return;
    }
    fd_ = openTemporary(target_, static_cast<mode_t>(options.mode), temporary_, error_);
    if (fd_ >= 0 && exists && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
        error_ = lastError();
        discard();
    }
}

AtomicFile::~AtomicFile() {
    discard();
}

std::FILE* AtomicFile::stream() {
    if (fd_ < 0) {
        errno = EBADF;
        return nullptr;
    }
    if (stream_ == nullptr) {
        const cookie_io_functions_t functions{AtomicFileStream::read, AtomicFileStream::write,
                                              AtomicFileStream::seek, nullptr};
        stream_ = ::fopencookie(this, "w+", functions);
    }
    return stream_;
}

std::error_code AtomicFile::writeBytes(std::uint64_t offset, std::span<const std::byte> data) {
    if (fd_ < 0) return systemError(EBADF);
    const std::uint64_t end = offset + data.size();
    std::error_code error;
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? lastError() : systemError(EIO);
            break;
        }
        offset += static_cast<std::uint64_t>(n);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    if (error) {
        if (!writeError_) writeError_ = error;
        return error;
    }
    extent_ = std::max(extent_, end);
    return {};
}

std::error_code AtomicFile::write(std::span<const std::byte> data) {
    const std::error_code error = writeBytes(position_, data);
    if (!error) position_ += data.size();
    return error;
}

std::error_code AtomicFile::writeAt(std::uint64_t offset, std::span<const std::byte> data) {
    return writeBytes(offset, data);
}

std::error_code AtomicFile::closeFile() noexcept {
    std::error_code error;
    if (stream_ != nullptr && std::fclose(stream_) != 0) error = lastError();
    stream_ = nullptr;
    if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = lastError();
    fd_ = -1;
    return error;
}

std::error_code AtomicFile::flush() {
    if (fd_ < 0) return error_ ? error_ : systemError(EBADF);
    std::error_code error;
    if (stream_ != nullptr && std::fflush(stream_) != 0) error = lastError();
    // The first failed write is the reason, whatever came of it afterwards.
    return writeError_ ? writeError_ : error;
}

std::error_code AtomicFile::commit() {
    if (fd_ < 0) return error_ ? error_ : systemError(EBADF);
    std::error_code error = flush();
    if (!error && ::fsync(fd_) != 0) error = lastError();
    if (!error) {
        // What reached the disk is what was written: nothing lost, nothing cut short.
        struct stat written {};
        if (::fstat(fd_, &written) != 0) {
            error = lastError();
        } else if (static_cast<std::uint64_t>(written.st_size) != extent_) {
            error = systemError(EIO);
        }
    }
    if (!error) error = closeFile();
    if (!error && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary_.c_str());
        (void)closeFile();
    }
    return error;
}

std::error_code AtomicFile::adoptContents() {
    if (fd_ < 0) return error_ ? error_ : systemError(EBADF);
    struct stat written {};
    if (::fstat(fd_, &written) != 0) return lastError();
    extent_ = static_cast<std::uint64_t>(written.st_size);
    position_ = extent_;
    return {};
}

void AtomicFile::discard() noexcept {
    if (fd_ < 0) return;
    ::unlink(temporary_.c_str());
    (void)closeFile();
}

}  // namespace orvanta
