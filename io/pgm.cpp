// Raw PGM (P5) reader: the magic, skipped comment/empty lines, a size line, a maximum line
// (each line at most MAX_LINE_LENGTH long), then the samples, scaled to 0..255 as
// (v * 256) / (maximum + 1) with values above the maximum shown as 255 and samples past the
// end of the file shown as 255.
#include "io/pgm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "io/bytes.h"
#include "io/image_file.h"
#include "io/text_file.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

constexpr long long MAX_SIDE = 32767;
constexpr long long MAX_GREY = 65535;

// Reads a decimal integer the way "%d" does (leading white space, optional sign, digits) and
// moves pos past it. Values that do not fit a long long fail too: they are far out of range.
bool scan_int(const std::string& line, size_t& pos, long long& value) {
    const char* start = line.c_str() + pos;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    value = v;
    pos += static_cast<size_t>(end - start);
    return true;
}

}  // namespace

PgmResult parse_pgm_file(const std::string& path) {
    PgmResult result;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        result.status = PgmStatus::cannot_open;
        return result;
    }
    std::FILE* f = file.get();

    if (std::fgetc(f) != 'P' || std::fgetc(f) != '5' || std::fgetc(f) != '\n') {
        result.status = PgmStatus::not_pgm;
        return result;
    }
    return parse_pgm_after_magic(f);
}

PgmResult parse_pgm_after_magic(std::FILE* f) {
    PgmResult result;
    result.status = PgmStatus::bad_header;
    std::string line;
    // A header line that never ends (a device, an endless pipe) stops at the length limit.
    const auto next_line = [&] {
        const LineStatus status = read_line(f, line);
        if (status == LineStatus::too_long) result.status = PgmStatus::header_line_too_long;
        return status == LineStatus::ok;
    };
    do {
        if (!next_line()) return result;
    } while (line[0] == '#' || line[0] == '\n' || line[0] == '\r');

    size_t pos = 0;
    long long width = 0;
    long long height = 0;
    if (!scan_int(line, pos, width) || !scan_int(line, pos, height)) return result;
    if (width < 0 || width > MAX_SIDE || height < 0 || height > MAX_SIDE) return result;

    // The maximum line follows the size line directly; a comment there holds no number.
    if (!next_line()) return result;
    pos = 0;
    long long maximum = 0;
    if (!scan_int(line, pos, maximum)) return result;
    if (maximum < 1 || maximum > MAX_GREY) return result;

    if (width * height > MAX_IMAGE_PIXELS) {
        result.status = PgmStatus::too_large;
        result.width = static_cast<int32_t>(width);
        result.height = static_cast<int32_t>(height);
        return result;
    }

    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(count);
    } catch (const std::bad_alloc&) {
        result.status = PgmStatus::no_memory;
        return result;
    } catch (const std::length_error&) {
        result.status = PgmStatus::no_memory;
        return result;
    }

    size_t present = 0;
    if (count == 0) {
        // An empty picture reads no sample bytes.
    } else if (maximum <= 255) {
        present = std::fread(pixels.data(), 1, count, f);
        for (size_t i = 0; i < present; ++i)
            pixels[i] = pgm_scale_sample(pixels[i], static_cast<uint32_t>(maximum));
    } else {
        // Two bytes per sample, most significant first, read in blocks.
        std::vector<uint8_t> block(2 * 65536);
        while (present < count) {
            const size_t want = std::min(count - present, block.size() / 2);
            const size_t got = std::fread(block.data(), 1, 2 * want, f);
            const size_t samples = got / 2;
            for (size_t i = 0; i < samples; ++i) {
                pixels[present + i] =
                    pgm_scale_sample(be16(block.data() + 2 * i), static_cast<uint32_t>(maximum));
            }
            present += samples;
            if (got < 2 * want) break;
        }
    }
    for (size_t i = present; i < count; ++i) pixels[i] = 255;

    result.status = PgmStatus::ok;
    result.width = static_cast<int32_t>(width);
    result.height = static_cast<int32_t>(height);
    result.pixels = std::move(pixels);
    result.missing_pixels = static_cast<int64_t>(count - present);
    return result;
}

std::string pgm_failure_message(const std::string& path, const PgmResult& result) {
    switch (result.status) {
        case PgmStatus::not_pgm:
            return printable(path) + " Not a PGM file";
        case PgmStatus::bad_header:
            return printable(path) + " Bad PGM header";
        case PgmStatus::header_line_too_long:
            return printable(path) + " Bad PGM header (a header line is longer than 1 MiB)";
        case PgmStatus::too_large:
            return image_too_large_message(path, result.width, result.height);
        case PgmStatus::no_memory:
            return "READ_PGM() error: Couldn't malloc image";
        case PgmStatus::ok:
        case PgmStatus::cannot_open:
            break;
    }
    return "";
}

std::string pgm_early_end_warning(const std::string& path, int64_t missing_pixels) {
    return "WARNING: " + printable(path) + " ends " + std::to_string(missing_pixels) +
           " pixels early; they are shown as 255";
}

std::optional<std::vector<uint8_t>> READ_PGM(const std::string& path, int32_t* width_out,
                                             int32_t* height_out) {
    PgmResult r = parse_pgm_file(path);
    if (r.status == PgmStatus::cannot_open) return std::nullopt;
    if (r.status != PgmStatus::ok) {
        std::printf("%s\n", pgm_failure_message(path, r).c_str());
        std::fflush(stdout);
        std::exit(1);
    }
    if (r.missing_pixels > 0)
        std::printf("%s\n", pgm_early_end_warning(path, r.missing_pixels).c_str());
    *width_out = r.width;
    *height_out = r.height;
    return std::move(r.pixels);
}

}  // namespace zembrok
