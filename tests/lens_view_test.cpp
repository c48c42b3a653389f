// The viewer with real lenses: a calibrated synthetic rig (two cameras with known OpenCV
// distortion looking at a chessboard-like plane) whose corners are known exactly, as shot.
// Measured in the undistorted frames they fit F to far below a pixel; the curves drawn on the
// pictures as shot pass through the partners; the undistorted view (U) shows the remapped
// pictures with the pinhole drawing of F.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "geometry/lens.h"
#include "geometry/residuals.h"
#include "geometry/two_view.h"
#include "io/matrix_source.h"
#include "raster/raster.h"
#include "raster/remap.h"
#include "viewer_fixture.h"

namespace zembrok {
namespace {

using testing::click;
using testing::pixels_of_colour;
using testing::PixelSet;
using testing::press_key;
using testing::ViewerSession;

// Small enough for both windows to fit the test screen unscaled: clicks are image pixels.
constexpr int W = 480, H = 360;
constexpr double F_PX = 450.0, CX = 239.5, CY = 179.5;
constexpr double BOARD_DEPTH = 5.0;  // the board is the plane Z = 5 of camera 1

Matrix3 camera() {
    return Matrix3{{{F_PX, 0, CX}, {0, F_PX, CY}, {0, 0, 1}}};
}

struct Rig {
    Lens lens1, lens2;
    Matrix3 R{};
    Vector3 T{};
    FundamentalMatrix F{};

    explicit Rig(const Vector3& t) : T(t) {
        EXPECT_TRUE(lens_from_opencv(camera(), {-0.28, 0.09, 0.001, -0.0005, 0.0}, lens1));
        EXPECT_TRUE(lens_from_opencv(camera(), {-0.22, 0.05, -0.0008, 0.0006}, lens2));
        R = rotation_from_vector({0.02, -0.05, 0.01});
        EXPECT_TRUE(fundamental_from_calibration(camera(), camera(), R, T, F));
    }

    // Camera 2's undistorted pixel of a point of camera 1's frame.
    void project2(const Vector3& X, double& u, double& v) const {
        const Vector3 X2 = multiply(R, X);
        const double x = X2[0] + T[0], y = X2[1] + T[1], z = X2[2] + T[2];
        u = F_PX * x / z + CX;
        v = F_PX * y / z + CY;
    }

    // Where the board point seen at pixel (x, y) of image 1 as shot lies in image 2 as shot.
    bool partner(double x, double y, double& x2, double& y2) const {
        double u, v;
        if (!undistort(lens1, x, y, u, v)) return false;
        const Vector3 X{(u - CX) / F_PX * BOARD_DEPTH, (v - CY) / F_PX * BOARD_DEPTH, BOARD_DEPTH};
        double u2, v2;
        project2(X, u2, v2);
        return distort(lens2, u2, v2, x2, y2);
    }

