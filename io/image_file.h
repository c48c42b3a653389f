// Image files: reads image 1 and image 2 as grey pictures from the formats people keep them
// in, and writes the RGB pictures the viewer saves as PNG.
//
// A file that begins "P5\n" goes to the PGM reader (io/pgm.h), unchanged. Any other file is
// read into memory with a bounded read, its header probed for the promised size
// (io/image_probe.h) and checked against the limits below before anything is decoded. Grey
// pictures then come from io/decode.h for JPEG, PNG, TIFF and WebP (the pixels OpenCV's imread
// gives in its grey mode), from the PNM reader here, and from SDL2_image for BMP and GIF
// (colour through the codecs' 14-bit luma601_14 for BMP, luma601 for GIF); the RGB pictures
// of read_rgb_image all come from SDL2_image. Orientation tags (EXIF in JPEG and PNG, the TIFF
// tag) are never applied: the pixels are shown as stored, with a warning when OpenCV's imread
// would turn them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zembrok {

// The largest picture zembrok reads, and the longest side of the formats decoded by SDL2_image
// (PGM keeps its own limit of 32767).
constexpr int64_t MAX_IMAGE_PIXELS = 100000000;
constexpr int64_t MAX_IMAGE_SIDE = 65535;

// The largest file read for a picture of a given size: 8 bytes a pixel (raw 16-bit RGBA, the
// largest uncompressed layout) plus 16 MiB for metadata, colour profiles and previews;
// plain-text PNM may take 24 bytes a pixel. Never more than MAX_IMAGE_FILE_BYTES
// (816777216 bytes, 779 MiB).
constexpr int64_t IMAGE_FILE_BYTES_PER_PIXEL = 8;
constexpr int64_t PLAIN_PNM_BYTES_PER_PIXEL = 24;
constexpr int64_t IMAGE_FILE_EXTRA_BYTES = int64_t{16} << 20;
constexpr int64_t MAX_IMAGE_FILE_BYTES =
    IMAGE_FILE_BYTES_PER_PIXEL * MAX_IMAGE_PIXELS + IMAGE_FILE_EXTRA_BYTES;

enum class ImageStatus { ok, cannot_open, not_image, bad_pgm_header, too_large, no_memory };

struct ImageResult {
    ImageStatus status = ImageStatus::cannot_open;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;        // width x height grey bytes, row-major, top row first
    std::vector<std::string> warnings;  // lines to print (early end, orientation), no line feed
    std::string message;                // on failure: the whole line to print, no line feed
    std::string format;                 // "PGM", "PNG", "JPEG", "TIFF", "BMP", "WebP", "GIF", "PNM"
};

// Never prints, never exits.
ImageResult load_grey_image(const std::string& path);

// Prints the warnings; on a failure other than cannot_open prints the message and ends the
// process with status 1 (as READ_PGM does). Returns nothing when the file cannot be opened
// (nothing printed, sizes untouched: the caller prints "Couldn't load <name>").
std::optional<std::vector<uint8_t>> READ_IMAGE(const std::string& path, int32_t* width_out,
                                               int32_t* height_out);

// What READ_IMAGE does with a picture once loaded (for callers that load it elsewhere, on
// another thread).
std::optional<std::vector<uint8_t>> report_image(ImageResult&& loaded, int32_t* width_out,
                                                 int32_t* height_out);

// True when report_image would end the process.
bool ends_the_process(const ImageResult& loaded);

// PNG for saved pictures: rgb holds width x height x 3 bytes (red, green, blue), row-major,
// top row first. Creates the file exclusively (never overwrites: fails if it exists). True on
// success; otherwise error says why (one phrase, no line feed) and no file is left behind.
bool write_png_rgb(const std::string& path, int32_t width, int32_t height,
                   const std::vector<uint8_t>& rgb, std::string& error);

// For tests and tools: the same as a baseline JPEG of the given quality (1..100).
bool write_jpeg_rgb(const std::string& path, int32_t width, int32_t height,
                    const std::vector<uint8_t>& rgb, int quality, std::string& error);

// For tests and tools: any file load_grey_image reads, as RGB triples without the grey
// conversion (grey formats give equal triples). On failure error holds the line
// load_grey_image would give.
bool read_rgb_image(const std::string& path, int32_t& width, int32_t& height,
                    std::vector<uint8_t>& rgb, std::string& error);

// "<name> Image too large: W x H pixels (zembrok reads images of at most 100000000 pixels)",
// or "... of at most 65535 pixels a side" when only a side is too long; the name through
// printable().
std::string image_too_large_message(const std::string& path, int64_t width, int64_t height);

}  // namespace zembrok
