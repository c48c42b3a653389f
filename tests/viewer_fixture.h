// Shared helpers for the viewer's tests: a temporary directory with PGM and matrix files, a
// viewer session started through the real start-up (so both windows are open), injected
// input, and rectangle comparisons of 8-bit buffers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "test_support.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace zembrok::testing {

using test_support::TempDir;

using test_support::write_file;

// A grey pattern that also holds the values 0, 1 and 2 (raised to 3 by the viewer).
inline std::vector<uint8_t> pattern_pixels(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels[y * width + x] = (x * 7 + y * 13) % 256;
    }
    return pixels;
}

inline void write_pgm(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& pixels) {
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.append(pixels.begin(), pixels.end());
    write_file(path, bytes);
}

inline void write_fm(const std::string& path, const FundamentalMatrix& F) {
    std::string text = "// fundamental matrix\n";
    for (const auto& row : F) {
        char line[128];
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", row[0], row[1], row[2]);
        text += line;
    }
    write_file(path, text);
}

// Rectified pair: epipoles at infinity in the direction (1, 0); the epipolar line of (x, y)
// is the row y of the other image.
inline FundamentalMatrix rectified_matrix() {
    return FundamentalMatrix{{{0, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
}

// The cross-product matrix of (ex, ey, 1): both epipoles at (ex, ey), and the epipolar line
// of a point is the line through it and (ex, ey).
inline FundamentalMatrix cross_matrix(double ex, double ey) {
    return FundamentalMatrix{{{0, -1, ey}, {1, 0, -ex}, {-ey, ex, 0}}};
}

inline void press_key(int slot, uint32_t virtual_key) {
    movie_inject_key(slot, virtual_key, true);
    movie_inject_key(slot, virtual_key, false);
}

inline void click(int slot, int x, int y) {
    movie_inject_button(slot, x, y, true, true);
    movie_inject_button(slot, x, y, true, false);
}

// Empties whatever input earlier tests left in the process-wide tables.
inline void drain_input() {
    for (int slot = 0; slot < 2; ++slot) {
        int guard = 0;
        while (movie_key_hit(slot) == -1 && guard++ < 10000) movie_get_key(slot);
        movie_clicked(slot);
    }
}

// The viewer's state as start-up leaves it, from real files, with both windows open.
class ViewerSession {
  public:
    ViewerSession(int w1, int h1, int w2, int h2, const FundamentalMatrix& F,
                  const std::string& matrix_file = "pair.fm") {
        pixels1 = pattern_pixels(w1, h1);
        pixels2 = pattern_pixels(w2, h2);
        write_pgm(dir.file("left.pgm"), w1, h1, pixels1);
        write_pgm(dir.file("right.pgm"), w2, h2, pixels2);
        write_fm(dir.file(matrix_file), F);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        const std::filesystem::path before = std::filesystem::current_path();
        viewer_startup(
            dir.file("left.pgm") + " " + dir.file(matrix_file) + " " + dir.file("right.pgm"),
            state);
        std::filesystem::current_path(before);
        drain_input();
    }
    ~ViewerSession() {
        drain_input();
        movie_close(0);
        movie_close(1);
    }
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    TempDir dir;
    std::vector<uint8_t> pixels1;
    std::vector<uint8_t> pixels2;
    ViewerState state;
};

// The image area of a view as the pass copies it: the pristine rows, raised to 3, and the
// columns past the image width in the panel background.
inline std::vector<uint8_t> clean_image_area(const ImageView& view) {
    const int W = view.image.width;
    const int Wd = view.display_width;
    std::vector<uint8_t> area(static_cast<size_t>(Wd) * view.image.height, PANEL_BACKGROUND);
    for (int y = 0; y < view.image.height; ++y) {
        for (int x = 0; x < W; ++x) area[y * Wd + x] = view.image.pixels[y * W + x];
    }
    return area;
}

using PixelSet = std::set<std::pair<int, int>>;

// The pixels of a view's image area that hold the colour.
inline PixelSet pixels_of_colour(const ImageView& view, int colour) {
    PixelSet set;
    for (int y = 0; y < view.image.height; ++y) {
        for (int x = 0; x < view.display_width; ++x) {
            if (view.display[y * view.display_width + x] == colour) set.insert({x, y});
        }
    }
    return set;
}

inline std::vector<uint8_t> image_area(const ImageView& view) {
    return std::vector<uint8_t>(
        view.display.begin(),
        view.display.begin() + static_cast<long>(view.display_width) * view.image.height);
}

// Compares the rectangle [x, x + w) x [y, y + h) of two buffers of row stride W, naming the
// first pixel that differs.
inline ::testing::AssertionResult same_rect(const std::vector<uint8_t>& actual,
                                            const std::vector<uint8_t>& expected, int W, int x,
                                            int y, int w, int h) {
    for (int row = y; row < y + h; ++row) {
        for (int col = x; col < x + w; ++col) {
            const size_t i = static_cast<size_t>(row) * W + col;
            if (i >= actual.size() || i >= expected.size()) {
                return ::testing::AssertionFailure()
                       << "pixel (" << col << "," << row << ") is outside the buffers";
            }
            if (actual[i] != expected[i]) {
                return ::testing::AssertionFailure()
                       << "pixel (" << col << "," << row << ") is " << int(actual[i])
                       << ", expected " << int(expected[i]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_pixels(const std::vector<uint8_t>& actual,
                                              const std::vector<uint8_t>& expected, int W) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "sizes differ: " << actual.size() << " vs " << expected.size();
    }
    return same_rect(actual, expected, W, 0, 0, W, static_cast<int>(actual.size() / W));
}

}  // namespace zembrok::testing
