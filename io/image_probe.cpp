#include "io/image_probe.h"

#include <algorithm>
#include <cstring>

#include "io/bytes.h"
#include "io/exif.h"
#include "io/pgm.h"
#include "io/text.h"

namespace zembrok {
namespace {

ImageProbe sized(ImageFormat format, int64_t width, int64_t height) {
    ImageProbe p;
    p.format = format;
    p.status = ProbeStatus::ok;
    p.width = width;
    p.height = height;
    return p;
}

ImageProbe refused(ImageFormat format, const std::string& problem) {
    ImageProbe p;
    p.format = format;
    p.status = ProbeStatus::bad;
    p.problem = problem;
    return p;
}

// The header continues past the bytes at hand: wait for more, or, at the end of the file, say
// that it is cut short.
ImageProbe cut_short(ImageFormat format, bool complete) {
    if (complete) return refused(format, "the header is cut short");
    ImageProbe p;
    p.format = format;
    p.status = ProbeStatus::need_more;
    return p;
}

ImageProbe nonzero(ImageFormat format, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return refused(format, "the picture has no pixels");
    return sized(format, width, height);
}

ImageProbe probe_png(const uint8_t* d, size_t n, bool complete) {
    // Signature, then the IHDR chunk: length 13, type, width, height, ...
    if (n < 24) return cut_short(ImageFormat::png, complete);
    if (std::memcmp(d + 12, "IHDR", 4) != 0 || be32(d + 8) != 13)
        return refused(ImageFormat::png, "the first chunk is not IHDR");
    return nonzero(ImageFormat::png, be32(d + 16), be32(d + 20));
}

bool frame_header(uint8_t marker) {
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Segments that may come before the frame header and carry a length.
bool skipped_before_frame(uint8_t marker) {
    return marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDC || marker == 0xDD ||
           (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

ImageProbe probe_jpeg(const uint8_t* d, size_t n, bool complete) {
    size_t pos = 2;
    JpegSegment s;
    for (;;) {
        const JpegStep step = next_jpeg_segment(d, n, pos, s);
        if (step == JpegStep::end_of_data) return cut_short(ImageFormat::jpeg, complete);
        if (step == JpegStep::bad) return refused(ImageFormat::jpeg, "a segment length is below 2");
        if (frame_header(s.marker)) {
            // Precision, height, width, components.
            if (s.payload_length < 6)
                return refused(ImageFormat::jpeg, "the frame header is short");
            const uint32_t height = be16(d + s.payload + 1);
            const uint32_t width = be16(d + s.payload + 3);
            if (height == 0)
                return refused(ImageFormat::jpeg, "the height is given after the scan (DNL)");
            return nonzero(ImageFormat::jpeg, width, height);
        }
        if (s.marker == 0xDA || s.marker == 0xD9)
            return refused(ImageFormat::jpeg, "no frame header before the first scan");
        if (s.marker == 0xD8) return refused(ImageFormat::jpeg, "a second start of image");
        const bool restart_or_tem = s.marker == 0x01 || (s.marker >= 0xD0 && s.marker <= 0xD7);
        if (!restart_or_tem && !skipped_before_frame(s.marker))
            return refused(ImageFormat::jpeg, "an unknown marker before the frame header");
    }
}

// The file size up to the end of the first directory, or of its entry count while that lies
// past n bytes.
int64_t tiff_directory_end(const uint8_t* d, size_t n) {
    const bool big_endian = n >= 1 && d[0] == 'M';
    const bool big = n >= 4 && (big_endian ? be16(d + 2) : le16(d + 2)) == 43;
    const size_t head = big ? 16 : 8;
    if (n < head) return int64_t(head);
    const uint64_t at =
        big ? (big_endian ? load_big_endian(d + 8, 8) : load_little_endian(d + 8, 8))
            : (big_endian ? be32(d + 4) : le32(d + 4));
    // Offsets past any file we would read are as good as infinite.
    const int64_t ifd = at > uint64_t{1} << 40 ? int64_t{1} << 40 : int64_t(at);
    const int64_t count_size = big ? 8 : 2;
    if (ifd + count_size > static_cast<int64_t>(n)) return ifd + count_size;
    const uint8_t* count = d + ifd;
    const uint64_t entries =
        big ? (big_endian ? load_big_endian(count, 8) : load_little_endian(count, 8))
            : (big_endian ? be16(count) : le16(count));
    if (entries > uint64_t{1} << 32) return int64_t{1} << 40;
    return ifd + count_size + (big ? 20 : 12) * int64_t(entries);
}

ImageProbe probe_tiff(const uint8_t* d, size_t n, bool complete) {
    const TiffTag width = tiff_ifd0_integer(d, n, 256, complete);
    const TiffTag height = tiff_ifd0_integer(d, n, 257, complete);
    for (const TiffTag* t : {&width, &height}) {
        if (t->status == TiffTagStatus::need_more) {
            ImageProbe p = cut_short(ImageFormat::tiff, false);
            p.needed = tiff_directory_end(d, n);
            return p;
        }
        if (t->status == TiffTagStatus::bad) return refused(ImageFormat::tiff, t->problem);
    }
    if (width.status == TiffTagStatus::absent)
        return refused(ImageFormat::tiff, "the first directory has no ImageWidth");
    if (height.status == TiffTagStatus::absent)
        return refused(ImageFormat::tiff, "the first directory has no ImageLength");
    // The decoder inflates every sample of a pixel, shown or not: thousands of extra samples
    // repeat the cost of the picture as often, from strips that may all share a few bytes.
    const TiffTag samples = tiff_ifd0_integer(d, n, 277, complete);
    if (samples.status == TiffTagStatus::found && samples.value > MAX_TIFF_SAMPLES)
        return refused(ImageFormat::tiff,
                       "more than " + std::to_string(MAX_TIFF_SAMPLES) + " samples a pixel");
    return nonzero(ImageFormat::tiff, width.value, height.value);
}

ImageProbe probe_bmp(const uint8_t* d, size_t n, bool complete) {
    if (n < 18) return cut_short(ImageFormat::bmp, complete);
    const uint32_t header = le32(d + 14);
    if (header == 12) {  // OS/2 BITMAPCOREHEADER
        if (n < 22) return cut_short(ImageFormat::bmp, complete);
        return nonzero(ImageFormat::bmp, le16(d + 18), le16(d + 20));
    }
    if (header < 40) return refused(ImageFormat::bmp, "an unknown info header");
    if (n < 26) return cut_short(ImageFormat::bmp, complete);
    const int64_t width = static_cast<int32_t>(le32(d + 18));
    int64_t height = static_cast<int32_t>(le32(d + 22));
    if (height < 0) height = -height;  // rows stored top-down
    return nonzero(ImageFormat::bmp, width, height);
}

ImageProbe probe_webp(const uint8_t* d, size_t n, bool complete) {
    // RIFF header (12 bytes), then the first chunk: type, size, data at 20.
    if (n < 20) return cut_short(ImageFormat::webp, complete);
    const uint8_t* chunk = d + 12;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        // Frame tag (3 bytes, bit 0 clear for a key frame), start code 9D 01 2A, sizes.
        if (n < 30) return cut_short(ImageFormat::webp, complete);
        if ((d[20] & 1) != 0 || d[23] != 0x9D || d[24] != 0x01 || d[25] != 0x2A)
            return refused(ImageFormat::webp, "the VP8 data does not begin with a key frame");
        return nonzero(ImageFormat::webp, le16(d + 26) & 0x3FFF, le16(d + 28) & 0x3FFF);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        // Signature 2F, then 14 bits of width - 1 and 14 bits of height - 1.
        if (n < 25) return cut_short(ImageFormat::webp, complete);
        if (d[20] != 0x2F) return refused(ImageFormat::webp, "the VP8L signature is missing");
        const uint32_t bits = le32(d + 21);
        return nonzero(ImageFormat::webp, int64_t{bits & 0x3FFF} + 1,
                       int64_t{(bits >> 14) & 0x3FFF} + 1);
    }
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        // Flags (4 bytes), then canvas width - 1 and height - 1 in 24 bits each.
        if (n < 30) return cut_short(ImageFormat::webp, complete);
        return nonzero(ImageFormat::webp, int64_t{le24(d + 24)} + 1, int64_t{le24(d + 27)} + 1);
    }
    return refused(ImageFormat::webp, "the first chunk is neither VP8, VP8L nor VP8X");
}

ImageProbe probe_gif(const uint8_t* d, size_t n, bool complete) {
    // Signature (6), screen descriptor (7): the flags' top bit announces a colour table of
    // 3 * 2^(size + 1) bytes.
    if (n < 13) return cut_short(ImageFormat::gif, complete);
    size_t pos = 13;
    if (d[10] & 0x80) pos += 3 * (size_t{2} << (d[10] & 7));
    // The blocks up to the first image descriptor, read as SDL_image reads them: extensions
    // are skipped sub-block by sub-block, other bytes one by one.
    for (;;) {
        if (pos >= n) return cut_short(ImageFormat::gif, complete);
        const uint8_t c = d[pos++];
        if (c == ';') return refused(ImageFormat::gif, "the file holds no image");
        if (c == '!') {
            ++pos;  // extension label
            for (;;) {
                if (pos >= n) return cut_short(ImageFormat::gif, complete);
                const size_t count = d[pos++];
                if (count == 0) break;
                pos += count;
            }
            continue;
        }
        if (c != ',') continue;
        // Image descriptor: left, top, width, height (16-bit little endian), flags.
        if (n - pos < 9) return cut_short(ImageFormat::gif, complete);
        return nonzero(ImageFormat::gif, le16(d + pos + 4), le16(d + pos + 6));
    }
}

// ---- PNM ----------------------------------------------------------------------------------

bool pnm_space(uint8_t c) {
    return is_space(static_cast<char>(c));
}
bool digit(uint8_t c) {
    return is_digit(static_cast<char>(c));
}

// Numbers are read up to this value; longer ones keep it (they are far beyond every limit).
constexpr int64_t PNM_NUMBER_CEILING = 999999999999999999;

// Moves pos past a comment: '#' up to and without the end of its line. False when the bytes
// end first.
bool skip_comment(const uint8_t* d, size_t n, size_t& pos) {
    while (pos < n && d[pos] != '\n' && d[pos] != '\r') ++pos;
    return pos < n;
}

struct PnmHeader {
    int kind = 0;  // 1..6, the digit of the magic
    int64_t width = 0;
    int64_t height = 0;
    int64_t maximum = 1;
    size_t raster = 0;  // offset of the first sample
};

ImageProbe pnm_header(const uint8_t* d, size_t n, bool complete, PnmHeader& h) {
    const ImageFormat pnm = ImageFormat::pnm;
    h.kind = d[1] - '0';
    const bool bitmap = h.kind == 1 || h.kind == 4;
    int64_t values[3] = {0, 0, 1};
    const int fields = bitmap ? 2 : 3;
    size_t pos = 2;
    for (int i = 0; i < fields; ++i) {
        bool separated = false;
        for (;;) {
            if (pos >= n) return cut_short(pnm, complete);
            if (pnm_space(d[pos])) {
                ++pos;
            } else if (d[pos] == '#') {
                if (!skip_comment(d, n, pos)) return cut_short(pnm, complete);
            } else {
                break;
            }
            separated = true;
        }
        if (!digit(d[pos]) || !separated)
            return refused(pnm, "the header holds something other than numbers");
        int64_t v = 0;
        while (pos < n && digit(d[pos])) {
            v = v > PNM_NUMBER_CEILING / 10 ? PNM_NUMBER_CEILING : v * 10 + (d[pos] - '0');
            ++pos;
        }
        // A number at the very end might go on in the bytes still to come.
        if (pos >= n && !complete) return cut_short(pnm, false);
        values[i] = v;
    }
    h.width = values[0];
    h.height = values[1];
    h.maximum = values[2];
    if (!bitmap && (h.maximum < 1 || h.maximum > 65535))
        return refused(pnm, "the maximum is outside 1..65535");
    // One white space character (or a comment up to its line end) ends the header.
    if (pos >= n) {
        h.raster = n;
    } else if (pnm_space(d[pos])) {
        h.raster = pos + 1;
    } else if (d[pos] == '#') {
        if (!skip_comment(d, n, pos)) {
            if (!complete) return cut_short(pnm, false);
            h.raster = n;
        } else {
            h.raster = pos + 1;
        }
    } else {
        return refused(pnm, "the header holds something other than numbers");
    }
    return sized(pnm, h.width, h.height);
}

// Samples of the plain formats: decimal numbers (P2, P3) or single 0/1 digits (P1) between
// white space and comments. ok turns false at a character that is no sample.
struct PlainSamples {
    const uint8_t* d;
    size_t n;
    size_t pos;
    bool bits;
    bool ok = true;

    bool next(uint32_t& v) {
        for (;;) {
            if (pos >= n) return false;
            if (pnm_space(d[pos])) {
                ++pos;
            } else if (d[pos] == '#') {
                skip_comment(d, n, pos);
            } else {
                break;
            }
        }
        if (!digit(d[pos])) {
            ok = false;
            return false;
        }
        if (bits) {
            if (d[pos] > '1') {
                ok = false;
                return false;
            }
            v = d[pos++] == '1' ? 0 : 255;  // 1 is black
            return true;
        }
        uint32_t value = 0;
        while (pos < n && digit(d[pos])) {
            if (value <= 65535) value = value * 10 + (d[pos] - '0');
            ++pos;
        }
        v = value;
        return true;
    }
};

// Fills pixels from next(v), one sample at a time, channels samples a pixel; returns how many
// pixels were complete before the samples ran out. The rest read as 255.
template <class Next>
int64_t fill_pixels(std::vector<uint8_t>& pixels, int64_t count, int channels, bool rgb,
                    uint32_t maximum, Next&& next) {
    uint8_t* out = pixels.data();
    int64_t done = 0;
    uint32_t s[3] = {0, 0, 0};
    const auto read_pixel = [&] {
        for (int c = 0; c < channels; ++c) {
            if (!next(s[c])) return false;
            s[c] = pgm_scale_sample(s[c], maximum);
        }
        return true;
    };
    for (; done < count && read_pixel(); ++done) {
        if (channels == 1) {
            *out++ = static_cast<uint8_t>(s[0]);
            if (rgb) {
                *out++ = static_cast<uint8_t>(s[0]);
                *out++ = static_cast<uint8_t>(s[0]);
            }
        } else if (rgb) {
            *out++ = static_cast<uint8_t>(s[0]);
            *out++ = static_cast<uint8_t>(s[1]);
            *out++ = static_cast<uint8_t>(s[2]);
        } else {
            *out++ = luma601_14(s[0], s[1], s[2]);
        }
    }
    std::fill(out, pixels.data() + pixels.size(), uint8_t{255});
    return done;
}

}  // namespace

const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::png:
            return "PNG";
        case ImageFormat::jpeg:
            return "JPEG";
        case ImageFormat::tiff:
            return "TIFF";
        case ImageFormat::bmp:
            return "BMP";
        case ImageFormat::webp:
            return "WebP";
        case ImageFormat::gif:
            return "GIF";
        case ImageFormat::pnm:
            return "PNM";
        case ImageFormat::unknown:
            break;
    }
    return "";
}

