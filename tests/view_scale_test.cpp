// Scaled views: the axis maps against their definition, overlay priority within a block,
// one-pixel lines that stay one connected line at many scales, block averages, nearest
// neighbour enlargement, and compose_view against a plain per-pixel reference with every
// overlay scan.
#include "raster/view_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace zembrok {
namespace {

// 238 lies outside the overlay values 0..2 and differs from GREY, so a stray overlay value or a
// grey average written beside a view changes the byte and is noticed.
constexpr uint8_t SENTINEL = 0xEE;
// Any value from 3 up counts as image rather than overlay in these tests; a uniform GREY source
// therefore reduces to a uniform GREY base, and whatever differs from it in a composed view came
// from an overlay.
constexpr uint8_t GREY = 128;
// The largest value still read as an overlay, so it loses to 0 and 1 within a block but wins over
// every image grey.
constexpr int LINE_COLOUR = 2;

const OverlayScan ALL_SCANS[] = {SCAN_PLAIN, SCAN_SSE2, SCAN_AVX2};

std::string scan_name(OverlayScan scan) {
    return scan == SCAN_AVX2 ? "avx2" : scan == SCAN_SSE2 ? "sse2" : "plain";
}

// An image area of w x h pixels in rows of stride bytes; the padding holds overlay values,
// which no routine may take for pixels.
struct Area {
    // The members are initialised in this order. bytes is sized from the constructor arguments,
    // not from stride, so it does not depend on that order.
    int32_t w, h, stride;
    std::vector<uint8_t> bytes;
    // The whole buffer starts at 0, an overlay value, and only the w visible columns are then
    // filled. A routine that runs past a row's end therefore meets black overlay pixels, which
    // lower its average or show up in the view.
    Area(int32_t w_, int32_t h_, int32_t pad, uint8_t fill)
        : w(w_), h(h_), stride(w_ + pad), bytes(size_t(w_ + pad) * size_t(h_), 0) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) at(x, y) = fill;
    }
    // No bounds check: x may run up to stride - 1, which reaches the padding. The factors are
    // widened before the multiplication so that large images do not overflow 32 bits.
    uint8_t& at(int32_t x, int32_t y) { return bytes[size_t(y) * size_t(stride) + size_t(x)]; }
    uint8_t at(int32_t x, int32_t y) const { return bytes[size_t(y) * size_t(stride) + size_t(x)]; }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
};

// A view of vw x vh in rows of stride bytes, with a row of SENTINEL below it and SENTINEL
// right of it: only the view itself may be written.
struct View {
    int32_t w, h, stride;
    std::vector<uint8_t> bytes;
    // One row more than h is allocated, which makes at(x, h) valid and catches writes below the
    // view. With pad 0 that row is the only guard, since nothing then lies to the right.
    View(int32_t w_, int32_t h_, int32_t pad = 3)
        : w(w_), h(h_), stride(w_ + pad), bytes(size_t(w_ + pad) * size_t(h_ + 1), SENTINEL) {}
    uint8_t& at(int32_t x, int32_t y) { return bytes[size_t(y) * size_t(stride) + size_t(x)]; }
    uint8_t at(int32_t x, int32_t y) const { return bytes[size_t(y) * size_t(stride) + size_t(x)]; }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    // Rows inside the view are checked from column w on, the extra row h from column 0, which
    // together cover each byte that does not belong to the view.
    bool outside_untouched() const {
        for (int32_t y = 0; y <= h; ++y)
            for (int32_t x = (y == h ? 0 : w); x < stride; ++x)
                if (at(x, y) != SENTINEL) return false;
        return true;
    }
};

// The two axes are independent: x maps columns and y maps rows, each from source size to view
// size. A block is the product of one range from each map.
struct Maps {
    ScaleMap x, y;
    Maps(int32_t sw, int32_t sh, int32_t vw, int32_t vh) {
        make_scale_map(sw, vw, x);
        make_scale_map(sh, vh, y);
    }
};

// The view by definition: per view pixel, the block minimum when it is an overlay value,
// else the cached average.
View reference_view(const Area& source, const View& base, const Maps& m) {
    // Starting from a copy of the base carries its stride and SENTINEL bytes along, so the result
    // can be compared byte for byte with a composed view, guards included.
    View out = base;
    for (int32_t j = 0; j < base.h; ++j) {
        for (int32_t i = 0; i < base.w; ++i) {
            uint8_t low = 255;
            for (int32_t y = m.y.first[j]; y < m.y.end[j]; ++y)
                for (int32_t x = m.x.first[i]; x < m.x.end[i]; ++x)
                    low = std::min(low, source.at(x, y));
            // The minimum decides both questions at once: whether the block holds an overlay at
            // all, and which one wins. A block of 128, 2, 1 gives 1; one of 128, 3, 200 gives 3,
            // which is no overlay, so the base average stays.
            if (low < 3) out.at(i, j) = low;
        }
    }
    return out;
}

// Must be given the image before any overlay is drawn: the overlay values are small numbers and
// would darken the averages. The view has the default padding of 3, so callers can check its
// guards.
View reduced(const Area& pristine, const Maps& m) {
    View base(m.x.view_size, m.y.view_size);
    reduce_average(pristine.data(), pristine.stride, m.x, m.y, base.data(), base.stride);
    return base;
}

