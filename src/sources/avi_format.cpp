/*
 * Turns the RIFF structure of an AVI file into a layout: pixel format, picture size and a table of
 * frame positions. readAviHeaders() walks the headers in file order, takes the format from the
 * stream header and then the bitmap header, and fills the table from an OpenDML super index or
 * else from "idx1"; readSection() is the step beneath this walk. locateAviFrame() later turns a
 * frame number into a file position and needs a layout completed this way. Unusable structure
 * gives an empty result, while an unknown codec throws. prepareMjpegFrame() works apart from the
 * layout, on the bytes of one frame.
 */
#include "sources/avi_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_order.h"
#include "base/input_error.h"

namespace orvanta::sources {
namespace {

constexpr std::int64_t kHeaderListEntrySize = 16;  // idx1 and super-index entries
// Cap on the "idx1" entries taken when the main header declares no frame count.
constexpr std::int32_t kNoFrameCountLimit = 100000000;
// Frames larger than this many pixels are not frames of a planetary camera; refusing them
// keeps a forged header from sizing an image of many gigabytes.
constexpr std::int64_t kMaxFramePixels = std::int64_t{1} << 28;

// Reads up to `count` bytes at `position`; returns how many were read.
std::size_t readAt(const InputFile& file, std::int64_t position, std::uint8_t* out,
                   std::size_t count) {
    // Positions come from arithmetic on values in the file; a negative one would become a huge
    // offset in the cast below.
    if (position < 0) return 0;
    return file.readUpTo(static_cast<std::uint64_t>(position),
                         std::as_writable_bytes(std::span(out, count)));
}

// Pairs a code, trimmed as fourccText() returns it, with its format. The comparison is exact, so
// case matters.
struct FormatName {
    std::string_view code;
    std::int32_t format;
};

// Handler codes of "strh"; codes marked `compression` also count in "strf".
constexpr FormatName kHandlerFormats[] = {
    {"Y8", kAviGrey8},  {"Y800", kAviGrey8}, {"GREY", kAviGrey8}, {"BY8", kAviGrey8},
    {"BMP", kAviBmp},   {"DIB", kAviDib},    {"Y16", kAviGrey16}, {"UYVY", kAviUYVY},
    {"Y422", kAviUYVY}, {"UYNV", kAviUYVY},  {"YUY2", kAviYUY2},  {"YUNV", kAviYUY2},
    {"V422", kAviYUY2}, {"YUYV", kAviYUY2},  {"IYUV", kAviI420},  {"I420", kAviI420},
    {"YV12", kAviYV12}, {"MJPG", kAviMJPEG},
};

// The caller decides what no match means: an unknown handler is an error, while an unknown
// compression leaves the handler's format standing.
std::optional<std::int32_t> formatOf(const std::string& code, bool compression) {
    for (const FormatName& name : kHandlerFormats) {
        if (name.code == code) {
            // MJPEG is known by its handler only.
            if (compression && name.format == kAviMJPEG) return std::nullopt;
            return name.format;
        }
    }
    return std::nullopt;
}

// Reads the standard index chunks of an OpenDML super index; false when the index is
// unusable.
bool readSuperIndex(const InputFile& file, std::int64_t indexPosition, const std::uint8_t* header,
                    AviLayout& layout, std::vector<std::string>& messages) {
    const std::int64_t fileSize = static_cast<std::int64_t>(file.size());
    // Each entry must be four 32-bit words, the 16 bytes by which the loops below step.
    if (loadLE16(header + 8) != 4) {
        messages.emplace_back(
            "Invalid super index. Cannot read this file! (Contact author with code 101)");
        return false;
    }
    // Entries in use, bounded by what the chunk and the file can hold.
    const std::int64_t chunkEntries =
        (std::int64_t{loadLE32(header + 4)} - 24) / kHeaderListEntrySize;
    const std::int64_t fileEntries = (fileSize - indexPosition - 32) / kHeaderListEntrySize;
    const std::int64_t entries = std::max<std::int64_t>(
        0, std::min({std::int64_t{loadLE32(header + 12)}, chunkEntries, fileEntries}));
    std::vector<std::uint8_t> superEntries(
        static_cast<std::size_t>(entries * kHeaderListEntrySize));
    if (readAt(file, indexPosition + 32, superEntries.data(), superEntries.size()) !=
        superEntries.size()) {
        return false;
    }

    // First pass: count the frames, each standard index bounded by the file.
    std::int64_t count = 0;
    // The count only sizes the reservation. An unusable standard index is passed over here and
    // rejected in the second pass.
    for (std::int64_t e = 0; e < entries; ++e) {
        // Clamping keeps a huge unsigned offset from turning negative in the cast.
        const auto offset = static_cast<std::int64_t>(std::min<std::uint64_t>(
            loadLE64(&superEntries[static_cast<std::size_t>(e * 16)]), INT64_MAX));
        std::array<std::uint8_t, 32> standard{};
        if (readAt(file, offset, standard.data(), 32) == 32 && loadLE16(&standard[8]) == 2) {
            count += std::min<std::int64_t>(loadLE32(&standard[12]), (fileSize - offset - 32) / 8);
        }
    }
    // Drops the positions of an earlier video stream, so the last stream with a super index
    // supplies the table.
    layout.framepositions.clear();
    layout.framepositions.reserve(
        static_cast<std::size_t>(std::min<std::int64_t>(count, INT32_MAX)));

    // Second pass: the positions, dropping any that do not increase.
    std::vector<std::uint8_t> chunk;
    for (std::int64_t e = 0; e < entries; ++e) {
        const auto offset = static_cast<std::int64_t>(std::min<std::uint64_t>(
            loadLE64(&superEntries[static_cast<std::size_t>(e * 16)]), INT64_MAX));
        // This does not stop the loop by itself. The read below then fails too, and this message
        // stands ahead of the one added there.
        if (offset >= fileSize)
            messages.emplace_back("That is a weird one. Contact author with code 103");
        std::array<std::uint8_t, 32> standard{};
        if (readAt(file, offset, standard.data(), 32) != 32 || loadLE16(&standard[8]) != 2) {
            messages.emplace_back(
                "Invalid super index. Cannot read this file! (Contact author with code 103");
            return false;
        }
        // The 32 header bytes were just read, so the file's remainder is not negative; it limits
        // the declared count to the 8-byte entries that can exist.
        const std::int64_t inUse = std::max<std::int64_t>(
            0, std::min<std::int64_t>(loadLE32(&standard[12]), (fileSize - offset - 32) / 8));
        const std::uint64_t base = loadLE64(&standard[20]);
        chunk.resize(static_cast<std::size_t>(inUse * 8));
        if (readAt(file, offset + 32, chunk.data(), chunk.size()) != chunk.size()) return false;
        for (std::int64_t i = 0; i < inUse; ++i) {
            const std::uint32_t relative = loadLE32(&chunk[static_cast<std::size_t>(i * 8)]);
            // The top bit of the size marks a frame that is not a key frame.
            const std::uint32_t size =
                loadLE32(&chunk[static_cast<std::size_t>(i * 8 + 4)]) & 0x7FFFFFFFu;
            // Index offsets point at a frame's data, while the table holds the position of its
            // 8-byte chunk header. Base 1000 with relative offset 508 gives 1508, stored as 1500.
            // The clamp comes before the cast so that the result stays in the signed range.
            const std::int64_t position =
                static_cast<std::int64_t>(std::min<std::uint64_t>(base + relative, INT64_MAX - 8)) -
                8;
            // Positions 500, 900, 900, 1300 are kept as 500, 900, 1300, so frame numbers count
            // kept entries only. The frame size follows the last kept entry, and the uncompressed
            // formats are checked against it when read.
            if (layout.framepositions.empty() || position > layout.framepositions.back()) {
                if (layout.framepositions.size() >= static_cast<std::size_t>(INT32_MAX)) break;
                layout.framepositions.push_back(position);
                layout.framesize = size;
            }
        }
    }
    // Replaces the main header's frame count, so each number below totalFrames has a position.
    layout.totalFrames = static_cast<std::int32_t>(layout.framepositions.size());
    return true;
}

// Whether an "idx1" leads to frames: its first, middle or last video entry points at a frame
// chunk. A single bad entry leaves one frame unreadable; an index none of whose samples
// leads anywhere is damaged as a whole.
bool legacyIndexLeadsToFrames(const InputFile& file, const AviLayout& layout) {
    const std::size_t count = layout.framepositions.size();
    if (count == 0) return false;
    // Ten entries are sampled at 0, 5 and 9; a single entry is simply tried three times. The
    // positions must already be in their final form, as they go through locateAviFrame().
    for (const std::size_t i : {std::size_t{0}, count / 2, count - 1}) {
        const auto chunk = readSection(file, locateAviFrame(layout, static_cast<std::int32_t>(i)));
        if (chunk && (chunk->fourcc == "00db" || chunk->fourcc == "00dc")) return true;
    }
    return false;
}

// Walks from the end of the header list to "idx1" and reads the video entries of it.
bool readLegacyIndex(const InputFile& file, std::int64_t position, AviLayout& layout) {
    const std::int64_t fileSize = static_cast<std::int64_t>(file.size());
    std::optional<AviSection> section;
    // Each step moves forward by at least the 8 header bytes, so the walk ends at "idx1" or where
    // no further header can be read.
    while (true) {
        section = readSection(file, position);
        if (!section) return false;
        if (section->list.empty() && section->fourcc == "idx1") break;
        if (!section->list.empty() && section->fourcc == "movi") {
            // The location is that of the word "movi" itself. For a list at 2048 the data starts
            // at 2060 and this is 2056, so an index offset of 4 leads to the first chunk at 2060.
            layout.moviLocation = section->dataStart - 4;
        }
        position = section->dataStart + section->dataSize;
    }
    const std::int64_t limit = layout.totalFrames > 0 ? layout.totalFrames : kNoFrameCountLimit;
    // An index cut off by the end of the file still yields the entries that are there.
    const std::int64_t end =
        std::min<std::int64_t>(section->dataStart + section->dataSize, fileSize);
    layout.framepositions.clear();
    std::vector<std::uint8_t> block(64 * 1024);
    for (std::int64_t at = section->dataStart;
         at + kHeaderListEntrySize <= end &&
         static_cast<std::int64_t>(layout.framepositions.size()) < limit;) {
        // Both the block and the request are multiples of 16, so no entry is split between two
        // reads. A short read is rounded down to whole entries for the same reason.
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), (end - at) / 16 * 16));
        const std::size_t got = readAt(file, at, block.data(), want) / 16 * 16;
        if (got == 0) break;
        for (std::size_t e = 0;
             e < got && static_cast<std::int64_t>(layout.framepositions.size()) < limit; e += 16) {
            const std::string id = fourccText(loadLE32(&block[e]));
            // Entries with other ids, such as audio, are skipped and take no frame number.
            if (id == "00db" || id == "00dc") {
                layout.framepositions.push_back(loadLE32(&block[e + 8]));
                layout.framesize = loadLE32(&block[e + 12]);
            }
        }
        at += static_cast<std::int64_t>(got);
    }
    // If the header declares 1000 frames and the index lists 990, the count becomes 990. It is
    // never raised above the header's nonzero count, because the loops stop at that limit.
    if (static_cast<std::int64_t>(layout.framepositions.size()) < limit) {
        layout.totalFrames = static_cast<std::int32_t>(layout.framepositions.size());
    }
    // Index offsets may count from the start of the file or from "movi". The first one is tried as
    // a file position; if no frame chunk is there, the whole table is shifted.
    if (!layout.framepositions.empty() && layout.framepositions.front() < fileSize) {
        const auto first = readSection(file, layout.framepositions.front());
        if (!first || (first->fourcc != "00db" && first->fourcc != "00dc")) {
            // Offsets counted from the "movi" list.
            for (std::int64_t& p : layout.framepositions) p += layout.moviLocation;
        }
    }
    // A damaged index is no index: the file is read as one without (by the fallback reader).
    if (section->dataSize > 0 && !legacyIndexLeadsToFrames(file, layout)) return false;
    // An "idx1" without data also gets here: the sampling is skipped and the file counts as having
    // zero frames.
    return true;
}

}  // namespace

