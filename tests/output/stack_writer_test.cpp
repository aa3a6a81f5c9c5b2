/*
 * Builds small synthetic stacks, has the writer turn them into files in a temporary folder, and
 * reads the files back to check names, sizes, pixel types and values. The helpers form a chain: a
 * value function fills a mono or colour stack, tifSettings and jupiter give a baseline that a test
 * then changes, StackToAnything writes, and load or the FITS helpers decode the result. Sample
 * values are fractions of the 16-bit range, so an unstretched word is the fraction times 65535. A
 * negative fraction marks an empty pixel, which is expected as 0 in the file.
 */
#include "output/stack_writer.h"
#include "image/color_code.h"

#include <gtest/gtest.h>

#include <FreeImage.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/dib.h"
#include "output/sharpening_kernel.h"
#include "session/ap_records.h"
#include "session/image_stack.h"
#include "session/session_settings.h"
#include "support/temp_dir.h"

namespace orvanta::output {
namespace {

namespace fs = std::filesystem;
using session::TImageStack;
using session::TSessionSettings;

// Written words are value × 65535 rounded: one step of tolerance covers the rounding of
// values that fall on a half step.
constexpr double kWordTolerance = 1.0;

// Stores `value` (0..1 of the 16-bit range) as the mean of two frames; a negative value
// leaves the pixel empty.
void put(session::TAAPixelStack& plane, std::int32_t x, std::int32_t y, double value) {
    // The plane holds sums and counts, and the mean is I / c: 0.5 is stored as I = 65535 with c =
    // 2, mean 32767.5. With a count of 2, a missing division shows up as a factor of two.
    plane[y][x] = value < 0.0
                      ? session::TPixelStack{}
                      : session::TPixelStack{static_cast<float>(value * 65535.0 * 2.0), 2.0f};
}

TImageStack monoStack(std::int32_t width, std::int32_t height,
                      const std::function<double(std::int32_t, std::int32_t)>& value) {
    TImageStack stack;
    session::SetImageStackSize(stack, width, height, 0, 0);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) put(stack.pixels, x, y, value(x, y));
    }
    return stack;
}

// Channel c of pixel (x, y) holds value(x, y) / 2^c.
TImageStack colourStack(std::int32_t width, std::int32_t height,
                        const std::function<double(std::int32_t, std::int32_t)>& value) {
    TImageStack stack;
    session::SetImageStackSize(stack, width, height, 0, 0, {.colorType = image::kColorRGB});
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Halving keeps the sign, so a negative v leaves the pixel empty in R, G, B and pixels
            // alike.
            const double v = value(x, y);
            put(stack.R, x, y, v);
            put(stack.G, x, y, v / 2.0);
            put(stack.B, x, y, v / 4.0);
            put(stack.pixels, x, y, v);
        }
    }
    return stack;
}

// Baseline that the tests adjust: a 16-bit uncompressed TIF plus a sharpened copy, full file
// names, no subfolder, no stretch and no drizzle. Fields not set here, such as
// blendRawInConvolved, keep the session defaults. With tif and png both false the tests expect
// FIT, even though fit stays false.
TSessionSettings tifSettings() {
    TSessionSettings s;
    s.tif = true;
    s.png = false;
    s.fit = false;
    s.tif_uncompressed = true;
    s.tif_lzw = false;
    s.tif_32_channel = false;
    s.folders = false;
    s.simple_filename = false;
    s.saveConvolved = true;
    s.normalizeStack = false;
    s.drizzle = session::kDrizzleOff;
    return s;
}

// The parts join as base, underscore, namePart, tag, which gives jup_001_QZ_f500_g3_ap12. The tag
// brings its own leading underscore, while namePart has none. Other members keep their defaults,
// planetRecording among them.
OutputRequest jupiter(const fs::path& folder) {
    OutputRequest r;
    r.folder = folder;
    r.base = "jup_001";
    r.tag = "_g3_ap12";
    r.namePart = "QZ_f500";
    return r;
}

image::TConvolutionKernel5 defaultKernel() {
    image::TConvolutionKernel5 k;
    DefaultSharpeningKernel(k);
    return k;
}

// Every regular file below `dir`, as relative generic paths.
std::set<std::string> filesUnder(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Folders are skipped, so a folder that occupies a file name does not show up in the set;
        // the tests that block the RAW name rely on that.
        if (entry.is_regular_file())
            out.insert(entry.path().lexically_relative(dir).generic_string());
    }
    return out;
}

