#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "image/image_types.h"

namespace orvanta::calibration {

/// The outcome of reading a master file; `message` names the file and says why it failed.
struct MasterLoadResult {
    bool ok = false;
    std::string message;
};

/// Reads a master dark or flat into `master`: TIFF, PNG, BMP, PSD and JPEG through the image
/// library (grey or colour, 8 or 16 bits per channel, or float samples of 0..1), FITS
/// (".fit", ".fits", ".fts") through the FITS reader as a grey master with three equal
/// planes. Fills the planes, the rounded channel means and the channel maxima (each at
/// least 1) and, with `flat`, the per-pixel gains `ImgS` = channel mean / max(1, pixel).
/// `fitsScale` is the FITS scale of the frames the master will be applied to (the frame
/// source's current multiplier), so that a FITS master is scaled like them. On failure
/// `master` is left as it was.
[[nodiscard]] MasterLoadResult LoadImageToImgWordRGBextra(const std::filesystem::path& file,
                                                          image::TImgWordRGBExtra& master,
                                                          bool flat, float fitsScale = 1.0f);

/// Dark subtraction of one plane that keeps the dark's mean level: every pixel p becomes
/// p + `mean` − dark(x, y), clamped to 0..65535. `plane` is one of the master's planes.
/// False, with `img` unchanged, when the master's size differs from the image's. `sse2`
/// chooses the vector kernel; both forms give the same result.
[[nodiscard]] bool ApplyDark(image::TImgWord& img, const image::TImgWordRGBExtra& master,
                             const image::TImgWord& plane, std::int32_t mean, bool sse2);
/// `ApplyDark` on R, G and B with the master's R, G, B planes and means.
[[nodiscard]] bool ApplyDarkRGB(image::TImgWordRGB& img, const image::TImgWordRGBExtra& master,
                                bool sse2);

/// Flat correction of one plane: every pixel p becomes min(p × gain(x, y), 65535) rounded
/// to the nearest integer (ties to even). `gains` is one of the master's `ImgS` planes.
/// False, with `img` unchanged, when the master's size differs from the image's.
[[nodiscard]] bool ApplyFlat(image::TImgWord& img, const image::TImgWordRGBExtra& master,
                             const image::TImgSingle& gains, bool sse2);
/// `ApplyFlat` on R, G and B with the master's R, G, B gains.
[[nodiscard]] bool ApplyFlatRGB(image::TImgWordRGB& img, const image::TImgWordRGBExtra& master,
                                bool sse2);

/// Unloads both masters: both flags off, both masters sized to 0 × 0.
void ClearMasters(image::TImgWordRGBExtra& masterDark, image::TImgWordRGBExtra& masterFlat,
                  std::atomic<bool>& darkLoaded, std::atomic<bool>& flatLoaded);

}  // namespace orvanta::calibration
