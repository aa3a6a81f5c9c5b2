#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::app {

/// Makes sure stacks can be written into `folder`: it is made (with the folders above it)
/// when missing and must then be a folder the program may write into. Returns why not
/// ("Could not create the folder ...: reason", "Cannot write into the folder ...: reason"),
/// or empty.
[[nodiscard]] std::string prepareOutputFolder(const std::filesystem::path& folder);

/// Where the stacks of a recording go and the name they begin with.
struct StackTarget {
    std::filesystem::path folder;
    std::string base;
    friend bool operator==(const StackTarget&, const StackTarget&) = default;
};

/// The target of a recording named on purpose and opened on its own (a video, a folder of
/// images or a single image), with `outputFolder` instead of the folder the opening chooses
/// when it is not empty; nothing for a path that is not there.
[[nodiscard]] std::optional<StackTarget> stackTarget(const std::filesystem::path& recording,
                                                     const std::filesystem::path& outputFolder);

/// The first two recordings (by index) whose stacks would get the same names in the same
/// folder, each opened on its own: one run would overwrite the other's results.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> sameStackNames(
    const std::vector<std::filesystem::path>& recordings,
    const std::filesystem::path& outputFolder);

}  // namespace orvanta::app
