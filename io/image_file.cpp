// Image files: the bounded read, the size checks, decoding through the PGM reader, the PNM
// reader or SDL2_image (from memory, one decoder chosen by the probed format), and the
// conversion of decoded surfaces to grey or RGB bytes in one pass.
#include "io/image_file.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "io/decode.h"
#include "io/exif.h"
#include "io/image_probe.h"
#include "io/pgm.h"
#include "io/text_file.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// Named in the message of not_image, which load_pgm does not use: a file that begins as a PGM has
// messages of its own.
constexpr const char* READ_FORMATS = "PNG, JPEG, TIFF, BMP, WebP, GIF or PNM";

// The first read; the header probe asks for more (four times as much each time) when the size
// lies further on. A header must give the size within IMAGE_FILE_EXTRA_BYTES, but for TIFF,
// whose first directory may follow the pixel data.
constexpr size_t FIRST_READ = size_t{64} << 10;
// The block size handed to read_up_to, 1 MiB (1 << 20 = 1048576 bytes).
constexpr size_t READ_BLOCK = size_t{1} << 20;

// Chooses one byte a pixel (grey) or three in the order red, green, blue (rgb) for the buffers
// filled below.
enum class Output { grey, rgb };

// Lets Surface free its picture on every early return; unique_ptr does not call the deleter for a
// null pointer, so a failed decode needs no special case.
struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// Dimensions, pixels and warnings keep their defaults, so a failure carries nothing but its status
// and its text.
ImageResult failed(ImageStatus status, std::string message) {
    ImageResult r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// The path passes through printable here, but reason is inserted as given: callers that pass on
// text from a decoder apply printable to it themselves.
ImageResult not_image(const std::string& path, const std::string& reason) {
    return failed(ImageStatus::not_image, printable(path) + " Not a PGM file, nor a " +
                                              READ_FORMATS + " image (" + reason + ")");
}

std::string no_memory_message(const std::string& path) {
    return "READ_IMAGE() error: Couldn't malloc image for " + printable(path);
}

// The bytes of a file read so far.
struct FileBytes {
    // Counted from the start of the file, so a probe that asks for more sees the earlier bytes
    // again at the same offsets.
    std::vector<uint8_t> bytes;
    // Once set, fill_up_to reads no more, and further calls change nothing.
    bool end = false;  // the file ended
    // 0 while no read has failed. Callers look at it after fill_up_to, which reports nothing
    // itself.
    int error = 0;     // errno of a failed read
};

// Reads until bytes holds target bytes or the file ends.
void fill_up_to(std::FILE* f, FileBytes& fb, size_t target) {
    // target is the total to hold, not an amount to add: with 65536 bytes held, a target of 262144
    // asks for 196608 more. A false result of read_up_to is kept as the end of the file.
    if (!fb.end) fb.end = !read_up_to(f, fb.bytes, target, fb.error, READ_BLOCK);
}

std::string size_text(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Whether a JPEG's bytes hold every segment before its first scan (or its end).
bool jpeg_headers_held(const std::vector<uint8_t>& bytes) {
    size_t pos = 2;
    JpegSegment s;
    for (;;) {
        const JpegStep step = next_jpeg_segment(bytes.data(), bytes.size(), pos, s);
        if (step == JpegStep::end_of_data) return false;
        if (step == JpegStep::bad || s.marker == 0xDA || s.marker == 0xD9) return true;
    }
}

// ---- Surfaces to bytes ---------------------------------------------------------------------

// One pass over pixels of Step bytes whose red, green and blue are the bytes at R, G and B.
// Grey for BMP takes the codecs' 14-bit weights (as OpenCV's own BMP reader), else luma601.
uint8_t surface_luma(bool codec_weights, uint8_t r, uint8_t g, uint8_t b) {
    return codec_weights ? luma601_14(r, g, b) : luma601(r, g, b);
}

// The offsets are template arguments, so the inner loops work with constants. dst must have room
// for w * h bytes for grey or three times that for RGB, and is filled without gaps between rows.
template <size_t Step, size_t R, size_t G, size_t B>
void convert_bytes(const SDL_Surface* s, Output out, uint8_t* dst, bool codec_weights) {
    const size_t w = static_cast<size_t>(s->w);
    for (int y = 0; y < s->h; ++y) {
        // Rows start pitch bytes apart, which may be more than w * Step: 5 pixels of 3 bytes take
        // 15 bytes, while SDL may pad the row to 16. Stepping on from the end of the previous row
        // would shift the picture.
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch);
        if (out == Output::grey) {
            for (size_t x = 0; x < w; ++x, p += Step)
                *dst++ = surface_luma(codec_weights, p[R], p[G], p[B]);
        } else {
            for (size_t x = 0; x < w; ++x, p += Step) {
                dst[0] = p[R];
                dst[1] = p[G];
                dst[2] = p[B];
                dst += 3;
            }
        }
    }
}

// The byte layouts the decoders give (RGB24 from PNG, JPEG and WebP, BGR24 from BMP, RGBA
// bytes from PNG and TIFF, BGRA from BMP), each with its own loop; false for others.
template <size_t Step>
bool convert_layout(const SDL_Surface* s, int r, int g, int b, Output out, uint8_t* dst,
                    bool codec_weights) {
    // r, g and b are byte offsets from byte_of. A channel of -1 matches no case and so ends in
    // false, before anything has been written to dst.
    if (r == 0 && g == 1 && b == 2) {
        convert_bytes<Step, 0, 1, 2>(s, out, dst, codec_weights);
    } else if (r == 2 && g == 1 && b == 0) {
        convert_bytes<Step, 2, 1, 0>(s, out, dst, codec_weights);
    } else if (Step == 4 && r == 1 && g == 2 && b == 3) {
        // Offset 3 exists only in pixels of four bytes, hence the test of Step. These two cases
        // have the unused or alpha byte first.
        convert_bytes<Step, 1, 2, 3>(s, out, dst, codec_weights);
    } else if (Step == 4 && r == 3 && g == 2 && b == 1) {
        convert_bytes<Step, 3, 2, 1>(s, out, dst, codec_weights);
    } else {
        return false;
    }
    return true;
}

// Offset of a channel in a pixel of bytes_per_pixel bytes, or -1 when the channel is not one
// whole byte.
int byte_of(uint32_t mask, uint8_t shift, int bytes_per_pixel) {
    // Mask 0xFF00 with shift 8 passes, as 0xFF00 >> 8 is 0xFF, and gives index 1: byte 1 on a
    // little-endian machine, byte 4 - 1 - 1 = 2 of a four-byte pixel on a big-endian one. Red of
    // RGB565 (mask 0xF800, shift 11) gives -1, since 11 is no multiple of 8.
    if (shift % 8 != 0 || (mask >> shift) != 0xFF) return -1;
    const int index = shift / 8;
    return SDL_BYTEORDER == SDL_LIL_ENDIAN ? index : bytes_per_pixel - 1 - index;
}

// The pixels of a decoded surface as grey or RGB bytes; false (problem set) when SDL cannot
// convert the surface.
bool surface_bytes(SDL_Surface* s, ImageFormat format, Output out, std::vector<uint8_t>& pixels,
                   std::string& problem) {
    const size_t w = static_cast<size_t>(s->w);
    const size_t h = static_cast<size_t>(s->h);
    const size_t channels = out == Output::rgb ? 3 : 1;
    // Taken from the file's format, not from the surface's layout, so a BMP gets the same weights
    // whether it arrives with a palette, as whole bytes or through the SDL conversion below.
    const bool codec_weights = format == ImageFormat::bmp;
    const SDL_PixelFormat* f = s->format;
    // Some SDL surfaces, such as run-length encoded ones, have usable pixels only while locked.
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) {
        problem = std::string("SDL: ") + SDL_GetError();
        return false;
    }
    // Declared after the lock has succeeded, so a failed lock is not undone, while each return
    // further down unlocks.
    struct Unlock {
        SDL_Surface* s;
        ~Unlock() {
            if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        }
    } unlock{s};

    // A palette picture is converted by lookup: the luma is worked out once for each colour, at
    // most 256 times, and not once for each pixel.
    if (f->BitsPerPixel == 8 && f->palette != nullptr) {
        // Indices past the palette read as black, as libpng expands them.
        uint8_t table[256][3] = {};
        uint8_t grey[256] = {};
        // Both tables have 256 entries, so a longer palette is cut here. A pixel is one byte, at
        // most 255, and cannot index past them.
        const int colours = std::min(f->palette->ncolors, 256);
        for (int i = 0; i < colours; ++i) {
            const SDL_Color c = f->palette->colors[i];
            table[i][0] = c.r;
            table[i][1] = c.g;
            table[i][2] = c.b;
            grey[i] = surface_luma(codec_weights, c.r, c.g, c.b);
        }
        pixels.resize(w * h * channels);
        uint8_t* dst = pixels.data();
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * size_t(s->pitch);
            if (out == Output::grey) {
                for (size_t x = 0; x < w; ++x) *dst++ = grey[p[x]];
            } else {
                for (size_t x = 0; x < w; ++x, dst += 3) std::memcpy(dst, table[p[x]], 3);
            }
        }
        return true;
    }
    // Has to come before the SDL conversion at the end, which would take the pairs for 5-6-5
    // colours. A pair (200, 0) becomes 200 in grey or 200, 200, 200 in RGB; the alpha byte is
    // dropped.
    if (format == ImageFormat::png && f->BytesPerPixel == 2) {
        // SDL_image gives a grey PNG with a transparent grey level (tRNS) as grey, alpha byte
        // pairs in a surface that claims to be RGB565: the grey is the first byte.
        pixels.resize(w * h * channels);
        uint8_t* dst = pixels.data();
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * size_t(s->pitch);
            for (size_t x = 0; x < w; ++x)
                for (size_t c = 0; c < channels; ++c) *dst++ = p[2 * x];
        }
        return true;
    }
    // Pixels of three or four bytes are read in place when their channels are whole bytes in a
    // known order. Otherwise control falls through to the conversion, which fills pixels from the
    // start again.
    const int bpp = f->BytesPerPixel;
    if (bpp == 3 || bpp == 4) {
        const int r = byte_of(f->Rmask, f->Rshift, bpp);
        const int g = byte_of(f->Gmask, f->Gshift, bpp);
        const int b = byte_of(f->Bmask, f->Bshift, bpp);
        pixels.resize(w * h * channels);
        if (bpp == 3 ? convert_layout<3>(s, r, g, b, out, pixels.data(), codec_weights)
                     : convert_layout<4>(s, r, g, b, out, pixels.data(), codec_weights))
            return true;
    }
    // Any other layout (16-bit BMP, odd bit fields): converted once by SDL, then read bytewise.
    Surface converted(SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0));
    if (!converted) {
        problem = std::string("SDL: ") + SDL_GetError();
        return false;
    }
    // The converted surface is read from here on, not s. SDL's RGB24 stands for the bytes red,
    // green, blue in memory on either byte order, so the offsets 0, 1, 2 are fixed.
    pixels.resize(w * h * channels);
    convert_bytes<3, 0, 1, 2>(converted.get(), out, pixels.data(), codec_weights);
    return true;
}

