// The epipolar line grid: its set-up for a finite epipole and for one at infinity, the fan of
// 36 lines, the parallel family and its partner lines, and the initial selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "geometry/epipolar.h"
#include "raster/raster.h"
#include "viewer_fixture.h"

namespace zembrok::testing {
namespace {

// Accepts both colours because the selected line is yellow and the others blue, so callers need
// not know which line is selected.
bool is_line_colour(uint8_t v) {
    return v == COLOUR_YELLOW || v == COLOUR_BLUE;
}

// With the epipole at (100, 15), inside the image, the lines must cover a half turn: 36 steps of
// 0.0872665 make 3.1415927. The limit is 35 steps, 3.0543262, and the values are compared exactly
// because the rounding near that limit decides whether the last line is drawn.
TEST(LineGrid, FiniteEpipoleSetsUpTheFan) {
    ViewerSession s(181, 150, 150, 120, cross_matrix(100, 15));
    ASSERT_EQ(s.state.view1.epipole_code, EPIPOLE_FINITE);
    EXPECT_EQ(s.state.grid.angle_start, 0.0);
    EXPECT_EQ(s.state.grid.step, 0.08726646388888888);
    EXPECT_EQ(s.state.grid.angle_limit, 3.054326236111111);
}

// The fan's lines as the grid pass draws them: through the epipole at the accumulated angles.
std::vector<HomogeneousLine> fan_lines(const ViewerState& st) {
    std::vector<HomogeneousLine> lines;
    const double ex = st.view1.epipole_x, ey = st.view1.epipole_y;
    for (double t = st.grid.angle_start; t < st.grid.angle_limit && lines.size() < 40;
         t += st.grid.step) {
        HomogeneousLine l;
        points2line(ex, ey, 1, ex + 100 * std::cos(t), ey + 100 * std::sin(t), 1, l.a, l.b, l.c);
        lines.push_back(l);
    }
    return lines;
}

// Steps of five degrees would be useless here: from 43355 pixels away, neighbouring lines would
// pass about 3780 pixels apart and nearly all would miss a 181 x 150 image. The angles therefore
// have to be narrowed to the range the image fills as seen from the epipole.
TEST(LineGrid, FanOfAnEpipoleOutsideTheImageSpreadsOverItSoEveryLineCrossesIt) {
    // Far left as a rectified rig's, far right, above, below, a corner, and just outside.
    const struct {
        double ex, ey;
    } epipoles[] = {{-43355, 88}, {39360, 120}, {90, -5000}, {60, 9000},
                    {-644, 88},   {-300, -200}, {181.5, 40}};
    constexpr int W = 181, H = 150;
    for (const auto& e : epipoles) {
        SCOPED_TRACE(std::to_string(e.ex) + "," + std::to_string(e.ey));
        ViewerSession s(W, H, W, H, cross_matrix(e.ex, e.ey));
        ViewerState& st = s.state;
        ASSERT_EQ(st.view1.epipole_code, EPIPOLE_FINITE);
        const std::vector<HomogeneousLine> lines = fan_lines(st);
        ASSERT_EQ(lines.size(), 36u);
        double best = 0;
        int nearest = -1;
        for (size_t k = 0; k < lines.size(); ++k) {
            const HomogeneousLine& l = lines[k];
            // Crosses the image: its corners do not all lie on one side.
            int above = 0, below = 0;
            for (double x : {0.0, W - 1.0}) {
                // The sign of a*x + b*y + c tells the side of the line. A corner exactly on the
                // line counts as below, so a line that merely touches a corner can still fail.
                for (double y : {0.0, H - 1.0}) (l.a * x + l.b * y + l.c > 0 ? above : below)++;
            }
            EXPECT_TRUE(above > 0 && below > 0) << "line " << k;
            // And shows pixels in both images.
            for (const ImageView* v : {&st.view1, &st.view2}) {
                // Each line gets a buffer of its own, filled with 3 and drawn with 2, so a
                // neighbouring line cannot hide one that leaves no pixels.
                std::vector<uint8_t> alone(static_cast<size_t>(v->display_width) * H, 3);
                DRAW_INFINITE_LINE(alone.data(), v->display_width, H, l.a, l.b, l.c, 2);
                EXPECT_NE(std::count(alone.begin(), alone.end(), 2), 0) << "line " << k;
            }
            // The centre is half the padded display width, 92 for an image 181 wide (184 / 2), and
            // not the 90.5 that the parallel grid is built around.
            const double d =
                std::fabs(distancepoint2line(st.view1.display_width * 0.5, H * 0.5, l.a, l.b, l.c));
            // The strict comparison keeps the lower index when two lines are equally near.
            if (k == 0 || d < best) best = d, nearest = static_cast<int>(k);
        }
        // The selection rules stay: nearest the centre first, then up wraps past line 0.
        st.grid_mode = true;
        run_pass(st);
        EXPECT_EQ(st.selected_line, nearest);
    }
}

// For an epipole at infinity, epipole_x and epipole_y hold a direction, not a position.
// Overwriting them and calling setup_line_grid again tries other directions without a new matrix.
// Line k is the base with k * step added to c.
TEST(LineGrid, EpipoleAtInfinitySetsUpParallelLinesWithLine18ThroughTheCentre) {
    ViewerSession s(181, 150, 150, 120, rectified_matrix());
    const double diagonal = std::sqrt(181.0 * 181.0 + 150.0 * 150.0);
    const double r = std::sqrt(0.5);
    const struct { double dx, dy; } directions[] = {{1, 0}, {0, 1}, {r, r}, {-0.6, 0.8}};
    for (const auto& d : directions) {
        SCOPED_TRACE(std::to_string(d.dx) + "," + std::to_string(d.dy));
        s.state.view1.epipole_x = d.dx;
        s.state.view1.epipole_y = d.dy;
        setup_line_grid(s.state);
        const LineGrid& g = s.state.grid;
        EXPECT_NEAR(g.step, -diagonal / 36.0, 1e-12);
        EXPECT_NEAR(g.base.a * g.base.a + g.base.b * g.base.b, 1.0, 1e-12);
        // The base runs along the direction, and line 18 passes through (90.5, 75).
        EXPECT_NEAR(g.base.a * d.dx + g.base.b * d.dy, 0.0, 1e-12);
        EXPECT_NEAR(g.base.a * 90.5 + g.base.b * 75.0 + g.base.c + 18 * g.step, 0.0, 1e-9);
    }
    s.state.view1.epipole_x = 1.0;
    s.state.view1.epipole_y = 0.0;
    setup_line_grid(s.state);
    EXPECT_DOUBLE_EQ(s.state.grid.base.a, 0.0);
    EXPECT_DOUBLE_EQ(s.state.grid.base.b, 1.0);
    EXPECT_NEAR(s.state.grid.base.c, -75.0 + 18.0 * diagonal / 36.0, 1e-9);
}

TEST(LineGrid, FanDrawsThirtySixLinesFiveDegreesApartThroughTheEpipole) {
    ViewerSession s(300, 300, 300, 300, cross_matrix(150, 150));
    ViewerState& st = s.state;
    st.grid_mode = true;
    run_pass(st);
    const double pi = std::acos(-1.0);
    for (const ImageView* view : {&st.view1, &st.view2}) {
        const auto at = [&](int x, int y) { return view->display[y * 300 + x]; };
        for (int k = 0; k < 72; ++k) {
            SCOPED_TRACE("ray " + std::to_string(k));
            // On each of the 72 rays, a line pixel at radius 60 (within one pixel) ...
            const double t = k * 5.0 * pi / 180.0;
            const int x = static_cast<int>(std::lround(150 + 60 * std::cos(t)));
            const int y = static_cast<int>(std::lround(150 + 60 * std::sin(t)));
            bool found = false;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx)
                    found = found || is_line_colour(at(x + dx, y + dy));
            }
            EXPECT_TRUE(found);
            // ... and none half way to the next ray, 2.6 pixels from either line.
            const double m = t + 2.5 * pi / 180.0;
            EXPECT_FALSE(is_line_colour(at(static_cast<int>(std::lround(150 + 60 * std::cos(m))),
                                           static_cast<int>(std::lround(150 + 60 * std::sin(m))))));
        }
    }
}

