// The frame loop driven through the window layer: real windows (offscreen driver), clicks and
// keys injected as window-system events, passes run one by one, display buffers checked.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "geometry/epipolar.h"
#include "raster/raster.h"
#include "viewer_fixture.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace zembrok::testing {
namespace {

// Image 1 is 181 x 150 (display width 184), image 2 150 x 120 (display width 152).
constexpr int W1 = 181, H1 = 150, W2 = 150, H2 = 120;

// Lists the pixels of a cross whose arms reach five pixels each way. The centre comes up in both
// arms and the set keeps it once, so a full cross is 21 pixels. Nothing is clipped here, so a
// cross that leaves the image needs a hand-written set.
PixelSet cross_pixels(int x, int y) {
    PixelSet set;
    for (int d = -5; d <= 5; ++d) {
        set.insert({x + d, y});
        set.insert({x, y + d});
    }
    return set;
}

// Draws into a copy of the clean image area and checks nothing itself; the caller compares the
// area afterwards. The row stride is the display width, padding included, and the height leaves
// out the panel below the image. Later calls paint over earlier ones, so they must follow the
// drawing order of the pass.
void expect_cross(std::vector<uint8_t>& area, const ImageView& view, int x, int y, int colour) {
    CLIP_LINE(area.data(), view.display_width, view.image.height, x - 5, y, x + 5, y, colour);
    CLIP_LINE(area.data(), view.display_width, view.image.height, x, y - 5, x, y + 5, colour);
}

// The line is a*x + b*y + c = 0 in pixels, so (0, 1, -75) is row 75. It uses the raster layer's
// own routine, which makes these tests check which lines are drawn and in what order, not how a
// line is rasterised.
void expect_line(std::vector<uint8_t>& area, const ImageView& view, double a, double b, double c,
                 int colour) {
    DRAW_INFINITE_LINE(area.data(), view.display_width, view.image.height, a, b, c, colour);
}

// The decomposition gives the epipoles of cross_matrix(100, 15) only to rounding, so the
// crosses would depend on it: fix them at positions that truncate to (100, 15).
void pin_epipoles(ViewerState& st) {
    // The fractions are chosen to tell truncation from rounding: rounded, 100.7 would move the
    // cross to column 101 and 15.9 would move it to row 16. The epipole codes stay as startup set
    // them.
    st.view1.epipole_x = 100.7;
    st.view1.epipole_y = 15.2;
    st.view2.epipole_x = 100.2;
    st.view2.epipole_y = 15.9;
}

TEST(FrameLoop, StartupFillsTheStateAndOpensBothWindows) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    const ViewerState& st = s.state;
    EXPECT_EQ(st.view1.image.width, W1);
    // 184 and 152 are the next multiples of four above 181 and 150. Code that steps from row to
    // row must use the display width, not the image width.
    EXPECT_EQ(st.view1.display_width, 184);
    // The display buffer holds the image rows and 180 panel rows below them, here 184 * 330 bytes.
    EXPECT_EQ(st.view1.display.size(), 184u * (H1 + 180));
    EXPECT_EQ(st.view2.display_width, 152);
    EXPECT_EQ(st.view2.display.size(), 152u * (H2 + 180));
    for (size_t i = 0; i < s.pixels1.size(); ++i) {
        // Levels 0 to 2 are raised to 3 because those palette entries hold the overlay colours. A
        // dark image pixel left at 0 would show as red and be counted as part of an overlay.
        ASSERT_EQ(st.view1.image.pixels[i], std::max<uint8_t>(s.pixels1[i], 3)) << i;
    }
    // Both cursors start at the centre by integer division: 181 / 2 gives 90 and 150 / 2 gives 75.
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(90, 75));
    EXPECT_EQ(std::make_pair(st.view2.cursor_x, st.view2.cursor_y), std::make_pair(75, 60));
    EXPECT_EQ(st.view1.zoom, 4);
    EXPECT_EQ(st.view2.zoom, 4);
    EXPECT_EQ(st.view1.slot, 0);
    EXPECT_EQ(st.view2.slot, 1);
    // A rectified pair has its epipole at infinity, so x and y hold a unit direction along the
    // rows and not a pixel position.
    EXPECT_EQ(st.view1.epipole_code, EPIPOLE_INFINITE);
    EXPECT_EQ(st.view1.epipole_x, 1.0);
    EXPECT_EQ(st.view1.epipole_y, 0.0);
    EXPECT_EQ(st.matrix_name, s.dir.file("pair.fm"));
    EXPECT_FALSE(st.grid_mode);
    EXPECT_FALSE(st.point_chosen);
    EXPECT_FALSE(st.quit);
    EXPECT_TRUE(st.first_grid_pass);
    EXPECT_EQ(st.current, 1);
    EXPECT_EQ(st.selected_line, 0);
    EXPECT_EQ(st.logo.size(), 3473u);

    EXPECT_NE(movie_table.window[0], 0u);
    EXPECT_NE(movie_table.window[1], 0u);
    EXPECT_EQ(movie_table.width[0], 184);
    EXPECT_EQ(movie_table.height[0], H1 + 180);
    EXPECT_EQ(movie_table.width[1], 152);
    EXPECT_EQ(movie_table.height[1], H2 + 180);
    // Entries 0 to 2 are red, yellow and blue, and the greys start at 3, where level and intensity
    // agree. Slots 17 and 31 have no window in this session and still carry the same palette.
    const int expected[4][3] = {{255, 40, 40}, {255, 255, 40}, {40, 40, 255}, {3, 3, 3}};
    for (int slot : {0, 1, 17, 31}) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(movie_table.palette_red[slot][i], expected[i][0]) << slot << " " << i;
            EXPECT_EQ(movie_table.palette_green[slot][i], expected[i][1]) << slot << " " << i;
            EXPECT_EQ(movie_table.palette_blue[slot][i], expected[i][2]) << slot << " " << i;
        }
        EXPECT_EQ(movie_table.palette_green[slot][200], 200);
    }
}

