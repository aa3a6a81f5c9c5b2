#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::app {

/// The lists of folder monitoring: the queue of new recordings found in the watched folder
/// (oldest first) and every file ever queued, both for the whole program run. Scans and
/// checks may come from re-entrant timer calls while a run lets the window work, so every
/// member takes the monitor lock.
class FolderMonitor {
public:
    using Clock = std::chrono::steady_clock;

    /// One scan of `folder`: every file in it (not in its sub-folders) that is later than
    /// `threshold`, whose extension in lower case contains ".ser" or ".avi", and that was never
    /// queued in this program run (names compared trimmed and without regard to case) goes to
    /// the end of the queue. A file that could not be opened is queued again once it has
    /// changed. Returns how many were queued; a folder that cannot be read queues nothing.
    std::size_t scan(const std::filesystem::path& folder,
                     std::filesystem::file_time_type threshold);

    /// Takes the recordings in `folder` now as seen: each is queued by a later scan only once
    /// it has changed (a capture still writing it when watching began). Unlike a threshold
    /// time, this does not depend on the clock of the machine that writes them.
    void ignorePresent(const std::filesystem::path& folder);

    /// Empties the queue; the files seen stay seen ("Monitor Folder" ticked again).
    void clearQueue();
    [[nodiscard]] std::size_t queueLength() const;

    /// The head of the queue once it is complete: its size and time have not changed since a
    /// look at least `settle` before `now` (with 0, since the look before). A capture still
    /// writing it keeps changing them. Every queued file is looked at, so that those behind
    /// the head settle meanwhile; files that are gone are dropped. The head stays until
    /// `taken` or `failed`.
    [[nodiscard]] std::optional<std::filesystem::path> nextReady(
        Clock::duration settle, Clock::time_point now = Clock::now());
    /// `path` was opened and is being stacked: off the queue.
    void taken(const std::filesystem::path& path);
    /// `path` could not be opened: off the queue, and not queued again until it changes.
    void failed(const std::filesystem::path& path);

private:
    struct Look {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time{};
        friend bool operator==(const Look&, const Look&) = default;
    };
    struct Entry {
        std::filesystem::path path;
        std::optional<Look> look;  // at the last check
        Clock::time_point unchangedSince{};
    };

    void remove(const std::filesystem::path& path);
    /// Every recording file directly in `folder` with its look; a folder that cannot be read
    /// has none.
    static std::vector<std::pair<Look, std::filesystem::path>> recordingsIn(
        const std::filesystem::path& folder);

    mutable std::mutex lock_;
    std::deque<Entry> queue_;
    std::set<std::string> seen_;  // names as compared
    // Names (as compared) queued again only once they differ from this look: files that
    // could not be opened, and files present when watching began.
    std::map<std::string, Look> untilChanged_;
};

/// How folder monitoring compares file names: trimmed and in lower case.
[[nodiscard]] std::string monitoredName(const std::filesystem::path& path);

}  // namespace orvanta::app
