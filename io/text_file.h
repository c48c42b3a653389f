// Line reading for the small text formats (PGM headers, the matrix file, the configuration):
// C files read byte by byte, lines of any length, line feed included.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace zembrok {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads one line, line feed included, however long. False at the end of the file when not a
// single character could be read.
bool read_line(std::FILE* f, std::string& line);

}  // namespace zembrok
