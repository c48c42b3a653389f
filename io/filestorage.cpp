// FileStorage reader. Standard parsers do not read these files as OpenCV writes them (YAML
// starts with "%YAML:1.0" and writes flow maps as "{ x:1, y:2 }"; JSON holds .Nan, .Inf and
// "//" comments), so each syntax has a small one-pass parser here that reports its nodes to
// one Builder as open / scalar / close events. The Builder keeps only what a matrix needs:
// for each top-level node of a known name its fields rows, cols, dt and data, or
// the scalars directly inside it, each as a count, the first few numbers and the first token
// that is not a number. Nothing is stored per element beyond that, so memory stays bounded
// whatever the file holds; nesting is limited to MAX_DEPTH levels, and the parsers keep
// their own stacks (no recursion).
#include "io/filestorage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/two_view.h"
#include "io/matrix_text.h"
#include "io/printable.h"

namespace zembrok {
namespace {

constexpr size_t MAX_BYTES = size_t{16} << 20;
constexpr int MAX_DEPTH = 64;
constexpr size_t KEPT_NUMBERS = 16;  // enough for 3 x 3 matrices and 14 distortion terms
constexpr size_t KEPT_NAMES = 8;     // top-level names an error line lists
constexpr size_t KEPT_BYTES = 256;   // of a name or token kept for messages
constexpr size_t SHOWN_BYTES = 64;   // of a name or token a message shows
constexpr int MAX_CHANNELS = 512;

enum class Syntax { none, yaml, xml, json };

const char* form_name(Syntax s) {
    switch (s) {
        case Syntax::yaml:
            return "OpenCV YAML";
        case Syntax::xml:
            return "OpenCV XML";
        case Syntax::json:
            return "OpenCV JSON";
        default:
            return "";
    }
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Input text for a message: through printable(), cut to SHOWN_BYTES at a character boundary.
std::string shown(std::string_view text) {
    if (text.size() <= SHOWN_BYTES) return printable(std::string(text));
    size_t n = SHOWN_BYTES;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return printable(std::string(text.substr(0, n))) + "...";
}

std::string quoted_shown(std::string_view text) {
    return "\"" + shown(text) + "\"";
}

std::string count_of(size_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// ---------------------------------------------------------------------------------------
// Numbers as OpenCV writes them: the decimal numbers of io/matrix_text.h ("800.", ".5",
// "1.0000000000000000e-02", "6.57e+002"), or .Inf / .Nan in their YAML spellings. Only the C
// locale's decimal point.

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Checks the grammar; when value is given also converts. nonzero: a non-zero digit, or a
// special value.
bool read_number(std::string_view t, double* value, bool& nonzero) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const std::string_view body = t.substr(i);
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        if (value)
            *value = negative ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
        nonzero = true;
        return true;
    }
    if (body == ".nan" || body == ".NaN" || body == ".NAN" || body == ".Nan") {
        if (value) *value = std::numeric_limits<double>::quiet_NaN();
        nonzero = true;
        return true;
    }
    bool nonzero_digit = false;
    if (!is_decimal(t, nonzero_digit)) return false;
    if (nonzero_digit) nonzero = true;
    if (value) *value = decimal_value(t);
    return true;
}

// A count as rows and cols hold it: decimal digits, at most 2^31 - 1.
bool read_count(std::string_view t, int64_t& out) {
    if (t.empty() || t.size() > 10) return false;
    int64_t v = 0;
    for (char c : t) {
        if (!is_digit(c)) return false;
        v = v * 10 + (c - '0');
    }
    if (v > std::numeric_limits<int32_t>::max()) return false;
    out = v;
    return true;
}

// dt: groups of [count] type letter, all of one letter ("d", "3d", "ddd"); channels is the sum.
bool read_element_type(std::string_view t, char& depth, int64_t& channels) {
    depth = 0;
    channels = 0;
    size_t i = 0;
    while (i < t.size()) {
        int64_t count = 0;
        size_t digits = 0;
        while (i < t.size() && is_digit(t[i])) {
            if (++digits > 4) return false;
            count = count * 10 + (t[i++] - '0');
        }
        if (digits == 0) count = 1;
        if (i == t.size() || count == 0) return false;
        const char c = t[i++];
        if (std::string_view("ucwsifhd").find(c) == std::string_view::npos) return false;
        if (depth != 0 && c != depth) return false;
        depth = c;
        channels += count;
        if (channels > MAX_CHANNELS) return false;
    }
    return depth != 0;
}

// An element as OpenCV would hold it in a matrix of that depth: integers rounded to the
// nearest and saturated, single precision rounded.
double as_element(double v, char depth) {
    if (!std::isfinite(v)) return v;
    double lo = 0.0;
    double hi = 0.0;
    switch (depth) {
        case 'f':
            return static_cast<double>(static_cast<float>(v));
        case 'u':
            lo = 0, hi = 255;
            break;
        case 'c':
            lo = -128, hi = 127;
            break;
        case 'w':
            lo = 0, hi = 65535;
            break;
        case 's':
            lo = -32768, hi = 32767;
            break;
        case 'i':
            lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
            break;
        default:
            return v;
    }
    return std::fmin(hi, std::fmax(lo, std::nearbyint(v)));
}

// ---------------------------------------------------------------------------------------
// What the parsers report, reduced to what a matrix needs.

struct Values {
    bool present = false;  // the field (or node) exists
    size_t count = 0;      // scalars in it
    std::string first;     // the first scalar (at most KEPT_BYTES)
    bool first_cut = false;
    std::vector<double> numbers;  // the first KEPT_NUMBERS scalars, when they are numbers
    bool has_bad = false;         // a scalar that is no number
    std::string bad;              // the first such (at most KEPT_BYTES)
    bool nested = false;          // a map or list inside
    bool nonzero = false;         // a number other than zero
    bool base64 = false;          // data written with FileStorage::BASE64

