// The controls beyond point and grid mode, driven through the window layer (offscreen driver):
// the matrix conventions switched live, the partner point and its distances, the matches
// overlay and its residual summary, the help window, and windows scaled to fit the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "geometry/epipolar.h"
#include "geometry/residuals.h"
#include "geometry/two_view.h"
#include "io/residuals_file.h"
#include "raster/font.h"
#include "viewer_fixture.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace zembrok::testing {
namespace {

// A general matrix with both epipoles inside 200 x 160 images: [e2]x H for a homography H.
const Matrix3 GENERAL_H{{{1.02, 0.01, 3.0}, {-0.015, 0.98, -2.0}, {1e-5, 2e-5, 1.0}}};
FundamentalMatrix general_matrix() {
    return scaled_to_unit(multiply(::zembrok::cross_matrix(Vector3{120.0, 70.0, 1.0}), GENERAL_H));
}

void press(int slot, char letter) {
    press_key(slot, static_cast<uint32_t>(letter));
}

void right_click(int slot, int x, int y) {
    movie_inject_button(slot, x, y, false, true);
    movie_inject_button(slot, x, y, false, false);
}

TEST(Conventions, TransposeAndOriginChangeTheMatrixInUseAndEverythingThatFollowsIt) {
    ViewerSession s(200, 160, 200, 160, general_matrix());
    ViewerState& st = s.state;
    const FundamentalMatrix read = st.F_read;
    const double e1x = st.view1.epipole_x, e2x = st.view2.epipole_x;

    press(0, 'T');
    run_pass(st);
    EXPECT_TRUE(st.conventions.transpose);
    FundamentalMatrix expected;
    TRANSPOSE_F(read, expected);
    EXPECT_EQ(st.F, expected);
    EXPECT_EQ(st.FT, read);
    // The epipoles trade places.
    EXPECT_NEAR(st.view1.epipole_x, e2x, 1e-6);
    EXPECT_NEAR(st.view2.epipole_x, e1x, 1e-6);
    // A click in image 1 now draws the line of F^T.
    click(0, 50, 60);
    run_pass(st);
    double a, b, c;
    EPIPOLAR_LINE(50, 60, expected, a, b, c);
    EXPECT_DOUBLE_EQ(st.point_line.a, a);
    EXPECT_DOUBLE_EQ(st.point_line.c, c);

    // O: origin 0.5, then 1, then back to ours; T again undoes the transpose.
    press(1, 'T');
    run_pass(st);
    const double origins[] = {0.5, 1.0, 0.0};
    for (double origin : origins) {
        press(1, 'O');
        run_pass(st);
        EXPECT_EQ(st.conventions.origin, origin);
        // A point in the matrix's own coordinates is ours plus the origin.
        const double x1 = 50, y1 = 60, x2 = 70, y2 = 65;
        const double u1[3] = {x1 + origin, y1 + origin, 1}, u2[3] = {x2 + origin, y2 + origin, 1};
        double theirs = 0, ours = 0;
        const double p1[3] = {x1, y1, 1}, p2[3] = {x2, y2, 1};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                theirs += u2[r] * read[r][k] * u1[k];
                ours += p2[r] * st.F[r][k] * p1[k];
            }
        }
        EXPECT_NEAR(ours, theirs, 1e-12);
    }
    EXPECT_EQ(st.F, read);
}

TEST(Partner, RightClickInTheOtherImageMeasuresItAgainstTheLine) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    // Without a chosen point a right click places nothing.
    right_click(1, 40, 50);
    run_pass(st);
    EXPECT_FALSE(st.partner);

    click(0, 30, 40);
    run_pass(st);
    ::testing::internal::CaptureStdout();
    right_click(1, 70, 43);
    run_pass(st);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.partner);
    // The line of (30, 40) is row 40 of image 2: the partner is 3 px off, in both images.
    EXPECT_DOUBLE_EQ(pair_distances(st.F, 30, 40, 70, 43).in_image2, 3.0);
    EXPECT_EQ(out,
              "pair (30,40) (70,43): 3.00 px to the line in image 2, 3.00 px in image 1, "
              "Sampson 2.12 px\n");
    // The chosen point and its line stay; the partner is a yellow cross over the red line.
    EXPECT_EQ(pixels_of_colour(st.view1, COLOUR_RED).count({30, 40}), 1u);
    EXPECT_EQ(pixels_of_colour(st.view2, COLOUR_RED).count({100, 40}), 1u);
    EXPECT_EQ(pixels_of_colour(st.view2, COLOUR_YELLOW).size(), 21u);

    // The arrow keys of its window move it; each change prints the pair again.
    ::testing::internal::CaptureStdout();
    press_key(1, VK_UP);
    run_pass(st);
    press_key(1, VK_UP);
    run_pass(st);
    run_pass(st);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(out.find("pair (30,40) (70,41): 1.00 px"), std::string::npos) << out;

    // A right click in the chosen point's own image does nothing; a new left click removes it.
    right_click(0, 5, 5);
    run_pass(st);
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(30, 40));
    click(0, 31, 40);
    run_pass(st);
    EXPECT_FALSE(st.partner);
    EXPECT_TRUE(pixels_of_colour(st.view2, COLOUR_YELLOW).empty());
}

