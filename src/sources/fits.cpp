#include "sources/fits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "base/atomic_file.h"
#include "base/byte_order.h"
#include "base/input_error.h"
#include "base/text.h"
#include "image/color_code.h"
#include "sources/input_file.h"

namespace orvanta::sources {
namespace {

constexpr std::size_t kCardSize = 80;
constexpr std::size_t kBlockSize = 2880;
// The header cards are looked at in the first ten blocks only.
constexpr std::size_t kHeaderLimit = 10 * kBlockSize;

constexpr const char* kNotSupported =
    "This particular fit format is not supported yet. If you want files like these to be "
    "supported, please report them to the Orvanta developers.";
constexpr const char* kWithoutEnd = "FITS header without END";
constexpr const char* kDataTooShort = "FITS file too short for the image size in its header";
constexpr const char* kTooWide = "FITS image too wide";
constexpr const char* kSaveFailed = "Failed saving file as FITS";

// The header's numbers: "." as decimal separator whatever the locale, the whole token
// consumed, and only finite values (an "inf" or "nan" counts as unreadable).
template <typename T>
std::optional<T> parseNumber(std::string_view token) {
    if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
    T value{};
    const char* end = token.data() + token.size();
    const auto [ptr, error] = std::from_chars(token.data(), end, value);
    if (error != std::errc() || ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

// A number rounded to the nearest integer (ties to even); values outside 32 bits count as
// unreadable rather than wrapping.
std::optional<std::int32_t> parseRounded(std::string_view token) {
    const auto value = parseNumber<double>(token);
    if (!value) return std::nullopt;
    const double rounded = std::nearbyint(*value);
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

// The header values the reader takes over, with their values when a card is absent.
struct FitsHeader {
    float exposure = 0.0f;
    float ccdTemp = std::numeric_limits<float>::quiet_NaN();
    bool simple = false;
    std::int32_t bitpix = -1;
    std::int32_t naxis = -1;
    std::int32_t naxis1 = -1;
    std::int32_t naxis2 = -1;
    std::int32_t bzero = 0;
    double bscale = 1.0;
};

// The BITPIX values read, as their token stands.
std::optional<std::int32_t> sampleBitpix(std::string_view token) {
    if (token == "8") return 8;
    if (token == "16") return 16;
    if (token == "32") return 32;
    if (token == "-32") return -32;
    return std::nullopt;
}

bool startsWithEnd(const std::byte* card) {
    return card[0] == std::byte{'E'} && card[1] == std::byte{'N'} && card[2] == std::byte{'D'};
}

// The first ten blocks of the file (fewer if the file is shorter).
std::vector<std::byte> readHead(const InputFile& in) {
    std::vector<std::byte> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), kHeaderLimit)));
    head.resize(in.readUpTo(0, head));
    return head;
}

// The cards from the start of the file up to the first END card, the end of the first ten
// blocks or the last whole card of the file, whichever comes first.
std::vector<std::string> headerCards(const std::vector<std::byte>& head) {
    std::vector<std::string> cards;
    for (std::size_t at = 0; at + kCardSize <= head.size(); at += kCardSize) {
        cards.emplace_back(reinterpret_cast<const char*>(head.data() + at), kCardSize);
        if (startsWithEnd(head.data() + at)) break;
    }
    return cards;
}

// The offset of the block after the one at `offset` that holds the first END card of
// `bytes`, if any.
std::optional<std::uint64_t> blockAfterEnd(std::span<const std::byte> bytes, std::uint64_t offset) {
    for (std::size_t at = 0; at + kCardSize <= bytes.size(); at += kCardSize) {
        if (startsWithEnd(bytes.data() + at)) return offset + (at / kBlockSize + 1) * kBlockSize;
    }
    return std::nullopt;
}

// The data unit starts after the 2880-byte block that holds the first END card, which is
// looked for beyond the first ten blocks too.
std::uint64_t findDataStart(const InputFile& in, const std::vector<std::byte>& head) {
    if (const auto start = blockAfterEnd(head, 0)) return *start;
    if (head.size() < kHeaderLimit) throw InputError(kWithoutEnd);
    std::vector<std::byte> chunk(64 * kBlockSize);
    for (std::uint64_t offset = kHeaderLimit; offset < in.size(); offset += chunk.size()) {
        const std::size_t got = in.readUpTo(offset, chunk);
        if (const auto start = blockAfterEnd(std::span(chunk).first(got), offset)) return *start;
        if (got < chunk.size()) break;
    }
    throw InputError(kWithoutEnd);
}

FitsHeader collectHeader(const std::vector<std::string>& cards) {
    FitsHeader header;
    for (const std::string& text : cards) {
        const FitsCard card = parseFitsCard(text);
        const std::string_view key = card.key;
        if (key == "BZERO") {
            if (const auto v = parseRounded(card.token)) header.bzero = *v;
        } else if (key == "BSCALE") {
            if (const auto v = parseNumber<double>(card.token)) header.bscale = *v;
        } else if (key == "NAXIS") {
            if (const auto v = parseRounded(card.token)) header.naxis = *v;
        } else if (key == "NAXIS1") {
            if (const auto v = parseRounded(card.token)) header.naxis1 = *v;
        } else if (key == "NAXIS2") {
            if (const auto v = parseRounded(card.token)) header.naxis2 = *v;
        } else if (key == "BITPIX") {
            if (const auto v = parseRounded(card.token)) header.bitpix = *v;
        } else if (key == "SIMPLE") {
            header.simple = card.token == "T";
        } else if (key == "CCD-TEMP") {
            header.ccdTemp =
                parseNumber<float>(card.token).value_or(std::numeric_limits<float>::quiet_NaN());
        } else if (key == "EXPOSURE") {
            header.exposure = parseNumber<float>(card.token).value_or(0.0f);
        }
        // EXPTIME is known but not taken over: the exposure comes from EXPOSURE alone.
    }
    return header;
}

// One of the five cards every accepted file starts with; a card the file does not hold
// in full reads as empty and so fails its check.
FitsCard leadingCard(const std::vector<std::string>& cards, std::size_t index) {
    return index < cards.size() ? parseFitsCard(cards[index]) : FitsCard{};
}

std::int32_t checkedSide(const FitsCard& card, std::string_view key) {
    if (card.key != key) throw InputError(kNotSupported);
    const auto side = parseNumber<std::int32_t>(card.token);
    if (!side) throw InputError(kNotSupported);
    return *side;
}

// The raw value of one big-endian sample of type T (16 or 32 bits).
template <typename T>
double rawSample(const std::byte* p) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    const std::uint32_t bits = sizeof(T) == 2 ? loadBE16(p) : loadBE32(p);
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<double>(std::bit_cast<float>(bits));
    } else {
        return static_cast<double>(static_cast<T>(bits));
    }
}

