/*
 * Checks the way of a dead pixel list from text to repaired image: parseDeadPixels reads entries
 * from a stream, LoadDeadPixels does so for deadPixels.txt in a folder, and RepairDeadPixels
 * changes the listed pixels of an image in place. Entries are x first, then y, while pixels are
 * indexed row first.
 */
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
    // Entries keep the order of the text, and a bad line is dropped without ending the list.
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
    // The first thousand are kept, numbers 0 to 999; the other 200 are cut off.
    EXPECT_EQ(pixels.back(), (DeadPixel{999, 999}));
}

TEST(DeadPixels, LoadsFromTheFolderAndToleratesAMissingFile) {
    testing::TempDir dir;
    EXPECT_TRUE(LoadDeadPixels(dir.path()).empty());
    dir.write("deadPixels.txt", "usethis\n4 5\n");
    EXPECT_EQ(LoadDeadPixels(dir.path()), (std::vector<DeadPixel>{{4, 5}}));
}

TEST(DeadPixels, RepairTakesANeighbourAndLeavesTheBorderAlone) {
    image::TImgWord img;
    image::setSizeImgWord(img, 5, 4, true);
    // Each value tells its place, as 23 is row 2, column 3, so the result shows which neighbour
    // was taken.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) img.pixels[y][x] = static_cast<std::uint16_t>(10 * y + x);
    img.pixels[2][2] = 60000;  // dead, inside
    img.pixels[0][3] = 60000;  // dead, on the border
    img.pixels[2][4] = 60000;  // dead, on the border
    // Several rounds, each on a fresh copy, allow for a neighbour that is not the same every time.
    for (int round = 0; round < 20; ++round) {
        image::TImgWord copy;
        image::copyImgWord(img, copy);
        // {9, 9} lies outside the 5 by 4 image and must be passed over without an access.
        RepairDeadPixels(copy, {{2, 2}, {3, 0}, {4, 2}, {9, 9}});
        const std::uint16_t repaired = copy.pixels[2][2];
        EXPECT_TRUE(repaired == 12 || repaired == 32 || repaired == 21 || repaired == 23)
            << repaired;
        EXPECT_EQ(copy.pixels[0][3], 60000);
        EXPECT_EQ(copy.pixels[2][4], 60000);
    }
}

}  // namespace
}  // namespace orvanta::calibration