TEST(Partner, ItsDistanceAppearsInItsPanelOnlyWhileItExists) {
    ViewerSession s(400, 160, 400, 160, rectified_matrix());
    ViewerState& st = s.state;
    click(0, 30, 40);
    run_pass(st);
    const std::vector<uint8_t> without = st.view2.display;
    right_click(1, 70, 45);
    run_pass(st);
    const int W = st.view2.display_width, H = st.view2.image.height;
    std::vector<uint8_t> expected(static_cast<size_t>(W) * (H + 180), PANEL_BACKGROUND);
    DRAW_STRING(expected.data(), W, H + 180, 5, H + 42, "partner (70,45): 5.00 px", COLOUR_YELLOW,
                PANEL_BACKGROUND);
    EXPECT_TRUE(same_rect(st.view2.display, expected, W, 5, H + 42, 24 * 8, 8));
    // Nothing else of the panel changed but the rows of that text.
    for (int y = H; y < H + 180; ++y) {
        if (y >= H + 42 && y < H + 50) continue;
        for (int x = 0; x < W - 129; ++x)
            ASSERT_EQ(st.view2.display[y * W + x], without[y * W + x]) << x << "," << y;
    }
    click(0, 30, 40);
    run_pass(st);
    // Gone with the partner: the image and the panel left of the magnifier are as before.
    for (int y = 0; y < H + 180; ++y) {
        for (int x = 0; x < W - 129; ++x)
            ASSERT_EQ(st.view2.display[y * W + x], without[y * W + x]) << x << "," << y;
    }
}

TEST(HelpWindow, OpensBesideTheViewerAndAnyKeyInItClosesIt) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    press(0, 'H');
    run_pass(st);
    ASSERT_TRUE(st.help_open);
    EXPECT_NE(movie_table.window[2], 0u);
    // The viewer goes on: a click still chooses a point.
    click(0, 30, 40);
    run_pass(st);
    EXPECT_TRUE(st.point_chosen);
    press_key(2, VK_SPACE);
    run_pass(st);
    EXPECT_FALSE(st.help_open);
    EXPECT_EQ(movie_table.window[2], 0u);
    EXPECT_FALSE(st.grid_mode);  // the key went to the help window only
    EXPECT_FALSE(st.quit);
    // F1 opens it again, its close button closes only it.
    press_key(1, VK_F1);
    run_pass(st);
    ASSERT_TRUE(st.help_open);
    movie_inject_close(2);
    run_pass(st);
    EXPECT_FALSE(st.help_open);
    EXPECT_FALSE(st.quit);
}

TEST(Saving, ANameTakenInAnyFormIsSkipped) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    namespace fs = std::filesystem;
    const struct {
        const char* form;
        void (*take)(const TempDir& d, const std::string& name);
    } cases[] = {
        {"file", [](const TempDir& d, const std::string& n) { write_file(d.file(n), "x"); }},
        {"directory",
         [](const TempDir& d, const std::string& n) { fs::create_directory(d.file(n)); }},
        {"link to a file",
         [](const TempDir& d, const std::string& n) {
             write_file(d.file("target"), "x");
             fs::create_symlink(d.file("target"), d.file(n));
         }},
        {"dangling link",
         [](const TempDir& d, const std::string& n) {
             fs::create_symlink(d.file("nowhere"), d.file(n));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        TempDir started;
        c.take(started, "zembrok-0001.png");
        write_file(started.file("zembrok-0002.png"), "x");
        c.take(started, "zembrok-0003.png");
        st.start_directory = started.path();
        ::testing::internal::CaptureStdout();
        save_windows(st);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("saved " + started.file("zembrok-0004.png") + " (", 0), 0u) << out;
        EXPECT_TRUE(fs::is_regular_file(started.file("zembrok-0004.png")));
        EXPECT_FALSE(fs::exists(started.file("nowhere")));  // never written through a link
    }
}