// Nearest integer with ties to even, clamped to the 16-bit range; NaN gives 0.
std::uint16_t toWord(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(std::nearbyint(value));
}

template <typename T>
void searchScale(const std::vector<std::byte>& data, const FitsHeader& header,
                 FitScaling& scaling) {
    // Starting from 0, so a frame without positive samples gives the maximum BZERO. An
    // infinite float sample would push every other pixel to black, so only finite ones
    // count.
    double largest = 0.0;
    for (std::size_t at = 0; at < data.size(); at += sizeof(T)) {
        const double raw = rawSample<T>(data.data() + at);
        if (std::isfinite(raw) && raw > largest) largest = raw;
    }
    const double maximum = largest * header.bscale + static_cast<double>(header.bzero);
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    scaling.multiplierSearch = false;
    scaling.maxValue = static_cast<float>(
        std::isfinite(maximum) ? std::clamp(maximum, -kFloatMax, kFloatMax) : maximum);
    scaling.shiftLeft = fitShiftForMaximum(maximum);
    scaling.multiplicationScale = std::ldexp(1.0f, scaling.shiftLeft);
}

template <typename T>
void convertSamples(const std::vector<std::byte>& data, const FitsHeader& header, double scale,
                    image::TImgWord& img) {
    const std::size_t rowBytes = static_cast<std::size_t>(img.width) * sizeof(T);
    for (std::int32_t f = 0; f < img.height; ++f) {
        // The first row of the file is the bottom row of the picture.
        std::uint16_t* out = img.pixels[img.height - 1 - f];
        const std::byte* in = data.data() + static_cast<std::size_t>(f) * rowBytes;
        for (std::int32_t x = 0; x < img.width; ++x) {
            const std::byte* sample = in + static_cast<std::size_t>(x) * sizeof(T);
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                out[x] = static_cast<std::uint16_t>(std::to_integer<unsigned>(*sample) << 8);
            } else {
                const double physical =
                    rawSample<T>(sample) * header.bscale + static_cast<double>(header.bzero);
                out[x] = toWord(physical * scale);
            }
        }
    }
}

