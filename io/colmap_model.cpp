#include "io/colmap_model.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io/matrix_text.h"
#include "io/parallel.h"
#include "io/text.h"
#include "io/text_file.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// --- a buffered reader for both forms: raw bytes, whole lines and the words of a line ---

constexpr size_t LONGEST_WORD = 100;
// The extra 64 KiB let take_line hold more than MAX_LINE_LENGTH bytes of one line and so tell a
// line that is too long from one that is not fully read yet. Without them its scan could never
// pass the limit.
constexpr size_t BUFFER_BYTES = MAX_LINE_LENGTH + (size_t{64} << 10);

// The unread bytes are those from pos up to end. fill moves them to the front of the buffer, so a
// pointer or string_view into it is good only until the next call that may fill. at_end is set
// after a read error too; error_number tells the two apart.
struct Reader {
    File file;
    std::string part;  // "images.bin"
    // Stays at the maximum unless fstat reports a regular file, so an unknown size makes
    // bytes_left huge instead of zero.
    uint64_t size = UINT64_MAX;
    std::vector<char> buffer;
    size_t pos = 0, end = 0;
    bool at_end = false;
    int error_number = 0;
    uint64_t consumed = 0;  // bytes before buffer[pos]
};

std::string whose(const std::string& part) {
    return "a COLMAP model whose " + part;
}

