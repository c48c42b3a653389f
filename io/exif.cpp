/*
 * Pulls single integers and the orientation number out of raw TIFF, EXIF, JPEG and PNG bytes. Two
 * readers of the same directory layout stand side by side: the TIFF one checks an entry's type and
 * count and can ask for more bytes, while the EXIF one follows imread's looser rules and gives up
 * at the first read outside the block. The JPEG and PNG functions find the block inside their
 * container and hand it to the EXIF reader. Nothing is kept between calls; the place in a JPEG
 * stream lives in the caller's pos, which must begin just past SOI.
 */
#include "io/exif.h"

#include <cstdint>
#include <cstring>

#include "io/bytes.h"

namespace zembrok {
namespace {

constexpr uint16_t ORIENTATION_TAG = 0x0112;

// The byte order is one flag, set once from the structure's mark, and later reads go through it:
// the bytes 2A 00 give 42 in little endian and 10752 in big endian. The methods take a bare
// pointer and check no bounds, so a caller must first know that 2, 4 or 8 bytes are there.
struct ByteOrder {
    bool little = true;
    uint16_t u16(const uint8_t* p) const {
        return static_cast<uint16_t>(little ? le16(p) : be16(p));
    }
    uint32_t u32(const uint8_t* p) const { return little ? le32(p) : be32(p); }
    uint64_t u64(const uint8_t* p) const {
        return little ? load_little_endian(p, 8) : load_big_endian(p, 8);
    }
};

// The phrase is kept as a pointer and not copied, so it has to outlive the result; the callers
// here pass string literals.
TiffTag bad(const char* problem) {
    TiffTag t;
    t.status = TiffTagStatus::bad;
    t.problem = problem;
    return t;
}

// The same shortage means two things: in a whole file it is an error, in a prefix of one it asks
// for more bytes. Callers therefore need not look at complete themselves.
TiffTag short_of_bytes(bool complete, const char* problem) {
    if (complete) return bad(problem);
    TiffTag t;
    t.status = TiffTagStatus::need_more;
    return t;
}

// TIFF field types that hold integers (the rest are rationals, floats, text, undefined bytes).
enum : uint16_t {
    BYTE = 1,
    SHORT = 3,
    LONG = 4,
    SBYTE = 6,
    SSHORT = 8,
    SLONG = 9,
    // The two 64-bit types fit the eight-byte value field of BigTIFF but not the four-byte one of
    // classic TIFF, so tiff_ifd0_integer takes them in BigTIFF alone.
    LONG8 = 16,
    SLONG8 = 17
};

// These markers have no length field. Were one passed on as an ordinary segment, the two bytes
// after it would be taken for a length and the walk would jump to a wrong place.
bool standalone_marker(uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

// The IFD0 tags whose values imread's EXIF reader reads, besides the orientation; a value
// it cannot read ends its directory.
enum : uint16_t {
    IMAGE_DESCRIPTION = 0x010E,
    MAKE = 0x010F,
    MODEL = 0x0110,
    X_RESOLUTION = 0x011A,
    Y_RESOLUTION = 0x011B,
    RESOLUTION_UNIT = 0x0128,
    SOFTWARE = 0x0131,
    DATE_TIME = 0x0132,
    WHITE_POINT = 0x013E,
    PRIMARY_CHROMATICITIES = 0x013F,
    YCBCR_COEFFICIENTS = 0x0211,
    YCBCR_POSITIONING = 0x0213,
    REFERENCE_BLACK_WHITE = 0x0214,
    COPYRIGHT = 0x8298,
};

// An EXIF block read the way imread's reader reads it: offsets as 64-bit numbers, each read
// checked against the block.
struct ExifBlock {
    // The block is borrowed, so the bytes must stay alive as long as this object is used.
    const uint8_t* data;
    size_t size;
    ByteOrder order;

    bool u16(uint64_t at, uint32_t& v) const {
        // Comparing at with size first keeps the subtraction from wrapping, and no sum at + 2 is
        // formed that could wrap for a huge at. With size 10, offset 8 passes and offset 9 fails.
        if (at >= size || size - at < 2) return false;
        v = order.u16(data + at);
        return true;
    }
    bool u32(uint64_t at, uint32_t& v) const {
        if (at >= size || size - at < 4) return false;
        v = order.u32(data + at);
        return true;
    }
    // Count rationals (two 32-bit numbers each) at the offset the entry's value field holds.
    bool rationals(uint64_t entry, int count) const {
        uint32_t at = 0, v = 0;
        if (!u32(entry + 8, at)) return false;
        // The numbers are read just to prove that they lie inside the block; v is thrown away. For
        // count 3 that is six numbers, or 24 bytes.
        for (int i = 0; i < 2 * count; ++i)
            if (!u32(uint64_t(at) + 4 * uint64_t(i), v)) return false;
        return true;
    }
    // A text: its count of bytes in the value field when at most four, else at the offset
    // that field holds. (The reader takes short texts from offset 8 of the block.)
    bool text(uint64_t entry) const {
        uint32_t length = 0, at = 8;
        if (!u32(entry + 4, length)) return false;
        if (length > 4 && !u32(entry + 8, at)) return false;
        // The sum is formed in 64 bits, so a length near 2^32 cannot wrap round to a small end. In
        // a block of 100 bytes, a text at 90 may be 10 bytes long but not 11.
        return at <= size && uint64_t(at) + length <= size;
    }
    // Whether the reader reads this entry's value without leaving the block.
    bool readable(uint64_t entry, uint16_t tag) const {
        uint32_t v = 0;
        switch (tag) {
            case IMAGE_DESCRIPTION:
            case MAKE:
            case MODEL:
            case SOFTWARE:
            case DATE_TIME:
            case COPYRIGHT:
                return text(entry);
            case ORIENTATION_TAG:
            case RESOLUTION_UNIT:
            case YCBCR_POSITIONING:
                // The value field starts 8 bytes into an entry, after tag (2), type (2) and count
                // (4). Type and count are not looked at.
                return u16(entry + 8, v);
            case X_RESOLUTION:
            case Y_RESOLUTION:
                return rationals(entry, 1);
            case WHITE_POINT:
                return rationals(entry, 2);
            case YCBCR_COEFFICIENTS:
                return rationals(entry, 3);
            case PRIMARY_CHROMATICITIES:
            case REFERENCE_BLACK_WHITE:
                return rationals(entry, 6);
            default:
                // The value of any other tag is not read, so a wild offset in it does not end the
                // directory.
                return true;
        }
    }
};

// CRC-32 (ISO 3309, as PNG uses it), one table lookup a byte.
struct Crc32Table {
    uint32_t entry[256];
    constexpr Crc32Table() : entry{} {
        // Entry n is what the register holds after the eight bits of n are shifted out, low bit
        // first. For n = 128, seven shifts leave 1 and the eighth turns that into 0xEDB88320.
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};
constexpr Crc32Table CRC32_TABLE;

// Works on the raw register, without the inversions at start and end, so calls can be chained over
// separate pieces. The caller starts with 0xFFFFFFFF and inverts the last result.
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = CRC32_TABLE.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace

TiffTag tiff_ifd0_integer(const uint8_t* data, size_t size, uint16_t tag, bool complete) {
    // Eight bytes cover the mark, the version and a classic offset, so the reads up to byte 7
    // below need no further check.
    if (size < 8) return short_of_bytes(complete, "the TIFF header is cut short");
    ByteOrder order;
    if (data[0] == 'I' && data[1] == 'I') {
        order.little = true;
    } else if (data[0] == 'M' && data[1] == 'M') {
        order.little = false;
    } else {
        return bad("no TIFF byte order mark");
    }
    // Classic TIFF: 32-bit offsets, 16-bit entry counts, 12-byte entries. BigTIFF (43, then
    // the offset size 8 and a zero): 64-bit offsets and counts, 20-byte entries.
    const uint16_t version = order.u16(data + 2);
    const bool big = version == 43;
    if (version != 42 && !big) return bad("no TIFF header");
    // A BigTIFF header is 16 bytes long, its directory offset in bytes 8 to 15.
    if (big && size < 16) return short_of_bytes(complete, "the TIFF header is cut short");
    if (big && (order.u16(data + 4) != 8 || order.u16(data + 6) != 0))
        return bad("no BigTIFF header");
    const uint64_t ifd = big ? order.u64(data + 8) : order.u32(data + 4);
    const size_t count_size = big ? 8 : 2;
    const size_t entry_size = big ? 20 : 12;
    // ifd is compared with size first, so that size - ifd cannot wrap.
    if (ifd > size || size - ifd < count_size)
        return short_of_bytes(complete, "the first directory lies past the end of the file");
    const uint64_t entries = big ? order.u64(data + ifd) : order.u16(data + ifd);
    // Divides instead of multiplying, because a 64-bit entry count times 20 could wrap. With size
    // 100 and a classic directory at 8, 90 bytes remain, room for 7 entries, and a count of 8 is
    // cut short. Past this line the whole directory is in data, and the loop reads entries without
    // bounds checks.
    if ((size - ifd - count_size) / entry_size < entries)
        return short_of_bytes(complete, "the first directory is cut short");
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + ifd + count_size + entry_size * i;
        if (order.u16(e) != tag) continue;
        const uint16_t type = order.u16(e + 2);
        if ((big ? order.u64(e + 4) : order.u32(e + 4)) != 1)
            return bad("a size entry holds more than one value");
        // The value follows the count, which is 4 bytes wide in classic TIFF and 8 in BigTIFF,
        // hence 8 or 12.
        const uint8_t* v = e + (big ? 12 : 8);
        TiffTag t;
        t.status = TiffTagStatus::found;
        switch (type) {
            case BYTE:
                t.value = v[0];
                return t;
            case SBYTE:
                // The top bit is the sign. Once it is known to be clear, the unsigned reading
                // equals the signed one; SSHORT and SLONG below rely on the same.
                if (v[0] & 0x80) return bad("a size entry is negative");
                t.value = v[0];
                return t;
            case SHORT:
                // A value narrower than its field stands at the field's start in both byte orders,
                // so the first two bytes are the right ones for big endian too.
                t.value = order.u16(v);
                return t;
            case SSHORT:
                if (order.u16(v) & 0x8000) return bad("a size entry is negative");
                t.value = order.u16(v);
                return t;
            case LONG:
                t.value = order.u32(v);
                return t;
            case SLONG:
                if (order.u32(v) & 0x80000000u) return bad("a size entry is negative");
                t.value = order.u32(v);
                return t;
            case LONG8:
            case SLONG8:
                if (!big) return bad("a size entry is not an integer");
                // One comparison serves both types: a negative SLONG8 has its top bit set and so
                // exceeds UINT32_MAX as well.
                if (order.u64(v) > UINT32_MAX) return bad("a size entry is beyond 32 bits");
                t.value = static_cast<uint32_t>(order.u64(v));
                return t;
            default:
                return bad("a size entry is not an integer");
        }
    }
    // The default status is absent, the answer when the loop finds no entry with the tag.
    return TiffTag{};
}

int tiff_orientation(const uint8_t* data, size_t size) {
    // The bytes are declared complete, so a directory that is cut short comes back as bad and ends
    // as 0. Unlike in exif_orientation, an entry of the wrong type or with a count other than 1
    // gives 0.
    const TiffTag t = tiff_ifd0_integer(data, size, ORIENTATION_TAG, true);
    if (t.status != TiffTagStatus::found || t.value < 1 || t.value > 8) return 0;
    return static_cast<int>(t.value);
}

int exif_orientation(const uint8_t* data, size_t size) {
    // Whatever is not "II" is read as big endian, even an unknown mark; the 42 must then read
    // correctly in that order.
    const ExifBlock block{data, size, ByteOrder{size >= 2 && data[0] == 'I' && data[1] == 'I'}};
    uint32_t mark = 0, ifd = 0, entries = 0;
    if (!block.u16(2, mark) || mark != 42 || !block.u32(4, ifd) || !block.u16(ifd, entries))
        return 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = uint64_t(ifd) + 2 + 12 * uint64_t(i);
        uint32_t tag = 0;
        // readable covers the orientation entry as well, so the u16 read of its value further down
        // cannot fail and its result is not tested.
        if (!block.u16(entry, tag) || !block.readable(entry, uint16_t(tag))) return 0;
        if (tag != ORIENTATION_TAG) continue;
        uint32_t value = 0;
        block.u16(entry + 8, value);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

bool png_exif_chunk_kept(const uint8_t* data, size_t length, uint32_t stored_crc) {
    if (length < 2 || data[0] != data[1] || (data[0] != 'I' && data[0] != 'M')) return false;
    // A PNG chunk's CRC runs over type and data but not the length, so the four type bytes go in
    // first. The stored CRC is the inverted register, hence the last XOR.
    const uint8_t type[4] = {'e', 'X', 'I', 'f'};
    const uint32_t crc = crc32_update(crc32_update(0xFFFFFFFFu, type, 4), data, length);
    return (crc ^ 0xFFFFFFFFu) == stored_crc;
}

JpegStep next_jpeg_segment(const uint8_t* data, size_t size, size_t& pos, JpegSegment& segment) {
    // The search runs on a copy, and pos is written when a segment is complete. A caller that gets
    // end_of_data can fetch more bytes and call again with the same pos.
    size_t p = pos;
    for (;;) {
        while (p < size && data[p] != 0xFF) ++p;
        while (p < size && data[p] == 0xFF) ++p;
        if (p >= size) return JpegStep::end_of_data;
        if (data[p] != 0) break;
        ++p;  // FF 00 is an escaped data byte, not a marker
    }
    const uint8_t marker = data[p++];
    if (standalone_marker(marker)) {
        segment = JpegSegment{marker, p, 0};
        pos = p;
        return JpegStep::segment;
    }
    if (size - p < 2) return JpegStep::end_of_data;
    // The length counts its own two bytes: 16 means 14 payload bytes from p + 2, with the next
    // segment searched from p + 16.
    const size_t length = be16(data + p);
    if (length < 2) return JpegStep::bad;
    if (length > size - p) return JpegStep::end_of_data;
    segment = JpegSegment{marker, p + 2, length - 2};
    pos = p + length;
    return JpegStep::segment;
}

int jpeg_exif_orientation(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    size_t pos = 2;
    JpegSegment s;
    while (next_jpeg_segment(data, size, pos, s) == JpegStep::segment) {
        if (s.marker == 0xDA || s.marker == 0xD9) return 0;  // the scan, or the end
        if (s.marker != 0xE1) continue;
        // Leaving here for six bytes or fewer also keeps the subtraction in the next line from
        // wrapping.
        if (s.payload_length <= 6) return 0;
        return exif_orientation(data + s.payload + 6, s.payload_length - 6);
    }
    return 0;
}

int png_exif_orientation(const uint8_t* data, size_t size) {
    if (size < 8 || std::memcmp(data, PNG_SIGNATURE, 8) != 0) return 0;
    const ByteOrder big{false};
    size_t pos = 8;
    // Each chunk: length, type, data, CRC.
    while (size - pos >= 12) {
        const size_t length = big.u32(data + pos);
        // The 12 bytes are length, type and CRC. As the data must fit in what remains, pos cannot
        // pass size and size - pos in the loop condition cannot wrap.
        if (length > size - pos - 12) return 0;
        const uint8_t* type = data + pos + 4;
        // A chunk that fails the test falls through to the step below, so a later eXIf chunk can
        // still give the orientation.
        if (std::memcmp(type, "eXIf", 4) == 0 &&
            png_exif_chunk_kept(type + 4, length, big.u32(type + 4 + length)))
            return exif_orientation(type + 4, length);
        if (std::memcmp(type, "IEND", 4) == 0) return 0;
        pos += 12 + length;
    }
    return 0;
}

// The members point at string literals, so the result owns nothing and may be copied freely.
OrientationWords orientation_words(int orientation) {
    switch (orientation) {
        case 2:
            return {"mirrored left to right", "mirror", "mirrored"};
        case 3:
            return {"rotated 180 degrees", "rotate", "rotated"};
        case 4:
            return {"mirrored top to bottom", "mirror", "mirrored"};
        case 5:
            return {"rotated 90 degrees and mirrored", "rotate and mirror", "rotated and mirrored"};
        case 6:
            return {"rotated 90 degrees", "rotate", "rotated"};
        case 7:
            return {"rotated 270 degrees and mirrored", "rotate and mirror",
                    "rotated and mirrored"};
        case 8:
            return {"rotated 270 degrees", "rotate", "rotated"};
        default:
            return {};
    }
}

}  // namespace zembrok
