// Fuzz target: the matrix forms read from a file's contents. The plain-text form on its own;
// the .fm reading of contents in memory against the file reading (the same results, bit for
// bit); and the whole dispatcher on the same file.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "io/fmatrix.h"
#include "io/matrix_source.h"
#include "io/matrix_text.h"

namespace {

bool finite(const zembrok::FundamentalMatrix& F) {
    for (const auto& row : F)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

bool starts_with(const std::string& s, const char* prefix) {
    // compare shortens the range to the length of s, so a string shorter than the prefix gives
    // false and does not throw.
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const zembrok::MatrixFromFile text = zembrok::matrix_from_text(bytes, "input");
    check(text.ok == text.found.empty(), "found text set when ok, or missing when not");
    if (text.ok) check(finite(text.F), "plain text gave an entry that is not finite");
    // The empty braces give nine zeros, so a refusal may not leave even one parsed entry behind.
    if (!text.ok) check(text.F == zembrok::FundamentalMatrix{}, "refused text left entries");

    const std::string& path = scratch_path("input");
    write_file(path, data, size);
    zembrok::FundamentalMatrix from_file, from_text;
    // Both matrices start from the same filler, so entries that neither reader writes stay equal,
    // while an entry written by only one of them shows up unless it holds that same value.
    for (auto& row : from_file) row.fill(0.1);
    from_text = from_file;
    // Starting at -1 exposes a reader that never sets the line: on success the first check on it
    // below fails, on failure the second one does.
    int line = -1;
    const int8_t a = zembrok::read_fundamental_matrix(path, from_file);
    const int8_t b = zembrok::read_fundamental_matrix_text(bytes, from_text, line);
    check(a == b, ".fm status differs between file and memory");
    // Comparing bytes accepts equal NaN patterns, which == would reject, and tells 0.0 from -0.0,
    // which == would not.
    check(std::memcmp(&from_file, &from_text, sizeof from_file) == 0,
          ".fm entries differ between file and memory");
    check((a == 0) == (line == 0), "failed line given on success or missing on failure");
    check(line >= 0, "negative failed line");

    const zembrok::MatrixReading m = zembrok::read_matrix_source(path, "a.png", "b.png");
    if (m.ok) {
        check(starts_with(m.message, "matrix: F from "), "success message");
        check(finite(m.F), "accepted matrix with an entry that is not finite");
        // Together with the last check of the refusal branch, this means that a status of 0 from
        // the .fm reader obliges the dispatcher to accept, with exactly those entries. The
        // comparison by value is enough because m.F was just found finite.
        if (a == 0) check(m.F == from_file, ".fm read first, yet another matrix came out");
    } else {
        check(starts_with(m.message, "Error: Reading fundamental matrix line "), "error message");
        check(m.F == zembrok::FundamentalMatrix{}, "refused matrix left entries");
        check(a != 0, ".fm read yet refused");
    }
    check(m.message.find('\n') == std::string::npos, "line feed in the message");
    return 0;
}
