// Fuzz target: the PGM reader on arbitrary file contents, through the parse that reports
// instead of ending the process.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "io/pgm.h"

namespace {

// Value of the decimal number at s[i..] (optional sign), saturated; i moves past it.
int64_t scan_number(const uint8_t* s, size_t n, size_t& i) {
    bool negative = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        if (v < (int64_t{1} << 40)) v = v * 10 + (s[i] - '0');
        ++i;
    }
    return negative ? -v : v;
}

// A file that promises a large picture (up to the reader's limit of 100 million pixels) makes
// it allocate all of it, as it must (the missing pixels are shown as 255). Such inputs only
// measure the allocator, so they are skipped: any line of the first bytes holding two numbers
// whose product passes 2^24.
bool promises_huge_picture(const uint8_t* data, size_t size) {
    constexpr int64_t limit = int64_t{1} << 24;
    size_t n = size < 4096 ? size : 4096;
    size_t i = 0;
    while (i < n) {
        int64_t numbers[2] = {0, 0};
        int found = 0;
        while (i < n && data[i] != '\n') {
            bool starts = (data[i] >= '0' && data[i] <= '9') ||
                          ((data[i] == '-' || data[i] == '+') && i + 1 < n && data[i + 1] >= '0' &&
                           data[i + 1] <= '9');
            if (starts) {
                int64_t v = scan_number(data, n, i);
                if (found < 2) numbers[found++] = v < 0 ? -v : v;
            } else {
                ++i;
            }
        }
        ++i;
        if (found == 2 && numbers[0] > 0 && numbers[1] > limit / numbers[0]) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    if (promises_huge_picture(data, size)) return 0;
    const std::string& path = scratch_path("input.pgm");
    write_file(path, data, size);

    zembrok::PgmResult result = zembrok::parse_pgm_file(path);
    if (result.status == zembrok::PgmStatus::ok) {
        check(result.width >= 0 && result.height >= 0, "negative size accepted");
        int64_t count = int64_t{result.width} * result.height;
        check(static_cast<int64_t>(result.pixels.size()) == count, "pixel count differs");
        check(result.missing_pixels >= 0 && result.missing_pixels <= count,
              "missing pixel count out of range");
    }
    // A file shorter than three bytes can never carry the magic.
    if (size < 3) check(result.status != zembrok::PgmStatus::ok, "short file accepted");
    return 0;
}
