// The last decoded pictures of a build's input files.
#include "image/picturecache.h"

#include "image/names.h"

#include <cstring>
#include <sys/stat.h>

namespace orx {

namespace {

int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A copy of the whole record: header, colour table, and every row with its padding.
void copyblock(const picturerec& source, picturerec& dest) {
    std::memcpy(dest.header, source.header, static_cast<size_t>(source.headersize));
    for (int32_t y = 0; y < source.height; ++y)
        std::memcpy(dest.rows[y], source.rows[y], static_cast<size_t>(source.rowbytes));
}

} // namespace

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
    for (entry& e : entries) freepicture(e.picture);
    entries.clear();
    bytes = 0;
}

void picturecache::drop(std::list<entry>::iterator it) {
    bytes -= it->picture.blocksize;
    freepicture(it->picture);
    entries.erase(it);
}

bool picturecache::find(const std::string& path, uint8_t kind, int32_t frame,
                        const fileidentity& id, picturerec& pic, picturepool& pool) {
    std::lock_guard<std::mutex> hold(lock);
    return findlocked(path, kind, frame, id, pic, pool);
}

bool picturecache::findorclaim(const std::string& path, uint8_t kind, int32_t frame,
                               const fileidentity& id, picturerec& pic, picturepool& pool) {
    std::unique_lock<std::mutex> hold(lock);
    key k{path, kind, frame};
    for (;;) {
        if (findlocked(path, kind, frame, id, pic, pool)) return true;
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

bool picturecache::findlocked(const std::string& path, uint8_t kind, int32_t frame,
                              const fileidentity& id, picturerec& pic, picturepool& pool) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->kind != kind || it->frame != frame || it->path != path) continue;
        if (!(it->id == id)) {
            drop(it); // the file changed: what is kept no longer stands for it
            return false;
        }
        const picturerec& kept = it->picture;
        freepicture(pic);
        pool.takecopy(pic, kept);
        if (isempty(pic)) return false;
        entries.splice(entries.begin(), entries, it);
        return true;
    }
    return false;
}

void picturecache::keep(const std::string& path, uint8_t kind, int32_t frame,
                        const fileidentity& id, const picturerec& pic) {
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
    if (isempty(pic) || pic.blocksize > keepbytes) return;
    picturerec copy;
    allocpicture(copy, pic.width, pic.height, pic.ptype);
    if (isempty(copy) || copy.blocksize != pic.blocksize) {
        freepicture(copy);
        return;
    }
    copyblock(pic, copy);
    entries.push_front({path, kind, frame, id, copy});
    bytes += copy.blocksize;
    while (entries.size() > keepcount || bytes > keepbytes) drop(std::prev(entries.end()));
}

} // namespace orx
