// The pictures a build last read from its files, kept so that an input that does not
// change from frame to frame is decoded once. A kept picture is handed out only for the
// same file (path, kind, frame) whose identity on disk (device, inode, size and both
// times) is still the one it had when it was read, so a copy gives the reader's bytes.
// The cache belongs to the build that uses it; nothing is shared between builds. The frames
// of one build composed side by side share it, so every call holds its lock.
#pragma once

#include "image/picture.h"
#include "image/picturepool.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace orx {

// What tells one state of a file on disk from another.
struct fileidentity {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modified = 0, changed = 0; // nanoseconds
    bool operator==(const fileidentity&) const = default;
};

// The file a reader would open for path (relative names from the base folder); false when
// it cannot be looked at, and the reader then reports it as it always does.
bool identifyfile(const std::string& path, fileidentity& id);

class picturecache {
  public:
    picturecache() = default;
    ~picturecache();
    picturecache(const picturecache&) = delete;
    picturecache& operator=(const picturecache&) = delete;

    // Copies the picture kept for this file into pic (taken from the pool) and returns
    // true; false, leaving pic alone, when none is kept or the file has changed.
    bool find(const std::string& path, uint8_t kind, int32_t frame, const fileidentity& id,
              picturerec& pic, picturepool& pool);
    // find for frames composed side by side: while another caller reads the same file it
    // waits for that read; when nothing is kept and nobody reads it, the caller becomes its
    // reader and must end with keep or release, so a file every frame shows is read once.
    bool findorclaim(const std::string& path, uint8_t kind, int32_t frame, const fileidentity& id,
                     picturerec& pic, picturepool& pool);
    // Ends a claim without keeping anything (the read failed or warned): the next caller
    // waiting reads the file itself.
    void release(const std::string& path, uint8_t kind, int32_t frame);
    // Keeps a copy of pic for this file, in place of whatever was kept for it before, and
    // ends the caller's claim on it.
    void keep(const std::string& path, uint8_t kind, int32_t frame, const fileidentity& id,
              const picturerec& pic);
    // Frees every kept picture.
    void clear();

    size_t kept() const {
        std::lock_guard<std::mutex> hold(lock);
        return entries.size();
    }
    // Callers waiting for a file another one reads.
    size_t waiting() const {
        std::lock_guard<std::mutex> hold(lock);
        return waiters;
    }

  private:
    // A kept picture is shared with the callers copying it, so that the copies are made
    // outside the lock and an entry dropped meanwhile lives on until they are done.
    using keptpicture = std::shared_ptr<const picturerec>;
    struct entry {
        std::string path;
        uint8_t kind;
        int32_t frame;
        fileidentity id;
        keptpicture picture;
        int64_t blocksize;
    };
    void drop(std::list<entry>::iterator it);
    void clearlocked();
    keptpicture findlocked(const std::string& path, uint8_t kind, int32_t frame,
                           const fileidentity& id);
    using key = std::tuple<std::string, uint8_t, int32_t>;
    // A frame reads a handful of files; the least recently used go first past these limits,
    // so memory stays flat however many different files a build reads.
    static constexpr size_t keepcount = 8;
    static constexpr int64_t keepbytes = int64_t{256} << 20;
    std::list<entry> entries; // most recently used first
    int64_t bytes = 0;
    mutable std::mutex lock;
    std::condition_variable released;
    std::set<key> reading; // files a caller has claimed and is reading
    size_t waiters = 0;
};

} // namespace orx
