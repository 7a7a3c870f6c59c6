/*
 * Drives the progress and status line functions against a recording host and a clock the test
 * moves by hand, and checks which text the host ends up with. The host scope and the clock are set
 * up before progressbegin, so that its first line and its start time come from them.
 */
#include "image/host.h"
#include "image/status.h"

#include <gtest/gtest.h>

using namespace orx;

namespace {

struct fakeclock {
    uint32_t now = 1000;
    fakeclock() {
        // The lambda holds this, so the counter must be reset before the object goes.
        settickcounter([this] { return now; });
    }
    ~fakeclock() { settickcounter(nullptr); }
};

} // namespace

TEST(Status, ProgressLinesFollowTheHalfSecondRule) {
    trecordinghost h;
    thostscope scope(h);
    fakeclock clock;
    h.statusadd("before");
    progressbegin("Reading \"A.TGA\"");
    EXPECT_EQ(h.status.back(), "  Reading \"A.TGA\", 0%");
    for (int row = 0; row < 100; ++row) progress(row, 100); // all within 500 ms
    EXPECT_EQ(h.status.back(), "  Reading \"A.TGA\", 0%");
    clock.now += 501;
    progress(49, 100);
    EXPECT_EQ(h.status.back(), "  Reading \"A.TGA\", 49%");
    clock.now += 100;
    progress(80, 100);
    EXPECT_EQ(h.status.back(), "  Reading \"A.TGA\", 49%") << "a second call within 500 ms";
    clock.now += 600;
    progress(30, 100);
    EXPECT_EQ(h.status.back(), "  Reading \"A.TGA\", 49%") << "the percentage only grows";
    progressend();
    EXPECT_EQ(h.status, (std::vector<std::string>{"before", "  Reading \"A.TGA\", 100%"}));
    statusline("Writing anim");
    EXPECT_EQ(h.status.back(), "  Writing anim...");
    // The bound is the loop's 100 calls to progress plus the three after it, whether or not they
    // changed the line.
    EXPECT_GE(h.eventspumped, 103);
}

TEST(Status, NothingHappensWithoutAStatusBox) {
    thost& silent = host(); // the default host has none
    ASSERT_FALSE(silent.hasstatusbox());
    progressbegin("x");
    progress(1, 2);
    progressend();
    statusline("y");
    EXPECT_EQ(silent.statuscount(), 0);
}
