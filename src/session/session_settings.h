#pragma once

#include <cstdint>
#include <string>

namespace orvanta::session {

/// The `color` setting: a colour type code of image/color_code.h, or automatic.
inline constexpr std::int32_t kColorAuto = 99;

/// Frame buffering modes of the `buffering` setting.
inline constexpr std::int32_t kNoBuffering = 0;
inline constexpr std::int32_t kBuffering = 1;
inline constexpr std::int32_t kVeryLowMemory = 2;

/// Values of the `drizzle` setting.
inline constexpr std::int32_t kDrizzleOff = 0;
inline constexpr std::int32_t kDrizzle15 = 1;
inline constexpr std::int32_t kDrizzle30 = 2;
inline constexpr std::int32_t kResample20 = 3;

/// The one record of every processing option, with the defaults a fresh start has.
/// Fields stored in the settings file survive a restart; the others start from these
/// defaults every time. `multithreading` starts at the processor count (set at start-up).
struct TSessionSettings {
    // Window placement and display.
    std::int32_t main_left = 0;
    std::int32_t main_top = 0;
    std::int32_t frame_left = 0;
    std::int32_t frame_top = 0;
    std::int32_t udShiftIncrement = 2;
    std::int32_t maxWidth = 8000;
    std::int32_t maxHeight = 6000;
    bool rememberSize = false;
    std::int32_t prefWidth = 400;
    std::int32_t prefHeight = 400;

    // Stabilisation.
    bool Planet = true;
    bool Surface = false;
    bool Deepsky = false;
    bool MaximumSize = true;
    bool radioSurfaceSizeMaximum = true;
    bool radioSurfaceSize100 = false;
    bool checkSurfaceAccuracy = false;
    bool CogDynamic = true;
    std::int32_t CogThreshold = 20;
    bool compensateSubPixelShift = true;

    // Quality estimation.
    bool gradient = true;
    bool edge = false;
    std::int32_t gradientScale = 3;
    bool topleft = true;
    bool top = true;
    bool topright = true;
    bool left = true;
    bool right = true;
    bool bottomleft = true;
    bool bottom = true;
    bool bottomright = true;
    bool localQuality = true;
    bool TurnOffMisformedFrames = true;
    bool DiscardWorstGlobalQuality = true;
    double discardFraction = 0.99;
    bool normalizeBrightnessPerFrame = false;
    std::int32_t normalizeBrightnessScale = 1;  // 1, 10 or 100: small, medium, large scale
    bool variableTransparencyRecovery = false;
    bool checkOnlyHorizontalQuality = false;

    // Reference frame and alignment points.
    std::int32_t refCount = 200;
    bool AutoReferenceSize = true;
    bool lastStackIsReference = false;
    std::int32_t MAP_AP_size = 70;
    std::int32_t MAP_Background_threshold = 30;
    bool ReplaceAPGrid = true;
    bool RefineSuperPixel = true;
    std::int32_t searchArea = 2;
    std::int32_t smartStackRect = 12;

    // Stacking and output.
    std::int32_t atFrame1 = 0;
    std::int32_t atFrame2 = 0;
    std::int32_t atFrame3 = 0;
    std::int32_t atFrame4 = 0;
    std::int32_t atPercentage1 = 50;
    std::int32_t atPercentage2 = 0;
    std::int32_t atPercentage3 = 0;
    std::int32_t atPercentage4 = 0;
    bool tif = true;
    bool png = false;
    bool fit = false;
    bool tif_uncompressed = false;
    bool tif_lzw = false;
    bool tif_32_channel = true;
    bool automatic_rgb_grayscale = true;
    bool normalizeStack = false;
    std::int32_t normalizeStackBrightness = 75;
    bool saveConvolved = false;
    std::int32_t blendRawInConvolved = 50;
    bool checkRGBalign = false;
    bool folders = true;
    bool simple_filename = false;
    std::string outputPrefix;
    std::int32_t drizzle = kDrizzleOff;
    bool ignoreBlack = false;
    bool UtlraSmoothMAP_recombination = false;
    bool useNearestRecombination = false;
    std::int32_t sigmaClipping = 0;
    bool formAfterStack_PreviewStack = false;
    bool formAfterStack_SendToPhotoshop = false;
    bool formAfterStack_SendToRegistax = false;
    // The editors of the two send targets (the first: advanced editing, the second: wavelet
    // editing): a program, empty for the first editor installed, and its arguments, in which
    // "%f" stands for the stack's path.
    std::string sendStackProgram1;
    std::string sendStackArguments1 = "%f";
    std::string sendStackProgram2;
    std::string sendStackArguments2 = "%f";
    std::string defaultKernel = "sharpened_filter.acf";
    std::string defaultKernelReference;

