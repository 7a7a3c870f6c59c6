// How the programs set up the C library's allocator before any thread starts.
#pragma once

#include <malloc.h>

namespace orx {

// A parallel build hands picture blocks and frame summaries from the thread that made them
// to the one that writes the frame, and every worker keeps its own pool of blocks: an arena
// per thread only holds memory that one thread freed and the others cannot use. One arena
// for the process keeps a build's peak memory nearer what it really holds, at no cost in
// time measured here; the small allocations stay in each thread's cache as before.
inline void useonearena() {
    mallopt(M_ARENA_MAX, 1);
}

} // namespace orx
