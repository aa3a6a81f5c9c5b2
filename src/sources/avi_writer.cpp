#include "sources/avi_writer.h"

#include "image/dib.h"
#include "image/picture_file.h"

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/byte_order.h"
#include "base/input_error.h"
#include "sources/input_file.h"

namespace orvanta::sources {
namespace {

// Numbers reported after "Failed to add frame to AVI. Err=" when a frame is refused. The
// high bit keeps them apart from the errno values that report a failed write.
constexpr std::uint32_t kErrNoVideo = 0x80000001;     // no video is being written
constexpr std::uint32_t kErrPosition = 0x80000002;    // not the next position
constexpr std::uint32_t kErrFrameShape = 0x80000003;  // size or depth differs, or short buffer
constexpr std::uint32_t kErrFileLimit = 0x80000004;   // the file would reach 4 GiB

// Every size and offset of a RIFF file is 32-bit.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;

constexpr std::uint32_t kStreamRate = 30;
constexpr std::uint32_t kBatchRate = 10;
constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyframe = 0x10;
constexpr std::uint16_t kWaveFormatPcm = 1;

// Fixed parts of the header: "RIFF" size "AVI ", then "LIST" size "hdrl", "avih" (56 bytes)
// and the video's "strl" ("strh" of 56 bytes, "strf" of 40 bytes).
constexpr std::uint64_t kRiffHeader = 12;
constexpr std::uint64_t kListHeader = 12;
constexpr std::uint64_t kChunkHeader = 8;
constexpr std::uint64_t kAvihSize = 56;
constexpr std::uint64_t kStrhSize = 56;
constexpr std::uint64_t kBitmapInfoSize = 40;
constexpr std::uint64_t kIndexEntry = 16;

const std::string kWavOpenError = "A disk error occurred while opening the audio file.";
const std::string kWavReadError = "A disk error occurred while reading the audio file.";
const std::string kWavFormatError =
    "The file could not be read, indicating a corrupt file or an unrecognized format.";

std::uint64_t padded(std::uint64_t size) {
    return size + (size & 1);
}

std::string hex8(std::uint32_t value) {
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08X", value);
    return text.data();
}

// The reason of an error number in words, to stand beside the number.
std::string inWords(int error) {
    return " (" + std::generic_category().message(error) + ")";
}

std::string refusalInWords(std::uint32_t error) {
    switch (error) {
        case kErrNoVideo:
            return " (no video is being written)";
        case kErrPosition:
            return " (not the next frame of the video)";
        case kErrFrameShape:
            return " (the frame's size or depth differs from the video's)";
        case kErrFileLimit:
            return " (the video would reach 4 GiB)";
        default:
            return inWords(static_cast<int>(error));
    }
}

[[noreturn]] void refuseFrame(std::uint32_t error) {
    throw std::runtime_error("Failed to add frame to AVI. Err=" + hex8(error) +
                             refusalInWords(error));
}

void writeAll(AtomicFile& file, const void* data, std::size_t size) {
    if (const std::error_code error =
            file.write(std::span(static_cast<const std::byte*>(data), size))) {
        throw std::system_error(error);
    }
}

void pwriteAll(AtomicFile& file, const void* data, std::size_t size, std::uint64_t offset) {
    if (const std::error_code error =
            file.writeAt(offset, std::span(static_cast<const std::byte*>(data), size))) {
        throw std::system_error(error);
    }
}

// Little-endian bytes of the RIFF structures.
class Bytes {
public:
    void fourcc(const char (&code)[5]) { bytes_.insert(bytes_.end(), code, code + 4); }
    void u16(std::uint16_t v) { appendLE16(bytes_, v); }
    void u32(std::uint32_t v) { appendLE32(bytes_, v); }
    void u32(std::uint64_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void raw(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    void clear() noexcept { bytes_.clear(); }

private:
    std::vector<std::uint8_t> bytes_;
};

std::span<std::byte> asBytes(std::span<std::uint8_t> data) {
    return std::as_writable_bytes(data);
}

// The PCM sound of a WAV file, copied into the video as a second stream.
struct AudioTrack {
    InputFile file;
    std::vector<std::uint8_t> format;  // the "fmt " chunk, copied as the stream's "strf"
    std::uint64_t dataOffset = 0;
    std::uint64_t dataSize = 0;  // whole blocks only
    std::uint16_t blockAlign = 0;
    std::uint32_t bytesPerSec = 0;
    std::uint32_t chunkSize = 0;  // bytes per "01wb" chunk, whole blocks

    [[nodiscard]] std::uint64_t chunkCount() const {
        return (dataSize + chunkSize - 1) / chunkSize;
    }
    // The "01wb" chunks with their headers and pad bytes.
    [[nodiscard]] std::uint64_t moviBytes() const {
        const std::uint64_t full = dataSize / chunkSize;
        const std::uint64_t rest = dataSize % chunkSize;
        return full * (kChunkHeader + padded(chunkSize)) +
               (rest > 0 ? kChunkHeader + padded(rest) : 0);
    }
    [[nodiscard]] std::uint64_t strlBytes() const {
        return kListHeader + kChunkHeader + kStrhSize + kChunkHeader + padded(format.size());
    }
};

AudioTrack openWav(const std::filesystem::path& name) {
    AudioTrack audio;
    try {
        audio.file = InputFile(name);
    } catch (const InputError&) {
        throw InputError(kWavOpenError);
    }
    std::array<std::uint8_t, 12> head{};
    if (audio.file.readUpTo(0, asBytes(head)) != head.size() ||
        std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
        throw InputError(kWavFormatError);
    }
    const std::uint64_t fileSize = audio.file.size();
    bool haveData = false;
    for (std::uint64_t pos = 12;
         pos + kChunkHeader <= fileSize && (!haveData || audio.format.empty());) {
        std::array<std::uint8_t, 8> chunk{};
        audio.file.readExactly(pos, asBytes(chunk), kWavReadError);
        const std::uint64_t size = loadLE32(chunk.data() + 4);
        const std::uint64_t body = pos + kChunkHeader;
        if (body + size > fileSize) throw InputError(kWavFormatError);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            // A PCM format is 16 bytes, 18 with its extension count; anything much larger
            // is not a format chunk.
            if (size < 16 || size > 1024) throw InputError(kWavFormatError);
            audio.format.resize(size);
            audio.file.readExactly(body, asBytes(audio.format), kWavReadError);
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            audio.dataOffset = body;
            audio.dataSize = size;
            haveData = true;
        }
        pos = body + padded(size);
    }
    if (!haveData || audio.format.empty()) throw InputError(kWavFormatError);
    const std::uint8_t* f = audio.format.data();
    const std::uint16_t tag = loadLE16(f);
    const std::uint16_t channels = loadLE16(f + 2);
    const std::uint32_t samplesPerSec = loadLE32(f + 4);
    audio.blockAlign = loadLE16(f + 12);
    const std::uint16_t bits = loadLE16(f + 14);
    const std::uint64_t bytesPerSec = std::uint64_t{samplesPerSec} * audio.blockAlign;
    if (tag != kWaveFormatPcm || channels == 0 || samplesPerSec == 0 || bits == 0 ||
        audio.blockAlign == 0 || bytesPerSec > 0xFFFFFFFFu) {
        throw InputError(kWavFormatError);
    }
    audio.bytesPerSec = static_cast<std::uint32_t>(bytesPerSec);
    audio.dataSize -= audio.dataSize % audio.blockAlign;
    // About 64 KiB per chunk, whole blocks.
    audio.chunkSize = audio.blockAlign * std::max(1u, 65536u / audio.blockAlign);
    return audio;
}

std::uint64_t dibRowSize(std::uint64_t width) {
    return (width * 24 + 31) / 32 * 4;
}

using image::Dib;

// A picture file of any format the image library reads, as a 24-bit bottom-up DIB.
std::vector<std::uint8_t> loadDib24(const std::filesystem::path& file, std::int32_t& width,
                                    std::int32_t& height) {
    const std::string error = "Bitmap [" + file.string() + "] could not be read";
    // A frame chunk holds at most 4 GiB; a larger picture is refused before it is decoded.
    Dib dib =
        image::loadPicture(file, {.byExtension = true, .limits = {.maxDib24Bytes = 0xFFFFFFFFu}});
    if (!dib) throw InputError(error);
    if (FreeImage_GetImageType(dib.get()) != FIT_BITMAP) {
        dib = Dib(FreeImage_ConvertToStandardType(dib.get(), TRUE));
        if (!dib) throw InputError(error);
    }
    const Dib rgb(FreeImage_ConvertTo24Bits(dib.get()));
    if (!rgb) throw InputError(error);
    width = static_cast<std::int32_t>(FreeImage_GetWidth(rgb.get()));
    height = static_cast<std::int32_t>(FreeImage_GetHeight(rgb.get()));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t rowSize = (rowBytes + 3) / 4 * 4;
    std::vector<std::uint8_t> pixels(rowSize * static_cast<std::size_t>(height));
    // Both keep the bottom row first; the library's rows are B, G, R on little-endian hosts.
    for (std::int32_t y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + rowSize * static_cast<std::size_t>(y),
                    FreeImage_GetScanLine(rgb.get(), y), rowBytes);
    }
    return pixels;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The video being written. The work file belongs to it until it is renamed into place;
// abandoning the video (or letting it go unfinished) deletes it.
struct AviVideo {
    // A temporary of its own until it is renamed into place.
    std::optional<AtomicFile> file;
    bool grayscale = false;
    std::uint32_t rate = kStreamRate;
    std::optional<AudioTrack> audio;
    // Fixed by the first frame.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t frameBytes = 0;
    std::uint32_t frames = 0;

