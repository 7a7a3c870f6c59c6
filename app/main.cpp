// The orx command line: builds a script without a window, or shows what its parse yields.
#include "consolehost.h"

#include "formats/registry.h"
#include "image/errors.h"
#include "image/names.h"
#include "script/build.h"
#include "script/options.h"
#include "script/parsejson.h"
#ifdef ORX_WINDOW
#include "ui/runwindow.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orx;

namespace {

enum exitstatus {
    exitclean = 0,       // ran, no message shown
    exitmessages = 1,    // ran, at least one message shown
    exitfailed = 2,      // a fatal message, or a file or conversion error ended the command
    exitusage = 64,      // wrong usage
    exitsignalled = 128, // + the signal that stopped the build (130 Ctrl-C, 143 SIGTERM)
};

const char* const usage = "usage: orx [SCRIPT.SCR]\n"
                          "       orx build SCRIPT.SCR\n"
                          "       orx parse SCRIPT.SCR [--tracks]\n"
                          "       orx --help | --version\n";

const char* const help =
    "orx builds animations and numbered picture sequences from a script.\n"
    "\n"
    "Commands:\n"
    "  orx [SCRIPT.SCR]\n"
    "      Opens the window, with the script when one is named (otherwise with the\n"
    "      script edited last).\n"
    "  orx build SCRIPT.SCR\n"
    "      Loads the script with its output options (settings the file does not give\n"
    "      keep their defaults) and builds it. Relative names in the script are taken\n"
    "      from the script's folder. On a terminal the status lines are shown as they\n"
    "      change; otherwise the final status lines are printed when the build ends,\n"
    "      followed by a line telling where the output went. Messages go to standard\n"
    "      error, one line each. Ctrl-C or SIGTERM stops the build after the current\n"
    "      frame (what was written stays valid); a second one ends the program at once.\n"
    "      A file that cannot be written ends the build; no file of it is left.\n"
    "  orx parse SCRIPT.SCR [--tracks]\n"
    "      Loads the script as build does, parses it and prints the layer table as one\n"
    "      JSON object on standard output. With --tracks, every layer also lists the\n"
    "      per-frame values of its animated tracks. The format is described in\n"
    "      docs/parse-json.md.\n"
    "  orx --help       this text\n"
    "  orx --version    the version\n"
    "\n"
    "Exit status:\n"
    "  0    the command ran and showed no message\n"
    "  1    the command ran and showed at least one message\n"
    "  2    a fatal message asked the program to end, or a file or conversion error\n"
    "       (a missing script, a bad number in an option line, an output folder that\n"
    "       does not exist, an output file that could not be written: a full disk)\n"
    "       ended the command, or there was no display for the window\n"
    "  64   wrong usage\n"
    "  130  the build was stopped with Ctrl-C (SIGINT)\n"
    "  143  the build was stopped with SIGTERM\n";

int statusof(const thost& h, bool failed, bool interrupted) {
    if (failed || h.terminaterequested) return exitfailed;
    if (interrupted) return exitsignalled + (interruptsignal() != 0 ? interruptsignal() : SIGINT);
    return h.messagecount > 0 ? exitmessages : exitclean;
}

// Loads the script as Open does: defaults first, then the file; its folder becomes the
// base of relative names. False (after the message) when it cannot be read.
bool loadscript(buildstate& bs, const std::string& script) {
    setdefaults(bs);
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(script, ec);
    const std::string file = ec ? script : p.lexically_normal().string();
    try {
        ReadScriptFile(bs, file);
    } catch (const fileerror& e) {
        showmessage(e.what());
        return false;
    } catch (const converterror& e) {
        showmessage(e.what());
        return false;
    }
    setbasefolder(extractfilepath(resolvepath(file)));
    return true;
}

// Where the output went: the files as their writers named them, the first and the last.
std::string outputline(const buildsummary& s) {
    if (s.frameswritten == 0) {
        if (!hasanimationwriter(s.format) && !haspicturewriter(s.format))
            return "No output written: the output format has no writer.";
        return "No output written.";
    }
    const std::string frames =
        std::to_string(s.frameswritten) + (s.frameswritten == 1 ? " frame" : " frames");
    if (hasanimationwriter(s.format))
        return "Output: " + (s.animationfile.empty() ? s.firstname : s.animationfile) + " (" +
               std::string(formatofcode(s.format)->keyword) + " file of " + frames + ")";
    if (s.frameswritten == 1) return "Output: " + s.firstname;
    return "Output: " + s.firstname + " ... " + extractfilename(s.lastname) + " (" + frames + ")";
}

int commandbuild(const std::string& script) {
    const statusdisplay display =
        ::isatty(STDOUT_FILENO) ? statusdisplay::live : statusdisplay::atend;
    tconsolehost con(stdout, stderr, display);
    thostscope scope(con);
    buildstate bs;
    if (!loadscript(bs, script)) return statusof(con, true, false);
    installinterrupthandler(con);
    buildsummary s = runbuild(bs);
    removeinterrupthandler();
    con.finish();
    // After a writer failed nothing is claimed: what it was writing is gone, and the build
    // did not run to its end.
    if (!s.writefailed && (s.result == buildresult::done || s.result == buildresult::stopped ||
                           (s.result == buildresult::failed && s.frameswritten > 0))) {
        std::printf("%s\n", outputline(s).c_str());
        std::fflush(stdout);
    }
    return statusof(con, s.result == buildresult::failed, s.result == buildresult::stopped);
}

int commandparse(const std::string& script, bool tracks) {
    tconsolehost con(stdout, stderr, statusdisplay::hidden);
    thostscope scope(con);
    buildstate bs;
    if (!loadscript(bs, script)) return statusof(con, true, false);
    buildhooks hooks = realbuildhooks();
    bool failed = false;
    try {
        if (parseforbuild(bs, hooks)) {
            if (tracks && bs.framecount > 0) {
                for (int32_t i = 0; i <= bs.scene.layerindex && i < maxlayers; ++i) {
                    if (!bs.scene.layers[static_cast<size_t>(i)]) continue;
                    layertype& L = bs.layer(i);
                    for (tsplinedval* t : {&L.location, &L.rotation, &L.scale})
                        if (!t->getkeys().empty()) t->calculate(bs.framecount);
                }
            }
            std::printf("%s\n", parseresultjson(bs, tracks).c_str());
            std::fflush(stdout);
        }
    } catch (const fileerror& e) {
        showmessage(e.what());
        failed = true;
    } catch (const converterror& e) {
        showmessage(e.what());
        failed = true;
    }
    if (hooks.closereaders) hooks.closereaders(bs);
    con.finish();
    return statusof(con, failed, false);
}

int wrongusage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "orx: %s\n", why.c_str());
    std::fputs(usage, stderr);
    return exitusage;
}

