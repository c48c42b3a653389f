// FileStorage files: which syntax a file is written in, and the fundamental matrix its nodes
// (io/filestorage_nodes.h) hold or imply.
#include "io/filestorage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/lens.h"
#include "geometry/two_view.h"
#include "io/filestorage_nodes.h"
#include "io/text.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

using namespace filestorage;

// The folder functions pass one byte more than this as their read limit, so a file that is too
// large shows by its size and gets a message of its own.
constexpr size_t MAX_BYTES = size_t{16} << 20;
// Checked after each group in read_element_type, which keeps the channel sum small however long
// the text is.
constexpr int MAX_CHANNELS = 512;

enum class Syntax { none, yaml, xml, json };

// The three names begin with "OpenCV ", and matrix_from_stereo_folder cuts that many characters
// off the second name to write "OpenCV YAML and XML". A name with another beginning would come out
// garbled there.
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

std::string quoted_shown(std::string_view text) {
    return "\"" + shown(text) + "\"";
}

// Zero takes the plural: "0 numbers", "1 number", "2 numbers".
std::string count_of(size_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// A count as rows and cols hold it: decimal digits, at most 2^31 - 1.
bool read_count(std::string_view t, int64_t& out) {
    // Ten digits are as many as 2147483647 has, and they keep v far from overflowing 64 bits; the
    // exact limit is tested after the loop. So 2147483647 passes and 2147483648 fails. out keeps
    // its old value on failure.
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
            // Four digits at most keep count below 10000, so it cannot overflow before the channel
            // limit is tested.
            if (++digits > 4) return false;
            count = count * 10 + (t[i++] - '0');
        }
        if (digits == 0) count = 1;
        // Refuses digits with no letter after them ("3") and a zero count ("0d").
        if (i == t.size() || count == 0) return false;
        const char c = t[i++];
        if (std::string_view("ucwsifhd").find(c) == std::string_view::npos) return false;
        // depth stays 0 until the first letter has been read, so the comparison takes effect from
        // the second group on.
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
    // Infinity and NaN pass through unchanged, so that all_entries_finite can still refuse them
    // later. Clamping would turn an infinity into an ordinary limit such as 255.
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
    // Rounds before it clamps. In the default rounding mode halves go to the even neighbour: for
    // depth u, 2.5 becomes 2, 300 becomes 255 and -7 becomes 0.
    return std::fmin(hi, std::fmax(lo, std::nearbyint(v)));
}

// Both sniff and parse_into skip the UTF-8 byte order mark through this function, so recognition
// and parsing start at the same byte.
size_t after_bom(const std::string& bytes) {
    return starts_with(bytes, "\xEF\xBB\xBF") ? 3 : 0;
}

// Looks at the beginning alone and promises nothing about the rest; the parser may still refuse
// the file. The YAML marks must stand right at the start, while XML and JSON may follow white
// space.
Syntax sniff(const std::string& bytes) {
    const std::string_view s = std::string_view(bytes).substr(after_bom(bytes));
    if (starts_with(s, "%YAML")) return Syntax::yaml;
    // The three dashes must end the text or be followed by white space, so a file beginning "----"
    // is not taken for YAML.
    if (starts_with(s, "---") && (s.size() == 3 || is_white(s[3]))) return Syntax::yaml;
    size_t i = 0;
    while (i < s.size() && is_white(s[i])) ++i;
    const std::string_view rest = s.substr(i);
    if (starts_with(rest, "<?xml") || starts_with(rest, "<opencv_storage")) return Syntax::xml;
    if (starts_with(rest, "{")) return Syntax::json;
    return Syntax::none;
}

// A matrix node's shape and entries (all of them when there are at most KEPT_NUMBERS).
struct Matrix {
    // When this is set, rows and cols stay 0 and count alone tells the size. Shape tests must
    // therefore ask for it first.
    bool list = false;  // a plain list of numbers
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t channels = 1;
    // The number of values the node has in the file, which can exceed v.size() for long data.
    // Index v only after a shape test has fixed this count.
    size_t count = 0;
    std::vector<double> v;
};

