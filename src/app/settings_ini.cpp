#include "app/settings_ini.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

#include "session/settings_fields.h"

namespace orvanta::app {
namespace {

constexpr std::int32_t kMainWindowProbe = 300;
constexpr std::int32_t kFrameViewProbe = 200;
constexpr std::int32_t kDynamicCogSlider = 5;

// Reads a stored field from its section; a missing key or a value that does not parse gives
// the field's value in `fallback`.
void readField(const IniFile& ini, session::TSessionSettings& s,
               const session::SettingsField& field, const session::TSessionSettings& fallback) {
    std::visit(
        [&](auto member) {
            using Value = std::remove_cvref_t<decltype(s.*member)>;
            auto& value = s.*member;
            const Value& missing = fallback.*member;
            if constexpr (std::is_same_v<Value, bool>) {
                value = ini.ReadBool(field.section, field.name, missing);
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                value = ini.ReadInteger(field.section, field.name, missing);
            } else if constexpr (std::is_same_v<Value, double>) {
                value = ini.ReadFloat(field.section, field.name, missing);
            } else {
                value = ini.ReadString(field.section, field.name, missing);
            }
        },
        field.member);
}

void writeField(IniFile& ini, const session::TSessionSettings& s,
                const session::SettingsField& field) {
    std::visit(
        [&](auto member) {
            using Value = std::remove_cvref_t<decltype(s.*member)>;
            const Value& value = s.*member;
            if constexpr (std::is_same_v<Value, bool>) {
                ini.WriteBool(field.section, field.name, value);
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                ini.WriteInteger(field.section, field.name, value);
            } else if constexpr (std::is_same_v<Value, double>) {
                ini.WriteFloat(field.section, field.name, value);
            } else {
                ini.WriteString(field.section, field.name, value);
            }
        },
        field.member);
}

std::string existingFolderOr(const std::string& folder, const std::filesystem::path& fallback) {
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) return folder;
    return fallback.string();
}

}  // namespace

bool positionOnSomeWorkArea(std::int32_t x, std::int32_t y, std::int32_t probeX,
                            const std::vector<ScreenRect>& workAreas) {
    for (const ScreenRect& area : workAreas) {
        // 64-bit sums: stored positions come from a hand-editable file.
        const std::int64_t px = std::int64_t{x} + probeX;
        if (area.top < std::int64_t{y} + 5 && std::int64_t{y} + 200 < area.bottom &&
            area.left < px && px < area.right) {
            return true;
        }
    }
    return false;
}

void ReadINI(const IniFile& ini, session::TSessionSettings& s, const IniEnvironment& env) {
    // What a missing key reads as: the record's defaults, except where the controls start
    // elsewhere when the file says nothing.
    session::TSessionSettings fallback;
    fallback.multithreading = env.processorCount;
    fallback.tif_uncompressed = true;
    fallback.png = true;
    for (const session::SettingsField& field : session::settingsFields()) {
        if (!field.section.empty()) readField(ini, s, field, fallback);
    }

    // A frame view without a stored position (or with one that does not parse) opens beside
    // the main window.
    constexpr auto kUnread = std::numeric_limits<std::int32_t>::min();
    if (ini.ReadInteger("Position", "frame_left", kUnread) == kUnread) {
        s.frame_left =
            static_cast<std::int32_t>(std::int64_t{s.main_left} + env.mainWindowWidth + 10);
    }
    if (ini.ReadInteger("Position", "frame_top", kUnread) == kUnread) s.frame_top = s.main_top;
    if (!env.workAreas.empty()) {
        if (!positionOnSomeWorkArea(s.main_left, s.main_top, kMainWindowProbe, env.workAreas)) {
            s.main_left = 0;
            s.main_top = 0;
        }
        if (!positionOnSomeWorkArea(s.frame_left, s.frame_top, kFrameViewProbe, env.workAreas)) {
            s.frame_left = env.mainWindowWidth + 10;
            s.frame_top = 0;
        }
    }

    // Two radio buttons: the edge estimator, once chosen, clears the gradient one. A file
    // that clears both gets the gradient estimator rather than none.
    s.gradient = !s.edge;
    // "Expand" and "Cropped" are radio buttons; "Expand" wins, and stands when neither is set.
    s.radioSurfaceSizeMaximum = s.radioSurfaceSizeMaximum || !s.radioSurfaceSize100;
    s.radioSurfaceSize100 = !s.radioSurfaceSizeMaximum;
    if (!s.rememberSize) {
        s.prefWidth = session::defaultSettings().prefWidth;
        s.prefHeight = session::defaultSettings().prefHeight;
    }
    // Surface counts only without Planet, the star field only without Surface; the stored
    // mode comes with what choosing it sets (the estimator read above included).
    s.Surface = !s.Planet && s.Surface;
    s.Deepsky = !s.Surface && s.Deepsky;
    session::chooseRecordingType(s, session::recordingType(s));
    // With a dynamic background the manual slider is hidden and parked at 5.
    if (s.CogDynamic) s.CogThreshold = kDynamicCogSlider;

    // The TIF variants are a chain of exclusive menu items: a later item read as set
    // replaces an earlier one, so a file without them selects the 32-bit float variant.
    s.tif_lzw = !s.tif_uncompressed && s.tif_lzw;
    s.tif_32_channel = !s.tif_lzw && s.tif_32_channel;
    if (s.tif_32_channel) s.tif_uncompressed = false;
    if (!s.tif_uncompressed && !s.tif_lzw && !s.tif_32_channel) s.tif_uncompressed = true;
    // The format: TIF, else PNG, else FIT.
    s.png = !s.tif && s.png;
    s.fit = !s.tif && !s.png;

    s.avi = existingFolderOr(s.avi, env.programFolder);
    s.kernel = existingFolderOr(s.kernel, env.programFolder);

    session::clampSettingsToRanges(s, env.processorCount);
}

