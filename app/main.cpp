// The orx command line: builds a script (or some frames of it) without a window, or shows
// what its parse yields. It links no window system: the window is a second program,
// orx-window, that this one becomes when asked for it.
#include "allocator.h"
#include "consolehost.h"
#include "display.h"

#include "formats/registry.h"
#include "image/errors.h"
#include "image/names.h"
#include "script/build.h"
#include "script/options.h"
#include "script/parsejson.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orx;

namespace {

// commandbuild, commandframes and commandparse get their code from statusof, wrong command lines
// get theirs from wrongusage. exitsignalled is a base that a signal number is added to, not a
// status returned by itself.
enum exitstatus {
    exitclean = 0,       // ran, no message shown
    exitmessages = 1,    // ran, at least one message shown
    exitfailed = 2,      // a fatal message, or a file or conversion error ended the command
    exitusage = 64,      // wrong usage
    exitsignalled = 128, // + the signal that stopped the build (130 Ctrl-C, 143 SIGTERM)
};

// Goes to standard output for --help and to standard error when wrongusage reports a mistake.
const char* const usage = "usage: orx [SCRIPT.SCR]\n"
                          "       orx build [-j N] [--frames A-B[:STEP]] SCRIPT.SCR\n"
                          "       orx frames [--size | --kind | --files | --options] SCRIPT.SCR\n"
                          "       orx parse SCRIPT.SCR [--tracks]\n"
                          "       orx --help | --version\n";

// Ends with an empty line because run prints the list of output formats straight after it, then
// exithelp.
const char* const help =
    "orx builds animations and numbered picture sequences from a script.\n"
    "\n"
    "Commands:\n"
    "  orx [SCRIPT.SCR]\n"
    "      Opens the window, with the script when one is named (otherwise with the\n"
    "      script edited last).\n"
    "  orx build [-j N] [--frames A-B[:STEP]] SCRIPT.SCR\n"
    "      Loads the script with its output options (settings the file does not give\n"
    "      keep their defaults) and builds it. Relative names in the script are taken\n"
    "      from the script's folder. On a terminal the status lines are shown as they\n"
    "      change, with the frames done and the rate; otherwise the final status lines\n"
    "      are printed when the build ends, followed by a line telling where the output\n"
    "      went. Messages go to standard error, one line each. Ctrl-C or SIGTERM stops\n"
    "      the build after the current frame (what was written stays valid); a second\n"
    "      one ends the program at once. A file that cannot be written ends the build;\n"
    "      no file of it is left.\n"
    "      -j N      compose with N workers (default: every core orx may use)\n"
    "      --frames A-B[:STEP]\n"
    "                write only frames A to B (counted from 0, as the output files are\n"
    "                numbered), every STEP-th: exactly the files the whole build writes\n"
    "                for them. For picture sequences only: an animation is split by\n"
    "                building its frames as a PNG sequence in parts and the animation\n"
    "                from that sequence at the end (docs/farm.md).\n"
    "  orx frames [--size | --kind | --files | --options] SCRIPT.SCR\n"
    "      Parses the script as build does and prints the number of frames it builds.\n"
    "      --size   the width and height every frame gets (\"0 0\" when each picture\n"
    "               of a sequence keeps its own)\n"
    "      --kind   \"sequence\", \"animation\" or \"none\" (a format without writer)\n"
    "      --files  the file each frame of a picture sequence is written to, one a line\n"
    "      --options  the output options as option lines, as a save writes them (the\n"
    "               output format as the script's lines leave it)\n"
    "  orx parse SCRIPT.SCR [--tracks]\n"
    "      Loads the script as build does, parses it and prints the layer table as one\n"
    "      JSON object on standard output. With --tracks, every layer also lists the\n"
    "      per-frame values of its animated tracks. The format is described in\n"
    "      docs/parse-json.md.\n"
    "  orx --help       this text\n"
    "  orx --version    the version\n"
    "\n";

const char* const exithelp =
    "Exit status:\n"
    "  0    the command ran and showed no message\n"
    "  1    the command ran and showed at least one message\n"
    "  2    a fatal message asked the program to end, or a file or conversion error\n"
    "       (a missing script, a bad number in an option line, an output folder that\n"
    "       does not exist, an output file that could not be written: a full disk)\n"
    "       ended the command, or there was no display for the window; --frames\n"
    "       outside the script's frames or on an animation\n"
    "  64   wrong usage\n"
    "  130  the build was stopped with Ctrl-C (SIGINT)\n"
    "  143  the build was stopped with SIGTERM\n";

// The output formats as the registry names them, wrapped to the help text's width.
std::string outputformatshelp() {
    // text collects the finished lines while line is the one being filled, so the last line still
    // has to be added after the loop.
    std::string text, line = "Output formats (/OutputFormat word, /F switch):";
    const char* separator = " ";
    for (const formatrow& f : formatregistry) {
        if (f.writer == writerkind::none || f.keyword.empty()) continue;
        const std::string item = std::string(f.keyword) + " (/F" + std::string(f.fswitch) + ")";
        // The 2 is the widest separator, ", ". No line passes 78 columns through an added item;
        // the comma or semicolon that closes it may be the 79th.
        if (line.size() + 2 + item.size() > 78) {
            text += line + ",\n";
            // One space here and one from the separator make the two-space indent of a continued
            // line. The next item puts the separator back to ", ".
            line = " ";
            separator = " ";
        }
        line += separator + item;
        separator = ", ";
    }
    return text + line + ";\n  their options are listed in docs/formats.md.\n\n";
}

// The order of the tests is the precedence: a failure hides an interrupt, and an interrupt hides
// the messages shown. A build stopped by Ctrl-C that also showed a message therefore returns 130,
// not 1.
int statusof(const thost& h, bool failed, bool interrupted) {
    if (failed || h.terminaterequested) return exitfailed;
    // SIGINT is 2 and SIGTERM is 15, which gives 130 and 143. A build that was stopped without a
    // recorded signal is reported as if by Ctrl-C.
    if (interrupted) return exitsignalled + (interruptsignal() != 0 ? interruptsignal() : SIGINT);
    return h.messagecount > 0 ? exitmessages : exitclean;
}

// Loads the script as Open does: defaults first, then the file; its folder becomes the
// base of relative names. False (after the message) when it cannot be read.
bool loadscript(buildstate& bs, const std::string& script) {
    setdefaults(bs);
    std::error_code ec;
    // The error_code form does not throw on a file system error; the name is then used as it was
    // typed. Normalising works on the text alone: /a/b/../c.scr becomes /a/c.scr without a look at
    // the disk.
    std::filesystem::path p = std::filesystem::absolute(script, ec);
    const std::string file = ec ? script : p.lexically_normal().string();
    try {
        // Both kinds of error become a message on the current host, so a caller must have a
        // thostscope in place before it calls loadscript.
        ReadScriptFile(bs, file);
    } catch (const fileerror& e) {
        showmessage(e.what());
        return false;
    } catch (const converterror& e) {
        showmessage(e.what());
        return false;
    }
    // Reached only after a successful read. framefile and the other users of relative names depend
    // on this having run.
    setbasefolder(extractfilepath(resolvepath(file)));
    return true;
}

// What a script builds, worked out by a parse of its own on a state of its own, so that
// the build proper starts from the file as a plain build does.
struct scriptfacts {
    int32_t framecount = 0;
    uint8_t format = 0; // after the parse: a script line may change it
};

// False when the script does not parse; the build then says why.
bool learnscript(const std::string& script, scriptfacts& facts) {
    // Messages of this trial parse go to a host of its own and not to the terminal; otherwise a
    // script with a problem would show each message twice, here and in the build. The host is
    // declared before the scope so that it outlives it.
    trecordinghost quiet;
    thostscope scope(quiet);
    buildstate bs;
    if (!loadscript(bs, script)) return false;
    buildhooks hooks = realbuildhooks();
    bool parsed = false;
    try {
        // An exception counts as a script that does not parse. It must not leave this function,
        // because the real build is the one that reports the error.
        parsed = parseforbuild(bs, hooks);
    } catch (const std::exception&) {
        parsed = false;
    }
    // Runs after a failed parse too, since readers may have been opened before it failed. The hook
    // may be unset, hence the test.
    if (hooks.closereaders) hooks.closereaders(bs);
    // Filled in even when the parse failed; the caller looks at the facts only when the result is
    // true.
    facts.framecount = bs.framecount;
    facts.format = bs.outputformat;
    return parsed;
}

// A code without a row in the registry is shown as its number, so a message can still name it.
std::string formatname(uint8_t format) {
    const formatrow* f = formatofcode(format);
    return f ? std::string(f->keyword) : std::to_string(format);
}

// Writes the range in the form readrange accepts: 0 to 99 with step 5 gives "0-99:5", with step 1
// just "0-99".
std::string rangetext(const framerange& r) {
    std::string t = std::to_string(r.first) + "-" + std::to_string(r.last);
    if (r.step != 1) t += ":" + std::to_string(r.step);
    return t;
}

// Empty when the range can be built; the reason otherwise.
std::string refuserange(const framerange& r, const scriptfacts& facts) {
    // Tested before the frame numbers, because no other range would help with an animation.
    if (hasanimationwriter(facts.format))
        return "--frames cannot build part of an animation: " + formatname(facts.format) +
               " output is one file of every frame. To split it, build the frames in parts as "
               "a lossless picture sequence (/OutputFormat PNG, /OutputColor RGB), then build "
               "the animation from that sequence in one last job; see docs/farm.md.";
    // Checking the last frame is enough: readrange has made sure that the first is not negative
    // and not later than the last. With 100 frames, 50-100 is refused since the last frame is 99,
    // and the text ends in "(0-99)".
    if (r.last >= facts.framecount) {
        // Without frames the text below would show the range as "0--1", so this case has its own
        // wording.
        if (facts.framecount <= 0)
            return "--frames " + rangetext(r) + " is outside the script's frames: it has none.";
        return "--frames " + rangetext(r) + " is outside the script's " +
               std::to_string(facts.framecount) + (facts.framecount == 1 ? " frame" : " frames") +
               " (0-" + std::to_string(facts.framecount - 1) + ").";
    }
    return {};
}

// Checks a partial range first, then loads the script afresh and builds it under a console host.
// The order of the later steps matters: load, take over the signals, build, give the signals back,
// close the status display, and only then print where the output went.
int commandbuild(const std::string& script, const buildoptions& options) {
    if (!options.frames.whole()) {
        scriptfacts facts;
        // When the trial parse fails no range is refused here. The build below goes ahead, meets
        // the same problem and reports it through the console host.
        if (learnscript(script, facts)) {
            const std::string why = refuserange(options.frames, facts);
            if (!why.empty()) {
                // No console host exists yet, so the reason is printed directly and the status is
                // given without statusof.
                std::fprintf(stderr, "orx: %s\n", why.c_str());
                return exitfailed;
            }
        }
    }
    const bool terminal = ::isatty(STDOUT_FILENO) != 0;
    tconsolehost con(stdout, stderr, terminal ? statusdisplay::live : statusdisplay::atend);
    thostscope scope(con);
    buildstate bs;
    if (!loadscript(bs, script)) return statusof(con, true, false);
    // Until this line SIGINT and SIGTERM keep their default action, so a signal during the load
    // ends the program. From here the first one only sets the stop flag of con.
    installinterrupthandler(con);
    con.startprogress();
    buildsummary s = runbuild(bs, realbuildhooks(), options);
    // Gives the signals their default action again. The number of the first signal is kept, and
    // statusof reads it below.
    removeinterrupthandler();
    // Must come before the line about the output: on a terminal it ends the live status line,
    // which would otherwise run into that text; with a file or pipe it prints the final box first.
    con.finish();
    // After a writer failed nothing is claimed: what it was writing is gone, and the build
    // did not run to its end.
    if (claimsoutput(s)) {
        std::printf("%s\n", outputline(s).c_str());
        std::fflush(stdout);
    }
    return statusof(con, s.result == buildresult::failed, s.result == buildresult::stopped);
}

// count is the answer when no option is given; the others match the options of the frames command.
enum class framesquery { count, size, kind, files, options };

// The file frame i of a picture sequence goes to, as its writer names it.
std::string framefile(const buildstate& bs, int32_t i) {
    const std::string name = outputname(bs.outputformat, bs.outputfilepath, bs.outputfilename, i);
    // The row is used without a null test, so call this only after haspicturewriter has accepted
    // the format, as commandframes does.
    const formatrow* f = formatofcode(bs.outputformat);
    // A format can bring its own rule for the whole name; otherwise its extension is added to the
    // numbered name.
    const std::string file = f->filename ? f->filename(name) : name + std::string(f->extension);
    return resolvepath(file);
}

// A command that parses the script and answers from what the parse made, without a status
// box; answer says false when it could not answer (after saying why).
template <class F> int parsedcommand(const std::string& script, F&& answer) {
    // Standard output carries the answer itself, so the status box must stay hidden.
    tconsolehost con(stdout, stderr, statusdisplay::hidden);
    thostscope scope(con);
    buildstate bs;
    if (!loadscript(bs, script)) return statusof(con, true, false);
    buildhooks hooks = realbuildhooks();
    bool failed = false;
    try {
        // The answer is worked out inside the try block, so a file that fails while it is computed
        // also becomes a message and status 2. When the parse returns false there is no answer and
        // failed stays false; the status then follows from the messages shown or a request to end.
        if (parseforbuild(bs, hooks)) failed = !answer(bs, hooks);
    } catch (const fileerror& e) {
        showmessage(e.what());
        failed = true;
    } catch (const converterror& e) {
        showmessage(e.what());
        failed = true;
    }
    // Closed only after the answer, which may still read pictures through these hooks, as the size
    // query does.
    if (hooks.closereaders) hooks.closereaders(bs);
    con.finish();
    // No interrupt handler is installed for these commands, so a signal ends them directly and
    // there is no stopped case to report.
    return statusof(con, failed, false);
}

int commandframes(const std::string& script, framesquery query) {
    return parsedcommand(script, [&](buildstate& bs, const buildhooks& hooks) {
        bool answered = true;
        // The whole answer is gathered first and written once at the end. If an exception ends the
        // query halfway, nothing has gone to standard output.
        std::string out;
        switch (query) {
        case framesquery::count:
            out = std::to_string(bs.framecount) + "\n";
            break;
        case framesquery::kind:
            out = hasanimationwriter(bs.outputformat) ? "animation\n"
                  : haspicturewriter(bs.outputformat) ? "sequence\n"
                                                      : "none\n";
            break;
        case framesquery::size: {
            // As the build settles it: the tracks first, then the size of every frame.
            for (int32_t i = 0; i <= bs.scene.layerindex && i < maxlayers; ++i) {
                if (!bs.scene.layers[static_cast<size_t>(i)]) continue;
                layertype& L = bs.layer(i);
                for (tsplinedval* t : {&L.location, &L.rotation, &L.scale})
                    t->calculate(bs.framecount);
            }
            // Mode 0 drops any width and height given, so that the test for a size below 1 further
            // down holds and the size is worked out from the script's content.
            if (bs.resolutionmode == 0) {
                bs.outputwidth = -1;
                bs.outputheight = -1;
            }
            int32_t w = bs.outputwidth, h = bs.outputheight;
            if (framesettingsof(bs).followpicture) {
                // Each picture keeps its own size, so there is no common one to tell; "0 0" stands
                // for that.
                w = 0;
                h = 0;
            } else if (bs.framecount > 0 && (w < 1 || h < 1)) {
                // Fills in w and h by reference. It is skipped when there are no frames, and then
                // a size of -1 by -1 is printed as "0 0" by the std::max below.
                automaticsize(bs, hooks, w, h);
            }
            out = std::to_string(std::max(w, 0)) + " " + std::to_string(std::max(h, 0)) + "\n";
            break;
        }
        case framesquery::options:
            for (const std::string& line : optionlines(bs)) out += line + "\n";
            break;
        case framesquery::files:
            if (!haspicturewriter(bs.outputformat)) {
                const std::string why =
                    hasanimationwriter(bs.outputformat)
                        ? "the output is one " + formatname(bs.outputformat) + " animation"
                        : "the output format has no writer";
                std::fprintf(stderr, "orx: --files lists the pictures of a sequence; %s\n",
                             why.c_str());
                // Makes parsedcommand return status 2. out is still empty, so nothing reaches
                // standard output.
                answered = false;
                break;
            }
            // A script without frames prints nothing and still counts as answered.
            for (int32_t i = 0; i < bs.framecount; ++i) out += framefile(bs, i) + "\n";
            break;
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        return answered;
    });
}

int commandparse(const std::string& script, bool tracks) {
    return parsedcommand(script, [&](buildstate& bs, const buildhooks&) {
        // Per-frame values are calculated before the JSON is written, and only when they were
        // asked for and there are frames to hold them. Tracks without keys are not animated and
        // are left out of the calculation.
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
        // The answer itself cannot be refused, so the exit status depends on the messages of the
        // load and the parse.
        return true;
    });
}

// Returns the status so that a caller can report and leave in one statement. An empty reason
// prints the usage text alone.
int wrongusage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "orx: %s\n", why.c_str());
    std::fputs(usage, stderr);
    return exitusage;
}