// A written picture read back through the image library, rows top-down.
struct Picture {
    image::Dib dib;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;

    [[nodiscard]] FREE_IMAGE_TYPE type() const { return FreeImage_GetImageType(dib.get()); }
    [[nodiscard]] std::int32_t width() const {
        return static_cast<std::int32_t>(FreeImage_GetWidth(dib.get()));
    }
    [[nodiscard]] std::int32_t height() const {
        return static_cast<std::int32_t>(FreeImage_GetHeight(dib.get()));
    }
    // Channel 0..2 of pixel (x, y): words for 16-bit pictures, 0..1 for float ones.
    [[nodiscard]] double at(std::int32_t x, std::int32_t y, int channel = 0) const {
        const BYTE* line = FreeImage_GetScanLine(dib.get(), height() - 1 - y);
        switch (type()) {
            case FIT_UINT16:
                return reinterpret_cast<const std::uint16_t*>(line)[x];
            case FIT_FLOAT:
                return reinterpret_cast<const float*>(line)[x];
            case FIT_RGB16: {
                const FIRGB16& p = reinterpret_cast<const FIRGB16*>(line)[x];
                return channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
            }
            case FIT_RGBF: {
                const FIRGBF& p = reinterpret_cast<const FIRGBF*>(line)[x];
                return channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
            }
            default:
                ADD_FAILURE() << "unexpected image type " << type();
                return -1.0;
        }
    }
};

Picture load(const fs::path& file) {
    image::silenceImageLibraries();
    Picture p;
    // The type is detected from the file's leading bytes, not from its extension, so a TIF saved
    // under another extension is still recognised.
    p.format = FreeImage_GetFileType(file.c_str(), 0);
    p.dib.reset(FreeImage_Load(p.format, file.c_str(), 0));
    if (!p.dib) ADD_FAILURE() << "cannot read " << file;
    return p;
}