// Takes the lowest byte first, the order in the file, and stops at a zero byte. "Y8" padded with
// two spaces becomes "Y8", and a code of 0 becomes an empty text.
std::string fourccText(std::uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c == '\0') break;
        text += c;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be trimmed
    // as blanks.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    while (!text.empty() && blank(text.front())) text.erase(text.begin());
    return text;
}

// The declared size is not compared with the file, so callers must bound it before they read or
// allocate by it.
std::optional<AviSection> readSection(const InputFile& file, std::int64_t position) {
    std::array<std::uint8_t, 12> bytes{};
    if (readAt(file, position, bytes.data(), 8) != 8) return std::nullopt;
    AviSection section;
    section.fourcc = fourccText(loadLE32(bytes.data()));
    section.dataSize = loadLE32(bytes.data() + 4);
    section.dataStart = position + 8;
    // A list carries a 4-byte type ahead of its contents, which moves from data into fourcc. A
    // LIST at 500 with size 100 gets dataStart 512 and dataSize 96, and their sum, 608, is still
    // where the next section begins.
    if (section.fourcc == "RIFF" || section.fourcc == "LIST") {
        section.list = section.fourcc;
        section.dataSize = section.dataSize >= 4 ? section.dataSize - 4 : 0;
        if (readAt(file, position + 8, bytes.data() + 8, 4) != 4) return std::nullopt;
        section.fourcc = fourccText(loadLE32(bytes.data() + 8));
        section.dataStart = position + 12;
    }
    return section;
}