    AviVideo() = default;
    AviVideo(const AviVideo&) = delete;
    AviVideo& operator=(const AviVideo&) = delete;
    ~AviVideo() = default;

    [[nodiscard]] bool isOpen() const noexcept { return file && file->isOpen(); }
    void abandon() noexcept { file.reset(); }

    [[nodiscard]] std::uint64_t hdrlBytes() const {
        return 4 + kChunkHeader + kAvihSize + kListHeader + kChunkHeader + kStrhSize +
               kChunkHeader + kBitmapInfoSize + (audio ? audio->strlBytes() : 0);
    }
    // The position of the "movi" list type, from which the index offsets count.
    [[nodiscard]] std::uint64_t moviType() const {
        return kRiffHeader + kChunkHeader + hdrlBytes() + 8;
    }
    [[nodiscard]] std::uint64_t firstChunk() const { return moviType() + 4; }
    [[nodiscard]] static std::uint64_t frameChunk(std::uint64_t bytes) {
        return kChunkHeader + padded(bytes);
    }
    // The size of the finished file with `count` frames of `bytes` bytes each.
    [[nodiscard]] std::uint64_t fileSize(std::uint64_t count, std::uint64_t bytes) const {
        const std::uint64_t audioBytes = audio ? audio->moviBytes() : 0;
        const std::uint64_t audioChunks = audio ? audio->chunkCount() : 0;
        return firstChunk() + count * frameChunk(bytes) + audioBytes + kChunkHeader +
               (count + audioChunks) * kIndexEntry;
    }
};

void createVideo(AviVideo& video, const std::filesystem::path& fileName) {
    std::error_code ignored;
    int error = 0;
    if (std::filesystem::is_directory(fileName, ignored)) {
        error = EISDIR;
    } else {
        video.file.emplace(fileName);
        error = video.file->error().value();
    }
    if (error != 0) {
        video.abandon();
        throw std::runtime_error("Failed to create AVI video work file " + std::to_string(error) +
                                 inWords(error));
    }
    try {
        // Room for the headers, which are written when the video is finished.
        const std::vector<std::uint8_t> room(video.firstChunk(), 0);
        writeAll(*video.file, room.data(), room.size());
    } catch (const std::system_error& e) {
        video.abandon();
        throw std::runtime_error("Failed to create AVI video stream " +
                                 std::to_string(e.code().value()) + inWords(e.code().value()));
    }
}

// Appends one frame. A refused frame leaves the video as it was; a failed write abandons it.
void addSample(AviVideo* video, bool grey, std::int32_t width, std::int32_t height,
               std::span<const std::uint8_t> data, std::int32_t position) {
    if (video == nullptr || !video->isOpen()) refuseFrame(kErrNoVideo);
    if (position < 0 || static_cast<std::uint32_t>(position) != video->frames) {
        refuseFrame(kErrPosition);
    }
    if (grey != video->grayscale) refuseFrame(kErrFrameShape);
    std::uint64_t bytes = video->frameBytes;
    if (video->frames == 0) {
        if (width <= 0 || height <= 0) throw std::runtime_error("Failed to set AVI stream format");
        const auto w = static_cast<std::uint64_t>(width);
        bytes = (grey ? w : dibRowSize(w)) * static_cast<std::uint64_t>(height);
        if (bytes > 0xFFFFFFFFu) throw std::runtime_error("Failed to set AVI stream format");
    } else if (width != video->width || height != video->height) {
        refuseFrame(kErrFrameShape);
    }
    if (video->fileSize(video->frames + 1, bytes) > kMaxFileSize) refuseFrame(kErrFileLimit);
    if (data.size() < bytes) refuseFrame(kErrFrameShape);
    try {
        Bytes header;
        header.fourcc("00db");
        header.u32(bytes);
        if (bytes & 1) header.zeros(1);  // the pad byte, written after the data
        writeAll(*video->file, header.bytes().data(), 8);
        writeAll(*video->file, data.data(), bytes);
        if (bytes & 1) writeAll(*video->file, header.bytes().data() + 8, 1);
    } catch (const std::system_error& e) {
        video->abandon();
        refuseFrame(static_cast<std::uint32_t>(e.code().value()));
    }
    if (video->frames == 0) {
        video->width = width;
        video->height = height;
        video->frameBytes = static_cast<std::uint32_t>(bytes);
    }
    ++video->frames;
}

std::uint32_t clampU32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

std::uint16_t rectangleSide(std::int32_t side) {
    // The frame rectangle holds 16-bit numbers; readers take the size from the format.
    return static_cast<std::uint16_t>(std::clamp(side, 0, 0x7FFF));
}

void writeHeaders(AviVideo& video, std::uint64_t moviEnd, std::uint64_t fileSize,
                  std::int32_t width, std::int32_t height) {
    const bool grey = video.grayscale;
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(width, 0));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(height, 0));
    const std::uint32_t videoBuffer = clampU32(w * h * (grey ? 1 : 3));
    const std::uint32_t imageSize = clampU32(grey ? w * h : dibRowSize(w) * h);
    const std::uint32_t audioBuffer = video.audio ? video.audio->chunkSize : 0;