std::string shape_of(const Matrix& m) {
    // Has to come before the test for zero rows or columns, or a list would be called an empty
    // matrix.
    if (m.list) return "a list of " + count_of(m.count, "number", "numbers");
    if (m.rows == 0 || m.cols == 0) return "an empty matrix";
    std::string s = "a " + std::to_string(m.rows) + " x " + std::to_string(m.cols) + " matrix";
    if (m.channels > 1) s += " of " + std::to_string(m.channels) + " channels";
    return s;
}

bool is_3x3(const Matrix& m) {
    // A plain list of nine numbers passes too and is later read row by row.
    return m.list ? m.count == 9 : m.rows == 3 && m.cols == 3 && m.channels == 1;
}

// Accepts a list of three numbers, 3 x 1, 1 x 3, and 1 x 1 with three channels.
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
    // One of the four fields is enough to treat the node as an opencv-matrix. A matrix that lacks,
    // say, dt is then reported as incomplete and not mistaken for a list.
    const bool fields = n.rows.present || n.cols.present || n.dt.present || n.data.present;
    if (!fields) {
        const Values& d = n.direct;
        // Stands before the test for an empty node, so that a list made of nothing but lists gets
        // the message that fits it.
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
    // Gathers the missing names in field order, so a node with just rows and cols is reported as
    // "without dt, data".
    for (const auto& part : parts)
        if (!part.first->present) missing += std::string(missing.empty() ? "" : ", ") + part.second;
    if (!missing.empty()) {
        problem = name + " is an opencv-matrix without " + missing;
        return false;
    }
    // Pairs each field with the member it fills, so one loop reads both and writes straight into
    // m.
    const std::pair<const Values*, int64_t*> counts[] = {{&n.rows, &m.rows}, {&n.cols, &m.cols}};
    for (const auto& count : counts) {
        std::string_view text;
        if (!count.first->single(text) || !read_count(text, *count.second)) {
            const char* field = count.first == &n.rows ? "rows" : "cols";
            // An absent value has no text to quote, so it gets a wording of its own.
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
    // Stands before the number checks, so that the message names the encoding whatever those
    // checks would find.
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
    // Dividing the limit avoids the multiplication that could overflow. With rows and cols at 2^31
    // - 1 and 512 channels, cells is near 2^62 while the limit is about 2^55, so the product is
    // not formed.
    const bool within = cells <= UINT64_MAX / channel_count;
    const uint64_t expected = within ? cells * channel_count : 0;
    if (!within || data.count != expected) {
        // If the product did not fit, the message spells out its factors instead of a total.
        const std::string channels = m.channels > 1 ? " x " + std::to_string(m.channels) : "";
        problem = name + " has a data list of " + count_of(data.count, "number", "numbers") +
                  " where rows x cols" + (m.channels > 1 ? " x channels" : "") + " = " +
                  (within ? std::to_string(expected)
                          : std::to_string(m.rows) + " x " + std::to_string(m.cols) + channels);
        return false;
    }
    m.count = data.count;
    // The values take on the precision the file declares: 1.6 under dt "u" becomes 2. A plain list
    // declares no type and keeps its numbers as parsed.
    for (double v : data.numbers) m.v.push_back(as_element(v, depth));
    return true;
}

// True for an empty vector, so the shape has to be checked separately.
bool all_entries_finite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Compares exactly: -0.0 counts as zero, while a tiny entry or NaN makes the matrix non-zero.
bool all_zero(const Matrix3& m) {
    for (const auto& row : m)
        for (double x : row)
            if (x != 0.0) return false;
    return true;
}

// Reads row by row, so m[1][2] is v[5]. At least nine values must be there; the caller's is_3x3
// test sees to that.
Matrix3 as_matrix3(const std::vector<double>& v) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = v[static_cast<size_t>(3 * r + c)];
    return m;
}

// Six significant digits are for messages; no calculation uses the text. The longest result, such
// as -1.23457e-308, fits easily into the buffer.
std::string figure(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Entries this close to 0 (against the largest) or to 1 count as 0 or 1: a camera matrix
// computed in double precision and written out keeps its zeros only to rounding.
bool near(double v, double target, double scale) {
    return std::fabs(v - target) <= 1e-9 * std::max(1.0, scale);
}

// Turns parsed nodes into checked matrices and vectors. The bool readers return false with problem
// set to a clause that begins with the node's name, and callers put their own opening in front.
// Warnings pile up here and reach the result once the matrix is accepted.
struct Reading {
    // Held by reference, so the Builder must outlive this object; find also returns pointers into
    // its nodes.
    const Builder& doc;
    std::string problem;
    std::string display_name;
    std::vector<std::string> warnings;  // lines for the notes, when the file is taken

    // A camera matrix is upper triangular with K33 = 1. One whose principal point stands in
    // its bottom row and whose right column is 0 0 1 was written transposed: it is used so.
    bool camera_shape(const std::string& name, Matrix3& K) {
        const double scale = largest_entry(K);
        const bool upper = near(K[1][0], 0, scale) && near(K[2][0], 0, scale) &&
                           near(K[2][1], 0, scale) && near(K[2][2], 1, 1);
        // Tested before the transposed form because a matrix with its principal point at 0, 0 and
        // no skew fits both; it is taken as it stands and gives no warning.
        if (upper) return true;
        const bool lower = near(K[0][1], 0, scale) && near(K[0][2], 0, scale) &&
                           near(K[1][2], 0, scale) && near(K[2][2], 1, 1);
        if (lower) {
            warnings.push_back("warning: " + printable(display_name) + ": " + shown(name) +
                               " holds its principal point (" + figure(K[2][0]) + ", " +
                               figure(K[2][1]) +
                               ") in the bottom row: it is written transposed and is used "
                               "transposed");
            K = transposed(K);
            return true;
        }
        if (!near(K[2][2], 1, 1)) {
            problem = shown(name) + " is no camera matrix: its entry in row 3, column 3 is " +
                      figure(K[2][2]) + " where 1 was expected";
            return false;
        }
        // Names the first entry that breaks the shape. K33 is already known to be 1 here and the
        // upper test failed, so one of the three entries below the diagonal is off, and the last
        // needs no test. With K[1][0] = 0 and K[2][0] = 5 this gives row 3, column 1.
        const int r = !near(K[1][0], 0, scale) ? 1 : 2;
        const int c = r == 1 ? 0 : !near(K[2][0], 0, scale) ? 0 : 1;
        problem = shown(name) + " is no camera matrix: it is not upper triangular (row " +
                  std::to_string(r + 1) + ", column " + std::to_string(c + 1) + " holds " +
                  figure(K[r][c]) + ")";
        return false;
    }
    // Said, not refused: the lines still follow the file, only no rigid pair has them.
    void check_rotation(const std::string& name, const Matrix3& R) {
        const double error = orthonormality_error(R);
        const double det = determinant(R);
        // Both tests are needed: a reflection has perfectly orthonormal columns, but its
        // determinant is -1.
        if (error <= 1e-6 && std::fabs(det - 1.0) <= 1e-6) return;
        warnings.push_back("warning: " + printable(display_name) + ": " + shown(name) +
                           " is not a rotation: |R^T R - I| = " + figure(error) + ", det R = " +
                           figure(det) + "; the epipolar lines follow it as written");
    }

    const Node* find(std::string_view name) const {
        for (const Node& n : doc.nodes)
            if (n.name == name) return &n;
        return nullptr;
    }
    // The node of the first name of KNOWN_NODES with that role the file has.
    const Node* first_of(NodeRole role) const {
        for (const KnownNode& known : KNOWN_NODES)
            if (known.role == role)
                if (const Node* n = find(known.name)) return n;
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
        // Comes after the shape test and before any use, so the conversions below get three or
        // nine finite numbers.
        if (!all_entries_finite(m.v)) {
            problem = shown(n.name) + " has entries that are not finite";
            return false;
        }
        if (is_vector) {
            out = rotation_from_vector({m.v[0], m.v[1], m.v[2]});
        } else {
            out = as_matrix3(m.v);
            if (vector_too) check_rotation(n.name, out);
        }
        return true;
    }
    // The form for matrices that are no rotation input: a 3-vector is refused and no rotation
    // warning is raised.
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
        if (!all_entries_finite(m.v)) {
            problem = shown(n.name) + " has entries that are not finite";
            return false;
        }
        out = {m.v[0], m.v[1], m.v[2]};
        return true;
    }
    // The two strings are the beginnings of warning lines, one for each camera, and end at the
    // node's name.
    FileCameras cameras(const Node& n1, const Matrix3& K1, const Node& n2, const Matrix3& K2) {
        const std::string file = "warning: " + printable(display_name) + ": ";
        return FileCameras{true, {K1, K2}, {file + shown(n1.name), file + shown(n2.name)}};
    }
    // The shape comes first because it may transpose K; the inversion then tests the matrix that
    // will be used. The inverse itself is dropped. An upper triangular matrix with a zero focal
    // length gets past the shape test and is caught here.
    bool camera(const Node& n, Matrix3& K) {
        if (!matrix3(n, K)) return false;
        if (!camera_shape(n.name, K)) return false;
        Matrix3 inverse;
        if (!invert(K, inverse)) {
            problem = shown(n.name) + " is singular";
            return false;
        }
        return true;
    }
};

// names may hold fewer entries than the file has: with 10 names and a total of 12 the text ends in
// " and 2 more".
std::string list_names(const std::vector<std::string>& names, size_t total) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + shown(names[i]);
    if (total > names.size()) s += " and " + std::to_string(total - names.size()) + " more";
    return s;
}