// Composes onto a view filled with garbage (overlay values included), so that whatever the
// base copy misses shows.
View composed(OverlayScan scan, const View& base, const Area& source, const Maps& m,
              uint32_t seed) {
    // The same stride as the base, so that the buffers of both have equal length and layout for
    // first_difference. The garbage below goes into the visible pixels only and leaves the
    // SENTINEL bytes intact.
    View out(base.w, base.h, base.stride - base.w);
    std::mt19937 rng(seed);
    for (int32_t j = 0; j < out.h; ++j)
        for (int32_t i = 0; i < out.w; ++i) out.at(i, j) = uint8_t(rng());
    compose_view_with(scan, base.data(), source.data(), source.stride, m.x, m.y, out.data(),
                      out.stride);
    return out;
}

// Compares padding and guard row as well as pixels, so a match also proves that nothing was
// written outside the view. Both views must have the same size and stride. The result is a byte
// index into the buffer, or -1 when they are equal.
int64_t first_difference(const View& a, const View& b) {
    for (size_t k = 0; k < a.bytes.size(); ++k)
        if (a.bytes[k] != b.bytes[k]) return int64_t(k);
    return -1;
}

TEST(ScaleMap, FollowsTheDefinitionAndItsInverse) {
    const int32_t sizes[][2] = {{1, 1},      {1, 7},      {7, 1},        {10, 4},      {3, 7},
                                {7, 7},      {5, 3},      {3, 5},        {4000, 1278}, {1278, 4000},
                                {3000, 958}, {958, 3000}, {1000003, 17}, {17, 1000}};
    for (const auto& size : sizes) {
        const int64_t S = size[0], V = size[1];
        SCOPED_TRACE(testing::Message() << S << " -> " << V);
        ScaleMap m;
        make_scale_map(size[0], size[1], m);
        ASSERT_EQ(m.source_size, S);
        ASSERT_EQ(m.view_size, V);
        ASSERT_EQ(int64_t(m.first.size()), V);
        ASSERT_EQ(int64_t(m.end.size()), V);
        ASSERT_EQ(int64_t(m.view_first.size()), S);
        ASSERT_EQ(int64_t(m.view_end.size()), S);
        for (int64_t i = 0; i < V; ++i) {
            // The definition in 64-bit integers, rounding down. For 10 -> 4, block 1 starts at 1 *
            // 10 / 4 = 2 and ends at 2 * 10 / 4 = 5, so it holds source pixels 2, 3 and 4.
            const int64_t f = i * S / V;
            ASSERT_EQ(m.first[i], f) << i;
            // The maximum matters when enlarging, where the plain quotient can give an empty
            // block. For 3 -> 7, view index 0 starts at 0 and 1 * 3 / 7 is 0 too, so the end is
            // pushed to 1.
            ASSERT_EQ(m.end[i], std::max(f + 1, (i + 1) * S / V)) << i;
            ASSERT_LE(m.end[i], S);
            if (V <= S) {
                // The blocks partition the source.
                ASSERT_EQ(m.first[i], i == 0 ? 0 : m.end[i - 1]) << i;
            } else {
                // When enlarging, each view index shows exactly one source index, which is what
                // makes the average and the overlay minimum turn into nearest neighbour.
                ASSERT_EQ(m.end[i] - m.first[i], 1) << i;
            }
        }
        if (V <= S) {
            // Together with the start at 0 and the blocks joining without gaps, this shows that no
            // source pixel at the far edge is dropped.
            ASSERT_EQ(m.end[V - 1], S);
        }
        // Inverse: exactly the view indices whose blocks hold s, and at least one.
        std::vector<int32_t> lo(static_cast<size_t>(S), static_cast<int32_t>(V));
        // The start values V and -1 lie beyond any view index, so the first block that holds s
        // replaces both, and an s that no block holds keeps hi at -1 and fails below.
        std::vector<int32_t> hi(static_cast<size_t>(S), -1);
        for (int32_t i = 0; i < V; ++i)
            for (int32_t s = m.first[i]; s < m.end[i]; ++s) {
                lo[s] = std::min(lo[s], i);
                hi[s] = std::max(hi[s], i);
            }
        for (int64_t s = 0; s < S; ++s) {
            ASSERT_GE(hi[s], 0) << "source index " << s << " in no block";
            ASSERT_EQ(m.view_first[s], lo[s]) << s;
            ASSERT_EQ(m.view_end[s], hi[s] + 1) << s;
            // lo and hi alone would hide a gap between them. Checking each index in between shows
            // that the blocks holding s are consecutive, so the half-open range
            // view_first..view_end describes them completely.
            for (int32_t i = lo[s]; i <= hi[s]; ++i) {
                ASSERT_LE(m.first[i], s);
                ASSERT_GT(m.end[i], s);
            }
        }
    }
}

