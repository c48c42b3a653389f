// The real zembrok under a private X server, as a user meets it: real files, real windows,
// real X input events (xdotool, through the XTEST extension), and the pixels the X server
// holds for each window (xwd). The image areas are compared pixel for pixel with the picture
// the viewer must show: the image (values below 3 raised to 3) and its overlays drawn with the
// raster routines, in the order and colours of the viewer's pass.
//
// Needs Xvfb, xdotool and xwd; without them every test reports itself skipped. Closing a window
// the way a window manager's close button does (a WM_DELETE_WINDOW client message) needs a few
// lines of Xlib: xdotool's windowclose destroys the window instead, which no user can do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer.h"
#include "close_request.h"
#include "colmap_writer.h"
#include "geometry/epipolar.h"
#include "geometry/svd.h"
#include "geometry/two_view.h"
#include "io/fmatrix.h"
#include "io/image_file.h"
#include "io/pgm.h"
#include "io/pictures.h"
#include "raster/font.h"
#include "raster/overlay_colours.h"
#include "raster/raster.h"
#include "test_support.h"
#include "xtest_support.h"

namespace zembrok {
namespace {

using e2e::have_program;
using e2e::kill_process;
using e2e::Process;
using e2e::read_file;
using e2e::spawn;
using e2e::wait_exit;
using test_support::line_distance;
using test_support::TempDir;

// ---- What a window shows ------------------------------------------------------------------

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Capture {
    int width = 0;
    int height = 0;
    int x = 0;  // window position
    int y = 0;
    std::vector<Rgb> pixels;
    Rgb at(int px, int py) const { return pixels[static_cast<size_t>(py) * width + px]; }
};

uint32_t be32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// One component from a pixel value through its mask, scaled to 0..255.
uint8_t component(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    uint32_t max = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// XWD dump of a true-colour window: a header of big-endian 32-bit fields, the window name, a
// colour map of 12-byte entries, then the rows in the header's byte order.
std::optional<Capture> parse_xwd(const std::string& b) {
    if (b.size() < 100) return std::nullopt;
    const uint32_t header_size = be32(b, 0), version = be32(b, 4), format = be32(b, 8);
    const uint32_t width = be32(b, 16), height = be32(b, 20), byte_order = be32(b, 28);
    const uint32_t bits_per_pixel = be32(b, 44), bytes_per_line = be32(b, 48);
    const uint32_t red_mask = be32(b, 56), green_mask = be32(b, 60), blue_mask = be32(b, 64);
    const uint32_t ncolors = be32(b, 76);
    if (version != 7 || format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24))
        return std::nullopt;
    const size_t data = size_t{header_size} + size_t{ncolors} * 12;
    if (width > 10000 || height > 10000 || b.size() < data + size_t{bytes_per_line} * height)
        return std::nullopt;
    Capture c;
    c.width = static_cast<int>(width);
    c.height = static_cast<int>(height);
    c.x = static_cast<int32_t>(be32(b, 88));
    c.y = static_cast<int32_t>(be32(b, 92));
    c.pixels.resize(size_t{width} * height);
    const size_t bytes = bits_per_pixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = data + size_t{y} * bytes_per_line + x * bytes;
            uint32_t v = 0;
            for (size_t k = 0; k < bytes; ++k) {
                const uint32_t byte = uint8_t(b[at + k]);
                v |= byte_order == 0 ? byte << (8 * k) : byte << (8 * (bytes - 1 - k));
            }
            c.pixels[size_t{y} * width + x] = {component(v, red_mask), component(v, green_mask),
                                               component(v, blue_mask)};
        }
    }
    return c;
}

// The colours of the viewer's palette: 0 red, 1 yellow, 2 blue, the rest the grey ramp.
Rgb palette(uint8_t index) {
    if (index == 0) return {255, 40, 40};
    if (index == 1) return {255, 255, 40};
    if (index == 2) return {40, 40, 255};
    return {index, index, index};
}

// An 8-bit picture of an image area as the viewer must draw it.
struct Picture {
    int width = 0;  // also the stride
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t* data() { return pixels.data(); }
};

Picture image_area(const GreyImage& image) {
    Picture p;
    p.width = (image.width + 3) / 4 * 4;
    p.height = image.height;
    p.pixels.assign(static_cast<size_t>(p.width) * p.height, 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            p.pixels[static_cast<size_t>(y) * p.width + x] =
                std::max<uint8_t>(3, image.pixels[static_cast<size_t>(y) * image.width + x]);
    return p;
}

void draw_cross(Picture& p, int x, int y, int colour) {
    CLIP_LINE(p.data(), p.width, p.height, x - 5, y, x + 5, y, colour);
    CLIP_LINE(p.data(), p.width, p.height, x, y - 5, x, y + 5, colour);
}

// "" when the capture shows the picture with its top-left corner at (left, top), else what
// differs.
std::string compare(const Capture& got, const Picture& want, int left = 0, int top = 0) {
    if (got.width < left + want.width || got.height < top + want.height)
        return "window " + std::to_string(got.width) + " x " + std::to_string(got.height);
    long differing = 0;
    std::ostringstream first;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            const uint8_t index = want.pixels[static_cast<size_t>(y) * want.width + x];
            const Rgb g = got.at(left + x, top + y), w = palette(index);
            if (g == w) continue;
            if (++differing <= 5)
                first << " (" << left + x << "," << top + y << ") shows " << int(g.r) << ","
                      << int(g.g) << "," << int(g.b) << " instead of " << int(w.r) << ","
                      << int(w.g) << "," << int(w.b) << ";";
        }
    }
    if (differing == 0) return "";
    return std::to_string(differing) + " pixels differ:" + first.str();
}

// The 128 x 128 magnifier of an image area around (u, v) at zoom z: each source pixel a z x z
// block, the cursor's block just right of and below the centre; pixels outside the image,
// and its first row and column, in the outside colour.
Picture magnifier(const Picture& area, int u, int v, int z, uint8_t outside) {
    Picture m;
    m.width = 128;
    m.height = 128;
    m.pixels.assign(128 * 128, outside);
    for (int dy = -64; dy < 64; ++dy) {
        for (int dx = -64; dx < 64; ++dx) {
            const int sx = (10000 + dx) / z - 10000 / z + u;
            const int sy = (10000 + dy) / z - 10000 / z + v;
            if (sx > 0 && sx < area.width && sy > 0 && sy < area.height)
                m.pixels[static_cast<size_t>(dy + 64) * 128 + dx + 64] =
                    area.pixels[static_cast<size_t>(sy) * area.width + sx];
        }
    }
    return m;
}

// The viewer's pair as the tests know it.
struct Pair {
    std::string dir;
    GreyImage image1, image2;
    FundamentalMatrix F{};
    FundamentalMatrix FT{};
    double e1x = 0, e1y = 0, e2x = 0, e2y = 0;
    EpipoleCode e1 = EPIPOLE_REJECTED, e2 = EPIPOLE_REJECTED;
};

// The pair under another matrix in use: its epipoles as the viewer computes them.
Pair with_matrix(const Pair& pair, const FundamentalMatrix& F) {
    Pair p = pair;
    p.F = F;
    TRANSPOSE_F(p.F, p.FT);
    p.e1 = EPIPOLE(p.F, p.e1x, p.e1y);
    p.e2 = EPIPOLE(p.FT, p.e2x, p.e2y);
    return p;
}

// The images in dir with dir/demo.fm.
Pair pair_of(const std::string& dir, GreyImage image1, GreyImage image2) {
    Pair p;
    p.dir = dir;
    p.image1 = std::move(image1);
    p.image2 = std::move(image2);
    FundamentalMatrix F{};
    read_fundamental_matrix(dir + "/demo.fm", F);
    SVD_SETUP(3);
    return with_matrix(p, F);
}

// A PGM file read by the PGM reader alone; empty when it fails.
GreyImage load_pgm(const std::string& path) {
    PgmResult r = parse_pgm_file(path);
    GreyImage g;
    if (r.status != PgmStatus::ok) return g;
    g.width = r.width;
    g.height = r.height;
    g.pixels = std::move(r.pixels);
    return g;
}

// An image in any format the viewer reads.
GreyImage load_image(const std::string& path) {
    ImageResult r = load_grey_image(path);
    GreyImage g;
    g.width = r.width;
    g.height = r.height;
    g.pixels = std::move(r.pixels);
    return g;
}

Pair load_pair(const std::string& dir) {
    return pair_of(dir, load_pgm(dir + "/left.pgm"), load_pgm(dir + "/right.pgm"));
}