bool endswithscr(const std::string& name) {
    // The name needs at least one character before the ending: "a.scr" passes in any case of
    // letters, ".SCR" alone does not.
    return name.size() > 4 && uppercase(name.substr(name.size() - 4)) == ".SCR";
}

// The window is for no arguments or one script name; every command line that names a
// command, an option or anything else stays on the path that loads no window system.
bool opensthewindow(const std::vector<std::string>& args) {
    if (args.empty()) return true;
    if (args.size() != 1) return false;
    const std::string& a = args[0];
    // The command words come before the look at the disk, so a file that happens to be called
    // "build" does not open the window.
    if (a.empty() || a[0] == '-' || a == "build" || a == "parse" || a == "frames") return false;
    // A name ending in .SCR opens the window even if no such file exists. Any other name must be
    // an existing file, so a mistyped command such as "biuld" goes on to run and is reported as
    // unknown.
    return endswithscr(a) || std::filesystem::is_regular_file(a);
}

// The window is a program of its own beside this one, so that the commands load no window
// system. It replaces this process, which keeps its id: a signal sent to orx reaches it.
int window(char** argv) {
#ifdef ORX_WINDOW
    // Has to be asked before execv, because after it this program is no longer there to print the
    // text and return a status.
    if (!hasdisplay()) {
        std::fputs(nodisplaytext, stderr);
        return exitfailed;
    }
    std::error_code ec;
    // The link names the running executable itself, so the window is found beside it even when orx
    // was started through PATH or a symbolic link. argv[0] is used only if the link cannot be
    // read.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string program =
        (ec ? std::filesystem::path(argv[0]).parent_path() : self.parent_path()) / "orx-window";
    // The window program gets the same arguments with its own path as the first. The string must
    // live until execv has been called, since argv only points into it.
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    // execv returns only on failure, so reaching this line means the window did not start and
    // errno tells why.
    std::fprintf(stderr, "orx: cannot start the window (%s): %s\n", program.c_str(),
                 std::strerror(errno));
    return exitfailed;
#else
    (void)argv;
    return wrongusage("this orx was built without its window");
#endif
}