    void add(std::string_view text, bool quoted, bool binary) {
        // Base64 data: a YAML !!binary block, an XML element of type_id "binary", a JSON
        // string "$base64$...".
        if (binary || (quoted && starts_with(text, "$base64$"))) base64 = true;
        ++count;
        if (count == 1) {
            first = std::string(text.substr(0, KEPT_BYTES));
            first_cut = text.size() > KEPT_BYTES;
        }
        bool is_nonzero = false;
        double v = 0.0;
        const bool keep = numbers.size() < KEPT_NUMBERS && !has_bad;
        if (!quoted && read_number(text, keep ? &v : nullptr, is_nonzero)) {
            if (keep) numbers.push_back(v);
            nonzero = nonzero || is_nonzero;
        } else if (!has_bad) {
            has_bad = true;
            bad = std::string(text.substr(0, KEPT_BYTES));
        }
    }
    // The single scalar the field holds, or nothing.
    bool single(std::string_view& out) const {
        if (count != 1 || nested || first_cut) return false;
        out = first;
        return true;
    }
};

struct Node {
    std::string name;
    bool container = false;  // a map, list or XML element, not a scalar
    bool repeated = false;   // the name occurs again at the top level
    Values direct;           // scalars directly inside: a plain list, or the scalar itself
    Values rows, cols, dt, data;
};

// The top-level names whose nodes are kept: the matrices, the cameras, the pose, the distortion.
// clang-format off
constexpr std::string_view KEPT_NODES[] = {
    "F", "fundamental_matrix", "E",
    "K1", "M1", "cameraMatrix1", "K2", "M2", "cameraMatrix2",
    "R", "T",
    "D1", "D2", "distCoeffs1", "distCoeffs2"};
// clang-format on

bool is_kept_name(std::string_view name) {
    for (std::string_view kept : KEPT_NODES)
        if (name == kept) return true;
    return false;
}

struct Builder {
    std::vector<Node> nodes;
    std::vector<std::string> names;  // the first KEPT_NAMES top-level names
    size_t name_count = 0;
    bool failed = false;
    std::string failure;  // what follows "an OpenCV ... file "

    int level = 0;  // open containers; the root is level 1
    int top = -1;   // index of the top-level node being read, when kept
    Values* field = nullptr;

    bool fail(std::string what) {
        if (!failed) {
            failed = true;
            failure = std::move(what);
        }
        return false;
    }
    bool syntax_error(int line, const std::string& what) {
        return fail("with a syntax error at line " + std::to_string(line) + ": " + what);
    }
    bool ends_inside(const std::string& what, int line) {
        return fail("that ends inside " + what + " opened at line " + std::to_string(line));
    }

    void begin_top(std::string_view key, bool container) {
        top = -1;
        if (key.empty()) return;
        ++name_count;
        if (names.size() < KEPT_NAMES) names.emplace_back(key.substr(0, KEPT_BYTES));
        if (!is_kept_name(key)) return;
        for (Node& n : nodes)
            if (n.name == key) {
                n.repeated = true;
                return;
            }
        Node n;
        n.name = std::string(key);
        n.container = container;
        nodes.push_back(std::move(n));
        top = static_cast<int>(nodes.size()) - 1;
    }

    Values* field_of(std::string_view key) {
        Node& n = nodes[static_cast<size_t>(top)];
        if (key == "rows") return &n.rows;
        if (key == "cols") return &n.cols;
        if (key == "dt") return &n.dt;
        if (key == "data") return &n.data;
        return nullptr;
    }

    bool open(std::string_view key, int line, bool binary = false) {
        if (level >= MAX_DEPTH)
            return fail("nested deeper than " + std::to_string(MAX_DEPTH) + " levels (line " +
                        std::to_string(line) + ")");
        if (level == 1) {
            begin_top(key, true);
        } else if (level == 2 && top >= 0) {
            field = field_of(key);
            if (field) {
                field->present = true;
                field->base64 = field->base64 || binary;
            } else if (key.empty())
                nodes[static_cast<size_t>(top)].direct.nested = true;
        } else if (level >= 3 && field) {
            field->nested = true;
        }
        ++level;
        return true;
    }

    void scalar(std::string_view key, std::string_view text, bool quoted, bool binary = false) {
        if (level == 1) {
            begin_top(key, false);
            if (top >= 0) {
                nodes[static_cast<size_t>(top)].direct.present = true;
                nodes[static_cast<size_t>(top)].direct.add(text, quoted, binary);
            }
            top = -1;
        } else if (level == 2 && top >= 0) {
            if (Values* f = field_of(key)) {
                f->present = true;
                f->add(text, quoted, binary);
            } else if (key.empty()) {
                nodes[static_cast<size_t>(top)].direct.present = true;
                nodes[static_cast<size_t>(top)].direct.add(text, quoted, binary);
            }
        } else if (level == 3 && field) {
            field->add(text, quoted, binary);
        }
    }

    void close() {
        --level;
        if (level == 2) field = nullptr;
        if (level == 1) top = -1;
    }
};

// ---------------------------------------------------------------------------------------
// A position in the input that counts lines.

struct Cursor {
    std::string_view s;
    size_t pos = 0;
    int line = 1;

