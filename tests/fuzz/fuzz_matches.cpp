// Fuzz target: the matches reader (text and .npy) on arbitrary file contents.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "io/matches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    // The name has no extension, so nothing in it tells the reader whether the contents are text
    // or .npy.
    const std::string& path = scratch_path("matches");
    write_file(path, data, size);
    // Starting with one match makes the failure branch meaningful: an empty vector there shows
    // that the reader cleared it.
    std::vector<zembrok::Match> matches{{1, 2, 3, 4}};
    std::string error;
    const bool ok = zembrok::read_matches(path, matches, error);
    if (ok) {
        check(error.empty(), "error set on success");
        check(matches.size() <= zembrok::MAX_MATCHES, "more matches than the limit");
        for (const zembrok::Match& m : matches)
            check(std::isfinite(m.x1) && std::isfinite(m.y1) && std::isfinite(m.x2) &&
                      std::isfinite(m.y2),
                  "a value that is not finite");
    } else {
        check(matches.empty(), "matches left after a failure");
        // With a start position of 0, rfind can match only at the front, which makes this a prefix
        // test.
        check(error.rfind("Error: reading matches from ", 0) == 0, "error line");
        check(error.find('\n') == std::string::npos, "line feed in the error");
    }
    return 0;
}
