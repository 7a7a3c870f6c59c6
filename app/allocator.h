// How the programs set up the C library's allocator before any thread starts.
#pragma once

#include <malloc.h>

namespace orx {

// A parallel build hands picture blocks and frame summaries from the thread that made them
// to the one that writes the frame, and every worker keeps its own pool of blocks: an arena
// per thread only holds memory that one thread freed and the others cannot use. One arena
// for the process keeps a build's peak memory nearer what it really holds, at no cost in
// time measured here; the small allocations stay in each thread's cache as before.
//
// A program that ends with its build also lets the heap grow in large steps and keeps what
// is freed: every step of the heap and every block mapped on its own waits for all the
// workers' page faults, which at the start of a build on fifteen cores left half of them
// idle. Blocks of 32 MiB and more are still mapped on their own and given back when freed.
inline void setupallocator(bool endswithbuild) {
    mallopt(M_ARENA_MAX, 1);
    if (!endswithbuild) return;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
}

} // namespace orx
