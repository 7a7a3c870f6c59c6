// Buffered file reading and writing with 64 KB buffers. Readers pull fields of a few bytes
// at a time; writers push bytes, rows and chunks. Whoever creates a stream destroys it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orx {

constexpr int32_t streambuffersize = 65536;

class tinputfile {
  public:
    tinputfile();
    virtual ~tinputfile();
    tinputfile(const tinputfile&) = delete;
    tinputfile& operator=(const tinputfile&) = delete;

    virtual void updateblock();
    virtual void seek(int64_t position);
    virtual int64_t size();

    // Copies up to count bytes; fewer when the file ends (the rest of dest is untouched).
    // The common small read that leaves bytes in the buffer is served inline.
    int32_t read(void* dest, int32_t count) {
        if (count > 0 && count < bufcount) {
            std::memcpy(dest, buffer + bufpos, static_cast<size_t>(count));
            bufpos += count;
            bufcount -= count;
            return count;
        }
        return readblocks(dest, count);
    }
    int32_t skip(int32_t count);
    int readbyte() {
        if (bufcount > 1) {
            --bufcount;
            return buffer[bufpos++];
        }
        return readlastbyte();
    }
    int peekbyte();

    uint8_t buffer[streambuffersize];
    int32_t bufpos = 0;
    uint8_t eof = 0;
    int32_t bufcount = 0;

  protected:
    bool isbase = true; // only a plain base object complains when it is freed

  private:
    int32_t readblocks(void* dest, int32_t count);
    int readlastbyte();
};

// Reads a file through the name layer. Throws fileerror when it cannot be opened.
class tinputfilestream : public tinputfile {
  public:
    explicit tinputfilestream(const std::string& filename);
    ~tinputfilestream() override;
    void updateblock() override;
    void seek(int64_t position) override;
    int64_t size() override;

    const std::string& path() const { return realpath; }

  private:
    FILE* filestream = nullptr;
    std::string realpath;
};

// Reads bytes held in memory (fuzzing, tests, side files already loaded).
class tinputmemory : public tinputfile {
  public:
    tinputmemory(const uint8_t* data, size_t length);
    void updateblock() override;
    void seek(int64_t position) override;
    int64_t size() override;

  private:
    const uint8_t* data;
    size_t length;
    size_t position = 0;
};

class toutputfile {
  public:
    toutputfile();
    virtual ~toutputfile();
    toutputfile(const toutputfile&) = delete;
    toutputfile& operator=(const toutputfile&) = delete;

    virtual void updateblock();
    virtual void dumpblock(const void* source, int32_t length);

    void write(const void* source, int32_t count);

    uint8_t buffer[streambuffersize];
    int32_t bufpos = 0;
    int32_t bufspace = streambuffersize;

  protected:
    bool isbase = true;
};

// Creates a new, empty temporary file with a short hidden name in the folder of finalpath
// (so a target name near the system's length limit still gets one, and renaming it to
// finalpath stays on one file system), opened for writing; its name goes to temppath. On
// failure, nullptr with errno set and temppath empty.
FILE* createtempbeside(const std::string& finalpath, std::string& temppath);

// Writes a file through the name layer. The bytes go to a temporary file beside the
// target, which takes the final name only when close() succeeds, so a failed or
// interrupted write never leaves a partial file under the real name. Throws fileerror.
class toutputfilestream : public toutputfile {
  public:
    explicit toutputfilestream(const std::string& filename);
    ~toutputfilestream() override; // closes when close() was not called; errors are lost
    void updateblock() override;
    void dumpblock(const void* source, int32_t length) override;

    // Flushes and gives the file its name; throws fileerror on failure.
    void close();
    // Drops everything written; the target is left as it was.
    void discard();
    // Overwrites bytes written earlier (a header completed last); later writes go on at the
    // end. Throws fileerror.
    void writeat(int64_t position, const void* source, int32_t length);

    const std::string& path() const { return finalpath; }

  private:
    FILE* filestream = nullptr;
    std::string finalpath;
    std::string temppath;
    int uncaught = 0;
};

// Collects the bytes in memory.
class toutputmemory : public toutputfile {
  public:
    toutputmemory();
    ~toutputmemory() override;
    void updateblock() override;
    void dumpblock(const void* source, int32_t length) override;
    // Everything written so far, the waiting bytes included.
    const std::vector<uint8_t>& bytes();

  private:
    std::vector<uint8_t> data;
};

} // namespace orx
