// Raw PGM (P5) reader.
//
// A GreyImage is width x height bytes, row-major, top row first. The reader accepts the
// narrow header layout "P5\n", skipped comment/empty lines, a "width height" line and a
// maximum line, then one sample per pixel (two bytes, most significant first, when the
// maximum is above 255), each scaled to 0..255. Header lines are read with a length limit and
// the size is checked against the pixel limit before the picture is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zembrok {

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width x height bytes
};

// Outcome of parsing a PGM file without printing or exiting (used by READ_PGM, and by tools
// and fuzzers that must survive bad files).
enum class PgmStatus {
    ok,
    cannot_open,
    not_pgm,
    bad_header,            // a missing or malformed size or maximum line
    header_line_too_long,  // a header line longer than MAX_LINE_LENGTH (io/text_file.h)
    too_large,             // more than MAX_IMAGE_PIXELS (io/image_file.h); width, height set
    no_memory,
};
struct PgmResult {
    PgmStatus status = PgmStatus::cannot_open;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    int64_t missing_pixels = 0;  // samples past the end of the file (read as 255)
};
PgmResult parse_pgm_file(const std::string& path);

// A sample of a PGM or PNM file whose maximum is 1..65535, on 0..255: v * 256 / (maximum + 1),
// and 255 for a sample above the maximum.
inline uint8_t pgm_scale_sample(uint32_t v, uint32_t maximum) {
    if (v > maximum) return 255;
    if (maximum == 255) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(v * 256 / (maximum + 1));
}

// The same parse on an open file whose first three bytes, "P5\n", have just been read (so
// that a pipe, read once, can be told from other formats first).
PgmResult parse_pgm_after_magic(std::FILE* f);

// The line READ_PGM prints for a failed parse (status other than ok and cannot_open), and
// the warning for a file that ends early; without line feed, the name through printable().
std::string pgm_failure_message(const std::string& path, const PgmResult& result);
std::string pgm_early_end_warning(const std::string& path, int64_t missing_pixels);

// Returns the pixels, or nothing when the file cannot be opened (sizes untouched, nothing
// printed). A file that is not a PGM, or whose header is malformed or promises too many
// pixels, prints its message and ends the process with status 1.
std::optional<std::vector<uint8_t>> READ_PGM(const std::string& path, int32_t* width_out,
                                             int32_t* height_out);

}  // namespace zembrok
