// Case-insensitive lookup of existing names and the wildcard directory search.
#include "image/names.h"

#include "image/buildcontext.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace orx {

namespace {

// Only a to z change, by arithmetic rather than through the locale, so the bytes of accented
// letters compare as they are.
char foldcase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool sameignoringcase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldcase(a[i]) != foldcase(b[i])) return false;
    return true;
}

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The entry of folder dir whose name equals want but for case; empty when none.
std::string findcasevariant(const std::string& dir, const std::string& want) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string found;
    // The whole folder is read even after a hit, because several entries can differ only by case
    // and readdir promises no order; keeping the bytewise smallest, README before Readme, makes
    // the answer independent of that order.
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (sameignoringcase(n, want) && (found.empty() || n < found)) found = n;
    }
    ::closedir(d);
    return found;
}

// Greedy match with one fallback point. star and mark remember the latest "*" and where in the
// name its text began; on a mismatch that star swallows one more character and matching resumes
// behind it. For "a*c" against "abcc" the star takes "b", then "bc" because a character was left
// over, and the match succeeds. Going back to an earlier star is never needed, so nothing
// recurses.
bool matchat(std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        // "*" first: a name may hold a "*" itself, and the pattern's one is still a wildcard.
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (pi < p.size() && (p[pi] == '?' || foldcase(p[pi]) == foldcase(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

} // namespace

// nativepath runs while the old base folder is still in force, so a relative folder lands under
// it: with base "/work", "sub" makes the new base "/work/sub".
void setbasefolder(const std::string& folder) {
    std::string b = nativepath(folder);
    currentbuildcontext().basefolder = std::move(b);
}

const std::string& basefolder() {
    // A scope has always given the current context a folder; a context never made current
    // cannot be the current one.
    return *currentbuildcontext().basefolder;
}

std::string nativepath(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '\\', '/');
    const std::string& base = basefolder();
    if (!s.empty() && s[0] != '/' && !base.empty()) {
        std::string b = base;
        if (b.back() != '/') b += '/';
        s = b + s;
    }
    return s;
}

std::string resolvepath(const std::string& name) {
    std::string p = nativepath(name);
    // A name that exists as given ends the search here and is never swapped for a variant in
    // another case.
    if (p.empty() || exists(p)) return p;
    // Walk the components; each one that exists only under another case is replaced.
    std::string out;
    size_t i = 0;
    if (p[0] == '/') {
        out = "/";
        i = 1;
    }
    bool lost = false; // once a folder is missing nothing below it can be looked up
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (!part.empty()) {
            std::string candidate = out + part;
            if (!lost && part != "." && part != ".." && !exists(candidate)) {
                std::string variant = findcasevariant(out.empty() ? "." : out, part);
                if (!variant.empty())
                    candidate = out + variant;
                else
                    lost = true;
            }
            // The corrected prefix feeds the next lookup. If only /Data/Pic.TGA exists,
            // "/data/pic.tga" first becomes "/Data/" and then finds Pic.TGA inside it. An unknown
            // last part stays as given, so a new file still lands in the existing folder.
            out = candidate;
            if (j < p.size()) out += '/';
        } else if (j < p.size() && !out.empty() && out.back() != '/') {
            out += '/';
        }
        i = j + 1;
    }
    return out;
}

bool fileexists(const std::string& name) {
    struct stat st;
    return ::stat(resolvepath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folderexists(const std::string& name) {
    struct stat st;
    return ::stat(resolvepath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool wildcardmatch(std::string_view pattern, std::string_view name) {
    if (matchat(pattern, name)) return true;
    // For "readme.*" and the name README the first try fails for want of a dot, so the pattern is
    // tried again as "readme". Names that hold a dot get no second try.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return matchat(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

std::vector<foundfile> findfiles(const std::string& pattern, int attributemask) {
    std::vector<foundfile> result;
    std::string p = nativepath(pattern);
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
    // Only the folder part is resolved against the disk, and a wildcard in it is a plain
    // character; the last component alone acts as a mask.
    std::string dir = folder.empty() ? std::string(".") : resolvepath(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return result;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (!wildcardmatch(mask, n)) continue;
        // The entry's own type saves a stat per file; links and unknowns are looked up.
        bool isdir;
        if (e->d_type == DT_REG) {
            isdir = false;
        } else if (e->d_type == DT_DIR) {
            isdir = true;
        } else {
            struct stat st;
            std::string full = dir + (dir.back() == '/' ? "" : "/") + n;
            // stat follows links, so a link to a folder counts as a folder, and a link whose
            // target is gone is left out.
            if (::stat(full.c_str(), &st) != 0) continue;
            isdir = S_ISDIR(st.st_mode);
        }
        if (isdir && !(attributemask & faDirectory)) continue;
        result.push_back({n, isdir});
    }
    ::closedir(d);
    std::sort(result.begin(), result.end(),
              [](const foundfile& a, const foundfile& b) { return a.name < b.name; });
    return result;
}

std::string extractfilepath(const std::string& name) {
    size_t k = name.find_last_of("\\/:");
    return k == std::string::npos ? std::string() : name.substr(0, k + 1);
}

std::string extractfilename(const std::string& name) {
    size_t k = name.find_last_of("\\/:");
    return k == std::string::npos ? name : name.substr(k + 1);
}

std::string extractfileext(const std::string& name) {
    // Looking for separators along with the dot shows whether the dot belongs to the file name: in
    // "pics.old/a" the last hit is the "/", so there is no extension.
    size_t k = name.find_last_of("\\/:.");
    if (k == std::string::npos || name[k] != '.') return {};
    return name.substr(k);
}

std::string changefileext(const std::string& name, const std::string& ext) {
    size_t k = name.find_last_of("\\/:.");
    if (k == std::string::npos || name[k] != '.') return name + ext;
    return name.substr(0, k) + ext;
}

std::string uppercase(std::string s) {
    for (char& c : s) c = foldcase(c);
    return s;
}

} // namespace orx
