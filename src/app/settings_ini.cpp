#include "app/settings_ini.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "session/settings_fields.h"

namespace orvanta::app {
namespace {

constexpr const char* kEdgeKeys[] = {"topleft", "top",        "topright", "left",
                                     "right",   "bottomleft", "bottom",   "bottomright"};

bool session::TSessionSettings::*const kEdgeFields[] = {
    &session::TSessionSettings::topleft,  &session::TSessionSettings::top,
    &session::TSessionSettings::topright, &session::TSessionSettings::left,
    &session::TSessionSettings::right,    &session::TSessionSettings::bottomleft,
    &session::TSessionSettings::bottom,   &session::TSessionSettings::bottomright};

std::int32_t session::TSessionSettings::*const kAtFrame[] = {
    &session::TSessionSettings::atFrame1, &session::TSessionSettings::atFrame2,
    &session::TSessionSettings::atFrame3, &session::TSessionSettings::atFrame4};
std::int32_t session::TSessionSettings::*const kAtPercentage[] = {
    &session::TSessionSettings::atPercentage1, &session::TSessionSettings::atPercentage2,
    &session::TSessionSettings::atPercentage3, &session::TSessionSettings::atPercentage4};

struct SendStackProgram {
    std::string session::TSessionSettings::*program;
    std::string session::TSessionSettings::*arguments;
    const char* number;
};
constexpr SendStackProgram kSendStackPrograms[] = {
    {&session::TSessionSettings::sendStackProgram1, &session::TSessionSettings::sendStackArguments1,
     "1"},
    {&session::TSessionSettings::sendStackProgram2, &session::TSessionSettings::sendStackArguments2,
     "2"}};

constexpr std::int32_t kMainWindowProbe = 300;
constexpr std::int32_t kFrameViewProbe = 200;
constexpr std::int32_t kDynamicCogSlider = 5;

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
    const session::TSessionSettings defaults;

    s.main_left = ini.ReadInteger("Position", "main_left", 0);
    s.main_top = ini.ReadInteger("Position", "main_top", 0);
    s.frame_left = ini.ReadInteger(
        "Position", "frame_left",
        static_cast<std::int32_t>(std::int64_t{s.main_left} + env.mainWindowWidth + 10));
    s.frame_top = ini.ReadInteger("Position", "frame_top", s.main_top);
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

    s.udShiftIncrement = ini.ReadInteger("Scaling", "udShiftIncrement", defaults.udShiftIncrement);

    // Two radio buttons: the edge estimator, once chosen, clears the gradient one. A file
    // that clears both gets the gradient estimator rather than none.
    s.gradient = ini.ReadBool("Quality", "gradient", defaults.gradient);
    s.gradientScale = ini.ReadInteger("Quality", "gradientScale", defaults.gradientScale);
    s.edge = ini.ReadBool("Quality", "edge", defaults.edge);
    s.gradient = !s.edge;
    for (std::size_t i = 0; i < std::size(kEdgeKeys); ++i) {
        s.*kEdgeFields[i] = ini.ReadBool("Edge", kEdgeKeys[i], true);
    }

