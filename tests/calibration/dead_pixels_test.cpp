#include "calibration/dead_pixels.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"

namespace orvanta::calibration {
namespace {

std::vector<DeadPixel> parse(const std::string& text) {
    std::istringstream in(text);
    return parseDeadPixels(in);
}

TEST(DeadPixels, ListStartsAfterUseThisAndSkipsMalformedLines) {
    const auto pixels = parse(
        "# my camera\n"
        "5 6\n"  // before the marker: ignored
        "  UseThis \r\n"
        "10 20\r\n"
        "  7 8  \n"
        "-1 4\n"          // negative
        "3 x\n"           // not a number
        " 9\n"            // no second number
        "1 2 3\n"         // y text "2 3" is no integer
        "2147483648 1\n"  // out of range
        "0 0\n");
    EXPECT_EQ(pixels, (std::vector<DeadPixel>{{10, 20}, {7, 8}, {0, 0}}));
}

TEST(DeadPixels, WithoutTheMarkerNothingIsUsed) {
    EXPECT_TRUE(parse("10 20\n30 40\n").empty());
}

TEST(DeadPixels, StopsAtOneThousandEntries) {
    std::string text = "usethis\n";
    for (int i = 0; i < 1200; ++i) text += std::to_string(i) + " " + std::to_string(i) + "\n";
    const auto pixels = parse(text);
    ASSERT_EQ(pixels.size(), kMaxDeadPixels);
    EXPECT_EQ(pixels.back(), (DeadPixel{999, 999}));
}

TEST(DeadPixels, LoadsFromTheFolderAndToleratesAMissingFile) {
    testing::TempDir dir;
    EXPECT_TRUE(LoadDeadPixels(dir.path()).empty());
    dir.write("deadPixels.txt", "usethis\n4 5\n");
    EXPECT_EQ(LoadDeadPixels(dir.path()), (std::vector<DeadPixel>{{4, 5}}));
}

}  // namespace
}  // namespace orvanta::calibration
