/*
 * Runs a frame through the optional corrections in a fixed order, each working in place on the
 * result of the one before. The masters are borrowed through pointers, and their loaded flags are
 * both read and written here: when an apply call refuses a master, its flag is cleared and the
 * rest of the chain still runs. Mono and colour frames differ in the planes they pair with the
 * masters; the row and column step is shared.
 */
#include "calibration/frame_calibration.h"

#include "calibration/masters.h"
#include "calibration/row_column.h"

namespace orvanta::calibration {
namespace {

// The pointers are tested before the flag is read, and a master given without a flag counts as
// off.
bool applies(const image::TImgWordRGBExtra* master, const std::atomic<bool>* loaded) {
    return master != nullptr && loaded != nullptr && *loaded;
}

// Columns before rows, in frames and master frames alike.
void correctPlane(image::TImgWord& plane, const RowColumnCorrection& c, bool sse2) {
    if (c.columns) {
        CorrectColumns(plane, c.applyNewBackground, c.newBackground, c.percentile, sse2);
    }
    if (c.rows) CorrectRows(plane, c.applyNewBackground, c.newBackground, c.percentile, sse2);
}

}  // namespace

bool masterFitsFrames(const image::TImgWordRGBExtra& master, std::int32_t width,
                      std::int32_t height) {
    return master.Img.width == width && master.Img.height == height;
}

std::string masterMismatchText(bool flat, const image::TImgWordRGBExtra& master, std::int32_t width,
                               std::int32_t height) {
    return std::string("The master ") + (flat ? "flat" : "dark") + " (" +
           std::to_string(master.Img.width) + " x " + std::to_string(master.Img.height) +
           ") does not fit the frames (" + std::to_string(width) + " x " + std::to_string(height) +
           ")";
}

void calibrateFrame(image::TImgWord& frame, const FrameCalibration& c) {
    // A refused dark leaves the frame as it was, so the flat and the noise correction can go on
    // with it. Clearing the shared flag spares later frames the attempt.
    if (applies(c.dark, c.darkLoaded) &&
        !ApplyDark(frame, *c.dark, c.dark->Img.G, c.dark->avgG, c.sse2)) {
        *c.darkLoaded = false;
    }
    if (applies(c.flat, c.flatLoaded) && !ApplyFlat(frame, *c.flat, c.flat->ImgS.G, c.sse2)) {
        *c.flatLoaded = false;
    }
    correctPlane(frame, c.rowColumn, c.sse2);
}

void calibrateFrameRGB(image::TImgWordRGB& frame, const FrameCalibration& c) {
    if (applies(c.dark, c.darkLoaded) && !ApplyDarkRGB(frame, *c.dark, c.sse2)) {
        *c.darkLoaded = false;
    }
    if (applies(c.flat, c.flatLoaded) && !ApplyFlatRGB(frame, *c.flat, c.sse2)) {
        *c.flatLoaded = false;
    }
    // Each colour plane is corrected on its own, with the same settings.
    for (image::TImgWord* plane : {&frame.R, &frame.G, &frame.B}) {
        correctPlane(*plane, c.rowColumn, c.sse2);
    }
}

}  // namespace orvanta::calibration
