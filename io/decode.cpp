// Grey decoders through libjpeg, libpng, libtiff and libwebp. The libraries report errors by
// long jumps (libjpeg, libpng) or callbacks (libtiff): the functions that set a jump point hold
// no object with a destructor, and every message is copied out before the library is left.
#include "io/decode.h"

#include <png.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "io/bytes.h"
#include "io/exif.h"

namespace zembrok {
namespace {

// Zeroed bytes for a picture. A large one asks for huge pages before it is first touched:
// mapping it then takes a few hundred times fewer page faults, which cost the kernel more
// than a fast decoder spends on the pixels.
void assign_picture(std::vector<uint8_t>& pixels, size_t size) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (size < 2 * HUGE_PAGE || pixels.capacity() >= size) {
        pixels.assign(size, 0);
        return;
    }
    std::vector<uint8_t> fresh;
    fresh.reserve(size);
#if defined(MADV_HUGEPAGE)
    const uintptr_t start = reinterpret_cast<uintptr_t>(fresh.data());
    const uintptr_t begin = (start + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    const uintptr_t end = (start + size) & ~uintptr_t(HUGE_PAGE - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    fresh.resize(size);
    pixels.swap(fresh);
}

GreyDecode refused(std::string problem) {
    GreyDecode d;
    d.status = DecodeStatus::bad;
    d.problem = std::move(problem);
    return d;
}

GreyDecode decoded() {
    GreyDecode d;
    d.status = DecodeStatus::ok;
    return d;
}

std::string size_text(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string other_size(const char* library, int64_t w, int64_t h, int32_t width, int32_t height) {
    return std::string(library) + ": the picture is " + size_text(w, h) +
           " pixels, the header promised " + size_text(width, height);
}

// ---- JPEG ----------------------------------------------------------------------------------

// Why a decode was stopped by this file's own checks rather than by libjpeg.
enum class JpegStop { none, scans, work, read_error, too_long };

struct JpegErrors {
    jpeg_error_mgr mgr;  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    bool out_of_memory;
    JpegStop stop;
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    e->out_of_memory = c->err->msg_code == JERR_OUT_OF_MEMORY;
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

[[noreturn]] void jpeg_stop(j_common_ptr c, JpegStop why) {
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    e->stop = why;
    std::longjmp(e->jump, 1);
}

// Warnings (corrupt or missing data, which libjpeg fills in) keep the first text; trace
// messages are dropped.
void jpeg_note(j_common_ptr c, int level) {
    if (level >= 0) return;
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    if (c->err->num_warnings++ == 0) (*c->err->format_message)(c, e->warning);
}

// The bytes of a JPEG as libjpeg asks for them: those in memory, then (streamed) the rest of
// the file a block at a time, read by offset so that two decoders may read one file at once.
// Past the bytes a fake end of image, with libjpeg's warning, as its memory source gives.
struct JpegSource {
    static constexpr size_t BLOCK = size_t{64} << 10;
    jpeg_source_mgr mgr;  // first: libjpeg hands back a pointer to it
    int fd;               // the file whose bytes follow those in memory, or -1
    uint64_t next;        // the file offset of the next read
    uint64_t limit;       // the most bytes in all
    uint64_t given;       // bytes handed to libjpeg (or skipped) in all
    std::vector<uint8_t> block;

    // The bytes libjpeg has taken so far.
    uint64_t taken() const { return given - mgr.bytes_in_buffer; }
};

JpegSource& jpeg_source(j_decompress_ptr c) {
    return *reinterpret_cast<JpegSource*>(c->src);
}

void jpeg_source_nothing(j_decompress_ptr) {}

boolean jpeg_source_fill(j_decompress_ptr c) {
    static const JOCTET end_of_image[2] = {0xFF, JPEG_EOI};
    JpegSource& s = jpeg_source(c);
    ssize_t n = 0;
    if (s.fd >= 0) {
        const size_t want =
            size_t(std::min<uint64_t>(s.block.size(), s.limit - std::min(s.limit, s.given)));
        // At the limit one byte more says whether the file goes on past it or ends there.
        do {
            n = pread(s.fd, s.block.data(), std::max<size_t>(want, 1), off_t(s.next));
        } while (n < 0 && errno == EINTR);
        if (n < 0) jpeg_stop(reinterpret_cast<j_common_ptr>(c), JpegStop::read_error);
        if (n > 0 && want == 0) jpeg_stop(reinterpret_cast<j_common_ptr>(c), JpegStop::too_long);
    }
    if (n == 0) {
        WARNMS(c, JWRN_JPEG_EOF);
        s.mgr.next_input_byte = end_of_image;
        s.mgr.bytes_in_buffer = 2;
        return TRUE;
    }
    s.next += uint64_t(n);
    s.given += uint64_t(n);
    s.mgr.next_input_byte = s.block.data();
    s.mgr.bytes_in_buffer = size_t(n);
    return TRUE;
}

void jpeg_source_skip(j_decompress_ptr c, long count) {
    if (count <= 0) return;
    JpegSource& s = jpeg_source(c);
    const size_t skip = size_t(count);
    if (skip <= s.mgr.bytes_in_buffer) {
        s.mgr.next_input_byte += skip;
        s.mgr.bytes_in_buffer -= skip;
        return;
    }
    const uint64_t beyond = skip - s.mgr.bytes_in_buffer;
    s.mgr.bytes_in_buffer = 0;
    if (s.fd >= 0) {
        // Skipped bytes count towards the limit as read ones do.
        const uint64_t step = std::min(beyond, s.limit - std::min(s.limit, s.given));
        s.next += step;
        s.given += step;
    }
}

// A progressive file's decoder passes over all blocks of a scan's components for every scan,
// whatever the scan holds: a scan of a few bytes costs the time of a pass over the picture.
// A file may take FREE_PASSES passes over its whole picture, and beyond them as many blocks
// as BLOCKS_PER_BYTE for each byte read so far: the densest coding (end-of-band runs) carries
// more, but no encoder spends so few bytes on so many passes.
constexpr int64_t JPEG_FREE_PASSES = 16;
constexpr int64_t JPEG_BLOCKS_PER_BYTE = 64;

struct JpegJob {
    int32_t width, height;
    uint8_t* out;
    JpegErrors errors;
    JpegSource source;
    jpeg_progress_mgr progress;
    JDIMENSION found_width, found_height;
    int denominator;  // 1, or the DCT scaling 1/2, 1/4, 1/8 of a reduced decode
    uint8_t floor;    // each row is raised to it as it comes (0: as decoded)
    int scan;         // the last scan the monitor saw
    int64_t blocks;   // blocks of a pass over the whole picture
    int64_t work;     // blocks of the scans so far
    uint64_t taken;   // bytes read when the work was refused
};

// The blocks a scan passes over: an interleaved scan's MCUs, or one component's blocks.
int64_t scan_blocks(const jpeg_decompress_struct& c) {
    if (c.comps_in_scan == 1 && c.cur_comp_info[0] != nullptr)
        return int64_t{c.cur_comp_info[0]->width_in_blocks} * c.cur_comp_info[0]->height_in_blocks;
    return int64_t{c.MCUs_per_row} * c.MCU_rows_in_scan * c.blocks_in_MCU;
}

// Called by libjpeg as it absorbs a multi-scan file (each row of each scan) and as it gives
// rows: each scan is judged as it begins, before its pass.
void jpeg_monitor(j_common_ptr common) {
    j_decompress_ptr c = reinterpret_cast<j_decompress_ptr>(common);
    JpegJob& job = *static_cast<JpegJob*>(c->client_data);
    if (c->input_scan_number == job.scan) return;
    job.scan = c->input_scan_number;
    if (job.scan > MAX_JPEG_SCANS) jpeg_stop(common, JpegStop::scans);
    if (job.blocks == 0) {
        for (int i = 0; i < c->num_components; ++i)
            job.blocks +=
                int64_t{c->comp_info[i].width_in_blocks} * c->comp_info[i].height_in_blocks;
    }
    job.work += scan_blocks(*c);
    const uint64_t taken = job.source.taken();
    const uint64_t allowed = uint64_t(JPEG_FREE_PASSES * job.blocks) +
                             std::min<uint64_t>(taken, uint64_t{1} << 40) * JPEG_BLOCKS_PER_BYTE;
    if (uint64_t(job.work) > allowed) {
        job.taken = taken;
        jpeg_stop(common, JpegStop::work);
    }
}

// Every byte below floor raised to it.
void raise_bytes(uint8_t* bytes, size_t count, uint8_t floor) {
    if (floor == 0) return;
    for (size_t i = 0; i < count; ++i) bytes[i] = std::max(bytes[i], floor);
}

// OpenCV's ink formula for CMYK samples as libjpeg gives them, then the 14-bit luma.
void cmyk_row_to_grey(const uint8_t* cmyk, uint8_t* grey, size_t width) {
    for (size_t x = 0; x < width; ++x, cmyk += 4) {
        const int k = cmyk[3];
        const int c = k - ((255 - cmyk[0]) * k >> 8);
        const int m = k - ((255 - cmyk[1]) * k >> 8);
        const int y = k - ((255 - cmyk[2]) * k >> 8);
        grey[x] = luma601_14(uint32_t(c), uint32_t(m), uint32_t(y));
    }
}

// 0: decoded; 1: libjpeg's error in job.errors.message, or job.errors.stop; 2: another size
// than promised.
int run_jpeg(JpegJob& job) {
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&job.errors.mgr);
    job.errors.mgr.error_exit = jpeg_fail;
    job.errors.mgr.emit_message = jpeg_note;
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.client_data = &job;
    job.source.mgr.init_source = jpeg_source_nothing;
    job.source.mgr.fill_input_buffer = jpeg_source_fill;
    job.source.mgr.skip_input_data = jpeg_source_skip;
    job.source.mgr.resync_to_restart = jpeg_resync_to_restart;
    job.source.mgr.term_source = jpeg_source_nothing;
    cinfo.src = &job.source.mgr;
    job.progress.progress_monitor = jpeg_monitor;
    cinfo.progress = &job.progress;
    jpeg_read_header(&cinfo, TRUE);
    job.found_width = cinfo.image_width;
    job.found_height = cinfo.image_height;
    if (cinfo.image_width != JDIMENSION(job.width) ||
        cinfo.image_height != JDIMENSION(job.height)) {
        jpeg_destroy_decompress(&cinfo);
        return 2;
    }
    // libjpeg decodes only the luma for grey output; four components come as CMYK.
    const bool cmyk = cinfo.num_components == 4;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
    const JDIMENSION d = JDIMENSION(job.denominator);
    if (d > 1) {
        // A preview: the reduced inverse transform, and the fastest one.
        cinfo.scale_num = 1;
        cinfo.scale_denom = d;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != (cinfo.image_width + d - 1) / d ||
        cinfo.output_height != (cinfo.image_height + d - 1) / d) {
        jpeg_destroy_decompress(&cinfo);
        return 2;
    }
    JSAMPARRAY row = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                       JPOOL_IMAGE, cinfo.output_width * 4, 1)
                          : nullptr;
    const size_t w = size_t(cinfo.output_width);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* dst = job.out + size_t(cinfo.output_scanline) * w;
        JSAMPROW direct = dst;
        if (jpeg_read_scanlines(&cinfo, cmyk ? row : &direct, 1) != 1) break;
        if (cmyk) cmyk_row_to_grey(row[0], dst, w);
        // While the row is in the cache.
        raise_bytes(dst, w, job.floor);
    }
    // Rows a damaged file never gave.
    raise_bytes(job.out + size_t(cinfo.output_scanline) * w,
                size_t(cinfo.output_height - cinfo.output_scanline) * w, job.floor);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

std::string jpeg_stop_reason(const JpegJob& job) {
    switch (job.errors.stop) {
        case JpegStop::scans:
            return "JPEG: more than " + std::to_string(MAX_JPEG_SCANS) +
                   " scans, more than any encoder writes";
        case JpegStop::work:
            return "JPEG: " + std::to_string(job.scan) + " scans over " +
                   size_text(job.width, job.height) + " pixels in " + std::to_string(job.taken) +
                   " bytes, more than such bytes can carry";
        case JpegStop::read_error:
            return "libjpeg: the file cannot be read to its end";
        case JpegStop::too_long:
            return "libjpeg: the file holds more than such a picture may";
        case JpegStop::none:
            break;
    }
    return std::string("libjpeg: ") + job.errors.message;
}

// first: all of the bytes, or (rest not null) the file's first first_size bytes, the rest of
// which are read from rest as the decoder asks for them, up to limit bytes in all.
GreyDecode decode_jpeg(const uint8_t* first, size_t first_size, std::FILE* rest, uint64_t limit,
                       int32_t width, int32_t height, uint8_t* out, int denominator = 1,
                       uint8_t floor = 0) {
    auto job = std::make_unique<JpegJob>();  // zeroed
    job->width = width;
    job->height = height;
    job->out = out;
    job->source.mgr.next_input_byte = first;
    job->source.mgr.bytes_in_buffer = first_size;
    job->source.fd = rest != nullptr ? fileno(rest) : -1;
    job->source.next = first_size;
    job->source.limit = std::max<uint64_t>(limit, first_size);
    job->source.given = first_size;
    if (rest != nullptr) job->source.block.resize(JpegSource::BLOCK);
    job->denominator = denominator;
    job->floor = floor;
    const int result = run_jpeg(*job);
    if (result == 1) {
        GreyDecode d = refused(jpeg_stop_reason(*job));
        if (job->errors.out_of_memory) d.status = DecodeStatus::no_memory;
        return d;
    }
    if (result == 2)
        return refused(other_size("libjpeg", job->found_width, job->found_height, width, height));
    GreyDecode d = decoded();
    if (job->errors.warning[0] != '\0') d.damage = std::string("libjpeg: ") + job->errors.warning;
    return d;
}

// ---- PNG -----------------------------------------------------------------------------------

// Follows the chunks of a PNG stream as its bytes pass, and keeps the data of the first eXIf
// chunk libpng keeps (the one png_exif_orientation reads), up to a size no EXIF block reaches:
// each eXIf chunk's data and CRC are gathered until one passes png_exif_chunk_kept.
struct PngChunkWalk {
    static constexpr uint64_t MAX_EXIF = uint64_t{16} << 20;
    uint64_t pos = 0;   // bytes seen
    uint64_t next = 8;  // where the next chunk's header begins (after the signature)
    uint8_t header[8] = {};
    size_t have = 0;  // header bytes seen
    bool ended = false;
    bool kept = false;                     // exif holds the data of a kept chunk, then its CRC
    bool gathering = false;                // exif is filling with an eXIf chunk's data and CRC
    bool header_seen = false;              // a chunk header was completed by the last bytes seen
    uint64_t length = 0;                   // the length that header gives
    uint64_t keep_from = 0, keep_end = 0;  // the eXIf data and CRC gathered
    std::vector<uint8_t> exif;

    // The eXIf chunk gathered is whole: kept, or dropped for the next one.
    void judge() {
        gathering = false;
        const size_t data = exif.size() - 4;
        kept = png_exif_chunk_kept(exif.data(), data, be32(exif.data() + data));
        if (!kept) std::vector<uint8_t>().swap(exif);
    }

    // The next n bytes of the stream. Throws only std::bad_alloc.
    void see(const uint8_t* p, size_t n) {
        while (n > 0 && !ended) {
            if (pos < next) {
                const size_t skip = size_t(std::min<uint64_t>(n, next - pos));
                const uint64_t lo = std::max(pos, keep_from);
                const uint64_t hi = std::min(pos + skip, keep_end);
                if (gathering && hi > lo) {
                    exif.insert(exif.end(), p + (lo - pos), p + (hi - pos));
                    if (exif.size() == keep_end - keep_from) judge();
                }
                p += skip;
                n -= skip;
                pos += skip;
                continue;
            }
            const size_t take = std::min(n, sizeof header - have);
            std::memcpy(header + have, p, take);
            have += take;
            p += take;
            n -= take;
            pos += take;
            if (have < sizeof header) continue;
            length = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 |
                     uint64_t(header[2]) << 8 | uint64_t(header[3]);
            header_seen = true;
            if (std::memcmp(header + 4, "IEND", 4) == 0) ended = true;
            if (!kept && std::memcmp(header + 4, "eXIf", 4) == 0 && length <= MAX_EXIF) {
                gathering = true;
                keep_from = next + 8;
                keep_end = keep_from + length + 4;
                exif.reserve(size_t(length) + 4);
            }
            next += 12 + length;
            have = 0;
        }
    }
};

struct PngJob {
    const uint8_t* data;  // the bytes in memory (all of the file, or its first bytes)
    size_t size;
    size_t pos;
    std::FILE* rest;  // streamed: the rest of the file, else null
    uint64_t limit;   // streamed: the most bytes read in all
    uint64_t read;    // streamed: bytes read in all
    PngChunkWalk* walk;
    int32_t width, height;
    uint8_t* out;
    png_bytep* rows;
    char message[256];
    bool out_of_memory;
    png_uint_32 found_width, found_height;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    job->out_of_memory = std::strstr(message, "memory") != nullptr;
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Passes the bytes read to the chunk walk. A chunk whose length runs past the bytes that can
// follow (its data and CRC) is cut short: said at its header, before libpng allocates a buffer
// of that length for it.
void png_walk(png_structp png, PngJob& job, png_bytep bytes, png_size_t length,
              uint64_t remaining) {
    bool seen = true;
    try {
        job.walk->header_seen = false;
        job.walk->see(bytes, length);
    } catch (const std::bad_alloc&) {
        seen = false;
    }
    // Outside the handler: the jump must not leave it.
    if (!seen) png_error(png, "out of memory for the EXIF block");
    if (job.walk->header_seen && !job.walk->ended && job.walk->length + 4 > remaining)
        png_error(png, "the file is cut short");
}

void png_read_memory(png_structp png, png_bytep to, png_size_t length) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (job->size - job->pos < length) png_error(png, "the file is cut short");
    std::memcpy(to, job->data + job->pos, length);
    job->pos += length;
    png_walk(png, *job, to, length, job->size - job->pos);
}

// The bytes in memory first, then the file; every byte passes the chunk walk.
void png_read_stream(png_structp png, png_bytep to, png_size_t length) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    // A file that ends first is cut short; one that goes on past its limit holds too much.
    const size_t allowed = size_t(std::min<uint64_t>(length, job->limit - job->read));
    const size_t from_memory = std::min(allowed, job->size - job->pos);
    std::memcpy(to, job->data + job->pos, from_memory);
    job->pos += from_memory;
    const size_t from_file = allowed - from_memory;
    if (from_file > 0 && std::fread(to + from_memory, 1, from_file, job->rest) != from_file)
        png_error(png, std::ferror(job->rest) ? "the file cannot be read to its end"
                                              : "the file is cut short");
    if (allowed < length) png_error(png, "the file holds more than such a picture may");
    job->read += length;
    png_walk(png, *job, to, length, job->limit - job->read);
}

// 0: decoded; 1: libpng's error in job.message; 2: another size than promised.
int run_png(PngJob& job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_fail, png_quiet);
    if (png == nullptr) {
        std::snprintf(job.message, sizeof job.message, "cannot start the decoder");
        job.out_of_memory = true;
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(job.message, sizeof job.message, "cannot start the decoder");
        job.out_of_memory = true;
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_set_read_fn(png, &job, job.rest != nullptr ? png_read_stream : png_read_memory);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, nullptr, nullptr, nullptr);
    job.found_width = w;
    job.found_height = h;
    if (w != png_uint_32(job.width) || h != png_uint_32(job.height)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 2;
    }
    // The transforms OpenCV asks for when it reads grey.
    if (depth == 16) png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_rgb_to_gray(png, 1, 0.299, 0.587);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(job.width)) png_error(png, "no grey output");
    for (size_t y = 0; y < size_t(job.height); ++y) job.rows[y] = job.out + y * size_t(job.width);
    png_read_image(png, job.rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

GreyDecode finish_png(PngJob& job, int result, int32_t width, int32_t height) {
    if (result == 1) {
        GreyDecode d = refused(std::string("libpng: ") + job.message);
        if (job.out_of_memory) d.status = DecodeStatus::no_memory;
        return d;
    }
    if (result == 2)
        return refused(other_size("libpng", job.found_width, job.found_height, width, height));
    return decoded();
}

GreyDecode decode_png(const uint8_t* data, size_t size, int32_t width, int32_t height,
                      uint8_t* out) {
    std::vector<png_bytep> rows(
        static_cast<size_t>(height));  // interlaced pictures need every row at once
    PngChunkWalk walk;
    auto job = std::make_unique<PngJob>();
    *job = PngJob{data,   size, 0,           nullptr, 0,     0, &walk, width,
                  height, out,  rows.data(), {},      false, 0, 0};
    return finish_png(*job, run_png(*job), width, height);
}

// ---- TIFF ----------------------------------------------------------------------------------

struct TiffSource {
    const uint8_t* data;
    size_t size;
    toff_t pos;
    std::string error;  // libtiff's first error
};

tmsize_t tiff_read(thandle_t h, void* to, tmsize_t n) {
    TiffSource* s = static_cast<TiffSource*>(h);
    if (n < 0 || s->pos >= s->size) return 0;
    const size_t count = std::min<size_t>(size_t(n), s->size - size_t(s->pos));
    std::memcpy(to, s->data + s->pos, count);
    s->pos += count;
    return tmsize_t(count);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    TiffSource* s = static_cast<TiffSource*>(h);
    toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? toff_t(s->size) : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return toff_t(-1);
    if (offset > std::numeric_limits<toff_t>::max() - base) return toff_t(-1);
    s->pos = base + offset;
    return s->pos;
}
int tiff_close(thandle_t) {
    return 0;
}
toff_t tiff_size(thandle_t h) {
    return static_cast<TiffSource*>(h)->size;
}
int tiff_map(thandle_t h, void** base, toff_t* size) {
    TiffSource* s = static_cast<TiffSource*>(h);
    *base = const_cast<uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user, const char* module, const char* format, va_list ap) {
    TiffSource* s = static_cast<TiffSource*>(user);
    if (s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, ap);
        s->error = module != nullptr && module[0] != '\0' ? std::string(module) + ": " + text
                                                          : std::string(text);
    }
    return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // unknown tags and the like: nothing the picture depends on
}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::string tiff_reason(const TiffSource& s, const char* fallback) {
    return "libtiff: " + (s.error.empty() ? std::string(fallback) : s.error);
}

// Samples that are not 8 or 16 bits of unsigned integer, read through strips or tiles of
// their own type and scaled from the smallest to the largest finite value (two passes, one
// strip or tile at a time).
template <class T>
double sample_at(const uint8_t* block, size_t index) {
    T v;
    std::memcpy(&v, block + index * sizeof(T), sizeof(T));
    return static_cast<double>(v);
}

double sample_value(const uint8_t* block, size_t index, uint16_t format, uint16_t bits) {
    if (format == SAMPLEFORMAT_IEEEFP) {
        return bits == 32 ? sample_at<float>(block, index) : sample_at<double>(block, index);
    }
    if (format == SAMPLEFORMAT_INT) {
        if (bits == 8) return sample_at<int8_t>(block, index);
        if (bits == 16) return sample_at<int16_t>(block, index);
        return bits == 32 ? sample_at<int32_t>(block, index) : sample_at<int64_t>(block, index);
    }
    if (bits == 8) return sample_at<uint8_t>(block, index);
    if (bits == 16) return sample_at<uint16_t>(block, index);
    return bits == 32 ? sample_at<uint32_t>(block, index) : sample_at<uint64_t>(block, index);
}

constexpr uint64_t TIFF_BLOCK_ROOM = uint64_t{64} << 20;

GreyDecode decode_tiff_scaled(TIFF* tif, TiffSource& src, int32_t width, int32_t height,
                              uint8_t* out, uint16_t format, uint16_t bits, uint16_t samples) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG)
        return refused("TIFF: samples of " + std::to_string(bits) +
                       " bits are read only with interleaved channels");
    if (samples != 1 && samples < 3)
        return refused("TIFF: samples of " + std::to_string(bits) +
                       " bits are read for grey and colour only");
    const bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t block_w = uint32_t(width), block_h = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &block_w);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &block_h);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &block_h);
    }
    block_h = std::min(std::max<uint32_t>(block_h, 1), uint32_t(height));
    if (block_w == 0) return refused("libtiff: a tile width of 0");
    const tmsize_t block_bytes = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const size_t pixel_bytes = size_t(samples) * bits / 8;
    if (block_bytes <= 0 || size_t(block_bytes) < size_t(block_w) * pixel_bytes)
        return refused(tiff_reason(src, "cannot size a strip"));
    // A strip or tile holds no more than the picture (small ones may overhang it): one that
    // the tags make larger is refused before it is allocated.
    const uint64_t picture_bytes = uint64_t(width) * uint64_t(height) * pixel_bytes;
    if (uint64_t(block_bytes) > std::max(picture_bytes, TIFF_BLOCK_ROOM))
        return refused("libtiff: a strip or tile of " + std::to_string(block_bytes) +
                       " bytes, more than the picture holds");
    std::vector<uint8_t> block(static_cast<size_t>(block_bytes));
    const uint32_t across = tiled ? (uint32_t(width) + block_w - 1) / block_w : 1;
    const uint32_t down = (uint32_t(height) + block_h - 1) / block_h;
    const size_t row_bytes = size_t(block_w) * pixel_bytes;

    // The value of a pixel: grey, or the luma of its first three samples.
    const auto pixel = [&](const uint8_t* b, size_t index) {
        const size_t at = index * samples;
        if (samples == 1) return sample_value(b, at, format, bits);
        return 0.299 * sample_value(b, at, format, bits) +
               0.587 * sample_value(b, at + 1, format, bits) +
               0.114 * sample_value(b, at + 2, format, bits);
    };
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (int pass = 0; pass < 2; ++pass) {
        // A range wider than the largest double (-1e308..1e308) is measured in halves, which
        // no finite sample overflows; a narrower one as it is, bit for bit.
        const double unit = std::isfinite(hi - lo) ? 1.0 : 0.5;
        const double scale = hi > lo ? 255.0 / (hi * unit - lo * unit) : 0.0;
        for (uint32_t by = 0; by < down; ++by) {
            for (uint32_t bx = 0; bx < across; ++bx) {
                const uint32_t index = by * across + bx;
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tif, index, block.data(), block_bytes)
                          : TIFFReadEncodedStrip(tif, index, block.data(), block_bytes);
                if (got < 0) return refused(tiff_reason(src, "a strip cannot be read"));
                const uint32_t x0 = bx * block_w, y0 = by * block_h;
                const uint32_t w = std::min(block_w, uint32_t(width) - x0);
                const uint32_t h = std::min(block_h, uint32_t(height) - y0);
                for (uint32_t y = 0; y < h; ++y) {
                    if (size_t(y + 1) * row_bytes > size_t(got)) break;  // short last strip
                    const uint8_t* row = block.data() + size_t(y) * row_bytes;
                    uint8_t* dst = out + size_t(y0 + y) * size_t(width) + x0;
                    for (uint32_t x = 0; x < w; ++x) {
                        const double v = pixel(row, x);
                        if (pass == 0) {
                            if (std::isfinite(v)) {
                                lo = std::min(lo, v);
                                hi = std::max(hi, v);
                            }
                        } else {
                            dst[x] = std::isfinite(v)
                                         ? static_cast<uint8_t>(std::lround(std::clamp(
                                               (v * unit - lo * unit) * scale, 0.0, 255.0)))
                                         : 0;
                        }
                    }
                }
            }
        }
    }
    GreyDecode d = decoded();
    char range[128];
    if (lo > hi) {
        std::snprintf(range, sizeof range, "holds no finite sample; shown as 0");
    } else {
        std::snprintf(range, sizeof range,
                      "are shown scaled from their minimum %.6g to their "
                      "maximum %.6g onto 0..255",
                      lo, hi);
    }
    const char* kind = format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                       : format == SAMPLEFORMAT_INT  ? "signed integer"
                                                     : "integer";
    d.notes.push_back(lo > hi ? std::string("holds ") + std::to_string(bits) + "-bit " + kind +
                                    " samples but " + range
                              : std::string("holds ") + std::to_string(bits) + "-bit " + kind +
                                    " samples; they " + range);
    return d;
}

