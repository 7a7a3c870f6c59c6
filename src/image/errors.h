// The two failures that end a whole command instead of one picture: a file the system
// would not open, read or write, and text that is not the number it should be. The
// command that started the work catches them and shows the message.
#pragma once

#include <stdexcept>
#include <string>

namespace orx {

class fileerror : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class converterror : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "Cannot open file "name". No such file or directory" from the current errno.
[[noreturn]] void throwfileerror(const std::string& verb, const std::string& name, int err);

} // namespace orx
