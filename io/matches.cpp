#include "io/matches.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "io/bytes.h"
#include "io/matrix_text.h"
#include "io/npy.h"
#include "io/printable.h"
#include "io/text.h"
#include "io/text_file.h"

namespace zembrok {
namespace {

const char* const FOUR = "four numbers x1 y1 x2 y2";

// Only within a line: line feeds never reach it.
bool is_separator(char c) {
    return is_space(c) || c == ',';
}

struct Source {
    std::string prefix;  // "Error: reading matches from <name>"
    std::string* error;

    bool fail(const std::string& what) {
        *error = prefix + ": " + what;
        return false;
    }
    bool fail_at(uint64_t line, const std::string& what) {
        *error = prefix + " line " + std::to_string(line) + ": " + what;
        return false;
    }
};

bool read_failed(Source& s, const ByteInput& in) {
    if (in.error_number == 0) return false;
    return !s.fail(std::string("the file cannot be read (") + std::strerror(in.error_number) + ")");
}

bool read_text(Source& s, ByteInput& in, std::vector<Match>& out) {
    std::string line;
    uint64_t number = 0;
    for (;;) {
        const LineStatus status = next_line(in, line);
        ++number;
        if (status == LineStatus::end_of_file) break;
        if (in.consumed > MAX_MATCHES_FILE_BYTES) return s.fail("the file is larger than 256 MiB");
        if (status == LineStatus::too_long)
            return s.fail_at(number, "the line is longer than 1 MiB");
        double v[4];
        size_t count = 0;
        size_t i = 0;
        std::string_view word;
        while (next_word(line, i, word, is_separator)) {
            if (word[0] == '#') break;
            double value;
            if (!parse_decimal(word, value))
                return s.fail_at(
                    number, "found " + quoted_word(word) + " where " + FOUR + " were expected");
            if (count < 4) v[count] = value;
            ++count;
        }
        if (count == 0) continue;
        if (count != 4)
            return s.fail_at(number, "found " + std::to_string(count) +
                                         (count == 1 ? " number" : " numbers") + " where " + FOUR +
                                         " were expected");
        if (out.size() >= MAX_MATCHES)
            return s.fail_at(number, "more than " + std::to_string(MAX_MATCHES) + " matches");
        out.push_back(Match{v[0], v[1], v[2], v[3]});
    }
    return !read_failed(s, in);
}

bool read_npy_matches(Source& s, ByteInput& in, std::vector<Match>& out) {
    std::vector<unsigned char> head(12);
    if (!read_bytes(in, head.data(), 8)) {
        if (read_failed(s, in)) return false;
        return s.fail("found a numpy .npy file cut short in its header");
    }
    const size_t prelude = npy_prelude_bytes(head.data(), 8);
    NpyHeader h;
    std::string phrase;
    if (prelude == 0) {
        parse_npy_header(head.data(), 8, h, phrase);
        return s.fail("found " + phrase);
    }
    if (!read_bytes(in, head.data() + 8, prelude - 8)) {
        if (read_failed(s, in)) return false;
        return s.fail("found a numpy .npy file cut short in its header");
    }
    const uint64_t length = prelude == 12 ? le32(head.data() + 8) : le16(head.data() + 8);
    // parse_npy_header refuses a header above its limit without reading it.
    if (length <= MAX_NPY_HEADER_BYTES) {
        head.resize(prelude + static_cast<size_t>(length));
        if (!read_bytes(in, head.data() + prelude, static_cast<size_t>(length))) {
            if (read_failed(s, in)) return false;
            return s.fail("found a numpy .npy file cut short in its header");
        }
    }
    if (!parse_npy_header(head.data(), head.size(), h, phrase)) return s.fail("found " + phrase);
    if (!h.numeric || h.shape.size() != 2 || h.shape[1] != 4)
        return s.fail("found a numpy array of shape " + npy_shape_text(h.shape) + " and type " +
                      printable(h.descr) + " where an N x 4 array (x1 y1 x2 y2) was expected");
    const uint64_t rows = h.shape[0];
    if (rows > MAX_MATCHES)
        return s.fail("found " + std::to_string(rows) + " matches, more than the " +
                      std::to_string(MAX_MATCHES) + " zembrok reads");
    if (h.data_offset + h.data_bytes > MAX_MATCHES_FILE_BYTES)
        return s.fail("the file is larger than 256 MiB");

    out.resize(static_cast<size_t>(rows));
    const size_t n = static_cast<size_t>(rows);
    // Items come in file order: row after row (C order) or column after column (Fortran).
    std::vector<unsigned char> chunk(size_t{64} << 10);
    const size_t per_chunk = chunk.size() / h.item_bytes;
    const uint64_t total = h.count;
    uint64_t k = 0;
    while (k < total) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(per_chunk, total - k));
        if (!read_bytes(in, chunk.data(), take * h.item_bytes)) {
            out.clear();
            if (read_failed(s, in)) return false;
            return s.fail("found a numpy .npy file cut short: shape " + npy_shape_text(h.shape) +
                          " needs " + std::to_string(h.data_bytes) + " bytes of values");
        }
        for (size_t i = 0; i < take; ++i, ++k) {
            const double v = npy_item(h, chunk.data() + i * h.item_bytes);
            const size_t row = static_cast<size_t>(h.fortran_order ? k % n : k / 4);
            const size_t column = static_cast<size_t>(h.fortran_order ? k / n : k % 4);
            if (!std::isfinite(v)) {
                out.clear();
                return s.fail("found a value that is not a finite number in row " +
                              std::to_string(row + 1) + " (match " + std::to_string(row + 1) + ")");
            }
            double* fields[4] = {&out[row].x1, &out[row].y1, &out[row].x2, &out[row].y2};
            *fields[column] = v;
        }
    }
    return true;
}

}  // namespace

bool read_matches(const std::string& path, std::vector<Match>& out, std::string& error) {
    out.clear();
    Source s{"Error: reading matches from " + printable(path), &error};
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return s.fail(std::string("the file cannot be opened (") + std::strerror(errno) + ")");
    struct stat st;
    if (fstat(fileno(file.get()), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return s.fail("the name is a folder, not a file");
        if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > MAX_MATCHES_FILE_BYTES)
            return s.fail("the file is larger than 256 MiB");
    }
    ByteInput in;
    start_input(in, file.get());
    // The magic decides; a peek keeps pipes readable.
    char magic[NPY_MAGIC_BYTES];
    const bool npy = peek_bytes(in, magic, NPY_MAGIC_BYTES) == NPY_MAGIC_BYTES &&
                     std::memcmp(magic, NPY_MAGIC, NPY_MAGIC_BYTES) == 0;
    const bool ok = npy ? read_npy_matches(s, in, out) : read_text(s, in, out);
    if (!ok) out.clear();
    return ok;
}

}  // namespace zembrok