    bool end() const { return pos >= s.size(); }
    // The byte k ahead, or -1 past the end.
    int peek(size_t k = 0) const {
        return pos + k < s.size() ? static_cast<unsigned char>(s[pos + k]) : -1;
    }
    void next() {
        if (s[pos] == '\n') ++line;
        ++pos;
    }
    bool at(std::string_view t) const { return s.substr(pos, t.size()) == t; }
    // Advances past the next occurrence of t; false (at the end) when there is none.
    bool skip_past(std::string_view t) {
        while (!end()) {
            if (at(t)) {
                for (size_t i = 0; i < t.size(); ++i) next();
                return true;
            }
            next();
        }
        return false;
    }
};

bool is_blank(int c) {
    return c == ' ' || c == '\t';
}

// A quoted scalar from its opening quote: "..." with backslash escapes or '...' with ''
// for a quote. The text between the quotes is given raw. May span lines.
bool read_quoted(Cursor& c, Builder& b, std::string_view& out) {
    const int quote = c.peek();
    const int line = c.line;
    c.next();
    const size_t begin = c.pos;
    while (!c.end()) {
        const int ch = c.peek();
        if (quote == '"' && ch == '\\' && c.peek(1) != -1) {
            c.next();
            c.next();
            continue;
        }
        if (ch == quote) {
            if (quote == '\'' && c.peek(1) == '\'') {
                c.next();
                c.next();
                continue;
            }
            out = c.s.substr(begin, c.pos - begin);
            c.next();
            return true;
        }
        c.next();
    }
    return b.ends_inside("a quoted string", line);
}

// ---------------------------------------------------------------------------------------
// Flow collections: YAML's [ ... ] and { ... } (plain scalars and keys, "#" comments, keys
// ended by ":" with or without a space after it, as OpenCV writes "{ x:1, y:2 }") and JSON
// (quoted keys, "//" and "/* */" comments, as OpenCV writes them). Starts at the bracket.

bool skip_flow_space(Cursor& c, Builder& b, bool json) {
    while (!c.end()) {
        const int ch = c.peek();
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            c.next();
        } else if (!json && ch == '#') {
            while (!c.end() && c.peek() != '\n') c.next();
        } else if (json && c.at("//")) {
            while (!c.end() && c.peek() != '\n') c.next();
        } else if (json && c.at("/*")) {
            const int line = c.line;
            if (!c.skip_past("*/")) return b.ends_inside("a comment", line);
        } else {
            break;
        }
    }
    return true;
}

bool is_flow_indicator(int ch) {
    return ch == ',' || ch == '[' || ch == ']' || ch == '{' || ch == '}';
}

// A plain scalar in a flow collection. YAML: up to an indicator, a line end or " #",
// trailing blanks dropped; as a key also up to ":". JSON: up to an indicator, ":" or white
// space.
std::string_view read_flow_plain(Cursor& c, bool json, bool key) {
    const size_t begin = c.pos;
    size_t last = c.pos;  // end of the text without trailing blanks
    while (!c.end()) {
        const int ch = c.peek();
        if (is_flow_indicator(ch) || ch == '\n' || ch == '\r') break;
        if (key && ch == ':') break;
        if (json && (ch == ':' || ch == ' ' || ch == '\t' || c.at("//") || c.at("/*"))) break;
        if (is_blank(ch)) {
            if (c.peek(1) == '#') break;
        } else {
            last = c.pos + 1;
        }
        c.next();
    }
    return c.s.substr(begin, last - begin);
}

bool parse_flow(Cursor& c, Builder& b, std::string_view key, bool json) {
    struct Open {
        char closer;
        int line;
    };
    std::vector<Open> stack;  // bounded by the builder's depth limit
    enum class Expect { value, after_value, key } expect = Expect::value;
    std::string_view current = key;
    for (;;) {
        if (!skip_flow_space(c, b, json)) return false;
        if (c.end()) {
            if (stack.empty()) return b.syntax_error(c.line, "a value is missing");
            const Open& o = stack.back();
            return b.ends_inside(o.closer == ']' ? "the [ ] list" : "the { } map", o.line);
        }
        const int ch = c.peek();
        if (expect == Expect::value) {
            if (ch == '[' || ch == '{') {
                if (!b.open(current, c.line)) return false;
                stack.push_back({ch == '[' ? ']' : '}', c.line});
                c.next();
                if (!skip_flow_space(c, b, json)) return false;
                if (c.peek() == stack.back().closer) {
                    c.next();
                    stack.pop_back();
                    b.close();
                    if (stack.empty()) return true;
                    expect = Expect::after_value;
                } else {
                    expect = ch == '[' ? Expect::value : Expect::key;
                    current = {};
                }
                continue;
            }
            if (is_flow_indicator(ch) || ch == ':')
                return b.syntax_error(c.line, "a value is missing before \"" +
                                                  std::string(1, static_cast<char>(ch)) + "\"");
            std::string_view text;
            const bool quoted = ch == '"' || ch == '\'';
            if (quoted) {
                if (!read_quoted(c, b, text)) return false;
            } else {
                text = read_flow_plain(c, json, false);
            }
            b.scalar(current, text, quoted);
            if (stack.empty()) return true;
            expect = Expect::after_value;
            continue;
        }
        const char closer = stack.back().closer;
        if (expect == Expect::after_value) {
            if (ch == ',') {
                c.next();
                if (!skip_flow_space(c, b, json)) return false;
                // YAML allows a comma before the closing bracket.
                if (!json && c.peek() == closer) continue;
                expect = closer == ']' ? Expect::value : Expect::key;
                current = {};
                continue;
            }
            if (ch == closer) {
                c.next();
                stack.pop_back();
                b.close();
                if (stack.empty()) return true;
                continue;
            }
            return b.syntax_error(
                c.line, closer == ']' ? "\",\" or \"]\" expected" : "\",\" or \"}\" expected");
        }
        // A key of a map.
        if (ch == '"' || ch == '\'') {
            if (!read_quoted(c, b, current)) return false;
        } else if (json) {
            return b.syntax_error(c.line, "a key that is not a quoted string");
        } else {
            current = read_flow_plain(c, json, true);
            if (current.empty()) return b.syntax_error(c.line, "a key is missing");
        }
        if (!skip_flow_space(c, b, json)) return false;
        if (c.peek() != ':') return b.syntax_error(c.line, "\":\" expected after a key");
        c.next();
        expect = Expect::value;
    }
}

// ---------------------------------------------------------------------------------------
// YAML block structure, line by line: "key: value" maps and "- item" lists nested by
// indentation (spaces only), "key:" with the nested block on the following lines, tags
// ("!!opencv-matrix"), quoted and plain scalars, flow collections that may run over several
// lines, "|" and ">" block scalars (skipped), "#" comments, "%" directives before the
// document. A second document ("---" or "...") ends the reading: only the first counts.

bool at_line_end(const Cursor& c) {
    const int ch = c.peek();
    return ch == -1 || ch == '\n' || (ch == '\r' && (c.peek(1) == '\n' || c.peek(1) == -1));
}

bool at_line_end_or_comment(const Cursor& c) {
    return at_line_end(c) || c.peek() == '#';
}

void skip_line(Cursor& c) {
    while (!c.end() && c.peek() != '\n') c.next();
    if (!c.end()) c.next();
}

// After a value: blanks, a comment, the line end.
bool end_of_line(Cursor& c, Builder& b) {
    while (is_blank(c.peek())) c.next();
    if (c.peek() == '#') {
        skip_line(c);
        return true;
    }
    if (!at_line_end(c)) return b.syntax_error(c.line, "text after the value");
    skip_line(c);
    return true;
}

// A line end or a comment k bytes ahead.
bool line_end_or_comment_at(const Cursor& c, size_t k) {
    Cursor ahead = c;
    ahead.pos += k;
    return at_line_end_or_comment(ahead);
}

bool is_item(const Cursor& c) {
    return c.peek() == '-' && (is_blank(c.peek(1)) || line_end_or_comment_at(c, 1));
}

// The key of a "key: value" entry at c, ending at its ":" (left before it). False when the
// line is no entry. Quoted keys end on their line.
bool scan_key(const Cursor& c, std::string_view& key, size_t& colon) {
    const int first = c.peek();
    if (first == -1 || is_flow_indicator(first) || first == '#' || first == '!' || first == '|' ||
        first == '>')
        return false;
    size_t i = c.pos;
    const std::string_view s = c.s;
    if (first == '"' || first == '\'') {
        ++i;
        while (i < s.size() && s[i] != '\n') {
            if (first == '"' && s[i] == '\\' && i + 1 < s.size()) {
                i += 2;
                continue;
            }
            if (s[i] == first) {
                if (first == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
                    i += 2;
                    continue;
                }
                break;
            }
            ++i;
        }
        if (i >= s.size() || s[i] != first) return false;
        key = s.substr(c.pos + 1, i - c.pos - 1);
        ++i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size() || s[i] != ':') return false;
        colon = i;
        return true;
    }
    size_t last = i;
    while (i < s.size() && s[i] != '\n') {
        const char ch = s[i];
        if (ch == ':') {
            const char after = i + 1 < s.size() ? s[i + 1] : '\n';
            if (after == ' ' || after == '\t' || after == '\n' || after == '\r') {
                if (last == c.pos) return false;
                key = s.substr(c.pos, last - c.pos);
                colon = i;
                return true;
            }
        }
        if (ch == ' ' || ch == '\t') {
            if (i + 1 < s.size() && s[i + 1] == '#') return false;
        } else if (ch != '\r') {
            last = i + 1;
        }
        ++i;
    }
    return false;
}