TEST(Saving, ANameThatIsAnInputIsPassedOverWithALine) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    TempDir started;
    st.start_directory = started.path();
    // The matches were named zembrok-0001.png and are gone (or never were): still an input.
    record_input(st.inputs, "the matches", started.file("zembrok-0001.png"));
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "Shift+S" : "S");
        ::testing::internal::CaptureStdout();
        if (full) {
            save_full_resolution(st);
        } else {
            save_windows(st);
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string refused = "zembrok: the picture " + started.file("zembrok-0001.png") +
                                    " is the matches " + started.file("zembrok-0001.png") +
                                    "; zembrok writes over none of its inputs, so the picture "
                                    "takes the next number\n";
        const std::string saved = started.file(full ? "zembrok-0003.png" : "zembrok-0002.png");
        EXPECT_EQ(out.rfind(refused + "saved " + saved + " (", 0), 0u) << out;
        EXPECT_FALSE(std::filesystem::exists(started.file("zembrok-0001.png")));
        EXPECT_TRUE(std::filesystem::is_regular_file(saved));
    }
}

// Matches "x1 y1 x2 y2" of F with noise: image 2's point moved off its line by noise(d).
template <class Noise>
std::string matches_text(const FundamentalMatrix& F, int count, Noise noise) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> where(10.0, 150.0);
    std::string text = "# x1 y1 x2 y2\n";
    for (int written = 0; written < count;) {
        const double x1 = where(random), y1 = where(random);
        double a, b, c;
        EPIPOLAR_LINE(x1, y1, F, a, b, c);
        const double x2 = where(random);
        const double y2 = -(a * x2 + c) / b;
        if (!(y2 > 5 && y2 < 155)) continue;
        const double n = std::hypot(a, b), d = noise(random);
        char line[160];
        std::snprintf(line, sizeof line, "%.9f %.9f %.9f %.9f\n", x1, y1, x2 + d * a / n,
                      y2 + d * b / n);
        text += line;
        ++written;
    }
    return text;
}

std::string load_and_capture(ViewerState& st, const std::string& path) {
    ::testing::internal::CaptureStdout();
    load_matches(st, path);
    return ::testing::internal::GetCapturedStdout();
}

// The match colours for one test: a run with matches chooses them before its images load.
struct MatchColours {
    MatchColours() { use_match_colours(true); }
    ~MatchColours() { use_match_colours(false); }
};

TEST(Matches, SummaryGivesTheResidualStatisticsAndSkipsMatchesOutside) {
    // A rectified pair: a match's residual is exactly its vertical offset, here N(0, 0.5).
    MatchColours colours;
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    std::normal_distribution<double> noise(0.0, 0.5);
    write_file(s.dir.file("m.txt"),
               matches_text(rectified_matrix(), 2000, noise) + "500 20 30 40\n");
    const std::string out = load_and_capture(s.state, s.dir.file("m.txt"));
    EXPECT_NE(out.find("matches: 1 of 2001 lie outside the images and are skipped\n"),
              std::string::npos)
        << out;
    const std::string::size_type at = out.find("matches: 2000 under F (in use): median ");
    ASSERT_NE(at, std::string::npos) << out;
    double median = 0, rms = 0, largest = 0, within = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at,
                          "matches: 2000 under F (in use): median %lf px, RMS %lf px, largest "
                          "%lf px, %lf%% within 1 px",
                          &median, &rms, &largest, &within),
              4)
        << out;
    EXPECT_NEAR(rms, 0.5, 0.03);
    EXPECT_NEAR(median, 0.337, 0.03);  // the median of |N(0, 0.5)|
    EXPECT_NEAR(within, 95.4, 1.5);    // two standard deviations
    EXPECT_GT(largest, 1.4);
    // The alternatives are listed, none better.
    EXPECT_NE(out.find("matches: 2000 under F transposed: "), std::string::npos) << out;
    EXPECT_NE(out.find("matches: 2000 under F with origin 0.5: "), std::string::npos) << out;
    EXPECT_NE(out.find("matches: 2000 under F with origin 1: "), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;

    // M draws them in both images, coloured by residual.
    press(0, 'M');
    run_pass(s.state);
    EXPECT_FALSE(pixels_of_colour(s.state.view1, COLOUR_MATCH_GOOD).empty());
    EXPECT_FALSE(pixels_of_colour(s.state.view2, COLOUR_MATCH_FAIR).empty());
    // Then as displacements, then hidden.
    press(0, 'M');
    run_pass(s.state);
    EXPECT_FALSE(pixels_of_colour(s.state.view1, COLOUR_MATCH_GOOD).empty());
    press(0, 'M');
    run_pass(s.state);
    EXPECT_TRUE(pixels_of_colour(s.state.view1, COLOUR_MATCH_GOOD).empty());
}

