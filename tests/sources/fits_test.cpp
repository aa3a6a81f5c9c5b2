/*
 * Builds small FITS files byte by byte, reads them back through getFit, and checks the bytes that
 * saveFit writes. Cards from card and leadingCards go through fitsFile, which adds END and fills
 * the header to a whole block, while samples encodes the pixel data behind it. The FitsRead
 * fixture writes such content to a temporary folder and keeps the scaling, the source shape and
 * the image from one read to the next, so the order of reads within a test matters and loops reset
 * what a case must not inherit. The save tests look at raw bytes first and then read a written
 * stack back with the reader.
 */
#include "sources/fits.h"
#include "image/color_code.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/input_error.h"
#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

using image::TImgSingle;
using image::TImgWord;

// Compared character by character with the text of the InputError, so a change of wording in the
// reader has to be made here too.
constexpr const char* kNotSupported =
    "This particular fit format is not supported yet. If you want files like these to be "
    "supported, please report them to the Orvanta developers.";

// Also cuts text that is longer than size, so a card made with it is exactly 80 columns whatever
// its value.
std::string padded(std::string text, std::size_t size, char fill = ' ') {
    text.resize(size, fill);
    return text;
}

// A card with a value, laid out as writers usually do (value right-aligned to column 30).
std::string card(const std::string& key, const std::string& value) {
    // Eight columns of key and "= " make ten, so a value filled to 20 characters ends in column
    // 30. A longer value starts in column 11 and runs past it; the size check keeps the unsigned
    // subtraction below from wrapping.
    std::string text = padded(key, 8) + "= ";
    if (value.size() < 20) text += std::string(20 - value.size(), ' ');
    return padded(text + value, 80);
}

// The order matters: tests replace single cards by index (0 SIMPLE, 1 BITPIX, 2 NAXIS, 3 NAXIS1, 4
// NAXIS2), and the reader refuses a header with NAXIS2 in the place of NAXIS1.
std::vector<std::string> leadingCards(int bitpix, int width, int height) {
    return {card("SIMPLE", "T"), card("BITPIX", std::to_string(bitpix)), card("NAXIS", "2"),
            card("NAXIS1", std::to_string(width)), card("NAXIS2", std::to_string(height))};
}

// The cards (each padded to 80 columns), an END card unless told otherwise, spaces to the
// end of the block, then the data.
std::string fitsFile(const std::vector<std::string>& cards, const std::string& data,
                     bool withEnd = true) {
    std::string out;
    for (const std::string& c : cards) out += padded(c, 80);
    if (withEnd) out += padded("END", 80);
    // Rounds the header up to whole 2880-byte blocks: 6 cards are 480 bytes and become 2880, 37
    // cards are 2960 and become 5760. The data are appended as they are, without filling their
    // last block, so tests can make them too short.
    out = padded(out, (out.size() + 2879) / 2880 * 2880);
    return out + data;
}

