#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/number_text.h"
#include "session/settings_fields.h"

namespace orvanta::testing {

/// One field set to a value other than its default that every path accepts, with the other
/// fields (`companions`) the settings' rules need for that value to stand: the surface flag
/// counts only without the planet flag, the manual threshold only without the dynamic one.
struct SettingsSample {
    const session::SettingsField* field = nullptr;
    std::string value;
    std::vector<std::pair<std::string, std::string>> companions;

    /// The assignments in the order they are applied: the companions, then the field.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> assignments() const {
        auto all = companions;
        all.emplace_back(std::string(field->name), value);
        return all;
    }
};

namespace detail {

inline std::string integerSample(const session::SettingsField& f, std::int32_t fallback) {
    if (!f.allowed.empty()) {
        for (std::int32_t v : f.allowed) {
            if (v != fallback) return std::to_string(v);
        }
    }
    // One job: a value every machine has, and not the start value, the processor count.
    if (f.upToProcessorCount) return "1";
    if (f.min > f.max) return std::to_string(fallback + 123);
    // The first value past the minimum on the step that is not the default.
    const auto step = static_cast<std::int32_t>(std::max(f.step, 1.0));
    auto v = static_cast<std::int32_t>(std::ceil(f.min / step)) * step;
    if (v == fallback) v += step;
    return std::to_string(v);
}

inline std::string realSample(const session::SettingsField& f, double fallback) {
    if (f.min > f.max) return formatReal(fallback + 1.5);
    // The middle of the range, on the control's increment.
    const double step = f.step > 0 ? f.step : 0.25;
    double v = std::round((f.min + f.max) / 2 / step) * step;
    if (v == fallback) v += step;
    return formatReal(v);
}

}  // namespace detail

/// A sample for every field. `folder` is an existing folder, for the fields that name one.
inline std::vector<SettingsSample> settingsSamples(const std::filesystem::path& folder) {
    const session::TSessionSettings& defaults = session::defaultSettings();
    // What a value needs beside it to survive the rules between the fields.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        rules = {
            {"Surface", {{"Planet", "0"}}},
            {"Deepsky", {{"Planet", "0"}, {"Surface", "0"}}},
            {"Planet", {{"Surface", "1"}}},
            {"gradient", {{"edge", "1"}}},
            {"edge", {{"gradient", "0"}}},
            {"compensateSubPixelShift", {{"Planet", "0"}, {"Surface", "1"}}},
            {"CogThreshold", {{"CogDynamic", "0"}}},
            {"CogDynamic", {{"CogThreshold", "20"}}},
            {"radioSurfaceSizeMaximum", {{"radioSurfaceSize100", "1"}}},
            {"radioSurfaceSize100", {{"radioSurfaceSizeMaximum", "0"}}},
            {"prefWidth", {{"rememberSize", "1"}}},
            {"prefHeight", {{"rememberSize", "1"}}},
            {"tif", {{"png", "1"}}},
            {"png", {{"tif", "0"}}},
            {"fit", {{"tif", "0"}, {"png", "0"}}},
            {"tif_uncompressed", {{"tif_32_channel", "0"}}},
            {"tif_lzw", {{"tif_uncompressed", "0"}, {"tif_32_channel", "0"}}},
            {"tif_32_channel", {{"tif_uncompressed", "1"}}},
        };
    std::vector<SettingsSample> samples;
    for (const session::SettingsField& field : session::settingsFields()) {
        SettingsSample sample{&field, {}, {}};
        sample.value = std::visit(
            [&](auto member) -> std::string {
                const auto& fallback = defaults.*member;
                using Value = std::remove_cvref_t<decltype(fallback)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    return fallback ? "0" : "1";
                } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                    return detail::integerSample(field, fallback);
                } else if constexpr (std::is_same_v<Value, double>) {
                    return detail::realSample(field, fallback);
                } else {
                    if (field.name == "avi" || field.name == "kernel") return folder.string();
                    return fallback + "sample_" + std::string(field.name);
                }
            },
            field.member);
        for (const auto& [name, needs] : rules) {
            if (name == field.name) sample.companions = needs;
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

}  // namespace orvanta::testing