    Bytes b;
    b.fourcc("RIFF");
    b.u32(fileSize - 8);
    b.fourcc("AVI ");
    b.fourcc("LIST");
    b.u32(video.hdrlBytes());
    b.fourcc("hdrl");

    b.fourcc("avih");
    b.u32(kAvihSize);
    b.u32(1000000 / video.rate);  // microseconds per frame
    b.u32(0u);                    // max bytes per second
    b.u32(0u);                    // padding granularity
    b.u32(kAvifHasIndex);
    b.u32(video.frames);
    b.u32(0u);  // initial frames
    b.u32(video.audio ? 2u : 1u);
    b.u32(std::max(videoBuffer, audioBuffer));
    b.i32(width);
    b.i32(height);
    b.zeros(16);

    b.fourcc("LIST");
    b.u32(4 + kChunkHeader + kStrhSize + kChunkHeader + kBitmapInfoSize);
    b.fourcc("strl");
    b.fourcc("strh");
    b.u32(kStrhSize);
    b.fourcc("vids");
    if (grey) {
        b.fourcc("Y800");
    } else {
        b.u32(0u);
    }
    b.u32(0u);  // flags
    b.u16(0);   // priority
    b.u16(0);   // language
    b.u32(0u);  // initial frames
    b.u32(1u);  // scale
    b.u32(video.rate);
    b.u32(0u);  // start
    b.u32(video.frames);
    b.u32(videoBuffer);
    b.u32(0u);  // quality
    b.u32(0u);  // sample size
    b.u16(0);
    b.u16(0);
    b.u16(rectangleSide(width));
    b.u16(rectangleSide(height));
    b.fourcc("strf");
    b.u32(kBitmapInfoSize);
    b.u32(kBitmapInfoSize);
    b.i32(width);
    b.i32(height);
    b.u16(1);              // planes
    b.u16(grey ? 8 : 24);  // bits per pixel
    if (grey) {
        b.fourcc("Y800");
    } else {
        b.u32(0u);  // uncompressed RGB
    }
    b.u32(imageSize);
    b.zeros(16);  // resolution and colour counts