// Runs each case in its own folder and compares both the files on disk and the paths returned.
// Together the cases fix the name order: prefix, base, name part, tag, drizzle suffix, _conv,
// expansion number. The folders option moves the name part into a subfolder, and simple_filename
// shortens the RAW name only, so the sharpened copy keeps its full name.
TEST(StackWriter, FileNames) {
    struct Case {
        const char* name;
        std::function<void(TSessionSettings&, OutputRequest&)> adjust;
        std::set<std::string> files;
    };
    const std::vector<Case> cases{
        {"plain",
         [](TSessionSettings&, OutputRequest&) {},
         {"jup_001_QZ_f500_g3_ap12.tif", "jup_001_QZ_f500_g3_ap12_conv.tif"}},
        {"folders",
         [](TSessionSettings& s, OutputRequest&) { s.folders = true; },
         {"QZ_f500/jup_001_g3_ap12.tif", "QZ_f500/jup_001_g3_ap12_conv.tif"}},
        {"folders without a name part",
         [](TSessionSettings& s, OutputRequest& r) {
             s.folders = true;
             r.namePart.clear();
         },
         {"jup_001_g3_ap12.tif", "jup_001_g3_ap12_conv.tif"}},
        {"simple filename with prefix",
         [](TSessionSettings& s, OutputRequest& r) {
             s.simple_filename = true;
             r.prefix = "x_";
         },
         {"x_jup_001.tif", "x_jup_001_QZ_f500_g3_ap12_conv.tif"}},
        {"expanded recording list",
         [](TSessionSettings& s, OutputRequest& r) {
             s.simple_filename = true;
             // Padded to six digits, 000007, and placed last, after _conv in the sharpened name.
             r.expansionNumber = 7;
         },
         {"jup_001_000007.tif", "jup_001_QZ_f500_g3_ap12_conv_000007.tif"}},
        {"drizzle 3.0 as PNG",
         [](TSessionSettings& s, OutputRequest&) {
             s.drizzle = session::kDrizzle30;
             s.tif = false;
             s.png = true;
         },
         {"jup_001_QZ_f500_g3_ap12_Drizzle30.png", "jup_001_QZ_f500_g3_ap12_Drizzle30_conv.png"}},
        {"resample 2.0 as FIT",
         [](TSessionSettings& s, OutputRequest&) {
             s.drizzle = session::kResample20;
             s.tif = false;
         },
         {"jup_001_QZ_f500_g3_ap12_Resample20.fit", "jup_001_QZ_f500_g3_ap12_Resample20_conv.fit"}},
        {"no sharpened copy",
         [](TSessionSettings& s, OutputRequest&) { s.saveConvolved = false; },
         {"jup_001_QZ_f500_g3_ap12.tif"}},
        {"no RAW switch",
         [](TSessionSettings&, OutputRequest& r) { r.suppressRaw = true; },
         {"jup_001_QZ_f500_g3_ap12_conv.tif"}},
        {"nothing to write",
         [](TSessionSettings& s, OutputRequest& r) {
             s.saveConvolved = false;
             r.suppressRaw = true;
         },
         {}},
    };
    const TImageStack stack = monoStack(5, 4, [](int x, int y) { return 0.1 * (x + y); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        TSessionSettings settings = tifSettings();
        OutputRequest request = jupiter(dir.path());
        c.adjust(settings, request);
        const OutputFiles written = StackToAnything(stack, settings, defaultKernel(), request);
        EXPECT_EQ(filesUnder(dir.path()), c.files);  // and no temporary file left
        std::set<std::string> returned;
        for (const fs::path& p : {written.raw, written.sharpened}) {
            // A file that was not asked for comes back as an empty path, so with nothing to write
            // both sets are empty.
            if (!p.empty()) returned.insert(p.lexically_relative(dir.path()).generic_string());
        }
        EXPECT_EQ(returned, c.files);
    }
}

// The writer shrinks the stack at this setting: 900 × 600 becomes 450 × 300, for the RAW file and
// the sharpened copy alike.
TEST(StackWriter, Drizzle15HalvesTheSize) {
    testing::TempDir dir;
    TSessionSettings settings = tifSettings();
    settings.drizzle = session::kDrizzle15;
    const TImageStack stack = monoStack(900, 600, [](int, int) { return 0.5; });
    const OutputFiles written =
        StackToAnything(stack, settings, defaultKernel(), jupiter(dir.path()));
    EXPECT_EQ(written.raw.filename(), "jup_001_QZ_f500_g3_ap12_Drizzle15.tif");
    EXPECT_EQ(written.sharpened.filename(), "jup_001_QZ_f500_g3_ap12_Drizzle15_conv.tif");
    for (const fs::path& file : {written.raw, written.sharpened}) {
        SCOPED_TRACE(file);
        const Picture p = load(file);
        EXPECT_EQ(p.width(), 450);
        EXPECT_EQ(p.height(), 300);
    }
    // A flat picture stays flat through the bicubic filter.
    const Picture raw = load(written.raw);
    EXPECT_NEAR(raw.at(225, 150), 0.5 * 65535.0, kWordTolerance);
    // The lower left corner matters because the filter reaches past the picture there; a border
    // treated as zero would darken it.
    EXPECT_NEAR(raw.at(0, 299), 0.5 * 65535.0, kWordTolerance);
}

// Mono stack spanning 0.2..0.6 with one empty pixel.
double normaliseFixture(std::int32_t x, std::int32_t y) {
    // Indexed [y][x]. The smallest filled value is 0.2 and the largest 0.6; (0, 1) is empty. If
    // the empty pixel counted as 0, the span would be 0.6 rather than 0.4 and the stretched values
    // would no longer match.
    static constexpr std::array<std::array<double, 4>, 3> kValues{
        {{0.2, 0.3, 0.4, 0.6}, {-1.0, 0.5, 0.25, 0.35}, {0.45, 0.55, 0.2, 0.6}}};
    return kValues[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
}

TEST(StackWriter, NormaliseStretchesPlanetStacksOnly) {
    struct Case {
        const char* name;
        bool normalise;
        bool planet;
        bool stretched;
    };
    const TImageStack stack = monoStack(4, 3, normaliseFixture);
    for (const Case c : {Case{"planet", true, true, true}, Case{"surface", true, false, false},
                         Case{"off", false, true, false}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        TSessionSettings settings = tifSettings();
        settings.saveConvolved = false;
        settings.normalizeStack = c.normalise;
        settings.normalizeStackBrightness = 70;
        OutputRequest request = jupiter(dir.path());
        request.planetRecording = c.planet;
        const Picture p = load(StackToAnything(stack, settings, defaultKernel(), request).raw);
        ASSERT_EQ(p.type(), FIT_UINT16);
        for (std::int32_t y = 0; y < 3; ++y) {
            for (std::int32_t x = 0; x < 4; ++x) {
                SCOPED_TRACE(::testing::Message() << x << "," << y);
                const double v = normaliseFixture(x, y);
                // The stretch maps the smallest value to 0 and the largest to the brightness
                // percentage: 0.6 gives 0.7 × 0.4 / 0.4 = 0.7, word 45874.5, and 0.4 gives 0.35.
                // The empty pixel stays 0 in all three cases.
                const double expected = v < 0.0 ? 0.0 : c.stretched ? 0.7 * (v - 0.2) / 0.4 : v;
                EXPECT_NEAR(p.at(x, y), expected * 65535.0, kWordTolerance);
            }
        }
    }
}

// One gain for the three channels keeps the ratios of their spans: with 0.5 / 0.75, about 0.667,
// the right pixel becomes 0.4 in R, 0.2 in G and 0.1 in B. Separate offsets take each channel's
// own minimum to 0. No channel reaches the 50 % brightness, since the overall span runs from the B
// minimum to the R maximum.
TEST(StackWriter, NormalisedColourChannelsShareOneGainEachWithItsOwnOffset) {
    testing::TempDir dir;
    TSessionSettings settings = tifSettings();
    settings.saveConvolved = false;
    settings.normalizeStack = true;
    settings.normalizeStackBrightness = 50;
    // R spans 0.2..0.8, G 0.1..0.4, B 0.05..0.2: overall span 0.75.
    const TImageStack stack = colourStack(2, 1, [](int x, int) { return x == 0 ? 0.2 : 0.8; });
    // jupiter leaves planetRecording alone, and the stretch expected here depends on its default.
    const Picture p =
        load(StackToAnything(stack, settings, defaultKernel(), jupiter(dir.path())).raw);
    ASSERT_EQ(p.type(), FIT_RGB16);
    const double gain = 0.5 / 0.75;
    const std::array<double, 3> spans{0.6, 0.3, 0.15};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(p.at(0, 0, c), 0.0, kWordTolerance);
        EXPECT_NEAR(p.at(1, 0, c), gain * spans[static_cast<std::size_t>(c)] * 65535.0,
                    kWordTolerance);
    }
}

TEST(StackWriter, SharpenedCopyBlendsTheRawStackIn) {
    // Kernel 2 × centre − right neighbour: a step gets an overshoot either side.
    image::TConvolutionKernel5 kernel;
    // Index 12 is the centre and 13 the pixel to its right. On the rising ramp the result is u
    // minus one step of 0.15, except in the last column, where the edge pixel is its own neighbour
    // and the result is u.
    kernel.coefficients[12] = 2;
    kernel.coefficients[13] = -1;
    const TImageStack stack =
        monoStack(6, 2, [](int x, int y) { return 0.1 + 0.15 * x + 0.05 * y; });
    for (const std::int32_t blend : {0, 95}) {
        SCOPED_TRACE(blend);
        testing::TempDir dir;
        TSessionSettings settings = tifSettings();
        settings.blendRawInConvolved = blend;
        const OutputFiles written = StackToAnything(stack, settings, kernel, jupiter(dir.path()));
        const Picture raw = load(written.raw);
        const Picture conv = load(written.sharpened);
        for (std::int32_t y = 0; y < 2; ++y) {
            for (std::int32_t x = 0; x < 6; ++x) {
                SCOPED_TRACE(::testing::Message() << x << "," << y);
                const double u = raw.at(x, y);
                // Expected values start from the words of the RAW file, not from the stack's
                // floats, so the filter has to work on the rounded 16-bit picture. The clamp comes
                // before the blend: at (0, 0) 0.2 - 0.25 is negative and enters the blend as 0.
                // With 95 % RAW that gives 0.095, not 0.0925.
                const double s = std::clamp(2.0 * u - raw.at(std::min(x + 1, 5), y), 0.0, 65535.0);
                const double expected = (u * blend + s * (100 - blend)) / 100.0;
                if (blend == 0) {
                    // Without blending the arithmetic stays on whole numbers, so equality is
                    // exact; a blend of 95 can end on a fraction, which the file can hold only as
                    // a whole word.
                    EXPECT_EQ(conv.at(x, y), s);
                } else {
                    EXPECT_NEAR(conv.at(x, y), expected, 0.5);
                }
            }
        }
    }
}

std::uint32_t bigEndianWord(const std::string& bytes, std::size_t at) {
    std::uint32_t w = 0;
    // The cast to unsigned char is needed where char is signed: a byte such as 0x80 would
    // otherwise widen to a negative number and set the higher bits of the word.
    for (std::size_t i = 0; i < 4; ++i) w = w << 8 | static_cast<unsigned char>(bytes[at + i]);
    return w;
}

// FITS files come in blocks of 2880 bytes; with a one-block header, value 0 starts at byte 2880
// and value 4 at 2896. A header that grew into a second block would shift these offsets.
float fitValue(const std::string& bytes, std::size_t index) {
    return std::bit_cast<float>(bigEndianWord(bytes, 2880 + 4 * index));
}

TEST(StackWriter, FitHoldsTheStackMeansUnnormalised) {
    testing::TempDir dir;
    TSessionSettings settings = tifSettings();
    settings.tif = false;  // FIT
    settings.saveConvolved = false;
    // The switch is on, yet plain means are expected: 0.6 stays at 39321. The stretch tested above
    // for TIF must not reach the FIT file.
    settings.normalizeStack = true;
    const TImageStack mono = monoStack(4, 3, normaliseFixture);
    const std::string bytes = testing::TempDir::read(
        StackToAnything(mono, settings, defaultKernel(), jupiter(dir.path())).raw);
    // One header block plus one data block: 12 floats take 48 bytes and are padded to 2880.
    ASSERT_EQ(bytes.size(), 2u * 2880u);
    EXPECT_NE(bytes.find("BITPIX  =                  -32"), std::string::npos);
    EXPECT_NE(bytes.find("NAXIS   =                    2"), std::string::npos);
    EXPECT_NE(bytes.find("NAXIS1  =                    4"), std::string::npos);
    EXPECT_NE(bytes.find("NAXIS2  =                    3"), std::string::npos);
    // Rows bottom-up, big-endian floats of I / c, 0 where empty.
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(::testing::Message() << x << "," << y);
            const double v = normaliseFixture(x, y);
            EXPECT_FLOAT_EQ(fitValue(bytes, static_cast<std::size_t>((2 - y) * 4 + x)),
                            v < 0.0 ? 0.0f : static_cast<float>(v * 65535.0));
        }
    }

    const TImageStack colour = colourStack(2, 1, [](int x, int) { return x == 0 ? 0.2 : 0.8; });
    OutputRequest request = jupiter(dir.path());
    request.base = "colour";
    const std::string rgb =
        testing::TempDir::read(StackToAnything(colour, settings, defaultKernel(), request).raw);
    EXPECT_NE(rgb.find("NAXIS3  =                    3"), std::string::npos);
    // The planes follow one another, two values each: R is 0 and 1, G 2 and 3, B 4 and 5. Indices
    // 1 and 3 are the bright right pixel, 4 the dark left one, 0.2 / 4 = 0.05.
    EXPECT_FLOAT_EQ(fitValue(rgb, 1), static_cast<float>(0.8 * 65535.0));      // R
    EXPECT_FLOAT_EQ(fitValue(rgb, 3), static_cast<float>(0.4 * 65535.0));      // G
    EXPECT_FLOAT_EQ(fitValue(rgb, 4), static_cast<float>(0.2 / 4 * 65535.0));  // B
}

