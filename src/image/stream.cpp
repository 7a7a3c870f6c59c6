// The buffered streams: the abstract bases, the file-backed ones and the memory ones.
#include "image/stream.h"

#include "image/errors.h"
#include "image/host.h"
#include "image/names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace orx {

namespace {

// Moves bytes between callers and files or memory through a fixed buffer in each stream. A reader
// takes bytes at bufpos while bufcount lasts, and updateblock refills it; a writer adds bytes at
// bufpos while bufspace lasts, and updateblock empties it. The derived classes supply these block
// operations, and the base versions only show a message. File output gathers in a temporary file
// that close renames to the target.
void basemessage(const char* cls, const char* what, const char* kind = "procedure") {
    showmessage(std::string("Error: You can't use the base ") + cls + " class's " + what + " " +
                kind + ".  Use a derived class instead.");
}

} // namespace

tinputfile::tinputfile() = default;

// This runs at the end of derived objects too, so their constructors clear isbase to keep the
// message away.
tinputfile::~tinputfile() {
    if (isbase) basemessage("tinputfile", "free");
}

void tinputfile::updateblock() {
    basemessage("tinputfile", "updateblock");
}

void tinputfile::seek(int64_t) {
    basemessage("tinputfile", "seek");
}

int64_t tinputfile::size() {
    basemessage("tinputfile", "size", "function");
    return 0;
}

int32_t tinputfile::readblocks(void* dest, int32_t count) {
    auto* d = static_cast<uint8_t*>(dest);
    int32_t done = 0;
    while (count > 0) {
        int32_t n = std::min(count, bufcount);
        if (n > 0) {
            std::memcpy(d + done, buffer + bufpos, static_cast<size_t>(n));
            bufpos += n;
            bufcount -= n;
            done += n;
            count -= n;
        }
        // The refill comes as soon as the buffer is empty, so a read that takes exactly the last
        // 10 bytes returns 10 and already sets eof.
        if (bufcount == 0) updateblock();
        if (bufcount == 0) {
            eof = 1;
            break;
        }
    }
    return done;
}

// The loop of readblocks without the copy: skipped blocks are still loaded one after another, and
// the result is smaller than count when the data ends first.
int32_t tinputfile::skip(int32_t count) {
    int32_t done = 0;
    while (count > 0) {
        int32_t n = std::min(count, bufcount);
        bufpos += n;
        bufcount -= n;
        done += n;
        count -= n;
        if (bufcount == 0) updateblock();
        if (bufcount == 0) {
            eof = 1;
            break;
        }
    }
    return done;
}

// readbyte comes here with one buffered byte or none. At the end it returns 0, which only eof
// tells from a real zero byte.
int tinputfile::readlastbyte() {
    if (bufcount == 0) updateblock();
    if (bufcount == 0) {
        eof = 1;
        return 0;
    }
    int b = buffer[bufpos];
    ++bufpos;
    --bufcount;
    // Finding no more data here leaves eof clear; the next call sets it.
    if (bufcount == 0) updateblock();
    return b;
}

// Returns 0 at the end as well, but leaves eof alone and takes nothing from the buffer.
int tinputfile::peekbyte() {
    if (bufcount == 0) updateblock();
    if (bufcount == 0) return 0;
    return buffer[bufpos];
}