// Images 100 and 61 pixels wide both get 132 display columns, which leaves 32 and 71 columns of
// padding. The comparison runs over the full display width, so it covers that padding too.
TEST(FrameLoop, NarrowImagesGetRoomForTheMagnifier) {
    ViewerSession s(100, 80, 61, 50, rectified_matrix());
    EXPECT_EQ(s.state.view1.display_width, 132);
    EXPECT_EQ(s.state.view2.display_width, 132);
    run_pass(s.state);
    EXPECT_TRUE(same_pixels(image_area(s.state.view1), clean_image_area(s.state.view1), 132));
    EXPECT_TRUE(same_pixels(image_area(s.state.view2), clean_image_area(s.state.view2), 132));
}

TEST(FrameLoop, PassCopiesThePristineImagesAndPresentsThem) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    run_pass(s.state);
    // No finite epipole and no point: the image areas are the images, the extra columns the
    // panel background.
    EXPECT_TRUE(same_pixels(image_area(s.state.view1), clean_image_area(s.state.view1), 184));
    EXPECT_TRUE(same_pixels(image_area(s.state.view2), clean_image_area(s.state.view2), 152));

    // Reads back what the window layer presents and compares it with the palette colours of the
    // display buffer, panel rows included. The read-back rows are packed with three bytes per
    // pixel, so pixel i starts at byte 3 * i.
    for (const ImageView* view : {&s.state.view1, &s.state.view2}) {
        std::vector<uint8_t> rgb;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(movie_read_back_rgb(view->slot, rgb, width, height));
        ASSERT_EQ(width, view->display_width);
        ASSERT_EQ(height, view->image.height + 180);
        const int slot = view->slot;
        for (size_t i = 0; i < view->display.size(); ++i) {
            const int v = view->display[i];
            ASSERT_EQ(rgb[3 * i], movie_table.palette_red[slot][v]) << "pixel " << i;
            ASSERT_EQ(rgb[3 * i + 1], movie_table.palette_green[slot][v]) << "pixel " << i;
            ASSERT_EQ(rgb[3 * i + 2], movie_table.palette_blue[slot][v]) << "pixel " << i;
        }
    }
}

