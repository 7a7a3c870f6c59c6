// The thread's current build context and the context every thread has of its own.
#include "image/buildcontext.h"

#include "image/host.h"

namespace orx {

namespace {

class tsilenthost : public thost {
  public:
    void messagebox(const std::string&) override {}
    bool hasstatusbox() const override { return false; }
    void statusadd(const std::string&) override {}
    void statusreplacelast(const std::string&) override {}
    void statusdeletelast() override {}
    int statuscount() const override { return 0; }
};

// What a thread uses while it runs no build: per thread, so that even code outside any
// build (a test, a dialog) shares nothing with a build on another thread.
struct tthreadcontext {
    tsilenthost silent;
    tbuildcontext context;
    tthreadcontext() {
        context.host = &silent;
        context.basefolder.emplace();
    }
};

tthreadcontext& ownthreadcontext() {
    thread_local tthreadcontext own;
    return own;
}

// The context of the build the thread runs; see buildcontext.h for why it is per thread.
thread_local tbuildcontext* current = nullptr;

} // namespace

tbuildcontext& currentbuildcontext() {
    return current ? *current : ownthreadcontext().context;
}

thost& silenthostofthread() {
    return ownthreadcontext().silent;
}

tbuildscope::tbuildscope(tbuildcontext& c) {
    tbuildcontext& outer = currentbuildcontext();
    if (&outer == &c) return;
    installed = &c;
    previous = current;
    tookhost = !c.host;
    if (tookhost) c.host = outer.host;
    tookbase = !c.basefolder;
    if (tookbase) c.basefolder = outer.basefolder;
    tookclock = !c.clock;
    if (tookclock) c.clock = outer.clock;
    current = &c;
}

tbuildscope::~tbuildscope() {
    if (!installed) return;
    current = previous;
    if (tookhost) installed->host = nullptr;
    if (tookbase) installed->basefolder.reset();
    if (tookclock) installed->clock = nullptr;
}

} // namespace orx
