// Line reading for the small text formats (PGM headers, the matrix files, the configuration):
// C files read byte by byte, line feed included, up to a length limit, so that an endless
// input (a device, a pipe that never ends a line) costs bounded memory and time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace zembrok {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The longest line any text format of the program reads: 1 MiB.
constexpr size_t MAX_LINE_LENGTH = size_t{1} << 20;

enum class LineStatus {
    ok,           // a line, line feed included when the file has one
    end_of_file,  // not a single character could be read
    too_long,     // more than max_length characters without a line feed: nothing stored
};

// Reads one line, line feed included. A line that would exceed max_length characters (the
// line feed not counted) stops the reading with too_long; line is then empty.
LineStatus read_line(std::FILE* f, std::string& line, size_t max_length = MAX_LINE_LENGTH);

}  // namespace zembrok
