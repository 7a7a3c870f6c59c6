// The decoded frames of the animation files a build reads, shared by the frames it composes
// side by side. One open reader per file decodes forward, under one lock, and every frame it
// decodes is kept for a while, so that workers asking for neighbouring frames out of order
// neither decode the file again from the start nor each decode it themselves.
#pragma once

#include "image/picture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orx {

// A decoded frame, freed when the last worker holding it lets go.
struct tdecodedframe {
    picturerec picture;
    // What decoding it showed, for the first worker that takes the frame to show as its
    // own: the frame that asks for it first is the one that would have decoded it alone.
    std::function<void()> tell;
    mutable std::atomic<bool> told{false};
    // True once, for the taker that is to run tell.
    bool firsttaker() const { return !told.exchange(true); }
    tdecodedframe() { resetpicture(picture); }
    ~tdecodedframe() { freepicture(picture); }
    tdecodedframe(const tdecodedframe&) = delete;
    tdecodedframe& operator=(const tdecodedframe&) = delete;
};

class tframewindow {
  public:
    // Decodes frame of the file into the EMPTY picture of d (and may leave what it showed in
    // d.tell); may throw, and then keeps nothing.
    using decodefn = std::function<void(int32_t frame, tdecodedframe& d)>;

    // limit: the frames kept per file, at least the frames the build has in flight, so that
    // a frame decoded for one worker is still there when the worker behind it asks.
    explicit tframewindow(size_t limit) : limit_(limit < 2 ? 2 : limit) {}
    tframewindow(const tframewindow&) = delete;
    tframewindow& operator=(const tframewindow&) = delete;

    // Frame of the file named by key. A frame ahead of the last one decoded, within the
    // window, is reached by decoding every frame on the way, each kept for whoever needs it.
    std::shared_ptr<const tdecodedframe> get(const std::string& key, int32_t frame,
                                             const decodefn& decode) {
        std::lock_guard<std::mutex> hold(lock_);
        tfile& f = files_[key];
        if (auto it = f.frames.find(frame); it != f.frames.end()) {
            it->second.used = ++clock_;
            it->second.taken = true;
            return it->second.frame;
        }
        int32_t from = frame;
        // Before its first frame the reader stands at the file's start: a worker that asks
        // for frame 2 before the one for frame 0 does must not send it back there.
        if (frame > f.last && static_cast<size_t>(frame - f.last) <= limit_) from = f.last + 1;
        std::shared_ptr<const tdecodedframe> wanted;
        for (int32_t t = from; t <= frame; ++t) {
            if (f.frames.count(t)) continue;
            auto d = std::make_shared<tdecodedframe>();
            decode(t, *d);
            f.last = t;
            f.frames[t] = {d, ++clock_};
            ++decoded_;
            if (t == frame) wanted = d;
        }
        if (!wanted) wanted = f.frames[frame].frame;
        f.frames[frame].taken = true;
        // A frame decoded on the way that nobody took yet is the frame a worker behind is
        // about to ask for: frames already taken go first, the least recently used of them.
        while (f.frames.size() > limit_) {
            auto oldest = f.frames.end();
            for (auto it = f.frames.begin(); it != f.frames.end(); ++it)
                if (oldest == f.frames.end() || it->second.taken > oldest->second.taken ||
                    (it->second.taken == oldest->second.taken &&
                     it->second.used < oldest->second.used))
                    oldest = it;
            f.frames.erase(oldest);
        }
        return wanted;
    }

    // Frames decoded so far, for tests.
    int64_t decoded() const {
        std::lock_guard<std::mutex> hold(lock_);
        return decoded_;
    }

  private:
    struct tkept {
        std::shared_ptr<const tdecodedframe> frame;
        uint64_t used = 0;
        bool taken = false; // handed to a caller at least once
    };
    struct tfile {
        int32_t last = -1; // the frame the file's reader decoded last
        std::map<int32_t, tkept> frames;
    };
    mutable std::mutex lock_;
    std::map<std::string, tfile> files_;
    size_t limit_;
    uint64_t clock_ = 0;
    int64_t decoded_ = 0;
};

} // namespace orx
