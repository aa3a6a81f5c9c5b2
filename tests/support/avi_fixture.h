/*
 * Builds the bytes of a small AVI file in memory from a spec, so that a test can vary codes,
 * header values and the style of index. Work goes from the inside out: finished payloads are
 * wrapped with their code and size, then nested into the header list, the movi list and the index.
 * Frame offsets are noted while movi is built, and the index is made from them. Two places are
 * written before their contents are known and patched later: the OpenDML super index and the outer
 * RIFF size.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_order.h"

namespace orvanta::testing {

/// How the test AVI indexes its frames.
enum class AviIndex { idx1Absolute, idx1Relative, openDml };

/// A small AVI file built byte by byte, for the cases capture programs and writers produce.
struct AviSpec {
    std::string handler{};      // "strh" handler code; empty for 0
    std::string compression{};  // "strf" compression code; empty for 0
    int bitCount = 8;
    int width = 4;
    int height = 2;       // stored as given (negative for top-down DIBs)
    int avihFrames = -1;  // -1: the number of frames
    std::vector<std::string> frames{};
    AviIndex index = AviIndex::idx1Absolute;
    // Used only with openDml, and must be at least 1 there because the frame count is divided by
    // it.
    int openDmlChunks = 1;  // standard index chunks the frames are spread over
    bool repeatLastPosition =
        false;  // each further chunk starts with the previous chunk's last frame
};

// Appends exactly four bytes: "ab" gains two spaces, a longer code is cut, and an empty one
// becomes four zero bytes rather than spaces.
inline void appendCode(std::string& out, const std::string& code) {
    std::string c = code;
    c.resize(4, code.empty() ? '\0' : ' ');
    out += c;
}
// The stored size leaves out the padding byte: 3 bytes of data give a size field of 3 but 12 bytes
// in the file. Offsets taken from the length of the result therefore stay even.
inline std::string chunk(const std::string& code, const std::string& data) {
    std::string out;
    appendCode(out, code);
    appendLE32(out, static_cast<std::uint32_t>(data.size()));
    out += data;
    if (data.size() % 2 == 1) out += '\0';
    return out;
}
// The size counts the four bytes of the type as well as the data. No padding is added here, so the
// data should be whole chunks, which already have even lengths.
inline std::string list(const std::string& type, const std::string& data,
                        const std::string& code = "LIST") {
    std::string out;
    appendCode(out, code);
    appendLE32(out, static_cast<std::uint32_t>(data.size() + 4));
    appendCode(out, type);
    return out + data;
}

inline std::string aviFile(const AviSpec& spec) {
    const auto frames = static_cast<std::uint32_t>(spec.frames.size());
    std::string avih;
    appendLE32(avih, 33333);
    for (int i = 0; i < 3; ++i) appendLE32(avih, 0);
    // May deliberately disagree with the frames really present, for headers with a wrong count.
    appendLE32(avih, spec.avihFrames < 0 ? frames : static_cast<std::uint32_t>(spec.avihFrames));
    appendLE32(avih, 0);
    appendLE32(avih, 1);  // streams
    appendLE32(avih, 0);
    appendLE32(avih, static_cast<std::uint32_t>(spec.width));
    // This header takes the height without its sign; the "strf" below keeps the sign, which marks
    // a top-down picture.
    appendLE32(avih, static_cast<std::uint32_t>(spec.height < 0 ? -spec.height : spec.height));
    for (int i = 0; i < 4; ++i) appendLE32(avih, 0);

    std::string strh;
    appendCode(strh, "vids");
    appendCode(strh, spec.handler);
    strh.resize(56, '\0');
    std::string strf;
    appendLE32(strf, 40);
    appendLE32(strf, static_cast<std::uint32_t>(spec.width));
    appendLE32(strf, static_cast<std::uint32_t>(spec.height));
    appendLE16(strf, 1);
    appendLE16(strf, static_cast<std::uint16_t>(spec.bitCount));
    appendCode(strf, spec.compression);
    appendLE32(strf, spec.frames.empty() ? 0 : static_cast<std::uint32_t>(spec.frames[0].size()));
    for (int i = 0; i < 4; ++i) appendLE32(strf, 0);

    const bool dml = spec.index == AviIndex::openDml;
    const int chunks = dml ? spec.openDmlChunks : 0;
    // The super index: header, then one 16-byte entry per standard index chunk.
    const std::size_t indxSize = 24 + 16 * static_cast<std::size_t>(chunks);
    std::string strl = chunk("strh", strh) + chunk("strf", strf);
    const std::size_t indxInStrl = strl.size();
    // Zeros hold the place, since the entries need offsets of index chunks that come after movi.
    // The size must already be final, or every later offset would shift.
    if (dml) strl += chunk("indx", std::string(indxSize, '\0'));
    std::string hdrl = chunk("avih", avih) + list("strl", strl);
    // The RIFF size written here covers only the header list and is overwritten at the end.
    std::string file = list("AVI ", list("hdrl", hdrl), "RIFF");
    // RIFF header 12, "hdrl" list header 12, "avih" 8 + 56, "strl" list header 12, then 64 for
    // "strh" and 48 for "strf": 212. Changing the length of any of these headers must be matched
    // here.
    const std::size_t indxAt = 12 + 12 + 8 + 56 + 12 + indxInStrl;  // file offset of "indx"

    // movi with its frames, remembering where each chunk header lies.
    const std::size_t moviAt = file.size() + 8;  // the "movi" code
    std::string movi;
    std::vector<std::size_t> positions;
    for (const std::string& f : spec.frames) {
        // Taken before the frame is appended, so it points at the chunk's code; the 4 skips "movi"
        // itself.
        positions.push_back(moviAt + 4 + movi.size());
        movi += chunk("00db", f);
    }
    file += list("movi", movi);

    if (dml) {
        std::string superIndex;
        appendLE16(superIndex, 4);
        superIndex += '\0';
        superIndex += '\0';
        appendLE32(superIndex, static_cast<std::uint32_t>(chunks));
        appendCode(superIndex, "00db");
        for (int i = 0; i < 3; ++i) appendLE32(superIndex, 0);
        // Rounded up: 5 frames over 2 chunks give 3 per chunk, so the chunks hold frames 0-2 and
        // 3-4. With repeatLastPosition the second one holds 2-4.
        const std::size_t perChunk = (frames + static_cast<std::size_t>(chunks) - 1) / chunks;
        for (int c = 0; c < chunks; ++c) {
            std::size_t first = c * perChunk;
            const std::size_t last = std::min<std::size_t>(first + perChunk, frames);
            if (spec.repeatLastPosition && c > 0) --first;
            std::string ix;
            appendLE16(ix, 2);
            ix += '\0';
            ix += '\x01';
            appendLE32(ix, static_cast<std::uint32_t>(last - first));
            appendCode(ix, "00db");
            appendLE64(ix, 0);  // base offset: positions are absolute + 8
            appendLE32(ix, 0);
            for (std::size_t k = first; k < last; ++k) {
                // Points past the 8-byte chunk header to the frame data, whereas idx1 entries
                // point at the header.
                appendLE32(ix, static_cast<std::uint32_t>(positions[k] + 8));
                appendLE32(ix, static_cast<std::uint32_t>(spec.frames[k].size()));
            }
            // Must be read before the index chunk is appended, while the file's end is still where
            // that chunk will start.
            appendLE64(superIndex, file.size());
            appendLE32(superIndex, static_cast<std::uint32_t>(ix.size() + 8));
            appendLE32(superIndex, static_cast<std::uint32_t>(last - first));
            file += chunk("ix00", ix);
        }
        // Replaces the zeros byte for byte, 24 + 16 per chunk, leaving the "indx" code and size
        // alone.
        file.replace(indxAt + 8, superIndex.size(), superIndex);
    } else {
        std::string idx1;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            appendCode(idx1, "00db");
            appendLE32(idx1, 0x10);
            // Relative offsets count from the "movi" code, so the first frame is at 4.
            appendLE32(idx1, static_cast<std::uint32_t>(spec.index == AviIndex::idx1Relative
                                                            ? positions[k] - moviAt
                                                            : positions[k]));
            appendLE32(idx1, static_cast<std::uint32_t>(spec.frames[k].size()));
        }
        file += chunk("idx1", idx1);
    }
    storeLE32(file.data() + 4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

}  // namespace orvanta::testing
