// The viewer: start-up and input selection, the frame loop with its controls, the epipolar
// line grid, and the information panels with their magnifiers.
//
// Each image has an ImageView: the pristine GreyImage and a DisplayBuffer of display_width x
// (H + 180) bytes (display_width = width raised to a multiple of 4, and to at least 132 so that
// the magnifier fits; also the row stride): rows 0..H-1 are the image area, rows H..H+179 the
// information panel. Every pass of the frame loop rebuilds both buffers from scratch and
// presents them.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/epipolar.h"
#include "geometry/lens.h"
#include "geometry/residuals.h"
#include "geometry/two_view.h"
#include "io/colmap_model.h"
#include "io/colmap_pairs.h"
#include "io/image_file.h"
#include "io/matches.h"
#include "io/matrix_source.h"
#include "io/output_guard.h"
#include "io/pgm.h"
#include "io/residuals_file.h"
#include "raster/overlay_colours.h"
#include "raster/view_scale.h"

namespace zembrok {

constexpr int PANEL_ROWS = 180;
// The narrowest window picture (and display buffer): it still holds the magnifier and its
// frame column.
constexpr int32_t MIN_WINDOW_WIDTH = 132;

// Palette indices of the panel (the overlay colours: raster/overlay_colours.h). Its
// background is the darkest image grey, so that no overlay is taken for it.
constexpr int PANEL_BACKGROUND = FIRST_IMAGE_GREY;
constexpr int PANEL_FRAME = 140;

// What an image's window shows. Unscaled (the image and its panel fit the screen), the window
// presents the display buffer itself. Scaled, it presents its own buffer: a view_width x
// view_height view of the display buffer's image area (overlays kept), the panel laid out for
// the window's width below it, drawn at 1:1, and the panel background around them.
struct WindowPicture {
    bool scaled = false;
    int32_t width = 0;        // the presented buffer's width, also its row stride
    int32_t height = 0;       // its rows
    int32_t view_width = 0;   // the image area within it: columns and rows
    int32_t view_height = 0;  // (the panel starts at row view_height)
    int32_t origin_x = 0;     // where it stands in a window larger than the screen
    int32_t origin_y = 0;
    std::vector<uint8_t> pixels;  // width x height when scaled; unused otherwise
    std::vector<uint8_t> base;    // scaled: the reduced pristine image area, stride width
    ScaleMap map_x;               // scaled: display columns <-> view columns
    ScaleMap map_y;               // scaled: image rows <-> view rows
    // Zoomed in (mouse wheel): the image area, width x view_height, shows the image at
    // zoom_scale screen pixels per image pixel from (zoom_left, zoom_top) at its top-left
    // corner, in image edge coordinates (pixel i covers [i, i + 1)). The window then presents
    // pixels (unscaled windows too), composed from the pristine image, its overlays drawn at
    // window positions. Off: the start view (1:1, or the fitted scale), drawn as ever.
    bool zoomed = false;
    double zoom_scale = 1.0;
    double zoom_left = 0.0;
    double zoom_top = 0.0;
    // The image area as last composed (width x view_height, no overlays), the tables it was
    // composed by (per window column and row: the image column and row shown, or -1) and what
    // from: a pan by whole screen pixels moves it and composes only what came into view, a
    // pass that moved nothing copies it. Valid while zoom_from is the image's pixels.
    std::vector<uint8_t> zoom_base;
    std::vector<int32_t> zoom_columns, zoom_rows;
    std::vector<int32_t> next_columns, next_rows;  // the tables of the pass being composed
    const uint8_t* zoom_from = nullptr;
    double zoom_base_scale = 0.0, zoom_base_left = 0.0, zoom_base_top = 0.0;
    // The view last shown (zoomed or not, and where): a pass that shows another moves every
    // row of the image area, which the presentation then converts without comparing.
    bool shown_known = false, shown_zoomed = false;
    double shown_scale = 0.0, shown_left = 0.0, shown_top = 0.0;
};

struct ImageView {
    GreyImage image;  // the picture shown (as shot, or undistorted in the undistorted view)
    // With a lens, once made: the other picture of the two (undistorted, or as shot), swapped
    // with image at each switch of view. Empty otherwise.
    std::vector<uint8_t> other_pixels;
    int32_t display_width = 0;
    // display_width x (image.height + PANEL_ROWS); a scaled view keeps only the image rows
    // its magnifier reads: display_rows of them from display_top, no panel rows, and of them
    // only the columns [display_left, display_right) hold the image and its overlays.
    std::vector<uint8_t> display;
    int32_t display_top = 0;
    int32_t display_left = 0, display_right = 0;
    // The columns [touched_lo, touched_hi) of each image row of a whole display buffer that
    // overlays drew since the image was copied in: the next pass copies back only those.
    std::vector<int32_t> touched_lo, touched_hi;
    int32_t touched_top = 0, touched_end = 0;  // the rows holding any
    // Overlays that touch many rows (a grid) are cheaper undone by a whole copy: rows left to
    // mark before the next pass copies the whole image instead.
    int64_t touched_budget = 0;
    int64_t touched_wanted = 0;  // rows this pass's overlays asked to mark, marked or not
    // What the display buffer was last wholly copied from and into; a change copies it all.
    const uint8_t* copied_from = nullptr;
    const uint8_t* copied_into = nullptr;
    WindowPicture window;
    int32_t cursor_x = 0;  // the point's whole pixel: the magnifier's centre
    int32_t cursor_y = 0;
    // The point's exact position; it refines the cursor only while it rounds to it (code that
    // sets the cursor alone moves the point to it): see point_x_of.
    double point_x = 0.0;
    double point_y = 0.0;
    int32_t zoom = 4;
    double epipole_x = 1.0;
    double epipole_y = 0.0;
    EpipoleCode epipole_code = EPIPOLE_REJECTED;
    int slot = 0;
    std::string name;  // the image's name as given
};

struct LineGrid {
    double angle_start = 0.0;
    double angle_limit = 0.0;
    double step = 0.0;
    HomogeneousLine base;
};

// How the matrix read from the file is used: transposed or not, and the pixel origin it was
// written for (0: the centre of the top-left pixel is (0, 0), as ours; 0.5; 1).
struct MatrixConventions {
    bool transpose = false;
    double origin = 0.0;
};

struct UndistortedPictures {
    std::vector<uint8_t> picture1, picture2;
};

// What the viewer keeps of the lenses. in_use: either lens is not the identity; without it
// nothing below is used and every path is the pinhole one.
struct LensView {
    bool in_use = false;
    bool undistorted = false;  // the undistorted view is shown (U, --undistort)
    LensField field1, field2;  // made once, from the image sizes
    // The matches undistorted, beside state.matches (which are as shot and drawn): the ones
    // measured. Empty without a lens.
    std::vector<Match> measured;
    EpipolarCurve curve;  // reused by every curve of a pass
    // Each point as the last switch of view left it and where it came from: switched back
    // unmoved, it returns exactly there (no rounding, nor a point held at the border).
    struct Carried {
        bool valid = false;
        double x = 0, y = 0, from_x = 0, from_y = 0;
    } carried1, carried2;
    // The undistorted pictures of both cameras, made in the background from start-up until
    // the first switch of view takes them (into each view's other_pixels).
    std::future<UndistortedPictures> making;
};

// A picture of the model walk: decoding on a thread of its own, decoded ahead, or the image a
// window showed before (kept for a step back). The thread writes result, then sets done;
// result is read only after join.
struct WalkPicture {
    uint32_t image = 0;  // index into the model's images
    std::atomic<bool> done{false};
    ImageResult result;  // overlay greys already raised
    std::thread thread;
    WalkPicture() = default;
    WalkPicture(const WalkPicture&) = delete;
    WalkPicture& operator=(const WalkPicture&) = delete;
    ~WalkPicture() {
        if (thread.joinable()) thread.join();
    }
};

// The pairs of a whole model, walked with PageDown / PageUp (image 2) and the same with
// shift (image 1). The pair asked for becomes the pair shown once both its pictures are
// decoded; until then the windows keep the old ones.
struct ModelWalk {
    bool active = false;
    ColmapModel model;
    std::vector<Lens> lenses;   // model_lenses(model)
    std::string images_folder;  // the model's image names are relative to it
    bool model_matches = true;  // false: --matches FILE was given and stays
    // Of each model match of the pair shown: its 3D point (index into the model's points)
    // and its 2D points, for the residuals file.
    std::vector<int32_t> match_point3d;
    std::vector<MatchPoints> match_point2d;
    uint32_t shown[2] = {0, 0};  // model images of image 1 and image 2
    uint32_t wanted[2] = {0, 0};
    // The way each image last stepped (1 PageDown, -1 PageUp): a picture that cannot be shown
    // is stepped over that way.
    int direction[2] = {1, 1};
    bool plan = true;  // the pictures to decode ahead are to be looked at again
    std::vector<std::unique_ptr<WalkPicture>> pictures;
};

// At most this many pictures are held or decoding for the walk, this many of them decoding
// ahead at once (the pictures asked for always start).
constexpr size_t WALK_PICTURES = 6;
constexpr size_t WALK_DECODING_AHEAD = 2;

struct ViewerState {
    ImageView view1;
    ImageView view2;
    FundamentalMatrix F{};   // the matrix in use: F_read after the conventions
    FundamentalMatrix FT{};  // its transpose
    FundamentalMatrix F_read{};
    bool matrix_read = true;  // false: no reader took the file, no epipolar lines are drawn
    MatrixConventions conventions;
    std::string matrix_name;
    std::string start_directory;  // where zembrok was started: saved pictures go there
    // A partner point for the chosen one: the cursor of the other image, while partner is on.
    bool partner = false;
    // The pair last printed: printed again whenever it (or the matrix in use) changes.
    struct PrintedPair {
        bool valid = false;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    } printed_pair;
    // Point matches inside both images, their overlay colours under the matrix in use.
    std::vector<Match> matches;
    // Each match's number: the file's index column where it has one, else its row counted
    // from 0; the printed lines, the residuals file and the steps all name it so.
    std::vector<size_t> match_rows;
    MatchesOrder matches_order;  // the column order they were read in
    std::vector<uint8_t> match_colours;
    std::vector<double> residual_scratch;
    size_t matches_read = 0;          // the matches the file(s) held
    std::vector<size_t> match_order;  // the matches by residual, worst first (no line last)
    std::vector<size_t> match_rank;   // each match's place in match_order
    int64_t match_step = -1;          // the place in match_order last chosen; -1: none
    bool show_matches = false;
    bool show_displacements = false;  // matches as segments to their partners' positions
    // The calibrated cameras behind F_read when the file gave them (R, T), as read.
    TwoViewPose pose;
    bool pose_inverted = false;         // F_read comes from the pose read the other way round
    std::string residuals_path;         // rewritten at start-up and after each T or O; empty: none
    RunInputs inputs;                   // the files read at start-up: no output may replace one
    bool help_open = false;             // the help picture in its own window (slot 2)
    std::vector<uint8_t> help_picture;  // the help picture with the viewer's heading
    // The image windows as opened: the help window opens to the right of them.
    int32_t windows_right = 0;
    int32_t windows_top = 0;
    bool grid_mode = false;
    bool point_chosen = false;
    int current = 1;
    HomogeneousLine point_line;
    int selected_line = 0;
    bool first_grid_pass = true;
    bool quit = false;
    uint64_t passes = 0;  // passes run, for tests and benchmarks
    LineGrid grid;
    std::vector<uint8_t> logo;  // LOGO_WIDTH x LOGO_HEIGHT grey values
    ModelWalk walk;
    // The cameras' lenses. F relates their undistorted (pinhole) frames; with a lens in use
    // every number is measured there.
    LensView lenses;
};

// Image 1 and image 2 are numbered 1 and 2 everywhere, as current counts them.
inline ImageView& view_of(ViewerState& state, int image) {
    return image == 1 ? state.view1 : state.view2;
}
inline const ImageView& view_of(const ViewerState& state, int image) {
    return image == 1 ? state.view1 : state.view2;
}
inline int image_of(const ViewerState& state, const ImageView& view) {
    return &view == &state.view1 ? 1 : 2;
}
constexpr int other_image(int image) {
    return image == 1 ? 2 : 1;
}
// The colour of an image's chosen point, and of its line across the other image.
constexpr int point_colour(int image) {
    return image == 1 ? COLOUR_RED : COLOUR_YELLOW;
}

// Start-up and input selection.

// A configuration file longer than this is not read.
constexpr size_t MAX_CONFIGURATION_BYTES = size_t{1} << 20;
// A matrix whose smallest singular value exceeds this share of its largest is far from rank 2.
constexpr double RANK_TWO_LIMIT = 1e-6;

// What the command line asks for once its options are taken out.
struct StartupRequest {
    std::vector<std::string> words;  // the words that are not options, as the shell passed them
    std::string command_line;        // those words joined by single blanks
    MatrixConventions conventions;
    std::string matches_path;   // the first --matches
    std::string matches_path2;  // a second --matches: the first holds image 1's points
    std::string mask_path;
    MatchesOrder matches_order;
    bool matches_order_given = false;  // --matches-order: it overrides a header's order
    std::string residuals_path;
    bool invert_pose = false;
    MatrixOptions matrix_options;  // --lens
    OrientationMode orientation = OrientationMode::as_stored;
    bool no_window = false;
    bool undistort = false;  // start in the undistorted view
    double max_rms = -1.0;   // with no_window: status 3 above it; negative: none
    // A whole COLMAP model (--model), its images (--images), and its report of all pairs.
    std::string model_path;
    std::string images_path;
    bool report = false;
    bool report_csv = false;
    uint64_t shard_index = 0, shard_count = 1;
    bool shard_given = false, report_format_given = false;
    bool point_given = false;  // --point X,Y: image 1's point
    double point_x = 0, point_y = 0;
    bool partner_given = false;  // --partner X,Y: its partner in image 2
    double partner_x = 0, partner_y = 0;
    bool help = false;
    bool version = false;
};

// The command line as one string: its words are the blank-separated words of the line.
int viewer_main(const std::string& command_line);
// The arguments as the shell passed them: options (words beginning with "--") first.
int viewer_main(const std::vector<std::string>& args);
// Takes the options out of the arguments into request. Returns -1 to go on, or the exit
// status to end with: 0 after --help or --version (printed), 2 after a bad option (a line
// says which).
int parse_options(const std::vector<std::string>& args, StartupRequest& request);
// Everything viewer_main does before the frame loop: chooses and loads the files, computes
// the epipoles, opens both windows. Returns 0 with a filled state, or ends the process (help
// screen, fatal input errors; status 2 when --residuals names one of the inputs). With
// request.no_window it opens no window and returns the exit status instead: 0, 1 when the
// residuals file could not be written, 2 when it names an input, 3 when the RMS under the
// matrix in use is above request.max_rms, 4 when nothing could be measured (no matrix read,
// or matches asked for and none usable).
int viewer_startup(const std::string& command_line, ViewerState& state);
int viewer_startup(const StartupRequest& request, ViewerState& state);
// The pair a --model request shows: the names (the model's), their image files, the model
// folder as the matrix word, and the model's matches of the pair (our pixel convention).
struct ModelPairChoice {
    std::string name1, name2, path1, path2, folder;
    std::vector<Match> matches;
    std::vector<int32_t> match_point3d;  // the 3D point of each match (model_matches)
    std::vector<MatchPoints> match_point2d;
    ColmapModel model;         // kept for the walk through its pairs
    std::vector<Lens> lenses;  // model_lenses(model)
    uint32_t image1 = 0, image2 = 0;
    std::string images_folder;
};
// Locates and loads the model, prints its cameras (with warnings), picks the pair (the words:
// none for the pair sharing most points, one for that image and its best partner, two for
// that pair) and prints its figures. False when it cannot (a line said why).
bool choose_model_pair(const StartupRequest& request, ModelPairChoice& choice);
// The walk through a model's pairs. step_pair replaces image (1 or 2) by the next (step 1) or
// previous (-1) partner of the other image; without a model it says how to get one.
void step_pair(ViewerState& state, int image, int step);
// Each pass: takes finished decodings, shows the pair asked for once its pictures are all
// there, and starts the decodings ahead (next and previous partners both ways).
void advance_walk(ViewerState& state);
// With the model's own matches of the pair in use: the residuals file's columns naming each
// match's 3D point (its id) and its 2D point in each image; an empty header otherwise.
ExtraColumns model_match_columns(const ModelWalk& walk);
// A pair of the model into the windows: pictures, titles, F, epipoles, grid, matches (and the
// residuals file rewritten for them), and its line with its warnings. The chosen point and
// partner are dropped.
void show_model_pair(ViewerState& state, ImageResult picture1, ImageResult picture2);
// The scale a view's window shows its image at (1 unscaled).
double window_scale(const ImageView& view);
// After its image was replaced: the view's window at that scale, reduced to fit room_width x
// room_height (0: no limit), never enlarged past 1:1.
void refit_window(ImageView& view, double scale, int32_t room_width, int32_t room_height);
// zembrok --report: the figures of every pair of the model, no window. Returns the exit
// status.
int run_model_report(const StartupRequest& request);
// Makes F and FT from F_read under the conventions, and recomputes both epipoles and the
// grid. Returns the singular values behind a rejected epipole (else image 2's).
SingularValues apply_conventions(ViewerState& state);
// The matrix read from the file under conventions: its origin converted to ours, then
// transposed if asked.
FundamentalMatrix matrix_in_use(const FundamentalMatrix& read, const MatrixConventions& c);
// "F transposed, origin 1", or empty for the matrix as read.
std::string describe_conventions(const MatrixConventions& conventions);
// "image <name>", followed by the conventions in brackets when they are not the default.
std::string window_title(const ViewerState& state, const std::string& name);
void trim_ends(std::string& text);
// Fills tokens[1..9] (tokens is resized to 10) and returns the count, 1..9.
int get_tokens(const std::string& line, std::vector<std::string>& tokens);
// Splits at the last '/' into directory part and name (the separator belongs to neither).
void split_dir_name(const std::string& path, std::string& dir, std::string& name);
[[noreturn]] void show_help_and_exit();
// Raises every pixel below the darkest image grey to it, so that no image pixel reads as an
// overlay colour: for a picture decoded without a display buffer of its own.
void raise_to_image_greys(std::vector<uint8_t>& pixels);
// With ZEMBROK_TRACE_STARTUP=1 in the environment: "startup-trace: <event> at <s> s", the wall
// clock time of the event: "first picture" (a reduced decode shown), "windows open" (scaled
// views open before their pictures, without a reduced decode), "full resolution" (the first
// full pass).
void trace_startup(const char* event);

// A real coordinate as an int for drawing: truncated toward zero, NaN as 0, and kept within
// +-1e9, far outside any image and far from overflow when small offsets are added.
constexpr int DRAWING_COORDINATE_LIMIT = 1000000000;
int to_drawing_coordinate(double v);
int to_drawing_coordinate(int64_t v);

// Window pictures (scaled views).
struct WindowPlacement {
    int32_t x1 = 0, y1 = 0;  // image 1's window
    int32_t x2 = 0, y2 = 0;  // image 2's window
};
// Fits both windows on the usable screen area: pairs that fit keep today's windows (unscaled,
// at (0, 0) and beside it); larger ones get scaled views (a line is printed for each).
// True when a view was scaled.
bool plan_windows(ViewerState& state, int32_t usable_x, int32_t usable_y, int32_t usable_width,
                  int32_t usable_height, WindowPlacement& placement, bool report = true);
// The line of each scaled view, as plan_windows prints them.
void report_scaled_views(const ViewerState& state);
// Lays a view's window out for a client area: unscaled when it is the display buffer's size.
void layout_window(ImageView& view, int32_t client_width, int32_t client_height);
// A scaled window's cached reduction made again from the pristine image (after a layout, or
// after the picture it shows changed).
void reduce_window_base(ImageView& view);
// Follows a window resized to a client area: the picture is laid out for it, but no larger
// than the screen (nor than the display buffer's own size), centred in a larger window.
void fit_window(ImageView& view, int32_t client_width, int32_t client_height);
// The buffer a view's window presents: the display buffer itself, or the scaled picture.
uint8_t* window_pixels(ImageView& view);
// A window position as a full-resolution pixel of the display buffer (panel rows at 1:1).
int32_t window_to_image_x(const ImageView& view, int32_t x);
int32_t window_to_image_y(const ImageView& view, int32_t y);
// The one mapping of a click: the image position under window position (wx, wy) to the
// resolution of the view (whole pixels at the start view and below 1:1, the centre of the
// screen pixel when zoomed in), kept within 0..width-1 x 0..height-1. False outside the
// image (padding columns, the panel, beside a scaled or panned image).
bool window_to_image(const ImageView& view, int32_t wx, int32_t wy, double& x, double& y);
// Where an image position sits in the window (pixel centres at whole numbers).
void image_to_window(const ImageView& view, double x, double y, double& wx, double& wy);
// The image edge coordinates a zoomed view is shown from: its zoom origin, enlarged moved to
// the nearest screen pixel's edge (by less than half a screen pixel, which leaves the picture
// as it was), so that each screen pixel shows one image pixel and a click, the centre of a
// screen pixel, is the centre of what that screen pixel shows.
void zoom_origin(const ImageView& view, double& left, double& top);
// The start view's scale: 1, or the fitted scale of a scaled view.
double start_scale(const ImageView& view);
// Wheel notches at window position (wx, wy): zooms in (steps > 0) or out through the powers
// of two above the start scale up to MAX_VIEW_SCALE, keeping the image position under the
// pointer; out to the start scale gives the start view back.
constexpr double MAX_VIEW_SCALE = 32.0;
void zoom_window(ImageView& view, int steps, int32_t wx, int32_t wy);
// Drags the zoomed image by (dx, dy) screen pixels; nothing at the start view.
void pan_window(ImageView& view, int32_t dx, int32_t dy);
// Centres a zoomed view on an image position; nothing at the start view.
void centre_window_on(ImageView& view, double x, double y);
// Z: the start view.
void reset_window_zoom(ImageView& view);
// A scaled start view's image area from the cached reduction (before its overlays are drawn).
void compose_scaled_window(ImageView& view);
// After the overlays: a scaled start view's columns beside the image back to the background.
void compose_window(ImageView& view);
// The rows of the image area that moved since the window last showed its picture (all of them
// when the view zoomed or panned, none otherwise), for movie_show8; notes the view as shown.
int32_t rows_moved_since_shown(ImageView& view);
// A zoomed window's image area from the pristine image (before its overlays are drawn).
void compose_zoomed_window(ImageView& view);

// Overlays. Each draws into the display buffer at full resolution (as the magnifier reads
// it; only its band of rows in a scaled view) and, when the window presents a picture of its
// own (scaled or zoomed), into it at window positions with widths in screen pixels. Arms are
// in pixels of the target.
void overlay_cross(ImageView& view, double x, double y, int arm, int colour);
// The same as an x: the shape of a match.
void overlay_diagonal_cross(ImageView& view, double x, double y, int arm, int colour);
void overlay_line(ImageView& view, double a, double b, double c, int colour);
void overlay_segment(ImageView& view, double x0, double y0, double x1, double y1, int colour);
// A chord of a curve: at full resolution the pixel nearest to it in each column (row) it
// spans, within half a pixel of it; in a window picture as overlay_segment draws it.
void overlay_chord(ImageView& view, double x0, double y0, double x1, double y1, int colour);

// The exact position of a view's point (see point_x).
double point_x_of(const ImageView& view);
double point_y_of(const ImageView& view);
// Puts the point at (x, y), kept inside the image, with the cursor at its whole pixel.
void set_point(ImageView& view, double x, double y);
// "412" for whole coordinates, "412.25" otherwise (a pair is printed alike: "(412,230)" or
// "(412.25,230.50)").
std::string format_position(double x, double y);

// Frame loop and controls.
int run_frame_loop(ViewerState& state);
// One pass of the loop: keys, clicks, image copies, overlays, panels, presentation.
void run_pass(ViewerState& state);
void handle_window_keys(ViewerState& state, ImageView& view);
// Makes the window layer count every press of the keys that act once (T, O, M, S, help).
void count_act_once_presses(const ViewerState& state);
// The pristine image into the display buffer's image area: a whole buffer gets back the
// pixels the last overlays touched (all of them after a new image or buffer), a scaled
// view's band the rows around the cursor.
void copy_image(ImageView& view);
// The next copy_image copies the whole image (after the pristine image changed in place).
void recopy_image(ImageView& view);
// The rows and columns a scaled view keeps at full resolution: the magnifier's reach either
// side of the cursor.
constexpr int32_t MAGNIFIER_REACH = 66;
constexpr int32_t DISPLAY_BAND_ROWS = 2 * MAGNIFIER_REACH + 1;
// Whether the display buffer holds only a band of rows (scaled views), and how many image
// rows it holds.
bool display_is_band(const ImageView& view);
int32_t display_rows(const ImageView& view);
// The buffer sized for the view's layout; false when it could not be.
bool size_display(ImageView& view);
// The buffer is complete for its layout.
bool display_ready(const ImageView& view);
// The epipole crosses, matches and grid or point mode of a pass.
void draw_overlays(ViewerState& state);
// A scaled view's image and overlays at full resolution, as a 1:1 window would show its
// image area (display_width x height): for Shift+S.
std::vector<uint8_t> full_resolution_area(ViewerState& state, ImageView& view);
// A cross of two strokes of arm pixels each side of (x, y), clipped to the image area.
void draw_cross(ImageView& view, int x, int y, int arm, int colour);
// An x of two diagonal strokes, arm pixels each way from (x, y): a match, never a point.
void draw_diagonal_cross(ImageView& view, int x, int y, int arm, int colour);

// Controls beyond point and grid mode.
void toggle_transpose(ViewerState& state);  // T
void cycle_origin(ViewerState& state);      // O: 0, 0.5, 1
// After a change of the conventions: epipoles, grid, titles, and a line saying what is used.
void conventions_changed(ViewerState& state);
// Reads the matches file (a line for what cannot be read or lies outside), colours them and
// prints their residual summary under the matrix in use and its alternatives.
// A line says how the file(s) were read, another how many the mask keeps; a warning when many
// lie outside the images but would lie inside, and fit, read as (row, col).
void load_matches(ViewerState& state, const std::string& path);
// The same for matches from elsewhere (source names them in messages; each is its row).
void use_matches(ViewerState& state, std::vector<Match> all, const std::string& source);
// Keeps the matches inside both images, with their numbers (MatchesReading::rows), and prints their
// summary; printable_source names them in messages.
void use_matches(ViewerState& state, std::vector<Match> all, std::vector<size_t> rows,
                 const std::string& printable_source, bool several_sources);
void load_matches(ViewerState& state, const MatchesInput& input);
// Writes state.residuals_path (when set) under the matrix in use, with a line saying so; false
// when it could not be written (a line says why).
bool write_residuals(ViewerState& state);
// The matches inside both images in use, coloured, without a line; returns how many lay
// outside.
size_t set_matches(ViewerState& state, std::vector<Match> all);
// The overlay colours of the matches under the matrix in use.
void recolour_matches(ViewerState& state);
// The summary line under the matrix in use; with_alternatives: also under F^T, the other
// origins and the inverted pose, with a warning when one of them fits clearly better (for
// F^T, the image patches decide between a transposed F and swapped columns).
void report_matches(ViewerState& state, bool with_alternatives);
void toggle_matches(ViewerState& state);  // M: crosses, displacements, hidden
void draw_matches(ViewerState& state);
// A left click at window position (wx, wy) while the matches are shown: chooses the match
// with an end within MATCH_PICK_RADIUS screen pixels (the nearest). True when one was chosen.
constexpr double MATCH_PICK_RADIUS = 4.0;
bool pick_match(ViewerState& state, ImageView& view, int32_t wx, int32_t wy);
// ] and [: the next or previous match in order of residual, worst first.
void step_match(ViewerState& state, int direction);
// A right click (or shift + left click) in the image that does not hold the chosen point.
void place_partner(ViewerState& state, ImageView& view, double x, double y);
// Prints the pair's distances when the chosen point or its partner moved since last printed.
void report_pair_if_changed(ViewerState& state);
void save_windows(ViewerState& state);  // S, Ctrl+S: the windows as shown
// Shift+S: both images at full resolution with their overlays, each panel below its image.
void save_full_resolution(ViewerState& state);
void open_help_window(ViewerState& state);  // H, ?, F1
// Closes the help window after a key or a close in it.
void poll_help_window(ViewerState& state);

// Lenses: F relates the cameras' undistorted frames; positions and lines are measured there.
// Takes the lenses once both images are loaded (and before the windows are laid out): their
// fields, and the undistorted pictures started in the background; undistorted starts in the
// undistorted view; without pictures (no window) none are made. Without a lens (both
// identity) nothing changes but a line for undistorted.
void setup_lenses(ViewerState& state, const Lens& lens1, const Lens& lens2, bool undistorted,
                  bool pictures = true);
// A lens in use and the pictures as shot shown: lines are drawn as curves.
bool curves_in_use(const ViewerState& state);
// A position of the picture an image's window shows, in the frame F relates: undistorted on a
// picture as shot, as it is otherwise. False when it has no undistorted point.
bool measured_position(const ViewerState& state, int image, double x, double y, double& u,
                       double& v);
// The distances of the pair of cursors (the chosen point and its partner), measured so.
PairDistances measured_pair(const ViewerState& state);
// A match as shot, undistorted (itself without a lens). False when an end has no undistorted
// point.
bool measure_match(const ViewerState& state, const Match& m, Match& out);
// What the matches are measured by: lenses.measured with a lens in use, else the matches.
const std::vector<Match>& measured_matches(const ViewerState& state);
// A line of the measured frame across a view's image area: straight, or as its curve through
// the camera's lens on a picture as shot.
void draw_epipolar(ViewerState& state, ImageView& view, const HomogeneousLine& line, int colour);
// Where a finite epipole falls in the picture shown; false when it falls nowhere.
bool epipole_shown_at(const ViewerState& state, const ImageView& view, double& x, double& y);
// U: the pictures as shot or undistorted in both windows, points carried over.
void toggle_undistorted_view(ViewerState& state);
// Before other pictures replace the pair (a walked model): the pictures as shot, no lens, until
// setup_lenses takes the new pair's.
void drop_lenses(ViewerState& state);

// Epipolar line grid.
void setup_line_grid(ViewerState& state);
void draw_line_grid(ViewerState& state);

// Information panel and magnifier. Both draw into the window picture (the display buffer
// itself when unscaled); the magnifier samples the display buffer at full resolution.
void draw_info_panel(ViewerState& state);
void draw_magnifier(ImageView& view, int outside_colour);

}  // namespace zembrok
