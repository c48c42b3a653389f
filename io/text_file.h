// Line reading for the small text formats (PGM headers, the matrix files, the configuration):
// C files read byte by byte, line feed included, up to a length limit, so that an endless
// input (a device, a pipe that never ends a line) costs bounded memory and time.
#pragma once

#include <algorithm>
#include <cerrno>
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

// Reads from f onto the end of bytes (a std::string or std::vector<uint8_t>) until it holds
// target bytes or the file ends, block by block, so that no more is allocated than arrives.
// Returns false when the file ended; error is then errno of a failed read, or 0.
template <class Bytes>
bool read_up_to(std::FILE* f, Bytes& bytes, size_t target, int& error,
                size_t block = size_t{1} << 20) {
    error = 0;
    while (bytes.size() < target) {
        const size_t old = bytes.size();
        const size_t want = std::min(target - old, block);
        bytes.resize(old + want);
        const size_t got = std::fread(&bytes[old], 1, want, f);
        bytes.resize(old + got);
        if (got < want) {
            if (std::ferror(f)) error = errno != 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

}  // namespace zembrok