// A count of 1 or more: digits only, no sign, nothing after.
bool readcount(const std::string& text, int32_t& value) {
    // Ten digits are enough for INT32_MAX, 2147483647, and even 9999999999 fits the 64-bit sum, so
    // the loop cannot overflow. The test after the loop then refuses values such as 2147483648.
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > INT32_MAX) return false;
    // value is written only on success; a refused text leaves it as it was.
    value = static_cast<int32_t>(v);
    return true;
}

// Frames count from 0, which readcount refuses, so a plain "0" is taken here. "00" is still
// refused, while "007" reads as 7.
bool readframenumber(const std::string& text, int32_t& value) {
    if (text == "0") {
        value = 0;
        return true;
    }
    return readcount(text, value);
}

// A-B or A-B:STEP, A no later than B.
bool readrange(const std::string& text, framerange& r) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    // Searched from the dash on, so a colon before it stays in the first number and is refused
    // there. For "10-20:5" the dash is at 2 and the colon at 5: the parts are "10", "20" and "5".
    const size_t colon = text.find(':', dash);
    const std::string a = text.substr(0, dash);
    const std::string b =
        text.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1);
    // Read into a local range so that r changes only when every part is good. Without a colon the
    // step keeps its default.
    framerange got;
    // A missing number is an empty string, which readcount refuses; that covers "-5" as well as
    // "5-".
    if (!readframenumber(a, got.first) || !readframenumber(b, got.last)) return false;
    if (colon != std::string::npos && !readcount(text.substr(colon + 1), got.step)) return false;
    if (got.first > got.last) return false;
    r = got;
    return true;
}

