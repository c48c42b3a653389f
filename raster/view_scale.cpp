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

#include "raster/cpu.h"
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

// Column sums of `rows` rows (at most MAX_AVERAGED_COUNT, so that a sum fits 16 bits) over
// [0, width): the rows are added in registers and each sum is stored once.
static_assert(MAX_AVERAGED_COUNT * 255 <= 65535, "16-bit column sums");

void column_sums_plain(const uint8_t* first, ptrdiff_t stride, int32_t rows, int32_t x,
                       int32_t width, uint16_t* sums) {
    for (; x < width; ++x) {
        uint32_t sum = 0;
        const uint8_t* in = first + x;
        for (int32_t r = 0; r < rows; ++r, in += stride) sum += *in;
        sums[x] = static_cast<uint16_t>(sum);
    }
}

#if ZEMBROK_VIEW_SIMD

void column_sums_sse2(const uint8_t* first, ptrdiff_t stride, int32_t rows, int32_t width,
                      uint16_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i lo = zero, hi = zero;
        const uint8_t* in = first + x;
        for (int32_t r = 0; r < rows; ++r, in += stride) {
            const __m128i v = load16(in);
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 8), hi);
    }
    column_sums_plain(first, stride, rows, x, width, sums);
}

__attribute__((target("avx2"))) void column_sums_avx2(const uint8_t* first, ptrdiff_t stride,
                                                      int32_t rows, int32_t width, uint16_t* sums) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        const uint8_t* in = first + x;
        for (int32_t r = 0; r < rows; ++r, in += stride) {
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(load16(in)));
            hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(load16(in + 16)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x + 16), hi);
    }
    column_sums_sse2(first + x, stride, rows, width - x, sums + x);
}

#endif

void column_sums(const uint8_t* first, ptrdiff_t stride, int32_t rows, int32_t width,
                 uint16_t* sums) {
#if ZEMBROK_VIEW_SIMD
    if (cpu_has_avx2()) {
        column_sums_avx2(first, stride, rows, width, sums);
        return;
    }
    column_sums_sse2(first, stride, rows, width, sums);
#else
    column_sums_plain(first, stride, rows, 0, width, sums);
#endif
}

#if ZEMBROK_VIEW_SIMD

// Eight blocks at a time in single precision: for a count d <= 257 and n = sum + d / 2 < 2^16,
// n * fl(1 / d) is within 2^-15 of n / d, so adding 2^-14 and truncating gives floor(n / d)
// (a fraction of n / d is at most 1 - 1 / d, far from the error).
__attribute__((target("avx2"))) int32_t average_blocks_avx2(const uint32_t* sums,
                                                            const int32_t* first,
                                                            const int32_t* end, int32_t count,
                                                            int32_t rows, int32_t narrowest,
                                                            uint8_t* out) {
    const int32_t d0 = rows * narrowest, d1 = rows * (narrowest + 1);
    const __m256i half0 = _mm256_set1_epi32(d0 / 2), half1 = _mm256_set1_epi32(d1 / 2);
    const __m256 inverse0 = _mm256_set1_ps(1.0f / float(d0));
    const __m256 inverse1 = _mm256_set1_ps(1.0f / float(d1));
    const __m256i narrow = _mm256_set1_epi32(narrowest);
    const __m256 nudge = _mm256_set1_ps(1.0f / 16384.0f);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i widths =
            _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(end + i)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i)));
        const __m256i wide = _mm256_cmpgt_epi32(widths, narrow);
        const __m256i n =
            _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)),
                             _mm256_blendv_epi8(half0, half1, wide));
        const __m256 inverse = _mm256_blendv_ps(inverse0, inverse1, _mm256_castsi256_ps(wide));
        const __m256i q = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(n), inverse), nudge));
        // 8 x 32 bits to 8 bytes: the values are below 256.
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        const __m128i bytes = _mm_packus_epi16(words, words);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    return i;
}

#endif

// The sum of each block of columns, blocks of narrowest or narrowest + 1 columns: for up to
// 16, without a loop of unknown length (N columns, and one more masked by the block's width,
// which may read the element after the last block: sums holds one more).
template <int N>
void block_sums_of(const uint16_t* sums, const ScaleMap& mx, uint32_t* blocks) {
    for (int32_t i = 0; i < mx.view_size; ++i) {
        const uint16_t* in = sums + mx.first[size_t(i)];
        const uint32_t more = uint32_t(mx.end[size_t(i)] - mx.first[size_t(i)] - N);
        uint32_t sum = 0;
        for (int k = 0; k < N; ++k) sum += in[k];
        blocks[i] = sum + (in[N] & (0u - more));
    }
}