    // The board's corners as shot in both images, those inside both.
    std::vector<Match> corners() const {
        std::vector<Match> all;
        for (int i = -7; i <= 7; ++i) {
            for (int j = -5; j <= 5; ++j) {
                const Vector3 X{0.35 * i, 0.35 * j, BOARD_DEPTH};
                const double u1 = F_PX * X[0] / X[2] + CX, v1 = F_PX * X[1] / X[2] + CY;
                double u2, v2;
                project2(X, u2, v2);
                Match m;
                if (!distort(lens1, u1, v1, m.x1, m.y1) || !distort(lens2, u2, v2, m.x2, m.y2))
                    continue;
                if (m.x1 < 0 || m.y1 < 0 || m.x1 > W - 1 || m.y1 > H - 1) continue;
                if (m.x2 < 0 || m.y2 < 0 || m.x2 > W - 1 || m.y2 > H - 1) continue;
                all.push_back(m);
            }
        }
        return all;
    }
};

// Sideways: both epipoles far to the left. Forward: image 2's epipole near its top-left
// corner, where the lens moves it by many pixels.
const Vector3 SIDEWAYS{-1.0, 0.05, 0.1};
const Vector3 FORWARD{0.4, 0.3, -1.0};

double distance_to(const PixelSet& pixels, double x, double y) {
    double best = INFINITY;
    for (const auto& p : pixels) best = std::fmin(best, std::hypot(p.first - x, p.second - y));
    return best;
}

PixelSet overlay_pixels(const ImageView& view) {
    PixelSet all;
    for (int colour : {COLOUR_RED, COLOUR_YELLOW, COLOUR_BLUE}) {
        const PixelSet set = pixels_of_colour(view, colour);
        all.insert(set.begin(), set.end());
    }
    return all;
}

TEST(LensRig, CornersFitInTheUndistortedFramesAndNotAsShot) {
    const Rig rig(SIDEWAYS);
    const std::vector<Match> corners = rig.corners();
    ASSERT_GT(corners.size(), 80u);
    std::vector<double> scratch;
    // As shot, taken for pinhole pixels, they miss their lines by pixels.
    const ResidualSummary pinhole = summarise_residuals(rig.F, corners, scratch);
    EXPECT_GT(pinhole.largest, 3.0);

    ViewerSession s(W, H, W, H, rig.F);
    ViewerState& st = s.state;
    setup_lenses(st, rig.lens1, rig.lens2, false, false);
    ASSERT_TRUE(st.lenses.in_use);
    ::testing::internal::CaptureStdout();
    use_matches(st, corners, "the board");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(st.matches.size(), corners.size());
    const ResidualSummary s_lens = summarise_residuals(st.F, measured_matches(st), scratch);
    EXPECT_LT(s_lens.largest, 0.1);
    EXPECT_NE(out.find("largest 0.0"), std::string::npos) << out;
    for (uint8_t colour : st.match_colours) EXPECT_EQ(colour, COLOUR_MATCH_GOOD);
    // What is drawn stays as shot.
    EXPECT_EQ(st.matches[0].x1, corners[0].x1);

    // A pair near the top-right corner, at its exact positions as shot: the pair line and the
    // panel measure it in the undistorted frames; taken as pinhole pixels it is pixels off.
    double x2, y2;
    ASSERT_TRUE(rig.partner(460, 30, x2, y2));
    click(0, 460, 30);
    run_pass(st);
    ::testing::internal::CaptureStdout();
    place_partner(st, st.view2, x2, y2);
    run_pass(st);
    const std::string pair = ::testing::internal::GetCapturedStdout();
    const PairDistances d = measured_pair(st);
    EXPECT_LT(d.in_image2, 0.1);
    EXPECT_LT(d.in_image1, 0.1);
    EXPECT_NE(pair.find(": 0.0"), std::string::npos) << pair;
    EXPECT_GT(pair_distances(st.F, 460, 30, x2, y2).in_image2, 3.0);
}

TEST(LensRig, AClickDrawsTheCurveThroughThePartnerAsShot) {
    const Rig rig(SIDEWAYS);
    ViewerSession s(W, H, W, H, rig.F);
    ViewerState& st = s.state;
    setup_lenses(st, rig.lens1, rig.lens2, false, false);
    struct Case {
        int x, y;
    };
    for (const Case c : {Case{460, 30}, Case{120, 340}, Case{150, 20}}) {
        click(0, c.x, c.y);
        run_pass(st);
        const PixelSet red = pixels_of_colour(st.view2, COLOUR_RED);
        double x2, y2;
        ASSERT_TRUE(rig.partner(c.x, c.y, x2, y2));
        ASSERT_TRUE(x2 >= 0 && y2 >= 0 && x2 <= W - 1 && y2 <= H - 1) << x2 << "," << y2;
        EXPECT_LT(distance_to(red, x2, y2), 1.0) << c.x << "," << c.y;
        // The straight line of the point taken as a pinhole pixel misses the partner.
        HomogeneousLine l;
        EPIPOLAR_LINE(c.x, c.y, st.F, l.a, l.b, l.c);
        EXPECT_GT(std::fabs(distancepoint2line(x2, y2, l.a, l.b, l.c)), 3.0);
        // Every pixel drawn lies on the curve: undistorted, within a pixel of the line of the
        // undistorted point; and it crosses the whole picture.
        double u, v;
        ASSERT_TRUE(undistort(rig.lens1, c.x, c.y, u, v));
        EPIPOLAR_LINE(u, v, st.F, l.a, l.b, l.c);
        EXPECT_NEAR(st.point_line.a, l.a, 1e-12);
        int left = W, right = -1, top = H, bottom = -1;
        for (const auto& p : red) {
            double pu, pv;
            ASSERT_TRUE(undistort(rig.lens2, p.first, p.second, pu, pv));
            EXPECT_LT(std::fabs(distancepoint2line(pu, pv, l.a, l.b, l.c)), 1.0);
            left = std::min(left, p.first);
            right = std::max(right, p.first);
            top = std::min(top, p.second);
            bottom = std::max(bottom, p.second);
        }
        // From the left border (the epipole lies far to the left) to another one.
        EXPECT_LE(left, 1);
        EXPECT_TRUE(right >= W - 2 || top <= 1 || bottom >= H - 2);
    }
}

// A view of a picture at 1:1, in no window.
ImageView bare_view(int32_t width, int32_t height) {
    ImageView v;
    v.image.width = width;
    v.image.height = height;
    v.image.pixels.assign(size_t(width) * height, 100);
    v.display_width = width;
    v.display.assign(size_t(width) * (height + PANEL_ROWS), 100);
    layout_window(v, width, height + PANEL_ROWS);
    return v;
}

// The distance of pixel (x, y) from the curve of the line through the lens: the nearest of
// the curve's points as shot near the point of the line nearest to the pixel undistorted.
double distance_to_curve(const Lens& lens, const HomogeneousLine& line, int x, int y) {
    const double n = std::hypot(line.a, line.b), a = line.a / n, b = line.b / n;
    double u, v;
    if (!undistort(lens, x, y, u, v)) return INFINITY;
    const double off = (a * u + b * v + line.c / n);
    const double fu = u - off * a, fv = v - off * b;
    const auto at = [&](double t) {
        double cx, cy;
        if (!distort(lens, fu - b * t, fv + a * t, cx, cy)) return double(INFINITY);
        return std::hypot(cx - x, cy - y);
    };
    double best_t = 0, best = at(0);
    for (double t = -3; t <= 3; t += 0.02) {
        if (at(t) < best) {
            best = at(t);
            best_t = t;
        }
    }
    for (double step = 0.01; step > 1e-6; step /= 2) {
        for (const double t : {best_t - step, best_t + step}) {
            if (at(t) < best) {
                best = at(t);
                best_t = t;
            }
        }
    }
    return best;
}

TEST(LensCurves, EveryPixelDrawnAtOneToOneLiesWithinThreeQuartersOfAPixelOfTheCurve) {
    // A stereo calibration of OpenCV's chessboard series (F with M1 D1 M2 D2); a click at the
    // board corner (514, 87) of left01 drew pixel (4, 113) of right01 1.05 px off its curve.
    const MatrixReading r =
        read_matrix_source(std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/lens/stereo_F.yml",
                           "left01.jpg", "right01.jpg");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_FALSE(lens_is_identity(r.lens2));
    ViewerState st;
    st.view1 = bare_view(640, 480);
    st.view2 = bare_view(640, 480);
    st.F = r.F;
    setup_lenses(st, r.lens1, r.lens2, false, false);
    ASSERT_TRUE(curves_in_use(st));
    double worst = 0;
    for (const auto& [cx, cy] : std::vector<std::pair<int, int>>{
             {514, 87}, {20, 20}, {320, 240}, {600, 30}, {100, 400}, {620, 460}, {330, 10}}) {
        SCOPED_TRACE(std::to_string(cx) + "," + std::to_string(cy));
        double u, v;
        ASSERT_TRUE(undistort(r.lens1, cx, cy, u, v));
        HomogeneousLine line;
        EPIPOLAR_LINE(u, v, st.F, line.a, line.b, line.c);
        std::fill(st.view2.display.begin(), st.view2.display.end(), 100);
        draw_epipolar(st, st.view2, line, COLOUR_RED);
        const PixelSet red = pixels_of_colour(st.view2, COLOUR_RED);
        ASSERT_GT(red.size(), 200u);
        for (const auto& [x, y] : red) {
            const double d = distance_to_curve(r.lens2, line, x, y);
            worst = std::max(worst, d);
            EXPECT_LE(d, 0.75) << x << "," << y;
        }
        // No gaps: pixels two apart belong to one 8-connected piece (the curve may leave the
        // picture and come back).
        std::map<std::pair<int, int>, int> piece;
        for (const auto& start : red) {
            if (piece.count(start)) continue;
            const int label = int(piece.size());
            std::vector<std::pair<int, int>> stack{start};
            piece[start] = label;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (red.count({x + dx, y + dy}) &&
                            piece.emplace(std::pair{x + dx, y + dy}, label).second)
                            stack.push_back({x + dx, y + dy});
            }
        }
        for (const auto& [p, label] : piece)
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const auto q = piece.find({p.first + dx, p.second + dy});
                    EXPECT_TRUE(q == piece.end() || q->second == label)
                        << p.first << "," << p.second;
                }
    }
    EXPECT_GT(worst, 0.4);  // the measure is not blind
}

