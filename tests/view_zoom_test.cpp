// Zoomed views and exact points, through the real start-up and the window layer (offscreen
// driver): window positions to image positions and back in every kind of view, lines drawn at
// zoom 32, sub-pixel partners and their distances, points given on the command line, matches
// picked and stepped through, and points that stay inside their images.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/viewer.h"
#include "geometry/residuals.h"
#include "raster/font.h"
#include "viewer_fixture.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace zembrok::testing {
namespace {

// A 600 x 400 view laid out in a client area, not shown in any window.
ImageView plain_view(int32_t client_width, int32_t client_height) {
    ImageView v;
    v.image.width = 600;
    v.image.height = 400;
    v.image.pixels.assign(600 * 400, 100);
    v.display_width = 600;
    v.display.assign(size_t{600} * (400 + PANEL_ROWS), 0);
    layout_window(v, client_width, client_height);
    return v;
}

TEST(ZoomedViews, WindowPositionsMapToImagePositionsAndBack) {
    struct Pos {
        int32_t x, y;
    };
    const struct Case {
        const char* what;
        int32_t client_width, client_height;  // 600 x 580: 1:1; 300 x 380 or wider: half
        int steps;                            // wheel notches at `at`
        Pos at;
        Pos pan;  // then dragged by
        Pos window;
        std::optional<std::pair<double, double>> image;  // nothing: outside the image
    } cases[] = {
        {"1:1", 600, 580, 0, {0, 0}, {0, 0}, {10, 20}, std::make_pair(10.0, 20.0)},
        {"1:1 right of the image", 600, 580, 0, {0, 0}, {0, 0}, {600, 5}, std::nullopt},
        {"1:1 in the panel", 600, 580, 0, {0, 0}, {0, 0}, {5, 400}, std::nullopt},
        {"scaled", 300, 380, 0, {0, 0}, {0, 0}, {10, 20}, std::make_pair(20.0, 40.0)},
        {"scaled, beside the image", 400, 380, 0, {0, 0}, {0, 0}, {350, 20}, std::nullopt},
        // Around (100, 50), edge coordinates (100.5, 50.5) stay under the pointer, within half
        // a screen pixel: the view starts on a screen pixel's edge.
        {"2x", 600, 580, 1, {100, 50}, {0, 0}, {100, 50}, std::make_pair(100.25, 50.25)},
        {"2x, next screen pixel",
         600,
         580,
         1,
         {100, 50},
         {0, 0},
         {101, 50},
         std::make_pair(100.75, 50.25)},
        {"4x at the corner", 600, 580, 2, {0, 0}, {0, 0}, {1, 0}, std::make_pair(0.375, 0.125)},
        {"8x", 600, 580, 3, {100, 50}, {0, 0}, {104, 50}, std::make_pair(100.5625, 50.0625)},
        {"16x", 600, 580, 4, {100, 50}, {0, 0}, {99, 51}, std::make_pair(99.96875, 50.09375)},
        {"32x", 600, 580, 5, {100, 50}, {0, 0}, {0, 0}, std::make_pair(96.890625, 48.453125)},
        {"32x, more notches stay at 32x",
         600,
         580,
         9,
         {100, 50},
         {0, 0},
         {0, 0},
         std::make_pair(96.890625, 48.453125)},
        {"32x at the last pixel",
         600,
         580,
         5,
         {599, 399},
         {0, 0},
         {599, 399},
         std::make_pair(599.0, 399.0)},
        {"2x panned", 600, 580, 1, {100, 50}, {-20, -10}, {100, 50}, std::make_pair(110.25, 55.25)},
        {"2x panned past the corner",
         600,
         580,
         1,
         {100, 50},
         {10000, 10000},
         {0, 0},
         std::make_pair(0.0, 0.0)},
        {"2x, in the panel", 600, 580, 1, {100, 50}, {0, 0}, {10, 400}, std::nullopt},
        // From half size: 1:1 next, whole pixels; around (100, 50), edge (201, 101).
        {"scaled, then 1:1", 300, 380, 1, {100, 50}, {0, 0}, {0, 0}, std::make_pair(101.0, 51.0)},
        {"scaled, then 2x",
         300,
         380,
         2,
         {100, 50},
         {0, 0},
         {101, 50},
         std::make_pair(201.25, 100.75)},
        {"scaled, zoomed out again",
         300,
         380,
         2,
         {100, 50},
         {0, 0},
         {10, 20},
         std::make_pair(20.0, 40.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageView v = plain_view(c.client_width, c.client_height);
        zoom_window(v, c.steps, c.at.x, c.at.y);
        if (std::string(c.what) == "scaled, zoomed out again") zoom_window(v, -2, c.at.x, c.at.y);
        pan_window(v, c.pan.x, c.pan.y);
        double x = -1, y = -1;
        const bool inside = window_to_image(v, c.window.x, c.window.y, x, y);
        ASSERT_EQ(inside, c.image.has_value());
        if (!inside) continue;
        EXPECT_DOUBLE_EQ(x, c.image->first);
        EXPECT_DOUBLE_EQ(y, c.image->second);
        // And back: the screen pixel the position lies in.
        double wx, wy;
        image_to_window(v, x, y, wx, wy);
        const double tolerance = v.window.zoomed ? 0.5 : 0.5 / start_scale(v);
        EXPECT_LE(std::fabs(wx - c.window.x), tolerance) << wx;
        EXPECT_LE(std::fabs(wy - c.window.y), tolerance) << wy;
    }
}

TEST(ZoomedViews, AClickIsTheCentreOfTheScreenPixelAsDrawn) {
    // Each zoom, zoomed in around a few pointers and panned: every screen pixel of a row shows
    // one image pixel, and a click there gives the centre of that screen pixel's part of it.
    for (int steps = 1; steps <= 5; ++steps)
        for (const auto& [px, py, pan] : std::vector<std::tuple<int, int, int>>{
                 {100, 50, 0}, {37, 201, 0}, {300, 211, 3}, {599, 399, -5}}) {
            ImageView v = plain_view(600, 580);
            zoom_window(v, steps, px, py);
            pan_window(v, pan, pan);
            const double s = v.window.zoom_scale;
            SCOPED_TRACE(std::to_string(s) + "x at " + std::to_string(px) + "," +
                         std::to_string(py));
            compose_zoomed_window(v);
            const std::vector<int32_t>& shown = v.window.zoom_columns;
            for (int32_t i = 1; i + 1 < int32_t(shown.size()); ++i) {
                double x, y;
                if (shown[i] < 0 || !window_to_image(v, i, 10, x, y)) continue;
                // The screen pixel is the k-th of the image pixel's run.
                int32_t first = i;
                while (first > 0 && shown[first - 1] == shown[i]) --first;
                if (first == 0) continue;  // a run cut by the window's edge
                const double k = i - first;
                // Past the last pixel's centre the point is held at it.
                ASSERT_EQ(x, std::min(shown[i] - 0.5 + (k + 0.5) / s, 599.0)) << i;
            }
        }
}

// The window picture's pixels of a colour in its image area.
std::vector<std::pair<int, int>> window_pixels_of(const ImageView& v, int colour) {
    std::vector<std::pair<int, int>> found;
    const WindowPicture& w = v.window;
    for (int y = 0; y < w.view_height; ++y)
        for (int x = 0; x < w.width; ++x)
            if (w.pixels[size_t(y) * w.width + x] == colour) found.push_back({x, y});
    return found;
}

// The zoomed image area by its definition: each screen pixel shows the image pixel under its
// centre (from the origin the picture is drawn at), the panel background where there is none.
std::vector<uint8_t> nearest_view(const ImageView& v) {
    const WindowPicture& w = v.window;
    double left, top;
    zoom_origin(v, left, top);
    std::vector<uint8_t> view(size_t(w.width) * size_t(w.view_height), PANEL_BACKGROUND);
    for (int32_t j = 0; j < w.view_height; ++j) {
        const double ey = top + (j + 0.5) / w.zoom_scale;
        for (int32_t i = 0; i < w.width; ++i) {
            const double ex = left + (i + 0.5) / w.zoom_scale;
            if (ex >= 0 && ex < v.image.width && ey >= 0 && ey < v.image.height)
                view[size_t(j) * w.width + i] =
                    v.image.pixels[size_t(ey) * size_t(v.image.width) + size_t(ex)];
        }
    }
    return view;
}

TEST(ZoomedViews, EveryZoomAndPanShowsTheNearestImagePixels) {
    // A textured image of odd width whose last pixel ends its buffer (so that no sampling may
    // read past it), in a window that starts at about a twelfth of it.
    ImageView v;
    v.image.width = 4001;
    v.image.height = 2999;
    v.image.pixels.resize(size_t(4001) * 2999);
    uint32_t state = 7;
    for (uint8_t& p : v.image.pixels) p = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    v.display_width = 4004;
    layout_window(v, 332, 240 + PANEL_ROWS);
    ASSERT_TRUE(v.window.scaled);
    const struct Step {
        const char* what;
        int notches;  // at (x, y)
        int32_t x, y;
        int32_t dx, dy;  // then dragged by
    } steps[] = {
        {"in to 1/8", 1, 160, 100, 0, 0},     {"panned a pixel", 0, 0, 0, 1, 0},
        {"panned back up", 0, 0, 0, -3, -7},  {"to the right edge", 0, 0, 0, -5000, 0},
        {"to the bottom", 0, 0, 0, 0, -5000}, {"away again", 0, 0, 0, 40, 33},
        {"in to 1/4", 1, 30, 200, 0, 0},      {"1/4 panned", 0, 0, 0, 17, -2},
        {"in to 1/2", 1, 331, 0, 0, 0},       {"1/2 panned", 0, 0, 0, -300, 200},
        {"in to 1:1", 1, 5, 239, 0, 0},       {"1:1 panned", 0, 0, 0, 2, 2},
        {"in to 2x", 1, 100, 100, 0, 0},      {"2x panned", 0, 0, 0, 3, -1},
        {"in to 8x", 2, 200, 50, 0, 0},       {"8x panned", 0, 0, 0, -1000, 7},
        {"in to 32x", 2, 331, 239, 0, 0},     {"32x panned", 0, 0, 0, 31, 33},
        {"out to 16x", -1, 10, 10, 0, 0},     {"16x, not moved", 0, 0, 0, 0, 0},
        {"out to 1/8", -7, 160, 100, 0, 0},   {"1/8 panned", 0, 0, 0, 9, 9},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.notches != 0) zoom_window(v, step.notches, step.x, step.y);
        pan_window(v, step.dx, step.dy);
        ASSERT_TRUE(v.window.zoomed);
        compose_zoomed_window(v);
        const WindowPicture& w = v.window;
        const std::vector<uint8_t> area(w.pixels.begin(),
                                        w.pixels.begin() + size_t(w.width) * w.view_height);
        ASSERT_EQ(area, nearest_view(v)) << "scale " << w.zoom_scale;
    }
}

TEST(ZoomedViews, ALineAtZoom32IsOneScreenPixelWideAndWithinHalfAPixelOfTheExactLine) {
    // Epipoles at (-400, -100): the line of a point runs through it, about 18 degrees down.
    ViewerSession s(200, 160, 200, 160, cross_matrix(-400, -100));
    ViewerState& st = s.state;
    ImageView& v2 = st.view2;
    zoom_window(v2, 5, 100, 60);
    ASSERT_EQ(v2.window.zoom_scale, 32.0);
    set_point(st.view1, 30.25, 40.5);
    st.point_chosen = true;
    st.current = 1;
    run_pass(st);
    const HomogeneousLine l = st.point_line;
    // The exact line in window coordinates of the picture shown, y as a function of x.
    const WindowPicture& w = v2.window;
    double left, top;
    zoom_origin(v2, left, top);
    const auto exact_y = [&](double wx) {
        const double x = (wx + 0.5) / w.zoom_scale + left - 0.5;
        const double y = -(l.a * x + l.c) / l.b;
        return (y + 0.5 - top) * w.zoom_scale - 0.5;
    };
    const auto red = window_pixels_of(v2, COLOUR_RED);
    ASSERT_FALSE(red.empty());
    std::vector<int> per_column(size_t(w.width), 0);
    for (const auto& [x, y] : red) {
        ++per_column[size_t(x)];
        EXPECT_LE(std::fabs(y - exact_y(x)), 0.5) << x << "," << y;
    }
    for (int x = 0; x < w.width; ++x) {
        const double ey = exact_y(x);
        if (ey >= 0.5 && ey < w.view_height - 0.5) {
            EXPECT_EQ(per_column[size_t(x)], 1) << x;
        }
    }
    // Its width in the full-resolution buffer (the magnifier's) is as at 1:1.
    EXPECT_FALSE(pixels_of_colour(v2, COLOUR_RED).empty());
}

TEST(ZoomedViews, SubPixelClicksAndFineStepsGiveExactDistances) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    // 32x around (30, 40) in image 1: screen pixel (30 + k, 40 + j) is the centre of the part
    // of pixel (30, 40) (2k + 1) / 64 px right of and (2j + 1) / 64 px below its centre.
    zoom_window(st.view1, 5, 30, 40);
    click(0, 38, 56);  // 17 / 64 right, 33 / 64 down
    run_pass(st);
    EXPECT_DOUBLE_EQ(point_x_of(st.view1), 30.265625);
    EXPECT_DOUBLE_EQ(point_y_of(st.view1), 40.515625);
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(30, 41));
    // Its line is y = 40.515625 in image 2; a partner at (70, 42) is 1.484375 px off in both
    // images, Sampson that / sqrt 2.
    ::testing::internal::CaptureStdout();
    movie_inject_button(1, 70, 42, false, true);
    movie_inject_button(1, 70, 42, false, false);
    run_pass(st);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "pair (30.27,40.52) (70,42): 1.48 px to the line in image 2, 1.48 px in image 1, "
              "Sampson 1.05 px\n");
    // Ctrl + up seven times: 0.7 px up, 0.78 px off; up alone a whole pixel.
    ::testing::internal::CaptureStdout();
    movie_inject_key(1, VK_CONTROL, true);
    for (int i = 0; i < 7; ++i) {
        press_key(1, VK_UP);
        run_pass(st);
    }
    movie_inject_key(1, VK_CONTROL, false);
    press_key(1, VK_UP);
    run_pass(st);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(point_y_of(st.view2), 40.3);
    EXPECT_NE(out.find("pair (30.27,40.52) (70.00,41.30): 0.78 px to the line in image 2"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("pair (30.27,40.52) (70.00,40.30): 0.22 px to the line in image 2, "
                       "0.22 px in image 1, Sampson 0.15 px\n"),
              std::string::npos)
        << out;
    EXPECT_NEAR(pair_distances(st.F, 30.265625, 40.515625, 70, 40.3).in_image2, 0.215625, 1e-12);
}