SettingsFileText readSettingsFile(const std::filesystem::path& file) {
    SettingsFileText result;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) return result;
    const auto refuse = [&](const std::string& why) {
        result.problem = "settings file " + file.string() + " " + why + ": using the defaults";
        return result;
    };
    if (error) return refuse("cannot be read: " + error.message());
    if (std::filesystem::is_directory(status)) return refuse("is a folder");
    // Reading a FIFO or a device could wait for ever.
    if (!std::filesystem::is_regular_file(status)) return refuse("is not a regular file");
    const auto size = std::filesystem::file_size(file, error);
    if (error) return refuse("cannot be read: " + error.message());
    if (size > IniFile::kMaxFileBytes) return refuse("is larger than 4 MB");
    std::ifstream in(file, std::ios::binary);
    if (!in) return refuse("cannot be read: " + std::generic_category().message(errno));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return refuse("cannot be read: " + std::generic_category().message(errno));
    // Editors that write a byte-order mark would otherwise cost the first section.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
    result.text = std::move(text);
    return result;
}

std::string ReadINI(const std::filesystem::path& file, session::TSessionSettings& settings,
                    const IniEnvironment& environment) {
    const SettingsFileText read = readSettingsFile(file);
    ReadINI(IniFile::parse(read.text), settings, environment);
    return read.problem;
}

void WriteINI(IniFile& ini, const session::TSessionSettings& s, const IniEnvironment& env) {
    // The output size is kept only when it was chosen for a planet with the sliders at hand.
    const bool keepSize = s.rememberSize && env.sizeSlidersEnabled && s.Planet;
    for (const session::SettingsField& field : session::settingsFields()) {
        if (field.section.empty() || field.readOnly) continue;
        const auto* integer = std::get_if<std::int32_t session::TSessionSettings::*>(&field.member);
        if (integer != nullptr && (*integer == &session::TSessionSettings::prefWidth ||
                                   *integer == &session::TSessionSettings::prefHeight)) {
            if (keepSize) writeField(ini, s, field);
        } else if (integer != nullptr && *integer == &session::TSessionSettings::buffering) {
            // Only the two menu modes are written back; the very-low-memory mode is hand-set.
            ini.WriteInteger(field.section, field.name, s.buffering == session::kBuffering ? 1 : 0);
        } else {
            writeField(ini, s, field);
        }
    }
}

std::string WriteINI(const std::filesystem::path& file, const session::TSessionSettings& settings,
                     const IniEnvironment& environment) {
    // A file that could not be read is not replaced: its entries would be lost.
    const SettingsFileText read = readSettingsFile(file);
    if (!read.problem.empty()) {
        constexpr std::string_view kDefaults = ": using the defaults";
        std::string problem = read.problem;
        if (problem.ends_with(kDefaults)) problem.resize(problem.size() - kDefaults.size());
        return problem + ": not replaced, so its entries stay";
    }
    IniFile ini = IniFile::parse(read.text);
    WriteINI(ini, settings, environment);
    if (const std::error_code error = ini.save(file)) {
        return "settings file " + file.string() + " cannot be written: " + error.message();
    }
    return {};
}

}  // namespace orvanta::app
