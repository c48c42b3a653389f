// The 8 x 8 font, text and blits: glyph cells, the character mapping, clipping at every edge,
// opaque and transparent backgrounds, and a randomised check that nothing is written outside
// the target.
#include "raster/font.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zembrok {
namespace {

constexpr uint8_t FILL = 77;
constexpr int INK = 1;
constexpr int BACK = 3;

struct Canvas {
    int W, H;
    std::vector<uint8_t> bytes;
    Canvas(int w, int h) : W(w), H(h), bytes(static_cast<size_t>(w) * h, FILL) {}
    uint8_t* data() { return bytes.data(); }
    uint8_t at(int x, int y) const { return bytes[static_cast<size_t>(y) * W + x]; }
    // Rows y0 .. y0 + n - 1 of columns x0 .. x0 + 7 as strings of digits ('.' for FILL).
    std::vector<std::string> cell(int x0, int y0, int n = 8) const {
        std::vector<std::string> rows;
        for (int y = y0; y < y0 + n; ++y) {
            std::string r;
            for (int x = x0; x < x0 + 8; ++x)
                r += at(x, y) == FILL ? '.' : static_cast<char>('0' + at(x, y) % 10);
            rows.push_back(r);
        }
        return rows;
    }
};

// The glyph number each character code selects.
int expected_glyph(int code) {
    if (code >= 48 && code <= 57) return code + 16;
    if (code >= 65 && code <= 90) return code - 65;
    if (code >= 97 && code <= 122) return code - 71;
    const int listed[][2] = {
        {33, 52}, {64, 53}, {35, 54},  {36, 55},  {37, 56}, {94, 57},  {38, 58}, {42, 59},
        {40, 60}, {41, 61}, {43, 62},  {45, 63},  {58, 80}, {59, 81},  {60, 82}, {61, 83},
        {62, 84}, {63, 85}, {123, 86}, {125, 87}, {91, 88}, {93, 89},  {39, 90}, {34, 91},
        {46, 92}, {44, 93}, {47, 94},  {92, 95},  {32, 96}, {124, 97}, {95, 98}};
    for (const auto& entry : listed)
        if (entry[0] == code) return entry[1];
    return code;
}

TEST(Font, CapitalECell) {
    Canvas c(16, 16);
    DRAW_CHAR(c.data(), 16, 16, 0, 0, 'E', INK, BACK);
    const std::vector<std::string> expected = {"31111113", "31133333", "31133333", "31111333",
                                               "31133333", "31133333", "31111113", "33333333"};
    EXPECT_EQ(c.cell(0, 0), expected);
}

TEST(Font, DescendersAndTheLeftColumn) {
    // g reaches into row 7; the number sign into column 0.
    Canvas c(24, 10);
    DRAW_STRING(c.data(), 24, 10, 0, 0, "g#", INK, BACK);
    const std::vector<std::string> g = {"33333333", "33333333", "33111113", "31133113",
                                        "31133113", "33111113", "33333113", "31111133"};
    const std::vector<std::string> hash = {"31133113", "31133113", "11111111", "31133113",
                                           "11111111", "31133113", "31133113", "33333333"};
    EXPECT_EQ(c.cell(0, 0), g);
    EXPECT_EQ(c.cell(8, 0), hash);
}

TEST(Font, TableHoldsOnlyTheDefinedGlyphs) {
    INIT_MGCD();
    ASSERT_TRUE(mgcd);
    const uint8_t* table = mgcd.get();
    INIT_MGCD();
    EXPECT_EQ(mgcd.get(), table);
    EXPECT_EQ(table[4 * 8 + 3], 0xE1);  // row 3 of E
    for (int i = 74 * 8; i < 80 * 8; ++i) EXPECT_EQ(table[i], 0) << i;
    for (int i = 99 * 8; i < MGCD_SIZE; ++i) EXPECT_EQ(table[i], 0) << i;
}

// Every code 0 to 255 draws the pattern of the glyph it selects (blank when that glyph is not
// defined or lies beyond the table), with ink where the stored bit (j + 4) mod 8 is set.
TEST(Font, EveryCodeDrawsItsGlyph) {
    INIT_MGCD();
    for (int code = 0; code < 256; ++code) {
        const int g = expected_glyph(code);
        std::vector<std::string> expected;
        for (int i = 0; i < 8; ++i) {
            const uint8_t stored = g < 99 ? mgcd[8 * g + i] : 0;
            std::string r;
            for (int j = 0; j < 8; ++j) r += (stored >> ((j + 4) % 8) & 1) ? '1' : '3';
            expected.push_back(r);
        }
        Canvas c(10, 10);
        DRAW_CHAR(c.data(), 10, 10, 1, 1, code, INK, BACK);
        EXPECT_EQ(c.cell(1, 1), expected) << "code " << code;
    }
}

TEST(Font, ControlAndHighBytesInText) {
    struct Case {
        const char* text;
        const char* same_as;
    };
    const Case cases[] = {
        {"\t", "J"},  // code 9 selects glyph 9
        {"\x01\x1f", "Bf"}, {"`", " "}, {"~\x7f", "  "}, {"\x80\xff\xa0", "   "},
    };
    for (const Case& c : cases) {
        Canvas got(40, 10), want(40, 10);
        DRAW_STRING(got.data(), 40, 10, 0, 1, c.text, INK, BACK);
        DRAW_STRING(want.data(), 40, 10, 0, 1, c.same_as, INK, BACK);
        EXPECT_EQ(got.bytes, want.bytes) << c.same_as;
    }
}

TEST(Font, StringCellsFollowEachOther) {
    Canvas text(40, 10);
    DRAW_STRING(text.data(), 40, 10, 5, 1, "A1z", INK, BACK);
    const char single[] = {'A', '1', 'z'};
    for (int k = 0; k < 3; ++k) {
        Canvas one(40, 10);
        DRAW_CHAR(one.data(), 40, 10, 5 + 8 * k, 1, single[k], INK, BACK);
        EXPECT_EQ(text.cell(5 + 8 * k, 1), one.cell(5 + 8 * k, 1)) << k;
    }
    // Nothing outside the three cells.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x)
            if (y < 1 || y > 8 || x < 5 || x >= 29) {
                EXPECT_EQ(text.at(x, y), FILL) << x << "," << y;
            }

    Canvas empty(40, 10);
    DRAW_STRING(empty.data(), 40, 10, 5, 1, "", INK, BACK);
    DRAW_STRING(empty.data(), 40, 10, 5, 1, nullptr, INK, BACK);
    EXPECT_EQ(empty.bytes, Canvas(40, 10).bytes);
}

// Text drawn at (x, y) into a small target equals the same text drawn well inside a large one,
// cut to the small target's rectangle.
TEST(Font, TextIsClippedAtEveryEdge) {
    struct Case {
        int W, H, x, y;
    };
    const int W = 40, H = 20;
    const Case cases[] = {
        {W, H, -4, 5},      // right half of the first cell, the rest whole
        {W, H, W - 12, 5},  // first cell whole, left half of the second
        {W, H, 3, -3},      // top rows above row 0
        {W, H, 3, H - 5},   // bottom rows at and below H
        {W, H, -20, -7},   {W, H, W - 1, H - 1},
        {W, H, -8, 0},     {W, H, W - 8, H - 8},  // inside, but outside the fast path
    };
    const char* text = "Q@g|";
    const int margin = 32;
    Canvas reference(W + 2 * margin, H + 2 * margin);
    DRAW_STRING(reference.data(), reference.W, reference.H, margin, margin, text, INK, BACK);
    for (const Case& c : cases) {
        Canvas got(c.W, c.H);
        DRAW_STRING(got.data(), c.W, c.H, c.x, c.y, text, INK, BACK);
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x)
                ASSERT_EQ(got.at(x, y), reference.at(x - c.x + margin, y - c.y + margin))
                    << "text at " << c.x << "," << c.y << ", pixel " << x << "," << y;
    }
}