TEST(LineGrid, FirstGridPassSelectsWithoutHighlightingAndReentryKeepsTheSelection) {
    ViewerSession s(181, 150, 150, 120, rectified_matrix());
    ViewerState& st = s.state;
    press_key(0, VK_SPACE);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 18);
    // The first pass coloured with the old selection, line 0, which lies above the image.
    EXPECT_EQ(st.view1.display[75 * 184 + 40], COLOUR_BLUE);
    press_key(0, VK_DOWN);
    run_pass(st);
    press_key(0, VK_DOWN);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 20);
    press_key(0, VK_SPACE);
    run_pass(st);
    EXPECT_FALSE(st.grid_mode);
    press_key(1, VK_SPACE);
    run_pass(st);
    EXPECT_TRUE(st.grid_mode);
    EXPECT_EQ(st.selected_line, 20);
    EXPECT_EQ(st.view1.display[75 * 184 + 40], COLOUR_BLUE);
    const int row20 = static_cast<int>(75 + 2 * std::sqrt(181.0 * 181 + 150 * 150) / 36 + 0.5);
    EXPECT_EQ(st.view1.display[row20 * 184 + 40], COLOUR_YELLOW);
}

// At 45 degrees |a| equals |b|, so the choice between a point on row 0 and one on column 0 is a
// tie. Points on column 0 would map to many different rows of image 2, so finding row 0 alone
// shows which was taken.
TEST(LineGrid, At45DegreesThePartnerComesFromThePointOnRow0) {
    // With the rectified matrix every point of row 0 maps to row 0 of image 2.
    ViewerSession s(181, 150, 150, 120, rectified_matrix());
    ViewerState& st = s.state;
    st.view1.epipole_x = std::sqrt(0.5);
    st.view1.epipole_y = std::sqrt(0.5);
    setup_line_grid(st);
    // The tie has to be exact, or the test would exercise an ordinary slope.
    ASSERT_DOUBLE_EQ(std::fabs(st.grid.base.a), std::fabs(st.grid.base.b));
    st.grid_mode = true;
    run_pass(st);
    std::set<int> rows;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 152; ++x) {
            if (is_line_colour(st.view2.display[y * 152 + x])) rows.insert(y);
        }
    }
    EXPECT_EQ(rows, std::set<int>{0});
}

