// Image files: every format read to exact grey (or within a tolerance for the lossy ones),
// orientation tags left unapplied with their warning, refused files with their message and
// status 1 at bounded memory, endless inputs, the PGM path unchanged, and the PNG writer.
// Files are made here: byte by byte (PNG with stored deflate blocks, TIFF, BMP, PNM, the
// headers that promise too much), JPEG through the library's own JPEG writer, GIF and WebP
// through ImageMagick's convert when it is installed.
#include "io/image_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/decode.h"
#include "io/exif.h"
#include "io/image_probe.h"
#include "io/pgm.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEMBROK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces AddressSanitizer through __has_feature, GCC through the macro tested first. The
// test is nested because a compiler without __has_feature could not parse the call in the same
// condition. The result decides whether limit_address_space does anything.
#define ZEMBROK_TEST_ASAN 1
#endif
#endif

namespace zembrok {
namespace {

using test_support::ChildResult;
using test_support::feed_fifo;
using test_support::read_file;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_file;
using Bytes = std::string;

// ---- Byte helpers and file writers ---------------------------------------------------------

void put_be16(Bytes& b, uint32_t v) {
    // The casts keep one byte each, so bits above the low sixteen are dropped: 0x12345 is written
    // as 23 45. Callers that pass a wider value get its low half.
    b += static_cast<char>(v >> 8);
    b += static_cast<char>(v);
}
void put_be32(Bytes& b, uint32_t v) {
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFF);
}
void put_le16(Bytes& b, uint32_t v) {
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
}
void put_le32(Bytes& b, uint32_t v) {
    put_le16(b, v & 0xFFFF);
    put_le16(b, v >> 16);
}
void put_u16(Bytes& b, uint32_t v, bool big) {
    big ? put_be16(b, v) : put_le16(b, v);
}
void put_u32(Bytes& b, uint32_t v, bool big) {
    big ? put_be32(b, v) : put_le32(b, v);
}

// The CRC-32 that ends each PNG chunk, computed bit by bit with the reflected polynomial. The loop
// variable must be unsigned char, or bytes above 0x7F would be sign-extended into the upper bits
// of the register.
uint32_t crc32(const Bytes& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        c ^= byte;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in just when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

// The length field counts the data alone, while the checksum covers the type and the data but not
// the length. Mixing these up makes libpng reject the chunk.
Bytes png_chunk(const char* type, const Bytes& data) {
    Bytes out;
    put_be32(out, static_cast<uint32_t>(data.size()));
    const Bytes body = std::string(type, 4) + data;
    out += body;
    put_be32(out, crc32(body));
    return out;
}

const Bytes PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// The three zero bytes stand for the standard compression and filter methods and no interlacing.
// With the signature in front, the colour type lands at file offset 25 (8 + 8 + 8 + 1), which the
// PNG writer's test relies on.
Bytes png_ihdr(uint32_t w, uint32_t h, int depth, int colour_type) {
    Bytes d;
    put_be32(d, w);
    put_be32(d, h);
    d += static_cast<char>(depth);
    d += static_cast<char>(colour_type);
    d += Bytes(3, '\0');
    return png_chunk("IHDR", d);
}

// A PNG of raw scanlines (filter byte 0 added here), deflated as stored blocks.
Bytes png(uint32_t w, uint32_t h, int depth, int colour_type, const std::vector<Bytes>& rows,
          const Bytes& before_data = "", const Bytes& after_data = "") {
    Bytes raw;
    for (const Bytes& row : rows) raw += '\0' + row;
    Bytes z("\x78\x01", 2);
    size_t pos = 0;
    // A stored block has a 16-bit length, so longer data is split: 600 x 300 grey gives 180300
    // bytes with the filter bytes, written as blocks of 65535, 65535 and 49230. The loop tests at
    // its end so that empty data still gets one final block.
    do {
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        // The lowest bit marks the last block; the zero bits above it mean stored.
        z += static_cast<char>(pos + n == raw.size() ? 1 : 0);
        put_le16(z, static_cast<uint32_t>(n));
        // The format repeats the length with its bits inverted, and a decoder refuses the block if
        // the two do not agree.
        put_le16(z, static_cast<uint32_t>(~n & 0xFFFF));
        z += raw.substr(pos, n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the scanlines before deflating, filter bytes included. It closes the zlib stream
    // high byte first, with the second sum in the upper half.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);
    // The first extra argument goes ahead of IDAT, where PLTE and tRNS have to stand; the second
    // goes behind it, for chunks that a reader meets after the pixels.
    return PNG_SIGNATURE + png_ihdr(w, h, depth, colour_type) + before_data + png_chunk("IDAT", z) +
           after_data + png_chunk("IEND", "");
}

// One directory entry before layout. The number of values is taken from the vector, and a type
// other than 3 is written with four bytes a value, so a new type would need its own width in
// tiff().
struct TiffEntry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    std::vector<uint32_t> values;
};

// An uncompressed single-strip TIFF; width and height as SHORT or LONG.
Bytes tiff(bool big, uint32_t w, uint32_t h, int samples, int bits, int photometric,
           const Bytes& data, uint16_t size_type = 4, std::vector<TiffEntry> extra = {}) {
    // The bits-per-sample entry holds one value per sample. With three samples it takes six bytes,
    // too many for the entry itself, so the RGB files also exercise values stored behind the
    // directory.
    std::vector<TiffEntry> entries = {
        {256, size_type, {w}},
        {257, size_type, {h}},
        {258, 3, std::vector<uint32_t>(size_t(samples), uint32_t(bits))},
        {259, 3, {1}},
        {262, 3, {uint32_t(photometric)}},
        {273, 4, {0}},  // strip offset, set below
        {277, 3, {uint32_t(samples)}},
        {278, 4, {h}},
        {279, 4, {uint32_t(data.size())}},
    };
    entries.insert(entries.end(), extra.begin(), extra.end());
    // TIFF wants its entries in ascending tag order. Extra ones are appended first and sorted
    // here, which puts orientation (0x0112, that is 274) between 273 and 277.
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const uint32_t ifd = 8;
    // First byte behind the directory: header, entry count, twelve bytes an entry and the link to
    // the next directory. Nine entries give 8 + 2 + 108 + 4 = 122.
    const uint32_t outside = ifd + 2 + 12 * uint32_t(entries.size()) + 4;
    Bytes values_outside;
    Bytes dir;
    put_u16(dir, uint16_t(entries.size()), big);
    std::vector<size_t> strip_field;
    for (const TiffEntry& e : entries) {
        Bytes payload;
        for (uint32_t v : e.values)
            e.type == 3 ? put_u16(payload, v, big) : put_u32(payload, v, big);
        put_u16(dir, e.tag, big);
        put_u16(dir, e.type, big);
        put_u32(dir, uint32_t(e.values.size()), big);
        // The place of the strip offset is remembered because its value is not known until the
        // sizes of all the outside values have been added up.
        if (e.tag == 273) strip_field.push_back(dir.size());
        // Up to four bytes live in the entry itself, at the left of the field: a big-endian SHORT
        // 1 becomes 00 01 00 00. Longer values leave an offset from the start of the file.
        if (payload.size() <= 4) {
            payload.resize(4, '\0');
            dir += payload;
        } else {
            put_u32(dir, outside + uint32_t(values_outside.size()), big);
            values_outside += payload;
        }
    }
    put_u32(dir, 0, big);
    Bytes strip;
    // The pixels follow the last outside value, so the placeholder is now overwritten in place. It
    // has the same four bytes, which keeps the other offsets right.
    put_u32(strip, outside + uint32_t(values_outside.size()), big);
    dir.replace(strip_field[0], 4, strip);
    Bytes head = big ? Bytes("MM\0*", 4) : Bytes("II*\0", 4);
    put_u32(head, ifd, big);
    return head + dir + values_outside + data;
}

// A BMP with BITMAPINFOHEADER (or the 12-byte OS/2 header), rows given top row first.
Bytes bmp(int32_t w, int32_t h, int bits, const std::vector<Bytes>& rows_top_first,
          const Bytes& palette = "", bool top_down = false, bool core = false,
          uint32_t compression = 0, const Bytes& masks = "") {
    Bytes pixels;
    std::vector<Bytes> rows = rows_top_first;
    // BMP stores the bottom row first unless its height is negative, so the rows are turned here
    // and callers can give one order for both layouts.
    if (!top_down) std::reverse(rows.begin(), rows.end());
    // Each row is copied so that it can be padded to a multiple of four bytes without changing the
    // caller's data; a row of 5 bytes would become 8.
    for (Bytes row : rows) {
        while (row.size() % 4) row += '\0';
        pixels += row;
    }
    Bytes info;
    if (core) {
        // The short header has 16-bit sizes and no sign, so it can promise 65535 x 65535 but
        // cannot mark a picture as top-down.
        put_le32(info, 12);
        put_le16(info, uint32_t(w));
        put_le16(info, uint32_t(h));
        put_le16(info, 1);
        put_le16(info, uint32_t(bits));
    } else {
        put_le32(info, 40);
        put_le32(info, uint32_t(w));
        put_le32(info, uint32_t(top_down ? -h : h));
        put_le16(info, 1);
        put_le16(info, uint32_t(bits));
        put_le32(info, compression);
        // The byte count comes from the rows actually given, not from the width and height. A call
        // without rows therefore makes a bare header that promises a picture and delivers none, as
        // the refusal tests need.
        put_le32(info, uint32_t(pixels.size()));
        put_le32(info, 2835);
        put_le32(info, 2835);
        put_le32(info, 0);
        put_le32(info, 0);
        info += masks;
    }
    Bytes out = "BM";
    // Masks and palette stand between header and pixels and must be counted: 54 for plain 24-bit,
    // 14 + 40 + 12 = 66 with three masks, 14 + 40 + 48 = 102 with the twelve-colour palette.
    const uint32_t offset = 14 + uint32_t(info.size() + palette.size());
    put_le32(out, offset + uint32_t(pixels.size()));
    put_le32(out, 0);
    put_le32(out, offset);
    return out + info + palette + pixels;
}

// ---- The reference picture -----------------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
};

// Twelve colours, 4 x 3, with their grey as OpenCV's cvtColor gives it (checked with
// python3-opencv 4.6); five of them differ by one from the older 14-bit weights.
const std::vector<Rgb> COLOURS = {
    {255, 0, 0},   {0, 255, 0},    {0, 0, 255}, {195, 79, 130}, {144, 215, 160}, {230, 163, 132},
    {92, 64, 223}, {174, 201, 92}, {1, 2, 3},   {17, 99, 201},  {250, 128, 7},   {255, 255, 255},
};
// The values are rounded, not cut: pure green weighs 0.587 x 255 = 149.7 and gives 150 here, while
// the PNG list below has 149. Each list belongs to one decoding path, so they cannot be merged.
const std::vector<uint8_t> COLOUR_GREY = {76, 150, 29, 119, 188, 180, 90, 181, 2, 86, 151, 255};
// The same colours as OpenCV's imread gives them in its grey mode: libpng's own conversion for
// PNG (8-bit, and 16-bit samples converted before their low byte goes), the codecs' 14-bit
// weights for TIFF, BMP and PNM.
const std::vector<uint8_t> PNG_GREY = {76, 149, 29, 119, 187, 179, 90, 180, 1, 86, 150, 255};
const std::vector<uint8_t> PNG16_GREY = {76, 150, 29, 120, 188, 180, 91, 181, 2, 86, 151, 255};
const std::vector<uint8_t> CODEC_GREY = {76, 150, 29, 120, 187, 179, 91, 180, 2, 86, 151, 255};
// ImageMagick's PNG carries a gAMA chunk: libpng turns colour to grey in linear light then.
const std::vector<uint8_t> PNG_GAMMA_GREY = {147, 200, 95, 132, 191, 183,
                                             106, 184, 0,  105, 171, 255};
constexpr int CW = 4;
constexpr int CH = 3;

std::vector<Bytes> colour_rows(int bytes_per_pixel, bool bgr, bool alpha_first = false) {
    std::vector<Bytes> rows;
    for (int y = 0; y < CH; ++y) {
        Bytes row;
        for (int x = 0; x < CW; ++x) {
            const Rgb c = COLOURS[size_t(y * CW + x)];
            if (alpha_first && bytes_per_pixel == 4) row += '\x80';
            if (bgr) {
                row += {char(c.b), char(c.g), char(c.r)};
            } else {
                row += {char(c.r), char(c.g), char(c.b)};
            }
            // The alpha is far from opaque on purpose. A reader that blended the picture with a
            // background would miss the expected grey, while one that drops the alpha gets it.
            if (!alpha_first && bytes_per_pixel == 4) row += '\x40';
        }
        rows.push_back(row);
    }
    return rows;
}

Bytes joined(const std::vector<Bytes>& rows) {
    Bytes all;
    for (const Bytes& r : rows) all += r;
    return all;
}

Bytes colour_ppm() {
    return "P6\n4 3\n255\n" + joined(colour_rows(3, false));
}

std::vector<uint8_t> colour_rgb() {
    const Bytes b = joined(colour_rows(3, false));
    return std::vector<uint8_t>(b.begin(), b.end());
}

// The colour palette and an index picture of it (index i at pixel i).
Bytes colour_palette(int entry_size) {
    // Three-byte entries are red, green, blue for a PNG palette; four-byte entries are blue,
    // green, red and a spare byte for a BMP one.
    Bytes p;
    for (const Rgb& c : COLOURS) {
        if (entry_size == 3) {
            p += {char(c.r), char(c.g), char(c.b)};
        } else {
            p += {char(c.b), char(c.g), char(c.r), '\0'};
        }
    }
    return p;
}
// Since pixel i points at colour i, the decoded picture equals the one made from colour_rows, and
// the palette cases can share its expected grey.
std::vector<Bytes> index_rows() {
    std::vector<Bytes> rows;
    for (int y = 0; y < CH; ++y) {
        Bytes row;
        for (int x = 0; x < CW; ++x) row += char(y * CW + x);
        rows.push_back(row);
    }
    return rows;
}

// Grey samples 16 bits wide whose high byte is the expected grey and whose low byte would
// round it up.
const std::vector<uint32_t> GREY16 = {0x00FF, 0x12FF, 0x8000, 0xFFFF, 0x7F80, 0x0100};
// The low byte is dropped, so 0x12FF stays 0x12 where rounding would give 0x13. The grey PNG, TIFF
// and PNM cases of 16 bits all compare with this list.
const std::vector<uint8_t> GREY16_HIGH = {0x00, 0x12, 0x80, 0xFF, 0x7F, 0x01};

Bytes grey16_be() {
    Bytes b;
    for (uint32_t v : GREY16) put_be16(b, v);
    return b;
}

bool have_convert() {
    // The shell is asked once per process and the answer kept, since several tests call this.
    static const bool have = std::system("command -v convert >/dev/null 2>&1") == 0;
    return have;
}

// ---- Children: status, output and peak memory --------------------------------------------

// The peak resident size of the child, printed at its exit after everything else.
void print_peak_at_exit() {
    // The handler runs on a normal exit, including an exit call deep inside the reader, but not
    // when a signal kills the process; then the line is absent and the caller sees no peak. On
    // Linux ru_maxrss is in kilobytes.
    std::atexit([] {
        struct rusage u {};
        getrusage(RUSAGE_SELF, &u);
        std::printf("peak_kb=%ld\n", u.ru_maxrss);
        std::fflush(stdout);
    });
}

// Without AddressSanitizer (which reserves terabytes of shadow) the child may map at most a
// few hundred MB beyond what it has, so that allocating a promised picture fails loudly.
void limit_address_space() {
#ifndef ZEMBROK_TEST_ASAN
    // The limit counts what is already mapped, so it has to be the current size plus an allowance:
    // 100000 kB in use gives 407200 kB. Without that sum the test binary's own libraries could use
    // up the allowance. If the size cannot be read, the limit is 300 MB in total.
    std::ifstream status("/proc/self/status");
    std::string line;
    long vm_kb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::atol(line.c_str() + 7);
    struct rlimit limit {};
    // The hard limit is lowered too, so the process cannot raise it again. That is why this must
    // run in a child and not in the test process itself.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vm_kb + 300 * 1024) * 1024;
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// What a child left behind. A peak of -1 means its peak line was not found, so a test that wants a
// figure above zero also catches a child that ended abnormally.
struct Refusal {
    int exit_code;
    std::string out;  // without the peak line
    long peak_kb;
};

// Runs the read in a child process, because a refusal ends the process and the memory limit could
// not be undone. The peak handler is registered before the limit and the read, so that it reports
// on whatever way the read exits.
Refusal read_image_in_child(const std::string& path) {
    ChildResult child = run_in_child([&] {
        print_peak_at_exit();
        limit_address_space();
        int32_t w = 0, h = 0;
        READ_IMAGE(path, &w, &h);
    });
    Refusal r{child.exit_code, child.out, -1};
    // The last occurrence is the handler's own line even if a message holds the same text. It is
    // cut off with what follows, so the rest can be compared exactly with the expected message; 8
    // is the length of the marker.
    const size_t at = r.out.rfind("peak_kb=");
    if (at != std::string::npos) {
        r.peak_kb = std::atol(r.out.c_str() + at + 8);
        r.out.erase(at);
    }
    return r;
}

// Lower than the 300 MB allowance for new mappings. It is compared in every build, so it still
// holds the reader to a bound where the address limit is left out under AddressSanitizer.
constexpr long BOUNDED_PEAK_KB = 250 * 1024;

// ---- Exact grey from every lossless layout -------------------------------------------------

TEST(Luma601, MatchesOpenCvsGreyConversion) {
    for (size_t i = 0; i < COLOURS.size(); ++i) {
        const Rgb c = COLOURS[i];
        EXPECT_EQ(luma601(c.r, c.g, c.b), COLOUR_GREY[i]) << i;
    }
    // Equal channels must come back unchanged for all 256 levels; weights that did not add up to
    // one, or a biased rounding, would show here even if the twelve colours passed.
    for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(luma601(v, v, v), v);
}

// One file with the result it must give. The name doubles as the file name and carries no
// extension, so the format has to be found from the bytes.
struct ExactCase {
    const char* name;
    Bytes file;
    const char* format;
    int32_t width, height;
    std::vector<uint8_t> grey;
};

// Builds the files in memory, sample data first and the table last. Each layout encodes either the
// twelve colours or a short grey row, so a wrong result points at the reading of that layout and
// not at the picture.
std::vector<ExactCase> exact_cases() {
    const std::vector<uint8_t> g16(GREY16_HIGH);
    Bytes grey8_row;
    // The level 3 is in the row because one PNG case declares exactly that level transparent; it
    // must still come out as 3.
    for (int v : {0, 1, 2, 3, 128, 254}) grey8_row += char(v);
    const std::vector<uint8_t> grey8 = {0, 1, 2, 3, 128, 254};
    Bytes rgb16;
    for (const Rgb& c : COLOURS)
        for (uint8_t v : {c.r, c.g, c.b}) put_be16(rgb16, v * 256u + 0xC1);  // high byte kept
    std::vector<Bytes> rgb16_rows;
    // Four pixels of three two-byte samples make 24 bytes a row, which is the slice taken for each
    // scanline.
    for (int y = 0; y < CH; ++y) rgb16_rows.push_back(rgb16.substr(size_t(y) * CW * 6, CW * 6));
    Bytes ga16;
    for (uint32_t v : GREY16) {
        put_be16(ga16, v);
        put_be16(ga16, 0x1234);
    }
    Bytes ga8;
    // The alpha runs against the grey, 255 for level 0 down to 1 for level 254, so blending would
    // change most of the row.
    for (uint8_t v : grey8) ga8 += {char(v), char(255 - v)};
    Bytes grey4 = {char(0x0F), char(0x7A)};  // 0, 15, 7, 10 scaled by 17
    Bytes bgr_pal = colour_palette(4);
    Bytes rgb565;
    // Red, green, blue, white, black and magenta at full strength. Five or six set bits must widen
    // to 255, so magenta weighs 76.2 + 29.1 and gives 105.
    for (uint32_t v : {0xF800u, 0x07E0u, 0x001Fu, 0xFFFFu, 0x0000u, 0xF81Fu}) put_le16(rgb565, v);
    Bytes masks;
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) put_le32(masks, m);
    Bytes p5_16;
    for (uint32_t v : GREY16) put_be16(p5_16, v);
    Bytes p6_16 = "P6 4 3 65535\n";
    // With a low byte of 0xFF, rounding to eight bits would raise the samples by one. The expected
    // grey is that of the 8-bit file, so the high byte has to be taken alone.
    for (const Rgb& c : COLOURS)
        for (uint8_t v : {c.r, c.g, c.b}) put_be16(p6_16, v * 256u + 0xFF);

    // Some results follow from rules that are easy to break. Plain grey with maximum 15 is
    // multiplied by 16, so 8 gives 128 and 15 gives 240, not 255. In bitmaps a 1 is black: 0xAA
    // reads as 0, 255, 0, 255 and so on, and ten pixels take two bytes. A palette index of 9 with
    // two entries gives 0. A P5 header whose magic is followed directly by a newline is reported
    // as PGM, while the other P5 forms are reported as PNM.
    return {
        {"png_rgb8", png(CW, CH, 8, 2, colour_rows(3, false)), "PNG", CW, CH, PNG_GREY},
        {"png_rgba8_alpha_ignored", png(CW, CH, 8, 6, colour_rows(4, false)), "PNG", CW, CH,
         PNG_GREY},
        {"png_rgb16_high_byte", png(CW, CH, 16, 2, rgb16_rows), "PNG", CW, CH, PNG16_GREY},
        {"png_grey8", png(6, 1, 8, 0, {grey8_row}), "PNG", 6, 1, grey8},
        {"png_grey16_high_byte", png(6, 1, 16, 0, {grey16_be()}), "PNG", 6, 1, g16},
        {"png_grey4", png(4, 1, 4, 0, {grey4}), "PNG", 4, 1, {0, 255, 119, 170}},
        {"png_grey_alpha8", png(6, 1, 8, 4, {ga8}), "PNG", 6, 1, grey8},
        {"png_grey_alpha16", png(6, 1, 16, 4, {ga16}), "PNG", 6, 1, g16},
        {"png_grey_transparent_level",
         png(6, 1, 8, 0, {grey8_row}, png_chunk("tRNS", Bytes("\0\x03", 2))), "PNG", 6, 1, grey8},
        {"png_palette", png(CW, CH, 8, 3, index_rows(), png_chunk("PLTE", colour_palette(3))),
         "PNG", CW, CH, PNG_GREY},
        {"png_palette_translucent",
         png(CW, CH, 8, 3, index_rows(),
             png_chunk("PLTE", colour_palette(3)) + png_chunk("tRNS", Bytes("\x10\x80\0", 3))),
         "PNG", CW, CH, PNG_GREY},
        {"png_palette_index_past_the_end",
         png(3, 1, 8, 3, {Bytes("\0\x01\x09", 3)},
             png_chunk("PLTE", colour_palette(3).substr(0, 6))),
         "PNG",
         3,
         1,
         {76, 149, 0}},
        {"tiff_le_rgb8_long_sizes", tiff(false, CW, CH, 3, 8, 2, joined(colour_rows(3, false))),
         "TIFF", CW, CH, CODEC_GREY},
        {"tiff_be_rgb8_short_sizes", tiff(true, CW, CH, 3, 8, 2, joined(colour_rows(3, false)), 3),
         "TIFF", CW, CH, CODEC_GREY},
        {"tiff_le_grey8_short_sizes", tiff(false, 6, 1, 1, 8, 1, grey8_row, 3), "TIFF", 6, 1,
         grey8},
        {"tiff_be_grey16_high_byte", tiff(true, 6, 1, 1, 16, 1, grey16_be()), "TIFF", 6, 1, g16},
        {"bmp_bgr24_bottom_up", bmp(CW, CH, 24, colour_rows(3, true)), "BMP", CW, CH, CODEC_GREY},
        {"bmp_bgr24_top_down", bmp(CW, CH, 24, colour_rows(3, true), "", true), "BMP", CW, CH,
         CODEC_GREY},
        {"bmp_bgra32", bmp(CW, CH, 32, colour_rows(4, true)), "BMP", CW, CH, CODEC_GREY},
        {"bmp_palette8", bmp(CW, CH, 8, index_rows(), bgr_pal), "BMP", CW, CH, CODEC_GREY},
        {"bmp_os2_core_header", bmp(CW, CH, 24, colour_rows(3, true), "", false, true), "BMP", CW,
         CH, CODEC_GREY},
        {"bmp_rgb565_bit_fields",
         bmp(6, 1, 16, {rgb565}, "", false, false, 3, masks),
         "BMP",
         6,
         1,
         {76, 150, 29, 255, 0, 105}},
        {"pnm_p6", colour_ppm(), "PNM", CW, CH, CODEC_GREY},
        {"pnm_p6_16bit_high_byte", p6_16, "PNM", CW, CH, CODEC_GREY},
        {"pnm_p3_comments_everywhere",
         "P3#a\n# b\n4 # c\n3\n255\n255 0 0 0 255 0 0 0 255 195 79 130\n144 215 160 230 163 "
         "132 92 64 223 174 201 92 # d\n1 2 3 17 99 201 250 128 7 255 255 255",
         "PNM", CW, CH, CODEC_GREY},
        {"pnm_p2_scaled", "P2\n3 1\n15\n0 8 15", "PNM", 3, 1, {0, 128, 240}},
        {"pnm_p5_one_line_16bit", "P5 6 1 65535\n" + p5_16, "PNM", 6, 1, g16},
        {"pnm_p5_crlf_magic",
         "P5\r\n3 1\r\n255\r" + Bytes("\x05\x06\x07", 3),
         "PNM",
         3,
         1,
         {5, 6, 7}},
        {"pnm_p5_comment_after_maximum",
         "P5 2 1 255#x\n" + Bytes("\x09\xF0", 2),
         "PNM",
         2,
         1,
         {9, 240}},
        {"pnm_p1",
         "P1\n5 2\n01010\n1 1 0 0 1",
         "PNM",
         5,
         2,
         {255, 0, 255, 0, 255, 0, 0, 255, 255, 0}},
        {"pnm_p4",
         "P4\n10 1\n" + Bytes("\xAA\xC0", 2),
         "PNM",
         10,
         1,
         {0, 255, 0, 255, 0, 255, 0, 255, 0, 0}},
        {"pgm_p5", "P5\n6 1\n255\n" + grey8_row, "PGM", 6, 1, grey8},
    };
}

// Takes each case through a real file and compares status, format, sizes and pixels. A failed
// status ends the test at once, since the remaining fields would mean nothing. The warning text in
// the last check is fetched just on failure, so an empty list is not indexed.
TEST(LoadGreyImage, LosslessFormatsGiveExactGrey) {
    TempDir dir;
    for (const ExactCase& c : exact_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_file(path, c.file);
        const ImageResult r = load_grey_image(path);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.pixels, c.grey);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
    }
}

// Formats written by ImageMagick from the reference picture.
TEST(LoadGreyImage, ConvertMadeFilesGiveTheirGrey) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    TempDir dir;
    const std::string source = dir.file("source.ppm");
    write_file(source, colour_ppm());
    const struct {
        const char* name;
        const char* options;
        const char* format;
    } cases[] = {
        {"lossless.webp", "-define webp:lossless=true -define webp:exact=true", "WebP"},
        {"palette.gif", "", "GIF"},
        {"interlaced.png", "-interlace PNG", "PNG"},
        {"lzw.tif", "-compress LZW", "TIFF"},
    };
    // Matched to the cases by position, so a new case needs an entry at the same place. The lists
    // differ because the grey depends on the path: WebP and GIF follow the cvtColor values, the
    // interlaced PNG carries a gamma chunk, and TIFF uses the codec weights.
    const std::vector<uint8_t>* expected[] = {&COLOUR_GREY, &COLOUR_GREY, &PNG_GAMMA_GREY,
                                              &CODEC_GREY};
    size_t i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(std::system(("convert " + source + " " + c.options + " " + path).c_str()), 0);
        const ImageResult r = load_grey_image(path);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.width, CW);
        EXPECT_EQ(r.height, CH);
        EXPECT_EQ(r.pixels, *expected[i++]);
    }
}

