// The peer of every benchmark: FFmpeg doing the same job on one core in the same run, so
// each figure is printed as a ratio that holds up on a busy machine. Commands run as
// child processes; their CPU time (user + system) is what is compared.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace orxbench {

struct childcost {
    bool ok = false;
    double cpu = 0;    // seconds of user and system time
    double wall = 0;   // seconds
    long maxrsskb = 0; // peak resident memory
};

// Runs command through the shell, on the given cores when there are any.
inline childcost runchild(const std::string& command, const std::vector<int>& cpus = {}) {
    childcost c;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid < 0) return c;
    if (pid == 0) {
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int k : cpus) CPU_SET(k, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid) return c;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    c.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
            ru.ru_stime.tv_usec * 1e-6;
    c.wall = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    c.maxrsskb = ru.ru_maxrss;
    return c;
}

inline bool haveffmpeg() {
    static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return have;
}

// FFmpeg held to one thread everywhere it would start more.
inline std::string ffmpeg() {
    return "ffmpeg -hide_banner -nostdin -v error -threads 1 -filter_threads 1 "
           "-filter_complex_threads 1 ";
}

// Seconds of CPU one frame of a filter costs FFmpeg: the run of `graph` less the run of
// `baseline` (the same sources, passed through untouched), over `frames` frames. Sources
// are made inside the graph, so the one-thread options hold for all of it. Negative when
// FFmpeg is missing or fails.
inline double ffmpegfilterseconds(const std::string& graph, const std::string& baseline,
                                  int frames) {
    if (!haveffmpeg()) return -1;
    const std::string tail = " -frames:v " + std::to_string(frames) + " -f null - 2>/dev/null";
    double best = -1;
    // The smallest of three differences: other work on the machine only ever adds time.
    for (int k = 0; k < 3; ++k) {
        const childcost with = runchild(ffmpeg() + "-filter_complex \"" + graph + "\"" + tail);
        const childcost without =
            runchild(ffmpeg() + "-filter_complex \"" + baseline + "\"" + tail);
        if (!with.ok || !without.ok) return -1;
        const double d = (with.cpu - without.cpu) / frames;
        if (best < 0 || d < best) best = d;
    }
    return best;
}

} // namespace orxbench