TEST(PointsByNumber, PointAndPartnerTakeFractionsAndBadValuesAreOptionErrors) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--point", "412.25,230.5", "--partner=400,231.75", "a", "b", "c"}, -1},
        {{"--point", "1,"}, 2},
        {{"--point", "a,b"}, 2},
        {{"--point", "1;2"}, 2},
        {{"--point", "nan,1"}, 2},
        {{"--point", "1,2,3"}, 2},
        {{"--point"}, 2},
        {{"--partner", "1,2"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        StartupRequest request;
        ::testing::internal::CaptureStdout();
        const int status = parse_options(c.args, request);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << out;
        if (status == 2) {
            EXPECT_EQ(out.rfind("zembrok: ", 0), 0u) << out;
        }
        if (status != -1) continue;
        EXPECT_TRUE(request.point_given && request.partner_given);
        EXPECT_EQ(std::make_pair(request.point_x, request.point_y), std::make_pair(412.25, 230.5));
        EXPECT_EQ(std::make_pair(request.partner_x, request.partner_y),
                  std::make_pair(400.0, 231.75));
    }
}

TEST(PointsByNumber, StartUpPlacesThemAndThePanelPrintsTwoDecimals) {
    ViewerSession s(400, 300, 400, 300, rectified_matrix());
    StartupRequest request;
    ASSERT_EQ(parse_options({"--point", "41.25,30.5", "--partner", "70,32", s.dir.file("left.pgm"),
                             s.dir.file("pair.fm"), s.dir.file("right.pgm")},
                            request),
              -1);
    movie_close(0);
    movie_close(1);
    ViewerState st;
    ::testing::internal::CaptureStdout();
    viewer_startup(request, st);
    run_pass(st);
    const std::string out = ::testing::internal::GetCapturedStdout();
    drain_input();
    EXPECT_TRUE(st.point_chosen && st.partner);
    EXPECT_NE(out.find("pair (41.25,30.50) (70,32): 1.50 px to the line in image 2"),
              std::string::npos)
        << out;
    // The panel: "image 1 point (41.25,30.50)" in red at (0, H + 1).
    std::vector<uint8_t> expected(st.view1.display.size(), PANEL_BACKGROUND);
    const int W = st.view1.display_width, H = st.view1.image.height;
    DRAW_STRING(expected.data(), W, H + PANEL_ROWS, 0, H + 1, "image 1 point (41.25,30.50)",
                COLOUR_RED, PANEL_BACKGROUND);
    EXPECT_TRUE(same_rect(st.view1.display, expected, W, 0, H + 1, 27 * 8, 8));
    movie_close(0);
    movie_close(1);
}