// A smooth colour picture, for the lossy formats.
struct Smooth {
    int w = 96, h = 64;
    std::vector<uint8_t> rgb, grey;
    Smooth() {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The steps are small and stay inside a byte: red runs from 40 to 230, green from
                // 30 to 219, blue from 200 down to 42. Lossy codecs keep such slopes well, which
                // makes a small tolerance meaningful.
                const uint8_t r = uint8_t(40 + 2 * x), g = uint8_t(30 + 3 * y),
                              b = uint8_t(200 - x - y);
                rgb.insert(rgb.end(), {r, g, b});
                grey.push_back(luma601(r, g, b));
            }
        }
    }
};

int largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // 999 is larger than two bytes can differ, so pictures of unequal size fail the tolerance even
    // when the part they share is the same.
    int worst = a.size() == b.size() ? 0 : 999;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

TEST(LoadGreyImage, LossyFormatsComeCloseToTheirSource) {
    TempDir dir;
    const Smooth s;
    std::vector<std::pair<std::string, int>> files;  // name, tolerance
    std::string error;
    // The baseline file comes from the project's own writer, so this part of the test runs on
    // machines without ImageMagick as well.
    ASSERT_TRUE(write_jpeg_rgb(dir.file("baseline.jpg"), s.w, s.h, s.rgb, 95, error)) << error;
    files.push_back({"baseline.jpg", 4});
    if (have_convert()) {
        const std::string source = dir.file("smooth.ppm");
        write_file(source, "P6\n96 64\n255\n" + Bytes(s.rgb.begin(), s.rgb.end()));
        const std::pair<const char*, const char*> made[] = {
            {"progressive.jpg", "-interlace JPEG -quality 95"},
            {"lossy.webp", "-quality 90"},
        };
        for (const auto& m : made) {
            ASSERT_EQ(std::system(
                          ("convert " + source + " " + m.second + " " + dir.file(m.first)).c_str()),
                      0);
            files.push_back({m.first, 4});
        }
    } else {
        std::printf("[  SKIPPED ] progressive JPEG and lossy WebP: convert is not installed\n");
    }
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        const ImageResult r = load_grey_image(dir.file(f.first));
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        EXPECT_EQ(r.width, s.w);
        EXPECT_EQ(r.height, s.h);
        EXPECT_LE(largest_difference(r.pixels, s.grey), f.second);
    }
    if (have_convert()) {
        // Confirms that the converter really wrote a progressive frame header; otherwise the case
        // would quietly repeat the baseline one. The marker cannot appear by chance in the scan
        // data, where a 0xFF byte is followed by a stuffed zero or a restart marker.
        const Bytes progressive = read_file(dir.file("progressive.jpg"));
        EXPECT_NE(progressive.find("\xFF\xC2"), std::string::npos) << "not progressive";
    }
}

