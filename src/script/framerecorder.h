// The host a worker of a parallel build shows its frame's messages and status lines to. It
// only records them; the thread that runs the build replays each frame's record on the real
// host in frame order, so the person sees what the serial build shows, once and in order,
// and the real host is only ever called from one thread.
#pragma once

#include "image/host.h"

#include <string>
#include <utility>
#include <vector>

namespace orx {

struct thostcall {
    enum kind { message, terminate, add, replacelast, deletelast, events } what;
    std::string text;
};

using thostrecord = std::vector<thostcall>;

class tframerecorder : public thost {
  public:
    // statusbox: what the real host says of its status box; lines: the count its status box
    // will have when the record is replayed.
    tframerecorder(bool statusbox, int lines) : statusbox_(statusbox), base_(lines) {
        count_ = base_;
    }

    void messagebox(const std::string& text) override {
        calls_.push_back({thostcall::message, text});
    }
    void requestterminate() override { calls_.push_back({thostcall::terminate, {}}); }
    bool hasstatusbox() const override { return statusbox_; }
    void statusadd(const std::string& line) override {
        calls_.push_back({thostcall::add, line});
        ++count_;
    }
    void statusreplacelast(const std::string& line) override {
        calls_.push_back({thostcall::replacelast, line});
        if (count_ == 0) count_ = 1;
    }
    void statusdeletelast() override {
        calls_.push_back({thostcall::deletelast, {}});
        if (count_ > 0) --count_;
    }
    int statuscount() const override { return count_; }
    // Replayed too: it is where the window hands over a stop asked for meanwhile.
    void processevents() override { calls_.push_back({thostcall::events, {}}); }

    // What was recorded since the last take, the recorder starting afresh.
    thostrecord take() {
        thostrecord r = std::move(calls_);
        calls_.clear();
        count_ = base_;
        messagecount = 0;
        return r;
    }

  private:
    bool statusbox_;
    int base_;
    int count_;
    thostrecord calls_;
};

// Shows a record on the calling thread's host as the calls were made.
inline void replay(const thostrecord& record) {
    for (const thostcall& c : record) {
        thost& h = host();
        switch (c.what) {
        case thostcall::message:
            showmessage(c.text);
            break;
        case thostcall::terminate:
            h.requestterminate();
            break;
        case thostcall::add:
            h.statusadd(c.text);
            break;
        case thostcall::replacelast:
            h.statusreplacelast(c.text);
            break;
        case thostcall::deletelast:
            h.statusdeletelast();
            break;
        case thostcall::events:
            h.processevents();
            break;
        }
    }
}

} // namespace orx