    if (video.audio) {
        const AudioTrack& a = *video.audio;
        b.fourcc("LIST");
        b.u32(a.strlBytes() - 8);
        b.fourcc("strl");
        b.fourcc("strh");
        b.u32(kStrhSize);
        b.fourcc("auds");
        b.u32(0u);                           // handler
        b.u32(0u);                           // flags
        b.u16(0);                            // priority
        b.u16(0);                            // language
        b.u32(0u);                           // initial frames
        b.u32(std::uint32_t{a.blockAlign});  // scale: one block ...
        b.u32(a.bytesPerSec);                // ... per sample time
        b.u32(0u);                           // start
        b.u32(a.dataSize / a.blockAlign);    // length in blocks
        b.u32(a.chunkSize);
        b.u32(0u);  // quality
        b.u32(std::uint32_t{a.blockAlign});
        b.zeros(8);  // frame rectangle
        b.fourcc("strf");
        b.u32(a.format.size());
        b.raw(a.format);
        if (a.format.size() & 1) b.zeros(1);
    }

    b.fourcc("LIST");
    b.u32(moviEnd - video.moviType());
    b.fourcc("movi");
    pwriteAll(*video.file, b.bytes().data(), b.bytes().size(), 0);
}

// Appends the sound chunks and the index, writes the headers and puts the file in place.
// Write failures are raised as std::system_error.
void finishVideo(AviVideo& video, std::int32_t emptyWidth, std::int32_t emptyHeight) {
    std::uint64_t end = video.firstChunk() + video.frames * AviVideo::frameChunk(video.frameBytes);
    Bytes header;
    if (video.audio) {
        AudioTrack& a = *video.audio;
        std::vector<std::uint8_t> data(std::size_t{a.chunkSize} + 1);
        for (std::uint64_t done = 0; done < a.dataSize;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(a.chunkSize, a.dataSize - done));
            a.file.readExactly(a.dataOffset + done, asBytes(std::span(data).first(n)),
                               kWavReadError);
            data[n] = 0;  // the pad byte of an odd chunk
            header.clear();
            header.fourcc("01wb");
            header.u32(std::uint64_t{n});
            writeAll(*video.file, header.bytes().data(), header.bytes().size());
            writeAll(*video.file, data.data(), padded(n));
            done += n;
            end += kChunkHeader + padded(n);
        }
    }
    const std::uint64_t moviEnd = end;
    const std::uint64_t audioChunks = video.audio ? video.audio->chunkCount() : 0;
    const std::uint64_t entries = video.frames + audioChunks;