bool open_reader(const std::string& folder, const std::string& part, Reader& r,
                 std::string& error) {
    r.part = part;
    const std::string path = folder + "/" + part;
    r.file.reset(std::fopen(path.c_str(), "rb"));
    if (!r.file) {
        error = whose(part) + " cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st;
    if (fstat(fileno(r.file.get()), &st) == 0 && S_ISREG(st.st_mode))
        r.size = static_cast<uint64_t>(st.st_size);
    r.buffer.resize(BUFFER_BYTES);
    return true;
}

// At least n (<= BUFFER_BYTES) bytes buffered from pos on, unless the file ends first.
bool fill(Reader& r, size_t n) {
    if (r.end - r.pos >= n) return true;
    // Only the unread bytes are kept: with pos 90 and end 100, ten bytes move to the front and the
    // rest of the buffer becomes free.
    std::memmove(r.buffer.data(), r.buffer.data() + r.pos, r.end - r.pos);
    r.end -= r.pos;
    r.pos = 0;
    // fread is asked for all the free room, so n is a minimum and not an exact amount. An n above
    // the buffer size would leave no room, make fread return 0 and pass for the end of the file.
    while (r.end < n && !r.at_end) {
        const size_t got =
            std::fread(r.buffer.data() + r.end, 1, r.buffer.size() - r.end, r.file.get());
        if (got == 0) {
            r.at_end = true;
            // read_failed takes a zero error_number for "no error", so EIO stands in when errno
            // holds nothing.
            if (std::ferror(r.file.get())) r.error_number = errno != 0 ? errno : EIO;
        }
        r.end += got;
    }
    return r.end - r.pos >= n;
}

void advance(Reader& r, size_t n) {
    r.pos += n;
    r.consumed += n;
}

// The min keeps the difference from wrapping if the file grew after its size was taken and more
// bytes were consumed than size says.
uint64_t bytes_left(const Reader& r) {
    return r.size - std::min(r.size, r.consumed);
}

// All or nothing: when the file ends too early, nothing is copied or consumed.
inline bool take(Reader& r, void* out, size_t n) {
    if (r.end - r.pos < n && !fill(r, n)) return false;
    std::memcpy(out, r.buffer.data() + r.pos, n);
    advance(r, n);
    return true;
}

// Builds the value from its highest byte down, so the result does not depend on the byte order of
// the machine: the bytes 01 02 00 00 give 0x0201, which is 513. A double gets its bits by memcpy,
// since a cast would convert the integer's value instead.
template <class T>
inline bool take_le(Reader& r, T& v) {
    unsigned char b[sizeof(T)];
    if (!take(r, b, sizeof b)) return false;
    uint64_t u = 0;
    for (size_t i = sizeof b; i-- > 0;) u = u << 8 | b[i];
    if constexpr (std::is_same_v<T, double>) {
        std::memcpy(&v, &u, sizeof v);
    } else {
        v = static_cast<T>(u);
    }
    return true;
}

// One line without its line feed; too_long past MAX_LINE_LENGTH bytes.
LineStatus take_line(Reader& r, std::string_view& line) {
    // Bytes already searched for a line feed, so that a long line is not searched from its start
    // again after each fill.
    size_t scanned = 0;
    for (;;) {
        // Taken anew in each round, because fill may have moved the bytes.
        const char* from = r.buffer.data() + r.pos;
        const void* feed = std::memchr(from + scanned, '\n', r.end - r.pos - scanned);
        if (feed) {
            const size_t n = static_cast<size_t>(static_cast<const char*>(feed) - from);
            line = std::string_view(from, n);
            advance(r, n + 1);
            return LineStatus::ok;
        }
        scanned = r.end - r.pos;
        if (scanned > MAX_LINE_LENGTH) return LineStatus::too_long;
        if (r.at_end) {
            if (scanned == 0) return LineStatus::end_of_file;
            // A last line without a line feed still counts as a line.
            line = std::string_view(from, scanned);
            advance(r, scanned);
            return LineStatus::ok;
        }
        // Asks for more than is buffered, so each round either gains bytes or sets at_end, and the
        // loop comes to an end.
        fill(r, std::min(BUFFER_BYTES, scanned + (size_t{64} << 10)));
    }
}

// Blanks, and the carriage return of files written on Windows.
bool is_blank_or_cr(char c) {
    return is_blank(c) || c == '\r';
}

enum class Word { word, line_end, too_long };

// The next word of the current line; line_end consumes the line feed (or meets the end of
// the file). The word stays valid until the next call.
Word take_word(Reader& r, std::string_view& word) {
    for (;;) {
        // A read error looks like the end of the line here as well; only error_number tells it
        // apart.
        if (r.pos == r.end && !fill(r, 1)) return Word::line_end;
        const char c = r.buffer[r.pos];
        if (c == '\n') {
            advance(r, 1);
            return Word::line_end;
        }
        if (!is_blank_or_cr(c)) break;
        advance(r, 1);
    }
    // One byte more than the longest word, so that a word of 100 bytes can be told from one of
    // 101. The result is ignored because fewer bytes may be left near the end of the file.
    fill(r, LONGEST_WORD + 1);
    const char* from = r.buffer.data() + r.pos;
    const size_t limit = std::min(r.end - r.pos, LONGEST_WORD + 1);
    size_t n = 0;
    while (n < limit && !is_blank_or_cr(from[n]) && from[n] != '\n') ++n;
    if (n > LONGEST_WORD) return Word::too_long;
    word = std::string_view(from, n);
    // The character after the word stays unread: a line feed there is what makes the next call
    // return line_end.
    advance(r, n);
    return Word::word;
}

// Copes with a line of any length, since it drops one buffer's worth after another instead of
// gathering the line.
void skip_rest_of_line(Reader& r) {
    for (;;) {
        if (r.pos == r.end && !fill(r, 1)) return;
        const char* from = r.buffer.data() + r.pos;
        const void* feed = std::memchr(from, '\n', r.end - r.pos);
        if (feed) {
            advance(r, static_cast<size_t>(static_cast<const char*>(feed) - from) + 1);
            return;
        }
        advance(r, r.end - r.pos);
    }
}

// Skips comment lines and empty lines; false at the end of the file.
bool at_record(Reader& r) {
    // When this returns true nothing of the record itself is consumed. Blanks may still stand
    // before it, which take_word skips.
    for (;;) {
        if (!fill(r, 1)) return false;
        const char c = r.buffer[r.pos];
        if (c == '#') {
            skip_rest_of_line(r);
        } else if (c == '\n') {
            advance(r, 1);
        } else if (is_blank_or_cr(c)) {
            // A line of blanks is empty; blanks before a record are skipped with it.
            size_t n = 0;
            // Looks ahead so that a usual run of blanks is judged in one go. A run that reaches
            // the end of the buffered bytes is dropped and the loop looks again; as c is a blank,
            // n is at least 1 and the position moves on.
            fill(r, LONGEST_WORD);
            while (r.pos + n < r.end && is_blank_or_cr(r.buffer[r.pos + n])) ++n;
            if (r.pos + n < r.end && r.buffer[r.pos + n] != '\n' && r.buffer[r.pos + n] != '#')
                return true;
            advance(r, n);
        } else {
            return true;
        }
    }
}

// The whole word has to be used up, so "1.5x" fails. from_chars accepts "inf" and "nan", which is
// why isfinite is asked as well.
bool parse_number(std::string_view w, double& v) {
    const auto res = std::from_chars(w.data(), w.data() + w.size(), v);
    return res.ec == std::errc() && res.ptr == w.data() + w.size() && std::isfinite(v);
}

// An unsigned T refuses a leading minus, while the int64_t used for the point id of a 2D point
// takes -1. A value too large for T fails instead of wrapping.
template <class T>
bool parse_integer(std::string_view w, T& v) {
    const auto res = std::from_chars(w.data(), w.data() + w.size(), v);
    return res.ec == std::errc() && res.ptr == w.data() + w.size();
}

struct Loading {
    ColmapModel& model;
    std::string& error;
    uint64_t dropped_tracks = 0;     // track elements that name no such 2D point
    uint64_t repeated_elements = 0;  // track elements listed twice in their track
    uint64_t second_sightings = 0;   // 2D points whose image another 2D point of the track has
    uint64_t unknown_points = 0;     // 2D points whose 3D point is not in the model
    uint64_t unlisted_points = 0;    // 2D points their 3D point's track does not list
    uint64_t seeing_points = 0;      // 2D points that name a 3D point of the model
};

// Returns false so that a caller can report and give up in one statement.
bool fail(Loading& l, const std::string& what) {
    l.error = what;
    return false;
}

// True means that a read error was reported and the caller has to stop. fail returns false, hence
// the negation.
bool read_failed(Loading& l, const Reader& r) {
    if (r.error_number == 0) return false;
    return !fail(l, whose(r.part) + " cannot be read (" + std::strerror(r.error_number) + ")");
}

// Returns false on both paths. A read error goes first, because it leaves a record incomplete too
// and is the real cause. i counts from 0 but is shown from 1, so i = 2 with a count of 10 reads "3
// of 10".
bool cut_short(Loading& l, const Reader& r, const char* what, uint64_t i, uint64_t count) {
    if (read_failed(l, r)) return false;
    return fail(l, whose(r.part) + " is cut short (" + what + " " + std::to_string(i + 1) + " of " +
                       std::to_string(count) + ")");
}

std::string at_line(const Reader& r, uint64_t line) {
    return whose(r.part) + " line " + std::to_string(line);
}

// The next line of a text part, numbered; false at the end of the part, or with failed set
// after a line longer than 1 MiB.
bool next_text_line(Loading& l, Reader& r, uint64_t& number, std::string_view& line, bool& failed) {
    const LineStatus status = take_line(r, line);
    ++number;
    failed = status == LineStatus::too_long;
    if (failed) fail(l, at_line(r, number) + " is longer than 1 MiB");
    return status == LineStatus::ok;
}

// --- binary parts: read in large windows (a regular file by several threads at once), the
// bounds of the records of a window found in one pass, the records parsed on every core ---

constexpr size_t WINDOW_BYTES = size_t{8} << 20;
constexpr size_t READ_SLICE = size_t{1} << 20;  // what one thread reads of a window
constexpr size_t POINT_BLOCK = 8192;            // points, or 2D points, parsed by one task
// A point: id, xyz, rgb, error, track length (then 8 bytes a track element). An image: id,
// pose and camera id, then the name, its NUL and the point count (then 24 bytes a 2D point).
constexpr uint64_t POINT_FIXED = 8 + 24 + 3 + 8 + 8;
constexpr size_t IMAGE_HEAD = 4 + 56 + 4;
constexpr uint64_t IMAGE_FIXED = IMAGE_HEAD + 1 + 8;

struct Window {
    ModelArray<char> bytes;
    size_t begin = 0, end = 0;  // bytes[begin, end) hold the file from offset on
    uint64_t offset = 0;
    const char* data() const { return bytes.data() + begin; }
    size_t size() const { return end - begin; }
};

// The window at the start of another part (its bytes kept for reuse).
void restart(Window& w) {
    w.begin = w.end = 0;
    w.offset = 0;
}

inline uint64_t little_endian_at(const char* p, size_t n) {
    uint64_t u = 0;
    for (size_t i = n; i-- > 0;) u = u << 8 | static_cast<unsigned char>(p[i]);
    return u;
}

inline double double_at(const char* p) {
    const uint64_t u = little_endian_at(p, 8);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Appends up to n bytes at the file's position end: threads each a slice for a regular file,
// else one read after another. Returns how many were read before the first that failed.
size_t read_at(Reader& r, char* into, uint64_t end, size_t n) {
    if (r.size == UINT64_MAX) {
        size_t got = 0;
        while (got < n) {
            const size_t k = std::fread(into + got, 1, n - got, r.file.get());
            if (k == 0) {
                if (std::ferror(r.file.get())) r.error_number = errno != 0 ? errno : EIO;
                break;
            }
            got += k;
        }
        return got;
    }
    const int fd = fileno(r.file.get());
    const size_t slices = (n + READ_SLICE - 1) / READ_SLICE;
    std::vector<size_t> got(slices, 0);
    std::vector<int> errors(slices, 0);
    for_each_in_parallel(slices, workers_for(slices, 0), [&](size_t s, unsigned) {
        const size_t from = s * READ_SLICE, length = std::min(READ_SLICE, n - from);
        while (got[s] < length) {
            const ssize_t k = pread(fd, into + from + got[s], length - got[s],
                                    static_cast<off_t>(end + from + got[s]));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                if (k < 0) errors[s] = errno != 0 ? errno : EIO;
                break;
            }
            got[s] += static_cast<size_t>(k);
        }
    });
    size_t total = 0;
    for (size_t s = 0; s < slices; ++s) {
        total += got[s];
        if (got[s] < std::min(READ_SLICE, n - s * READ_SLICE)) {
            if (errors[s] != 0) r.error_number = errors[s];
            break;
        }
    }
    return total;
}

// The window holds the file from `from` (within or just past what it holds) on: at least
// least bytes unless the file ends or fails first (then false), and WINDOW_BYTES when the file
// has them, unless it holds half of that already. A file of unknown size grows the window
// only as its bytes come.
bool fill_window(Reader& r, Window& w, uint64_t from, size_t least) {
    w.begin += static_cast<size_t>(from - w.offset);
    w.offset = from;
    const size_t wanted = std::max(least, WINDOW_BYTES);
    if (w.size() >= least && w.size() >= WINDOW_BYTES / 2) return true;
    if (w.begin > 0) {
        if (w.size() > 0) std::memmove(w.bytes.data(), w.data(), w.size());
        w.end -= w.begin;
        w.begin = 0;
    }
    while (w.end < wanted) {
        const uint64_t at = w.offset + w.end;
        size_t room = wanted - w.end;
        if (r.size != UINT64_MAX) {
            room = static_cast<size_t>(std::min<uint64_t>(room, r.size - std::min(r.size, at)));
        } else {
            room = std::min(room, WINDOW_BYTES);
        }
        if (room == 0) break;
        if (w.bytes.size() < w.end + room) w.bytes.resize(w.end + room);
        const size_t got = read_at(r, w.bytes.data() + w.end, at, room);
        w.end += got;
        if (got < room) break;
    }
    return w.size() >= least;
}

// --- ids to indices ---

// Indices of records sorted by id: a table when the ids are dense, else a binary search.
struct IdIndex {
    uint64_t base = 0;
    ModelArray<int32_t> table;
    bool dense = false;
};

template <class Records>
void build_index(const Records& sorted, IdIndex& index) {
    index = IdIndex{};
    if (sorted.empty()) return;
    const uint64_t lo = sorted.front().id;
    const uint64_t span = sorted.back().id - lo;
    if (span >= 4 * static_cast<uint64_t>(sorted.size()) + 1024) return;
    index.dense = true;
    index.base = lo;
    index.table.resize(static_cast<size_t>(span) + 1);
    constexpr size_t BLOCK = size_t{1} << 16;
    for_each_block_in_parallel(
        index.table.size(), BLOCK, 0, [&](size_t begin, size_t end, unsigned) {
            std::fill(index.table.begin() + static_cast<std::ptrdiff_t>(begin),
                      index.table.begin() + static_cast<std::ptrdiff_t>(end), -1);
        });
    for_each_block_in_parallel(sorted.size(), BLOCK, 0, [&](size_t begin, size_t end, unsigned) {
        for (size_t i = begin; i < end; ++i)
            index.table[static_cast<size_t>(sorted[i].id - lo)] = static_cast<int32_t>(i);
    });
}

template <class Records>
int64_t find_id(const Records& sorted, const IdIndex& index, uint64_t id) {
    using Record = typename Records::value_type;
    if (index.dense) {
        if (id < index.base || id - index.base >= index.table.size()) return -1;
        return index.table[static_cast<size_t>(id - index.base)];
    }
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), id,
                                     [](const Record& r, uint64_t v) { return r.id < v; });
    return it != sorted.end() && it->id == id ? it - sorted.begin() : -1;
}