// The cores this process may run on, which a scheduler's allocation may keep below the
// machine's.
int32_t usablecores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores in the affinity mask: a process bound to 4 cores of a 16-core machine gets
    // 4.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    // Used when the mask cannot be read, for instance because the machine has more cores than
    // cpu_set_t can hold. The result is at least 1, so a build always has a worker.
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

int buildcommand(const std::vector<std::string>& args) {
    buildoptions options;
    // 0 means that no -j was given. readcount accepts nothing below 1, so no option can produce
    // it.
    options.jobs = 0;
    std::vector<std::string> files;
    // args[0] is the command word. Options may stand before or after the script, and a repeated
    // one replaces the earlier value.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes both "-j 8" and "-j8". In the joined form whatever follows is the value, so "-jx"
        // is refused as a bad number rather than as an unknown option.
        if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            std::string value = a.size() > 2 ? a.substr(2) : std::string();
            if (a.size() == 2) {
                if (i + 1 >= args.size()) return wrongusage("-j takes a number of workers");
                value = args[++i];
            }
            if (!readcount(value, options.jobs))
                return wrongusage("-j takes a number of workers, 1 or more: " + value);
        } else if (a == "--frames" || a.rfind("--frames=", 0) == 0) {
            // "--frames" is 8 characters long and the value starts after the "=". "--frames="
            // alone leaves an empty value, which readrange refuses.
            std::string value = a.size() > 8 ? a.substr(9) : std::string();
            if (a.size() == 8) {
                if (i + 1 >= args.size()) return wrongusage("--frames takes a range A-B[:STEP]");
                value = args[++i];
            }
            if (!readrange(value, options.frames))
                return wrongusage("--frames takes a range A-B[:STEP] with A no later than B "
                                  "and STEP 1 or more: " +
                                  value);
        } else if (a.size() > 1 && a[0] == '-') {
            return wrongusage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 1) return wrongusage("build takes one script file");
    if (options.jobs == 0) options.jobs = usablecores();
    return commandbuild(files[0], options);
}

