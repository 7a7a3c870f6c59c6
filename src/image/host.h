// The one door through which the core talks to a person: message boxes, the status box,
// event processing and the terminate request. The window, the command line and the tests
// each supply their own host; the core never knows which one it has.
#pragma once

#include "image/picture.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orx {

// How hard a message hits: plain messages let the work go on; stopparse ones end the
// parse at the current line (the parser acts on that itself); fatal ones ask the
// application to terminate once the current command has run to its end.
enum class strength { plain, stopparse, fatal };

class thost {
  public:
    virtual ~thost() = default;

    // A modal message box; returns when the person has seen it.
    virtual void messagebox(const std::string& text) = 0;

    // The status box: a list of lines, of which only the last is ever rewritten.
    virtual bool hasstatusbox() const { return true; }
    virtual void statusadd(const std::string& line) = 0;
    virtual void statusreplacelast(const std::string& line) = 0;
    virtual void statusdeletelast() = 0;
    virtual int statuscount() const = 0;

    // Lets the front end handle pending input (the Exit button) during long work. A front
    // end that builds on a worker thread must not pump its windows here: it only hands
    // over a stop asked for meanwhile.
    virtual void processevents() {}

    // A frame of the build is finished (written), in frame order: done of total frames of
    // this build are. The picture is the frame as written, valid only during the call; a
    // front end that shows it copies what it needs and drops frames it cannot show in time.
    virtual void framebuilt(const picturerec& frame, int32_t index, int32_t done, int32_t total) {
        (void)frame;
        (void)index;
        (void)done;
        (void)total;
    }

    // Asked by fatal messages and by Exit; honoured by the front end when the command ends.
    virtual void requestterminate() { terminaterequested = true; }

    std::atomic<bool> terminaterequested{false};
    // Set by Exit (or an interrupt on the command line); read by the build between frames.
    std::atomic<bool> stopflag{false};
    // Counts message boxes shown, so the command line can tell a clean run from one that
    // reported something.
    int messagecount = 0;
};

// The host of the calling thread's current build context (image/buildcontext.h); a silent
// one until a front end or a build gives it its own.
thost& host();
void sethost(thost* h);

// Shows a message box through the host; a fatal one also asks for termination.
void showmessage(const std::string& text, strength s = strength::plain);

// Keeps everything it is told, for tests.
class trecordinghost : public thost {
  public:
    void messagebox(const std::string& text) override { messages.push_back(text); }
    void statusadd(const std::string& line) override { status.push_back(line); }
    void statusreplacelast(const std::string& line) override {
        if (status.empty())
            status.push_back(line);
        else
            status.back() = line;
    }
    void statusdeletelast() override {
        if (!status.empty()) status.pop_back();
    }
    int statuscount() const override { return static_cast<int>(status.size()); }
    void processevents() override { ++eventspumped; }

    std::vector<std::string> messages;
    std::vector<std::string> status;
    int eventspumped = 0;
};

// Installs a host in the thread's current build context for the lifetime of a scope and
// restores the previous one after.
class thostscope {
  public:
    explicit thostscope(thost& h);
    ~thostscope();
    thostscope(const thostscope&) = delete;
    thostscope& operator=(const thostscope&) = delete;

  private:
    thost* previous;
};

} // namespace orx