// Scales (searching first when the state and the caller allow it) and converts the data
// unit into img, which already has the header's size.
template <typename T>
void storeFrame(const std::vector<std::byte>& data, const FitsHeader& header, bool search,
                FitScaling& scaling, image::TImgWord& img) {
    if constexpr (!std::is_same_v<T, std::uint8_t>) {
        if (search) searchScale<T>(data, header, scaling);
    }
    convertSamples<T>(data, header, static_cast<double>(scaling.multiplicationScale), img);
}

// 80 columns: keyword in 1-8, "=" in 9, value right-aligned in 10-30, " / " in 31-33,
// comment in 34-80.
std::string headerCard(std::string_view keyword, std::string_view value, std::string_view comment) {
    std::string card(kCardSize, ' ');
    keyword = keyword.substr(0, 8);
    value = value.substr(0, 21);
    comment = comment.substr(0, 47);
    card.replace(0, keyword.size(), keyword);
    card[8] = '=';
    card.replace(30 - value.size(), value.size(), value);
    card.replace(30, 3, " / ");
    card.replace(33, comment.size(), comment);
    return card;
}

std::string fitsHeaderBlock(std::int32_t width, std::int32_t height, bool colour) {
    constexpr std::string_view kPhysical = "/physical = BZERO + BSCALE*array_value";
    std::string block;
    block += headerCard("SIMPLE", "T", "file does conform fits standard");
    block += headerCard("BITPIX", "-32", "number of bits per data pixel");
    block += headerCard("NAXIS", colour ? "3" : "2", "number of data axes");
    block += headerCard("NAXIS1", std::to_string(width), "width");
    block += headerCard("NAXIS2", std::to_string(height), "height");
    if (colour) block += headerCard("NAXIS3", "3", "rgb");
    block += headerCard("BZERO", "0.00", kPhysical);
    block += headerCard("BSCALE", "1.00", kPhysical);
    block += headerCard("EXTEND", "F", "No extensions");
    block += "END";
    block.resize(kBlockSize, ' ');
    return block;
}

// Buffered writes to a file; remembers the first failure.
class BlockWriter {
public:
    explicit BlockWriter(AtomicFile& file) : file_(file) { buffer_.reserve(kCapacity); }

    void put(const void* bytes, std::size_t count) {
        const auto* p = static_cast<const char*>(bytes);
        buffer_.insert(buffer_.end(), p, p + count);
        if (buffer_.size() >= kCapacity) (void)flush();
    }
    void putFloat(float value) {
        std::array<char, 4> be{};
        storeBE32(be.data(), std::bit_cast<std::uint32_t>(value));
        put(be.data(), be.size());
    }
    /// The first write that failed, if any.
    [[nodiscard]] std::error_code flush() {
        if (!error_) error_ = file_.write(std::as_bytes(std::span(buffer_)));
        buffer_.clear();
        return error_;
    }

private:
    static constexpr std::size_t kCapacity = 1 << 20;
    AtomicFile& file_;
    std::error_code error_;
    std::vector<char> buffer_;
};

bool planesFit(std::span<const image::TImgSingle* const> planes) {
    if (planes.size() != 1 && planes.size() != 3) return false;
    const image::TImgSingle* first = planes[0];
    if (first == nullptr || first->width <= 0 || first->height <= 0) return false;
    return std::all_of(planes.begin(), planes.end(), [first](const image::TImgSingle* p) {
        return p != nullptr && p->width == first->width && p->height == first->height &&
               p->pixels.rows() >= p->height && p->pixels.rowLength() >= p->width;
    });
}

}  // namespace

FitsCard parseFitsCard(std::string_view card) {
    FitsCard out;
    const std::size_t equals = card.find('=');
    if (equals != std::string_view::npos) {
        out.key = trimChars(card.substr(0, equals), " ");
        out.value = trimChars(card.substr(equals + 1), " ");
    }
    if (card.substr(0, 3) == "END") out.key = "END";
    const std::size_t space = out.value.find(' ');
    out.token = space == std::string::npos || space == 0 ? out.value : out.value.substr(0, space);
    return out;
}

std::int32_t fitShiftForMaximum(double maximum) {
    // Each row maps the maximum into the upper three quarters of 0..65535; values of 2^32
    // and above use the last row.
    std::int32_t shift = 8;
    for (int bits = 8; bits < 32; bits += 2, shift -= 2) {
        if (maximum < std::ldexp(1.0, bits)) return shift;
    }
    return -16;
}

