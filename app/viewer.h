// The viewer: start-up and input selection, the frame loop with its controls, the epipolar
// line grid, and the information panels with their magnifiers.
//
// Each image has an ImageView: the pristine GreyImage and a DisplayBuffer of display_width x
// (H + 180) bytes (display_width = width raised to a multiple of 4, and to at least 132 so that
// the magnifier fits; also the row stride): rows 0..H-1 are the image area, rows H..H+179 the
// information panel. Every pass of the frame loop rebuilds both buffers from scratch and
// presents them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/epipolar.h"
#include "io/pgm.h"

namespace zembrok {

constexpr int PANEL_ROWS = 180;

// Palette indices of the overlays and the panel.
constexpr int COLOUR_RED = 0;
constexpr int COLOUR_YELLOW = 1;
constexpr int COLOUR_BLUE = 2;
constexpr int PANEL_BACKGROUND = 3;
constexpr int PANEL_FRAME = 140;

struct ImageView {
    GreyImage image;
    int32_t display_width = 0;
    std::vector<uint8_t> display;  // display_width x (image.height + PANEL_ROWS)
    int32_t cursor_x = 0;
    int32_t cursor_y = 0;
    int32_t zoom = 4;
    double epipole_x = 1.0;
    double epipole_y = 0.0;
    EpipoleCode epipole_code = EPIPOLE_REJECTED;
    int slot = 0;
};

struct LineGrid {
    double angle_start = 0.0;
    double angle_limit = 0.0;
    double step = 0.0;
    HomogeneousLine base;
};

struct ViewerState {
    ImageView view1;
    ImageView view2;
    FundamentalMatrix F{};
    FundamentalMatrix FT{};
    std::string matrix_name;
    bool grid_mode = false;
    bool point_chosen = false;
    int current = 1;
    HomogeneousLine point_line;
    int selected_line = 0;
    bool first_grid_pass = true;
    bool quit = false;
    LineGrid grid;
    std::vector<uint8_t> logo;  // LOGO_WIDTH x LOGO_HEIGHT grey values
};

// Start-up and input selection.
int viewer_main(const std::string& command_line);
// Everything viewer_main does before the frame loop: chooses and loads the files, computes
// the epipoles, opens both windows. Returns 0 with a filled state, or ends the process (help
// screen, fatal input errors).
int viewer_startup(const std::string& command_line, ViewerState& state);
void trim_ends(std::string& text);
// Fills tokens[1..9] (tokens is resized to 10) and returns the count, 1..9.
int get_tokens(const std::string& line, std::vector<std::string>& tokens);
// Splits at the last '/' into directory part and name (the separator belongs to neither).
void split_dir_name(const std::string& path, std::string& dir, std::string& name);
[[noreturn]] void show_help_and_exit();

// A real coordinate as an int for drawing: truncated toward zero, NaN as 0, and kept within
// +-1e9, far outside any image and far from overflow when small offsets are added.
constexpr int DRAWING_COORDINATE_LIMIT = 1000000000;
int to_drawing_coordinate(double v);
int to_drawing_coordinate(int64_t v);

// Frame loop and controls.
int run_frame_loop(ViewerState& state);
// One pass of the loop: keys, clicks, image copies, overlays, panels, presentation.
void run_pass(ViewerState& state);
void handle_window_keys(ViewerState& state, ImageView& view);

// Epipolar line grid.
void setup_line_grid(ViewerState& state);
void draw_line_grid(ViewerState& state);

// Information panel and magnifier.
void draw_info_panel(ViewerState& state);
void draw_magnifier(ImageView& view, int outside_colour);

}  // namespace zembrok