Pair load_pair_named(const std::string& dir, const std::string& left, const std::string& right) {
    return pair_of(dir, load_image(dir + "/" + left), load_image(dir + "/" + right));
}

// Both image areas before the point or grid overlays: images and the finite epipoles' crosses.
void base_pictures(const Pair& pair, Picture& p1, Picture& p2) {
    p1 = image_area(pair.image1);
    p2 = image_area(pair.image2);
    if (pair.e1 == EPIPOLE_FINITE)
        draw_cross(p1, trunc_to_int(pair.e1x), trunc_to_int(pair.e1y), 2);
    if (pair.e2 == EPIPOLE_FINITE)
        draw_cross(p2, trunc_to_int(pair.e2x), trunc_to_int(pair.e2y), 2);
}

// Point mode with image 1's point at (x, y): red cross there, red line F (x, y, 1) in image 2.
void point_pictures(const Pair& pair, int x, int y, Picture& p1, Picture& p2) {
    base_pictures(pair, p1, p2);
    draw_cross(p1, x, y, 0);
    double a, b, c;
    EPIPOLAR_LINE(x, y, pair.F, a, b, c);
    DRAW_INFINITE_LINE(p2.data(), p2.width, p2.height, a, b, c, 0);
}

// The 36 line pairs of the grid, the selected one yellow. With selected < 0 the line nearest
// to image 1's centre is chosen, as in the first grid pass; its index is returned.
int grid_pictures(const Pair& pair, int selected, Picture& p1, Picture& p2) {
    base_pictures(pair, p1, p2);
    const double cx = p1.width * 0.5, cy = p1.height * 0.5;
    struct Line {
        double a, b, c;     // in image 1
        double pa, pb, pc;  // partner in image 2
        bool partner;
    };
    std::vector<Line> lines;
    if (pair.e1 == EPIPOLE_FINITE) {
        double t = 0.0;
        while (t < 3.054326236111111) {
            const double px = pair.e1x + 100 * std::cos(t), py = pair.e1y + 100 * std::sin(t);
            Line l{};
            points2line(pair.e1x, pair.e1y, 1, px, py, 1, l.a, l.b, l.c);
            EPIPOLAR_LINE(px, py, pair.F, l.pa, l.pb, l.pc);
            l.partner = true;
            lines.push_back(l);
            t += 0.08726646388888888;
        }
    } else {
        const double w = pair.image1.width, h = pair.image1.height;
        double a, b, c;
        points2line(w * 0.5, h * 0.5, 1, pair.e1x, pair.e1y, 0, a, b, c);
        normalizeline(a, b, c);
        const double step = std::sqrt(w * w + h * h) * -0.027777777777777776;
        c = c - 18 * step;
        for (int k = 0; k < 36; ++k, c += step) {
            Line l{a, b, c, 0, 0, 0, false};
            if (std::fabs(b) > std::fabs(a) && b != 0) {
                EPIPOLAR_LINE(0, -c / b, pair.F, l.pa, l.pb, l.pc), l.partner = true;
            } else if (a != 0) {
                EPIPOLAR_LINE(-c / a, 0, pair.F, l.pa, l.pb, l.pc), l.partner = true;
            }
            lines.push_back(l);
        }
    }
    if (selected < 0) {
        double best = 0;
        for (size_t k = 0; k < lines.size(); ++k) {
            const Line& l = lines[k];
            const double d = std::fabs(distancepoint2line(cx, cy, l.a, l.b, l.c));
            if (k == 0 || d < best) best = d, selected = static_cast<int>(k);
        }
    }
    for (size_t k = 0; k < lines.size(); ++k) {
        const Line& l = lines[k];
        const int colour = static_cast<int>(k) == selected ? 1 : 2;
        DRAW_INFINITE_LINE(p1.data(), p1.width, p1.height, l.a, l.b, l.c, colour);
        if (l.partner) DRAW_INFINITE_LINE(p2.data(), p2.width, p2.height, l.pa, l.pb, l.pc, colour);
    }
    return selected;
}

// ---- The X server and the viewer ---------------------------------------------------------

class ViewerUnderX : public e2e::ViewerOnXvfb {
  protected:
    static void SetUpTestSuite() {
        demo_ = std::make_unique<TempDir>();
        Process maker = spawn({MAKE_DEMO_PAIR, demo_->path() + "/pair"}, "", {},
                              demo_->path() + "/make_demo_pair.txt");
        demo_made_ = wait_exit(maker, std::chrono::seconds(120)) == std::optional<int>(0);
    }
    static void TearDownTestSuite() { demo_.reset(); }

    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(demo_made_) << read_file(demo_->path() + "/make_demo_pair.txt");
        start_xserver(screen());
    }
    // The screen of the test's X server.
    virtual std::string screen() const { return "1600x1000x24"; }

    // The xdotool pattern of exactly this window name.
    static std::string title_pattern(const std::string& title) {
        std::string pattern = "^";
        for (char c : title) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
            pattern += c;
        }
        return pattern + "$";
    }

    // The window with exactly this title, waited for.
    unsigned long find_window(const std::string& title) {
        return wait_for_window(title_pattern(title), std::chrono::seconds(30));
    }

    std::optional<Capture> capture(unsigned long window) {
        return parse_xwd(x("xwd -silent -id " + std::to_string(window)));
    }

    // Waits until difference() of the window's capture is "", else fails saying what differed
    // last.
    template <class Difference>
    void expect_capture(unsigned long window, const std::string& what, Difference difference) {
        std::string last = "no capture";
        const bool shown = e2e::eventually(
            [&] {
                const std::optional<Capture> got = capture(window);
                if (got) last = difference(*got);
                return got && last.empty();
            },
            std::chrono::seconds(20));
        if (!shown) ADD_FAILURE() << what << ": " << last;
    }

    // Waits until the window shows the picture at (left, top), by default its image area.
    void expect_shows(unsigned long window, const Picture& want, const std::string& what,
                      int left = 0, int top = 0) {
        expect_capture(window, what,
                       [&](const Capture& got) { return compare(got, want, left, top); });
    }

    void click(unsigned long window, int px, int py) {
        x("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(px) + " " +
          std::to_string(py) + " click 1");
    }
    // Keys go where the keyboard focus is, as a user's typing does.
    void key(unsigned long window, const std::string& name) {
        x("xdotool windowfocus " + std::to_string(window));
        x("xdotool key " + name);
    }

    // What a window manager's close button sends.
    void request_close(unsigned long window) { ASSERT_TRUE(send_close_request(display_, window)); }

    std::optional<int> exit_status() { return wait_exit(viewer_, std::chrono::seconds(30)); }

    static std::string pair_dir() { return demo_->path() + "/pair"; }
    static std::string rectified_dir() { return demo_->path() + "/pair/rectified"; }
    static std::string large_dir() { return demo_->path() + "/pair/large"; }

    // The pair of dir with its demo.fm, started from another directory (where pictures are
    // saved); the windows are titled with the full names.
    void start_elsewhere(const TempDir& started, const std::string& dir, const std::string& left,
                         const std::string& right, unsigned long& w1, unsigned long& w2) {
        start_viewer(started.path(), {dir + "/" + left, dir + "/demo.fm", dir + "/" + right});
        w1 = find_window("image <" + dir + "/" + left + ">");
        w2 = find_window("image <" + dir + "/" + right + ">");
    }

    // Waits until the viewer's output holds the text.
    bool output_holds(const std::string& text) {
        return e2e::eventually([&] { return viewer_output().find(text) != std::string::npos; },
                               std::chrono::seconds(20));
    }
    // The window of this title exists (without waiting).
    bool window_exists(const std::string& title) { return window_id(title_pattern(title)) != 0; }

    static std::unique_ptr<TempDir> demo_;
    static bool demo_made_;
};

std::unique_ptr<TempDir> ViewerUnderX::demo_;
bool ViewerUnderX::demo_made_ = false;

TEST_F(ViewerUnderX, WindowsStandSideBySideWithTheImagesAndTheirEpipoles) {
    const Pair pair = load_pair(pair_dir());
    ASSERT_EQ(pair.e1, EPIPOLE_FINITE);
    start_viewer(pair_dir(), {"left.pgm", "demo.fm", "right.pgm"});
    const unsigned long w1 = find_window("image <left.pgm>");
    const unsigned long w2 = find_window("image <right.pgm>");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    Picture p1, p2;
    base_pictures(pair, p1, p2);
    expect_shows(w1, p1, "image 1 at start");
    expect_shows(w2, p2, "image 2 at start");
    std::optional<Capture> c1 = capture(w1), c2 = capture(w2);
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(c1->width, 640);
    EXPECT_EQ(c1->height, 480 + 180);
    EXPECT_EQ(c2->width, 640);
    EXPECT_EQ(c2->height, 480 + 180);
    EXPECT_EQ(c1->x, 0);
    EXPECT_EQ(c1->y, 0);
    EXPECT_EQ(c2->x, 640);
    EXPECT_EQ(c2->y, 0);
    // The panel's separator row.
    for (int px = 0; px < 640; ++px) ASSERT_EQ(c1->at(px, 480), (Rgb{140, 140, 140})) << px;

    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0));
    EXPECT_NE(viewer_output().find("u2,v2=320,240\n"), std::string::npos) << viewer_output();
}

