#include "session/settings_fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/number_text.h"
#include "base/text.h"
#include "image/color_code.h"

namespace orvanta::session {
namespace {

constexpr std::array<std::int32_t, 3> kShiftSteps{1, 2, 4};
constexpr std::array<std::int32_t, 3> kBrightnessScales{1, 10, 100};
constexpr std::array<std::int32_t, 7> kColors{kColorAuto,
                                              image::kColorGrey,
                                              image::kColorRGB,
                                              image::kColorBayerRGGB,
                                              image::kColorBayerGRBG,
                                              image::kColorBayerGBRG,
                                              image::kColorBayerBGGR};
constexpr std::array<std::int32_t, 3> kBufferingModes{kNoBuffering, kBuffering, kVeryLowMemory};

// The name is written once: it is both the field's name and the member it selects.
#define FIELD(name, ...)                                          \
    SettingsField {                                               \
#name, &TSessionSettings::name __VA_OPT__(, ) __VA_ARGS__ \
    }

const std::array kFields = {
    FIELD(main_left),
    FIELD(main_top),
    FIELD(frame_left),
    FIELD(frame_top),
    FIELD(udShiftIncrement, 0, -1, kShiftSteps),
    FIELD(maxWidth, 128, 65536),
    FIELD(maxHeight, 128, 65536),
    FIELD(rememberSize),
    FIELD(prefWidth, 128, 65536),
    FIELD(prefHeight, 128, 65536),

    FIELD(Planet),
    FIELD(Surface),
    FIELD(Deepsky),
    FIELD(MaximumSize),
    FIELD(radioSurfaceSizeMaximum),
    FIELD(radioSurfaceSize100),
    FIELD(checkSurfaceAccuracy),
    FIELD(CogDynamic),
    FIELD(CogThreshold, 0, 255),
    FIELD(compensateSubPixelShift),

    FIELD(gradient),
    FIELD(edge),
    FIELD(gradientScale, 2, 8),
    FIELD(topleft),
    FIELD(top),
    FIELD(topright),
    FIELD(left),
    FIELD(right),
    FIELD(bottomleft),
    FIELD(bottom),
    FIELD(bottomright),
    FIELD(localQuality),
    FIELD(TurnOffMisformedFrames),
    FIELD(DiscardWorstGlobalQuality),
    FIELD(discardFraction, 0, 1),
    FIELD(normalizeBrightnessPerFrame),
    FIELD(normalizeBrightnessScale, 0, -1, kBrightnessScales),
    FIELD(variableTransparencyRecovery),
    FIELD(checkOnlyHorizontalQuality),

    FIELD(refCount, 10, 1000000),
    FIELD(AutoReferenceSize),
    FIELD(lastStackIsReference),
    FIELD(MAP_AP_size, 16, 400),
    FIELD(MAP_Background_threshold, 0, 245),
    FIELD(ReplaceAPGrid),
    FIELD(RefineSuperPixel),
    FIELD(searchArea, 1, 10),
    FIELD(smartStackRect, 0, 1000),

    FIELD(atFrame1, 0, 99999),
    FIELD(atFrame2, 0, 99999),
    FIELD(atFrame3, 0, 99999),
    FIELD(atFrame4, 0, 99999),
    FIELD(atPercentage1, 0, 100),
    FIELD(atPercentage2, 0, 100),
    FIELD(atPercentage3, 0, 100),
    FIELD(atPercentage4, 0, 100),
    FIELD(tif),
    FIELD(png),
    FIELD(fit),
    FIELD(tif_uncompressed),
    FIELD(tif_lzw),
    FIELD(tif_32_channel),
    FIELD(automatic_rgb_grayscale),
    FIELD(normalizeStack),
    FIELD(normalizeStackBrightness, 5, 100),
    FIELD(saveConvolved),
    FIELD(blendRawInConvolved, 0, 95),
    FIELD(checkRGBalign),
    FIELD(folders),
    FIELD(simple_filename),
    FIELD(outputPrefix),
    FIELD(drizzle, 0, 3),
    FIELD(ignoreBlack),
    FIELD(UtlraSmoothMAP_recombination),
    FIELD(useNearestRecombination),
    FIELD(sigmaClipping, 0, 2),
    FIELD(formAfterStack_PreviewStack),
    FIELD(formAfterStack_SendToPhotoshop),
    FIELD(formAfterStack_SendToRegistax),
    FIELD(sendStackProgram1),
    FIELD(sendStackArguments1),
    FIELD(sendStackProgram2),
    FIELD(sendStackArguments2),
    FIELD(defaultKernel),
    FIELD(defaultKernelReference),

    FIELD(color, 0, -1, kColors),
    FIELD(buffering, 0, -1, kBufferingModes),
    FIELD(multithreading, 1, 1, {}, true),
    FIELD(serMultiplier, 0, 65536),
    FIELD(FFmpegFiles),
    FIELD(serForce8Bit),
    FIELD(avi),
    FIELD(kernel),
    FIELD(columnNoiseCorrection),
    FIELD(rowNoiseCorrection),
    FIELD(applyNewBackground),
    FIELD(rowColScaling, 0, 1),
    FIELD(rowColPercentile, 0, 1),
    FIELD(checkVerticalBlur),
    FIELD(verticalBlurSigma, 0.5, 10),
    FIELD(checkHorizontalBlur),
    FIELD(horizontalBlurSigma, 0.5, 10),
    FIELD(blurMultiplier, 1, 5),

    FIELD(Active),
    FIELD(ObjectAltitude, 0, 90),
    FIELD(ObjectAzimuth, 0, 360),
    FIELD(ObserverLatitude, -90, 90),
    FIELD(RecordingDuration, 0, 3600),
    FIELD(RotationFirstFrame, -36000, 36000),
    FIELD(RotationLastFrame, -36000, 36000),

    FIELD(subPixelStacking),
};

#undef FIELD

double upperBound(const SettingsField& field, std::int32_t processorCount) {
    return field.upToProcessorCount ? std::max(processorCount, 1) : field.max;
}

bool hasRange(const SettingsField& field) {
    return field.upToProcessorCount || field.min <= field.max;
}

bool isAllowed(const SettingsField& field, std::int32_t value) {
    return field.allowed.empty() ||
           std::find(field.allowed.begin(), field.allowed.end(), value) != field.allowed.end();
}

std::string rangeText(const SettingsField& field, std::int32_t processorCount) {
    if (!field.allowed.empty()) {
        std::string text = "one of";
        for (std::int32_t v : field.allowed) text += " " + std::to_string(v);
        return text;
    }
    return formatReal(field.min) + " .. " + formatReal(upperBound(field, processorCount));
}

std::optional<bool> parseBool(std::string_view text) {
    text = trimBlanks(text);
    for (std::string_view yes : {"1", "true", "yes", "on"}) {
        if (equalsIgnoringCase(text, yes)) return true;
    }
    for (std::string_view no : {"0", "false", "no", "off"}) {
        if (equalsIgnoringCase(text, no)) return false;
    }
    return std::nullopt;
}

}  // namespace

std::span<const SettingsField> settingsFields() {
    return kFields;
}

const SettingsField* findSettingsField(std::string_view name) {
    for (const SettingsField& field : kFields) {
        if (equalsIgnoringCase(field.name, name)) return &field;
    }
    return nullptr;
}

std::string formatSettingsValue(const TSessionSettings& settings, const SettingsField& field) {
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = settings.*member;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, bool>) {
                return value ? "1" : "0";
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                return std::to_string(value);
            } else if constexpr (std::is_same_v<Value, double>) {
                return formatReal(value);
            } else {
                return value;
            }
        },
        field.member);
}