// Each row pairs a stack kind and format settings with the file type expected on reading back.
// automatic_rgb_grayscale matters for a mono stack: switched off, a PNG is written with three
// equal channels, while a TIF stays grey.
TEST(StackWriter, PictureTypesByFormatVariantAndOutputColour) {
    enum class Kind { Tif16, TifLzw, TifFloat, Png };
    struct Case {
        const char* name;
        bool colourStack;
        Kind kind;
        bool forceRgb;
        FREE_IMAGE_FORMAT format;
        FREE_IMAGE_TYPE type;
    };
    const Case cases[] = {
        {"mono TIF", false, Kind::Tif16, false, FIF_TIFF, FIT_UINT16},
        {"mono LZW TIF", false, Kind::TifLzw, false, FIF_TIFF, FIT_UINT16},
        {"mono float TIF", false, Kind::TifFloat, false, FIF_TIFF, FIT_FLOAT},
        {"mono forced RGB TIF stays grey", false, Kind::Tif16, true, FIF_TIFF, FIT_UINT16},
        {"mono PNG", false, Kind::Png, false, FIF_PNG, FIT_UINT16},
        {"mono forced RGB PNG", false, Kind::Png, true, FIF_PNG, FIT_RGB16},
        {"colour TIF", true, Kind::Tif16, false, FIF_TIFF, FIT_RGB16},
        {"colour LZW TIF", true, Kind::TifLzw, false, FIF_TIFF, FIT_RGB16},
        {"colour float TIF", true, Kind::TifFloat, false, FIF_TIFF, FIT_RGBF},
        {"colour PNG", true, Kind::Png, false, FIF_PNG, FIT_RGB16},
    };
    const auto value = [](int x, int y) { return x == 0 && y == 0 ? -1.0 : 0.1 * x + 0.3 * y; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        TSessionSettings settings = tifSettings();
        settings.saveConvolved = false;
        settings.automatic_rgb_grayscale = !c.forceRgb;
        settings.tif = c.kind != Kind::Png;
        settings.png = c.kind == Kind::Png;
        settings.tif_uncompressed = c.kind == Kind::Tif16;
        settings.tif_lzw = c.kind == Kind::TifLzw;
        settings.tif_32_channel = c.kind == Kind::TifFloat;
        const TImageStack stack = c.colourStack ? colourStack(3, 2, value) : monoStack(3, 2, value);
        const Picture p =
            load(StackToAnything(stack, settings, defaultKernel(), jupiter(dir.path())).raw);
        // These two are ASSERTs because at() picks its cast by the type, and pixel comparisons on
        // an unexpected type would tell nothing. A failure here ends the whole test, including the
        // cases still to come.
        ASSERT_EQ(p.format, c.format);
        ASSERT_EQ(p.type(), c.type);
        const bool isFloat = c.type == FIT_FLOAT || c.type == FIT_RGBF;
        const int channels = c.type == FIT_UINT16 || c.type == FIT_FLOAT ? 1 : 3;
        for (int ch = 0; ch < channels; ++ch) {
            // A mono stack forced to RGB has three equal channels.
            const double divisor = c.colourStack ? std::ldexp(1.0, ch) : 1.0;
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{2, 0}, std::pair{1, 1}}) {
                SCOPED_TRACE(::testing::Message() << "channel " << ch << " at " << x << "," << y);
                const double v = x == 0 && y == 0 ? 0.0 : value(x, y) / divisor;
                if (isFloat) {
                    // Float TIFs hold the 16-bit picture's values / 65535.
                    EXPECT_NEAR(p.at(x, y, ch), v, 1.0 / 65535.0);
                } else {
                    EXPECT_NEAR(p.at(x, y, ch), v * 65535.0, kWordTolerance);
                }
            }
        }
    }
}

