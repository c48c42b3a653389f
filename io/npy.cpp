/*
 * Turns the bytes of a .npy file into a header description and a flat list of doubles.
 * parse_npy_header checks the magic, version and header length, then runs a small cursor-based
 * parser over the dictionary text and derives the item count, byte count and data offset. read_npy
 * calls it first, refuses arrays that are not numeric, too large or cut short, and only then
 * allocates and converts item by item through npy_item. Sizes come from the input, so each is
 * bounded or checked for overflow before later arithmetic relies on it. Failures return false with
 * a phrase in error, and the header may then be partly filled.
 */
#include "io/npy.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "io/bytes.h"
#include "io/text.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

const char* const BAD_HEADER =
    "a numpy .npy file whose header is not a dictionary of descr, fortran_order and shape";

// A strict reader of the one dictionary literal numpy writes. Depth is bounded, so input
// cannot drive it deep.
struct Literal {
    // The cursor: the methods move p forward and do not read at or past end, as the header text
    // has no terminator to stop at.
    const char* p;
    const char* end;

    void blanks() {
        while (p < end && is_white(*p)) ++p;
    }
    // On a mismatch only blanks have been consumed, so a caller can go on to try another character
    // or another kind of value at the same place.
    bool take(char c) {
        blanks();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool word(const char* w) {
        blanks();
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, w, n) != 0) return false;
        p += n;
        return true;
    }
    // A quoted string without escapes.
    bool string(std::string& out) {
        blanks();
        if (p >= end || (*p != '\'' && *p != '"')) return false;
        const char quote = *p++;
        const char* start = p;
        while (p < end && *p != quote) {
            if (*p == '\\' || *p == '\n') return false;
            ++p;
        }
        // Running out of text before the closing quote is a failure; p then stays where the scan
        // stopped and is not moved back.
        if (p >= end) return false;
        out.assign(start, p);
        ++p;
        return true;
    }
    // A structured type's list, skipped with its nested lists, tuples and strings.
    bool skip_nested() {
        blanks();
        int depth = 0;
        // The first pass runs at depth 0, where a plain character or a closing bracket is refused;
        // the loop ends once the brackets are balanced again. For [('x', '<f4')] the depth goes 1,
        // 2, 1, 0.
        do {
            if (p >= end) return false;
            const char c = *p;
            // Strings are consumed whole, so a bracket inside a field name does not change the
            // depth.
            if (c == '\'' || c == '"') {
                std::string ignored;
                if (!string(ignored)) return false;
                continue;
            }
            if (c == '[' || c == '(') {
                if (++depth > 32) return false;
            } else if (c == ']' || c == ')') {
                if (--depth < 0) return false;
            } else if (depth == 0) {
                return false;
            }
            ++p;
        } while (depth > 0);
        return true;
    }
    // A non-negative integer, with the 'L' that Python 2 wrote after long ones.
    bool integer(uint64_t& out) {
        blanks();
        if (p >= end || !is_digit(*p)) return false;
        uint64_t v = 0;
        while (p < end && is_digit(*p)) {
            const uint64_t digit = static_cast<uint64_t>(*p - '0');
            // Tests before multiplying, so v * 10 + digit cannot wrap. With v =
            // 1844674407370955161 a digit 5 gives exactly UINT64_MAX and passes, while a digit 6
            // lowers the limit to 1844674407370955160 and is refused.
            if (v > (UINT64_MAX - digit) / 10) return false;
            v = v * 10 + digit;
            ++p;
        }
        if (p < end && *p == 'L') ++p;
        out = v;
        return true;
    }
    bool shape(std::vector<uint64_t>& out) {
        out.clear();
        if (!take('(')) return false;
        // "()" is the shape of a single value and leaves out empty.
        if (take(')')) return true;
        for (;;) {
            uint64_t dim;
            if (!integer(dim) || out.size() >= MAX_NPY_DIMENSIONS) return false;
            out.push_back(dim);
            if (take(')')) return out.size() > 1;  // "(3)" is not a tuple
            if (!take(',')) return false;
            // A comma may be followed directly by the closing bracket, which is how the
            // one-dimensional "(9,)" is written.
            if (take(')')) return true;
        }
    }
};