TEST_F(ViewerUnderX, ClickDrawsTheEpipolarLineAndArrowKeysMoveIt) {
    const Pair pair = load_pair(pair_dir());
    start_viewer(pair_dir(), {"left.pgm", "demo.fm", "right.pgm"});
    const unsigned long w1 = find_window("image <left.pgm>");
    const unsigned long w2 = find_window("image <right.pgm>");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);

    click(w1, 200, 300);
    Picture p1, p2;
    point_pictures(pair, 200, 300, p1, p2);
    expect_shows(w1, p1, "red cross after the click");
    expect_shows(w2, p2, "red line after the click");

    // Seen without the raster routines: every red pixel of image 2 lies within one pixel of
    // the line F (200, 300, 1), and the line crosses the whole image.
    std::optional<Capture> c2 = capture(w2);
    ASSERT_TRUE(c2);
    int red = 0;
    for (int py = 0; py < 480; ++py) {
        for (int px = 0; px < 640; ++px) {
            if (!(c2->at(px, py) == palette(0))) continue;
            ++red;
            EXPECT_LE(line_distance(pair.F, 200, 300, px, py), 1.0) << px << "," << py;
        }
    }
    EXPECT_GE(red, 480);

    key(w1, "Right");
    point_pictures(pair, 201, 300, p1, p2);
    expect_shows(w1, p1, "cross after RIGHT");
    expect_shows(w2, p2, "line after RIGHT");
    key(w1, "Down");
    key(w1, "Down");
    point_pictures(pair, 201, 302, p1, p2);
    expect_shows(w1, p1, "cross after DOWN DOWN");
    expect_shows(w2, p2, "line after DOWN DOWN");

    // The magnifiers (bottom right of each panel) follow each window's own cursor; the keypad
    // keys zoom the focused window's.
    expect_shows(w1, magnifier(p1, 201, 302, 4, 0), "image 1 magnifier at zoom 4", 512, 481);
    expect_shows(w2, magnifier(p2, 320, 240, 4, 1), "image 2 magnifier at zoom 4", 512, 481);
    key(w1, "KP_Add");
    expect_shows(w1, magnifier(p1, 201, 302, 8, 0), "image 1 magnifier at zoom 8", 512, 481);
    key(w2, "KP_Subtract");
    key(w2, "KP_Subtract");
    expect_shows(w2, magnifier(p2, 320, 240, 1, 1), "image 2 magnifier at zoom 1", 512, 481);
    expect_shows(w1, magnifier(p1, 201, 302, 8, 0), "image 1 magnifier still at zoom 8", 512, 481);

    request_close(w2);
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, SpaceShowsTheFanOfLinePairsAndUpDownSelect) {
    const Pair pair = load_pair(pair_dir());
    start_viewer(pair_dir(), {"left.pgm", "demo.fm", "right.pgm"});
    const unsigned long w1 = find_window("image <left.pgm>");
    const unsigned long w2 = find_window("image <right.pgm>");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);

    click(w1, 100, 400);
    key(w1, "space");
    Picture p1, p2;
    const int nearest = grid_pictures(pair, -1, p1, p2);
    expect_shows(w1, p1, "grid in image 1");
    expect_shows(w2, p2, "grid in image 2");

    key(w2, "Down");
    grid_pictures(pair, (nearest + 1) % 36, p1, p2);
    expect_shows(w1, p1, "grid after DOWN");
    expect_shows(w2, p2, "grid after DOWN");

    // SPACE again: back to the point chosen before.
    key(w2, "space");
    point_pictures(pair, 100, 400, p1, p2);
    expect_shows(w1, p1, "point mode again");
    expect_shows(w2, p2, "point mode again");

    request_close(w1);
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, RectifiedPairShowsParallelLinesOnTheSameRows) {
    const Pair pair = load_pair(rectified_dir());
    ASSERT_EQ(pair.e1, EPIPOLE_INFINITE);
    // A single word with a directory: the viewer reads that directory's zembrok.cfg.
    start_viewer(pair_dir(), {"rectified/"});
    const unsigned long w1 = find_window("image <left.pgm>");
    const unsigned long w2 = find_window("image <right.pgm>");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    key(w1, "space");
    Picture p1, p2;
    EXPECT_EQ(grid_pictures(pair, -1, p1, p2), 18);
    expect_shows(w1, p1, "rectified grid in image 1");
    expect_shows(w2, p2, "rectified grid in image 2");
    // Partner lines run along the same rows in both images; the selected one through the
    // centre.
    std::optional<Capture> c1 = capture(w1), c2 = capture(w2);
    ASSERT_TRUE(c1 && c2);
    std::vector<int> rows1, rows2;
    for (int py = 0; py < 480; ++py) {
        if (c1->at(320, py) == palette(1)) rows1.push_back(py);
        if (c2->at(320, py) == palette(1)) rows2.push_back(py);
    }
    EXPECT_EQ(rows1, std::vector<int>{240});
    EXPECT_EQ(rows2, std::vector<int>{240});
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, WheelZoomsPanMovesAndAZoomedClickGivesASubPixelPointAndItsLine) {
    start_viewer(pair_dir(), {"rectified/"});
    const Pair pair = load_pair(rectified_dir());
    // Epipoles at infinity: the image areas show the images alone.
    const Picture p1 = image_area(pair.image1);
    const unsigned long w1 = find_window("image <left.pgm>"), w2 = find_window("image <right.pgm>");
    ASSERT_TRUE(w1 != 0 && w2 != 0);
    expect_shows(w1, p1, "image 1 at start");
    const auto wheel_up = [&](unsigned long window, int px, int py, int notches) {
        std::string command = "xdotool mousemove --window " + std::to_string(window) + " " +
                              std::to_string(px) + " " + std::to_string(py);
        for (int i = 0; i < notches; ++i) command += " click 4";
        x(command);
    };
    // 32 screen pixels a pixel around (200, 300): window column c shows image column
    // floor(200.5 - 200.5 / 32 + (c + 0.5) / 32), and rows alike.
    wheel_up(w1, 200, 300, 5);
    double left = 200.5 - 200.5 / 32, top = 300.5 - 300.5 / 32;
    const auto zoomed_shows = [&](const Picture& full) {
        return [&, full](const Capture& got) -> std::string {
            for (int py = 0; py < 480; py += 7) {
                for (int px = 0; px < 640; px += 7) {
                    const int ix = static_cast<int>(left + (px + 0.5) / 32);
                    const int iy = static_cast<int>(top + (py + 0.5) / 32);
                    if (!(got.at(px, py) == palette(full.pixels[size_t(iy) * full.width + ix])))
                        return "pixel " + std::to_string(px) + "," + std::to_string(py);
                }
            }
            return "";
        };
    };
    expect_capture(w1, "image 1 at 32x", zoomed_shows(p1));
    // A middle-button drag of 64 screen pixels to the left moves the view 2 pixels right.
    x("xdotool mousemove --window " + std::to_string(w1) +
      " 300 200 mousedown 2 mousemove --window " + std::to_string(w1) +
      " 268 200 mousemove --window " + std::to_string(w1) + " 236 200 mouseup 2");
    left += 2;
    expect_capture(w1, "image 1 panned", zoomed_shows(p1));
    left -= 2;
    x("xdotool mousemove --window " + std::to_string(w1) +
      " 236 200 mousedown 2 mousemove --window " + std::to_string(w1) +
      " 268 200 mousemove --window " + std::to_string(w1) + " 300 200 mouseup 2");
    expect_capture(w1, "image 1 panned back", zoomed_shows(p1));

    // The picture is shown from the nearest screen pixel's edge, (194.25, 291.125): screen
    // pixel (208, 316) is the centre of the part of (200, 300) 17 / 64 right of and 33 / 64
    // below its centre.
    click(w1, 208, 316);
    x("xdotool mousemove --window " + std::to_string(w2) + " 100 300 click 3");
    ASSERT_TRUE(output_holds("pair (200.27,300.52) (100,300): ")) << viewer_output();

    // Image 2 zoomed in too: its red line F (200.265625, 300.515625, 1) one screen pixel wide,
    // each pixel within half a screen pixel of it.
    wheel_up(w2, 100, 300, 5);
    const double l2 = std::floor((100.5 - 100.5 / 32) * 32 + 0.5) / 32;
    const double t2 = std::floor((300.5 - 300.5 / 32) * 32 + 0.5) / 32;
    double a, b, c;
    EPIPOLAR_LINE(200.265625, 300.515625, pair.F, a, b, c);
    const auto exact_row = [&](int px) {
        const double ix = l2 + (px + 0.5) / 32 - 0.5;
        return (-(a * ix + c) / b + 0.5 - t2) * 32 - 0.5;
    };
    expect_capture(w2, "the zoomed line", [&](const Capture& got) -> std::string {
        int columns = 0;
        for (int px = 0; px < 640; ++px) {
            int red = 0;
            for (int py = 0; py < 480; ++py) {
                if (!(got.at(px, py) == palette(0))) continue;
                ++red;
                if (std::fabs(py - exact_row(px)) > 0.5)
                    return "red at " + std::to_string(px) + "," + std::to_string(py);
            }
            if (red > 1) return "column " + std::to_string(px) + " holds " + std::to_string(red);
            columns += red;
        }
        return columns >= 600 ? "" : "the line covers " + std::to_string(columns) + " columns";
    });

    // Z: image 1 back at its start view, the image at 1:1 away from the overlays.
    key(w1, "z");
    expect_capture(w1, "image 1 back at 1:1", [&](const Capture& got) -> std::string {
        for (int py = 0; py < 200; py += 5)
            for (int px = 0; px < 640; px += 5)
                if (!(got.at(px, py) == palette(p1.pixels[size_t(py) * p1.width + px])))
                    return "pixel " + std::to_string(px) + "," + std::to_string(py);
        return "";
    });
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, WithoutNamesTheHelpWindowWaitsForAKeyAndEndsWithStatus1) {
    TempDir empty;
    start_viewer(empty.path(), {});
    const unsigned long help = find_window("Help");
    ASSERT_NE(help, 0u);
    std::optional<Capture> c;
    e2e::eventually([&] { return (c = capture(help)).has_value(); }, std::chrono::seconds(20));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, 392);
    EXPECT_EQ(c->height, 429);
    // The embedded picture as it is, heading and all.
    ::testing::internal::CaptureStdout();
    build_help_picture();
    ::testing::internal::GetCapturedStdout();
    for (int py = 0; py < HELP_HEIGHT; ++py)
        for (int px = 0; px < HELP_WIDTH; ++px) {
            const uint8_t* v = &help_pixels[(static_cast<size_t>(py) * HELP_WIDTH + px) * 3];
            ASSERT_EQ(c->at(px, py), (Rgb{v[2], v[1], v[0]})) << px << "," << py;
        }
    EXPECT_EQ(wait_exit(viewer_, std::chrono::milliseconds(500)), std::nullopt)
        << "ended before a key";
    key(help, "a");
    EXPECT_EQ(exit_status(), std::optional<int>(1)) << viewer_output();
}

