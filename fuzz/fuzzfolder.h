// A temporary folder for fuzz targets that must hand their input to a reader as a file:
// made on first use, removed with everything in it when the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orxfuzz {

// The folder's path with a trailing "/"; the process stops when none can be made.
inline const std::string& fuzzfolder() {
    struct folder {
        std::string path;
        folder() {
            std::string tmpl = (std::filesystem::temp_directory_path() / "orxfuzzXXXXXX").string();
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back('\0');
            if (!::mkdtemp(buf.data())) std::abort();
            path = std::string(buf.data()) + "/";
        }
        ~folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static folder f;
    return f.path;
}

// Writes the bytes as the whole file; the process stops when it cannot.
inline void putfile(const std::string& path, const uint8_t* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

} // namespace orxfuzz
