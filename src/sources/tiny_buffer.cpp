/*
 * Answers a repeated read of a frame from a stored copy, with one slot for mono and one for
 * colour, each matched by frame number and folder. The order is request, read, keep, then fetch,
 * and a keep goes through only while its request is the latest. Both kinds share the requested
 * folder, so asking for a colour frame of another folder also turns away a mono frame still being
 * read.
 */
#include "sources/tiny_buffer.h"

namespace orvanta::sources {

void TTinyBuffer::clear() {
    FrameNrMono = -1;
    FrameNrRGB = -1;
    RequestFrameNrMono = -1;
    RequestFrameNrRGB = -1;
    activeFolder = -1;
    requestedActiveFolder = -1;
    image::initImgWord(imgMono);
    image::initImgWordRGB(imgRGB);
}

bool TTinyBuffer::fetchMono(std::int32_t n, std::int32_t folder, image::TImgWord& img) const {
    // An image without pixels is a miss even when number and folder match, as -1 and -1 do on a
    // fresh buffer.
    if (n != FrameNrMono || folder != activeFolder || imgMono.width <= 0 || imgMono.height <= 0) {
        return false;
    }
    image::copyImgWord(imgMono, img);
    return true;
}

bool TTinyBuffer::fetchRGB(std::int32_t n, std::int32_t folder, image::TImgWordRGB& img) const {
    if (n != FrameNrRGB || folder != activeFolder) return false;
    image::copyImgWordRGB(imgRGB, img);
    return true;
}

void TTinyBuffer::requestMono(std::int32_t n, std::int32_t folder) noexcept {
    RequestFrameNrMono = n;
    requestedActiveFolder = folder;
}

void TTinyBuffer::requestRGB(std::int32_t n, std::int32_t folder) noexcept {
    RequestFrameNrRGB = n;
    requestedActiveFolder = folder;
}

void TTinyBuffer::keepMono(std::int32_t n, std::int32_t folder, const image::TImgWord& img) {
    // With frame 7 requested and then 8, a late 7 stops here and the cached frame stays.
    if (img.width <= 0 || img.height <= 0 || RequestFrameNrMono != n ||
        requestedActiveFolder != folder) {
        return;
    }
    image::copyImgWord(img, imgMono);
    FrameNrMono = n;
    activeFolder = requestedActiveFolder;
}

void TTinyBuffer::keepRGB(std::int32_t n, std::int32_t folder, const image::TImgWordRGB& img) {
    if (RequestFrameNrRGB != n || requestedActiveFolder != folder) return;
    image::copyImgWordRGB(img, imgRGB);
    FrameNrRGB = n;
    activeFolder = requestedActiveFolder;
}

}  // namespace orvanta::sources