// 64 × 64 words are 8192 bytes of pixels, so the plain file is at least that large. Requiring less
// than a quarter of it shows real compression and not just a small difference in the tags.
TEST(StackWriter, LzwFlagCompresses) {
    testing::TempDir dir;
    image::TImgWord flat;
    image::setSizeImgWord(flat, 64, 64, true);
    WriteTif16(dir.path() / "lzw.tif", flat, true);
    WriteTif16(dir.path() / "plain.tif", flat, false);
    EXPECT_LT(fs::file_size(dir.path() / "lzw.tif"), fs::file_size(dir.path() / "plain.tif") / 4);
}

TEST(StackWriter, UnwritablePlacesThrowNamingThePathAndLeaveNoFile) {
    const TImageStack stack = monoStack(4, 3, normaliseFixture);
    for (const bool folders : {false, true}) {
        SCOPED_TRACE(folders);
        testing::TempDir dir;
        const fs::path notAFolder = dir.write("plain.txt", "x");
        TSessionSettings settings = tifSettings();
        settings.folders = folders;
        // The path runs through plain.txt, which is a file, so no folder can be created below it.
        // With folders on, the target lies one level deeper, and the message has to contain the
        // requested path in that case too.
        const OutputRequest request = jupiter(notAFolder / "sub");
        try {
            (void)StackToAnything(stack, settings, defaultKernel(), request);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find((notAFolder / "sub").string()), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(filesUnder(dir.path()), std::set<std::string>{"plain.txt"});
    }

    // The sharpened copy is written first; a RAW name taken by a folder fails the rename,
    // and the temporary file goes with it.
    testing::TempDir dir;
    // A file cannot be renamed onto a folder, which brings about the failure without changing
    // permissions.
    fs::create_directory(dir.path() / "jup_001_QZ_f500_g3_ap12.tif");
    try {
        (void)StackToAnything(stack, tifSettings(), defaultKernel(), jupiter(dir.path()));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir.path() / "jup_001_QZ_f500_g3_ap12.tif").string()),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(filesUnder(dir.path()), std::set<std::string>{"jup_001_QZ_f500_g3_ap12_conv.tif"});
}

