/*
 * Loads a COLMAP model, binary or text, into one ColmapModel whose parts refer to each other by
 * index instead of by id. A Reader buffers each part, and the parsing functions share a Loading
 * that carries the error message and counts what is left out. Points are read, sorted and indexed
 * before the images, because 2D points get their point index as they are read; cameras and tracks
 * are resolved after the images are in. Point references that do not match up are dropped and
 * noted, while malformed data fails the load. A separate path only counts images and points.
 */
#include "io/colmap_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "io/matrix_text.h"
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

// Shared by the reading and resolving steps: the model being filled, the single error message, and
// the counts that add_notes turns into notes.
struct Loading {
    ColmapModel& model;
    std::string& error;
    uint64_t dropped_tracks = 0;   // track elements that name no such 2D point
    uint64_t repeated_images = 0;  // track elements of an image already in the track
    uint64_t unknown_points = 0;   // 2D points whose 3D point is not in the model
    uint64_t unlisted_points = 0;  // 2D points their 3D point's track does not list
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

// --- ids to indices ---

// Indices of records sorted by id: a table when the ids are dense, else a binary search.
struct IdIndex {
    uint64_t base = 0;
    // Holds the position of the record with id base + k in slot k, or -1 where no record has that
    // id.
    std::vector<int32_t> table;
    bool dense = false;
};

// Needs the records in id order, as the first and last ids give the range. A table is made when
// the span is below 4 slots per record plus 1024: ids 1 to 3 get one, while ids 1 and 2000 have a
// span of 1999 against a limit of 1032 and are left to the binary search.
template <class Record>
void build_index(const std::vector<Record>& sorted, IdIndex& index) {
    index = IdIndex{};
    if (sorted.empty()) return;
    const uint64_t lo = sorted.front().id;
    const uint64_t span = sorted.back().id - lo;
    if (span >= 4 * static_cast<uint64_t>(sorted.size()) + 1024) return;
    index.dense = true;
    index.base = lo;
    index.table.assign(static_cast<size_t>(span) + 1, -1);
    for (size_t i = 0; i < sorted.size(); ++i)
        index.table[static_cast<size_t>(sorted[i].id - lo)] = static_cast<int32_t>(i);
}

// Gives the position in sorted, or -1. The index must have been built from this vector in its
// present order, because the table stores positions.
template <class Record>
int64_t find_id(const std::vector<Record>& sorted, const IdIndex& index, uint64_t id) {
    if (index.dense) {
        if (id < index.base || id - index.base >= index.table.size()) return -1;
        return index.table[static_cast<size_t>(id - index.base)];
    }
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), id,
                                     [](const Record& r, uint64_t v) { return r.id < v; });
    return it != sorted.end() && it->id == id ? it - sorted.begin() : -1;
}

