/*
 * Makes writes fail for lack of room in two ways: a size-capped tmpfs mounted over a temporary
 * folder, and a lowered file-size limit for the whole process.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvanta::testing {

SmallDisk::SmallDisk(const std::string& size) {
    if (::geteuid() != 0) {
        skipReason_ = "not root: no small tmpfs can be mounted to fill up";
        return;
    }
    const std::string options = "size=" + size;
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
        skipReason_ = std::string("mounting a small tmpfs failed: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH lets the unmount succeed even while a file inside is still open. It runs before
    // `folder_` is destroyed, so that folder is a plain directory again when it is removed.
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
    const int fd = ::open((path() / "fill").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    // Whole pages first, then single bytes up to the last one tmpfs grants.
    for (const std::size_t block : {std::size_t{65536}, std::size_t{1}}) {
        const std::vector<char> zeros(block, '\0');
        // A short or failed write ends each pass, so the first leaves under 65536 bytes to take
        // singly.
        while (::write(fd, zeros.data(), block) == static_cast<ssize_t>(block)) {
        }
    }
    ::close(fd);
}

void SmallDisk::makeRoom() const {
    std::error_code ignored;
    std::filesystem::remove(path() / "fill", ignored);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lower = saved_;
    // Only the soft limit drops, since an unprivileged process could not raise a lowered hard
    // limit again.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
}

}  // namespace orvanta::testing
