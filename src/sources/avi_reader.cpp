#include "sources/avi_reader.h"

#include <algorithm>
#include <cstring>
#include <exception>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace orvanta::sources {
namespace {

struct FormatCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFreer {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct ScalerFreer {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// The libraries would otherwise print every damaged packet on the console.
void silenceLibraries() {
    static const bool silenced = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)silenced;
}

std::string fourCCText(std::uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c == '\0') break;
        text += c;
    }
    return text;
}

// A palette of grey entries makes an 8-bit paletted frame a grey one.
bool greyPalette(const AVFrame& frame) {
    const auto* palette = reinterpret_cast<const std::uint32_t*>(frame.data[1]);
    if (palette == nullptr) return false;
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t argb = palette[i];
        const std::uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        if (r != g || g != b) return false;
    }
    return true;
}

// Grey sources (with or without alpha) are delivered with B = G = R.
bool isGreyFormat(const AVPixFmtDescriptor& desc) {
    const int alpha = (desc.flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? 1 : 0;
    return (desc.flags & AV_PIX_FMT_FLAG_PAL) == 0 && desc.nb_components - alpha == 1;
}

bool isYuvFormat(const AVPixFmtDescriptor& desc) {
    return (desc.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)) ==
               0 &&
           desc.nb_components >= 3;
}

struct ScalerKey {
    int format = AV_PIX_FMT_NONE;
    int colorspace = AVCOL_SPC_UNSPECIFIED;
    int range = AVCOL_RANGE_UNSPECIFIED;
    bool operator==(const ScalerKey&) const = default;
};

// What decoding has shown about an index entry.
enum EntryInfo : std::uint8_t {
    kDecodedKey = 1,  // the decoder called its picture a keyframe
    kNotKey = 2,      // the decoder did not, whatever the index says
    kClosed = 4,      // a keyframe nothing after it in the file is shown before
};

}  // namespace

struct TAVIReader::State {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVPacket, PacketFreer> packet;
    FramePtr decoded;
    FramePtr last;  // the frame delivered last, kept for a repeated request
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    ScalerKey scalerKey;
    std::vector<std::uint8_t> scratch;

    AVStream* stream = nullptr;  // owned by format
    std::int32_t frameCount = 0;
    std::vector<std::uint8_t> entryInfo;  // EntryInfo bits, one per frame
    // Without an index in the file the demuxer indexes packets as it reads them and calls
    // each one a keyframe; then only the codec and the decoder tell where decoding may start.
    bool keysFromIndex = true;
    bool intraOnly = false;
    bool reorderingCodec = false;

    std::string fourccType;
    std::string fourccHandler;
    std::int32_t Start = -1;
    std::int32_t Ending = -1;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t ByteCount = 0;

    // Decoding position. Packets carry their index entry number as pts, so that a decoded
    // frame tells which packet it came from whatever order the decoder shows it in.
    bool synced = false;  // nextDisplay is the frame number of the next decoded frame
    std::int32_t nextDisplay = 0;
    std::int32_t anchor = 0;                 // keyframe entry of the last seek
    std::int64_t previous = AV_NOPTS_VALUE;  // entry of the frame decoded before, this run
    std::int64_t lastSent = -1;
    bool inputEnded = false;
    std::int32_t lastDelivered = -1;
    // The demuxer is where opening left it: at the first packet, nothing decoded yet.
    bool atStart = false;

    // The palette of a paletted stream comes with the first packet only; a decoder started
    // anywhere else is given it again.
    std::vector<std::uint8_t> palette;
    bool resendPalette = false;

    bool isKey(std::int32_t entry) const {
        const std::uint8_t info = entryInfo[static_cast<std::size_t>(entry)];
        if ((info & kNotKey) != 0) return false;
        if ((info & kDecodedKey) != 0 || entry == 0 || intraOnly) return true;
        if (!keysFromIndex) return false;
        const AVIndexEntry* e = avformat_index_get_entry(stream, entry);
        return e != nullptr && (e->flags & AVINDEX_KEYFRAME) != 0;
    }

    std::int32_t keyAtOrBefore(std::int32_t entry) const {
        for (std::int32_t i = entry; i > 0; --i) {
            if (isKey(i)) return i;
        }
        return 0;
    }

    // The entry decoding must start at so that every frame from keyframe `key` on is whole
    // and numbered right. A keyframe may be followed by pictures shown before it (an open
    // GOP); their references precede the keyframe, and a decoder started at the keyframe
    // drops them or shows them damaged. Until decoding has shown that no such pictures
    // follow, decoding starts one keyframe earlier.
    std::int32_t startFor(std::int32_t key) const {
        if (!mayReorder() || key == 0 ||
            (entryInfo[static_cast<std::size_t>(key)] & kClosed) != 0) {
            return key;
        }
        return keyAtOrBefore(key - 1);
    }