// Gives "a", "a and b" or "a, b and c", and an empty text for no parts.
std::string join_and(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i)
        s += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return s;
}

// The values a node holds: its data, or its scalars.
const Values& held(const Node& n) {
    return (n.rows.present || n.data.present) ? n.data : n.direct;
}

// Index 0 is image 1, so messages add 1 to k.
constexpr NodeRole CAMERA_ROLES[2] = {NodeRole::camera1, NodeRole::camera2};
constexpr NodeRole DISTORTION_ROLES[2] = {NodeRole::distortion1, NodeRole::distortion2};

// The names a role goes by: "K1, M1 or cameraMatrix1".
std::string names_of(NodeRole role) {
    std::vector<std::string> names;
    for (const KnownNode& known : KNOWN_NODES)
        if (known.role == role) names.emplace_back(known.name);
    std::string s;
    for (size_t i = 0; i < names.size(); ++i)
        s += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return s;
}

// The lens of camera k (0, 1) from its distortion node beside its camera matrix. True with a
// pinhole lens when there is no such node or it holds nothing but zeros; false with
// reading.problem when the node cannot be a lens.
bool read_lens(Reading& reading, int k, bool fisheye, Lens& lens) {
    lens = Lens{};
    const Node* d = reading.first_of(DISTORTION_ROLES[k]);
    // A distortion node of zeros counts as no lens, even without a camera matrix beside it. One
    // with an unreadable entry goes on, so that read_matrix can refuse it with a message instead
    // of its being ignored.
    if (!d || !(held(*d).nonzero || held(*d).has_bad)) return true;
    const std::string name = shown(d->name);
    const Node* camera = reading.first_of(CAMERA_ROLES[k]);
    if (!camera) {
        reading.problem = name + " is given without the camera matrix of image " +
                          std::to_string(k + 1) + " (" + names_of(CAMERA_ROLES[k]) + ")";
        return false;
    }
    Matrix m;
    if (!read_matrix(*d, m, reading.problem)) return false;
    const char* counts = fisheye ? "4 (the fisheye model of --lens fisheye)" : "4, 5, 8, 12 or 14";
    // A 5 x 1 or 1 x 5 matrix passes, and so does a plain list. A 2 x 2 matrix is refused although
    // it holds four numbers.
    if (!m.list && !((m.rows == 1 || m.cols == 1) && m.channels == 1)) {
        reading.problem = name + " is " + shape_of(m) + " where 1 x N or N x 1 distortion " +
                          "coefficients (N " + counts + ") were expected";
        return false;
    }
    const size_t n = m.count;
    const bool count_fits = fisheye ? n == 4 : n == 4 || n == 5 || n == 8 || n == 12 || n == 14;
    if (!count_fits) {
        reading.problem = name + " holds " + count_of(n, "coefficient", "coefficients") +
                          " where " + counts + " were expected";
        return false;
    }
    if (!all_entries_finite(m.v)) {
        reading.problem = name + " has coefficients that are not finite";
        return false;
    }
    Matrix3 K;
    // Remembers how many warnings there were before the camera matrix is read, perhaps for the
    // second time.
    const size_t said = reading.warnings.size();
    if (!reading.camera(*camera, K)) return false;
    // A camera matrix read for F too has said what it had to say.
    const auto old_end = reading.warnings.begin() + static_cast<std::ptrdiff_t>(said);
    // Drops new warnings that repeat an old one. If K1 was already read for F and reported as
    // transposed, the list now holds that line twice and said is 1, so the second copy goes. The
    // range searched lies before old_end, which remove_if does not touch.
    reading.warnings.erase(std::remove_if(old_end, reading.warnings.end(),
                                          [&](const std::string& w) {
                                              return std::find(reading.warnings.begin(), old_end,
                                                               w) != old_end;
                                          }),
                           reading.warnings.end());
    const bool made =
        fisheye ? lens_from_opencv_fisheye(K, m.v, lens) : lens_from_opencv(K, m.v, lens);
    if (!made) {
        reading.problem =
            shown(camera->name) + " is no camera matrix: its focal lengths are not both positive";
        return false;
    }
    return true;
}