TEST(Matches, DrawnAsDiagonalCrossesInColoursOfTheirOwnAlsoInAScaledView) {
    MatchColours colours;
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    ViewerState& st = s.state;
    // Images start above every overlay colour once matches are in use.
    for (const ImageView* v : {&st.view1, &st.view2})
        for (uint8_t p : v->image.pixels) ASSERT_GE(p, MATCH_IMAGE_GREY);
    // Residual = vertical offset in a rectified pair: 0.5, 2 and 6 px.
    write_file(s.dir.file("m.txt"), "40 40 60 40.5\n100 80 120 82\n150 120 150 126\n");
    load_and_capture(st, s.dir.file("m.txt"));
    click(0, 100, 30);
    press(0, 'M');
    run_pass(st);
    const struct {
        int x, y, colour;
    } crosses[] = {
        {40, 40, COLOUR_MATCH_GOOD}, {100, 80, COLOUR_MATCH_FAIR}, {150, 120, COLOUR_MATCH_POOR}};
    for (const auto& c : crosses) {
        SCOPED_TRACE(c.colour);
        const PixelSet ink = pixels_of_colour(st.view1, c.colour);
        PixelSet x_shape;
        for (int d = -2; d <= 2; ++d) {
            x_shape.insert({c.x + d, c.y + d});
            x_shape.insert({c.x + d, c.y - d});
        }
        EXPECT_EQ(ink, x_shape);
    }
    // The chosen point keeps its upright red cross, which no match colour shares.
    EXPECT_EQ(pixels_of_colour(st.view1, COLOUR_RED).count({100, 25}), 1u);
    EXPECT_EQ(pixels_of_colour(st.view1, COLOUR_RED).count({100, 35}), 1u);

    // A view at half size keeps every match and the line (drawn last) above the image.
    layout_window(st.view2, 100, 80 + PANEL_ROWS);
    movie_set_buffer_size(st.view2.slot, st.view2.window.width, st.view2.window.height);
    run_pass(st);
    const WindowPicture& w = st.view2.window;
    ASSERT_TRUE(w.scaled);
    const auto shown = [&](int x, int y) { return w.pixels[static_cast<size_t>(y) * w.width + x]; };
    int found[3] = {0, 0, 0};
    for (int y = 0; y < w.view_height; ++y)
        for (int x = 0; x < w.view_width; ++x) {
            const uint8_t v = shown(x, y);
            if (v >= COLOUR_MATCH_GOOD && v <= COLOUR_MATCH_POOR) ++found[v - COLOUR_MATCH_GOOD];
            ASSERT_NE(v, COLOUR_GROUND) << x << "," << y;  // no image grey below the floor
        }
    for (int k = 0; k < 3; ++k) EXPECT_GT(found[k], 0) << k;
    // Image 2's match ends at (60, 40), (120, 82), (150, 126): their view pixels.
    EXPECT_EQ(shown(30, 20), COLOUR_MATCH_GOOD);
    EXPECT_EQ(shown(60, 41), COLOUR_MATCH_FAIR);
    EXPECT_EQ(shown(75, 63), COLOUR_MATCH_POOR);
    // The red line of (100, 30) is the row y = 30: view row 15, whole.
    for (int x = 0; x < w.view_width; ++x) EXPECT_EQ(shown(x, 15), COLOUR_RED) << x;
}

TEST(Matches, ATransposedMatrixIsFlaggedWithItsFix) {
    const FundamentalMatrix F = general_matrix();
    std::normal_distribution<double> noise(0.0, 0.2);
    ViewerSession s(200, 160, 200, 160, F);
    write_file(s.dir.file("m.txt"), matches_text(F, 300, noise));
    EXPECT_EQ(load_and_capture(s.state, s.dir.file("m.txt")).find("WARNING"), std::string::npos);

    ViewerSession t(200, 160, 200, 160, F);
    t.state.conventions.transpose = true;
    apply_conventions(t.state);
    const std::string out = load_and_capture(t.state, s.dir.file("m.txt"));
    EXPECT_NE(out.find("WARNING: the matches fit F far better (RMS "), std::string::npos) << out;
    // The pattern images repeat themselves: their patches cannot tell a transposed F from
    // swapped columns, so both are offered.
    EXPECT_NE(out.find(": F looks transposed: press T, or the matches' columns look swapped: "
                       "--matches-order x2y2x1y1\n"),
              std::string::npos)
        << out;
    // T brings the matrix the matches fit, and the summary line again.
    ::testing::internal::CaptureStdout();
    press(0, 'T');
    run_pass(t.state);
    const std::string after = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(after.find("matrix in use: F as read\nmatches: 300 under F (in use): median 0."),
              std::string::npos)
        << after;
}