TEST(ScaleMap, HandComputedBlocksAndClickMapping) {
    struct Case {
        int32_t S, V;
        // to_source is the expected click target, the middle of the block, and the lower of the
        // two middles when its width is even. For 10 -> 4, block 2..4 gives 3 and block 5..6 gives
        // 5; for 4 -> 1, block 0..3 gives 1.
        std::vector<int32_t> first, end, view_first, view_end, to_source;
    };
    const Case cases[] = {
        {10,
         4,
         {0, 2, 5, 7},
         {2, 5, 7, 10},
         {0, 0, 1, 1, 1, 2, 2, 3, 3, 3},
         {1, 1, 2, 2, 2, 3, 3, 4, 4, 4},
         {0, 3, 5, 8}},
        {3,
         7,
         {0, 0, 0, 1, 1, 2, 2},
         {1, 1, 1, 2, 2, 3, 3},
         {0, 3, 5},
         {3, 5, 7},
         {0, 0, 0, 1, 1, 2, 2}},
        // Equal sizes: the identity.
        {5, 5, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}},
        {1, 1, {0}, {1}, {0}, {1}, {0}},
        {1, 4, {0, 0, 0, 0}, {1, 1, 1, 1}, {0}, {4}, {0, 0, 0, 0}},
        {4, 1, {0}, {4}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1}},
        {5, 1, {0}, {5}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.S << " -> " << c.V);
        ScaleMap m;
        make_scale_map(c.S, c.V, m);
        EXPECT_EQ(m.first, c.first);
        EXPECT_EQ(m.end, c.end);
        EXPECT_EQ(m.view_first, c.view_first);
        EXPECT_EQ(m.view_end, c.view_end);
        std::vector<int32_t> to_source;
        for (int32_t i = 0; i < c.V; ++i) to_source.push_back(view_to_source(m, i));
        EXPECT_EQ(to_source, c.to_source);
        // Clicks outside the view are clamped to it.
        EXPECT_EQ(view_to_source(m, -5), c.to_source.front());
        EXPECT_EQ(view_to_source(m, c.V + 3), c.to_source.back());
    }
}

TEST(ScaleMap, BadSizesGiveAnEmptyMapThatNothingUses) {
    const int32_t sizes[][2] = {
        {0, 5}, {5, 0}, {-1, 3}, {3, -7}, {MAX_SCALE_SIZE + 1, 3}, {3, MAX_SCALE_SIZE + 1}};
    Area source(8, 8, 0, GREY);
    // An overlay pixel inside block (1, 1) of the 8 -> 4 map, so a composition that ran in spite
    // of the empty map would have something to put into the view.
    source.at(2, 2) = 0;
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " -> " << size[1]);
        ScaleMap m;
        // Filling the map first makes the checks below meaningful: the refused sizes must clear
        // the old sizes and vectors, not merely leave a fresh map empty.
        make_scale_map(10, 4, m);  // a previous layout
        make_scale_map(size[0], size[1], m);
        EXPECT_EQ(m.source_size, 0);
        EXPECT_EQ(m.view_size, 0);
        EXPECT_TRUE(m.first.empty() && m.end.empty() && m.view_first.empty() && m.view_end.empty());
        EXPECT_EQ(view_to_source(m, 0), 0);
        ScaleMap good;
        make_scale_map(8, 4, good);
        View view(4, 4);
        const View untouched = view;
        // Each routine is called twice, with the empty map once on the x axis and once on the y
        // axis, because one usable map must not be enough to start writing.
        reduce_average(source.data(), source.stride, m, good, view.data(), view.stride);
        reduce_average(source.data(), source.stride, good, m, view.data(), view.stride);
        compose_view(untouched.data(), source.data(), source.stride, m, good, view.data(),
                     view.stride);
        compose_view(untouched.data(), source.data(), source.stride, good, m, view.data(),
                     view.stride);
        EXPECT_EQ(first_difference(view, untouched), -1);
    }
}

TEST(ScaleMap, RelayoutKeepsTheStorage) {
    ScaleMap m;
    make_scale_map(4000, 1278, m);
    // The pointers show whether the vectors reallocated. The second layout is smaller on both
    // sides (3000 after 4000, 958 after 1278), so the existing capacity suffices and the addresses
    // must stay.
    const int32_t* first = m.first.data();
    const int32_t* inverse = m.view_first.data();
    make_scale_map(3000, 958, m);
    EXPECT_EQ(m.first.data(), first);
    EXPECT_EQ(m.view_first.data(), inverse);
    // The last block of the new layout ends at 958 * 3000 / 958 = 3000, so the kept storage holds
    // the new values and not those of the 4000-pixel layout.
    EXPECT_EQ(m.end[957], 3000);
}

