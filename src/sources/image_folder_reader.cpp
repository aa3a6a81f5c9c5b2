/*
 * Serves frames from the active image folder, choosing the FITS reader or the picture-file reader
 * by the folder's class. The folders and the source state are borrowed by reference, so both must
 * outlive the reader. A header read has to set the shared shape before other frames are read
 * against it.
 */
#include "sources/image_folder_reader.h"

#include <filesystem>

#include "sources/fits.h"
#include "sources/image_files.h"

namespace orvanta::sources {

TImgFolder* ImageFolders::find(std::int32_t folder) noexcept {
    if (folder < 0 || folder >= count()) return nullptr;
    return &list[static_cast<std::size_t>(folder)];
}

const TImgFolder* ImageFolders::find(std::int32_t folder) const noexcept {
    if (folder < 0 || folder >= count()) return nullptr;
    return &list[static_cast<std::size_t>(folder)];
}

std::int32_t ImageFolderReader::frameCount() const {
    const TImgFolder* folder = folders_.find(folders_.active);
    return folder != nullptr ? folder->numFrames : 0;
}

// The answer follows the folder active now, not the one a frame came from; with no active folder
// it is true.
bool ImageFolderReader::cacheable() const {
    const TImgFolder* folder = folders_.find(folders_.active);
    return folder == nullptr || !isFitsClass(folder->ext);
}

bool ImageFolderReader::readFrameMono(std::int32_t folder, std::int32_t frame, image::TImgWord& img,
                                      bool readHeader) {
    TImgFolder* f = folders_.find(folder);
    if (f == nullptr || frame < 0 || frame >= f->numFrames) return false;
    // Plain joining works because `directory` ends in a slash.
    const std::filesystem::path path = f->directory + f->files[static_cast<std::size_t>(frame)];
    if (isFitsClass(f->ext)) {
        return getFit(path, img, {.readHeader = readHeader}, state_.fits, state_.shape);
    }
    try {
        return readImageFileMono(path, f->ext, img, readHeader, state_.shape);
    } catch (const ImageFolderError&) {
        // A frame that does not fit the folder ends the folder: it reads as empty.
        f->files.clear();
        // Must be cleared along with `files`: the bounds check above uses this count to index that
        // list.
        f->numFrames = 0;
        throw;
    }
}

bool ImageFolderReader::readFrameRGB(std::int32_t folder, std::int32_t frame,
                                     image::TImgWordRGB& img) {
    TImgFolder* f = folders_.find(folder);
    // FITS folders have no colour reading, so they return false before any file is opened.
    if (f == nullptr || frame < 0 || frame >= f->numFrames || isFitsClass(f->ext)) return false;
    const std::filesystem::path path = f->directory + f->files[static_cast<std::size_t>(frame)];
    try {
        return readImageFileRGB(path, f->ext, img, state_.shape);
    } catch (const ImageFolderError&) {
        f->files.clear();
        f->numFrames = 0;
        throw;
    }
}

}  // namespace orvanta::sources
