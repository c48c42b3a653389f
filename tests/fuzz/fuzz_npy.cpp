// Fuzz target: the .npy reader on arbitrary bytes (any shape and type, with a value limit),
// and the 3 x 3 matrix form on the same bytes.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "io/matrix_source.h"
#include "io/npy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    constexpr uint64_t LIMIT = 1 << 16;

    zembrok::NpyArray array;
    std::string error;
    const bool ok = zembrok::read_npy(bytes, LIMIT, array, error);
    if (ok) {
        const zembrok::NpyHeader& h = array.header;
        check(h.numeric, "non-numeric array read");
        check(h.count <= LIMIT, "more values than the limit");
        check(array.values.size() == h.count, "values and count differ");
        // Starting from 1 gives an empty shape a count of one value, and a zero dimension brings
        // the count to 0.
        uint64_t product = 1;
        for (uint64_t d : h.shape) product *= d;
        check(product == h.count, "count is not the product of the shape");
        // The offset is tested first, since size - h.data_offset is unsigned and would wrap to a
        // huge number if the offset lay past the end.
        check(h.data_offset <= size && size - h.data_offset >= h.data_bytes,
              "values read past the end");
        check(h.data_bytes == h.count * h.item_bytes, "data bytes");
    } else {
        check(!error.empty(), "refused without a reason");
    }

    const zembrok::MatrixFromFile m = zembrok::matrix_from_npy(bytes);
    check(m.ok == m.found.empty(), "found set when ok, or missing when not");
    if (m.ok) {
        // The limit of 65536 values is far above the nine of a matrix, so it cannot be why
        // read_npy refused bytes that the matrix form accepts.
        check(ok, "matrix read where the array was refused");
        // This has to come before the loop: check aborts on failure, which keeps array.values[k]
        // in range for k up to 8.
        check(array.values.size() == 9, "matrix from an array that is not 3 x 3");
        for (int k = 0; k < 9; ++k) {
            check(std::isfinite(m.F[k / 3][k % 3]), "matrix entry not finite");
            // The flat values are taken row by row: k = 5 compares row 5 / 3 = 1, column 5 % 3 = 2
            // with array.values[5].
            check(m.F[k / 3][k % 3] == array.values[k], "matrix differs from the array");
        }
    }
    return 0;
}