// 8-bit grey (min-is-black) or RGB in strips, line by line: the same values as the RGBA
// conversion, without its picture-wide buffer for single-strip files.
GreyDecode decode_tiff_lines(TIFF* tif, TiffSource& src, int32_t width, int32_t height,
                             uint8_t* out, uint16_t samples) {
    const tmsize_t line = TIFFScanlineSize(tif);
    if (line < tmsize_t(width) * samples) return refused(tiff_reason(src, "short scanlines"));
    // Grey lines go straight into the picture when they hold nothing else.
    const bool direct = samples == 1 && line == tmsize_t(width);
    std::vector<uint8_t> row(direct ? 0 : size_t(line));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* dst = out + size_t(y) * size_t(width);
        uint8_t* into = direct ? dst : row.data();
        if (TIFFReadScanline(tif, into, uint32_t(y), 0) < 0)
            return refused(tiff_reason(src, "a line cannot be read"));
        if (direct) continue;
        if (samples == 1) {
            std::memcpy(dst, into, size_t(width));
        } else {
            for (int32_t x = 0; x < width; ++x, into += 3)
                dst[x] = luma601_14(into[0], into[1], into[2]);
        }
    }
    return decoded();
}

// Everything else that libtiff's RGBA conversion reads, a band of one strip or one row of
// tiles at a time, in stored order.
GreyDecode decode_tiff_rgba(TIFF* tif, TiffSource& src, int32_t width, int32_t height,
                            uint8_t* out) {
    char message[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1, message)) {
        return refused("libtiff: " + (src.error.empty() ? std::string(message) : src.error));
    }
    struct End {
        TIFFRGBAImage* img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&img};
    // As stored: no turning towards an orientation tag.
    img.req_orientation = ORIENTATION_TOPLEFT;
    img.orientation = ORIENTATION_TOPLEFT;
    uint32_t band = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    }
    band = std::min(std::max<uint32_t>(band, 1), uint32_t(height));
    std::vector<uint32_t> raster(size_t(width) * band);
    for (uint32_t y = 0; y < uint32_t(height); y += band) {
        const uint32_t rows = std::min(band, uint32_t(height) - y);
        img.row_offset = int(y);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), uint32_t(width), rows))
            return refused(tiff_reason(src, "the picture cannot be read"));
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t* p = raster.data() + size_t(r) * size_t(width);
            uint8_t* dst = out + size_t(y + r) * size_t(width);
            for (int32_t x = 0; x < width; ++x)
                dst[x] = luma601_14(TIFFGetR(p[x]), TIFFGetG(p[x]), TIFFGetB(p[x]));
        }
    }
    return decoded();
}