TEST(LineGrid, RejectedMatrixDrawsHorizontalLines) {
    ViewerSession s(181, 150, 150, 120, FundamentalMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    ViewerState& st = s.state;
    ASSERT_EQ(st.view1.epipole_code, EPIPOLE_REJECTED);
    EXPECT_EQ(st.view1.epipole_x, 1.0);
    EXPECT_EQ(st.view1.epipole_y, 0.0);
    st.grid_mode = true;
    run_pass(st);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 18);
    for (int x = 0; x < 183; ++x) ASSERT_EQ(st.view1.display[75 * 184 + x], COLOUR_YELLOW) << x;
}

TEST(LineGrid, DirectionZeroDrawsNoLinesAndWarnsInTheFirstPassOnly) {
    ViewerSession s(181, 150, 150, 120, rectified_matrix());
    ViewerState& st = s.state;
    st.view1.epipole_x = 0.0;
    st.view1.epipole_y = 0.0;
    setup_line_grid(st);
    st.grid_mode = true;
    // Any value but 0 would do: it shows that the selection is reset when no line has a usable
    // distance.
    st.selected_line = 7;
    ::testing::internal::CaptureStdout();
    run_pass(st);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected;
    // One warning comes from each of the 36 distances measured while choosing the nearest line.
    // The next pass is silent because that choice is not made again.
    for (int k = 0; k < 36; ++k) expected += "WARNING:distancepoint2line() a,b=0.0\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(st.selected_line, 0);
    EXPECT_TRUE(same_pixels(image_area(st.view1), clean_image_area(st.view1), 184));
    EXPECT_TRUE(same_pixels(image_area(st.view2), clean_image_area(st.view2), 152));
    ::testing::internal::CaptureStdout();
    run_pass(st);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace zembrok::testing