struct Pending {
    bool active = false;
    std::string_view key;
    int indent = 0;         // the nested block must be indented further
    bool from_map = false;  // "key:" (a list may then sit at the key's own indentation)
};

// The value after "key:" or "- ", up to the end of its line (or further for flow
// collections, quoted scalars and block scalars).
bool parse_block_value(Cursor& c, Builder& b, std::string_view key, int indent, bool from_map,
                       Pending& pending) {
    while (is_blank(c.peek())) c.next();
    // A tag: a matrix is known by its fields, so only "!!binary" (base64 data) counts.
    bool binary = false;
    if (c.peek() == '!') {
        const size_t begin = c.pos;
        while (!c.end() && !is_blank(c.peek()) && !at_line_end(c)) c.next();
        binary = c.s.substr(begin, c.pos - begin) == "!!binary";
        while (is_blank(c.peek())) c.next();
    }
    if (at_line_end_or_comment(c)) {
        pending = {true, key, indent, from_map};
        skip_line(c);
        return true;
    }
    const int ch = c.peek();
    if (ch == '[' || ch == '{') {
        if (!parse_flow(c, b, key, false)) return false;
        return end_of_line(c, b);
    }
    if (ch == '"' || ch == '\'') {
        std::string_view text;
        if (!read_quoted(c, b, text)) return false;
        b.scalar(key, text, true, binary);
        return end_of_line(c, b);
    }
    if (ch == '|' || ch == '>') {
        // A block scalar: the lines indented further than its key, and blank lines.
        skip_line(c);
        while (!c.end()) {
            Cursor probe = c;
            int spaces = 0;
            while (probe.peek() == ' ') {
                probe.next();
                ++spaces;
            }
            if (!at_line_end(probe) && spaces <= indent) break;
            skip_line(c);
        }
        b.scalar(key, {}, true, binary);
        return true;
    }
    const size_t begin = c.pos;
    size_t last = c.pos;
    while (!at_line_end(c)) {
        const int here = c.peek();
        if (is_blank(here)) {
            if (c.peek(1) == '#') break;
        } else {
            last = c.pos + 1;
        }
        c.next();
    }
    b.scalar(key, c.s.substr(begin, last - begin), false, binary);
    return end_of_line(c, b);
}