ImageFormat detect_format(const uint8_t* d, size_t n) {
    if (n >= 8 && std::memcmp(d, PNG_SIGNATURE, 8) == 0) return ImageFormat::png;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageFormat::jpeg;
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
                   std::memcmp(d, "II+\0", 4) == 0 || std::memcmp(d, "MM\0+", 4) == 0))
        return ImageFormat::tiff;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return ImageFormat::bmp;
    if (n >= 16 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBPVP8", 7) == 0)
        return ImageFormat::webp;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0))
        return ImageFormat::gif;
    if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && (pnm_space(d[2]) || d[2] == '#'))
        return ImageFormat::pnm;
    return ImageFormat::unknown;
}

ImageProbe probe_image(const uint8_t* data, size_t size, bool complete) {
    switch (detect_format(data, size)) {
        case ImageFormat::png:
            return probe_png(data, size, complete);
        case ImageFormat::jpeg:
            return probe_jpeg(data, size, complete);
        case ImageFormat::tiff:
            return probe_tiff(data, size, complete);
        case ImageFormat::bmp:
            return probe_bmp(data, size, complete);
        case ImageFormat::webp:
            return probe_webp(data, size, complete);
        case ImageFormat::gif:
            return probe_gif(data, size, complete);
        case ImageFormat::pnm: {
            PnmHeader header;
            return pnm_header(data, size, complete, header);
        }
        case ImageFormat::unknown:
            break;
    }
    // Too few bytes yet to tell.
    if (!complete && size < 16) return cut_short(ImageFormat::unknown, false);
    return refused(ImageFormat::unknown, "its first bytes match none of these formats");
}

