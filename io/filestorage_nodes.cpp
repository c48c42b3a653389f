/*
 * Sorts the parsers' events into nodes by depth: at level 1 an event names a top-level node, at
 * level 2 it picks a field or adds to the node's direct values, and at level 3 scalars fill the
 * picked field. Between events the place is held in level, top and field, so each successful open
 * needs one matching close. Values::add reduces scalars to counts, flags and a few numbers with
 * the help of read_number. The first failure is the one kept, and the helpers that record it
 * return false so a parser can return their result directly.
 */
#include "io/filestorage_nodes.h"

#include <limits>

#include "io/matrix_text.h"
#include "raster/printable.h"

namespace zembrok::filestorage {
namespace {

bool is_known_name(std::string_view name) {
    for (const KnownNode& known : KNOWN_NODES)
        if (name == known.name) return true;
    return false;
}

}  // namespace

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string shown(std::string_view text) {
    if (text.size() <= SHOWN_BYTES) return printable(std::string(text));
    // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx): if a two-byte
    // character starts at byte 63, n goes from 64 to 63. text[n] exists because the text is longer
    // than SHOWN_BYTES here.
    size_t n = SHOWN_BYTES;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return printable(std::string(text.substr(0, n))) + "...";
}

// nonzero is only ever raised, so the caller clears it first. On false neither output is touched.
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

void Values::add(std::string_view text, bool quoted, bool binary) {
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
    // Keeping stops at the first bad token, so numbers is an unbroken prefix: "1 2 x 4" leaves 1
    // and 2 with count 4. Later tokens are still checked, so nonzero covers them too.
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
bool Values::single(std::string_view& out) const {
    // A cut scalar is refused because its kept part would pass for the whole. The view handed out
    // points into first.
    if (count != 1 || nested || first_cut) return false;
    out = first;
    return true;
}

bool Builder::fail(std::string what) {
    if (!failed) {
        failed = true;
        failure = std::move(what);
    }
    return false;
}
bool Builder::syntax_error(int line, const std::string& what) {
    return fail("with a syntax error at line " + std::to_string(line) + ": " + what);
}
bool Builder::ends_inside(const std::string& what, int line) {
    return fail("that ends inside " + what + " opened at line " + std::to_string(line));
}

void Builder::begin_top(std::string_view key, bool container) {
    // Unnamed, unknown and repeated nodes leave top at -1, which makes the deeper events of that
    // node fall away.
    top = -1;
    if (key.empty()) return;
    ++name_count;
    if (names.size() < KEPT_NAMES) names.emplace_back(key.substr(0, KEPT_BYTES));
    if (!is_known_name(key)) return;
    for (Node& n : nodes)
        if (n.name == key) {
            n.repeated = true;
            return;
        }
    Node n;
    n.name = std::string(key);
    n.container = container;
    // push_back may move the nodes and invalidate pointers into them. Nodes are added only at
    // level 1, where close() has already reset field.
    nodes.push_back(std::move(n));
    top = static_cast<int>(nodes.size()) - 1;
}

Values* Builder::field_of(std::string_view key) {
    Node& n = nodes[static_cast<size_t>(top)];
    if (key == "rows") return &n.rows;
    if (key == "cols") return &n.cols;
    if (key == "dt") return &n.dt;
    if (key == "data") return &n.data;
    return nullptr;
}

bool Builder::open(std::string_view key, int line, bool binary) {
    // Tested before any state changes. The root counts as a level.
    if (level >= MAX_DEPTH)
        return fail("nested deeper than " + std::to_string(MAX_DEPTH) + " levels (line " +
                    std::to_string(line) + ")");
    if (level == 1) {
        begin_top(key, true);
    } else if (level == 2 && top >= 0) {
        // Stays null for an unknown name, so the scalars beneath it are dropped.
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

void Builder::scalar(std::string_view key, std::string_view text, bool quoted, bool binary) {
    if (level == 1) {
        begin_top(key, false);
        if (top >= 0) {
            nodes[static_cast<size_t>(top)].direct.present = true;
            nodes[static_cast<size_t>(top)].direct.add(text, quoted, binary);
        }
        // A scalar gets no close(), so top is reset here.
        top = -1;
    } else if (level == 2 && top >= 0) {
        // "rows: 3" in YAML arrives here as a named scalar; <rows>3</rows> arrives as an open, an
        // unnamed scalar at level 3 and a close.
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

void Builder::close() {
    --level;
    if (level == 2) field = nullptr;
    if (level == 1) top = -1;
}

bool Cursor::skip_past(std::string_view t) {
    // Moves byte by byte through next() so that line stays right across skipped text.
    while (!end()) {
        if (at(t)) {
            for (size_t i = 0; i < t.size(); ++i) next();
            return true;
        }
        next();
    }
    return false;
}

}  // namespace zembrok::filestorage
