// What one build keeps besides its settings and its scene: the host its messages go to,
// the folder its relative names start from, its progress line and the clock that paces it.
//
// A build's context is made current for the thread running it by a tbuildscope, and the
// free functions of the core (showmessage, host(), nativepath, progress...) read the
// thread's current one. That is why the pointer is per thread rather than passed down:
// the readers and writers deep in the build need it, and a build running on another
// thread (the window's worker) must share nothing with this one. The workers of a build
// split across threads each install a context of their own, whose host records what the
// worker's frame shows for the build's thread to show in frame order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orx {

class thost;

struct tbuildcontext {
    // The host the messages go to; null until given one, in which case a scope takes the
    // host of the context around it (a thread's own context has a silent one).
    thost* host = nullptr;
    // The folder relative names start from (empty: the current folder); unset until given
    // one, in which case a scope takes the folder of the context around it.
    std::optional<std::string> basefolder;
    // The millisecond clock the progress lines are paced by; empty until given one, in
    // which case a scope takes the clock of the context around it (the steady clock). The
    // workers of a parallel build read it too, so a clock given must answer on any thread.
    std::function<uint32_t()> clock;

    // Messages shown while this context was current.
    int messagecount = 0;

    // The progress line being kept up to date.
    std::string progresslabel;
    int32_t lastpercent = 0;
    uint32_t lastupdate = 0;
};

// The context of the build the calling thread runs; a thread's own (silent host, current
// folder, steady clock) when it runs none.
tbuildcontext& currentbuildcontext();
// The silent host of the calling thread's own context.
thost& silenthostofthread();

// Makes a context current for the calling thread for the lifetime of a scope, taking what
// it was not given from the context around it, and puts back the previous one after.
// Installing the context that is already current changes nothing.
class tbuildscope {
  public:
    explicit tbuildscope(tbuildcontext& c);
    ~tbuildscope();
    tbuildscope(const tbuildscope&) = delete;
    tbuildscope& operator=(const tbuildscope&) = delete;

  private:
    tbuildcontext* installed = nullptr; // null when the context was current already
    tbuildcontext* previous = nullptr;
    bool tookhost = false, tookbase = false, tookclock = false;
};

} // namespace orx
