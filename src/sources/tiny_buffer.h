#pragma once

#include <cstdint>

#include "image/image_types.h"

namespace orvanta::sources {

/// The frame cache of the frame-source manager: the last mono and colour frame read, with
/// the numbers of the frames being read now, so that a read overtaken by a request for
/// another frame is not stored. Frames are known by their number and the image folder
/// they came from (-1 for movies).
struct TTinyBuffer {
    std::int32_t FrameNrMono = -1;
    std::int32_t FrameNrRGB = -1;
    std::int32_t RequestFrameNrMono = -1;
    std::int32_t RequestFrameNrRGB = -1;
    std::int32_t activeFolder = -1;
    std::int32_t requestedActiveFolder = -1;
    image::TImgWord imgMono;
    image::TImgWordRGB imgRGB;

    /// Forgets both frames and every request, and gives their memory back.
    void clear();

    /// Copies the cached frame `n` of `folder` into `img`; false when it is not cached.
    [[nodiscard]] bool fetchMono(std::int32_t n, std::int32_t folder, image::TImgWord& img) const;
    [[nodiscard]] bool fetchRGB(std::int32_t n, std::int32_t folder, image::TImgWordRGB& img) const;

    /// Notes that frame `n` of `folder` is being read now.
    void requestMono(std::int32_t n, std::int32_t folder) noexcept;
    void requestRGB(std::int32_t n, std::int32_t folder) noexcept;

    /// Keeps a copy of frame `n` of `folder` just read, unless a request for another frame
    /// came in since it was requested. An empty mono frame is not kept.
    void keepMono(std::int32_t n, std::int32_t folder, const image::TImgWord& img);
    void keepRGB(std::int32_t n, std::int32_t folder, const image::TImgWordRGB& img);
};

}  // namespace orvanta::sources