std::optional<AviLayout> readAviHeaders(const InputFile& file, std::vector<std::string>& messages) {
    AviLayout layout;
    const auto riff = readSection(file, 0);
    if (!riff || riff->list != "RIFF" || riff->fourcc != "AVI") return std::nullopt;
    const auto hdrl = readSection(file, riff->dataStart);
    if (!hdrl || hdrl->list != "LIST" || hdrl->fourcc != "hdrl") return std::nullopt;
    // Kept for readLegacyIndex(), whose walk starts behind the header list.
    const std::int64_t hdrlEnd = hdrl->dataStart + hdrl->dataSize;
    const auto avih = readSection(file, hdrl->dataStart);
    if (!avih || !avih->list.empty() || avih->fourcc != "avih" || avih->dataSize != 56) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 56> mainHeader{};
    if (readAt(file, avih->dataStart, mainHeader.data(), 56) != 56) return std::nullopt;
    // Clamped so that the signed count cannot turn negative. It is provisional: reading an index
    // may replace it.
    layout.totalFrames =
        static_cast<std::int32_t>(std::min<std::uint32_t>(loadLE32(&mainHeader[16]), INT32_MAX));
    layout.streams = static_cast<std::int32_t>(loadLE32(&mainHeader[24]));
    layout.width = static_cast<std::int32_t>(loadLE32(&mainHeader[32]));
    layout.height = static_cast<std::int32_t>(loadLE32(&mainHeader[36]));
    if (layout.streams == 0) return std::nullopt;

    bool useLegacyIndex = true;
    std::int64_t position = avih->dataStart + 56;
    for (std::int32_t s = 0; s < layout.streams && s >= 0; ++s) {
        const auto strl = readSection(file, position);
        if (!strl || strl->list != "LIST" || strl->fourcc != "strl") return std::nullopt;
        position = strl->dataStart + strl->dataSize;
        const auto strh = readSection(file, strl->dataStart);
        if (!strh || !strh->list.empty() || strh->fourcc != "strh") return std::nullopt;
        std::array<std::uint8_t, 64> streamHeader{};
        const std::size_t headerBytes = std::min<std::size_t>(strh->dataSize, streamHeader.size());
        if (readAt(file, strh->dataStart, streamHeader.data(), headerBytes) != headerBytes ||
            headerBytes < 8) {
            return std::nullopt;
        }
        // Ends the walk at the first stream that is not video. Formats of earlier video streams
        // stay, but a file that begins with audio leaves the format at 0 and is refused below.
        if (fourccText(loadLE32(&streamHeader[0])) != "vids") break;

        const std::uint32_t handler = loadLE32(&streamHeader[4]);
        const std::string handlerText = fourccText(handler);
        // An empty handler is allowed because the bitmap header may still name the format. An
        // unknown one throws at once, before the compression is looked at.
        if (handlerText.empty()) {
            layout.aviFmt = kAviNoHandler;
        } else if (const auto format = formatOf(handlerText, false)) {
            layout.aviFmt = *format;
        } else {
            throw InputError("Invalid codec " + handlerText + " (" + std::to_string(handler) + ")");
        }
        layout.fourcc = handlerText;

        const auto strf = readSection(file, strh->dataStart + strh->dataSize);
        if (!strf || !strf->list.empty() || strf->fourcc != "strf") return std::nullopt;
        std::array<std::uint8_t, 40> bi{};
        if (readAt(file, strf->dataStart, bi.data(), 40) != 40) return std::nullopt;
        layout.bi.biSize = loadLE32(&bi[0]);
        layout.bi.biWidth = static_cast<std::int32_t>(loadLE32(&bi[4]));
        layout.bi.biHeight = static_cast<std::int32_t>(loadLE32(&bi[8]));
        layout.bi.biPlanes = loadLE16(&bi[12]);
        layout.bi.biBitCount = loadLE16(&bi[14]);
        layout.bi.biCompression = loadLE32(&bi[16]);
        layout.bi.biSizeImage = loadLE32(&bi[20]);
        layout.bi.biXPelsPerMeter = static_cast<std::int32_t>(loadLE32(&bi[24]));
        layout.bi.biYPelsPerMeter = static_cast<std::int32_t>(loadLE32(&bi[28]));
        layout.bi.biClrUsed = loadLE32(&bi[32]);
        layout.bi.biClrImportant = loadLE32(&bi[36]);
        // A negative height is how a DIB marks rows stored top to bottom. The sign is recorded
        // before it is removed, and INT32_MIN is refused because its absolute value does not fit.
        layout.flipAVIHeight = layout.bi.biHeight < 0;
        if (layout.bi.biHeight == INT32_MIN) return std::nullopt;
        layout.bi.biHeight = std::abs(layout.bi.biHeight);

        const std::string compression = fourccText(layout.bi.biCompression);
        if (compression == "DVSD") {
            throw InputError("Invalid codec DVSD (" + std::to_string(handler) + ")");
        }
        // A known compression overrides the handler: "DIB" with "YUY2" is read as YUY2. An
        // uncompressed bitmap has code 0, matches nothing and keeps the handler's format.
        if (const auto format = formatOf(compression, true)) layout.aviFmt = *format;
        layout.fourcc = compression;
        // A range test, so a new YUV format must be numbered between these two to be recognised.
        layout.yuv = layout.aviFmt >= kAviUYVY && layout.aviFmt <= kAviYV12;

        std::array<std::uint8_t, 32> index{};
        // The super index is looked for only directly behind "strf"; with another chunk in that
        // place, "idx1" is used.
        const std::int64_t indexPosition = strf->dataStart + strf->dataSize;
        if (readAt(file, indexPosition, index.data(), 32) == 32 &&
            fourccText(loadLE32(index.data())) == "indx") {
            if (!readSuperIndex(file, indexPosition, index.data(), layout, messages)) {
                return std::nullopt;
            }
            useLegacyIndex = false;
        } else {
            useLegacyIndex = true;
        }
    }
    if (layout.aviFmt == 0) return std::nullopt;  // no video stream
    if (useLegacyIndex && !readLegacyIndex(file, hdrlEnd, layout)) return std::nullopt;

    const std::int64_t w = layout.bi.biWidth;
    const std::int64_t h = layout.bi.biHeight;
    // A frame of 16384 × 16384 is exactly at the limit and passes. The 64-bit product of two
    // 32-bit values cannot overflow.
    if (w <= 0 || h <= 0 || w * h > kMaxFramePixels) return std::nullopt;
    // Needs the frame size from the index, so it runs after the index is read. At 640 × 480 the
    // threshold is 337920 bytes: a frame of 307200 holds one byte per pixel and becomes kAviDib8,
    // one of 921600 keeps its format.
    if ((layout.aviFmt == kAviBmp || layout.aviFmt == kAviDib || layout.aviFmt == kAviNoHandler) &&
        static_cast<double>(w) * static_cast<double>(h) * 1.1 >
            static_cast<double>(layout.framesize)) {
        layout.aviFmt = kAviDib8;
    }
    // A bit count of 8 or less makes the stream mono whatever its format says. The colour type is
    // -1 for mono and -2 for colour.
    const bool oneChannel = layout.aviFmt == kAviGrey8 || layout.aviFmt == kAviGrey16 ||
                            layout.aviFmt == kAviDib8 || layout.bi.biBitCount <= 8;
    layout.colorType = oneChannel ? -1 : -2;
    layout.numChannels = oneChannel ? 1 : 3;
    return layout;
}

