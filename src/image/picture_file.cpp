#include "image/picture_file.h"

#include <cerrno>
#include <cstdio>

#include "base/atomic_file.h"
#include "image/dib.h"

namespace orvanta::image {
namespace {

// The open temporary file and the first error a write met.
struct FileSink {
    std::FILE* file = nullptr;
    int error = 0;
};

unsigned DLL_CALLCONV readProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(
        std::fread(buffer, size, count, static_cast<FileSink*>(handle)->file));
}

unsigned DLL_CALLCONV writeProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* sink = static_cast<FileSink*>(handle);
    const std::size_t written = std::fwrite(buffer, size, count, sink->file);
    if (written < count && sink->error == 0) sink->error = errno != 0 ? errno : EIO;
    return static_cast<unsigned>(written);
}

int DLL_CALLCONV seekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<FileSink*>(handle)->file, offset, origin);
}

long DLL_CALLCONV tellProc(fi_handle handle) {
    return std::ftell(static_cast<FileSink*>(handle)->file);
}

}  // namespace

PictureSaveResult savePicture(FIBITMAP* dib, FREE_IMAGE_FORMAT format, int flags,
                              const std::filesystem::path& file) {
    silenceImageLibraries();
    AtomicFile out(file);
    if (!out.isOpen()) return {false, out.error()};
    FileSink sink;
    errno = 0;
    sink.file = out.stream();
    if (sink.file == nullptr) return {false, {errno != 0 ? errno : EIO, std::generic_category()}};

    FreeImageIO io{readProc, writeProc, seekProc, tellProc};
    const bool encoded = FreeImage_SaveToHandle(format, dib, &io, &sink, flags) != FALSE;
    if (sink.error != 0) return {false, {sink.error, std::generic_category()}};
    if (!encoded) return {false, {}};
    if (const std::error_code error = out.commit()) return {false, error};
    return {true, {}};
}

}  // namespace orvanta::image
