/*
 * Reads matched point pairs from one file of four coordinates a row, or from two files of points
 * joined row by row, and drops the rows that an optional mask marks 0. Every input goes through
 * read_table, which peeks at the first bytes to choose the numpy or the text reader; both fill a
 * Table of doubles, row after row. read_matches_input then checks row counts and mask values, and
 * in_order puts each kept row into x1 y1 x2 y2. Failures return false with one message in the
 * caller's error string, built through Source inside the readers.
 */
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
#include "io/text.h"
#include "io/text_file.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// The index is a field number whose bit 0 is the axis (0 x, 1 y) and bit 1 the image (0 first, 1
// second), so 2 is x2. images_swapped and axes_swapped flip these bits, so the order of this table
// must not change.
const char* const ORDER_NAMES[4] = {"x1", "y1", "x2", "y2"};

// What one file holds: four coordinates a row (matches), two (the points of one image) or one
// value (a mask).
enum class Kind { matches, points, mask };

size_t columns_of(Kind kind) {
    return kind == Kind::matches ? 4 : kind == Kind::points ? 2 : 1;
}

// "four numbers x1 y1 x2 y2 were expected", for the messages.
std::string expected_values(Kind kind, bool indexed) {
    const char* values = kind == Kind::matches  ? "four numbers x1 y1 x2 y2"
                         : kind == Kind::points ? "two numbers x y"
                                                : "one value 0 or 1 (or True, False)";
    // A mask without an index column expects a single value, the one case that needs the singular
    // verb.
    const bool one = kind == Kind::mask && !indexed;
    return (indexed ? std::string("an index and ") + values : std::string(values)) +
           (one ? " was expected" : " were expected");
}

// Only within a line: line feeds never reach it.
bool is_separator(char c) {
    return is_space(c) || c == ',';
}