bool parse_yaml(Cursor& c, Builder& b) {
    struct Level {
        int indent;
        bool list;
        bool compact;  // a list at the indentation of its map's key
    };
    while (c.peek() == '%') skip_line(c);
    if (!b.open({}, c.line)) return false;
    std::vector<Level> levels;  // bounded by the builder's depth limit
    Pending pending;
    bool document_started = false;
    bool content = false;
    while (!c.end()) {
        int indent = 0;
        bool tab = false;
        while (c.peek() == ' ' || c.peek() == '\t') {
            tab = tab || c.peek() == '\t';
            c.next();
            ++indent;
        }
        if (at_line_end_or_comment(c)) {
            skip_line(c);
            continue;
        }
        if (tab) return b.syntax_error(c.line, "a tab in the indentation");
        if (indent == 0 && (c.at("---") || c.at("...")) &&
            (is_blank(c.peek(3)) || line_end_or_comment_at(c, 3))) {
            if (c.at("...") || content || document_started) break;
            document_started = true;
            c.pos += 3;
            if (!end_of_line(c, b)) return false;
            continue;
        }
        if (indent == 0 && c.peek() == '%')
            return b.syntax_error(c.line, "a directive inside the document");
        const bool item = is_item(c);
        if (!content) {
            content = true;
            levels.push_back({indent, false, false});
        }
        if (pending.active) {
            pending.active = false;
            if (indent > pending.indent || (indent == pending.indent && item && pending.from_map)) {
                if (!b.open(pending.key, c.line)) return false;
                levels.push_back({indent, item, indent == pending.indent});
            } else {
                b.scalar(pending.key, {}, true);
            }
        }
        while (levels.size() > 1 &&
               (levels.back().indent > indent ||
                (levels.back().compact && levels.back().indent == indent && !item))) {
            levels.pop_back();
            b.close();
        }
        if (levels.back().indent != indent)
            return b.syntax_error(c.line, "indentation that matches no enclosing level");
        // The entries of this line: "- - x" and "- key: value" open further levels on it.
        int column = indent;
        for (;;) {
            const Level here = levels.back();
            if (here.list) {
                if (!is_item(c)) return b.syntax_error(c.line, "a list entry without \"- \"");
                c.next();
                ++column;
                while (is_blank(c.peek())) {
                    c.next();
                    ++column;
                }
                if (at_line_end_or_comment(c)) {
                    pending = {true, {}, here.indent, false};
                    skip_line(c);
                    break;
                }
                std::string_view key;
                size_t colon = 0;
                const bool nested_list = is_item(c);
                if (nested_list || scan_key(c, key, colon)) {
                    if (!b.open({}, c.line)) return false;
                    levels.push_back({column, nested_list, false});
                    continue;
                }
                if (!parse_block_value(c, b, {}, here.indent, false, pending)) return false;
                break;
            }
            if (is_item(c))
                return b.syntax_error(c.line, "a \"- \" entry among \"key: value\" ones");
            std::string_view key;
            size_t colon = 0;
            if (!scan_key(c, key, colon))
                return b.syntax_error(c.line,
                                      "a line that is neither \"key: value\" nor \"- item\"");
            while (c.pos <= colon) c.next();
            if (!parse_block_value(c, b, key, here.indent, true, pending)) return false;
            break;
        }
    }
    if (pending.active) b.scalar(pending.key, {}, true);
    while (!levels.empty() && b.level > 1) {
        levels.pop_back();
        b.close();
    }
    b.close();
    return true;
}

// ---------------------------------------------------------------------------------------
// XML: the <?xml ?> declaration, comments and processing instructions, the root element
// <opencv_storage>, elements with attributes, text split into blank-separated
// tokens ("..." quoted ones whole), CDATA sections as one token.