TEST(ReadRgbImage, GivesTheStoredColours) {
    TempDir dir;
    // Three different stored orders, with blue first in the BMP palette and a big-endian header in
    // the TIFF, have to end as the same red, green, blue bytes.
    const std::pair<const char*, Bytes> files[] = {
        {"rgb.png", png(CW, CH, 8, 2, colour_rows(3, false))},
        {"palette.bmp", bmp(CW, CH, 8, index_rows(), colour_palette(4))},
        {"rgb.tif", tiff(true, CW, CH, 3, 8, 2, joined(colour_rows(3, false)))},
        {"rgb.ppm", colour_ppm()},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        write_file(dir.file(f.first), f.second);
        int32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        std::string error;
        ASSERT_TRUE(read_rgb_image(dir.file(f.first), w, h, rgb, error)) << error;
        EXPECT_EQ(w, CW);
        EXPECT_EQ(h, CH);
        EXPECT_EQ(rgb, colour_rgb());
    }
    // A grey file has no colours to return, so each level is repeated three times: 7 becomes 7, 7,
    // 7.
    write_file(dir.file("grey.pgm"), "P5\n2 1\n255\n" + Bytes("\x07\xF0", 2));
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::string error;
    ASSERT_TRUE(read_rgb_image(dir.file("grey.pgm"), w, h, rgb, error)) << error;
    EXPECT_EQ(rgb, (std::vector<uint8_t>{7, 7, 7, 240, 240, 240}));
    EXPECT_FALSE(read_rgb_image(dir.file("absent.png"), w, h, rgb, error));
    EXPECT_EQ(error, dir.file("absent.png") + " cannot be opened (No such file or directory)");
}

