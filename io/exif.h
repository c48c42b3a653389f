// Orientation tags and the other small structures an image header keeps: the integer entries
// of a TIFF structure's first directory (IFD0), the marker segments of a JPEG stream, and the
// orientation (tag 0x0112) of a JPEG's EXIF block, of a PNG's eXIf chunk and of a TIFF file.
// Pure byte parsers: every offset is checked against the bytes at hand, nothing is allocated.
//
// A TIFF structure (a TIFF file, or an EXIF block after its "Exif\0\0") begins "II" (little
// endian) or "MM" (big endian), the number 42 and the offset of IFD0; a directory is a 16-bit
// entry count, then 12-byte entries: tag, type, count, then the value itself when it fits in
// four bytes (else its offset); BigTIFF (43 for 42) has 64-bit offsets and counts and 20-byte
// entries. A JPEG stream is SOI (FF D8), then segments: FF, a marker
// byte, a 16-bit big-endian length that counts itself, the payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zembrok {

enum class TiffTagStatus {
    found,      // value holds the integer
    absent,     // IFD0 has no entry with the tag
    need_more,  // IFD0 lies (partly) past the bytes at hand, which are not the whole file
    bad,        // no TIFF header, IFD0 outside the file, or the entry is no single integer
};
struct TiffTag {
    TiffTagStatus status = TiffTagStatus::absent;
    uint32_t value = 0;
    const char* problem = "";  // for bad: what is wrong, a short phrase
};

// The first IFD0 entry with this tag (later duplicates are ignored, as libtiff does), read as
// one unsigned integer: types BYTE, SHORT, LONG and their signed forms, count 1, not negative.
// complete says whether data holds the whole file.
TiffTag tiff_ifd0_integer(const uint8_t* data, size_t size, uint16_t tag, bool complete);

// Orientation 1..8 as stored in IFD0 of a TIFF file; 0 when absent or out of range.
int tiff_orientation(const uint8_t* data, size_t size);

// Orientation 1..8 of an EXIF block (a TIFF structure), decided as OpenCV's imread decides
// it; 0 where imread turns nothing. Its rules: little endian only for "II"; the number 42
// (BigTIFF's 43 holds nothing); IFD0's entries are read in turn, and the first read past
// the block (an entry count beyond the data, a text or rational value placed outside)
// ends the directory, keeping what came before; the orientation is the 16-bit number at
// the start of the value field, whatever type and count the entry gives; the first
// orientation entry counts, and a value outside 1..8 turns nothing.
int exif_orientation(const uint8_t* data, size_t size);

// The EXIF orientation of a JPEG stream: that of its first APP1 segment before the first
// scan, whatever it holds (an XMP packet there hides a later EXIF block), read past its
// first six bytes (the name "Exif\0\0"). Of a PNG file: that of the first eXIf chunk libpng
// keeps (see png_exif_chunk_kept). 0 when there is none or it turns nothing.
int jpeg_exif_orientation(const uint8_t* data, size_t size);
int png_exif_orientation(const uint8_t* data, size_t size);

// Whether libpng keeps an eXIf chunk of these data bytes and this stored CRC: at least two
// bytes, beginning "II" or "MM", and the CRC-32 of its type and data intact. Others it drops
// with a warning, and a later eXIf chunk may still be kept.
bool png_exif_chunk_kept(const uint8_t* data, size_t length, uint32_t stored_crc);

// The eight bytes every PNG file begins with.
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// How OpenCV's imread turns a picture with orientation 2..8 to show it: "rotated 90 degrees"
// and the verb "rotate" / participle "rotated"; all empty for 1 and values outside 1..8.
struct OrientationWords {
    const char* turned = "";
    const char* verb = "";
    const char* participle = "";
};
OrientationWords orientation_words(int orientation);

// One step of the JPEG marker walk, the way libjpeg reads markers: bytes before an FF are
// skipped, so are fill FF bytes, and FF 00 is no marker. Markers without a length (RSTn, TEM,
// SOI, EOI) give length 0; all others carry payload_length bytes at payload.
struct JpegSegment {
    uint8_t marker = 0;
    size_t payload = 0;         // offset of the payload
    size_t payload_length = 0;  // length field minus its own two bytes
};
enum class JpegStep { segment, end_of_data, bad };
// pos is an offset just past SOI or past the previous segment; on segment it moves past this
// one. end_of_data: the bytes end inside or before the next segment (pos unchanged). bad: a
// length field below 2.
JpegStep next_jpeg_segment(const uint8_t* data, size_t size, size_t& pos, JpegSegment& segment);

}  // namespace zembrok