    // The index, written in blocks of entries.
    constexpr std::uint64_t kBlock = 4096;
    header.clear();
    header.fourcc("idx1");
    header.u32(entries * kIndexEntry);
    std::uint64_t offset = video.firstChunk() - video.moviType();
    for (std::uint64_t i = 0; i < entries; ++i) {
        const bool frame = i < video.frames;
        const std::uint64_t size =
            frame ? video.frameBytes
                  : std::min<std::uint64_t>(
                        video.audio->chunkSize,
                        video.audio->dataSize - (i - video.frames) * video.audio->chunkSize);
        if (frame) {
            header.fourcc("00db");
        } else {
            header.fourcc("01wb");
        }
        header.u32(kAviifKeyframe);
        header.u32(offset);
        header.u32(size);
        offset += kChunkHeader + padded(size);
        if (header.bytes().size() >= kBlock * kIndexEntry) {
            writeAll(*video.file, header.bytes().data(), header.bytes().size());
            header.clear();
        }
    }
    writeAll(*video.file, header.bytes().data(), header.bytes().size());
    const std::uint64_t fileSize = moviEnd + kChunkHeader + entries * kIndexEntry;

    const bool empty = video.frames == 0;
    writeHeaders(video, moviEnd, fileSize, empty ? emptyWidth : video.width,
                 empty ? emptyHeight : video.height);
    if (const std::error_code error = video.file->commit()) throw std::system_error(error);
}

}  // namespace

