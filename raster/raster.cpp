// Line rasterisation into 8-bit buffers: Bresenham segments (integer only), segments clipped to
// the target rectangle, floating-point DDA segments, infinite lines a*x + b*y + c = 0 and
// arrows. The target is a byte buffer whose width W is also its row stride, with H rows that
// may be written; pixel (x, y) is byte y * W + x.
#include "raster/raster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raster/cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZEMBROK_DDA_AVX2 1
#endif

namespace zembrok {

int trunc_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

int round_to_int(double v) {
    return trunc_to_int(v + 0.5);
}

namespace {

bool inside(int x, int y, int W, int H) {
    return x >= 0 && x < W && y >= 0 && y < H;
}

// Saturates a 64-bit intermediate (e.g. a tip minus a head offset) to the int range.
int clamp_to_int(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

void fill_run(uint8_t* p, int64_t n, uint8_t colour) {
    const uint32_t word = 0x01010101u * colour;
    for (; n >= 4; n -= 4, p += 4) std::memcpy(p, &word, sizeof word);
    for (; n > 0; --n) *p++ = colour;
}

// Rounds a clipped coordinate; a value just short of the limit (within half a pixel) would
// round onto the limit itself and lose the segment, so it is kept on the last column or row.
int round_clipped(double v, int limit) {
    int r = round_to_int(v);
    if (r == limit && v < limit) r = limit - 1;
    return r;
}

}  // namespace

void DRAW_LINE(uint8_t* buffer, int W, int x0, int y0, int x1, int y1, int colour) {
    if (buffer == nullptr || W <= 0) return;
    const uint8_t ink = static_cast<uint8_t>(colour);
    const ptrdiff_t stride = W;

    if (y0 == y1) {
        const int lo = x0 < x1 ? x0 : x1;
        const int hi = x0 < x1 ? x1 : x0;
        fill_run(buffer + static_cast<ptrdiff_t>(y0) * stride + lo, int64_t{hi} - lo + 1, ink);
        return;
    }
    if (x0 == x1) {
        const int lo = y0 < y1 ? y0 : y1;
        const int hi = y0 < y1 ? y1 : y0;
        uint8_t* p = buffer + static_cast<ptrdiff_t>(lo) * stride + x0;
        for (int64_t n = int64_t{hi} - lo; n > 0; --n, p += stride) *p = ink;
        *p = ink;
        return;
    }

    const int64_t dx = std::llabs(int64_t{x1} - x0);
    const int64_t dy = std::llabs(int64_t{y1} - y0);
    const ptrdiff_t step_x = x1 > x0 ? 1 : -1;
    const ptrdiff_t step_y = y1 > y0 ? stride : -stride;
    const bool x_major = dx >= dy;
    const int64_t M = x_major ? dx : dy;
    const int64_t m = x_major ? dy : dx;
    const ptrdiff_t major = x_major ? step_x : step_y;
    const ptrdiff_t minor = x_major ? step_y : step_x;
    const int64_t grow = 2 * m;
    const int64_t grow_and_step = 2 * m - 2 * M;

    uint8_t* p = buffer + static_cast<ptrdiff_t>(y0) * stride + x0;
    int64_t e = -M;
    // M + 1 pixels; the pointer takes no major step after the last one, so that it never
    // leaves the buffer.
    for (int64_t n = M; n >= 0; --n) {
        if (e > 0) {
            p += minor;
            e += grow_and_step;
        } else {
            e += grow;
        }
        *p = ink;
        if (n == 0) break;
        p += major;
    }
}

void LINE_THROUGH_POINTS(double x0, double y0, double x1, double y1, double& a, double& b,
                         double& c) {
    a = y0 - y1;
    b = x1 - x0;
    c = x0 * y1 - y0 * x1;
}

namespace {

// The segment CLIP_LINE draws of (x0, y0)-(x1, y1) in a W x H target: false when none.
bool clip_segment(int W, int H, int& x0, int& y0, int& x1, int& y1) {
    if (inside(x0, y0, W, H) && inside(x1, y1, W, H)) return true;
    if ((x0 < 0 && x1 < 0) || (x0 >= W && x1 >= W) || (y0 < 0 && y1 < 0) || (y0 >= H && y1 >= H))
        return false;

    if (y0 == y1) {
        if (x0 < 0) x0 = 0;
        if (x0 >= W) x0 = W - 1;
        if (x1 < 0) x1 = 0;
        if (x1 >= W) x1 = W - 1;
        return true;
    }
    if (x0 == x1) {
        if (y0 < 0) y0 = 0;
        if (y0 >= H) y0 = H - 1;
        if (y1 < 0) y1 = 0;
        if (y1 >= H) y1 = H - 1;
        return true;
    }

    double a, b, c;
    LINE_THROUGH_POINTS(x0, y0, x1, y1, a, b, c);
    double p[2][2] = {{static_cast<double>(x0), static_cast<double>(y0)},
                      {static_cast<double>(x1), static_cast<double>(y1)}};
    const double last_x = W - 1.0;
    const double last_y = H - 1.0;
    for (auto& point : p) {
        double& x = point[0];
        double& y = point[1];
        if (a == 0) {
            std::fputs("INTERNAL ERROR: A=0 CLIP_LINE\n", stdout);
            return false;
        }
        if (y < 0) {
            y = 0;
            x = -c / a;
        }
        if (y >= H) {
            y = last_y;
            x = (-c - b * last_y) / a;
        }
        if (b == 0) {
            std::fputs("INTERNAL ERROR: B=0 CLIP_LINE\n", stdout);
            return false;
        }
        if (x < 0) {
            x = 0;
            y = -c / b;
        }
        if (x >= W) {
            x = last_x;
            y = (-c - a * last_x) / b;
        }
    }

    const int cx0 = round_clipped(p[0][0], W);
    const int cy0 = round_clipped(p[0][1], H);
    const int cx1 = round_clipped(p[1][0], W);
    const int cy1 = round_clipped(p[1][1], H);
    if (!inside(cx0, cy0, W, H) || !inside(cx1, cy1, W, H)) return false;
    x0 = cx0;
    y0 = cy0;
    x1 = cx1;
    y1 = cy1;
    return true;
}

// DRAW_LINE's pixels, of the window `at` only, into band (row at.first_row at its start).
void draw_line_window(uint8_t* band, int W, const BandWindow& at, int x0, int y0, int x1, int y1,
                      uint8_t ink) {
    const auto plot = [&](int64_t x, int64_t y) {
        if (y >= at.first_row && y < at.end_row && x >= at.first_col && x < at.end_col)
            band[static_cast<ptrdiff_t>(y - at.first_row) * W + static_cast<ptrdiff_t>(x)] = ink;
    };
    if (y0 == y1 || x0 == x1) {
        const int lx = std::max(std::min(x0, x1), at.first_col),
                  hx = std::min(std::max(x0, x1), at.end_col - 1);
        const int ly = std::max(std::min(y0, y1), at.first_row),
                  hy = std::min(std::max(y0, y1), at.end_row - 1);
        for (int y = ly; y <= hy; ++y)
            for (int x = lx; x <= hx; ++x) plot(x, y);
        return;
    }
    const int64_t dx = std::llabs(int64_t{x1} - x0);
    const int64_t dy = std::llabs(int64_t{y1} - y0);
    const int64_t step_x = x1 > x0 ? 1 : -1;
    const int64_t step_y = y1 > y0 ? 1 : -1;
    const bool x_major = dx >= dy;
    const int64_t M = x_major ? dx : dy;
    const int64_t m = x_major ? dy : dx;
    int64_t x = x0, y = y0;
    int64_t e = -M;
    for (int64_t n = M; n >= 0; --n) {
        if (e > 0) {
            (x_major ? y : x) += x_major ? step_y : step_x;
            e += 2 * m - 2 * M;
        } else {
            e += 2 * m;
        }
        plot(x, y);
        (x_major ? x : y) += x_major ? step_x : step_y;
    }
}

bool usable_window(int W, int H, const BandWindow& at) {
    return W > 0 && H > 0 && at.first_row >= 0 && at.end_row <= H && at.first_row < at.end_row &&
           at.first_col >= 0 && at.end_col <= W && at.first_col < at.end_col;
}

}  // namespace

void CLIP_LINE(uint8_t* buffer, int W, int H, int x0, int y0, int x1, int y1, int colour) {
    if (buffer == nullptr || W <= 0 || H <= 0) return;
    if (clip_segment(W, H, x0, y0, x1, y1)) DRAW_LINE(buffer, W, x0, y0, x1, y1, colour);
}

void CLIP_LINE_WINDOW(uint8_t* band, int W, int H, const BandWindow& at, int x0, int y0, int x1,
                      int y1, int colour) {
    if (band == nullptr || !usable_window(W, H, at)) return;
    if (clip_segment(W, H, x0, y0, x1, y1))
        draw_line_window(band, W, at, x0, y0, x1, y1, static_cast<uint8_t>(colour));
}

namespace {

#if ZEMBROK_DDA_AVX2
// Four steps at a time: the same products and sums as the scalar loop, in the same order, so
// every lane rounds to the same pixel. Returns the first step it did not take.
// With Inside, the caller has shown that every step lands inside the target.
template <bool Inside>
__attribute__((target("avx2"))) int dda_steps_avx2(uint8_t* buffer, int W, int H, double x0,
                                                   double y0, double sx, double sy, int n,
                                                   uint8_t ink) {
    const __m256d vsx = _mm256_set1_pd(sx);
    const __m256d vsy = _mm256_set1_pd(sy);
    const __m256d vx0 = _mm256_set1_pd(x0);
    const __m256d vy0 = _mm256_set1_pd(y0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m128i vw = _mm_set1_epi32(W);
    const __m128i vh = _mm_set1_epi32(H);
    const __m128i minus_one = _mm_set1_epi32(-1);
    __m256d vi = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    int i = 0;
    if (Inside) {
        // Two groups of four per round: independent work for the processor to overlap.
        const __m256d eight = _mm256_set1_pd(8.0);
        __m256d vj = _mm256_add_pd(vi, four);
        for (; i + 8 <= n; i += 8) {
            const __m128i pxa = _mm256_cvttpd_epi32(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vi, vsx), vx0), half));
            const __m128i pya = _mm256_cvttpd_epi32(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vi, vsy), vy0), half));
            const __m128i pxb = _mm256_cvttpd_epi32(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vj, vsx), vx0), half));
            const __m128i pyb = _mm256_cvttpd_epi32(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vj, vsy), vy0), half));
            vi = _mm256_add_pd(vi, eight);
            vj = _mm256_add_pd(vj, eight);
            const __m128i oa = _mm_add_epi32(_mm_mullo_epi32(pya, vw), pxa);
            const __m128i ob = _mm_add_epi32(_mm_mullo_epi32(pyb, vw), pxb);
            buffer[_mm_cvtsi128_si32(oa)] = ink;
            buffer[_mm_extract_epi32(oa, 1)] = ink;
            buffer[_mm_extract_epi32(oa, 2)] = ink;
            buffer[_mm_extract_epi32(oa, 3)] = ink;
            buffer[_mm_cvtsi128_si32(ob)] = ink;
            buffer[_mm_extract_epi32(ob, 1)] = ink;
            buffer[_mm_extract_epi32(ob, 2)] = ink;
            buffer[_mm_extract_epi32(ob, 3)] = ink;
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m128i px =
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vi, vsx), vx0), half));
        const __m128i py =
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vi, vsy), vy0), half));
        vi = _mm256_add_pd(vi, four);
        if (Inside) {
            const __m128i offsets = _mm_add_epi32(_mm_mullo_epi32(py, vw), px);
            buffer[_mm_cvtsi128_si32(offsets)] = ink;
            buffer[_mm_extract_epi32(offsets, 1)] = ink;
            buffer[_mm_extract_epi32(offsets, 2)] = ink;
            buffer[_mm_extract_epi32(offsets, 3)] = ink;
            continue;
        }
        const __m128i in_x = _mm_and_si128(_mm_cmpgt_epi32(px, minus_one), _mm_cmplt_epi32(px, vw));
        const __m128i in_y = _mm_and_si128(_mm_cmpgt_epi32(py, minus_one), _mm_cmplt_epi32(py, vh));
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(in_x, in_y)));
        if (mask == 0) continue;
        // W * H fits in 32 bits (checked by the caller), so inside offsets do too.
        alignas(16) int32_t offset[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(offset),
                        _mm_add_epi32(_mm_mullo_epi32(py, vw), px));
        if (mask == 15) {
            buffer[offset[0]] = ink;
            buffer[offset[1]] = ink;
            buffer[offset[2]] = ink;
            buffer[offset[3]] = ink;
        } else {
            for (int k = 0; k < 4; ++k) {
                if (mask >> k & 1) buffer[offset[k]] = ink;
            }
        }
    }
    return i;
}

