#include "image/dib.h"

#include <tiffio.h>

namespace orvanta::image {
namespace {

void ignoreLibraryMessage(FREE_IMAGE_FORMAT /*format*/, const char* /*message*/) {}

}  // namespace

void silenceImageLibraries() {
    // Debian's FreeImage uses the system libtiff, whose own handlers FreeImage cannot reach.
    static const bool silenced = [] {
        FreeImage_SetOutputMessage(ignoreLibraryMessage);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

}  // namespace orvanta::image
