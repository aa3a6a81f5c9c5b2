#pragma once

#include <filesystem>
#include <string>

namespace orvanta::app {

/// Which running copy of the desktop program owns a settings file: that copy writes the file
/// when it ends, so a second copy started meanwhile must not (the last to close would undo
/// the other's changes without a word). An advisory lock on a hidden file beside the settings
/// file, held while this object lives; the system releases it when the process dies.
class SettingsLock {
public:
    enum class State {
        owned,          // this copy may write the settings file
        heldElsewhere,  // another running copy owns it
        unavailable,    // no lock can be taken there: the folder cannot be written into
    };

    /// Makes the settings file's folder when it is missing and tries to take the lock.
    explicit SettingsLock(const std::filesystem::path& settingsFile);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    [[nodiscard]] State state() const noexcept { return state_; }
    /// Why the lock is unavailable (the system's message), else empty.
    [[nodiscard]] const std::string& problem() const noexcept { return problem_; }
    /// The lock file: "." + the settings file's name + ".lock", beside it.
    [[nodiscard]] static std::filesystem::path lockFileOf(
        const std::filesystem::path& settingsFile);

private:
    int fd_ = -1;
    State state_ = State::unavailable;
    std::string problem_;
};

}  // namespace orvanta::app