// Mirrors a picture of pixel_size-byte pixels left to right and/or top to bottom.
void flip(std::vector<uint8_t>& pixels, size_t w, size_t h, size_t pixel_size, bool left_right,
          bool top_bottom) {
    // Works in place by swapping from both ends towards the middle. With h = 5, h / 2 is 2: rows 0
    // and 4, then 1 and 3 change places and row 2 stays. Both mirrors together make a half turn,
    // and applying the same mirrors twice restores the picture.
    const size_t row = w * pixel_size;
    if (top_bottom) {
        for (size_t y = 0; y < h / 2; ++y)
            std::swap_ranges(pixels.begin() + y * row, pixels.begin() + (y + 1) * row,
                             pixels.begin() + (h - 1 - y) * row);
    }
    if (left_right) {
        for (size_t y = 0; y < h; ++y) {
            uint8_t* p = pixels.data() + y * row;
            for (size_t x = 0; x < w / 2; ++x)
                std::swap_ranges(p + x * pixel_size, p + (x + 1) * pixel_size,
                                 p + (w - 1 - x) * pixel_size);
        }
    }
}

}  // namespace

// Turns stored pixels the way they are to be shown. Orientations 2 to 4 are mirrors done in place;
// 5 to 8 need a second buffer of the same size and exchange width and height for the caller.
void orient_pixels(std::vector<uint8_t>& pixels, int32_t& width, int32_t& height, size_t channels,
                   int orientation) {
    const size_t w = size_t(width), h = size_t(height), c = channels;
    // Orientations 0 and 1 mean nothing to do. A buffer whose size does not match the dimensions
    // is left alone too, since the loops below index by width and height without further checks.
    if (orientation < 2 || orientation > 8 || pixels.size() != w * h * c) return;
    if (orientation <= 4) {
        // 2 mirrors left to right, 4 top to bottom, and 3 does both, which is a half turn.
        flip(pixels, w, h, c, orientation != 4, orientation != 2);
        return;
    }
    // 5..8 exchange rows and columns: a turned copy (dst is h wide, w high).
    std::vector<uint8_t> turned(pixels.size());
    // x and y run over the turned picture, so y goes up to the stored width and x up to the stored
    // height.
    for (size_t y = 0; y < w; ++y) {
        for (size_t x = 0; x < h; ++x) {
            // The stored pixel that lands at (x, y).
            size_t sx = y, sy = x;  // 5: the transpose
            // A quarter turn clockwise. For a stored picture 3 wide and 2 high, (0, 0) comes from
            // sx = 0, sy = 2 - 1 - 0 = 1, the lower left pixel.
            if (orientation == 6) sy = h - 1 - x;
            if (orientation == 7) {
                sx = w - 1 - y;
                sy = h - 1 - x;
            }
            // A quarter turn the other way: in the same 3 x 2 picture, (0, 0) comes from sx = 3 -
            // 1 - 0 = 2, sy = 0, the upper right pixel.
            if (orientation == 8) sx = w - 1 - y;
            // A row is h pixels long in the turned copy but w pixels in the stored one, hence the
            // two different strides.
            std::memcpy(turned.data() + (y * h + x) * c, pixels.data() + (sy * w + sx) * c, c);
        }
    }
    pixels.swap(turned);
    std::swap(width, height);
}