tinputfilestream::tinputfilestream(const std::string& filename) {
    // Cleared before anything can throw, because the base destructor runs even when this
    // constructor fails.
    isbase = false;
    realpath = resolvepath(filename);
    // Opened without waiting, so a pipe nobody writes to reads as empty instead of holding
    // the build forever; a folder is refused here, before it is read.
    const int fd = ::open(realpath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throwfileerror("Cannot open file", filename, errno);
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    else if (!(filestream = ::fdopen(fd, "rb")))
        err = errno;
    // An error here means fdopen gave no stream, so the descriptor is still ours to close
    // directly.
    if (err != 0) {
        ::close(fd);
        throwfileerror("Cannot open file", filename, err);
    }
    // The destructor does not run for a constructor that throws: close the file here.
    try {
        updateblock();
    } catch (...) {
        std::fclose(filestream);
        filestream = nullptr;
        throw;
    }
    eof = 0;
}

tinputfilestream::~tinputfilestream() {
    if (filestream) std::fclose(filestream);
}

void tinputfilestream::updateblock() {
    size_t n = std::fread(buffer, 1, sizeof buffer, filestream);
    if (n == 0 && std::ferror(filestream)) throwfileerror("Read error in file", realpath, errno);
    // A count of 0 is what the reading methods take for the end of the file.
    bufcount = static_cast<int32_t>(n);
    bufpos = 0;
}

void tinputfilestream::seek(int64_t position) {
    if (fseeko(filestream, static_cast<off_t>(position), SEEK_SET) != 0)
        throwfileerror("Seek error in file", realpath, errno);
    // The buffered bytes belong to the old position, so they are replaced at once.
    updateblock();
}

int64_t tinputfilestream::size() {
    // The file position lies behind the buffered block; restoring it lets the next refill go on
    // where the last one stopped.
    off_t here = ftello(filestream);
    fseeko(filestream, 0, SEEK_END);
    off_t end = ftello(filestream);
    fseeko(filestream, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<int64_t>(end);
}

// The bytes are not copied, so they must outlive the stream.
tinputmemory::tinputmemory(const uint8_t* d, size_t n) : data(d), length(n) {
    isbase = false;
    updateblock();
    eof = 0;
}

void tinputmemory::updateblock() {
    // The inner min keeps the unsigned subtraction from wrapping. With 100000 bytes the refills
    // bring 65536, then 34464, then 0.
    size_t n = std::min(length - std::min(position, length), sizeof buffer);
    if (n) std::memcpy(buffer, data + position, n);
    position += n;
    bufcount = static_cast<int32_t>(n);
    bufpos = 0;
}

void tinputmemory::seek(int64_t p) {
    // A negative position becomes 0 and one past the end becomes length, where the refill finds
    // nothing.
    position =
        p < 0 ? 0 : static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(p), length));
    updateblock();
}

int64_t tinputmemory::size() {
    return static_cast<int64_t>(length);
}

toutputfile::toutputfile() = default;

toutputfile::~toutputfile() {
    if (isbase) basemessage("toutputfile", "free");
}

void toutputfile::updateblock() {
    basemessage("toutputfile", "updateblock");
}

void toutputfile::dumpblock(const void*, int32_t) {
    basemessage("toutputfile", "dumpblock");
}

void toutputfile::write(const void* source, int32_t count) {
    const auto* s = static_cast<const uint8_t*>(source);
    // A block of at least the buffer's size skips the buffer; the waiting bytes go out first to
    // keep the order.
    if (count >= streambuffersize) {
        updateblock();
        dumpblock(s, count);
        return;
    }
    while (count > 0) {
        int32_t n = std::min(count, bufspace);
        // The base class cannot empty its buffer: the rest is dropped rather than looping.
        if (n <= 0) break;
        std::memcpy(buffer + bufpos, s, static_cast<size_t>(n));
        bufpos += n;
        bufspace -= n;
        count -= n;
        s += n;
        // Emptying a full buffer at once leaves room for the next write. With 65000 bytes waiting,
        // a write of 1000 puts in 536, flushes, then puts in the other 464.
        if (bufspace == 0) updateblock();
    }
}

FILE* createtempbeside(const std::string& finalpath, std::string& temppath) {
    const size_t slash = finalpath.rfind('/');
    // The slash stays in, so "out/a.png" gives "out/"; a bare name gives an empty folder and thus
    // the current directory.
    const std::string folder = slash == std::string::npos ? "" : finalpath.substr(0, slash + 1);
    std::random_device rd;
    FILE* made = nullptr;
    for (int attempt = 0; attempt < 8 && !made; ++attempt) {
        temppath = folder + ".orx" + std::to_string(rd() % 1000000) + ".tmp";
        // The x makes fopen fail when the name exists, so another file is never overwritten.
        made = std::fopen(temppath.c_str(), "wbx");
        // Only a name already taken is worth another try, up to eight in all.
        if (!made && errno != EEXIST) break;
    }
    if (!made) {
        const int err = errno;
        temppath.clear();
        errno = err;
    }
    return made;
}