GreyDecode decode_tiff(const uint8_t* data, size_t size, int32_t width, int32_t height,
                       uint8_t* out) {
    TiffSource src{data, size, 0, {}};
    std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, &src);
    // The bytes are in memory already: libtiff maps them rather than copying strips.
    TiffHandle tif(TIFFClientOpenExt("TIFF", "r", &src, tiff_read, tiff_write, tiff_seek,
                                     tiff_close, tiff_size, tiff_map, tiff_unmap, options.get()));
    if (!tif) return refused(tiff_reason(src, "not a TIFF file"));
    uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (w != uint32_t(width) || h != uint32_t(height))
        return refused(other_size("libtiff", w, h, width, height));
    uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    const bool wide = bits == 32 || bits == 64 || format == SAMPLEFORMAT_IEEEFP;
    if (wide && (bits == 32 || bits == 64) &&
        (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_INT ||
         format == SAMPLEFORMAT_UINT))
        return decode_tiff_scaled(tif.get(), src, width, height, out, format, bits, samples);
    if (!TIFFIsTiled(tif.get()) && bits == 8 && planar == PLANARCONFIG_CONTIG &&
        format == SAMPLEFORMAT_UINT &&
        ((photometric == PHOTOMETRIC_MINISBLACK && samples == 1) ||
         (photometric == PHOTOMETRIC_RGB && samples == 3)))
        return decode_tiff_lines(tif.get(), src, width, height, out, samples);
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), message))
        return refused("libtiff: " + (src.error.empty() ? std::string(message) : src.error));
    return decode_tiff_rgba(tif.get(), src, width, height, out);
}

