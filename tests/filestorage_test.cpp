/*
 * Checks that calibration files in OpenCV's YAML, XML and JSON syntaxes turn into the right
 * fundamental matrix, lenses and notes, or into an exact refusal text. The input is either a
 * committed fixture, text that document() lays out from MatrixNode lists, or a string written by
 * hand. Rig gives a calibrated pair whose F comes from plain 3 x 3 products, so the expected
 * matrix does not pass through the reader. Computed matrices are compared up to scale, and
 * projected points must lie on their partners' lines. Later tests add distortion and folders that
 * hold two files.
 */
#include "io/filestorage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zembrok {
namespace {

using test_support::expect_proportional;
using test_support::line_distance;
using test_support::read_file;

// Ends in a slash because file names are appended to it directly.
const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/filestorage/";

// The note expected when distortion is given but cannot be used. The file and problem are set
// between fixed words, so the whole line is compared and a change of wording shows up in the
// tests. The caller passes the file name as it should be printed, already escaped.
std::string refusal_line(const std::string& file, const std::string& problem) {
    return "WARNING: " + file + ": " + problem +
           "; neither lens is applied, so lines are exact only for undistorted images";
}

// Which cameras have a lens, as the names of their distortion nodes say ("D1, D2"): the
// nodes of image 1 end in 1, those of image 2 in 2.
void expect_lenses_of(const MatrixFromFile& m, const std::string& names) {
    // Only the digits are looked for, so "D1, D2" and "distCoeffs1, distCoeffs2" both mean two
    // lenses and an empty string means none. A lens that is not named must be the identity:
    // distortion applied without being expected fails as well.
    const bool one = names.find('1') != std::string::npos;
    const bool two = names.find('2') != std::string::npos;
    EXPECT_EQ(!lens_is_identity(m.lens1), one) << names;
    EXPECT_EQ(!lens_is_identity(m.lens2), two) << names;
    if (one) {
        EXPECT_EQ(m.lens1.model, LensModel::OPENCV);
    }
    if (two) {
        EXPECT_EQ(m.lens2.model, LensModel::OPENCV);
    }
}

// ---------------------------------------------------------------------------------------
// The committed fixtures (tools/make_filestorage_fixtures.py): files cv2.FileStorage wrote
// and older layouts, with their expected conversion, note and F.

struct Expected {
    // One line of expected.txt: the fixture's file name, the conversion the reader should report,
    // the distortion nodes it should apply, and the F it should arrive at.
    std::string file, conversion, notes;
    FundamentalMatrix F{};
};

std::vector<Expected> expectations() {
    std::vector<Expected> out;
    std::ifstream in(DATA + "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Expected e;
        std::string numbers;
        // The first three fields are separated by tabs, not spaces, because a conversion such as
        // "K1, K2, R, T" contains spaces itself. The rest of the line holds the nine numbers.
        std::getline(fields, e.file, '\t');
        std::getline(fields, e.conversion, '\t');
        std::getline(fields, e.notes, '\t');
        std::getline(fields, numbers);
        std::istringstream values(numbers);
        for (auto& row : e.F)
            for (double& v : row) values >> v;
        // A stream that fails once stays failed, so a single check after the loops covers all nine
        // numbers. A line that is too short is reported here with its text.
        EXPECT_FALSE(values.fail()) << line;
        out.push_back(e);
    }
    return out;
}

// x1 y1 x2 y2 per line of a points file of the fixtures.
std::vector<std::array<double, 4>> read_points(const std::string& file) {
    std::ifstream in(DATA + file);
    std::vector<std::array<double, 4>> points;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream values(line);
        // The array starts at zero, so a short line gives zeros rather than leftovers. Callers
        // check the number of points they get.
        std::array<double, 4> p{};
        values >> p[0] >> p[1] >> p[2] >> p[3];
        points.push_back(p);
    }
    return points;
}

TEST(FileStorageFixtures, EachGivesItsKnownMatrix) {
    const std::vector<Expected> table = expectations();
    // A fixed count, so that an expected.txt that is missing or cut short cannot pass by leaving
    // the loop below with little to do. It has to change with each line added to or taken from the
    // table.
    ASSERT_EQ(table.size(), 19u);

    const std::vector<std::array<double, 4>> points = read_points("points.txt");
    ASSERT_EQ(points.size(), 40u);

    std::set<std::string> listed;
    for (const Expected& e : table) {
        SCOPED_TRACE(e.file);
        // Noted before the checks that can end the test, and compared with the folder's contents
        // at the end.
        listed.insert(e.file);
        const std::string bytes = read_file(DATA + e.file);
        ASSERT_TRUE(looks_like_filestorage(bytes));
        const MatrixFromFile m = matrix_from_filestorage(bytes, e.file);
        ASSERT_TRUE(m.ok) << m.found;
        EXPECT_EQ(m.found, "");
        const std::string ext = std::filesystem::path(e.file).extension().string();
        // The form must follow the syntax actually found, and for the fixtures the extension tells
        // which that is.
        EXPECT_EQ(m.form, ext == ".yml"   ? "OpenCV YAML"
                          : ext == ".xml" ? "OpenCV XML"
                                          : "OpenCV JSON");
        EXPECT_EQ(m.conversion, e.conversion);
        EXPECT_TRUE(m.notes.empty());
        // The table writes "-" where no distortion node applies, since an empty field would be
        // hard to see; it is turned back into the empty string here.
        expect_lenses_of(m, e.notes == "-" ? "" : e.notes);
        if (e.conversion == "F" || e.conversion == "fundamental_matrix") {
            // Read as stored: every digit, float32 entries as float32 holds them.
            EXPECT_EQ(m.F, e.F);
        } else {
            // F computed from E or from the cameras and pose has no scale of its own, so only the
            // proportions are compared. The check after it pins the scale the reader picks: the
            // largest entry has magnitude 1.
            expect_proportional(m.F, e.F, 1e-9, e.file);
            double largest = 0.0;
            for (const auto& row : m.F)
                for (double v : row) largest = std::fmax(largest, std::fabs(v));
            EXPECT_DOUBLE_EQ(largest, 1.0);
        }
        // OpenCV's own projection of the scene: each point lies on its partner's line.
        for (const auto& p : points) EXPECT_LT(line_distance(m.F, p[0], p[1], p[2], p[3]), 1e-4);
    }
    // Every fixture in the folder has its expectation.
    for (const auto& entry : std::filesystem::directory_iterator(DATA)) {
        const std::string name = entry.path().filename().string();
        // The reverse check walks the folder, so a new fixture without a line in the table fails.
        // Folders, the table itself and the files whose names begin with "points" are not matrix
        // files and are passed over; rfind with position 0 tests for a prefix.
        if (entry.is_directory() || name == "expected.txt" || name.rfind("points", 0) == 0)
            continue;
        EXPECT_EQ(listed.count(name), 1u) << name << " has no line in expected.txt";
    }
}

// ---------------------------------------------------------------------------------------
// Files written here in each syntax, as OpenCV lays them out.

enum class Syntax { yaml, xml, json };
// The tests that generate their input loop over this list, so one matrix list is tried in all
// three layouts.
const Syntax SYNTAXES[] = {Syntax::yaml, Syntax::xml, Syntax::json};
const char* syntax_name(Syntax s) {
    return s == Syntax::yaml ? "YAML" : s == Syntax::xml ? "XML" : "JSON";
}

// Size, type and entries are kept as they will be written and are not checked for consistency.
// That lets a test produce a negative row count, an unknown type or a word among the numbers just
// as easily as a proper matrix.
struct MatrixNode {
    std::string name;
    int rows, cols;
    std::string dt;
    std::vector<std::string> data;
};

std::string number(double v) {
    char text[40];
    // Seventeen significant digits bring a double back exactly when it is read, so a difference
    // found later cannot come from writing the test file. The longest such text, with sign and
    // exponent, is 24 characters and fits the buffer.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::vector<std::string> numbers(const std::vector<double>& values) {
    std::vector<std::string> out;
    for (double v : values) out.push_back(number(v));
    return out;
}

// The values go in row by row. Their number is not compared with rows x cols, which the tests of
// data lists that are too short or too long depend on.
MatrixNode node(const std::string& name, int rows, int cols, const std::vector<double>& values,
                const std::string& dt = "d") {
    return {name, rows, cols, dt, numbers(values)};
}

std::string joined(const std::vector<std::string>& items, const std::string& between) {
    std::string out;
    // The separator goes before each item but the first: "1", "2" and ", " give "1, 2", and an
    // empty list gives an empty string.
    for (size_t i = 0; i < items.size(); ++i) out += (i ? between : "") + items[i];
    return out;
}