// nearest_positions, four at a time; returns how many it gave.
__attribute__((target("avx2"))) int nearest_positions_avx2(double p, double c, double q, int first,
                                                           int count, double* out) {
    const __m256d vp = _mm256_set1_pd(p), vc = _mm256_set1_pd(c), vq = _mm256_set1_pd(q);
    const __m256d half = _mm256_set1_pd(0.5), sign = _mm256_set1_pd(-0.0);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d vi = _mm256_set_pd(first + 3.0, first + 2.0, first + 1.0, first + 0.0);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d t = _mm256_xor_pd(_mm256_add_pd(_mm256_mul_pd(vp, vi), vc), sign);
        _mm256_storeu_pd(out + k, _mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(t, vq), half)));
        vi = _mm256_add_pd(vi, four);
    }
    return k;
}
#endif

// The stepping of DRAW_DDA_SEGMENT. Segments longer than 10000 pixels are dropped unless
// within_target says that both end points lie in the target, as those of an infinite line
// clipped to it do: then every step does too, whatever the length.
void dda_segment(uint8_t* buffer, int W, int H, double x0, double y0, double x1, double y1,
                 int colour, bool within_target) {
    if (buffer == nullptr || W <= 0 || H <= 0) return;
    if ((x0 < 0 && x1 < 0) || (x0 > W && x1 > W) || (y0 < 0 && y1 < 0) || (y0 > H && y1 > H))
        return;

    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double L = std::sqrt(dx * dx + dy * dy) + 0.5;
    // Also drops NaN lengths, which no comparison below would catch.
    if (!(L <= 10000) && !(within_target && std::isfinite(L))) return;

    const uint8_t ink = static_cast<uint8_t>(colour);
    const ptrdiff_t stride = W;
    if (L < 1) {
        const int px = trunc_to_int(x0);
        const int py = trunc_to_int(y0);
        if (inside(px, py, W, H)) buffer[py * stride + px] = ink;
        return;
    }

    const double sx = dx / L;
    const double sy = dy / L;
    const int n = trunc_to_int(L);
    // The reject tests and L <= 10000 (or end points in the target) keep every stepped
    // coordinate within 10001 of the target, so with a target below 2^30 the rounding can
    // convert directly: no saturation tests in the hot loop, and the same pixels as
    // round_to_int.
    constexpr int DIRECT_LIMIT = 1 << 30;
    if (W < DIRECT_LIMIT && H < DIRECT_LIMIT) {
        const unsigned uw = static_cast<unsigned>(W);
        const unsigned uh = static_cast<unsigned>(H);
        int i = 0;
#if ZEMBROK_DDA_AVX2
        if (int64_t{W} * H <= INT32_MAX && cpu_has_avx2()) {
            // Every step lies between the end points up to rounding errors far below the
            // quarter pixel kept here, so end points inside give pixels inside (the usual case:
            // infinite lines end on the border).
            const double right = W - 0.75;
            const double bottom = H - 0.75;
            const bool inside = x0 > -0.25 && x1 > -0.25 && x0 < right && x1 < right &&
                                y0 > -0.25 && y1 > -0.25 && y0 < bottom && y1 < bottom;
            i = inside ? dda_steps_avx2<true>(buffer, W, H, x0, y0, sx, sy, n, ink)
                       : dda_steps_avx2<false>(buffer, W, H, x0, y0, sx, sy, n, ink);
        }
#endif
        for (; i < n; ++i) {
            const int px = static_cast<int>(i * sx + x0 + 0.5);
            const int py = static_cast<int>(i * sy + y0 + 0.5);
            if (static_cast<unsigned>(px) < uw && static_cast<unsigned>(py) < uh)
                buffer[py * stride + px] = ink;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int px = round_to_int(i * sx + x0);
        const int py = round_to_int(i * sy + y0);
        if (inside(px, py, W, H)) buffer[py * stride + px] = ink;
    }
}

}  // namespace

