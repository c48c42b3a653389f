/*
 * Reads point matches between two images from one file of four coordinates a row, or from two
 * files of two, as text or numpy .npy, and drops the rows a mask rules out. read_matches_input
 * drives the work: read_table looks at a file's first bytes and hands it to read_npy_table or
 * read_text, which fill a Table. Values stay in the file's own column order until in_order places
 * them by a MatchesOrder, taken from the caller or from the header names. Counts, index columns
 * and mask values are checked before the first match is stored. Failures come back as false with a
 * finished message in error.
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

// A name's position is its field number: bit 0 is the axis (0 x, 1 y) and bit 1 the image (0
// first, 1 second). The swap functions flip these bits, so the order here must not change alone.
const char* const ORDER_NAMES[4] = {"x1", "y1", "x2", "y2"};

// What one file holds: four coordinates a row (matches), two (the points of one image) or one
// value (a mask).
enum class Kind { matches, points, mask };

// Counts the coordinates or mask values a row must have, without an index column or a mask column
// beside the coordinates. Table uses it as the length of a row.
size_t columns_of(Kind kind) {
    return kind == Kind::matches ? 4 : kind == Kind::points ? 2 : 1;
}

// "four numbers x1 y1 x2 y2 were expected", for the messages; masked: with a mask column.
std::string expected_values(Kind kind, bool indexed, bool masked = false) {
    const char* values = kind == Kind::matches  ? "four numbers x1 y1 x2 y2"
                         : kind == Kind::points ? "two numbers x y"
                                                : "one value 0 or 1 (or True, False)";
    // The singular is right for a bare mask value alone; with an index there are two things to
    // expect.
    const bool one = kind == Kind::mask && !indexed;
    return (indexed ? std::string("an index and ") + values : std::string(values)) +
           (masked ? " and a mask value" : "") + (one ? " was expected" : " were expected");
}

// Only within a line: line feeds never reach it.
bool is_separator(char c) {
    // Commas and white space are taken alike, so one splitter serves CSV and plain text, even
    // mixed in one line.
    return is_space(c) || c == ',';
}

// Folds the case of word but not of lower, so lower must be given in small letters. The folding
// covers A to Z and does not depend on the locale.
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
    // value is written just when the word matches; read_text relies on the false result to go on
    // to parse_decimal.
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
    // word must not be empty, since its first character is read unchecked.
    const char c = word[0];
    const bool starts =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '"' || c == '\'';
    double ignored;
    // Without this test a first data row of nan or inf words would pass for a header and be
    // skipped without a message.
    if (!starts || equals_lower(word, "nan") || equals_lower(word, "inf") ||
        equals_lower(word, "infinity"))
        return false;
    // In a mask file a first line "True" is data; in the other kinds the same word may be a column
    // name.
    return kind != Kind::mask || !truth_value(word, ignored);
}

// A header word as a name: without its quotes, in lower case.
std::string name_of(std::string_view word) {
    // Quotes come off when both ends carry the same one; the length test keeps a lone quote from
    // serving as both ends.
    if (word.size() >= 2 && (word[0] == '"' || word[0] == '\'') && word.back() == word[0])
        word = word.substr(1, word.size() - 2);
    std::string name(word);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The names a mask column goes by.
bool is_mask_name(const std::string& name) {
    // The comparison is exact, so the name must already have gone through name_of, which strips
    // quotes and case.
    for (const char* m : {"inlier", "inliers", "mask", "is_inlier", "valid"})
        if (name == m) return true;
    return false;
}

// The coordinate a column name stands for: x (0) or y (1) of a file of points, x1 y1 x2 y2
// (0 to 3) of a file of matches; -1 for none. x, u and col name x; y, v and row name y; in
// a file of matches the image's digit follows (x1, u_2, row1), in one of points it may.
int coordinate_of(const std::string& name, Kind kind) {
    // Splits a name into its letters, one optional underscore and the rest. "u_2" gives the
    // letters "u" (axis 0) and the rest "2" (image 1), so in a file of matches the result is 0 + 2
    // * 1 = 2, which is x2.
    size_t letters = 0;
    while (letters < name.size() && is_letter(name[letters])) ++letters;
    const std::string axis_name = name.substr(0, letters);
    const int axis = axis_name == "x" || axis_name == "u" || axis_name == "col"   ? 0
                     : axis_name == "y" || axis_name == "v" || axis_name == "row" ? 1
                                                                                  : -1;
    std::string rest = name.substr(letters);
    if (!rest.empty() && rest[0] == '_') rest.erase(0, 1);
    // -1 means no digit follows, -2 that something else does, so "x3" or "x10" names no
    // coordinate.
    const int image = rest == "1" ? 0 : rest == "2" ? 1 : rest.empty() ? -1 : -2;
    if (axis < 0 || image == -2) return -1;
    // A digit is accepted here but ignored: which image the points belong to follows from the
    // file's place in the input, not from its names.
    if (kind == Kind::points) return axis;
    // A bare "x" in a file of matches does not say which image it means, so it names nothing.
    return image < 0 ? -1 : axis + 2 * image;
}

// Ties one file's messages to its name. Both methods return false, so a reader can write "return
// s.fail(...)"; error is borrowed and must outlive the Source.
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

// The largest index kept exactly by a double.
constexpr double MAX_INDEX = 9007199254740992.0;

// One file's values, row after row, and how it was read.
struct Table {
    // Must be set before a reader runs, because rows() divides by it and read_npy_table uses it as
    // the stride of a row. Neither the index nor a mask column counts here.
    size_t columns = 4;
    std::vector<double> values;                  // columns a row, in the file's column order
    std::vector<double> mask;                    // a mask column's values, one a row; empty: none
    std::string mask_name;                       // that column's name as the header gives it
    std::vector<uint64_t> index;                 // the index column, one a row; empty: none
    // read_header sets this together with field; while it is false, field keeps the default and
    // columns are taken by position.
    bool named = false;                          // the header names every coordinate column:
    std::array<uint8_t, 4> field{{0, 1, 2, 3}};  // the coordinate each column holds
    std::string how;

    // While read_text is at work this is also the number, from 0, of the row being read, since
    // that row's values are not stored yet.
    size_t rows() const { return values.size() / columns; }
};

// Tells a read error from a plain end of data after a short read. It returns true when it has
// reported one: fail returns false, hence the negation.
bool read_failed(Source& s, const ByteInput& in) {
    if (in.error_number == 0) return false;
    return !s.fail(std::string("the file cannot be read (") + std::strerror(in.error_number) + ")");
}

std::string count_of(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A header line's columns: an index first or not, a mask column or not, and the order the
// coordinate names give. False when its count of names fits no layout.
struct Header {
    // 0 means the file has no header line, which read_text needs to know when it judges an extra
    // first column.
    size_t names = 0;
    bool indexed = false;           // its first name is the index column's
    // SIZE_MAX equals no real column, so comparisons with it are false throughout when there is no
    // mask column.
    size_t mask_column = SIZE_MAX;  // among the columns after the index
    std::string mask_name;
};

bool read_header(const std::vector<std::string_view>& words, Kind kind, Header& h,
                 std::array<uint8_t, 4>& field, bool& named) {
    const size_t k = columns_of(kind);
    h.names = words.size();
    // The layout without an index is tried first, and that settles a tie: "inlier x1 y1 x2 y2"
    // fits as a mask and four coordinates as well as an index and four coordinates, and is read as
    // the former. "id x1 y1 x2 y2 inlier" has 6 names, not 5, so it fits at skip = 1, with the
    // mask in column 5 - 1 = 4.
    for (size_t skip = 0; skip < 2 && skip <= words.size(); ++skip) {
        size_t masks = 0, at = SIZE_MAX;
        if (kind != Kind::mask) {
            for (size_t i = skip; i < words.size(); ++i) {
                if (!is_mask_name(name_of(words[i]))) continue;
                ++masks;
                at = i - skip;
            }
        }
        // With two or more mask names none is taken as the mask, and the words must then fit the
        // plain count of columns.
        const bool mask = masks == 1;
        if (words.size() - skip != k + (mask ? 1 : 0)) continue;
        h.indexed = skip == 1;
        if (mask) {
            h.mask_column = at;
            h.mask_name = printable(std::string(words[skip + at]));
        }
        // A single column has no order to give.
        if (kind == Kind::mask) return true;
        // The coordinates' names set their order when each names a different one.
        std::array<uint8_t, 4> order{{0, 1, 2, 3}};
        unsigned seen = 0;
        size_t c = 0;
        for (size_t i = skip; i < words.size(); ++i) {
            if (i - skip == h.mask_column) continue;
            const int f = coordinate_of(name_of(words[i]), kind);
            // An unknown or repeated name does not refuse the header. It leaves named and field as
            // they were, so a header such as "a b c d" is accepted and its columns are read by
            // position.
            if (f < 0 || (seen >> f & 1u) != 0) return true;
            seen |= 1u << f;
            order[c++] = static_cast<uint8_t>(f);
        }
        // Getting here means k different coordinates were seen, so order is a permutation. For a
        // file of points the entries 2 and 3 keep their defaults.
        named = true;
        field = order;
        return true;
    }
    return false;
}

// Takes the file line by line. The first line with words may be a header, the first data row
// settles whether there is an index column, and later rows must keep that shape. The entries of
// words are views into line, valid until the next line is read.
bool read_text(Source& s, ByteInput& in, Kind kind, Table& t) {
    const size_t k = columns_of(kind);
    std::string line;
    std::vector<std::string_view> words;
    uint64_t number = 0;
    bool first = true;
    Header header;
    std::string header_text;
    size_t width = k;  // the values a row holds after its index: the coordinates and a mask
    // Settled once, by a header that names the index or else by the first data row.
    enum class Mode { undecided, plain, indexed } mode = Mode::undecided;
    bool index_counts = false;  // an index without a header must count the rows from 0
    bool commas = false;
    std::vector<double> v;
    std::vector<bool> truth;  // which values were written True or False
    for (;;) {
        const LineStatus status = next_line(in, line);
        ++number;
        if (status == LineStatus::end_of_file) break;
        // Counted while reading, so that a pipe, whose size read_table cannot ask for, is held to
        // the same limit.
        if (in.consumed > MAX_MATCHES_FILE_BYTES) return s.fail("the file is larger than 256 MiB");
        if (status == LineStatus::too_long)
            return s.fail_at(number, "the line is longer than 1 MiB");
        words.clear();
        size_t i = 0;
        std::string_view word;
        while (next_word(line, i, word, is_separator)) {
            // A '#' opens a comment just where a word begins. A line such as "# x1 y1 x2 y2" is
            // thus a comment and not a header.
            if (word[0] == '#') break;
            words.push_back(word);
        }
        // Blank and comment lines still count in the line numbers of messages, but leave first
        // set, so a header may follow them.
        if (words.empty()) continue;
        // The length up to the end of the last word kept. In "1 2 3 4 # a, b" it is 7 and the
        // comma stands at 11, so a comma in a comment does not make the file CSV.
        const size_t used =
            static_cast<size_t>(words.back().data() + words.back().size() - line.data());
        commas = commas || line.find(',') < used;
        if (first) {
            first = false;
            // Every word has to look like a name. One number among them makes the line a data row,
            // and the values are then parsed as such.
            if (std::all_of(words.begin(), words.end(),
                            [&](std::string_view w) { return is_name(w, kind); })) {
                for (std::string_view w : words)
                    header_text += (header_text.empty() ? "" : " ") + printable(std::string(w));
                if (!read_header(words, kind, header, t.field, t.named)) {
                    const bool mask_named =
                        kind != Kind::mask &&
                        std::any_of(words.begin(), words.end(),
                                    [](std::string_view w) { return is_mask_name(name_of(w)); });
                    const char* names = kind == Kind::matches  ? "4 names (x1 y1 x2 y2)"
                                        : kind == Kind::points ? "2 names (x y)"
                                                               : "1 name";
                    return s.fail_at(number, "found a header line of " +
                                                 count_of(header.names, "name", "names") +
                                                 " where " + names +
                                                 (mask_named ? " and a mask's" : "") +
                                                 ", or one more for an index, were expected");
                }
                // When the header names no index the mode stays undecided, because the rows may
                // still carry one value more than there are names.
                if (header.indexed) mode = Mode::indexed;
                if (header.mask_column != SIZE_MAX) {
                    width = k + 1;
                    t.mask_name = header.mask_name;
                }
                continue;
            }
        }
        v.clear();
        truth.clear();
        for (std::string_view w : words) {
            double value;
            // True and False are understood in a mask file or when the header has announced a mask
            // column; elsewhere they go to parse_decimal like other words.
            const bool truth_word = kind == Kind::mask || width > k ? truth_value(w, value) : false;
            if (!truth_word && !parse_decimal(w, value))
                return s.fail_at(number,
                                 "found " + quoted_word(w) + " where " +
                                     expected_values(kind, mode == Mode::indexed, width > k));
            // A valid row has at most width + 1 values, so a longer one is parsed to its end but
            // not stored. The count check below goes by words and still reports the full number.
            if (v.size() < width + 1) {
                v.push_back(value);
                // Marks truth words so that they can be refused as an index or a coordinate. In a
                // mask file they are ordinary values and stay unmarked.
                truth.push_back(truth_word && kind != Kind::mask);
            }
        }
        const size_t count = words.size();
        if (mode == Mode::undecided) {
            // pandas writes its index first: under a header of one name fewer, or alone
            // counting from 0.
            if (count == width + 1 &&
                (header.names == width || (header.names == 0 && v[0] == 0.0))) {
                mode = Mode::indexed;
                index_counts = header.names == 0;
            } else {
                mode = Mode::plain;
            }
        }
        const bool indexed = mode == Mode::indexed;
        const size_t first_value = indexed ? 1 : 0;
        // Past this check v and truth hold exactly width + first_value entries, which the indexing
        // below relies on.
        if (count != width + first_value)
            return s.fail_at(number, "found " + count_of(count, "number", "numbers") + " where " +
                                         expected_values(kind, indexed, width > k));
        if (indexed) {
            if (truth[0] || v[0] != std::floor(v[0]))
                return s.fail_at(number, "found the index " + quoted_word(words[0]) +
                                             ", which is not a whole number");
            // The range has to be checked before the conversion to uint64_t further down, which is
            // undefined for a negative or too large double. Up to 2^53 whole numbers are also
            // exact in a double.
            if (v[0] < 0.0 || v[0] > MAX_INDEX)
                return s.fail_at(number, "found the index " + quoted_word(words[0]) +
                                             " where a whole number from 0 to 2^53 was expected");
            const double want = static_cast<double>(t.rows());
            // Without a header, a first column that counts the rows is the sole sign that it is an
            // index, so each later row must keep counting.
            if (index_counts && v[0] != want)
                return s.fail_at(number, "found the index " + quoted_word(words[0]) + " where " +
                                             std::to_string(t.rows()) +
                                             " was expected (the first column counts the rows)");
        }
        // Tested before the row is stored, so a file of exactly MAX_MATCHES rows is accepted.
        if (t.rows() >= MAX_MATCHES)
            return s.fail_at(number, "more than " + std::to_string(MAX_MATCHES) +
                                         (kind == Kind::mask ? " values" : " matches"));
        if (indexed) t.index.push_back(static_cast<uint64_t>(v[0]));
        // Sends the mask column to t.mask and the rest to t.values. With the index pushed above,
        // each row adds one entry or one full row to every list in use, which keeps them parallel.
        for (size_t c = 0; c < width; ++c) {
            const size_t at = first_value + c;
            if (c == header.mask_column) {
                if (v[at] != 0.0 && v[at] != 1.0)
                    return s.fail_at(number, "found " + quoted_word(words[at]) + " in the column " +
                                                 t.mask_name +
                                                 " where 0 or 1 (or True, False) was expected");
                t.mask.push_back(v[at]);
            } else if (truth[at]) {
                return s.fail_at(number, "found " + quoted_word(words[at]) + " where " +
                                             expected_values(kind, indexed, true));
            } else {
                t.values.push_back(v[at]);
            }
        }
    }
    // A read error also has to be told apart here, or the rows read before it would pass for the
    // whole file. A file with no data rows is no error and gives an empty table.
    if (read_failed(s, in)) return false;
    t.how = commas ? "CSV" : "text";
    if (!header_text.empty()) t.how += " with a header line (" + header_text + ")";
    if (mode == Mode::indexed)
        t.how += header_text.empty() ? " with an index column" : " and an index column";
    return true;
}

// Where item (i0, i1, ...) of an array goes: row sum(i_d row[d]), column sum(i_d column[d]).
struct Layout {
    // One weight for each dimension of the array. For shape 2 x N x 2 the weights are row {0, 1,
    // 0} and column {2, 0, 1}: item (1, 5, 0) goes to row 5, column 2, which is x2 of match 5 in
    // the default order.
    std::vector<uint64_t> row, column;
    uint64_t rows = 0;
};

// Maps the shapes accepted for each kind; out is written just when one fits. The caller must have
// a numeric array as well, which is not tested here.
bool layout_of(Kind kind, const std::vector<uint64_t>& shape, Layout& out) {
    const size_t d = shape.size();
    const auto is = [&](std::vector<uint64_t> r, std::vector<uint64_t> c, uint64_t rows) {
        out = Layout{std::move(r), std::move(c), rows};
        return true;
    };
    switch (kind) {
        case Kind::matches:
            if (d == 2 && shape[1] == 4) return is({1, 0}, {0, 1}, shape[0]);
            // (2, 2, 2) is taken as N x 2 x 2, the stack along axis 1.
            if (d == 3 && shape[1] == 2 && shape[2] == 2) return is({1, 0, 0}, {0, 2, 1}, shape[0]);
            // Here the first axis is the image, so its weight is 2: it moves an item past the
            // first image's x and y.
            if (d == 3 && shape[0] == 2 && shape[2] == 2) return is({0, 1, 0}, {2, 0, 1}, shape[1]);
            return false;
        case Kind::points:
            if (d == 2 && shape[1] == 2) return is({1, 0}, {0, 1}, shape[0]);
            // The shape OpenCV uses for lists of points; the middle index stays 0 and needs no
            // weight.
            if (d == 3 && shape[1] == 1 && shape[2] == 2) return is({1, 0, 0}, {0, 0, 1}, shape[0]);
            return false;
        case Kind::mask:
            // The column weight is 0 because each value is a row of its own.
            if (d == 1) return is({1}, {0}, shape[0]);
            if (d == 2 && shape[1] == 1) return is({1, 0}, {0, 0}, shape[0]);
            return false;
    }
    return false;
}

std::string type_name(const NpyHeader& h) {
    // 8 bits a byte, so kind 'f' with 4 bytes is named float32.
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

// Reads strictly forward, so pipes work: 8 bytes, the rest of the prelude, the header text, then
// the values in chunks. It fills values and how; an array has no index, mask column or names, so
// those parts of the Table keep their defaults.
bool read_npy_table(Source& s, ByteInput& in, Kind kind, Table& t) {
    // Room for the longer prelude, 12 bytes with a 4-byte header length; the shorter one ends in a
    // 2-byte length. In both the length starts at byte 8.
    std::vector<unsigned char> head(12);
    if (!read_bytes(in, head.data(), 8)) {
        if (read_failed(s, in)) return false;
        return s.fail("found a numpy .npy file cut short in its header");
    }
    const size_t prelude = npy_prelude_bytes(head.data(), 8);
    NpyHeader h;
    std::string phrase;
    // The prelude is not one that can be read; parse_npy_header is called just for the phrase that
    // says why.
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
    Layout layout;
    // Type and shape are checked before any memory is set aside for the values.
    if (!h.numeric || !layout_of(kind, h.shape, layout)) {
        const char* wanted = kind == Kind::matches
                                 ? "an N x 4 array (x1 y1 x2 y2), N x 2 x 2 or 2 x N x 2"
                             : kind == Kind::points ? "an N x 2 array (x y) or N x 1 x 2"
                                                    : "an array of N or N x 1 values 0 or 1";
        return s.fail("found a numpy array of shape " + npy_shape_text(h.shape) + " and type " +
                      printable(h.descr) + " where " + wanted + " was expected");
    }
    const uint64_t rows = layout.rows;
    if (rows > MAX_MATCHES)
        return s.fail("found " + std::to_string(rows) +
                      (kind == Kind::mask ? " values" : " matches") + ", more than the " +
                      std::to_string(MAX_MATCHES) + " zembrok reads");
    // The header already tells the full size, so a file that is too large is refused before its
    // values are allocated or read. This also covers pipes.
    if (h.data_offset + h.data_bytes > MAX_MATCHES_FILE_BYTES)
        return s.fail("the file is larger than 256 MiB");

    // Sized at once and filled by position, because in Fortran order or with stacked images the
    // items do not arrive row by row.
    t.values.assign(static_cast<size_t>(h.count), 0.0);
    // Items come in file order: the last index fastest (C order) or the first (Fortran).
    const size_t dims = h.shape.size();
    std::vector<uint64_t> index(dims, 0);
    std::vector<unsigned char> chunk(size_t{64} << 10);
    // Whole items in 64 KiB, 8192 of them for an 8-byte type, so no item is split between two
    // chunks.
    const size_t per_chunk = chunk.size() / h.item_bytes;
    const uint64_t total = h.count;
    uint64_t k = 0;
    // An array without items skips the loop and gives an empty table.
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
            // The place is worked out before the value is judged, so that the message can name the
            // row.
            uint64_t row = 0, column = 0;
            for (size_t d = 0; d < dims; ++d) {
                row += index[d] * layout.row[d];
                column += index[d] * layout.column[d];
            }
            if (!std::isfinite(v)) {
                t.values.clear();
                return s.fail("found a value that is not a finite number in match " +
                              std::to_string(row) + " (rows counted from 0)");
            }
            t.values[static_cast<size_t>(row * t.columns + column)] = v;
            // Steps index like an odometer: the fastest dimension goes up by one, and on reaching
            // its size returns to 0 and carries into the next. For shape (3, 2), C order visits
            // (0,0), (0,1), (1,0), while Fortran order visits (0,0), (1,0), (2,0), (0,1).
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

// Opens one file, turns away folders and files known to be too large, and picks the reader. prefix
// is the start of the message, to which the file's name is added.
bool read_table(const std::string& path, Kind kind, const std::string& prefix, Table& t,
                std::string& error) {
    // Nothing of an earlier read may stay in t, and columns must be set before a reader asks for
    // rows().
    t = Table{};
    t.columns = columns_of(kind);
    Source s{prefix + printable(path), &error};
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return s.fail(std::string("the file cannot be opened (") + std::strerror(errno) + ")");
    struct stat st;
    // On Linux fopen can open a folder for reading, so it is turned away here with a clear
    // message. The size means something for regular files alone; other inputs meet the limit while
    // they are read.
    if (fstat(fileno(file.get()), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return s.fail("the name is a folder, not a file");
        if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > MAX_MATCHES_FILE_BYTES)
            return s.fail("the file is larger than 256 MiB");
    }
    ByteInput in;
    start_input(in, file.get());
    // The magic decides; a peek keeps pipes readable.
    char magic[NPY_MAGIC_BYTES];
    // A file shorter than the magic, even an empty one, goes to the text reader.
    const bool npy = peek_bytes(in, magic, NPY_MAGIC_BYTES) == NPY_MAGIC_BYTES &&
                     std::memcmp(magic, NPY_MAGIC, NPY_MAGIC_BYTES) == 0;
    const bool ok = npy ? read_npy_table(s, in, kind, t) : read_text(s, in, kind, t);
    // Rows read before a failure must not look like a result.
    if (!ok) t.values.clear();
    return ok;
}

// order.field[c] is the field that column c holds. With field {2, 3, 0, 1} the row 7 8 1 2 becomes
// x1 = 1, y1 = 2, x2 = 7, y2 = 8. field must be a permutation of 0 to 3, or an entry of fields
// would be read unset.
Match in_order(const double* v, const MatchesOrder& order) {
    double fields[4];
    for (size_t c = 0; c < 4; ++c) fields[order.field[c]] = v[c];
    return Match{fields[0], fields[1], fields[2], fields[3]};
}

}  // namespace

bool operator==(const MatchesOrder& a, const MatchesOrder& b) {
    return a.field == b.field;
}

// Takes four two-letter names without separators, in small letters: "x2y2x1y1" gives field {2, 3,
// 0, 1}. order is written on success alone.
bool parse_matches_order(const std::string& text, MatchesOrder& order) {
    if (text.size() != 8) return false;
    MatchesOrder read;
    unsigned seen = 0;
    for (size_t c = 0; c < 4; ++c) {
        const std::string_view name(text.data() + 2 * c, 2);
        size_t f = 0;
        while (f < 4 && name != ORDER_NAMES[f]) ++f;
        // Refuses an unknown name or a repeated one, such as the second in "x1x1x2y2". Four
        // different names out of four make a permutation, as in_order needs.
        if (f == 4 || (seen >> f & 1u) != 0) return false;
        seen |= 1u << f;
        read.field[c] = static_cast<uint8_t>(f);
    }
    order = read;
    return true;
}

std::string matches_order_name(const MatchesOrder& order) {
    std::string name;
    // The mask keeps the lookup within ORDER_NAMES whatever the byte holds.
    for (uint8_t f : order.field) name += ORDER_NAMES[f & 3];
    return name;
}

MatchesOrder images_swapped(const MatchesOrder& order) {
    MatchesOrder out = order;
    // Flipping bit 1 changes the image and keeps the axis: 0 and 2 (x1, x2) trade places, as do 1
    // and 3 (y1, y2).
    for (uint8_t& f : out.field) f = static_cast<uint8_t>(f ^ 2);
    return out;
}

MatchesOrder axes_swapped(const MatchesOrder& order) {
    MatchesOrder out = order;
    // Flipping bit 0 changes the axis and keeps the image: 0 and 1 trade places, as do 2 and 3.
    for (uint8_t& f : out.field) f = static_cast<uint8_t>(f ^ 1);
    return out;
}

// Does to a match already read what the overload for an order does beforehand: both ways give the
// same match.
Match images_swapped(const Match& m) {
    return Match{m.x2, m.y2, m.x1, m.y1};
}

Match axes_swapped(const Match& m) {
    return Match{m.y1, m.x1, m.y2, m.x2};
}

namespace {

// The column order a header gives the files, for the matches in the default field order.
MatchesOrder named_order(const Table* one, const Table* two) {
    MatchesOrder order;
    // A single file names all four fields itself, or leaves the default order.
    if (two == nullptr) {
        if (one->named) order.field = one->field;
        return order;
    }
    // Each file of points names just x (0) and y (1), so the second file's fields move up by 2. A
    // second header "y x" has field {1, 0} and gives 3 and 2, which is y2 x2. A file without names
    // falls back on its own columns' order, whatever the other has.
    for (size_t c = 0; c < 2; ++c) {
        order.field[c] = one->named ? one->field[c] : static_cast<uint8_t>(c);
        order.field[2 + c] = static_cast<uint8_t>(2 + (two->named ? two->field[c] : c));
    }
    return order;
}

// "the column inlier of m.csv"
std::string column_mask_text(const Table& t, const std::string& path) {
    return "the column " + t.mask_name + " of " + printable(path);
}

// The first row where two index columns differ, or SIZE_MAX.
size_t first_difference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    // Compares the rows both have; the callers have already made sure that the row counts agree.
    for (size_t r = 0; r < a.size() && r < b.size(); ++r)
        if (a[r] != b[r]) return r;
    return SIZE_MAX;
}

}  // namespace

// Reads the files, pairs them, settles the column order, then the mask, and filters last. Since
// matches and rows are filled after the last check, a failure leaves both empty, though how and
// notes may already be set.
bool read_matches_input(const MatchesInput& input, MatchesReading& out, std::string& error) {
    out = MatchesReading{};
    if (input.paths.empty() || input.paths.size() > 2) {
        error = "Error: reading matches: one file of matches, or two of points, is needed";
        return false;
    }
    std::vector<double> values;   // four a match, in the files' column order
    std::vector<uint64_t> index;  // the files' index column; empty: none
    // Points into the masks of one and two, which therefore stay in place until the filter at the
    // end, while values and index are moved out.
    std::vector<const std::vector<double>*> column_masks;
    std::vector<std::string> column_mask_names;
    Table one, two;
    MatchesOrder header_order;
    if (input.paths.size() == 1) {
        if (!read_table(input.paths[0], Kind::matches, "Error: reading matches from ", one, error))
            return false;
        // After this move one.rows() no longer tells the number of matches; n is taken from values
        // instead.
        values = std::move(one.values);
        out.how = printable(input.paths[0]) + " (" + one.how + ")";
        header_order = named_order(&one, nullptr);
        index = std::move(one.index);
        if (!one.mask.empty()) {
            column_masks.push_back(&one.mask);
            column_mask_names.push_back(column_mask_text(one, input.paths[0]));
        }
    } else {
        if (!read_table(input.paths[0], Kind::points, "Error: reading the points of image 1 from ",
                        one, error) ||
            !read_table(input.paths[1], Kind::points, "Error: reading the points of image 2 from ",
                        two, error))
            return false;
        // Points are paired by row number alone, so unequal counts leave no way to pair them.
        if (one.rows() != two.rows()) {
            error = "Error: reading matches: " + printable(input.paths[0]) + " holds " +
                    count_of(one.rows(), "point", "points") + " and " + printable(input.paths[1]) +
                    " " + std::to_string(two.rows()) +
                    ": the points of image 1 and of image 2 pair up row by row";
            return false;
        }
        // The index columns can be compared when both files have one. A difference means the rows
        // were sorted or filtered differently, and pairing them would give false matches.
        if (!one.index.empty() && !two.index.empty()) {
            const size_t r = first_difference(one.index, two.index);
            if (r != SIZE_MAX) {
                error = "Error: reading matches: the index columns of " +
                        printable(input.paths[0]) + " and " + printable(input.paths[1]) +
                        " differ in row " + std::to_string(r) + " (" +
                        std::to_string(one.index[r]) + " and " + std::to_string(two.index[r]) +
                        "): the points of image 1 and of image 2 pair up row by row";
                return false;
            }
        }
        values.resize(4 * one.rows());
        // Row r of the first file fills places 4r and 4r + 1, row r of the second 4r + 2 and 4r +
        // 3, each still in its file's column order; header_order says which coordinate is which.
        for (size_t r = 0; r < one.rows(); ++r) {
            std::copy_n(&one.values[2 * r], 2, &values[4 * r]);
            std::copy_n(&two.values[2 * r], 2, &values[4 * r + 2]);
        }
        out.how = printable(input.paths[0]) + " (points of image 1: " + one.how + ") and " +
                  printable(input.paths[1]) + " (points of image 2: " + two.how + ")";
        header_order = named_order(&one, &two);
        // If both files have an index the two are equal by now, so either will do.
        index = std::move(one.index.empty() ? two.index : one.index);
        // Each file may bring its own mask column; a match has to pass both.
        for (const Table* t : {&one, &two}) {
            if (t->mask.empty()) continue;
            column_masks.push_back(&t->mask);
            column_mask_names.push_back(column_mask_text(*t, input.paths[t == &one ? 0 : 1]));
        }
    }
    const size_t n = values.size() / 4;
    out.rows_read = n;
    // The match's number: its index where the file has one, else its row counted from 0.
    const auto number = [&](size_t r) { return index.empty() ? r : static_cast<size_t>(index[r]); };
    // An order other than the default is asked for even when not said so.
    const bool order_given = input.order_given || !(input.order == MatchesOrder{});
    // A given order replaces the header's as a whole; the two are not combined.
    out.order = order_given ? input.order : header_order;
    // Worth a note just when a header did name the columns and the given order differs from it.
    if (order_given && !(input.order == header_order) && (one.named || two.named)) {
        out.notes.push_back("note: --matches-order " + matches_order_name(input.order) +
                            " is used in place of the order the header line gives (" +
                            matches_order_name(header_order) + ")");
    }
    std::vector<double> mask;
    if (!input.mask_path.empty()) {
        Table t;
        if (!read_table(input.mask_path, Kind::mask, "Error: reading the mask from ", t, error))
            return false;
        const std::string prefix = "Error: reading the mask from " + printable(input.mask_path);
        // The mask has one value for each row as read, before anything is dropped.
        if (t.rows() != n) {
            std::string of = printable(input.paths[0]);
            if (input.paths.size() > 1) of += " and " + printable(input.paths[1]);
            error = prefix + ": it holds " + count_of(t.rows(), "value", "values") + " for the " +
                    count_of(n, "match", "matches") + " of " + of;
            return false;
        }
        // With an index on both sides, a mask saved for the matches in another order is caught
        // here instead of dropping the wrong rows.
        if (!index.empty() && !t.index.empty()) {
            const size_t r = first_difference(index, t.index);
            if (r != SIZE_MAX) {
                error = prefix + ": its index column gives " + std::to_string(t.index[r]) +
                        " in row " + std::to_string(r) + " where the matches give " +
                        std::to_string(index[r]);
                return false;
            }
        }
        // The readers check the values of a mask column but not those of a mask file, so 0 or 1 is
        // enforced here.
        for (size_t r = 0; r < n; ++r) {
            if (t.values[r] != 0.0 && t.values[r] != 1.0) {
                char v[40];
                std::snprintf(v, sizeof v, "%.6g", t.values[r]);
                error = prefix + ": found " + v + " for match " + std::to_string(number(r)) +
                        " where 0 or 1 was expected";
                return false;
            }
        }
        mask = std::move(t.values);
        out.mask_how = printable(input.mask_path) + " (" + t.how + ")";
        for (const std::string& name : column_mask_names)
            out.notes.push_back("note: the mask " + printable(input.mask_path) +
                                " is used in place of " + name);
        // A mask file overrides the mask columns; emptying the list keeps the filter below from
        // applying them as well.
        column_masks.clear();
    } else if (!column_masks.empty()) {
        out.column_mask_how = column_mask_names[0];
        if (column_mask_names.size() > 1) out.column_mask_how += " and " + column_mask_names[1];
        out.column_masks = column_masks.size();
    }
    // Drops a row when the mask file gives 0 or, without such a file, when any mask column does.
    // An empty mask and an empty list of columns let every row through.
    for (size_t r = 0; r < n; ++r) {
        if (!mask.empty() && mask[r] == 0.0) continue;
        if (std::any_of(column_masks.begin(), column_masks.end(),
                        [r](const std::vector<double>* m) { return (*m)[r] == 0.0; }))
            continue;
        // Pushed in pairs, so rows[i] is the number of matches[i] in the input even after rows
        // were dropped.
        out.matches.push_back(in_order(&values[4 * r], out.order));
        out.rows.push_back(number(r));
    }
    return true;
}

// The short form for one file, with the default choices and no mask file; a mask column in the
// file still filters. out is replaced even on failure, then by an empty list, and the notes and
// row numbers are not passed on.
bool read_matches(const std::string& path, std::vector<Match>& out, std::string& error) {
    MatchesInput input;
    input.paths.push_back(path);
    MatchesReading reading;
    const bool ok = read_matches_input(input, reading, error);
    out = std::move(reading.matches);
    return ok;
}

}  // namespace zembrok