void putBigEndian(std::string& out, std::uint32_t bits, int bytes) {
    // Most significant byte first, whatever the byte order of the machine: 0x0102 with bytes = 2
    // gives 01 02.
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Raw samples as a file of this BITPIX stores them.
std::string samples(int bitpix, const std::vector<double>& values) {
    std::string out;
    for (const double v : values) {
        switch (bitpix) {
            case 8:
                out += static_cast<char>(static_cast<std::uint8_t>(v));
                break;
            case 16:
                // Goes through the signed type first, because converting a negative double
                // straight to an unsigned type is undefined. -3 becomes 0xFFFD.
                putBigEndian(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
                break;
            case 32:
                putBigEndian(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4);
                break;
            default:
                // Every BITPIX other than 8, 16 and 32 lands here and is written as a 32-bit
                // float. The bit pattern is copied, so NaN and infinities reach the file
                // unchanged.
                putBigEndian(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
        }
    }
    return out;
}

// A one-row frame of these samples, with extra cards after the leading five.
std::string rowFile(int bitpix, const std::vector<double>& values,
                    const std::vector<std::string>& extra = {}) {
    // The width is the number of samples and the height is 1, so the bottom-up row order of the
    // file plays no part in tests that use this.
    std::vector<std::string> cards = leadingCards(bitpix, static_cast<int>(values.size()), 1);
    cards.insert(cards.end(), extra.begin(), extra.end());
    return fitsFile(cards, samples(bitpix, values));
}

std::vector<std::uint16_t> firstRow(const TImgWord& img) {
    // Copies exactly width samples, so the comparison covers the picture's columns and nothing
    // stored after them.
    return {img.pixels[0], img.pixels[0] + img.width};
}

// GoogleTest makes a new fixture for each test, so state carries over between reads of one test
// but not between tests.
class FitsRead : public ::testing::Test {
protected:
    bool read(const std::string& content, bool readHeader = true, bool noSearch = false) {
        // The counter gives each read its own file, so a later read in the same test cannot pick
        // up earlier content.
        const auto file = dir.write("frame" + std::to_string(count++) + ".fit", content);
        return getFit(file, img, {.readHeader = readHeader, .noMultiplierSearch = noSearch},
                      scaling, source);
    }

    testing::TempDir dir;
    // Starts with the search armed and a scale of 1. The first read that searches turns the search
    // off, and later reads use the scale it found.
    FitScaling scaling;
    // Filled from the header when readHeader is set; otherwise the file has to match the size
    // already held here.
    SourceShape source;
    TImgWord img;
    int count = 0;
};

TEST(FitsCard, SplitsKeyValueAndToken) {
    struct Case {
        std::string text, key, value, token;
    };
    // The first equals sign splits the card, and the token is the value up to its first space, so
    // a quoted string is not kept whole: 'M 42    ' gives 'M. A card without an equals sign gives
    // three empty strings, except END, which must be recognised without one. ENDIAN is reported as
    // END as well.
    const Case cases[] = {
        {"SIMPLE  =                    T / conforms", "SIMPLE", "T / conforms", "T"},
        {"BZERO=32768", "BZERO", "32768", "32768"},
        {"  NAXIS1 =  640  ", "NAXIS1", "640", "640"},
        {"OBJECT  = 'M 42    ' / name", "OBJECT", "'M 42    ' / name", "'M"},
        {"A = b = c", "A", "b = c", "b"},
        {"COMMENT without an equals sign", "", "", ""},
        {padded("END", 80), "END", "", ""},
        {"ENDIAN  = 'big'", "END", "'big'", "'big'"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FitsCard parsed = parseFitsCard(c.text);
        EXPECT_EQ(parsed.key, c.key);
        EXPECT_EQ(parsed.value, c.value);
        EXPECT_EQ(parsed.token, c.token);
    }
}

TEST(FitsShift, MapsTheMaximumIntoTheUpperQuarters) {
    struct Case {
        double maximum;
        std::int32_t shift;
    };
    // The shifts go in steps of two, each covering a factor of four, and bring the maximum into
    // 16384 to 65535: 256 × 64 = 16384, 1023 × 64 = 65472, 300000 / 16 = 18750. The row stops at
    // both ends: small, zero and negative maxima take 8, and from 2^32 on the shift stays -16, so
    // the brightest samples no longer fit and have to be clamped.
    const Case cases[] = {{-5.0, 8},         {0.0, 8},      {255.9, 8},     {256.0, 6},
                          {1023.0, 6},       {1024.0, 4},   {16383.0, 2},   {16384.0, 0},
                          {65535.0, 0},      {65536.0, -2}, {300000.0, -4}, {0x1p30, -16},
                          {0x1p32 - 1, -16}, {0x1p32, -16}, {1e300, -16}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.maximum);
        EXPECT_EQ(fitShiftForMaximum(c.maximum), c.shift);
    }
}

TEST_F(FitsRead, FirstFrameChoosesThePowerOfTwoScale) {
    struct Case {
        const char* name;
        int bitpix;
        std::vector<std::string> extra;
        std::vector<double> raw;
        bool searched;
        std::int32_t shift;
        // The maximum after BSCALE and BZERO, not the raw one: 400 × 2 + 100 = 900.
        float maxValue;
        std::vector<std::uint16_t> stored;
    };
    // Stored values are the physical ones times 2^shift, so 900 × 64 = 57600. With BZERO 32768 and
    // only negative raw samples the expected maximum is 32768, one above the largest physical
    // value 32767; it equals a raw maximum of 0 plus BZERO. In the 2^32 case 2147483647 × 4 /
    // 65536 is just under 131072 and clamps to 65535, while 2^20 × 4 / 65536 = 64.
    const Case cases[] = {
        {"16-bit up to 900", 16, {}, {0, 1, 450, 900}, true, 6, 900, {0, 64, 28800, 57600}},
        {"physical values via BSCALE and BZERO",
         16,
         {card("BSCALE", "2"), card("BZERO", "100")},
         {0, 50, 400},
         true,
         6,
         900,
         {6400, 12800, 57600}},
        {"BZERO 32768, all raw samples negative",
         16,
         {card("BZERO", "32768")},
         {-32768, -100, -1},
         true,
         0,
         32768,
         {0, 32668, 32767}},
        {"float 0 to 1", -32, {}, {0, 0.25, 0.5, 1}, true, 8, 1, {0, 64, 128, 256}},
        // 24/16 and 40/16 are ties: both go to the even 2.
        {"32-bit up to 300000", 32, {}, {0, 24, 40, 300000}, true, -4, 300000, {0, 2, 2, 18750}},
        {"2^32 and above use the last row",
         32,
         {card("BSCALE", "4")},
         {1 << 20, 2147483647},
         true,
         -16,
         8589934588.0f,
         {64, 65535}},
        {"8-bit data are times 256 and leave the search armed",
         8,
         {},
         {0, 1, 255},
         false,
         0,
         0,
         {0, 256, 65280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have switched the search off; without this reset its scale would be
        // applied to the next file.
        scaling = FitScaling{};
        ASSERT_TRUE(read(rowFile(c.bitpix, c.raw, c.extra)));
        EXPECT_EQ(scaling.multiplierSearch, !c.searched);
        EXPECT_EQ(scaling.shiftLeft, c.shift);
        EXPECT_EQ(scaling.multiplicationScale, c.searched ? std::ldexp(1.0f, c.shift) : 1.0f);
        // Compared with a tolerance for float rounding, since 8589934588 has no exact float value.
        EXPECT_FLOAT_EQ(scaling.maxValue, c.maxValue);
        EXPECT_EQ(firstRow(img), c.stored);
    }
}

TEST_F(FitsRead, LaterFramesKeepTheScaleAndClip) {
    ASSERT_TRUE(read(rowFile(16, {900, 450})));
    ASSERT_EQ(scaling.shiftLeft, 6);
    ASSERT_TRUE(read(rowFile(16, {1800, 1000}), false));
    // 1800 × 64 = 115200 clips to 65535, and 1000 × 64 = 64000. A fresh search would have found
    // 1800, chosen shift 4 and stored 28800 and 16000, so frames of one sequence would differ in
    // brightness.
    EXPECT_EQ(firstRow(img), (std::vector<std::uint16_t>{65535, 64000}));
    EXPECT_EQ(scaling.shiftLeft, 6);
    EXPECT_EQ(scaling.maxValue, 900.0f);
}

TEST_F(FitsRead, NoMultiplierSearchKeepsTheCurrentScale) {
    ASSERT_TRUE(read(rowFile(16, {900, 3}), true, true));
    EXPECT_EQ(firstRow(img), (std::vector<std::uint16_t>{900, 3}));
    // Skipping the search must not use it up: the next read that allows it still has to find the
    // scale.
    EXPECT_TRUE(scaling.multiplierSearch);
    EXPECT_EQ(scaling.multiplicationScale, 1.0f);

    // The state after a reset holds scale 0: a read without the search gives black.
    scaling = FitScaling{true, 0.0f, 0.0f, 0};
    ASSERT_TRUE(read(rowFile(16, {900, 3}), true, true));
    EXPECT_EQ(firstRow(img), (std::vector<std::uint16_t>{0, 0}));
}

TEST_F(FitsRead, PhysicalValuesRoundToEvenAndClamp) {
    struct Case {
        std::string bscale, bzero;
        double raw;
        std::uint16_t stored;
    };
    // With a scale of 1 the stored value is raw × BSCALE + BZERO, rounded and clamped. Halves go
    // to the even neighbour: 0.5 to 0, 1.5 and 2.5 to 2, 16.5 to 16. Values that do not parse,
    // such as 12abc, or that are nan leave the sample at 7, as if the card were absent. A BZERO of
    // 1e300 is dropped in the same way, but a BSCALE of 1e308 is applied and drives the result to
    // either end of the range.
    const Case cases[] = {
        {"0.5", "0", 1, 0},         {"0.5", "0", 3, 2},         {"0.5", "0", 5, 2},
        {"0.5", "0", -2, 0},        {"1", "65530", 20, 65535},  {"1", "-10", 5, 0},
        {"1", "32767.6", 0, 32768}, {"1", "32766.5", 0, 32766}, {"1", "+1.65E1", 0, 16},
        {"1", "12abc", 7, 7},       {"1", "1e300", 7, 7},       {"nan", "0", 7, 7},
        {"1.0D0", "0", 7, 7},       {"-1", "100", 30, 70},      {"1e308", "0", 2, 65535},
        {"1e308", "0", -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("BSCALE " + c.bscale + ", BZERO " + c.bzero + ", raw " +
                     std::to_string(c.raw));
        // Reads the header for the two cards but skips the search, which would multiply the small
        // values and hide the rounding.
        ASSERT_TRUE(read(rowFile(16, {c.raw}, {card("BSCALE", c.bscale), card("BZERO", c.bzero)}),
                         true, true));
        EXPECT_EQ(img.pixels[0][0], c.stored);
    }
}

TEST_F(FitsRead, HeadersOutsideTheSubsetAreNotSupported) {
    // Replaces one leading card in an otherwise valid 2 × 2 file. Its 8 bytes of data are just
    // what 16-bit samples need, so only the changed card can cause the error.
    auto withCard = [](std::size_t index, std::string replacement) {
        std::vector<std::string> cards = leadingCards(16, 2, 2);
        cards[index] = std::move(replacement);
        return fitsFile(cards, std::string(8, '\0'));
    };
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"BITPIX 64", withCard(1, card("BITPIX", "64"))},
        {"BITPIX -64", withCard(1, card("BITPIX", "-64"))},
        {"BITPIX 16.0", withCard(1, card("BITPIX", "16.0"))},
        {"NAXIS 1", withCard(2, card("NAXIS", "1"))},
        {"NAXIS 4", withCard(2, card("NAXIS", "4"))},
        {"SIMPLE F", withCard(0, card("SIMPLE", "F"))},
        {"an extension first", withCard(0, card("XTENSION", "'IMAGE   '"))},
        {"a lower-case keyword", withCard(0, card("simple", "T"))},
        {"NAXIS1 not an integer", withCard(3, card("NAXIS1", "1.5"))},
        {"NAXIS2 beyond 32 bits", withCard(4, card("NAXIS2", "99999999999"))},
        {"NAXIS2 before NAXIS1", withCard(3, card("NAXIS2", "2"))},
        {"END among the first five", fitsFile({card("SIMPLE", "T"), card("BITPIX", "16")}, "")},
        {"an empty file", ""},
        {"a file shorter than one card", "SIMPLE  =                    T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because the message is checked as well as the type.
        try {
            (void)read(c.content);
            // Reached only when read returns without throwing. It records a failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), kNotSupported);
        }
    }
}

TEST_F(FitsRead, InvalidAxesOrAnotherSizeReadNothing) {
    // Loads a known picture at scale 1; each refused read below must leave its size and pixels
    // untouched.
    ASSERT_TRUE(read(rowFile(16, {1, 2, 3}), true, true));
    const std::vector<std::uint16_t> before = firstRow(img);
    // The data always hold four samples of 7, enough for each width used here, so the refusal
    // cannot come from missing data, and a 7 in the image would show that pixels were read.
    const auto file = [](std::int32_t width, std::vector<std::string> extra) {
        std::vector<std::string> cards = leadingCards(16, width, 1);
        cards.insert(cards.end(), extra.begin(), extra.end());
        return fitsFile(cards, samples(16, {7, 7, 7, 7}));
    };
    struct Case {
        const char* name;
        std::string content;
        bool readHeader;
    };
    // These headers pass the check for supported formats, so the answer is false and not an
    // exception. Leading and later cards both count: a bad later card spoils a good leading size,
    // and a good later card does not repair a bad one.
    const Case cases[] = {
        {"another width", file(4, {}), false},
        {"NAXIS1 0", file(0, {}), true},
        {"NAXIS1 negative", file(-3, {}), true},
        {"a later NAXIS1 of 0", file(3, {card("NAXIS1", "0")}), true},
        {"a later NAXIS 1", file(3, {card("NAXIS", "1")}), true},
        {"a later SIMPLE F", file(3, {card("SIMPLE", "F")}), true},
        // The size in use comes from the leading cards, whatever a later card claims.
        {"a negative NAXIS1 made to look valid", file(-3, {card("NAXIS1", "3")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case because reading a header may change it. The first case reads no
        // header and fails because the file is 4 wide and this shape is 3.
        source = SourceShape{3, 1, image::kColorGrey, 1};
        EXPECT_FALSE(read(c.content, c.readHeader, true));
        EXPECT_EQ(img.width, 3);
        EXPECT_EQ(img.height, 1);
        EXPECT_EQ(firstRow(img), before);
    }
    // A file that cannot be opened is also reported as false, not as an InputError.
    EXPECT_FALSE(getFit(dir.path() / "missing.fit", img, {.readHeader = true}, scaling, source));
}

TEST_F(FitsRead, HeaderSetsTheSourceShape) {
    // Starts from values that differ from the expected ones in each field, so a field the reader
    // forgets to set is noticed.
    source = SourceShape{0, 0, kColorUndecidedColour, -1};
    std::vector<std::string> cards = leadingCards(8, 2, 3);
    cards[2] = card("NAXIS", "3");  // only the first plane is read
    // Six bytes for the plane that is read and twelve for two more. The z bytes must not appear in
    // the picture.
    ASSERT_TRUE(read(fitsFile(cards, "abcdef" + std::string(12, 'z'))));
    EXPECT_EQ(source.width, 2);
    EXPECT_EQ(source.height, 3);
    EXPECT_EQ(source.colorType, image::kColorGrey);
    EXPECT_EQ(source.numChannels, 1);
    // The first row of the file is the bottom row of the picture.
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 3);
    // An 8-bit sample is stored times 256. The file holds the rows ab, cd, ef, which become the
    // bottom, middle and top row.
    EXPECT_EQ(img.pixels[2][0], 'a' * 256);
    EXPECT_EQ(img.pixels[2][1], 'b' * 256);
    EXPECT_EQ(img.pixels[1][0], 'c' * 256);
    EXPECT_EQ(img.pixels[0][0], 'e' * 256);
    EXPECT_EQ(img.pixels[0][1], 'f' * 256);
}

TEST_F(FitsRead, DataStartAfterTheBlockHoldingEnd) {
    for (const int cardsBeforeEnd : {35, 36}) {
        SCOPED_TRACE(cardsBeforeEnd);
        std::vector<std::string> cards = leadingCards(8, 2, 1);
        cards.resize(static_cast<std::size_t>(cardsBeforeEnd), "COMMENT filler");
        const std::string content = fitsFile(cards, "\x01\x02");
        // 35 cards and END fill one block exactly (36 × 80 = 2880). One more card pushes END into
        // a second block, and the data then start at 5760.
        const std::size_t dataStart = cardsBeforeEnd == 35 ? 2880 : 5760;
        ASSERT_EQ(content.size(), dataStart + 2);
        ASSERT_TRUE(read(content));
        EXPECT_EQ(firstRow(img), (std::vector<std::uint16_t>{256, 512}));
    }
}

TEST_F(FitsRead, EndIsFoundBeyondTheCardsThatAreRead) {
    // Cards are looked at in the first ten blocks only; END is looked for further on, here
    // in block 12 and in block 80 (past the first chunk read after the ten blocks).
    for (const std::size_t endBlock : {12u, 80u}) {
        SCOPED_TRACE(endBlock);
        std::vector<std::string> cards = leadingCards(16, 2, 1);
        // Leaves room for the BZERO card and END, so END is the very last card of its block: for
        // block 12, 430 fillers and leading cards, then cards 431 and 432.
        cards.resize(endBlock * 36 - 2, "COMMENT filler");
        // Lies past the ten blocks whose cards are looked at, so it must have no effect. If it
        // were applied, the samples would read 1000 and 17384.
        cards.push_back(card("BZERO", "1000"));
        // A maximum of 16384 gives shift 0, so the samples are stored unchanged.
        const std::string content = fitsFile(cards, samples(16, {0, 16384}));
        ASSERT_EQ(content.size(), endBlock * 2880 + 4);
        scaling = FitScaling{};
        ASSERT_TRUE(read(content));
        EXPECT_EQ(firstRow(img), (std::vector<std::uint16_t>{0, 16384}));
    }
}

TEST_F(FitsRead, ExposureAndSensorTemperature) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<std::string> extra;
        float exposure, ccdTemp;
    };
    // Only EXPOSURE sets the exposure; EXPTIME is ignored even when it stands alone. Text after
    // the slash is dropped. An exposure that does not parse gives 0, and a temperature that is
    // missing, unreadable or too large for a float gives NaN. The last CCD-TEMP card wins even
    // when it is unreadable.
    const Case cases[] = {
        {{}, 0.0f, nan},
        {{card("EXPTIME", "10")}, 0.0f, nan},
        {{card("EXPOSURE", "10")}, 10.0f, nan},
        {{card("EXPTIME", "3"), card("EXPOSURE", "0.125 / s")}, 0.125f, nan},
        {{card("EXPOSURE", "ten")}, 0.0f, nan},
        {{card("CCD-TEMP", "-12.5")}, 0.0f, -12.5f},
        {{card("CCD-TEMP", "-12.5"), card("CCD-TEMP", "cold")}, 0.0f, nan},
        {{card("CCD-TEMP", "1e60")}, 0.0f, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "no cards" : c.extra.back());
        // The image is reused from case to case, so a value left from an earlier file shows up
        // here: after 0.125, the unreadable exposure must give 0.
        ASSERT_TRUE(read(rowFile(16, {1}, c.extra)));
        EXPECT_EQ(img.fits_exptime, c.exposure);
        // NaN is not equal to itself, so an equality check could not pass for it.
        if (std::isnan(c.ccdTemp)) {
            EXPECT_TRUE(std::isnan(img.fits_ccdtemp)) << img.fits_ccdtemp;
        } else {
            EXPECT_EQ(img.fits_ccdtemp, c.ccdTemp);
        }
    }
}

// Files built to break the reader: each must end in its error, false or a bounded read,
// never in a crash, a huge allocation or a read outside a buffer.
TEST_F(FitsRead, HostileFilesFailCleanly) {
    const std::string tooShort = "FITS file too short for the image size in its header";
    // Takes the axes as text and does not tie them to the length of the data, so a header can
    // promise far more than the file holds.
    const auto sized = [](int bitpix, std::string width, std::string height, std::string data) {
        return fitsFile({card("SIMPLE", "T"), card("BITPIX", std::to_string(bitpix)),
                         card("NAXIS", "2"), card("NAXIS1", width), card("NAXIS2", height)},
                        data);
    };
    std::string garbage = rowFile(16, {5, 6}, {"COMMENT overwritten"});
    // Overwrites the sixth card, the 80 bytes after the five leading ones, without moving END or
    // the data. The length 11 is given because the text contains a zero byte, at which a plain
    // string literal would end.
    garbage.replace(400, 80, padded(std::string("\xff\x00=\x80\x01 BZERO", 11), 80, '\xfe'));
    std::string endInPartialBlock = sized(16, "1", "1", "");
    // Cuts the file right after END (6 × 80 = 480 bytes). The data would start at 2880, beyond the
    // end of the file.
    endInPartialBlock.resize(480);

    struct Case {
        const char* name;
        std::string content;
        std::string error;  // empty: the read succeeds and gives `first`
        std::vector<std::uint16_t> first = {};
    };
    // The size from the header has to be checked against the file before memory is reserved:
    // 2147483647 squared times 4 bytes is just under 2^64 and beyond the signed 64-bit range. In
    // the float case the maximum that counts is 1000, so the shift is 6 and 1000 is stored as
    // 64000.
    const Case cases[] = {
        {"data shorter than the header says", sized(16, "4", "4", std::string(10, '\0')), tooShort},
        {"no data at all", sized(-32, "1", "1", ""), tooShort},
        {"huge axes", sized(16, "100000", "100000", std::string(64, '\0')), tooShort},
        {"axes whose byte count overflows 64 bits",
         sized(32, "2147483647", "2147483647", std::string(64, '\0')), tooShort},
        {"header without END", fitsFile(leadingCards(16, 1, 1), std::string(2880, ' '), false),
         "FITS header without END"},
        {"five cards and nothing else", fitsFile(leadingCards(16, 1, 1), "", false).substr(0, 400),
         "FITS header without END"},
        {"END in a partial last block", endInPartialBlock, tooShort},
        {"garbage bytes in a card", garbage, "", {5 * 256, 6 * 256}},
        // A NaN sample reads as 0, infinities clamp; the search ignores them.
        {"NaN and infinite floats",
         rowFile(-32, {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1000}),
         "",
         {0, 65535, 0, 64000}},
        {"absurd BSCALE and BZERO",
         rowFile(16, {3, -3}, {card("BSCALE", "1e308"), card("BZERO", "-1e300")}),
         "",
         {65535, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scaling = FitScaling{};
        source = SourceShape{};
        if (c.error.empty()) {
            ASSERT_TRUE(read(c.content));
            EXPECT_EQ(firstRow(img), c.first);
            continue;
        }
        try {
            (void)read(c.content);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// A width near the top of 32 bits cannot be padded to whole vector steps; the file that
// backs it is sparse, so nothing of that size is ever written or read.
TEST_F(FitsRead, WidthNearTheTopOfThirtyTwoBitsIsRefused) {
    const auto file = dir.write("wide.fit", fitsFile(leadingCards(8, 2147483647, 1), ""));
    // Makes the file one byte longer than the header and the row need, so it passes as long enough
    // and the width itself is what gets refused.
    std::filesystem::resize_file(file, 2880 + 2147483648ULL);
    try {
        (void)getFit(file, img, {.readHeader = true}, scaling, source);
        ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "FITS image too wide");
    }
    // The refusal comes before the image is given a size.
    EXPECT_EQ(img.width, 0);
}

TImgSingle plane(std::int32_t width, std::int32_t height, float first) {
    TImgSingle img;
    image::setSizeImgSingle(img, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        // The value tells the position: with first = 100, row 1 column 2 holds 112. Values stay
        // distinct up to a width of 10, so swapped rows or columns are noticed.
        for (std::int32_t x = 0; x < width; ++x) img.pixels[y][x] = first + 10.0f * y + x;
    }
    return img;
}

float bigEndianFloat(const std::string& bytes, std::size_t at) {
    std::uint32_t bits = 0;
    // The cast to an unsigned byte on the next line matters: where char is signed, a byte of 0x80
    // or more would otherwise be sign-extended and overwrite the bits already collected.
    for (std::size_t i = 0; i < 4; ++i)
        bits = (bits << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return std::bit_cast<float>(bits);
}

std::vector<std::string> cardsBeforeEnd(const std::string& content) {
    std::vector<std::string> cards;
    // Stops at END or after the 36 cards of the first block. The content must hold that whole
    // block, since compare throws for a position past the end; the callers assert the size first.
    for (std::size_t at = 0; at + 80 <= 2880 && content.compare(at, 3, "END") != 0; at += 80) {
        cards.push_back(content.substr(at, 80));
    }
    return cards;
}

TEST(FitsSave, MonoStackLayout) {
    testing::TempDir dir;
    TImgSingle mono = plane(3, 2, 100.0f);
    mono.pixels[1][2] = 0.0f;  // a pixel without data
    const TImgSingle* planes[] = {&mono};
    const auto file = dir.path() / "stack.fit";
    const image::SaveResult result = saveFit(file, planes);
    ASSERT_TRUE(result.ok) << result.message;

    const std::string content = testing::TempDir::read(file);
    // One block of header and one of data: the 6 floats take 24 bytes, and the rest of the block
    // is fill.
    ASSERT_EQ(content.size(), 5760u);
    const std::vector<std::string> expected = {
        "SIMPLE  =                    T / file does conform fits standard",
        "BITPIX  =                  -32 / number of bits per data pixel",
        "NAXIS   =                    2 / number of data axes",
        "NAXIS1  =                    3 / width",
        "NAXIS2  =                    2 / height",
        "BZERO   =                 0.00 / /physical = BZERO + BSCALE*array_value",
        "BSCALE  =                 1.00 / /physical = BZERO + BSCALE*array_value",
        "EXTEND  =                    F / No extensions",
    };
    const std::vector<std::string> cards = cardsBeforeEnd(content);
    ASSERT_EQ(cards.size(), expected.size());
    for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i], padded(expected[i], 80));
    // The eight cards end at 640; END and spaces take up the remaining 2240 bytes of the block.
    EXPECT_EQ(content.substr(640, 2240), padded("END", 2240));

    // The last row first, each left to right; then zeros to the end of the block.
    const float data[] = {110, 111, 0, 100, 101, 102};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(bigEndianFloat(content, 2880 + 4 * i), data[i]);
    EXPECT_EQ(content.substr(2904), std::string(5760 - 2904, '\0'));
    // Checks that a successful save leaves no temporary file beside the result.
    EXPECT_TRUE(testing::temporariesIn(dir.path()).empty());
}

TEST(FitsSave, ColourStackWritesThreePlanes) {
    testing::TempDir dir;
    const TImgSingle r = plane(2, 2, 1000.0f);
    const TImgSingle g = plane(2, 2, 2000.0f);
    const TImgSingle b = plane(2, 2, 3000.0f);
    const TImgSingle* planes[] = {&r, &g, &b};
    const auto file = dir.path() / "stack.fit";
    ASSERT_TRUE(saveFit(file, planes).ok);

    const std::string content = testing::TempDir::read(file);
    ASSERT_EQ(content.size(), 5760u);
    const std::vector<std::string> cards = cardsBeforeEnd(content);
    // One card more than a mono stack: NAXIS3 comes right after NAXIS2, at index 5.
    ASSERT_EQ(cards.size(), 9u);
    EXPECT_EQ(cards[2].substr(0, 30), "NAXIS   =                    3");
    EXPECT_EQ(cards[5], padded("NAXIS3  =                    3 / rgb", 80));
    // The planes follow one another whole, red, green, blue, and each has its bottom row first.
    const float data[] = {1010, 1011, 1000, 1001, 2010, 2011, 2000, 2001, 3010, 3011, 3000, 3001};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(bigEndianFloat(content, 2880 + 4 * i), data[i]);
}

TEST(FitsSave, WrittenStacksReadBack) {
    testing::TempDir dir;
    TImgSingle mono = plane(5, 3, 0.0f);
    mono.pixels[0][0] = 65535.0f;  // the maximum keeps the scale at 1
    mono.pixels[2][4] = 40000.5f;  // ties go to even
    const TImgSingle* planes[] = {&mono};
    const auto file = dir.path() / "stack.fits";
    ASSERT_TRUE(saveFit(file, planes).ok);

    FitScaling scaling;
    SourceShape source;
    TImgWord img;
    ASSERT_TRUE(getFit(file, img, {.readHeader = true}, scaling, source));
    EXPECT_EQ(scaling.shiftLeft, 0);
    ASSERT_EQ(img.width, 5);
    ASSERT_EQ(img.height, 3);
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 5; ++x) {
            SCOPED_TRACE(::testing::Message() << x << ", " << y);
            // In the default rounding mode nearbyint takes ties to the even number, as the reader
            // does, so 40000.5 is expected as 40000.
            EXPECT_EQ(img.pixels[y][x], std::nearbyint(mono.pixels[y][x]));
        }
    }

    // A colour stack reads back as its first (red) plane.
    const TImgSingle g = plane(5, 3, 7.0f);
    const TImgSingle* colour[] = {&mono, &g, &g};
    ASSERT_TRUE(saveFit(file, colour).ok);  // replaces the mono file
    TImgWord red;
    // Reads no header, so the file must match the shape left by the mono read above; the scale of
    // 1 stays as well.
    ASSERT_TRUE(getFit(file, red, {.noMultiplierSearch = true}, scaling, source));
    EXPECT_EQ(red.pixels[2][4], 40000);
    // Row 1 column 1 is 11 in the first plane and would be 18 in the other two.
    EXPECT_EQ(red.pixels[1][1], 11);
}

TEST(FitsSave, FailuresLeaveNoFile) {
    testing::TempDir dir;
    const TImgSingle a = plane(3, 2, 0.0f);
    const TImgSingle narrower = plane(2, 2, 0.0f);
    const TImgSingle empty;
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::vector<const TImgSingle*> planes;
    };
    // Only one or three planes of equal, non-zero size can be saved. The other combinations, a
    // null pointer included, must come back as a failed result and not as a crash.
    const Case cases[] = {
        {"a missing folder", dir.path() / "missing" / "stack.fit", {&a}},
        {"planes of different sizes", dir.path() / "stack.fit", {&a, &narrower, &a}},
        {"two planes", dir.path() / "stack.fit", {&a, &a}},
        {"no pixels", dir.path() / "stack.fit", {&empty}},
        {"no planes", dir.path() / "stack.fit", {}},
        {"a null plane", dir.path() / "stack.fit", {nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const image::SaveResult result = saveFit(c.file, c.planes);
        EXPECT_FALSE(result.ok);
        // A failed file operation says why in words.
        EXPECT_EQ(result.message, c.file.parent_path() == dir.path()
                                      ? "Failed saving file as FITS"
                                      : "Failed saving file as FITS (No such file or directory)");
        // Neither the target, a temporary file nor the missing folder may have been created.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

}  // namespace
}  // namespace orvanta::sources