TEST(Font, HeightLimitProtectsTheRowsBelow) {
    Canvas c(20, 20);
    DRAW_STRING(c.data(), 20, 12, 0, 8, "WW", INK, BACK);
    for (int y = 12; y < 20; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(c.at(x, y), FILL) << x << "," << y;
    for (int x = 0; x < 16; ++x) EXPECT_NE(c.at(x, 11), FILL) << x;
}

TEST(Font, TransparentBackgroundWritesInkOnly) {
    Canvas opaque(12, 12), clear(12, 12), other(12, 12);
    DRAW_CHAR(opaque.data(), 12, 12, 2, 2, 'M', INK, BACK);
    DRAW_CHAR(clear.data(), 12, 12, 2, 2, 'M', INK, TRANSPARENT_BACKGROUND);
    DRAW_CHAR(other.data(), 12, 12, 2, 2, 'M', INK, -2);  // only -1 is transparent
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool in_cell = x >= 2 && x < 10 && y >= 2 && y < 10;
            const bool ink = opaque.at(x, y) == INK;
            EXPECT_EQ(opaque.at(x, y), in_cell ? (ink ? INK : BACK) : FILL) << x << "," << y;
            EXPECT_EQ(clear.at(x, y), ink ? INK : FILL) << x << "," << y;
            EXPECT_EQ(other.at(x, y), in_cell ? (ink ? INK : 254) : FILL) << x << "," << y;
        }
}

// The fast path (a cell with a spare column and row beyond it) and the per-pixel path agree.
TEST(Font, FastAndCheckedPathsAgree) {
    for (int code = 0; code < 128; ++code)
        for (int background : {BACK, TRANSPARENT_BACKGROUND}) {
            Canvas fast(10, 10), checked(8, 8);
            DRAW_CHAR(fast.data(), 10, 10, 1, 1, code, INK, background);
            DRAW_CHAR(checked.data(), 8, 8, 0, 0, code, INK, background);
            EXPECT_EQ(fast.cell(1, 1), checked.cell(0, 0)) << code << " " << background;
        }
}