// Every node of a file into doc; false with doc.failure set.
bool parse_into(const std::string& bytes, Syntax syntax, Builder& doc) {
    Cursor cursor;
    // The cursor merely views bytes, which must stay unchanged until parsing is done.
    cursor.s = std::string_view(bytes);
    cursor.pos = after_bom(bytes);
    const bool parsed = syntax == Syntax::yaml  ? parse_yaml(cursor, doc)
                        : syntax == Syntax::xml ? parse_xml(cursor, doc)
                                                : parse_json(cursor, doc);
    // Either sign of failure counts: the parser's own result or the flag in doc.
    return parsed && !doc.failed;
}

// The fundamental matrix the nodes of a file (or of files read as one) hold or imply; form
// names the syntax ("OpenCV YAML").
MatrixFromFile matrix_from_nodes(const Builder& doc, const std::string& form,
                                 const std::string& a_file, const std::string& display_name,
                                 bool fisheye) {
    MatrixFromFile out;
    out.form = form;
    Reading reading{doc, {}, display_name, {}};
    const Node* F_node = reading.first_of(NodeRole::fundamental);
    const Node* E_node = reading.first_of(NodeRole::essential);
    const Node* camera1 = reading.first_of(NodeRole::camera1);
    const Node* camera2 = reading.first_of(NodeRole::camera2);
    const Node* R_node = reading.first_of(NodeRole::rotation);
    const Node* T_node = reading.first_of(NodeRole::translation);
    // Messages are built as one phrase, such as "an OpenCV YAML file in which K1 is singular".
    const std::string in_which = a_file + " in which ";

    FundamentalMatrix F{};
    // The ways to F are tried from the most direct to the most derived: F itself, then E with both
    // camera matrices, then R and T with both. A node that is present but unusable ends the
    // attempt; the next way is not tried in its place.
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
        // The reads stop at the first failure, so reading.problem belongs to the node that caused
        // it.
        if (!reading.matrix3(*E_node, E) || !reading.camera(*camera1, K1) ||
            !reading.camera(*camera2, K2)) {
            out.found = in_which + reading.problem;
            return out;
        }
        if (all_zero(E)) {
            out.found = in_which + "E is all zeros";
            return out;
        }
        // K1 and K2 come from camera, so a matrix written transposed is already turned the right
        // way here.
        fundamental_from_essential(K1, K2, E, F);
        out.conversion = "E, " + camera1->name + ", " + camera2->name;
        out.cameras = reading.cameras(*camera1, K1, *camera2, K2);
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
        // The essential matrix is the cross product matrix of T times R, so a zero T makes it
        // vanish. The test is exact, and a very small T goes through.
        if (T[0] == 0.0 && T[1] == 0.0 && T[2] == 0.0) {
            out.found =
                in_which +
                "T is zero: both cameras have one centre, so there is no fundamental matrix";
            return out;
        }
        fundamental_from_calibration(K1, K2, R, T, F);
        // This is the one way that sets pose, since R and T are not read in the others.
        out.pose = TwoViewPose{true, K1, K2, R, T};
        out.cameras = reading.cameras(*camera1, K1, *camera2, K2);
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
        // With at least one useful node the message also says what is missing. The list cannot be
        // empty: with both camera matrices and E an earlier branch would have run, and so it would
        // with R and T. Given K1, K2 and R, it ends in "(T is missing)".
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
    // An F read from the file has passed both tests already, so this catches calculations that
    // overflowed or collapsed to zero.
    if (!all_finite(F) || all_zero(F)) {
        out.found = in_which + "the fundamental matrix computed from " + out.conversion +
                    (all_zero(F) ? " is zero" : " is not finite");
        out.conversion.clear();
        return out;
    }

    // From here on the matrix stands. Trouble with a lens adds a note and leaves ok set.
    out.ok = true;
    out.F = F;
    // Both lenses or neither: F relates the undistorted frames only with both.
    Lens lenses[2];
    bool refused = false;
    // Stops at the first lens that is refused, so reading.problem describes that one in the note.
    for (int k = 0; k < 2 && !refused; ++k) refused = !read_lens(reading, k, fisheye, lenses[k]);
    // Copied after the lenses are read, so that warnings raised while reading them are included.
    out.notes = reading.warnings;
    if (refused) {
        out.notes.push_back("WARNING: " + printable(display_name) + ": " + reading.problem +
                            "; neither lens is applied, so lines are exact only for undistorted "
                            "images");
        return out;
    }
    // Set together once both have succeeded, so a result cannot carry one lens beside a refused
    // one.
    out.lens1 = lenses[0];
    out.lens2 = lenses[1];
    return out;
}

}  // namespace