// Splits a type such as ">i2" into byte order, kind and size: big endian, signed integer, 2 bytes.
// h is written only after every check has passed, so a refused type leaves its numeric fields at
// their defaults.
bool parse_descr(const std::string& descr, NpyHeader& h) {
    if (descr.size() < 3) return false;
    const char order = descr[0];
    if (order != '<' && order != '>' && order != '|' && order != '=') return false;
    const char kind = descr[1];
    const std::string size = descr.substr(2);
    size_t bytes = 0;
    if (size == "1")
        bytes = 1;
    else if (size == "2")
        bytes = 2;
    else if (size == "4")
        bytes = 4;
    else if (size == "8")
        bytes = 8;
    else
        return false;
    const bool numeric =
        (kind == 'f' && bytes >= 2) || kind == 'i' || kind == 'u' || (kind == 'b' && bytes == 1);
    if (!numeric) return false;
    // '|' states no byte order, which is meaningful only for one-byte items.
    if (order == '|' && bytes != 1) return false;
    h.kind = kind;
    h.item_bytes = bytes;
    h.big_endian = order == '>';
    return true;
}

// Half precision has 1 sign bit, 5 exponent bits and 10 mantissa bits. Normal values carry an
// implied leading 1, added here as 1024: 0x3E00 has exponent 15 and mantissa 512, so it is 1536 *
// 2^-10 = 1.5. Exponent 0 has no implied bit, and exponent 31 means infinity or NaN.
double half_to_double(uint32_t bits) {
    const int sign = (bits >> 15) & 1;
    const int exponent = (bits >> 10) & 31;
    const uint32_t mantissa = bits & 1023;
    double v;
    if (exponent == 0)
        v = std::ldexp(static_cast<double>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? std::nan("") : HUGE_VAL;
    else
        v = std::ldexp(static_cast<double>(mantissa + 1024), exponent - 25);
    return sign ? -v : v;
}

}  // namespace

bool looks_like_npy(const std::string& bytes) {
    return bytes.compare(0, NPY_MAGIC_BYTES, NPY_MAGIC, NPY_MAGIC_BYTES) == 0;
}

// A nonzero result does not promise that size covers the prelude: with 8 bytes of a version 1 file
// it still returns 10, so the caller has to compare.
size_t npy_prelude_bytes(const unsigned char* data, size_t size) {
    if (size < 8 || data[7] != 0) return 0;
    if (data[6] == 1) return 10;
    if (data[6] == 2 || data[6] == 3) return 12;
    return 0;
}