bool getFit(const std::filesystem::path& file, image::TImgWord& img, const FitReading& reading,
            FitScaling& scaling, SourceShape& source) {
    const bool readHeader = reading.readHeader;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return false;
    const InputFile in(file);

    if (readHeader) {
        source.colorType = image::kColorGrey;
        source.numChannels = 1;
    }
    const std::vector<std::byte> head = readHead(in);
    const std::vector<std::string> cards = headerCards(head);
    const FitsCard simple = leadingCard(cards, 0);
    if (simple.key != "SIMPLE" || upperCase(simple.token) != "T") throw InputError(kNotSupported);
    const FitsCard bitpix = leadingCard(cards, 1);
    const auto sampleType = sampleBitpix(bitpix.token);
    if (bitpix.key != "BITPIX" || !sampleType) throw InputError(kNotSupported);
    const FitsCard naxis = leadingCard(cards, 2);
    if (naxis.key != "NAXIS" || (naxis.token != "2" && naxis.token != "3")) {
        throw InputError(kNotSupported);
    }
    // img keeps its old size and pixels until the file has proved readable: a frame that
    // is not read must not leave a size that its buffer does not have.
    const std::int32_t width = checkedSide(leadingCard(cards, 3), "NAXIS1");
    if (readHeader) source.width = width;
    const std::int32_t height = checkedSide(leadingCard(cards, 4), "NAXIS2");
    if (readHeader) source.height = height;
    if (width != source.width || height != source.height) return false;

    // BZERO and BSCALE are taken from the same cards as the rest of the header, so one
    // pass over the cards collects everything.
    const FitsHeader header = collectHeader(cards);
    if (!header.simple || header.naxis <= 1 || header.naxis1 <= 0 || header.naxis2 <= 0) {
        return false;
    }
    // A later NAXIS1/NAXIS2 card may make the header look valid while the size in use
    // came from the leading cards.
    if (width <= 0 || height <= 0) return false;

    // Everything the data unit needs must be in the file before anything is allocated.
    const std::uint64_t dataStart = findDataStart(in, head);
    const std::uint64_t samples =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const auto bytesPerSample = static_cast<std::uint64_t>(std::abs(*sampleType) / 8);
    if (dataStart > in.size() || samples > (in.size() - dataStart) / bytesPerSample) {
        throw InputError(kDataTooShort);
    }
    // Rows are padded to whole vector steps; a width near the top of 32 bits cannot be.
    if (width > std::numeric_limits<std::int32_t>::max() - 7) throw InputError(kTooWide);
    std::vector<std::byte> data(static_cast<std::size_t>(samples * bytesPerSample));
    in.readExactly(dataStart, data, kDataTooShort);

    image::setSizeImgWord(img, width, height, false);
    img.fits_exptime = header.exposure;
    img.fits_ccdtemp = header.ccdTemp;
    const bool search = scaling.multiplierSearch && !reading.noMultiplierSearch;
    switch (*sampleType) {
        case 8:
            storeFrame<std::uint8_t>(data, header, search, scaling, img);
            break;
        case 16:
            storeFrame<std::int16_t>(data, header, search, scaling, img);
            break;
        case 32:
            storeFrame<std::int32_t>(data, header, search, scaling, img);
            break;
        default:
            storeFrame<float>(data, header, search, scaling, img);
            break;
    }
    return true;
}

image::SaveResult saveFit(const std::filesystem::path& path,
                          std::span<const image::TImgSingle* const> planes) {
    // The system's reason in words beside the message.
    const auto failed = [](std::error_code error) {
        return image::SaveResult{
            false, error ? std::string(kSaveFailed) + " (" + error.message() + ")" : kSaveFailed};
    };
    if (!planesFit(planes)) return failed({});
    const std::int32_t width = planes[0]->width;
    const std::int32_t height = planes[0]->height;

    AtomicFile file(path);
    if (!file.isOpen()) return failed(file.error());

    BlockWriter out(file);
    const std::string header = fitsHeaderBlock(width, height, planes.size() == 3);
    out.put(header.data(), header.size());
    for (const image::TImgSingle* plane : planes) {
        for (std::int32_t y = height - 1; y >= 0; --y) {
            const float* in = plane->pixels[y];
            for (std::int32_t x = 0; x < width; ++x) out.putFloat(in[x]);
        }
    }
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(planes.size()) *
                                    static_cast<std::uint64_t>(width) *
                                    static_cast<std::uint64_t>(height) * 4;
    const std::size_t padding = (kBlockSize - dataBytes % kBlockSize) % kBlockSize;
    const std::vector<char> zeros(padding, '\0');
    out.put(zeros.data(), zeros.size());

    if (const std::error_code error = out.flush()) return failed(error);
    if (const std::error_code error = file.commit()) return failed(error);
    return {true, {}};
}

}  // namespace orvanta::sources