// ---- Scaled views, conventions, partner, saved pictures, the help window ------------------

// An image's view laid out, as the viewer lays it out, for a window of the given size.
ImageView view_of(const GreyImage& image, int width, int height) {
    ImageView v;
    v.image = image;
    for (uint8_t& p : v.image.pixels) p = std::max<uint8_t>(p, 3);
    v.display_width = std::max(132, (image.width + 3) / 4 * 4);
    v.display.assign(static_cast<size_t>(v.display_width) * (image.height + PANEL_ROWS), 3);
    layout_window(v, width, height);
    return v;
}

// What a scaled view shows over its reduced image, at window positions: the finite
// epipole's cross, and image 1's point (cross in image 1, its line across image 2).
struct ViewOverlays {
    bool epipole = false;
    double ex = 0, ey = 0;
    bool cross = false;
    int x = 0, y = 0;
    bool line = false;
    double a = 0, b = 0, c = 0;
};

ViewOverlays start_overlays(const Pair& pair, int image) {
    ViewOverlays o;
    o.epipole = (image == 1 ? pair.e1 : pair.e2) == EPIPOLE_FINITE;
    o.ex = image == 1 ? pair.e1x : pair.e2x;
    o.ey = image == 1 ? pair.e1y : pair.e2y;
    return o;
}

ViewOverlays point_overlays(const Pair& pair, int image, int x, int y) {
    ViewOverlays o = start_overlays(pair, image);
    if (image == 1) {
        o.cross = true;
        o.x = x;
        o.y = y;
    } else {
        o.line = true;
        EPIPOLAR_LINE(x, y, pair.F, o.a, o.b, o.c);
    }
    return o;
}

// The window's image area as a pass draws it: the reduction of the image, its overlays one
// screen pixel wide at window positions.
std::vector<uint8_t> scaled_area(ImageView& v, const ViewOverlays& o) {
    compose_scaled_window(v);
    if (o.epipole) overlay_cross(v, o.ex, o.ey, 5, 2);
    if (o.cross) overlay_cross(v, o.x, o.y, 5, 0);
    if (o.line) overlay_line(v, o.a, o.b, o.c, 0);
    compose_window(v);
    return v.window.pixels;
}

// "" when the capture's image area is the view's, else what differs.
std::string compare_view(const Capture& got, const WindowPicture& w,
                         const std::vector<uint8_t>& pixels) {
    Picture want;
    want.width = w.view_width;
    want.height = w.view_height;
    for (int y = 0; y < w.view_height; ++y)
        want.pixels.insert(want.pixels.end(), pixels.begin() + static_cast<long>(y) * w.width,
                           pixels.begin() + static_cast<long>(y) * w.width + w.view_width);
    return compare(got, want);
}

// Text cells of a window picture as DRAW_STRING makes them, compared with the capture.
std::string compare_text(const Capture& got, int x, int y, const std::string& text, int colour) {
    Picture want;
    want.width = static_cast<int>(text.size()) * 8;
    want.height = 8;
    want.pixels.assign(static_cast<size_t>(want.width) * 8, 3);
    DRAW_STRING(want.data(), want.width, 8, 0, 0, text.c_str(), colour, 3);
    return compare(got, want, x, y);
}

class SmallScreenUnderX : public ViewerUnderX {
  protected:
    std::string screen() const override { return "1024x768x24"; }

    // Waits until the window shows the view of the full-resolution picture.
    void expect_view(unsigned long window, ImageView& v, const ViewOverlays& overlays,
                     const std::string& what) {
        const std::vector<uint8_t> pixels = scaled_area(v, overlays);
        expect_capture(window, what, [&](const Capture& got) {
            return got.width == v.window.width && got.height == v.window.height
                       ? compare_view(got, v.window, pixels)
                       : "window " + std::to_string(got.width) + " x " + std::to_string(got.height);
        });
    }
};