TEST(LensRig, TheEpipoleIsMarkedWhereItFallsAsShot) {
    const Rig rig(FORWARD);
    ViewerSession s(W, H, W, H, rig.F);
    ViewerState& st = s.state;
    setup_lenses(st, rig.lens1, rig.lens2, false, false);
    ASSERT_EQ(st.view2.epipole_code, EPIPOLE_FINITE);
    run_pass(st);
    double x, y;
    ASSERT_TRUE(distort(rig.lens2, st.view2.epipole_x, st.view2.epipole_y, x, y));
    ASSERT_GT(std::hypot(x - st.view2.epipole_x, y - st.view2.epipole_y), 5.0);
    const PixelSet blue = pixels_of_colour(st.view2, COLOUR_BLUE);
    const int cx = trunc_to_int(x), cy = trunc_to_int(y);
    for (int d = -5; d <= 5; ++d) {
        EXPECT_EQ(blue.count({cx + d, cy}), 1u) << d;
        EXPECT_EQ(blue.count({cx, cy + d}), 1u) << d;
    }
    EXPECT_EQ(blue.size(), 21u);
}

// The undistorted view shows each picture remapped to its camera's K, and draws what the
// pinhole viewer draws with F: the same overlay pixels, grid and point alike.
TEST(LensRig, TheUndistortedViewDrawsThePinholeGeometry) {
    const Rig rig(FORWARD);
    PixelSet pinhole_grid1, pinhole_grid2, pinhole_line;
    {
        ViewerSession plain(W, H, W, H, rig.F);
        press_key(0, VK_SPACE);
        run_pass(plain.state);
        run_pass(plain.state);
        pinhole_grid1 = overlay_pixels(plain.state.view1);
        pinhole_grid2 = overlay_pixels(plain.state.view2);
        press_key(0, VK_SPACE);
        click(0, 450, 30);
        run_pass(plain.state);
        pinhole_line = pixels_of_colour(plain.state.view2, COLOUR_RED);
    }
    ViewerSession s(W, H, W, H, rig.F);
    ViewerState& st = s.state;
    const std::vector<uint8_t> shot1 = st.view1.image.pixels;
    setup_lenses(st, rig.lens1, rig.lens2, true);
    ASSERT_TRUE(st.lenses.undistorted);
    RemapTable table;
    make_undistort_table(rig.lens1, W, H, table);
    std::vector<uint8_t> want(shot1.size());
    remap_bilinear(shot1.data(), table, want.data(), FIRST_IMAGE_GREY);
    EXPECT_EQ(st.view1.image.pixels, want);
    EXPECT_EQ(st.view1.other_pixels, shot1);

    press_key(0, VK_SPACE);
    run_pass(st);
    run_pass(st);
    EXPECT_EQ(overlay_pixels(st.view1), pinhole_grid1);
    EXPECT_EQ(overlay_pixels(st.view2), pinhole_grid2);
    press_key(0, VK_SPACE);
    click(0, 450, 30);
    run_pass(st);
    EXPECT_EQ(pixels_of_colour(st.view2, COLOUR_RED), pinhole_line);

    // As shot, the grid's partner lines are curves: other pixels.
    press_key(1, 'U');
    press_key(0, VK_SPACE);
    run_pass(st);
    ASSERT_FALSE(st.lenses.undistorted);
    EXPECT_EQ(st.view1.image.pixels, shot1);
    EXPECT_NE(overlay_pixels(st.view2), pinhole_grid2);
}