// Ids must be unique, because later steps refer to a record by its position. Once sorted, equal
// ids are neighbours, so comparing each record with the one before finds them. Records already in
// order skip the sort.
template <class Record>
bool sort_by_id(Loading& l, std::vector<Record>& records, const char* what) {
    const auto by_id = [](const Record& a, const Record& b) { return a.id < b.id; };
    if (!std::is_sorted(records.begin(), records.end(), by_id))
        std::sort(records.begin(), records.end(), by_id);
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

bool read_points_binary(Loading& l, Reader& r) {
    uint64_t count;
    if (!take_le(r, count)) return cut_short(l, r, "point count", 0, 1);
    // One point without its track: id, three coordinates, three colour bytes, error and track
    // length, 51 bytes in all.
    constexpr uint64_t FIXED = 8 + 24 + 3 + 8 + 8;
    if (count > bytes_left(r) / FIXED)
        return cut_short(l, r, "point", bytes_left(r) / FIXED, count);
    // Point indices are kept as int32_t, with -1 for "no point".
    if (count > static_cast<uint64_t>(INT32_MAX))
        return fail(l, whose(r.part) + " has more than 2^31 points");
    ColmapModel& m = l.model;
    m.points.reserve(static_cast<size_t>(count));
    // Track elements take 8 bytes each: what is left after the fixed fields bounds them.
    m.tracks.reserve(static_cast<size_t>((bytes_left(r) - count * FIXED) / 8));
    for (uint64_t i = 0; i < count; ++i) {
        ModelPoint p;
        unsigned char rgb[3];
        double error;
        uint64_t length;
        if (!take_le(r, p.id) || !take_le(r, p.xyz[0]) || !take_le(r, p.xyz[1]) ||
            !take_le(r, p.xyz[2]) || !take(r, rgb, 3) || !take_le(r, error) || !take_le(r, length))
            return cut_short(l, r, "point", i, count);
        // Tested before the loop and before length is narrowed to 32 bits. An element takes 8
        // bytes, so 80 bytes left allow a track of at most 10.
        if (length > bytes_left(r) / 8 || length > UINT32_MAX)
            return cut_short(l, r, "point", i, count);
        // A track is a range of the shared m.tracks. Sorting the points later moves these ranges
        // along with their points but leaves the elements where they are.
        p.first_track = m.tracks.size();
        p.track_length = static_cast<uint32_t>(length);
        for (uint64_t k = 0; k < length; ++k) {
            TrackElement e;
            if (!take_le(r, e.image) || !take_le(r, e.point2d))
                return cut_short(l, r, "point", i, count);
            m.tracks.push_back(e);
        }
        m.points.push_back(p);
    }
    return !read_failed(l, r);
}

// Goes word by word instead of through take_line, so a point with a long track is not held to
// MAX_LINE_LENGTH.
bool read_points_text(Loading& l, Reader& r) {
    ColmapModel& m = l.model;
    uint64_t number = 0;
    std::string_view w;
    while (at_record(r)) {
        // Counts point lines only; the comments and empty lines that at_record skips are not
        // included.
        ++number;
        const std::string where = whose(r.part) + " point line " + std::to_string(number);
        const auto bad = [&]() {
            return fail(l, where + " is not a point line POINT3D_ID X Y Z R G B ERROR TRACK[]");
        };
        ModelPoint p;
        double ignored;
        if (take_word(r, w) != Word::word || !parse_integer(w, p.id)) return bad();
        // Three coordinates are kept. The three colours and the error after them must be numbers
        // too, but their values are dropped.
        for (int k = 0; k < 7; ++k) {
            if (take_word(r, w) != Word::word || !parse_number(w, k < 3 ? p.xyz[k] : ignored))
                return bad();
        }
        p.first_track = m.tracks.size();
        for (;;) {
            const Word got = take_word(r, w);
            if (got == Word::line_end) break;
            TrackElement e;
            // w serves for both words, so the image id is parsed before the next take_word, which
            // replaces w and may move the buffer. A line that ends after an image id fails here.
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
    const std::vector<ModelPoint>* points;
    IdIndex index;
};

// A negative id means "no 3D point" and is not counted. An id that the model lacks gives -1 as
// well, but adds to unknown_points. The points must already be in their final order, because the
// result is stored in point_of as it is.
int32_t point_index(Loading& l, const PointLookup& lookup, int64_t id) {
    if (id < 0) return -1;
    const int64_t at = find_id(*lookup.points, lookup.index, static_cast<uint64_t>(id));
    if (at < 0) ++l.unknown_points;
    return static_cast<int32_t>(at);
}

bool read_images_binary(Loading& l, Reader& r, const PointLookup& lookup) {
    ColmapModel& m = l.model;
    uint64_t count;
    if (!take_le(r, count)) return cut_short(l, r, "image count", 0, 1);
    // The smallest possible image: id, seven doubles of pose, camera id, the zero byte that ends
    // the name, and the number of 2D points, 73 bytes in all.
    constexpr uint64_t FIXED = 4 + 56 + 4 + 1 + 8;
    if (count > bytes_left(r) / FIXED)
        return cut_short(l, r, "image", bytes_left(r) / FIXED, count);
    m.images.reserve(static_cast<size_t>(count));
    // An upper bound, since the bytes of the names are counted as if they held 2D points of 24
    // bytes each. Reserving that much spares both arrays from growing.
    const size_t most_points = static_cast<size_t>((bytes_left(r) - count * FIXED) / 24);
    m.point_of.reserve(most_points);
    m.xy.reserve(2 * most_points);
    for (uint64_t i = 0; i < count; ++i) {
        ModelImage image;
        uint32_t camera_id;
        // Once a read fails, ok holds back the later ones, so a single test further down can
        // report the image as cut short.
        bool ok = take_le(r, image.id);
        for (int k = 0; ok && k < 4; ++k) ok = take_le(r, image.q[k]);
        for (int k = 0; ok && k < 3; ++k) ok = take_le(r, image.t[k]);
        ok = ok && take_le(r, camera_id);
        // The name runs up to a zero byte and may lie across two fills, so it is gathered in
        // pieces: if the buffer ends within "ab.jpg", "ab" is appended first and ".jpg" after the
        // next fill.
        while (ok) {
            if (r.pos == r.end && !fill(r, 1)) {
                ok = false;
                break;
            }
            const char* from = r.buffer.data() + r.pos;
            const void* nul = std::memchr(from, '\0', r.end - r.pos);
            const size_t n =
                nul ? static_cast<size_t>(static_cast<const char*>(nul) - from) : r.end - r.pos;
            if (image.name.size() + n > MAX_LINE_LENGTH)
                return fail(l, whose(r.part) + " has an image name longer than 1 MiB (image " +
                                   std::to_string(i + 1) + " of " + std::to_string(count) + ")");
            image.name.append(from, n);
            advance(r, nul ? n + 1 : n);
            if (nul) break;
        }
        uint64_t points = 0;
        // The number of 2D points is held against the bytes left before it sets a range or a loop:
        // two doubles and an id take 24 bytes.
        ok = ok && take_le(r, points) && points <= bytes_left(r) / 24;
        if (!ok) return cut_short(l, r, "image", i, count);
        image.first_point = m.point_of.size();
        image.points = static_cast<size_t>(points);
        for (uint64_t k = 0; k < points; ++k) {
            double x, y;
            int64_t id;
            if (!take_le(r, x) || !take_le(r, y) || !take_le(r, id))
                return cut_short(l, r, "image", i, count);
            // xy and point_of grow in step, so 2D point j has its coordinates at xy[2 * j] and
            // xy[2 * j + 1].
            m.xy.push_back(x);
            m.xy.push_back(y);
            m.point_of.push_back(point_index(l, lookup, id));
        }
        image.camera = camera_id;  // the camera's index once all are read
        m.images.push_back(std::move(image));
    }
    return !read_failed(l, r);
}

// An image takes two lines. The first is read whole; the second goes word by word, as its length
// grows with the number of 2D points. Empty lines and comments are skipped only ahead of a first
// line: an empty second line is an image without 2D points and must be consumed as such.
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
        // The camera id is parsed as 64 bits and then bounded, because it is stored as 32 bits
        // below.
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
        // Copied before the 2D points are read: line and w point into the buffer, which take_word
        // may refill.
        image.name = std::string(name);
        image.camera = static_cast<uint32_t>(camera_id);
        image.first_point = m.point_of.size();
        // Accounts for the line of 2D points, which take_word consumes without counting lines.
        ++number;
        std::string_view x, y, id;
        for (;;) {
            const Word got = take_word(r, x);
            if (got == Word::line_end) break;
            double vx = 0, vy = 0;
            int64_t vid = 0;
            // The end of the line is accepted only in place of an x. A line that stops within a
            // triple gets line_end for y or the id and fails.
            ok = got == Word::word && parse_number(x, vx) && take_word(r, y) == Word::word &&
                 parse_number(y, vy) && take_word(r, id) == Word::word && parse_integer(id, vid);
            if (!ok)
                return fail(l, at_line(r, number) + " is not a POINTS2D line of X Y POINT3D_ID");
            m.xy.push_back(vx);
            m.xy.push_back(vy);
            m.point_of.push_back(point_index(l, lookup, vid));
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

// Tracks to image indices, each element checked against the 2D point it names; each track
// sorted by image with repeats dropped; 2D points their track does not list lose their point.
void resolve_tracks(Loading& l) {
    ColmapModel& m = l.model;
    IdIndex images;
    build_index(m.images, images);
    // One flag for each 2D point of the whole model, set when a track element that is kept names
    // it.
    std::vector<uint8_t> listed(m.point_of.size(), 0);
    // The points are in id order now, their tracks still in file order: copy, not compact.
    std::vector<TrackElement> kept;
    kept.reserve(m.tracks.size());
    size_t out = 0;
    for (size_t p = 0; p < m.points.size(); ++p) {
        ModelPoint& point = m.points[p];
        const size_t begin = out;
        for (size_t k = 0; k < point.track_length; ++k) {
            TrackElement e = m.tracks[point.first_track + k];
            const int64_t i = find_id(m.images, images, e.image);
            // The order of the tests matters: the image must exist and point2d must lie within its
            // range before point_of is read, or the lookup would land on a 2D point of another
            // image. The element stays only if that 2D point refers back to p.
            if (i < 0 || e.point2d >= m.images[static_cast<size_t>(i)].points ||
                m.point_of[m.images[static_cast<size_t>(i)].first_point + e.point2d] !=
                    static_cast<int32_t>(p)) {
                ++l.dropped_tracks;
                continue;
            }
            e.image = static_cast<uint32_t>(i);
            kept.push_back(e);
            ++out;
        }
        const auto first = kept.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = kept.begin() + static_cast<std::ptrdiff_t>(out);
        // The second key decides which repeat survives. As pairs of image and 2D point, (3,7),
        // (3,2), (1,5) become (1,5), (3,2), (3,7), and unique then drops (3,7).
        std::sort(first, last, [](const TrackElement& a, const TrackElement& b) {
            return a.image != b.image ? a.image < b.image : a.point2d < b.point2d;
        });
        const auto unique_end = std::unique(
            first, last,
            [](const TrackElement& a, const TrackElement& b) { return a.image == b.image; });
        l.repeated_images += static_cast<uint64_t>(last - unique_end);
        out = static_cast<size_t>(unique_end - kept.begin());
        kept.resize(out);
        point.first_track = begin;
        point.track_length = static_cast<uint32_t>(out - begin);
        // Flags are set only after the repeats are gone. In the example above, 2D point 7 of image
        // 3 stays unflagged and loses its 3D point in the last loop.
        for (size_t k = begin; k < out; ++k)
            listed[m.images[kept[k].image].first_point + kept[k].point2d] = 1;
    }
    kept.shrink_to_fit();
    m.tracks = std::move(kept);
    // After this pass both directions agree: a 2D point that still has a 3D point is listed in the
    // track of that point.
    for (size_t k = 0; k < m.point_of.size(); ++k) {
        if (m.point_of[k] >= 0 && !listed[k]) {
            m.point_of[k] = -1;
            ++l.unlisted_points;
        }
    }
}

// Must run after resolve_tracks, which raises three of the four counts. A count of zero writes no
// note.
void add_notes(Loading& l) {
    const std::string of = " of " + printable(l.model.folder);
    const auto note = [&](uint64_t n, const char* what) {
        if (n > 0) l.model.notes.push_back("note: " + std::to_string(n) + " " + what + of);
    };
    note(l.unknown_points, "2D points name a 3D point that is not in the model and are left out");
    note(l.dropped_tracks,
         "track elements name no 2D point that sees their 3D point and are left out");
    note(l.repeated_images, "track elements repeat an image of their track and are left out");
    note(l.unlisted_points, "2D points are not in their 3D point's track and are left out");
}

// Uses the error_code overload, so a path that cannot be examined counts as absent instead of
// throwing.
bool is_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Both parts must come in the same form: cameras.bin beside images.txt makes neither a binary nor
// a text model.
bool binary_form(const std::string& folder) {
    return is_file(folder + "/cameras.bin") && is_file(folder + "/images.bin");
}

bool text_form(const std::string& folder) {
    return is_file(folder + "/cameras.txt") && is_file(folder + "/images.txt");
}

}  // namespace

bool load_colmap_model(const std::string& folder, ColmapModel& model, std::string& error) {
    model = ColmapModel{};
    model.folder = folder;
    // Refers to the caller's own model and error, so the readers fill the result in place; this is
    // why a failure further down has to empty the model again.
    Loading l{model, error};
    // Binary wins when both forms are present. colmap_model_counts chooses in the same way, so its
    // counts belong to the form that is loaded here.
    model.binary = binary_form(folder);
    if (!model.binary && !text_form(folder)) {
        error = "a folder without cameras.txt and images.txt or cameras.bin and images.bin";
        return false;
    }
    const char* ext = model.binary ? ".bin" : ".txt";
    const auto part = [&](const char* name) { return std::string(name) + ext; };
    bool ok;
    {
        // Lives in a block of its own, so its large buffer is freed before the next part is
        // opened.
        Reader r;
        ok = open_reader(folder, part("cameras"), r, error) &&
             (model.binary ? read_cameras_binary(l, r) : read_cameras_text(l, r));
    }
    if (ok && is_file(folder + "/" + part("points3D"))) {
        Reader r;
        ok = open_reader(folder, part("points3D"), r, error) &&
             (model.binary ? read_points_binary(l, r) : read_points_text(l, r)) &&
             sort_by_id(l, model.points, "3D point");
    } else if (ok) {
        model.notes.push_back("note: " + printable(folder) + " holds no " + part("points3D") +
                              ": the model has no 3D points");
    }
    // Without a points3D part the points and this index are empty, and each 2D point that names a
    // 3D point is counted as unknown and gets -1.
    PointLookup lookup{&model.points, {}};
    if (ok) build_index(model.points, lookup.index);
    if (ok) {
        Reader r;
        ok = open_reader(folder, part("images"), r, error) &&
             (model.binary ? read_images_binary(l, r, lookup) : read_images_text(l, r, lookup)) &&
             sort_by_id(l, model.images, "image") && resolve_cameras(l);
    }
    if (!ok) {
        // The caller gets an empty model instead of a half-read one, together with the message of
        // the step that failed.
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

// False means only that the folder holds neither form. A binary part gives its count in its first
// 8 bytes; a text part is counted record by record without parsing, so a count does not promise
// that the model loads. A part that cannot be opened counts as 0.
bool colmap_model_counts(const std::string& folder, uint64_t& images, uint64_t& points) {
    images = points = 0;
    const bool binary = binary_form(folder);
    if (!binary && !text_form(folder)) return false;
    std::string ignored;
    const auto count_of = [&](const char* part, bool image_lines) {
        Reader r;
        uint64_t n = 0;
        if (!open_reader(folder, part, r, ignored)) return n;
        if (binary) {
            if (!take_le(r, n)) n = 0;
            return n;
        }
        while (at_record(r)) {
            ++n;
            skip_rest_of_line(r);
            // The line after an image line belongs to it even when empty, and at_record would skip
            // an empty one and take the next image line out of step. An image line, an empty line,
            // an image line and a line of 2D points thus count as 2.
            if (image_lines) skip_rest_of_line(r);
        }
        return n;
    };
    images = count_of(binary ? "images.bin" : "images.txt", true);
    points = count_of(binary ? "points3D.bin" : "points3D.txt", false);
    return true;
}

}  // namespace zembrok