    s.UtlraSmoothMAP_recombination = ini.ReadBool("Settings", "UtlraSmoothMAP_recombination",
                                                  defaults.UtlraSmoothMAP_recombination);
    s.TurnOffMisformedFrames =
        ini.ReadBool("Settings", "TurnOffMisformedFrames", defaults.TurnOffMisformedFrames);
    s.DiscardWorstGlobalQuality =
        ini.ReadBool("Settings", "DiscardWorstGlobalQuality", defaults.DiscardWorstGlobalQuality);
    // "Expand" and "Cropped" are radio buttons; "Expand" wins, and stands when neither is set.
    const bool size100 = ini.ReadBool("Settings", "radioSurfaceSize100", false);
    const bool sizeMaximum = ini.ReadBool("Settings", "radioSurfaceSizeMaximum", true);
    s.radioSurfaceSizeMaximum = sizeMaximum || !size100;
    s.radioSurfaceSize100 = !s.radioSurfaceSizeMaximum;
    s.rememberSize = ini.ReadBool("Settings", "rememberSize", defaults.rememberSize);
    s.prefWidth = s.rememberSize ? ini.ReadInteger("Settings", "prefWidth", defaults.prefWidth)
                                 : defaults.prefWidth;
    s.prefHeight = s.rememberSize ? ini.ReadInteger("Settings", "prefHeight", defaults.prefHeight)
                                  : defaults.prefHeight;
    s.ReplaceAPGrid = ini.ReadBool("Settings", "ReplaceAPGrid", defaults.ReplaceAPGrid);
    s.AutoReferenceSize = ini.ReadBool("Settings", "AutoReferenceSize", defaults.AutoReferenceSize);
    s.MAP_Background_threshold =
        ini.ReadInteger("Settings", "MAP_Background_threshold", defaults.MAP_Background_threshold);
    s.MAP_AP_size = ini.ReadInteger("Settings", "MAP_AP_size", defaults.MAP_AP_size);
    s.RefineSuperPixel = ini.ReadBool("Settings", "RefineSuperPixel", defaults.RefineSuperPixel);
    s.normalizeStack = ini.ReadBool("Settings", "normalizeStack", defaults.normalizeStack);
    s.normalizeStackBrightness =
        ini.ReadInteger("Settings", "normalizeStackBrightness", defaults.normalizeStackBrightness);
    s.multithreading = ini.ReadInteger("Settings", "multithreading", env.processorCount);
    s.buffering = ini.ReadInteger("Settings", "buffering", defaults.buffering);
    s.color = ini.ReadInteger("Settings", "color", defaults.color);
    s.folders = ini.ReadBool("Settings", "folders", defaults.folders);
    s.simple_filename = ini.ReadBool("Settings", "simple_filename", defaults.simple_filename);
    s.maxWidth = ini.ReadInteger("Settings", "maxWidth", defaults.maxWidth);
    s.maxHeight = ini.ReadInteger("Settings", "maxHeight", defaults.maxHeight);

    s.refCount = ini.ReadInteger("Reference", "refCount", defaults.refCount);

    s.Planet = ini.ReadBool("Stabilization", "Planet", defaults.Planet);
    s.Surface = !s.Planet && ini.ReadBool("Stabilization", "Surface", defaults.Surface);
    s.Deepsky = !s.Surface && ini.ReadBool("Stabilization", "Deepsky", defaults.Deepsky);
    s.MaximumSize = ini.ReadBool("Stabilization", "MaximumSize", defaults.MaximumSize);
    // The stored mode comes with what choosing it sets (the estimator read above included).
    session::chooseRecordingType(s, session::recordingType(s));

    s.CogDynamic = ini.ReadBool("Settings", "CogDynamic", defaults.CogDynamic);
    // With a dynamic background the manual slider is hidden and parked at 5.
    s.CogThreshold = s.CogDynamic
                         ? kDynamicCogSlider
                         : ini.ReadInteger("Settings", "CogThreshold", defaults.CogThreshold);

    s.formAfterStack_PreviewStack = ini.ReadBool("Output", "formAfterStack_PreviewStack", false);
    s.formAfterStack_SendToPhotoshop =
        ini.ReadBool("Output", "formAfterStack_SendToPhotoshop", false);
    s.formAfterStack_SendToRegistax =
        ini.ReadBool("Output", "formAfterStack_SendToRegistax", false);
    for (const auto& [program, arguments, number] : kSendStackPrograms) {
        s.*program =
            ini.ReadString("Output", "sendStackProgram" + std::string(number), defaults.*program);
        s.*arguments = ini.ReadString("Output", "sendStackArguments" + std::string(number),
                                      defaults.*arguments);
    }
    s.automatic_rgb_grayscale =
        ini.ReadBool("Output", "automatic_rgb_grayscale", defaults.automatic_rgb_grayscale);

    // The TIF variants are a chain of exclusive menu items: a later item read as set
    // replaces an earlier one, so a file without them selects the 32-bit float variant.
    s.tif_uncompressed = ini.ReadBool("Output", "tif_uncompressed", true);
    s.tif_lzw = !s.tif_uncompressed && ini.ReadBool("Output", "tif_lzw", false);
    s.tif_32_channel = !s.tif_lzw && ini.ReadBool("Output", "tif_32_channel", true);
    if (s.tif_32_channel) s.tif_uncompressed = false;
    if (!s.tif_uncompressed && !s.tif_lzw && !s.tif_32_channel) s.tif_uncompressed = true;

