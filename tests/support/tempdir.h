// A temporary folder for a test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orxtest {

// Owns one uniquely named folder under the system's temporary directory: the constructor makes it
// and the destructor deletes the whole tree, so files written through it last as long as the
// object.
class tempdir {
  public:
    tempdir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orxtestXXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable buffer with a closing
        // null.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        char* made = ::mkdtemp(buf.data());
        path = made ? made : tmpl;
    }
    ~tempdir() {
        // With the error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    tempdir(const tempdir&) = delete;
    tempdir& operator=(const tempdir&) = delete;

    std::string operator/(const std::string& name) const { return (path / name).string(); }

    void write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path path;
};

} // namespace orxtest
