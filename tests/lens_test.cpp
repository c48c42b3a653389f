// Lens models against the reference values of tools/make_lens_fixtures.py, the valid field and
// its folds, curves on the pictures as shot, the undistort table, and a calibrated synthetic
// rig whose partner distances vanish only with the lens applied.
#include "geometry/lens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/residuals.h"
#include "geometry/two_view.h"
#include "raster/remap.h"

namespace zembrok {
namespace {

// The directory comes from a macro that the build must define, so the tests find their data
// whatever directory they are run from.
const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/lens/";

// Both pairs are pixel coordinates: (x, y) in the picture as the camera took it, (u, v) where the
// same ray falls in the pinhole frame. Thus distort takes (u, v) to (x, y), and undistort goes
// back.
struct RefPoint {
    double x, y, u, v;  // as shot, undistorted
};

// One block of the reference file: a header line that gives the lens, then its sample points. The
// label is the header's first two words joined by a space, such as "opencv tilted14", and is the
// key used by reference().
struct RefLens {
    std::string label;
    int32_t width = 0, height = 0;
    Lens lens;
    std::vector<RefPoint> points;
};

Matrix3 camera(double fx, double fy, double cx, double cy) {
    return Matrix3{{{fx, 0, cx}, {0, fy, cy}, {0, 0, 1}}};
}

std::vector<RefLens> read_references(const std::string& file = "references.txt") {
    std::ifstream in(DATA + file);
    std::vector<RefLens> all;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "point") {
            RefPoint p;
            words >> p.x >> p.y >> p.u >> p.v;
            all.back().points.push_back(p);
            continue;
        }
        if (kind != "opencv" && kind != "fisheye" && kind != "colmap") continue;
        RefLens r;
        std::string name;
        words >> name >> r.width >> r.height;
        r.label = kind + " " + name;
        bool made = false;
        if (kind == "colmap") {
            size_t n;
            words >> n;
            std::vector<double> p(n);
            for (double& v : p) words >> v;
            made = lens_from_colmap(name, p, r.lens);
        } else {
            double fx, fy, cx, cy;
            size_t n;
            words >> fx >> fy >> cx >> cy >> n;
            std::vector<double> c(n);
            for (double& v : c) words >> v;
            made = kind == "opencv" ? lens_from_opencv(camera(fx, fy, cx, cy), c, r.lens)
                                    : lens_from_opencv_fisheye(camera(fx, fy, cx, cy), c, r.lens);
        }
        EXPECT_TRUE(made) << line;
        all.push_back(r);
    }
    return all;
}

const std::vector<RefLens>& references() {
    // Parsed once, on first use. The vector lives until the program ends and is not changed
    // afterwards, so tests may keep references and pointers to its lenses.
    static const std::vector<RefLens> all = read_references();
    return all;
}

const RefLens& reference(const std::string& label) {
    for (const RefLens& r : references())
        if (r.label == label) return r;
    // The failure is recorded but does not stop the caller, which goes on with an empty entry:
    // width and height 0, a default lens and no points. It is static so that the returned
    // reference stays valid.
    ADD_FAILURE() << "no reference lens " << label;
    static const RefLens none;
    return none;
}

TEST(LensReference, EveryModelMatchesItsReferenceBothWays) {
    // Every model the fixtures cover, so that a lost block is noticed.
    ASSERT_EQ(references().size(), 18u);
    for (const RefLens& r : references()) {
        SCOPED_TRACE(r.label);
        ASSERT_GE(r.points.size(), 13u);
        // The centre and the four corners of the picture as shot are among the samples.
        const double right = r.width - 1.0, bottom = r.height - 1.0;
        // The match below is exact, so the file must hold these coordinates unrounded. A picture
        // 640 wide has right = 639 and a centre at 319.5, since pixel centres lie on whole
        // numbers.
        for (const auto& corner : {std::pair{right / 2, bottom / 2},
                                   {0.0, 0.0},
                                   {right, 0.0},
                                   {0.0, bottom},
                                   {right, bottom}}) {
            EXPECT_TRUE(std::any_of(
                r.points.begin(), r.points.end(),
                [&](const RefPoint& p) { return p.x == corner.first && p.y == corner.second; }))
                << corner.first << " " << corner.second;
        }
        for (const RefPoint& p : r.points) {
            // NaN as the starting value makes an output that was never written fail EXPECT_NEAR,
            // because no comparison with NaN holds.
            double x = NAN, y = NAN, u = NAN, v = NAN;
            ASSERT_TRUE(distort(r.lens, p.u, p.v, x, y)) << p.u << " " << p.v;
            EXPECT_NEAR(x, p.x, 0.01);
            EXPECT_NEAR(y, p.y, 0.01);
            ASSERT_TRUE(undistort(r.lens, p.x, p.y, u, v)) << p.x << " " << p.y;
            EXPECT_NEAR(u, p.u, 0.01);
            EXPECT_NEAR(v, p.v, 0.01);
        }
    }
}

TEST(LensReference, UndistortInvertsDistortToAMicropixel) {
    for (const RefLens& r : references()) {
        SCOPED_TRACE(r.label);
        for (int i = 0; i <= 20; ++i)
            for (int j = 0; j <= 20; ++j) {
                // A grid of 21 x 21 positions that includes both borders: for a width of 640 the
                // step is 31.95 px and the last column is exactly 639. Positions outside the valid
                // field are skipped, but wherever distort answers, undistort must answer too.
                const double u = (r.width - 1.0) * i / 20, v = (r.height - 1.0) * j / 20;
                double x, y, u2, v2;
                if (!distort(r.lens, u, v, x, y)) continue;
                ASSERT_TRUE(undistort(r.lens, x, y, u2, v2)) << u << " " << v;
                EXPECT_LT(std::hypot(u2 - u, v2 - v), 1e-6) << u << " " << v;
            }
    }
}

TEST(LensReference, JacobianIsThatOfDistort) {
    for (const char* label : {"opencv tilted14", "colmap THIN_PRISM_FISHEYE", "colmap FOV"}) {
        SCOPED_TRACE(label);
        const Lens& l = reference(label).lens;
        // Central differences: each output is sampled h to either side, so each difference spans
        // 2h and the product of two spans 4h². The determinant is dx/du * dy/dv - dx/dv * dy/du,
        // and the tolerance is relative to its size.
        const double u = 100.5, v = 70.25, h = 1e-4;
        double xa, ya, xb, yb, xc, yc, xd, yd;
        ASSERT_TRUE(distort(l, u + h, v, xa, ya) && distort(l, u - h, v, xb, yb) &&
                    distort(l, u, v + h, xc, yc) && distort(l, u, v - h, xd, yd));
        const double det = ((xa - xb) * (yc - yd) - (xc - xd) * (ya - yb)) / (4 * h * h);
        EXPECT_NEAR(lens_jacobian(l, u, v), det, 1e-6 * std::fabs(det));
    }
}