bool looks_like_filestorage(const std::string& bytes) {
    return sniff(bytes) != Syntax::none;
}

MatrixFromFile matrix_from_filestorage(const std::string& bytes, const std::string& display_name,
                                       bool fisheye) {
    MatrixFromFile out;
    const Syntax syntax = sniff(bytes);
    if (syntax == Syntax::none) {
        out.found = "a file that is not OpenCV YAML, XML or JSON";
        return out;
    }
    out.form = form_name(syntax);
    const std::string a_file = "an " + out.form + " file";
    // Tested before parsing, so an oversized file costs no more than the look at its first bytes.
    if (bytes.size() > MAX_BYTES) {
        out.found = a_file + " of " + std::to_string(bytes.size()) +
                    " bytes, more than the 16 MiB zembrok reads";
        return out;
    }

    Builder doc;
    if (!parse_into(bytes, syntax, doc)) {
        out.found = a_file + " " + doc.failure;
        return out;
    }

    return matrix_from_nodes(doc, out.form, a_file, display_name, fisheye);
}

// The first function claims an input by its opening bytes alone. A claimed file can still fail in
// the second, which then says why.
const MatrixForm FILESTORAGE_MATRIX_FORM = {
    "OpenCV YAML/XML/JSON (F, or E or R and T with both camera matrices)", false,
    [](const MatrixInput& input) { return !input.folder && looks_like_filestorage(input.bytes); },
    [](const MatrixInput& input) {
        return matrix_from_filestorage(input.bytes, input.path, input.options.fisheye);
    }};

