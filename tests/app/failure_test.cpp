// The orx program when its output cannot be written and when it is told to stop: run as a
// child process, as a scheduler or a person would run it, with a limit on file sizes
// standing in for a full disk.
#include "anim/flicread.h"
#include "support/ffmpegflic.h"
#include "support/pictures.h"
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orxtest::slurp;

namespace {

struct child {
    pid_t pid = -1;
    int status = -1; // exit status, or -1 when it did not end normally
    bool signalled = false;
    bool ended = false;
    int raw = 0;
};

// True once the child has ended (it is reaped then, its status kept for finish()).
bool ended(child& c) {
    if (!c.ended && ::waitpid(c.pid, &c.raw, WNOHANG) == c.pid) c.ended = true;
    return c.ended;
}

// Starts orx in folder with the arguments; its output goes to folder/../out and
// folder/../err. fsize > 0 limits the size of every file it writes, and a write past the
// limit fails with EFBIG instead of ending the program, as on a full disk.
child start(const fs::path& folder, const std::vector<std::string>& args, rlim_t fsize = 0,
            const std::vector<std::string>& setenv = {}) {
    std::vector<std::string> all{ORX_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.insert(env.end(), setenv.begin(), setenv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = folder.string();
    const std::string out = (folder.parent_path() / "out").string();
    const std::string err = (folder.parent_path() / "err").string();

    child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        // Only calls that are safe between fork and exec.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (fsize > 0) {
            struct sigaction sa {};
            sa.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &sa, nullptr);
            rlimit lim{fsize, fsize};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return c;
}

// Waits for the child's end; past the deadline it is killed and the test fails.
void finish(child& c, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(c)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, &c.raw, 0);
            c.ended = true;
            ADD_FAILURE() << "orx did not end within " << limit.count() << " s";
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    c.status = WIFEXITED(c.raw) ? WEXITSTATUS(c.raw) : -1;
    c.signalled = WIFSIGNALED(c.raw);
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(folder)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Video packets of the first stream, as FFmpeg's demuxer counts them; -1 when it cannot
// open the file.
int avipackets(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    int n = 0;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++n;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    } else {
        n = -1;
    }
    avformat_close_input(&fmt);
    return n;
}

class Failure : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(work());
        fs::create_directories(work() / "out");
    }
    fs::path work() const { return dir.path / "work"; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(work() / name, std::ios::binary) << bytes;
    }
    std::string out() const { return slurp(dir.path / "out"); }
    std::string err() const { return slurp(dir.path / "err"); }

    orxtest::tempdir dir;
};

struct formatrow {
    const char* format;
    const char* failing; // the file whose writing meets the limit
    std::vector<std::string> kept;
};

const formatrow formats[] = {
    {"FLIC", "DEMO.FLT", {}},
    {"AVI", "demo.avi", {}},
    {"PNG", "demo0001.png", {"demo0000.png"}},
    {"TGA", "demo0001.TGA", {"demo0000.TGA"}},
    {"PCX", "DEMO0001.PCX", {"DEMO0000.PCX"}},
    {"JPG", "demo0001.jpg", {"demo0000.jpg"}},
};

} // namespace

// A full disk: the first frame is a solid picture that fits, the rest noise that does not.
// The build ends at the frame that failed, says which file and why, claims no output and
// leaves nothing half written.
TEST_F(Failure, AFullDiskEndsTheBuildAndClaimsNothing) {
    // Noise of 96 x 72 pixels takes more than the limit in every format, JPEG too.
    write("solid.tga", orxtest::tgafile(96, 72, 0));
    write("n1.tga", orxtest::tgafile(96, 72, 1));
    write("n2.tga", orxtest::tgafile(96, 72, 2));
    std::string pictures = "SOLID.TGA\n";
    for (int i = 0; i < 150; ++i) pictures += "N1.TGA\nN2.TGA\n";
    for (const auto& r : formats) {
        SCOPED_TRACE(r.format);
        fs::remove_all(work() / "out");
        fs::create_directories(work() / "out");
        write("s.scr", pictures + "/OutputFormat " + r.format +
                           "\n/OutputColor RGB\n/AVIFccHandler \"DIB \"\n/OutputFilePath out\n"
                           "/OutputFileName demo\n");
        child c = start(work(), {"build", "s.scr"}, 3000);
        finish(c);
        EXPECT_EQ(c.status, 2);
        EXPECT_TRUE(has(err(), "\"" + (work() / "out" / r.failing).string() + "\". File too large"))
            << err();
        EXPECT_FALSE(has(out(), "Output:")) << out();
        EXPECT_FALSE(has(out(), "Done")) << out();
        // Stopped at the frame that failed: the last frame was never made.
        EXPECT_FALSE(has(out(), " Frame 301 of 301:")) << out();
        EXPECT_EQ(names(work() / "out"), r.kept);
    }
}

