// Wall-clock timing for the ratios the benchmarks print: the best of a few runs, so that a
// moment of load on a shared machine spoils neither side of a ratio.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace orxbench {

inline double bestseconds(const std::function<void()>& f, int runs = 3) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace orxbench