bool parse_npy_header(const unsigned char* data, size_t size, NpyHeader& h, std::string& error) {
    h = NpyHeader{};
    if (size < NPY_MAGIC_BYTES || std::memcmp(data, NPY_MAGIC, NPY_MAGIC_BYTES) != 0) {
        error = "a file without the numpy .npy magic";
        return false;
    }
    if (size < 8) {
        error = "a numpy .npy file cut short in its header";
        return false;
    }
    // Stored before the version is judged, because the refusal message quotes them.
    h.major = data[6];
    h.minor = data[7];
    const size_t prelude = npy_prelude_bytes(data, size);
    if (prelude == 0) {
        error = "a numpy .npy file of version " + std::to_string(h.major) + "." +
                std::to_string(h.minor) + ", which zembrok does not read (it reads 1.0, 2.0, 3.0)";
        return false;
    }
    if (size < prelude) {
        error = "a numpy .npy file cut short in its header";
        return false;
    }
    const uint64_t length = prelude == 12 ? le32(data + 8) : le16(data + 8);
    if (length > MAX_NPY_HEADER_BYTES) {
        error = "a numpy .npy file whose header is longer than 64 KiB";
        return false;
    }
    // The subtraction cannot wrap, since size was found to be at least prelude above.
    if (size - prelude < length) {
        error = "a numpy .npy file cut short in its header";
        return false;
    }
    h.data_offset = prelude + static_cast<size_t>(length);

    Literal lit{reinterpret_cast<const char*>(data) + prelude,
                reinterpret_cast<const char*>(data) + h.data_offset};
    bool have_descr = false, have_order = false, have_shape = false;
    if (!lit.take('{')) {
        error = BAD_HEADER;
        return false;
    }
    // Testing for '}' here accepts both an empty dictionary, refused later for its missing keys,
    // and the trailing comma numpy writes after the last entry.
    while (!lit.take('}')) {
        std::string key;
        if (!lit.string(key) || !lit.take(':')) {
            error = BAD_HEADER;
            return false;
        }
        // Stays false for an unknown key, a repeated key or a malformed value, so all three end in
        // the same error.
        bool ok = false;
        if (key == "descr" && !have_descr) {
            have_descr = true;
            // Remembers where the value begins, because a type that is not a plain string is
            // reported as its raw text.
            const char* start = lit.p;
            if (lit.string(h.descr)) {
                // An unsupported type string only leaves numeric false; the header still parses,
                // and read_npy is what turns it down.
                h.numeric = parse_descr(h.descr, h);
                ok = true;
            } else if (lit.skip_nested()) {
                lit.blanks();
                while (start < lit.p && is_blank(*start)) ++start;
                const std::string_view raw(start, static_cast<size_t>(lit.p - start));
                h.descr = std::string(raw.substr(0, 40)) + (raw.size() > 40 ? "..." : "");
                ok = true;
            }
        } else if (key == "fortran_order" && !have_order) {
            have_order = true;
            if (lit.word("True")) {
                h.fortran_order = true;
                ok = true;
            } else if (lit.word("False")) {
                ok = true;
            }
        } else if (key == "shape" && !have_shape) {
            have_shape = true;
            ok = lit.shape(h.shape);
        }
        if (!ok) {
            error = BAD_HEADER;
            return false;
        }
        if (lit.take('}')) break;
        if (!lit.take(',')) {
            error = BAD_HEADER;
            return false;
        }
    }
    // Skips the padding after the dictionary, so that any other trailing text makes p differ from
    // end.
    lit.blanks();
    if (lit.p != lit.end || !have_descr || !have_order || !have_shape) {
        error = BAD_HEADER;
        return false;
    }

    // A zero dimension anywhere makes the array empty whatever the others.
    uint64_t count = 1;
    for (uint64_t dim : h.shape)
        if (dim == 0) count = 0;
    // Once count is nonzero no dimension is 0, so the division is defined. An empty shape skips
    // the loop and keeps count at 1. For (4294967296, 4294967296) the second step compares
    // 4294967296 with 4294967295 and refuses.
    for (uint64_t dim : h.shape) {
        if (count == 0) break;
        if (count > UINT64_MAX / dim) {
            error = "a numpy .npy file whose shape " + npy_shape_text(h.shape) +
                    " has more values than can be counted";
            return false;
        }
        count *= dim;
    }
    h.count = count;
    if (h.numeric) {
        if (count > UINT64_MAX / h.item_bytes) {
            error = "a numpy .npy file whose shape " + npy_shape_text(h.shape) +
                    " has more bytes than can be counted";
            return false;
        }
        h.data_bytes = count * h.item_bytes;
    }
    return true;
}

std::string npy_shape_text(const std::vector<uint64_t>& shape) {
    std::string s = "(";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    if (shape.size() == 1) s += ",";
    return s + ")";
}

