// The XML parser of FileStorage files: the <?xml ?> declaration, comments and processing
// instructions, the root element <opencv_storage>, elements with attributes, text split into
// blank-separated tokens ("..." quoted ones whole), CDATA sections as one token.
#include <string>
#include <string_view>
#include <vector>

#include "io/filestorage_nodes.h"
#include "io/text.h"

namespace zembrok::filestorage {
namespace {

// Ends at white space or one of / > = < and accepts any other byte. The result may be empty, which
// callers test or compare, and it is a view into the input.
std::string_view read_xml_name(Cursor& c) {
    const size_t begin = c.pos;
    while (!c.end()) {
        const int ch = c.peek();
        if (is_white(ch) || ch == '/' || ch == '>' || ch == '=' || ch == '<') break;
        c.next();
    }
    return c.s.substr(begin, c.pos - begin);
}

// Comments, processing instructions and white space between elements.
bool skip_xml_misc(Cursor& c, Builder& b) {
    // Stops at the first thing that is neither white space, comment nor instruction, the end of
    // input included; the caller decides whether that is allowed.
    for (;;) {
        while (is_white(c.peek())) c.next();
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
    // binary is only ever set to true, so the caller clears it before each tag; empty is assigned
    // on every success. line is where the tag began, used when the input ends inside it.
    for (;;) {
        while (is_white(c.peek())) c.next();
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
        // A "/" not followed by ">" also lands here and yields an empty name, hence the malformed
        // attribute error.
        const std::string_view attribute = read_xml_name(c);
        if (attribute.empty()) return b.syntax_error(c.line, "a malformed attribute");
        while (is_white(c.peek())) c.next();
        if (c.peek() != '=') return b.syntax_error(c.line, "\"=\" expected after an attribute");
        c.next();
        while (is_white(c.peek())) c.next();
        // The value runs to the same kind of quote, so it may hold the other kind, or a ">" that
        // does not end the tag.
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

}  // namespace

bool parse_xml(Cursor& c, Builder& b) {
    while (is_white(c.peek())) c.next();
    // skip_xml_misc would pass over a declaration too; taking it here gives an unclosed one its
    // own message.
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
    // Opened without a name, the root takes the builder from level 0 to level 1, so its child
    // elements become the top-level nodes.
    if (!b.open({}, line)) return false;
    struct Open {
        std::string_view name;
        int line;
    };
    // Moves in step with the builder: a push follows a successful open, and a pop goes with a
    // close. The names are views into the input, so the input must outlive the parse.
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
                if (is_white(c.peek())) {
                    c.next();
                    continue;
                }
                // Text in quotes is one scalar, blanks included, and is passed as quoted, so "3"
                // does not count as a number. The scan also stops at "<", so a missing quote is
                // reported rather than swallowing the tags after it.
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
                while (!c.end() && c.peek() != '<' && !is_white(c.peek())) c.next();
                // XML text has no key of its own; the builder places it by depth. In <data>1.
                // 2.</data> under a known node, the open selects data and the scalars "1." and
                // "2." then arrive at level 3.
                b.scalar({}, c.s.substr(begin, c.pos - begin), false);
            }
            continue;
        }
        if (c.at("<!--")) {
            if (!c.skip_past("-->")) return b.ends_inside("a comment", line);
            continue;
        }
        if (c.at("<![CDATA[")) {
            // Nine is the length of "<![CDATA[".
            for (int i = 0; i < 9; ++i) c.next();
            const size_t begin = c.pos;
            if (!c.skip_past("]]>")) return b.ends_inside("a CDATA section", line);
            // skip_past leaves the cursor after "]]>", so its three bytes are taken off the end.
            // Content is not split at blanks, and an empty section still gives one empty scalar.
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
            while (is_white(c.peek())) c.next();
            if (c.end()) return b.ends_inside("the tag </" + shown(name) + ">", line);
            if (c.peek() != '>')
                return b.syntax_error(c.line, "\">\" expected after </" + shown(name));
            c.next();
            // Only the innermost open element may close. Popping the root empties the stack and
            // ends the loop.
            if (name != stack.back().name)
                return b.syntax_error(line, "</" + shown(name) + "> where </" +
                                                shown(stack.back().name) + "> was expected");
            stack.pop_back();
            b.close();
            continue;
        }
        // Must come after the comment and CDATA tests, since both of those also begin with "<!".
        if (c.at("<!")) return b.syntax_error(line, "a declaration inside the document");
        c.next();
        const std::string_view name = read_xml_name(c);
        if (name.empty()) return b.syntax_error(line, "a \"<\" that begins no tag");
        // Cleared for each element, or one binary element would mark the later ones as base64.
        binary = false;
        if (!read_xml_attributes(c, b, empty, binary, line, name)) return false;
        if (!b.open(name, line, binary)) return false;
        // An empty element such as <data/> is still opened and closed, so the field is marked
        // present with a count of 0.
        if (empty)
            b.close();
        else
            stack.push_back({name, line});
    }
    // After the root only white space, comments and instructions may follow; a second root element
    // is refused as text.
    if (!skip_xml_misc(c, b)) return false;
    if (!c.end()) return b.syntax_error(c.line, "text after </opencv_storage>");
    return true;
}
}  // namespace zembrok::filestorage
