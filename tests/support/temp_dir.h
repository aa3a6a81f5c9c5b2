#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it when
/// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    /// Writes `content` to the file `name` inside the folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;
    /// The whole content of a file, or an empty string when it does not exist.
    [[nodiscard]] static std::string read(const std::filesystem::path& file);

private:
    std::filesystem::path path_;
};

/// The names in `folder` (not in its sub-folders), sorted; hidden ones included, so a
/// temporary left behind shows.
[[nodiscard]] std::vector<std::string> fileNames(const std::filesystem::path& folder);

/// The names in `folder` that are temporaries of the program's writers: empty once every
/// write has ended.
[[nodiscard]] std::vector<std::string> temporariesIn(const std::filesystem::path& folder);

}  // namespace orvanta::testing