    std::int64_t entryOfTimestamp(std::int64_t dts) const {
        if (dts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
        const int i =
            av_index_search_timestamp(stream, dts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
        if (i < 0 || i >= frameCount) return AV_NOPTS_VALUE;
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        return e != nullptr && e->timestamp == dts ? i : AV_NOPTS_VALUE;
    }

    bool seekTo(std::int32_t key) {
        const std::int32_t start = startFor(key);
        const AVIndexEntry* e = avformat_index_get_entry(stream, start);
        if (e == nullptr) return false;
        const int flags =
            AVSEEK_FLAG_BACKWARD | ((e->flags & AVINDEX_KEYFRAME) != 0 ? 0 : AVSEEK_FLAG_ANY);
        synced = false;
        if (av_seek_frame(format.get(), stream->index, e->timestamp, flags) < 0) return false;
        avcodec_flush_buffers(codec.get());
        resendPalette = true;
        anchor = key;
        previous = AV_NOPTS_VALUE;
        lastSent = -1;
        inputEnded = false;
        return true;
    }

    // Remembers the palette a packet brings, or gives a packet after a seek the one
    // remembered.
    bool keepPalette() {
        std::size_t size = 0;
        const std::uint8_t* data =
            av_packet_get_side_data(packet.get(), AV_PKT_DATA_PALETTE, &size);
        if (data != nullptr && size == AVPALETTE_SIZE) {
            palette.assign(data, data + size);
        } else if (resendPalette && !palette.empty()) {
            std::uint8_t* copy =
                av_packet_new_side_data(packet.get(), AV_PKT_DATA_PALETTE, palette.size());
            if (copy == nullptr) return false;
            std::memcpy(copy, palette.data(), palette.size());
        }
        resendPalette = false;
        return true;
    }

    // Sends the next video packet, or the end-of-stream signal after the last one.
    bool feed() {
        for (;;) {
            int r = av_read_frame(format.get(), packet.get());
            if (r < 0) {
                // A read error ends the stream like its end does: what came before is valid.
                inputEnded = true;
                r = avcodec_send_packet(codec.get(), nullptr);
                return r >= 0 || r == AVERROR_EOF;
            }
            if (packet->stream_index != stream->index || packet->size <= 0) {
                av_packet_unref(packet.get());
                continue;
            }
            if (!keepPalette()) return false;
            const std::int64_t entry = entryOfTimestamp(packet->dts);
            packet->pts = entry;
            if (entry != AV_NOPTS_VALUE) lastSent = entry;
            r = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (r >= 0) return true;
            // A packet the decoder rejects is skipped like a damaged frame.
            if (r == AVERROR(EAGAIN) || r == AVERROR(ENOMEM) || r == AVERROR_EOF) return false;
        }
    }

    bool decodeNext() {
        // A damaged packet gives an error in place of its frame; decoding goes on after it.
        constexpr int kMaxErrorsInARow = 256;
        int errors = 0;
        for (;;) {
            const int r = avcodec_receive_frame(codec.get(), decoded.get());
            if (r >= 0) return true;
            if (r == AVERROR_EOF) return false;
            if (r != AVERROR(EAGAIN)) {
                if (++errors > kMaxErrorsInARow) return false;
                continue;
            }
            if (inputEnded || !feed()) return false;
        }
    }

    // With no B-frames the decoder shows frames in file order.
    bool mayReorder() const { return reorderingCodec && codec->has_b_frames > 0; }

    // Frame number of the frame just decoded (entry `entry`), or -1 for one decoded only as
    // a reference for later frames.
    std::int32_t number(std::int64_t entry) {
        const bool known = entry >= 0 && entry < frameCount;
        if (!synced && known && entry < anchor) {
            previous = entry;
            return -1;
        }
        // A keyframe shown after everything decoded before it: all frames before it in the
        // file are shown before it and all after it are shown after it, so its number is
        // its entry. This puts the numbering right again after a frame lost to damage.
        const bool closedKey =
            known && previous != AV_NOPTS_VALUE && previous < entry && decoded->key_frame != 0;
        std::int32_t display = nextDisplay;
        if (known && !mayReorder()) {
            display = static_cast<std::int32_t>(entry);
        } else if (!synced) {
            // The first frame from keyframe `anchor` on, shown or not before it.
            display = anchor;
        } else if (closedKey) {
            display = static_cast<std::int32_t>(entry);
        }
        synced = true;
        if (known) {
            auto& info = entryInfo[static_cast<std::size_t>(entry)];
            if (decoded->key_frame != 0) {
                info = static_cast<std::uint8_t>((info | kDecodedKey) & ~kNotKey);
                if (closedKey) info |= kClosed;
            } else {
                info = static_cast<std::uint8_t>((info | kNotKey) & ~kDecodedKey);
            }
        }
        previous = known ? entry : AV_NOPTS_VALUE;
        nextDisplay = display + 1;
        return display;
    }

    // Decodes frame n into `last`.
    bool fetch(std::int32_t n) {
        if (n == lastDelivered) return true;
        // The next frame in order comes from the decoder as it stands (the common case, so
        // it costs no search of the index).
        if (atStart) {
            // The packets read while opening are still buffered, the palette among them.
            atStart = false;
            anchor = 0;
        } else if (!synced || n != nextDisplay) {
            const std::int32_t key = keyAtOrBefore(n);
            // Going on costs no more than a seek once the decoder has been given the packet
            // a seek would start at.
            const bool forward = synced && n > nextDisplay && lastSent >= startFor(key);
            if (!forward && !seekTo(key)) return false;
        }
        for (;;) {
            if (!decodeNext()) {
                synced = false;
                return false;
            }
            const std::int32_t display = number(decoded->pts);
            if (display == n) {
                av_frame_unref(last.get());
                av_frame_move_ref(last.get(), decoded.get());
                lastDelivered = n;
                return true;
            }
            av_frame_unref(decoded.get());
            if (display > n) {
                // frame n was lost to damage
                synced = false;
                return false;
            }
        }
    }

    bool prepareScaler(const AVFrame& frame, AVPixelFormat target) {
        const ScalerKey wanted{frame.format, frame.colorspace, frame.color_range};
        if (scaler != nullptr && wanted == scalerKey) return true;
        scalerKey = {};
        scaler.reset(sws_getContext(
            frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
            frame.height, target, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (scaler == nullptr) return false;
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
        if (desc != nullptr && isYuvFormat(*desc)) {
            int* inverse = nullptr;
            int* table = nullptr;
            int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
            if (sws_getColorspaceDetails(scaler.get(), &inverse, &srcRange, &table, &dstRange,
                                         &brightness, &contrast, &saturation) >= 0) {
                // The scaler guesses the range from the format alone; the frame knows better.
                if (frame.color_range == AVCOL_RANGE_JPEG) srcRange = 1;
                const int* coefficients = frame.colorspace != AVCOL_SPC_UNSPECIFIED
                                              ? sws_getCoefficients(frame.colorspace)
                                              : inverse;
                sws_setColorspaceDetails(scaler.get(), coefficients, srcRange, table, dstRange,
                                         brightness, contrast, saturation);
            }
        }
        scalerKey = wanted;
        return true;
    }

    bool convert(BgrFrame& bmp) {
        const AVFrame& f = *last;
        if (f.width != Width || f.height != Height || f.data[0] == nullptr) return false;
        const auto width = static_cast<std::size_t>(Width);
        const auto height = static_cast<std::size_t>(Height);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
        if (desc == nullptr) return false;
        const bool greySource = isGreyFormat(*desc);
        const std::size_t channels = greySource ? 1 : 3;
        // Deeper samples are taken to 16 bits by the scaler and rounded to 8 here: the
        // scaler's own reduction dithers, which would print its pattern on every frame.
        const bool deep = desc->comp[0].depth > 8;

        const std::uint8_t* source = nullptr;
        std::ptrdiff_t sourceStride = 0;
        if (f.format == AV_PIX_FMT_GRAY8 || f.format == AV_PIX_FMT_BGR24) {
            source = f.data[0];
            sourceStride = f.linesize[0];
        } else {
            const AVPixelFormat target = greySource ? (deep ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8)
                                                    : (deep ? AV_PIX_FMT_BGR48 : AV_PIX_FMT_BGR24);
            // The scaler's vector paths may write a little past the row they were given, so
            // it writes into a padded buffer of our own.
            const std::size_t rowBytes = width * channels * (deep ? 2 : 1);
            const std::size_t stride = (rowBytes + 63) / 64 * 64 + 64;
            scratch.resize(stride * height);
            if (!prepareScaler(f, target)) return false;
            std::uint8_t* planes[4] = {scratch.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
            if (sws_scale(scaler.get(), f.data, f.linesize, 0, Height, planes, strides) != Height) {
                return false;
            }
            source = scratch.data();
            sourceStride = static_cast<std::ptrdiff_t>(stride);
        }

        bmp.width = Width;
        bmp.height = Height;
        bmp.pixels.resize(width * height * 3);
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* in = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
            std::uint8_t* out = bmp.pixels.data() + y * width * 3;
            if (!deep && channels == 3) {
                std::memcpy(out, in, width * 3);
                continue;
            }
            for (std::size_t x = 0; x < width; ++x) {
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::size_t i = x * channels + (channels == 3 ? c : 0);
                    if (deep) {
                        std::uint16_t v = 0;
                        std::memcpy(&v, in + 2 * i, 2);
                        out[3 * x + c] = static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
                    } else {
                        out[3 * x + c] = in[i];
                    }
                }
            }
        }
        return true;
    }

    bool open(const std::filesystem::path& AFileName);
};

bool TAVIReader::State::open(const std::filesystem::path& AFileName) {
    // Only the AVI demuxer: its index lists every video packet in decoding order, which the
    // frame numbering relies on.
    const AVInputFormat* avi = av_find_input_format("avi");
    if (avi == nullptr) return false;
    // A file name is never taken for a URL of another protocol ("http:...", "pipe:...").
    const std::string url = "file:" + std::filesystem::absolute(AFileName).string();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, url.c_str(), avi, &options);
    av_dict_free(&options);
    if (opened < 0) return false;
    format.reset(raw);

    int index = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) return false;
    stream = format->streams[index];
    // Taken before any packet is read: afterwards the demuxer adds what it reads.
    const int indexed = avformat_index_get_entries_count(stream);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    }
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;