TEST(ComposeView, SmallestOverlayValueOfABlockWins) {
    // 9 x 6 -> 3 x 2: blocks of 3 x 3; the overlays go into the middle block of the top row.
    struct Case {
        std::vector<uint8_t> values;  // into the block's pixels in reading order
        uint8_t expected;
    };
    const Case cases[] = {
        {{}, GREY},
        {{2}, 2},
        {{GREY, GREY, GREY, GREY, GREY, GREY, GREY, GREY, 2}, 2},
        {{2, 1}, 1},
        {{1, 2}, 1},
        {{2, 1, 0}, 0},
        {{0, 1, 2}, 0},
        {{2, 2, 2, 2, 2, 2, 2, 2, 1}, 1},
        {{1, GREY, 2, GREY, 0}, 0},
        {{GREY, GREY, GREY, GREY, GREY, GREY, GREY, GREY, 0}, 0},
    };
    Area pristine(9, 6, 0, GREY);
    const Maps m(9, 6, 3, 2);
    // Reduced from the untouched image, so the base is GREY in all six pixels and serves every
    // case; only the source changes from one case to the next.
    const View base = reduced(pristine, m);
    for (const Case& c : cases) {
        Area source = pristine;
        // Value k goes to column 3 + k % 3 and row k / 3: k = 0 is the block's top left pixel (3,
        // 0) and k = 8 its bottom right (5, 2). Values beyond those listed stay GREY.
        for (size_t k = 0; k < c.values.size(); ++k)
            source.at(3 + int32_t(k % 3), int32_t(k / 3)) = c.values[k];
        for (OverlayScan scan : ALL_SCANS) {
            SCOPED_TRACE(scan_name(scan));
            const View out = composed(scan, base, source, m, 1);
            // The other five view pixels are checked too, since an overlay must not spill into
            // blocks that border its own.
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t i = 0; i < 3; ++i)
                    EXPECT_EQ(out.at(i, j), i == 1 && j == 0 ? c.expected : GREY) << i << "," << j;
        }
    }
}

TEST(ReduceAverage, BlockAveragesRoundToNearest) {
    // Hand cases: one block each, 1 x n or n x 1.
    struct Case {
        std::vector<uint8_t> values;
        bool vertical;
        uint8_t expected;
    };
    const Case cases[] = {
        {{3, 4}, false, 4},             // 3.5 rounds up
        {{3, 3, 4}, false, 3},          // 3.33
        {{3, 4, 4}, true, 4},           // 3.67
        {{255, 254}, true, 255},        // 254.5
        {{10, 20, 30, 41}, false, 25},  // 25.25
        {{200}, false, 200},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t(c.values.size());
        // The two padding columns hold zeros; reading even one as a pixel would pull these small
        // averages down.
        Area source(c.vertical ? 1 : n, c.vertical ? n : 1, 2, GREY);
        for (int32_t k = 0; k < n; ++k)
            source.at(c.vertical ? 0 : k, c.vertical ? k : 0) = c.values[size_t(k)];
        const Maps m(source.w, source.h, 1, 1);
        const View base = reduced(source, m);
        EXPECT_EQ(base.at(0, 0), c.expected);
        EXPECT_TRUE(base.outside_untouched());
    }

    // Random images against a floating-point average, reducing, enlarging and both at once.
    // The last two: a block of 257 rows (the most whose column sums fit 16 bits) and 8000
    // columns, and blocks of 257 and 258 rows side by side with those of other widths.
    const int32_t sizes[][4] = {{37, 23, 10, 7},   {100, 100, 33, 33}, {4000, 7, 1278, 3},
                                {40, 5, 13, 17},   {5, 40, 17, 13},    {64, 48, 64, 48},
                                {8000, 257, 1, 1}, {4001, 515, 7, 2}};
    std::mt19937 rng(7);
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message()
                     << size[0] << "x" << size[1] << " -> " << size[2] << "x" << size[3]);
        Area source(size[0], size[1], 5, GREY);
        for (int32_t y = 0; y < source.h; ++y)
            for (int32_t x = 0; x < source.w; ++x) source.at(x, y) = uint8_t(3 + rng() % 253);
        // The four numbers are source width and height, then view width and height, so the axes
        // can scale in opposite directions: 40x5 -> 13x17 reduces across and enlarges down.
        const Maps m(size[0], size[1], size[2], size[3]);
        const View base = reduced(source, m);
        EXPECT_TRUE(base.outside_untouched());
        for (int32_t j = 0; j < base.h; ++j)
            for (int32_t i = 0; i < base.w; ++i) {
                double sum = 0;
                int count = 0;
                for (int32_t y = m.y.first[j]; y < m.y.end[j]; ++y)
                    for (int32_t x = m.x.first[i]; x < m.x.end[i]; ++x, ++count)
                        sum += source.at(x, y);
                // Adding a half and rounding down sends ties upwards, the same rule as the hand
                // cases above: 3.5 becomes 4 and 254.5 becomes 255.
                ASSERT_EQ(base.at(i, j), uint8_t(std::floor(sum / count + 0.5))) << i << "," << j;
                // The source has no value below 3, so no average may have one either. Otherwise
                // plain image content in the base would read as an overlay colour.
                ASSERT_GE(base.at(i, j), 3);
            }
    }
}