// True when every id is greater than the one before: one pass in blocks on every core.
template <class Records>
bool strictly_increasing(const Records& records) {
    std::atomic<bool> increasing{true};
    for_each_block_in_parallel(records.size(), POINT_BLOCK * 8, 0,
                               [&](size_t begin, size_t end, unsigned) {
                                   for (size_t i = std::max<size_t>(begin, 1); i < end; ++i)
                                       if (!(records[i - 1].id < records[i].id)) {
                                           increasing.store(false, std::memory_order_relaxed);
                                           return;
                                       }
                               });
    return increasing.load();
}

template <class Records>
bool sort_by_id(Loading& l, Records& records, const char* what) {
    using Record = typename Records::value_type;
    if (strictly_increasing(records)) return true;
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return a.id < b.id; });
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].id == records[i - 1].id)
            return fail(l, "a COLMAP model with two " + std::string(what) + "s of id " +
                               std::to_string(records[i].id));
    return true;
}

// --- cameras ---

bool check_camera_params(Loading& l, const ModelCamera& c) {
    // Parameters from text have passed parse_number, but binary ones are raw bits that may be NaN
    // or infinite.
    for (int k = 0; k < c.model->params; ++k)
        if (!std::isfinite(c.params[k]))
            return fail(l, "a COLMAP model whose camera " + std::to_string(c.id) +
                               " has a parameter that is not a finite number");
    return true;
}

