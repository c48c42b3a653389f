// Raw PGM (P5) reader.
//
// A GreyImage is width x height bytes, row-major, top row first. The reader accepts the
// narrow header layout "P5\n", skipped comment/empty lines, a "width height" line and a
// maximum line, then one sample per pixel (two bytes, most significant first, when the
// maximum is above 255), each scaled to 0..255.
#pragma once

#include <cstdint>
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
enum class PgmStatus { ok, cannot_open, not_pgm, bad_header, no_memory };
struct PgmResult {
    PgmStatus status = PgmStatus::cannot_open;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    int64_t missing_pixels = 0;  // samples past the end of the file (read as 255)
};
PgmResult parse_pgm_file(const std::string& path);

// Returns the pixels, or nothing when the file cannot be opened (sizes untouched, nothing
// printed). A file that is not a PGM, or whose header is malformed, prints its message and
// ends the process with status 1.
std::optional<std::vector<uint8_t>> READ_PGM(const std::string& path, int32_t* width_out,
                                             int32_t* height_out);

}  // namespace zembrok
