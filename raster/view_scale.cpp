// Scaled views that keep their overlays. The reduction of the pristine image (block averages)
// is made once per layout; every pass copies it and pulls in the overlay pixels of the
// full-resolution buffer. Finding those means scanning the whole image area for overlay
// bytes (raster/overlay_colours.h), and most of it holds none: the scan tests 64 or 128
// bytes at once (the minimum of a few vectors) and looks at single bytes only in groups
// that hold an overlay pixel.
#include "raster/view_scale.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "raster/overlay_colours.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZEMBROK_VIEW_SIMD 1
#endif

namespace zembrok {

namespace {

bool usable(const ScaleMap& m) {
    return m.source_size >= 1 && m.view_size >= 1 && m.source_size <= MAX_SCALE_SIZE &&
           m.view_size <= MAX_SCALE_SIZE && m.first.size() == size_t(m.view_size) &&
           m.end.size() == size_t(m.view_size) && m.view_first.size() == size_t(m.source_size) &&
           m.view_end.size() == size_t(m.source_size);
}

bool usable(const uint8_t* source, int32_t source_stride, const ScaleMap& mx, const ScaleMap& my,
            const uint8_t* view, int32_t view_stride) {
    return source != nullptr && view != nullptr && usable(mx) && usable(my) &&
           source_stride >= mx.source_size && view_stride >= mx.view_size;
}

// Lowers every view pixel whose block holds source column x of the current row to v: of the
// overlays in a block, the lowest entry wins.
struct Puller {
    uint8_t* rows;  // the first view row the current source row belongs to
    ptrdiff_t stride;
    int32_t row_count;
    const int32_t* view_first;
    const int32_t* view_end;
    uint8_t limit;  // bytes below it are overlays

    // Single: the source row belongs to one view row and every column to one view column
    // (a reduction on both axes), so there is one view pixel to lower.
    template <bool Single>
    void pull(int32_t x, uint8_t v) const {
        const int32_t i0 = view_first[x];
        if (Single) {
            rows[i0] = std::min(rows[i0], v);
            return;
        }
        const int32_t i1 = view_end[x];
        uint8_t* r = rows;
        for (int32_t j = 0; j < row_count; ++j, r += stride) {
            for (int32_t i = i0; i < i1; ++i) r[i] = std::min(r[i], v);
        }
    }
};

static_assert(MATCH_IMAGE_GREY <= 128, "the word test below needs limits of 128 or less");

template <bool Single>
void scan_bytes(const uint8_t* row, int32_t x, int32_t n, const Puller& p) {
    for (; x < n; ++x) {
        if (row[x] < p.limit) p.pull<Single>(x, row[x]);
    }
}

// Eight bytes at a time: w - 0x0303..03 (the limit in every byte) borrows into the top bit
// of a byte below the limit, and & ~w drops bytes that had it set already. Exact as a test
// of the word (a borrow can flag a byte above a flagged one, so the flagged words are looked
// at byte by byte).
template <bool Single>
void scan_row_plain(const uint8_t* row, int32_t n, const Puller& p) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t tops = 0x8080808080808080u;
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t w;
        std::memcpy(&w, row + x, sizeof w);
        if (((w - ones * p.limit) & ~w & tops) != 0) scan_bytes<Single>(row, x, x + 8, p);
    }
    scan_bytes<Single>(row, x, n, p);
}

#if ZEMBROK_VIEW_SIMD

template <bool Single>
void pull_mask(const uint8_t* row, int32_t x, uint64_t mask, const Puller& p) {
    while (mask != 0) {
        const int32_t k = x + __builtin_ctzll(mask);
        p.pull<Single>(k, row[k]);
        mask &= mask - 1;
    }
}

// Bit k set when byte k is an overlay (min(v, limit - 1) == v).
inline uint32_t low_mask16(__m128i v, __m128i last) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, last), v)));
}

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <bool Single>
void scan_row_sse2(const uint8_t* row, int32_t n, const Puller& p) {
    const __m128i last = _mm_set1_epi8(static_cast<char>(p.limit - 1));
    if (n < 16) {
        scan_row_plain<Single>(row, n, p);
        return;
    }
    int32_t x = 0;
    for (; x + 64 <= n; x += 64) {
        const __m128i a = load16(row + x);
        const __m128i b = load16(row + x + 16);
        const __m128i c = load16(row + x + 32);
        const __m128i d = load16(row + x + 48);
        if (low_mask16(_mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d)), last) == 0) continue;
        pull_mask<Single>(row, x,
                          low_mask16(a, last) | uint64_t{low_mask16(b, last)} << 16 |
                              uint64_t{low_mask16(c, last)} << 32 |
                              uint64_t{low_mask16(d, last)} << 48,
                          p);
    }
    for (; x + 16 <= n; x += 16) pull_mask<Single>(row, x, low_mask16(load16(row + x), last), p);
    if (x < n) {
        // The last 16 bytes of the row, without those already scanned.
        const int32_t start = n - 16;
        pull_mask<Single>(row, x, low_mask16(load16(row + start), last) >> (x - start), p);
    }
}