// ---- WebP ----------------------------------------------------------------------------------

const char* webp_status(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature (animation?)";
        case VP8_STATUS_SUSPENDED:
            return "suspended";
        case VP8_STATUS_USER_ABORT:
            return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the file is cut short";
        default:
            return "decoding failed";
    }
}

// libwebp's conversion of one sample triple to 8-bit R, G and B (14-bit fixed point, the
// rounding of its own tables), as its RGB output computes it.
constexpr int webp_mult_hi(int v, int coeff) {
    return (v * coeff) >> 8;
}
constexpr int webp_clip8(int v) {
    return (v & ~16383) == 0 ? (v >> 6) : v < 0 ? 0 : 255;
}
inline uint8_t webp_grey(int y, int u, int v) {
    const int luma = webp_mult_hi(y, 19077);
    const int r = webp_clip8(luma + webp_mult_hi(v, 26149) - 14234);
    const int g = webp_clip8(luma - webp_mult_hi(u, 6419) - webp_mult_hi(v, 13320) + 8708);
    const int b = webp_clip8(luma + webp_mult_hi(u, 33050) - 17685);
    return luma601(uint32_t(r), uint32_t(g), uint32_t(b));
}

// One or two grey rows from luma rows and the two chroma rows between them, with libwebp's
// "fancy" chroma upsampling (each chroma pair is packed u | v << 16 so that one sum does
// both). top and bottom are turned to grey in place; bottom may be null.
void webp_grey_rows(uint8_t* top, uint8_t* bottom, const uint8_t* top_u, const uint8_t* top_v,
                    const uint8_t* cur_u, const uint8_t* cur_v, int len) {
    const auto load = [](uint8_t u, uint8_t v) { return uint32_t(u) | (uint32_t(v) << 16); };
    const auto put = [](uint8_t* row, int x, uint32_t uv) {
        row[x] = webp_grey(row[x], int(uv & 0xFF), int((uv >> 16) & 0xFF));
    };
    const int last_pair = (len - 1) >> 1;
    uint32_t tl = load(top_u[0], top_v[0]);
    uint32_t l = load(cur_u[0], cur_v[0]);
    // Each luma sample is read once, just before its grey replaces it.
    put(top, 0, (3 * tl + l + 0x00020002u) >> 2);
    if (bottom != nullptr) put(bottom, 0, (3 * l + tl + 0x00020002u) >> 2);
    for (int x = 1; x <= last_pair; ++x) {
        const uint32_t t = load(top_u[x], top_v[x]);
        const uint32_t uv = load(cur_u[x], cur_v[x]);
        const uint32_t avg = tl + t + l + uv + 0x00080008u;
        const uint32_t diag_12 = (avg + 2 * (t + l)) >> 3;
        const uint32_t diag_03 = (avg + 2 * (tl + uv)) >> 3;
        put(top, 2 * x - 1, (diag_12 + tl) >> 1);
        put(top, 2 * x, (diag_03 + t) >> 1);
        if (bottom != nullptr) {
            put(bottom, 2 * x - 1, (diag_03 + l) >> 1);
            put(bottom, 2 * x, (diag_12 + uv) >> 1);
        }
        tl = t;
        l = uv;
    }
    if ((len & 1) == 0) {
        put(top, len - 1, (3 * tl + l + 0x00020002u) >> 2);
        if (bottom != nullptr) put(bottom, len - 1, (3 * l + tl + 0x00020002u) >> 2);
    }
}

