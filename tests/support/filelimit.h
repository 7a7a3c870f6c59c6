// A limit on the size of the files this process writes, so that a test can have a write
// fail as on a full disk; the old limit comes back when it goes.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace orxtest {

struct tfilelimit {
    rlimit old{};
    void (*oldhandler)(int) = SIG_DFL;
    explicit tfilelimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        // Past the limit a write fails with EFBIG instead of ending the process.
        oldhandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~tfilelimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldhandler);
    }
    tfilelimit(const tfilelimit&) = delete;
    tfilelimit& operator=(const tfilelimit&) = delete;
};

} // namespace orxtest
