// The information panels and magnifiers: layout, every text at its position and colour, the
// epipole arrow, the point texts, the logo, and the magnifier's sampling at each zoom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "io/pictures.h"
#include "raster/font.h"
#include "viewer_fixture.h"

namespace zembrok::testing {
namespace {

// Wide enough that the texts left of the magnifier are not covered by it.
constexpr int W1 = 400, H1 = 150, W2 = 361, H2 = 120;  // display widths 400 and 364

// The text drawn alone into an empty panel, compared over its cells left of the magnifier.
::testing::AssertionResult shows_text(const ImageView& view, int x, int y, const std::string& s,
                                      int colour) {
    // The panel is 180 rows below the picture, so the display is display_width by H + 180, and y
    // here counts from the panel's first row, H.
    const int W = view.display_width;
    const int H = view.image.height;
    std::vector<uint8_t> expected(view.display.size(), PANEL_BACKGROUND);
    DRAW_STRING(expected.data(), W, H + 180, x, H + y, s.c_str(), colour, PANEL_BACKGROUND);
    const int right = y < 129 ? W - 129 : W;
    // A character cell is 8 pixels wide. Above row 129 the comparison stops at the magnifier's
    // frame column W - 129, since the magnifier covers whatever a longer text draws there. With W
    // = 400, a 24-character matrix row is compared over its full 192 pixels, a longer one over at
    // most 271.
    const int width = std::min<int>(8 * static_cast<int>(s.size()), right - x);
    return same_rect(view.display, expected, W, x, H + y, width, 8);
}

// The positions in the half-open rectangle [x0, x1) x [y0, y1) that hold exactly this colour, in
// display coordinates. Comparing the whole set catches stray pixels as well as lost ones.
std::set<std::pair<int, int>> colour_in(const ImageView& view, int colour, int x0, int y0, int x1,
                                        int y1) {
    std::set<std::pair<int, int>> set;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (view.display[y * view.display_width + x] == colour) set.insert({x, y});
        }
    }
    return set;
}

// Runs real passes on a session with two pictures of different size. The second is 361 wide but
// displayed at 364, so a mix-up of picture width and display width shows up.
class InfoPanel : public ::testing::Test {
  protected:
    // This matrix has the rows (0, -1, 15), (1, 0, -100) and (-15, 100, 0), from which the
    // expected matrix texts and line coefficients below follow. The epipoles are then overwritten
    // by hand, so they do not belong to this matrix.
    InfoPanel() : s(W1, H1, W2, H2, cross_matrix(100, 15)) {
        // Known epipoles: finite with fractions for image 1, at infinity for image 2.
        s.state.view1.epipole_code = EPIPOLE_FINITE;
        // The fractions tell truncation from rounding and flooring: the panel must print
        // (123,-45), where rounding would give 124 and flooring -46.
        s.state.view1.epipole_x = 123.9;
        s.state.view1.epipole_y = -45.2;
        s.state.view2.epipole_code = EPIPOLE_INFINITE;
        s.state.view2.epipole_x = 1.0;
        s.state.view2.epipole_y = 0.0;
    }
    ViewerSession s;
};

TEST_F(InfoPanel, LayoutOfBackgroundSeparatorAndMagnifierFrame) {
    run_pass(s.state);
    for (const ImageView* view : {&s.state.view1, &s.state.view2}) {
        const int W = view->display_width;
        const int H = view->image.height;
        const auto at = [&](int x, int y) { return int(view->display[y * W + x]); };
        for (int x = 0; x < W; ++x) {
            ASSERT_EQ(at(x, H), PANEL_FRAME) << x;
            ASSERT_EQ(at(x, H + 179), PANEL_BACKGROUND) << x;
        }
        // The frame column and the frame row at H + 129 enclose a 128 x 128 area: columns W - 128
        // to W - 1, rows H + 1 to H + 128. The four checks that follow make sure that the frame
        // does not run on past its corner.
        for (int y = H; y <= H + 128; ++y) ASSERT_EQ(at(W - 129, y), PANEL_FRAME) << y;
        for (int x = W - 129; x < W; ++x) ASSERT_EQ(at(x, H + 129), PANEL_FRAME) << x;
        EXPECT_EQ(at(W - 129, H + 130), PANEL_BACKGROUND);
        EXPECT_EQ(at(W - 130, H + 129), PANEL_BACKGROUND);
        EXPECT_EQ(at(W - 130, H + 50), PANEL_BACKGROUND);
        EXPECT_EQ(at(W - 130, H + 170), PANEL_BACKGROUND);
    }
}