TEST(LensRig, USwitchesTheViewCarryingPointsAndTitles) {
    const Rig rig(SIDEWAYS);
    ViewerSession s(W, H, W, H, rig.F);
    ViewerState& st = s.state;
    setup_lenses(st, rig.lens1, rig.lens2, false);
    const std::string title1 = movie_read_title(0);
    const std::vector<uint8_t> shot2 = st.view2.image.pixels;
    click(0, 460, 30);
    run_pass(st);
    double x2, y2;
    ASSERT_TRUE(rig.partner(460, 30, x2, y2));
    place_partner(st, st.view2, x2, y2);
    run_pass(st);

    ::testing::internal::CaptureStdout();
    press_key(1, 'U');
    run_pass(st);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.lenses.undistorted);
    EXPECT_EQ(movie_read_title(0), title1 + " [undistorted]");
    EXPECT_NE(out.find("view: the images undistorted"), std::string::npos) << out;
    // The point and its partner moved to their undistorted pixels (this one lies past the
    // undistorted picture's right border, and is held at it), and the pair is printed in them.
    double u, v;
    ASSERT_TRUE(undistort(rig.lens1, 460, 30, u, v));
    ASSERT_GT(u, W - 0.5);
    EXPECT_EQ(point_x_of(st.view1), W - 1.0);
    EXPECT_DOUBLE_EQ(point_y_of(st.view1), v);
    EXPECT_NE(out.find("view: image 1's point (460,30) falls at (" + format_position(u, v) +
                       "), outside the undistorted picture; it is held at its border, at (" +
                       format_position(W - 1.0, v) + ")\n"),
              std::string::npos)
        << out;
    // The partner lands inside: no line for it.
    EXPECT_EQ(out.find("image 2's point"), std::string::npos) << out;
    ASSERT_TRUE(undistort(rig.lens2, x2, y2, u, v));
    EXPECT_DOUBLE_EQ(point_x_of(st.view2), u);
    EXPECT_DOUBLE_EQ(point_y_of(st.view2), v);
    const std::string pair = "pair (" +
                             format_position(point_x_of(st.view1), point_y_of(st.view1)) + ") (" +
                             format_position(u, v) + "): ";
    EXPECT_NE(out.find(pair), std::string::npos) << out;
    EXPECT_NE(st.view2.image.pixels, shot2);

    // One press, one switch; back as shot, unmoved, the points are where they were.
    press_key(0, 'U');
    run_pass(st);
    run_pass(st);
    EXPECT_FALSE(st.lenses.undistorted);
    EXPECT_EQ(movie_read_title(0), title1);
    EXPECT_EQ(st.view2.image.pixels, shot2);
    EXPECT_EQ(point_x_of(st.view1), 460.0);
    EXPECT_EQ(point_y_of(st.view1), 30.0);
    EXPECT_EQ(point_x_of(st.view2), x2);
    EXPECT_EQ(point_y_of(st.view2), y2);

    // Moved in the undistorted view, a point is carried through the lens.
    press_key(0, 'U');
    run_pass(st);
    press_key(0, VK_LEFT);
    run_pass(st);
    const double moved_x = point_x_of(st.view1), moved_y = point_y_of(st.view1);
    press_key(0, 'U');
    run_pass(st);
    double x, y;
    ASSERT_TRUE(distort(rig.lens1, moved_x, moved_y, x, y));
    EXPECT_DOUBLE_EQ(point_x_of(st.view1), x);
    EXPECT_DOUBLE_EQ(point_y_of(st.view1), y);
}

TEST(LensRig, WithoutALensUChangesNothing) {
    ViewerSession s(200, 160, 200, 160, testing::rectified_matrix());
    ViewerState& st = s.state;
    click(0, 30, 40);
    run_pass(st);
    const std::vector<uint8_t> before = st.view2.display;
    const std::string title = movie_read_title(0);
    ::testing::internal::CaptureStdout();
    press_key(0, 'U');
    run_pass(st);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "view: there is no lens to undo: the images are shown as they are\n");
    EXPECT_FALSE(st.lenses.in_use);
    EXPECT_FALSE(st.lenses.undistorted);
    EXPECT_EQ(st.view2.display, before);
    EXPECT_EQ(movie_read_title(0), title);
}

}  // namespace
}  // namespace zembrok