// A file with an int and a string before the matrices, and a nested map after them.
std::string document(Syntax syntax, const std::vector<MatrixNode>& nodes) {
    std::vector<std::string> parts;
    switch (syntax) {
        case Syntax::yaml:
            // The quoted string holds a colon and a hash sign, which would be a key separator and
            // a comment outside the quotes. Every generated YAML file therefore also tests that
            // quoted text is read as one value.
            parts.push_back("%YAML:1.0\n---\nimage_width: 640\nname: \"left: #1\"\n");
            for (const MatrixNode& n : nodes)
                parts.push_back(n.name + ": !!opencv-matrix\n   rows: " + std::to_string(n.rows) +
                                "\n   cols: " + std::to_string(n.cols) + "\n   dt: " + n.dt +
                                "\n   data: [ " + joined(n.data, ",\n       ") + " ]\n");
            // A node after the matrices shows that reading goes on correctly once a data list has
            // closed.
            parts.push_back("extra:\n   a: 1\n   b: [ 1, 2 ]\n");
            return joined(parts, "");
        case Syntax::xml:
            parts.push_back(
                "<?xml version=\"1.0\"?>\n<opencv_storage>\n<image_width>640</image_width>\n"
                "<name>\"left: #1\"</name>\n");
            for (const MatrixNode& n : nodes)
                parts.push_back("<" + n.name + " type_id=\"opencv-matrix\">\n  <rows>" +
                                std::to_string(n.rows) + "</rows>\n  <cols>" +
                                std::to_string(n.cols) + "</cols>\n  <dt>" + n.dt +
                                "</dt>\n  <data>\n    " + joined(n.data, " ") + "</data></" +
                                n.name + ">\n");
            parts.push_back("<extra>\n  <a>1</a>\n  <b>\n    1 2</b></extra>\n</opencv_storage>\n");
            return joined(parts, "");
        case Syntax::json:
            // The parts carry no trailing comma. They are joined with commas at the end, since
            // JSON allows none after the last member; the YAML and XML parts are complete in
            // themselves and are joined with nothing.
            parts.push_back("    \"image_width\": 640,\n    \"name\": \"left: #1\"");
            for (const MatrixNode& n : nodes)
                parts.push_back(
                    "    \"" + n.name +
                    "\": {\n        \"type_id\": \"opencv-matrix\",\n        \"rows\": " +
                    std::to_string(n.rows) + ",\n        \"cols\": " + std::to_string(n.cols) +
                    ",\n        \"dt\": \"" + n.dt + "\",\n        \"data\": [ " +
                    joined(n.data, ", ") + " ]\n    }");
            parts.push_back("    \"extra\": { \"a\": 1, \"b\": [ 1, 2 ] }");
            return "{\n" + joined(parts, ",\n") + "\n}\n";
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

// The calibrated pair of the checks below, and its F computed by hand.
using M3 = std::array<std::array<double, 3>, 3>;

M3 product(const M3& a, const M3& b) {
    // Must start at zero because the loops add to it.
    M3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out[r][c] += a[r][k] * b[k][c];
    return out;
}

// Row by row, the order in which an opencv-matrix lists its data.
std::vector<double> flat(const M3& m) {
    std::vector<double> out;
    for (const auto& row : m)
        for (double v : row) out.push_back(v);
    return out;
}

// The members initialise one another in the order they are declared: E needs T and R, and F needs
// E and both inverses. Moving one above those it uses would read values that are not yet set.
struct Rig {
    const double f = 800, cx = 320, cy = 240;
    const double angle = 5.0 * M_PI / 180.0;  // camera 2 turned about y
    // Given in the convention X2 = R X + T, where X is in camera 1's frame. It is not the position
    // of camera 2.
    const std::array<double, 3> T{-0.1, 0.0, 0.01};
    M3 K{{{f, 0, cx}, {0, f, cy}, {0, 0, 1}}};
    M3 R{
        {{std::cos(angle), 0, std::sin(angle)}, {0, 1, 0}, {-std::sin(angle), 0, std::cos(angle)}}};
    // The bracketed matrix is the cross product with T, so this is E = [T]x R. As T[1] is zero,
    // two of its entries vanish.
    M3 E = product(M3{{{0, -T[2], T[1]}, {T[2], 0, -T[0]}, {-T[1], T[0], 0}}}, R);
    // K^-1 of this K, written out; F = K^-T E K^-1.
    M3 K_inv{{{1 / f, 0, -cx / f}, {0, 1 / f, -cy / f}, {0, 0, 1}}};
    M3 K_inv_T{{{1 / f, 0, 0}, {0, 1 / f, 0}, {-cx / f, -cy / f, 1}}};
    // Both cameras share K, so one inverse serves both sides. The transposed one belongs to image
    // 2 and stands on the left.
    M3 F = product(K_inv_T, product(E, K_inv));

    // A scene point of camera 1's frame in both images.
    void project(const std::array<double, 3>& X, double p[4]) const {
        // Takes the point through both cameras and writes x1 y1 x2 y2. The point (0, 0, 10) lands
        // on the principal point (320, 240) in image 1. In camera 2 it lies at about (0.772, 0,
        // 9.972), which gives x = 800 * 0.0774 + 320 = 381.9 and y = 240. The point must have a
        // positive depth in both cameras.
        p[0] = f * X[0] / X[2] + cx;
        p[1] = f * X[1] / X[2] + cy;
        std::array<double, 3> Y{};
        for (int r = 0; r < 3; ++r) Y[r] = R[r][0] * X[0] + R[r][1] * X[1] + R[r][2] * X[2] + T[r];
        p[2] = f * Y[0] / Y[2] + cx;
        p[3] = f * Y[1] / Y[2] + cy;
    }
};

TEST(FileStorageCalibration, EachFormGivesTheHandComputedMatrix) {
    const Rig rig;
    const std::vector<double> K = flat(rig.K);
    const std::vector<double> R = flat(rig.R);
    const std::vector<double> T(rig.T.begin(), rig.T.end());
    const std::vector<double> D = {-0.2, 0.05, 0.0, 0.0, 0.0};
    // Five zero coefficients describe no distortion. The first case gives them to camera 2 and
    // expects only D1 among the lenses applied.
    const std::vector<double> zeros(5, 0.0);
    struct Case {
        const char* name;
        std::vector<MatrixNode> nodes;
        const char* conversion;
        const char* distortion;  // the distortion nodes applied, or ""
    };
    // Every case describes the same rig, so all must end at the same F whatever the names, the
    // shapes and the way the rotation is given. Storing K as integers loses nothing, as its
    // entries are whole numbers. The rotation vector (0, angle, 0) is a turn by that angle about
    // y, which is what the matrix R holds. T may be a row or a column.
    const Case cases[] = {
        {"K_R_T",
         {node("K1", 3, 3, K), node("D1", 1, 5, D), node("K2", 3, 3, K), node("D2", 1, 5, zeros),
          node("R", 3, 3, R), node("T", 3, 1, T)},
         "K1, K2, R, T",
         "D1"},
        {"M_R_T_row",
         {node("M1", 3, 3, K), node("M2", 3, 3, K), node("R", 3, 3, R), node("T", 1, 3, T)},
         "M1, M2, R, T",
         ""},
        {"camera_matrices_int",
         {node("cameraMatrix1", 3, 3, K, "i"), node("cameraMatrix2", 3, 3, K, "i"),
          node("distCoeffs1", 5, 1, D), node("distCoeffs2", 5, 1, D), node("R", 3, 3, R),
          node("T", 3, 1, T)},
         "cameraMatrix1, cameraMatrix2, R, T",
         "distCoeffs1, distCoeffs2"},
        {"rotation_vector",
         {node("K1", 3, 3, K), node("K2", 3, 3, K), node("R", 3, 1, {0, rig.angle, 0}),
          node("T", 3, 1, T)},
         "K1, K2, R (a rotation vector), T",
         ""},
        {"essential",
         {node("E", 3, 3, flat(rig.E)), node("K1", 3, 3, K), node("K2", 3, 3, K)},
         "E, K1, K2",
         ""},
        {"fundamental", {node("F", 3, 3, flat(rig.F))}, "F", ""},
    };
    // Points at depths from 3 to 10 and on both sides of the axes, so that a wrong F cannot fit
    // them by chance.
    const std::array<double, 3> scene[] = {
        {0.3, -0.2, 4.0}, {-1.0, 0.5, 6.0}, {0.0, 0.0, 10.0}, {1.2, 0.9, 3.0}, {-0.7, -0.8, 8.0}};
    for (Syntax syntax : SYNTAXES)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(syntax_name(syntax)) + " " + c.name);
            const std::string text = document(syntax, c.nodes);
            ASSERT_TRUE(looks_like_filestorage(text));
            const MatrixFromFile m = matrix_from_filestorage(text, "rig.cfg");
            ASSERT_TRUE(m.ok) << m.found << "\n" << text;
            EXPECT_EQ(m.form, std::string("OpenCV ") + syntax_name(syntax));
            EXPECT_EQ(m.conversion, c.conversion);
            // Up to scale and sign, since the forms that compute F need not give it the size of
            // the hand-computed one.
            expect_proportional(m.F, rig.F, 1e-12, c.name);
            EXPECT_TRUE(m.notes.empty());
            expect_lenses_of(m, c.distortion);
            if (!lens_is_identity(m.lens1)) {
                // The given array is compared over the five coefficients of D. The lens keeps them
                // as the file wrote them.
                EXPECT_EQ(std::vector<double>(m.lens1.given.begin(), m.lens1.given.begin() + 5), D);
            }
            for (const auto& X : scene) {
                double p[4];
                rig.project(X, p);
                // A second, geometric check that does not use rig.F: the projections of one scene
                // point must satisfy the F that was read.
                EXPECT_LT(line_distance(m.F, p[0], p[1], p[2], p[3]), 1e-9);
            }
        }
}

