/*
 * Holds a settings file as an ordered list of sections with ordered entries, so that unknown keys
 * and comments survive a load and save. Parsing fills the list, the typed readers go through one
 * lookup and fall back on the caller's default, and the typed writers turn their value into text
 * for WriteString. Changes stay in memory until save is called.
 */
#include "app/ini_file.h"

#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

#include "base/atomic_file.h"
#include "base/number_text.h"
#include "base/text.h"

namespace orvanta::app {

IniFile IniFile::load(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // The size is checked before anything is read, so an oversized file costs no memory. The same
    // test catches a missing file, whose size query sets the error.
    if (error || size > kMaxFileBytes) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse(text);
}

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    // Takes the lines before the first header, and ensures that back() below has a section to
    // return.
    ini.sections_.push_back(Section{});
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a line break; then the whole rest is removed and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view trimmed = trimBlanks(line);
        if (trimmed.size() >= 2 && trimmed.front() == '[') {
            const auto close = trimmed.find(']');
            // Text after the bracket is dropped. A line with no closing bracket falls through and
            // is treated like any other line.
            if (close != std::string_view::npos) {
                ini.sections_.push_back(
                    Section{std::string(trimBlanks(trimmed.substr(1, close - 1))), {}});
                continue;
            }
        }
        // Only the first equals sign splits, so "a=b=c" gives key "a" and value "b=c".
        const auto equals = trimmed.find('=');
        const bool comment = !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
        // Such lines are stored under an empty key, which lookups skip and text() writes back as
        // they are. A comment like "; a=b" thus does not become a setting. Blank lines are not
        // stored.
        if (equals == std::string_view::npos || equals == 0 || comment) {
            if (!trimmed.empty())
                ini.sections_.back().entries.push_back({{}, std::string(trimmed)});
            continue;
        }
        ini.sections_.back().entries.push_back(
            {std::string(trimBlanks(trimmed.substr(0, equals))),
             std::string(trimBlanks(trimmed.substr(equals + 1)))});
    }
    return ini;
}

// The first match in file order wins. If a section name occurs twice, the later one is still
// searched when the first lacks the key. The pointer refers into the entries, so it must not be
// kept across a write.
const std::string* IniFile::find(std::string_view section, std::string_view key) const {
    for (const Section& s : sections_) {
        if (s.name.empty() || !equalsIgnoringCase(s.name, section)) continue;
        for (const Entry& e : s.entries) {
            if (!e.key.empty() && equalsIgnoringCase(e.key, key)) return &e.value;
        }
    }
    return nullptr;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    return find(section, key) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& fallback) const {
    const std::string* value = find(section, key);
    // A key present with an empty value returns the empty text, not the fallback.
    return value ? *value : fallback;
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t fallback) const {
    const std::string* value = find(section, key);
    if (!value) return fallback;
    return parseInteger(*value).value_or(fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    // The default passes through as 1 or 0, so text that is no integer yields it as well.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double fallback) const {
    const std::string* value = find(section, key);
    if (!value) return fallback;
    return parseReal(*value).value_or(fallback);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Line breaks in a value would split it into lines of their own.
    std::string clean;
    for (char c : value) clean += (c == '\n' || c == '\r') ? ' ' : c;
    // A default-made or failed-to-load document has no sections; the nameless one is added to keep
    // it first.
    if (sections_.empty()) sections_.push_back(Section{});
    Section* target = nullptr;
    // Only the first section of that name is changed. A key that exists just in a later duplicate
    // is added here, and find then meets the new value first.
    for (Section& s : sections_) {
        if (!s.name.empty() && equalsIgnoringCase(s.name, section)) {
            target = &s;
            break;
        }
    }
    if (target == nullptr) {
        sections_.push_back(Section{std::string(section), {}});
        // Taken after push_back, which may move the sections.
        target = &sections_.back();
    }
    for (Entry& e : target->entries) {
        if (!e.key.empty() && equalsIgnoringCase(e.key, key)) {
            // Replaces the value in place, so the entry keeps its position and the spelling of its
            // key.
            e.value = clean;
            return;
        }
    }
    target->entries.push_back({std::string(key), clean});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    WriteString(section, key, formatReal(value));
}

std::string IniFile::text() const {
    std::string out;
    for (const Section& s : sections_) {
        if (!s.name.empty()) {
            // Separates sections by a blank line, except when the header opens the text.
            if (!out.empty()) out += '\n';
            out += '[' + s.name + "]\n";
        }
        for (const Entry& e : s.entries) {
            out += e.key.empty() ? e.value : e.key + '=' + e.value;
            out += '\n';
        }
    }
    return out;
}

std::error_code IniFile::save(const std::filesystem::path& file) const {
    AtomicFile out(file, {.mode = 0644});
    if (!out.isOpen()) return out.error();
    // Kept in a variable because the span passed to write only views its bytes.
    const std::string content = text();
    if (const std::error_code error = out.write(std::as_bytes(std::span(content)))) return error;
    // Reached only after a complete write; an error before this returns without committing.
    return out.commit();
}

}  // namespace orvanta::app
