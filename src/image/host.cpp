// The host of the thread's current build context.
#include "image/host.h"

#include "image/buildcontext.h"

namespace orx {

thost& host() {
    thost* h = currentbuildcontext().host;
    return h ? *h : silenthostofthread();
}

void sethost(thost* h) {
    currentbuildcontext().host = h ? h : &silenthostofthread();
}

void showmessage(const std::string& text, strength s) {
    tbuildcontext& c = currentbuildcontext();
    thost& h = host();
    ++c.messagecount;
    ++h.messagecount;
    h.messagebox(text);
    if (s == strength::fatal) h.requestterminate();
}

// host() never gives null, so previous always names a real host; where the context had none, the
// destructor leaves the thread's silent host installed instead of putting null back.
thostscope::thostscope(thost& h) : previous(&host()) {
    sethost(&h);
}

thostscope::~thostscope() {
    sethost(previous);
}

} // namespace orx