double npy_item(const NpyHeader& h, const unsigned char* raw) {
    const size_t n = h.item_bytes;
    uint64_t bits = h.big_endian ? load_big_endian(raw, n) : load_little_endian(raw, n);
    if (h.kind == 'f') {
        if (n == 8) {
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        if (n == 4) {
            const uint32_t b32 = static_cast<uint32_t>(bits);
            float v;
            std::memcpy(&v, &b32, sizeof v);
            return static_cast<double>(v);
        }
        return half_to_double(static_cast<uint32_t>(bits));
    }
    // Integers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all; the
    // signed case below is alike.
    if (h.kind == 'u') return static_cast<double>(bits);
    if (h.kind == 'b') return bits != 0 ? 1.0 : 0.0;
    // Signed: extend the sign of the item's top bit.
    if (n < 8 && (bits >> (8 * n - 1)) & 1) bits |= ~uint64_t{0} << (8 * n);
    // The bits now form a 64-bit two's complement number, copied rather than converted. A one-byte
    // 0xFF was widened from 255 to all ones and reads as -1.
    int64_t v;
    std::memcpy(&v, &bits, sizeof v);
    return static_cast<double>(v);
}

bool read_npy(const std::string& bytes, uint64_t max_values, NpyArray& out, std::string& error) {
    out = NpyArray{};
    NpyHeader& h = out.header;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!parse_npy_header(data, bytes.size(), h, error)) return false;
    if (!h.numeric) {
        error =
            "a numpy array of type " + printable(h.descr) + ", which is neither float nor integer";
        return false;
    }
    // Checked before the resize below, so a short file that claims a huge shape cannot cause a
    // huge allocation.
    if (h.count > max_values) {
        error = "a numpy array of shape " + npy_shape_text(h.shape) + ", more than " +
                std::to_string(max_values) + " values";
        return false;
    }
    // Cannot wrap: a successful parse guarantees that data_offset lies within the file.
    const uint64_t present = bytes.size() - h.data_offset;
    if (present < h.data_bytes) {
        // descr goes in without printable() because a numeric type consists only of characters
        // parse_descr accepted.
        error = "a numpy .npy file cut short: shape " + npy_shape_text(h.shape) + " and type " +
                h.descr + " need " + std::to_string(h.data_bytes) +
                " bytes of values, the file has " + std::to_string(present);
        return false;
    }
    const size_t count = static_cast<size_t>(h.count);
    out.values.resize(count);
    const unsigned char* raw = data + h.data_offset;
    // With fewer than two dimensions both orders are the same, and the stride code below can count
    // on dims - 1 being at least 1.
    if (!h.fortran_order || h.shape.size() < 2) {
        for (size_t k = 0; k < count; ++k) out.values[k] = npy_item(h, raw + k * h.item_bytes);
        return true;
    }
    // Fortran order: the file runs the first index fastest. Walk it in file order, keeping the
    // C-order position of the current index.
    const size_t dims = h.shape.size();
    // stride[d] is how far the C-order position moves when index d grows by one; for shape (2, 3)
    // it is 3, 1. If a dimension is 0 the products go unused, since count is 0.
    std::vector<uint64_t> stride(dims), index(dims, 0);
    stride[dims - 1] = 1;
    for (size_t d = dims - 1; d > 0; --d) stride[d - 1] = stride[d] * h.shape[d];
    uint64_t c = 0;
    for (size_t k = 0; k < count; ++k) {
        out.values[static_cast<size_t>(c)] = npy_item(h, raw + k * h.item_bytes);
        // Advances like an odometer with the first index fastest: an index that reaches its
        // dimension returns to 0, gives back its whole span and carries into the next. For shape
        // (2, 3) the values land at positions 0, 3, 1, 4, 2, 5.
        for (size_t d = 0; d < dims; ++d) {
            c += stride[d];
            if (++index[d] < h.shape[d]) break;
            index[d] = 0;
            c -= stride[d] * h.shape[d];
        }
    }
    return true;
}

}  // namespace zembrok