// ---- Orientation ---------------------------------------------------------------------------

Bytes exif_block(int orientation, bool big) {
    // The smallest TIFF that can carry the tag, one pixel with one data byte. The six bytes put
    // before it are the JPEG prefix; users of the bare TIFF block skip them with substr(6) or an
    // added 6.
    Bytes t = tiff(big, 1, 1, 1, 8, 1, "x", 4, {{0x0112, 3, {uint32_t(orientation)}}});
    return "Exif" + Bytes(2, '\0') + t;
}

Bytes with_app1(const Bytes& jpeg, const Bytes& payload) {
    Bytes segment = "\xFF\xE1";
    // The segment length counts its own two bytes but not the marker. The segment goes straight
    // after the two-byte start marker, before the rest of the file.
    put_be16(segment, uint32_t(payload.size() + 2));
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

std::string expected_warning(const std::string& path, const char* tag, int orientation,
                             const char* turned, const char* verb, const char* participle) {
    return "WARNING: " + path + " has " + tag + " orientation " + std::to_string(orientation) +
           " (" + turned + "); it is shown as stored, but OpenCV's imread would " + verb +
           " it: a matrix estimated on " + participle + " pixels will not fit";
}

struct OrientationCase {
    int orientation;
    const char* turned;
    const char* verb;
    const char* participle;
};
// Begins at 2, because 1 means that the picture is already upright and must give no warning; that
// value is tested separately.
const OrientationCase ORIENTATIONS[] = {
    {2, "mirrored left to right", "mirror", "mirrored"},
    {3, "rotated 180 degrees", "rotate", "rotated"},
    {4, "mirrored top to bottom", "mirror", "mirrored"},
    {5, "rotated 90 degrees and mirrored", "rotate and mirror", "rotated and mirrored"},
    {6, "rotated 90 degrees", "rotate", "rotated"},
    {7, "rotated 270 degrees and mirrored", "rotate and mirror", "rotated and mirrored"},
    {8, "rotated 270 degrees", "rotate", "rotated"},
};

TEST(Orientation, IsNeverAppliedAndWarnedWhereOpenCvWouldApplyIt) {
    TempDir dir;
    const Smooth s;
    std::string error;
    ASSERT_TRUE(write_jpeg_rgb(dir.file("plain.jpg"), s.w, s.h, s.rgb, 90, error)) << error;
    const Bytes jpeg = read_file(dir.file("plain.jpg"));
    // The untagged decode serves as the reference. Comparing with it instead of the source colours
    // allows an exact match despite the lossy format.
    const ImageResult plain = load_grey_image(dir.file("plain.jpg"));
    ASSERT_EQ(plain.status, ImageStatus::ok);

    // Eight distinct levels in a picture wider than high, so that mirroring, turning or swapping
    // the sides would each change the result.
    Bytes grey(8, '\0');
    for (int i = 0; i < 8; ++i) grey[size_t(i)] = char(10 * (i + 1));  // 4 x 2, as stored
    const std::vector<uint8_t> stored(grey.begin(), grey.end());

    for (const OrientationCase& o : ORIENTATIONS) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(o.orientation) + (big ? " MM" : " II"));
            const std::string jpg = dir.file("o" + std::to_string(o.orientation) + ".jpg");
            write_file(jpg, with_app1(jpeg, exif_block(o.orientation, big)));
            const ImageResult r = load_grey_image(jpg);
            ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
            EXPECT_EQ(r.width, s.w);
            EXPECT_EQ(r.height, s.h);
            EXPECT_EQ(r.pixels, plain.pixels);
            EXPECT_EQ(r.warnings, std::vector<std::string>{expected_warning(
                                      jpg, "EXIF", o.orientation, o.turned, o.verb, o.participle)});

            const std::string png_path = dir.file("o" + std::to_string(o.orientation) + ".png");
            // The PNG chunk holds the bare TIFF block, so the six-byte JPEG prefix is removed. It
            // is placed behind the pixels, where a reader that stopped at the last row would miss
            // it.
            write_file(png_path, png(4, 2, 8, 0, {grey.substr(0, 4), grey.substr(4)}, "",
                                     png_chunk("eXIf", exif_block(o.orientation, big).substr(6))));
            const ImageResult p = load_grey_image(png_path);
            ASSERT_EQ(p.status, ImageStatus::ok) << p.message;
            EXPECT_EQ(p.pixels, stored);
            EXPECT_EQ(p.warnings,
                      std::vector<std::string>{expected_warning(png_path, "EXIF", o.orientation,
                                                                o.turned, o.verb, o.participle)});

            const std::string tif = dir.file("o" + std::to_string(o.orientation) + ".tif");
            // Here the tag sits in the picture's own directory, so the warning has to name TIFF
            // and not EXIF. The sizes are written as SHORT.
            write_file(tif,
                       tiff(big, 4, 2, 1, 8, 1, grey, 3, {{0x0112, 3, {uint32_t(o.orientation)}}}));
            const ImageResult t = load_grey_image(tif);
            ASSERT_EQ(t.status, ImageStatus::ok) << t.message;
            EXPECT_EQ(t.width, 4);
            EXPECT_EQ(t.height, 2);
            EXPECT_EQ(t.pixels, stored);
            EXPECT_EQ(t.warnings, std::vector<std::string>{expected_warning(
                                      tif, "TIFF", o.orientation, o.turned, o.verb, o.participle)});
        }
    }
    // Orientation 1, values outside 1..8, and EXIF in an APP1 after the first scan say nothing.
    for (const Bytes& file :
         {with_app1(jpeg, exif_block(1, false)), with_app1(jpeg, exif_block(9, true)),
          jpeg.substr(0, jpeg.size() - 2) + with_app1("\xFF\xD8", exif_block(6, false)).substr(2) +
              "\xFF\xD9"}) {
        // The third file is built by taking off the end marker, adding a lone APP1 segment and
        // putting the end marker back. Its tag says 6, so silence shows that the search stopped at
        // the first scan.
        write_file(dir.file("quiet.jpg"), file);
        const ImageResult r = load_grey_image(dir.file("quiet.jpg"));
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
    }
}