__attribute__((target("avx2"))) inline uint32_t low_mask32(__m256i v, __m256i last) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, last), v)));
}

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool Single>
__attribute__((target("avx2"))) void scan_row_avx2(const uint8_t* row, int32_t n, const Puller& p) {
    const __m256i last = _mm256_set1_epi8(static_cast<char>(p.limit - 1));
    if (n < 32) {
        scan_row_sse2<Single>(row, n, p);
        return;
    }
    int32_t x = 0;
    for (; x + 128 <= n; x += 128) {
        const __m256i a = load32(row + x);
        const __m256i b = load32(row + x + 32);
        const __m256i c = load32(row + x + 64);
        const __m256i d = load32(row + x + 96);
        if (low_mask32(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d)), last) == 0)
            continue;
        // Two masks of 64 bits: fewer loops whose length the processor cannot predict.
        pull_mask<Single>(row, x, low_mask32(a, last) | uint64_t{low_mask32(b, last)} << 32, p);
        pull_mask<Single>(row, x + 64, low_mask32(c, last) | uint64_t{low_mask32(d, last)} << 32,
                          p);
    }
    for (; x + 32 <= n; x += 32) pull_mask<Single>(row, x, low_mask32(load32(row + x), last), p);
    if (x < n) {
        const int32_t start = n - 32;
        pull_mask<Single>(row, x, low_mask32(load32(row + start), last) >> (x - start), p);
    }
}

#endif

template <bool Single>
void scan_row(OverlayScan use, const uint8_t* row, int32_t n, const Puller& p) {
#if ZEMBROK_VIEW_SIMD
    if (use == SCAN_AVX2) {
        scan_row_avx2<Single>(row, n, p);
        return;
    }
    if (use == SCAN_SSE2) {
        scan_row_sse2<Single>(row, n, p);
        return;
    }
#else
    (void)use;
#endif
    scan_row_plain<Single>(row, n, p);
}

OverlayScan available(OverlayScan scan) {
    return std::min(scan, best_overlay_scan());
}

}  // namespace

void make_scale_map(int32_t source_size, int32_t view_size, ScaleMap& map) {
    if (source_size < 1 || view_size < 1 || source_size > MAX_SCALE_SIZE ||
        view_size > MAX_SCALE_SIZE) {
        map.source_size = 0;
        map.view_size = 0;
        map.first.clear();
        map.end.clear();
        map.view_first.clear();
        map.view_end.clear();
        return;
    }
    map.source_size = source_size;
    map.view_size = view_size;
    map.first.resize(size_t(view_size));
    map.end.resize(size_t(view_size));
    map.view_first.assign(size_t(source_size), 0);
    map.view_end.assign(size_t(source_size), 0);
    const int64_t S = source_size;
    const int64_t V = view_size;
    for (int64_t i = 0; i < V; ++i) {
        const int64_t f = i * S / V;
        const int64_t e = std::max(f + 1, (i + 1) * S / V);
        map.first[size_t(i)] = static_cast<int32_t>(f);
        map.end[size_t(i)] = static_cast<int32_t>(e);
        // The view indices run upwards, so the first one seen for a source index is the
        // lowest. Reducing, the blocks partition the source; enlarging, each covers one
        // index and consecutive blocks advance by at most one, so every index is covered.
        for (int64_t s = f; s < e; ++s) {
            if (map.view_end[size_t(s)] == 0) map.view_first[size_t(s)] = static_cast<int32_t>(i);
            map.view_end[size_t(s)] = static_cast<int32_t>(i + 1);
        }
    }
}

int32_t view_to_source(const ScaleMap& map, int32_t view_index) {
    if (!usable(map)) return 0;
    const int32_t i = std::clamp(view_index, int32_t{0}, map.view_size - 1);
    return static_cast<int32_t>((int64_t{map.first[size_t(i)]} + map.end[size_t(i)] - 1) / 2);
}

