// The animation files one build has open for reading. The build owns one of these and
// hands it to every frame request, so two builds never share an open file or a decoding
// thread; the workers of one build reach the build's through the decoded-frame window
// (anim/framewindow.h), one at a time.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace orx {

// One open input file of some animation format; each format keeps its own subclass.
class topenreader {
  public:
    virtual ~topenreader() = default;
};

// One open reader per input file, so that two layers showing two animations do not decode
// each from the start at every switch. Kept to a few files: the least recently used is
// closed when another one opens.
class animreaders {
  public:
    static constexpr size_t defaultlimit = 8;

    explicit animreaders(size_t limit = defaultlimit) : limit_(limit < 1 ? 1 : limit) {}
    animreaders(const animreaders&) = delete;
    animreaders& operator=(const animreaders&) = delete;

    // The open reader of this file when it is of type T (marked as the most recently
    // used), else null.
    template <class T> T* find(const std::string& filename) {
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (it->filename != filename) continue;
            T* r = dynamic_cast<T*>(it->reader.get());
            if (r && it != open_.begin()) open_.splice(open_.begin(), open_, it);
            return r;
        }
        return nullptr;
    }

    // Keeps reader as the file's open reader (replacing any other of that file), closing
    // the least recently used file when too many are open.
    template <class T> T& add(const std::string& filename, std::unique_ptr<T> reader) {
        T& r = *reader;
        close(filename);
        open_.push_front({filename, std::move(reader)});
        while (open_.size() > limit_) open_.pop_back();
        return r;
    }

    // Closes this file's reader; harmless when it has none.
    void close(const std::string& filename) {
        open_.remove_if([&](const entry& e) { return e.filename == filename; });
    }

    // Closes every reader of type T.
    template <class T> void closeall() {
        open_.remove_if([](const entry& e) { return dynamic_cast<T*>(e.reader.get()); });
    }

    // True when a reader of type T is open.
    template <class T> bool any() const {
        for (const auto& e : open_)
            if (dynamic_cast<T*>(e.reader.get())) return true;
        return false;
    }

    size_t size() const { return open_.size(); }

    // Facts a build tells once per file however many frames it asks for, such as a
    // message shown: they outlive the reader closed to make room for another. Each format
    // keeps its own under a prefix. True when the note is new.
    bool addnote(const std::string& note) { return notes_.insert(note).second; }
    void forgetnotes(std::string_view prefix) {
        std::erase_if(notes_, [&](const std::string& n) { return n.starts_with(prefix); });
    }
    bool hasnotes(std::string_view prefix) const {
        auto it = notes_.lower_bound(std::string(prefix));
        return it != notes_.end() && it->starts_with(prefix);
    }

  private:
    struct entry {
        std::string filename;
        std::unique_ptr<topenreader> reader;
    };
    std::list<entry> open_; // most recently used first
    std::set<std::string> notes_;
    size_t limit_;
};

} // namespace orx
