// Grey decoders: a whole file's bytes in memory, of a format the header probe has named and
// sized (io/image_probe.h), decoded straight into width x height grey bytes, row-major, top row
// first, with the pixels OpenCV's imread gives in its grey mode:
//   JPEG  libjpeg's own grey output (only the luma is decoded); CMYK through the ink formula
//   PNG   libpng expanding palettes and low depths, stripping alpha and 16-bit samples, and
//         turning colour to grey itself (weights 0.299, 0.587)
//   TIFF  libtiff's RGBA conversion, then luma601_14 (io/image_probe.h); 8-bit grey and RGB
//         strips read line by line instead, to the same values; 32-bit, 64-bit and floating
//         point samples scaled from their minimum and maximum onto 0..255 (with a note)
//   WebP  lossy: the luma plane decoded into the grey buffer, the quarter-size chroma planes
//         beside it, then libwebp's own chroma upsampling and RGB conversion and luma601;
//         lossless: libwebp's BGR (or BGRA) output, then luma601
// At most one strip, tile or row of colour is held at a time, but for lossless WebP (the
// library gives the whole picture) and TIFF layouts that only the RGBA conversion reads (one
// strip or one row of tiles). Orientation tags are not applied: the pixels are as stored.
// JPEG also decodes reduced, by the DCT scaling of 1/2, 1/4 or 1/8, for a quick preview. A
// JPEG's decode is bounded by what its bytes can carry: every scan of a progressive file costs
// a pass over its components' blocks, so that a file passes over its picture at most 16 times
// and beyond that over 64 blocks for each byte read, in at most MAX_JPEG_SCANS scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/image_probe.h"

namespace zembrok {

enum class DecodeStatus { ok, bad, no_memory };

struct GreyDecode {
    DecodeStatus status = DecodeStatus::bad;
    std::string problem;             // for bad: the decoder's reason, "<library>: ..."
    std::vector<std::string> notes;  // lines to print after the name, e.g. how samples were scaled
    std::string damage;              // a decoder warning (damaged data shown as decoded), or ""
};

// True for the formats decode_grey reads.
bool decodes_grey(ImageFormat format);

// width and height are the probe's: a decoder that finds another size refuses the file.
// pixels is resized to width x height; every pixel below floor is raised to it (JPEG rows as
// they are decoded, while they are in the cache). Never prints; throws only std::bad_alloc.
GreyDecode decode_grey(ImageFormat format, const uint8_t* data, size_t size, int32_t width,
                       int32_t height, std::vector<uint8_t>& pixels, uint8_t floor = 0);

// A PNG decoded as it is read, so that its file is never held whole: the first first_size
// bytes from first, the rest from rest (positioned just past them), at most limit bytes in
// all. orientation: that of the file's first eXIf chunk (as png_exif_orientation reads it),
// else 0. Never prints; throws only std::bad_alloc.
GreyDecode decode_png_streamed(const uint8_t* first, size_t first_size, std::FILE* rest,
                               uint64_t limit, int32_t width, int32_t height,
                               std::vector<uint8_t>& pixels, int& orientation, uint8_t floor = 0);

// A JPEG decoded as it is read, so that its file is never held whole: the first first_size
// bytes from first, the rest from rest as the decoder asks for them, read by offset from
// first_size on (two decoders may read one file at once), at most limit bytes in all. rest
// may be null: first then holds the whole file. denominator 1 decodes in full (as
// decode_grey), 2, 4 or 8 reduced (as decode_grey_reduced). Never prints; throws only
// std::bad_alloc.
GreyDecode decode_jpeg_streamed(const uint8_t* first, size_t first_size, std::FILE* rest,
                                uint64_t limit, int32_t width, int32_t height, int denominator,
                                std::vector<uint8_t>& pixels, uint8_t floor = 0);

// The largest reduction (8, 4 or 2) whose picture, ceil(width / d) x ceil(height / d), is
// still at least min_width x min_height; 1 when there is none or the format has no reduced
// decoder.
int reduced_denominator(ImageFormat format, int32_t width, int32_t height, int32_t min_width,
                        int32_t min_height);

// A JPEG of width x height (the probe's) decoded at 1 / denominator into pixels (resized to
// ceil(width / d) x ceil(height / d)), with a fast inverse transform: a preview, not the
// pixels of the full decode. Never prints; throws only std::bad_alloc.
GreyDecode decode_grey_reduced(ImageFormat format, const uint8_t* data, size_t size, int32_t width,
                               int32_t height, int denominator, std::vector<uint8_t>& pixels);

}  // namespace zembrok
