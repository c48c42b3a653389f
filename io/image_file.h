// Image files: reads image 1 and image 2 as grey pictures from the formats people keep them
// in, and writes the RGB pictures the viewer saves as PNG.
//
// A file that begins "P5\n" goes to the PGM reader (io/pgm.h), unchanged. Any other file is
// read into memory with a bounded read, its header probed for the promised size
// (io/image_probe.h) and checked against the limits below before anything is decoded; a PNG
// or JPEG that is a regular file is read by its decoder as it goes, so that it is never held
// whole. Grey
// pictures then come from io/decode.h for JPEG, PNG, TIFF and WebP (the pixels OpenCV's imread
// gives in its grey mode), from the PNM reader here, and from SDL2_image for BMP and GIF
// (colour through the codecs' 14-bit luma601_14 for BMP, luma601 for GIF); the RGB pictures
// of read_rgb_image all come from SDL2_image. Orientation tags (EXIF in JPEG and PNG, the TIFF
// tag) are applied only when asked (OrientationMode::exif, as OpenCV's imread turns them);
// otherwise the pixels are shown as stored, with a warning when imread would turn them.
//
// A load is two steps that may run apart: read_image_file (the bounded read, the probe, the
// checks: the size is known) and decode_image_file; a reduced preview of a JPEG can be decoded
// from the read file meanwhile, on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/image_probe.h"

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
    bool raised = false;                // ImageLoadOptions::raise_below was applied
};

enum class OrientationMode {
    as_stored,  // the pixels as stored, with a warning where imread would turn them
    exif,       // turned by the orientation tag, as imread turns them
};
struct ImageLoadOptions {
    OrientationMode orientation = OrientationMode::as_stored;
    // Grey pictures of JPEG, PNG, TIFF and WebP come with every pixel below it raised to it
    // (ImageResult::raised); 0 leaves them as decoded.
    uint8_t raise_below = 0;
};

// Never prints, never exits.
ImageResult load_grey_image(const std::string& path, const ImageLoadOptions& options = {});

// A grey picture's file, read and checked but not yet decoded.
struct ImageFile {
    std::string path;
    bool complete = false;  // the load is over: result is the whole of it (a failure, or a PGM)
    ImageResult result;
    bool rgb = false;  // read for read_rgb_image
    ImageFormat format = ImageFormat::unknown;
    int32_t width = 0, height = 0;  // as stored (the probe's)
    int orientation = 0;            // the tag's 2..8, else 0
    const char* orientation_tag = "EXIF";
    bool turn = false;                                  // the orientation is applied
    uint8_t raise_below = 0;                            // ImageLoadOptions::raise_below
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // the whole file, or its first bytes
    // A PNG or JPEG decoded while it is read (a regular file read for grey): the file,
    // positioned just past bytes (a JPEG's is read by offset, also by its preview), and the
    // most bytes it may hold. A PNG's orientation is then the first bytes' (the decode tells
    // the file's); a JPEG's bytes hold every segment before its first scan.
    std::shared_ptr<std::FILE> rest;
    uint64_t rest_limit = 0;
};
// Never prints, never exits, never throws.
ImageFile read_image_file(const std::string& path, const ImageLoadOptions& options = {});
// The rest of load_grey_image; gives up the file's bytes. Never throws.
ImageResult decode_image_file(ImageFile&& file);
// The size of the picture as shown (after the turn); for a read file that is not complete.
void shown_size(const ImageFile& file, int32_t& width, int32_t& height);

// A reduced picture for a first look, as shown (turned like the full one).
struct ImagePreview {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
// A JPEG decoded at the largest reduction 1/2, 1/4 or 1/8 that still holds min_width x
// min_height shown pixels; false for other formats, when no reduction is that large, or when
// the reduced decode fails (the full decode then says why). Only reads file: may run while
// another thread decodes it in full (from its own copy of the ImageFile).
bool decode_image_preview(const ImageFile& file, int32_t min_width, int32_t min_height,
                          ImagePreview& preview);

// Turns pixels (width x height of channels bytes) as imread turns orientation 2..8: mirror
// left to right (2), half turn (3), mirror top to bottom (4), transpose (5), quarter turn
// clockwise (6), transverse (7), quarter turn counter-clockwise (8); 5..8 exchange width and
// height. Anything else is left alone.
void orient_pixels(std::vector<uint8_t>& pixels, int32_t& width, int32_t& height, size_t channels,
                   int orientation);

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