TEST(FrameLoop, FiniteEpipolesAreMarkedWithBlueCrosses) {
    // The matrix is the cross product with (100, 15, 1), which maps that vector to zero from
    // either side. Both images therefore have their epipole at (100, 15).
    ViewerSession s(W1, H1, W2, H2, cross_matrix(100, 15));
    ASSERT_EQ(s.state.view1.epipole_code, EPIPOLE_FINITE);
    ASSERT_EQ(s.state.view2.epipole_code, EPIPOLE_FINITE);
    EXPECT_NEAR(s.state.view1.epipole_x, 100.0, 1e-6);
    EXPECT_NEAR(s.state.view1.epipole_y, 15.0, 1e-6);
    EXPECT_NEAR(s.state.view2.epipole_x, 100.0, 1e-6);
    EXPECT_NEAR(s.state.view2.epipole_y, 15.0, 1e-6);
    // Truncated toward zero; a cross straddling the border is drawn in part.
    s.state.view1.epipole_x = 100.9;
    s.state.view1.epipole_y = 15.9;
    // -3.9 truncates to -3, where rounding down would give -4. The horizontal arm then spans
    // columns -8 to 2, of which 0 to 2 are visible, and the vertical arm at column -3 is lost
    // entirely.
    s.state.view2.epipole_x = -3.9;
    s.state.view2.epipole_y = 60.5;
    run_pass(s.state);
    EXPECT_EQ(pixels_of_colour(s.state.view1, COLOUR_BLUE), cross_pixels(100, 15));
    EXPECT_EQ(pixels_of_colour(s.state.view2, COLOUR_BLUE), (PixelSet{{0, 60}, {1, 60}, {2, 60}}));
    // No cross for an epipole at infinity (a unit direction) or a rejected matrix.
    s.state.view1.epipole_code = EPIPOLE_INFINITE;
    s.state.view1.epipole_x = 0.6;
    s.state.view1.epipole_y = 0.8;
    s.state.view2.epipole_code = EPIPOLE_REJECTED;
    s.state.view2.epipole_x = 1.0;
    s.state.view2.epipole_y = 0.0;
    run_pass(s.state);
    // The display still held the crosses of the previous pass, so an empty set also shows that the
    // pass restored the image before drawing.
    EXPECT_EQ(pixels_of_colour(s.state.view1, COLOUR_BLUE), PixelSet{});
    EXPECT_EQ(pixels_of_colour(s.state.view2, COLOUR_BLUE), PixelSet{});
}

TEST(FrameLoop, ClickInImage1DrawsRedCrossAndItsLineAcrossImage2) {
    ViewerSession s(W1, H1, W2, H2, cross_matrix(100, 15));
    ViewerState& st = s.state;
    pin_epipoles(st);
    click(0, 30, 40);
    run_pass(st);
    EXPECT_TRUE(st.point_chosen);
    EXPECT_EQ(st.current, 1);
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(30, 40));
    // F * (30, 40, 1) for F = [(100, 15, 1)]x.
    EXPECT_DOUBLE_EQ(st.point_line.a, -25.0);
    EXPECT_DOUBLE_EQ(st.point_line.b, -70.0);
    EXPECT_DOUBLE_EQ(st.point_line.c, 3550.0);

    EXPECT_EQ(pixels_of_colour(st.view1, COLOUR_RED), cross_pixels(30, 40));
    std::vector<uint8_t> expected2 = clean_image_area(st.view2);
    // The order matters: the red line runs through the epipole and covers part of the blue cross.
    // Drawn the other way round, the centre at (100, 15) would be blue.
    expect_cross(expected2, st.view2, 100, 15, COLOUR_BLUE);
    expect_line(expected2, st.view2, -25.0, -70.0, 3550.0, COLOUR_RED);
    EXPECT_TRUE(same_pixels(image_area(st.view2), expected2, st.view2.display_width));
    EXPECT_TRUE(pixels_of_colour(st.view2, COLOUR_YELLOW).empty());
}