    fourccType = "vids";
    fourccHandler = fourCCText(stream->codecpar->codec_tag);

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (decoder == nullptr) return false;
    codec.reset(avcodec_alloc_context3(decoder));
    if (codec == nullptr || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) {
        return false;
    }
    // One output frame per packet, damaged or not, keeps the frame numbers of a file that
    // starts without a keyframe the same for sequential and random reading.
    codec->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    codec->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    codec->thread_count = 0;  // as many as the machine has; frames are read in order mostly
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return false;
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(stream->codecpar->codec_id)) {
        intraOnly = (d->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
        reorderingCodec = (d->props & AV_CODEC_PROP_REORDER) != 0;
    }

    packet.reset(av_packet_alloc());
    decoded.reset(av_frame_alloc());
    last.reset(av_frame_alloc());
    if (packet == nullptr || decoded == nullptr || last == nullptr) return false;

    if (indexed == 0) {
        // A file without an index (a recording cut short): read it once so that the demuxer
        // knows every packet.
        keysFromIndex = false;
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            if (packet->stream_index == stream->index && palette.empty()) (void)keepPalette();
            av_packet_unref(packet.get());
        }
    }
    atStart = keysFromIndex;
    const int entries = avformat_index_get_entries_count(stream);
    frameCount = keysFromIndex ? std::min(indexed, entries) : entries;
    if (frameCount <= 0) return false;
    entryInfo.assign(static_cast<std::size_t>(frameCount), 0);
    Start = 0;
    Ending = frameCount - 1;

    if (!fetch(0)) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(last->format));
    if (desc == nullptr) return false;
    Width = last->width;
    Height = last->height;
    // A palette counts as grey or colour by its entries; its alpha channel is no image alpha.
    const bool paletted = (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    const bool alpha = !paletted && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const bool grey = isGreyFormat(*desc) || (paletted && greyPalette(*last));
    ByteCount = grey ? 1 : (alpha ? 4 : 3);
    return Ending > Start && Width > 0 && Height > 0 && ByteCount >= 1 && ByteCount <= 4;
}