// Folds ASCII capitals of word only, so lower must already be in lower case. The lengths are
// compared first, which keeps the loop inside both strings.
bool equals_lower(std::string_view word, const char* lower) {
    const size_t n = std::strlen(lower);
    if (word.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = word[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
}

// True/False as numpy and pandas write booleans.
bool truth_value(std::string_view word, double& value) {
    // value is written only when the word matches; on false it keeps what it had.
    if (equals_lower(word, "true")) {
        value = 1.0;
        return true;
    }
    if (equals_lower(word, "false")) {
        value = 0.0;
        return true;
    }
    return false;
}

// A column name of a header line: it begins with a letter, '_' or a quote and is no number
// word (nan, inf) nor, in a mask, a truth value.
bool is_name(std::string_view word, Kind kind) {
    // Reads the first character without a length check, so word must not be empty.
    const char c = word[0];
    const bool starts =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '"' || c == '\'';
    double ignored;
    // These words start with a letter but stand for numbers. Without this test a first row of "nan
    // nan nan nan" would be skipped as a header instead of being judged as data.
    if (!starts || equals_lower(word, "nan") || equals_lower(word, "inf") ||
        equals_lower(word, "infinity"))
        return false;
    return kind != Kind::mask || !truth_value(word, ignored);
}

// Builds the messages for one input. Both fail functions return false, so that a reader can report
// and leave in one statement; error points at the caller's string, which must outlive this object.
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

// One file's values, row after row, and how it was read.
struct Table {
    // Set from the kind by read_table before a reader runs; rows() divides by it, so it must not
    // be 0.
    size_t columns = 4;
    std::vector<double> values;
    // The format found, in words, for the caller's report; set when a reader succeeds.
    std::string how;

    size_t rows() const { return values.size() / columns; }
};

// Returns true when there was an error, the opposite sense of the other functions here, hence the
// negated fail. An error_number of 0 means that the input merely ended, and the caller then
// decides whether that is too early.
bool read_failed(Source& s, const ByteInput& in) {
    if (in.error_number == 0) return false;
    return !s.fail(std::string("the file cannot be read (") + std::strerror(in.error_number) + ")");
}

std::string count_of(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads line by line into t. The first line with words may be a header; the first data row then
// settles whether an index column leads the rows, and all later rows must have the same number of
// values. An input of blank and comment lines succeeds with 0 rows.
bool read_text(Source& s, ByteInput& in, Kind kind, Table& t) {
    const size_t k = columns_of(kind);
    std::string line;
    // Views into line, so they hold only until the next line is read.
    std::vector<std::string_view> words;
    uint64_t number = 0;
    bool first = true;
    size_t header_names = 0;
    std::string header;
    enum class Mode { undecided, plain, indexed } mode = Mode::undecided;
    bool index_counts = false;  // an index without a header must count the rows from 0
    bool commas = false;
    for (;;) {
        const LineStatus status = next_line(in, line);
        // Blank, comment and header lines count too, so the number in a message is the line's
        // place in the file.
        ++number;
        if (status == LineStatus::end_of_file) break;
        // A pipe has no size to check beforehand, so the limit is tested again as the bytes come
        // in.
        if (in.consumed > MAX_MATCHES_FILE_BYTES) return s.fail("the file is larger than 256 MiB");
        if (status == LineStatus::too_long)
            return s.fail_at(number, "the line is longer than 1 MiB");
        words.clear();
        size_t i = 0;
        std::string_view word;
        while (next_word(line, i, word, is_separator)) {
            // A word that starts with '#' ends the line's data; the rest is a comment.
            if (word[0] == '#') break;
            words.push_back(word);
        }
        if (words.empty()) continue;
        // The offset just past the last data word. A comma counts as CSV only before it, so one
        // inside a trailing comment does not; with no comma, find gives npos, which is never below
        // used.
        const size_t used =
            static_cast<size_t>(words.back().data() + words.back().size() - line.data());
        commas = commas || line.find(',') < used;
        if (first) {
            first = false;
            // One word that is no name makes the line a data row, so a mixed line such as "x1 y1 3
            // 4" is reported below as a bad number rather than skipped.
            if (std::all_of(words.begin(), words.end(),
                            [&](std::string_view w) { return is_name(w, kind); })) {
                header_names = words.size();
                for (std::string_view w : words)
                    header += (header.empty() ? "" : " ") + printable(std::string(w));
                if (header_names != k && header_names != k + 1) {
                    const char* names = kind == Kind::matches  ? "4 names (x1 y1 x2 y2)"
                                        : kind == Kind::points ? "2 names (x y)"
                                                               : "1 name";
                    return s.fail_at(number, "found a header line of " +
                                                 count_of(header_names, "name", "names") +
                                                 " where " + names +
                                                 ", or one more for an index, were expected");
                }
                // One name more than the values means that the index column is named too. With
                // exactly k names the mode stays undecided, as the rows may still carry an unnamed
                // index.
                if (header_names == k + 1) mode = Mode::indexed;
                continue;
            }
        }
        // Room for an index and four values, with one to spare. Further numbers are parsed and
        // counted but not stored, so the message can give the true count.
        double v[6] = {0, 0, 0, 0, 0, 0};
        size_t count = 0;
        for (std::string_view w : words) {
            double value;
            if (!parse_decimal(w, value) && !(kind == Kind::mask && truth_value(w, value)))
                return s.fail_at(number, "found " + quoted_word(w) + " where " +
                                             expected_values(kind, mode == Mode::indexed));
            if (count < 6) v[count] = value;
            ++count;
        }
        if (mode == Mode::undecided) {
            // pandas writes its index first: under a header of one name fewer, or alone
            // counting from 0.
            if (count == k + 1 && (header_names == k || (header_names == 0 && v[0] == 0.0))) {
                // For matches without a header, a first row "0 10 20 30 40" has 5 = k + 1 numbers
                // and starts at 0, so it is indexed and the next row must start with 1. A first
                // row "7 10 20 30 40" stays plain and is refused for its 5 numbers. Under a header
                // of four names the 7 is accepted, and later indices need only be whole numbers,
                // as in a filtered table.
                mode = Mode::indexed;
                index_counts = header_names == 0;
            } else {
                mode = Mode::plain;
            }
        }
        const bool indexed = mode == Mode::indexed;
        if (count != (indexed ? k + 1 : k))
            return s.fail_at(number, "found " + count_of(count, "number", "numbers") + " where " +
                                         expected_values(kind, indexed));
        if (indexed) {
            if (v[0] != std::floor(v[0]))
                return s.fail_at(number, "found the index " + quoted_word(words[0]) +
                                             ", which is not a whole number");
            // The current row is not stored yet, so the number of rows so far is the index it
            // should carry.
            const double want = static_cast<double>(t.rows());
            if (index_counts && v[0] != want)
                return s.fail_at(number, "found the index " + quoted_word(words[0]) + " where " +
                                             std::to_string(t.rows()) +
                                             " was expected (the first column counts the rows)");
        }
        // Tested before the insert, so the table never holds more than MAX_MATCHES rows.
        if (t.rows() >= MAX_MATCHES)
            return s.fail_at(number, "more than " + std::to_string(MAX_MATCHES) +
                                         (kind == Kind::mask ? " values" : " matches"));
        // Leaves the index out: an indexed row copies v[1] to v[k], a plain one v[0] to v[k - 1].
        t.values.insert(t.values.end(), v + (indexed ? 1 : 0), v + (indexed ? k + 1 : k));
    }
    // The loop also ends when reading fails, so the error must be looked at before the rows are
    // taken as complete.
    if (read_failed(s, in)) return false;
    t.how = commas ? "CSV" : "text";
    if (!header.empty()) t.how += " with a header line (" + header + ")";
    if (mode == Mode::indexed)
        t.how += header.empty() ? " with an index column" : " and an index column";
    return true;
}

// Where item (i0, i1, ...) of an array goes: row sum(i_d row[d]), column sum(i_d column[d]).
struct Layout {
    // One factor for each dimension of the array, in the order of its shape.
    std::vector<uint64_t> row, column;
    uint64_t rows = 0;
};

// Recognises the accepted shapes and gives the factors that turn an item's indices into a table
// cell; false for other shapes, with out untouched. The factors do not depend on whether the file
// is in C or Fortran order.
bool layout_of(Kind kind, const std::vector<uint64_t>& shape, Layout& out) {
    const size_t d = shape.size();
    const auto is = [&](std::vector<uint64_t> r, std::vector<uint64_t> c, uint64_t rows) {
        out = Layout{std::move(r), std::move(c), rows};
        return true;
    };
    switch (kind) {
        case Kind::matches:
            // Tests the number of dimensions first, which keeps shape[1] and shape[2] within the
            // vector.
            if (d == 2 && shape[1] == 4) return is({1, 0}, {0, 1}, shape[0]);
            // (2, 2, 2) is taken as N x 2 x 2, the stack along axis 1.
            if (d == 3 && shape[1] == 2 && shape[2] == 2) return is({1, 0, 0}, {0, 2, 1}, shape[0]);
            // Axis 0 is the image, axis 1 the match and axis 2 the coordinate. Item (1, 5, 0) goes
            // to row 5, column 1 * 2 + 0 = 2, which is x2.
            if (d == 3 && shape[0] == 2 && shape[2] == 2) return is({0, 1, 0}, {2, 0, 1}, shape[1]);
            return false;
        case Kind::points:
            if (d == 2 && shape[1] == 2) return is({1, 0}, {0, 1}, shape[0]);
            if (d == 3 && shape[1] == 1 && shape[2] == 2) return is({1, 0, 0}, {0, 0, 1}, shape[0]);
            return false;
        case Kind::mask:
            if (d == 1) return is({1}, {0}, shape[0]);
            if (d == 2 && shape[1] == 1) return is({1, 0}, {0, 0}, shape[0]);
            return false;
    }
    return false;
}

// The item size is in bytes and the name in bits: kind 'f' with 4 bytes gives "float32".
std::string type_name(const NpyHeader& h) {
    const std::string bits = std::to_string(8 * h.item_bytes);
    switch (h.kind) {
        case 'f':
            return "float" + bits;
        case 'i':
            return "int" + bits;
        case 'u':
            return "uint" + bits;
        default:
            return "bool";
    }
}

// Reads the header in steps, since its length is only known after the prelude, then checks shape
// and limits before allocating the table, and last places the items one by one. It moves strictly
// forward, so it works on a pipe.
bool read_npy_table(Source& s, ByteInput& in, Kind kind, Table& t) {
    // The longest prelude handled here: 8 bytes of magic and version, then a header length of 2 or
    // 4 bytes.
    std::vector<unsigned char> head(12);
    if (!read_bytes(in, head.data(), 8)) {
        if (read_failed(s, in)) return false;
        return s.fail("found a numpy .npy file cut short in its header");
    }
    const size_t prelude = npy_prelude_bytes(head.data(), 8);
    NpyHeader h;
    std::string phrase;
    // No prelude size is known for these 8 bytes; the parser is called just for the phrase that
    // says why.
    if (prelude == 0) {
        parse_npy_header(head.data(), 8, h, phrase);
        return s.fail("found " + phrase);
    }
    if (!read_bytes(in, head.data() + 8, prelude - 8)) {
        if (read_failed(s, in)) return false;
        return s.fail("found a numpy .npy file cut short in its header");
    }
    // A prelude of 12 bytes holds a 32-bit length, the shorter one a 16-bit length, both little
    // endian.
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
    Layout layout;
    if (!h.numeric || !layout_of(kind, h.shape, layout)) {
        const char* wanted = kind == Kind::matches
                                 ? "an N x 4 array (x1 y1 x2 y2), N x 2 x 2 or 2 x N x 2"
                             : kind == Kind::points ? "an N x 2 array (x y) or N x 1 x 2"
                                                    : "an array of N or N x 1 values 0 or 1";
        return s.fail("found a numpy array of shape " + npy_shape_text(h.shape) + " and type " +
                      printable(h.descr) + " where " + wanted + " was expected");
    }
    const uint64_t rows = layout.rows;
    // The accepted shapes fix the number of columns, so limiting the rows here also bounds the
    // allocation below, whatever size the header claims.
    if (rows > MAX_MATCHES)
        return s.fail("found " + std::to_string(rows) +
                      (kind == Kind::mask ? " values" : " matches") + ", more than the " +
                      std::to_string(MAX_MATCHES) + " zembrok reads");
    if (h.data_offset + h.data_bytes > MAX_MATCHES_FILE_BYTES)
        return s.fail("the file is larger than 256 MiB");

    // Given its full size at once because items need not come row by row: a Fortran N x 4 array
    // brings all x1 first, then all y1.
    t.values.assign(static_cast<size_t>(h.count), 0.0);
    // Items come in file order: the last index fastest (C order) or the first (Fortran).
    const size_t dims = h.shape.size();
    std::vector<uint64_t> index(dims, 0);
    std::vector<unsigned char> chunk(size_t{64} << 10);
    // Whole items only, so that no item is split between two chunks.
    const size_t per_chunk = chunk.size() / h.item_bytes;
    const uint64_t total = h.count;
    uint64_t k = 0;
    while (k < total) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(per_chunk, total - k));
        if (!read_bytes(in, chunk.data(), take * h.item_bytes)) {
            t.values.clear();
            if (read_failed(s, in)) return false;
            return s.fail("found a numpy .npy file cut short: shape " + npy_shape_text(h.shape) +
                          " needs " + std::to_string(h.data_bytes) + " bytes of values");
        }
        for (size_t i = 0; i < take; ++i, ++k) {
            const double v = npy_item(h, chunk.data() + i * h.item_bytes);
            // Adds up the layout factors. In an N x 2 x 2 array, item (5, 1, 0) gives row 5 and
            // column 1 * 2 + 0 * 1 = 2.
            uint64_t row = 0, column = 0;
            for (size_t d = 0; d < dims; ++d) {
                row += index[d] * layout.row[d];
                column += index[d] * layout.column[d];
            }
            // One NaN or infinity refuses the whole file. The row in the message counts from 1.
            if (!std::isfinite(v)) {
                t.values.clear();
                return s.fail("found a value that is not a finite number in row " +
                              std::to_string(row + 1) + " (match " + std::to_string(row + 1) + ")");
            }
            t.values[static_cast<size_t>(row * t.columns + column)] = v;
            // Steps the indices like an odometer: the fastest one goes up, and on reaching its
            // dimension returns to 0 and carries to the next. In C order with shape 3 x 4, (0, 3)
            // is followed by (1, 0). An array without items never gets here, as the outer loop
            // does not run.
            for (size_t step = 0; step < dims; ++step) {
                const size_t d = h.fortran_order ? step : dims - 1 - step;
                if (++index[d] < h.shape[d]) break;
                index[d] = 0;
            }
        }
    }
    t.how = "numpy .npy of shape " + npy_shape_text(h.shape) + ", " + type_name(h);
    return true;
}

// Opens and reads one file of the given kind. t is reset first, and its values are empty after a
// failure, so no half-read table reaches the caller.
bool read_table(const std::string& path, Kind kind, const std::string& prefix, Table& t,
                std::string& error) {
    t = Table{};
    t.columns = columns_of(kind);
    Source s{prefix + printable(path), &error};
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return s.fail(std::string("the file cannot be opened (") + std::strerror(errno) + ")");
    struct stat st;
    // Opening a folder for reading can succeed and fail only at the first read, so it is named
    // here with a clearer message. The size test is for regular files; for a pipe st_size says
    // nothing about what will come.
    if (fstat(fileno(file.get()), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return s.fail("the name is a folder, not a file");
        if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > MAX_MATCHES_FILE_BYTES)
            return s.fail("the file is larger than 256 MiB");
    }
    ByteInput in;
    start_input(in, file.get());
    // The magic decides; a peek keeps pipes readable.
    char magic[NPY_MAGIC_BYTES];
    // An input shorter than the magic gives a short peek and is read as text.
    const bool npy = peek_bytes(in, magic, NPY_MAGIC_BYTES) == NPY_MAGIC_BYTES &&
                     std::memcmp(magic, NPY_MAGIC, NPY_MAGIC_BYTES) == 0;
    const bool ok = npy ? read_npy_table(s, in, kind, t) : read_text(s, in, kind, t);
    if (!ok) t.values.clear();
    return ok;
}

// order.field[c] is the field that file column c holds. With the order x2 y2 x1 y1 (2, 3, 0, 1)
// the row 10 20 30 40 becomes x1 = 30, y1 = 40, x2 = 10, y2 = 20. The four entries must be a
// permutation of 0 to 3, or a field would be left unset.
Match in_order(const double* v, const MatchesOrder& order) {
    double fields[4];
    for (size_t c = 0; c < 4; ++c) fields[order.field[c]] = v[c];
    return Match{fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace

bool operator==(const MatchesOrder& a, const MatchesOrder& b) {
    return a.field == b.field;
}

bool parse_matches_order(const std::string& text, MatchesOrder& order) {
    // Just the orders that keep the two coordinates of a point together, both points in the same
    // axis order: x1y1x2y2, x2y2x1y1, y1x1y2x2 and y2x2y1x1. The comparison is exact, and order
    // keeps its value when nothing matches.
    static const MatchesOrder named[4] = {
        MatchesOrder{{{0, 1, 2, 3}}}, MatchesOrder{{{2, 3, 0, 1}}}, MatchesOrder{{{1, 0, 3, 2}}},
        MatchesOrder{{{3, 2, 1, 0}}}};
    for (const MatchesOrder& o : named) {
        if (matches_order_name(o) == text) {
            order = o;
            return true;
        }
    }
    return false;
}

std::string matches_order_name(const MatchesOrder& order) {
    std::string name;
    // The mask keeps the index within the table of four names.
    for (uint8_t f : order.field) name += ORDER_NAMES[f & 3];
    return name;
}

MatchesOrder images_swapped(const MatchesOrder& order) {
    MatchesOrder out = order;
    // Flips the image bit: 0 (x1) and 2 (x2) change places, as do 1 (y1) and 3 (y2).
    for (uint8_t& f : out.field) f = static_cast<uint8_t>(f ^ 2);
    return out;
}

MatchesOrder axes_swapped(const MatchesOrder& order) {
    MatchesOrder out = order;
    // Flips the axis bit: 0 (x1) and 1 (y1) change places, as do 2 (x2) and 3 (y2).
    for (uint8_t& f : out.field) f = static_cast<uint8_t>(f ^ 1);
    return out;
}

Match images_swapped(const Match& m) {
    return Match{m.x2, m.y2, m.x1, m.y1};
}

Match axes_swapped(const Match& m) {
    return Match{m.y1, m.x1, m.y2, m.x2};
}

// Loads the coordinates, then the mask, then builds the result. Matches are added only after every
// check has passed, so on failure out.matches is empty, though how and rows_read may already be
// set.
bool read_matches_input(const MatchesInput& input, MatchesReading& out, std::string& error) {
    out = MatchesReading{};
    if (input.paths.empty() || input.paths.size() > 2) {
        error = "Error: reading matches: one file of matches, or two of points, is needed";
        return false;
    }
    std::vector<double> values;  // four a match, in the files' column order
    if (input.paths.size() == 1) {
        Table t;
        if (!read_table(input.paths[0], Kind::matches, "Error: reading matches from ", t, error))
            return false;
        values = std::move(t.values);
        out.how = printable(input.paths[0]) + " (" + t.how + ")";
    } else {
        Table one, two;
        if (!read_table(input.paths[0], Kind::points, "Error: reading the points of image 1 from ",
                        one, error) ||
            !read_table(input.paths[1], Kind::points, "Error: reading the points of image 2 from ",
                        two, error))
            return false;
        // Rows pair up by position alone, so a difference in length means that some points have no
        // partner.
        if (one.rows() != two.rows()) {
            error = "Error: reading matches: " + printable(input.paths[0]) + " holds " +
                    count_of(one.rows(), "point", "points") + " and " + printable(input.paths[1]) +
                    " " + std::to_string(two.rows()) +
                    ": the points of image 1 and of image 2 pair up row by row";
            return false;
        }
        // Puts the points side by side: row r of the first file fills values 4r and 4r + 1, row r
        // of the second 4r + 2 and 4r + 3. The order in input is applied later to these joined
        // rows, as it is to a single file.
        values.resize(4 * one.rows());
        for (size_t r = 0; r < one.rows(); ++r) {
            std::copy_n(&one.values[2 * r], 2, &values[4 * r]);
            std::copy_n(&two.values[2 * r], 2, &values[4 * r + 2]);
        }
        out.how = printable(input.paths[0]) + " (points of image 1: " + one.how + ") and " +
                  printable(input.paths[1]) + " (points of image 2: " + two.how + ")";
    }
    const size_t n = values.size() / 4;
    // Counts the rows before the mask is applied, so it can exceed the number of matches returned.
    out.rows_read = n;
    std::vector<double> mask;
    if (!input.mask_path.empty()) {
        Table t;
        if (!read_table(input.mask_path, Kind::mask, "Error: reading the mask from ", t, error))
            return false;
        const std::string prefix = "Error: reading the mask from " + printable(input.mask_path);
        // The mask needs one value for each row read, since it is applied by position.
        if (t.rows() != n) {
            error = prefix + ": it holds " + count_of(t.rows(), "value", "values") + " for " +
                    count_of(n, "match", "matches");
            return false;
        }
        for (size_t r = 0; r < n; ++r) {
            // Exact comparison: a weight such as 0.5 is refused rather than rounded to a choice.
            if (t.values[r] != 0.0 && t.values[r] != 1.0) {
                char v[40];
                std::snprintf(v, sizeof v, "%.6g", t.values[r]);
                error = prefix + ": found " + v + " for match " + std::to_string(r + 1) +
                        " where 0 or 1 was expected";
                return false;
            }
        }
        mask = std::move(t.values);
        out.mask_how = printable(input.mask_path) + " (" + t.how + ")";
    }
    for (size_t r = 0; r < n; ++r) {
        // mask is empty when no mask file was given, and then all rows are kept.
        if (!mask.empty() && mask[r] == 0.0) continue;
        out.matches.push_back(in_order(&values[4 * r], input.order));
        // Keeps the row number from 0 beside each match, so a match can be traced to its input row
        // after masking. With the mask 1 0 1, rows becomes 0, 2.
        out.rows.push_back(r);
    }
    return true;
}

// The short form for one file, with no mask and the default order of MatchesInput. out is replaced
// even on failure, and is then empty.
bool read_matches(const std::string& path, std::vector<Match>& out, std::string& error) {
    MatchesInput input;
    input.paths.push_back(path);
    MatchesReading reading;
    const bool ok = read_matches_input(input, reading, error);
    out = std::move(reading.matches);
    return ok;
}

}  // namespace zembrok
