#include "image/picture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/atomic_file.h"
#include "image/dib.h"

namespace orvanta::image {
namespace {

// The library reads and writes through the stdio stream of our own file.
std::FILE* streamOf(fi_handle handle) {
    return static_cast<std::FILE*>(handle);
}

unsigned DLL_CALLCONV readProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, streamOf(handle)));
}

unsigned DLL_CALLCONV writeProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fwrite(buffer, size, count, streamOf(handle)));
}

int DLL_CALLCONV seekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(streamOf(handle), offset, origin);
}

long DLL_CALLCONV tellProc(fi_handle handle) {
    return std::ftell(streamOf(handle));
}

// Whether the file just written reads back as a picture with the size and type of `dib`:
// the header (and for TIF the directory at the end) is read, not the pixels. Formats whose
// header cannot be read alone (none of the program's results) are taken as written.
bool readsBack(std::FILE* stream, FreeImageIO& io, FREE_IMAGE_FORMAT format, FIBITMAP* dib) {
    if (!FreeImage_FIFSupportsNoPixels(format)) return true;
    if (std::fseek(stream, 0, SEEK_SET) != 0) return false;
    const Dib header(FreeImage_LoadFromHandle(format, &io, stream, FIF_LOAD_NOPIXELS));
    return header && FreeImage_GetWidth(header.get()) == FreeImage_GetWidth(dib) &&
           FreeImage_GetHeight(header.get()) == FreeImage_GetHeight(dib) &&
           FreeImage_GetImageType(header.get()) == FreeImage_GetImageType(dib);
}

bool withinLimits(FIBITMAP* dib, const PictureLimits& limits) {
    const std::uint64_t width = FreeImage_GetWidth(dib);
    const std::uint64_t height = FreeImage_GetHeight(dib);
    const std::uint64_t pixels = width * height;
    if (limits.maxPixels > 0 && (pixels == 0 || pixels > limits.maxPixels)) return false;
    if (limits.maxSide > 0 && (width > limits.maxSide || height > limits.maxSide)) return false;
    const std::uint64_t dibRowBytes = (width * 24 + 31) / 32 * 4;
    if (limits.maxDib24Bytes > 0 && height > 0 && dibRowBytes > limits.maxDib24Bytes / height) {
        return false;
    }
    return true;
}

}  // namespace

Dib loadPicture(const std::filesystem::path& file, const PictureLoadOptions& options) {
    silenceImageLibraries();
    // Opening a named pipe or a device would block or read forever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return nullptr;
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file.c_str(), 0);
    if (format == FIF_UNKNOWN && options.byExtension) {
        format = FreeImage_GetFIFFromFilename(file.c_str());
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return nullptr;
    const auto& formats = options.formats;
    if (!formats.empty() && std::find(formats.begin(), formats.end(), format) == formats.end()) {
        return nullptr;
    }
    // A hostile header must not make the library allocate gigabytes.
    if (FreeImage_FIFSupportsNoPixels(format)) {
        const Dib header(FreeImage_Load(format, file.c_str(), FIF_LOAD_NOPIXELS));
        if (!header || !withinLimits(header.get(), options.limits)) return nullptr;
    }
    Dib dib(FreeImage_Load(format, file.c_str(), 0));
    if (!dib || !FreeImage_HasPixels(dib.get()) || !withinLimits(dib.get(), options.limits)) {
        return nullptr;
    }
    return dib;
}

PictureSaveResult savePicture(FIBITMAP* dib, FREE_IMAGE_FORMAT format, int flags,
                              const std::filesystem::path& file) {
    silenceImageLibraries();
    AtomicFile out(file);
    if (!out.isOpen()) return {false, out.error()};
    errno = 0;
    std::FILE* stream = out.stream();
    if (stream == nullptr) return {false, {errno != 0 ? errno : EIO, std::generic_category()}};

    FreeImageIO io{readProc, writeProc, seekProc, tellProc};
    // The library's success flag is not the last word: a failed write fails the flush, and
    // a file that does not read back as the picture is not put in place.
    const bool encoded = FreeImage_SaveToHandle(format, dib, &io, stream, flags) != FALSE;
    if (const std::error_code error = out.flush()) return {false, error};
    if (!encoded || !readsBack(stream, io, format, dib)) return {false, {}};
    if (const std::error_code error = out.commit()) return {false, error};
    return {true, {}};
}

}  // namespace orvanta::image