TEST(FrameLoop, ClickInImage2AfterImage1MovesTheOverlayToImage2) {
    ViewerSession s(W1, H1, W2, H2, cross_matrix(100, 15));
    ViewerState& st = s.state;
    pin_epipoles(st);
    click(0, 30, 40);
    run_pass(st);
    click(1, 60, 90);
    run_pass(st);
    EXPECT_EQ(st.current, 2);
    // A click in one image leaves the other image's cursor in place, even though its cross is no
    // longer drawn.
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(30, 40));
    EXPECT_EQ(std::make_pair(st.view2.cursor_x, st.view2.cursor_y), std::make_pair(60, 90));
    double a = 0, b = 0, c = 0;
    // A point of image 2 maps to its line in image 1 through the transposed matrix. Using F would
    // reverse the signs here, because this matrix is antisymmetric, and the coefficient checks
    // below would fail.
    EPIPOLAR_LINE(60, 90, st.FT, a, b, c);
    EXPECT_DOUBLE_EQ(st.point_line.a, a);
    EXPECT_DOUBLE_EQ(st.point_line.b, b);
    EXPECT_DOUBLE_EQ(st.point_line.c, c);

    EXPECT_EQ(pixels_of_colour(st.view2, COLOUR_YELLOW), cross_pixels(60, 90));
    // The red line of the first click must be gone from image 2 and the red cross from image 1;
    // one point's overlay is shown at a time.
    EXPECT_TRUE(pixels_of_colour(st.view2, COLOUR_RED).empty());
    EXPECT_TRUE(pixels_of_colour(st.view1, COLOUR_RED).empty());
    std::vector<uint8_t> expected1 = clean_image_area(st.view1);
    expect_cross(expected1, st.view1, 100, 15, COLOUR_BLUE);
    expect_line(expected1, st.view1, a, b, c, COLOUR_YELLOW);
    EXPECT_TRUE(same_pixels(image_area(st.view1), expected1, st.view1.display_width));
}

TEST(FrameLoop, ClicksInBothWindowsInOnePassLeaveImage2Current) {
    ViewerSession s(W1, H1, W2, H2, cross_matrix(100, 15));
    // Image 2's click is injected first and its image still ends up current, so the order of the
    // windows decides and not the order of arrival. Image 1's click is not dropped: its cursor
    // moves as well.
    click(1, 60, 90);
    click(0, 30, 40);
    run_pass(s.state);
    EXPECT_EQ(s.state.current, 2);
    EXPECT_EQ(std::make_pair(s.state.view1.cursor_x, s.state.view1.cursor_y),
              std::make_pair(30, 40));
    EXPECT_EQ(pixels_of_colour(s.state.view2, COLOUR_YELLOW), cross_pixels(60, 90));
}

TEST(FrameLoop, ClicksInThePanelOrThePaddingChooseNothing) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    ViewerState& st = s.state;
    // Image 1 is 181 wide in a display width of 184: columns 181..183 are padding.
    for (const auto& at :
         {std::make_pair(30, H1 + 2), std::make_pair(W1, 10), std::make_pair(W1 + 2, 10)}) {
        click(0, at.first, at.second);
        run_pass(st);
        EXPECT_FALSE(st.point_chosen) << at.first << "," << at.second;
    }
    // (180, 149) is the last pixel of the image and must still be accepted.
    click(0, W1 - 1, H1 - 1);
    run_pass(st);
    EXPECT_TRUE(st.point_chosen);
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(W1 - 1, H1 - 1));
    // A later click outside moves nothing.
    click(0, 30, H1 + 5);
    run_pass(st);
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(W1 - 1, H1 - 1));
}

