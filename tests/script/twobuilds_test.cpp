// Two builds at once, on two threads: each with its own host, its own folder for relative
// names and its own output, and each must give exactly the files and messages it gives when
// it runs alone. Run under ThreadSanitizer this also shows that the two share nothing.
#include "formats/png.h"
#include "image/host.h"
#include "image/names.h"
#include "image/picture.h"
#include "image/stream.h"
#include "script/build.h"
#include "script/buildstate.h"
#include "script/options.h"
#include "support/scriptbuild.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace orx;

namespace {

void drawnpng(const std::string& path, int32_t w, int32_t h, int seed) {
    picturerec p;
    allocpicture(p, w, h, RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p.rows[y][3 * x + c] =
                    static_cast<uint8_t>(x * (3 + c) + y * (5 + seed) + 40 * seed);
    toutputfilestream f(path);
    writepng(f, path, p);
    f.close();
    freepicture(p);
}

// One script in a folder of its own, its pictures beside it and named relative to it.
struct job {
    orxtest::tempdir dir;
    std::set<std::string> inputs;

    job(const std::string& script, const std::vector<std::string>& pictures, int seed) {
        for (size_t i = 0; i < pictures.size(); ++i)
            drawnpng(dir / pictures[i], 64 + 8 * seed, 48 + 4 * seed, seed + static_cast<int>(i));
        dir.write("job.scr", script);
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            inputs.insert(e.path().filename().string());
    }
};

struct outcome {
    buildresult result = buildresult::failed;
    int32_t frames = 0;
    std::vector<std::string> messages;
    int messagecount = 0;
    std::map<std::string, std::string> files; // what the build wrote, by name
};

// Builds the job's script and takes away what it wrote, so the job can be built again.
// `own` gives the build its host and folder in its own context, as the window does for its
// worker; otherwise they are installed on the thread, as the command line does.
outcome buildjob(const job& j, bool own) {
    outcome o;
    trecordinghost h;
    buildstate bs;
    buildsummary s;
    if (own) {
        bs.context.host = &h;
        bs.context.basefolder = j.dir.path.string();
        setdefaults(bs);
        ReadScriptFile(bs, j.dir / "job.scr");
        s = runbuild(bs);
    } else {
        thostscope scope(h);
        s = orxtest::buildscriptfile(bs, j.dir / "job.scr", j.dir.path.string());
    }
    o.result = s.result;
    o.frames = s.frameswritten;
    o.messages = h.messages;
    o.messagecount = h.messagecount;
    for (const auto& e : std::filesystem::directory_iterator(j.dir.path)) {
        const std::string name = e.path().filename().string();
        if (j.inputs.count(name)) continue;
        o.files[name] = j.dir.read(name);
        std::filesystem::remove(e.path());
    }
    return o;
}

// Runs every task on a thread of its own, all let go at once; false when they did not all
// end within the limit (the threads are then left to end on their own, holding everything
// they use, and the test fails instead of hanging).
bool runatonce(std::vector<std::function<void()>> tasks, std::chrono::seconds limit) {
    struct shared {
        std::mutex m;
        std::condition_variable cv;
        bool go = false;
        size_t done = 0;
    };
    auto st = std::make_shared<shared>();
    std::vector<std::thread> threads;
    for (auto& t : tasks)
        threads.emplace_back([st, t = std::move(t)] {
            {
                std::unique_lock<std::mutex> l(st->m);
                st->cv.wait(l, [&] { return st->go; });
            }
            t();
            std::lock_guard<std::mutex> l(st->m);
            ++st->done;
            st->cv.notify_all();
        });
    bool ended;
    {
        std::unique_lock<std::mutex> l(st->m);
        st->go = true;
        st->cv.notify_all();
        ended = st->cv.wait_for(l, limit, [&] { return st->done == threads.size(); });
    }
    for (auto& t : threads)
        if (ended)
            t.join();
        else
            t.detach();
    return ended;
}

void expectsame(const outcome& alone, const outcome& together, const char* which) {
    EXPECT_EQ(together.result, alone.result) << which;
    EXPECT_EQ(together.frames, alone.frames) << which;
    EXPECT_EQ(together.messages, alone.messages) << which;
    EXPECT_EQ(together.messagecount, alone.messagecount) << which;
    EXPECT_EQ(together.files.size(), alone.files.size()) << which;
    for (const auto& [name, bytes] : alone.files) {
        auto it = together.files.find(name);
        ASSERT_NE(it, together.files.end()) << which << ": " << name;
        EXPECT_TRUE(it->second == bytes) << which << ": " << name << " differs";
    }
}

} // namespace

TEST(TwoBuilds, OnTwoThreadsEachGivesWhatItGivesAlone) {
    for (bool own : {false, true}) {
        // Each job names a picture that is not there, and the same output name (out*) in
        // its own folder: a build that took the other's folder or host shows it.
        auto a = std::make_shared<job>("a.png\ngone.png\n/FADE 6\nb.png\n/P\n"
                                       "/OutputFormat PNG\n/OutputColor RGB\n",
                                       std::vector<std::string>{"a.png", "b.png"}, 1);
        auto b = std::make_shared<job>("c.png\nd.png\n/FADE 2\ne.png\nlost*.tga\n"
                                       "/OutputFormat FLIC\n/OutputColor CMap\n",
                                       std::vector<std::string>{"c.png", "d.png", "e.png"}, 2);
        const outcome alonea = buildjob(*a, own), aloneb = buildjob(*b, own);
        // The jobs say something and write something, or the comparison would prove little.
        ASSERT_FALSE(alonea.messages.empty());
        ASSERT_FALSE(aloneb.messages.empty());
        ASSERT_GT(alonea.frames, 1);
        ASSERT_GT(aloneb.frames, 1);
        ASSERT_NE(alonea.messages, aloneb.messages);
        for (int round = 0; round < 3; ++round) {
            auto ta = std::make_shared<outcome>(), tb = std::make_shared<outcome>();
            ASSERT_TRUE(runatonce({[a, ta, own] { *ta = buildjob(*a, own); },
                                   [b, tb, own] { *tb = buildjob(*b, own); }},
                                  std::chrono::seconds(120)))
                << "the builds did not end";
            expectsame(alonea, *ta, own ? "first, own context" : "first");
            expectsame(aloneb, *tb, own ? "second, own context" : "second");
        }
    }
}
