// Unsigned integers stored in a file's bytes, most significant byte first (big endian: PNG,
// JPEG, binary PNM samples, big-endian TIFF and .npy) or least significant first (little
// endian: BMP, GIF, WebP, little-endian TIFF and .npy, COLMAP's binary models). Callers check
// that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zembrok {

// n <= 8 bytes.
inline uint64_t load_big_endian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

inline uint64_t load_little_endian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
}

inline uint32_t be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t le16(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
inline uint32_t le24(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}
inline uint32_t le32(const uint8_t* p) {
    return le24(p) | (uint32_t{p[3]} << 24);
}

}  // namespace zembrok
