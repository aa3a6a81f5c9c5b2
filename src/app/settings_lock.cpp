#include "app/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvanta::app {

std::filesystem::path SettingsLock::lockFileOf(const std::filesystem::path& settingsFile) {
    return settingsFile.parent_path() / ("." + settingsFile.filename().string() + ".lock");
}

SettingsLock::SettingsLock(const std::filesystem::path& settingsFile) {
    std::error_code error;
    std::filesystem::create_directories(settingsFile.parent_path(), error);
    const std::filesystem::path lockFile = lockFileOf(settingsFile);
    // Never through a link: the lock file is ours, beside a file we are about to write.
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A lock file left by another user (root once ran the program here) can still be locked.
    if (fd_ < 0 && errno == EACCES)
        fd_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        problem_ = std::error_code(errno, std::generic_category()).message();
        return;
    }
    // Where the file system takes no locks (some network mounts) a second copy goes unseen,
    // but the settings can still be written.
    state_ = ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? State::heldElsewhere
                                                                          : State::owned;
}

SettingsLock::~SettingsLock() {
    // Closing releases the lock; the file stays, as removing it would race with a new owner.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvanta::app