bool is_xml_space(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

std::string_view read_xml_name(Cursor& c) {
    const size_t begin = c.pos;
    while (!c.end()) {
        const int ch = c.peek();
        if (is_xml_space(ch) || ch == '/' || ch == '>' || ch == '=' || ch == '<') break;
        c.next();
    }
    return c.s.substr(begin, c.pos - begin);
}

// Comments, processing instructions and white space between elements.
bool skip_xml_misc(Cursor& c, Builder& b) {
    for (;;) {
        while (is_xml_space(c.peek())) c.next();
        const int line = c.line;
        if (c.at("<!--")) {
            if (!c.skip_past("-->")) return b.ends_inside("a comment", line);
        } else if (c.at("<?")) {
            if (!c.skip_past("?>")) return b.ends_inside("a <? ?> declaration", line);
        } else {
            return true;
        }
    }
}

// Attributes up to ">" or "/>". A matrix is known by its fields, so only type_id "binary"
// (base64 data) counts.
bool read_xml_attributes(Cursor& c, Builder& b, bool& empty, bool& binary, int line,
                         std::string_view name) {
    for (;;) {
        while (is_xml_space(c.peek())) c.next();
        if (c.end()) return b.ends_inside("the tag <" + shown(name) + ">", line);
        if (c.peek() == '>') {
            c.next();
            empty = false;
            return true;
        }
        if (c.at("/>")) {
            c.next();
            c.next();
            empty = true;
            return true;
        }
        const std::string_view attribute = read_xml_name(c);
        if (attribute.empty()) return b.syntax_error(c.line, "a malformed attribute");
        while (is_xml_space(c.peek())) c.next();
        if (c.peek() != '=') return b.syntax_error(c.line, "\"=\" expected after an attribute");
        c.next();
        while (is_xml_space(c.peek())) c.next();
        const int quote = c.peek();
        if (quote != '"' && quote != '\'')
            return b.syntax_error(c.line, "an attribute value without quotes");
        c.next();
        const size_t begin = c.pos;
        while (!c.end() && c.peek() != quote) c.next();
        if (c.end()) return b.ends_inside("the tag <" + shown(name) + ">", line);
        if (attribute == "type_id" && c.s.substr(begin, c.pos - begin) == "binary") binary = true;
        c.next();
    }
}

bool parse_xml(Cursor& c, Builder& b) {
    while (is_xml_space(c.peek())) c.next();
    if (c.at("<?xml")) {
        const int line = c.line;
        if (!c.skip_past("?>")) return b.ends_inside("the <?xml ?> declaration", line);
    }
    if (!skip_xml_misc(c, b)) return false;
    if (c.end()) return b.fail("without a root element");
    if (c.peek() != '<') return b.syntax_error(c.line, "text before the root element");
    c.next();
    int line = c.line;
    const std::string_view root = read_xml_name(c);
    if (root != "opencv_storage")
        return b.fail("whose root element is <" + shown(root) + ">, not <opencv_storage>");
    bool empty = false;
    bool binary = false;
    if (!read_xml_attributes(c, b, empty, binary, line, root)) return false;
    if (!b.open({}, line)) return false;
    struct Open {
        std::string_view name;
        int line;
    };
    std::vector<Open> stack;  // bounded by the builder's depth limit
    if (empty)
        b.close();
    else
        stack.push_back({root, line});
    while (!stack.empty()) {
        if (c.end()) return b.ends_inside("<" + shown(stack.back().name) + ">", stack.back().line);
        line = c.line;
        if (c.peek() != '<') {
            // Text: blank-separated tokens up to the next tag.
            while (!c.end() && c.peek() != '<') {
                if (is_xml_space(c.peek())) {
                    c.next();
                    continue;
                }
                if (c.peek() == '"') {
                    c.next();
                    const size_t begin = c.pos;
                    while (!c.end() && c.peek() != '"' && c.peek() != '<') c.next();
                    if (c.peek() != '"') return b.syntax_error(line, "a quoted text never closed");
                    b.scalar({}, c.s.substr(begin, c.pos - begin), true);
                    c.next();
                    continue;
                }
                const size_t begin = c.pos;
                while (!c.end() && c.peek() != '<' && !is_xml_space(c.peek())) c.next();
                b.scalar({}, c.s.substr(begin, c.pos - begin), false);
            }
            continue;
        }
        if (c.at("<!--")) {
            if (!c.skip_past("-->")) return b.ends_inside("a comment", line);
            continue;
        }
        if (c.at("<![CDATA[")) {
            for (int i = 0; i < 9; ++i) c.next();
            const size_t begin = c.pos;
            if (!c.skip_past("]]>")) return b.ends_inside("a CDATA section", line);
            b.scalar({}, c.s.substr(begin, c.pos - 3 - begin), true);
            continue;
        }
        if (c.at("<?")) {
            if (!c.skip_past("?>")) return b.ends_inside("a <? ?> declaration", line);
            continue;
        }
        if (c.at("</")) {
            c.next();
            c.next();
            const std::string_view name = read_xml_name(c);
            while (is_xml_space(c.peek())) c.next();
            if (c.end()) return b.ends_inside("the tag </" + shown(name) + ">", line);
            if (c.peek() != '>')
                return b.syntax_error(c.line, "\">\" expected after </" + shown(name));
            c.next();
            if (name != stack.back().name)
                return b.syntax_error(line, "</" + shown(name) + "> where </" +
                                                shown(stack.back().name) + "> was expected");
            stack.pop_back();
            b.close();
            continue;
        }
        if (c.at("<!")) return b.syntax_error(line, "a declaration inside the document");
        c.next();
        const std::string_view name = read_xml_name(c);
        if (name.empty()) return b.syntax_error(line, "a \"<\" that begins no tag");
        binary = false;
        if (!read_xml_attributes(c, b, empty, binary, line, name)) return false;
        if (!b.open(name, line, binary)) return false;
        if (empty)
            b.close();
        else
            stack.push_back({name, line});
    }
    if (!skip_xml_misc(c, b)) return false;
    if (!c.end()) return b.syntax_error(c.line, "text after </opencv_storage>");
    return true;
}

// ---------------------------------------------------------------------------------------
// JSON: one object at the top.

bool parse_json(Cursor& c, Builder& b) {
    if (!skip_flow_space(c, b, true)) return false;
    if (c.peek() != '{') return b.syntax_error(c.line, "the top level is not an object");
    if (!parse_flow(c, b, {}, true)) return false;
    if (!skip_flow_space(c, b, true)) return false;
    if (!c.end()) return b.syntax_error(c.line, "text after the closing \"}\"");
    return true;
}

// ---------------------------------------------------------------------------------------
// From nodes to matrices.

size_t after_bom(const std::string& bytes) {
    return starts_with(bytes, "\xEF\xBB\xBF") ? 3 : 0;
}

Syntax sniff(const std::string& bytes) {
    const std::string_view s = std::string_view(bytes).substr(after_bom(bytes));
    if (starts_with(s, "%YAML")) return Syntax::yaml;
    if (starts_with(s, "---") &&
        (s.size() == 3 || s[3] == '\n' || s[3] == '\r' || s[3] == ' ' || s[3] == '\t'))
        return Syntax::yaml;
    size_t i = 0;
    while (i < s.size() && is_xml_space(static_cast<unsigned char>(s[i]))) ++i;
    const std::string_view rest = s.substr(i);
    if (starts_with(rest, "<?xml") || starts_with(rest, "<opencv_storage")) return Syntax::xml;
    if (starts_with(rest, "{")) return Syntax::json;
    return Syntax::none;
}

// A matrix node's shape and entries (all of them when there are at most KEPT_NUMBERS).
struct Matrix {
    bool list = false;  // a plain list of numbers
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t channels = 1;
    size_t count = 0;
    std::vector<double> v;
};

std::string shape_of(const Matrix& m) {
    if (m.list) return "a list of " + count_of(m.count, "number", "numbers");
    if (m.rows == 0 || m.cols == 0) return "an empty matrix";
    std::string s = "a " + std::to_string(m.rows) + " x " + std::to_string(m.cols) + " matrix";
    if (m.channels > 1) s += " of " + std::to_string(m.channels) + " channels";
    return s;
}

bool is_3x3(const Matrix& m) {
    return m.list ? m.count == 9 : m.rows == 3 && m.cols == 3 && m.channels == 1;
}

bool is_vector3(const Matrix& m) {
    // A read matrix holds rows x cols x channels values.
    return m.count == 3 && (m.list || m.rows == 1 || m.cols == 1);
}

// problem: why n is no matrix, a clause beginning with its name.
bool read_matrix(const Node& n, Matrix& m, std::string& problem) {
    const std::string name = shown(n.name);
    if (n.repeated) {
        problem = name + " appears more than once";
        return false;
    }
    if (!n.container) {
        problem = name + " is a single value, not a matrix";
        return false;
    }
    const bool fields = n.rows.present || n.cols.present || n.dt.present || n.data.present;
    if (!fields) {
        const Values& d = n.direct;
        if (d.nested) {
            problem = name + " is a list of lists or maps, not a matrix";
        } else if (d.count == 0) {
            problem = name + " is neither an opencv-matrix (rows, cols, dt, data) nor a list";
        } else if (d.has_bad) {
            problem = name + " holds " + quoted_shown(d.bad) + " where a number was expected";
        } else {
            m.list = true;
            m.count = d.count;
            m.v = d.numbers;
            return true;
        }
        return false;
    }
    std::string missing;
    const std::pair<const Values*, const char*> parts[] = {
        {&n.rows, "rows"}, {&n.cols, "cols"}, {&n.dt, "dt"}, {&n.data, "data"}};
    for (const auto& part : parts)
        if (!part.first->present) missing += std::string(missing.empty() ? "" : ", ") + part.second;
    if (!missing.empty()) {
        problem = name + " is an opencv-matrix without " + missing;
        return false;
    }
    const std::pair<const Values*, int64_t*> counts[] = {{&n.rows, &m.rows}, {&n.cols, &m.cols}};
    for (const auto& count : counts) {
        std::string_view text;
        if (!count.first->single(text) || !read_count(text, *count.second)) {
            const char* field = count.first == &n.rows ? "rows" : "cols";
            problem = count.first->count == 0
                          ? name + " has no value for " + field
                          : name + " has " + field + " " + quoted_shown(count.first->first) +
                                " where a count was expected";
            return false;
        }
    }
    std::string_view dt;
    char depth = 0;
    if (!n.dt.single(dt) || !read_element_type(dt, depth, m.channels)) {
        problem = name + " has the element type " + quoted_shown(n.dt.first) +
                  ", which is not one of u, c, w, s, i, f, h, d";
        return false;
    }
    const Values& data = n.data;
    if (data.base64) {
        problem = name +
                  " has its data in base64, which zembrok does not read (write the file "
                  "without FileStorage::BASE64)";
        return false;
    }
    if (data.nested) {
        problem = name + " has a list or map inside its data";
        return false;
    }
    if (data.has_bad) {
        problem =
            name + " has " + quoted_shown(data.bad) + " in its data where a number was expected";
        return false;
    }
    // Sizes below 2^31 make rows x cols below 2^62; times the channels it may not fit, and
    // then no data list matches.
    const uint64_t cells = static_cast<uint64_t>(m.rows) * static_cast<uint64_t>(m.cols);
    const uint64_t channel_count = static_cast<uint64_t>(std::max<int64_t>(m.channels, 1));
    const bool within = cells <= UINT64_MAX / channel_count;
    const uint64_t expected = within ? cells * channel_count : 0;
    if (!within || data.count != expected) {
        const std::string channels = m.channels > 1 ? " x " + std::to_string(m.channels) : "";
        problem = name + " has a data list of " + count_of(data.count, "number", "numbers") +
                  " where rows x cols" + (m.channels > 1 ? " x channels" : "") + " = " +
                  (within ? std::to_string(expected)
                          : std::to_string(m.rows) + " x " + std::to_string(m.cols) + channels);
        return false;
    }
    m.count = data.count;
    for (double v : data.numbers) m.v.push_back(as_element(v, depth));
    return true;
}

bool all_finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

bool all_zero(const Matrix3& m) {
    for (const auto& row : m)
        for (double x : row)
            if (x != 0.0) return false;
    return true;
}

Matrix3 as_matrix3(const std::vector<double>& v) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = v[static_cast<size_t>(3 * r + c)];
    return m;
}

