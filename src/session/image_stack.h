#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "image/color_code.h"
#include "image/image_save.h"
#include "image/image_types.h"
#include "session/ap_records.h"

namespace orvanta::session {

/// Empties a stack: no size, no planes.
void ClearImageStack(TImageStack& stack);
/// The planes a stack gets besides its mono plane.
struct StackPlanes {
    std::int32_t colorType = image::kColorGrey;  // colour planes for RGB and Bayer
    bool forceColor = false;                     // colour planes whatever the type
    bool withStatistics = false;                 // the sigma-clipping statistics
};

/// Sizes a stack afresh, all sums 0, with the planes `planes` asks for.
void SetImageStackSize(TImageStack& stack, std::int32_t width, std::int32_t height,
                       std::int32_t offsetX, std::int32_t offsetY, const StackPlanes& planes = {});
/// Copies every plane element of `source` into `destination` of the same size; stacks of
/// different sizes are left alone.
void CopyImageStack(const TImageStack& source, TImageStack& destination);
/// Adds the sums of `source` onto `destination` of the same size; else nothing.
void AddImageStack(const TImageStack& source, TImageStack& destination);

void ClearSharpnessMap(TSharpnessMap& map);
void SetSharpnessMapSize(TSharpnessMap& map, std::int32_t width, std::int32_t height);

void ClearPixelStack_v(TAAPixelStack_v& plane);
void SetPixelStack_vSize(TAAPixelStack_v& plane, std::int32_t width, std::int32_t height);
void CopyPixelStack_v(const TAAPixelStack_v& source, TAAPixelStack_v& destination);
void ClearImageStack_v(TImageStack_v& stack);
void SetImageStack_vSize(TImageStack_v& stack, std::int32_t width, std::int32_t height,
                         std::int32_t colorType, bool forceColor);

/// The stack's values as a float image of 0..1: `I` / (`c` × 65535), -1 where there is no
/// data (`c` ≤ 0). The mono (or luminance) plane, or each colour plane.
void StackToImgSingle(const TImageStack& stack, image::TImgSingle& destination);
void StackToImgSingleRGB(const TImageStack& stack, image::TImgSingleRGB& destination);

/// The largest value and the smallest positive one (largest from 0, smallest from 1.0: an
/// image without positive values gives 0 and 1.0).
struct ValueRange {
    float largest = 0.0f;
    float smallest = 1.0f;
};
[[nodiscard]] ValueRange ImgSingleRange(const image::TImgSingle& img);
[[nodiscard]] std::array<ValueRange, 3> ImgSingleRGBRange(const image::TImgSingleRGB& img);

/// Writes the colour planes as a 16-bit RGB file (format by extension); false when the
/// file could not be written.
[[nodiscard]] bool SaveImageStackRGB(const TImageStack& stack, const std::filesystem::path& file);
/// The same for a master frame's planes; on failure the message says why.
[[nodiscard]] image::SaveResult SaveImageStack_vRGB(const TImageStack_v& stack,
                                                    const std::filesystem::path& file);
/// Reads an 8- or 16-bit RGB(A) or float RGB(A) picture into a colour stack (every weight
/// 1); false, with the stack untouched, for any other file.
[[nodiscard]] bool LoadImageStackRGB(const std::filesystem::path& file, TImageStack& stack);

}  // namespace orvanta::session
