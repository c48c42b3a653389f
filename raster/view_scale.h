// Scaled views of an image area that keep its overlays: block averages for the image, the
// smallest overlay value of a block for the overlays (bytes below FIRST_IMAGE_GREY, see
// raster/overlay_colours.h), nearest neighbour when enlarging.
//
// A ScaleMap maps one axis of a source of S pixels to a view of V pixels (S, V >= 1): view
// index i covers the source indices [first[i], end[i]) with first[i] = floor(i * S / V) and
// end[i] = max(first[i] + 1, floor((i + 1) * S / V)). Reducing (V <= S), the blocks
// partition the source; enlarging (V > S), each view index covers one source index and a
// source index is covered by the view indices [view_first[s], view_end[s]). Images and views
// are 8-bit rows with their own strides; only the first V bytes of a view row are written.
// The functions take maps made by make_scale_map and do nothing when a map is empty, a buffer
// is null or a stride is narrower than its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrok {

// Larger sizes (and sizes below 1) give an empty map, which the functions below ignore.
constexpr int32_t MAX_SCALE_SIZE = int32_t{1} << 24;

struct ScaleMap {  // one axis
    int32_t source_size = 0, view_size = 0;
    std::vector<int32_t> first, end;            // per view index
    std::vector<int32_t> view_first, view_end;  // per source index: the view indices
                                                // [view_first, view_end) whose blocks hold it
};

// Once per layout; keeps the vectors' capacity.
void make_scale_map(int32_t source_size, int32_t view_size, ScaleMap& map);
// The source index a view index shows: the middle of its block (rounded down). Indices
// outside the view are clamped to it; an empty map gives 0.
int32_t view_to_source(const ScaleMap& map, int32_t view_index);

// The average of the source over each block (rounded to nearest) into the view rows, stride
// view_stride. Once per layout (allocates one row of column sums).
void reduce_average(const uint8_t* source, int32_t source_stride, const ScaleMap& mx,
                    const ScaleMap& my, uint8_t* view, int32_t view_stride);
// reduce_average of a source whose rows hold only their first width columns (1 <= width <=
// mx.source_size, width <= source_stride): the columns beyond read as fill.
void reduce_average_padded(const uint8_t* source, int32_t source_stride, int32_t width,
                           uint8_t fill, const ScaleMap& mx, const ScaleMap& my, uint8_t* view,
                           int32_t view_stride);
// Raises every byte of image (width x height, rows packed) below floor to it and reduces it as
// reduce_average_padded with fill = floor would reduce the raised image, in one pass, each
// block of rows while it is in the cache. Where the maps do not fit the image (height !=
// my.source_size, width > mx.source_size) only the raise is done.
void raise_and_reduce(uint8_t* image, int32_t width, int32_t height, uint8_t floor,
                      const ScaleMap& mx, const ScaleMap& my, uint8_t* view, int32_t view_stride);

// The rounded average (sum + n / 2) / n of each of `count` blocks of n = rows x (end[i] -
// first[i]) pixels, from their sums (at most 255 n), each block narrowest or narrowest + 1
// columns wide (rows, narrowest >= 1); what reduce_average ends with. Eight at a time where
// rows x (narrowest + 1) <= MAX_AVERAGED_COUNT.
constexpr int32_t MAX_AVERAGED_COUNT = 257;
void average_blocks(const uint32_t* sums, const int32_t* first, const int32_t* end, int32_t count,
                    int32_t rows, int32_t narrowest, uint8_t* out);

// Per pass: copies base (the cached reduction, stride view_stride) into view, then pulls in
// every overlay pixel of the source area (mx.source_size x my.source_size, stride
// source_stride): view = min(view, v) over every view pixel whose block holds it. Does not
// allocate. base and view must not overlap.
void compose_view(const uint8_t* base, const uint8_t* source, int32_t source_stride,
                  const ScaleMap& mx, const ScaleMap& my, uint8_t* view, int32_t view_stride);

// The scans compose_view can find overlay bytes with; it uses the best the processor has.
enum OverlayScan { SCAN_PLAIN = 0, SCAN_SSE2 = 1, SCAN_AVX2 = 2 };
OverlayScan best_overlay_scan();
// compose_view with a given scan, lowered to what the processor has (tests, benchmarks).
void compose_view_with(OverlayScan scan, const uint8_t* base, const uint8_t* source,
                       int32_t source_stride, const ScaleMap& mx, const ScaleMap& my, uint8_t* view,
                       int32_t view_stride);

// Nearest-neighbour rows of a zoomed view whose scale is a power of two.
// sample_row: out[i] = in[i * step] for i < count, step a power of two (1: a copy); no byte at
// or past in + readable is read (readable > (count - 1) * step).
void sample_row(const uint8_t* in, size_t readable, int32_t step, uint8_t* out, int32_t count);
// repeat_row: count bytes, each byte of in repeated `repeat` times (a power of two), the first
// only `first` times (1 <= first <= repeat).
void repeat_row(const uint8_t* in, int32_t repeat, int32_t first, uint8_t* out, int32_t count);

}  // namespace zembrok