// Lossy pictures: the luma plane straight into the grey picture and the two quarter-size
// chroma planes beside it, then grey row by row in place, with the values of libwebp's own
// BGR output (row 0 and an even picture's last row take one chroma row, the others pairs).
GreyDecode decode_webp_lossy(const uint8_t* data, size_t size, int32_t width, int32_t height,
                             uint8_t* out) {
    const size_t w = size_t(width), h = size_t(height);
    const size_t uv_w = (w + 1) / 2, uv_h = (h + 1) / 2;
    std::vector<uint8_t> chroma(2 * uv_w * uv_h);
    uint8_t* u = chroma.data();
    uint8_t* v = u + uv_w * uv_h;
    if (WebPDecodeYUVInto(data, size, out, w * h, width, u, uv_w * uv_h, int(uv_w), v, uv_w * uv_h,
                          int(uv_w)) == nullptr)
        return refused("libwebp: decoding failed");
    webp_grey_rows(out, nullptr, u, v, u, v, width);
    for (size_t y = 1; y + 1 < h; y += 2) {
        const size_t k = (y + 1) / 2;
        webp_grey_rows(out + y * w, out + (y + 1) * w, u + (k - 1) * uv_w, v + (k - 1) * uv_w,
                       u + k * uv_w, v + k * uv_w, width);
    }
    if (h > 1 && h % 2 == 0) {
        const size_t k = h / 2 - 1;
        webp_grey_rows(out + (h - 1) * w, nullptr, u + k * uv_w, v + k * uv_w, u + k * uv_w,
                       v + k * uv_w, width);
    }
    return decoded();
}

