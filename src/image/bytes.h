// Fields of file headers and pixel words: little- and big-endian numbers read from and
// written into byte arrays, never through a cast of the bytes to a wider type.
#pragma once

#include <cstdint>

namespace orx {

inline uint32_t le16(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8);
}

inline uint32_t le32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void putle16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putle32(uint8_t* p, uint32_t v) {
    putle16(p, v);
    putle16(p + 2, v >> 16);
}

inline void putbe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace orx
