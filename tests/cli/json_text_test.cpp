#include "cli/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvanta::cli {
namespace {

TEST(CliJson, NumbersKeepThePrecisionOfTheirTextAndItemsAreSpaced) {
    const Json report{{"recording", "a \"b\".ser"},
                      {"cogX", printedNumber(48.0, "%.6g")},
                      {"cogY", printedNumber(40.123456789, "%.6g")},
                      {"quality", printedNumber(-5.0, "%.9g")},
                      {"big", printedNumber(1234567.0, "%.6g")},
                      {"seconds", printedNumber(2.0, "%.3f")},
                      {"stage", printedNumber(0.12351, "%.3f")},
                      {"rect", {1, 2}},
                      {"none", Json::array()},
                      {"stages", Json::object()}};
    EXPECT_EQ(jsonText(report),
              "{\"recording\": \"a \\\"b\\\".ser\", \"cogX\": 48, \"cogY\": 40.1235, "
              "\"quality\": -5, \"big\": 1234570.0, \"seconds\": 2.0, \"stage\": 0.124, "
              "\"rect\": [1, 2], \"none\": [], \"stages\": {}}");
}

// A name that is not UTF-8 cannot be said in JSON as it is: it shows U+FFFD, and the bytes
// come again escaped beside it, so that the file can be found. UTF-8 names stay as they are.
TEST(CliJson, NamesThatAreNotUtf8AreGivenAgainEscaped) {
    const std::string latin1 = "/night/j\xE9_100%.ser";  // an accent in Latin-1
    const Json report{{"recording", latin1},
                      {"outputs", {"/out/j\xE9.tif", "/out/plain.tif"}},
                      {"frames", {{{"recording", "/ok/Mond_ü.ser"}}}}};
    const std::string text = jsonText(report);
    EXPECT_EQ(text,
              "{\"recording\": \"/night/j\xEF\xBF\xBD_100%.ser\", "
              "\"recordingBytes\": \"/night/j%E9_100%25.ser\", "
              "\"outputs\": [\"/out/j\xEF\xBF\xBD.tif\", \"/out/plain.tif\"], "
              "\"outputsBytes\": [\"/out/j%E9.tif\", \"/out/plain.tif\"], "
              "\"frames\": [{\"recording\": \"/ok/Mond_ü.ser\"}]}");
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace orvanta::cli