void block_sums(const uint16_t* sums, const ScaleMap& mx, int32_t narrowest, uint32_t* blocks) {
    switch (narrowest) {
        case 1:
            return block_sums_of<1>(sums, mx, blocks);
        case 2:
            return block_sums_of<2>(sums, mx, blocks);
        case 3:
            return block_sums_of<3>(sums, mx, blocks);
        case 4:
            return block_sums_of<4>(sums, mx, blocks);
        case 5:
            return block_sums_of<5>(sums, mx, blocks);
        case 6:
            return block_sums_of<6>(sums, mx, blocks);
        case 7:
            return block_sums_of<7>(sums, mx, blocks);
        case 8:
            return block_sums_of<8>(sums, mx, blocks);
        case 9:
            return block_sums_of<9>(sums, mx, blocks);
        case 10:
            return block_sums_of<10>(sums, mx, blocks);
        case 11:
            return block_sums_of<11>(sums, mx, blocks);
        case 12:
            return block_sums_of<12>(sums, mx, blocks);
        case 13:
            return block_sums_of<13>(sums, mx, blocks);
        case 14:
            return block_sums_of<14>(sums, mx, blocks);
        case 15:
            return block_sums_of<15>(sums, mx, blocks);
        case 16:
            return block_sums_of<16>(sums, mx, blocks);
        default:
            break;
    }
    for (int32_t i = 0; i < mx.view_size; ++i) {
        uint32_t sum = 0;
        for (int32_t x = mx.first[size_t(i)]; x < mx.end[size_t(i)]; ++x) sum += sums[x];
        blocks[i] = sum;
    }
}