// A folder that cannot take the output: a path under a plain file fails for every user,
// root too. The message names the file with its extension and the folder with "/".
TEST_F(Failure, AnOutputFolderThatCannotBeMadeIsNamedWithTheFile) {
    write("p.tga", orxtest::tgafile(8, 8, 1));
    write("plain", "not a folder");
    const std::pair<const char*, const char*> rows[] = {
        {"AVI", "demo.avi"},     {"PNG", "demo0000.png"}, {"TGA", "demo0000.TGA"},
        {"PCX", "DEMO0000.PCX"}, {"JPG", "demo0000.jpg"},
    };
    for (const auto& [format, file] : rows) {
        SCOPED_TRACE(format);
        write("s.scr",
              std::string("P.TGA\n/OutputFormat ") + format +
                  "\n/OutputColor RGB\n/OutputFilePath plain\\sub\n/OutputFileName demo\n");
        child c = start(work(), {"build", "s.scr"});
        finish(c);
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(err(), "Cannot create file \"" + (work() / "plain" / "sub" / file).string() +
                             "\". Not a directory\n");
        EXPECT_FALSE(has(out(), "Output:")) << out();
    }
}

// A folder without write permission: the writers' own messages, with the reason. Root may
// write anywhere, so this needs another user.
TEST_F(Failure, AFolderWithoutWritePermissionSaysWhy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into folders without write permission";
    write("p.tga", orxtest::tgafile(8, 8, 1));
    fs::permissions(work() / "out", fs::perms::owner_read | fs::perms::owner_exec);
    for (const auto& r : formats) {
        SCOPED_TRACE(r.format);
        write("s.scr", std::string("P.TGA\n/OutputFormat ") + r.format +
                           "\n/OutputColor RGB\n/OutputFilePath out\n/OutputFileName demo\n");
        child c = start(work(), {"build", "s.scr"});
        finish(c);
        EXPECT_EQ(c.status, 2);
        EXPECT_TRUE(has(err(), "Permission denied")) << err();
        EXPECT_TRUE(has(err(), (work() / "out").string() + "/")) << err();
        EXPECT_FALSE(has(out(), "Output:")) << out();
    }
    fs::permissions(work() / "out", fs::perms::owner_all);
}

// A name the file system refuses when the finished file takes it (the temporary beside it
// has a short name): the build fails and leaves no temporary.
TEST_F(Failure, AFinishedAnimationThatCannotTakeItsNameIsNotClaimed) {
    write("p.tga", orxtest::tgafile(8, 8, 1));
    const std::string name(300, 'a');
    for (const char* format : {"FLIC", "AVI"}) {
        SCOPED_TRACE(format);
        write("s.scr", std::string("P.TGA\nP.TGA\n/OutputFormat ") + format +
                           "\n/OutputColor RGB\n/OutputFilePath out\n/OutputFileName " + name +
                           "\n");
        child c = start(work(), {"build", "s.scr"});
        finish(c);
        EXPECT_EQ(c.status, 2);
        EXPECT_TRUE(has(err(), "File name too long")) << err();
        EXPECT_FALSE(has(out(), "Output:")) << out();
        EXPECT_FALSE(has(out(), "Done")) << out();
        EXPECT_TRUE(names(work() / "out").empty());
    }
}

// The Output line names the files the writers wrote, case and all: with both "Out" and
// "out" in the folder the PCX writer writes into the one the script names.
TEST_F(Failure, TheOutputLineNamesTheFilesWritten) {
    write("p.tga", orxtest::tgafile(8, 8, 1));
    fs::create_directories(work() / "Out");
    struct row {
        const char* format;
        std::string line;
    };
    const fs::path o = work() / "out";
    const row rows[] = {
        {"PCX", "Output: " + (o / "DEMO0000.PCX").string() + " ... DEMO0001.PCX (2 frames)"},
        {"TGA", "Output: " + (o / "demo0000.TGA").string() + " ... demo0001.TGA (2 frames)"},
        {"PNG", "Output: " + (o / "demo0000.png").string() + " ... demo0001.png (2 frames)"},
        {"AVI", "Output: " + (o / "demo.avi").string() + " (AVI file of 2 frames)"},
        // The FLIC writer upper-cases the whole name: either folder may be the one it finds.
        {"FLIC", " (FLIC file of 2 frames)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        write("s.scr", std::string("P.TGA\nP.TGA\n/OutputFormat ") + r.format +
                           "\n/OutputColor RGB\n/OutputFilePath out\n/OutputFileName demo\n");
        child c = start(work(), {"build", "s.scr"});
        finish(c);
        EXPECT_EQ(c.status, 0) << err();
        std::string line = r.line;
        if (std::string(r.format) == "FLIC") {
            const bool upper = fs::exists(work() / "Out" / "DEMO.FLT");
            EXPECT_NE(upper, fs::exists(o / "DEMO.FLT"));
            line = "Output: " + (work() / (upper ? "Out" : "out") / "DEMO.FLT").string() + line;
        }
        EXPECT_TRUE(has(out(), line + "\n")) << out();
    }
}