struct Reading {
    const Builder& doc;
    std::string problem;

    const Node* find(std::string_view name) const {
        for (const Node& n : doc.nodes)
            if (n.name == name) return &n;
        return nullptr;
    }
    const Node* first_of(std::initializer_list<std::string_view> names) const {
        for (std::string_view name : names)
            if (const Node* n = find(name)) return n;
        return nullptr;
    }
    // A finite 3 x 3 matrix (or, when vector_too, a 3-vector given as vector).
    bool matrix3(const Node& n, Matrix3& out, bool vector_too, bool& is_vector) {
        Matrix m;
        if (!read_matrix(n, m, problem)) return false;
        is_vector = vector_too && is_vector3(m);
        if (!is_3x3(m) && !is_vector) {
            problem = shown(n.name) + " is " + shape_of(m) + " where a 3 x 3 matrix" +
                      (vector_too ? " or a rotation vector" : "") + " was expected";
            return false;
        }
        if (!all_finite(m.v)) {
            problem = shown(n.name) + " has entries that are not finite";
            return false;
        }
        if (is_vector)
            out = rotation_from_vector({m.v[0], m.v[1], m.v[2]});
        else
            out = as_matrix3(m.v);
        return true;
    }
    bool matrix3(const Node& n, Matrix3& out) {
        bool is_vector = false;
        return matrix3(n, out, false, is_vector);
    }
    bool vector3(const Node& n, Vector3& out) {
        Matrix m;
        if (!read_matrix(n, m, problem)) return false;
        if (!is_vector3(m)) {
            problem = shown(n.name) + " is " + shape_of(m) + " where a 3-vector was expected";
            return false;
        }
        if (!all_finite(m.v)) {
            problem = shown(n.name) + " has entries that are not finite";
            return false;
        }
        out = {m.v[0], m.v[1], m.v[2]};
        return true;
    }
    bool camera(const Node& n, Matrix3& K) {
        if (!matrix3(n, K)) return false;
        Matrix3 inverse;
        if (!invert(K, inverse)) {
            problem = shown(n.name) + " is singular";
            return false;
        }
        return true;
    }
};