TEST(LensReference, FisheyeModelsOfBothSourcesAgree) {
    // OpenCV's fisheye and COLMAP's OPENCV_FISHEYE are one model; COLMAP's centre is half a
    // pixel further on.
    const Lens& a = reference("fisheye fisheye").lens;
    const Lens& b = reference("colmap OPENCV_FISHEYE").lens;
    for (double u : {0.0, 300.0, 1279.0}) {
        double xa, ya, xb, yb;
        ASSERT_TRUE(distort(a, u, 200.0, xa, ya));
        // The same half pixel comes off the input and the output, because both frames of the
        // COLMAP lens are shifted. An OpenCV pixel at u = 300 is compared with 299.5 here.
        ASSERT_TRUE(distort(b, u - 0.5, 200.0 - 0.5, xb, yb));
        EXPECT_NEAR(xa - 0.5, xb, 1e-9);
        EXPECT_NEAR(ya - 0.5, yb, 1e-9);
    }
}

TEST(LensMaking, RefusesWhatIsNoLens) {
    const Matrix3 K = camera(500, 500, 320, 240);
    Lens l;
    // The coefficient count selects the OpenCV model, so a list of any of these lengths is refused
    // even when all its values are zero. Lengths 0, 4, 5 and 14 are accepted elsewhere in these
    // tests.
    for (size_t n : {1u, 2u, 3u, 6u, 7u, 9u, 13u, 15u})
        EXPECT_FALSE(lens_from_opencv(K, std::vector<double>(n, 0.0), l)) << n;
    // One refusal for each kind of bad input: a coefficient that is not finite, a zero focal
    // length, and a matrix with an entry below the diagonal. The last has an empty coefficient
    // list, which is valid, so only the matrix can be the cause.
    EXPECT_FALSE(lens_from_opencv(K, {0.1, NAN, 0, 0}, l));
    EXPECT_FALSE(lens_from_opencv(camera(0, 500, 320, 240), {0, 0, 0, 0}, l));
    EXPECT_FALSE(lens_from_opencv(Matrix3{{{500, 0, 320}, {1, 500, 240}, {0, 0, 1}}}, {}, l));
    EXPECT_FALSE(lens_from_opencv_fisheye(K, {0, 0, 0}, l));
    EXPECT_FALSE(lens_from_opencv_fisheye(K, {0, 0, 0, 0, 0}, l));
    // COLMAP names are matched with their case, and each has a fixed parameter count:
    // SIMPLE_RADIAL takes f, cx, cy and k, so three values are too few. Negative focal lengths and
    // infinite parameters are refused as well.
    EXPECT_FALSE(lens_from_colmap("SIMPLE_RADIAL", {500, 320, 240}, l));
    EXPECT_FALSE(lens_from_colmap("simple_radial", {500, 320, 240, 0.1}, l));
    EXPECT_FALSE(lens_from_colmap("PINHOLE", {500, -1, 320, 240}, l));
    EXPECT_FALSE(lens_from_colmap("FOV", {500, 500, 320, 240, INFINITY}, l));
    // The same l went through all the calls above, so these defaults show that a failed maker
    // leaves its output alone and a caller may keep its earlier lens.
    EXPECT_EQ(l.model, LensModel::PINHOLE);  // untouched by every refusal
    EXPECT_EQ(l.fx, 1.0);
}

TEST(LensMaking, CameraMatrixKeepsSkewAndMovesColmapsOrigin) {
    Lens l;
    ASSERT_TRUE(lens_from_opencv(Matrix3{{{500, 2, 320}, {0, 490, 240}, {0, 0, 1}}},
                                 {-0.1, 0.01, 0, 0, 0}, l));
    EXPECT_EQ(lens_camera_matrix(l), (Matrix3{{{500, 2, 320}, {0, 490, 240}, {0, 0, 1}}}));
    double x, y, u, v;
    // With skew, u depends on the normalised y as well as on x. The round trip would miss 600 if
    // only one direction applied the skew of 2.
    ASSERT_TRUE(distort(l, 600, 30, x, y));
    ASSERT_TRUE(undistort(l, x, y, u, v));
    EXPECT_NEAR(u, 600, 1e-6);
    EXPECT_NEAR(v, 30, 1e-6);
    // COLMAP puts the centre of the first pixel at 0.5, this code at 0, so a centre of (400, 300)
    // becomes (399.5, 299.5). The focal length is unchanged.
    ASSERT_TRUE(lens_from_colmap("SIMPLE_RADIAL", {800, 400, 300, -0.05}, l));
    EXPECT_EQ(lens_camera_matrix(l), (Matrix3{{{800, 0, 399.5}, {0, 800, 299.5}, {0, 0, 1}}}));
}

// The flag is the expected answer of lens_is_identity, and the text names the case in failure
// messages.
struct IdentityCase {
    const char* what;
    bool identity;
    Lens lens;
};