std::optional<std::string> setSettingsValue(TSessionSettings& settings, const SettingsField& field,
                                            std::string_view text, std::int32_t processorCount) {
    const std::string name(field.name);
    return std::visit(
        [&](auto member) -> std::optional<std::string> {
            auto& target = settings.*member;
            using Value = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<Value, bool>) {
                const auto value = parseBool(text);
                if (!value) return name + " takes 1 or 0, not \"" + std::string(text) + "\"";
                target = *value;
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                const auto value = parseInteger(text);
                if (!value)
                    return name + " takes a whole number, not \"" + std::string(text) + "\"";
                if (!isAllowed(field, *value) ||
                    (hasRange(field) && field.allowed.empty() &&
                     (*value < field.min || *value > upperBound(field, processorCount)))) {
                    return name + " must be " + rangeText(field, processorCount);
                }
                target = *value;
            } else if constexpr (std::is_same_v<Value, double>) {
                const auto value = parseReal(text);
                if (!value) return name + " takes a number, not \"" + std::string(text) + "\"";
                if (hasRange(field) && (*value < field.min || *value > field.max)) {
                    return name + " must be " + rangeText(field, processorCount);
                }
                target = *value;
            } else {
                if (member == &TSessionSettings::outputPrefix &&
                    text.find_first_of(kForbiddenPrefixCharacters) != std::string_view::npos) {
                    return name + " cannot hold any of " + std::string(kForbiddenPrefixCharacters);
                }
                target = std::string(text);
            }
            return std::nullopt;
        },
        field.member);
}

void clampSettingsToRanges(TSessionSettings& settings, std::int32_t processorCount) {
    const TSessionSettings defaults;
    for (const SettingsField& field : kFields) {
        if (const auto* member = std::get_if<std::int32_t TSessionSettings::*>(&field.member)) {
            std::int32_t& value = settings.**member;
            if (!field.allowed.empty()) {
                if (!isAllowed(field, value)) value = defaults.**member;
            } else if (hasRange(field)) {
                value = static_cast<std::int32_t>(
                    std::clamp<double>(value, field.min, upperBound(field, processorCount)));
            }
        } else if (const auto* real = std::get_if<double TSessionSettings::*>(&field.member)) {
            if (hasRange(field)) {
                settings.** real = std::clamp(settings.**real, field.min, field.max);
            }
        }
    }
    // Sizes move in steps of 8 pixels; the output size stays within the size limits.
    settings.maxWidth = settings.maxWidth / 8 * 8;
    settings.maxHeight = settings.maxHeight / 8 * 8;
    settings.prefWidth = std::clamp(settings.prefWidth / 8, 16, settings.maxWidth / 8) * 8;
    settings.prefHeight = std::clamp(settings.prefHeight / 8, 16, settings.maxHeight / 8) * 8;
    // The blend spin edit counts in steps of 5 percent.
    settings.blendRawInConvolved = settings.blendRawInConvolved / 5 * 5;
    std::string& prefix = settings.outputPrefix;
    prefix.erase(
        std::remove_if(
            prefix.begin(), prefix.end(),
            [](char c) { return kForbiddenPrefixCharacters.find(c) != std::string_view::npos; }),
        prefix.end());
}

}  // namespace orvanta::session
