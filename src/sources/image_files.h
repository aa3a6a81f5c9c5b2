#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/input_error.h"
#include "image/image_types.h"
#include "sources/source_shape.h"

namespace orvanta::sources {

/// A frame whose size differs from the source's, or a bitmap of a pixel format that is not
/// read: the folder's file list must be emptied before the error goes on to the caller.
class ImageFolderError : public InputError {
public:
    using InputError::InputError;
};

/// The class ("fit", "fits", "fts", "tif", "tiff", "jpg", "jpeg", "png", "bmp") a file
/// joins, by the patterns tested in that order against its lower-case extension (a pattern
/// matches anywhere in it); empty when no pattern matches or the class differs from
/// `folderClass` (an empty folder class takes any).
[[nodiscard]] std::string classifyImageFile(std::string_view fileName,
                                            std::string_view folderClass);

/// Natural order: runs of digits compare by value, other characters without regard to
/// case (img2 before img10). Negative, zero or positive like strcmp.
[[nodiscard]] int compareNatural(std::string_view a, std::string_view b);

/// The images of one directory: the names as listed (so they open on a case-sensitive file
/// system) in natural order of their lower-case forms, all of the class of the first.
struct ScannedFolder {
    std::string ext;                 // the folder's class, empty when no image was found
    std::vector<std::string> files;  // file names without the directory
};
[[nodiscard]] ScannedFolder scanImageFolder(const std::filesystem::path& directory);

/// Whether the class is read by the FITS reader.
[[nodiscard]] bool isFitsClass(std::string_view imageClass);

/// Reads a TIFF, PNG, JPEG or BMP frame (not FITS) as 16-bit mono. With `readHeader` the
/// file sets the source's size, colour type (-2 for colour pictures and every BMP, -1 for
/// one channel) and channel count. Returns false for a file the library cannot read.
/// Throws InputError("File not found " + name) for a missing BMP, and ImageFolderError for
/// a frame of another size or a BMP that is neither 8-bit nor 24-bit.
[[nodiscard]] bool readImageFileMono(const std::filesystem::path& file, std::string_view imageClass,
                                     image::TImgWord& img, bool readHeader, SourceShape& source);

/// Reads a TIFF, PNG, JPEG or BMP frame as 16-bit RGB; false for grey pictures, files of
/// another size than the source (BMP excepted) and unreadable files.
[[nodiscard]] bool readImageFileRGB(const std::filesystem::path& file, std::string_view imageClass,
                                    image::TImgWordRGB& img, const SourceShape& source);

}  // namespace orvanta::sources