bool read_cameras_binary(Loading& l, Reader& r) {
    uint64_t count;
    if (!take_le(r, count)) return cut_short(l, r, "camera count", 0, 1);
    // 24 bytes of fields before the parameters, at least 3 parameters of 8 bytes.
    if (count > bytes_left(r) / 48) return cut_short(l, r, "camera", bytes_left(r) / 48, count);
    // The count was first held against the bytes left. With 100 bytes and a count of 10, only 100
    // / 48 = 2 cameras can fit, so camera 3 of 10 is reported as cut short and nothing is
    // reserved.
    l.model.cameras.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        ModelCamera c;
        uint32_t id, model_id;
        if (!take_le(r, id) || !take_le(r, model_id) || !take_le(r, c.width) ||
            !take_le(r, c.height))
            return cut_short(l, r, "camera", i, count);
        c.id = id;
        // Has to be found before the parameters are read, since the model alone tells how many of
        // them follow.
        c.model = colmap_camera_model(static_cast<int32_t>(model_id));
        if (!c.model)
            return fail(l, whose(r.part) + " has camera " + std::to_string(id) +
                               " with the model id " +
                               std::to_string(static_cast<int32_t>(model_id)) +
                               ", which zembrok does not know");
        for (int k = 0; k < c.model->params; ++k)
            if (!take_le(r, c.params[k])) return cut_short(l, r, "camera", i, count);
        if (!check_camera_params(l, c)) return false;
        l.model.cameras.push_back(c);
    }
    return !read_failed(l, r);
}

bool read_cameras_text(Loading& l, Reader& r) {
    std::string_view line;
    uint64_t number = 0;
    bool failed = false;
    while (next_text_line(l, r, number, line, failed)) {
        size_t i = 0;
        // One slot more than the longest valid line needs, so a line with too many parameters
        // fills the array and is reported as having "more".
        std::string_view w[4 + COLMAP_MOST_PARAMS + 1];
        size_t n = 0;
        while (n < std::size(w) && next_word(line, i, w[n], is_blank_or_cr)) ++n;
        if (n == 0 || w[0][0] == '#') continue;
        ModelCamera c;
        if (n < 4 || !parse_integer(w[0], c.id) || !parse_integer(w[2], c.width) ||
            !parse_integer(w[3], c.height))
            return fail(l, at_line(r, number) +
                               " is not a camera line CAMERA_ID MODEL WIDTH HEIGHT PARAMS[]");
        c.model = colmap_camera_model(std::string(w[1]));
        if (!c.model)
            return fail(l, at_line(r, number) + " has the camera model " + quoted_word(w[1]) +
                               ", which zembrok does not know");
        // n is at least 4 here, so the subtraction does not wrap, and an exact match means that
        // the loop below reads only words that were found.
        if (n - 4 != static_cast<size_t>(c.model->params))
            return fail(l, at_line(r, number) + " has " +
                               (n == std::size(w) ? "more" : std::to_string(n - 4)) +
                               " parameters where " + c.model->name + " has " +
                               std::to_string(c.model->params));
        for (int k = 0; k < c.model->params; ++k)
            if (!parse_number(w[4 + k], c.params[k]))
                return fail(l, at_line(r, number) + " has the parameter " + quoted_word(w[4 + k]) +
                                   ", which is not a finite number");
        l.model.cameras.push_back(c);
    }
    // next_text_line returns false at the end of the part, after a line that is too long and after
    // a read error; only the first of these is a success.
    return !failed && !read_failed(l, r);
}

// --- 3D points (tracks keep image ids until the images are read) ---

// The window at the start of a binary part, and its record count (what: "point"), which the
// bytes after it (after_count) must hold at fixed bytes a record at least.
bool start_binary_part(Loading& l, Reader& r, Window& w, const char* what, uint64_t fixed,
                       uint64_t& count, uint64_t& after_count) {
    restart(w);
    if (!fill_window(r, w, 0, 8))
        return cut_short(l, r, (what + std::string(" count")).c_str(), 0, 1);
    count = little_endian_at(w.data(), 8);
    after_count = r.size - std::min<uint64_t>(r.size, 8);
    if (count > after_count / fixed) return cut_short(l, r, what, after_count / fixed, count);
    return true;
}

