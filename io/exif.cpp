/*
 * Finds one integer entry in a TIFF directory and, for JPEG and PNG, the block that carries such a
 * directory. The JPEG and PNG walks stop at their first EXIF block and hand its bytes to
 * tiff_orientation, which looks up tag 0x0112 through tiff_ifd0_integer and turns a failure of any
 * kind into 0. No state outlives a call: next_jpeg_segment keeps its place in the caller's pos.
 * Lengths taken from the data are compared with the bytes that remain, by subtraction, before they
 * are used to move on.
 */
#include "io/exif.h"

#include <cstdint>
#include <cstring>

#include "io/bytes.h"

namespace zembrok {
namespace {

constexpr uint16_t ORIENTATION_TAG = 0x0112;

// Chosen once from the byte order mark, so one parsing path serves both orders. The PNG walk uses
// it with little = false, since PNG stores its integers big-endian.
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

TiffTag bad(const char* problem) {
    TiffTag t;
    t.status = TiffTagStatus::bad;
    t.problem = problem;
    return t;
}

// A shortage is an error when the whole file is at hand; otherwise it asks the caller to come back
// with more bytes.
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
    LONG8 = 16,
    SLONG8 = 17
};

// These markers have no length field; reading one would take the two bytes that follow for a
// length and lose the walk's place.
bool standalone_marker(uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

}  // namespace

TiffTag tiff_ifd0_integer(const uint8_t* data, size_t size, uint16_t tag, bool complete) {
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
    if (big && size < 16) return short_of_bytes(complete, "the TIFF header is cut short");
    if (big && (order.u16(data + 4) != 8 || order.u16(data + 6) != 0))
        return bad("no BigTIFF header");
    const uint64_t ifd = big ? order.u64(data + 8) : order.u32(data + 4);
    const size_t count_size = big ? 8 : 2;
    const size_t entry_size = big ? 20 : 12;
    // ifd is compared with size first, so size - ifd cannot wrap. Adding count_size to ifd instead
    // could overflow, as a BigTIFF offset has 64 bits.
    if (ifd > size || size - ifd < count_size)
        return short_of_bytes(complete, "the first directory lies past the end of the file");
    const uint64_t entries = big ? order.u64(data + ifd) : order.u16(data + ifd);
    // Dividing the room that is left avoids multiplying a 64-bit count, which could wrap. With 100
    // bytes and a classic directory at 8, (100 - 8 - 2) / 12 = 7 entries fit, so a count of 8 is
    // cut short.
    if ((size - ifd - count_size) / entry_size < entries)
        return short_of_bytes(complete, "the first directory is cut short");
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* e = data + ifd + count_size + entry_size * i;
        if (order.u16(e) != tag) continue;
        const uint16_t type = order.u16(e + 2);
        // With a single value of an accepted type, the value field holds the value itself and not
        // an offset, so v can be read directly.
        if ((big ? order.u64(e + 4) : order.u32(e + 4)) != 1)
            return bad("a size entry holds more than one value");
        // The value follows the tag (2 bytes), the type (2) and the count (4, or 8 in BigTIFF).
        const uint8_t* v = e + (big ? 12 : 8);
        TiffTag t;
        t.status = TiffTagStatus::found;
        switch (type) {
            case BYTE:
                t.value = v[0];
                return t;
            case SBYTE:
                if (v[0] & 0x80) return bad("a size entry is negative");
                t.value = v[0];
                return t;
            case SHORT:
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
                // Eight bytes do not fit the four-byte value field of a classic entry, which
                // leaves these types to BigTIFF.
                if (!big) return bad("a size entry is not an integer");
                // A negative SLONG8 has its top bit set, so read as unsigned it is beyond 32 bits
                // and is refused here too.
                if (order.u64(v) > UINT32_MAX) return bad("a size entry is beyond 32 bits");
                t.value = static_cast<uint32_t>(order.u64(v));
                return t;
            default:
                return bad("a size entry is not an integer");
        }
    }
    return TiffTag{};
}

int tiff_orientation(const uint8_t* data, size_t size) {
    // The bytes passed are taken as all there are, so a directory that is cut short comes back as
    // bad, not need_more, and ends as 0.
    const TiffTag t = tiff_ifd0_integer(data, size, ORIENTATION_TAG, true);
    if (t.status != TiffTagStatus::found || t.value < 1 || t.value > 8) return 0;
    return static_cast<int>(t.value);
}

// Works on a copy of pos and stores it back on a found segment alone, so a caller that gets
// end_of_data can retry from the same place with more bytes.
JpegStep next_jpeg_segment(const uint8_t* data, size_t size, size_t& pos, JpegSegment& segment) {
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
    // The length counts its own two bytes: a field of 00 10 means 16, so the payload is 14 bytes
    // and the next segment starts 16 bytes after p.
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
        // APP1 segments can carry other things, so one without the Exif prefix is passed over. The
        // length test comes first and keeps memcmp inside the payload.
        if (s.marker == 0xE1 && s.payload_length >= 6 &&
            std::memcmp(data + s.payload, "Exif\0\0", 6) == 0)
            return tiff_orientation(data + s.payload + 6, s.payload_length - 6);
    }
    return 0;
}

int png_exif_orientation(const uint8_t* data, size_t size) {
    if (size < 8 || std::memcmp(data, PNG_SIGNATURE, 8) != 0) return 0;
    const ByteOrder big{false};
    // pos stays at or below size throughout, so the subtraction in the loop condition cannot wrap.
    size_t pos = 8;
    // Each chunk: length, type, data, CRC.
    while (size - pos >= 12) {
        const size_t length = big.u32(data + pos);
        // The 12 bytes are the length, type and CRC around the data; the loop condition has
        // already made sure that they are there. The CRC is not compared.
        if (length > size - pos - 12) return 0;
        const uint8_t* type = data + pos + 4;
        if (std::memcmp(type, "eXIf", 4) == 0) return tiff_orientation(type + 4, length);
        if (std::memcmp(type, "IEND", 4) == 0) return 0;
        pos += 12 + length;
    }
    return 0;
}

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
