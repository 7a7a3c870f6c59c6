#include "anim/framewindow.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace orx;

namespace {

// A decoder that records the frames it was asked for and makes a 1 x 1 picture of each.
struct recorder {
    std::vector<int32_t> asked, told;
    int32_t failat = -1;
    tframewindow::decodefn fn() {
        return [this](int32_t t, tdecodedframe& d) {
            asked.push_back(t);
            if (t == failat) throw std::runtime_error("broken frame");
            allocpicture(d.picture, 1, 1, GRAY);
            d.picture.rows[0][0] = static_cast<uint8_t>(t);
            d.tell = [this, t] { told.push_back(t); };
        };
    }
};

} // namespace

TEST(FrameWindow, DecodesForwardOnceAndKeepsTheFramesOnTheWay) {
    tframewindow w(4);
    recorder r;
    EXPECT_EQ(w.get("a", 0, r.fn())->picture.rows[0][0], 0);
    // Frame 3 asked before 1 and 2: the reader goes forward through them, and they are
    // there for whoever asks next.
    EXPECT_EQ(w.get("a", 3, r.fn())->picture.rows[0][0], 3);
    EXPECT_EQ(w.get("a", 1, r.fn())->picture.rows[0][0], 1);
    EXPECT_EQ(w.get("a", 2, r.fn())->picture.rows[0][0], 2);
    EXPECT_EQ(r.asked, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(w.decoded(), 4);
    // What decoding a frame showed goes to the first one to take it, once.
    for (int32_t t : {3, 1, 3, 2, 0, 2}) {
        const auto f = w.get("a", t, r.fn());
        if (f->firsttaker()) f->tell();
    }
    EXPECT_EQ(r.told, (std::vector<int32_t>{3, 1, 2, 0}));
    // Another file has a reader and frames of its own.
    EXPECT_EQ(w.get("b", 2, r.fn())->picture.rows[0][0], 2);
    EXPECT_EQ(r.asked.back(), 2);
}

TEST(FrameWindow, HoldsAFewFramesAndJumpsFarAhead) {
    tframewindow w(3);
    recorder r;
    for (int32_t t = 0; t < 6; ++t) w.get("a", t, r.fn());
    // A frame held by a worker outlives its place in the window.
    auto held = w.get("a", 5, r.fn());
    r.asked.clear();
    w.get("a", 0, r.fn()); // let go long ago: decoded again
    EXPECT_EQ(r.asked, (std::vector<int32_t>{0}));
    r.asked.clear();
    w.get("a", 100, r.fn()); // further ahead than the window holds: no frames on the way
    EXPECT_EQ(r.asked, (std::vector<int32_t>{100}));
    EXPECT_EQ(held->picture.rows[0][0], 5);
}

// A worker that claimed frame 1 may ask for it after the workers ahead took theirs again
// and again: the frame decoded on its way stays for it, and a frame taken already goes.
TEST(FrameWindow, AFrameNobodyTookYetOutlivesFramesTakenSince) {
    tframewindow w(3);
    recorder r;
    w.get("a", 0, r.fn());
    w.get("a", 2, r.fn()); // 1 decoded on the way
    w.get("a", 0, r.fn());
    w.get("a", 2, r.fn());
    w.get("a", 3, r.fn());
    EXPECT_EQ(w.get("a", 1, r.fn())->picture.rows[0][0], 1);
    EXPECT_EQ(r.asked, (std::vector<int32_t>{0, 1, 2, 3}));
}

// Workers may ask out of turn from the very start: the file is still read from its start.
TEST(FrameWindow, AFirstRequestAheadReadsTheFramesBeforeIt) {
    tframewindow w(4);
    recorder r;
    EXPECT_EQ(w.get("a", 2, r.fn())->picture.rows[0][0], 2);
    w.get("a", 0, r.fn());
    w.get("a", 1, r.fn());
    EXPECT_EQ(r.asked, (std::vector<int32_t>{0, 1, 2}));
}

TEST(FrameWindow, AFrameThatFailsIsNotKept) {
    tframewindow w(4);
    recorder r;
    r.failat = 1;
    EXPECT_THROW(w.get("a", 1, r.fn()), std::runtime_error);
    r.failat = -1;
    EXPECT_EQ(w.get("a", 1, r.fn())->picture.rows[0][0], 1);
    // Frame 0 was read on the way and kept; frame 1 is read again.
    EXPECT_EQ(r.asked, (std::vector<int32_t>{0, 1, 1}));
}
