// The nodes of a FileStorage file (YAML, XML, JSON) and the parsers that find them.
//
// Standard parsers do not read these files as OpenCV writes them (YAML starts with
// "%YAML:1.0" and writes flow maps as "{ x:1, y:2 }"; JSON holds .Nan, .Inf and "//"
// comments), so each syntax has a small one-pass parser that reports its nodes to one
// Builder as open / scalar / close events. The Builder keeps only what a matrix needs: for
// each top-level node of a known name (KNOWN_NODES) its fields rows, cols, dt and data, or the
// scalars directly inside it, each as a count, the first few numbers and the first token that
// is not a number. Nothing is stored per element beyond that, so memory stays bounded whatever
// the file holds; nesting is limited to MAX_DEPTH levels, and the parsers keep their own
// stacks (no recursion). Several files parsed into one Builder read as one file; a name they
// share counts as repeated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zembrok::filestorage {

constexpr int MAX_DEPTH = 64;
constexpr size_t KEPT_NUMBERS = 16;  // enough for 3 x 3 matrices and 14 distortion terms
constexpr size_t KEPT_NAMES = 8;     // top-level names an error line lists
constexpr size_t KEPT_BYTES = 256;   // of a name or token kept for messages
constexpr size_t SHOWN_BYTES = 64;   // of a name or token a message shows

// What a known top-level node holds.
enum class NodeRole {
    fundamental,
    essential,
    camera1,
    camera2,
    rotation,
    translation,
    distortion1,
    distortion2,
    // stereoRectify's outputs: R1 R2 (3 x 3), P1 P2 (3 x 4), Q (4 x 4)
    rectification1,
    rectification2,
    projection1,
    projection2,
    disparity_to_depth
};

struct KnownNode {
    std::string_view name;
    NodeRole role;
};

// The top-level names whose nodes are kept, in order of preference within a role.
// clang-format off
constexpr KnownNode KNOWN_NODES[] = {
    {"F", NodeRole::fundamental}, {"fundamental_matrix", NodeRole::fundamental},
    {"E", NodeRole::essential},
    {"K1", NodeRole::camera1}, {"M1", NodeRole::camera1}, {"cameraMatrix1", NodeRole::camera1},
    {"K2", NodeRole::camera2}, {"M2", NodeRole::camera2}, {"cameraMatrix2", NodeRole::camera2},
    {"R", NodeRole::rotation}, {"T", NodeRole::translation},
    {"D1", NodeRole::distortion1}, {"D2", NodeRole::distortion2},
    {"distCoeffs1", NodeRole::distortion1}, {"distCoeffs2", NodeRole::distortion2},
    {"dist1", NodeRole::distortion1}, {"dist2", NodeRole::distortion2},
    {"R1", NodeRole::rectification1}, {"R2", NodeRole::rectification2},
    {"P1", NodeRole::projection1}, {"P2", NodeRole::projection2},
    {"Q", NodeRole::disparity_to_depth}};
// clang-format on

bool starts_with(std::string_view s, std::string_view prefix);
// Input text for a message: through printable(), cut to SHOWN_BYTES at a character boundary.
std::string shown(std::string_view text);

// Numbers as OpenCV writes them: the decimal numbers of io/matrix_text.h ("800.", ".5",
// "1.0000000000000000e-02", "6.57e+002"), or .Inf / .Nan in their YAML spellings. Only the C
// locale's decimal point. Checks the grammar; when value is given also converts. nonzero: a
// non-zero digit, or a special value.
bool read_number(std::string_view t, double* value, bool& nonzero);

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

    void add(std::string_view text, bool quoted, bool binary);
    // The single scalar the field holds, or nothing.
    bool single(std::string_view& out) const;
};

struct Node {
    std::string name;
    bool container = false;  // a map, list or XML element, not a scalar
    bool repeated = false;   // the name occurs again at the top level
    Values direct;           // scalars directly inside: a plain list, or the scalar itself
    Values rows, cols, dt, data;
};

struct Builder {
    std::vector<Node> nodes;
    std::vector<std::string> names;  // the first KEPT_NAMES top-level names
    size_t name_count = 0;
    bool failed = false;
    std::string failure;  // what follows "an OpenCV ... file "

    int level = 0;  // open containers; the root is level 1
    int top = -1;   // index of the top-level node being read, when kept
    Values* field = nullptr;

    bool fail(std::string what);
    bool syntax_error(int line, const std::string& what);
    bool ends_inside(const std::string& what, int line);

    void begin_top(std::string_view key, bool container);
    Values* field_of(std::string_view key);
    bool open(std::string_view key, int line, bool binary = false);
    void scalar(std::string_view key, std::string_view text, bool quoted, bool binary = false);
    void close();
};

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
    bool skip_past(std::string_view t);
};

// The parsers: from the cursor to the end of the input, every node to the builder. False
// (and the builder's failure set) on a syntax error. YAML and JSON share the flow
// collections ([ ... ], { ... }); JSON is one flow map.
bool parse_yaml(Cursor& c, Builder& b);
bool parse_json(Cursor& c, Builder& b);
bool parse_xml(Cursor& c, Builder& b);

}  // namespace zembrok::filestorage