bool read_points_binary(Loading& l, Reader& r, Window& w) {
    ColmapModel& m = l.model;
    uint64_t count, after_count;
    if (!start_binary_part(l, r, w, "point", POINT_FIXED, count, after_count)) return false;
    if (count > static_cast<uint64_t>(INT32_MAX))
        return fail(l, whose(r.part) + " has more than 2^31 points");
    m.points.resize(static_cast<size_t>(count));
    // Track elements take 8 bytes each: what is left after the fixed fields bounds them.
    if (r.size != UINT64_MAX)
        m.tracks.reserve(static_cast<size_t>((after_count - count * POINT_FIXED) / 8));
    uint64_t at = 8;  // where point i begins in the file
    size_t tracks = 0;
    // Where the tracks of the window's points begin, and where the last ends; the points
    // themselves are first written by the threads that parse them.
    std::vector<size_t> track_bounds;
    for (uint64_t i = 0; i < count;) {
        if (!fill_window(r, w, at, POINT_FIXED)) return cut_short(l, r, "point", i, count);
        // The points wholly in the window, found by their track lengths alone.
        const char* bytes = w.data();
        const uint64_t first = i;
        size_t pos = 0;
        uint64_t length = 0;
        track_bounds.assign(1, tracks);
        while (i < count && w.size() - pos >= POINT_FIXED) {
            length = little_endian_at(bytes + pos + POINT_FIXED - 8, 8);
            const uint64_t left = r.size - std::min(r.size, at + pos + POINT_FIXED);
            if (length > left / 8 || length > UINT32_MAX) return cut_short(l, r, "point", i, count);
            if ((w.size() - pos - POINT_FIXED) / 8 < length) break;
            tracks += static_cast<size_t>(length);
            track_bounds.push_back(tracks);
            pos += static_cast<size_t>(POINT_FIXED + 8 * length);
            ++i;
        }
        if (i == first) {
            // A point larger than the window: the window grows to hold it.
            if (!fill_window(r, w, at, static_cast<size_t>(POINT_FIXED + 8 * length)))
                return cut_short(l, r, "point", i, count);
            continue;
        }
        m.tracks.resize(tracks);
        // Point k begins after k fixed parts and the track elements of the points before it.
        const uint64_t window_at = w.offset;
        const size_t from = static_cast<size_t>(first);
        for_each_block_in_parallel(
            static_cast<size_t>(i - first), POINT_BLOCK, 0,
            [&](size_t begin, size_t end, unsigned) {
                for (size_t k = from + begin; k < from + end; ++k) {
                    ModelPoint& p = m.points[k];
                    p.first_track = track_bounds[k - from];
                    p.track_length =
                        static_cast<uint32_t>(track_bounds[k - from + 1] - p.first_track);
                    const char* b = bytes + (8 + k * POINT_FIXED + 8 * p.first_track - window_at);
                    p.id = little_endian_at(b, 8);
                    for (int c = 0; c < 3; ++c) p.xyz[c] = double_at(b + 8 + 8 * c);
                    const char* e = b + POINT_FIXED;
                    TrackElement* out = m.tracks.data() + p.first_track;
                    for (uint32_t t = 0; t < p.track_length; ++t, e += 8)
                        out[t] = TrackElement{static_cast<uint32_t>(little_endian_at(e, 4)),
                                              static_cast<uint32_t>(little_endian_at(e + 4, 4))};
                }
            });
        at = window_at + pos;
    }
    return !read_failed(l, r);
}

bool read_points_text(Loading& l, Reader& r) {
    ColmapModel& m = l.model;
    uint64_t number = 0;
    std::string_view w;
    while (at_record(r)) {
        ++number;
        const std::string where = whose(r.part) + " point line " + std::to_string(number);
        const auto bad = [&]() {
            return fail(l, where + " is not a point line POINT3D_ID X Y Z R G B ERROR TRACK[]");
        };
        ModelPoint p{};
        double ignored;
        if (take_word(r, w) != Word::word || !parse_integer(w, p.id)) return bad();
        for (int k = 0; k < 7; ++k) {
            if (take_word(r, w) != Word::word || !parse_number(w, k < 3 ? p.xyz[k] : ignored))
                return bad();
        }
        p.first_track = m.tracks.size();
        for (;;) {
            const Word got = take_word(r, w);
            if (got == Word::line_end) break;
            TrackElement e;
            if (got != Word::word || !parse_integer(w, e.image) || take_word(r, w) != Word::word ||
                !parse_integer(w, e.point2d))
                return fail(l, where + " has a track that is not IMAGE_ID POINT2D_IDX pairs");
            m.tracks.push_back(e);
        }
        const size_t length = m.tracks.size() - p.first_track;
        if (length > UINT32_MAX || m.points.size() >= static_cast<size_t>(INT32_MAX))
            return fail(l, where + " has more than zembrok holds");
        p.track_length = static_cast<uint32_t>(length);
        m.points.push_back(p);
    }
    return !read_failed(l, r);
}

// --- images ---

// Sorted points and their index: a 2D point's id to a point index, or -1.
struct PointLookup {
    const ModelArray<ModelPoint>* points;
    IdIndex index;
};

// -1 for none; unknown counts the ids that name no point.
int32_t point_index(const PointLookup& lookup, int64_t id, uint64_t& unknown) {
    if (id < 0) return -1;
    const int64_t at = find_id(*lookup.points, lookup.index, static_cast<uint64_t>(id));
    if (at < 0) ++unknown;
    return static_cast<int32_t>(at);
}