// A session whose images are a textured scene and its view through GENERAL_H, so that the
// image patches at the ends of a match look alike; matches (x1, H x1) fit general_matrix().
struct TexturedSession {
    TexturedSession() : s(200, 160, 200, 160, general_matrix()) {
        std::vector<uint8_t> one = test_support::smooth_texture(200, 160, 4);
        Matrix3 inverse;
        invert(GENERAL_H, inverse);
        std::vector<uint8_t> two = test_support::warped(one, 200, 160, inverse);
        s.state.view1.image.pixels = one;
        s.state.view2.image.pixels = two;
        std::mt19937 random(8);
        std::uniform_real_distribution<double> x(10, 190), y(10, 150);
        while (matches.size() < 300) {
            const Vector3 b = multiply(GENERAL_H, Vector3{x(random), y(random), 1.0});
            const Match m{0, 0, b[0] / b[2], b[1] / b[2]};
            if (m.x2 < 10 || m.y2 < 10 || m.x2 > 190 || m.y2 > 150) continue;
            const Vector3 a = multiply(inverse, b);
            matches.push_back(Match{a[0] / a[2], a[1] / a[2], m.x2, m.y2});
        }
    }
    std::string write(const char* name, bool swap) {
        std::string text;
        for (const Match& m : matches) {
            const Match w = swap ? images_swapped(m) : m;
            char line[128];
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n", w.x1, w.y1, w.x2, w.y2);
            text += line;
        }
        write_file(s.dir.file(name), text);
        return s.dir.file(name);
    }
    std::string load(const std::string& path, const char* order = "x1y1x2y2") {
        MatchesInput input;
        input.paths.push_back(path);
        parse_matches_order(order, input.order);
        ::testing::internal::CaptureStdout();
        load_matches(s.state, input);
        return ::testing::internal::GetCapturedStdout();
    }
    ViewerSession s;
    std::vector<Match> matches;
};

