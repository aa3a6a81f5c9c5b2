/*
 * Keeps a queue of new SER and AVI recordings from a watched folder and hands out its head once
 * the file has stopped changing. A scan puts files into the queue, repeated readiness checks let
 * them settle, and the caller then reports the head as taken or failed, which removes it. A second
 * table, keyed by device and inode, outlives the queue entries and decides whether a later scan
 * may queue a file again. The header check at the top has no state of its own; it only supplies
 * the reason for waiting longer and the warning text.
 */
#include "app/folder_monitor.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "sources/ser_header.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which bytes above 127 become where char is signed.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only the last extension counts, and it need only contain the text: "a.ser2" matches,
// "a.ser.part" does not.
bool isRecordingName(const fs::path& file) {
    const std::string extension = lowerCase(file.extension().string());
    return extension.find(".ser") != std::string::npos ||
           extension.find(".avi") != std::string::npos;
}

// The seconds are widened before the multiplication so that the product is formed in 64 bits.
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The first `N` bytes of `path`, or nothing when it is shorter or cannot be read.
template <std::size_t N>
std::optional<std::array<std::byte, N>> headOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<std::byte, N> bytes{};
    if (!in.read(reinterpret_cast<char*>(bytes.data()), N)) return std::nullopt;
    return bytes;
}

}  // namespace

std::string incompleteRecording(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return {};
    const std::string extension = lowerCase(path.extension().string());
    if (extension == ".ser") {
        const auto head = headOf<sources::kSerHeaderSize>(path);
        if (!head) return {};
        const sources::TSerHeader header = sources::decodeSerHeader(*head);
        // A header of no camera (garbage, another kind of file) announces nothing: the reader
        // will say what is wrong with it.
        const auto plausible = [](std::int32_t value, std::int32_t most) {
            return value >= 1 && value <= most;
        };
        // Beyond spotting garbage, this keeps zero dimensions and depths away from the division by
        // the frame size below.
        if (!plausible(header.ImageWidth, 65536) || !plausible(header.ImageHeight, 65536) ||
            !plausible(header.PixelDepth, 16) || header.FrameCount <= 0) {
            return {};
        }
        const std::int64_t frameBytes = sources::serFrameBytes(header);
        const auto payload =
            static_cast<std::int64_t>(size) - static_cast<std::int64_t>(sources::kSerHeaderSize);
        // The division rounds down, so a half-written last frame is not counted: room for 30.5
        // frames gives 30. The size was read before the header, so a file growing in between can
        // give a negative payload, which counts as 0.
        const std::int64_t held = std::max<std::int64_t>(payload, 0) / frameBytes;
        if (held >= header.FrameCount) return {};
        return "its header announces " + std::to_string(header.FrameCount) +
               " frames, the file holds " + std::to_string(held);
    }
    if (extension == ".avi") {
        // The first RIFF list's length: a file shorter than that was cut short (later RIFF
        // lists of a large AVI follow it).
        const auto head = headOf<8>(path);
        if (!head || std::memcmp(head->data(), "RIFF", 4) != 0) return {};
        // The RIFF length leaves out the tag and the length field itself, 8 bytes together: a
        // field of 1000 means 1008 bytes. The sum is made in 64 bits because a field near 4 GiB
        // would wrap in 32.
        const std::uint64_t riff = 8 + static_cast<std::uint64_t>(loadLE32(head->data() + 4));
        if (size >= riff) return {};
        return "its header announces " + std::to_string(riff) + " bytes, the file holds " +
               std::to_string(size);
    }
    // Extensions that a scan accepts but that are not exactly ".ser" or ".avi" end here, with no
    // header check.
    return {};
}

// stat follows symbolic links, so a link has the identity and look of its target. Folders and
// devices give nothing, even when named like a recording.
std::optional<FolderMonitor::Stat> FolderMonitor::statOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Stat{{info.st_dev, info.st_ino},
                {static_cast<std::uintmax_t>(info.st_size), nanoseconds(info.st_mtim),
                 nanoseconds(info.st_ctim)}};
}

std::vector<std::pair<FolderMonitor::Stat, fs::path>> FolderMonitor::recordingsIn(
    const fs::path& folder) {
    std::vector<std::pair<Stat, fs::path>> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // The error code forms report failure without throwing. An error partway ends the loop and
    // keeps what was found so far.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        if (!isRecordingName(path)) continue;
        if (const auto stat = statOf(path)) found.emplace_back(*stat, path);
    }
    return found;
}