namespace {

// Expects an orientation from 2 to 8: decode_unguarded calls it for values above 1 only, after
// larger ones have been set to 0. tag names the kind of metadata the value came from.
std::string orientation_warning(const std::string& path, const char* tag, int orientation) {
    const OrientationWords words = orientation_words(orientation);
    return "WARNING: " + printable(path) + " has " + tag + " orientation " +
           std::to_string(orientation) + " (" + words.turned +
           "); it is shown as stored, but OpenCV's imread would " + words.verb +
           " it: a matrix estimated on " + words.participle + " pixels will not fit";
}

// The loaders leave rw open, so the caller closes it. PNM has its own decoder and ends in the
// default case here, as does an unknown format; null is treated like a failed decode.
SDL_Surface* decode(ImageFormat format, SDL_RWops* rw) {
    switch (format) {
        case ImageFormat::png:
            return IMG_LoadPNG_RW(rw);
        case ImageFormat::jpeg:
            return IMG_LoadJPG_RW(rw);
        case ImageFormat::tiff:
            return IMG_LoadTIF_RW(rw);
        case ImageFormat::bmp:
            return IMG_LoadBMP_RW(rw);
        case ImageFormat::webp:
            return IMG_LoadWEBP_RW(rw);
        case ImageFormat::gif:
            return IMG_LoadGIF_RW(rw);
        default:
            return nullptr;
    }
}

// ---- The whole load ------------------------------------------------------------------------

ImageResult load_pgm(const std::string& path, std::FILE* f, Output out) {
    // f must stand just behind the three magic bytes, which is why read_unguarded reads exactly
    // three before it decides.
    PgmResult p = parse_pgm_after_magic(f);
    switch (p.status) {
        case PgmStatus::ok:
            break;
        case PgmStatus::bad_header:
        case PgmStatus::header_line_too_long:
            return failed(ImageStatus::bad_pgm_header, pgm_failure_message(path, p));
        case PgmStatus::too_large:
            return failed(ImageStatus::too_large, pgm_failure_message(path, p));
        case PgmStatus::no_memory:
            return failed(ImageStatus::no_memory, pgm_failure_message(path, p));
        case PgmStatus::cannot_open:
        case PgmStatus::not_pgm:
            // Not returned once the file is open and its magic read; never a success.
            p.status = PgmStatus::bad_header;
            return failed(ImageStatus::bad_pgm_header, pgm_failure_message(path, p));
    }
    ImageResult r;
    r.status = ImageStatus::ok;
    r.format = "PGM";
    r.width = p.width;
    r.height = p.height;
    // A file that ends early still counts as loaded: the status stays ok and the gap is told as a
    // warning.
    if (p.missing_pixels > 0) r.warnings.push_back(pgm_early_end_warning(path, p.missing_pixels));
    if (out == Output::grey) {
        r.pixels = std::move(p.pixels);
    } else {
        // Grey becomes RGB by repeating the value, so 120 turns into 120, 120, 120.
        r.pixels.resize(p.pixels.size() * 3);
        for (size_t i = 0; i < p.pixels.size(); ++i)
            std::memset(r.pixels.data() + 3 * i, p.pixels[i], 3);
    }
    return r;
}

// The first half of a load: open, read, probe, check. Leaves file.complete with the whole
// result for failures and for PGM files (read and decoded at once).
void read_unguarded(ImageFile& file, bool& is_pgm) {
    const std::string& path = file.path;
    const auto finish = [&](ImageResult r) {
        file.result = std::move(r);
        file.complete = true;
    };
    File handle(std::fopen(path.c_str(), "rb"));
    if (!handle) {
        return finish(failed(ImageStatus::cannot_open,
                             printable(path) + " cannot be opened (" + std::strerror(errno) + ")"));
    }
    std::FILE* f = handle.get();
    struct stat st {};
    bool regular = false;
    if (fstat(fileno(f), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return finish(not_image(path, "it is a directory"));
        regular = S_ISREG(st.st_mode);
    }

    FileBytes fb;
    fill_up_to(f, fb, 3);
    if (fb.bytes.size() == 3 && std::memcmp(fb.bytes.data(), "P5\n", 3) == 0) {
        is_pgm = true;
        return finish(load_pgm(path, f, file.rgb ? Output::rgb : Output::grey));
    }

    // The header, until it gives the picture size.
    ImageProbe probe;
    size_t target = FIRST_READ;
    for (;;) {
        fill_up_to(f, fb, target);
        if (fb.error != 0)
            return finish(not_image(path, std::string("read error: ") + std::strerror(fb.error)));
        if (fb.bytes.empty()) return finish(not_image(path, "the file is empty"));
        probe = probe_image(fb.bytes.data(), fb.bytes.size(), fb.end);
        if (probe.status != ProbeStatus::need_more) break;
        const size_t window = static_cast<size_t>(
            probe.format == ImageFormat::tiff ? MAX_IMAGE_FILE_BYTES : IMAGE_FILE_EXTRA_BYTES);
        if (fb.bytes.size() >= window || probe.needed > static_cast<int64_t>(window)) {
            return finish(not_image(path, std::string(format_name(probe.format)) +
                                              " header: no picture size in the first " +
                                              std::to_string(window) + " bytes"));
        }
        target = std::min(std::max(target * 4, static_cast<size_t>(probe.needed)), window);
    }
    if (probe.status == ProbeStatus::bad) {
        if (probe.format == ImageFormat::unknown) return finish(not_image(path, probe.problem));
        return finish(
            not_image(path, std::string(format_name(probe.format)) + " header: " + probe.problem));
    }
    if (probe.width > MAX_IMAGE_SIDE || probe.height > MAX_IMAGE_SIDE ||
        probe.width * probe.height > MAX_IMAGE_PIXELS)
        return finish(failed(ImageStatus::too_large,
                             image_too_large_message(path, probe.width, probe.height)));

    // The rest of the file, up to what such a picture may take.
    const bool plain_pnm =
        probe.format == ImageFormat::pnm && fb.bytes[1] >= '1' && fb.bytes[1] <= '3';
    const int64_t per_pixel = plain_pnm ? PLAIN_PNM_BYTES_PER_PIXEL : IMAGE_FILE_BYTES_PER_PIXEL;
    const int64_t cap = std::min(MAX_IMAGE_FILE_BYTES,
                                 per_pixel * probe.width * probe.height + IMAGE_FILE_EXTRA_BYTES);
    const auto file_too_large = [&] {
        return failed(ImageStatus::too_large,
                      printable(path) + " Image file too large: more than " + std::to_string(cap) +
                          " bytes for a " + size_text(probe.width, probe.height) + " picture");
    };
    if (regular && st.st_size > cap) return finish(file_too_large());
    // The decoders of PNG and JPEG read the rest of a regular file as they go: the file is
    // never held whole. Of others, a regular file is read into one block of its size (one byte
    // more finds a file that grows meanwhile); anything else grows block by block up to the cap.
    if ((probe.format == ImageFormat::png || probe.format == ImageFormat::jpeg) && regular &&
        !file.rgb) {
        // The orientation is read from the segments before the first scan: all of them first.
        if (probe.format == ImageFormat::jpeg) {
            size_t want = fb.bytes.size();
            while (!fb.end && !jpeg_headers_held(fb.bytes) &&
                   want < static_cast<size_t>(IMAGE_FILE_EXTRA_BYTES)) {
                want = std::min(want * 4, static_cast<size_t>(IMAGE_FILE_EXTRA_BYTES));
                fill_up_to(f, fb, want);
            }
            if (fb.error != 0)
                return finish(
                    not_image(path, std::string("read error: ") + std::strerror(fb.error)));
        }
        file.rest_limit = static_cast<uint64_t>(cap);
        file.rest = std::shared_ptr<std::FILE>(handle.release(), FileCloser());
    } else {
        const size_t beyond_cap = static_cast<size_t>(cap) + 1;
        size_t whole = beyond_cap;
        if (regular && st.st_size >= static_cast<off_t>(fb.bytes.size())) {
            whole = static_cast<size_t>(st.st_size) + 1;
            fb.bytes.reserve(whole);
        }
        fill_up_to(f, fb, whole);
        if (fb.bytes.size() == whole && whole < beyond_cap) fill_up_to(f, fb, beyond_cap);
        if (fb.error != 0)
            return finish(not_image(path, std::string("read error: ") + std::strerror(fb.error)));
        if (static_cast<int64_t>(fb.bytes.size()) > cap) return finish(file_too_large());
        handle.reset();
    }

    file.format = probe.format;
    file.width = static_cast<int32_t>(probe.width);
    file.height = static_cast<int32_t>(probe.height);
    if (probe.format == ImageFormat::jpeg) {
        file.orientation = jpeg_exif_orientation(fb.bytes.data(), fb.bytes.size());
    } else if (probe.format == ImageFormat::png) {
        file.orientation = png_exif_orientation(fb.bytes.data(), fb.bytes.size());
    } else if (probe.format == ImageFormat::tiff) {
        file.orientation = tiff_orientation(fb.bytes.data(), fb.bytes.size());
        file.orientation_tag = "TIFF";
    }
    if (file.orientation < 2 || file.orientation > 8) file.orientation = 0;
    file.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(fb.bytes));
}

// The second half: the decoders, then the turn the orientation asks for.
ImageResult decode_unguarded(ImageFile& file) {
    const std::string& path = file.path;
    const Output out = file.rgb ? Output::rgb : Output::grey;
    // Released as soon as the pixels are decoded (a preview may still hold them).
    std::shared_ptr<const std::vector<uint8_t>> held = std::move(file.bytes);
    const uint8_t* data = held->data();
    const size_t size = held->size();
    ImageResult r;
    r.format = format_name(file.format);
    const size_t channels = out == Output::rgb ? 3 : 1;
    if (file.format == ImageFormat::pnm) {
        PnmImage pnm = decode_pnm(data, size, out == Output::rgb, MAX_IMAGE_PIXELS);
        held.reset();
        if (!pnm.ok) return not_image(path, "PNM: " + pnm.problem);
        r.width = pnm.width;
        r.height = pnm.height;
        r.pixels = std::move(pnm.pixels);
        if (pnm.missing_pixels > 0)
            r.warnings.push_back(pgm_early_end_warning(path, pnm.missing_pixels));
        r.status = ImageStatus::ok;
        return r;
    }

    int orientation = file.orientation;
    bool turn = file.turn && orientation > 1;
    const auto finish_orientation = [&] {
        if (turn) {
            orient_pixels(r.pixels, r.width, r.height, channels, orientation);
        } else if (orientation > 1) {
            r.warnings.push_back(orientation_warning(path, file.orientation_tag, orientation));
        }
        r.status = ImageStatus::ok;
    };
    if (out == Output::grey && decodes_grey(file.format)) {
        std::shared_ptr<std::FILE> rest = std::move(file.rest);
        const bool streamed = static_cast<bool>(rest);
        int found = 0;
        GreyDecode d =
            !rest ? decode_grey(file.format, data, size, file.width, file.height, r.pixels,
                                file.raise_below)
            : file.format == ImageFormat::jpeg
                ? decode_jpeg_streamed(data, size, rest.get(), file.rest_limit, file.width,
                                       file.height, 1, r.pixels, file.raise_below)
                : decode_png_streamed(data, size, rest.get(), file.rest_limit, file.width,
                                      file.height, r.pixels, found, file.raise_below);
        r.raised = file.raise_below != 0;
        held.reset();
        rest.reset();
        if (streamed && file.format == ImageFormat::png) {
            // The whole file's orientation, which its first bytes may not have held.
            orientation = found >= 2 && found <= 8 ? found : 0;
            turn = file.turn && orientation > 1;
        }
        if (d.status == DecodeStatus::no_memory)
            return failed(ImageStatus::no_memory, no_memory_message(path));
        if (d.status != DecodeStatus::ok) return not_image(path, printable(d.problem));
        r.width = file.width;
        r.height = file.height;
        if (!d.damage.empty()) {
            r.warnings.push_back("WARNING: " + printable(path) + " is damaged (" +
                                 printable(d.damage) + "); it is shown as far as it decodes");
        }
        for (const std::string& note : d.notes) r.warnings.push_back(printable(path) + " " + note);
        finish_orientation();
        return r;
    }

    SDL_ClearError();
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (rw == nullptr) return failed(ImageStatus::no_memory, no_memory_message(path));
    Surface surface(decode(file.format, rw));
    SDL_RWclose(rw);
    held.reset();  // the file's bytes are no longer needed
    if (!surface) {
        const std::string error = SDL_GetError();
        if (error == "Out of memory")
            return failed(ImageStatus::no_memory, no_memory_message(path));
        return not_image(path,
                         "SDL_image: " + printable(error.empty() ? "decoding failed" : error));
    }
    if (surface->w != file.width || surface->h != file.height) {
        return not_image(path, "SDL_image decoded " + size_text(surface->w, surface->h) +
                                   " pixels, the header promised " +
                                   size_text(file.width, file.height));
    }
    std::string problem;
    if (!surface_bytes(surface.get(), file.format, out, r.pixels, problem))
        return not_image(path, printable(problem));
    r.width = surface->w;
    r.height = surface->h;
    surface.reset();

    if (file.format == ImageFormat::tiff && orientation > 1) {
        // libtiff has already mirrored the rows and columns towards the orientation (without
        // turning 5..8); mirroring them back gives the pixels as stored.
        const bool left_right =
            orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
        const bool top_bottom =
            orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
        flip(r.pixels, size_t(r.width), size_t(r.height), channels, left_right, top_bottom);
    }
    finish_orientation();
    return r;
}

// is_pgm selects the wording: the PGM reader has its own message for this failure.
ImageResult no_memory_result(const std::string& path, bool is_pgm) {
    PgmResult no_memory;
    no_memory.status = PgmStatus::no_memory;
    return failed(ImageStatus::no_memory,
                  is_pgm ? pgm_failure_message(path, no_memory) : no_memory_message(path));
}

// Runs the first half and turns allocation failures into a complete result. length_error counts as
// one because a vector throws it when asked for more than it can ever hold; other exceptions pass
// through.
ImageFile read_file(const std::string& path, Output out, const ImageLoadOptions& options) {
    ImageFile file;
    file.path = path;
    file.rgb = out == Output::rgb;
    file.turn = options.orientation == OrientationMode::exif;
    file.raise_below = options.raise_below;
    bool is_pgm = false;
    try {
        read_unguarded(file, is_pgm);
        // A result that is already complete and ok can only be a PGM, which has no orientation, so
        // there is nothing left to turn.
        if (file.complete && file.turn && file.result.status == ImageStatus::ok) file.turn = false;
        return file;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Drops what was read, and closes a file kept for streaming, before the message is built.
    file.bytes.reset();
    file.rest.reset();
    file.result = no_memory_result(path, is_pgm);
    file.complete = true;
    return file;
}

ImageResult load(const std::string& path, Output out, const ImageLoadOptions& options = {}) {
    ImageFile file = read_file(path, out, options);
    return decode_image_file(std::move(file));
}

}  // namespace

std::string image_too_large_message(const std::string& path, int64_t width, int64_t height) {
    // Headers promise sides up to 2^32 and beyond: no product that could overflow.
    const bool too_many = width > 0 && height > 0 && width > MAX_IMAGE_PIXELS / height;
    // The test above divides where a product might overflow. With a limit of 100 pixels and height
    // 30, 100 / 30 is 3: width 3 passes (90 pixels) and width 4 does not (120). When both limits
    // are broken, the pixel count is the one named.
    return printable(path) + " Image too large: " + size_text(width, height) +
           " pixels (zembrok reads images of at most " +
           (too_many ? std::to_string(MAX_IMAGE_PIXELS) + " pixels)"
                     : std::to_string(MAX_IMAGE_SIDE) + " pixels a side)");
}

ImageResult load_grey_image(const std::string& path, const ImageLoadOptions& options) {
    return load(path, Output::grey, options);
}

// The first half alone, for callers that want the size or a preview before decoding. The file goes
// on to decode_image_file, which also hands out the failures found here.
ImageFile read_image_file(const std::string& path, const ImageLoadOptions& options) {
    return read_file(path, Output::grey, options);
}

// Takes the file over: its result or its bytes are moved out, so it is to be called once for each
// file.
ImageResult decode_image_file(ImageFile&& file) {
    if (file.complete) return std::move(file.result);
    try {
        return decode_unguarded(file);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // PGM files are complete before this point, so the general message fits. The path is still
    // intact, as decode_unguarded moves only bytes and rest.
    return no_memory_result(file.path, false);
}

// With turn set and orientation 6, a file of 400 x 300 is shown as 300 x 400. Needs an incomplete
// file, since a complete one has its size in result. For a streamed PNG the orientation is the one
// its first bytes gave, which decoding may still replace.
void shown_size(const ImageFile& file, int32_t& width, int32_t& height) {
    const bool across = file.turn && file.orientation >= 5;
    width = across ? file.height : file.width;
    height = across ? file.width : file.height;
}

bool decode_image_preview(const ImageFile& file, int32_t min_width, int32_t min_height,
                          ImagePreview& preview) {
    if (file.complete || !file.bytes || file.rgb) return false;
    const bool across = file.turn && file.orientation >= 5;
    const int d =
        reduced_denominator(file.format, file.width, file.height, across ? min_height : min_width,
                            across ? min_width : min_height);
    if (d == 1) return false;
    try {
        // A streamed file is read again, by offset, beside its full decode.
        const GreyDecode got =
            file.rest
                ? decode_jpeg_streamed(file.bytes->data(), file.bytes->size(), file.rest.get(),
                                       file.rest_limit, file.width, file.height, d, preview.pixels)
                : decode_grey_reduced(file.format, file.bytes->data(), file.bytes->size(),
                                      file.width, file.height, d, preview.pixels);
        if (got.status != DecodeStatus::ok) return false;
        preview.width = (file.width + d - 1) / d;
        preview.height = (file.height + d - 1) / d;
        if (file.turn)
            orient_pixels(preview.pixels, preview.width, preview.height, 1, file.orientation);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<std::vector<uint8_t>> READ_IMAGE(const std::string& path, int32_t* width_out,
                                               int32_t* height_out) {
    return report_image(load_grey_image(path), width_out, height_out);
}

// Tells beforehand whether report_image would exit. The two conditions must stay in step.
bool ends_the_process(const ImageResult& loaded) {
    return loaded.status != ImageStatus::ok && loaded.status != ImageStatus::cannot_open;
}

std::optional<std::vector<uint8_t>> report_image(ImageResult&& loaded, int32_t* width_out,
                                                 int32_t* height_out) {
    ImageResult r = std::move(loaded);
    // The one failure handed back to the caller; nothing is printed for it.
    if (r.status == ImageStatus::cannot_open) return std::nullopt;
    for (const std::string& line : r.warnings) std::printf("%s\n", line.c_str());
    // Any other failure prints its message after the warnings and ends the process with status 1.
    // The output sizes are written on success only.
    if (r.status != ImageStatus::ok) {
        std::printf("%s\n", r.message.c_str());
        std::fflush(stdout);
        std::exit(1);
    }
    std::fflush(stdout);
    *width_out = r.width;
    *height_out = r.height;
    return std::move(r.pixels);
}

bool read_rgb_image(const std::string& path, int32_t& width, int32_t& height,
                    std::vector<uint8_t>& rgb, std::string& error) {
    // Uses the default options. Only the pixels or the error text reach the caller; r.warnings is
    // not passed on.
    ImageResult r = load(path, Output::rgb);
    if (r.status != ImageStatus::ok) {
        error = r.message;
        return false;
    }
    width = r.width;
    height = r.height;
    rgb = std::move(r.pixels);
    return true;
}

namespace {

// PNG (jpeg_quality 0) or JPEG, created exclusively; a file that fails is removed.
bool write_rgb(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint8_t>& rgb, int jpeg_quality, std::string& error) {
    // Comes first because later lines convert the sides to size_t, where a negative one would
    // become huge.
    if (width <= 0 || height <= 0) {
        error = "the picture has no pixels";
        return false;
    }
    // The limits of the reader, so that a written picture can be loaded again. The product is
    // formed in 64 bits, as 50000 x 50000 = 2500000000 does not fit an int32_t.
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE ||
        int64_t{width} * height > MAX_IMAGE_PIXELS) {
        error = "the picture is larger than zembrok reads";
        return false;
    }
    // SDL is about to read height rows of width * 3 bytes from this buffer without knowing its
    // length.
    if (rgb.size() != size_t(width) * size_t(height) * 3) {
        error = "the pixel buffer does not hold width x height x 3 bytes";
        return false;
    }
    // The surface borrows rgb and neither copies nor frees it, so rgb has to outlive the surface.
    // The const_cast is needed by SDL's signature; the savers only read the pixels.
    Surface surface(SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(rgb.data()), width, height, 24, width * 3, SDL_PIXELFORMAT_RGB24));
    if (!surface) {
        error = std::string("cannot make the picture: ") + SDL_GetError();
        return false;
    }
    // O_EXCL makes this fail when the path already exists. So an existing file is not overwritten,
    // and the unlink calls below remove only what this call created.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        // errno is read before close and unlink, which may change it. The descriptor still belongs
        // to this function here; once fdopen succeeds, fclose closes it.
        error = std::string("cannot create the file: ") + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return false;
    }
    SDL_ClearError();
    // SDL_FALSE leaves f open when rw is closed, so that flushing and closing can be checked
    // below.
    SDL_RWops* rw = SDL_RWFromFP(f, SDL_FALSE);
    bool ok =
        rw != nullptr && (jpeg_quality > 0 ? IMG_SaveJPG_RW(surface.get(), rw, 0, jpeg_quality) == 0
                                           : IMG_SavePNG_RW(surface.get(), rw, 0) == 0);
    // Taken before SDL_RWclose can replace it. It may hold text even after a success, but is used
    // only when ok is false.
    std::string reason = SDL_GetError();
    if (rw != nullptr) SDL_RWclose(rw);
    // Written data may still sit in the stream's buffer, so a full disk can show up here for the
    // first time.
    if (ok && (std::fflush(f) != 0 || std::ferror(f))) {
        ok = false;
        reason = std::strerror(errno);
    }
    // fclose stands first in the condition so that it runs after a failure too; with ok in front,
    // a failed save would leave the file open. An earlier reason is kept.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        reason = std::strerror(errno);
    }
    if (!ok) {
        unlink(path.c_str());
        error =
            "cannot write the file: " + (reason.empty() ? std::string("unknown error") : reason);
    }
    return ok;
}

}  // namespace

bool write_png_rgb(const std::string& path, int32_t width, int32_t height,
                   const std::vector<uint8_t>& rgb, std::string& error) {
    // Quality 0 is what selects PNG in write_rgb.
    return write_rgb(path, width, height, rgb, 0, error);
}

bool write_jpeg_rgb(const std::string& path, int32_t width, int32_t height,
                    const std::vector<uint8_t>& rgb, int quality, std::string& error) {
    // The clamp also keeps the format right: a quality of 0 becomes 1 and so cannot select PNG,
    // and 150 becomes 100.
    return write_rgb(path, width, height, rgb, std::clamp(quality, 1, 100), error);
}

}  // namespace zembrok