TEST(Matches, TheImagesTellATransposedMatrixFromSwappedColumns) {
    {
        SCOPED_TRACE("F transposed, matches as given");
        TexturedSession t;
        t.s.state.conventions.transpose = true;
        apply_conventions(t.s.state);
        const std::string out = t.load(t.write("m.txt", false));
        EXPECT_NE(out.find("WARNING: the matches fit F far better (RMS 0.00 px against "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("their image patches match as given (NCC 0.9"), std::string::npos)
            << out;
        EXPECT_NE(out.find("): F looks transposed: press T\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("swapped: --matches-order"), std::string::npos) << out;
    }
    {
        SCOPED_TRACE("F as read, columns swapped");
        TexturedSession t;
        const std::string path = t.write("m.txt", true);
        const std::string out = t.load(path);
        EXPECT_NE(out.find("WARNING: the matches fit F transposed far better (RMS 0.00 px "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("their image patches match with the images exchanged (NCC 0.9"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("): the matches' columns look swapped: --matches-order x2y2x1y1\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("press T"), std::string::npos) << out;
        // Read in the order it suggests, the matches fit and nothing is said.
        TexturedSession again;
        const std::string fixed = again.load(path, "x2y2x1y1");
        EXPECT_NE(fixed.find(" (text), columns in the order x2y2x1y1\nmatches: 300 under F (in "
                             "use): median 0.00 px"),
                  std::string::npos)
            << fixed;
        EXPECT_EQ(fixed.find("WARNING"), std::string::npos) << fixed;
    }
}

TEST(Matches, RowColumnOrderIsRecognisedFromMatchesOutsideTheImages) {
    // Rectified: the matches lie on their rows, 5 to 20 px apart along them; written (row, col).
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    std::mt19937 random(4);
    std::uniform_real_distribution<double> x(10, 170), y(10, 150), d(5, 20);
    std::string text;
    for (int k = 0; k < 400; ++k) {
        const double x1 = x(random), y1 = y(random), x2 = x1 + d(random);
        char line[128];
        std::snprintf(line, sizeof line, "%.3f %.3f %.3f %.3f\n", y1, x1, y1, x2);
        text += line;
    }
    write_file(s.dir.file("rc.txt"), text);
    const std::string out = load_and_capture(s.state, s.dir.file("rc.txt"));
    const std::string::size_type at = out.find(" lie outside the images and are skipped\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: ", at), std::string::npos) << out;
    EXPECT_NE(out.find(" matches lie outside the images, but read as (row, col) only 0 do, and "
                       "those fit the matrix in use with RMS 0.00 px (against "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("px as read): the matches look written as (row, col): --matches-order "
                       "y1x1y2x2\n"),
              std::string::npos)
        << out;
    // Matches that lie inside as they are get no such word, however badly they fit.
    ViewerSession t(200, 160, 200, 160, rectified_matrix());
    write_file(t.dir.file("in.txt"), "10 20 30 40\n50 60 70 80\n");
    EXPECT_EQ(load_and_capture(t.state, t.dir.file("in.txt")).find("(row, col)"),
              std::string::npos);
}

TEST(Matches, APoseReadTheOtherWayRoundIsNamed) {
    // Two different cameras; the file's R and T map camera 2 to camera 1.
    TwoViewPose pose;
    pose.known = true;
    pose.K1 = Matrix3{{{150, 0, 100}, {0, 150, 80}, {0, 0, 1}}};
    pose.K2 = Matrix3{{{120, 0, 90}, {0, 125, 75}, {0, 0, 1}}};
    pose.R = rotation_from_vector(Vector3{0.02, -0.1, 0.04});
    pose.T = Vector3{-0.4, 0.05, 0.1};
    FundamentalMatrix as_read;
    ASSERT_TRUE(fundamental_from_pose(pose, as_read));
    ViewerSession s(200, 160, 200, 160, as_read);
    s.state.pose = pose;
    std::mt19937 random(6);
    std::uniform_real_distribution<double> lateral(-1.5, 1.5), depth(3, 8);
    std::string text;
    for (int k = 0; k < 200; ++k) {
        const Vector3 X2{lateral(random), lateral(random), depth(random)};
        const Vector3 r = multiply(pose.R, X2);
        const Vector3 p1 =
            multiply(pose.K1, Vector3{r[0] + pose.T[0], r[1] + pose.T[1], r[2] + pose.T[2]});
        const Vector3 p2 = multiply(pose.K2, X2);
        char line[160];
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n", p1[0] / p1[2], p1[1] / p1[2],
                      p2[0] / p2[2], p2[1] / p2[2]);
        text += line;
    }
    write_file(s.dir.file("m.txt"), text);
    const std::string out = load_and_capture(s.state, s.dir.file("m.txt"));
    EXPECT_NE(out.find("matches: "), std::string::npos) << out;
    EXPECT_NE(out.find(" under the pose inverted: median 0.00 px"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: the matches fit the pose read the other way round far better "
                       "(RMS 0.00 px against "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("px): the pose looks inverted (camera 2 to camera 1): --invert-pose\n"),
              std::string::npos)
        << out;
}

TEST(Matches, TheResidualsFileFollowsTheMatrixInUse) {
    ViewerSession s(200, 160, 200, 160, rectified_matrix());
    write_file(s.dir.file("m.txt"), "i x1 y1 x2 y2\n0 10 20 30 23\n1 40 50 60 50\n");
    load_and_capture(s.state, s.dir.file("m.txt"));
    s.state.residuals_path = s.dir.file("r.csv");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(write_residuals(s.state));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "residuals: 2 matches under F written to " + s.dir.file("r.csv") + "\n");
    EXPECT_EQ(test_support::read_file(s.dir.file("r.csv")),
              "index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson\n"
              "0,10,20,30,23,3,3,3,2.121320344\n1,40,50,60,50,0,0,0,0\n");

    // Under a general matrix, T and O each write the file again under the matrix then in use.
    ViewerSession g(200, 160, 200, 160, general_matrix());
    load_and_capture(g.state, s.dir.file("m.txt"));
    g.state.residuals_path = g.dir.file("r.csv");
    write_residuals(g.state);
    std::string before = test_support::read_file(g.dir.file("r.csv"));
    for (const char key : {'T', 'O'}) {
        SCOPED_TRACE(key);
        ::testing::internal::CaptureStdout();
        press(0, key);
        run_pass(g.state);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(key == 'T' ? "residuals: 2 matches under F transposed written to "
                                      : "residuals: 2 matches under F transposed with origin 0.5 "
                                        "written to "),
                  std::string::npos)
            << out;
        const std::string now = test_support::read_file(g.dir.file("r.csv"));
        EXPECT_NE(now, before);
        std::string error;
        ASSERT_TRUE(write_residuals_file(g.dir.file("want.csv"), g.state.F, g.state.matches,
                                         g.state.match_rows, error));
        EXPECT_EQ(now, test_support::read_file(g.dir.file("want.csv")));
        before = now;
    }
}

TEST(Partner, DistancesToLinesThatDoNotExistAreSaidSo) {
    ViewerSession s(200, 160, 200, 160, FundamentalMatrix{});
    click(0, 60, 40);
    run_pass(s.state);
    ::testing::internal::CaptureStdout();
    right_click(1, 70, 40);
    run_pass(s.state);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "pair (60,40) (70,40): no line in image 2, no line in image 1, Sampson undefined\n");
}

TEST(Titles, CarryTheConventionsAndNoControlBytes) {
    ViewerState st;
    EXPECT_EQ(window_title(st, "left.png"), "image <left.png>");
    st.conventions = MatrixConventions{true, 1.0};
    EXPECT_EQ(window_title(st, "gauche é.png"), "image <gauche é.png> [F transposed, origin 1]");
    st.conventions = MatrixConventions{false, 0.5};
    EXPECT_EQ(window_title(st, "a\x1b]0;owned\x07\xff.pgm"),
              "image <a\\x1B]0;owned\\x07\\xFF.pgm> [origin 0.5]");
}

// Two 900 x 700 images do not fit the offscreen driver's 1024 x 768 screen side by side.
class ScaledViews : public ::testing::Test {
  protected:
    ScaledViews() : s(900, 700, 900, 700, rectified_matrix()) {}
    ViewerSession s;
};

TEST_F(ScaledViews, BothWindowsFitTheScreenWithThePanelAt1To1) {
    ViewerState& st = s.state;
    const WindowPicture& w1 = st.view1.window;
    const WindowPicture& w2 = st.view2.window;
    ASSERT_TRUE(w1.scaled && w2.scaled);
    EXPECT_LE(w1.width + w2.width, 1024);
    EXPECT_LE(w1.height, 768);
    EXPECT_EQ(w1.height, w1.view_height + PANEL_ROWS);
    EXPECT_EQ(movie_table.width[0], w1.width);
    run_pass(st);
    // The panel is laid out for the window's width: its texts and frame are pixel-exact.
    const int W = w1.width, H = w1.view_height;
    std::vector<uint8_t> expected(w1.pixels.size(), PANEL_BACKGROUND);
    DRAW_STRING(expected.data(), W, H + 180, 0, H + 60, "fundamental matrix", 150,
                PANEL_BACKGROUND);
    DRAW_STRING(expected.data(), W, H + 180, 0, H + 135, "<SPACE> toggles grid mode", 50,
                PANEL_BACKGROUND);
    EXPECT_TRUE(same_rect(w1.pixels, expected, W, 0, H + 60, 18 * 8, 8));
    EXPECT_TRUE(same_rect(w1.pixels, expected, W, 0, H + 135, 25 * 8, 8));
    for (int x = 0; x < W; ++x) ASSERT_EQ(w1.pixels[H * W + x], PANEL_FRAME) << x;
    // The magnifier samples the full-resolution image around the cursor (450, 350) at zoom 4,
    // from the few rows kept at full resolution.
    const ImageView& v1 = st.view1;
    EXPECT_EQ(v1.display.size(), size_t(v1.display_width) * DISPLAY_BAND_ROWS);
    for (int dy = -64; dy < 64; ++dy) {
        for (int dx = -64; dx < 64; ++dx) {
            const int sx = (10000 + dx) / 4 - 2500 + 450, sy = (10000 + dy) / 4 - 2500 + 350;
            ASSERT_EQ(w1.pixels[(H + 65 + dy) * W + W - 64 + dx],
                      v1.image.pixels[sy * v1.image.width + sx])
                << dx << "," << dy;
        }
    }
}

// The magnifier of a scaled view shows what a 1:1 window of the same pair shows there, at each
// zoom and wherever the cursor stands (edges included), the point's cross in image 1 and its
// epipolar line in image 2 with it.
TEST_F(ScaledViews, MagnifierShowsWhatA1To1WindowShows) {
    ViewerState& st = s.state;
    ImageView* views[] = {&st.view1, &st.view2};
    const int32_t scaled_width[] = {st.view1.window.width, st.view2.window.width};
    const int32_t scaled_height[] = {st.view1.window.height, st.view2.window.height};
    const auto magnifier = [](const ImageView& v) {
        const bool own = v.window.scaled;
        const uint8_t* p = own ? v.window.pixels.data() : v.display.data();
        const size_t W = size_t(own ? v.window.width : v.display_width);
        const size_t H = size_t(own ? v.window.view_height : v.image.height);
        std::vector<uint8_t> out;
        for (size_t r = 1; r <= 128; ++r)
            out.insert(out.end(), p + (H + r) * W + W - 128, p + (H + r) * W + W);
        return out;
    };
    const struct {
        int x, y, zoom;
    } spots[] = {{450, 350, 4},  {3, 2, 1},     {897, 698, 2},
                 {600, 100, 32}, {120, 655, 1}, {880, 30, 8}};
    for (const auto& spot : spots) {
        SCOPED_TRACE(::testing::Message() << spot.x << "," << spot.y << " zoom " << spot.zoom);
        std::vector<uint8_t> seen[2][2];
        for (int scaled = 0; scaled < 2; ++scaled) {
            for (int i = 0; i < 2; ++i) {
                ImageView& v = *views[i];
                if (scaled) {
                    layout_window(v, scaled_width[i], scaled_height[i]);
                } else {
                    layout_window(v, v.display_width, v.image.height + PANEL_ROWS);
                }
                movie_set_buffer_size(v.slot, v.window.width, v.window.height);
                v.zoom = spot.zoom;
            }
            ASSERT_EQ(st.view1.window.scaled, scaled == 1);
            st.current = 1;
            st.point_chosen = true;
            set_point(st.view1, spot.x, spot.y);
            // Image 2's cursor beside the point's line (its row in this rectified pair).
            st.view2.cursor_x = std::min(spot.x + 7, st.view2.image.width - 1);
            st.view2.cursor_y = std::max(spot.y - 2, 0);
            run_pass(st);
            seen[scaled][0] = magnifier(st.view1);
            seen[scaled][1] = magnifier(st.view2);
        }
        EXPECT_EQ(seen[1][0], seen[0][0]);
        EXPECT_EQ(seen[1][1], seen[0][1]);
        EXPECT_NE(std::count(seen[0][1].begin(), seen[0][1].end(), uint8_t(COLOUR_RED)), 0);
    }
}

TEST_F(ScaledViews, ClicksMapToFullResolutionPixelsAndLinesStayUnbroken) {
    ViewerState& st = s.state;
    const WindowPicture& w2 = st.view2.window;
    click(0, 100, 200);
    run_pass(st);
    const int x = view_to_source(st.view1.window.map_x, 100);
    const int y = view_to_source(st.view1.window.map_y, 200);
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(x, y));
    EXPECT_GT(x, 100);  // a full-resolution coordinate, not the window's
    // The full-resolution line is row y of image 2; the view draws it one screen pixel wide
    // on the view row where that row lies, on every column of the image and nowhere else.
    double wx = 0, wy = 0;
    image_to_window(st.view2, 0, y, wx, wy);
    const int row = static_cast<int>(std::floor(wy + 0.5));
    for (int vy = 0; vy < w2.view_height; ++vy) {
        for (int vx = 0; vx < w2.width; ++vx) {
            ASSERT_EQ(w2.pixels[vy * w2.width + vx] == COLOUR_RED, vy == row && vx < w2.view_width)
                << vx << "," << vy;
        }
    }
    // The magnifier, centred on image 2's cursor, shows the line at full resolution when it
    // passes there: the band of full-resolution rows holds it.
    st.view2.cursor_y = y;
    run_pass(st);
    EXPECT_EQ(st.view2.display[size_t(y - st.view2.display_top) * st.view2.display_width +
                               size_t(st.view2.cursor_x)],
              COLOUR_RED);
    // Arrow keys move one full-resolution pixel.
    press_key(0, VK_RIGHT);
    run_pass(st);
    EXPECT_EQ(st.view1.cursor_x, x + 1);
}

// A sloped line in a scaled view: one screen pixel on every column of the image, each within
// half a pixel of the line at window positions, and no gap from column to column.
TEST(ScaledViewsOfASlopedLine, TheClickedPointsLineIsPresentAndUnbroken) {
    ViewerSession s(900, 700, 900, 700, cross_matrix(450, 350));
    ViewerState& st = s.state;
    const WindowPicture& w2 = st.view2.window;
    ASSERT_TRUE(st.view1.window.scaled && w2.scaled);
    // Through the epipole at a slope of 1/3: across the whole width of image 2.
    double wx = 0, wy = 0;
    image_to_window(st.view1, 750, 450, wx, wy);
    click(0, static_cast<int>(wx + 0.5), static_cast<int>(wy + 0.5));
    run_pass(st);
    ASSERT_TRUE(st.point_chosen);
    const HomogeneousLine& l = st.point_line;
    int previous = -1;
    for (int vx = 0; vx < w2.view_width; ++vx) {
        std::vector<int> rows;
        for (int vy = 0; vy < w2.view_height; ++vy)
            if (w2.pixels[vy * w2.width + vx] == COLOUR_RED) rows.push_back(vy);
        ASSERT_EQ(rows.size(), 1u) << "column " << vx;
        // The line's row at this column's centre, in window coordinates.
        double ix0, iy0, ix1, iy1;
        image_to_window(st.view2, 0, -l.c / l.b, ix0, iy0);
        image_to_window(st.view2, 100, -(l.a * 100 + l.c) / l.b, ix1, iy1);
        const double at = iy0 + (vx - ix0) * (iy1 - iy0) / (ix1 - ix0);
        EXPECT_LE(std::fabs(rows[0] - at), 0.5 + 1e-9) << "column " << vx;
        if (previous >= 0) {
            EXPECT_LE(std::abs(rows[0] - previous), 1) << "column " << vx;
        }
        previous = rows[0];
    }
}

TEST(ScaledViewsOfUnequalImages, BothWindowsStillFitWhenOneIsHeldAtTheNarrowestWidth) {
    // A panorama strip beside a small image: the small one's window cannot be narrower than
    // the magnifier needs, so the strip gives up the room.
    ViewerSession s(6000, 20, 200, 150, rectified_matrix());
    const WindowPicture& w1 = s.state.view1.window;
    const WindowPicture& w2 = s.state.view2.window;
    ASSERT_TRUE(w1.scaled);
    EXPECT_EQ(w2.width, 132);
    EXPECT_LE(w1.width + w2.width, 1024);
    EXPECT_GT(w1.width, 800);
}

}  // namespace
}  // namespace zembrok::testing
