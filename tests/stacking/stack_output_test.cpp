#include "stacking/stack_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvanta::stacking {
namespace {

// Why a run wrote nothing, from the frames and points it left and the stack sizes.
TEST(StackOutput, NoStackReasonNamesWhatStoppedTheStacks) {
    using Settings = session::TSessionSettings;
    struct Case {
        std::int32_t frames;
        std::int32_t points;
        std::function<void(Settings&)> sizes;
        std::string reason;
    };
    const auto defaults = [](Settings&) {};  // 50 %
    for (const Case& c : {
             Case{80, 0, defaults, "no alignment point fits the recording"},
             Case{80, 12, [](Settings& s) { s.atPercentage1 = 0; }, "every stack size is 0"},
             Case{1, 12, defaults, "the recording has 1 frame(s) and a stack takes at least 2"},
             Case{2, 12, defaults,
                  "a stack takes 2 to 2 frames of this recording and the stack sizes ask for 1"},
             Case{80, 12,
                  [](Settings& s) {
                      s.atPercentage1 = 1;
                      s.atFrame1 = 500;
                  },
                  "a stack takes 2 to 80 frames of this recording and the stack sizes ask for "
                  "1, 500"},
             // One size that fits explains nothing: the stack was not kept for another reason.
             Case{80, 12, [](Settings& s) { s.atFrame1 = 500; }, ""},
             Case{80, 12, defaults, ""},
         }) {
        SCOPED_TRACE(c.reason);
        session::TProcessingSession session;
        session.frames.count = c.frames;
        session.frames.numAlignmentPoints = c.points;
        Settings settings;
        c.sizes(settings);
        EXPECT_EQ(noStackReason(session, settings), c.reason);
    }
}

}  // namespace
}  // namespace orvanta::stacking
