// Parsing a large script over a large folder: the cost per picture entry, and the
// directory search against a plain listing of the same folder.
#include "image/names.h"
#include "script/parser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int filecount = 10000;

// A folder of 10,000 pictures, made once for the whole run; half the names in lower case.
const fs::path& folder() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/orx_parse_bench_XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        fs::path d = tmpl;
        char name[32];
        for (int i = 0; i < filecount; ++i) {
            std::snprintf(name, sizeof name, i % 2 ? "pic%05d.tga" : "PIC%05d.TGA", i);
            std::ofstream(d / name) << 'x';
        }
        // The cleanup runs after the statics are gone, so it keeps its own copy.
        static const fs::path* keep = new fs::path(d);
        std::atexit([] { fs::remove_all(*keep); });
        return d;
    }();
    return dir;
}

void BM_ParseFiftyLayersOfFourGroups(benchmark::State& state) {
    orx::setbasefolder(folder().string());
    orx::buildstate bs;
    for (int l = 0; l < 50; ++l) {
        for (int g = 0; g < 4; ++g) {
            if (g) bs.editor.lines.push_back("/CH");
            bs.editor.lines.push_back(state.range(0) ? "/-" : "/+");
            bs.editor.lines.push_back("PIC*");
        }
        if (l < 49) bs.editor.lines.push_back("/L");
    }
    int64_t entries = 0;
    for (auto _ : state) {
        orx::parse(bs);
        entries = 0;
        for (int l = 0; l <= bs.scene.layerindex; ++l)
            for (const auto& g : bs.layer(l).channels) entries += g.count;
        benchmark::DoNotOptimize(bs.framecount);
    }
    if (entries != 50 * 4 * filecount) state.SkipWithError("not every file became an entry");
    state.SetItemsProcessed(state.iterations() * entries);
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(state.iterations() * entries),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    orx::setbasefolder("");
}
BENCHMARK(BM_ParseFiftyLayersOfFourGroups)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("descending")
    ->Unit(benchmark::kMillisecond);

// findfiles matches a wildcard without regard to case and looks at each entry's type; the
// plain listing only reads names. The ratio is what the name layer costs.
void BM_FindFilesAgainstDirectoryListing(benchmark::State& state) {
    const std::string pattern = folder().string() + "/pic*.TGA";
    double search = 0, listing = 0;
    size_t found = 0, listed = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto matches = orx::findfiles(pattern);
        auto t1 = std::chrono::steady_clock::now();
        listed = 0;
        for (const auto& e : fs::directory_iterator(folder())) {
            benchmark::DoNotOptimize(e.path());
            ++listed;
        }
        auto t2 = std::chrono::steady_clock::now();
        found = matches.size();
        search += std::chrono::duration<double>(t1 - t0).count();
        listing += std::chrono::duration<double>(t2 - t1).count();
    }
    if (found != filecount || listed != filecount) state.SkipWithError("folder not fully listed");
    state.counters["findfiles_ms"] = 1000 * search / static_cast<double>(state.iterations());
    state.counters["listing_ms"] = 1000 * listing / static_cast<double>(state.iterations());
    state.counters["ratio"] = search / listing;
}
BENCHMARK(BM_FindFilesAgainstDirectoryListing)->Unit(benchmark::kMillisecond);

} // namespace
