// Segments, clipping, DDA segments, infinite lines and arrows: exact pixel sets for the
// documented cases, and a randomised check that no routine writes outside its target.
#include "raster/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace zembrok {
namespace {

using Pixels = std::set<std::pair<int, int>>;

constexpr uint8_t FILL = 0xEE;
constexpr int INK = 7;

// A W x H target filled with FILL.
struct Canvas {
    int W, H;
    std::vector<uint8_t> bytes;
    Canvas(int w, int h) : W(w), H(h), bytes(static_cast<size_t>(w) * h, FILL) {}
    uint8_t* data() { return bytes.data(); }
    Pixels set_pixels() const {
        Pixels out;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (bytes[static_cast<size_t>(y) * W + x] != FILL) out.insert({x, y});
        return out;
    }
};

Pixels row(int y, int x_from, int x_to) {
    Pixels out;
    for (int x = x_from; x <= x_to; ++x) out.insert({x, y});
    return out;
}

Pixels column(int x, int y_from, int y_to) {
    Pixels out;
    for (int y = y_from; y <= y_to; ++y) out.insert({x, y});
    return out;
}

Pixels join(Pixels a, const Pixels& b) {
    a.insert(b.begin(), b.end());
    return a;
}

Pixels line_pixels(int W, int H, int x0, int y0, int x1, int y1) {
    Canvas c(W, H);
    DRAW_LINE(c.data(), W, x0, y0, x1, y1, INK);
    return c.set_pixels();
}

Pixels dda_pixels(int W, int H, double x0, double y0, double x1, double y1) {
    Canvas c(W, H);
    DRAW_DDA_SEGMENT(c.data(), W, H, x0, y0, x1, y1, INK);
    return c.set_pixels();
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(Conversion, TruncatesAndRoundsWithSaturation) {
    struct Case {
        double v;
        int trunc, round;
    };
    const Case cases[] = {
        {2.9, 2, 3},
        {-2.9, -2, -2},
        {2.5, 2, 3},
        {-1.5, -1, -1},
        {-1.49, -1, 0},
        {-0.5, 0, 0},
        {0.49, 0, 0},
        {0.5, 0, 1},
        {NaN, 0, 0},
        {INF, INT_MAX, INT_MAX},
        {-INF, INT_MIN, INT_MIN},
        {1e300, INT_MAX, INT_MAX},
        {-1e300, INT_MIN, INT_MIN},
        {2147483647.0, INT_MAX, INT_MAX},
        {2147483646.4, 2147483646, 2147483646},
        {-2147483648.0, INT_MIN, -2147483647},
        {-2147483648.9, INT_MIN, INT_MIN},
        {-2147483647.9, -2147483647, -2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trunc_to_int(c.v), c.trunc) << c.v;
        EXPECT_EQ(round_to_int(c.v), c.round) << c.v;
    }
}

TEST(DrawLine, DocumentedPixelSets) {
    struct Case {
        int x0, y0, x1, y1;
        Pixels expected;
    };
    const Case cases[] = {
        {0, 0, 2, 1, {{0, 0}, {1, 0}, {2, 1}}},
        {2, 1, 0, 0, {{2, 1}, {1, 1}, {0, 0}}},
        {20, 10, 17, 8, {{20, 10}, {19, 9}, {18, 9}, {17, 8}}},
        {17, 8, 20, 10, {{20, 10}, {19, 9}, {18, 9}, {17, 8}}},
        {5, 5, 5, 5, {{5, 5}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        {4, 2, 4, 9, column(4, 2, 9)},
        {4, 9, 4, 2, column(4, 2, 9)},
        // y-major with a tie: the minor axis steps only once e exceeds 0.
        {0, 0, 1, 2, {{0, 0}, {0, 1}, {1, 2}}},
        {1, 2, 0, 0, {{1, 2}, {1, 1}, {0, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line_pixels(24, 24, c.x0, c.y0, c.x1, c.y1), c.expected)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
}

TEST(DrawLine, HorizontalRunsOfEveryLengthAndOffset) {
    // The word fill must cover exactly the run, whatever its length and alignment.
    for (int from = 0; from < 8; ++from)
        for (int len = 1; len <= 13; ++len) {
            const int to = from + len - 1;
            EXPECT_EQ(line_pixels(24, 3, from, 1, to, 1), row(1, from, to)) << from << "+" << len;
            EXPECT_EQ(line_pixels(24, 3, to, 1, from, 1), row(1, from, to)) << to << "-" << len;
        }
}

TEST(DrawLine, EveryOctantRunsFromStartToEnd) {
    const int cx = 15, cy = 15;
    const int ends[][2] = {{25, 18}, {18, 25}, {12, 25}, {5, 18},  {5, 12},
                           {12, 5},  {18, 5},  {25, 12}, {25, 25}, {5, 5}};
    for (const auto& end : ends)
        for (int reversed = 0; reversed < 2; ++reversed) {
            int x0 = cx, y0 = cy, x1 = end[0], y1 = end[1];
            if (reversed) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            const Pixels got = line_pixels(31, 31, x0, y0, x1, y1);
            const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
            const bool x_major = dx >= dy;
            const int M = x_major ? dx : dy;
            SCOPED_TRACE(testing::Message() << x0 << "," << y0 << " -> " << x1 << "," << y1);
            EXPECT_TRUE(got.count({x0, y0}));
            EXPECT_TRUE(got.count({x1, y1}));
            ASSERT_EQ(got.size(), static_cast<size_t>(M + 1));
            // One pixel per major position, never more than half a pixel off the ideal line.
            std::set<int> majors;
            for (const auto& p : got) {
                const int major = x_major ? p.first : p.second;
                const int minor = x_major ? p.second : p.first;
                majors.insert(major);
                const double t = static_cast<double>(major - (x_major ? x0 : y0)) /
                                 (x_major ? x1 - x0 : y1 - y0);
                const double ideal = (x_major ? y0 : x0) + t * (x_major ? y1 - y0 : x1 - x0);
                EXPECT_LE(std::fabs(minor - ideal), 0.5) << p.first << "," << p.second;
            }
            EXPECT_EQ(majors.size(), got.size());
        }
}

TEST(LineThroughPoints, Coefficients) {
    double a, b, c;
    LINE_THROUGH_POINTS(1.5, -2, 4, 3, a, b, c);
    EXPECT_DOUBLE_EQ(a, -5);
    EXPECT_DOUBLE_EQ(b, 2.5);
    EXPECT_DOUBLE_EQ(c, 1.5 * 3 - (-2) * 4);
    EXPECT_DOUBLE_EQ(a * 1.5 + b * -2 + c, 0);
    EXPECT_DOUBLE_EQ(a * 4 + b * 3 + c, 0);
}

TEST(ClipLine, DocumentedCasesAt100x100) {
    struct Case {
        int x0, y0, x1, y1;
        Pixels expected;
    };
    const Case cases[] = {
        {-10, -20, 50, 40, line_pixels(100, 100, 10, 0, 50, 40)},
        {-20, -10, 40, 50, line_pixels(100, 100, 0, 10, 40, 50)},
        {-50, 50, 50, 1000, {}},  // both ends clip to (0, 525)
        {5, 5, 5, 5, {{5, 5}}},
        {-1, 5, -1, 5, {}},
        {100, 5, 100, 5, {}},
        {5, 100, 5, 100, {}},
        // Arms of a cross at (2, 50): the horizontal one clamped, the vertical one whole.
        {-3, 50, 7, 50, row(50, 0, 7)},
        {2, 45, 2, 55, column(2, 45, 55)},
        // A cross at (-6, 50) draws nothing.
        {-11, 50, -1, 50, {}},
        {-6, 45, -6, 55, {}},
        // Clamped horizontal and vertical runs across the whole target.
        {-1000, 99, 1000, 99, row(99, 0, 99)},
        {0, 1000, 0, -1000, column(0, 0, 99)},
        // The line x = y between the extreme corners of the int range.
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, line_pixels(100, 100, 0, 0, 99, 99)},
        // Ends that clip to just short of the last column or row are kept on it.
        {99, 3, 102, -7, column(99, 0, 3)},
        {-10, 99, 10, 100, {{0, 99}}},
        // Half a pixel further out the line misses the target.
        {-10, 100, 10, 101, {}},
        // Crossing row 0 exactly at x = W still takes the right-edge test.
        {99, 1, 101, -1, {{99, 1}}},
    };
    for (const Case& c : cases) {
        Canvas canvas(100, 100);
        CLIP_LINE(canvas.data(), 100, 100, c.x0, c.y0, c.x1, c.y1, INK);
        EXPECT_EQ(canvas.set_pixels(), c.expected)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }
}

TEST(ClipLine, HeightLimitKeepsRowsBelowUntouched) {
    // Rows at and below H belong to the caller even though the buffer has them.
    Canvas canvas(20, 30);
    CLIP_LINE(canvas.data(), 20, 10, 5, -5, 5, 25, INK);
    CLIP_LINE(canvas.data(), 20, 10, 0, 0, 19, 29, INK);
    for (const auto& p : canvas.set_pixels()) EXPECT_LT(p.second, 10) << p.first;
    EXPECT_TRUE(canvas.set_pixels().count({5, 9}));
}

TEST(DdaSegment, DocumentedCases) {
    struct Case {
        int W, H;
        double x0, y0, x1, y1;
        Pixels expected;
    };
    const Case cases[] = {
        {10, 10, 0.0, 2.5, 9.0, 2.5, row(3, 0, 8)},
        {20, 20, 0, 5, 10, 5, row(5, 0, 9)},
        {20, 20, 10, 5, 0, 5, row(5, 1, 10)},
        // L = 10000.5 is dropped, L = 10000 is still drawn.
        {20, 20, 0, 0, 10000, 0, {}},
        {20, 20, 0, 0, 9999.5, 0, row(0, 0, 19)},
        // A short segment sets its truncated start point.
        {10, 10, 3.7, 4.2, 3.9, 4.3, {{3, 4}}},
        {10, 10, 3.7, 9.99, 3.9, 9.99, {{3, 9}}},
        // Both ends left of the target reject the segment, though its pixels would round in.
        {10, 10, -0.4, 0, -0.4, 5, {}},
        {10, 10, 0, -0.3, 5, -0.3, {}},
        // Ends just beyond W and H do not reject it; pixels past the edge are skipped.
        {10, 10, 13, 3, 5, 3, row(3, 6, 9)},
        {10, 10, NaN, 0, 5, 5, {}},
        {10, 10, 0, 0, INF, 5, {}},
        {10, 10, -1e300, 5, 1e300, 5, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dda_pixels(c.W, c.H, c.x0, c.y0, c.x1, c.y1), c.expected)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
}

// The stepping loop runs several steps at once where the processor allows; every pixel must
// still be the one the definition gives: step i rounds i * sx + x0 and i * sy + y0.
TEST(DdaSegment, MatchesTheDefinitionOnRandomSegments) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-60.0, 380.0);
    for (int trial = 0; trial < 3000; ++trial) {
        const int W = 37 + trial % 300;
        const int H = 23 + trial % 211;
        const double x0 = coordinate(random), y0 = coordinate(random);
        const double x1 = coordinate(random), y1 = coordinate(random);
        Pixels expected;
        const bool rejected =
            (x0 < 0 && x1 < 0) || (x0 > W && x1 > W) || (y0 < 0 && y1 < 0) || (y0 > H && y1 > H);
        const double dx = x1 - x0, dy = y1 - y0;
        const double L = std::sqrt(dx * dx + dy * dy) + 0.5;
        if (!rejected && L >= 1) {
            for (int i = 0; i < static_cast<int>(L); ++i) {
                const int px = round_to_int(i * (dx / L) + x0);
                const int py = round_to_int(i * (dy / L) + y0);
                if (px >= 0 && px < W && py >= 0 && py < H) expected.insert({px, py});
            }
        }
        ASSERT_EQ(dda_pixels(W, H, x0, y0, x1, y1), expected)
            << W << "x" << H << ": " << x0 << "," << y0 << " -> " << x1 << "," << y1;
    }
}

TEST(InfiniteLine, DocumentedCasesAt10x10) {
    struct Case {
        double a, b, c;
        Pixels expected;
    };
    Pixels diagonal;
    for (int k = 0; k <= 8; ++k) diagonal.insert({k, k});
    const Case cases[] = {
        {0, 0, 0, {}},
        {0, 0, -3, {}},
        {0, 1, -9.2, row(9, 0, 8)},
        {0, 1, -9.7, {}},  // inside by the test, but every pixel rounds to row 10
        {0, 1, -10, {}},
        {0, 2, 1, {}},  // y = -0.5
        {1, 0, -3.2, column(3, 0, 8)},
        {1, 0, 10, {}},
        {1, 1, 0, {{0, 0}}},  // touches the corner only
        {1, -1, 0, diagonal},
        {NaN, 1, 0, {}},
        {1, 1, INF, {}},
        {0, 1, NaN, {}},
    };
    for (const Case& c : cases) {
        Canvas canvas(10, 10);
        DRAW_INFINITE_LINE(canvas.data(), 10, 10, c.a, c.b, c.c, INK);
        EXPECT_EQ(canvas.set_pixels(), c.expected) << c.a << " " << c.b << " " << c.c;
    }
}

TEST(InfiniteLine, FirstMatchingBorderPairGivesTheSegmentAndItsDirection) {
    struct Case {
        double a, b, c;
        double x0, y0, x1, y1;
    };
    const Case cases[] = {
        {1, 1, -9, 9, 0, 0, 9},           // all four crossings: top to bottom wins
        {0.1, 1, -5, 0, 5, 9, 4.1},       // left to right
        {1, 1, -3, 0, 3, 3, 0},           // left to top
        {1, -1, -6, 6, 0, 9, 3},          // top to right
        {1, -1, 6, 0, 6, 3, 9},           // left to bottom
        {1, 1, -15, 9, 6, 6, 9},          // right to bottom
        {1, 2, -18, 0, 9, 9, 4.5},        // left to right, starting in the bottom-left corner
        {1, 2.5, -3.7, 0, 1.48, 3.7, 0},  // left to top, off the pixel grid
    };
    for (const Case& c : cases) {
        Canvas canvas(10, 10);
        DRAW_INFINITE_LINE(canvas.data(), 10, 10, c.a, c.b, c.c, INK);
        const Pixels expected = dda_pixels(10, 10, c.x0, c.y0, c.x1, c.y1);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(canvas.set_pixels(), expected) << c.a << " " << c.b << " " << c.c;
    }
    // Direction matters: the anti-diagonal drawn from its other end sets other pixels.
    EXPECT_NE(dda_pixels(10, 10, 9, 0, 0, 9), dda_pixels(10, 10, 0, 9, 9, 0));
}

TEST(InfiniteLine, LinesAcrossImagesOfAnySizeAreDrawnWholeWhereSegmentsStopAt10000) {
    // A 12000 x 200 image: its row, its diagonal and a steep line are clipped to the image,
    // so they are drawn whatever their length; a loose segment as long still is not.
    constexpr int W = 12000, H = 200;
    const struct {
        double a, b, c;
        size_t pixels;  // one per step of the longer axis
    } cases[] = {
        {0, 1, -100, W - 1},              // row 100, from x = 0 to W - 2
        {H - 1.0, -(W - 1.0), 0, W - 1},  // corner to corner
        {1, -0.001, -5000, H - 1},        // nearly vertical: short, drawn as before
        {0.0001, 1, -150, W - 1},         // a gentle slope across the width
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> canvas(static_cast<size_t>(W) * H, 0);
        DRAW_INFINITE_LINE(canvas.data(), W, H, c.a, c.b, c.c, INK);
        const size_t set = static_cast<size_t>(std::count(canvas.begin(), canvas.end(), INK));
        EXPECT_GE(set, c.pixels) << c.a << " " << c.b << " " << c.c;
        // Every pixel of the line within a pixel of it.
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (canvas[static_cast<size_t>(y) * W + x] != INK) continue;
                ASSERT_LE(std::fabs(c.a * x + c.b * y + c.c) / std::hypot(c.a, c.b), 1.0)
                    << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(dda_pixels(W, H, 0, 100, W - 1, 100).empty());
}

// Targets that keep a window of their rows and columns get exactly the pixels the whole target
// gets there, and nothing elsewhere: random segments (inside, crossing and outside the target)
// and lines of every slope, windows at the edges, in the middle and of one row or column.
TEST(BandWindow, SegmentsAndLinesGiveTheWholeTargetsPixelsInTheWindow) {
    constexpr int W = 300, H = 200;
    const BandWindow windows[] = {{0, 40, 0, W},       {70, 203 - 70, 0, W}, {150, 200, 0, W},
                                  {99, 100, 0, W},     {0, 133, 0, 133},     {67, 200, 167, 300},
                                  {50, 183, 120, 253}, {10, 20, 150, 151}};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-150, 450);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    for (int k = 0; k < 400; ++k) {
        const int x0 = coordinate(random), y0 = coordinate(random);
        const int x1 = k % 7 == 0 ? x0 : coordinate(random);
        const int y1 = k % 5 == 0 ? y0 : coordinate(random);
        double a = coefficient(random), b = coefficient(random);
        if (k % 11 == 0) a = 0;
        if (k % 13 == 0) b = 0;
        // Nearly level (or upright) lines far from a window step to it from afar: none may be
        // stepped through.
        if (k % 17 == 0) a = 1e-13 * a;
        if (k % 19 == 0) b = 1e-13 * b;
        const double c = -(a * coordinate(random) + b * coordinate(random));
        std::vector<uint8_t> segment(W * H, 0), line(W * H, 0);
        CLIP_LINE(segment.data(), W, H, x0, y0, x1, y1, INK);
        DRAW_INFINITE_LINE(line.data(), W, H, a, b, c, INK);
        for (const BandWindow& at : windows) {
            const size_t rows = static_cast<size_t>(at.end_row - at.first_row);
            std::vector<uint8_t> band_segment(W * rows, 0), band_line(W * rows, 0);
            CLIP_LINE_WINDOW(band_segment.data(), W, H, at, x0, y0, x1, y1, INK);
            DRAW_INFINITE_LINE_WINDOW(band_line.data(), W, H, at, a, b, c, INK);
            const auto window_of = [&](const std::vector<uint8_t>& whole) {
                std::vector<uint8_t> out(W * rows, 0);
                for (int y = at.first_row; y < at.end_row; ++y)
                    for (int x = at.first_col; x < at.end_col; ++x)
                        out[size_t(y - at.first_row) * W + size_t(x)] =
                            whole[size_t(y) * W + size_t(x)];
                return out;
            };
            ASSERT_EQ(band_segment, window_of(segment))
                << x0 << "," << y0 << " - " << x1 << "," << y1 << " rows " << at.first_row
                << " columns " << at.first_col;
            ASSERT_EQ(band_line, window_of(line)) << a << " " << b << " " << c << " rows "
                                                  << at.first_row << " columns " << at.first_col;
        }
    }
}

// The nearest-pixel line by its definition: in each column (lines closer to horizontal) or row
// the pixel nearest to the line, computed one by one.
std::vector<uint8_t> nearest_line_by_definition(int W, int H, double a, double b, double c) {
    std::vector<uint8_t> out(size_t(W) * size_t(H), 0);
    if (std::fabs(b) >= std::fabs(a)) {
        for (int x = 0; x < W; ++x) {
            const double y = std::floor(-(a * x + c) / b + 0.5);
            if (y >= 0 && y < H) out[size_t(y) * size_t(W) + size_t(x)] = INK;
        }
    } else {
        for (int y = 0; y < H; ++y) {
            const double x = std::floor(-(b * y + c) / a + 0.5);
            if (x >= 0 && x < W) out[size_t(y) * size_t(W) + size_t(x)] = INK;
        }
    }
    return out;
}

TEST(NearestLine, EveryColumnOrRowGetsItsNearestPixel) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 700}, {700, 3}, {257, 255}, {1031, 517}};
    for (const auto& [W, H] : sizes) {
        for (int k = 0; k < 200; ++k) {
            double a = coefficient(random), b = coefficient(random);
            if (k % 11 == 0) a = 0;
            if (k % 13 == 0) b = 0;
            if (a == 0 && b == 0) continue;
            // Lines through the target, and some that pass half pixels from pixel centres.
            double c =
                -(a * W * (coefficient(random) + 1) / 2 + b * H * (coefficient(random) + 1) / 2);
            if (k % 7 == 0) c = std::round(c) + 0.5;
            std::vector<uint8_t> drawn(size_t(W) * size_t(H), 0);
            DRAW_NEAREST_LINE(drawn.data(), W, H, a, b, c, INK);
            ASSERT_EQ(drawn, nearest_line_by_definition(W, H, a, b, c))
                << W << "x" << H << ": " << a << " " << b << " " << c;
        }
    }
}

TEST(Arrow, DocumentedPixels) {
    Canvas canvas(40, 30);
    DRAW_ARROW(canvas.data(), 40, 30, 0, 10, 20, 10, 4, INK);
    const Pixels head = {{19, 9}, {18, 9}, {17, 8}, {19, 11}, {18, 11}, {17, 12}};
    EXPECT_EQ(canvas.set_pixels(), join(row(10, 0, 20), head));

    Canvas point(40, 30);
    DRAW_ARROW(point.data(), 40, 30, 5, 5, 5, 5, 4, INK);
    EXPECT_EQ(point.set_pixels(), Pixels{});
}

TEST(Arrow, HeadStrokesUseTheTruncatedOffsets) {
    // Pointing down: ux = 0, uy = 8, so the strokes end 4 columns to either side, 6 rows up
    // (0.866 * 8 = 6.928 truncates to 6).
    Canvas canvas(30, 30);
    DRAW_ARROW(canvas.data(), 30, 30, 15, 2, 15, 20, 8, INK);
    Pixels expected = column(15, 2, 20);
    for (const Pixels& stroke :
         {line_pixels(30, 30, 15, 20, 19, 14), line_pixels(30, 30, 15, 20, 11, 14)})
        expected = join(expected, stroke);
    EXPECT_EQ(canvas.set_pixels(), expected);

    // From (0, 0) to (9, 14) with size 9 the second stroke's p is 7.9999 with the factor
    // 0.866 (it would be 8.0005 with the exact cosine), so that stroke ends at (2, 10).
    Canvas slanted(30, 30);
    DRAW_ARROW(slanted.data(), 30, 30, 0, 0, 9, 14, 9, INK);
    EXPECT_EQ(slanted.set_pixels(),
              join(join(line_pixels(30, 30, 0, 0, 9, 14), line_pixels(30, 30, 9, 14, 9, 6)),
                   line_pixels(30, 30, 9, 14, 2, 10)));
}

TEST(Arrow, ExtremeEndsDrawOnlyTheInsideOfTheShaft) {
    Canvas canvas(100, 100);
    DRAW_ARROW(canvas.data(), 100, 100, INT_MIN, 5, INT_MAX, 5, 4, INK);
    EXPECT_EQ(canvas.set_pixels(), row(5, 0, 99));
}

TEST(Raster, NullOrEmptyTargetsDrawNothing) {
    uint8_t byte = FILL;
    for (int W : {0, -5, 1})
        for (int H : {0, -5, 1}) {
            uint8_t* buffers[] = {nullptr, &byte};
            for (uint8_t* b : buffers) {
                if (b != nullptr && W == 1 && H == 1) continue;
                CLIP_LINE(b, W, H, 0, 0, 0, 0, INK);
                DRAW_DDA_SEGMENT(b, W, H, 0, 0, 0, 0, INK);
                DRAW_INFINITE_LINE(b, W, H, 1, 1, 0, INK);
                DRAW_ARROW(b, W, H, 0, 0, 1, 1, 4, INK);
            }
        }
    DRAW_LINE(nullptr, 10, 0, 0, 3, 3, INK);
    EXPECT_EQ(byte, FILL);
}

// Random calls, ordinary and extreme, into a target placed in the middle of a larger block.
// Nothing may land in the guard bytes around it, and for ordinary integer segments every pixel
// must lie near the segment's line (a pixel that wrapped past the row end would not).
TEST(Raster, RandomCallsStayInsideTheirTarget) {
    std::mt19937 rng(20240601);
    const double extremes[] = {NaN,  INF,  -INF, 1e300,        -1e300,       2147483648.0,
                               -0.5, -1.5, 0.5,  2147483647.5, -2147483649.0};
    const int int_extremes[] = {INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, 0, -1};
    auto any_int = [&](int limit) {
        switch (rng() % 4) {
            case 0:
                return int_extremes[rng() % 6];
            case 1:
                return static_cast<int>(rng() % 3000) - 1500;
            default:
                return static_cast<int>(rng() % (limit + 20)) - 10;
        }
    };
    auto any_double = [&](int limit) {
        switch (rng() % 5) {
            case 0:
                return extremes[rng() % 11];
            case 1:
                return static_cast<double>(any_int(limit));
            default:
                return std::uniform_real_distribution<double>(-15, limit + 15)(rng);
        }
    };

    constexpr size_t GUARD = 4096;
    for (int round = 0; round < 3000; ++round) {
        const int W = 1 + static_cast<int>(rng() % 40);
        const int H = 1 + static_cast<int>(rng() % 40);
        std::vector<uint8_t> block(GUARD + static_cast<size_t>(W) * H + GUARD, FILL);
        uint8_t* target = block.data() + GUARD;
        const int kind = static_cast<int>(rng() % 4);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool ordinary = false;
        if (kind == 0 || kind == 3) {
            x0 = any_int(W), y0 = any_int(H), x1 = any_int(W), y1 = any_int(H);
            if (kind == 0) {
                CLIP_LINE(target, W, H, x0, y0, x1, y1, INK);
                ordinary = std::abs(x0) < 3000 && std::abs(y0) < 3000 && std::abs(x1) < 3000 &&
                           std::abs(y1) < 3000 && (x0 != x1 || y0 != y1);
            } else {
                DRAW_ARROW(target, W, H, x0, y0, x1, y1, any_int(20), INK);
            }
        } else if (kind == 1) {
            DRAW_DDA_SEGMENT(target, W, H, any_double(W), any_double(H), any_double(W),
                             any_double(H), INK);
        } else {
            DRAW_INFINITE_LINE(target, W, H, any_double(4), any_double(4), any_double(W + H), INK);
        }
        for (size_t i = 0; i < GUARD; ++i) {
            ASSERT_EQ(block[i], FILL) << "round " << round;
            ASSERT_EQ(block[block.size() - 1 - i], FILL) << "round " << round;
        }
        if (!ordinary) continue;
        const double a = y0 - y1, b = x1 - x0;
        const double c = static_cast<double>(x0) * y1 - static_cast<double>(y0) * x1;
        const double norm = std::sqrt(a * a + b * b);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (target[static_cast<size_t>(y) * W + x] != FILL) {
                    ASSERT_LE(std::fabs(a * x + b * y + c) / norm, 2.0)
                        << "round " << round << ": " << x0 << "," << y0 << " -> " << x1 << "," << y1
                        << " in " << W << "x" << H << " sets " << x << "," << y;
                }
    }
}

}  // namespace
}  // namespace zembrok