namespace {

// OpenCV's stereo calibration sample writes the camera matrices and distortion into one file
// and R, T into another, beside each other.
constexpr const char* STEREO_PARTS[2] = {"intrinsics", "extrinsics"};
// Also an order of preference: intrinsics.yml is taken before intrinsics.xml when a folder has
// both.
constexpr const char* STEREO_EXTENSIONS[] = {".yml", ".yaml", ".xml", ".json"};

bool is_file(const std::string& path) {
    std::error_code ec;
    // The overload with an error code does not throw for a path that cannot be examined; it
    // returns false, and the file counts as absent.
    return std::filesystem::is_regular_file(path, ec);
}

// The base name of the folder's file for that part, "" when it has none.
std::string stereo_part(const std::string& folder, const char* part) {
    for (const char* extension : STEREO_EXTENSIONS) {
        const std::string name = std::string(part) + extension;
        if (is_file(folder + "/" + name)) return name;
    }
    return "";
}

bool holds_colmap_model(const std::string& folder) {
    for (const char* name : {"cameras.txt", "images.txt", "cameras.bin", "images.bin"})
        if (is_file(folder + "/" + name)) return true;
    return false;
}

}  // namespace

MatrixFromFile matrix_from_stereo_folder(const std::string& folder, bool fisheye) {
    MatrixFromFile out;
    std::string names[2];
    for (int k = 0; k < 2; ++k) names[k] = stereo_part(folder, STEREO_PARTS[k]);
    // The message names the other part as present, so the function expects a folder with at least
    // one of the two, which STEREO_FOLDER_MATRIX_FORM tests before calling it.
    for (int k = 0; k < 2; ++k) {
        if (names[k].empty()) {
            out.found = "a folder with " + printable(names[1 - k]) + " but no " + STEREO_PARTS[k] +
                        " file (.yml, .yaml, .xml or .json) beside it";
            return out;
        }
    }
    // One Builder takes both files, so the camera matrices of one and R and T of the other meet as
    // if they stood in a single file.
    Builder doc;
    Syntax syntaxes[2] = {Syntax::none, Syntax::none};
    for (int k = 0; k < 2; ++k) {
        const std::string name = printable(names[k]);
        std::string bytes, reason;
        if (!read_file_at_most(folder + "/" + names[k], MAX_BYTES + 1, bytes, reason)) {
            out.found = "a folder whose " + name + ": " + reason;
            return out;
        }
        syntaxes[k] = sniff(bytes);
        if (syntaxes[k] == Syntax::none) {
            out.found = "a folder whose " + name + " is not OpenCV YAML, XML or JSON";
            return out;
        }
        const std::string a_file = "an " + std::string(form_name(syntaxes[k])) + " file " + name;
        if (bytes.size() > MAX_BYTES) {
            out.found = a_file + " of more than the 16 MiB zembrok reads";
            return out;
        }
        if (!parse_into(bytes, syntaxes[k], doc)) {
            out.found = a_file + " " + doc.failure;
            return out;
        }
    }
    std::string form = form_name(syntaxes[0]);
    // Two different syntaxes give, for example, "OpenCV YAML and XML, intrinsics.yml and
    // extrinsics.xml".
    if (syntaxes[1] != syntaxes[0])  // "OpenCV YAML and XML"
        form += " and " + std::string(form_name(syntaxes[1])).substr(std::strlen("OpenCV "));
    form += ", " + printable(names[0]) + " and " + printable(names[1]);
    const std::string files = form_name(syntaxes[0]) + std::string(" files ") +
                              printable(names[0]) + " and " + printable(names[1]);
    return matrix_from_nodes(doc, form, files, folder, fisheye);
}