TEST_F(SmallScreenUnderX, ALargePairIsScaledToFitWithClicksInFullResolutionPixels) {
    const Pair pair = load_pair_named(large_dir(), "left.png", "right.png");
    ASSERT_EQ(pair.image1.width, 1600);
    start_viewer(large_dir(), {"left.png", "demo.fm", "right.png"});
    const unsigned long w1 = find_window("image <left.png>");
    const unsigned long w2 = find_window("image <right.png>");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    ASSERT_TRUE(output_holds("view: image 2 <right.png> is shown at")) << viewer_output();
    std::optional<Capture> c1, c2;
    e2e::eventually([&] { return (c1 = capture(w1)) && (c2 = capture(w2)); },
                    std::chrono::seconds(20));
    ASSERT_TRUE(c1 && c2);
    // Both windows on the screen, side by side.
    EXPECT_GE(c1->x, 0);
    EXPECT_LE(c1->x + c1->width, c2->x);
    EXPECT_LE(c2->x + c2->width, 1024);
    EXPECT_LE(c1->y + c1->height, 768);
    EXPECT_LE(c2->y + c2->height, 768);
    ImageView v1 = view_of(pair.image1, c1->width, c1->height);
    ImageView v2 = view_of(pair.image2, c2->width, c2->height);
    ASSERT_TRUE(v1.window.scaled && v2.window.scaled);
    expect_view(w1, v1, start_overlays(pair, 1), "image 1 at start");
    expect_view(w2, v2, start_overlays(pair, 2), "image 2 at start");

    // A click at a window position chooses the full-resolution pixel under it; its cross and
    // line are drawn one screen pixel wide over the reduced view (compared whole).
    click(w1, 150, 220);
    const int cx = view_to_source(v1.window.map_x, 150);
    const int cy = view_to_source(v1.window.map_y, 220);
    expect_view(w1, v1, point_overlays(pair, 1, cx, cy), "the cross in image 1's view");
    expect_view(w2, v2, point_overlays(pair, 2, cx, cy), "the line in image 2's view");
    // The panel is at 1:1 below the view, laid out for the window's width.
    c1 = capture(w1);
    ASSERT_TRUE(c1);
    const int H = v1.window.view_height;
    const std::string point =
        "image 1 point (" + std::to_string(cx) + "," + std::to_string(cy) + ")";
    EXPECT_EQ(compare_text(*c1, 0, H + 1, point, 0), "");
    EXPECT_EQ(compare_text(*c1, 0, H + 60, "fundamental matrix", 150), "");
    EXPECT_EQ(compare_text(*c1, 0, H + 135, "<SPACE> toggles grid mode", 50), "");
    for (int px = 0; px < c1->width; ++px) ASSERT_EQ(c1->at(px, H), (Rgb{140, 140, 140})) << px;

    // A resized window follows: a new layout for its new size.
    x("xdotool windowsize " + std::to_string(w2) + " 420 500");
    ImageView resized = view_of(pair.image2, 420, 500);
    expect_view(w2, resized, point_overlays(pair, 2, cx, cy), "image 2's view after the resize");

    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

// A grey JPEG of noise (slow to decode: every coefficient costs bits), its pixels seeded.
void write_noise_jpeg(const std::string& path, int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint32_t state = seed;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        state = state * 1664525u + 1013904223u;
        rgb[i] = rgb[i + 1] = rgb[i + 2] = static_cast<uint8_t>(state >> 24);
    }
    std::string error;
    ASSERT_TRUE(write_jpeg_rgb(path, width, height, rgb, 95, error)) << error;
}

// The time of a start-up trace event in the output, or a negative number.
double trace_time(const std::string& output, const std::string& event) {
    const std::string key = "startup-trace: " + event + " at ";
    const size_t at = output.find(key);
    return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + key.size());
}

