// The host of the command line: message boxes become lines on standard error, the status
// box is mirrored live on a terminal (its last line rewritten in place) or printed once at
// the end when standard output is a file or a pipe. On a terminal the last line also tells
// the frames done and the rate.
#pragma once

#include "image/host.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace orx {

enum class statusdisplay {
    live,   // a terminal: the box is redrawn as it changes
    atend,  // a file or pipe: the final box is printed by finish()
    hidden, // standard output carries something else (orx parse)
};

class tconsolehost : public thost {
  public:
    tconsolehost(std::FILE* out, std::FILE* err, statusdisplay display);

    void messagebox(const std::string& text) override;
    void statusadd(const std::string& line) override;
    void statusreplacelast(const std::string& line) override;
    void statusdeletelast() override;
    int statuscount() const override { return static_cast<int>(box.size()); }
    void processevents() override { noteinterrupt(); }
    void framebuilt(const picturerec& frame, int32_t index, int32_t done, int32_t total) override;

    // The rate of frames is counted from here.
    void startprogress();
    // Ends the live display, or prints the box when it was kept for the end.
    void finish();
    // A line of the program's own (not a message box) on standard error, kept clear of the
    // live display.
    void note(const std::string& text);

    const std::vector<std::string>& lines() const { return box; }

  private:
    std::string fit(const std::string& line) const;
    // The last line as the terminal shows it: with the progress after it.
    std::string withprogress(const std::string& line) const;
    void drawlast();
    void noteinterrupt();

    std::FILE* out;
    std::FILE* err;
    statusdisplay display;
    std::vector<std::string> box;
    // Lines of the box at the end of the terminal that the display still owns; the cursor
    // stands at the end of the last of them. Lines above scrolled out of reach (a message
    // was printed below them) and are left alone.
    size_t drawn = 0;
    int width = 80;
    int interruptsnoted = 0;
    std::string progress;
    std::chrono::steady_clock::time_point progressstart = std::chrono::steady_clock::now();
};

// Ctrl-C (SIGINT) and SIGTERM set the host's stop flag; a second one ends the program at
// once.
void installinterrupthandler(thost& h);
void removeinterrupthandler();
int interruptcount();
// The signal that asked for the stop, 0 when none came.
int interruptsignal();

} // namespace orx
