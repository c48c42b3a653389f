// Image file headers read without decoding: the format of a file from its first bytes, and the
// picture size its header promises, so that a size can be checked against the limits before a
// decoder allocates anything. Also the netpbm (PNM) reader, which needs no decoder library.
// Pure byte parsers: every offset is checked against the bytes at hand.
//
// Where the size is read (all integers unsigned unless said):
//   PNG   signature, then the IHDR chunk first: width, height (32-bit big endian)
//   JPEG  SOI, then marker segments up to the first SOFn: height, width (16-bit big endian)
//   TIFF  "II*\0" / "MM\0*", or BigTIFF's "II+\0" / "MM\0+": IFD0 tags 256 ImageWidth and
//         257 ImageLength (SHORT, LONG, or in BigTIFF LONG8); more than MAX_TIFF_SAMPLES in
//         tag 277 SamplesPerPixel are refused
//   BMP   "BM", the info header size at 14: 12 (OS/2) gives 16-bit width and height at 18, 20;
//         40 or more gives signed 32-bit width and height at 18, 22 (negative height: top-down)
//   WebP  "RIFF" size "WEBP", then a VP8 key frame (14-bit sizes), a VP8L header (14-bit sizes
//         minus one) or a VP8X canvas (24-bit sizes minus one)
//   GIF   "GIF87a" / "GIF89a", the screen descriptor and its colour table, then the first
//         image descriptor after any extension blocks (its 16-bit little-endian size)
//   PNM   "P1".."P6", then width, height and (but for P1/P4) the maximum as decimal numbers
//         separated by white space and #-comments; one white space character ends a binary
//         header
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zembrok {

enum class ImageFormat { unknown, png, jpeg, tiff, bmp, webp, gif, pnm };

// "PNG", "JPEG", "TIFF", "BMP", "WebP", "GIF", "PNM"; "" for unknown.
const char* format_name(ImageFormat format);

// The format whose signature the first bytes carry (at most 16 are looked at).
ImageFormat detect_format(const uint8_t* data, size_t size);

enum class ProbeStatus {
    ok,         // width and height read
    need_more,  // the size lies past the bytes at hand, which are not the whole file
    bad,        // unknown format, or a header that no decoder would read
};
struct ImageProbe {
    ImageFormat format = ImageFormat::unknown;
    ProbeStatus status = ProbeStatus::bad;
    int64_t width = 0;
    int64_t height = 0;
    std::string problem;  // for bad: what is wrong with the header, a short phrase
    int64_t needed = 0;   // for need_more: the file size the next look needs, when known (TIFF)
};

// complete says whether data holds the whole file. A size of 0 is bad for every format but
// PNM (whose reader, like the PGM reader, takes empty pictures).
ImageProbe probe_image(const uint8_t* data, size_t size, bool complete);

// A decoder passes over the whole picture once for each scan of a progressive JPEG, so that
// empty scans of a few bytes each cost the time of a full pass. No encoder writes more than a
// few dozen scans; the JPEG decoder (io/decode.h) refuses files with more than MAX_JPEG_SCANS
// as it reaches the first scan past them.
constexpr int64_t MAX_JPEG_SCANS = 1000;

// The start-of-scan markers of a JPEG stream up to its end of image (or the end of the bytes),
// counted up to limit + 1. Linear in size.
int64_t jpeg_scan_count(const uint8_t* data, size_t size, int64_t limit);

// More samples a pixel (SamplesPerPixel, tag 277) than multi-band pictures carry: refused, as
// each costs the decoder as much as a plane of the picture.
constexpr uint32_t MAX_TIFF_SAMPLES = 16;

// Rec. 601 luma of an 8-bit RGB triple, rounded, exactly as OpenCV's cvtColor computes it for
// 8-bit images: 15-bit fixed point, weights 0.299, 0.587 and 0.114 as 9798, 19235 and 3735,
// which sum to 32768, so that a grey triple keeps its value.
inline uint8_t luma601(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((r * 9798 + g * 19235 + b * 3735 + 16384) >> 15);
}

// The same luma with the 14-bit weights 4899, 9617 and 1868 (sum 16384) that OpenCV's image
// codecs use when they turn colour to grey themselves (TIFF, BMP, PNM, CMYK JPEG).
inline uint8_t luma601_14(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((r * 4899 + g * 9617 + b * 1868 + 8192) >> 14);
}

// A PNM file decoded to 8 bits a sample: grey (one byte a pixel) or RGB (three). Samples are
// scaled as the PGM reader scales them, v * 256 / (maximum + 1), so that 16-bit samples keep
// their high byte; values above the maximum and missing samples read as 255, colour becomes
// grey through luma601, PBM bits become 0 (black) and 255 (white).
struct PnmImage {
    bool ok = false;
    std::string problem;  // when not ok
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    int64_t missing_pixels = 0;  // pixels past the end of the file (shown as 255)
};
// Refuses pictures of more than max_pixels pixels before allocating; throws std::bad_alloc
// only when the allocation itself fails.
PnmImage decode_pnm(const uint8_t* data, size_t size, bool rgb, int64_t max_pixels);

}  // namespace zembrok