// reduce_average over rows holding the first `width` columns of the map (the others read as
// fill); Raise: each source row is first raised to fill in place, just before it is summed.
template <bool Raise>
void reduce_rows(uint8_t* raised, const uint8_t* source, int32_t source_stride, int32_t width,
                 uint8_t fill, const ScaleMap& mx, const ScaleMap& my, uint8_t* view,
                 int32_t view_stride) {
    // A column sum covers at most MAX_SCALE_SIZE rows of 255: below 2^32.
    std::vector<uint32_t> sums(size_t(mx.source_size));
    std::vector<uint16_t> sums16(size_t(mx.source_size) + 1, 0);  // one beyond: see block_sums
    // The blocks' widths: a reduction by a factor of up to 15 on each axis has blocks of two
    // widths, whose averages are made eight at a time.
    int32_t widest = 1, narrowest = mx.source_size;
    for (int32_t i = 0; i < mx.view_size; ++i) {
        const int32_t w = mx.end[size_t(i)] - mx.first[size_t(i)];
        widest = std::max(widest, w);
        narrowest = std::min(narrowest, w);
    }
    std::vector<uint32_t> blocks(size_t(mx.view_size));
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
        const int32_t rows = y1 - y0;
        if (widest - narrowest <= 1 && int64_t{rows} * widest <= MAX_AVERAGED_COUNT) {
            column_sums(source + ptrdiff_t{y0} * source_stride, source_stride, rows, width,
                        sums16.data());
            const uint16_t filled = static_cast<uint16_t>(uint32_t(fill) * uint32_t(rows));
            std::fill(sums16.begin() + width, sums16.begin() + mx.source_size, filled);
            block_sums(sums16.data(), mx, narrowest, blocks.data());
            average_blocks(blocks.data(), mx.first.data(), mx.end.data(), mx.view_size, rows,
                           narrowest, out);
            continue;
        }
        std::fill(sums.begin(), sums.begin() + width, 0u);
        std::fill(sums.begin() + width, sums.end(), uint32_t(fill) * uint32_t(rows));
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* in = source + ptrdiff_t{y} * source_stride;
            for (int32_t x = 0; x < width; ++x) sums[size_t(x)] += in[x];
        }
        for (int32_t i = 0; i < mx.view_size; ++i) {
            const int32_t x0 = mx.first[size_t(i)];
            const int32_t x1 = mx.end[size_t(i)];
            uint64_t sum = 0;
            for (int32_t x = x0; x < x1; ++x) sum += sums[size_t(x)];
            const uint64_t count = uint64_t(rows) * uint64_t(x1 - x0);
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

void average_blocks(const uint32_t* sums, const int32_t* first, const int32_t* end, int32_t count,
                    int32_t rows, int32_t narrowest, uint8_t* out) {
    if (rows < 1 || narrowest < 1) return;
    int32_t i = 0;
#if ZEMBROK_VIEW_SIMD
    if (cpu_has_avx2() && int64_t{rows} * (narrowest + 1) <= MAX_AVERAGED_COUNT)
        i = average_blocks_avx2(sums, first, end, count, rows, narrowest, out);
#endif
    for (; i < count; ++i) {
        const uint32_t d = uint32_t(rows) * uint32_t(end[i] - first[i]);
        out[i] = static_cast<uint8_t>((sums[i] + d / 2) / d);
    }
}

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
    static const OverlayScan best = cpu_has_avx2() ? SCAN_AVX2 : SCAN_SSE2;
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

namespace {

#if ZEMBROK_VIEW_SIMD
// The even bytes of a and b (lanes as packus leaves them).
__attribute__((target("avx2"))) inline __m256i even_bytes(__m256i a, __m256i b) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    return _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
}

// 32 samples at a time from 32 * Step bytes by halving them; returns the first sample left.
template <int Step>
__attribute__((target("avx2"))) int32_t sample_row_avx2(const uint8_t* in, size_t readable,
                                                        uint8_t* out, int32_t count) {
    int32_t i = 0;
    for (; i + 32 <= count && size_t(i + 32) * Step <= readable; i += 32) {
        const uint8_t* p = in + size_t(i) * Step;
        __m256i v[Step];
        for (int k = 0; k < Step; ++k)
            v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        for (int n = Step; n > 1; n /= 2)
            for (int k = 0; k < n / 2; ++k) v[k] = even_bytes(v[2 * k], v[2 * k + 1]);
        __m256i r = v[0];
        // packus works within 128-bit lanes: the samples' order put right.
        if (Step == 2) {
            r = _mm256_permute4x64_epi64(r, 0xD8);
        } else if (Step == 4) {
            r = _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        } else {
            // Lane 0 holds the pairs 0-1, 4-5, ..., lane 1 the pairs 2-3, 6-7, ...
            const __m256i swapped = _mm256_permute4x64_epi64(r, 0x4E);
            r = _mm256_permute2x128_si256(_mm256_unpacklo_epi16(r, swapped),
                                          _mm256_unpackhi_epi16(r, swapped), 0x20);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
    }
    return i;
}
#endif

}  // namespace

void sample_row(const uint8_t* in, size_t readable, int32_t step, uint8_t* out, int32_t count) {
    if (count <= 0) return;
    if (step == 1) {
        std::memcpy(out, in, size_t(count));
        return;
    }
    int32_t i = 0;
#if ZEMBROK_VIEW_SIMD
    if (cpu_has_avx2()) {
        if (step == 2) i = sample_row_avx2<2>(in, readable, out, count);
        if (step == 4) i = sample_row_avx2<4>(in, readable, out, count);
        if (step == 8) i = sample_row_avx2<8>(in, readable, out, count);
    }
#endif
    const size_t stride = size_t(step);
    for (; i < count; ++i) out[i] = in[size_t(i) * stride];
}

void repeat_row(const uint8_t* in, int32_t repeat, int32_t first, uint8_t* out, int32_t count) {
    if (count <= 0 || repeat < 1 || first < 1 || first > repeat) return;
    const int32_t head = std::min(first, count);
    std::memset(out, in[0], size_t(head));
    int32_t i = head;
    ++in;
    if (repeat >= 8) {
        for (; i < count; i += repeat, ++in)
            std::memset(out + i, *in, size_t(std::min(repeat, count - i)));
        return;
    }
#if ZEMBROK_VIEW_SIMD
    // 16 bytes of in widened to 16 * repeat.
    for (; i + 16 * repeat <= count; i += 16 * repeat, in += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i* o = reinterpret_cast<__m128i*>(out + i);
        if (repeat == 2) {
            _mm_storeu_si128(o, _mm_unpacklo_epi8(v, v));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(v, v));
        } else if (repeat == 4) {
            const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
            _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, lo));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, lo));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, hi));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, hi));
        } else {
            break;
        }
    }
#endif
    for (int32_t k = 0; i < count; ++i, ++k) out[i] = in[k / repeat];
}

}  // namespace zembrok