    s.tif = ini.ReadBool("Output", "tif", true);
    s.png = !s.tif && ini.ReadBool("Output", "png", true);
    s.fit = !s.tif && !s.png;

    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1);
        s.*kAtFrame[i] = ini.ReadInteger("Output", "atFrame" + n, defaults.*kAtFrame[i]);
        s.*kAtPercentage[i] =
            ini.ReadInteger("Output", "atPercentage" + n, defaults.*kAtPercentage[i]);
    }

    s.avi = existingFolderOr(ini.ReadString("Directories", "avi", ""), env.programFolder);
    s.kernel = existingFolderOr(ini.ReadString("Directories", "kernel", ""), env.programFolder);
    s.defaultKernel = ini.ReadString("Output", "defaultKernel", defaults.defaultKernel);
    s.defaultKernelReference =
        ini.ReadString("Output", "defaultKernelReference", defaults.defaultKernelReference);

    s.serMultiplier = ini.ReadInteger("Input", "serMultiplier", defaults.serMultiplier);
    s.saveConvolved = ini.ReadBool("Output", "saveConvolved", defaults.saveConvolved);
    s.checkRGBalign = ini.ReadBool("Output", "checkRGBalign", defaults.checkRGBalign);
    s.blendRawInConvolved =
        ini.ReadInteger("Output", "blendRawInConvolved", defaults.blendRawInConvolved);
    s.FFmpegFiles = ini.ReadString("Input", "FFmpegFiles", defaults.FFmpegFiles);

    s.Active = ini.ReadBool("AltAz", "Active", defaults.Active);
    s.ObjectAltitude = ini.ReadFloat("AltAz", "ObjectAltitude", defaults.ObjectAltitude);
    s.ObjectAzimuth = ini.ReadFloat("AltAz", "ObjectAzimuth", defaults.ObjectAzimuth);
    s.ObserverLatitude = ini.ReadFloat("AltAz", "ObserverLatitude", defaults.ObserverLatitude);
    s.RecordingDuration = ini.ReadFloat("AltAz", "RecordingDuration", defaults.RecordingDuration);
    s.RotationFirstFrame =
        ini.ReadInteger("AltAz", "RotationFirstFrame", defaults.RotationFirstFrame);
    s.RotationLastFrame = ini.ReadInteger("AltAz", "RotationLastFrame", defaults.RotationLastFrame);

    s.subPixelStacking = ini.ReadBool("Refinements", "subPixelStacking", defaults.subPixelStacking);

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
    ini.WriteInteger("Scaling", "udShiftIncrement", s.udShiftIncrement);

    ini.WriteBool("AltAz", "Active", s.Active);
    ini.WriteFloat("AltAz", "ObjectAltitude", s.ObjectAltitude);
    ini.WriteFloat("AltAz", "ObjectAzimuth", s.ObjectAzimuth);
    ini.WriteFloat("AltAz", "ObserverLatitude", s.ObserverLatitude);
    ini.WriteFloat("AltAz", "RecordingDuration", s.RecordingDuration);
    ini.WriteInteger("AltAz", "RotationFirstFrame", s.RotationFirstFrame);
    ini.WriteInteger("AltAz", "RotationLastFrame", s.RotationLastFrame);

    ini.WriteBool("Refinements", "subPixelStacking", s.subPixelStacking);

    ini.WriteInteger("Position", "main_left", s.main_left);
    ini.WriteInteger("Position", "main_top", s.main_top);
    ini.WriteInteger("Position", "frame_left", s.frame_left);
    ini.WriteInteger("Position", "frame_top", s.frame_top);

    ini.WriteBool("Quality", "gradient", s.gradient);
    ini.WriteInteger("Quality", "gradientScale", s.gradientScale);
    ini.WriteBool("Quality", "edge", s.edge);
    for (std::size_t i = 0; i < std::size(kEdgeKeys); ++i) {
        ini.WriteBool("Edge", kEdgeKeys[i], s.*kEdgeFields[i]);
    }

    ini.WriteBool("Settings", "UtlraSmoothMAP_recombination", s.UtlraSmoothMAP_recombination);
    ini.WriteBool("Settings", "TurnOffMisformedFrames", s.TurnOffMisformedFrames);
    ini.WriteBool("Settings", "DiscardWorstGlobalQuality", s.DiscardWorstGlobalQuality);
    ini.WriteBool("Settings", "radioSurfaceSize100", s.radioSurfaceSize100);
    ini.WriteBool("Settings", "radioSurfaceSizeMaximum", s.radioSurfaceSizeMaximum);
    ini.WriteBool("Settings", "rememberSize", s.rememberSize);
    if (s.rememberSize && env.sizeSlidersEnabled && s.Planet) {
        ini.WriteInteger("Settings", "prefWidth", s.prefWidth);
        ini.WriteInteger("Settings", "prefHeight", s.prefHeight);
    }
    ini.WriteBool("Settings", "ReplaceAPGrid", s.ReplaceAPGrid);
    ini.WriteBool("Settings", "AutoReferenceSize", s.AutoReferenceSize);
    ini.WriteInteger("Settings", "MAP_Background_threshold", s.MAP_Background_threshold);
    ini.WriteInteger("Settings", "MAP_AP_size", s.MAP_AP_size);
    ini.WriteBool("Settings", "RefineSuperPixel", s.RefineSuperPixel);
    ini.WriteBool("Settings", "normalizeStack", s.normalizeStack);
    ini.WriteInteger("Settings", "normalizeStackBrightness", s.normalizeStackBrightness);
    ini.WriteInteger("Settings", "multithreading", s.multithreading);
    // Only the two menu modes are written back; the very-low-memory mode is hand-set.
    ini.WriteInteger("Settings", "buffering", s.buffering == session::kBuffering ? 1 : 0);
    ini.WriteInteger("Settings", "color", s.color);
    ini.WriteBool("Settings", "folders", s.folders);
    ini.WriteBool("Settings", "simple_filename", s.simple_filename);
    ini.WriteBool("Settings", "CogDynamic", s.CogDynamic);
    ini.WriteInteger("Settings", "CogThreshold", s.CogThreshold);

    ini.WriteInteger("Reference", "refCount", s.refCount);

    ini.WriteBool("Output", "formAfterStack_PreviewStack", s.formAfterStack_PreviewStack);
    ini.WriteBool("Output", "formAfterStack_SendToPhotoshop", s.formAfterStack_SendToPhotoshop);
    ini.WriteBool("Output", "formAfterStack_SendToRegistax", s.formAfterStack_SendToRegistax);
    for (const auto& [program, arguments, number] : kSendStackPrograms) {
        ini.WriteString("Output", "sendStackProgram" + std::string(number), s.*program);
        ini.WriteString("Output", "sendStackArguments" + std::string(number), s.*arguments);
    }
    ini.WriteBool("Output", "automatic_rgb_grayscale", s.automatic_rgb_grayscale);
    ini.WriteBool("Output", "tif_uncompressed", s.tif_uncompressed);
    ini.WriteBool("Output", "tif_lzw", s.tif_lzw);
    ini.WriteBool("Output", "tif_32_channel", s.tif_32_channel);
    ini.WriteBool("Output", "tif", s.tif);
    ini.WriteBool("Output", "png", s.png);
    ini.WriteBool("Output", "fit", s.fit);
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1);
        ini.WriteInteger("Output", "atFrame" + n, s.*kAtFrame[i]);
        ini.WriteInteger("Output", "atPercentage" + n, s.*kAtPercentage[i]);
    }
    ini.WriteBool("Output", "saveConvolved", s.saveConvolved);
    ini.WriteBool("Output", "checkRGBalign", s.checkRGBalign);
    ini.WriteInteger("Output", "blendRawInConvolved", s.blendRawInConvolved);

    ini.WriteString("Directories", "avi", s.avi);
    ini.WriteString("Directories", "kernel", s.kernel);
    ini.WriteString("Output", "defaultKernel", s.defaultKernel);
    ini.WriteString("Output", "defaultKernelReference", s.defaultKernelReference);

    ini.WriteInteger("Settings", "maxWidth", s.maxWidth);
    ini.WriteInteger("Settings", "maxHeight", s.maxHeight);

    ini.WriteBool("Stabilization", "Planet", s.Planet);
    ini.WriteBool("Stabilization", "Surface", s.Surface);
    ini.WriteBool("Stabilization", "Deepsky", s.Deepsky);
    ini.WriteBool("Stabilization", "MaximumSize", s.MaximumSize);

    ini.WriteString("Input", "FFmpegFiles", s.FFmpegFiles);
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