TEST_F(InfoPanel, MatrixEpipoleHintAndCreditTexts) {
    run_pass(s.state);
    const ImageView& v1 = s.state.view1;
    const ImageView& v2 = s.state.view2;
    // Each matrix entry is printed in at least 7 characters with 3 decimals, with a space between
    // entries. -100.000 needs 8, so its row becomes one character longer. Image 2 shows the
    // transposed matrix. The last two texts both end 8 pixels short of the right edge, 364 - 88 +
    // 80 = 364 - 40 + 32 = 356.
    const struct {
        const ImageView* view;
        int x, y;
        std::string text;
        int colour;
    } texts[] = {
        {&v1, 0, 60, "fundamental matrix", 150},
        {&v1, 0, 70, s.state.matrix_name, 150},
        {&v1, 0, 80, "  0.000  -1.000  15.000", 200},
        {&v1, 0, 90, "  1.000   0.000 -100.000", 200},
        {&v1, 0, 100, "-15.000 100.000   0.000", 200},
        {&v1, 0, 120, "epipole (123,-45)", 2},
        {&v1, 0, 135, "<SPACE> toggles grid mode", 50},
        {&v1, 0, 145, "UP,DOWN arrow keys select line", 50},
        {&v2, 0, 60, "reverse matrix", 150},
        {&v2, 0, 70, "(transpose)", 150},
        {&v2, 0, 80, "  0.000   1.000 -15.000", 200},
        {&v2, 0, 90, " -1.000   0.000 100.000", 200},
        {&v2, 0, 100, " 15.000 -100.000   0.000", 200},
        {&v2, 0, 120, "epipole", 2},
        {&v2, 364 - 88, 138, "Telvarosan", 50},
        {&v2, 364 - 40, 148, "2010", 50},
    };
    for (const auto& t : texts)
        EXPECT_TRUE(shows_text(*t.view, t.x, t.y, t.text, t.colour)) << t.text;

    // The logo, as stored, at (0, H + 135).
    std::vector<uint8_t> logo_area;
    for (int y = 0; y < LOGO_HEIGHT; ++y) {
        for (int x = 0; x < LOGO_WIDTH; ++x)
            logo_area.push_back(v2.display[(H2 + 135 + y) * 364 + x]);
    }
    EXPECT_EQ(logo_area, s.state.logo);
    // A logo of a single value would match an equally blank area, so the comparison above would
    // prove little without this.
    EXPECT_NE(std::set<uint8_t>(logo_area.begin(), logo_area.end()).size(), 1u);
}

TEST_F(InfoPanel, EpipoleAtInfinityIsAnArrowRightOfTheWord) {
    run_pass(s.state);
    const int H = H2;
    std::set<std::pair<int, int>> arrow;
    // The direction (1, 0) gives a level shaft of 11 pixels with its tip at x = 85; the six pixels
    // below are the barbs, symmetric about the shaft.
    for (int x = 75; x <= 85; ++x) arrow.insert({x, H + 124});
    for (auto p : {std::make_pair(84, H + 123),
                   {83, H + 123},
                   {82, H + 122},
                   {84, H + 125},
                   {83, H + 125},
                   {82, H + 126}}) {
        arrow.insert(p);
    }
    // The search starts at x = 60 because the word itself, 7 cells of 8 pixels, ends before x =
    // 56.
    EXPECT_EQ(colour_in(s.state.view2, COLOUR_BLUE, 60, H + 110, 120, H + 140), arrow);
    EXPECT_TRUE(colour_in(s.state.view1, COLOUR_BLUE, 60, H1 + 128, 120, H1 + 140).empty());
}