namespace {

// The temporary an animation is written to, while it is written.
bool growing(const fs::path& folder, uintmax_t bytes) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(".orx", 0) == 0 && fs::file_size(e.path(), ec) >= bytes && !ec) return true;
    }
    return false;
}

} // namespace

// SIGTERM, as a scheduler or a service manager sends it, ends a build as Ctrl-C does: after
// the frame in progress, with a valid file under its final name and no temporary left.
TEST_F(Failure, SignalsStopABuildWithAFinishedFile) {
    write("n1.tga", orxtest::tgafile(64, 48, 1));
    write("n2.tga", orxtest::tgafile(64, 48, 2));
    std::string pictures;
    for (int i = 0; i < 10000; ++i) pictures += "N1.TGA\nN2.TGA\n";
    struct row {
        const char* format;
        int signal;
        const char* file;
    };
    const row rows[] = {
        {"FLIC", SIGTERM, "DEMO.FLT"},
        {"AVI", SIGTERM, "demo.avi"},
        {"FLIC", SIGINT, "DEMO.FLT"},
        {"AVI", SIGINT, "demo.avi"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.format) + " " + strsignal(r.signal));
        fs::remove_all(work() / "out");
        fs::create_directories(work() / "out");
        write("s.scr", pictures + "/OutputFormat " + r.format +
                           "\n/OutputColor RGB\n/AVIFccHandler \"DIB \"\n/OutputFilePath out\n"
                           "/OutputFileName demo\n");
        child c = start(work(), {"build", "s.scr"});
        // A few frames in the file (the writers' buffers hold 64 KB at most).
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!growing(work() / "out", 200000) && std::chrono::steady_clock::now() < deadline &&
               !ended(c))
            std::this_thread::sleep_for(2ms);
        if (!growing(work() / "out", 200000)) {
            ::kill(c.pid, SIGKILL);
            finish(c);
            FAIL() << "no frames written within the limit: " << out() << err();
        }
        ::kill(c.pid, r.signal);
        finish(c);
        EXPECT_FALSE(c.signalled);
        EXPECT_EQ(c.status, 128 + r.signal) << err();
        EXPECT_EQ(names(work() / "out"), std::vector<std::string>{r.file});
        const std::string file = (work() / "out" / r.file).string();
        // The Output line tells how many frames the file holds; the file says the same.
        const std::string head = "Output: " + file + " (" + r.format + " file of ";
        const size_t at = out().find(head);
        ASSERT_NE(at, std::string::npos) << out();
        const int frames = std::atoi(out().c_str() + at + head.size());
        EXPECT_GT(frames, 10);
        EXPECT_LT(frames, 20000);
        if (std::string(r.format) == "AVI") {
            EXPECT_EQ(avipackets(file), frames);
        } else {
            EXPECT_EQ(orx::flicframecount(file), frames);
            std::string why;
            // FFmpeg yields the ring frame too.
            EXPECT_EQ(orxtest::ffmpegflicframes(file, &why).size(), static_cast<size_t>(frames) + 1)
                << why;
        }
    }
}

// The window under SIGTERM ends as Exit ends it, and does not die of the signal.
TEST_F(Failure, TheWindowEndsOnSigterm) {
    write("s.scr", "P.TGA\n");
    child c =
        start(work(), {"s.scr"}, 0,
              {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir.path / "cfg").string()});
    // Ready once the program catches SIGTERM (its mask of caught signals says so).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        std::ifstream st("/proc/" + std::to_string(c.pid) + "/status");
        std::string line;
        while (std::getline(st, line))
            if (line.rfind("SigCgt:", 0) == 0)
                ready = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        if (!ready && ended(c)) {
            if (WIFEXITED(c.raw) && WEXITSTATUS(c.raw) == 64) GTEST_SKIP() << "orx has no window";
            FAIL() << "the window ended before it was told to: " << err();
        }
        if (!ready) std::this_thread::sleep_for(5ms);
    }
    if (!ready) {
        ::kill(c.pid, SIGKILL);
        finish(c);
        FAIL() << "the window never took SIGTERM";
    }
    ::kill(c.pid, SIGTERM);
    finish(c, 60s);
    EXPECT_FALSE(c.signalled);
    EXPECT_EQ(c.status, 0) << err();
}
