// Progress and status lines on the host's status box.
#include "image/status.h"

#include "image/buildcontext.h"
#include "image/host.h"
#include "image/numbers.h"

#include <chrono>

namespace orx {

// Keeps one line of the host's status box current while a long operation runs. progressbegin adds
// the line and stores label, percentage and time in the current build context, which progress and
// progressend then read, so it has to come first. Without a status box the four line functions
// return at once.
uint32_t tickcount() {
    if (const auto& clock = currentbuildcontext().clock) return clock();
    using namespace std::chrono;
    // The cut to 32 bits wraps after about 49.7 days, so only differences between two readings
    // mean anything.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void settickcounter(std::function<uint32_t()> counter) {
    currentbuildcontext().clock = std::move(counter);
}

void progressbegin(const std::string& label) {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    tbuildcontext& c = currentbuildcontext();
    c.progresslabel = label;
    h.statusadd("  " + label + ", 0%");
    c.lastpercent = 0;
    c.lastupdate = tickcount();
    h.processevents();
}

void progress(int64_t done, int64_t total) {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    tbuildcontext& c = currentbuildcontext();
    uint32_t now = tickcount();
    // Unsigned difference, so the test survives the tick counter wrapping around.
    if (now - c.lastupdate > 500 && total != 0) {
        // The cast comes before the division, since integers would give 0 until the end: 50 of 200
        // gives 25.
        auto percent = static_cast<int32_t>(roundhalfeven(static_cast<double>(done) / total * 100));
        // The time moves only with a rewrite, so once 500 ms have passed the next higher
        // percentage shows at once.
        if (percent > c.lastpercent) {
            h.statusreplacelast("  " + c.progresslabel + ", " + std::to_string(percent) + "%");
            c.lastpercent = percent;
            c.lastupdate = now;
        }
    }
    h.processevents();
}

void progressend() {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    h.statusreplacelast("  " + currentbuildcontext().progresslabel + ", 100%");
    h.processevents();
}

void statusline(const std::string& text) {
    thost& h = host();
    if (!h.hasstatusbox()) return;
    h.statusadd("  " + text + "...");
}

} // namespace orx
