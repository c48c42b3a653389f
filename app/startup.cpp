// Start-up: the working directory, the words of the command line, the choice of the three
// input files (command line or zembrok.cfg), loading of both images and the matrix, the
// epipoles, the help screen, and the two image windows.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "geometry/epipolar.h"
#include "geometry/svd.h"
#include "io/fmatrix.h"
#include "io/pgm.h"
#include "io/pictures.h"
#include "io/rle.h"
#include "window/movie.h"

namespace zembrok {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_trimmed(char c) {
    return c == ' ' || c == '"';
}

// The narrowest display buffer that still holds the magnifier and its frame column.
constexpr int32_t MIN_DISPLAY_WIDTH = 132;

struct ChosenFiles {
    std::string image1;
    std::string matrix;
    std::string image2;
};

// Changes to the directory part of the trimmed command line (up to and including its last
// '/'). Returns that directory when the change succeeded, else an empty string.
std::string change_working_directory(const std::string& command_line) {
    std::string copy = command_line;
    trim_ends(copy);
    const std::string::size_type slash = copy.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string dir = copy.substr(0, slash + 1);
    if (chdir(dir.c_str()) != 0) return std::string();
    return dir;
}

// The "%s %s %s" scan of one configuration line: up to three whitespace-separated words.
int scan_three_words(const std::string& line, ChosenFiles& files) {
    std::string* fields[3] = {&files.image1, &files.matrix, &files.image2};
    int count = 0;
    std::string::size_type pos = 0;
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (count < 3) {
        while (pos < line.size() && space(line[pos])) ++pos;
        if (pos >= line.size()) break;
        const std::string::size_type start = pos;
        while (pos < line.size() && !space(line[pos])) ++pos;
        *fields[count] = line.substr(start, pos - start);
        ++count;
    }
    return count;
}

// True when the configuration file names three files.
bool read_configuration(const std::string& path, ChosenFiles& files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool any_line = false;
    int count = 0;
    while (std::getline(in, line)) {
        any_line = true;
        if (!line.empty() && line[0] == '/') continue;
        count = scan_three_words(line, files);
    }
    return any_line && count == 3;
}

// Chooses the three names from the words, or from the configuration file; false when
// neither yields three.
bool choose_files(const std::string& command_line, const std::string& changed_to,
                  ChosenFiles& files) {
    std::vector<std::string> tokens;
    const int count = get_tokens(command_line, tokens);
    if (count >= 3 && count <= 5) {
        files.image1 = tokens[1];
        files.matrix = tokens[2];
        files.image2 = tokens[3];
        return true;
    }
    std::string dir;
    std::string name;
    split_dir_name(tokens[1], dir, name);
    std::string path = "zembrok.cfg";
    // A relative directory we have just moved into is the current directory now.
    const bool moved_into_it = !dir.empty() && dir[0] != '/' && changed_to == dir + "/";
    if (!dir.empty() && !moved_into_it) path = dir + "/zembrok.cfg";
    return read_configuration(path, files);
}

// Loads one image into its view. False when the image cannot be shown (not loaded, or no
// display buffer); the message has been printed.
bool load_image(const std::string& name, ImageView& view, int which) {
    int32_t width = 0;
    int32_t height = 0;
    std::optional<std::vector<uint8_t>> pixels = READ_PGM(name, &width, &height);
    bool ok = true;
    if (!pixels) {
        std::printf("Couldn't load <%s>\n", name.c_str());
        ok = false;
        width = 0;
        height = 0;
        pixels.emplace();
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    view.image.width = width;
    view.image.height = height;
    view.image.pixels = std::move(*pixels);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // A short block would be a reader fault; never read past it.
    if (view.image.pixels.size() != count) view.image.pixels.resize(count, 3);
    for (uint8_t& p : view.image.pixels) {
        if (p < 3) p = 3;
    }

    int64_t display_width = (static_cast<int64_t>(width) + 3) / 4 * 4;
    if (display_width < MIN_DISPLAY_WIDTH) display_width = MIN_DISPLAY_WIDTH;
    const int64_t rows = static_cast<int64_t>(height) + PANEL_ROWS;
    bool allocated = false;
    if (display_width <= INT32_MAX && rows <= INT32_MAX) {
        try {
            view.display.assign(static_cast<size_t>(display_width) * static_cast<size_t>(rows),
                                PANEL_BACKGROUND);
            allocated = true;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    if (!allocated) {
        std::printf("Couldn't malloc image%d\n", which);
        ok = false;
        view.display_width = 0;
    } else {
        view.display_width = static_cast<int32_t>(display_width);
    }
    view.cursor_x = width / 2;
    view.cursor_y = height / 2;
    view.zoom = 4;
    return ok;
}

// One warning for a matrix without an epipole, with the singular value that decided it.
void warn_no_epipole(const std::string& matrix_name, const FundamentalMatrix& M) {
    std::vector<double> one_based(13, 0.0);
    F_TO_ONEBASED(M, one_based);
    std::vector<double> null_vector(4, 0.0);
    double sv = 0.0;
    if (NULL_VECTOR(one_based, 3, null_vector, sv) != 0) return;
    std::printf("WARNING: <%s> has no epipole: smallest singular value %g is not below 1e-8\n",
                matrix_name.c_str(), sv);
}

}  // namespace

void trim_ends(std::string& text) {
    std::string::size_type end = text.size();
    while (end > 0 && is_trimmed(text[end - 1])) --end;
    std::string::size_type start = 0;
    while (start + 1 < end && is_trimmed(text[start])) ++start;
    text = text.substr(start, end - start);
}

int get_tokens(const std::string& line, std::vector<std::string>& tokens) {
    tokens.assign(10, std::string());
    const std::string::size_type n = line.size();
    std::string::size_type pos = 0;
    for (int t = 1; t <= 8; ++t) {
        while (pos < n && is_blank(line[pos])) ++pos;
        const std::string::size_type start = pos;
        while (pos < n && !is_blank(line[pos])) ++pos;
        tokens[t] = line.substr(start, pos - start);
        if (pos >= n) return t;
        while (pos < n && is_blank(line[pos])) ++pos;
        if (pos >= n) return t;
    }
    tokens[9] = line.substr(pos);
    return 9;
}

void split_dir_name(const std::string& path, std::string& dir, std::string& name) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        name = path;
        return;
    }
    dir = path.substr(0, slash);
    name = path.substr(slash + 1);
}

void show_help_and_exit() {
    build_help_picture();
    movie_open(0, help_width, help_height, 0, 0, "Help");
    movie_show24(0, help_pixels.data());
    while (movie_key_hit(0) == 0) movie_wait_event(50);
    movie_close(0);
    std::exit(1);
}

int viewer_startup(const std::string& command_line, ViewerState& state) {
    const std::string changed_to = change_working_directory(command_line);
    ChosenFiles files;
    if (!choose_files(command_line, changed_to, files)) show_help_and_exit();
    state.matrix_name = files.matrix;

    bool images_ok = load_image(files.image1, state.view1, 1);
    state.view1.slot = 0;

    state.F = FundamentalMatrix{};
    if (read_fundamental_matrix(files.matrix, state.F) != 0) {
        std::printf("Error: Reading fundamental matrix line 1\n");
    }
    TRANSPOSE_F(state.F, state.FT);
    SVD_SETUP(3);
    // A rejected matrix keeps this direction and takes the at-infinity road.
    state.view1.epipole_x = 1.0;
    state.view1.epipole_y = 0.0;
    state.view2.epipole_x = 1.0;
    state.view2.epipole_y = 0.0;
    state.view1.epipole_code = EPIPOLE(state.F, state.view1.epipole_x, state.view1.epipole_y);
    state.view2.epipole_code = EPIPOLE(state.FT, state.view2.epipole_x, state.view2.epipole_y);
    if (state.view1.epipole_code == EPIPOLE_REJECTED) {
        warn_no_epipole(files.matrix, state.F);
    } else if (state.view2.epipole_code == EPIPOLE_REJECTED) {
        warn_no_epipole(files.matrix, state.FT);
    }

    setup_line_grid(state);

    images_ok = load_image(files.image2, state.view2, 2) && images_ok;
    state.view2.slot = 1;
    std::printf("u2,v2=%d,%d\n", state.view2.cursor_x, state.view2.cursor_y);
    if (!images_ok) std::exit(1);

    try {
        state.logo.assign(LOGO_SIZE, 0);
    } catch (const std::bad_alloc&) {
        std::printf("ERROR mallocing decompressed image\n");
        std::exit(1);
    }
    rle_decompress(logo_rle, logo_rle_size, state.logo.data(), LOGO_SIZE);

    const ImageView& v1 = state.view1;
    const ImageView& v2 = state.view2;
    movie_open(0, v1.display_width, v1.image.height + PANEL_ROWS, 0, 0,
               "image <" + files.image1 + ">");
    movie_open(1, v2.display_width, v2.image.height + PANEL_ROWS, v1.display_width, 0,
               "image <" + files.image2 + ">");
    movie_set_palette_entry_all(COLOUR_RED, 255, 40, 40);
    movie_set_palette_entry_all(COLOUR_YELLOW, 255, 255, 40);
    movie_set_palette_entry_all(COLOUR_BLUE, 40, 40, 255);

    state.grid_mode = false;
    state.point_chosen = false;
    state.current = 1;
    state.quit = false;
    state.first_grid_pass = true;
    state.selected_line = 0;
    return 0;
}

int viewer_main(const std::string& command_line) {
    ViewerState state;
    viewer_startup(command_line, state);
    return run_frame_loop(state);
}

}  // namespace zembrok