TEST_F(InfoPanel, PointTextsFollowTheCurrentImageOnlyInPointMode) {
    ViewerState& st = s.state;
    // Covers rows H + 1 to H + 36 left of the magnifier. The four point texts start at rows 1, 10,
    // 19 and 28, so the last one ends at row 35; row H is left out because it holds the separator.
    const auto blank_point_rows = [&](const ImageView& v) {
        std::vector<uint8_t> empty(v.display.size(), PANEL_BACKGROUND);
        return same_rect(v.display, empty, v.display_width, 0, v.image.height + 1,
                         v.display_width - 129, 36);
    };
    run_pass(st);
    EXPECT_TRUE(blank_point_rows(st.view1));
    EXPECT_TRUE(blank_point_rows(st.view2));

    // The line in image 2 is F times (30, 40, 1): a = -40 + 15 = -25, b = 30 - 100 = -70, c = -450
    // + 4000 = 3550.
    click(0, 30, 40);
    run_pass(st);
    EXPECT_TRUE(shows_text(st.view1, 0, 1, "image 1 point (30,40)", 0));
    EXPECT_TRUE(shows_text(st.view2, 5, 1, "image 2 line (a,b,c)", 0));
    EXPECT_TRUE(shows_text(st.view2, 5, 10, "a= -25.00000", 0));
    EXPECT_TRUE(shows_text(st.view2, 5, 19, "b= -70.00000", 0));
    EXPECT_TRUE(shows_text(st.view2, 5, 28, "c=3550.00000", 0));

    // The panels swap roles, and the line now comes from the transposed matrix times (60, 90, 1):
    // a = 90 - 15 = 75, b = -60 + 100 = 40, c = 900 - 9000 = -8100.
    click(1, 60, 90);
    run_pass(st);
    EXPECT_TRUE(shows_text(st.view2, 0, 1, "image 2 point (60,90)", 1));
    EXPECT_TRUE(shows_text(st.view1, 5, 1, "image 1 line (a,b,c)", 1));
    EXPECT_TRUE(shows_text(st.view1, 5, 10, "a=  75.00000", 1));
    EXPECT_TRUE(shows_text(st.view1, 5, 19, "b=  40.00000", 1));
    EXPECT_TRUE(shows_text(st.view1, 5, 28, "c=-8100.00000", 1));

    // The clicked points are not cleared here, so the blank rows come from the mode alone.
    st.grid_mode = true;
    run_pass(st);
    EXPECT_TRUE(blank_point_rows(st.view1));
    EXPECT_TRUE(blank_point_rows(st.view2));
}

TEST_F(InfoPanel, WideAndExtremeMatrixEntriesShiftTheirRow) {
    ViewerState& st = s.state;
    // -0.0004 rounds to zero but keeps its sign in print, and 1234.5 takes 8 characters, which
    // pushes the rest of the row one cell to the right.
    st.F[0] = {1234.5, -0.0004, 7.0};
    st.F[1] = {1e300, -1e300, NAN};
    st.F[2] = {INFINITY, -INFINITY, -1.0};
    run_pass(st);
    EXPECT_TRUE(shows_text(st.view1, 0, 80, "1234.500  -0.000   7.000", 200));
    // 1e300 prints as 301 digits, the point and 3 decimals, 305 characters, so the buffer must be
    // far larger than for ordinary entries.
    std::vector<char> huge(400);
    std::snprintf(huge.data(), huge.size(), "%7.3f", 1e300);
    const std::string h = huge.data();
    ASSERT_EQ(h.size(), 305u);
    EXPECT_TRUE(shows_text(st.view1, 0, 90, h + " -" + h + "     nan", 200));
    EXPECT_TRUE(shows_text(st.view1, 0, 100, "    inf    -inf  -1.000", 200));
    // Texts are kept from pass to pass only while their numbers stay: a row that changed in
    // one entry (and a nan made a number again) shows it at the next pass.
    st.F[0][1] = 0.25;
    st.F[1][2] = 2.0;
    run_pass(st);
    EXPECT_TRUE(shows_text(st.view1, 0, 80, "1234.500   0.250   7.000", 200));
    EXPECT_TRUE(shows_text(st.view1, 0, 90, h + " -" + h + "   2.000", 200));
    EXPECT_TRUE(shows_text(st.view1, 0, 100, "    inf    -inf  -1.000", 200));
}

// Destination (dx, dy) of the magnifier shows source column u + floor(dx / z) (for zoom 32,
// floor((dx + 16) / 32)), or the outside colour on column or row 0 and beyond the image.
void expect_magnifier(const ImageView& view, int outside) {
    const int W = view.display_width;
    const int H = view.image.height;
    const int z = view.zoom;
    const std::vector<uint8_t> source = clean_image_area(view);
    for (int dy = -64; dy < 64; ++dy) {
        for (int dx = -64; dx < 64; ++dx) {
            const int shift = z == 32 ? 16 : 0;
            // The division is done in double and floored because integer division truncates
            // towards zero: at zoom 4, dx = -1 must give column u - 1, not u.
            const int sx = view.cursor_x + static_cast<int>(std::floor((dx + shift) / double(z)));
            const int sy = view.cursor_y + static_cast<int>(std::floor((dy + shift) / double(z)));
            // W is the display width, so for image 2 the padding columns 361 to 363 count as
            // inside and are expected to be magnified like the picture.
            const bool inside = sx > 0 && sx < W && sy > 0 && sy < H;
            const int expected = inside ? source[sy * W + sx] : outside;
            // The centre (W - 64, H + 65) puts dx = dy = -64 on the first pixel inside the frame,
            // (W - 128, H + 1).
            ASSERT_EQ(view.display[(H + 65 + dy) * W + W - 64 + dx], expected)
                << "zoom " << z << " cursor " << view.cursor_x << "," << view.cursor_y << " d "
                << dx << "," << dy;
        }
    }
}

