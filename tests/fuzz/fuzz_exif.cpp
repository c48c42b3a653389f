// Fuzz target: the orientation readers and the TIFF directory lookup on arbitrary bytes, as
// they come and wrapped in a JPEG APP1 segment and a PNG eXIf chunk (which must give the
// same orientation as the bare EXIF block), and the JPEG marker walk.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "io/exif.h"

namespace {

using zembrok_fuzz::check;

void check_orientation(int orientation) {
    check(orientation >= 0 && orientation <= 8, "orientation outside 0..8");
}

void put_be32(std::vector<uint8_t>& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok;
    // Exact-size copies, so that a read past the end is seen.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* d = bytes.data();

    const int tiff = tiff_orientation(d, size);
    check_orientation(tiff);
    const int exif = exif_orientation(d, size);
    check_orientation(exif);
    check_orientation(jpeg_exif_orientation(d, size));
    check_orientation(png_exif_orientation(d, size));

    // The input as the payload of the first APP1 "Exif\0\0" segment, and of a PNG eXIf chunk.
    if (size <= 65535 - 2 - 6) {
        std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
        const size_t length = size + 2 + 6;
        jpeg.push_back(static_cast<uint8_t>(length >> 8));
        jpeg.push_back(static_cast<uint8_t>(length));
        jpeg.insert(jpeg.end(), {'E', 'x', 'i', 'f', 0, 0});
        jpeg.insert(jpeg.end(), bytes.begin(), bytes.end());
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        check(jpeg_exif_orientation(jpeg.data(), jpeg.size()) == exif,
              "the APP1 payload reads differently from the EXIF block");
    }
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_be32(png, static_cast<uint32_t>(size));
    png.insert(png.end(), {'e', 'X', 'I', 'f'});
    png.insert(png.end(), bytes.begin(), bytes.end());
    put_be32(png, 0);  // a CRC that is seldom right: the chunk is then dropped
    const bool kept = png_exif_chunk_kept(d, size, 0);
    check(png_exif_orientation(png.data(), png.size()) == (kept ? exif : 0),
          "the eXIf chunk reads differently from the EXIF block");

    // Any tag; a directory cut short in a part of a file is either found there or needs more.
    const uint16_t tag = size >= 2 ? static_cast<uint16_t>(d[0] << 8 | d[1]) : 256;
    const TiffTag whole = tiff_ifd0_integer(d, size, tag, true);
    check(whole.status != TiffTagStatus::need_more, "a whole file needs more bytes");
    const TiffTag part = tiff_ifd0_integer(d, size, tag, false);
    if (part.status != TiffTagStatus::need_more) {
        check(part.status == whole.status && part.value == whole.value,
              "a complete directory reads differently in a part of the file");
    } else {
        check(whole.status == TiffTagStatus::bad, "a directory cut short is not bad at the end");
    }

    // The marker walk moves forward and keeps every payload inside the bytes.
    size_t pos = 2;
    JpegSegment s;
    while (pos <= size) {
        const size_t before = pos;
        const JpegStep step = next_jpeg_segment(d, size, pos, s);
        if (step != JpegStep::segment) {
            check(pos == before, "a failed step moved");
            break;
        }
        check(pos > before && pos <= size, "the walk did not move forward inside the bytes");
        check(s.payload <= size && s.payload_length <= size - s.payload,
              "a payload lies outside the bytes");
    }
    for (int o = 0; o <= 9; ++o) {
        const OrientationWords w = orientation_words(o);
        check((o >= 2 && o <= 8) == (w.turned[0] != '\0'),
              "orientation words for the wrong values");
    }
    return 0;
}
