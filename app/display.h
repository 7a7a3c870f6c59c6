// Whether the window has somewhere to open, asked before the window system is: without a
// display it would end the program with an abort and a message about plugins.
#pragma once

#include <cstdlib>

namespace orx {

inline bool hasdisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

inline constexpr const char* nodisplaytext =
    "orx: no display to open the window on (DISPLAY is not set);\n"
    "     to build without a window: orx build SCRIPT.SCR\n";

} // namespace orx