namespace {

// reduce_average over rows holding the first `width` columns of the map (the others read as
// fill); Raise: each source row is first raised to fill in place, just before it is summed.
template <bool Raise>
void reduce_rows(uint8_t* raised, const uint8_t* source, int32_t source_stride, int32_t width,
                 uint8_t fill, const ScaleMap& mx, const ScaleMap& my, uint8_t* view,
                 int32_t view_stride) {
    // A column sum covers at most MAX_SCALE_SIZE rows of 255: below 2^32.
    std::vector<uint32_t> sums(size_t(mx.source_size));
    int32_t next_raised = 0;
    for (int32_t j = 0; j < my.view_size; ++j) {
        uint8_t* out = view + ptrdiff_t{j} * view_stride;
        const int32_t y0 = my.first[size_t(j)];
        const int32_t y1 = my.end[size_t(j)];
        if (j > 0 && y0 == my.first[size_t(j) - 1]) {
            // Enlarging: the same source row as the view row above.
            std::memcpy(out, out - view_stride, size_t(mx.view_size));
            continue;
        }
        if (Raise) {
            for (; next_raised < y1; ++next_raised) {
                uint8_t* row = raised + ptrdiff_t{next_raised} * source_stride;
                for (int32_t x = 0; x < width; ++x) row[x] = std::max(row[x], fill);
            }
        }
        std::fill(sums.begin(), sums.begin() + width, 0u);
        std::fill(sums.begin() + width, sums.end(), uint32_t(fill) * uint32_t(y1 - y0));
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* in = source + ptrdiff_t{y} * source_stride;
            for (int32_t x = 0; x < width; ++x) sums[size_t(x)] += in[x];
        }
        const uint64_t rows = uint64_t(y1 - y0);
        for (int32_t i = 0; i < mx.view_size; ++i) {
            const int32_t x0 = mx.first[size_t(i)];
            const int32_t x1 = mx.end[size_t(i)];
            uint64_t sum = 0;
            for (int32_t x = x0; x < x1; ++x) sum += sums[size_t(x)];
            const uint64_t count = rows * uint64_t(x1 - x0);
            out[i] = static_cast<uint8_t>((sum + count / 2) / count);
        }
    }
    if (Raise) {
        for (; next_raised < my.source_size; ++next_raised) {
            uint8_t* row = raised + ptrdiff_t{next_raised} * source_stride;
            for (int32_t x = 0; x < width; ++x) row[x] = std::max(row[x], fill);
        }
    }
}

}  // namespace

void reduce_average(const uint8_t* source, int32_t source_stride, const ScaleMap& mx,
                    const ScaleMap& my, uint8_t* view, int32_t view_stride) {
    if (!usable(source, source_stride, mx, my, view, view_stride)) return;
    reduce_rows<false>(nullptr, source, source_stride, mx.source_size, 0, mx, my, view,
                       view_stride);
}

void reduce_average_padded(const uint8_t* source, int32_t source_stride, int32_t width,
                           uint8_t fill, const ScaleMap& mx, const ScaleMap& my, uint8_t* view,
                           int32_t view_stride) {
    if (!usable(source, std::max(source_stride, mx.source_size), mx, my, view, view_stride) ||
        width < 1 || width > mx.source_size || source_stride < width)
        return;
    reduce_rows<false>(nullptr, source, source_stride, width, fill, mx, my, view, view_stride);
}

void raise_and_reduce(uint8_t* image, int32_t width, int32_t height, uint8_t floor,
                      const ScaleMap& mx, const ScaleMap& my, uint8_t* view, int32_t view_stride) {
    if (image == nullptr || width < 1 || height < 1) return;
    if (usable(image, mx.source_size, mx, my, view, view_stride) && width <= mx.source_size &&
        height == my.source_size) {
        reduce_rows<true>(image, image, width, width, floor, mx, my, view, view_stride);
        return;
    }
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) image[i] = std::max(image[i], floor);
}

OverlayScan best_overlay_scan() {
#if ZEMBROK_VIEW_SIMD
    static const OverlayScan best = __builtin_cpu_supports("avx2") ? SCAN_AVX2 : SCAN_SSE2;
    return best;
#else
    return SCAN_PLAIN;
#endif
}

void compose_view_with(OverlayScan scan, const uint8_t* base, const uint8_t* source,
                       int32_t source_stride, const ScaleMap& mx, const ScaleMap& my, uint8_t* view,
                       int32_t view_stride) {
    if (base == nullptr || !usable(source, source_stride, mx, my, view, view_stride)) return;
    for (int32_t j = 0; j < my.view_size; ++j) {
        const ptrdiff_t offset = ptrdiff_t{j} * view_stride;
        std::memcpy(view + offset, base + offset, size_t(mx.view_size));
    }
    const OverlayScan use = available(scan);
    Puller p{view,
             view_stride,
             0,
             mx.view_first.data(),
             mx.view_end.data(),
             static_cast<uint8_t>(first_image_grey())};
    const bool single_columns = mx.view_size <= mx.source_size;
    for (int32_t y = 0; y < my.source_size; ++y) {
        const uint8_t* row = source + ptrdiff_t{y} * source_stride;
        const int32_t j0 = my.view_first[size_t(y)];
        p.rows = view + ptrdiff_t{j0} * view_stride;
        p.row_count = my.view_end[size_t(y)] - j0;
        if (single_columns && p.row_count == 1)
            scan_row<true>(use, row, mx.source_size, p);
        else
            scan_row<false>(use, row, mx.source_size, p);
    }
}

void compose_view(const uint8_t* base, const uint8_t* source, int32_t source_stride,
                  const ScaleMap& mx, const ScaleMap& my, uint8_t* view, int32_t view_stride) {
    compose_view_with(best_overlay_scan(), base, source, source_stride, mx, my, view, view_stride);
}

}  // namespace zembrok