std::vector<IdentityCase> identity_cases() {
    const Matrix3 K = camera(500, 510, 320, 240);
    std::vector<IdentityCase> cases;
    auto opencv = [&](const char* what, std::vector<double> c, bool identity) {
        IdentityCase k{what, identity, {}};
        EXPECT_TRUE(lens_from_opencv(K, c, k.lens)) << what;
        cases.push_back(k);
    };
    auto colmap = [&](const char* what, const char* model, std::vector<double> p, bool identity) {
        IdentityCase k{what, identity, {}};
        EXPECT_TRUE(lens_from_colmap(model, p, k.lens)) << what;
        cases.push_back(k);
    };
    cases.push_back({"default", true, Lens{}});
    opencv("no coefficients", {}, true);
    opencv("five zeros", {0, 0, 0, 0, 0}, true);
    opencv("fourteen zeros", std::vector<double>(14, 0.0), true);
    opencv("only tilt", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.01}, false);
    // A coefficient this small must still count. At the corner (0, 0), x = -0.64 and y = -0.47, so
    // p2 (r² + 2x²) * 500 is about 0.007 px, above the 1e-3 that the test asks of a lens that is
    // no identity.
    opencv("only p2", {0, 0, 0, 1e-5}, false);
    colmap("SIMPLE_PINHOLE", "SIMPLE_PINHOLE", {500, 320, 240}, true);
    colmap("PINHOLE", "PINHOLE", {500, 510, 320, 240}, true);
    colmap("SIMPLE_RADIAL k = 0", "SIMPLE_RADIAL", {500, 320, 240, 0}, true);
    // FOV with omega = 0 is the pinhole limit of a formula that divides by omega, so it needs its
    // own handling to count as identity.
    colmap("FOV omega = 0", "FOV", {500, 510, 320, 240, 0}, true);
    colmap("RADIAL k2", "RADIAL", {500, 320, 240, 0, 0.01}, false);
    // Zero coefficients do not make a fisheye an identity, because the model still maps the
    // tangent of the angle to the angle itself. A point 250 px from the centre at f = 500 has
    // tangent 0.5 and lands at 500 * atan(0.5) = 232 px.
    colmap("OPENCV_FISHEYE zeros", "OPENCV_FISHEYE", {500, 510, 320, 240, 0, 0, 0, 0}, false);
    colmap("RADIAL_FISHEYE zeros", "RADIAL_FISHEYE", {500, 320, 240, 0, 0}, false);
    IdentityCase f{"OpenCV fisheye zeros", false, {}};
    EXPECT_TRUE(lens_from_opencv_fisheye(K, {0, 0, 0, 0}, f.lens));
    cases.push_back(f);
    return cases;
}

TEST(LensIdentity, OnlyLensesThatMoveNothingAreIdentity) {
    for (const IdentityCase& c : identity_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lens_is_identity(c.lens), c.identity);
        // The shift is measured on its own and checks the yes or no answer: a lens called identity
        // must move the border by less than 1e-9 px and reach all of it, and any other lens must
        // move some of it visibly.
        const LensShift s = lens_border_shift(c.lens, 640, 480);
        if (c.identity) {
            EXPECT_LT(s.largest, 1e-9);
            EXPECT_EQ(s.unreached, 0);
        } else {
            EXPECT_GT(s.largest, 1e-3);
        }
    }
}

TEST(LensIdentity, IdentityCurveIsTheStraightLine) {
    Lens l;
    ASSERT_TRUE(lens_from_opencv(camera(500, 500, 320, 240), {0, 0, 0, 0, 0}, l));
    const LensField field = lens_field(l, 640, 480);
    EpipolarCurve curve;
    // The line is v = 0.3 u + 100, which runs from v = 100 at the left edge to about 292 at the
    // right, so it crosses the picture from side to side without leaving through the top or
    // bottom.
    const HomogeneousLine line{0.3, -1.0, 100.0};
    trace_epipolar_curve(field, line, curve);
    ASSERT_EQ(curve.ends.size(), 1u);
    ASSERT_GE(curve.points.size(), 2u);
    double lo = 1e9, hi = -1e9;
    for (const CurvePoint& p : curve.points) {
        EXPECT_NEAR(distancepoint2line(p.x, p.y, line.a, line.b, line.c), 0.0, 1e-9);
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
    }
    // Across the whole picture.
    EXPECT_LE(lo, -1.0);
    EXPECT_GE(hi, 640.0);
}

TEST(LensField, FailsInsteadOfAnsweringPastTheFold) {
    // x_d = x (1 + k1 r^2) with k1 = -0.5 rises up to r = 1 / sqrt(1.5), where it reaches
    // 2/3 of that radius, and turns back after.
    Lens l;
    ASSERT_TRUE(lens_from_opencv(camera(400, 400, 500, 500), {-0.5, 0, 0, 0}, l));
    const double fold = 1.0 / std::sqrt(1.5);
    EXPECT_NEAR(l.fold_radius, fold, 1e-9);
    double x, y, u, v;
    // The fold is at 0.8165, so 0.8 lies just inside the field and 0.83 just outside. Past it the
    // radial slope 1 - 1.5 r² is negative while the factor across the radius, 1 - 0.5 r², is still
    // positive, hence the negative Jacobian.
    EXPECT_TRUE(distort(l, 500 + 400 * 0.8, 500, x, y));
    EXPECT_FALSE(distort(l, 500 + 400 * 0.83, 500, x, y));
    EXPECT_FALSE(lens_in_field(l, 500 + 400 * 0.83, 500));
    EXPECT_LT(lens_jacobian(l, 500 + 400 * 0.83, 500), 0.0);
    // Shot pixels beyond the largest radius the field reaches have no undistorted pixel, even
    // though the polynomial has roots there (past the fold).
    EXPECT_FALSE(undistort(l, 500 + 400 * 0.56, 500, u, v));
    EXPECT_FALSE(undistort(l, 500, 500 - 400 * 0.6, u, v));
    // Shot radius 0.5 has two positive roots: r = 0.618 before the fold and r = 1 after it. Only
    // the first is the right answer, and the comparison with the fold rejects the second.
    ASSERT_TRUE(undistort(l, 500 + 400 * 0.5, 500, u, v));
    EXPECT_LT((u - 500) / 400, fold);
    EXPECT_FALSE(undistort(l, NAN, 500, u, v));
    // A fisheye turns back at the angle where 1 + 3 k1 theta^2 = 0.
    ASSERT_TRUE(lens_from_opencv_fisheye(camera(300, 300, 500, 500), {-0.3, 0, 0, 0}, l));
    // For a fisheye too, fold_radius is the radius in the undistorted plane, that is the tangent
    // of the fold angle. The angle is 1.054 rad, so the stored radius is about 1.76.
    EXPECT_NEAR(std::atan(l.fold_radius), 1.0 / std::sqrt(0.9), 1e-9);
    // The summary counts the unreachable corners and measures the others.
    const LensShift s = lens_border_shift(l, 1000, 1000);
    // The field ends at 300 * 1.76 = 528 px from the centre, while the corners lie about 707 px
    // away, so no corner can be reached.
    EXPECT_GT(s.unreached, 0);
}