TEST_F(SmallScreenUnderX, AScaledJpegPairShowsAReducedPictureFirstAndAnswersAnEarlyClick) {
    TempDir dir;
    write_noise_jpeg(dir.path() + "/a.jpg", 4000, 3000, 1);
    write_noise_jpeg(dir.path() + "/b.jpg", 4000, 3000, 2);
    {
        std::ofstream fm(dir.path() + "/demo.fm");
        fm << "0 0 0\n0 0 -1\n0 1 0\n";
    }
    const Pair pair = load_pair_named(dir.path(), "a.jpg", "b.jpg");
    start_viewer(dir.path(), {"a.jpg", "demo.fm", "b.jpg"},
                 {{"ZEMBROK_TRACE_STARTUP", "1"}, {"ZEMBROK_PREVIEW", "1"}});
    const unsigned long w1 = find_window("image <a.jpg>");
    ASSERT_NE(w1, 0u);
    ASSERT_TRUE(output_holds("startup-trace: first picture")) << viewer_output();
    // Clicked as soon as the reduced picture is up; answered once full resolution is.
    const bool before_full = viewer_output().find("full resolution") == std::string::npos;
    click(w1, 150, 120);
    const unsigned long w2 = find_window("image <b.jpg>");
    ASSERT_NE(w2, 0u);
    ASSERT_TRUE(output_holds("startup-trace: full resolution")) << viewer_output();
    const std::string out = viewer_output();
    EXPECT_LT(trace_time(out, "first picture"), trace_time(out, "full resolution")) << out;
    // Image 1's lines, then the matrix's, then image 2's, as a load one after the other.
    EXPECT_LT(out.find("matrix: "), out.find("u2,v2=2000,1500")) << out;
    EXPECT_LT(out.find("u2,v2="), out.find("view: image 1 <a.jpg> is shown at")) << out;

    std::optional<Capture> c1, c2;
    e2e::eventually([&] { return (c1 = capture(w1)) && (c2 = capture(w2)); },
                    std::chrono::seconds(20));
    ASSERT_TRUE(c1 && c2);
    ImageView v1 = view_of(pair.image1, c1->width, c1->height);
    ImageView v2 = view_of(pair.image2, c2->width, c2->height);
    ASSERT_TRUE(v1.window.scaled && v2.window.scaled);
    const int cx = view_to_source(v1.window.map_x, 150), cy = view_to_source(v1.window.map_y, 120);
    expect_view(w1, v1, point_overlays(pair, 1, cx, cy),
                "the early click's cross in image 1, at full resolution");
    expect_view(w2, v2, point_overlays(pair, 2, cx, cy), "its line across image 2");
    if (!before_full) std::printf("note: full resolution came before the click this time\n");
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(SmallScreenUnderX, ADamagedSecondImageEndsStartUpWithItsMessageAfterTheWindowsOpened) {
    TempDir dir;
    write_noise_jpeg(dir.path() + "/a.jpg", 3000, 2000, 3);
    write_noise_jpeg(dir.path() + "/b.jpg", 3000, 2000, 4);
    // Its header promises the size, its data ends after the first rows.
    std::string b = read_file(dir.path() + "/b.jpg");
    b.resize(b.size() / 50);
    b[b.size() / 2] = '\xFF';
    b[b.size() / 2 + 1] = '\xC8';
    {
        std::ofstream f(dir.path() + "/b.jpg", std::ios::binary | std::ios::trunc);
        f << b;
        std::ofstream fm(dir.path() + "/demo.fm");
        fm << "0 0 0\n0 0 -1\n0 1 0\n";
    }
    const ImageResult expected = load_grey_image(dir.path() + "/b.jpg");
    ASSERT_NE(expected.status, ImageStatus::ok);
    // The viewer names the file as it was given.
    const std::string message = expected.message.substr(dir.path().size() + 1);
    start_viewer(dir.path(), {"a.jpg", "demo.fm", "b.jpg"},
                 {{"ZEMBROK_TRACE_STARTUP", "1"}, {"ZEMBROK_PREVIEW", "1"}});
    EXPECT_EQ(exit_status(), std::optional<int>(1)) << viewer_output();
    const std::string out = viewer_output();
    EXPECT_LT(out.find("startup-trace: first picture"), out.find(message)) << out;
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_LT(out.find("matrix: "), out.find(message)) << out;
}

TEST_F(ViewerUnderX, OrientationExifTurnsTheImageAsImreadDid) {
    TempDir dir;
    const std::string fixture = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/decode/";
    std::filesystem::copy_file(fixture + "orientation6.jpg", dir.path() + "/left.jpg");
    std::filesystem::copy_file(fixture + "orientation6.jpg", dir.path() + "/right.jpg");
    {
        std::ofstream fm(dir.path() + "/demo.fm");
        fm << "0 0 0\n0 0 -1\n0 1 0\n";
    }
    const GreyImage turned = load_pgm(fixture + "orientation6.jpg.pgm");
    ASSERT_GT(turned.width, 0);
    ASSERT_NE(turned.width, turned.height);
    const Pair pair = pair_of(dir.path(), turned, turned);
    start_viewer(dir.path(), {"--orientation", "exif", "left.jpg", "demo.fm", "right.jpg"});
    const unsigned long w1 = find_window("image <left.jpg>");
    ASSERT_NE(w1, 0u);
    Picture p1, p2;
    base_pictures(pair, p1, p2);
    expect_shows(w1, p1, "image 1 turned by its EXIF orientation");
    EXPECT_EQ(viewer_output().find("WARNING"), std::string::npos) << viewer_output();
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(SmallScreenUnderX, ShiftSSavesBothImagesAtFullResolutionWithTheirPanels) {
    const Pair pair = load_pair_named(large_dir(), "left.png", "right.png");
    TempDir started;
    unsigned long w1 = 0, w2 = 0;
    start_elsewhere(started, large_dir(), "left.png", "right.png", w1, w2);
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    std::optional<Capture> c1, c2;
    e2e::eventually([&] { return (c1 = capture(w1)) && (c2 = capture(w2)); },
                    std::chrono::seconds(20));
    ASSERT_TRUE(c1 && c2);
    ImageView v1 = view_of(pair.image1, c1->width, c1->height);
    ImageView v2 = view_of(pair.image2, c2->width, c2->height);
    ASSERT_TRUE(v1.window.scaled && v2.window.scaled);
    click(w1, 150, 220);
    const int cx = view_to_source(v1.window.map_x, 150);
    const int cy = view_to_source(v1.window.map_y, 220);
    Picture p1, p2;
    point_pictures(pair, cx, cy, p1, p2);
    expect_view(w2, v2, point_overlays(pair, 2, cx, cy), "the line in image 2's view");
    c1 = capture(w1);
    c2 = capture(w2);
    ASSERT_TRUE(c1 && c2);

    key(w1, "shift+s");
    const int width = p1.width + p2.width;
    const int height = std::max(p1.height, p2.height) + PANEL_ROWS;
    const std::string path = started.path() + "/zembrok-0001.png";
    ASSERT_TRUE(output_holds("saved " + path + " (" + std::to_string(width) + " x " +
                             std::to_string(height) + ")\n"))
        << viewer_output();
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    ASSERT_TRUE(read_rgb_image(path, w, h, rgb, error)) << error;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    const auto at = [&](int px, int py) {
        const uint8_t* v = &rgb[(static_cast<size_t>(py) * w + px) * 3];
        return Rgb{v[0], v[1], v[2]};
    };
    // The image areas pixel for pixel at full resolution: the line one image pixel wide.
    int left = 0;
    for (const Picture* p : {&p1, &p2}) {
        for (int py = 0; py < p->height; ++py)
            for (int px = 0; px < p->width; ++px)
                ASSERT_EQ(at(left + px, py),
                          palette(p->pixels[static_cast<size_t>(py) * p->width + px]))
                    << left + px << "," << py;
        left += p->width;
    }
    // Each panel below its image as its window shows it.
    left = 0;
    const struct {
        const Capture* capture;
        const ImageView* view;
        int image_height;
    } panels[] = {{&*c1, &v1, p1.height}, {&*c2, &v2, p2.height}};
    for (const auto& panel : panels) {
        const int top = panel.view->window.view_height;
        for (int py = 0; py < PANEL_ROWS; ++py)
            for (int px = 0; px < panel.capture->width; ++px)
                ASSERT_EQ(at(left + px, panel.image_height + py), panel.capture->at(px, top + py))
                    << px << "," << py;
        left += panel.view->display_width;
    }
    // S still saves what the screen shows, under the next free name.
    key(w1, "s");
    EXPECT_TRUE(output_holds("saved " + started.path() + "/zembrok-0002.png (" +
                             std::to_string(c1->width + c2->width) + " x " +
                             std::to_string(std::max(c1->height, c2->height)) + ")\n"))
        << viewer_output();
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, TransposeAndOriginSwitchLiveAndTheTitlesSaySo) {
    const Pair pair = load_pair(pair_dir());
    start_viewer(pair_dir(), {"left.pgm", "demo.fm", "right.pgm"});
    unsigned long w1 = find_window("image <left.pgm>");
    ASSERT_NE(w1, 0u);
    key(w1, "t");
    w1 = find_window("image <left.pgm> [F transposed]");
    const unsigned long w2 = find_window("image <right.pgm> [F transposed]");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    click(w1, 200, 300);
    Picture p1, p2;
    point_pictures(with_matrix(pair, pair.FT), 200, 300, p1, p2);
    expect_shows(w2, p2, "the line of F^T after T");
    expect_shows(w1, p1, "the cross and the epipoles of F^T");

    key(w1, "o");
    ASSERT_NE(find_window("image <left.pgm> [F transposed, origin 0.5]"), 0u);
    point_pictures(with_matrix(pair, transposed(convert_origin(pair.F, 0.5))), 200, 300, p1, p2);
    expect_shows(w2, p2, "the line of the converted matrix after O");
    key(w1, "t");
    key(w1, "o");
    ASSERT_NE(find_window("image <left.pgm> [origin 1]"), 0u);
    EXPECT_TRUE(
        output_holds("matrix in use: F transposed\nmatrix in use: F transposed, origin "
                     "0.5\nmatrix in use: origin 0.5\nmatrix in use: origin 1\n"))
        << viewer_output();
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

// A calibration with distortion (OpenCV's K1, D1, K2, D2, R, T): U shows the undistorted
// pictures, titled so, where a click draws the straight line of F at the undistorted pixel;
// as shot the line is a curve.
TEST_F(ViewerUnderX, UShowsTheUndistortedViewWithTheStraightLineOfTheUndistortedPixel) {
    TempDir d;
    const std::string K = "[ 600., 0., 319.5, 0., 600., 239.5, 0., 0., 1. ]";
    const auto node = [](const char* name, int rows, int cols, const std::string& data) {
        return std::string(name) + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
               "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: " + data + "\n";
    };
    std::ofstream(d.file("lens.yml"))
        << "%YAML:1.0\n---\n"
        << node("K1", 3, 3, K) << node("D1", 1, 5, "[ -0.25, 0.07, 0., 0., 0. ]")
        << node("K2", 3, 3, K) << node("D2", 1, 5, "[ -0.2, 0.04, 0., 0., 0. ]")
        << node("R", 3, 3, "[ 1., 0., 0., 0., 1., 0., 0., 0., 1. ]")
        << node("T", 3, 1, "[ -1., 0.05, 0.1 ]");
    const Matrix3 k{{{600, 0, 319.5}, {0, 600, 239.5}, {0, 0, 1}}};
    const Matrix3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    FundamentalMatrix F;
    ASSERT_TRUE(fundamental_from_calibration(k, k, identity, {-1.0, 0.05, 0.1}, F));
    const std::string left = pair_dir() + "/left.pgm", right = pair_dir() + "/right.pgm";
    start_viewer(d.path(), {left, d.file("lens.yml"), right});
    unsigned long w1 = find_window("image <" + left + ">");
    ASSERT_NE(w1, 0u);
    ASSERT_TRUE(output_holds("lens: image 1")) << viewer_output();

    // Red pixels of image 2 farther than 1 px from the straight line of (200, 300), and all.
    const auto red_off_line = [&](unsigned long w, int& red) {
        std::optional<Capture> c = capture(w);
        red = 0;
        int off = 0;
        if (!c) return -1;
        for (int py = 0; py < 480; ++py) {
            for (int px = 0; px < 640; ++px) {
                if (!(c->at(px, py) == palette(0))) continue;
                ++red;
                if (line_distance(F, 200, 300, px, py) > 1.0) ++off;
            }
        }
        return off;
    };
    key(w1, "u");
    w1 = find_window("image <" + left + "> [undistorted]");
    unsigned long w2 = find_window("image <" + right + "> [undistorted]");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    click(w1, 200, 300);
    ASSERT_TRUE(e2e::eventually(
        [&] {
            int red = 0;
            return red_off_line(w2, red) == 0 && red >= 480;
        },
        std::chrono::seconds(20)));

    // As shot, the point carried through the lens, its line is a curve off the straight one.
    key(w1, "u");
    w2 = find_window("image <" + right + ">");
    ASSERT_NE(w2, 0u);
    ASSERT_TRUE(e2e::eventually(
        [&] {
            int red = 0;
            return red_off_line(w2, red) > 100;
        },
        std::chrono::seconds(20)));
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

// Without a lens, U says so and changes nothing: the same titles and the same pictures.
TEST_F(ViewerUnderX, UWithoutALensSaysThereIsNoneToUndoAndChangesNothing) {
    const Pair pair = load_pair(pair_dir());
    start_viewer(pair_dir(), {"left.pgm", "demo.fm", "right.pgm"});
    const unsigned long w1 = find_window("image <left.pgm>");
    const unsigned long w2 = find_window("image <right.pgm>");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    click(w1, 200, 300);
    key(w2, "u");
    EXPECT_TRUE(output_holds("view: there is no lens to undo: the images are shown as they are\n"))
        << viewer_output();
    EXPECT_TRUE(window_exists("image <left.pgm>"));
    EXPECT_FALSE(window_exists("image <left.pgm> [undistorted]"));
    Picture p1, p2;
    point_pictures(pair, 200, 300, p1, p2);
    expect_shows(w1, p1, "the cross after U");
    expect_shows(w2, p2, "the line after U");
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

// A model of 8 images on a ring (the partners of img0: img1 and img7, then ...), each with a
// picture of its own; img7's picture is a pipe that nothing is written to until the test
// writes it, so that the viewer is caught in the middle of decoding it.
TEST_F(ViewerUnderX, PageDownStepsToTheNextPairAndKeysWorkWhileItsPictureDecodes) {
    TempDir project;
    const synthetic::Model scene = synthetic::ring(8, 120, 4, 11);
    synthetic::write_text(scene, project.path() + "/sparse/0");
    std::filesystem::create_directories(project.path() + "/images");
    const auto picture = [](uint32_t id) {
        std::string bytes = "P5\n640 480\n255\n";
        for (size_t k = 0; k < 640u * 480u; ++k)
            bytes += static_cast<char>(60 + (k * (id + 2)) % 180);
        return bytes;
    };
    const std::string pipe = project.path() + "/images/img7.png";
    for (const synthetic::Image& im : scene.images) {
        if (im.name != "img7.png")
            test_support::write_file(project.path() + "/images/" + im.name, picture(im.id));
    }
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    start_viewer(project.path(), {"--model", "sparse/0"});
    const unsigned long w1 = find_window("image <img0.png>");
    const unsigned long w2 = find_window("image <img1.png>");
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);

    key(w2, "Next");
    // Waiting for img7, the viewer still answers: S saves and says so, T switches the matrix.
    key(w1, "s");
    EXPECT_TRUE(output_holds("saved ")) << viewer_output();
    key(w1, "t");
    EXPECT_NE(find_window("image <img1.png> [F transposed]"), 0u);
    key(w1, "t");
    EXPECT_NE(find_window("image <img1.png>"), 0u);
    EXPECT_EQ(viewer_output().find("pair img0.png & img7.png"), std::string::npos);

    const std::string bytes = picture(8);
    const int fd = open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(fd);
    ASSERT_EQ(written, bytes.size());
    EXPECT_TRUE(output_holds("pair img0.png & img7.png: 45 shared points")) << viewer_output();
    const unsigned long w7 = find_window("image <img7.png>");
    ASSERT_NE(w7, 0u);
    EXPECT_FALSE(window_exists("image <img1.png>"));

    // The model's matches of the new pair: a green cross (within 1 px of its line) at each.
    key(w1, "m");
    std::vector<std::pair<int, int>> at;
    const synthetic::Image& img0 = scene.images[0];
    const synthetic::Image& img7 = scene.images[7];
    for (size_t i = 0; i < img7.point_ids.size(); ++i) {
        if (img7.point_ids[i] < 0) continue;
        const auto& ids = img0.point_ids;
        if (std::find(ids.begin(), ids.end(), img7.point_ids[i]) == ids.end()) continue;
        at.push_back({static_cast<int>(std::lround(img7.xy[2 * i] - 0.5)),
                      static_cast<int>(std::lround(img7.xy[2 * i + 1] - 0.5))});
    }
    ASSERT_EQ(at.size(), 45u);
    expect_capture(w7, "the model's matches of img0 and img7", [&](const Capture& got) {
        for (const auto& [x, y] : at) {
            if (x < 0 || y < 0 || x >= 640 || y >= 480) continue;
            const Rgb c = got.at(x, y);
            if (c.r != 40 || c.g != 220 || c.b != 40)
                return "no green cross at (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
        // Away from crosses and lines: img7's own picture.
        const Rgb c = got.at(5, 470);
        // Images start above the match colours while matches are in use.
        const int grey =
            std::max<int>(static_cast<uint8_t>(bytes[15 + 470 * 640 + 5]), MATCH_IMAGE_GREY);
        if (c.r != grey || c.g != grey) return "(5,470) is not img7's grey " + std::to_string(grey);
        return std::string();
    });
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, APartnerIsMeasuredAndSIsSavedAsThePictureOfBothWindows) {
    const Pair pair = load_pair(pair_dir());
    TempDir started;  // saved pictures go where zembrok was started
    unsigned long w1 = 0, w2 = 0;
    start_elsewhere(started, pair_dir(), "left.pgm", "right.pgm", w1, w2);
    ASSERT_NE(w1, 0u);
    ASSERT_NE(w2, 0u);
    click(w1, 200, 300);
    Picture p1, p2;
    point_pictures(pair, 200, 300, p1, p2);
    expect_shows(w2, p2, "the line");
    // A right click in image 2 places the partner: a yellow cross over the red line.
    x("xdotool mousemove --window " + std::to_string(w2) + " 250 200 click 3");
    draw_cross(p2, 250, 200, 1);
    expect_shows(w2, p2, "the partner");
    ASSERT_TRUE(output_holds("pair (200,300) (250,200): ")) << viewer_output();
    // Shift + left click moves it.
    x("xdotool mousemove --window " + std::to_string(w2) +
      " 260 210 keydown shift click 1 keyup shift");
    ASSERT_TRUE(output_holds("pair (200,300) (260,210): ")) << viewer_output();

    key(w1, "s");
    ASSERT_TRUE(output_holds("saved ")) << viewer_output();
    const std::string out = viewer_output();
    const std::string::size_type at = out.find("saved ") + 6;
    const std::string path = out.substr(at, out.find(" (", at) - at);
    EXPECT_EQ(path, started.path() + "/zembrok-0001.png");
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    ASSERT_TRUE(read_rgb_image(path, width, height, rgb, error)) << error;
    const std::optional<Capture> c1 = capture(w1), c2 = capture(w2);
    ASSERT_TRUE(c1 && c2);
    ASSERT_EQ(width, c1->width + c2->width);
    ASSERT_EQ(height, std::max(c1->height, c2->height));
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const Capture& c = px < c1->width ? *c1 : *c2;
            const int cx = px < c1->width ? px : px - c1->width;
            const uint8_t* v = &rgb[(static_cast<size_t>(py) * width + px) * 3];
            ASSERT_EQ((Rgb{v[0], v[1], v[2]}), c.at(cx, py)) << px << "," << py;
        }
    }
    // A second save never overwrites the first.
    key(w1, "s");
    EXPECT_TRUE(output_holds("saved " + started.path() + "/zembrok-0002.png")) << viewer_output();
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, HelpOpensBesideTheViewerAndClosesOnAKeyOrItsCloseButton) {
    const Pair pair = load_pair(pair_dir());
    start_viewer(pair_dir(), {"left.pgm", "demo.fm", "right.pgm"});
    const unsigned long w1 = find_window("image <left.pgm>");
    const unsigned long w2 = find_window("image <right.pgm>");
    ASSERT_NE(w1, 0u);
    key(w1, "h");
    const unsigned long help = find_window("Help");
    ASSERT_NE(help, 0u);
    // The picture with the heading of the keys, beside image 2's window on the screen.
    std::optional<Capture> shown, c2;
    e2e::eventually([&] { return (shown = capture(help)) && (c2 = capture(w2)); },
                    std::chrono::seconds(20));
    ASSERT_TRUE(shown && c2);
    ASSERT_EQ(shown->width, HELP_WIDTH);
    ASSERT_EQ(shown->height, HELP_HEIGHT);
    EXPECT_EQ(shown->x, std::min(c2->x + c2->width, 1600 - HELP_WIDTH));
    EXPECT_EQ(shown->y, c2->y);
    ::testing::internal::CaptureStdout();
    build_help_picture();
    ::testing::internal::GetCapturedStdout();
    std::vector<uint8_t> want = help_pixels;
    draw_help_heading(want, HELP_HEADING_VIEWER);
    for (int py = 0; py < HELP_HEIGHT; ++py)
        for (int px = 0; px < HELP_WIDTH; ++px) {
            const uint8_t* v = &want[(static_cast<size_t>(py) * HELP_WIDTH + px) * 3];
            ASSERT_EQ(shown->at(px, py), (Rgb{v[2], v[1], v[0]})) << px << "," << py;
        }
    // The viewer goes on beside it.
    click(w2, 100, 400);
    Picture p1, p2;
    base_pictures(pair, p1, p2);
    double a, b, c;
    EPIPOLAR_LINE(100, 400, pair.FT, a, b, c);
    DRAW_INFINITE_LINE(p1.data(), p1.width, p1.height, a, b, c, 1);
    expect_shows(w1, p1, "a click while the help is open");
    key(help, "a");
    const auto gone = [&] {
        return e2e::eventually([&] { return !window_exists("Help"); }, std::chrono::seconds(20));
    };
    EXPECT_TRUE(gone());
    key(w2, "F1");
    const unsigned long again = find_window("Help");
    ASSERT_NE(again, 0u);
    request_close(again);
    EXPECT_TRUE(gone());
    EXPECT_EQ(wait_exit(viewer_, std::chrono::milliseconds(300)), std::nullopt)
        << "the viewer ended with the help window";
    key(w1, "Escape");
    EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
}

TEST_F(ViewerUnderX, ClosedStandardOutputNeverHangsTheEnd) {
    // Standard output closed: the X connection would take descriptor 1, and a late message
    // would go into it. A picture no window can show ends the run with status 1.
    TempDir dir;
    std::ofstream(dir.path() + "/w.pgm", std::ios::binary) << "P5\n32767 0\n255\n";
    Process p;
    p.pid = fork();
    if (p.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        close(1);
        for (const auto& [name, value] : e2e::viewer_environment(display_)) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        const std::string fm = pair_dir() + "/demo.fm", right = pair_dir() + "/right.pgm";
        execl(ZEMBROK_BINARY, ZEMBROK_BINARY, "w.pgm", fm.c_str(), right.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::optional<int> status = wait_exit(p, std::chrono::seconds(30));
    kill_process(p);
    EXPECT_EQ(status, std::optional<int>(1)) << "(nullopt: still running after 30 s)";
}

// A Unix socket that stands for a session bus: it takes every connection and counts it.
class CountingSocket {
  public:
    explicit CountingSocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 8) != 0)
            return;
        taker_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 20) != 1) continue;
                const int connection = accept(fd_, nullptr, nullptr);
                if (connection < 0) continue;
                ++connections_;
                close(connection);  // the caller hears no bus and gives up
            }
        });
    }
    ~CountingSocket() {
        stop_ = true;
        if (taker_.joinable()) taker_.join();
        if (fd_ >= 0) close(fd_);
    }
    CountingSocket(const CountingSocket&) = delete;
    CountingSocket& operator=(const CountingSocket&) = delete;

    bool listening() const { return taker_.joinable(); }
    int connections() const { return connections_; }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread taker_;
};