bool read_images_binary(Loading& l, Reader& r, const PointLookup& lookup, Window& w) {
    ColmapModel& m = l.model;
    uint64_t count, after_count;
    if (!start_binary_part(l, r, w, "image", IMAGE_FIXED, count, after_count)) return false;
    m.images.reserve(static_cast<size_t>(count));
    if (r.size != UINT64_MAX) {
        const size_t most_points = static_cast<size_t>((after_count - count * IMAGE_FIXED) / 24);
        m.point_of.reserve(most_points);
        m.xy.reserve(2 * most_points);
    }
    std::vector<size_t> starts;  // where the 2D points of each image of the window begin
    std::atomic<uint64_t> unknown{0}, seeing{0};
    uint64_t at = 8;  // where image i begins in the file
    size_t total = 0;
    for (uint64_t i = 0; i < count;) {
        if (!fill_window(r, w, at, IMAGE_FIXED)) return cut_short(l, r, "image", i, count);
        // The images wholly in the window, found by their names and point counts.
        const char* bytes = w.data();
        const uint64_t first = i;
        size_t pos = 0, need = 0;
        starts.clear();
        while (i < count) {
            const size_t left = w.size() - pos;
            if (left < IMAGE_FIXED) {
                need = IMAGE_FIXED;
                break;
            }
            const char* name = bytes + pos + IMAGE_HEAD;
            const void* nul = std::memchr(name, '\0', left - IMAGE_HEAD);
            const size_t name_length =
                nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : left - IMAGE_HEAD;
            if (name_length > MAX_LINE_LENGTH)
                return fail(l, whose(r.part) + " has an image name longer than 1 MiB (image " +
                                   std::to_string(i + 1) + " of " + std::to_string(count) + ")");
            const size_t counted = pos + IMAGE_HEAD + name_length + 1;  // its point count
            if (!nul || w.size() - counted < 8) {
                need = counted + 8 - pos;
                break;
            }
            const uint64_t points = little_endian_at(bytes + counted, 8);
            if (points > (r.size - std::min<uint64_t>(r.size, at + counted + 8)) / 24)
                return cut_short(l, r, "image", i, count);
            if ((w.size() - counted - 8) / 24 < points) {
                need = static_cast<size_t>(counted + 8 + 24 * points - pos);
                break;
            }
            ModelImage image;
            const char* b = bytes + pos;
            image.id = static_cast<uint32_t>(little_endian_at(b, 4));
            for (int k = 0; k < 4; ++k) image.q[k] = double_at(b + 4 + 8 * k);
            for (int k = 0; k < 3; ++k) image.t[k] = double_at(b + 36 + 8 * k);
            image.camera = static_cast<uint32_t>(little_endian_at(b + 60, 4));  // an id for now
            image.name.assign(name, name_length);
            image.first_point = total;
            image.points = static_cast<size_t>(points);
            m.images.push_back(std::move(image));
            starts.push_back(counted + 8);
            total += static_cast<size_t>(points);
            pos = static_cast<size_t>(counted + 8 + 24 * points);
            ++i;
        }
        if (i == first) {
            // An image larger than the window holds: the window grows to hold it.
            if (!fill_window(r, w, at, std::max(need, w.size() + 1)))
                return cut_short(l, r, "image", i, count);
            continue;
        }
        // Their 2D points, in blocks on every core.
        const size_t window_first = m.images[static_cast<size_t>(first)].first_point;
        m.xy.resize(2 * total);
        m.point_of.resize(total);
        const auto first_image = m.images.cbegin() + static_cast<std::ptrdiff_t>(first);
        const auto end_image = m.images.cend();
        for_each_block_in_parallel(
            total - window_first, POINT_BLOCK, 0, [&](size_t begin, size_t end, unsigned) {
                begin += window_first;
                end += window_first;
                // The image of the block's first point (images without points share it).
                auto image = std::upper_bound(first_image, end_image, begin,
                                              [](size_t k, const ModelImage& im) {
                                                  return k < im.first_point;
                                              }) -
                             1;
                uint64_t unknown_here = 0, seeing_here = 0;
                for (size_t k = begin; k < end; ++k) {
                    while (k >= image->first_point + image->points) ++image;
                    const char* b = bytes + starts[static_cast<size_t>(image - first_image)] +
                                    24 * (k - image->first_point);
                    m.xy[2 * k] = double_at(b);
                    m.xy[2 * k + 1] = double_at(b + 8);
                    const int64_t id = static_cast<int64_t>(little_endian_at(b + 16, 8));
                    m.point_of[k] = point_index(lookup, id, unknown_here);
                    seeing_here += m.point_of[k] >= 0;
                }
                unknown.fetch_add(unknown_here, std::memory_order_relaxed);
                seeing.fetch_add(seeing_here, std::memory_order_relaxed);
            });
        at = w.offset + pos;
    }
    l.unknown_points += unknown.load();
    l.seeing_points += seeing.load();
    return !read_failed(l, r);
}