TEST(LensField, PointsOnTheMainBranchBeyondTheDiscAreMeasured) {
    // A COLMAP camera of OpenCV's chessboard series (its OPENCV model folds over before all
    // four corners) and an observation whose undistorted point lies beyond the largest disc
    // around the centre free of folds, on the main branch; OpenCV undistorts it exactly.
    const std::vector<RefLens> strong = read_references("field.txt");
    ASSERT_EQ(strong.size(), 1u);
    for (const RefLens& r : strong) {
        SCOPED_TRACE(r.label);
        ASSERT_FALSE(r.points.empty());
        for (const RefPoint& p : r.points) {
            const Lens& l = r.lens;
            ASSERT_GT(std::hypot((p.u - l.cx) / l.fx, (p.v - l.cy) / l.fy), l.fold_radius);
            EXPECT_TRUE(lens_in_field(l, p.u, p.v));
            double u = NAN, v = NAN, x = NAN, y = NAN;
            ASSERT_TRUE(undistort(l, p.x, p.y, u, v)) << p.x << " " << p.y;
            EXPECT_NEAR(u, p.u, 1e-6);
            EXPECT_NEAR(v, p.v, 1e-6);
            ASSERT_TRUE(distort(l, p.u, p.v, x, y));
            EXPECT_NEAR(x, p.x, 1e-6);
            EXPECT_NEAR(y, p.y, 1e-6);
            // What is drawn keeps to the disc.
            EXPECT_FALSE(epipole_as_shot(l, EPIPOLE_FINITE, p.u, p.v, x, y));
        }
        // The corners lie past the fold.
        double u, v;
        EXPECT_FALSE(undistort(r.lens, 0, 0, u, v));
        EXPECT_FALSE(undistort(r.lens, r.width - 1, r.height - 1, u, v));
    }
    // Strong tangential terms: along -y the Jacobian turns negative at 0.66 and positive again
    // at 2, on a second sheet over the first. (0, -2.4) maps to (0, 1.92), which the main
    // branch reaches at (0, 1.066): only that is the undistorted point.
    Lens tangential;
    ASSERT_TRUE(lens_from_opencv(camera(300, 300, 500, 500), {0, 0, 0.25, 0}, tangential));
    ASSERT_GT(lens_jacobian(tangential, 500, 500 - 300 * 2.4), 0.0);
    EXPECT_FALSE(lens_in_field(tangential, 500, 500 - 300 * 2.4));
    double x, y, u, v;
    EXPECT_FALSE(distort(tangential, 500, 500 - 300 * 2.4, x, y));
    ASSERT_TRUE(undistort(tangential, 500, 500 + 300 * 1.92, u, v));
    EXPECT_NEAR(u, 500, 1e-6);
    EXPECT_NEAR((v - 500) / 300, (std::sqrt(1 + 3 * 1.92) - 1) / 1.5, 1e-9);
}

TEST(LensField, EpipoleAsShot) {
    const Lens& l = reference("opencv chessboard5").lens;
    double x = -1, y = -1, dx, dy;
    ASSERT_TRUE(distort(l, 100, 50, dx, dy));
    // Compared exactly with distort: a finite epipole is an ordinary undistorted pixel and goes
    // through the same mapping. An infinite one is a direction and has no pixel, and a rejected
    // one has no usable position, whatever coordinates come with them.
    ASSERT_TRUE(epipole_as_shot(l, EPIPOLE_FINITE, 100, 50, x, y));
    EXPECT_EQ(x, dx);
    EXPECT_EQ(y, dy);
    EXPECT_FALSE(epipole_as_shot(l, EPIPOLE_INFINITE, 1, 0, x, y));
    EXPECT_FALSE(epipole_as_shot(l, EPIPOLE_REJECTED, 100, 50, x, y));
    Lens strong;
    ASSERT_TRUE(lens_from_opencv(camera(400, 400, 500, 500), {-0.5, 0, 0, 0}, strong));
    // Radius 0.9 is past the fold at 0.8165, so even a finite epipole can have no place in the
    // picture as shot.
    EXPECT_FALSE(epipole_as_shot(strong, EPIPOLE_FINITE, 500 + 400 * 0.9, 500, x, y));
}

// --- curves ---

// The distance of p from the polyline i of the curve.
double distance_to_curve(const EpipolarCurve& c, const CurvePoint& p) {
    // Takes the smallest distance over all polylines of the curve, and gives infinity for an empty
    // curve, which fails any tolerance. Each entry of ends is one past the last point of a
    // polyline: with ends {3, 5} the segments are 0-1, 1-2 and 3-4, never 2-3, since that gap is
    // not part of the curve.
    double best = INFINITY;
    size_t begin = 0;
    for (uint32_t end : c.ends) {
        for (size_t i = begin; i + 1 < end; ++i) {
            const CurvePoint& a = c.points[i];
            const CurvePoint& b = c.points[i + 1];
            const double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
            // t is the position of the foot of the perpendicular along the segment. Clamping it to
            // 0..1 measures to the nearer end when the foot falls outside, and two equal points
            // would divide by zero without the check of len2.
            double t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            best = std::min(best, std::hypot(a.x + t * vx - p.x, a.y + t * vy - p.y));
        }
        // A polyline of one point has no segment, so the loop above would pass over it.
        if (end - begin == 1)
            best = std::min(best, std::hypot(c.points[begin].x - p.x, c.points[begin].y - p.y));
        begin = end;
    }
    return best;
}

// The lens is a label for reference(), and the line is given in undistorted pixels.
struct CurveCase {
    const char* lens;
    HomogeneousLine line;
};

// Lines through the centre, near a corner, steep and shallow, on lenses of each kind.
std::vector<CurveCase> curve_cases() {
    std::vector<CurveCase> cases;
    for (const char* name :
         {"opencv chessboard5", "opencv large5", "opencv tilted14", "opencv rational8",
          "fisheye fisheye", "colmap FOV", "colmap THIN_PRISM_FISHEYE", "colmap FULL_OPENCV"}) {
        const RefLens& r = reference(name);
        const double w = r.width, h = r.height;
        // The offsets scale with the picture so that each line stays in view at every size. For
        // 640 x 480 the corner line is u + v = 89.6, and the shallow one starts at v = 432 and
        // leaves the bottom near u = 235.
        cases.push_back({name, {0.0, 1.0, -h / 2}});           // horizontal, centre
        cases.push_back({name, {1.0, 0.0, -0.03 * w}});        // vertical, left edge
        cases.push_back({name, {1.0, 1.0, -0.08 * (w + h)}});  // across a corner
        cases.push_back({name, {0.2, -1.0, 0.9 * h}});         // shallow, low
        cases.push_back({name, {-1.0, 0.05, 0.97 * w}});       // steep, right edge
    }
    return cases;
}