// Both views get the same cursors although image 2 is smaller. (399, 149) is the last pixel of
// image 1 but lies wholly outside image 2, where at zoom 4 the leftmost column sampled is 399 - 16
// = 383, so its magnifier must be yellow throughout.
TEST_F(InfoPanel, MagnifierSamplesTheImageAtEachZoom) {
    ViewerState& st = s.state;
    // Epipoles out of the way, so that the image areas are the clean images.
    st.view1.epipole_code = EPIPOLE_INFINITE;
    const struct {
        int zoom, u, v;
    } cases[] = {{1, 200, 75},  {2, 200, 75}, {4, 200, 75}, {8, 200, 75}, {16, 200, 75},
                 {32, 200, 75}, {1, 0, 0},    {4, 0, 0},    {32, 0, 0},   {4, 399, 149},
                 {1, 400, 150}, {4, 1, 1},    {32, 30, 140}};
    for (const auto& c : cases) {
        for (ImageView* view : {&st.view1, &st.view2}) {
            view->zoom = c.zoom;
            view->cursor_x = c.u;
            view->cursor_y = c.v;
        }
        run_pass(st);
        expect_magnifier(st.view1, COLOUR_RED);
        expect_magnifier(st.view2, COLOUR_YELLOW);
    }
}

TEST_F(InfoPanel, MagnifierBlocksAtZoom32AndZoom1Centre) {
    ViewerState& st = s.state;
    st.view1.epipole_code = EPIPOLE_INFINITE;
    ImageView& v = st.view1;
    v.cursor_x = 200;
    v.cursor_y = 75;
    v.zoom = 32;
    run_pass(st);
    const std::vector<uint8_t> source = clean_image_area(v);
    const int row = (H1 + 65) * 400;
    // Five blocks across: 16, 32, 32, 32 and 16 pixels wide, the cursor's in the middle.
    const struct {
        // Written out by hand as a check independent of the formula in expect_magnifier. For
        // example dx = -49 gives floor(-33 / 32) = -2, column 198, and dx = -48 gives -1, column
        // 199.
        int first, last, column;
    } blocks[] = {{-64, -49, 198}, {-48, -17, 199}, {-16, 15, 200}, {16, 47, 201}, {48, 63, 202}};
    for (const auto& b : blocks) {
        for (int dx = b.first; dx <= b.last; ++dx) {
            ASSERT_EQ(v.display[row + 400 - 64 + dx], source[75 * 400 + b.column]) << dx;
        }
    }
    v.zoom = 1;
    run_pass(st);
    // Without the half-block shift of zoom 32, the centre pixel is the cursor's own pixel.
    EXPECT_EQ(v.display[row + 400 - 64], source[75 * 400 + 200]);
}

TEST_F(InfoPanel, MagnifierShowsTheOverlaysOfThePass) {
    click(0, 200, 75);
    run_pass(s.state);
    const ImageView& v = s.state.view1;
    // Zoom 4: the red cross centre fills the 4 x 4 block right of and below the centre, and
    // its arms run on.
    for (int dy = 0; dy < 4; ++dy) {
        // dx from -20 to 23 covers image columns 195 to 205 at zoom 4, five on each side of the
        // clicked pixel.
        for (int dx = -20; dx < 24; ++dx) {
            ASSERT_EQ(v.display[(H1 + 65 + dy) * 400 + 400 - 64 + dx], COLOUR_RED) << dx;
        }
    }
    // Four rows further down is image row 76, where column 195 is no longer red: the arm is
    // magnified from a single row and not smeared downwards.
    EXPECT_NE(v.display[(H1 + 65 + 4) * 400 + 400 - 64 - 20], COLOUR_RED);
}

}  // namespace
}  // namespace zembrok::testing
