// FLIC input: the header queries used while a script is expanded and sized, and the frame
// reader used while frames are composed. The reader decodes on a worker thread of its own
// and keeps its file open between the frame requests of one build.
#pragma once

#include "anim/readers.h"
#include "image/picture.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orx {

// The header's frame count (without the ring frame), or the number of whole frames when
// the file ends or breaks off before that many; 0 for a file that is no FLIC. Given the
// build's readers, a file the reader cannot read or that holds fewer frames than its
// header says is told once per build. Throws fileerror when the file cannot be opened.
int32_t flicframecount(const std::string& filename, animreaders* told = nullptr);
// The header's size, or 0 x 0 for a file the reader would refuse: one that is no FLIC, or
// whose first frame is not whole, or whose picture is larger than its bytes can fill.
void flicdimensions(const std::string& filename, int32_t& width, int32_t& height);

// The destination becomes a copy of the decoded frame (0 = first frame).
void readflicframe(animreaders& readers, picturerec& dest, const std::string& filename,
                   int32_t frame);
// Ends the build's FLIC readers and forgets what was told of its files; harmless when none
// is open.
void closeflicreader(animreaders& readers);
// True when the build has FLIC readers to end: a frame read or a file told of since the
// last close.
bool flicreaderopen(const animreaders& readers);

class tFlic;

// Decodes frames for one reader while a request waits for them.
class TPlayThread {
  public:
    explicit TPlayThread(tFlic& reader);
    ~TPlayThread(); // waits for the thread, which ends once the reader's stop flag is set
    TPlayThread(const TPlayThread&) = delete;
    TPlayThread& operator=(const TPlayThread&) = delete;

    void Execute();

  private:
    tFlic& owner;
    std::thread thread;
};

// One open FLIC file with its decoded picture. The requesting thread and the worker hand
// the picture back and forth through the mode: the worker touches the reader's state only
// while the mode is seeking, the requester only while it is not. While paused the worker
// decodes the frame after the current one into a second picture, reading but not changing
// the current one; a request for any other frame waits until it is done and takes it over,
// since every way forward starts with that frame.
class tFlic : public topenreader {
  public:
    tFlic();
    ~tFlic() override;
    tFlic(const tFlic&) = delete;
    tFlic& operator=(const tFlic&) = delete;

    // The whole of one frame request (readflicframe). Given the build's readers, each
    // kind of fault of a file is told once per build.
    void readframe(picturerec& dest, const std::string& name, int32_t index,
                   animreaders* told = nullptr);

    // Opens the file and allocates the picture. False, after a message, when the file is
    // no FLIC it can read or its headers promise more than it holds; throws fileerror when
    // the file cannot be opened.
    bool openflic(const std::string& name);
    // Decodes the first frame.
    bool primeflic();
    // Starts the worker, paused.
    void startflic();
    // Has the worker decode forward to the frame number; false when decoding failed.
    bool seekflic(int32_t index);
    // Stops the worker, closes the file and frees the picture.
    void closeflic();
    // Reads and decodes the frame after the current one into the picture.
    bool decodenextframe();

    // Frames decoded since the reader was made, and the frame the picture holds.
    int64_t framesdecoded() const { return decodecount; }
    int32_t currentframenumber() const { return currentframe; }

    // A message for the person, told once per build and file under its key (a kind of
    // fault) when the key is not empty.
    struct message {
        std::string key, text;
    };

  private:
    friend class TPlayThread;
    enum class playmode : uint8_t { stopped, paused, seeking };

    enum class aheadstate : uint8_t { none, ready, failed };

    bool startfile(const std::string& name);
    void closefile();
    // Decodes the frame after frame into pic; frame becomes its number.
    bool decodeframe(picturerec& pic, int32_t& frame, std::vector<message>& messages);
    void decodechunks(picturerec& pic, int32_t frame, std::vector<message>& messages,
                      const uint8_t* data, size_t size, int chunkcount);
    // On the worker: the frame after the current one into ahead.
    void readahead();
    // Whether the frame after the current one can be decoded without starting afresh.
    bool canreadahead() const { return ring || currentframe + 1 < frames; }
    void tell(const message& m);
    void showpending();

    // The file and its header.
    std::string filename;
    int fd = -1;
    int64_t filesize = 0;
    int64_t filepos = 0;
    uint8_t header[128] = {};
    int32_t headerframes = 0;
    // The frames that can be read: the header's count, or the whole ones when the file
    // ends before them (why is in shortfall); ring when the ring frame follows them, so
    // that play can go on from the last frame to the second.
    int32_t frames = 0;
    bool ring = false;
    std::string shortfall;
    std::string refused; // the file, when it was refused in this build
    std::string walked;  // the file whose frames these are, and its size then
    int64_t walkedsize = -1;
    animreaders* told = nullptr;
    int64_t firstframe = 128;         // file offset of the first frame
    int64_t secondframe = 128;        // where play goes on after the ring frame
    std::vector<uint8_t> framebuffer; // the data of the frame decoded last
    int framechunks = 0;              // and its chunk count

    // Frame numbers: -1 before the first frame; the ring frame is headerframes.
    int32_t currentframe = -1;
    int32_t targetframe = 0;
    int64_t decodecount = 0;
    bool failed = false; // the worker stopped on a frame it could not decode

    picturerec picture;

    // Messages of decoding, shown by the requesting thread once the worker has paused:
    // a message box belongs to the thread that runs the front end.
    std::vector<message> pending;

    // The frame after the current one, with the messages of its decoding, once the worker
    // has read it ahead; the file position is then past it. Touched by the worker only
    // while aheadbusy, by the requester only while not.
    picturerec ahead;
    int32_t aheadframe = -1;
    aheadstate aheadstatus = aheadstate::none;
    std::vector<message> aheadpending;
    bool aheadlags = false; // ahead holds the frame before the current one
    bool wantahead = false; // under lock: the worker should read ahead when it can
    bool aheadbusy = false; // under lock: the worker is reading ahead

    std::mutex lock;
    std::condition_variable changed;
    std::atomic<playmode> mode{playmode::stopped};
    std::atomic<bool> stopflag{false};
    std::unique_ptr<TPlayThread> worker;
};

} // namespace orx