// The caller must keep n from 0 to totalFrames - 1, as nothing is checked here.
std::int64_t locateAviFrame(const AviLayout& layout, std::int32_t n) {
    std::int64_t position = layout.framepositions[static_cast<std::size_t>(n)];
    // The headers required above already fill more than 100 bytes, so a smaller first entry cannot
    // be a file position in a well-formed file and is counted from "movi". A table shifted by
    // readLegacyIndex(), say from 4 to 2060, is not shifted again.
    if (layout.framepositions.front() < 100) position += layout.moviLocation;
    return position;
}

// MJPEG frames commonly leave out their Huffman tables, which a JPEG decoder needs. Returns a copy
// with the standard ones placed behind the first segment, or nothing if that segment does not fit
// in the frame.
std::optional<std::vector<std::uint8_t>> prepareMjpegFrame(std::span<const std::uint8_t> frame) {
    // ITU-T T.81 Annex K, tables K.3 to K.6, as one DHT segment.
    static constexpr std::uint8_t kStandardTables[] = {
        0xFF, 0xC4, 0x01, 0xA2, 0x00, 0,    1,    5,    1,    1,    1,    1,    1,    1,    0,
        0,    0,    0,    0,    0,    0,    0,    1,    2,    3,    4,    5,    6,    7,    8,
        9,    10,   11,   0x01, 0,    3,    1,    1,    1,    1,    1,    1,    1,    1,    1,
        0,    0,    0,    0,    0,    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,
        10,   11,   0x10, 0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,
        0,    0,    1,    0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41,
        0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42,
        0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17,
        0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
        0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
        0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77,
        0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95,
        0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2,
        0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
        0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4,
        0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
        0xfa, 0x11, 0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,
        1,    2,    0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41,
        0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1,
        0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25,
        0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
        0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
        0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77,
        0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
        0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa,
        0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
        0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4,
        0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
    };
    // Stops the build if an edit adds or loses a table byte, which would shift the values behind
    // it.
    static_assert(sizeof kStandardTables == 420);
    if (frame.size() < 6) return std::nullopt;
    // The big-endian segment length counts itself but not the 4 bytes of the two markers before
    // it. A length of 16 makes the first segment end at byte 20.
    const std::size_t firstSegment = ((std::size_t{frame[4]} << 8) | frame[5]) + 4;
    if (firstSegment > frame.size()) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(frame.size() + sizeof kStandardTables);
    out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(firstSegment));
    // Tables the frame carries in a later segment still apply, since a later definition replaces
    // an earlier one.
    out.insert(out.end(), std::begin(kStandardTables), std::end(kStandardTables));
    out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(firstSegment), frame.end());
    return out;
}

}  // namespace orvanta::sources