TAVIReader::TAVIReader() = default;
TAVIReader::~TAVIReader() = default;

bool TAVIReader::Open(const std::filesystem::path& AFileName) {
    Close();
    silenceLibraries();
    try {
        auto state = std::make_unique<State>();
        if (!state->open(AFileName)) return false;
        state_ = std::move(state);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TAVIReader::GetFrameBMP(std::int32_t Frame, BgrFrame& bmp) {
    if (state_ == nullptr || Frame < 0 || Frame > state_->Ending - state_->Start) return false;
    try {
        return state_->fetch(state_->Start + Frame) && state_->convert(bmp);
    } catch (const std::exception&) {
        return false;
    }
}

std::int32_t TAVIReader::GetWidth() const noexcept {
    return state_ ? state_->Width : 0;
}
std::int32_t TAVIReader::GetHeight() const noexcept {
    return state_ ? state_->Height : 0;
}
std::int32_t TAVIReader::GetByteCount() const noexcept {
    return state_ ? state_->ByteCount : 0;
}

std::int32_t TAVIReader::GetNumFrames() const noexcept {
    return state_ ? state_->Ending - state_->Start + 1 : 0;
}

std::string TAVIReader::GetFourCCType() const {
    return state_ ? state_->fourccType : "";
}
std::string TAVIReader::GetFourCCHandler() const {
    return state_ ? state_->fourccHandler : "";
}

void TAVIReader::Close() {
    state_.reset();
}

}  // namespace orvanta::sources
