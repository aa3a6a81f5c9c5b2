/*
 * Describes the processing options in one table, which ties a name to a member of
 * TSessionSettings, its limits and its texts, and uses that table to print, parse, check and
 * repair values. The member is a variant of pointers to members, so one function serves booleans,
 * whole numbers, reals and text by visiting it. A single value given as text goes through
 * findSettingsField and setSettingsValue, which answers a bad one with a message and leaves the
 * record as it was. clampSettingsToRanges takes a whole record instead and corrects it in place.
 * Both draw on the same table, so a limit changed there changes in both.
 */
#include "session/settings_fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "base/number_text.h"
#include "base/text.h"
#include "image/color_code.h"

namespace orvanta::session {
namespace {

// Lists serve settings whose values no minimum, maximum and step can describe: a range of 1 to 4
// would let 3 through. A value outside its list is refused by setSettingsValue and replaced by the
// default in clampSettingsToRanges, so the default of each such field has to be in its list.
constexpr std::array<std::int32_t, 3> kShiftSteps{1, 2, 4};
constexpr std::array<std::int32_t, 3> kBrightnessScales{1, 10, 100};
// Automatic stands beside the colour codes because the setting can hold either. It is also the
// default, so clampSettingsToRanges turns an unlisted code into automatic detection.
constexpr std::array<std::int32_t, 7> kColors{kColorAuto,
                                              image::kColorGrey,
                                              image::kColorRGB,
                                              image::kColorBayerRGGB,
                                              image::kColorBayerGRBG,
                                              image::kColorBayerGBRG,
                                              image::kColorBayerBGGR};
// The modes are consecutive, but as a list an unknown mode such as 7 goes back to the default,
// buffering, where a range would clamp it to 2, very low memory.
constexpr std::array<std::int32_t, 3> kBufferingModes{kNoBuffering, kBuffering, kVeryLowMemory};

// The name is written once: it is both the field's name and the member it selects.
#define FIELD(field, ...)                                               \
    SettingsField {                                                     \
        .name = #field, .member = &TSessionSettings::field, __VA_ARGS__ \
    }

// Section names are constants so that the entries of one section cannot differ in spelling;
// changing a text here moves every field that uses it. Entries that name no section, such as
// searchArea, keep what SettingsField itself declares.
constexpr std::string_view kPosition = "Position";
constexpr std::string_view kScaling = "Scaling";
constexpr std::string_view kSettings = "Settings";
constexpr std::string_view kStabilization = "Stabilization";
constexpr std::string_view kQuality = "Quality";
constexpr std::string_view kEdge = "Edge";
constexpr std::string_view kReference = "Reference";
constexpr std::string_view kOutput = "Output";
constexpr std::string_view kDirectories = "Directories";
constexpr std::string_view kInput = "Input";
constexpr std::string_view kAltAz = "AltAz";
constexpr std::string_view kRefinements = "Refinements";

// Hints that several entries share, kept here so that the sectors and the stack sizes read alike.
constexpr std::string_view kEdgeSector = "one of the eight edge sectors the edge estimator uses";
constexpr std::string_view kStackSizeFrames = "a stack size by frame count (0: none)";
constexpr std::string_view kStackSizePercent = "a stack size by percentage of the frames (0: none)";

// The array takes its length from its entries, so a new option needs just a member in
// TSessionSettings and a line here. Designated initialisers must follow the order in which
// SettingsField declares its members, or the line does not compile. Names must differ by more than
// case, since findSettingsField ignores case and returns the first match. Defaults are not
// repeated here but read from defaultSettings. Whole-number defaults may lie off the step grid, as
// MAP_AP_size does with 70 in steps of 8, but should lie within the limits. The drizzle caption
// lists its choices in the order of the values 0 to 3.
const std::array kFields = {
    FIELD(main_left, .section = kPosition, .caption = "main window position",
          .hint = "left edge of the main window, pixels"),
    FIELD(main_top, .section = kPosition, .caption = "main window position",
          .hint = "top edge of the main window, pixels"),
    FIELD(frame_left, .section = kPosition, .caption = "frame view position",
          .hint = "left edge of the frame view window, pixels"),
    FIELD(frame_top, .section = kPosition, .caption = "frame view position",
          .hint = "top edge of the frame view window, pixels"),
    FIELD(udShiftIncrement, .section = kScaling, .allowed = kShiftSteps,
          .caption = "Step 1 / Step 2 / Step 4",
          .hint = "step of the frame view's raw-value shift control"),
    FIELD(maxWidth, .section = kSettings, .min = 128, .max = 65536, .step = 8,
          .caption = "width slider limit", .hint = "largest selectable output width, pixels"),
    FIELD(maxHeight, .section = kSettings, .min = 128, .max = 65536, .step = 8,
          .caption = "height slider limit", .hint = "largest selectable output height, pixels"),
    FIELD(rememberSize, .section = kSettings, .caption = "remember",
          .hint = "keep the chosen output size as the default"),
    FIELD(prefWidth, .section = kSettings, .min = 128, .max = 65536, .step = 8,
          .caption = "output width", .hint = "output width of planet stacks, pixels"),
    FIELD(prefHeight, .section = kSettings, .min = 128, .max = 65536, .step = 8,
          .caption = "output height", .hint = "output height of planet stacks, pixels"),

    FIELD(Planet, .section = kStabilization, .caption = "Planet (COG)",
          .hint = "planet mode: centre-of-gravity stabilisation"),
    FIELD(Surface, .section = kStabilization, .caption = "Surface",
          .hint = "surface mode (Moon, Sun), tracked by an anchor"),
    FIELD(Deepsky, .section = kStabilization, .caption = "star field",
          .hint = "star-field mode: frames aligned by their stars"),
    FIELD(MaximumSize, .section = kStabilization, .caption = "Expand / Cropped",
          .hint = "surface output: the area any frame covers (1) or every frame covers (0)"),
    FIELD(radioSurfaceSizeMaximum, .section = kSettings, .caption = "Expand",
          .hint = "the same choice as MaximumSize, applied when the settings are read"),
    FIELD(radioSurfaceSize100, .section = kSettings, .caption = "Cropped",
          .hint = "the other button of that choice"),
    FIELD(checkSurfaceAccuracy, .caption = "Improved Tracking",
          .hint = "surface tracking with the larger search area from the first try"),
    FIELD(CogDynamic, .section = kSettings, .caption = "Dynamic Background",
          .hint = "centre-of-gravity background threshold found per frame"),
    FIELD(CogThreshold, .section = kSettings, .min = 0, .max = 255,
          .caption = "Set the background value manually",
          .hint = "fixed background threshold, when the background is not dynamic"),
    FIELD(compensateSubPixelShift, .caption = "compensate sub-pixel shift",
          .hint = "each point's mean shift is removed when stacking"),

    FIELD(gradient, .section = kQuality, .caption = "Gradient",
          .hint = "gradient quality estimator"),
    FIELD(edge, .section = kQuality, .caption = "Edge", .hint = "edge quality estimator (planets)"),
    FIELD(gradientScale, .section = kQuality, .min = 2, .max = 8, .step = 1,
          .caption = "Noise Robust", .hint = "scale of the gradient estimator"),
    FIELD(topleft, .section = kEdge, .caption = "top left", .hint = kEdgeSector),
    FIELD(top, .section = kEdge, .caption = "top", .hint = kEdgeSector),
    FIELD(topright, .section = kEdge, .caption = "top right", .hint = kEdgeSector),
    FIELD(left, .section = kEdge, .caption = "left", .hint = kEdgeSector),
    FIELD(right, .section = kEdge, .caption = "right", .hint = kEdgeSector),
    FIELD(bottomleft, .section = kEdge, .caption = "bottom left", .hint = kEdgeSector),
    FIELD(bottom, .section = kEdge, .caption = "bottom", .hint = kEdgeSector),
    FIELD(bottomright, .section = kEdge, .caption = "bottom right", .hint = kEdgeSector),
    FIELD(localQuality, .caption = "Local ( AP ) / Global ( Frame )",
          .hint = "frames ranked per alignment point (1) or per frame (0)"),
    FIELD(TurnOffMisformedFrames, .section = kSettings,
          .caption = "Detect Abrupt Horizontal or Vertical Artifacts",
          .hint = "frames with abrupt artifacts are left out"),
    FIELD(DiscardWorstGlobalQuality, .section = kSettings, .caption = "Discard worst Global Frames",
          .hint = "the worst frames by global quality are left out"),
    FIELD(discardFraction, .min = 0, .max = 1, .caption = "quality graph threshold",
          .hint = "fraction of the frames DiscardWorstGlobalQuality keeps"),
    FIELD(normalizeBrightnessPerFrame, .caption = "Normalize Brightness Per Frame",
          .hint = "brightness normalised before the quality is estimated"),
    FIELD(normalizeBrightnessScale, .allowed = kBrightnessScales,
          .caption = "small / medium / large scale",
          .hint = "scale of the brightness normalisation"),
    FIELD(variableTransparencyRecovery, .caption = "Variable Transparency Recovery",
          .hint = "quality corrected for changing transparency"),
    FIELD(checkOnlyHorizontalQuality, .caption = "only horizontal quality",
          .hint = "quality estimated along rows only"),

    FIELD(refCount, .section = kReference, .min = 10, .max = 1000000, .step = 1,
          .caption = "Frames", .hint = "frames stacked into the reference frame"),
    FIELD(AutoReferenceSize, .section = kSettings, .caption = "Auto size (quality based)",
          .hint = "the reference frame count chosen from the quality curve"),
    FIELD(lastStackIsReference, .caption = "Last Stack is Reference",
          .hint = "the previous stack is the reference frame"),
    FIELD(MAP_AP_size, .section = kSettings, .min = 16, .max = 400, .step = 8, .caption = "AP Size",
          .hint = "size of new alignment points, pixels"),
    FIELD(MAP_Background_threshold, .section = kSettings, .min = 0, .max = 245, .step = 5,
          .caption = "Min Bright",
          .hint = "minimal brightness of the places the grid gets alignment points"),
    FIELD(ReplaceAPGrid, .section = kSettings, .caption = "Replace",
          .hint = "placing a grid replaces the existing points"),
    FIELD(RefineSuperPixel, .section = kSettings, .caption = "HQ Refine",
          .hint = "finer alignment of the points"),
    FIELD(searchArea, .min = 1, .max = 10, .step = 1, .caption = "Brute Force Alignment",
          .hint = "search radius factor of the alignment"),
    FIELD(smartStackRect, .min = 0, .max = 1000, .step = 1, .caption = "stack margin",
          .hint = "margin around each alignment point's rectangle when stacking, pixels"),

    FIELD(atFrame1, .section = kOutput, .min = 0, .max = 99999, .step = 1,
          .caption = "Number of frames to stack", .hint = kStackSizeFrames),
    FIELD(atFrame2, .section = kOutput, .min = 0, .max = 99999, .step = 1,
          .caption = "Number of frames to stack", .hint = kStackSizeFrames),
    FIELD(atFrame3, .section = kOutput, .min = 0, .max = 99999, .step = 1,
          .caption = "Number of frames to stack", .hint = kStackSizeFrames),
    FIELD(atFrame4, .section = kOutput, .min = 0, .max = 99999, .step = 1,
          .caption = "Number of frames to stack", .hint = kStackSizeFrames),
    FIELD(atPercentage1, .section = kOutput, .min = 0, .max = 100, .step = 1,
          .caption = "Frame percentage to stack", .hint = kStackSizePercent),
    FIELD(atPercentage2, .section = kOutput, .min = 0, .max = 100, .step = 1,
          .caption = "Frame percentage to stack", .hint = kStackSizePercent),
    FIELD(atPercentage3, .section = kOutput, .min = 0, .max = 100, .step = 1,
          .caption = "Frame percentage to stack", .hint = kStackSizePercent),
    FIELD(atPercentage4, .section = kOutput, .min = 0, .max = 100, .step = 1,
          .caption = "Frame percentage to stack", .hint = kStackSizePercent),
    FIELD(tif, .section = kOutput, .caption = "TIF", .hint = "stacks written as TIF"),
    FIELD(png, .section = kOutput, .caption = "PNG", .hint = "stacks written as PNG"),
    FIELD(fit, .section = kOutput, .caption = "FIT", .hint = "stacks written as FITS"),
    FIELD(tif_uncompressed, .section = kOutput, .caption = "Uncompressed",
          .hint = "TIF variant: 16-bit, uncompressed"),
    FIELD(tif_lzw, .section = kOutput, .caption = "LZW lossless",
          .hint = "TIF variant: 16-bit, LZW compressed"),
    FIELD(tif_32_channel, .section = kOutput, .caption = "32 bit/channel Float",
          .hint = "TIF variant: 32-bit float, scaled 0 - 1"),
    FIELD(automatic_rgb_grayscale, .section = kOutput,
          .caption = "Automatic (grayscale or RGB) / Force RGB output",
          .hint = "grey data written with one channel (1) or three (0)"),
    FIELD(normalizeStack, .section = kSettings, .caption = "Normalize Stack",
          .hint = "the stack's brightness normalised"),
    FIELD(normalizeStackBrightness, .section = kSettings, .min = 5, .max = 100, .step = 5,
          .caption = "Normalize Stack brightness",
          .hint = "target brightness of the normalised stack, percent"),
    FIELD(saveConvolved, .section = kOutput, .caption = "Sharpened",
          .hint = "a sharpened copy is saved too"),
    FIELD(blendRawInConvolved, .section = kOutput, .min = 0, .max = 95, .step = 5,
          .caption = "Blend RAW in for %",
          .hint = "share of the raw stack blended into the sharpened copy, percent"),
    FIELD(checkRGBalign, .section = kOutput, .caption = "RGB Align",
          .hint = "the colour channels aligned after stacking"),
    FIELD(folders, .section = kSettings, .caption = "Save in Folders",
          .hint = "stacks go into sub-folders"),
    FIELD(simple_filename, .section = kSettings, .caption = "Simple Filename for RAW",
          .hint = "short output names"),
    FIELD(outputPrefix, .caption = "Prefix", .hint = "prefix of the output names"),
    FIELD(drizzle, .min = 0, .max = 3, .step = 1, .caption = "Off / 1.5 X / 3.0 X / 2.0 X",
          .hint = "drizzle (1: 1.5 X, 2: 3.0 X) or resampling (3: 2.0 X) while stacking"),
    FIELD(ignoreBlack, .caption = "Transparant Black Pixels",
          .hint = "black pixels do not count in the stack"),
    FIELD(UtlraSmoothMAP_recombination, .section = kSettings,
          .caption = "Ultra-smooth MAP Recombination", .hint = "smooth recombination"),
    FIELD(useNearestRecombination, .caption = "Use Nearest instead of Sharpest MAP Recombination",
          .hint = "recombination by the nearest point"),
    FIELD(sigmaClipping, .min = 0, .max = 2, .step = 1, .caption = "Off / Single Pass / Two Pass",
          .hint = "passes of sigma clipping while stacking"),
    FIELD(formAfterStack_PreviewStack, .section = kOutput, .caption = "What to do after Stacking?",
          .hint = "a finished stack is shown in the viewer"),
    FIELD(formAfterStack_SendToPhotoshop, .section = kOutput,
          .caption = "What to do after Stacking?",
          .hint = "a finished stack is sent to the first editor"),
    FIELD(formAfterStack_SendToRegistax, .section = kOutput,
          .caption = "What to do after Stacking?",
          .hint = "a finished stack is sent to the second editor"),
    FIELD(sendStackProgram1, .section = kOutput, .caption = "first editor",
          .hint = "program of the first editor (empty: the first one installed)"),
    FIELD(sendStackArguments1, .section = kOutput, .caption = "first editor",
          .hint = "arguments of the first editor, %f standing for the stack"),
    FIELD(sendStackProgram2, .section = kOutput, .caption = "second editor",
          .hint = "program of the second editor (empty: the first one installed)"),
    FIELD(sendStackArguments2, .section = kOutput, .caption = "second editor",
          .hint = "arguments of the second editor, %f standing for the stack"),
    FIELD(defaultKernel, .section = kOutput, .caption = "sharpening kernel",
          .hint = "sharpening kernel file loaded at start"),
    FIELD(defaultKernelReference, .section = kOutput, .caption = "reference kernel",
          .hint = "kept and written back unchanged"),

    FIELD(color, .section = kSettings, .allowed = kColors, .caption = "Color",
          .hint = "colour interpretation of the input (99: Auto Detect)"),
    FIELD(buffering, .section = kSettings, .allowed = kBufferingModes, .caption = "Memory Usage",
          .hint = "frame buffering: 0 none, 1 buffering, 2 very low memory"),
    FIELD(multithreading, .section = kSettings, .min = 1, .max = 1, .step = 1,
          .upToProcessorCount = true, .caption = "Cores", .hint = "jobs per parallel stage"),
    FIELD(serMultiplier, .section = kInput, .min = 0, .max = 65536, .step = 1, .readOnly = true,
          .caption = "SER multiplier",
          .hint = "handed to the recording readers; read, never written"),
    FIELD(FFmpegFiles, .section = kInput, .caption = "converted file types",
          .hint = "file types offered through the video converter"),
    FIELD(serForce8Bit, .caption = "Ser Force 8 Bit", .hint = "SER samples read as 8 bits"),
    FIELD(avi, .section = kDirectories, .caption = "recordings folder",
          .hint = "last folder of recordings"),
    FIELD(kernel, .section = kDirectories, .caption = "kernel folder",
          .hint = "start folder of the kernel dialog"),
    FIELD(columnNoiseCorrection, .caption = "Image Calibration",
          .hint = "column noise corrected in frames and stacks"),
    FIELD(rowNoiseCorrection, .caption = "Image Calibration",
          .hint = "row noise corrected in frames and stacks"),
    FIELD(applyNewBackground, .caption = "Image Calibration",
          .hint = "the row/column correction sets a new background"),
    FIELD(rowColScaling, .min = 0, .max = 1, .step = 0.01, .caption = "new background",
          .hint = "new background, fraction of full scale"),
    FIELD(rowColPercentile, .min = 0, .max = 1, .step = 0.05,
          .caption = "Offset Percentile Sampling",
          .hint = "percentile of the local means taken as the background"),
    FIELD(checkVerticalBlur, .caption = "vertical blur",
          .hint = "frames blurred vertically before stacking"),
    FIELD(verticalBlurSigma, .min = 0.5, .max = 10, .step = 0.5, .caption = "vertical blur",
          .hint = "sigma of the vertical blur, pixels"),
    FIELD(checkHorizontalBlur, .caption = "horizontal blur",
          .hint = "frames blurred horizontally before stacking"),
    FIELD(horizontalBlurSigma, .min = 0.5, .max = 10, .step = 0.5, .caption = "horizontal blur",
          .hint = "sigma of the horizontal blur, pixels"),
    FIELD(blurMultiplier, .min = 1, .max = 5, .step = 0.5, .caption = "brightness modifier",
          .hint = "brightness multiplier of the blurred frames"),

    FIELD(Active, .section = kAltAz, .caption = "field derotation",
          .hint = "field rotation of an alt-azimuth mount removed"),
    FIELD(ObjectAltitude, .section = kAltAz, .min = 0, .max = 90, .caption = "object altitude",
          .hint = "altitude of the object, degrees"),
    FIELD(ObjectAzimuth, .section = kAltAz, .min = 0, .max = 360, .caption = "object azimuth",
          .hint = "azimuth of the object, degrees"),
    FIELD(ObserverLatitude, .section = kAltAz, .min = -90, .max = 90,
          .caption = "observer latitude", .hint = "latitude of the observer, degrees"),
    FIELD(RecordingDuration, .section = kAltAz, .min = 0, .max = 3600,
          .caption = "recording duration", .hint = "length of the recording, seconds"),
    FIELD(RotationFirstFrame, .section = kAltAz, .min = -36000, .max = 36000, .step = 1,
          .caption = "rotation of the first frame",
          .hint = "rotation of the first frame, hundredths of a degree"),
    FIELD(RotationLastFrame, .section = kAltAz, .min = -36000, .max = 36000, .step = 1,
          .caption = "rotation of the last frame",
          .hint = "rotation of the last frame, hundredths of a degree"),

    FIELD(subPixelStacking, .section = kRefinements, .caption = "sub-pixel stacking",
          .hint = "grey frames stacked at each point's sub-pixel offset (--best)"),
};

#undef FIELD

// For a field bound to the processors the table's own maximum is not used: multithreading has 1
// there, yet with 8 processors its bound is 8. A count of 0 or less is taken as 1, which keeps the
// bound from falling below the field's minimum of 1.
double upperBound(const SettingsField& field, std::int32_t processorCount) {
    return field.upToProcessorCount ? std::max(processorCount, 1) : field.max;
}

// A minimum above the maximum means that the field has no range. Test this before clamping,
// because std::clamp is undefined when its lower bound exceeds the upper one.
bool hasRange(const SettingsField& field) {
    return field.upToProcessorCount || field.min <= field.max;
}

// An empty list admits every value, so a true result says nothing about the range, which callers
// test separately.
bool isAllowed(const SettingsField& field, std::int32_t value) {
    return field.allowed.empty() ||
           std::find(field.allowed.begin(), field.allowed.end(), value) != field.allowed.end();
}

// Reads the default through the member pointer, so the table needs no second copy that could drift
// from the record.
std::int32_t defaultValue(std::int32_t TSessionSettings::*member) {
    return defaultSettings().*member;
}

// Integer steps: a value on the step grid, or the default, which the record may place off it.
bool onStep(const SettingsField& field, std::int32_t value) {
    // The grid counts from 0, not from the minimum. With step 8, MAP_AP_size accepts 72 because it
    // divides evenly and 70 because it is the default, but not 75. Steps of 1 or less, fractions
    // included, put no limit on whole numbers; returning here also keeps a step cut down to 0 out
    // of the remainder below.
    const auto step = static_cast<std::int32_t>(field.step);
    if (step <= 1) return true;
    // std::get throws if the member is not a whole number, so this function is for whole-number
    // fields.
    return value % step == 0 ||
           value == defaultValue(std::get<std::int32_t TSessionSettings::*>(field.member));
}

// " in steps of 8 (or 70, the default)" for a stepped integer field, else nothing.
std::string stepText(const SettingsField& field) {
    // Real fields get no step text even when the table gives them a step, because setSettingsValue
    // does not hold them to it: blurMultiplier has step 0.5 but takes 1.3.
    const auto* member = std::get_if<std::int32_t TSessionSettings::*>(&field.member);
    if (member == nullptr || field.step <= 1) return {};
    std::string text = " in steps of " + formatReal(field.step);
    const std::int32_t fallback = defaultValue(*member);
    // The default is mentioned only when it is an exception. For MAP_AP_size 70 % 8 is 6, so it is
    // named; for prefWidth 400 % 8 is 0, so the text ends after the step.
    if (fallback % static_cast<std::int32_t>(field.step) != 0) {
        text += " (or " + std::to_string(fallback) + ", the default)";
    }
    return text;
}

// Completes a message of the form "name must be ...". A list takes precedence over a range, as it
// does in refuseSettingsValue; normalizeBrightnessScale gives "one of 1 10 100". The processor
// count is needed to show the real upper bound of multithreading.
std::string rangeText(const SettingsField& field, std::int32_t processorCount) {
    if (!field.allowed.empty()) {
        std::string text = "one of";
        for (std::int32_t v : field.allowed) text += " " + std::to_string(v);
        return text;
    }
    std::string text =
        formatReal(field.min) + " .. " + formatReal(upperBound(field, processorCount));
    return text + stepText(field);
}

// Accepts a few common words in any case besides the 1 and 0 that formatSettingsValue writes, so
// printed values read back unchanged. Anything else, an empty text included, gives no value
// instead of false, so that the caller can report it.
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

// The span looks into the table itself, which lasts as long as the program, so callers may keep it
// or pointers to its entries.
std::span<const SettingsField> settingsFields() {
    return kFields;
}

// Returns the address of the table's own entry, or null when no name matches. The search is linear
// and ignores case, so "PLANET" finds Planet.
const SettingsField* findSettingsField(std::string_view name) {
    for (const SettingsField& field : kFields) {
        if (equalsIgnoringCase(field.name, name)) return &field;
    }
    return nullptr;
}

std::string formatSettingsValue(const TSessionSettings& settings, const SettingsField& field) {
    // The visitor is compiled once for each member type. The branches have to be if constexpr,
    // since a plain if would also compile the string return for a double, which does not convert.
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = settings.*member;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, bool>) {
                // Written as digits, not words, in the form that the error message of
                // setSettingsValue asks for.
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

// An empty result means that the value is accepted; otherwise the result is the message to show.
// Nothing is stored, so a front end can also use this to test a value beforehand.
std::optional<std::string> refuseSettingsValue(const SettingsField& field, std::int32_t value,
                                               std::int32_t processorCount) {
    // A field with a list skips the range test, because its minimum and maximum need not be filled
    // in; the list alone decides. A field with neither passes any number. For multithreading on 4
    // processors 4 passes and 5 is refused.
    const bool inRange = !hasRange(field) || !field.allowed.empty() ||
                         (value >= field.min && value <= upperBound(field, processorCount));
    // All three rules must hold. MAP_AP_size 75 lies within 16 to 400 and has no list, but 75 % 8
    // is 3 and it is not the default, so the message names the range, the step and the default 70.
    if (isAllowed(field, value) && inRange && onStep(field, value)) return std::nullopt;
    return std::string(field.name) + " must be " + rangeText(field, processorCount);
}

std::int32_t snapToStep(const SettingsField& field, std::int32_t value) {
    // Besides sparing valid values, this guards the division below: a step of 1 or less counts as
    // on the grid, so from here on the step is at least 2.
    if (onStep(field, value)) return value;
    const auto step = static_cast<std::int32_t>(field.step);
    // Whole-number division rounds towards 0, so MAP_AP_size 75 becomes 72, and 79 becomes 72 as
    // well. For values of 0 or more the result never exceeds the input, so a value within the
    // maximum stays within it.
    const std::int32_t snapped = value / step * step;
    // Rounding down can fall below the minimum: MAP_AP_size 15 becomes 8 and is raised to 16. The
    // maximum is not checked here, so clamp a value that may be too large first.
    return hasRange(field) ? std::max(snapped, static_cast<std::int32_t>(field.min)) : snapped;
}

// Describes a field without a value or processor count at hand, for help texts rather than errors.
// It starts with a phrase for the type, then either replaces it with the list of values or extends
// it with the limits; a field with neither keeps the bare phrase.
std::string acceptedValuesText(const SettingsField& field) {
    // The visitor needs just the type of the member, not a value. Applying the pointer to a
    // temporary record inside decltype names that type without creating a record.
    std::string accepted = std::visit(
        [](auto member) -> std::string {
            using Value = std::remove_cvref_t<decltype(TSessionSettings{}.*member)>;
            if constexpr (std::is_same_v<Value, bool>) return "0 or 1";
            if constexpr (std::is_same_v<Value, std::string>) return "text";
            if constexpr (std::is_same_v<Value, double>) return "a number";
            return "a whole number";
        },
        field.member);
    // The list replaces the type phrase, so color reads "one of 99, ..." and not "a whole number
    // one of".
    if (!field.allowed.empty()) {
        accepted = "one of";
        for (std::size_t i = 0; i < field.allowed.size(); ++i) {
            accepted += (i == 0 ? " " : ", ") + std::to_string(field.allowed[i]);
        }
    } else if (field.upToProcessorCount) {
        // The actual count is not known here, so it is put in words. This test must come before
        // the range, where multithreading would read "from 1 to 1".
        accepted += " from 1 to the number of processors";
    } else if (field.min <= field.max) {
        // For MAP_AP_size the pieces join to "a whole number from 16 to 400 in steps of 8 (or 70,
        // the default)".
        accepted += " from " + formatReal(field.min) + " to " + formatReal(field.max);
        accepted += stepText(field);
    }
    return accepted;
}

// An empty result means that the value was stored. In every branch the assignment comes after the
// last check, so a refused text leaves the setting as it was. The readOnly mark plays no part
// here: serMultiplier can be set like any other field.
std::optional<std::string> setSettingsValue(TSessionSettings& settings, const SettingsField& field,
                                            std::string_view text, std::int32_t processorCount) {
    const std::string name(field.name);
    return std::visit(
        [&](auto member) -> std::optional<std::string> {
            // A reference into the caller's record, so assigning to it changes the setting itself.
            auto& target = settings.*member;
            using Value = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<Value, bool>) {
                const auto value = parseBool(text);
                // The message quotes the text as it was given, before any trimming, so stray
                // characters show.
                if (!value) return name + " takes 1 or 0, not \"" + std::string(text) + "\"";
                target = *value;
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                const auto value = parseInteger(text);
                if (!value)
                    return name + " takes a whole number, not \"" + std::string(text) + "\"";
                // Text that is no number and a number outside the rules get different messages;
                // this one says which values are possible.
                if (auto refused = refuseSettingsValue(field, *value, processorCount)) {
                    return refused;
                }
                target = *value;
            } else if constexpr (std::is_same_v<Value, double>) {
                const auto value = parseReal(text);
                if (!value) return name + " takes a number, not \"" + std::string(text) + "\"";
                // Reals are held to their limits but not to their step. The plain maximum is used
                // because the processor bound belongs to a whole-number field.
                if (hasRange(field) && (*value < field.min || *value > field.max)) {
                    return name + " must be " + rangeText(field, processorCount);
                }
                target = *value;
            } else {
                // The prefix becomes part of output names, so it alone among the text fields is
                // checked. The comparison has to stand in this branch, where the member is known
                // to point to a string; pointers to members of other types would not compare.
                if (member == &TSessionSettings::outputPrefix &&
                    text.find_first_of(kForbiddenPrefixCharacters) != std::string_view::npos) {
                    return name + " cannot hold any of " + std::string(kForbiddenPrefixCharacters);
                }
                // Text is stored exactly as given, blanks included, and may be empty, which for
                // sendStackProgram1 selects the first editor installed.
                target = std::string(text);
            }
            return std::nullopt;
        },
        field.member);
}

// Repairs a record instead of refusing it, for values that did not pass through setSettingsValue.
// Booleans match neither branch of the loop and stay as they are, and so does text apart from the
// prefix, which is handled at the end.
void clampSettingsToRanges(TSessionSettings& settings, std::int32_t processorCount) {
    for (const SettingsField& field : kFields) {
        if (const auto* member = std::get_if<std::int32_t TSessionSettings::*>(&field.member)) {
            // Two stars: the first reaches the pointer to member inside the variant, the second
            // applies it to the record.
            std::int32_t& value = settings.**member;
            if (!field.allowed.empty()) {
                // A list has no meaningful nearest value, so the default stands in:
                // normalizeBrightnessScale 50 becomes 1, not 10 or 100.
                if (!isAllowed(field, value)) value = defaultValue(*member);
            } else if (hasRange(field)) {
                // The limits are stored as reals, so the value is clamped as a real and converted
                // back, which is exact for whole limits. With 4 processors a multithreading value
                // of 16 becomes 4.
                value = static_cast<std::int32_t>(
                    std::clamp<double>(value, field.min, upperBound(field, processorCount)));
                // Snapping follows clamping because snapToStep does not check the maximum:
                // MAP_AP_size 1000 first becomes 400, which is on the grid, while 75 stays in
                // range and becomes 72.
                value = snapToStep(field, value);
            }
        } else if (const auto* real = std::get_if<double TSessionSettings::*>(&field.member)) {
            if (hasRange(field)) {
                // Clamped without snapping, as setSettingsValue accepts reals between steps:
                // discardFraction 1.7 becomes 1, and 0.985 is kept.
                settings.** real = std::clamp(settings.**real, field.min, field.max);
            }
        }
    }
    // The output size stays within the size limits.
    settings.prefWidth = std::clamp(settings.prefWidth / 8, 16, settings.maxWidth / 8) * 8;
    // Counting in units of 8 keeps the result a multiple of 8: 1085 / 8 is 135, giving 1080, and
    // 9000 under a limit of 6000 gives 750 * 8 = 6000. The 16 stands for the minimum of 128. This
    // has to follow the loop, which raises maxWidth and maxHeight to at least 128; with a smaller
    // limit the upper bound would fall below 16, which std::clamp does not permit.
    settings.prefHeight = std::clamp(settings.prefHeight / 8, 16, settings.maxHeight / 8) * 8;
    std::string& prefix = settings.outputPrefix;
    // setSettingsValue refuses a prefix with such a character, but here the character is dropped
    // and the rest kept in order. remove_if moves the kept characters to the front and returns
    // their new end, and erase cuts off the remainder. A prefix made up of nothing else becomes
    // empty.
    prefix.erase(
        std::remove_if(
            prefix.begin(), prefix.end(),
            [](char c) { return kForbiddenPrefixCharacters.find(c) != std::string_view::npos; }),
        prefix.end());
}

}  // namespace orvanta::session