void DRAW_DDA_SEGMENT(uint8_t* buffer, int W, int H, double x0, double y0, double x1, double y1,
                      int colour) {
    dda_segment(buffer, W, H, x0, y0, x1, y1, colour, false);
}

namespace {

// The segment of a x + b y + c = 0 across a W x H target that DRAW_INFINITE_LINE steps along:
// false when the line misses it.
bool infinite_line_ends(int W, int H, double a, double b, double c, double& x0, double& y0,
                        double& x1, double& y1) {
    if (a == 0 && b == 0) return false;
    const double last_x = W - 1.0;
    const double last_y = H - 1.0;
    const auto ends = [&](double ax, double ay, double bx, double by) {
        x0 = ax;
        y0 = ay;
        x1 = bx;
        y1 = by;
        return true;
    };
    if (a == 0) {
        const double y = -c / b;
        return y >= 0 && y < H && ends(0, y, last_x, y);
    }
    if (b == 0) {
        const double x = -c / a;
        return x >= 0 && x < W && ends(x, 0, x, last_y);
    }

    const double yL = -c / b;
    const double yR = (-c - a * last_x) / b;
    const double xT = -c / a;
    const double xB = (-c - b * last_y) / a;
    const bool left = yL >= 0 && yL <= last_y;
    const bool right = yR >= 0 && yR <= last_y;
    const bool top = xT >= 0 && xT <= last_x;
    const bool bottom = xB >= 0 && xB <= last_x;

    if (top && bottom) return ends(xT, 0, xB, last_y);
    if (left && right) return ends(0, yL, last_x, yR);
    if (left && top) return ends(0, yL, xT, 0);
    if (top && right) return ends(xT, 0, last_x, yR);
    if (left && bottom) return ends(0, yL, xB, last_y);
    if (right && bottom) return ends(last_x, yR, xB, last_y);
    return false;
}

}  // namespace