TEST(FileStorageCalibration, FirstFormPresentDecides) {
    // The forms disagree on purpose: the one read shows in the conversion and in F.
    const Rig rig;
    const std::vector<double> K = flat(rig.K);
    // A different baseline from the rig's. F computed from K, R and this T would not be
    // proportional to rig.F, so the comparisons below would notice if the wrong form were used.
    const std::vector<double> other_T = {0.0, 0.2, 0.0};
    const MatrixNode F = node("F", 3, 3, flat(rig.F));
    const MatrixNode F_alias = node("fundamental_matrix", 3, 3, {0, 0, 0, 0, 0, -1, 0, 1, 0});
    const MatrixNode E = node("E", 3, 3, flat(rig.E));
    const MatrixNode K1 = node("K1", 3, 3, K), K2 = node("K2", 3, 3, K);
    // An identity camera matrix beside K1. If M1 were taken for image 1, the F computed from E
    // would come out wrong.
    const MatrixNode M1 = node("M1", 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const MatrixNode R = node("R", 3, 3, flat(rig.R)), T = node("T", 3, 1, other_T);
    for (Syntax syntax : SYNTAXES) {
        SCOPED_TRACE(syntax_name(syntax));
        // F stands last in the file and still wins, so the choice follows a fixed ranking and not
        // the order of the nodes.
        MatrixFromFile m = matrix_from_filestorage(document(syntax, {K1, K2, R, T, F_alias, F}));
        EXPECT_EQ(m.conversion, "F");
        expect_proportional(m.F, rig.F, 1e-12, "F");
        // Without F the other name for it comes next, ahead of the cameras and pose.
        m = matrix_from_filestorage(document(syntax, {K1, K2, R, T, F_alias}));
        EXPECT_EQ(m.conversion, "fundamental_matrix");
        // E goes before R and T, and K1 before M1 although M1 is written first.
        m = matrix_from_filestorage(document(syntax, {R, T, M1, K2, K1, E}));
        EXPECT_EQ(m.conversion, "E, K1, K2");
        expect_proportional(m.F, rig.F, 1e-12, "E");
    }
}

TEST(FileStorageElements, StoredAsTheElementTypeHoldsThem) {
    // OpenCV keeps each entry in the matrix's type: floats rounded, integers rounded to the
    // nearest (ties to even) and saturated.
    const struct {
        // The type code as written in dt, the entry as text, and the value it must have after
        // passing through that type. For example 300 in an unsigned byte becomes 255, -200 in a
        // signed byte becomes -128, and 2.5 as an integer becomes 2, the even neighbour. The
        // number forms with a bare sign, a leading or a trailing point are tested along with them.
        const char* dt;
        const char* value;
        double expected;
    } cases[] = {
        {"d", "0.1", 0.1},
        {"f", "0.1", static_cast<double>(0.1f)},
        {"i", "7", 7},
        {"i", "2.5", 2},
        {"u", "300", 255},
        {"c", "-200", -128},
        {"w", "-5", 0},
        {"s", "40000", 32767},
        {"1d", "3", 3},
        {"d", "-1.5e+002", -150},
        {"d", "+.5", 0.5},
        {"d", "7.", 7},
        {"d", "1e999", INFINITY},
    };
    for (Syntax syntax : SYNTAXES)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(syntax_name(syntax)) + " dt " + c.dt + " " + c.value);
            // The tested value is the first entry. The 2 and the 1 further on keep the matrix from
            // being all zeros, which would be refused, when the tested value itself saturates to
            // 0.
            const std::string text = document(
                syntax,
                {MatrixNode{"F", 3, 3, c.dt, {c.value, "0", "0", "0", "0", "2", "0", "1", "0"}}});
            const MatrixFromFile m = matrix_from_filestorage(text);
            // 1e999 is beyond the range of a double and reads as infinity. A matrix with such an
            // entry is refused, so there is nothing left to compare.
            if (std::isinf(c.expected)) {
                EXPECT_FALSE(m.ok);
                continue;
            }
            ASSERT_TRUE(m.ok) << m.found;
            // Compared exactly: the float 0.1 must appear as the double nearest to what a float
            // holds, not as 0.1.
            EXPECT_EQ(m.F[0][0], c.expected);
            // The entry beside it must not be disturbed. In row order the sixth number is row 2,
            // column 3.
            EXPECT_EQ(m.F[1][2], 2.0);
        }
}

// ---------------------------------------------------------------------------------------
// What else the files hold is passed over; only top-level nodes count.

TEST(FileStorageSyntax, OtherNodesAndNestedNamesAreSkipped) {
    // The matrix each case should find. It is ready to be placed at the top level of a YAML text.
    const std::string F_yaml =
        "F: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
        "   data: [ 0., 0., 0., 0., 0., -1., 0., 1., 0. ]\n";
    // A 1 x 1 matrix to be nested under another node with the name F. If the reader took it for
    // the real one, the file would be refused for its shape.
    const std::string wrong_yaml =
        "!!opencv-matrix\n      rows: 1\n      cols: 1\n      dt: d\n      data: [ 5. ]\n";
    const struct {
        const char* name;
        // Each text hides the name F where it must not count: in comments, quoted strings, block
        // text, nested maps, lists, attributes, CDATA or a processing instruction. Others vary the
        // form: Windows line ends, a byte order mark, a comma before the closing bracket, or JSON
        // keys in another order. In the two-document case the second document is broken, so
        // reading on past "..." would turn success into a refusal.
        std::string text;
    } cases[] = {
        {"yaml_everything",
         "%YAML:1.0\n---\n# comment: F\nlist:\n   - 1\n   -\n      F: [ 1 ]\n"
         "   - [ a, { F: 1 } ]\n   - - 2\n     - 3\ncompact:\n- x: 1\n  F: 2\n- 4\n"
         "flowmap: { x:1, y:2, F: [ 1 ] }\ntext: \"F: [\\\" ] # not a comment\"\n"
         "single: 'it''s'\nblock: |\n   F: [\n   ]\nempty:\nplain: a b # c\n"
         "nested:\n   F: " +
             wrong_yaml + F_yaml + "after: [ 1,\n  2 ]\n"},
        {"yaml_crlf",
         "%YAML:1.0\r\n---\r\nn: 1\r\nF: !!opencv-matrix\r\n   rows: 3\r\n"
         "   cols: 3\r\n   dt: d\r\n   data: [ 0., 0., 0., 0., 0., -1.,\r\n"
         "       0., 1., 0. ]\r\n"},
        {"yaml_second_document_not_read",
         "%YAML 1.0\n---\n" + F_yaml + "...\n%YAML 1.0\n---\nF: [ broken\n"},
        {"yaml_bom_no_document_start", "\xEF\xBB\xBF%YAML:1.0\n" + F_yaml},
        {"yaml_flow_list", "%YAML:1.0\nF: [ 0, 0, 0,\n  0, 0, -1,   # row 2\n  0, 1, 0, ]\n"},
        {"xml_everything",
         "<?xml version=\"1.0\"?>\n<!-- <F> -->\n<opencv_storage>\n<?pi F?>\n<a><F>9</F></a>\n"
         "<b/>\n<c attr='x' other = \"y > z\">text \"quoted words\" <![CDATA[<F>]]></c>\n"
         "<list>\n  <_>\n    <F type_id=\"opencv-matrix\"><rows>1</rows></F></_></list>\n"
         "<F type_id=\"opencv-matrix\">\n  <rows>3</rows>\n  <cols>3</cols>\n  <dt>d</dt>\n"
         "  <data>\n    0. 0. 0. 0. 0. -1.\n    0. 1. 0.</data></F>\n</opencv_storage>\n"
         "<!-- after -->\n"},
        {"xml_plain_list",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n<F>0 0 0 0 0 -1 0 1 "
         "0</F>\n</opencv_storage>\n"},
        {"json_everything",
         "{\n    \"a\": { \"F\": [ 1 ] },\n    \"list\": [ { \"F\": 2 }, [ .Nan, -.Inf ] ],\n"
         "    \"s\": \"F\\\": {\",\n    // \"F\": 3\n    /* \"F\": 4 */\n"
         "    \"F\": { \"data\": [ 0, 0, 0, 0, 0, -1, 0, 1, 0 ], \"dt\": \"d\",\n"
         "             \"cols\": 3, \"rows\": 3, \"type_id\": \"opencv-matrix\" }\n}\n"},
    };
    // One expected matrix for all the cases, compared exactly, since a matrix given as F is taken
    // as stored.
    const FundamentalMatrix expected{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(looks_like_filestorage(c.text));
        const MatrixFromFile m = matrix_from_filestorage(c.text);
        ASSERT_TRUE(m.ok) << m.found;
        EXPECT_EQ(m.conversion, "F");
        EXPECT_EQ(m.F, expected);
    }
}

