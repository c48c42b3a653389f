/*
 * Reads lines and raw bytes from C files through bounded buffers. read_line takes single
 * characters straight from the file, while the ByteInput functions share one block: fill reloads
 * it once the unread part is empty, and the line, read and skip functions advance begin and
 * consumed together. start_input has to come first, since it gives the block its size. Because the
 * block reads ahead, the file's own position can be past what has been handed out.
 */
#include "io/text_file.h"

#include <cstring>

namespace zembrok {
namespace {

constexpr size_t BLOCK_BYTES = size_t{64} << 10;

// Refills the block when it is used up; false at the end of the file.
bool fill(ByteInput& in) {
    if (in.begin < in.end) return true;
    if (in.at_end) return false;
    in.begin = 0;
    in.end = std::fread(in.block.data(), 1, in.block.size(), in.file);
    if (in.end == 0) {
        // The end is remembered, so later calls return false without reading again.
        in.at_end = true;
        if (std::ferror(in.file)) in.error_number = errno ? errno : EIO;
        return false;
    }
    return true;
}

}  // namespace

LineStatus read_line(std::FILE* f, std::string& line, size_t max_length) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF) {
        // The feed is tested before the length, so a line of exactly max_length characters plus
        // its feed is accepted.
        if (ch == '\n') {
            line.push_back('\n');
            return LineStatus::ok;
        }
        if (line.size() >= max_length) {
            line.clear();
            return LineStatus::too_long;
        }
        line.push_back(static_cast<char>(ch));
    }
    return line.empty() ? LineStatus::end_of_file : LineStatus::ok;
}

void start_input(ByteInput& in, std::FILE* f) {
    in.file = f;
    in.block.resize(BLOCK_BYTES);
    in.begin = in.end = 0;
    in.at_end = false;
    in.error_number = 0;
    in.consumed = 0;
}

namespace {

// The next line of in, without its line feed, into *line (at most max_length bytes), or
// passed over whatever its length when line is null.
LineStatus scan_line(ByteInput& in, std::string* line, size_t max_length) {
    if (line != nullptr) line->clear();
    bool any = false;
    while (fill(in)) {
        // Tells an empty line from the end: a lone line feed returns ok with line empty, while no
        // bytes at all returns end_of_file.
        any = true;
        const char* start = in.block.data() + in.begin;
        const size_t available = in.end - in.begin;
        const void* feed = std::memchr(start, '\n', available);
        const size_t take =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) : available;
        if (line != nullptr) {
            // Checked before begin moves, so this block's part of the line stays unread; parts
            // taken from earlier blocks are already consumed.
            if (line->size() + take > max_length) {
                line->clear();
                return LineStatus::too_long;
            }
            line->append(start, take);
        }
        const size_t passed = take + (feed ? 1 : 0);
        in.begin += passed;
        in.consumed += passed;
        if (feed) return LineStatus::ok;
    }
    return any ? LineStatus::ok : LineStatus::end_of_file;
}

}  // namespace

LineStatus next_line(ByteInput& in, std::string& line, size_t max_length) {
    return scan_line(in, &line, max_length);
}

bool skip_line(ByteInput& in) {
    return scan_line(in, nullptr, 0) != LineStatus::end_of_file;
}

size_t peek_bytes(ByteInput& in, void* out, size_t n) {
    n = std::min(n, in.block.size());
    if (in.end - in.begin < n) {
        // The unread tail moves to the front to make room for n bytes: with begin 65530, end 65536
        // and n 8, 6 bytes move and reading continues at offset 6. consumed stays as it is, since
        // nothing is handed out.
        std::memmove(in.block.data(), in.block.data() + in.begin, in.end - in.begin);
        in.end -= in.begin;
        in.begin = 0;
        while (in.end < n && !in.at_end) {
            const size_t got =
                std::fread(in.block.data() + in.end, 1, in.block.size() - in.end, in.file);
            if (got == 0) {
                in.at_end = true;
                if (std::ferror(in.file)) in.error_number = errno ? errno : EIO;
            }
            in.end += got;
        }
    }
    const size_t have = std::min(n, in.end - in.begin);
    std::memcpy(out, in.block.data() + in.begin, have);
    return have;
}

bool read_bytes(ByteInput& in, void* out, size_t n) {
    char* to = static_cast<char*>(out);
    while (n > 0) {
        if (!fill(in)) return false;
        const size_t take = std::min(n, in.end - in.begin);
        std::memcpy(to, in.block.data() + in.begin, take);
        in.begin += take;
        in.consumed += take;
        to += take;
        n -= take;
    }
    return true;
}

bool skip_bytes(ByteInput& in, uint64_t n) {
    const size_t buffered = in.end - in.begin;
    if (n <= buffered) {
        in.begin += static_cast<size_t>(n);
        in.consumed += n;
        return true;
    }
    in.begin = in.end;
    in.consumed += buffered;
    // The file already stands at the end of the block, so only the rest is sought: with 100 bytes
    // buffered, skipping 1000 seeks 900.
    n -= buffered;
    if (in.at_end) return false;
    // Seek when the file allows it (regular files); otherwise read and drop.
    if (n <= static_cast<uint64_t>(INT64_MAX) &&
        fseeko(in.file, static_cast<off_t>(n), SEEK_CUR) == 0) {
        in.consumed += n;
        return true;
    }
    // A pipe cannot seek and ends up here, where the end of the file is noticed at once.
    while (n > 0) {
        if (!fill(in)) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, in.end - in.begin));
        in.begin += take;
        in.consumed += take;
        n -= take;
    }
    return true;
}

}  // namespace zembrok
