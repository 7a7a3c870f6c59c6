// Loads the FFmpeg side once per process. The handle and the table are configuration of
// the process, not state of a build: made once under std::call_once and never changed, so
// every thread of every build reads the same table.
#include "anim/ffmpegload.h"

#include "image/errors.h"
#include "image/names.h"
#include "image/status.h"
#include "image/stream.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace orx {

namespace {

namespace fs = std::filesystem;

constexpr tffmpeghost programcalls{showmessage,       statusline,        resolvepath,
                                   createtempbeside,  allocpicture,      freepicture,
                                   typebytesperpixel, typepaletteentries};

struct tloaded {
    void* handle = nullptr;
    const tffmpegcalls* calls = nullptr;
    std::string failure; // the message when calls is null
};

// Beside the program first, so that a build tree and an unpacked folder run their own; then
// the install folder as seen from the program's own folder, and as configured.
std::vector<fs::path> candidates() {
    std::vector<fs::path> paths;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        paths.push_back(self.parent_path() / ORX_FFMPEG_LIBRARY);
        paths.push_back(
            (self.parent_path() / ORX_FFMPEG_FROM_BINDIR / ORX_FFMPEG_LIBRARY).lexically_normal());
    }
    paths.push_back(fs::path(ORX_FFMPEG_INSTALLDIR) / ORX_FFMPEG_LIBRARY);
    return paths;
}

std::string loadfailure(const fs::path& path, const std::string& reason) {
    return "Cannot load file \"" + path.string() +
           "\", which AVI, GIF, APNG, MP4 and WebM files need. " + reason;
}

tloaded load() {
    tloaded l;
    const std::vector<fs::path> paths = candidates();
    for (size_t i = 0; i < paths.size(); ++i) {
        std::error_code ec;
        // A missing file is looked for further on; one that is there but does not load (its
        // FFmpeg libraries missing, say) is the one to report.
        if (!fs::exists(paths[i], ec) && i + 1 < paths.size()) continue;
        // Lazily bound, as the programs were when they linked FFmpeg: binding every symbol of
        // the hundred libraries now cost an AVI build a sixth of its time. The library is
        // linked with no symbol left undefined, and FFmpeg's names carry their versions.
        void* handle = dlopen(paths[i].c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            l.failure = loadfailure(paths[i], why ? why : "");
            return l;
        }
        auto entry = reinterpret_cast<ffmpegentry>(dlsym(handle, ffmpegentryname));
        const tffmpegstamp stamp = ffmpegstamp();
        const tffmpegcalls* calls = entry ? entry(&programcalls, &stamp) : nullptr;
        if (!calls) {
            dlclose(handle);
            l.failure = loadfailure(paths[i], "It belongs to another build of orx.");
            return l;
        }
        // Never closed: readers and writers made by the library may live until the process
        // ends.
        l.handle = handle;
        l.calls = calls;
        return l;
    }
    l.failure = loadfailure(ORX_FFMPEG_LIBRARY, "");
    return l;
}

struct tffmpeglibrary {
    std::once_flag once;
    tloaded loaded;
    std::atomic<const tffmpegcalls*> ready{nullptr};
};

tffmpeglibrary& library() {
    static tffmpeglibrary lib;
    return lib;
}

} // namespace

const tffmpegcalls& ffmpegcalls() {
    tffmpeglibrary& lib = library();
    std::call_once(lib.once, [&] {
        lib.loaded = load();
        lib.ready.store(lib.loaded.calls, std::memory_order_release);
    });
    if (!lib.loaded.calls) throw fileerror(lib.loaded.failure);
    return *lib.loaded.calls;
}

const tffmpegcalls* loadedffmpegcalls() {
    return library().ready.load(std::memory_order_acquire);
}

} // namespace orx