TEST(Blit, CopiesThePictureClippedOnEachSide) {
    const int PW = 12, PH = 5;
    std::vector<uint8_t> picture(PW * PH);
    for (int i = 0; i < PW * PH; ++i) picture[i] = static_cast<uint8_t>(i % 61);  // 0, 1, 2 too
    struct Case {
        int x, y;
    };
    const int W = 20, H = 8;
    const Case cases[] = {{0, 0},     {3, 2},    {-10, 1}, {W - 4, 0}, {2, -3},
                          {2, H - 2}, {-11, -4}, {-12, 0}, {W, 0},     {0, H}};
    for (const Case& c : cases) {
        Canvas got(W, H + 4);  // rows from H on belong to the caller
        BLIT_PICTURE(picture.data(), PW, PH, c.x, c.y, got.data(), W, H);
        for (int y = 0; y < H + 4; ++y)
            for (int x = 0; x < W; ++x) {
                const int pc = x - c.x, pr = y - c.y;
                const bool covered = y < H && pc >= 0 && pc < PW && pr >= 0 && pr < PH;
                ASSERT_EQ(got.at(x, y), covered ? picture[pr * PW + pc] : FILL)
                    << "blit at " << c.x << "," << c.y << ", pixel " << x << "," << y;
            }
    }
    // At x = -10 only columns 10 and 11 arrive, in columns 0 and 1.
    Canvas left(W, H);
    BLIT_PICTURE(picture.data(), PW, PH, -10, 0, left.data(), W, H);
    EXPECT_EQ(left.at(0, 0), 10);
    EXPECT_EQ(left.at(1, 4), 59);
    EXPECT_EQ(left.at(2, 0), FILL);
}

TEST(Blit, EmptyPicturesAndTargetsCopyNothing) {
    const uint8_t picture[4] = {9, 9, 9, 9};
    Canvas c(4, 4);
    BLIT_PICTURE(picture, 0, 2, 0, 0, c.data(), 4, 4);
    BLIT_PICTURE(picture, 2, -1, 0, 0, c.data(), 4, 4);
    BLIT_PICTURE(nullptr, 2, 2, 0, 0, c.data(), 4, 4);
    BLIT_PICTURE(picture, 2, 2, 0, 0, c.data(), 4, 0);
    BLIT_PICTURE(picture, 2, 2, 0, 0, c.data(), 0, 4);
    BLIT_PICTURE(picture, 2, 2, 0, 0, nullptr, 4, 4);
    DRAW_CHAR(c.data(), 0, 4, 0, 0, 'A', INK, BACK);
    DRAW_STRING(c.data(), 4, -1, 0, 0, "A", INK, BACK);
    DRAW_STRING(nullptr, 4, 4, 0, 0, "A", INK, BACK);
    EXPECT_EQ(c.bytes, Canvas(4, 4).bytes);
}

// Random texts, positions and blits, ordinary and extreme, into a target in the middle of a
// larger block: the guard bytes around it stay untouched.
TEST(Font, RandomCallsStayInsideTheirTarget) {
    std::mt19937 rng(7151);
    const int extremes[] = {INT_MIN, INT_MAX, INT_MIN + 7, INT_MAX - 7, INT_MAX - 20, -8, -7};
    auto coordinate = [&](int limit) {
        if (rng() % 4 == 0) return extremes[rng() % 7];
        return static_cast<int>(rng() % (limit + 24)) - 12;
    };
    std::vector<uint8_t> picture(64 * 64);
    for (auto& b : picture) b = static_cast<uint8_t>(rng());

    constexpr size_t GUARD = 2048;
    for (int round = 0; round < 3000; ++round) {
        const int W = 1 + static_cast<int>(rng() % 30);
        const int H = 1 + static_cast<int>(rng() % 30);
        std::vector<uint8_t> block(GUARD + static_cast<size_t>(W) * H + GUARD, FILL);
        uint8_t* target = block.data() + GUARD;
        const int x = coordinate(W), y = coordinate(H);
        switch (rng() % 3) {
            case 0: {
                std::string text(rng() % 12, '\0');
                for (char& ch : text) ch = static_cast<char>(1 + rng() % 255);
                DRAW_STRING(target, W, H, x, y, text.c_str(), INK, rng() % 2 ? BACK : -1);
                break;
            }
            case 1:
                DRAW_CHAR(target, W, H, x, y, static_cast<int>(rng()), INK, BACK);
                break;
            default:
                BLIT_PICTURE(picture.data(), 1 + static_cast<int>(rng() % 64),
                             1 + static_cast<int>(rng() % 64), x, y, target, W, H);
        }
        for (size_t i = 0; i < GUARD; ++i) {
            ASSERT_EQ(block[i], FILL) << "round " << round;
            ASSERT_EQ(block[block.size() - 1 - i], FILL) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace zembrok
