// numpy .npy files, versions 1.0, 2.0 and 3.0: the header and the values of float and integer
// arrays of any shape, converted to doubles.
//
// Layout: "\x93NUMPY", major and minor version bytes, the header length (uint16 little endian
// in version 1, uint32 in 2 and 3), then the header, a Python dictionary literal
// {'descr': '<f8', 'fortran_order': False, 'shape': (3, 3), } padded with blanks and a line
// feed, then the values, shape[0] x shape[1] x ... items of the descr type, in C order (last
// index fastest) or Fortran order (first index fastest). Bytes after the values are ignored,
// as numpy's own reader does. Types read: floats f2, f4, f8 and integers i1..i8, u1..u8, each
// little ('<') or big ('>') endian ('|' for one byte), and bool b1 (as 0 and 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zembrok {

constexpr char NPY_MAGIC[] = "\x93NUMPY";
constexpr size_t NPY_MAGIC_BYTES = 6;
// The longest header read; numpy writes well under 1 KiB for plain arrays.
constexpr size_t MAX_NPY_HEADER_BYTES = size_t{64} << 10;
constexpr size_t MAX_NPY_DIMENSIONS = 64;

struct NpyHeader {
    int major = 0;
    int minor = 0;
    std::string descr;        // as written, e.g. "<f8" (a structured one cut to 40 bytes)
    bool numeric = false;     // a float or integer type this reader converts
    char kind = 0;            // 'f', 'i', 'u' or 'b' when numeric
    size_t item_bytes = 0;    // when numeric
    bool big_endian = false;  // when numeric
    bool fortran_order = false;
    std::vector<uint64_t> shape;
    uint64_t count = 0;       // the product of shape
    uint64_t data_bytes = 0;  // count x item_bytes when numeric
    size_t data_offset = 0;   // where the values begin
};

// True when bytes begin with the .npy magic.
bool looks_like_npy(const std::string& bytes);

// Bytes of the fixed part before the header text for the version in the first 8 bytes of a
// file: 10 (version 1) or 12 (2 and 3); 0 for other versions or a shorter prefix.
size_t npy_prelude_bytes(const unsigned char* data, size_t size);

// Parses the header from a file's first size bytes (the whole header must lie in them).
// False with error, a phrase that reads after "found " ("a numpy .npy file of version 4.0,
// ..."), when the magic, version or header is not one this reader reads, or the shape's
// product overflows. A type other than the numeric ones is no error here (numeric false).
bool parse_npy_header(const unsigned char* data, size_t size, NpyHeader& header,
                      std::string& error);

// "(3, 4)", "(9,)", "()".
std::string npy_shape_text(const std::vector<uint64_t>& shape);

// The item at raw (header.item_bytes bytes) as a double; header.numeric must hold.
double npy_item(const NpyHeader& header, const unsigned char* raw);

struct NpyArray {
    NpyHeader header;
    std::vector<double> values;  // in C order whatever the file's order
};

// A whole file's contents: a numeric array of at most max_values items whose values are all
// present. False with error (a phrase that reads after "found ") otherwise.
bool read_npy(const std::string& bytes, uint64_t max_values, NpyArray& out, std::string& error);

}  // namespace zembrok