// Each file is reported the moment it is complete, so that a later failure of the same
// stack does not hide it.
TEST(StackWriter, EachFileIsReportedAsItIsWritten) {
    const TImageStack stack = monoStack(4, 3, normaliseFixture);
    testing::TempDir dir;
    std::vector<fs::path> reported;
    OutputRequest request = jupiter(dir.path());
    request.written = [&reported](const fs::path& file) { reported.push_back(file); };
    const OutputFiles files = StackToAnything(stack, tifSettings(), defaultKernel(), request);
    EXPECT_EQ(reported, (std::vector<fs::path>{files.sharpened, files.raw}));

    // The RAW name taken by a folder: the sharpened copy before it was written and reported.
    fs::remove(files.raw);
    fs::create_directory(files.raw);
    // Without the clear, the paths of the first run would remain and mix with what the second run
    // reports. The sharpened file already exists at this point and is written again.
    reported.clear();
    EXPECT_THROW((void)StackToAnything(stack, tifSettings(), defaultKernel(), request),
                 std::runtime_error);
    EXPECT_EQ(reported, std::vector<fs::path>{files.sharpened});
    EXPECT_TRUE(fs::is_regular_file(files.sharpened));
}

// Checks the refusal at two levels: unavailableOutputOption returns the reason, or an empty string
// if the options can be used, and StackToAnything throws a runtime_error with the same text before
// it has written a file. RGB alignment is refused for a colour stack whose request has no aligner;
// a mono stack has no channels to align and passes.
TEST(StackWriter, OptionsNotBuiltYetAreRefused) {
    struct Case {
        const char* name;
        bool colour;
        bool canAlign;
        std::function<void(TSessionSettings&)> adjust;
        std::string message;
    };
    const std::string align = "RGB alignment is not available in this build";
    const auto rgbAlign = [](TSessionSettings& s) { s.checkRGBalign = true; };
    const std::vector<Case> cases{
        {"RGB align on a colour stack, no aligner", true, false, rgbAlign, align},
        {"RGB align on a colour stack with an aligner", true, true, rgbAlign, ""},
        {"RGB align on a mono stack", false, false, rgbAlign, ""},
        {"row noise", false, true, [](TSessionSettings& s) { s.rowNoiseCorrection = true; }, ""},
        {"column noise", true, true, [](TSessionSettings& s) { s.columnNoiseCorrection = true; },
         ""},
    };
    const auto value = [](int x, int y) { return 0.1 * (x + y + 1); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSessionSettings settings = tifSettings();
        c.adjust(settings);
        EXPECT_EQ(unavailableOutputOption(settings, c.colour, c.canAlign), c.message);
        testing::TempDir dir;
        const TImageStack stack = c.colour ? colourStack(3, 2, value) : monoStack(3, 2, value);
        OutputRequest request = jupiter(dir.path());
        if (c.canAlign) request.alignChannels = [](TImageStack&) {};
        if (c.message.empty()) {
            EXPECT_FALSE(StackToAnything(stack, settings, defaultKernel(), request).raw.empty());
            continue;
        }
        try {
            (void)StackToAnything(stack, settings, defaultKernel(), request);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(filesUnder(dir.path()).empty());
    }
}

// Rows offset by row and columns by column end flat, rows corrected first; an empty pixel,
// shifted with its row and column, is written as 0. (It sits on an even column: the local
// means without it come out high, which the 20 % level never picks.)
TEST(StackWriter, RowAndColumnCorrectionFlattenTheStack) {
    TSessionSettings settings = tifSettings();
    settings.saveConvolved = false;
    settings.rowNoiseCorrection = true;
    settings.columnNoiseCorrection = true;
    // Rows repeat every three with steps of 0.01, about 655 words, and columns alternate by 0.004,
    // about 262 words. Even in B, with a quarter of that, the pattern is far above the tolerance
    // of one word, so an uncorrected row or column would fail.
    const auto value = [](int x, int y) {
        if (x == 4 && y == 4) return -1.0;
        return 0.3 + 0.01 * (y % 3) + 0.004 * (x % 2);
    };
    for (const bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "mono");
        testing::TempDir dir;
        const TImageStack stack = colour ? colourStack(16, 12, value) : monoStack(16, 12, value);
        const Picture p =
            load(StackToAnything(stack, settings, defaultKernel(), jupiter(dir.path())).raw);
        for (int c = 0; c < (colour ? 3 : 1); ++c) {
            // The level after correction is not fixed by the test; pixel (0, 0) serves as the
            // reference, and it has to be above 0 so that an all-black picture does not pass as
            // flat.
            const double flat = p.at(0, 0, c);
            EXPECT_GT(flat, 0.0);
            for (std::int32_t y = 0; y < 12; ++y) {
                for (std::int32_t x = 0; x < 16; ++x) {
                    if (x == 4 && y == 4) {
                        EXPECT_EQ(p.at(x, y, c), 0.0);
                    } else {
                        EXPECT_NEAR(p.at(x, y, c), flat, kWordTolerance) << x << ", " << y;
                    }
                }
            }
        }
    }
}

