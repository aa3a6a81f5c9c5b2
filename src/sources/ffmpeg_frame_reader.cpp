/*
 * Serves video frames through TAVIReader. Opening fills the shared shape, and each read fetches a
 * frame into the reused bgr_ buffer, then converts it using the width and height held in that
 * shape.
 */
#include "sources/ffmpeg_frame_reader.h"

#include "sources/avi_decode.h"

namespace orvanta::sources {

std::unique_ptr<FfmpegFrameReader> FfmpegFrameReader::open(const std::filesystem::path& file,
                                                           FrameSourceState& state) {
    // The constructor is private, so std::make_unique cannot be used; the reader keeps a reference
    // to state, which must outlive it.
    std::unique_ptr<FfmpegFrameReader> reader(new FfmpegFrameReader(state));
    // Returning before the shape is written leaves state unchanged on failure.
    if (!reader->reader_.Open(file)) return nullptr;
    reader->frames_ = reader->reader_.GetNumFrames();
    state.shape.width = reader->reader_.GetWidth();
    state.shape.height = reader->reader_.GetHeight();
    state.shape.numChannels = reader->reader_.GetByteCount();
    return reader;
}

bool FfmpegFrameReader::readMono(std::int32_t n, image::TImgWord& img) {
    if (n < 0 || n >= frames_) return false;
    return reader_.GetFrameBMP(n, bgr_) &&
           decodeBgrFrameMono(bgr_, state_.shape.width, state_.shape.height, img);
}

bool FfmpegFrameReader::readRGB(std::int32_t n, image::TImgWordRGB& img) {
    if (n < 0 || n >= frames_) return false;
    return reader_.GetFrameBMP(n, bgr_) &&
           decodeBgrFrameRGB(bgr_, state_.shape.width, state_.shape.height, img);
}

}  // namespace orvanta::sources
