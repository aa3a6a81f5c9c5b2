#pragma once

#include <FreeImage.h>

#include <memory>

namespace orvanta::image {

/// An image of the image library, unloaded when it goes.
struct DibDeleter {
    void operator()(FIBITMAP* dib) const noexcept { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

/// The image libraries print to the console by default; our readers report through their
/// results instead. Call before loading a picture; later calls do nothing.
void silenceImageLibraries();

}  // namespace orvanta::image