bool read_images_text(Loading& l, Reader& r, const PointLookup& lookup) {
    ColmapModel& m = l.model;
    uint64_t number = 0;  // the line number
    std::string_view line;
    bool failed = false;
    while (next_text_line(l, r, number, line, failed)) {
        size_t at = 0;
        std::string_view w[10];
        size_t n = 0;
        while (n < 10 && next_word(line, at, w[n], is_blank_or_cr)) ++n;
        if (n == 0 || w[0][0] == '#') continue;
        ModelImage image;
        uint64_t camera_id = 0;
        bool ok = n == 10 && parse_integer(w[0], image.id) && parse_integer(w[8], camera_id) &&
                  camera_id <= UINT32_MAX;
        for (int k = 0; ok && k < 4; ++k) ok = parse_number(w[1 + k], image.q[k]);
        for (int k = 0; ok && k < 3; ++k) ok = parse_number(w[5 + k], image.t[k]);
        if (!ok)
            return fail(l,
                        at_line(r, number) +
                            " is not an image line IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME");
        // NAME is the rest of the line, blanks and all, but for a carriage return.
        std::string_view name = line.substr(static_cast<size_t>(w[9].data() - line.data()));
        while (!name.empty() && is_blank_or_cr(name.back())) name.remove_suffix(1);
        image.name = std::string(name);
        image.camera = static_cast<uint32_t>(camera_id);
        image.first_point = m.point_of.size();
        ++number;
        std::string_view x, y, id;
        for (;;) {
            const Word got = take_word(r, x);
            if (got == Word::line_end) break;
            double vx = 0, vy = 0;
            int64_t vid = 0;
            ok = got == Word::word && parse_number(x, vx) && take_word(r, y) == Word::word &&
                 parse_number(y, vy) && take_word(r, id) == Word::word && parse_integer(id, vid);
            if (!ok)
                return fail(l, at_line(r, number) + " is not a POINTS2D line of X Y POINT3D_ID");
            m.xy.push_back(vx);
            m.xy.push_back(vy);
            m.point_of.push_back(point_index(lookup, vid, l.unknown_points));
            l.seeing_points += m.point_of.back() >= 0;
        }
        image.points = m.point_of.size() - image.first_point;
        m.images.push_back(std::move(image));
    }
    return !failed && !read_failed(l, r);
}

// --- making the model consistent ---

bool resolve_cameras(Loading& l) {
    // Turns image.camera from an id into a position in m.cameras, so the cameras are sorted first
    // and this may run only once on a model. With camera ids 2 and 5, an image of camera 5 ends up
    // with 1.
    ColmapModel& m = l.model;
    if (!sort_by_id(l, m.cameras, "camera")) return false;
    for (ModelImage& image : m.images) {
        const auto it =
            std::lower_bound(m.cameras.begin(), m.cameras.end(), uint64_t{image.camera},
                             [](const ModelCamera& c, uint64_t id) { return c.id < id; });
        if (it == m.cameras.end() || it->id != image.camera)
            return fail(l, "a COLMAP model without camera " + std::to_string(image.camera) +
                               " (that of image " + printable(image.name) + ")");
        image.camera = static_cast<uint32_t>(it - m.cameras.begin());
    }
    return true;
}

// 2D points whose 3D point's track (resolved: sorted, an image at most once) does not list
// them lose their 3D point: counted apart when the track has their image with another of its
// 2D points. Image by image, each writing only its own 2D points.
void drop_unlisted(Loading& l) {
    ColmapModel& m = l.model;
    std::atomic<uint64_t> unlisted{0}, twice{0};
    for_each_in_parallel(m.images.size(), workers_for(m.images.size(), 0), [&](size_t i, unsigned) {
        const ModelImage& image = m.images[i];
        uint64_t u = 0, t = 0;
        for (size_t k = 0; k < image.points; ++k) {
            int32_t& p = m.point_of[image.first_point + k];
            if (p < 0) continue;
            const ModelPoint& point = m.points[static_cast<size_t>(p)];
            const TrackElement* const track = m.tracks.data() + point.first_track;
            const TrackElement* const end = track + point.track_length;
            const TrackElement* e = std::lower_bound(
                track, end, i, [](const TrackElement& a, size_t v) { return a.image < v; });
            if (e != end && e->image == i && e->point2d == k) continue;
            ++(e != end && e->image == i ? t : u);
            p = -1;
        }
        unlisted.fetch_add(u, std::memory_order_relaxed);
        twice.fetch_add(t, std::memory_order_relaxed);
    });
    l.unlisted_points += unlisted.load();
    l.second_sightings += twice.load();
}

// Tracks to image indices, each element checked against the 2D point it names; each track
// sorted by image with repeats dropped; 2D points their track does not list lose their point.
// Each point is done on its own, in place within its own range of the track elements (in
// blocks on every core); the ranges are then moved together in id order.
void resolve_tracks(Loading& l) {
    ColmapModel& m = l.model;
    IdIndex images;
    build_index(m.images, images);
    const size_t n = m.points.size();
    struct Block {
        size_t kept = 0;
        uint64_t dropped = 0, repeated = 0;
        bool in_place = true;  // all kept, the ranges one after the other
        size_t first = 0;      // where the block's first track begins
    };
    std::vector<Block> blocks((n + POINT_BLOCK - 1) / POINT_BLOCK);
    for_each_block_in_parallel(n, POINT_BLOCK, 0, [&](size_t begin, size_t end, unsigned) {
        Block c;  // written to blocks once: neighbouring blocks share cache lines
        c.first = m.points[begin].first_track;
        for (size_t p = begin; p < end; ++p) {
            ModelPoint& point = m.points[p];
            if (point.first_track != c.first + c.kept) c.in_place = false;
            TrackElement* const track = m.tracks.data() + point.first_track;
            size_t out = 0;
            for (size_t k = 0; k < point.track_length; ++k) {
                TrackElement e = track[k];
                const int64_t i = find_id(m.images, images, e.image);
                if (i < 0 || e.point2d >= m.images[static_cast<size_t>(i)].points ||
                    m.point_of[m.images[static_cast<size_t>(i)].first_point + e.point2d] !=
                        static_cast<int32_t>(p)) {
                    ++c.dropped;
                    continue;
                }
                e.image = static_cast<uint32_t>(i);
                track[out++] = e;
            }
            std::sort(track, track + out, [](const TrackElement& a, const TrackElement& b) {
                return a.image != b.image ? a.image < b.image : a.point2d < b.point2d;
            });
            // The first element of each image stays; a later one names its 2D point again, or
            // another 2D point of the image, which then loses its 3D point.
            size_t kept = 0;
            for (size_t k = 0; k < out; ++k) {
                const TrackElement e = track[k];
                if (kept > 0 && track[kept - 1].image == e.image) {
                    if (track[kept - 1].point2d == e.point2d) ++c.repeated;
                    continue;
                }
                track[kept++] = e;
            }
            if (kept != point.track_length) c.in_place = false;
            point.track_length = static_cast<uint32_t>(kept);
            c.kept += kept;
        }
        blocks[begin / POINT_BLOCK] = c;
    });
    std::vector<size_t> block_first(blocks.size());
    size_t total = 0;
    bool in_place = true;
    for (size_t b = 0; b < blocks.size(); ++b) {
        block_first[b] = total;
        in_place = in_place && blocks[b].in_place && blocks[b].first == total;
        total += blocks[b].kept;
        l.dropped_tracks += blocks[b].dropped;
        l.repeated_elements += blocks[b].repeated;
    }
    // Points in file order with every element kept (the usual model) are in place already.
    if (!in_place || total != m.tracks.size()) {
        ModelArray<TrackElement> kept;
        kept.resize(total);
        for_each_block_in_parallel(n, POINT_BLOCK, 0, [&](size_t begin, size_t end, unsigned) {
            size_t to = block_first[begin / POINT_BLOCK];
            for (size_t p = begin; p < end; ++p) {
                ModelPoint& point = m.points[p];
                std::copy_n(m.tracks.data() + point.first_track, point.track_length,
                            kept.data() + to);
                point.first_track = to;
                to += point.track_length;
            }
        });
        m.tracks = std::move(kept);
    }
    // The elements kept list each another 2D point that names their point: as many as those
    // 2D points, they list them all.
    if (total < l.seeing_points) drop_unlisted(l);
}