int framescommand(const std::vector<std::string>& args) {
    framesquery query = framesquery::count;
    // Tells a question that was asked from the default one, so that a second option is refused
    // even when it repeats the first.
    bool asked = false;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        framesquery q = framesquery::count;
        if (a == "--size")
            q = framesquery::size;
        else if (a == "--kind")
            q = framesquery::kind;
        else if (a == "--files")
            q = framesquery::files;
        else if (a == "--options")
            q = framesquery::options;
        else if (a.size() > 1 && a[0] == '-')
            return wrongusage("unknown option " + a);
        else {
            files.push_back(a);
            // File names skip the check below, which is for options only.
            continue;
        }
        if (asked) return wrongusage("frames answers one question at a time");
        asked = true;
        query = q;
    }
    if (files.size() != 1) return wrongusage("frames takes one script file");
    return commandframes(files[0], query);
}

int run(const std::vector<std::string>& args) {
    // main sends an empty command line to the window, so this protects the access to args[0] for
    // any other caller.
    if (args.empty()) return wrongusage("");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        if (args.size() != 1) return wrongusage("--help takes no arguments");
        std::fputs(usage, stdout);
        std::fputs("\n", stdout);
        std::fputs(help, stdout);
        std::fputs(outputformatshelp().c_str(), stdout);
        std::fputs(exithelp, stdout);
        return exitclean;
    }
    if (command == "--version") {
        if (args.size() != 1) return wrongusage("--version takes no arguments");
        std::printf("orx %s\n", ORX_VERSION);
        return exitclean;
    }
    if (command == "build") return buildcommand(args);
    if (command == "frames") return framescommand(args);
    if (command == "parse") {
        bool tracks = false;
        std::vector<std::string> files;
        // --tracks may stand before or after the script. Only longer words that start with "--"
        // are unknown options here; "-x" is taken as a file name and counts towards the one
        // allowed.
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
    // Without a program name argv + 1 would lie past argv + argc, and the list below could not be
    // built.
    if (argc < 1) return exitusage;
    // Comes before the first container is filled and before any worker thread exists. The argument
    // is true because the process ends with its command.
    orx::setupallocator(true);
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The window is given argv itself, not the copied list, because execv needs the
        // null-terminated array.
        if (opensthewindow(args)) return window(argv);
        return run(args);
    } catch (const std::bad_alloc&) {
        std::fputs("orx: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orx: %s\n", e.what());
    }
    // Both handlers end here, so an exception that reaches main gives status 2.
    return exitfailed;
}
