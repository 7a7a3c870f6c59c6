// orx-window: the main window, a program of its own so that the command line loads no
// window system. orx becomes it for no arguments or a script name; it takes the same.
#include "allocator.h"
#include "display.h"

#include "ui/runwindow.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

int main(int argc, char** argv) {
    orx::setupallocator(false);
    if (argc > 2) {
        std::fputs("usage: orx-window [SCRIPT.SCR]\n", stderr);
        return 64;
    }
    if (!orx::hasdisplay()) {
        std::fputs(orx::nodisplaytext, stderr);
        return 2;
    }
    try {
        return orx::runwindow(argc, argv, argc == 2 ? std::string(argv[1]) : std::string());
    } catch (const std::bad_alloc&) {
        std::fputs("orx: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orx: %s\n", e.what());
    }
    return 2;
}
