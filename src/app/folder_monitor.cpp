#include "app/folder_monitor.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isRecordingName(const fs::path& file) {
    const std::string extension = lowerCase(file.extension().string());
    return extension.find(".ser") != std::string::npos ||
           extension.find(".avi") != std::string::npos;
}

}  // namespace

std::string monitoredName(const fs::path& path) {
    const std::string text = path.string();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return lowerCase(text.substr(first, last - first + 1));
}

std::vector<std::pair<FolderMonitor::Look, fs::path>> FolderMonitor::recordingsIn(
    const fs::path& folder) {
    std::vector<std::pair<Look, fs::path>> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code ignored;
        if (!entry.is_regular_file(ignored) || !isRecordingName(entry.path())) continue;
        const Look look{entry.file_size(ignored), entry.last_write_time(ignored)};
        if (!ignored) found.emplace_back(look, entry.path());
    }
    return found;
}

std::size_t FolderMonitor::scan(const fs::path& folder, fs::file_time_type threshold) {
    std::lock_guard guard(lock_);
    std::vector<std::pair<Look, fs::path>> found;
    for (auto& [look, path] : recordingsIn(folder)) {
        if (look.time <= threshold) continue;
        const std::string name = monitoredName(path);
        if (const auto held = untilChanged_.find(name); held != untilChanged_.end()) {
            if (held->second == look) continue;
            untilChanged_.erase(held);  // written again since: worth a try
        } else if (!seen_.insert(name).second) {
            continue;
        }
        // The name as it is on disk: Linux file names differ by case.
        found.emplace_back(look, std::move(path));
    }
    // Oldest first, as they were recorded.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.time != b.first.time ? a.first.time < b.first.time : a.second < b.second;
    });
    for (auto& [look, path] : found) queue_.push_back({std::move(path), std::nullopt, {}});
    return found.size();
}

void FolderMonitor::ignorePresent(const fs::path& folder) {
    std::lock_guard guard(lock_);
    for (const auto& [look, path] : recordingsIn(folder)) {
        const std::string name = monitoredName(path);
        seen_.insert(name);
        untilChanged_[name] = look;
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

std::optional<fs::path> FolderMonitor::nextReady(Clock::duration settle, Clock::time_point now) {
    std::lock_guard guard(lock_);
    // Every entry is looked at, not only the head, so that the ones behind it have settled
    // by the time their turn comes.
    for (auto entry = queue_.begin(); entry != queue_.end();) {
        std::error_code error;
        const Look look{fs::file_size(entry->path, error), fs::last_write_time(entry->path, error)};
        if (error) {
            std::error_code missing;
            if (!fs::exists(entry->path, missing) && !missing) {
                entry = queue_.erase(entry);  // gone: dropped without a word
                continue;
            }
            entry->look.reset();  // not readable now: looked at again at the next check
        } else if (entry->look != look) {
            entry->look = look;
            entry->unchangedSince = now;
        }
        ++entry;
    }
    if (queue_.empty()) return std::nullopt;
    const Entry& head = queue_.front();
    if (!head.look || head.unchangedSince == now || now - head.unchangedSince < settle) {
        return std::nullopt;
    }
    return head.path;
}

void FolderMonitor::taken(const fs::path& path) {
    std::lock_guard guard(lock_);
    remove(path);
}

void FolderMonitor::failed(const fs::path& path) {
    std::lock_guard guard(lock_);
    std::error_code error;
    Look look{fs::file_size(path, error), fs::last_write_time(path, error)};
    if (!error) untilChanged_[monitoredName(path)] = look;
    remove(path);
}

void FolderMonitor::remove(const fs::path& path) {
    std::erase_if(queue_, [&](const Entry& entry) { return entry.path == path; });
}

}  // namespace orvanta::app