// Every sum a block can have, for every count up to the limit (a count is what decides the
// division), in blocks of both widths side by side as a reduction lays them out.
TEST(ReduceAverage, EveryBlockSumRoundsToNearest) {
    // Builds a row of neighbouring blocks that are narrowest + 1 and narrowest columns wide, the
    // two widths a reduction mixes, and compares each result with exact integer rounding.
    const auto check = [](int32_t rows, int32_t narrowest) {
        std::vector<uint32_t> sums;
        std::vector<int32_t> first, end;
        int32_t x = 0;
        const auto block = [&](int32_t w, uint32_t sum) {
            // The loop below runs to the largest sum of the wide block, which the narrow one
            // cannot reach, so sums are capped at 255 per pixel. With 1 row and width 1, a sum of
            // 400 becomes 255.
            sums.push_back(std::min(sum, 255u * uint32_t(rows) * uint32_t(w)));
            first.push_back(x);
            end.push_back(x + w);
            x += w;
        };
        // Each sum of a wide block, with one of a narrow block beside it.
        for (uint32_t sum = 0; sum <= 255u * uint32_t(rows) * uint32_t(narrowest + 1); ++sum) {
            block(narrowest + 1, sum);
            block(narrowest, sum);
        }
        std::vector<uint8_t> out(sums.size(), 0);
        average_blocks(sums.data(), first.data(), end.data(), int32_t(sums.size()), rows, narrowest,
                       out.data());
        for (size_t i = 0; i < sums.size(); ++i) {
            // d is the pixel count of the block, and adding d / 2 before the division rounds to
            // nearest with ties up. For d = 2 a sum of 7 gives (7 + 1) / 2 = 4; for d = 3 a sum of
            // 10 gives (10 + 1) / 3 = 3.
            const uint32_t d = uint32_t(rows) * uint32_t(end[i] - first[i]);
            ASSERT_EQ(out[i], (sums[i] + d / 2) / d)
                << "sum " << sums[i] << " of " << d << " pixels (" << rows << " rows)";
        }
    };
    // The wide blocks have narrowest + 1 pixels, so stopping below MAX_AVERAGED_COUNT still covers
    // that count itself.
    for (int32_t narrowest = 1; narrowest < MAX_AVERAGED_COUNT; ++narrowest) check(1, narrowest);
    check(16, 15);
    check(7, 3);
    // Beyond the limit of the vectors, and blocks all of the narrowest width below it.
    check(129, 1);
    // Counts of 257 and 514 pixels: the wide blocks reach a sum of 131070, more than 16 bits can
    // hold.
    check(257, 1);
}

TEST(ReduceAverage, HugeBlocksDoNotOverflow) {
    // 5000 x 4000 pixels of 255 in one block: a sum of 5.1e9.
    Area source(5000, 4000, 0, 255);
    // 5.1e9 exceeds the 4294967295 of an unsigned 32-bit sum, so an accumulator of that width
    // would wrap and give a value other than 255.
    const Maps m(5000, 4000, 1, 1);
    EXPECT_EQ(reduced(source, m).at(0, 0), 255);
    const Maps columns(5000, 4000, 3, 1);
    const View base = reduced(source, columns);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(base.at(i, 0), 255);
    // Blocks of 257 rows of 255 sum to 65535 in every column, those of 258 just above.
    for (const int32_t rows : {257, 258}) {
        Area tall(9, 2 * rows, 0, 255);
        // The height of 2 * rows split in two gives blocks of exactly rows lines, and the width of
        // 9 gives blocks of 4 and 5 columns, so both sides of the 65535 limit are met with two
        // widths.
        const Maps halves(9, 2 * rows, 2, 2);
        const View v = reduced(tall, halves);
        for (int32_t j = 0; j < 2; ++j)
            for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(v.at(i, j), 255) << rows;
    }
}

// The reduction the start-up makes while it raises a decoded image equals raising it, padding
// its rows to the map's width and reducing that, for reductions and enlargements, on both
// axes, with and without padding columns.
TEST(ReduceAverage, RaisedAndPaddedInOnePassEqualsTheSteps) {
    struct Case {
        int32_t w, h, padded_w, vw, vh;
    };
    const Case cases[] = {{640, 480, 640, 160, 120}, {601, 397, 604, 150, 99}, {5, 3, 12, 12, 9},
                          {7, 1000, 8, 3, 17},       {33, 2, 36, 36, 5},       {1, 1, 4, 2, 2}};
    const uint8_t floor = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " padded to " << c.padded_w
                                        << " -> " << c.vw << "x" << c.vh);
        std::mt19937 rng(uint32_t(c.w * 31 + c.h));
        std::vector<uint8_t> image(size_t(c.w) * size_t(c.h));
        // About one pixel in seven is drawn from 0..2, so that raising to the floor has work to do
        // in even a moderately sized image; the others take any byte value.
        for (uint8_t& v : image) v = uint8_t(rng() % 7 == 0 ? rng() % floor : rng());
        // The map spans the padded width but the image's own height: only columns are ever padded.
        const Maps m(c.padded_w, c.h, c.vw, c.vh);

        // The reference route in separate steps: the area starts out as floor everywhere, the
        // raised image is copied over its left part, and the columns from w on keep the floor
        // value as padding.
        Area steps(c.padded_w, c.h, 0, floor);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                steps.at(x, y) = std::max(image[size_t(y) * size_t(c.w) + size_t(x)], floor);
        const View expected = reduced(steps, m);

        View padded(c.vw, c.vh);
        std::vector<uint8_t> raised = image;
        for (uint8_t& v : raised) v = std::max(v, floor);
        // This routine is given an image already raised, with rows w bytes apart, and supplies the
        // padding columns itself. It is checked apart from the fused routine, so that a failure
        // shows which of the two differs.
        reduce_average_padded(raised.data(), c.w, c.w, floor, m.x, m.y, padded.data(),
                              padded.stride);
        EXPECT_EQ(first_difference(padded, expected), -1);

        View fused(c.vw, c.vh);
        std::vector<uint8_t> in_place = image;
        raise_and_reduce(in_place.data(), c.w, c.h, floor, m.x, m.y, fused.data(), fused.stride);
        EXPECT_EQ(first_difference(fused, expected), -1);
        // The caller goes on with the image after the call, so the raised pixels are a result as
        // much as the view is.
        EXPECT_EQ(in_place, raised);
    }
    // Maps that do not fit the image: it is still raised, and the view is left alone.
    std::vector<uint8_t> image = {0, 1, 2, 3, 200, 9};
    // The width of 3 fits the image but the height of 5 does not match its 2 rows, so reducing
    // with these maps would read beyond the six bytes.
    const Maps wrong(3, 5, 2, 2);
    View view(2, 2);
    const View untouched = view;
    raise_and_reduce(image.data(), 3, 2, floor, wrong.x, wrong.y, view.data(), view.stride);
    EXPECT_EQ(image, (std::vector<uint8_t>{3, 3, 3, 3, 200, 9}));
    EXPECT_EQ(first_difference(view, untouched), -1);
}

