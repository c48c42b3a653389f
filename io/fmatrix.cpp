// Fundamental matrix text file: comment lines begin with '/', the first three other lines
// each begin with three numbers, read in single precision and widened, the rows of F in order.
#include "io/fmatrix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "io/text_file.h"

namespace zembrok {
namespace {

// Three numbers as "%f %f %f" reads them (each after optional white space), each converted to
// float. Entries that are not finite count as unreadable.
bool scan_row(const std::string& line, float (&row)[3]) {
    const char* p = line.c_str();
    for (float& value : row) {
        char* end = nullptr;
        value = std::strtof(p, &end);
        if (end == p || !std::isfinite(value)) return false;
        p = end;
    }
    return true;
}

}  // namespace

int8_t read_fundamental_matrix(const std::string& name, FundamentalMatrix& F) {
    File file(std::fopen(name.c_str(), "rb"));
    if (!file) return -1;

    int rows = 0;
    std::string line;
    while (rows < 3 && read_line(file.get(), line)) {
        if (line[0] == '/') continue;
        float row[3];
        if (!scan_row(line, row)) return -1;
        for (int c = 0; c < 3; ++c) F[rows][c] = static_cast<double>(row[c]);
        ++rows;
    }
    return rows == 3 ? 0 : -1;
}

}  // namespace zembrok