TEST(FileStorageSyntax, RecognisedByTheirFirstBytes) {
    const struct {
        // What is recognised and what is not. White space before "<" or "{" is allowed, as is a
        // byte order mark before %YAML. A comment that mentions %YAML does not count, nor does
        // "---" when more text follows it directly. Plain rows of numbers, an image header and a
        // NumPy header belong to other readers.
        std::string text;
        bool filestorage;
    } cases[] = {
        {"%YAML:1.0\n", true},
        {"%YAML 1.0\n---\n", true},
        {"\xEF\xBB\xBF%YAML:1.0\n", true},
        {"---\nF: [ 1 ]\n", true},
        {"<?xml version=\"1.0\"?>", true},
        {"\n  <opencv_storage>", true},
        {" {\n", true},
        {"", false},
        {"---x\n", false},
        {"# %YAML:1.0\n", false},
        {"1 0 0\n0 1 0\n0 0 1\n", false},
        {"// F\n1 0 0\n", false},
        {"P5\n2 2\n255\n", false},
        {"\x93NUMPY", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_like_filestorage(c.text), c.filestorage) << c.text;
        // Passing such text on anyway must fail cleanly: no matrix and an empty form, since no
        // syntax was recognised that could be named.
        if (!c.filestorage) {
            const MatrixFromFile m = matrix_from_filestorage(c.text);
            EXPECT_FALSE(m.ok);
            EXPECT_EQ(m.form, "");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Refused files and what the error line says about them.

struct Refusal {
    // A name for the trace, the text of a file that must be refused, and the full wording that
    // found should carry.
    const char* name;
    std::string text;
    const char* found;
};

void expect_refusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The text must still be recognised as a FileStorage file. Otherwise it would be turned
        // away for its first bytes, and the fault the case is about would not be reached.
        ASSERT_TRUE(looks_like_filestorage(c.text));
        const MatrixFromFile m = matrix_from_filestorage(c.text);
        EXPECT_FALSE(m.ok);
        // The whole text is compared, line numbers and node names included. A refused file also
        // carries no notes: what is wrong goes into found alone.
        EXPECT_EQ(m.found, c.found);
        EXPECT_TRUE(m.notes.empty());
    }
}

TEST(FileStorageCalibration, CameraMatricesAndRotationsAreChecked) {
    const Rig rig;
    const std::vector<double> K = flat(rig.K), R = flat(rig.R), T(rig.T.begin(), rig.T.end());
    // The same K read by columns, so that the principal point (320, 240) stands in the bottom row
    // and the last column holds 0, 0, 1.
    const std::vector<double> K_transposed = {rig.f, 0, 0, 0, rig.f, 0, rig.cx, rig.cy, 1};
    for (Syntax syntax : SYNTAXES) {
        SCOPED_TRACE(syntax_name(syntax));
        // Written transposed, with the principal point in the bottom row: used transposed.
        MatrixFromFile m = matrix_from_filestorage(
            document(syntax, {node("K1", 3, 3, K_transposed), node("K2", 3, 3, K),
                              node("R", 3, 3, R), node("T", 3, 1, T)}),
            "rig.cfg");
        ASSERT_TRUE(m.ok) << m.found;
        // The same F as from the upright matrix shows that it was really turned, not merely
        // reported.
        expect_proportional(m.F, rig.F, 1e-12, "K1 transposed");
        EXPECT_EQ(m.notes, std::vector<std::string>{
                               "warning: rig.cfg: K1 holds its principal point (320, 240) in the "
                               "bottom row: it is written transposed and is used transposed"});
        m = matrix_from_filestorage(
            document(syntax, {node("E", 3, 3, flat(rig.E)), node("M1", 3, 3, K_transposed),
                              node("M2", 3, 3, K_transposed)}));
        ASSERT_TRUE(m.ok) << m.found;
        expect_proportional(m.F, rig.F, 1e-12, "E with both transposed");
        // One note for each of the two camera matrices.
        EXPECT_EQ(m.notes.size(), 2u);

        // Not a rotation: said with the figures, and still used as written.
        std::vector<double> scaled = R;
        for (double& v : scaled) v *= 1.01;
        std::vector<double> mirrored = R;
        // Negates the first column, entries 0, 3 and 6. The columns stay orthonormal, so R^T R
        // still equals I, and only the determinant of -1 shows that this is a reflection. Testing
        // orthogonality alone would let it through.
        for (int r = 0; r < 3; ++r) mirrored[3 * r] = -mirrored[3 * r];
        const struct {
            const char* name;
            std::vector<double> R;
            const char* figures;
        } rotations[] = {
            {"scaled", scaled, "|R^T R - I| = 0.0348142, det R = 1.0303"},
            {"mirrored", mirrored, "|R^T R - I| = 0, det R = -1"},
        };
        for (const auto& c : rotations) {
            SCOPED_TRACE(c.name);
            m = matrix_from_filestorage(
                document(syntax, {node("K1", 3, 3, K), node("K2", 3, 3, K), node("R", 3, 3, c.R),
                                  node("T", 3, 1, T)}),
                "rig.cfg");
            // The matrix is usable all the same: a rotation that is off earns a warning and not a
            // refusal, unlike the camera matrices further down.
            ASSERT_TRUE(m.ok) << m.found;
            EXPECT_EQ(m.notes,
                      std::vector<std::string>{
                          "warning: rig.cfg: R is not a rotation: " + std::string(c.figures) +
                          "; the epipolar lines follow it as written"});
        }
        // A rotation stored as float32 is a rotation still.
        m = matrix_from_filestorage(
            document(syntax, {node("K1", 3, 3, K), node("K2", 3, 3, K), node("R", 3, 3, R, "f"),
                              node("T", 3, 1, T)}));
        // Rounding to float32 moves the entries by up to about 3e-8, so the rotation test needs a
        // tolerance wider than double precision would suggest.
        EXPECT_TRUE(m.notes.empty());
    }
    // Puts one faulty K2 into a file that is otherwise complete, so the refusal can come only from
    // that matrix.
    const auto with_K2 = [&](const std::vector<double>& K2) {
        return document(Syntax::yaml, {node("K1", 3, 3, K), node("K2", 3, 3, K2),
                                       node("R", 3, 3, R), node("T", 3, 1, T)});
    };
    // The first matrix is the right K times 2, recognisable by the 2 in its corner. The last has
    // the principal point both in the last column and in the bottom row, so it is neither upright
    // nor transposed, and turning it would not help.
    expect_refusals({
        {"K_scaled", with_K2({1600, 0, 640, 0, 1600, 480, 0, 0, 2}),
         "an OpenCV YAML file in which K2 is no camera matrix: its entry in row 3, column 3 is 2 "
         "where 1 was expected"},
        {"K_full", with_K2({800, 0, 320, 5, 800, 240, 0, 0, 1}),
         "an OpenCV YAML file in which K2 is no camera matrix: it is not upper triangular (row 2, "
         "column 1 holds 5)"},
        {"K_both_corners", with_K2({800, 0, 320, 0, 800, 240, 320, 240, 1}),
         "an OpenCV YAML file in which K2 is no camera matrix: it is not upper triangular (row 3, "
         "column 1 holds 320)"},
    });
}

// Camera matrices of very unequal entries are regular: taken, with F right, and what does not
// fit the images named once their sizes are known.
TEST(FileStorageCalibration, CamerasOfUnequalScalesAreTakenAndWhatDoesNotFitIsNamed) {
    const Rig rig;
    const std::vector<double> K = flat(rig.K), R = flat(rig.R), T(rig.T.begin(), rig.T.end());
    const struct {
        const char* name;
        M3 K1;
        // The lines expected once the image sizes are known. A 640 x 480 image has a diagonal of
        // 800 px, so a focal length of 1e300 px is 1.25e+297 diagonals and one of 0.001 px is
        // 1.25e-06. A principal point at (1e7, -1e7) lies about 1.41e7 px from the centre (320,
        // 240).
        std::vector<std::string> lines;  // for two 640 x 480 images
    } cases[] = {
        {"principal point 1e7 px out",
         {{{500, 0, 1e7}, {0, 500, -1e7}, {0, 0, 1}}},
         {"warning: rig.cfg: K1 has its principal point (1e+07, -1e+07) 1.41e+07 px from the "
          "centre of image 1, farther than its diagonal (800 px): real cameras have it near the "
          "centre"}},
        {"focal length 1e300 px",
         {{{1e300, 0, 320}, {0, 1e300, 240}, {0, 0, 1}}},
         {"warning: rig.cfg: K1 has the focal length 1e+300 px, 1.25e+297 times the diagonal of "
          "image 1 (800 px); real cameras lie between 0.2 and 10 times"}},
        {"two focal lengths",
         {{{800, 0, 320}, {0, 1e-3, 240}, {0, 0, 1}}},
         {"warning: rig.cfg: K1 has the focal length fy = 0.001 px, 1.25e-06 times the diagonal "
          "of image 1 (800 px); real cameras lie between 0.2 and 10 times"}},
        {"the rig itself", rig.K, {}},
    };
    const std::array<double, 3> scene[] = {{0.3, -0.2, 4.0}, {-1.0, 0.5, 6.0}, {1.2, 0.9, 3.0}};
    for (const auto& c : cases) {
        // The camera matrices enter F both by way of E and by way of R and T, so each K1 is tried
        // on both.
        for (bool essential : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (essential ? ", E" : ", R and T"));
            const std::string text =
                essential
                    ? document(Syntax::yaml, {node("E", 3, 3, flat(rig.E)),
                                              node("K1", 3, 3, flat(c.K1)), node("K2", 3, 3, K)})
                    : document(Syntax::yaml, {node("K1", 3, 3, flat(c.K1)), node("K2", 3, 3, K),
                                              node("R", 3, 3, R), node("T", 3, 1, T)});
            const MatrixFromFile m = matrix_from_filestorage(text, "rig.cfg");
            ASSERT_TRUE(m.ok) << m.found;
            // The reader knows no image sizes and therefore says nothing yet about a principal
            // point or a focal length.
            EXPECT_TRUE(m.notes.empty());
            // Scene points of camera 1 through K1 and of camera 2 through the rig lie on
            // their lines.
            for (const auto& X : scene) {
                double p[4];
                rig.project(X, p);
                // project() uses the rig's own K for both images, so its first two numbers do not
                // fit this K1. Image 1 is projected again here with the case's K1, and only the
                // point in image 2 is taken from the rig.
                const double u = (c.K1[0][0] * X[0] + c.K1[0][1] * X[1]) / X[2] + c.K1[0][2];
                const double v = c.K1[1][1] * X[1] / X[2] + c.K1[1][2];
                EXPECT_LT(line_distance(m.F, u, v, p[2], p[3]), 1e-6);
            }
            // Only ok and the cameras are filled in by hand, which is enough for camera_lines and
            // spares a file on disk.
            MatrixReading reading;
            reading.ok = true;
            reading.cameras = m.cameras;
            EXPECT_EQ(camera_lines(reading, 640, 480, 640, 480), c.lines);
        }
    }
    // Matrices from elsewhere have no cameras to check.
    const MatrixFromFile plain =
        matrix_from_filestorage(document(Syntax::yaml, {node("F", 3, 3, flat(rig.F))}), "rig.cfg");
    ASSERT_TRUE(plain.ok);
    // F given directly involves no camera matrices, so later checks must be able to tell that
    // there are none.
    EXPECT_FALSE(plain.cameras.known);
}