TEST(Enlarge, NearestNeighbourForImageAndOverlays) {
    std::mt19937 rng(11);
    const int32_t sizes[][4] = {{7, 5, 23, 17}, {1, 1, 9, 4}, {3, 8, 31, 8}, {12, 2, 12, 9}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message()
                     << size[0] << "x" << size[1] << " -> " << size[2] << "x" << size[3]);
        Area pristine(size[0], size[1], 1, GREY);
        for (int32_t y = 0; y < pristine.h; ++y)
            for (int32_t x = 0; x < pristine.w; ++x) pristine.at(x, y) = uint8_t(3 + rng() % 253);
        const Maps m(size[0], size[1], size[2], size[3]);
        const View base = reduced(pristine, m);
        Area source = pristine;
        // Overlays in both corners and the middle, drawn after the base was reduced. In the 1x1
        // image all three land on the same pixel and the last, 2, remains.
        source.at(0, 0) = 1;
        source.at(size[0] - 1, size[1] - 1) = 0;
        source.at(size[0] / 2, size[1] / 2) = 2;
        for (OverlayScan scan : ALL_SCANS) {
            SCOPED_TRACE(scan_name(scan));
            const View out = composed(scan, base, source, m, 2);
            for (int32_t j = 0; j < out.h; ++j)
                for (int32_t i = 0; i < out.w; ++i) {
                    const int32_t x = view_to_source(m.x, i);
                    const int32_t y = view_to_source(m.y, j);
                    // The base is compared with the clean image and the composed view with the one
                    // that has overlays, both at the pixel a click would map to. What is shown and
                    // what a click selects thus agree.
                    ASSERT_EQ(base.at(i, j), pristine.at(x, y)) << i << "," << j;
                    ASSERT_EQ(out.at(i, j), source.at(x, y)) << i << "," << j;
                }
            EXPECT_TRUE(out.outside_untouched());
        }
    }
}

// Overlay pixels of a view: whether they form one 8-connected set, and which borders they
// touch (left, right, top, bottom).
struct Shape {
    // A default Shape describes an image without overlay pixels: nothing counted, no component and
    // no border touched.
    int64_t count = 0;
    int components = 0;
    bool border[4] = {false, false, false, false};
};

template <class Image>
Shape shape_of(const Image& img, int32_t w, int32_t h, std::vector<uint8_t>& seen) {
    Shape s;
    seen.assign(size_t(w) * size_t(h), 0);
    std::vector<int32_t> stack;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (img.at(x, y) >= 3) continue;
            // Counting and the border flags come before the test of seen, because pixels already
            // reached by an earlier fill must contribute to them as well.
            ++s.count;
            s.border[0] |= x == 0;
            s.border[1] |= x == w - 1;
            s.border[2] |= y == 0;
            s.border[3] |= y == h - 1;
            if (seen[size_t(y) * w + x]) continue;
            // An overlay pixel that no earlier fill reached starts a new component; the loop below
            // then marks everything connected to it, diagonal neighbours included.
            ++s.components;
            seen[size_t(y) * w + x] = 1;
            stack.assign(1, y * w + x);
            while (!stack.empty()) {
                const int32_t p = stack.back();
                stack.pop_back();
                const int32_t px = p % w, py = p / w;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t qx = px + dx, qy = py + dy;
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
                        if (img.at(qx, qy) >= 3 || seen[size_t(qy) * w + qx]) continue;
                        // Marked when pushed rather than when popped, so a pixel with several
                        // neighbours in the set enters the stack only once.
                        seen[size_t(qy) * w + qx] = 1;
                        stack.push_back(qy * w + qx);
                    }
            }
        }
    return s;
}