std::optional<FolderMonitor::Look> FolderMonitor::lookOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return Look{S_ISREG(info.st_mode) ? static_cast<std::uintmax_t>(info.st_size) : 0,
                nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

bool FolderMonitor::stillHeld(const Seen& seen, const Look& look) const {
    if (!seen.held || seen.look != look) return false;
    // Two empty looks compare equal: a folder that was missing at the failure and is still missing
    // keeps the file held, and its appearance releases it.
    return seen.other.empty() || lookOf(seen.other) == seen.otherLook;
}

std::size_t FolderMonitor::scan(const fs::path& folder, fs::file_time_type threshold) {
    std::lock_guard guard(lock_);
    std::vector<std::pair<Stat, fs::path>> found;
    std::set<FileId> present;
    for (auto& [stat, path] : recordingsIn(folder)) {
        // Noted before the threshold test, so that a file too old to be queued still counts as
        // present and its record is not forgotten below.
        present.insert(stat.id);
        std::error_code error;
        if (fs::last_write_time(path, error) <= threshold || error) continue;
        if (const auto known = seen_.find(stat.id); known != seen_.end()) {
            // A queued file renamed meanwhile is followed under its new name.
            for (Entry& entry : queue_) {
                if (entry.id == stat.id) entry.path = path;
            }
            // A record that is not held means the file was queued before, so further growth does
            // not queue it twice. The same rule queues a file with two names in the folder once.
            if (!known->second.held || stillHeld(known->second, stat.look)) continue;
            known->second = {};  // changed since it failed: worth a try
        } else {
            seen_[stat.id] = {};
        }
        found.emplace_back(stat, std::move(path));
    }
    // A file that is gone is forgotten, so that one made later under the same identity
    // counts as new.
    std::erase_if(seen_, [&](const auto& item) {
        return !present.contains(item.first) &&
               std::none_of(queue_.begin(), queue_.end(),
                            [&](const Entry& entry) { return entry.id == item.first; });
    });
    // Oldest first, as they were recorded.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.look.modified != b.first.look.modified
                   ? a.first.look.modified < b.first.look.modified
                   : a.second < b.second;
    });
    // The look starts empty, so settling is counted from the first readiness check and not from
    // the scan.
    for (auto& [stat, path] : found) queue_.push_back({std::move(path), stat.id, std::nullopt, {}});
    return found.size();
}

void FolderMonitor::ignorePresent(const fs::path& folder) {
    std::lock_guard guard(lock_);
    for (const auto& [stat, path] : recordingsIn(folder)) {
        // Held with its present look: a capture still growing differs at the next scan and is then
        // queued if it is later than the threshold.
        seen_[stat.id] = {true, stat.look, {}, std::nullopt};
    }
}

void FolderMonitor::clearQueue() {
    std::lock_guard guard(lock_);
    queue_.clear();
}

std::size_t FolderMonitor::queueLength() const {
    std::lock_guard guard(lock_);
    return queue_.size();
}

void FolderMonitor::setIncompleteWait(Clock::duration wait) {
    std::lock_guard guard(lock_);
    incompleteWait_ = wait;
}

std::optional<ReadyRecording> FolderMonitor::nextReady(Clock::duration settle,
                                                       Clock::time_point now) {
    std::lock_guard guard(lock_);
    // Every entry is looked at, not only the head, so that the ones behind it have settled
    // by the time their turn comes.
    for (auto entry = queue_.begin(); entry != queue_.end();) {
        const auto stat = statOf(entry->path);
        if (!stat) {
            std::error_code missing;
            if (!fs::exists(entry->path, missing) && !missing) {
                entry = queue_.erase(entry);  // gone: dropped without a word
                continue;
            }
            // The next successful look then differs from the empty one and restarts the settling
            // time.
            entry->look.reset();  // not readable now: looked at again at the next check
        } else if (entry->look != stat->look) {
            entry->look = stat->look;
            entry->unchangedSince = now;
        }
        ++entry;
    }
    if (queue_.empty()) return std::nullopt;
    const Entry& head = queue_.front();
    // The equality test makes a second, later look necessary even when `settle` is 0. With 5
    // seconds and a first look at 0, the head is refused at 3 and passes at 5 if unchanged. A head
    // that is not ready holds back those behind it.
    if (!head.look || head.unchangedSince == now || now - head.unchangedSince < settle) {
        return std::nullopt;
    }
    // A capture that paused: the header says more is coming. It is waited for, up to a limit.
    std::string warning = incompleteRecording(head.path);
    // Both waits run from the same moment and are not added up. With the default 60 seconds, a
    // file holding 30 of 100 announced frames is refused at 59 and returned with the warning at
    // 60; any change to it starts the count again.
    if (!warning.empty() && now - head.unchangedSince < incompleteWait_) return std::nullopt;
    return ReadyRecording{head.path, std::move(warning)};
}

void FolderMonitor::taken(const fs::path& path) {
    std::lock_guard guard(lock_);
    // Removal goes by identity while the file can be found, and by path otherwise. The seen record
    // stays, so later scans do not queue the file again.
    if (const auto stat = statOf(path)) {
        remove(stat->id);
    } else {
        std::erase_if(queue_, [&](const Entry& entry) { return entry.path == path; });
    }
}

void FolderMonitor::failed(const fs::path& path, const fs::path& alsoWhenChanged) {
    std::lock_guard guard(lock_);
    const auto stat = statOf(path);
    if (!stat) {
        std::erase_if(queue_, [&](const Entry& entry) { return entry.path == path; });
        return;
    }
    // The looks are taken now, after the failure, and are what later scans compare against. A file
    // that has vanished has no look to compare, hence the early return above.
    seen_[stat->id] = {true, stat->look, alsoWhenChanged,
                       alsoWhenChanged.empty() ? std::nullopt : lookOf(alsoWhenChanged)};
    remove(stat->id);
}

// Expects the caller to hold the lock; std::mutex is not recursive, so locking here would
// deadlock.
void FolderMonitor::remove(const FileId& id) {
    std::erase_if(queue_, [&](const Entry& entry) { return entry.id == id; });
}

}  // namespace orvanta::app
