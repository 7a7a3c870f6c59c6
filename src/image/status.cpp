// Progress and status lines on the host's status box.
#include "image/status.h"

#include "image/host.h"
#include "image/numbers.h"

#include <chrono>

namespace orx {

namespace {

// State of the one operation in progress: progressbegin sets it, progress and progressend read it.
// A second progressbegin simply replaces it.
std::string progresslabel;
int32_t lastpercent = 0;
uint32_t lastupdate = 0;
std::function<uint32_t()> clockfn;

} // namespace

uint32_t tickcount() {
    if (clockfn) return clockfn();
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// An empty function brings the steady clock back, since tickcount tests clockfn before calling it.
void settickcounter(std::function<uint32_t()> counter) {
    clockfn = std::move(counter);
}

void progressbegin(const std::string& label) {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    progresslabel = label;
    h.statusadd("  " + label + ", 0%");
    lastpercent = 0;
    lastupdate = tickcount();
    h.processevents();
}

void progress(int64_t done, int64_t total) {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    uint32_t now = tickcount();
    // Unsigned difference, so the test survives the tick counter wrapping around.
    if (now - lastupdate > 500 && total != 0) {
        // Row 1 of 3 gives 33. lastupdate moves only when the line is rewritten, so after a long
        // stretch without growth the next higher percentage shows at once.
        auto percent = static_cast<int32_t>(roundhalfeven(static_cast<double>(done) / total * 100));
        if (percent > lastpercent) {
            h.statusreplacelast("  " + progresslabel + ", " + std::to_string(percent) + "%");
            lastpercent = percent;
            lastupdate = now;
        }
    }
    h.processevents();
}

// Writes 100% whatever the time passed, because a loop that reports its index stops short: the
// last of 10 rows, progress(9, 10), gives 90%.
void progressend() {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    h.statusreplacelast("  " + progresslabel + ", 100%");
    h.processevents();
}

void statusline(const std::string& text) {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    h.statusadd("  " + text + "...");
}

} // namespace orx