void DRAW_INFINITE_LINE(uint8_t* buffer, int W, int H, double a, double b, double c, int colour) {
    if (buffer == nullptr || W <= 0 || H <= 0) return;
    double x0, y0, x1, y1;
    if (infinite_line_ends(W, H, a, b, c, x0, y0, x1, y1))
        dda_segment(buffer, W, H, x0, y0, x1, y1, colour, true);
}

void DRAW_INFINITE_LINE_WINDOW(uint8_t* band, int W, int H, const BandWindow& at, double a,
                               double b, double c, int colour) {
    if (band == nullptr || !usable_window(W, H, at)) return;
    double x0, y0, x1, y1;
    if (!infinite_line_ends(W, H, a, b, c, x0, y0, x1, y1)) return;
    // dda_segment's steps for an infinite line, the same products and sums, taken only
    // where they can reach the window.
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double L = std::sqrt(dx * dx + dy * dy) + 0.5;
    if (!std::isfinite(L)) return;
    const uint8_t ink = static_cast<uint8_t>(colour);
    const auto plot = [&](int px, int py) {
        if (px >= at.first_col && px < at.end_col && py >= at.first_row && py < at.end_row)
            band[static_cast<ptrdiff_t>(py - at.first_row) * W + px] = ink;
    };
    if (L < 1) {
        plot(trunc_to_int(x0), trunc_to_int(y0));
        return;
    }
    const double sx = dx / L;
    const double sy = dy / L;
    const int n = trunc_to_int(L);
    int i0 = 0, i1 = n;
    // The steps that can land within a pixel of [first, end) on one axis.
    const auto narrow = [&](double start, double step, int first, int end) {
        if (step == 0) return;
        const double ta = (first - 1.0 - start) / step;
        const double tb = (end + 1.0 - start) / step;
        // Clamped before the conversion: a window far off the segment gives far-off steps.
        i0 = std::max(i0,
                      static_cast<int>(std::clamp(std::floor(std::min(ta, tb)), 0.0, double(n))));
        i1 = std::min(
            i1, static_cast<int>(std::clamp(std::ceil(std::max(ta, tb)) + 1, 0.0, double(n))));
    };
    narrow(y0, sy, at.first_row, at.end_row);
    narrow(x0, sx, at.first_col, at.end_col);
    constexpr int DIRECT_LIMIT = 1 << 30;
    const bool direct = W < DIRECT_LIMIT && H < DIRECT_LIMIT;
    for (int i = i0; i < i1; ++i) {
        if (direct) {
            plot(static_cast<int>(i * sx + x0 + 0.5), static_cast<int>(i * sy + y0 + 0.5));
        } else {
            plot(round_to_int(i * sx + x0), round_to_int(i * sy + y0));
        }
    }
}

