// Fuzz target: the fundamental matrix reader on arbitrary file contents.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "io/fmatrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string& path = scratch_path("input.fm");
    write_file(path, data, size);

    // A sentinel that no single-precision number widens to, to see which entries were written.
    const double sentinel = 0.1;
    zembrok::FundamentalMatrix F;
    for (auto& row : F) row.fill(sentinel);
    int8_t status = zembrok::read_fundamental_matrix(path, F);
    check(status == 0 || status == -1, "status other than 0 or -1");

    // Rows are stored whole and in order, so the written rows are a prefix.
    int rows = 0;
    for (int r = 0; r < 3; ++r) {
        int written = 0;
        for (int c = 0; c < 3; ++c) {
            bool is_sentinel = std::memcmp(&F[r][c], &sentinel, sizeof sentinel) == 0;
            if (!is_sentinel) ++written;
            if (!is_sentinel) {
                // Every stored value is a widened float.
                double v = F[r][c];
                check(std::isnan(v) || static_cast<double>(static_cast<float>(v)) == v,
                      "stored value is not single precision");
            }
        }
        check(written == 0 || written == 3, "row stored in part");
        if (written) {
            check(rows == r, "row stored after a missing one");
            rows = r + 1;
        }
    }
    if (status == 0) check(rows == 3, "success without three rows");
    return 0;
}