TEST(Orientation, ReaderFindsTheTagAndNothingOutsideTheBytes) {
    const Bytes exif = exif_block(6, true);
    // A JPEG of start marker, EXIF segment and end marker is enough, because the orientation is
    // looked up without decoding a picture.
    const Bytes jpeg = with_app1("\xFF\xD8\xFF\xD9", exif);
    const auto u8 = [](const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); };
    EXPECT_EQ(jpeg_exif_orientation(u8(jpeg), jpeg.size()), 6);
    // Every cut of the block reads as no orientation (and ASan sees no read past it).
    for (size_t n = 0; n < jpeg.size() - 2; ++n) {
        // Each cut is copied into a buffer of its own with exactly that many bytes. Reading from
        // the whole string would hide an overrun, since the following bytes would be valid memory.
        // The longest cut still lacks the last byte of the segment.
        const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(n));
        EXPECT_EQ(jpeg_exif_orientation(cut.data(), cut.size()), 0) << n;
    }
    // An IFD offset and an entry count that point outside the block.
    Bytes far = exif;
    // Skips the six-byte prefix and the byte-order mark to reach the top byte of the big-endian
    // directory offset, turning 8 into 0x7F000008.
    far[6 + 4] = '\x7F';
    EXPECT_EQ(tiff_orientation(u8(far) + 6, far.size() - 6), 0);
    Bytes many = exif;
    // Top byte of the entry count: 10 entries become 0x7F0A, or 32522. The real orientation entry
    // is still there, yet the expected answer is 0, so a directory that overruns the block is
    // rejected as a whole.
    many[6 + 8] = '\x7F';
    EXPECT_EQ(tiff_orientation(u8(many) + 6, many.size() - 6), 0);
}

// ---- Refused files -------------------------------------------------------------------------

Bytes jpeg_sof(uint32_t w, uint32_t h, int components = 3) {
    // The explicit length of 20 is needed because the literal contains zero bytes, at which a
    // plain conversion would stop. The same holds for the other binary literals in these helpers.
    Bytes b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    b += "\xFF\xFE";  // a comment before the frame header
    put_be16(b, 5);
    b += "abc";
    b += "\xFF\xC2";  // progressive frame header
    // Eight fixed bytes, the length field included, and three for each component: 17 for colour,
    // 20 for four components. Height is written before width, as the frame header wants.
    put_be16(b, 8 + 3 * uint32_t(components));
    b += '\x08';
    put_be16(b, h);
    put_be16(b, w);
    b += static_cast<char>(components);
    for (int c = 1; c <= components; ++c) b += {char(c), '\x11', '\0'};
    // Ends after the frame header with no scan, so a size refusal must come from the header alone,
    // and a file of acceptable size must fail for the missing scan.
    return b;
}

// A grey progressive JPEG (8 x 8 unless told) of the given number of scans: one DC scan, then
// empty AC scans, each a few bytes that cost a decoder a pass over the picture. The DC scan
// codes one block: a larger picture is damaged, the rest of it filled in.
Bytes progressive_jpeg(int scans, uint32_t w = 8, uint32_t h = 8) {
    Bytes b("\xFF\xD8\xFF\xDB\x00\x43\x00", 7);
    b += Bytes(64, '\x01');
    b += Bytes("\xFF\xC2\x00\x0B\x08", 5);
    put_be16(b, h);
    put_be16(b, w);
    b += Bytes("\x01\x01\x11\x00", 4);
    // A DC and an AC table of one 1-bit code each: DC difference 0, end of band.
    const Bytes table = Bytes("\x01", 1) + Bytes(15, '\0') + Bytes(1, '\0');
    b += Bytes("\xFF\xC4\x00\x26\x00", 5) + table + Bytes("\x10", 1) + table;
    for (int i = 0; i < scans; ++i) {
        b += Bytes("\xFF\xDA\x00\x08\x01\x01\x00", 7);
        b += i == 0 ? Bytes("\x00\x00\x00", 3) : Bytes("\x01\x3F\x00", 3);
        b += '\x7F';  // the one code, then padding
    }
    return b + "\xFF\xD9";
}

// Two nested sizes: the inner one counts the chunk's data, the outer one everything from the WEBP
// tag on, without the eight bytes before it.
Bytes webp(const char* chunk, const Bytes& data) {
    Bytes body = "WEBP" + std::string(chunk, 4);
    put_le32(body, uint32_t(data.size()));
    body += data;
    Bytes b = "RIFF";
    put_le32(b, uint32_t(body.size()));
    return b + body;
}

Bytes vp8(uint32_t w, uint32_t h) {
    // A three-byte frame tag and the three-byte start code come before the sizes. The size fields
    // hold 14 bits, hence the 16383 x 16383 test.
    Bytes d("\x10\x02\x00\x9D\x01\x2A", 6);
    put_le16(d, w);
    put_le16(d, h);
    return webp("VP8 ", d + Bytes(10, '\0'));
}

Bytes vp8l(uint32_t w, uint32_t h) {
    Bytes d = "\x2F";
    // Both sides are stored less one in 14 bits each, packed from the lowest bit up. For 16384 x
    // 16384 that fills 28 bits, 0x0FFFFFFF.
    put_le32(d, (w - 1) | ((h - 1) << 14));
    return webp("VP8L", d + Bytes(10, '\0'));
}

Bytes vp8x(uint32_t w, uint32_t h) {
    Bytes d(4, '\0');
    Bytes sizes;
    // The sizes are 24-bit values less one. Writing four bytes and keeping the first three gives
    // 9F 86 01 for 100000, whose stored value is 99999.
    put_le32(sizes, w - 1);
    d += sizes.substr(0, 3);
    sizes.clear();
    put_le32(sizes, h - 1);
    d += sizes.substr(0, 3);
    return webp("VP8X", d);
}

Bytes gif(uint32_t w, uint32_t h) {
    Bytes b = "GIF89a";
    // The screen is 10 x 10 while the frame descriptor further on has the requested size. A reader
    // that trusted the screen size would accept the large GIF, which the test expects to be
    // refused with the frame's size.
    put_le16(b, 10);
    put_le16(b, 10);
    b += Bytes("\x80\x00\x00", 3) + Bytes(6, '\x11');  // a colour table of two entries
    // The literal is split because a hex escape takes in as many hex digits as follow it, and a, b
    // and c are hex digits.
    b += Bytes(
        "!\xFE\x03"
        "abc\x00",
        7);                                          // a comment extension
    b += Bytes("!\xF9\x04\x01\x00\x00\x00\x00", 8);  // graphic control
    // The comma opens the image descriptor. The reader has to step over the two extensions before
    // it to learn the frame's size.
    b += ",";
    put_le16(b, 0);
    put_le16(b, 0);
    put_le16(b, w);
    put_le16(b, h);
    return b + Bytes("\x00\x02\x02\x44\x01\x00;", 7);
}