TEST(LensCurve, ChordsStayWithinATenthOfAPixelAcrossThePicture) {
    for (const CurveCase& c : curve_cases()) {
        const RefLens& r = reference(c.lens);
        SCOPED_TRACE(std::string(c.lens) + " line " + std::to_string(c.line.a) + " " +
                     std::to_string(c.line.b) + " " + std::to_string(c.line.c));
        const LensField field = lens_field(r.lens, r.width, r.height);
        EpipolarCurve curve;
        trace_epipolar_curve(field, c.line, curve);
        ASSERT_FALSE(curve.ends.empty());
        // Every vertex lies on the curve: it undistorts onto the line.
        for (const CurvePoint& p : curve.points) {
            double u, v;
            ASSERT_TRUE(undistort(r.lens, p.x, p.y, u, v)) << p.x << " " << p.y;
            EXPECT_LT(std::fabs(distancepoint2line(u, v, c.line.a, c.line.b, c.line.c)), 1e-6);
        }
        // Every point of the true curve inside the picture is within 0.1 px of a chord.
        const double n = std::hypot(c.line.a, c.line.b);
        const double a = c.line.a / n, b = c.line.b / n, cc = c.line.c / n;
        const double span = field.reach * std::max(r.lens.fx, r.lens.fy);
        int inside = 0;
        // Walks the line in quarter pixel steps, independently of how the curve was traced, and
        // maps each sample with distort. Samples outside the field or the picture are skipped,
        // since the curve need not cover them.
        for (double t = -span; t <= span; t += 0.25) {
            double x, y;
            if (!distort(r.lens, -a * cc - b * t, -b * cc + a * t, x, y)) continue;
            if (x < 0 || y < 0 || x > r.width - 1 || y > r.height - 1) continue;
            ++inside;
            ASSERT_LT(distance_to_curve(curve, {x, y}), CURVE_TOLERANCE_PX) << x << " " << y;
        }
        // Without this a line that never entered the picture would pass with nothing compared.
        EXPECT_GT(inside, 100);
    }
}

TEST(LensCurve, StorageIsReusedWithoutGrowing) {
    const RefLens& r = reference("opencv chessboard5");
    const LensField field = lens_field(r.lens, r.width, r.height);
    EpipolarCurve curve;
    const HomogeneousLine line{1.0, 1.0, -500.0};
    trace_epipolar_curve(field, line, curve);
    // A copy, taken before the vector is used again; the pointer and capacity below refer to the
    // live vector. A different line is traced in between, so the exact comparison at the end also
    // shows that nothing from an earlier trace leaks into the next.
    const std::vector<CurvePoint> first = curve.points;
    const CurvePoint* storage = curve.points.data();
    const size_t capacity = curve.points.capacity();
    trace_epipolar_curve(field, HomogeneousLine{0.0, 1.0, -240.0}, curve);
    trace_epipolar_curve(field, line, curve);
    EXPECT_EQ(curve.points.data(), storage);
    EXPECT_EQ(curve.points.capacity(), capacity);
    ASSERT_EQ(curve.points.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(curve.points[i].x, first[i].x);
        EXPECT_EQ(curve.points[i].y, first[i].y);
    }
}

TEST(LensCurve, DegenerateAndDistantLinesGiveNothing) {
    const RefLens& r = reference("opencv chessboard5");
    const LensField field = lens_field(r.lens, r.width, r.height);
    EpipolarCurve curve;
    // Old content is put in first, so the empty result proves that the call clears the curve even
    // when it finds nothing to trace.
    curve.points.push_back({1, 2});
    curve.ends.push_back(1);
    // a = b = 0 has no direction and is no line; the next one, v = -100000, is a proper line far
    // outside the field; NaN must end the trace rather than spread into the points.
    trace_epipolar_curve(field, HomogeneousLine{0, 0, 1}, curve);
    EXPECT_TRUE(curve.points.empty());
    EXPECT_TRUE(curve.ends.empty());
    trace_epipolar_curve(field, HomogeneousLine{0, 1, 1e5}, curve);
    EXPECT_TRUE(curve.ends.empty());
    trace_epipolar_curve(field, HomogeneousLine{NAN, 1, 0}, curve);
    EXPECT_TRUE(curve.ends.empty());
}