const MatrixForm STEREO_FOLDER_MATRIX_FORM = {
    nullptr, false,
    [](const MatrixInput& input) {
        // Steps aside for a folder that also holds COLMAP files, so this form does not claim it.
        if (!input.folder || holds_colmap_model(input.path)) return false;
        // One part is enough to claim the folder, so half a calibration gets the message about the
        // missing file.
        return !stereo_part(input.path, STEREO_PARTS[0]).empty() ||
               !stereo_part(input.path, STEREO_PARTS[1]).empty();
    },
    [](const MatrixInput& input) {
        return matrix_from_stereo_folder(input.path, input.options.fisheye);
    }};

namespace {

// There are three outcomes. With present false and error empty, the nodes hold no rectification;
// with present true and a false result, error says what is wrong with it; true means out is
// filled. out is written on success alone.
bool rectification_from_nodes(const Builder& doc, const std::string& a_file,
                              StereoRectification& out, bool& present, std::string& error) {
    Reading reading{doc, {}, a_file, {}};
    const Node* nodes[5];
    const NodeRole roles[5] = {NodeRole::rectification1, NodeRole::rectification2,
                               NodeRole::projection1, NodeRole::projection2,
                               NodeRole::disparity_to_depth};
    std::vector<std::string> lacking;
    for (int k = 0; k < 5; ++k) {
        nodes[k] = reading.first_of(roles[k]);
        // The fifth node, the disparity-to-depth matrix, is optional and not counted as lacking.
        if (!nodes[k] && k < 4) lacking.push_back(names_of(roles[k]));
    }
    // One of the four required nodes marks the file as meant for rectification. The optional
    // matrix alone does not.
    present = lacking.size() < 4;
    error.clear();
    if (!present) return false;
    if (!lacking.empty()) {
        std::string have;
        for (int k = 0; k < 4; ++k)
            if (nodes[k]) have += std::string(have.empty() ? "" : ", ") + shown(nodes[k]->name);
        error = a_file + " with " + have + " but no " + join_and(lacking);
        return false;
    }
    StereoRectification r;
    if (!reading.matrix3(*nodes[0], r.R1) || !reading.matrix3(*nodes[1], r.R2)) {
        error = a_file + " whose " + reading.problem;
        return false;
    }
    for (int k = 2; k < 5; ++k) {
        // Only the optional node can be null here; r.Q then keeps its initial value.
        if (!nodes[k]) continue;
        Matrix m;
        std::string problem;
        const bool q = k == 4;
        if (!read_matrix(*nodes[k], m, problem)) {
            error = a_file + " whose " + problem;
            return false;
        }
        // A plain list passes by its length, 16 or 12, and is read row by row. Its channels stay
        // at 1, so the next test lets it through.
        const bool shaped = q ? (m.list ? m.count == 16 : m.rows == 4 && m.cols == 4)
                              : (m.list ? m.count == 12 : m.rows == 3 && m.cols == 4);
        if (!shaped || m.channels != 1) {
            error = a_file + " whose " + shown(nodes[k]->name) + " is " + shape_of(m) +
                    " where a " + (q ? "4 x 4" : "3 x 4") + " matrix was expected";
            return false;
        }
        if (!all_entries_finite(m.v)) {
            error = a_file + " whose " + shown(nodes[k]->name) + " has entries that are not finite";
            return false;
        }
        if (q) {
            for (int i = 0; i < 16; ++i) r.Q[i / 4][i % 4] = m.v[static_cast<size_t>(i)];
        } else {
            Matrix34& P = k == 2 ? r.P1 : r.P2;
            // Four values to a row: i = 7 goes to row 1, column 3.
            for (int i = 0; i < 12; ++i) P[i / 4][i % 4] = m.v[static_cast<size_t>(i)];
        }
    }
    // OpenCV puts the baseline term of the second projection in column 4, in the first row for
    // cameras side by side and in the second for cameras one above the other. With -84 in the
    // first row and 0 in the second the pair is horizontal, and so is a tie.
    r.vertical = std::fabs(r.P2[1][3]) > std::fabs(r.P2[0][3]);
    out = r;
    return true;
}

}  // namespace