namespace {

// floor(-(p * i + c) / q + 0.5) for i = first .. first + count - 1: the nearest pixel of a line
// on each column (or row) i. Four at a time where the processor can: the same operations in
// the same order (no fused multiply-add), so each gives the scalar loop's value.
void nearest_positions(double p, double c, double q, int first, int count, double* out) {
    int k = 0;
#if ZEMBROK_DDA_AVX2
    if (cpu_has_avx2()) k = nearest_positions_avx2(p, c, q, first, count, out);
#endif
    for (; k < count; ++k) out[k] = std::floor(-(p * (first + k) + c) / q + 0.5);
}

}  // namespace

void DRAW_NEAREST_LINE(uint8_t* buffer, int W, int H, double a, double b, double c, int colour) {
    if (buffer == nullptr || W <= 0 || H <= 0) return;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || (a == 0 && b == 0)) return;
    const uint8_t ink = static_cast<uint8_t>(colour);
    const ptrdiff_t stride = W;
    const bool by_column = std::fabs(b) >= std::fabs(a);
    const int n = by_column ? W : H, other = by_column ? H : W;
    constexpr int BLOCK = 256;
    double at[BLOCK];
    for (int start = 0; start < n; start += BLOCK) {
        const int count = std::min(BLOCK, n - start);
        nearest_positions(by_column ? a : b, c, by_column ? b : a, start, count, at);
        for (int k = 0; k < count; ++k) {
            const double v = at[k];
            if (!(v >= 0 && v < other)) continue;
            const ptrdiff_t i = start + k, j = static_cast<ptrdiff_t>(v);
            buffer[by_column ? j * stride + i : i * stride + j] = ink;
        }
    }
}