// The text ends with a newline because it is compared with what the child prints; the message
// returned by load_grey_image has none, so the test adds one. The sizes are 64-bit to hold the
// largest PNM header in the table.
std::string too_large(const std::string& path, int64_t w, int64_t h) {
    return path + " Image too large: " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels (zembrok reads images of at most 100000000 pixels)\n";
}

std::string not_read(const std::string& path, const std::string& reason) {
    return path + " Not a PGM file, nor a PNG, JPEG, TIFF, BMP, WebP, GIF or PNM image (" + reason +
           ")\n";
}

TEST(ReadImage, RefusedFilesPrintOneLineAndExitWithStatusOneAtBoundedMemory) {
    TempDir dir;
    const Bytes good_png = png(CW, CH, 8, 2, colour_rows(3, false));
    const std::string p = dir.path() + "/";
    // Made before the loop, which skips writing a file for this one case.
    mkdir((p + "a_directory").c_str(), 0755);
    // The numbers aim at particular limits. 10001 x 10000 is 100010000, just over the pixel limit;
    // 70000 x 10 is far under it but too wide. The side of 999999999999999999 would overflow a
    // 64-bit product. The file cap for most formats is 16777216 bytes plus eight a pixel, so one
    // pixel allows 16777224. Cutting 30 bytes off the PNG removes the end chunk, both checksums
    // and ten bytes of scanlines, leaving the header intact.
    const struct {
        const char* name;
        Bytes file;
        std::string message;
    } cases[] = {
        {"notes.txt", "some notes\n",
         not_read(p + "notes.txt", "its first bytes match none of these formats")},
        {"empty.png", "", not_read(p + "empty.png", "the file is empty")},
        {"a_directory", "", not_read(p + "a_directory", "it is a directory")},
        {"truncated.png", good_png.substr(0, good_png.size() - 30),
         not_read(p + "truncated.png", "libpng: the file is cut short")},
        // A chunk claiming 2 GB: refused at its header, before any buffer of that size.
        {"long_chunk.png",
         PNG_SIGNATURE + png_ihdr(4, 3, 8, 2) + Bytes("\x7F\x00\x00\x25tEXtComment", 15) +
             Bytes(1, '\0') + "abc",
         not_read(p + "long_chunk.png", "libpng: the file is cut short")},
        {"header_only.png", PNG_SIGNATURE + png_ihdr(4, 3, 8, 2).substr(0, 10),
         not_read(p + "header_only.png", "PNG header: the header is cut short")},
        {"dnl.jpg", jpeg_sof(16, 0),
         not_read(p + "dnl.jpg", "JPEG header: the height is given after the scan (DNL)")},
        {"cmyk_without_scan.jpg", jpeg_sof(16, 16, 4),
         not_read(p + "cmyk_without_scan.jpg",
                  "libjpeg: Invalid JPEG file structure: missing SOS marker")},
        {"many_scans.jpg", progressive_jpeg(1001),
         not_read(p + "many_scans.jpg",
                  "JPEG: more than 1000 scans, more than any encoder writes")},
        {"no_frame.jpg", Bytes("\xFF\xD8\xFF\xDA\x00\x02", 6),
         not_read(p + "no_frame.jpg", "JPEG header: no frame header before the first scan")},
        {"no_image.gif", "GIF89a" + Bytes("\x01\x00\x01\x00\x00\x00\x00;", 8),
         not_read(p + "no_image.gif", "GIF header: the file holds no image")},
        {"p7.pam", "P7\nWIDTH 1\n",
         not_read(p + "p7.pam", "its first bytes match none of these formats")},
        {"plain_junk.pgm", "P2 2 1 255 7 x",
         not_read(p + "plain_junk.pgm", "PNM: a sample is not a number")},
        {"maximum_zero.ppm", "P6 1 1 0\n",
         not_read(p + "maximum_zero.ppm", "PNM header: the maximum is outside 1..65535")},
        {"big.png", PNG_SIGNATURE + png_ihdr(40000, 30000, 8, 2),
         too_large(p + "big.png", 40000, 30000)},
        {"huge.png", PNG_SIGNATURE + png_ihdr(0xFFFFFFFFu, 0xFFFFFFFFu, 8, 2),
         too_large(p + "huge.png", 0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"huge.ppm", "P6 999999999999999999 999999999999999999 255\n",
         too_large(p + "huge.ppm", 999999999999999999, 999999999999999999)},
        {"wide.png", PNG_SIGNATURE + png_ihdr(70000, 10, 8, 2),
         p + "wide.png Image too large: 70000 x 10 pixels (zembrok reads images of at most 65535 "
             "pixels a side)\n"},
        {"big.jpg", jpeg_sof(65535, 65535), too_large(p + "big.jpg", 65535, 65535)},
        {"many_samples.tif",
         tiff(false, 2, 2, 17, 8, 1, Bytes(68, '\0'), 4, {{338, 3, std::vector<uint32_t>(16, 0)}}),
         not_read(p + "many_samples.tif", "TIFF header: more than 16 samples a pixel")},
        {"big_short.tif", tiff(false, 60000, 60000, 1, 8, 1, "", 3),
         too_large(p + "big_short.tif", 60000, 60000)},
        {"big_long.tif", tiff(true, 20000, 20000, 1, 8, 1, "", 4),
         too_large(p + "big_long.tif", 20000, 20000)},
        {"big.bmp", bmp(20000, 20000, 24, {}), too_large(p + "big.bmp", 20000, 20000)},
        {"big_top_down.bmp", bmp(20000, 20000, 24, {}, "", true),
         too_large(p + "big_top_down.bmp", 20000, 20000)},
        {"big_os2.bmp", bmp(65535, 65535, 24, {}, "", false, true),
         too_large(p + "big_os2.bmp", 65535, 65535)},
        {"big_vp8.webp", vp8(16383, 16383), too_large(p + "big_vp8.webp", 16383, 16383)},
        {"big_vp8l.webp", vp8l(16384, 16384), too_large(p + "big_vp8l.webp", 16384, 16384)},
        {"big_vp8x.webp", vp8x(100000, 100000), too_large(p + "big_vp8x.webp", 100000, 100000)},
        {"big.gif", gif(65535, 65535), too_large(p + "big.gif", 65535, 65535)},
        {"big.ppm", "P6\n# c\n20000 20000\n255\n", too_large(p + "big.ppm", 20000, 20000)},
        {"big_plain.pgm", "P2 10001 10000 255 1 2 3", too_large(p + "big_plain.pgm", 10001, 10000)},
        {"big.pgm", "P5\n32767 32767\n255\nab", too_large(p + "big.pgm", 32767, 32767)},
        {"long_line.pgm", "P5\n" + Bytes(size_t{1} << 21, '7'),
         p + "long_line.pgm Bad PGM header (a header line is longer than 1 MiB)\n"},
        {"bad_header.pgm", "P5\n2\n1\n255\nab", p + "bad_header.pgm Bad PGM header\n"},
        {"padded.png", PNG_SIGNATURE + png_ihdr(1, 1, 8, 0) + Bytes((16u << 20) + 1, 'z'),
         p + "padded.png Image file too large: more than 16777224 bytes for a 1 x 1 picture\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = p + c.name;
        if (std::string(c.name) != "a_directory") write_file(path, c.file);
        // Each file is refused twice: here in the test process for the returned message, and below
        // in a child for the printed line, the exit status and the memory used.
        const ImageResult r = load_grey_image(path);
        EXPECT_NE(r.status, ImageStatus::ok);
        EXPECT_EQ(r.message + "\n", c.message);
        const Refusal child = read_image_in_child(path);
        EXPECT_EQ(child.exit_code, 1);
        EXPECT_EQ(child.out, c.message);
        // A figure above zero shows that the exit handler ran, without which the upper bound would
        // be met by the -1 of a missing line.
        EXPECT_GT(child.peak_kb, 0);
        EXPECT_LT(child.peak_kb, BOUNDED_PEAK_KB);
    }
}

// A PNG larger than the first read is decoded as it is read: the same pixels, its eXIf chunk
// found wherever it stands, and a file cut short or grown past its cap refused.
// A w x h file of EXIF orientation 6: shown as stored with its warning, turned to h x w
// without one when asked.
void expect_orientation_6(const std::string& path, const std::string& warning, int32_t w,
                          int32_t h) {
    EXPECT_EQ(warning,
              expected_warning(path, "EXIF", 6, "rotated 90 degrees", "rotate", "rotated"));
    ImageLoadOptions turned;
    turned.orientation = OrientationMode::exif;
    const ImageResult t = load_grey_image(path, turned);
    ASSERT_EQ(t.status, ImageStatus::ok) << t.message;
    EXPECT_EQ(std::make_pair(t.width, t.height), std::make_pair(h, w));
    EXPECT_TRUE(t.warnings.empty());
}

TEST(LoadGreyImage, PngReadWhileItDecodesKeepsItsPixelsOrientationAndRefusals) {
    TempDir dir;
    const uint32_t w = 600, h = 300;  // 180 KB of stored rows
    std::vector<Bytes> rows;
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < h; ++y) {
        Bytes row(w, '\0');
        for (uint32_t x = 0; x < w; ++x) row[x] = char((x * 7 + y * 13) & 0xFF);
        rows.push_back(row);
        expected.insert(expected.end(), row.begin(), row.end());
    }
    const Bytes exif = png_chunk("eXIf", exif_block(6, false).substr(6));
    // libpng drops an eXIf chunk whose CRC is wrong, and keeps a later one.
    Bytes bad_crc = png_chunk("eXIf", exif_block(3, false).substr(6));
    bad_crc.back() = char(bad_crc.back() ^ 1);
    const Bytes text = png_chunk("tEXt", "Comment" + Bytes(1, '\0') + Bytes(100000, 'c'));
    const struct {
        const char* name;
        Bytes file;
        int orientation;
    } cases[] = {
        {"plain.png", png(w, h, 8, 0, rows), 0},
        {"exif_after_data.png", png(w, h, 8, 0, rows, "", exif), 6},
        {"exif_past_first_read.png", png(w, h, 8, 0, rows, text + exif), 6},
        {"bad_crc_past_first_read.png", png(w, h, 8, 0, rows, text + bad_crc), 0},
        {"bad_crc_then_exif.png", png(w, h, 8, 0, rows, text + bad_crc + exif), 6},
        {"bad_crc_then_exif_after_data.png", png(w, h, 8, 0, rows, text + bad_crc, exif), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_file(path, c.file);
        const ImageResult r = load_grey_image(path);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        EXPECT_EQ(r.pixels, expected);
        ASSERT_EQ(r.warnings.size(), c.orientation == 0 ? 0u : 1u);
        if (c.orientation != 0) expect_orientation_6(path, r.warnings[0], int32_t(w), int32_t(h));
    }
    const Bytes whole = png(w, h, 8, 0, rows);
    write_file(dir.file("cut.png"), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(load_grey_image(dir.file("cut.png")).message + "\n",
              not_read(dir.file("cut.png"), "libpng: the file is cut short"));
}

// Samples across the whole range of doubles: their span overflows, their scale must not.
TEST(LoadGreyImage, Float64SamplesSpanningAllDoublesAreScaledOntoTheirRange) {
    TempDir dir;
    const double values[] = {-1.7e308, -0.85e308, 0.0, 0.85e308, 1.7e308, 2.5};
    Bytes data;
    for (double v : values) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) data += char((bits >> (8 * i)) & 0xFF);
    }
    const std::string path = dir.file("wide.tif");
    write_file(path, tiff(false, 6, 1, 1, 64, 1, data, 4, {{339, 3, {3}}}));  // IEEE floats
    const ImageResult r = load_grey_image(path);
    ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
    EXPECT_EQ(r.pixels, (std::vector<uint8_t>{0, 64, 128, 191, 255, 128}));
    EXPECT_EQ(r.warnings, std::vector<std::string>{
                              path + " holds 64-bit floating-point samples; they are shown "
                                     "scaled from their minimum -1.7e+308 to their maximum "
                                     "1.7e+308 onto 0..255"});
}

TEST(LoadGreyImage, TakesAProgressiveJpegOfAsManyScansAsEncodersWrite) {
    TempDir dir;
    // 1000 is the last number accepted; the refusal table has the same file with 1001.
    for (const int scans : {1, 10, 1000}) {
        SCOPED_TRACE(scans);
        write_file(dir.file("scans.jpg"), progressive_jpeg(scans));
        const ImageResult r = load_grey_image(dir.file("scans.jpg"));
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        // With every coefficient zero, the decoder's level shift leaves 128 in each of the 64
        // pixels, however many empty scans follow.
        EXPECT_EQ(r.pixels, std::vector<uint8_t>(64, 128));
    }
}

TEST(LoadGreyImage, AJpegThatMakesItsDecoderPassOverThePictureMoreThanItsBytesCarryIsRefused) {
    TempDir dir;
    // 10000 x 10000 pixels and 999 empty scans in 11 KB: each scan a pass over 1.5 million
    // blocks that no byte of the file pays for.
    const std::string path = dir.file("scans.jpg");
    write_file(path, progressive_jpeg(999, 10000, 10000));
    const ImageResult r = load_grey_image(path);
    EXPECT_EQ(r.status, ImageStatus::not_image);
    const std::string prefix = not_read(path, "JPEG: ");
    EXPECT_EQ(r.message.rfind(prefix.substr(0, prefix.size() - 2), 0), 0u) << r.message;
    EXPECT_NE(r.message.find(" scans over 10000 x 10000 pixels in "), std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find(" bytes, more than such bytes can carry)"), std::string::npos)
        << r.message;
    // As many scans as encoders write are taken at that size, the picture shown as damaged.
    write_file(path, progressive_jpeg(10, 2000, 2000));
    const ImageResult ten = load_grey_image(path);
    ASSERT_EQ(ten.status, ImageStatus::ok) << ten.message;
    ASSERT_EQ(ten.warnings.size(), 1u);
    EXPECT_NE(ten.warnings[0].find("is damaged"), std::string::npos) << ten.warnings[0];
}

// The segments of a JPEG with more inserted just after its frame header.
Bytes after_frame_header(const Bytes& jpeg, const Bytes& segments) {
    const size_t sof = jpeg.find("\xFF\xC0");
    const size_t length = size_t(uint8_t(jpeg[sof + 2])) << 8 | uint8_t(jpeg[sof + 3]);
    return jpeg.substr(0, sof + 2 + length) + segments + jpeg.substr(sof + 2 + length);
}

TEST(LoadGreyImage, JpegReadWhileItDecodesKeepsItsPixelsOrientationDamageAndPreview) {
    TempDir dir;
    // Noise: 600 x 400 pixels in some 300 KB, far more than the first read.
    const int32_t w = 600, h = 400;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t state = 5;
    for (uint8_t& v : rgb) v = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    std::string error;
    ASSERT_TRUE(write_jpeg_rgb(dir.file("noise.jpg"), w, h, rgb, 95, error)) << error;
    const Bytes jpeg = read_file(dir.file("noise.jpg"));
    ASSERT_GT(jpeg.size(), size_t{200000});
    // An EXIF block after the frame header and 128 KB of comments: past the first read.
    Bytes comments;
    for (int i = 0; i < 2; ++i) comments += "\xFF\xFE" + Bytes("\xFF\xFF", 2) + Bytes(65533, 'c');
    Bytes exif = "\xFF\xE1";
    put_be16(exif, uint32_t(exif_block(6, false).size() + 2));
    exif += exif_block(6, false);
    const struct {
        const char* name;
        Bytes file;
        int orientation;
        bool damaged;
    } cases[] = {
        {"plain.jpg", jpeg, 0, false},
        {"exif_past_first_read.jpg", after_frame_header(jpeg, comments + exif), 6, false},
        {"cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_file(path, c.file);
        // What the decoder gives from the whole file in memory.
        std::vector<uint8_t> whole;
        const GreyDecode d =
            decode_grey(ImageFormat::jpeg, reinterpret_cast<const uint8_t*>(c.file.data()),
                        c.file.size(), w, h, whole);
        ASSERT_EQ(d.status, DecodeStatus::ok) << d.problem;
        const ImageResult r = load_grey_image(path);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        EXPECT_EQ(r.pixels, whole);
        ASSERT_EQ(r.warnings.size(), c.orientation != 0 || c.damaged ? 1u : 0u);
        if (c.damaged) {
            EXPECT_EQ(r.warnings[0], "WARNING: " + path + " is damaged (" + d.damage +
                                         "); it is shown as far as it decodes");
        }
        if (c.orientation != 0) expect_orientation_6(path, r.warnings[0], w, h);
        // The preview reads the file again, beside its full decode.
        ImageFile file = read_image_file(path);
        ASSERT_FALSE(file.complete);
        ImagePreview preview;
        ASSERT_TRUE(decode_image_preview(file, 150, 100, preview));
        std::vector<uint8_t> reduced;
        ASSERT_EQ(
            decode_grey_reduced(ImageFormat::jpeg, reinterpret_cast<const uint8_t*>(c.file.data()),
                                c.file.size(), w, h, 4, reduced)
                .status,
            DecodeStatus::ok);
        EXPECT_EQ(std::make_pair(preview.width, preview.height), std::make_pair(w / 4, h / 4));
        EXPECT_EQ(preview.pixels, reduced);
        const ImageResult full = decode_image_file(std::move(file));
        EXPECT_EQ(full.pixels, whole);
    }
}

TEST(ReadImage, NamesAreEchoedThroughPrintable) {
    TempDir dir;
    // The name holds a terminal control sequence and a byte that is not valid UTF-8. Both must be
    // printed as visible escapes, so that showing a file name cannot drive the terminal.
    const std::string path = dir.file("bad\x1b[2Jname\xff.txt");
    write_file(path, "text");
    const ChildResult child = run_in_child([&] {
        int32_t w = 0, h = 0;
        READ_IMAGE(path, &w, &h);
    });
    EXPECT_EQ(child.exit_code, 1);
    EXPECT_EQ(child.out, not_read(dir.file("bad\\x1B[2Jname\\xFF.txt"),
                                  "its first bytes match none of these formats"));
}

TEST(ReadImage, UnopenableFileReturnsNothingAndLeavesSizesAlone) {
    TempDir dir;
    // Arbitrary values that would be lost if the sizes were cleared before the file is opened. No
    // child is needed, because a file that cannot be opened makes the call return instead of
    // exiting.
    int32_t w = 41, h = 42;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(READ_IMAGE(dir.file("absent.png"), &w, &h).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(w, 41);
    EXPECT_EQ(h, 42);
    EXPECT_EQ(load_grey_image(dir.file("absent.png")).status, ImageStatus::cannot_open);
}

TEST(ReadImage, PrintsWarningsAndReturnsThePicture) {
    TempDir dir;
    const std::string path = dir.file("short.ppm");
    // Four pixels need twelve bytes and five are given: the first pixel is whole, the second lacks
    // a sample and counts as missing. That makes three pixels filled with 255.
    write_file(path, "P6 2 2 255\n" + Bytes("\x01\x02\x03\x04\x05", 5));
    int32_t w = 0, h = 0;
    testing::internal::CaptureStdout();
    const auto pixels = READ_IMAGE(path, &w, &h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: " + path + " ends 3 pixels early; they are shown as 255\n");
    ASSERT_TRUE(pixels.has_value());
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(*pixels, (std::vector<uint8_t>{luma601_14(1, 2, 3), 255, 255, 255}));
}

// The PGM reader answers "P5\n" files, with READ_PGM's own lines.
TEST(LoadGreyImage, PgmFilesKeepTheirReaderAndMessages) {
    TempDir dir;
    // The expected output is not spelled out but taken from READ_PGM on the same file. The list
    // mixes complete and short data, a maximum above 255, missing or misplaced header fields, a
    // comment line over 1 MiB and a picture just over the pixel limit.
    const Bytes files[] = {
        "P5\n2 1\n255\n" + Bytes("\x07\x08", 2),
        "P5\n3 1\n255\n" + Bytes("\x07", 1),
        "P5\n2 1\n1023\n" + Bytes("\x02\x00\x03\xFF", 4),
        "P5\n",
        "P5\n2 1 255\nab",
        "P5\n#" + Bytes(size_t{1} << 20, 'c') + "\n2 1\n255\nab",
        "P5\n10001 10000\n255\n",
    };
    int i = 0;
    for (const Bytes& file : files) {
        const std::string path = dir.file("f" + std::to_string(i++) + ".pgm");
        SCOPED_TRACE(path);
        write_file(path, file);
        // Both readers run in children, since either may end the process on a bad file, and both
        // the printed text and the exit status have to agree.
        const ChildResult pgm = run_in_child([&] {
            int32_t w = 0, h = 0;
            READ_PGM(path, &w, &h);
        });
        const ChildResult image = run_in_child([&] {
            int32_t w = 0, h = 0;
            READ_IMAGE(path, &w, &h);
        });
        EXPECT_EQ(image.exit_code, pgm.exit_code);
        EXPECT_EQ(image.out, pgm.out);
        const PgmResult expected = parse_pgm_file(path);
        const ImageResult r = load_grey_image(path);
        // Pixels are compared just for files the PGM reader accepts; for the others the children's
        // output has already settled the matter.
        if (expected.status == PgmStatus::ok) {
            EXPECT_EQ(r.status, ImageStatus::ok);
            EXPECT_EQ(r.format, "PGM");
            EXPECT_EQ(r.pixels, expected.pixels);
        }
    }
}

// ---- Endless inputs ------------------------------------------------------------------------

TEST(ReadImage, EndlessInputsCostBoundedMemoryAndTime) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    const Bytes zeros(1 << 16, '\0');
    // The limits in the messages can be recomputed. 100 x 100 pixels at eight bytes each add 80000
    // to 16777216, giving 16857216. Plain PNM allows 24 bytes a pixel, hence 16777240 for one
    // pixel. The TIFF bound is 16777216 plus eight bytes for each of the 100000000 pixels
    // permitted, since its directory may lie behind the pixel data.
    const struct {
        const char* name;
        Bytes head;
        Bytes tail;
        std::string message;
    } cases[] = {
        {"pgm_header_line", "P5\n", zeros,
         fifo + " Bad PGM header (a header line is longer than 1 MiB)\n"},
        {"png_then_garbage", PNG_SIGNATURE + png_ihdr(100, 100, 8, 0), zeros,
         fifo + " Image file too large: more than 16857216 bytes for a 100 x 100 picture\n"},
        {"jpeg_without_frame", Bytes("\xFF\xD8\xFF\xFE\x00\x02", 6), zeros,
         not_read(fifo, "JPEG header: no picture size in the first 16777216 bytes")},
        {"plain_pnm_spaces", "P2 1 1 255", Bytes(1 << 16, ' '),
         fifo + " Image file too large: more than 16777240 bytes for a 1 x 1 picture\n"},
        {"tiff_directory_far_out", Bytes("II*\0\xF0\xFF\xFF\x7F", 8), zeros,
         not_read(fifo, "TIFF header: no picture size in the first 816777216 bytes")},
        {"zeros", "", zeros, not_read(fifo, "its first bytes match none of these formats")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pipe is made anew in each round and removed at the end, because the call fails on an
        // existing name. Reusing one name lets the table hold finished messages.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The feeder is a separate process: opening a pipe for writing waits until the other end
        // is opened for reading, so a single process would block itself.
        const pid_t feeder = feed_fifo(fifo, c.head, c.tail);
        const Refusal child = read_image_in_child(fifo);
        int status = 0;
        // Collects the feeder and checks its exit status, which shows that the reader let go of
        // the pipe instead of draining it without end.
        ASSERT_EQ(waitpid(feeder, &status, 0), feeder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the feeder did not stop";
        EXPECT_EQ(child.exit_code, 1);
        EXPECT_EQ(child.out, c.message);
        EXPECT_LT(child.peak_kb, BOUNDED_PEAK_KB);
        unlink(fifo.c_str());
    }
    // A pipe that ends is read like a file; so is /dev/zero refused at its first bytes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // With an empty tail the feeder closes the pipe after the picture, so the reader must cope
    // with an input whose size it cannot ask for in advance.
    const pid_t feeder = feed_fifo(fifo, png(CW, CH, 8, 2, colour_rows(3, false)), "");
    const ImageResult r = load_grey_image(fifo);
    waitpid(feeder, nullptr, 0);
    ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
    EXPECT_EQ(r.pixels, PNG_GREY);
    const Refusal zero = read_image_in_child("/dev/zero");
    EXPECT_EQ(zero.exit_code, 1);
    EXPECT_EQ(zero.out, not_read("/dev/zero", "its first bytes match none of these formats"));
}

// ---- Writing PNG ---------------------------------------------------------------------------

TEST(WritePngRgb, RoundTripsExactlyAndNeverOverwrites) {
    TempDir dir;
    const std::string path = dir.file("saved.png");
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 300 * 200; ++i)
        rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i * 7 >> 3), uint8_t(255 - i % 251)});
    std::string error;
    ASSERT_TRUE(write_png_rgb(path, 300, 200, rgb, error)) << error;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(read_rgb_image(path, w, h, back, error)) << error;
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(back, rgb);
    const Bytes written = read_file(path);
    // Offset 25 is the colour type byte behind the signature, the chunk head, the two sizes and
    // the depth.
    EXPECT_EQ(written[25], 2) << "colour type: RGB without alpha";

    // The second picture has valid sizes, so the existing file is the sole reason to refuse it;
    // the bytes on disk are then compared to show that nothing was truncated first.
    const std::vector<uint8_t> other(300 * 200 * 3, 9);
    EXPECT_FALSE(write_png_rgb(path, 300, 200, other, error));
    EXPECT_EQ(error, "cannot create the file: File exists");
    EXPECT_EQ(read_file(path), written);

    // Each row breaks one rule. The 2 x 2 picture needs 12 bytes and gets 11. The negative width
    // comes with 30 bytes, the right amount but for the sign. The wide picture has its full 210000
    // bytes, so its side of 70000 is what is refused.
    const struct {
        const char* name;
        int32_t w, h;
        size_t bytes;
        const char* error;
    } refused[] = {
        {"empty.png", 0, 5, 0, "the picture has no pixels"},
        {"negative.png", -2, 5, 30, "the picture has no pixels"},
        {"short.png", 2, 2, 11, "the pixel buffer does not hold width x height x 3 bytes"},
        {"huge.png", 70000, 1, 210000, "the picture is larger than zembrok reads"},
        {"no_dir/x.png", 1, 1, 3, "cannot create the file: No such file or directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(
            write_png_rgb(dir.file(c.name), c.w, c.h, std::vector<uint8_t>(c.bytes), error));
        EXPECT_EQ(error, c.error);
        // A refused write must leave no empty or partial file, which would also block a later
        // attempt under the same name.
        EXPECT_NE(access(dir.file(c.name).c_str(), F_OK), 0) << "a file was left behind";
    }
}

}  // namespace
}  // namespace zembrok