std::string list_names(const std::vector<std::string>& names, size_t total) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + shown(names[i]);
    if (total > names.size()) s += " and " + std::to_string(total - names.size()) + " more";
    return s;
}

std::string join_and(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i)
        s += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return s;
}

// The distortion nodes with a non-zero coefficient, for the note.
std::vector<std::string> distorted(const Reading& reading) {
    std::vector<std::string> out;
    for (std::string_view name : {"D1", "D2", "distCoeffs1", "distCoeffs2"}) {
        const Node* n = reading.find(name);
        if (!n || !n->container) continue;
        const Values& v = (n->rows.present || n->data.present) ? n->data : n->direct;
        if (v.nonzero) out.emplace_back(name);
    }
    return out;
}

}  // namespace

bool looks_like_filestorage(const std::string& bytes) {
    return sniff(bytes) != Syntax::none;
}

MatrixFromFile matrix_from_filestorage(const std::string& bytes, const std::string& display_name) {
    MatrixFromFile out;
    const Syntax syntax = sniff(bytes);
    if (syntax == Syntax::none) {
        out.found = "a file that is not OpenCV YAML, XML or JSON";
        return out;
    }
    out.form = form_name(syntax);
    const std::string a_file = "an " + out.form + " file";
    if (bytes.size() > MAX_BYTES) {
        out.found = a_file + " of " + std::to_string(bytes.size()) +
                    " bytes, more than the 16 MiB zembrok reads";
        return out;
    }

    Builder doc;
    Cursor cursor;
    cursor.s = std::string_view(bytes);
    cursor.pos = after_bom(bytes);
    const bool parsed = syntax == Syntax::yaml  ? parse_yaml(cursor, doc)
                        : syntax == Syntax::xml ? parse_xml(cursor, doc)
                                                : parse_json(cursor, doc);
    if (!parsed || doc.failed) {
        out.found = a_file + " " + doc.failure;
        return out;
    }

    Reading reading{doc, {}};
    const Node* F_node = reading.first_of({"F", "fundamental_matrix"});
    const Node* E_node = reading.find("E");
    const Node* camera1 = reading.first_of({"K1", "M1", "cameraMatrix1"});
    const Node* camera2 = reading.first_of({"K2", "M2", "cameraMatrix2"});
    const Node* R_node = reading.find("R");
    const Node* T_node = reading.find("T");
    const std::string in_which = a_file + " in which ";

    FundamentalMatrix F{};
    if (F_node) {
        if (!reading.matrix3(*F_node, F)) {
            out.found = in_which + reading.problem;
            return out;
        }
        if (all_zero(F)) {
            out.found = in_which + shown(F_node->name) + " is all zeros";
            return out;
        }
        out.conversion = F_node->name;
    } else if (E_node && camera1 && camera2) {
        Matrix3 E;
        Matrix3 K1;
        Matrix3 K2;
        if (!reading.matrix3(*E_node, E) || !reading.camera(*camera1, K1) ||
            !reading.camera(*camera2, K2)) {
            out.found = in_which + reading.problem;
            return out;
        }
        if (all_zero(E)) {
            out.found = in_which + "E is all zeros";
            return out;
        }
        fundamental_from_essential(K1, K2, E, F);
        out.conversion = "E, " + camera1->name + ", " + camera2->name;
    } else if (camera1 && camera2 && R_node && T_node) {
        Matrix3 K1;
        Matrix3 K2;
        Matrix3 R;
        Vector3 T;
        bool rotation_vector = false;
        if (!reading.camera(*camera1, K1) || !reading.camera(*camera2, K2) ||
            !reading.matrix3(*R_node, R, true, rotation_vector) || !reading.vector3(*T_node, T)) {
            out.found = in_which + reading.problem;
            return out;
        }
        if (T[0] == 0.0 && T[1] == 0.0 && T[2] == 0.0) {
            out.found =
                in_which +
                "T is zero: both cameras have one centre, so there is no fundamental matrix";
            return out;
        }
        fundamental_from_calibration(K1, K2, R, T, F);
        out.pose = TwoViewPose{true, K1, K2, R, T};
        out.conversion = camera1->name + ", " + camera2->name +
                         (rotation_vector ? ", R (a rotation vector), T" : ", R, T");
    } else {
        if (doc.name_count == 0) {
            out.found = a_file + " without nodes";
            return out;
        }
        std::string text = a_file + " with nodes " + list_names(doc.names, doc.name_count) +
                           " but no F, E or K1, K2, R, T";
        std::vector<std::string> lacking;
        const bool some = E_node || camera1 || camera2 || R_node || T_node;
        if (some) {
            if (!camera1) lacking.push_back("the camera matrix of image 1");
            if (!camera2) lacking.push_back("the camera matrix of image 2");
            if (!E_node) {
                if (!R_node) lacking.push_back("R");
                if (!T_node) lacking.push_back("T");
            }
            text += " (" + join_and(lacking) + (lacking.size() == 1 ? " is" : " are") + " missing)";
        }
        out.found = text;
        return out;
    }
    if (!all_finite(F) || all_zero(F)) {
        out.found = in_which + "the fundamental matrix computed from " + out.conversion +
                    (all_zero(F) ? " is zero" : " is not finite");
        out.conversion.clear();
        return out;
    }

    out.ok = true;
    out.F = F;
    const std::vector<std::string> distortion = distorted(reading);
    if (!distortion.empty()) {
        std::string names;
        for (size_t i = 0; i < distortion.size(); ++i) names += (i ? ", " : "") + distortion[i];
        out.notes.push_back("note: " + printable(display_name) + " has distortion coefficients " +
                            names +
                            "; zembrok does not undistort, so lines are exact only for "
                            "undistorted images");
    }
    return out;
}

}  // namespace zembrok
