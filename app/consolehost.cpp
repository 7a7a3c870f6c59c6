// The command-line host and its interrupt handling.
#include "consolehost.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orx {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt handler stores a flag");

std::atomic<bool>* interruptflag = nullptr;
volatile std::sig_atomic_t interrupts = 0;
volatile std::sig_atomic_t firstsignal = 0;

// A scheduler or service manager ends a job with SIGTERM where a person presses Ctrl-C;
// both deserve a finished file.
constexpr int stopsignals[] = {SIGINT, SIGTERM};

extern "C" void oninterrupt(int sig) {
    if (interrupts > 0) {
        // The second one: the person (or the scheduler) means it.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    interrupts = interrupts + 1;
    firstsignal = sig;
    if (interruptflag) interruptflag->store(true);
}

// A message box is one line: a text with line breaks would read as several messages.
std::string oneline(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (!s.empty() && s.back() != ' ') s += ' ';
            continue;
        }
        // Names from scripts may hold any byte; control characters would move the cursor or
        // drive the terminal, so they are shown as "?".
        const auto u = static_cast<unsigned char>(c);
        s += (u < 0x20 || u == 0x7F) ? (c == '\t' ? ' ' : '?') : c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

} // namespace

tconsolehost::tconsolehost(std::FILE* o, std::FILE* e, statusdisplay d)
    : out(o), err(e), display(d) {
    if (display == statusdisplay::live) {
        winsize ws{};
        if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col;
    }
}

// A displayed line never wraps, so moving up one row always reaches the line above.
std::string tconsolehost::fit(const std::string& line) const {
    const size_t room = static_cast<size_t>(width > 1 ? width - 1 : 1);
    std::string s = oneline(line);
    return s.size() <= room ? s : s.substr(0, room);
}

std::string tconsolehost::withprogress(const std::string& line) const {
    return progress.empty() ? line : line + "  [" + progress + "]";
}

void tconsolehost::drawlast() {
    std::fputs("\r\033[K", out);
    std::fputs(fit(withprogress(box.back())).c_str(), out);
    std::fflush(out);
}

void tconsolehost::startprogress() {
    progressstart = std::chrono::steady_clock::now();
    progress.clear();
}

void tconsolehost::framebuilt(const picturerec&, int32_t, int32_t done, int32_t total) {
    if (display != statusdisplay::live) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progressstart).count();
    char rate[32];
    if (seconds > 0)
        std::snprintf(rate, sizeof rate, "%.1f", done / seconds);
    else
        std::snprintf(rate, sizeof rate, "-");
    progress =
        std::to_string(done) + " of " + std::to_string(total) + " frames, " + rate + " frames/s";
    if (drawn > 0 && !box.empty()) drawlast();
}

void tconsolehost::note(const std::string& text) {
    if (display == statusdisplay::live && drawn > 0) {
        // Clear the live line, print below what stays, and start the display afresh under
        // the note with the current last line.
        std::fputs("\r\033[K", out);
        std::fflush(out);
        std::fprintf(err, "%s\n", text.c_str());
        std::fflush(err);
        drawn = 0;
        if (!box.empty()) {
            drawlast();
            drawn = 1;
        }
        return;
    }
    std::fprintf(err, "%s\n", text.c_str());
    std::fflush(err);
}

void tconsolehost::messagebox(const std::string& text) {
    note(oneline(text));
}

void tconsolehost::noteinterrupt() {
    // The build clears the stop flag when it starts; a signal that came before must still
    // reach it.
    if (interrupts > 0) stopflag = true;
    if (interrupts > interruptsnoted) {
        interruptsnoted = interrupts;
        note(firstsignal == SIGTERM
                 ? "Stopping after the current frame (asked to terminate; a second SIGTERM "
                   "ends at once)."
                 : "Stopping after the current frame (press Ctrl-C again to end at once).");
    }
}

void tconsolehost::statusadd(const std::string& line) {
    box.push_back(line);
    if (display == statusdisplay::live) {
        if (drawn > 0 && !progress.empty()) {
            // The line above no longer ends the box: it loses the progress.
            std::fputs("\r\033[K", out);
            std::fputs(fit(box[box.size() - 2]).c_str(), out);
        }
        if (drawn > 0) std::fputs("\n", out);
        std::fputs(fit(withprogress(line)).c_str(), out);
        std::fflush(out);
        ++drawn;
    }
    noteinterrupt();
}

void tconsolehost::statusreplacelast(const std::string& line) {
    if (box.empty()) {
        statusadd(line);
        return;
    }
    box.back() = line;
    if (display == statusdisplay::live) {
        if (drawn == 0) {
            std::fputs(fit(withprogress(line)).c_str(), out);
            std::fflush(out);
            drawn = 1;
        } else {
            drawlast();
        }
    }
    noteinterrupt();
}

void tconsolehost::statusdeletelast() {
    if (box.empty()) return;
    box.pop_back();
    if (display == statusdisplay::live && drawn > 0) {
        std::fputs("\r\033[K", out);
        --drawn;
        if (drawn > 0) {
            std::fputs("\033[A", out);
            drawlast();
        }
        std::fflush(out);
    }
    noteinterrupt();
}

void tconsolehost::finish() {
    noteinterrupt();
    if (display == statusdisplay::live) {
        if (drawn > 0) std::fputs("\n", out);
        drawn = 0;
    } else if (display == statusdisplay::atend) {
        for (const auto& line : box) std::fprintf(out, "%s\n", oneline(line).c_str());
    }
    std::fflush(out);
}

void installinterrupthandler(thost& h) {
    interruptflag = &h.stopflag;
    interrupts = 0;
    firstsignal = 0;
    struct sigaction sa {};
    sa.sa_handler = oninterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : stopsignals) sigaddset(&sa.sa_mask, sig);
    for (int sig : stopsignals) sigaction(sig, &sa, nullptr);
}

void removeinterrupthandler() {
    for (int sig : stopsignals) std::signal(sig, SIG_DFL);
    interruptflag = nullptr;
}

int interruptcount() {
    return interrupts;
}

int interruptsignal() {
    return firstsignal;
}

} // namespace orx