bool rectification_from_filestorage(const std::string& bytes, StereoRectification& out,
                                    bool& present, std::string& error) {
    // Cleared first, so a file that cannot be recognised or parsed returns present false together
    // with an error. A readable file without rectification nodes returns present false with error
    // empty.
    present = false;
    const Syntax syntax = sniff(bytes);
    if (syntax == Syntax::none) {
        error = "a file that is not OpenCV YAML, XML or JSON";
        return false;
    }
    const std::string a_file = "an " + std::string(form_name(syntax)) + " file";
    if (bytes.size() > MAX_BYTES) {
        error = a_file + " of more than the 16 MiB zembrok reads";
        return false;
    }
    Builder doc;
    if (!parse_into(bytes, syntax, doc)) {
        error = a_file + " " + doc.failure;
        return false;
    }
    return rectification_from_nodes(doc, a_file, out, present, error);
}

bool rectification_from_stereo_folder(const std::string& folder, StereoRectification& out,
                                      bool& present, std::string& error) {
    present = false;
    Builder doc;
    for (const char* part : STEREO_PARTS) {
        const std::string name = stereo_part(folder, part);
        // A missing part is passed over, since the other may hold all that is needed. With neither
        // file the Builder stays empty, and the result is present false without an error.
        if (name.empty()) continue;
        std::string bytes, reason;
        if (!read_file_at_most(folder + "/" + name, MAX_BYTES + 1, bytes, reason)) {
            error = "a folder whose " + printable(name) + ": " + reason;
            return false;
        }
        const Syntax syntax = sniff(bytes);
        // Evaluated from left to right, so parsing starts after the syntax is known and the size
        // is within the limit.
        if (syntax == Syntax::none || bytes.size() > MAX_BYTES || !parse_into(bytes, syntax, doc)) {
            error = "a folder whose " + printable(name) +
                    " is no OpenCV YAML, XML or JSON file "
                    "zembrok reads";
            return false;
        }
    }
    return rectification_from_nodes(doc, "a stereo calibration folder " + printable(folder), out,
                                    present, error);
}

}  // namespace zembrok