TEST(FileStorageRefusals, WhatIsMissingOrMisshapen) {
    const Rig rig;
    const std::vector<double> K = flat(rig.K), R = flat(rig.R), T(rig.T.begin(), rig.T.end());
    // The cross product matrix of (1, 0, 0), a valid F of rank 2 with simple entries. Where it is
    // used, the refusal must come from the shape, the type or the repetition and not from the
    // values.
    const std::vector<double> F9 = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    const std::string yaml = "%YAML:1.0\n---\n";
    auto doc = [](Syntax s, std::vector<MatrixNode> nodes) { return document(s, nodes); };
    // Files from document() also hold image_width, name and extra, which is why these appear in
    // some messages. Of more than eight nodes the first eight are named and the rest counted. The
    // sizes 2^30 x 2^30 x 16 multiply to 2^64, which wraps to 0 in 64 bits and would match the
    // empty data list, so the message gives the factors. In F_overflows, inverting the focal
    // lengths of 1e-3 turns 1e306 into 1e309, beyond the largest double of about 1.8e308.
    std::vector<Refusal> cases = {
        {"no_matrix",
         yaml + "image_width: 640\nD1: [ 0, 0, 0, 0, 0 ]\nQ: !!opencv-matrix\n   rows: 1\n"
                "   cols: 1\n   dt: d\n   data: [ 1. ]\n",
         "an OpenCV YAML file with nodes image_width, D1, Q but no F, E or K1, K2, R, T"},
        {"many_names", yaml + "a: 1\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\ng: 7\nh: 8\ni: 9\nj: 10\n",
         "an OpenCV YAML file with nodes a, b, c, d, e, f, g, h and 2 more but no F, E or K1, "
         "K2, R, T"},
        {"no_nodes", yaml + "# nothing\n", "an OpenCV YAML file without nodes"},
        {"no_T", doc(Syntax::xml, {node("K1", 3, 3, K), node("K2", 3, 3, K), node("R", 3, 3, R)}),
         "an OpenCV XML file with nodes image_width, name, K1, K2, R, extra but no F, E or K1, "
         "K2, R, T (T is missing)"},
        {"E_without_cameras",
         doc(Syntax::json, {node("E", 3, 3, flat(rig.E)), node("M2", 3, 3, K)}),
         "an OpenCV JSON file with nodes image_width, name, E, M2, extra but no F, E or K1, K2, "
         "R, T (the camera matrix of image 1 is missing)"},
        {"F_3x4", doc(Syntax::yaml, {node("F", 3, 4, std::vector<double>(12, 1.0))}),
         "an OpenCV YAML file in which F is a 3 x 4 matrix where a 3 x 3 matrix was expected"},
        {"F_channels", doc(Syntax::xml, {node("F", 3, 1, F9, "\"3d\"")}),
         "an OpenCV XML file in which F is a 3 x 1 matrix of 3 channels where a 3 x 3 matrix "
         "was expected"},
        {"F_empty", doc(Syntax::json, {MatrixNode{"F", 0, 0, "d", {}}}),
         "an OpenCV JSON file in which F is an empty matrix where a 3 x 3 matrix was expected"},
        {"F_short_list", yaml + "F: [ 1, 2, 3, 4, 5, 6, 7, 8 ]\n",
         "an OpenCV YAML file in which F is a list of 8 numbers where a 3 x 3 matrix was "
         "expected"},
        {"F_list_of_lists", yaml + "F: [ [ 1, 2, 3 ], [ 4, 5, 6 ], [ 7, 8, 9 ] ]\n",
         "an OpenCV YAML file in which F is a list of lists or maps, not a matrix"},
        {"F_scalar", yaml + "F: 3\n",
         "an OpenCV YAML file in which F is a single value, not a matrix"},
        {"F_map", yaml + "F:\n   a: 1\n",
         "an OpenCV YAML file in which F is neither an opencv-matrix (rows, cols, dt, data) nor "
         "a list"},
        {"F_twice", doc(Syntax::yaml, {node("F", 3, 3, F9), node("F", 3, 3, F9)}),
         "an OpenCV YAML file in which F appears more than once"},
        {"data_short", doc(Syntax::yaml, {node("F", 3, 3, {1, 2, 3, 4, 5, 6, 7, 8})}),
         "an OpenCV YAML file in which F has a data list of 8 numbers where rows x cols = 9"},
        {"data_sizes_overflowing",
         yaml + "F: !!opencv-matrix\n   rows: 1073741824\n   cols: 1073741824\n   dt: \"16d\"\n"
                "   data: [ ]\n",
         "an OpenCV YAML file in which F has a data list of 0 numbers where rows x cols x "
         "channels = 1073741824 x 1073741824 x 16"},
        {"data_long_channels", doc(Syntax::json, {node("F", 3, 3, F9, "2d")}),
         "an OpenCV JSON file in which F has a data list of 9 numbers where rows x cols x "
         "channels = 18"},
        {"data_word",
         doc(Syntax::xml,
             {MatrixNode{"F", 3, 3, "d", {"1", "2", "1.2.3", "4", "5", "6", "7", "8", "9"}}}),
         "an OpenCV XML file in which F has \"1.2.3\" in its data where a number was expected"},
        {"data_quoted",
         doc(Syntax::json,
             {MatrixNode{"F", 3, 3, "d", {"1", "2", "\"3\"", "4", "5", "6", "7", "8", "9"}}}),
         "an OpenCV JSON file in which F has \"3\" in its data where a number was expected"},
        {"data_nested",
         yaml + "F: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ [ 1 ] ]\n",
         "an OpenCV YAML file in which F has a list or map inside its data"},
        {"data_missing", yaml + "F: !!opencv-matrix\n   rows: 3\n   cols: 3\n",
         "an OpenCV YAML file in which F is an opencv-matrix without dt, data"},
        {"base64_yaml",
         yaml + "F: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: !!binary |\n"
                "      MWQgICAgICAgICAgICAgICAgICAgICAgAAAAAAAA8D8AAAAAAAAAAAAAAAAAAAAA\n"
                "      AAAAAAAAAAAAAAAAAADwPwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAPA/\n",
         "an OpenCV YAML file in which F has its data in base64, which zembrok does not read "
         "(write the file without FileStorage::BASE64)"},
        {"base64_xml",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n<F type_id=\"opencv-matrix\">\n"
         "  <rows>3</rows>\n  <cols>3</cols>\n  <dt>d</dt>\n  <data type_id=\"binary\">\n"
         "    MWQgICAgICAgICAgICAgICAgICAgICAgAAAAAAAA8D8AAAAAAAAAAAAAAAAAAAAA\n"
         "    </data></F>\n</opencv_storage>\n",
         "an OpenCV XML file in which F has its data in base64, which zembrok does not read "
         "(write the file without FileStorage::BASE64)"},
        {"base64_json",
         "{\n    \"F\": {\n        \"type_id\": \"opencv-matrix\",\n        \"rows\": 3,\n"
         "        \"cols\": 3,\n        \"dt\": \"d\",\n"
         "        \"data\": \"$base64$MWQgICAgICAgICAgICAgICAgICAgICAgAAAAAAAA8D8AAAAA\"\n"
         "    }\n}\n",
         "an OpenCV JSON file in which F has its data in base64, which zembrok does not read "
         "(write the file without FileStorage::BASE64)"},
        {"rows_word",
         yaml + "F: !!opencv-matrix\n   rows: three\n   cols: 3\n   dt: d\n   data: [ ]\n",
         "an OpenCV YAML file in which F has rows \"three\" where a count was expected"},
        {"rows_negative", doc(Syntax::json, {MatrixNode{"F", -3, 3, "d", {}}}),
         "an OpenCV JSON file in which F has rows \"-3\" where a count was expected"},
        {"dt_unknown", doc(Syntax::yaml, {node("F", 3, 3, F9, "q")}),
         "an OpenCV YAML file in which F has the element type \"q\", which is not one of u, c, "
         "w, s, i, f, h, d"},
        {"dt_mixed", doc(Syntax::yaml, {node("F", 3, 3, F9, "id")}),
         "an OpenCV YAML file in which F has the element type \"id\", which is not one of u, c, "
         "w, s, i, f, h, d"},
        {"F_not_finite",
         doc(Syntax::yaml,
             {MatrixNode{"F", 3, 3, "d", {".Nan", "0", "0", "0", "0", "-1", "0", "1", "0"}}}),
         "an OpenCV YAML file in which F has entries that are not finite"},
        {"F_zero", doc(Syntax::xml, {node("F", 3, 3, std::vector<double>(9, 0.0))}),
         "an OpenCV XML file in which F is all zeros"},
        {"K_singular",
         doc(Syntax::yaml, {node("K1", 3, 3, K), node("K2", 3, 3, {800, 0, 320, 0, 0, 0, 0, 0, 1}),
                            node("R", 3, 3, R), node("T", 3, 1, T)}),
         "an OpenCV YAML file in which K2 is singular"},
        {"T_zero",
         doc(Syntax::json, {node("K1", 3, 3, K), node("K2", 3, 3, K), node("R", 3, 3, R),
                            node("T", 3, 1, {0, 0, 0})}),
         "an OpenCV JSON file in which T is zero: both cameras have one centre, so there is no "
         "fundamental matrix"},
        {"T_matrix",
         doc(Syntax::yaml,
             {node("K1", 3, 3, K), node("K2", 3, 3, K), node("R", 3, 3, R), node("T", 3, 3, R)}),
         "an OpenCV YAML file in which T is a 3 x 3 matrix where a 3-vector was expected"},
        {"R_2x2",
         doc(Syntax::xml, {node("K1", 3, 3, K), node("K2", 3, 3, K), node("R", 2, 2, {1, 0, 0, 1}),
                           node("T", 3, 1, T)}),
         "an OpenCV XML file in which R is a 2 x 2 matrix where a 3 x 3 matrix or a rotation "
         "vector was expected"},
        {"E_zero",
         doc(Syntax::yaml, {node("E", 3, 3, std::vector<double>(9, 0.0)), node("K1", 3, 3, K),
                            node("K2", 3, 3, K)}),
         "an OpenCV YAML file in which E is all zeros"},
        {"F_overflows",
         doc(Syntax::yaml, {node("E", 3, 3, {0, 0, 0, 0, 0, -1e306, 0, 1e306, 0}),
                            node("K1", 3, 3, {1e-3, 0, 0, 0, 1e-3, 0, 0, 0, 1}),
                            node("K2", 3, 3, {1e-3, 0, 0, 0, 1e-3, 0, 0, 0, 1})}),
         "an OpenCV YAML file in which the fundamental matrix computed from E, K1, K2 is not "
         "finite"},
    };
    // Every case has to pass the check of its first bytes before its refusal text is compared.
    expect_refusals(cases);
}