toutputfilestream::toutputfilestream(const std::string& filename)
    : uncaught(std::uncaught_exceptions()) {
    isbase = false;
    finalpath = resolvepath(filename);
    filestream = createtempbeside(finalpath, temppath);
    // The message names the file as the system would have: folders found, "/" between them.
    if (!filestream) throwfileerror("Cannot create file", finalpath, errno);
}

toutputfilestream::~toutputfilestream() {
    if (!filestream) return;
    // More exceptions in flight than at construction mean this one is unwinding the stream's
    // owner, so the unfinished output is dropped. Comparing with the stored count, not zero, lets
    // a stream made during an earlier unwinding still finish.
    if (std::uncaught_exceptions() > uncaught) {
        discard();
        return;
    }
    try {
        close();
    } catch (const fileerror& e) {
        // An exception must not leave a destructor, so the failure is shown instead.
        showmessage(e.what());
    }
}

void toutputfilestream::updateblock() {
    if (bufpos > 0) {
        if (std::fwrite(buffer, 1, static_cast<size_t>(bufpos), filestream) !=
            static_cast<size_t>(bufpos))
            throwfileerror("Write error in file", finalpath, errno);
    }
    bufpos = 0;
    bufspace = streambuffersize;
}

// Writes straight to the file, so a caller must empty the buffer first, as write does.
void toutputfilestream::dumpblock(const void* source, int32_t length) {
    if (std::fwrite(source, 1, static_cast<size_t>(length), filestream) !=
        static_cast<size_t>(length))
        throwfileerror("Write error in file", finalpath, errno);
}

void toutputfilestream::close() {
    // A second close, or one after discard, does nothing.
    if (!filestream) return;
    try {
        updateblock();
    } catch (...) {
        discard();
        throw;
    }
    FILE* f = filestream;
    // fclose gives up the stream even when it fails, so the pointer is cleared first and the
    // destructor cannot close it again.
    filestream = nullptr;
    // The C library may still hold bytes that it writes only now, so a full disk can show up here;
    // the rename has to wait for this result.
    if (std::fclose(f) != 0) {
        int err = errno;
        ::unlink(temppath.c_str());
        throwfileerror("Write error in file", finalpath, err);
    }
    // rename replaces an existing target in one step, so its name leads to the old file or the
    // complete new one.
    if (std::rename(temppath.c_str(), finalpath.c_str()) != 0) {
        int err = errno;
        ::unlink(temppath.c_str());
        throwfileerror("Cannot create file", finalpath, err);
    }
}

void toutputfilestream::discard() {
    if (!filestream) return;
    std::fclose(filestream);
    filestream = nullptr;
    ::unlink(temppath.c_str());
}

void toutputfilestream::writeat(int64_t position, const void* source, int32_t length) {
    if (!filestream) throwfileerror("Write error in file", finalpath, EBADF);
    // The waiting bytes belong at the end of the file, so they must go out before the position
    // moves back.
    updateblock();
    if (fseeko(filestream, static_cast<off_t>(position), SEEK_SET) != 0 ||
        std::fwrite(source, 1, static_cast<size_t>(length), filestream) !=
            static_cast<size_t>(length) ||
        fseeko(filestream, 0, SEEK_END) != 0)
        throwfileerror("Write error in file", finalpath, errno);
}

toutputmemory::toutputmemory() {
    isbase = false;
}

toutputmemory::~toutputmemory() = default;

void toutputmemory::updateblock() {
    // The buffer holds bufpos valid bytes; a call with none waiting adds nothing, so bytes can be
    // called repeatedly.
    data.insert(data.end(), buffer, buffer + bufpos);
    bufpos = 0;
    bufspace = streambuffersize;
}

void toutputmemory::dumpblock(const void* source, int32_t length) {
    const auto* s = static_cast<const uint8_t*>(source);
    data.insert(data.end(), s, s + length);
}

// Flushes first. The reference is to the stream's own vector, so it ends with the stream and its
// contents grow with later writes.
const std::vector<uint8_t>& toutputmemory::bytes() {
    updateblock();
    return data;
}

} // namespace orx
