// Looking formats up in the registry by code, extension, picture kind, script switch and
// option word.
#include "formats/registry.h"

namespace orx {

namespace {

bool names(std::string_view pattern, std::string_view ext) {
    // Only a trailing star is a wildcard: ".FL*" takes ".FLC" since both start with ".FL". An
    // extension shorter than the prefix is clamped by substr and compares unequal.
    if (!pattern.empty() && pattern.back() == '*')
        return ext.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
    // Unused slots of a row's extensions are empty and must not match, even an empty ext.
    return !pattern.empty() && ext == pattern;
}

} // namespace

const formatrow* formatofcode(int code) {
    // Rows that are no output format carry -1, which would otherwise find the first of them.
    if (code < 0) return nullptr;
    for (const formatrow& f : formatregistry)
        if (f.code == code) return &f;
    return nullptr;
}

const formatrow* formatofextension(std::string_view ext) {
    for (const formatrow& f : formatregistry)
        for (std::string_view p : f.extensions)
            if (names(p, ext)) return &f;
    return nullptr;
}

int16_t kindofextension(std::string_view ext) {
    const formatrow* f = formatofextension(ext);
    return f && f->kind >= 0 ? f->kind : defaultkind;
}

const formatrow* formatofkind(int kind) {
    // Write-only rows carry -1, which would otherwise find the GIF row.
    if (kind < 0) return nullptr;
    for (const formatrow& f : formatregistry)
        if (f.kind == kind) return &f;
    return nullptr;
}

int formatofswitch(std::string_view rest) {
    // A switch of several letters is taken before one that shares its first letter.
    for (const formatrow& f : formatregistry)
        if (f.fswitch.size() > 1 && rest.starts_with(f.fswitch)) return f.code;
    // "PNG" has already given 7 above; here its "P" would give 5. The length test also bars rows
    // without a switch, as any text starts with an empty one.
    for (const formatrow& f : formatregistry)
        if (f.fswitch.size() == 1 && rest.starts_with(f.fswitch)) return f.code;
    return -1;
}

int formatofkeyword(std::string_view word) {
    for (const formatrow& f : formatregistry)
        if (!f.keyword.empty() && word == f.keyword) return f.code;
    return -1;
}

std::string formatfilename(const formatrow& f, const std::string& basename) {
    if (f.filename) return f.filename(basename);
    // Appended, not exchanged: for PNG "shot.1" becomes "shot.1.png".
    return basename + std::string(f.extension);
}

} // namespace orx