bool endswithscr(const std::string& name) {
    return name.size() > 4 && uppercase(name.substr(name.size() - 4)) == ".SCR";
}

// The window is for no arguments or one script name; every command line that names a
// command, an option or anything else stays on the path that loads no window system.
bool opensthewindow(const std::vector<std::string>& args) {
    if (args.empty()) return true;
    if (args.size() != 1) return false;
    const std::string& a = args[0];
    if (a.empty() || a[0] == '-' || a == "build" || a == "parse") return false;
    return endswithscr(a) || std::filesystem::is_regular_file(a);
}

#ifdef ORX_WINDOW
// Checked before the window system is asked: without this it would end the program with
// an abort and a message about plugins.
bool hasdisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}
#endif

int window(int& argc, char** argv, const std::vector<std::string>& args) {
#ifdef ORX_WINDOW
    if (!hasdisplay()) {
        std::fputs("orx: no display to open the window on (DISPLAY is not set);\n"
                   "     to build without a window: orx build SCRIPT.SCR\n",
                   stderr);
        return exitfailed;
    }
    return runwindow(argc, argv, args.empty() ? std::string() : args[0]);
#else
    (void)argc;
    (void)argv;
    (void)args;
    return wrongusage("this orx was built without its window");
#endif
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) return wrongusage("");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        if (args.size() != 1) return wrongusage("--help takes no arguments");
        std::fputs(usage, stdout);
        std::fputs("\n", stdout);
        std::fputs(help, stdout);
        return exitclean;
    }
    if (command == "--version") {
        if (args.size() != 1) return wrongusage("--version takes no arguments");
        std::printf("orx %s\n", ORX_VERSION);
        return exitclean;
    }
    if (command == "build") {
        if (args.size() != 2) return wrongusage("build takes one script file");
        return commandbuild(args[1]);
    }
    if (command == "parse") {
        bool tracks = false;
        std::vector<std::string> files;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--tracks")
                tracks = true;
            else if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0)
                return wrongusage("unknown option " + args[i]);
            else
                files.push_back(args[i]);
        }
        if (files.size() != 1) return wrongusage("parse takes one script file");
        return commandparse(files[0], tracks);
    }
    return wrongusage("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (opensthewindow(args)) return window(argc, argv, args);
        return run(args);
    } catch (const std::bad_alloc&) {
        std::fputs("orx: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orx: %s\n", e.what());
    }
    return exitfailed;
}
