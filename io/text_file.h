// Reading of input files with bounded memory and time, so that an endless input (a device, a
// pipe that never ends a line) costs no more than a stated limit:
// - read_line: lines of the small text formats (PGM headers, .fm files, the configuration),
//   C files read byte by byte, line feed included, up to a length limit;
// - read_up_to: the first bytes of a file, block by block;
// - ByteInput: a C file read in 64 KiB blocks for the matrix and match readers: lines up to a
//   length limit, lines skipped without being stored (so a line of any length costs no
//   memory), and raw bytes, all sequential, so that pipes work too.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

struct ByteInput {
    std::FILE* file = nullptr;  // not owned
    std::vector<char> block;
    size_t begin = 0;  // the unread part of block is [begin, end)
    size_t end = 0;
    bool at_end = false;    // the file has no more bytes
    int error_number = 0;   // errno of a failed read, 0 when none failed
    uint64_t consumed = 0;  // bytes handed out or skipped so far
};

// Prepares in to read f from its current position.
void start_input(ByteInput& in, std::FILE* f);
// One line without its line feed (a carriage return before it stays). too_long: more than
// max_length bytes without a line feed; line is then empty and the rest of it unread.
LineStatus next_line(ByteInput& in, std::string& line, size_t max_length = MAX_LINE_LENGTH);
// Skips one line, line feed included; false when nothing was left to skip.
bool skip_line(ByteInput& in);
// Copies up to n (at most 64 KiB) of the next bytes to out without consuming them; returns
// how many there were (fewer only at the end of the file).
size_t peek_bytes(ByteInput& in, void* out, size_t n);
// Copies the next n bytes to out; false (fewer copied) when the file ends first.
bool read_bytes(ByteInput& in, void* out, size_t n);
// Skips the next n bytes, seeking when the file allows it; false when the file ends first
// (a seek past the end of a regular file is found by the next read).
bool skip_bytes(ByteInput& in, uint64_t n);

}  // namespace zembrok