TEST(FileStorageRefusals, BrokenTruncatedAndDeepFiles) {
    const std::string yaml = "%YAML:1.0\n---\n";
    const std::string xml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
    std::string deep_flow = yaml + "a: ";
    for (int i = 0; i < 100; ++i) deep_flow += "[";
    std::string deep_block = yaml;
    for (int i = 0; i < 100; ++i) deep_block += std::string(static_cast<size_t>(i), ' ') + "a:\n";
    std::string deep_xml = xml;
    for (int i = 0; i < 100; ++i) deep_xml += "<a>";
    std::string deep_json = "{ \"a\":\n";
    for (int i = 0; i < 100; ++i) deep_json += "{ \"b\": ";
    // The fixtures are cut at several places below. The line numbers expected for the cuts, such
    // as 12 and 53, follow from the layout of these files and have to change with them.
    const std::string stereo = read_file(DATA + "stereo.yml");
    const std::string stereo_xml = read_file(DATA + "stereo.xml");
    const std::string stereo_json = read_file(DATA + "stereo.json");
    // The cuts fall inside a data list, inside a matrix header before dt, in the middle of the XML
    // and just before the last brace of the JSON. A message about a file that ends too early names
    // the line where the open construct began, since the end of the file would say little. Syntax
    // errors name the line where reading stopped making sense.
    const std::vector<Refusal> cases = {
        {"yaml_cut_in_data", stereo.substr(0, stereo.find("data") + 20),
         "an OpenCV YAML file that ends inside the [ ] list opened at line 12"},
        {"yaml_cut_in_matrix", stereo.substr(0, stereo.find("\nF:") + 40),
         "an OpenCV YAML file in which F is an opencv-matrix without dt, data"},
        {"xml_cut", stereo_xml.substr(0, stereo_xml.size() / 2),
         "an OpenCV XML file that ends inside <data> opened at line 53"},
        {"xml_no_end", xml + "<F>1</F>\n",
         "an OpenCV XML file that ends inside <opencv_storage> opened at line 2"},
        {"json_cut", stereo_json.substr(0, stereo_json.size() - 3),
         "an OpenCV JSON file that ends inside the { } map opened at line 1"},
        {"yaml_unclosed_string", yaml + "a: \"text\nb: 1\n",
         "an OpenCV YAML file that ends inside a quoted string opened at line 3"},
        {"yaml_tab", yaml + "a:\n\tb: 1\n",
         "an OpenCV YAML file with a syntax error at line 4: a tab in the indentation"},
        {"yaml_indent", yaml + "a: 1\n  b: 2\n",
         "an OpenCV YAML file with a syntax error at line 4: indentation that matches no "
         "enclosing level"},
        {"yaml_no_colon", yaml + "a: 1\njust words\n",
         "an OpenCV YAML file with a syntax error at line 4: a line that is neither \"key: "
         "value\" nor \"- item\""},
        {"yaml_item_in_map", yaml + "a: 1\n- 2\n",
         "an OpenCV YAML file with a syntax error at line 4: a \"- \" entry among \"key: value\" "
         "ones"},
        {"yaml_after_flow", yaml + "a: [ 1 ] 2\n",
         "an OpenCV YAML file with a syntax error at line 3: text after the value"},
        {"yaml_flow_separator", yaml + "a: [ 1 2 }\n",
         "an OpenCV YAML file with a syntax error at line 3: \",\" or \"]\" expected"},
        {"xml_mismatch", xml + "<a><b>1</a></b>\n</opencv_storage>\n",
         "an OpenCV XML file with a syntax error at line 3: </a> where </b> was expected"},
        {"xml_root", "<?xml version=\"1.0\"?>\n<storage></storage>\n",
         "an OpenCV XML file whose root element is <storage>, not <opencv_storage>"},
        {"xml_after_root", xml + "</opencv_storage>\n<a/>\n",
         "an OpenCV XML file with a syntax error at line 4: text after </opencv_storage>"},
        {"json_trailing", "{ \"a\": 1 } x\n",
         "an OpenCV JSON file with a syntax error at line 1: text after the closing \"}\""},
        {"json_bare_key", "{ a: 1 }\n",
         "an OpenCV JSON file with a syntax error at line 1: a key that is not a quoted string"},
        {"json_comment", "{ \"a\": 1 /* open\n}\n",
         "an OpenCV JSON file that ends inside a comment opened at line 1"},
        {"deep_flow", deep_flow, "an OpenCV YAML file nested deeper than 64 levels (line 3)"},
        {"deep_block", deep_block, "an OpenCV YAML file nested deeper than 64 levels (line 67)"},
        {"deep_xml", deep_xml, "an OpenCV XML file nested deeper than 64 levels (line 3)"},
        {"deep_json", deep_json, "an OpenCV JSON file nested deeper than 64 levels (line 2)"},
    };
    // None of these may yield a matrix, even where a complete F could have been read before the
    // damage.
    expect_refusals(cases);
}