TEST(FrameLoop, ZoomKeysDoubleAndHalveBetween1And32) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    // The steps build on one another from the starting zoom of 4. The repeated 32 and 1 are the
    // keys pressed at a limit, where the zoom must stay put.
    const struct {
        uint32_t key;
        int zoom;
    } steps[] = {{VK_ADD, 8},       {VK_ADD, 16},     {VK_ADD, 32},     {VK_ADD, 32},
                 {VK_SUBTRACT, 16}, {VK_SUBTRACT, 8}, {VK_SUBTRACT, 4}, {VK_SUBTRACT, 2},
                 {VK_SUBTRACT, 1},  {VK_SUBTRACT, 1}, {VK_ADD, 2}};
    for (const auto& step : steps) {
        press_key(0, step.key);
        run_pass(s.state);
        EXPECT_EQ(s.state.view1.zoom, step.zoom);
        // The keys go to window 0, so image 2 keeps its own zoom.
        EXPECT_EQ(s.state.view2.zoom, 4);
    }
}

TEST(FrameLoop, CursorKeysKeepThePointOnTheImage) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    ImageView& v = s.state.view1;
    click(0, 0, 0);
    run_pass(s.state);
    // Starts in the top left corner, so the first two keys push against the border and must leave
    // the cursor at (0, 0). Each later step starts from the position before it.
    const struct {
        uint32_t key;
        int x;
        int y;
    } steps[] = {{VK_LEFT, 0, 0}, {VK_UP, 0, 0},   {VK_RIGHT, 1, 0},
                 {VK_DOWN, 1, 1}, {VK_LEFT, 0, 1}, {VK_UP, 0, 0}};
    for (const auto& step : steps) {
        press_key(0, step.key);
        run_pass(s.state);
        EXPECT_EQ(std::make_pair(v.cursor_x, v.cursor_y), std::make_pair(step.x, step.y));
    }
    // The last column is 180 (the display width 184 holds three padding columns), the last
    // row 149.
    v.cursor_x = 179;
    v.cursor_y = 148;
    const struct {
        uint32_t key;
        int x;
        int y;
    } far_steps[] = {
        {VK_RIGHT, 180, 148}, {VK_RIGHT, 180, 148}, {VK_DOWN, 180, 149}, {VK_DOWN, 180, 149}};
    for (const auto& step : far_steps) {
        press_key(0, step.key);
        run_pass(s.state);
        EXPECT_EQ(std::make_pair(v.cursor_x, v.cursor_y), std::make_pair(step.x, step.y));
    }
    EXPECT_EQ(std::make_pair(s.state.view2.cursor_x, s.state.view2.cursor_y),
              std::make_pair(75, 60));
}

TEST(FrameLoop, OneKeyPerWindowAndPassSlot0First) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    ViewerState& st = s.state;
    // Two keys wait in window 0 and one in window 1. A pass takes one key from each window, and
    // the key left over must survive until the next pass.
    press_key(0, VK_RIGHT);
    press_key(0, VK_DOWN);
    press_key(1, VK_LEFT);
    run_pass(st);
    // Down is found before right.
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(90, 76));
    EXPECT_EQ(std::make_pair(st.view2.cursor_x, st.view2.cursor_y), std::make_pair(74, 60));
    run_pass(st);
    EXPECT_EQ(std::make_pair(st.view1.cursor_x, st.view1.cursor_y), std::make_pair(91, 76));
    // Window 1 had no second key, so its cursor must not move again: a key is used up by the pass
    // that reads it.
    EXPECT_EQ(std::make_pair(st.view2.cursor_x, st.view2.cursor_y), std::make_pair(74, 60));

    // The arrow keys move a window's own cursor even while the other image is current.
    click(1, 20, 20);
    run_pass(st);
    press_key(0, VK_LEFT);
    run_pass(st);
    EXPECT_EQ(st.view1.cursor_x, 90);
    EXPECT_EQ(st.current, 2);
    EXPECT_EQ(pixels_of_colour(st.view2, COLOUR_YELLOW), cross_pixels(20, 20));
}

