// Fuzz target: the FileStorage reader (YAML, XML, JSON) on arbitrary bytes.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "io/filestorage.h"

namespace {

// Messages are single lines of printable text: no control bytes, whatever the input held.
bool printable_line(const std::string& s) {
    // Taking each byte as unsigned char lets 0x80 and above pass, so UTF-8 text counts as
    // printable; as a signed char such a byte would be negative and fall below 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool looks = zembrok::looks_like_filestorage(bytes);
    // The file name holds an escape byte (0x1B), so a message that repeats the name unchanged
    // fails printable_line whatever the input is.
    const zembrok::MatrixFromFile m = zembrok::matrix_from_filestorage(bytes, "in\x1b.yml");

    // This holds one way only: bytes may look like FileStorage and still be refused. The form, by
    // contrast, must be set exactly when they look like it, refusal or not.
    check(!m.ok || looks, "a matrix from bytes that do not look like FileStorage");
    check(looks == !m.form.empty(), "form given without FileStorage, or missing with it");
    check(printable_line(m.found) && printable_line(m.conversion), "control bytes in a message");
    for (const std::string& note : m.notes) check(printable_line(note), "control bytes in a note");
    if (m.ok) {
        check(m.found.empty(), "found text on success");
        check(!m.conversion.empty(), "success without a conversion");
        bool nonzero = false;
        for (const auto& row : m.F)
            for (double v : row) {
                check(std::isfinite(v), "a matrix entry that is not finite");
                // Negative zero equals 0.0 here, so a matrix of mixed zeros still counts as
                // all-zero.
                nonzero = nonzero || v != 0.0;
            }
        check(nonzero, "an all-zero matrix accepted");
    } else {
        check(!m.found.empty(), "a refusal without found text");
        check(m.notes.empty(), "notes on a refusal");
    }
    return 0;
}