void add_notes(Loading& l) {
    const std::string of = " of " + printable(l.model.folder);
    const auto note = [&](uint64_t n, const char* what) {
        if (n > 0) l.model.notes.push_back("note: " + std::to_string(n) + " " + what + of);
    };
    note(l.unknown_points, "2D points name a 3D point that is not in the model and are left out");
    note(l.dropped_tracks,
         "track elements name no 2D point that sees their 3D point and are left out");
    note(l.repeated_elements, "track elements repeat an element of their track and are left out");
    note(l.second_sightings,
         "2D points see a 3D point that another 2D point of their image sees (the track names "
         "the image twice): the first of each image is kept, these are left out");
    note(l.unlisted_points, "2D points are not in their 3D point's track and are left out");
}

}  // namespace

void* allocate_model_block(size_t bytes) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (rounded < bytes) throw std::bad_alloc();
    void* block = std::aligned_alloc(HUGE_PAGE, rounded);
    if (block == nullptr) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);  // advice: without it the block is as good
    return block;
}

void free_model_block(void* block) {
    std::free(block);
}

bool load_colmap_model(const std::string& folder, ColmapModel& model, std::string& error) {
    model = ColmapModel{};
    model.folder = folder;
    Loading l{model, error};
    Window window;
    // Each part in the form it is there in, the binary one where both are.
    const std::string cameras = colmap_part(folder, "cameras");
    const std::string images = colmap_part(folder, "images");
    const std::string points = colmap_part(folder, "points3D");
    if (cameras.empty() || images.empty()) {
        error = "a folder without cameras.txt and images.txt or cameras.bin and images.bin";
        return false;
    }
    const auto binary = [](const std::string& part) {
        return part.size() > 4 && part.compare(part.size() - 4, 4, ".bin") == 0;
    };
    model.binary = binary(images);
    bool ok;
    {
        Reader r;
        ok = open_reader(folder, cameras, r, error) &&
             (binary(cameras) ? read_cameras_binary(l, r) : read_cameras_text(l, r));
    }
    if (ok && !points.empty()) {
        Reader r;
        ok = open_reader(folder, points, r, error) &&
             (binary(points) ? read_points_binary(l, r, window) : read_points_text(l, r)) &&
             sort_by_id(l, model.points, "3D point");
    } else if (ok) {
        model.notes.push_back("note: " + printable(folder) + " holds no points3D" +
                              (model.binary ? ".bin" : ".txt") + ": the model has no 3D points");
    }
    PointLookup lookup{&model.points, {}};
    if (ok) build_index(model.points, lookup.index);
    if (ok) {
        Reader r;
        ok = open_reader(folder, images, r, error) &&
             (model.binary ? read_images_binary(l, r, lookup, window)
                           : read_images_text(l, r, lookup)) &&
             sort_by_id(l, model.images, "image") && resolve_cameras(l);
    }
    if (!ok) {
        const std::string kept = error;
        model = ColmapModel{};
        error = kept;
        return false;
    }
    // Sorting the images moved their records, not their 2D points: ranges stay right.
    resolve_tracks(l);
    add_notes(l);
    return true;
}

bool colmap_model_counts(const std::string& folder, uint64_t& images, uint64_t& points) {
    images = points = 0;
    if (colmap_part(folder, "cameras").empty() || colmap_part(folder, "images").empty())
        return false;
    std::string ignored;
    const auto count_of = [&](const char* part, bool image_lines) {
        const std::string file = colmap_part(folder, part);
        Reader r;
        uint64_t n = 0;
        if (file.empty() || !open_reader(folder, file, r, ignored)) return n;
        if (file.compare(file.size() - 4, 4, ".bin") == 0) {
            if (!take_le(r, n)) n = 0;
            return n;
        }
        while (at_record(r)) {
            ++n;
            skip_rest_of_line(r);
            if (image_lines) skip_rest_of_line(r);
        }
        return n;
    };
    images = count_of("images", true);
    points = count_of("points3D", false);
    return true;
}

}  // namespace zembrok