int64_t jpeg_scan_count(const uint8_t* data, size_t size, int64_t limit) {
    int64_t scans = 0;
    size_t pos = 2;
    JpegSegment s;
    // The walk skips entropy-coded bytes as it skips bytes between segments.
    while (scans <= limit && next_jpeg_segment(data, size, pos, s) == JpegStep::segment) {
        if (s.marker == 0xD9) break;
        if (s.marker == 0xDA) ++scans;
    }
    return scans;
}

PnmImage decode_pnm(const uint8_t* data, size_t size, bool rgb, int64_t max_pixels) {
    PnmImage image;
    if (detect_format(data, size) != ImageFormat::pnm) {
        image.problem = "not a PNM file";
        return image;
    }
    PnmHeader h;
    const ImageProbe probe = pnm_header(data, size, true, h);
    if (probe.status != ProbeStatus::ok) {
        image.problem = probe.problem;
        return image;
    }
    if (h.width > 65535 || h.height > 65535 || h.width * h.height > max_pixels) {
        image.problem = "the picture is too large";
        return image;
    }
    const int64_t count = h.width * h.height;
    const int channels = (h.kind == 3 || h.kind == 6) ? 3 : 1;
    image.pixels.resize(static_cast<size_t>(count) * (rgb ? 3 : 1));
    const uint32_t maximum = static_cast<uint32_t>(h.maximum);
    int64_t done = 0;
    size_t pos = h.raster;
    if (h.kind <= 3) {
        PlainSamples samples{data, size, pos, h.kind == 1};
        done = fill_pixels(image.pixels, count, channels, rgb, h.kind == 1 ? 255 : maximum,
                           [&](uint32_t& v) { return samples.next(v); });
        if (!samples.ok) {
            image.pixels.clear();
            image.problem = "a sample is not a number";
            return image;
        }
    } else if (h.kind == 4) {
        // Rows of packed bits, most significant first, each row padded to a whole byte.
        const size_t row_bytes = (static_cast<size_t>(h.width) + 7) / 8;
        int64_t x = 0;
        size_t row = pos;
        done = fill_pixels(image.pixels, count, 1, rgb, 255, [&](uint32_t& v) {
            if (x == h.width) {
                x = 0;
                row += row_bytes;
            }
            const size_t at = row + static_cast<size_t>(x >> 3);
            if (at >= size) return false;
            v = (data[at] >> (7 - (x & 7))) & 1 ? 0 : 255;
            ++x;
            return true;
        });
    } else if (maximum <= 255) {
        done = fill_pixels(image.pixels, count, channels, rgb, maximum, [&](uint32_t& v) {
            if (pos >= size) return false;
            v = data[pos++];
            return true;
        });
    } else {
        done = fill_pixels(image.pixels, count, channels, rgb, maximum, [&](uint32_t& v) {
            if (size - pos < 2) return false;
            v = be16(data + pos);
            pos += 2;
            return true;
        });
    }
    image.ok = true;
    image.width = static_cast<int32_t>(h.width);
    image.height = static_cast<int32_t>(h.height);
    image.missing_pixels = count - done;
    return image;
}

}  // namespace zembrok