struct TAviWriter::State : AviVideo {};

TAviWriter::TAviWriter() = default;
TAviWriter::~TAviWriter() = default;

const std::filesystem::path& TAviWriter::WavFileName() const noexcept {
    return wavFileName_;
}

void TAviWriter::setWavFileName(const std::filesystem::path& name) {
    if (lowerAscii(name.string()) == lowerAscii(wavFileName_.string())) return;
    // An empty name takes the sound track away again.
    if (!name.empty() && lowerAscii(name.extension().string()) != ".wav") {
        throw std::runtime_error("WavFileName must name a file with the .wav extension");
    }
    wavFileName_ = name;
}

void TAviWriter::StartVideo(bool grayscale) {
    // Starting again abandons an unfinished video.
    state_.reset();
    auto state = std::make_unique<State>();
    state->grayscale = grayscale;
    state->rate = kStreamRate;
    createVideo(*state, FileName);
    state_ = std::move(state);
}

void TAviWriter::addFrameY8(std::int32_t width, std::int32_t height,
                            std::span<const std::uint8_t> buf, std::int32_t position) {
    addSample(state_.get(), true, width, height, buf, position);
}

void TAviWriter::addFrame(std::int32_t width, std::int32_t height,
                          std::span<const std::uint8_t> dib, std::int32_t position) {
    addSample(state_.get(), false, width, height, dib, position);
}

void TAviWriter::CloseVideo() {
    if (!state_) return;
    try {
        // A video abandoned after a failed write has nothing left to close.
        if (state_->isOpen()) finishVideo(*state_, Width, Height);
    } catch (const std::system_error& e) {
        state_.reset();
        throw std::runtime_error("Could not create Video Stream" + inWords(e.code().value()));
    } catch (...) {
        state_.reset();
        throw;
    }
    state_.reset();
}

void TAviWriter::Write() {
    if (BitmapNames.empty()) throw std::runtime_error("No bitmaps on the Bitmaps list");
    for (const auto& name : BitmapNames) {
        std::error_code ignored;
        if (!std::filesystem::exists(name, ignored)) {
            throw std::runtime_error("Bitmap [" + name.string() + "] not found!");
        }
    }
    state_.reset();
    auto state = std::make_unique<State>();
    state->grayscale = false;
    state->rate = kBatchRate;
    // The sound is checked before any frame is written: its format goes into the header.
    if (!wavFileName_.empty()) state->audio = openWav(wavFileName_);
    createVideo(*state, FileName);
    state_ = std::move(state);
    try {
        const std::size_t count = BitmapNames.size();
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t width = 0;
            std::int32_t height = 0;
            const std::vector<std::uint8_t> dib = loadDib24(BitmapNames[i], width, height);
            addFrame(width, height, dib, static_cast<std::int32_t>(i));
            if (OnCreating) {
                bool continueWriting = true;
                const auto percent =
                    count == 1 ? 100 : static_cast<std::int32_t>(i * 100 / (count - 1));
                OnCreating(percent, continueWriting);
                if (!continueWriting) {
                    state_.reset();
                    return;
                }
            }
        }
        finishVideo(*state_, Width, Height);
    } catch (const std::system_error& e) {
        state_.reset();
        throw std::runtime_error("Could not create Video Stream " +
                                 std::to_string(e.code().value()) + inWords(e.code().value()));
    } catch (...) {
        state_.reset();
        throw;
    }
    state_.reset();
}

}  // namespace orvanta::sources
