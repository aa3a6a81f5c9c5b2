#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/frame_reader.h"

namespace orvanta::sources {

/// One image container: a directory (with a trailing '/'), its class ("fit", "png", ...;
/// empty until the first image joins) and its frames' file names in playback order.
struct TImgFolder {
    std::int32_t numFrames = 0;
    std::string directory;
    std::int32_t startFrame = 0;  // image containers are not windowed
    std::int32_t endFrame = 0;
    std::string ext;
    std::vector<std::string> files;
};

/// The image containers the user opened and the one frames are read from.
struct ImageFolders {
    std::vector<TImgFolder> list;
    std::int32_t active = -1;  // -1 when none is chosen

    [[nodiscard]] std::int32_t count() const noexcept {
        return static_cast<std::int32_t>(list.size());
    }
    /// The folder of that index, or null.
    [[nodiscard]] TImgFolder* find(std::int32_t folder) noexcept;
    [[nodiscard]] const TImgFolder* find(std::int32_t folder) const noexcept;
};

/// Frames of image folders: TIFF, PNG, JPEG and BMP files through the image library, FITS
/// files through the FITS reader. Reads the active folder; the folders stay the
/// manager's, which adds and splits them. FITS frames are read anew on every request: the
/// scaling may change between reads.
class ImageFolderReader final : public FrameReader {
public:
    ImageFolderReader(ImageFolders& folders, FrameSourceState& state)
        : folders_(folders), state_(state) {}

    /// Frame `frame` of folder `folder`; with `readHeader` the file defines the shape (size,
    /// colour type, channels). A frame that does not fit the folder (another size, a bitmap
    /// format not read) empties the folder and raises ImageFolderError.
    [[nodiscard]] bool readFrameMono(std::int32_t folder, std::int32_t frame, image::TImgWord& img,
                                     bool readHeader);
    [[nodiscard]] bool readFrameRGB(std::int32_t folder, std::int32_t frame,
                                    image::TImgWordRGB& img);

    [[nodiscard]] std::int32_t frameCount() const override;
    [[nodiscard]] bool readMono(std::int32_t n, image::TImgWord& img) override {
        return readFrameMono(folders_.active, n, img, false);
    }
    [[nodiscard]] bool readRGB(std::int32_t n, image::TImgWordRGB& img) override {
        return readFrameRGB(folders_.active, n, img);
    }
    [[nodiscard]] bool cacheable() const override;

private:
    ImageFolders& folders_;
    FrameSourceState& state_;
};

}  // namespace orvanta::sources