    // Input, calibration, threads and memory.
    std::int32_t color = kColorAuto;
    std::int32_t buffering = kBuffering;
    std::int32_t multithreading = 1;
    std::int32_t serMultiplier = 0;
    std::string FFmpegFiles = "mov mpg mpeg mkv mp4 wmv avi mts";
    bool serForce8Bit = false;
    std::string avi;
    std::string kernel;
    bool columnNoiseCorrection = false;
    bool rowNoiseCorrection = false;
    bool applyNewBackground = false;
    double rowColScaling = 0.1;     // new background as a fraction of full scale
    double rowColPercentile = 0.2;  // percentile of the local means taken as background
    bool checkVerticalBlur = false;
    double verticalBlurSigma = 1.5;
    bool checkHorizontalBlur = false;
    double horizontalBlurSigma = 1.5;
    double blurMultiplier = 1.0;

    // Field derotation.
    bool Active = false;
    double ObjectAltitude = 45.0;
    double ObjectAzimuth = 0.0;
    double ObserverLatitude = 31.0;
    double RecordingDuration = 60.0;
    std::int32_t RotationFirstFrame = 0;  // hundredths of a degree
    std::int32_t RotationLastFrame = 0;   // hundredths of a degree

    // Refinements beyond the classic algorithm, all off by default (`--best` sets them).
    // Grey frames at scale 1 are stacked at each point's sub-pixel offset (interpolated)
    // instead of at the nearest whole pixel.
    bool subPixelStacking = false;
};

/// The record as a fresh start has it: the one place each default is written.
[[nodiscard]] const TSessionSettings& defaultSettings();

/// Surface mode: the Moon or the Sun filling the frame, tracked by an anchor.
[[nodiscard]] inline bool surfaceMode(const TSessionSettings& s) noexcept {
    return !s.Planet && s.Surface;
}

/// Star-field mode: frames aligned by their stars.
[[nodiscard]] inline bool starFieldMode(const TSessionSettings& s) noexcept {
    return !s.Planet && !s.Surface && s.Deepsky;
}

/// What is recorded: a planet on the sky, a surface filling the frame (Moon, Sun), or a
/// star field.
enum class RecordingType { planet, surface, starField };

/// The recording type the settings select: planet unless surface or star-field mode is on.
[[nodiscard]] inline RecordingType recordingType(const TSessionSettings& s) noexcept {
    if (surfaceMode(s)) return RecordingType::surface;
    if (starFieldMode(s)) return RecordingType::starField;
    return RecordingType::planet;
}

/// Chooses the recording type with everything that goes with it, as the mode's radio buttons
/// do: the mode flags (the hidden star-field box counts only when neither "Planet (COG)" nor
/// "Surface" is set, so choosing planet leaves it as it is); each point's mean shift removed
/// for planets and kept for surfaces (`compensateSubPixelShift`); and, since the edge
/// estimator exists only in planet mode, the gradient estimator for every other type.
void chooseRecordingType(TSessionSettings& s, RecordingType type) noexcept;

/// Switches every refinement beyond the classic algorithm on (`--best`).
void chooseBestRefinements(TSessionSettings& s) noexcept;

/// What `chooseColorMode` had to switch off.
struct ColorModeChanges {
    /// "2.0 X" resampling was chosen but is not available: "Off" stands instead.
    bool resamplingOff = false;
};

/// Applies what depends on the colour type in force (the recording's detected type under
/// "Auto Detect", else the forced one) and on the vector kernels (`sse2`): "2.0 X"
/// resampling works on grey recordings with the vector kernels only and becomes "Off"
/// otherwise. Run it whenever the colour mode or the kernels change, once the colour type is
/// known. What the controls show (enabled states) is left to the front end.
[[nodiscard]] ColorModeChanges chooseColorMode(TSessionSettings& s, std::int32_t colorType,
                                               bool sse2) noexcept;

}  // namespace orvanta::session
