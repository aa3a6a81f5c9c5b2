#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvanta::app {

/// A settings file of [sections] and key=value lines, held in memory. Sections and keys
/// compare without regard to case; entries the program does not know are kept and written
/// back in place. Reading never fails: malformed lines are ignored and a value that does
/// not parse yields the caller's default.
class IniFile {
public:
    /// Files larger than this are not settings files; they read as empty.
    static constexpr std::uintmax_t kMaxFileBytes = 4u << 20;

    IniFile() = default;
    /// Loads `file`; a missing or unreadable file gives an empty document.
    [[nodiscard]] static IniFile load(const std::filesystem::path& file);
    [[nodiscard]] static IniFile parse(std::string_view text);

    [[nodiscard]] bool hasKey(std::string_view section, std::string_view key) const;
    [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                         const std::string& fallback) const;
    [[nodiscard]] std::int32_t ReadInteger(std::string_view section, std::string_view key,
                                           std::int32_t fallback) const;
    /// True when the stored integer is not 0.
    [[nodiscard]] bool ReadBool(std::string_view section, std::string_view key,
                                bool fallback) const;
    [[nodiscard]] double ReadFloat(std::string_view section, std::string_view key,
                                   double fallback) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void WriteFloat(std::string_view section, std::string_view key, double value);

    [[nodiscard]] std::string text() const;
    /// Writes the document to a temporary file beside `file` and renames it over `file`,
    /// so an interrupted write never leaves a half-written settings file. Returns why the
    /// file could not be written (the old file then stays as it was), or no error.
    [[nodiscard]] std::error_code save(const std::filesystem::path& file) const;

private:
    struct Entry {
        std::string key;  // empty for a line that is kept verbatim (comments, blank lines)
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const std::string* find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;  // the first one has no name: lines before any header
};

}  // namespace orvanta::app