TEST(LensCurve, EndsAtTheFoldAndNeverComesBack) {
    // A fisheye that folds at theta = 1 / sqrt(0.9): its shot picture is the disc of radius
    // 300 * theta_d(fold) = 211 px around the centre, inside a 1000 x 1000 picture. Lines that
    // cross the field on both sides of the centre run out to the fold circle and stop; the
    // radius from the centre falls to the line's nearest point and then only rises.
    Lens l;
    ASSERT_TRUE(lens_from_opencv_fisheye(camera(300, 300, 500, 500), {-0.3, 0, 0, 0}, l));
    const double theta = 1.0 / std::sqrt(0.9);
    // theta = 1.054 and 1 - 0.3 * theta² = 2/3, which gives 210.8 px.
    const double rim = 300 * theta * (1 - 0.3 * theta * theta);
    const LensField field = lens_field(l, 1000, 1000);
    EpipolarCurve curve;
    for (const HomogeneousLine line :
         {HomogeneousLine{0, 1, -500}, HomogeneousLine{1, 0, -800}, HomogeneousLine{1, 1, -1300}}) {
        SCOPED_TRACE(line.c);
        trace_epipolar_curve(field, line, curve);
        ASSERT_EQ(curve.ends.size(), 1u);
        const auto radius = [](const CurvePoint& p) { return std::hypot(p.x - 500, p.y - 500); };
        EXPECT_NEAR(radius(curve.points.front()), rim, 0.5);
        EXPECT_NEAR(radius(curve.points.back()), rim, 0.5);
        // The vertex nearest the centre splits the curve into a falling and a rising half. A curve
        // that ran on past the fold would turn back towards the centre near an end and break this
        // order.
        size_t nearest = 0;
        for (size_t i = 0; i < curve.points.size(); ++i) {
            EXPECT_LE(radius(curve.points[i]), rim + 1e-6);
            if (radius(curve.points[i]) < radius(curve.points[nearest])) nearest = i;
        }
        for (size_t i = 1; i < curve.points.size(); ++i) {
            if (i <= nearest)
                EXPECT_LT(radius(curve.points[i]), radius(curve.points[i - 1]) + 1e-9);
            else
                EXPECT_GT(radius(curve.points[i]), radius(curve.points[i - 1]) - 1e-9);
        }
        for (const CurvePoint& p : curve.points) {
            double u, v;
            ASSERT_TRUE(undistort(l, p.x, p.y, u, v)) << p.x << " " << p.y;
            // Looser than the 1e-6 used for other lenses: close to the fold the map is nearly
            // flat, so a tiny error in the shot pixel becomes a much larger one in the undistorted
            // pixel.
            EXPECT_LT(std::fabs(distancepoint2line(u, v, line.a, line.b, line.c)), 1e-4);
        }
    }
    // Strong tangential terms fold the map where the Jacobian changes sign, off the centre;
    // past that the Jacobian turns positive again on a second sheet whose rays land on the
    // same pixels. The curve keeps to the first sheet (the disc around the centre where the
    // Jacobian stays positive): each vertex undistorts back onto its line.
    Lens tangential;
    // The third coefficient is p1. In normalised coordinates the Jacobian is 1 + 2y + 0.75 y² -
    // 0.25 x², so for x = 0 it is zero at y = -2/3, negative down to y = -2 and positive again
    // beyond.
    ASSERT_TRUE(lens_from_opencv(camera(300, 300, 500, 500), {0, 0, 0.25, 0}, tangential));
    const LensField sheet = lens_field(tangential, 1000, 1000);
    for (const HomogeneousLine line : {HomogeneousLine{1, 0, -560}, HomogeneousLine{1, 0.2, -500},
                                       HomogeneousLine{0.3, -1, 350}}) {
        SCOPED_TRACE(line.c);
        trace_epipolar_curve(sheet, line, curve);
        ASSERT_FALSE(curve.ends.empty());
        double least = INFINITY;
        for (const CurvePoint& p : curve.points) {
            double u, v;
            ASSERT_TRUE(undistort(tangential, p.x, p.y, u, v)) << p.x << " " << p.y;
            EXPECT_LT(std::fabs(distancepoint2line(u, v, line.a, line.b, line.c)), 1e-4);
            // A vertex from the second sheet would still have a positive Jacobian there, but
            // undistort would send its pixel to the first sheet and off the line. The distance
            // check catches that, and this one shows that the answer itself is from a sheet that
            // is not mirrored.
            least = std::min(least, lens_jacobian(tangential, u, v));
        }
        EXPECT_GT(least, 0.0);
    }
    // The vertical line through the centre meets the fold where it comes nearest.
    trace_epipolar_curve(sheet, HomogeneousLine{1, 0, -500}, curve);
    double u, v;
    ASSERT_TRUE(undistort(tangential, curve.points.front().x, curve.points.front().y, u, v));
    EXPECT_LT(lens_jacobian(tangential, u, v), 0.01);

    // A line that misses the field has no curve.
    trace_epipolar_curve(field, HomogeneousLine{0, 1, -500 - 300 * std::tan(theta) * 1.01}, curve);
    EXPECT_TRUE(curve.ends.empty());
}

// --- the summary line ---

TEST(LensSummary, NamesTheModelAndMeasuresTheCorners) {
    struct Case {
        const char* label;
        const char* words;
    } cases[] = {
        {"opencv chessboard5", "OpenCV k1 k2 p1 p2 k3"},
        {"opencv k1k2p1p2", "OpenCV k1 k2 p1 p2"},
        {"opencv tilted14", "OpenCV k1 k2 p1 p2 k3 k4 k5 k6 s1 s2 s3 s4 tx ty"},
        {"fisheye fisheye", "OpenCV fisheye k1 k2 k3 k4"},
        {"colmap SIMPLE_RADIAL", "COLMAP SIMPLE_RADIAL k"},
        {"colmap PINHOLE", "COLMAP PINHOLE"},
        {"colmap FOV", "COLMAP FOV omega"},
        {"colmap THIN_PRISM_FISHEYE", "COLMAP THIN_PRISM_FISHEYE k1 k2 p1 p2 k3 k4 sx1 sy1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RefLens& r = reference(c.label);
        // The largest corner shift of the reference points.
        double corners = 0;
        for (const RefPoint& p : r.points) {
            // Exact comparison works because the corners are whole numbers in the file, as the
            // first test requires.
            const bool corner =
                (p.x == 0 || p.x == r.width - 1) && (p.y == 0 || p.y == r.height - 1);
            if (corner) corners = std::max(corners, std::hypot(p.x - p.u, p.y - p.v));
        }
        const LensShift s = lens_border_shift(r.lens, r.width, r.height);
        EXPECT_NEAR(s.at_corners, corners, 0.01);
        EXPECT_GE(s.largest, s.at_corners);
        // The expected text is formatted from the measured shift with one decimal, so this part
        // checks the wording and rounding of the line, while the value itself is checked against
        // the fixtures just above.
        char shift[32];
        std::snprintf(shift, sizeof shift, "%.1f", s.largest);
        EXPECT_EQ(lens_summary_line(2, r.lens, r.width, r.height),
                  std::string("lens: image 2 ") + c.words +
                      " applied; it moves the corners by up to " + shift + " px");
    }
}

TEST(LensSummary, ALensThatFoldsOverBeforeTheBorderSaysWhereAndMeasuresOnlyWhatItReaches) {
    const Matrix3 K = camera(500, 500, 320, 240);
    // x_d = x (1 + k1 r^2) folds at r^2 = -1 / (3 k1), 2/3 of that radius as shot; the fisheye
    // theta (1 - theta^2) at theta^2 = 1/3, the same 2/3.
    const auto radial_fold = [](double r) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", 500 * r * 2 / 3);
        return std::string(text);
    };
    const std::string none =
        " px from the principal point at the nearest: none of the 260 points sampled along the "
        "border has an undistorted position";
    const std::string start =
        "lens: image 1 OpenCV k1 k2 p1 p2 applied; it folds over before "
        "the border of the picture, ";
    struct Case {
        const char* what;
        bool fisheye;
        std::vector<double> coefficients;
        std::string line;  // empty: matched by pattern
    } cases[] = {
        {"k1 = -5", false, {-5, 0, 0, 0}, start + radial_fold(1 / std::sqrt(15.0)) + none},
        {"k1 = -1000", false, {-1000, 0, 0, 0}, start + radial_fold(1 / std::sqrt(3000.0)) + none},
        {"fisheye",
         true,
         {-1, 0, 0, 0},
         "lens: image 1 OpenCV fisheye k1 k2 k3 k4 applied; it folds over before the border of "
         "the picture, " +
             radial_fold(1 / std::sqrt(3.0)) + none},
        {"p1 = p2 = 5", false, {0, 0, 5, 5}, ""},
        {"k1 = -0.3, inside the corners", false, {-0.3, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lens l;
        ASSERT_TRUE(c.fisheye ? lens_from_opencv_fisheye(K, c.coefficients, l)
                              : lens_from_opencv(K, c.coefficients, l));
        const LensShift s = lens_border_shift(l, 640, 480);
        ASSERT_GT(s.unreached, 0);
        const std::string line = lens_summary_line(1, l, 640, 480);
        EXPECT_EQ(line.find("moves the corners"), std::string::npos) << line;
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line);
            continue;
        }
        EXPECT_LT(s.unreached, s.sampled);
        char where[200];
        std::snprintf(where, sizeof where,
                      "%.1f px from the principal point at the nearest: %d of the 260 points "
                      "sampled along the border (%d of the 4 corners) have no undistorted "
                      "position; it moves the others by up to %.1f px",
                      lens_fold_distance(l), s.unreached, s.unreached_corners, s.largest);
        EXPECT_EQ(line, start + where);
    }
    // The fold of k1 = -0.3 lies 351 px out (1 / sqrt 0.9, 2/3 of it as shot), inside the
    // corners (400 px) and outside the sides (240 and 320 px).
    Lens l;
    ASSERT_TRUE(lens_from_opencv(K, {-0.3, 0, 0, 0}, l));
    EXPECT_NEAR(lens_fold_distance(l), 500 * 2.0 / 3.0 / std::sqrt(0.9), 1e-6);
    EXPECT_EQ(lens_border_shift(l, 640, 480).unreached_corners, 4);
    EXPECT_EQ(lens_fold_distance(reference("opencv chessboard5").lens), INFINITY);
}