GreyDecode decode_webp(const uint8_t* data, size_t size, int32_t width, int32_t height,
                       uint8_t* out) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK) return refused(std::string("libwebp: ") + webp_status(status));
    if (features.width != width || features.height != height)
        return refused(other_size("libwebp", features.width, features.height, width, height));
    if (features.has_animation) return refused("libwebp: animated pictures are not read");
    if (features.format == 1) return decode_webp_lossy(data, size, width, height, out);
    // Lossless pictures are stored as colour: the library gives them whole.
    const size_t channels = features.has_alpha ? 4 : 3;
    const size_t stride = size_t(width) * channels;
    std::vector<uint8_t> colour(stride * size_t(height));
    const uint8_t* got =
        features.has_alpha
            ? WebPDecodeBGRAInto(data, size, colour.data(), colour.size(), int(stride))
            : WebPDecodeBGRInto(data, size, colour.data(), colour.size(), int(stride));
    if (got == nullptr) return refused("libwebp: decoding failed");
    const uint8_t* p = colour.data();
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i, p += channels) out[i] = luma601(p[2], p[1], p[0]);
    return decoded();
}

}  // namespace

bool decodes_grey(ImageFormat format) {
    return format == ImageFormat::jpeg || format == ImageFormat::png ||
           format == ImageFormat::tiff || format == ImageFormat::webp;
}