// The borders an image's overlay pixels touch.
Shape borders_of(const Area& img) {
    Shape s;
    for (int32_t y = 0; y < img.h; ++y) {
        s.border[0] |= img.at(0, y) < 3;
        s.border[1] |= img.at(img.w - 1, y) < 3;
    }
    for (int32_t x = 0; x < img.w; ++x) {
        s.border[2] |= img.at(x, 0) < 3;
        s.border[3] |= img.at(x, img.h - 1) < 3;
    }
    return s;
}

void check_lines_stay_connected(int32_t W, int32_t H, const std::vector<std::pair<int, int>>& views,
                                const std::vector<std::pair<double, double>>& points) {
    Area source(W, H, 0, GREY);
    std::vector<Maps> maps;
    std::vector<View> bases;
    for (const auto& v : views) {
        maps.emplace_back(W, H, v.first, v.second);
        // The bases are made once, while the source is plain GREY. They stay valid for all lines
        // because each line is erased again before the next is drawn.
        bases.push_back(reduced(source, maps.back()));
    }
    std::vector<uint8_t> seen;
    const double pi = std::acos(-1.0);
    for (const auto& point : points) {
        for (int step = 0; step < 48; ++step) {
            // Every 3.75 degrees: the axes, the diagonals and many slopes between them.
            const double angle = step * pi / 48;
            // (a, b) is the unit normal of a line in direction (cos, sin), and c places it through
            // the point. At step 0 this is a = 0, b = -1, c = y, the horizontal line through the
            // point.
            const double a = std::sin(angle), b = -std::cos(angle);
            const double c = -(a * point.first + b * point.second);
            DRAW_INFINITE_LINE(source.data(), W, H, a, b, c, LINE_COLOUR);
            const Shape line = borders_of(source);
            // Without this check a line that drew nothing would have no border to compare, and the
            // border checks below would pass without testing anything.
            ASSERT_TRUE(line.border[0] || line.border[1] || line.border[2] || line.border[3])
                << "angle step " << step;
            for (size_t k = 0; k < views.size(); ++k) {
                SCOPED_TRACE(testing::Message() << W << "x" << H << " -> " << views[k].first << "x"
                                                << views[k].second << ", through (" << point.first
                                                << "," << point.second << "), angle step " << step);
                View out(views[k].first, views[k].second, 0);
                compose_view(bases[k].data(), source.data(), source.stride, maps[k].x, maps[k].y,
                             out.data(), out.stride);
                const Shape shown = shape_of(out, out.w, out.h, seen);
                // Exactly one: more would mean that the line broke apart in the view, and zero
                // that it vanished.
                ASSERT_EQ(shown.components, 1);
                // (A line may end a pixel short of a border that its view still reaches: the
                // border block holds its last pixel.)
                for (int border = 0; border < 4; ++border)
                    if (line.border[border]) {
                        ASSERT_TRUE(shown.border[border]) << border;
                    }
            }
            // Drawing the same coefficients in GREY covers the same pixels and restores the
            // source, which is much cheaper than refilling the whole image for each angle.
            DRAW_INFINITE_LINE(source.data(), W, H, a, b, c, GREY);
        }
    }
}

TEST(ComposeView, OnePixelLinesStayConnectedWhenReduced) {
    // From mild reductions to 13x10, where a block spans some 300 source pixels each way. The
    // points lie near the centre and near three corners, so some lines cross only a short stretch
    // of the image.
    check_lines_stay_connected(4000, 3000, {{1278, 958}, {997, 748}, {401, 301}, {13, 10}},
                               {{2000.3, 1500.6}, {5.5, 3.2}, {3990.1, 2996.4}, {100.2, 2900.7}});
}

TEST(ComposeView, OnePixelLinesStayConnectedWhenEnlarged) {
    // 300x200 is the identity and 301x201 just above it, where a single row and column repeat.
    // 977x150 enlarges across while it reduces down.
    check_lines_stay_connected(300, 200, {{1111, 739}, {301, 201}, {300, 200}, {977, 150}},
                               {{150.3, 100.6}, {2.5, 1.2}, {297.1, 198.4}});
}

