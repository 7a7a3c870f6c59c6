// The current host and the silent one that stands in before a front end exists.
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

tsilenthost silenthost;
thost* currenthost = &silenthost;

} // namespace

thost& host() {
    return *currenthost;
}

void sethost(thost* h) {
    currenthost = h ? h : &silenthost;
}

void showmessage(const std::string& text, strength s) {
    thost& h = host();
    ++h.messagecount;
    h.messagebox(text);
    if (s == strength::fatal) h.requestterminate();
}

thostscope::thostscope(thost& h) : previous(&host()) {
    sethost(&h);
}

thostscope::~thostscope() {
    sethost(previous);
}

} // namespace orx
