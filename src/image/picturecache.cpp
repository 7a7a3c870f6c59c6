// The last decoded pictures of a build's input files.
#include "image/picturecache.h"

#include "image/names.h"

#include <cstring>
#include <new>
#include <sys/stat.h>

namespace orx {

namespace {

// Keeps private copies of decoded pictures under path, kind and frame, with the identity of the
// file they came from. keep puts a copy at the front of the list; find hands out another copy and
// moves the entry to the front, so the back holds the one unused longest. The running byte total
// follows the list in keep, drop and clear.
int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// pic as a copy of kept from the pool; false when there is no memory for it.
bool copyout(const picturerec& kept, picturerec& pic, picturepool& pool) {
    freepicture(pic);
    pool.takecopy(pic, kept);
    return !isempty(pic);
}

} // namespace

// False for a missing file or anything but a regular one; id is then left as it was.
bool identifyfile(const std::string& path, fileidentity& id) {
    struct stat st;
    if (::stat(resolvepath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modified = nanoseconds(st.st_mtim);
    id.changed = nanoseconds(st.st_ctim);
    return true;
}

picturecache::~picturecache() {
    clearlocked();
}

void picturecache::clear() {
    std::lock_guard<std::mutex> hold(lock);
    clearlocked();
}

void picturecache::clearlocked() {
    entries.clear();
    bytes = 0;
}

void picturecache::drop(std::list<entry>::iterator it) {
    bytes -= it->blocksize;
    entries.erase(it);
}

bool picturecache::find(const std::string& path, uint8_t kind, int32_t frame,
                        const fileidentity& id, picturerec& pic, picturepool& pool) {
    keptpicture kept;
    {
        std::lock_guard<std::mutex> hold(lock);
        kept = findlocked(path, kind, frame, id);
    }
    return kept && copyout(*kept, pic, pool);
}

bool picturecache::findorclaim(const std::string& path, uint8_t kind, int32_t frame,
                               const fileidentity& id, picturerec& pic, picturepool& pool) {
    std::unique_lock<std::mutex> hold(lock);
    key k{path, kind, frame};
    for (;;) {
        if (keptpicture kept = findlocked(path, kind, frame, id)) {
            hold.unlock();
            if (copyout(*kept, pic, pool)) return true;
            // No memory for the copy: the caller reads the file, as when nothing is kept.
            hold.lock();
            while (reading.count(k)) {
                ++waiters;
                released.wait(hold, [&] { return !reading.count(k); });
                --waiters;
            }
            break;
        }
        if (!reading.count(k)) break;
        ++waiters;
        released.wait(hold, [&] { return !reading.count(k); });
        --waiters;
    }
    reading.insert(std::move(k));
    return false;
}

void picturecache::release(const std::string& path, uint8_t kind, int32_t frame) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!reading.erase(key{path, kind, frame})) return;
    }
    released.notify_all();
}

picturecache::keptpicture picturecache::findlocked(const std::string& path, uint8_t kind,
                                                   int32_t frame, const fileidentity& id) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->kind != kind || it->frame != frame || it->path != path) continue;
        if (!(it->id == id)) {
            drop(it); // the file changed: what is kept no longer stands for it
            return nullptr;
        }
        entries.splice(entries.begin(), entries, it);
        return it->picture;
    }
    return nullptr;
}

void picturecache::keep(const std::string& path, uint8_t kind, int32_t frame,
                        const fileidentity& id, const picturerec& pic) {
    // The copy is made before the lock is taken, so that callers reading other files do not
    // wait for it; the claim stays until the copy is in, so that nobody reads this file again.
    keptpicture copy;
    if (!isempty(pic) && pic.blocksize <= keepbytes) {
        auto* made = new (std::nothrow) picturerec;
        if (made) {
            picturepool fresh; // a block of exactly the picture's size, not zeroed first
            fresh.takecopy(*made, pic);
            if (isempty(*made) || made->blocksize != pic.blocksize) {
                freepicture(*made);
                delete made;
            } else {
                copy.reset(made, [](const picturerec* p) {
                    picturerec r = *p;
                    freepicture(r);
                    delete p;
                });
            }
        }
    }
    std::lock_guard<std::mutex> hold(lock);
    // Whatever comes of the copy, waiting callers look again, and read it themselves when
    // nothing was kept.
    struct wake {
        picturecache& c;
        bool claimed;
        ~wake() {
            if (claimed) c.released.notify_all();
        }
    } w{*this, reading.erase(key{path, kind, frame}) != 0};
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->kind == kind && it->frame == frame && it->path == path) {
            drop(it);
            break;
        }
    if (!copy) return;
    entries.push_front({path, kind, frame, id, copy, copy->blocksize});
    bytes += copy->blocksize;
    while (entries.size() > keepcount || bytes > keepbytes) drop(std::prev(entries.end()));
}

} // namespace orx
