// Messages of the system's kind for failed file access.
#include "image/errors.h"

#include <cstring>

namespace orx {

void throwfileerror(const std::string& verb, const std::string& name, int err) {
    throw fileerror(verb + " \"" + name + "\". " + std::strerror(err));
}

} // namespace orx
