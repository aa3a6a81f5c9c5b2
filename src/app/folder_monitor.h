#pragma once

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::app {

/// A recording of the watched folder that is ready to be stacked.
struct ReadyRecording {
    std::filesystem::path path;
    /// Why it may be incomplete ("its header announces 100 frames, the file holds 30"),
    /// when it was taken all the same after waiting; empty for a complete one.
    std::string warning;
};

/// The lists of folder monitoring: the queue of new recordings found in the watched folder
/// (oldest first) and every file ever queued, both for the whole program run. A file is
/// known by its identity on the file system, not by its name: names are kept exactly as
/// the file system has them (Linux names differ by case and by blanks), a renamed file is
/// the same file, and a file made anew under an old name is a new one. Scans and checks
/// may come from re-entrant timer calls while a run lets the window work, so every member
/// takes the monitor lock.
class FolderMonitor {
public:
    using Clock = std::chrono::steady_clock;

    /// One scan of `folder`: every file in it (not in its sub-folders) that is later than
    /// `threshold`, whose extension in lower case contains ".ser" or ".avi", and that was
    /// never queued in this program run goes to the end of the queue. A file held until it
    /// changes (it could not be opened or stacked) is queued again once it, or the folder
    /// its stacks go to, has changed. Returns how many were queued; a folder that cannot be
    /// read queues nothing.
    std::size_t scan(const std::filesystem::path& folder,
                     std::filesystem::file_time_type threshold);

    /// Takes the recordings in `folder` now as seen: each is queued by a later scan only once
    /// it has changed (a capture still writing it when watching began). Unlike a threshold
    /// time, this does not depend on the clock of the machine that writes them.
    void ignorePresent(const std::filesystem::path& folder);

    /// Empties the queue; the files seen stay seen ("Monitor Folder" ticked again).
    void clearQueue();
    [[nodiscard]] std::size_t queueLength() const;

    /// How long a recording whose header announces more frames than it holds is waited for
    /// (a capture that paused) before it is stacked as it is, with a warning.
    void setIncompleteWait(Clock::duration wait);

    /// The head of the queue once it is complete: its size and time have not changed since a
    /// look at least `settle` before `now` (with 0, since the look before), and it holds the
    /// frames its header announces, or has been waited for long enough. A capture still
    /// writing it keeps changing them. Every queued file is looked at, so that those behind
    /// the head settle meanwhile; files that are gone are dropped. The head stays until
    /// `taken` or `failed`.
    [[nodiscard]] std::optional<ReadyRecording> nextReady(Clock::duration settle,
                                                          Clock::time_point now = Clock::now());
    /// `path` was opened and is being stacked: off the queue.
    void taken(const std::filesystem::path& path);
    /// `path` could not be opened or stacked: off the queue, and not queued again until it
    /// changes, or `alsoWhenChanged` (the folder its stacks could not be written into) does.
    void failed(const std::filesystem::path& path,
                const std::filesystem::path& alsoWhenChanged = {});

private:
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        friend auto operator<=>(const FileId&, const FileId&) = default;
    };
    struct Look {
        std::uintmax_t size = 0;
        std::int64_t modified = 0;  // ns
        std::int64_t changed = 0;   // ns: permissions count as a change
        friend bool operator==(const Look&, const Look&) = default;
    };
    struct Stat {
        FileId id;
        Look look;
    };
    struct Seen {
        // Queued again only once the file, or `other`, no longer looks like this.
        bool held = false;
        Look look;
        std::filesystem::path other;
        std::optional<Look> otherLook;
    };
    struct Entry {
        std::filesystem::path path;
        FileId id;
        std::optional<Look> look;  // at the last check
        Clock::time_point unchangedSince{};
    };

    [[nodiscard]] static std::optional<Stat> statOf(const std::filesystem::path& path);
    /// The look of any file or folder (a folder's size counts as 0).
    [[nodiscard]] static std::optional<Look> lookOf(const std::filesystem::path& path);
    [[nodiscard]] bool stillHeld(const Seen& seen, const Look& look) const;
    void remove(const FileId& id);
    /// Every recording file directly in `folder` with its identity and look; a folder that
    /// cannot be read has none.
    static std::vector<std::pair<Stat, std::filesystem::path>> recordingsIn(
        const std::filesystem::path& folder);

    mutable std::mutex lock_;
    std::deque<Entry> queue_;
    std::map<FileId, Seen> seen_;
    Clock::duration incompleteWait_ = std::chrono::seconds(60);
};

/// What a recording's header announces that the file does not hold: "its header announces
/// 100 frames, the file holds 30" for a SER, the like for an AVI; empty when it is complete
/// or says nothing of its length.
[[nodiscard]] std::string incompleteRecording(const std::filesystem::path& path);

}  // namespace orvanta::app