int reduced_denominator(ImageFormat format, int32_t width, int32_t height, int32_t min_width,
                        int32_t min_height) {
    if (format != ImageFormat::jpeg || width <= 0 || height <= 0) return 1;
    for (int d = 8; d > 1; d /= 2) {
        if ((width + d - 1) / d >= min_width && (height + d - 1) / d >= min_height) return d;
    }
    return 1;
}

GreyDecode decode_jpeg_streamed(const uint8_t* first, size_t first_size, std::FILE* rest,
                                uint64_t limit, int32_t width, int32_t height, int denominator,
                                std::vector<uint8_t>& pixels, uint8_t floor) {
    if (width <= 0 || height <= 0) return refused("the picture has no pixels");
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        return refused("no such reduction");
    const int32_t w = (width + denominator - 1) / denominator;
    const int32_t h = (height + denominator - 1) / denominator;
    if (denominator == 1) {
        assign_picture(pixels, size_t(w) * size_t(h));
    } else {
        pixels.assign(size_t(w) * size_t(h), 0);
    }
    return decode_jpeg(first, first_size, rest, limit, width, height, pixels.data(), denominator,
                       floor);
}

GreyDecode decode_grey_reduced(ImageFormat format, const uint8_t* data, size_t size, int32_t width,
                               int32_t height, int denominator, std::vector<uint8_t>& pixels) {
    if (format != ImageFormat::jpeg || denominator == 1)
        return refused("no reduced decoder for this format");
    return decode_jpeg_streamed(data, size, nullptr, 0, width, height, denominator, pixels);
}