// --- the undistort table ---

// A smooth scene in undistorted pixels, kept within 3..255.
double scene(double u, double v) {
    return 130.0 + 100.0 * std::sin(u / 23.0) * std::cos(v / 17.0);
}

TEST(LensRemap, UndistortedViewShowsTheSceneInThePinholeFrame) {
    for (const char* label : {"opencv chessboard5", "fisheye fisheye"}) {
        SCOPED_TRACE(label);
        const RefLens& r = reference(label);
        const int32_t w = r.width, h = r.height;
        // The picture as shot: each pixel shows the scene at its undistorted pixel.
        std::vector<uint8_t> shot(size_t(w) * h, 3);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                double u, v;
                if (undistort(r.lens, x, y, u, v))
                    shot[size_t(y) * w + x] = uint8_t(std::lround(scene(u, v)));
            }
        RemapTable table;
        make_undistort_table(r.lens, w, h, table);
        std::vector<uint8_t> view(size_t(w) * h, 0);
        // The fill is 0, yet every output byte is expected to be at least 3: the remap raises low
        // values, fill included, above the bytes kept for overlay colours.
        remap_bilinear(shot.data(), table, view.data(), 0);
        int compared = 0;
        double worst = 0;
        for (int32_t v = 0; v < h; ++v)
            for (int32_t u = 0; u < w; ++u) {
                const size_t i = size_t(v) * w + u;
                EXPECT_GE(view[i], 3);
                if (table.source[i] < 0) continue;
                // Away from the border of the shot picture, where the blend meets the fill.
                double x, y;
                ASSERT_TRUE(distort(r.lens, u, v, x, y));
                if (x < 2 || y < 2 || x > w - 3 || y > h - 3) continue;
                ++compared;
                worst = std::max(worst, std::fabs(view[i] - scene(u, v)));
            }
        // Guards against a table with hardly any sources, which would leave nothing to compare and
        // still pass the error limit.
        EXPECT_GT(compared, w * h / 4);
        // Bilinear blending of a scene whose slope is up to 100 / 17 grey levels a pixel,
        // magnified up to the lens's stretch.
        EXPECT_LT(worst, 12.0);
    }
}

TEST(LensRemap, TableHoldsTheExactSourcePositions) {
    // Blended cells, cells at the edges of the picture and a fold inside the picture (the
    // strong k1, whose field ends 327 px from the centre).
    Lens strong;
    ASSERT_TRUE(lens_from_opencv(camera(400, 400, 300, 200), {-0.5, 0, 0, 0}, strong));
    struct Case {
        const char* what;
        const Lens* lens;
        int32_t w, h;
    } cases[] = {{"chessboard5", &reference("opencv chessboard5").lens, 640, 480},
                 {"fisheye", &reference("fisheye fisheye").lens, 1280, 1024},
                 {"tilted14", &reference("opencv tilted14").lens, 1024, 768},
                 {"strong k1", &strong, 603, 397}};
    // Compares each table entry with distort at that pixel in three cases: outside the field there
    // must be no source, outside the picture there may be one only at the very edge, and inside it
    // must be there and exact.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemapTable table;
        make_undistort_table(*c.lens, c.w, c.h, table);
        ASSERT_EQ(table.source.size(), size_t(c.w) * c.h);
        int with_source = 0, without = 0;
        for (int32_t v = 0; v < c.h; ++v)
            for (int32_t u = 0; u < c.w; ++u) {
                const size_t i = size_t(v) * c.w + u;
                double x = NAN, y = NAN;
                if (!distort(*c.lens, u, v, x, y)) {
                    EXPECT_EQ(table.source[i], -1) << u << " " << v;
                    ++without;
                    continue;
                }
                // A pixel covers half a unit to each side of its centre, so the picture reaches
                // from -0.5 to w - 0.5. Positions in that outer half pixel have a source, held at
                // the border row or column.
                if (x < -0.5 || y < -0.5 || x > c.w - 0.5 || y > c.h - 0.5) {
                    // Outside the picture; a blend may land within its rounding of the edge.
                    if (table.source[i] >= 0) {
                        EXPECT_TRUE(x > -0.51 && y > -0.51 && x < c.w - 0.49 && y < c.h - 0.49)
                            << u << " " << v;
                    }
                    continue;
                }
                ++with_source;
                ASSERT_GE(table.source[i], 0) << u << " " << v;
                // source is row * width + column, and fraction packs two parts in 1/128 px, x in
                // the low byte and y above it. With width 640, source 1283 and fraction 0x2040
                // mean column 3 + 64/128 and row 2 + 32/128, that is (3.5, 2.25).
                const double tx = table.source[i] % c.w + (table.fraction[i] & 0xff) / 128.0;
                const double ty = table.source[i] / c.w + (table.fraction[i] >> 8) / 128.0;
                // The exact position is clamped first because the table holds the outer half pixel
                // at the edge. Rounding to the nearest 1/128 costs at most 0.0055 px across both
                // axes, which leaves the rest of the 0.01 for blended cells.
                ASSERT_LT(std::hypot(tx - std::clamp(x, 0.0, c.w - 1.0),
                                     ty - std::clamp(y, 0.0, c.h - 1.0)),
                          0.01)
                    << u << " " << v;
            }
        EXPECT_GT(with_source, c.w * c.h / 4);
        if (c.lens == &strong) {
            EXPECT_GT(without, 1000);
        }
    }
}