TEST(FrameLoop, SpaceInEitherWindowTogglesGridMode) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    // Both windows switch the same flag, so a mode turned on in one can be turned off in the
    // other.
    press_key(0, VK_SPACE);
    run_pass(s.state);
    EXPECT_TRUE(s.state.grid_mode);
    press_key(1, VK_SPACE);
    run_pass(s.state);
    EXPECT_FALSE(s.state.grid_mode);
}

TEST(FrameLoop, FanSelectsTheLineNearestTheCentreAndWraps) {
    // Epipole straight above the centre (92, 75) of image 1's display width: line 18, at 90
    // degrees, passes through the centre.
    ViewerSession s(W1, H1, W2, H2, cross_matrix(92, 15));
    ViewerState& st = s.state;
    ASSERT_EQ(st.view1.epipole_code, EPIPOLE_FINITE);
    press_key(0, VK_SPACE);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 18);
    EXPECT_FALSE(st.first_grid_pass);
    // Colours of the first pass were chosen with the old selection, line 0 (the row 15).
    EXPECT_EQ(st.view1.display[15 * 184 + 170], COLOUR_YELLOW);
    EXPECT_EQ(st.view1.display[140 * 184 + 92], COLOUR_BLUE);
    run_pass(st);
    EXPECT_EQ(st.view1.display[15 * 184 + 170], COLOUR_BLUE);
    EXPECT_EQ(st.view1.display[140 * 184 + 92], COLOUR_YELLOW);
    // The partner lines: the epipolar line of a point of a line through the epipole is the
    // same line in image 2.
    EXPECT_EQ(st.view2.display[110 * 152 + 92], COLOUR_YELLOW);
    EXPECT_EQ(st.view2.display[15 * 152 + 140], COLOUR_BLUE);

    st.selected_line = 0;
    press_key(0, VK_UP);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 35);
    press_key(1, VK_DOWN);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 0);
    EXPECT_EQ(st.view1.display[15 * 184 + 170], COLOUR_YELLOW);

    // Up and down keep the cursor tests of point mode and leave the cursor alone.
    st.view1.cursor_y = 0;
    press_key(0, VK_UP);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 0);
    EXPECT_EQ(st.view1.cursor_y, 0);
    press_key(0, VK_DOWN);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 1);
    EXPECT_EQ(st.view1.cursor_y, 0);
    st.view2.cursor_y = H2;
    press_key(1, VK_DOWN);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 1);
    // Left and right have no meaning for the line selection, so the right key still moves the
    // cursor in grid mode, from 75 to 76.
    press_key(1, VK_RIGHT);
    run_pass(st);
    EXPECT_EQ(st.view2.cursor_x, 76);
}

TEST(FrameLoop, ParallelGridAtInfinityWalksOffTheEnds) {
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    ViewerState& st = s.state;
    press_key(1, VK_SPACE);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 18);
    run_pass(st);
    // Line k is the row H/2 + (k - 18) * diagonal / 36 in both images.
    const double spacing = std::sqrt(double(W1) * W1 + double(H1) * H1) / 36.0;
    std::vector<uint8_t> expected1 = clean_image_area(st.view1);
    std::vector<uint8_t> expected2 = clean_image_area(st.view2);
    for (int k = 0; k < 36; ++k) {
        const double y = H1 / 2.0 + (k - 18) * spacing;
        const int colour = k == 18 ? COLOUR_YELLOW : COLOUR_BLUE;
        expect_line(expected1, st.view1, 0.0, 1.0, -y, colour);
        expect_line(expected2, st.view2, 0.0, 1.0, -y, colour);
    }
    EXPECT_TRUE(same_pixels(image_area(st.view1), expected1, 184));
    EXPECT_TRUE(same_pixels(image_area(st.view2), expected2, 152));
    PixelSet row75;
    // The expected row ends at column 182: the last of the 184 display columns is not part of the
    // drawn line.
    for (int x = 0; x < 183; ++x) row75.insert({x, 75});
    EXPECT_EQ(pixels_of_colour(st.view1, COLOUR_YELLOW), row75);

    st.selected_line = 0;
    press_key(0, VK_UP);
    run_pass(st);
    EXPECT_EQ(st.selected_line, -1);
    EXPECT_TRUE(pixels_of_colour(st.view1, COLOUR_YELLOW).empty());
    EXPECT_TRUE(pixels_of_colour(st.view2, COLOUR_YELLOW).empty());
    press_key(0, VK_DOWN);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 0);
    st.selected_line = 35;
    press_key(0, VK_DOWN);
    run_pass(st);
    EXPECT_EQ(st.selected_line, 36);
}