// The callback has a visible effect, so the file tells whether it ran: before alignment red is
// twice green, afterwards they are equal. The counter has to show one call for the colour stack
// with the switch on, and none when it is off or the stack is mono, even though a callback is set.
TEST(StackWriter, RGBAlignWritesFromAnAlignedCopy) {
    TSessionSettings settings = tifSettings();
    settings.saveConvolved = false;
    const auto value = [](int x, int y) { return 0.1 * (x + y + 1); };
    const TImageStack stack = colourStack(3, 2, value);
    const TImageStack mono = monoStack(3, 2, value);
    // Stands in for the alignment: the red plane becomes the green one.
    std::int32_t calls = 0;
    const auto redFromGreen = [&calls](TImageStack& copy) {
        ++calls;
        for (std::int32_t y = 0; y < copy.height; ++y) {
            for (std::int32_t x = 0; x < copy.width; ++x) copy.R[y][x] = copy.G[y][x];
        }
    };
    struct Case {
        const char* name;
        bool rgbAlign;
        bool colour;
        bool aligned;
    };
    for (const Case& c : {Case{"RGB align", true, true, true}, Case{"off", false, true, false},
                          Case{"mono stack", true, false, false}}) {
        SCOPED_TRACE(c.name);
        calls = 0;
        settings.checkRGBalign = c.rgbAlign;
        testing::TempDir dir;
        OutputRequest request = jupiter(dir.path());
        request.alignChannels = redFromGreen;
        const OutputFiles files =
            StackToAnything(c.colour ? stack : mono, settings, defaultKernel(), request);
        EXPECT_EQ(calls, c.aligned ? 1 : 0);
        if (!c.colour) continue;
        const Picture p = load(files.raw);
        ASSERT_EQ(p.type(), FIT_RGB16);
        // value(2, 1) is 0.4 and green is half of it: 0.2 × 65535 = 13107. Unaligned red reads
        // 26214.
        const double green = value(2, 1) / 2.0 * 65535.0;
        EXPECT_NEAR(p.at(2, 1, 0), c.aligned ? green : 2.0 * green, kWordTolerance);
        EXPECT_NEAR(p.at(2, 1, 1), green, kWordTolerance);
    }
    // The stack itself keeps its red plane.
    EXPECT_FLOAT_EQ(stack.R[1][2].I / stack.R[1][2].c, static_cast<float>(value(2, 1) * 65535.0));
}

// An empty stack is no error: nothing is written and the returned path is empty. Otherwise the
// given path is used as it stands, and there is no sharpened copy although the settings ask for
// one.
TEST(StackWriter, SaveStackAsWritesOnlyTheRawStackUnderTheChosenName) {
    testing::TempDir dir;
    const TSessionSettings settings = tifSettings();  // TIF, sharpened copies on
    const OutputFiles none =
        SaveStackAs(TImageStack{}, settings, defaultKernel(), dir.path() / "a.tif");
    EXPECT_TRUE(none.raw.empty());
    EXPECT_TRUE(filesUnder(dir.path()).empty());

    const TImageStack stack = monoStack(4, 3, normaliseFixture);
    const OutputFiles written =
        SaveStackAs(stack, settings, defaultKernel(), dir.path() / "mine.png");
    EXPECT_EQ(written.raw, dir.path() / "mine.png");
    EXPECT_TRUE(written.sharpened.empty());
    EXPECT_EQ(filesUnder(dir.path()), std::set<std::string>{"mine.png"});
    EXPECT_EQ(load(written.raw).format, FIF_TIFF);  // the format choice, whatever the extension
}

}  // namespace
}  // namespace orvanta::output
