/*
 * Walks the string once from left to right, copying each sequence that valid_sequence accepts as a
 * whole and escaping a refused byte alone, so the scan advances on every pass.
 */
#include "raster/printable.h"

#include <cstdint>

namespace zembrok {
namespace {

// Unsigned, so that byte >> 4 stays within 0..15 as an index into hex.
void escape(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
}

bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence that starts at text[i] and is not a control, else 0.
size_t valid_sequence(const std::string& text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = at(i);
    const size_t left = text.size() - i;
    if (b0 < 0x80) return (b0 < 32 || b0 == 127) ? 0 : 1;
    size_t length = 0;
    uint32_t code = 0;
    uint32_t lowest = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F, lowest = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F, lowest = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to text[i + length - 1].
    if (left < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if (!continuation(at(i + k))) return 0;
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below 0x800, so it is refused as overlong.
    if (code < lowest || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls
    return length;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = valid_sequence(text, i);
        if (n == 0) {
            escape(out, static_cast<unsigned char>(text[i]));
            // Skips one byte only: in E2 82 41 the first two are escaped and the 41 is kept.
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

}  // namespace zembrok