// The minor page faults of the children the process has waited for (field 11 of its stat
// line): any child that ran at all made some.
long reaped_children_faults(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 11 && fields >> field; ++i) {
        if (i == 11) return std::strtol(field.c_str(), nullptr, 10);
    }
    return -1;
}

// On a desktop the viewer talks to its X server and to nothing else: it starts no other
// process and connects to no session bus, with a bus or without one. (Asked for a session bus
// that it cannot find, the desktop's message bus library launches one, forking while the
// images decode; a fork of a process whose other threads may hold a lock can hang for good.)
TEST_F(ViewerUnderX, StartsNoOtherProcessAndConnectsToNoSessionBus) {
    TempDir bus;
    CountingSocket socket(bus.file("bus"));
    ASSERT_TRUE(socket.listening());
    const struct {
        const char* what;
        std::string address;
    } cases[] = {
        {"no session bus", ""},
        {"a session bus", "unix:path=" + bus.file("bus")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the runtime folder the library finds no bus of the user session either.
        start_viewer(pair_dir(), {"left.pgm", "demo.fm", "right.pgm"},
                     {{"DBUS_SESSION_BUS_ADDRESS", c.address}, {"XDG_RUNTIME_DIR", ""}});
        const unsigned long w1 = find_window("image <left.pgm>");
        ASSERT_NE(w1, 0u);
        ASSERT_NE(find_window("image <right.pgm>"), 0u);
        EXPECT_EQ(reaped_children_faults(viewer_.pid), 0);
        EXPECT_EQ(read_file("/proc/" + std::to_string(viewer_.pid) + "/task/" +
                            std::to_string(viewer_.pid) + "/children"),
                  "");
        EXPECT_EQ(socket.connections(), 0);
        key(w1, "Escape");
        EXPECT_EQ(exit_status(), std::optional<int>(0)) << viewer_output();
    }
}

// The demo pair as the README describes it: the viewer's readers take every file, both
// epipoles of the general pair lie inside the images, and the rectified pair's matrix is the
// pure sideways one, whose epipoles lie at infinity.
TEST(DemoPair, FilesAreReadableAndTheEpipolesLieWhereTheReadmeSays) {
    TempDir dir;
    Process maker = spawn({MAKE_DEMO_PAIR, dir.path() + "/demo"}, "", {}, dir.path() + "/out.txt");
    ASSERT_EQ(wait_exit(maker, std::chrono::seconds(120)), std::optional<int>(0))
        << read_file(dir.path() + "/out.txt");
    for (const std::string sub : {"/demo", "/demo/rectified"}) {
        const std::string d = dir.path() + sub;
        for (const char* name : {"/left.pgm", "/right.pgm"}) {
            PgmResult r = parse_pgm_file(d + name);
            ASSERT_EQ(r.status, PgmStatus::ok) << d << name;
            EXPECT_EQ(r.width, 640);
            EXPECT_EQ(r.height, 480);
            EXPECT_EQ(r.missing_pixels, 0);
            for (uint8_t v : r.pixels) ASSERT_GE(v, 3) << d << name;
        }
        FundamentalMatrix F{};
        EXPECT_EQ(read_fundamental_matrix(d + "/demo.fm", F), 0);
        const std::string cfg = read_file(d + "/zembrok.cfg");
        EXPECT_EQ(cfg.substr(0, 2), "//");
        EXPECT_EQ(cfg.substr(cfg.find('\n') + 1), "left.pgm demo.fm right.pgm\n");
    }
    const Pair pair = load_pair(dir.path() + "/demo");
    ASSERT_EQ(pair.e1, EPIPOLE_FINITE);
    ASSERT_EQ(pair.e2, EPIPOLE_FINITE);
    EXPECT_TRUE(pair.e1x > 0 && pair.e1x < 640 && pair.e1y > 0 && pair.e1y < 480)
        << pair.e1x << "," << pair.e1y;
    EXPECT_TRUE(pair.e2x > 0 && pair.e2x < 640 && pair.e2y > 0 && pair.e2y < 480)
        << pair.e2x << "," << pair.e2y;

    // The large pair: PNG, 1600 x 1200, the same scene.
    const Pair large = load_pair_named(dir.path() + "/demo/large", "left.png", "right.png");
    EXPECT_EQ(large.image1.width, 1600);
    EXPECT_EQ(large.image1.height, 1200);
    EXPECT_EQ(large.image2.width, 1600);
    EXPECT_EQ(large.e1, EPIPOLE_FINITE);
    EXPECT_EQ(read_file(dir.path() + "/demo/large/zembrok.cfg")
                  .substr(read_file(dir.path() + "/demo/large/zembrok.cfg").find('\n') + 1),
              "left.png demo.fm right.png\n");

    const Pair rectified = load_pair(dir.path() + "/demo/rectified");
    const FundamentalMatrix sideways{{{0, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
    EXPECT_EQ(rectified.F, sideways);
    EXPECT_EQ(rectified.e1, EPIPOLE_INFINITE);
    EXPECT_EQ(rectified.e2, EPIPOLE_INFINITE);
}

// No window system at all: no X display, no Wayland display nor the runtime folder that holds
// one, no session bus, no driver named.
const std::vector<std::pair<std::string, std::string>> NO_WINDOW_SYSTEM = {
    {"DISPLAY", ""},
    {"WAYLAND_DISPLAY", ""},
    {"XDG_RUNTIME_DIR", ""},
    {"DBUS_SESSION_BUS_ADDRESS", ""},
    {"SDL_VIDEODRIVER", ""}};

TEST(ViewerWithoutDisplay, SaysADisplayIsNeededAndEndsWithStatus1) {
    TempDir dir;
    Process p = spawn({ZEMBROK_BINARY}, dir.path(), NO_WINDOW_SYSTEM, dir.path() + "/stdout.txt");
    const std::optional<int> status = wait_exit(p, std::chrono::seconds(20));
    kill_process(p);
    EXPECT_EQ(status, std::optional<int>(1)) << "(nullopt: still running after 20 s)";
    const std::string out = read_file(dir.path() + "/stdout.txt");
    EXPECT_NE(out.find("a display is needed"), std::string::npos) << out;
}

// --no-window needs no window system and touches none: both output streams hold its own lines
// and nothing else.
TEST(ViewerWithoutDisplay, NoWindowNeedsNoWindowSystem) {
    TempDir dir;
    test_support::write_file(dir.file("left.pgm"), "P5\n8 6\n255\n" + std::string(48, 'a'));
    test_support::write_file(dir.file("right.pgm"), "P5\n8 6\n255\n" + std::string(48, 'b'));
    test_support::write_file(dir.file("pair.fm"), "0 0 0\n0 0 1\n0 -1 0\n");
    Process p = spawn({ZEMBROK_BINARY, "--no-window", "left.pgm", "pair.fm", "right.pgm"},
                      dir.path(), NO_WINDOW_SYSTEM, dir.path() + "/out.txt");
    EXPECT_EQ(wait_exit(p, std::chrono::seconds(20)), std::optional<int>(0));
    kill_process(p);
    EXPECT_EQ(read_file(dir.path() + "/out.txt"), "matrix: F from pair.fm (.fm)\nu2,v2=4,3\n");
}

}  // namespace
}  // namespace zembrok
