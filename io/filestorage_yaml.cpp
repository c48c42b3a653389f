// The YAML and JSON parsers of FileStorage files: YAML's block structure and the flow
// collections that YAML and JSON share.
#include <string>
#include <string_view>
#include <vector>

#include "io/filestorage_nodes.h"
#include "io/text.h"

namespace zembrok::filestorage {
namespace {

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
        if (is_white(ch)) {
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
        if (json && (ch == ':' || is_blank(ch) || c.at("//") || c.at("/*"))) break;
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
        while (i < s.size() && is_blank(s[i])) ++i;
        if (i >= s.size() || s[i] != ':') return false;
        colon = i;
        return true;
    }
    size_t last = i;
    while (i < s.size() && s[i] != '\n') {
        const char ch = s[i];
        if (ch == ':') {
            const char after = i + 1 < s.size() ? s[i + 1] : '\n';
            if (is_white(after)) {
                if (last == c.pos) return false;
                key = s.substr(c.pos, last - c.pos);
                colon = i;
                return true;
            }
        }
        if (is_blank(ch)) {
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

}  // namespace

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
        while (is_blank(c.peek())) {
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
// JSON: one object at the top.

bool parse_json(Cursor& c, Builder& b) {
    if (!skip_flow_space(c, b, true)) return false;
    if (c.peek() != '{') return b.syntax_error(c.line, "the top level is not an object");
    if (!parse_flow(c, b, {}, true)) return false;
    if (!skip_flow_space(c, b, true)) return false;
    if (!c.end()) return b.syntax_error(c.line, "text after the closing \"}\"");
    return true;
}

}  // namespace zembrok::filestorage