TEST(FileStorageRefusals, SizesAndNamesAreBoundedAndEscaped) {
    // A data list far longer than any matrix is counted, not kept.
    std::string big =
        "%YAML:1.0\nF: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ 1.";
    // Starts at 1 because the text already holds the first number, which makes exactly 1000000.
    for (int i = 1; i < 1000000; ++i) big += ", 1.";
    big += " ]\n";
    // The header line of 10 bytes plus 16 x 1048576 comment characters gives 16777226 bytes, just
    // over the limit. In names and values, control characters and bytes that are not valid UTF-8
    // are shown as \x codes, while the valid two-byte letter stays as it is. A name of 300 letters
    // is cut short and ends in dots, so a hostile or damaged file cannot fill the terminal.
    std::vector<Refusal> cases = {
        {"long_data", big,
         "an OpenCV YAML file in which F has a data list of 1000000 numbers where rows x cols = 9"},
        {"too_big", "%YAML:1.0\n" + std::string(16 << 20, '#'),
         "an OpenCV YAML file of 16777226 bytes, more than the 16 MiB zembrok reads"},
        {"control_names", "%YAML:1.0\n\x1b[2J: 1\n\"\xC3\xA9t\xE9\": 2\n",
         "an OpenCV YAML file with nodes \\x1B[2J, \xC3\xA9t\\xE9 but no F, E or K1, K2, R, T"},
        {"long_name", "%YAML:1.0\n" + std::string(300, 'n') + ": 1\n",
         "an OpenCV YAML file with nodes "
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn... "
         "but no F, E or K1, K2, R, T"},
        {"control_token", "%YAML:1.0\nF: [ 1, \x07, 3 ]\n",
         "an OpenCV YAML file in which F holds \"\\x07\" where a number was expected"},
    };
    expect_refusals(cases);

    // The file name in a note goes through printable() too.
    const std::string with_distortion =
        "%YAML:1.0\nF: [ 0, 0, 0, 0, 0, -1, 0, 1, 0 ]\nD2: [ 0, 0.1, 0, 0, 0 ]\n";
    // The lens is turned down for want of a camera matrix, but F is still good, so the file is
    // accepted with a note. The note is where the file name, with its escape character, gets
    // printed.
    const MatrixFromFile m = matrix_from_filestorage(with_distortion, "a\x1b.yml");
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.notes, std::vector<std::string>{refusal_line(
                           "a\\x1B.yml",
                           "D2 is given without the camera matrix of image 2 (K2, M2 or "
                           "cameraMatrix2)")});
}

// ---------------------------------------------------------------------------------------
// Lenses: the distortion beside the camera matrices, against OpenCV's own projections.

// The largest distance of the points from their partners' lines, undistorted by the lenses
// or as they are.
double worst_distance(const MatrixFromFile& m, const std::vector<std::array<double, 4>>& points,
                      bool undistorted) {
    double worst = 0.0;
    for (const auto& p : points) {
        // Starts from the measured points, which stay in use when no undistortion is asked for;
        // otherwise undistort overwrites them.
        double u1 = p[0], v1 = p[1], u2 = p[2], v2 = p[3];
        if (undistorted) {
            EXPECT_TRUE(undistort(m.lens1, p[0], p[1], u1, v1));
            EXPECT_TRUE(undistort(m.lens2, p[2], p[3], u2, v2));
        }
        // The largest value is kept and not the mean, so one point treated wrongly is enough to
        // fail.
        worst = std::fmax(worst, line_distance(m.F, u1, v1, u2, v2));
    }
    return worst;
}

TEST(FileStorageLenses, OpenCVsDistortedProjectionsLieOnTheLinesOnceUndistorted) {
    const auto distorted = read_points("points_distorted.txt");
    const auto fisheye = read_points("points_fisheye.txt");
    // Without this, an empty list would give a worst distance of 0 and pass the accuracy check.
    ASSERT_EQ(distorted.size(), 40u);
    ASSERT_EQ(fisheye.size(), 40u);
    const struct {
        const char* name;
        MatrixFromFile m;
        // Refers to one of the two lists read above rather than copying it, so those lists must
        // outlive the table.
        const std::vector<std::array<double, 4>>& points;
        LensModel model;
        int count;
    } cases[] = {
        // F, E, K, D, R and T in one file: D is used with that F.
        {"stereo.yml", matrix_from_filestorage(read_file(DATA + "stereo.yml")), distorted,
         LensModel::OPENCV, 5},
        {"stereo.xml", matrix_from_filestorage(read_file(DATA + "stereo.xml")), distorted,
         LensModel::OPENCV, 5},
        {"stereo.json", matrix_from_filestorage(read_file(DATA + "stereo.json")), distorted,
         LensModel::OPENCV, 5},
        {"stereo_sample", matrix_from_stereo_folder(DATA + "stereo_sample"), distorted,
         LensModel::OPENCV, 5},
        {"fisheye.yml", matrix_from_filestorage(read_file(DATA + "fisheye.yml"), "f", true),
         fisheye, LensModel::OPENCV_FISHEYE, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.m.ok) << c.m.found;
        EXPECT_TRUE(c.m.notes.empty());
        EXPECT_EQ(c.m.lens1.model, c.model);
        EXPECT_EQ(c.m.lens2.model, c.model);
        EXPECT_EQ(c.m.lens1.count, c.count);
        // The pair of limits belongs together. Undistorted points must meet the lines within 1e-5
        // px, and the raw ones must miss by more than 2 px somewhere. The second shows that the
        // points are distorted enough for the first to prove that the lens was applied.
        EXPECT_LT(worst_distance(c.m, c.points, true), 1e-5);
        EXPECT_GT(worst_distance(c.m, c.points, false), 2.0);
    }
    // Without --lens fisheye the same four numbers are OpenCV's k1 k2 p1 p2: another lens.
    const MatrixFromFile wrong = matrix_from_filestorage(read_file(DATA + "fisheye.yml"));
    ASSERT_TRUE(wrong.ok);
    EXPECT_EQ(wrong.lens1.model, LensModel::OPENCV);
    // Nothing in the file reveals the mistake: it is accepted without complaint, and only the
    // distance of the points from the lines shows it. The model therefore has to come from the
    // caller, as the third argument.
    EXPECT_GT(worst_distance(wrong, fisheye, true), 0.5);
}

TEST(FileStorageLenses, EveryNameAndCountOfTheCoefficients) {
    const Rig rig;
    const std::vector<double> K = flat(rig.K), F = flat(rig.F);
    // Fourteen coefficients in OpenCV's order: k1 k2 p1 p2 k3, k4 to k6, s1 to s4 and the two tilt
    // angles. The angles at the end are not zero, so the full list must come out as a tilted lens.
    const std::vector<double> c14 = {-0.2,  0.05,  0.001, -0.002, 0.01, 0.1,  0.01,
                                     0.001, 0.001, 0.0,   -0.001, 0.0,  0.01, -0.02};
    // The shorter forms are prefixes of the same list, as in OpenCV. n must not exceed 14.
    const auto first = [&](size_t n) { return std::vector<double>(c14.begin(), c14.begin() + n); };
    const struct {
        const char* name;
        std::vector<MatrixNode> nodes;
        // The number of coefficients each lens should hold. Zero also stands for nodes whose
        // entries are all zero. In that case three entries or a 2 x 2 shape are accepted and no
        // camera matrix is needed, as there is nothing to undistort.
        int count1, count2;  // 0: pinhole
    } cases[] = {
        {"dist_row_and_column",
         {node("F", 3, 3, F), node("K1", 3, 3, K), node("dist1", 1, 4, first(4)),
          node("K2", 3, 3, K), node("dist2", 8, 1, first(8))},
         4,
         8},
        {"twelve_and_fourteen",
         {node("F", 3, 3, F), node("cameraMatrix1", 3, 3, K), node("distCoeffs1", 1, 12, first(12)),
          node("cameraMatrix2", 3, 3, K), node("distCoeffs2", 14, 1, c14)},
         12,
         14},
        // All zero, whatever the shape: a pinhole camera, and nothing said.
        {"zeros",
         {node("F", 3, 3, F), node("D1", 1, 3, {0, 0, 0}), node("D2", 2, 2, {0, 0, 0, 0})},
         0,
         0},
    };
    for (Syntax syntax : SYNTAXES)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(syntax_name(syntax)) + " " + c.name);
            const MatrixFromFile m = matrix_from_filestorage(document(syntax, c.nodes));
            ASSERT_TRUE(m.ok) << m.found;
            EXPECT_TRUE(m.notes.empty());
            EXPECT_EQ(m.lens1.count, c.count1);
            EXPECT_EQ(m.lens2.count, c.count2);
            // A count of 0 and the identity must go together, so no lens may claim coefficients
            // without having an effect.
            EXPECT_EQ(lens_is_identity(m.lens1), c.count1 == 0);
            // Tilt exists only in the form with 14 coefficients; the one with 12 ends before the
            // two angles.
            EXPECT_EQ(m.lens2.tilted, c.count2 == 14);
        }
    // A plain list works as well as a matrix.
    const MatrixFromFile list = matrix_from_filestorage(
        "%YAML:1.0\nK1: [ 800, 0, 320, 0, 800, 240, 0, 0, 1 ]\nD1: [ -0.1, 0.01, 0, 0, 0 ]\n"
        "F: [ 0, 0, 0, 0, 0, -1, 0, 1, 0 ]\n");
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.lens1.count, 5);
    // The focal length comes from K1, although F is given and K1 plays no part in the matrix
    // itself. K2 is absent, which matters only when there is distortion for image 2.
    EXPECT_EQ(list.lens1.fx, 800.0);
    // A camera matrix written transposed serves F and the lens alike, and is warned about once.
    const MatrixFromFile turned = matrix_from_filestorage(
        "%YAML:1.0\nK1: [ 800, 0, 0, 0, 800, 0, 320, 240, 1 ]\nD1: [ -0.1, 0.01, 0, 0, 0 ]\n"
        "K2: [ 800, 0, 320, 0, 800, 240, 0, 0, 1 ]\nR: [ 1, 0, 0, 0, 1, 0, 0, 0, 1 ]\n"
        "T: [ -0.1, 0, 0 ]\n");
    ASSERT_TRUE(turned.ok) << turned.found;
    // K1 is used twice here, for F and for the lens, but the reader must not repeat its warning.
    ASSERT_EQ(turned.notes.size(), 1u);
    EXPECT_NE(turned.notes[0].find("transposed"), std::string::npos) << turned.notes[0];
    // The lens must get the turned matrix too. Taken as written, its principal point would be (0,
    // 0).
    EXPECT_EQ(turned.lens1.cx, 320.0);
    EXPECT_EQ(turned.lens1.cy, 240.0);
}