TEST(PickedMatches, BracketsStepFromTheWorstAndAClickNearAnEndChoosesIt) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    // Forty matches on their rows up to 0.3 px, and one planted 12.5 px off (the 23rd line).
    std::string text;
    for (int i = 0; i < 40; ++i) {
        const double x = 10 + 4 * i, y = 20 + 3 * i;
        if (i == 22) text += "150 100 60 112.5\n";
        text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + 5) + " " +
                std::to_string(y + 0.3 * ((i % 3) - 1)) + "\n";
    }
    write_file(s.dir.file("m.txt"), text);
    ::testing::internal::CaptureStdout();
    load_matches(st, s.dir.file("m.txt"));
    std::string out = ::testing::internal::GetCapturedStdout();
    const std::string::size_type at = out.find("largest ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string largest = out.substr(at + 8, out.find(" px", at) - at - 8);
    EXPECT_EQ(largest, "12.50");

    press_key(0, VK_OEM_6);  // ]
    ::testing::internal::CaptureStdout();
    run_pass(st);
    out = ::testing::internal::GetCapturedStdout();
    // Numbered as the residuals file numbers it: the 23rd line is match 22.
    EXPECT_EQ(out.rfind("match 22 of 41, residual " + largest +
                            " px: pair (150,100) (60.00,112.50): 12.50 px to the line in image 2",
                        0),
              0u)
        << out;
    EXPECT_TRUE(st.point_chosen && st.partner);
    EXPECT_EQ(std::make_pair(point_x_of(st.view2), point_y_of(st.view2)),
              std::make_pair(60.0, 112.5));
    // [ goes back round to the best fitting one, ] twice to the second worst.
    press_key(0, VK_OEM_4);
    run_pass(st);
    EXPECT_LT(symmetric_residual(pair_distances(st.F, point_x_of(st.view1), point_y_of(st.view1),
                                                point_x_of(st.view2), point_y_of(st.view2))),
              0.01);

    // Clicks pick only while the matches are shown: 3 px from match 1's end in image 2.
    click(1, 18, 20);
    run_pass(st);
    EXPECT_FALSE(st.partner);
    EXPECT_EQ(st.current, 2);
    press_key(0, 'M');
    run_pass(st);
    ::testing::internal::CaptureStdout();
    click(1, 18, 20);
    run_pass(st);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("match 0 of 41, residual 0.30 px: pair (10,20) (15.00,19.70)", 0), 0u)
        << out;
    EXPECT_EQ(st.current, 2);
    EXPECT_TRUE(st.partner);
    // Over 4 px from every end picks nothing: the click chooses a point.
    click(1, 15, 25);
    run_pass(st);
    EXPECT_FALSE(st.partner);
}