TEST(FrameLoop, HostileNumbersDrawWithoutFault) {
    // Matrices and epipoles far outside anything sensible must still give defined drawing
    // (the sanitizer build checks every conversion).
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Converting a NaN or a double outside the target range to an integer is undefined in C++. 3e9
    // is just above the 32-bit limit of 2147483647, while 1e300 can overflow to infinity when two
    // such values are multiplied.
    const double values[] = {nan, inf, -inf, 1e300, -1e300, 3e9, -3e9};
    ViewerSession s(W1, H1, W2, H2, rectified_matrix());
    ViewerState& st = s.state;
    for (double v : values) {
        SCOPED_TRACE(v);
        st.F = FundamentalMatrix{{{v, 1, v}, {-v, v, 2}, {v, -v, v}}};
        // The transpose is stored separately, so it must be rebuilt after F is overwritten; clicks
        // in image 2 take their lines from it.
        TRANSPOSE_F(st.F, st.FT);
        for (EpipoleCode code : {EPIPOLE_FINITE, EPIPOLE_INFINITE}) {
            for (ImageView* view : {&st.view1, &st.view2}) {
                view->epipole_code = code;
                view->epipole_x = v;
                view->epipole_y = -v;
            }
            // Resetting the flag makes the next grid pass choose its line afresh, and the grid is
            // set up again because the epipoles it depends on have just changed.
            st.first_grid_pass = true;
            setup_line_grid(st);
            st.grid_mode = true;
            ::testing::internal::CaptureStdout();
            run_pass(st);
            ::testing::internal::GetCapturedStdout();
            st.grid_mode = false;
            // 65535 is the largest 16-bit coordinate and far outside the image. The click at (3,
            // 4) is inside image 2, so its pass does compute and draw a line from the extreme
            // matrix.
            click(0, 65535, 65535);
            run_pass(st);
            click(1, 3, 4);
            run_pass(st);
        }
    }
    st.view1.zoom = 0;  // never reached by the keys; must not divide by zero
    run_pass(st);
}

TEST(FrameLoop, EscOrAClosedWindowEndsTheLoopWithStatus0) {
    const struct {
        const char* what;
        void (*act)();
    } cases[] = {
        {"ESC in image 1", [] { press_key(0, VK_ESCAPE); }},
        {"ESC in image 2", [] { press_key(1, VK_ESCAPE); }},
        {"close image 1", [] { movie_inject_close(0); }},
        {"close image 2", [] { movie_inject_close(1); }},
        {"quit request", [] { movie_inject_quit(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The loop closes its windows and empties the buffers, so each case needs a session of its
        // own.
        ViewerSession s(W1, H1, W2, H2, rectified_matrix());
        // The click is queued before the ending event, which lets the test see whether the last
        // pass still did its work.
        click(0, 30, 40);
        c.act();
        EXPECT_EQ(run_frame_loop(s.state), 0);
        EXPECT_TRUE(s.state.quit);
        // The pass that read the ESC was completed.
        EXPECT_TRUE(s.state.point_chosen);
        // Leaving the loop must release both display buffers and clear both window handles,
        // whichever window caused the end.
        EXPECT_TRUE(s.state.view1.display.empty());
        EXPECT_TRUE(s.state.view2.display.empty());
        EXPECT_EQ(movie_table.window[0], 0u);
        EXPECT_EQ(movie_table.window[1], 0u);
    }
}

}  // namespace
}  // namespace zembrok::testing
