#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "startrack/star_field.h"
#include "startrack/star_match.h"

namespace orvanta::image {
struct TImgWord;
}

namespace orvanta::startrack {

/// What saving shows when the fields are not all there.
inline constexpr const char* kStarfieldNotReady = " Starfield not ready! Exiting ";

/// The star fields of one recording, one per frame. Detection of different frames may run
/// at the same time: each writes only its own field (and the frame size, the same for all).
class TStarTrek {
public:
    TStarTrek() = default;
    explicit TStarTrek(std::int32_t numFrames) { Create(numFrames); }

    void Create(std::int32_t numFrames) { Initialize(numFrames); }
    /// A field for each of `numFrames` frames (the list only grows), every one not detected.
    void Initialize(std::int32_t numFrames);

    [[nodiscard]] std::int32_t numFrames() const noexcept { return _numFrames; }
    [[nodiscard]] std::int32_t getWidth() const noexcept { return _width; }
    [[nodiscard]] std::int32_t getHeight() const noexcept { return _height; }
    /// The most star candidates one frame had since the fields were initialised (only the
    /// `MaxStars` brightest of them are kept).
    [[nodiscard]] std::int32_t mostCandidates() const noexcept { return mostCandidates_; }
    /// The field's star count; −1 when not detected or out of range.
    [[nodiscard]] std::int32_t StarCount(std::int32_t frameNr) const;
    [[nodiscard]] const TStars& stars(std::int32_t frameNr) const;

    /// Detects the stars of one 16-bit frame into field `frameNr`, keeps at most `MaxStars`
    /// (the brightest), and returns how many it kept.
    std::int32_t Engage(const image::TImgWord& img, std::int32_t frameNr, std::int32_t MaxStars);

    /// The median size of the frame's stars; `kNoSize` out of range or with fewer than 11.
    [[nodiscard]] float GetFrameFWHM(std::int32_t frameNr) const;
    /// Median and 1.4826 × the median absolute deviation of the frames' sizes above 0.
    void GetMedianFWHM(float& medianFWHM, float& madFWHM) const;

    /// Writes every field as text. False, writing nothing, when not every frame has a field;
    /// throws std::system_error when the file cannot be written.
    [[nodiscard]] bool SaveStarFields(const std::filesystem::path& filename,
                                      const std::string& sourceFilename) const;

    /// Empties `matches` and pairs the stars of two frames (nothing when either is out of
    /// range).
    void MatchFrames(std::int32_t frameNr1, std::int32_t frameNr2, TStarMatches& matches,
                     float estimatedOffsetX, float estimatedOffsetY) const;

private:
    bool inRange(std::int32_t frameNr) const {
        return frameNr >= 0 && frameNr < _numFrames &&
               static_cast<std::size_t>(frameNr) < _starFields.size();
    }

    std::int32_t _numFrames = 0;
    std::atomic<std::int32_t> _width{0};
    std::atomic<std::int32_t> _height{0};
    std::atomic<std::int32_t> mostCandidates_{0};
    std::vector<TStarField> _starFields;
};

/// Stars kept per frame by the star-tracking pass.
inline constexpr std::int32_t kMaxStarsPerFrame = 100;

/// The size measure of a star at (x, y) over a background level `bg`: the mean distance from
/// the centroid of the pixels of its core (at least half its smoothed peak); 0 within 11
/// pixels of the border.
[[nodiscard]] float starSize(const image::TImgWord& img, float x, float y, std::int32_t bg);

}  // namespace orvanta::startrack
