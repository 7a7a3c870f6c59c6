// The file-name layer: Windows-style names on a POSIX file system. "\" and "/" both
// separate folders, existing files and folders are found whatever the case of their names
// (an exact match first), new files keep the case given, and relative names are taken
// from the folder of the script being built. Every file access of the core goes through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orx {

// The folder relative names start from; empty means the current folder.
void setbasefolder(const std::string& folder);
const std::string& basefolder();

// Separators turned into "/" and a relative name put under the base folder.
std::string nativepath(const std::string& name);
// nativepath, then every component that exists under another case is replaced by the
// name on disk. Components that do not exist are kept as given.
std::string resolvepath(const std::string& name);

bool fileexists(const std::string& name);
bool folderexists(const std::string& name);

// "*" (across dots too) and "?" matched without regard to ASCII case; a pattern that ends
// in ".*" also matches names without an extension, so "*.*" matches every name.
bool wildcardmatch(std::string_view pattern, std::string_view name);

// Directory search attribute bits, as the search's mask knows them.
enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

struct foundfile {
    std::string name; // as found on disk
    bool isdirectory = false;
};

// Every entry of the pattern's folder whose name matches its last component. Plain files
// always match; folders only when the mask holds faDirectory. A folder that does not
// exist gives no match. Names come sorted byte by byte.
std::vector<foundfile> findfiles(const std::string& pattern, int attributemask = faAnyFile);

// Everything up to and including the last "\", "/" or ":" of a name.
std::string extractfilepath(const std::string& name);
// Everything after it.
std::string extractfilename(const std::string& name);
// From the last "." of the file name part on (empty when there is none).
std::string extractfileext(const std::string& name);
std::string changefileext(const std::string& name, const std::string& ext);
std::string uppercase(std::string s);

} // namespace orx
