// Fundamental matrix text file: comment lines begin with '/', the first three other lines
// each begin with three numbers, read in single precision and widened, the rows of F in order.
#include "io/fmatrix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The reading itself, over lines as read_line gives them (line feed included), so that the
// file and the in-memory forms cannot drift apart.
template <class NextLine>
int8_t read_rows(NextLine next, FundamentalMatrix& F, int& failed_line) {
    int rows = 0;
    int number = 0;
    std::string line;
    while (rows < 3) {
        const LineStatus status = next(line);
        ++number;
        if (status == LineStatus::too_long) break;
        if (status == LineStatus::end_of_file) break;
        if (line[0] == '/') continue;
        float row[3];
        if (!scan_row(line, row)) break;
        for (int c = 0; c < 3; ++c) F[rows][c] = static_cast<double>(row[c]);
        ++rows;
    }
    failed_line = rows == 3 ? 0 : number;
    return rows == 3 ? 0 : -1;
}

}  // namespace

int8_t read_fundamental_matrix(const std::string& name, FundamentalMatrix& F) {
    File file(std::fopen(name.c_str(), "rb"));
    if (!file) return -1;
    int failed_line = 0;
    return read_rows([&](std::string& line) { return read_line(file.get(), line); }, F,
                     failed_line);
}

int8_t read_fundamental_matrix_text(const std::string& bytes, FundamentalMatrix& F,
                                    int& failed_line) {
    size_t pos = 0;
    // read_line's rules on a string: at most MAX_LINE_LENGTH bytes before the line feed.
    const auto next = [&](std::string& line) {
        line.clear();
        if (pos >= bytes.size()) return LineStatus::end_of_file;
        const void* feed = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
        const size_t length =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - bytes.data()) - pos
                 : bytes.size() - pos;
        if (length > MAX_LINE_LENGTH) {
            pos = bytes.size();
            return LineStatus::too_long;
        }
        line.assign(bytes, pos, feed ? length + 1 : length);
        pos += feed ? length + 1 : length;
        return LineStatus::ok;
    };
    return read_rows(next, F, failed_line);
}

}  // namespace zembrok