namespace {

GreyDecode decode_any(ImageFormat format, const uint8_t* data, size_t size, int32_t width,
                      int32_t height, std::vector<uint8_t>& pixels, uint8_t floor) {
    switch (format) {
        case ImageFormat::jpeg:
            return decode_jpeg(data, size, nullptr, 0, width, height, pixels.data(), 1, floor);
        case ImageFormat::png:
            return decode_png(data, size, width, height, pixels.data());
        case ImageFormat::tiff:
            return decode_tiff(data, size, width, height, pixels.data());
        case ImageFormat::webp:
            return decode_webp(data, size, width, height, pixels.data());
        default:
            return refused("no grey decoder for this format");
    }
}

}  // namespace

GreyDecode decode_grey(ImageFormat format, const uint8_t* data, size_t size, int32_t width,
                       int32_t height, std::vector<uint8_t>& pixels, uint8_t floor) {
    if (width <= 0 || height <= 0) return refused("the picture has no pixels");
    assign_picture(pixels, size_t(width) * size_t(height));
    GreyDecode d = decode_any(format, data, size, width, height, pixels, floor);
    // JPEG raises its rows as they come.
    if (format != ImageFormat::jpeg) raise_bytes(pixels.data(), pixels.size(), floor);
    return d;
}

GreyDecode decode_png_streamed(const uint8_t* first, size_t first_size, std::FILE* rest,
                               uint64_t limit, int32_t width, int32_t height,
                               std::vector<uint8_t>& pixels, int& orientation, uint8_t floor) {
    orientation = 0;
    if (width <= 0 || height <= 0) return refused("the picture has no pixels");
    assign_picture(pixels, size_t(width) * size_t(height));
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    PngChunkWalk walk;
    auto job = std::make_unique<PngJob>();
    *job = PngJob{first,  first_size,    0,           rest, limit, 0, &walk, width,
                  height, pixels.data(), rows.data(), {},   false, 0, 0};
    GreyDecode d = finish_png(*job, run_png(*job), width, height);
    raise_bytes(pixels.data(), pixels.size(), floor);
    if (d.status == DecodeStatus::ok && walk.kept)
        orientation = exif_orientation(walk.exif.data(), walk.exif.size() - 4);
    return d;
}

}  // namespace zembrok