void DRAW_ARROW(uint8_t* buffer, int W, int H, int x0, int y0, int x1, int y1, int size,
                int colour) {
    if (buffer == nullptr || W <= 0 || H <= 0) return;
    const int64_t dx = int64_t{x1} - x0;
    const int64_t dy = int64_t{y1} - y0;
    if (dx == 0 && dy == 0) return;

    const double fdx = static_cast<double>(dx);
    const double fdy = static_cast<double>(dy);
    const double len = std::sqrt(fdx * fdx + fdy * fdy);
    const double ux = size * fdx / len;
    const double uy = size * fdy / len;

    int64_t p = trunc_to_int(0.866 * ux - 0.5 * uy);
    int64_t q = trunc_to_int(0.5 * ux + 0.866 * uy);
    CLIP_LINE(buffer, W, H, x1, y1, clamp_to_int(x1 - p), clamp_to_int(y1 - q), colour);

    p = trunc_to_int(0.866 * ux + 0.5 * uy);
    q = trunc_to_int(0.866 * uy - 0.5 * ux);
    CLIP_LINE(buffer, W, H, x1, y1, clamp_to_int(x1 - p), clamp_to_int(y1 - q), colour);

    CLIP_LINE(buffer, W, H, x0, y0, x1, y1, colour);
}

}  // namespace zembrok