TEST(LensRemap, IdentityCopiesAndResultsStayAboveTheOverlayColours) {
    Lens l;
    ASSERT_TRUE(lens_from_opencv(camera(300, 300, 20, 15), {}, l));
    const int32_t w = 41, h = 31;
    std::vector<uint8_t> image(size_t(w) * h);
    // The values run from 3 to 255, so the lower limit of 3 changes none of them and an identity
    // lens must give the image back byte for byte. Neighbours differ, so a shift by one pixel
    // would show.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(3 + (i * 37) % 253);
    RemapTable table;
    make_undistort_table(l, w, h, table);
    std::vector<uint8_t> view(image.size(), 0);
    remap_bilinear(image.data(), table, view.data(), 0);
    EXPECT_EQ(view, image);
    // Dark source bytes, a blend and the fill never give an overlay colour.
    reset_remap_table(table, 3, 1, 2, 2);
    // The middle of the four dark bytes blends to 0.75, which must come out as 3. The entry at
    // (1.4, 1.4) is held at the last pixel, whose 0 also becomes 3, and the fill of 1 is raised in
    // the same way.
    set_remap_source(table, 0, 0.5, 0.5);
    set_remap_source(table, 1, 5.0, 0.0);  // no source
    set_remap_source(table, 2, 1.4, 1.4);  // within half a pixel: held at the edge
    const uint8_t dark[4] = {0, 1, 2, 0};
    uint8_t out[3] = {9, 9, 9};
    remap_bilinear(dark, table, out, 1);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(table.source[1], -1);
    // One pixel wide: no neighbour read beyond the image.
    reset_remap_table(table, 1, 2, 1, 2);
    // A quarter of the way from 40 to 80 is 50. The second entry lies exactly on the last row,
    // where a blend has no row below to read and must return 80 itself.
    set_remap_source(table, 0, 0.0, 0.25);
    set_remap_source(table, 1, 0.0, 1.0);
    const uint8_t column[2] = {40, 80};
    uint8_t two[2] = {0, 0};
    remap_bilinear(column, table, two, 3);
    EXPECT_EQ(two[0], 50);
    EXPECT_EQ(two[1], 80);
}

// --- a calibrated rig ---

TEST(LensRig, PartnerDistancesVanishOnlyWithTheLensApplied) {
    // Two cameras with known lenses and pose; F between their undistorted frames.
    const Matrix3 K1 = camera(536, 535, 320, 240), K2 = camera(545, 541, 314, 246);
    Lens lens1, lens2;
    ASSERT_TRUE(lens_from_opencv(K1, {-0.28, 0.09, 0.0011, -0.0006, -0.01}, lens1));
    ASSERT_TRUE(lens_from_opencv(K2, {-0.25, 0.07, -0.0009, 0.0004, 0.0}, lens2));
    const Matrix3 R = rotation_from_vector({0.03, -0.12, 0.02});
    const Vector3 T{-0.35, 0.02, 0.03};
    FundamentalMatrix F;
    // R and T take points from the first camera's frame to the second's, the same convention as X2
    // = R X + T below. The lenses play no part in F, so it holds only for undistorted pixels.
    ASSERT_TRUE(fundamental_from_calibration(K1, K2, R, T, F));
    // Corners of a 13 x 9 chessboard, 0.1 apart, 2.2 in front, tilted about both axes so
    // that it fills the pictures.
    const Matrix3 board = rotation_from_vector({0.25, 0.2, 0.0});
    double with_lens = 0, without = 0;
    int pairs = 0;
    for (int i = 0; i < 13; ++i)
        for (int j = 0; j < 9; ++j) {
            const Vector3 local{(i - 6) * 0.17, (j - 4) * 0.17, 0.0};
            // The board is turned about its own centre and only then moved away, so the corner
            // with i = 6 and j = 4 lands at (0, 0, 2.2). Moving first would swing the whole board
            // around the camera.
            Vector3 X = multiply(board, local);
            X[2] += 2.2;
            const Vector3 Y = multiply(R, X);
            const Vector3 X2{Y[0] + T[0], Y[1] + T[1], Y[2] + T[2]};
            // Dividing by depth gives normalised coordinates, and K turns them into undistorted
            // pixels, which is the input distort expects.
            const Vector3 p1 = multiply(K1, Vector3{X[0] / X[2], X[1] / X[2], 1});
            const Vector3 p2 = multiply(K2, Vector3{X2[0] / X2[2], X2[1] / X2[2], 1});
            double s1x, s1y, s2x, s2y;  // as shot
            if (!distort(lens1, p1[0], p1[1], s1x, s1y) || !distort(lens2, p2[0], p2[1], s2x, s2y))
                continue;
            // Only corners seen in both 640 x 480 pictures count, as in a real pair of shots.
            if (s1x < 0 || s1y < 0 || s1x > 639 || s1y > 479 || s2x < 0 || s2y < 0 || s2x > 639 ||
                s2y > 479)
                continue;
            ++pairs;
            double u1, v1, u2, v2;
            ASSERT_TRUE(undistort(lens1, s1x, s1y, u1, v1));
            ASSERT_TRUE(undistort(lens2, s2x, s2y, u2, v2));
            // Both maxima are over the same pairs and the same F; only the pixels differ. The
            // first takes the shot pixels back through the lenses, the second uses them as they
            // are.
            with_lens = std::max(with_lens, symmetric_residual(pair_distances(F, u1, v1, u2, v2)));
            without = std::max(without, symmetric_residual(pair_distances(F, s1x, s1y, s2x, s2y)));
        }
    // Of the 117 board corners more than half must be visible in both pictures, so the maxima rest
    // on a real sample. The lower limit on the uncorrected distance shows that the lenses bend
    // enough for the comparison to mean something.
    EXPECT_GT(pairs, 60);
    EXPECT_LT(with_lens, 0.1);
    EXPECT_GT(without, 3.0);
}

}  // namespace
}  // namespace zembrok
