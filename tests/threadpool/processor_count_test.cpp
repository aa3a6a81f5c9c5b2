/*
 * Checks how a processor count is chosen: a variable that is a positive number from its first to
 * its last character wins, anything else leaves the choice to the hardware count, and if that is 0
 * as well the result is 1.
 */
#include "threadpool/processor_count.h"

#include <gtest/gtest.h>

namespace orvanta::threadpool {
namespace {

TEST(ProcessorCountTest, TakesAValidVariableElseTheHardwareCountAndNeverLessThanOne) {
    struct Case {
        const char* variable;
        unsigned hardware;
        int expected;
    };
    const Case cases[] = {
        {nullptr, 8, 8},  // Linux sets no such variable: the hardware decides
        {"4", 8, 4},     {"16", 2, 16}, {"1", 8, 1},   {"0", 8, 8},  {"-2", 8, 8},
        {"", 8, 8},      {"abc", 8, 8}, {"12x", 8, 8}, {" 4", 8, 8}, {"99999999999999999999", 6, 6},
        {nullptr, 0, 1},  // the hardware count is unknown
        {"3", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "variable \"" << (c.variable ? c.variable : "(unset)")
                                          << "\", hardware " << c.hardware);
        EXPECT_EQ(processorCountFrom(c.variable, c.hardware), c.expected);
    }
    // The real machine's values are not known here, so only the lower bound can be tested.
    EXPECT_GE(processorCount(), 1);
}

}  // namespace
}  // namespace orvanta::threadpool