TEST(FileStorageLenses, RefusedNodesSayWhyAndTheMatrixIsUsedWithPinholeCameras) {
    // A complete F, so every case below can still give a matrix and only the lens is in question.
    const std::string yaml = "%YAML:1.0\nF: [ 0, 0, 0, 0, 0, -1, 0, 1, 0 ]\n";
    const std::string K1 = "K1: [ 800, 0, 320, 0, 800, 240, 0, 0, 1 ]\n";
    const struct {
        const char* name;
        std::string text;
        bool fisheye;
        // The part of the note that differs from case to case; refusal_line puts the fixed words
        // around it.
        const char* problem;
    } cases[] = {
        {"count", yaml + K1 + "D1: [ -0.1, 0.01, 0.001 ]\n", false,
         "D1 holds 3 coefficients where 4, 5, 8, 12 or 14 were expected"},
        {"fisheye_count", yaml + K1 + "D1: [ -0.1, 0.01, 0, 0, 0.001 ]\n", true,
         "D1 holds 5 coefficients where 4 (the fisheye model of --lens fisheye) were expected"},
        {"not_finite", yaml + K1 + "D1: [ -0.1, .Nan, 0, 0 ]\n", false,
         "D1 has coefficients that are not finite"},
        {"single_value", yaml + K1 + "D1: 0.5\n", false, "D1 is a single value, not a matrix"},
        {"word", yaml + K1 + "D1: [ -0.1, x, 0, 0 ]\n", false,
         "D1 holds \"x\" where a number was expected"},
        {"shape",
         yaml + K1 +
             "D1: !!opencv-matrix\n   rows: 2\n   cols: 4\n   dt: d\n   data: [ 1, 0, 0, 0, 0, 0, "
             "0, 0 ]\n",
         false,
         "D1 is a 2 x 4 matrix where 1 x N or N x 1 distortion coefficients (N 4, 5, 8, 12 or "
         "14) were expected"},
        {"without_camera", yaml + K1 + "distCoeffs2: [ -0.1, 0.01, 0, 0 ]\n", false,
         "distCoeffs2 is given without the camera matrix of image 2 (K2, M2 or cameraMatrix2)"},
        {"not_a_camera",
         yaml + "K1: [ 800, 0, 320, 5, 800, 240, 0, 0, 1 ]\nD1: [ -0.1, 0.01, 0, 0 ]\n", false,
         "K1 is no camera matrix: it is not upper triangular (row 2, column 1 holds 5)"},
        {"negative_focal",
         yaml + "K1: [ -800, 0, 320, 0, 800, 240, 0, 0, 1 ]\nD1: [ -0.1, 0.01, 0, 0 ]\n", false,
         "K1 is no camera matrix: its focal lengths are not both positive"},
    };
    // The text goes in with a file name, because the note begins with it, and with the choice of
    // lens model, which decides the counts allowed: five coefficients are fine for the standard
    // model but not for the fisheye one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MatrixFromFile m = matrix_from_filestorage(c.text, "rig.yml", c.fisheye);
        ASSERT_TRUE(m.ok) << m.found;
        EXPECT_EQ(m.F, (FundamentalMatrix{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}}));
        // Exactly one note, even where the camera matrix and not the distortion node is to blame.
        EXPECT_EQ(m.notes, std::vector<std::string>{refusal_line("rig.yml", c.problem)});
        // Both lenses must stay the identity although at most one node is bad. Undistorting one
        // image and not the other would mix two kinds of coordinates.
        EXPECT_TRUE(lens_is_identity(m.lens1));
        EXPECT_TRUE(lens_is_identity(m.lens2));
    }
}

TEST(FileStorageLenses, StereoSampleFolderReadsAsOneFile) {
    using test_support::TempDir;
    using test_support::write_file;
    // The fixture, as the matrix word.
    const MatrixReading sample =
        read_matrix_source(DATA + "stereo_sample", "left.png", "right.png");
    ASSERT_TRUE(sample.ok) << sample.message;
    // The message names the folder, the syntax and both files, then the nodes used. Nodes from the
    // two files are listed together, as though they came from one.
    EXPECT_EQ(sample.message, "matrix: F from " + DATA +
                                  "stereo_sample (OpenCV YAML, intrinsics.yml and extrinsics.yml: "
                                  "M1, M2, R, T)");
    EXPECT_TRUE(sample.notes.empty());
    EXPECT_EQ(sample.lens1.count, 5);
    EXPECT_EQ(sample.lens2.count, 5);
    // One line for each of the two lenses.
    EXPECT_EQ(lens_lines(sample, 640, 480, 640, 480).size(), 2u);

    // Mixed syntaxes and the other extensions.
    const Rig rig;
    const std::vector<double> K = flat(rig.K), R = flat(rig.R), T(rig.T.begin(), rig.T.end());
    TempDir mixed;
    // D1 is given and D2 is not, so image 1 gets a lens and image 2 stays a pinhole. The two files
    // also differ in syntax, which the reader has to determine for each one separately.
    write_file(mixed.path() + "/intrinsics.xml",
               document(Syntax::xml, {node("M1", 3, 3, K), node("D1", 1, 4, {-0.1, 0.01, 0, 0}),
                                      node("M2", 3, 3, K)}));
    write_file(mixed.path() + "/extrinsics.json",
               document(Syntax::json, {node("R", 3, 3, R), node("T", 3, 1, T)}));
    const MatrixReading m = read_matrix_source(mixed.path(), "a", "b");
    ASSERT_TRUE(m.ok) << m.message;
    // Two different syntaxes are both named, the one of the intrinsics first. The folder of the
    // fixture, where both files are YAML, names it once.
    EXPECT_EQ(m.message, "matrix: F from " + mixed.path() +
                             " (OpenCV XML and JSON, intrinsics.xml and extrinsics.json: M1, M2, "
                             "R, T)");
    expect_proportional(m.F, rig.F, 1e-12, "mixed");
    EXPECT_FALSE(lens_is_identity(m.lens1));
    EXPECT_TRUE(lens_is_identity(m.lens2));

    // A name both parts give counts as repeated; a part alone is named.
    TempDir twice;
    // R is written into both files. Joined into one set of nodes it appears twice and is refused,
    // just as a repeated node in a single file is, rather than one of the two being picked
    // silently.
    write_file(
        twice.path() + "/intrinsics.yaml",
        document(Syntax::yaml, {node("M1", 3, 3, K), node("M2", 3, 3, K), node("R", 3, 3, R)}));
    write_file(twice.path() + "/extrinsics.yml",
               document(Syntax::yaml, {node("R", 3, 3, R), node("T", 3, 1, T)}));
    const MatrixFromFile repeated = matrix_from_stereo_folder(twice.path());
    EXPECT_FALSE(repeated.ok);
    EXPECT_EQ(repeated.found,
              "OpenCV YAML files intrinsics.yaml and extrinsics.yml in which R appears more than "
              "once");
    // Leaves only the intrinsics in the folder, which turns the next check into the case of a
    // missing partner.
    std::filesystem::remove(twice.path() + "/extrinsics.yml");
    const MatrixReading alone = read_matrix_source(twice.path(), "a", "b");
    EXPECT_FALSE(alone.ok);
    // Only a part of the message is looked for, as the rest includes the temporary folder's path
    // and the list of what can be read.
    EXPECT_NE(alone.message.find(": found a folder with intrinsics.yaml but no extrinsics file "
                                 "(.yml, .yaml, .xml or .json) beside it; zembrok reads"),
              std::string::npos)
        << alone.message;
    // A COLMAP model beside them decides.
    write_file(twice.path() + "/extrinsics.yml", "%YAML:1.0\n");
    // The stereo pair of files is complete again, and an empty cameras.txt is put beside it. The
    // message must now speak of the COLMAP files, which shows that their presence is tested before
    // the OpenCV ones are considered.
    write_file(twice.path() + "/cameras.txt", "");
    const MatrixReading colmap = read_matrix_source(twice.path(), "a", "b");
    EXPECT_NE(colmap.message.find("found a folder without cameras.txt and images.txt"),
              std::string::npos)
        << colmap.message;
}

}  // namespace
}  // namespace zembrok