TEST(ComposeView, MatchesThePlainDefinitionWithEveryScan) {
    struct Case {
        int32_t sw, sh, vw, vh, pad;
        // A density of 0 never places an overlay, so in that case the view must equal the base
        // exactly.
        double density;  // share of overlay pixels
    };
    const Case cases[] = {
        {1, 1, 1, 1, 0, 0.5},
        {1, 1, 3, 2, 2, 0.5},
        {17, 5, 4, 3, 3, 0.1},
        {33, 9, 33, 9, 0, 0.05},
        {100, 40, 31, 13, 7, 0.01},
        {257, 31, 80, 10, 1, 0.002},
        {63, 17, 200, 50, 5, 0.02},
        {64, 64, 20, 20, 0, 0.3},
        {129, 7, 40, 7, 31, 0.0},
        {1000, 37, 333, 11, 4, 0.001},
        {4000, 30, 1278, 10, 0, 0.0005},
        {95, 95, 94, 96, 16, 0.2},
        {40, 300, 97, 100, 2, 0.05},  // enlarged across, reduced down
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.vw << "x" << c.vh
                                        << " pad " << c.pad << " density " << c.density);
        Area pristine(c.sw, c.sh, c.pad, GREY);
        for (int32_t y = 0; y < c.sh; ++y)
            for (int32_t x = 0; x < c.sw; ++x) pristine.at(x, y) = uint8_t(3 + rng() % 253);
        const Maps m(c.sw, c.sh, c.vw, c.vh);
        const View base = reduced(pristine, m);
        Area source = pristine;
        std::uniform_real_distribution<double> unit(0, 1);
        // Overlays are added to the copy after the base was reduced, as compose_view expects:
        // averages from the clean image, overlay values from the source as it now stands.
        for (int32_t y = 0; y < c.sh; ++y)
            for (int32_t x = 0; x < c.sw; ++x)
                if (unit(rng) < c.density) source.at(x, y) = uint8_t(rng() % 3);
        const View expected = reference_view(source, base, m);
        for (OverlayScan scan : ALL_SCANS) {
            SCOPED_TRACE(scan_name(scan));
            // A fresh seed for each scan gives each a different garbage background, so a pixel
            // left unwritten is unlikely to match by chance.
            const View out = composed(scan, base, source, m, rng());
            EXPECT_EQ(first_difference(out, expected), -1);
        }
    }
}

TEST(ComposeView, EveryRowWidthAndEndOfRow) {
    // Widths around the 8-, 16-, 32-, 64- and 128-byte groups; overlays at both ends of a row
    // and in the middle, and overlay values in the padding right of every row.
    std::mt19937 rng(5);
    for (int32_t w = 1; w <= 300; ++w) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        Area pristine(w, 4, 9, GREY);
        // The view has two fifths of the width, at least 1, so a block is two or more columns wide
        // for each w above 1. The 4 rows become 3 blocks: row 0, row 1, and rows 2 and 3 together.
        const Maps m(w, 4, std::max(1, w * 2 / 5), 3);
        const View base = reduced(pristine, m);
        Area source = pristine;
        source.at(w - 1, 0) = 0;
        source.at(0, 1) = 1;
        source.at(int32_t(rng() % uint32_t(w)), 2) = 2;
        source.at(w - 1, 3) = 2;
        // Columns w - 2 and w - 1 share the last block, so the 1 must win over the 2 at the very
        // end of the row. A width of 1 has no such column.
        if (w > 1) source.at(w - 2, 3) = 1;
        const View expected = reference_view(source, base, m);
        for (OverlayScan scan : ALL_SCANS) {
            SCOPED_TRACE(scan_name(scan));
            EXPECT_EQ(first_difference(composed(scan, base, source, m, uint32_t(w)), expected), -1);
        }
    }
}

TEST(ZoomRows, SamplesAndRepeatsAsTheirDefinitionsForEveryStepCountAndPhase) {
    std::vector<uint8_t> source(4096);
    uint32_t state = 3;
    for (uint8_t& b : source) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    for (const int32_t step : {1, 2, 4, 8, 16, 64}) {
        for (const int32_t count : {1, 2, 31, 32, 33, 64, 95, 130}) {
            SCOPED_TRACE(std::to_string(step) + " " + std::to_string(count));
            // The last sample is the source's last byte: nothing past it may be read.
            const size_t readable = size_t(count - 1) * step + 1;
            if (readable > source.size()) continue;
            // The input has exactly the readable length, so a read beyond the last sample leaves
            // the vector's elements, where a memory checker can notice it.
            const std::vector<uint8_t> in(source.end() - readable, source.end());
            // One byte more than count, set to 0xEE in both vectors, shows a write beyond the
            // requested length.
            std::vector<uint8_t> out(size_t(count) + 1, 0xEE), expected(out);
            for (int32_t i = 0; i < count; ++i) expected[size_t(i)] = in[size_t(i) * step];
            sample_row(in.data(), in.size(), step, out.data(), count);
            EXPECT_EQ(out, expected);
        }
    }
    for (const int32_t repeat : {1, 2, 4, 8, 32}) {
        // first takes the values 1, 3, 7, 15 and 31 as far as repeat allows: how many copies of
        // the first source byte are still to be shown when the row begins inside a repeated pixel.
        for (int32_t first = 1; first <= repeat; first = first * 2 + 1) {
            for (const int32_t count : {1, 3, 16, 65, 200}) {
                SCOPED_TRACE(std::to_string(repeat) + " " + std::to_string(first) + " " +
                             std::to_string(count));
                std::vector<uint8_t> out(size_t(count) + 1, 0xEE), expected(out);
                // The first byte appears first times and each later one repeat times, until count
                // cuts the row off. With repeat 4 and first 3, outputs 0..2 take source byte 0 and
                // outputs 3..6 take byte 1, as (3 + 4 - 3) / 4 = 1.
                for (int32_t i = 0; i < count; ++i)
                    expected[size_t(i)] = source[size_t((i + repeat - first) / repeat)];
                repeat_row(source.data(), repeat, first, out.data(), count);
                EXPECT_EQ(out, expected);
            }
        }
    }
}

}  // namespace
}  // namespace zembrok
