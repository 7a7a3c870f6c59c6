// Status lines: one line per long operation, its percentage rewritten in place at most
// every 500 ms and only when it grows. Every progress call lets the front end handle
// pending input, which is how Exit reaches a running build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orx {

void progressbegin(const std::string& label);
void progress(int64_t done, int64_t total);
void progressend();
void statusline(const std::string& text);

// The millisecond tick counter the 500 ms rule reads; tests put in their own clock.
uint32_t tickcount();
void settickcounter(std::function<uint32_t()> counter);

} // namespace orx
