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

}  // namespace
}  // namespace orvanta::cli
