#pragma once

#include <cstdint>
#include <vector>

#include "image/image_types.h"
#include "session/ap_records.h"

namespace orvanta::session {

/// Frame quality codes below 0.
inline constexpr double kQualityNotMeasured = -1.0;
inline constexpr double kQualityDuplicate = -2.0;
inline constexpr double kQualityDeselected = -4.0;
inline constexpr double kQualityDiscarded = -5.0;  // misformed or discarded

/// One frame of the current recording: its working images and everything measured of it.
struct TFrameInformation {
    image::TImgWord img;  // cut out around the centre at the output size
    image::TImgWord binnedImg;
    image::TSquareFrame squared;
    image::TDOGSquareFrame dog_squared;
    std::int32_t in_use = 0;
    double problemFrame = 0.0;
    double problemFrameNormalized = 0.0;
    bool vertical_blurred = false;
    bool horizontal_blurred = false;
    std::int32_t orderedPosition = 0;
    std::int32_t frameNr = 0;
    double quality = kQualityNotMeasured;
    double blackPercentage = 0.0;
    bool smartCogExecuted = false;
    std::int32_t qLB = 0, qB = 0, qRB = 0, qL = 0, qR = 0, qLO = 0, qO = 0, qRO = 0;
    double mean = 0.0;
    float peakHistogram = 0.0f;
    double brightness = 0.0;
    double brightness_2 = 0.0;
    bool DroppedFrame = false;
    bool SameQualityFrame = false;
    double darkness = 0.0;
    std::int32_t size = 0;
    // Brightness profiles through the centre for the edge estimator; -1 marks a position
    // that a pixel outside the frame touched.
    std::vector<std::int16_t> horizontaal;
    std::vector<std::int16_t> verticaal;
    std::vector<std::int16_t> lb_ro;
    std::vector<std::int16_t> lo_rb;
    double alignX = 0.0;
    double alignY = 0.0;
    double cogX = 0.0;
    double cogY = 0.0;
    bool surfaceFound = false;
    double surfaceX = 0.0;
    double surfaceY = 0.0;
    double surfaceRotation = 0.0;
    float deepskyX = 0.0f;
    float deepskyY = 0.0f;
    std::int32_t height = 0;
    std::int32_t width = 0;
    // The output size and view offset `img` was cut out with; all 0 once it is freed.
    std::int32_t imgAvailableWidth = 0;
    std::int32_t imgAvailableHeight = 0;
    std::int32_t imgAvailableOffsetX = 0;
    std::int32_t imgAvailableOffsetY = 0;
};

/// What survives the freeing of a frame's images: its map of local gradient energy.
struct TEssentialFrameInformation {
    image::TContrastImg contrastImg;
};

/// The session's frame table.
struct TFrames {
    // One per frame plus one: entry `count` holds the full-resolution reference image.
    std::vector<TFrameInformation> items;
    std::vector<TEssentialFrameInformation> essentialItems;
    bool available = false;
    std::int32_t count = 0;
    bool containsManualAPs = false;
    std::vector<std::uint8_t> selectedFrames;  // per frame, 1 when selected; count + 1 long
    std::int32_t totalSelected = 0;
    double maxX = 0.0, minX = 0.0, maxY = 0.0, minY = 0.0;
    double lowestNonZeroQuality = 0.0;
    TRect surfaceOptimalArea;
    double avgBrightness = 0.0;
    std::int32_t qualityCount = 1;
    bool qualityEstimated = false;
    std::int32_t prefWidth = 0;
    std::int32_t prefHeight = 0;
    std::int32_t colorType = 0;
    std::int32_t numChannels = 1;
    std::int32_t lastSurfaceScanned = 0;
    bool surfaceScanned = false;
    double avgAlignX = 0.0;
    double avgAlignY = 0.0;
    std::vector<std::int32_t> sortedOrder;  // frame numbers, best quality first
    std::vector<std::int32_t> order;        // per frame, its number once analysed this run
    image::TSquareFrame reference;
    std::int32_t numAlignmentPoints = 0;
    std::vector<TAlignmentPoint> AlignmentPoints;  // 20001 entries; entry 0 is scratch
};

inline constexpr std::int32_t kMaxAlignmentPoints = 20000;

}  // namespace orvanta::session