TEST(PickedMatches, AFilesIndexNamesTheMatchInTheLineTheStepsAndTheResiduals) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    // pandas after a filter: the index keeps the rows' numbers; match 71 is the worst.
    write_file(s.dir.file("m.csv"),
               ",x1,y1,x2,y2\n31,10,20,15,20.25\n32,40,50,45,50.5\n71,60,70,65,74\n");
    st.residuals_path = s.dir.file("r.csv");
    ::testing::internal::CaptureStdout();
    load_matches(st, s.dir.file("m.csv"));
    const bool written = write_residuals(st);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written);
    for (const char* step :
         {"match 71 of 3, residual 4.00 px: ", "match 32 of 3, residual 0.50 px: ",
          "match 31 of 3, residual 0.25 px: "}) {
        press_key(0, VK_OEM_6);  // ]
        ::testing::internal::CaptureStdout();
        run_pass(st);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind(step, 0), 0u) << out;
    }
    const std::string csv = test_support::read_file(s.dir.file("r.csv"));
    EXPECT_NE(csv.find("\n31,10,20,15,20.25,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n71,60,70,65,74,4,4,4,"), std::string::npos) << csv;
}

TEST(PointsInside, ClicksBesideAScaledImageChooseNothingAndArrowsStopAtItsLastPixels) {
    ViewerSession s(900, 700, 900, 700, rectified_matrix());
    ViewerState& st = s.state;
    ImageView& v = st.view1;
    ASSERT_TRUE(v.window.scaled);
    // A window made wider than its view: the columns right of the view are not the image.
    layout_window(v, v.window.width + 100, v.window.height);
    click(0, v.window.view_width + 20, 10);
    run_pass(st);
    EXPECT_FALSE(st.point_chosen);
    click(0, v.window.view_width - 1, v.window.view_height - 1);
    run_pass(st);
    ASSERT_TRUE(st.point_chosen);
    // The middle of the last view pixel's block.
    EXPECT_EQ(std::make_pair(v.cursor_x, v.cursor_y), std::make_pair(898, 698));
    for (uint32_t key : {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_DOWN, VK_DOWN, VK_DOWN}) {
        press_key(0, key);
        run_pass(st);
    }
    EXPECT_EQ(std::make_pair(v.cursor_x, v.cursor_y), std::make_pair(899, 699));
    // Fine steps stop there too.
    movie_inject_key(0, VK_CONTROL, true);
    press_key(0, VK_RIGHT);
    run_pass(st);
    movie_inject_key(0, VK_CONTROL, false);
    EXPECT_EQ(point_x_of(v), 899.0);
}

}  // namespace
}  // namespace zembrok::testing
