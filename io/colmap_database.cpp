/*
 * Reads a COLMAP SQLite database through read-only connections. open_colmap_database checks the
 * header, connects, reads the schema, then loads cameras, images and the row counts of keypoints
 * and matches; the large blobs stay in the file. The read_database functions later fetch one row
 * through fetch, decode it and check it against what opening recorded. Later lookups rely on
 * images and pairs staying sorted and free of repeats. Bad rows are skipped or flagged and summed
 * up in notes, while a failed SQLite call ends the opening. Prepared statements are cached in a
 * connection, so concurrent threads need separate connections.
 */
#include "io/colmap_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "io/bytes.h"
#include "io/input_file.h"
#include "raster/printable.h"

namespace zembrok {

void DatabaseConnectionClose::operator()(sqlite3* handle) const {
    // The v2 form puts off the real close until the last statement is finalized, so the
    // connection's handle and its cached statements may be destroyed in either order.
    sqlite3_close_v2(handle);
}
void DatabaseStatementFinalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

namespace {

// Indexed by the config number stored in the database, so the order of the names is part of the
// format: 4 is PLANAR. two_view_config_name covers numbers past the end.
constexpr const char* CONFIG_NAMES[] = {
    "UNDEFINED", "DEGENERATE",          "CALIBRATED", "UNCALIBRATED", "PLANAR",
    "PANORAMIC", "PLANAR_OR_PANORAMIC", "WATERMARK",  "MULTIPLE",     "CALIBRATED_RIG"};
constexpr int CONFIG_COUNT = static_cast<int>(sizeof CONFIG_NAMES / sizeof CONFIG_NAMES[0]);

// A blob larger than this is refused by SQLite itself before it allocates for it (2^24
// keypoints of 6 floats are 384 MiB; real ones are far smaller).
constexpr int MOST_BLOB_BYTES = 400 << 20;
// Bounds the memory that read_raw_counts reserves from the table's own row count, and keeps a
// pair's index within the uint32_t used for it.
constexpr uint64_t MOST_ROWS = uint64_t{1} << 31;
// Ids stay below the factor, so that id1 * factor + id2 splits back into the same two ids.
constexpr int64_t MOST_IMAGE_ID = COLMAP_PAIR_ID_FACTOR - 1;
constexpr const char* TABLE_CAMERAS = "cameras";
constexpr const char* TABLE_IMAGES = "images";
constexpr const char* TABLE_KEYPOINTS = "keypoints";
constexpr const char* TABLE_MATCHES = "matches";

using Statement = std::unique_ptr<sqlite3_stmt, DatabaseStatementFinalize>;

// Resets a statement when a read is over, so that no read lock or snapshot outlives it.
struct ResetOnExit {
    // May be null: fetch prepares the statement on first use, and a failed prepare leaves none.
    // Declare the guard after fetch, and finish with the row's data before it goes out of scope,
    // since a reset invalidates SQLite's pointers.
    sqlite3_stmt* statement;
    ~ResetOnExit() {
        if (!statement) return;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

std::string shown(const std::string& text) {
    return printable(text);
}

std::string seconds_text(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

// The line for a failed SQLite call on db's file while doing something.
std::string failure(const std::string& path, sqlite3* handle, int rc, const std::string& doing,
                    int busy_ms) {
    const std::string who = shown(path);
    // Without a handle there is no connection to ask, so the text comes from the code alone. The
    // message is copied into a string here, before a later call on the handle can replace it.
    const std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // The low byte is the primary code. Connections report extended codes, and the mask makes the
    // variants of busy or of an I/O error take the same branch.
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return who + " is locked by another program: still busy after " +
                   seconds_text(busy_ms) + ", " + doing;
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
            return who + " is damaged (" + message + ") while " + doing;
        case SQLITE_NOTADB:
            return who + " is not an SQLite database";
        case SQLITE_CANTOPEN:
            return "cannot open " + who + " (" + message + ")";
        case SQLITE_IOERR:
            return "cannot read " + who + " (" + message + ") while " + doing;
        case SQLITE_TOOBIG:
        case SQLITE_NOMEM:
            return who + " holds a value too large to read (" + message + ") while " + doing;
        default:
            return who + ": " + message + " while " + doing;
    }
}

std::string uri_of(const std::string& path, bool immutable) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    // std::filesystem::absolute returns an empty path when it fails; the path as given is used
    // then.
    if (absolute.empty()) absolute = path;
    // An empty authority, then the path with every byte a URI could read otherwise escaped.
    std::string uri = "file://";
    for (const unsigned char c : absolute.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            uri += escape;
        }
    }
    uri += "?mode=ro";
    // With immutable=1 SQLite takes no locks and does not look for changes, so this is for files
    // that nothing can write meanwhile; immutable_is_safe decides that.
    if (immutable) uri += "&immutable=1";
    return uri;
}

// Opens path into c and drops whatever connection and statements c held before. SQLite reads the
// file lazily, so success here does not prove that it is readable; the first statement, in
// read_schema, finds that out. NOMUTEX leaves out SQLite's own locking, so one connection must not
// be used by two threads at the same time.
bool connect(const std::string& path, bool immutable, int busy_ms, DatabaseConnection& c,
             std::string& error) {
    c = DatabaseConnection{};
    sqlite3* handle = nullptr;
    const int rc =
        sqlite3_open_v2(uri_of(path, immutable).c_str(), &handle,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must be closed. It is
    // owned from here on, and failure reads its message before the reset below closes it.
    c.handle.reset(handle);
    if (rc != SQLITE_OK) {
        error = failure(path, handle, rc, "opening it", busy_ms);
        c.handle.reset();
        return false;
    }
    sqlite3_extended_result_codes(handle, 1);
    // Set before the first statement, so that a lock met while reading the schema is waited for as
    // well.
    sqlite3_busy_timeout(handle, busy_ms);
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, MOST_BLOB_BYTES);
    // The file is data, not code: no triggers, views or functions of its schema run.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    return true;
}

// Compiles sql into out, finalizing the statement that out held. On failure s is null, so out ends
// up empty and error holds the whole line.
bool prepare(const ColmapDatabase& db, sqlite3* handle, const std::string& sql, Statement& out,
             const std::string& doing, std::string& error) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr);
    out.reset(s);
    if (rc == SQLITE_OK) return true;
    error = failure(db.path, handle, rc, doing, db.busy_timeout_ms);
    return false;
}

// Counts the rows of one kind of trouble in a table and describes the first.
struct Trouble {
    Trouble(std::string table_name, std::string kind_of_one, std::string kind_of_many)
        : table(std::move(table_name)),
          one(std::move(kind_of_one)),
          many(std::move(kind_of_many)) {}
    std::string table, one, many;
    // Keeping a count and the first reason makes a table with a million bad rows cost one note.
    size_t count = 0;
    std::string first;

    void add(const std::string& reason) {
        if (count++ == 0) first = reason;
    }
    // Writes, for example, "note: x.db: table cameras: 2 cameras skipped (the first: camera 7
    // ...)". With a count of one it uses the singular phrase and leaves out "the first: ". Without
    // trouble it adds nothing.
    void note(const ColmapDatabase& db, std::vector<std::string>& notes) const {
        if (count == 0) return;
        notes.push_back("note: " + shown(db.path) + ": table " + table + ": " +
                        std::to_string(count) + " " + (count == 1 ? one : many) + " (" +
                        (count == 1 ? "" : "the first: ") + first + ")");
    }
};

// SQLite columns may hold a value of another type than declared, and sqlite3_column_int64 would
// quietly turn text or NULL into a number such as 0. Readers therefore test the type as well as
// the value.
bool is_integer(sqlite3_stmt* s, int column) {
    return sqlite3_column_type(s, column) == SQLITE_INTEGER;
}

std::string image_label(const DatabaseImage& image) {
    return shown(image.name) + " (image " + std::to_string(image.id) + ")";
}

// The inverse of decode_pair: from image indices back to the key stored in the table. If the
// factor were 1000, images with ids 3 and 7 would give 3007. The first id is widened to 64 bits
// before the multiplication, which would overflow 32.
int64_t pair_id_of(const ColmapDatabase& db, const DatabasePair& p) {
    return int64_t{db.images[p.image1].id} * COLMAP_PAIR_ID_FACTOR + db.images[p.image2].id;
}

std::string pair_label(const ColmapDatabase& db, const DatabasePair& p) {
    return "pair " + shown(db.images[p.image1].name) + " & " + shown(db.images[p.image2].name) +
           " (pair_id " + std::to_string(pair_id_of(db, p)) + ")";
}

// Binary search for an id, giving the index in db.images or -1. It relies on read_images leaving
// the images sorted by id.
int64_t image_index(const ColmapDatabase& db, int64_t id) {
    const auto it = std::lower_bound(
        db.images.begin(), db.images.end(), id,
        [](const DatabaseImage& image, int64_t wanted) { return int64_t{image.id} < wanted; });
    return it != db.images.end() && int64_t{it->id} == id ? it - db.images.begin() : -1;
}

// The index of an image by its id: a table by id when the ids are dense (COLMAP numbers its
// images from 1), a binary search otherwise.
struct ImageIds {
    // Build this after read_images has finished: it keeps a reference to the database and stores
    // positions in db.images, which a later sort or removal would make wrong.
    explicit ImageIds(const ColmapDatabase& database) : db(database) {
        const int64_t largest = db.images.empty() ? -1 : int64_t{db.images.back().id};
        // Limits the table to about four entries per image plus 1024. With 100 images a largest id
        // of 1423 still gets a table, while 1424 leaves dense empty and lookups use the binary
        // search. Without images largest is -1 and the table has no entries.
        if (largest >= int64_t{4} * static_cast<int64_t>(db.images.size()) + 1024) return;
        dense.assign(static_cast<size_t>(largest + 1), -1);
        for (size_t i = 0; i < db.images.size(); ++i)
            dense[db.images[i].id] = static_cast<int32_t>(i);
    }
    int64_t operator()(int64_t id) const {
        if (dense.empty()) return image_index(db, id);
        // The lower bound is tested before the cast, since a negative id would become a huge
        // index. Ids inside the table that no image has hold -1.
        return id >= 0 && id < static_cast<int64_t>(dense.size()) ? dense[static_cast<size_t>(id)]
                                                                  : -1;
    }
    const ColmapDatabase& db;
    std::vector<int32_t> dense;
};

// Sorts records read in a table's key order (which a damaged file need not keep) and drops
// those listed twice, counting them.
template <class Record, class Less, class Label>
void sort_and_drop_repeats(std::vector<Record>& records, Less less, Label label, Trouble& skipped) {
    // The check spares the sort in the usual case. The sort is stable, so of several records with
    // the same key the one read first is kept.
    if (!std::is_sorted(records.begin(), records.end(), less))
        std::stable_sort(records.begin(), records.end(), less);
    size_t kept = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        // After sorting, a record that is not greater than the last kept one must equal it. For
        // ids 1, 2, 2, 5 the second 2 is dropped, 5 moves to position 2 and three records remain.
        if (kept > 0 && !less(records[kept - 1], records[i])) {
            skipped.add(label(records[i]) + " is listed twice");
            continue;
        }
        // Skips moving a record onto itself, which could empty its strings.
        if (kept != i) records[kept] = std::move(records[i]);
        ++kept;
    }
    records.resize(kept);
}

// Checks the claimed shape against the real byte count before a decoder touches the data. Negative
// numbers are refused first because the casts below would make them huge. A row limit then comes
// before the product; 3 rows of 2 uint32 must come to exactly 24 bytes.
bool shape_ok(size_t bytes, int64_t rows, int64_t cols, size_t element, uint64_t most_rows,
              const char* type, std::string& reason) {
    if (rows < 0 || cols < 0) {
        reason = "rows " + std::to_string(rows) + " and cols " + std::to_string(cols) +
                 " are not both counts";
        return false;
    }
    if (static_cast<uint64_t>(rows) > most_rows) {
        reason = std::to_string(rows) + " rows, more than the " + std::to_string(most_rows) +
                 " a reader accepts";
        return false;
    }
    const uint64_t expected = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * element;
    if (bytes != expected) {
        reason = "its data holds " + std::to_string(bytes) + " bytes, not " + std::to_string(rows) +
                 " x " + std::to_string(cols) + " " + type + " = " + std::to_string(expected);
        return false;
    }
    return true;
}

// A keypoints blob (float32, 2, 4 or 6 columns) or a matches blob (uint32, 2 columns) of
// rows x cols in bytes; an empty one may name any columns.
bool blob_ok(bool keypoints, size_t bytes, int64_t rows, int64_t cols, std::string& reason) {
    // Checked before the size so that, unless rows is 0, cols is a small number when shape_ok
    // multiplies it. Negative rows pass this line and are refused there.
    const bool columns_ok = rows == 0 || cols == 2 || (keypoints && (cols == 4 || cols == 6));
    if (!columns_ok) {
        reason = std::to_string(cols) + " columns, not " + (keypoints ? "2, 4 or 6" : "2");
        return false;
    }
    return shape_ok(bytes, rows, cols, 4, keypoints ? MOST_KEYPOINTS : MOST_PAIR_MATCHES,
                    keypoints ? "float32" : "uint32", reason);
}

// The size check of a blob described by rows, cols, typeof(data) and length(data), as opening
// reads them (SQLite gives the type and length of a value from the row's header, without
// reading its bytes).
bool described_blob_ok(sqlite3_stmt* s, int first, bool keypoints, std::string& reason) {
    if (!is_integer(s, first) || !is_integer(s, first + 1)) {
        reason = "rows or cols is not an integer";
        return false;
    }
    const int64_t rows = sqlite3_column_int64(s, first);
    const int64_t cols = sqlite3_column_int64(s, first + 1);
    const char* type = reinterpret_cast<const char*>(sqlite3_column_text(s, first + 2));
    const std::string kind = type ? type : "";
    // typeof gives the storage class as text. NULL data is taken as a blob of zero bytes, which
    // the size check accepts when rows is 0.
    if (kind != "blob" && kind != "null") {
        reason = "its data is " + kind + ", not a blob";
        return false;
    }
    const int64_t bytes = kind == "null" ? 0 : sqlite3_column_int64(s, first + 3);
    return blob_ok(keypoints, static_cast<size_t>(bytes), rows, cols, reason);
}

float float_at(const uint8_t* p) {
    // Assembles the little-endian bits first and copies them into the float, so neither the blob's
    // alignment nor the machine's byte order matters.
    const uint32_t bits = le32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The schema: which of COLMAP's tables are there, and their columns.
struct Table {
    bool present = false;
    std::vector<std::string> columns;
    bool has(const char* column) const {
        return std::find(columns.begin(), columns.end(), column) != columns.end();
    }
};

// Filled by read_schema and used while opening. Needs to be fresh for a second read_schema, which
// appends column names to what is there.
struct Schema {
    Table cameras, images, keypoints, matches, geometry;
};

// One step of a statement that returns rows; SQLITE_ROW, SQLITE_DONE or an error set.
int step(const ColmapDatabase& db, sqlite3_stmt* s, const std::string& doing, std::string& error) {
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        error = failure(db.path, sqlite3_db_handle(s), rc, doing, db.busy_timeout_ms);
    return rc;
}

// Finds the tables and their columns, and returns the SQLite code, not a bool, because
// open_colmap_database chooses its immutable retry by it. This is the first access to the file
// through SQLite, so locks and open failures show up here. error is set whenever the result is not
// SQLITE_OK.
int read_schema(ColmapDatabase& db, Schema& schema, std::string& error) {
    sqlite3* h = db.connection.handle.get();
    const std::string doing = "reading its list of tables";
    Statement s;
    if (!prepare(db, h, "SELECT type, name FROM sqlite_master", s, doing, error))
        return sqlite3_extended_errcode(h);
    int rc;
    const std::pair<const char*, Table*> wanted[] = {{TABLE_CAMERAS, &schema.cameras},
                                                     {TABLE_IMAGES, &schema.images},
                                                     {TABLE_KEYPOINTS, &schema.keypoints},
                                                     {TABLE_MATCHES, &schema.matches},
                                                     {"two_view_geometries", &schema.geometry}};
    bool old_geometry = false;
    while ((rc = step(db, s.get(), doing, error)) == SQLITE_ROW) {
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
        // Rows for views and indexes are passed over, so a view that carries a table's name does
        // not count as that table.
        if (!type || !name || std::strcmp(type, "table") != 0) continue;
        for (const auto& [table, slot] : wanted)
            if (std::strcmp(name, table) == 0) slot->present = true;
        if (std::strcmp(name, "inlier_matches") == 0) old_geometry = true;
    }
    if (rc != SQLITE_DONE) return rc;
    s.reset();
    std::string geometry_table = schema.geometry.present ? "two_view_geometries" : "";
    // inlier_matches stands in for two_view_geometries when the latter is missing; with both
    // there, two_view_geometries is used. The chosen name goes into db.geometry_table, from which
    // later queries are built.
    if (!schema.geometry.present && old_geometry) {
        schema.geometry.present = true;
        geometry_table = "inlier_matches";
    }
    const std::pair<std::string, Table*> tables[] = {{TABLE_CAMERAS, &schema.cameras},
                                                     {TABLE_IMAGES, &schema.images},
                                                     {TABLE_KEYPOINTS, &schema.keypoints},
                                                     {TABLE_MATCHES, &schema.matches},
                                                     {geometry_table, &schema.geometry}};
    for (const auto& [name, table] : tables) {
        if (!table->present) continue;
        const std::string reading = "reading the columns of table " + name;
        // The name is one of the constants above and not text from the file, so it can be put into
        // the SQL without quoting it further.
        if (!prepare(db, h, "SELECT name FROM pragma_table_info('" + name + "')", s, reading,
                     error))
            return sqlite3_extended_errcode(h);
        while ((rc = step(db, s.get(), reading, error)) == SQLITE_ROW) {
            const char* column = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            if (column) table->columns.push_back(column);
        }
        if (rc != SQLITE_DONE) return rc;
    }
    db.geometry_table = geometry_table;
    return SQLITE_OK;
}

bool columns_present(const ColmapDatabase& db, const char* table, const Table& t,
                     std::initializer_list<const char*> columns, std::string& error) {
    // Stops at the first missing column and names it in error. Run before the table's queries, so
    // the user reads about a missing column instead of an SQL error.
    for (const char* c : columns) {
        if (t.has(c)) continue;
        error =
            shown(db.path) + ": table " + table + " has no column " + c + ": not a COLMAP database";
        return false;
    }
    return true;
}

// Reads the file's header: false with error when it is no SQLite file at all; wal tells
// whether it is in WAL mode.
bool read_header(const std::string& path, bool& wal, std::string& error) {
    off_t size = 0;
    if (!input_file_exists(path, "a database", error, &size)) return false;
    std::ifstream in(path, std::ios::binary);
    char header[100] = {};
    in.read(header, sizeof header);
    // Bytes are expected but none came, so this is a read error and not a short file. A file of
    // size zero is handled next; SQLite itself would take it for a new, empty database.
    if (!in && in.gcount() == 0 && size > 0) {
        error = "cannot read " + shown(path);
        return false;
    }
    if (size == 0) {
        error = shown(path) + " is empty, not a COLMAP database";
        return false;
    }
    // An SQLite file starts with a 100-byte header, and the 16 bytes compared include the NUL that
    // ends the text.
    if (in.gcount() < static_cast<std::streamsize>(sizeof header) ||
        std::memcmp(header, "SQLite format 3", 16) != 0) {
        error = shown(path) + " is not an SQLite database";
        return false;
    }
    // Bytes 18 and 19 are the header's write and read format versions; 2 in them means write-ahead
    // logging.
    wal = header[18] == 2 && header[19] == 2;
    return true;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// True when a WAL database cannot be read through SQLite's shared-memory index and can be
// read as immutable instead: its folder cannot be written (so no writer can be at work there)
// and no -wal file holds changes that are not in the file yet.
bool immutable_is_safe(const std::string& path, bool wal) {
    // An immutable read ignores the -wal file, so changes waiting there would be missed, and
    // either file can mean that another connection is at work.
    if (!wal || exists(path + "-wal") || exists(path + "-shm")) return false;
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    return access(folder.c_str(), W_OK) != 0;
}

// Loads the cameras in order of id, leaving out those that cannot be decoded. Runs before
// read_images, which looks cameras up by binary search. Returns false when SQLite fails, not for
// bad rows, which end up in one note.
bool read_cameras(ColmapDatabase& db, const Schema& schema, std::string& error) {
    const bool prior = schema.cameras.has("prior_focal_length");
    const std::string doing = "reading table cameras";
    Statement s;
    if (!prepare(db, db.connection.handle.get(),
                 std::string("SELECT camera_id, model, width, height, params") +
                     (prior ? ", prior_focal_length" : "") + " FROM cameras ORDER BY camera_id",
                 s, doing, error))
        return false;
    Trouble skipped{"cameras", "camera skipped", "cameras skipped"};
    int rc;
    while ((rc = step(db, s.get(), doing, error)) == SQLITE_ROW) {
        sqlite3_stmt* r = s.get();
        const int64_t id = sqlite3_column_int64(r, 0);
        std::string who = "camera " + std::to_string(id);
        if (!is_integer(r, 0) || !is_integer(r, 1) || !is_integer(r, 2) || !is_integer(r, 3) ||
            id < 0 || id > std::numeric_limits<uint32_t>::max()) {
            skipped.add(who + ": its id, model or size is not an integer in range");
            continue;
        }
        DatabaseCamera c;
        // Clamped so that an oversized number cannot wrap into a valid model: 4294967297 cut to 32
        // bits would be 1, but becomes the largest int here. The message below prints the number
        // as stored.
        c.model_id = static_cast<int>(
            std::clamp<int64_t>(sqlite3_column_int64(r, 1), -1, std::numeric_limits<int>::max()));
        c.camera.model = colmap_camera_model(c.model_id);
        if (!c.camera.model) {
            skipped.add(who + " has the model " + std::to_string(sqlite3_column_int64(r, 1)) +
                        ", which COLMAP does not define");
            continue;
        }
        const int64_t w = sqlite3_column_int64(r, 2), h = sqlite3_column_int64(r, 3);
        if (w < 0 || h < 0) {
            skipped.add(who + " has the size " + std::to_string(w) + " x " + std::to_string(h));
            continue;
        }
        c.camera.id = static_cast<uint64_t>(id);
        c.camera.width = static_cast<uint64_t>(w);
        c.camera.height = static_cast<uint64_t>(h);
        const int type = sqlite3_column_type(r, 4);
        std::string reason;
        bool present = false;
        if (type != SQLITE_BLOB && type != SQLITE_NULL) {
            reason = "its params are not a blob";
        } else {
            const void* data = sqlite3_column_blob(r, 4);
            const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(r, 4));
            // The model decides how many doubles the blob must hold, which is why an unknown model
            // is skipped before its params are read.
            const size_t count = static_cast<size_t>(c.camera.model->params);
            if (decode_doubles_blob(data, bytes, count, c.camera.params, present, reason) &&
                !present)
                reason = "it has no params";
        }
        // Covers three cases with their own reasons: params of the wrong type, a wrong size, and
        // an empty or NULL blob.
        if (!present) {
            skipped.add(who + " (" + c.camera.model->name + "): " + reason);
            continue;
        }
        // Column 5 is in the query just when the table has prior_focal_length; testing prior first
        // avoids reading a column that is not there.
        c.prior_focal_length = prior && sqlite3_column_int64(r, 5) != 0;
        db.cameras.push_back(c);
    }
    // Repeats go into the same count as the other skipped rows, so the note is written after this
    // call.
    sort_and_drop_repeats(
        db.cameras,
        [](const DatabaseCamera& a, const DatabaseCamera& b) { return a.camera.id < b.camera.id; },
        [](const DatabaseCamera& c) { return "camera " + std::to_string(c.camera.id); }, skipped);
    skipped.note(db, db.notes);
    return rc == SQLITE_DONE;
}

// Loads the images in order of id and links them to their cameras. An image whose camera is
// missing is kept, with a note, since its keypoints and matches can still be read.
bool read_images(ColmapDatabase& db, std::string& error) {
    const std::string doing = "reading table images";
    Statement s;
    if (!prepare(db, db.connection.handle.get(),
                 "SELECT image_id, name, camera_id FROM images ORDER BY image_id", s, doing, error))
        return false;
    Trouble skipped{"images", "image skipped", "images skipped"};
    Trouble cameraless{"images", "image names a camera the table cameras lacks",
                       "images name a camera the table cameras lacks"};
    int rc;
    while ((rc = step(db, s.get(), doing, error)) == SQLITE_ROW) {
        sqlite3_stmt* r = s.get();
        const int64_t id = sqlite3_column_int64(r, 0);
        const int64_t camera_id = sqlite3_column_int64(r, 2);
        const std::string who = "image " + std::to_string(id);
        // Holding the id below the pair factor matters beyond this table: decode_pair splits a
        // pair_id on that assumption.
        if (!is_integer(r, 0) || id < 0 || id > MOST_IMAGE_ID) {
            skipped.add(who + ": its id is not one COLMAP gives");
            continue;
        }
        const int type = sqlite3_column_type(r, 1);
        if (type != SQLITE_TEXT && type != SQLITE_BLOB) {
            skipped.add(who + " has no name");
            continue;
        }
        DatabaseImage image;
        image.id = static_cast<uint32_t>(id);
        // Read as raw bytes with an explicit length, so a name stored as a blob works and an
        // embedded NUL does not cut it. SQLite gives a null pointer for an empty value, which is
        // replaced by "" with length 0.
        const char* name = static_cast<const char*>(sqlite3_column_blob(r, 1));
        image.name.assign(name ? name : "", static_cast<size_t>(sqlite3_column_bytes(r, 1)));
        if (is_integer(r, 2) && camera_id >= 0 &&
            camera_id <= std::numeric_limits<uint32_t>::max()) {
            image.camera_id = static_cast<uint32_t>(camera_id);
            // Finds the camera's position in the sorted cameras; it is stored when the id really
            // matches, as lower_bound may stop at the next larger id.
            const auto it = std::lower_bound(
                db.cameras.begin(), db.cameras.end(), image.camera_id,
                [](const DatabaseCamera& c, uint32_t wanted) { return c.camera.id < wanted; });
            if (it != db.cameras.end() && it->camera.id == image.camera_id)
                image.camera = static_cast<int32_t>(it - db.cameras.begin());
        }
        if (image.camera < 0)
            cameraless.add(image_label(image) + " names camera " + std::to_string(camera_id));
        db.images.push_back(std::move(image));
    }
    sort_and_drop_repeats(
        db.images, [](const DatabaseImage& a, const DatabaseImage& b) { return a.id < b.id; },
        [](const DatabaseImage& image) { return "image " + std::to_string(image.id); }, skipped);
    skipped.note(db, db.notes);
    cameraless.note(db, db.notes);
    return rc == SQLITE_DONE;
}

// Records how many keypoints an image has without reading their data. These counts later tell
// whether a match index is in range and whether a blob has changed since opening. An image without
// a row keeps the count it was created with.
bool read_keypoint_counts(ColmapDatabase& db, const ImageIds& ids, std::string& error) {
    const std::string doing = "reading table keypoints";
    Statement s;
    if (!prepare(db, db.connection.handle.get(),
                 "SELECT image_id, rows, cols, typeof(data), length(data) FROM keypoints "
                 "ORDER BY image_id",
                 s, doing, error))
        return false;
    Trouble skipped{"keypoints", "row skipped", "rows skipped"};
    Trouble damaged{"keypoints", "image has damaged keypoints", "images have damaged keypoints"};
    int rc;
    while ((rc = step(db, s.get(), doing, error)) == SQLITE_ROW) {
        sqlite3_stmt* r = s.get();
        const int64_t id = sqlite3_column_int64(r, 0);
        const int64_t index = is_integer(r, 0) ? ids(id) : -1;
        if (index < 0) {
            skipped.add("image_id " + std::to_string(id) + " names no image");
            continue;
        }
        DatabaseImage& image = db.images[static_cast<size_t>(index)];
        std::string reason;
        if (!described_blob_ok(r, 1, true, reason)) {
            damaged.add(image_label(image) + ": " + reason);
            // The flag separates "none" from "unreadable": without it the image would look as if
            // it had no keypoints, and read_database_keypoints would report success with an empty
            // list.
            image.keypoints_damaged = true;
            continue;
        }
        image.keypoints = static_cast<uint32_t>(sqlite3_column_int64(r, 1));
        image.keypoint_columns = static_cast<uint8_t>(sqlite3_column_int64(r, 2));
    }
    skipped.note(db, db.notes);
    damaged.note(db, db.notes);
    return rc == SQLITE_DONE;
}

// The pair of a pair_id, or a reason why it names none.
bool decode_pair(const ImageIds& ids, sqlite3_stmt* r, DatabasePair& p, std::string& reason) {
    const int64_t pair_id = sqlite3_column_int64(r, 0);
    if (!is_integer(r, 0) || pair_id < 0) {
        reason = "pair_id " + std::to_string(pair_id) + " is not one COLMAP writes";
        return false;
    }
    // Splits the key into its two image ids. With a factor of 1000, 3007 would give 3 and 7.
    const int64_t id1 = pair_id / COLMAP_PAIR_ID_FACTOR, id2 = pair_id % COLMAP_PAIR_ID_FACTOR;
    // Refuses a pair of an image with itself as well as a reversed one. Since images are sorted by
    // id, id1 < id2 also gives image1 < image2, which database_pair_of counts on.
    if (id1 >= id2) {
        reason = "pair_id " + std::to_string(pair_id) + " gives image ids " + std::to_string(id1) +
                 " and " + std::to_string(id2) + ", not in the order COLMAP writes";
        return false;
    }
    const int64_t i1 = ids(id1), i2 = ids(id2);
    if (i1 < 0 || i2 < 0) {
        reason = "pair_id " + std::to_string(pair_id) + " names image " +
                 std::to_string(i1 < 0 ? id1 : id2) + ", which the table images lacks";
        return false;
    }
    p.image1 = static_cast<uint32_t>(i1);
    p.image2 = static_cast<uint32_t>(i2);
    return true;
}

// Orders pairs by image indices. As these follow the ids, it is also the order of pair_id, and so
// a table read by pair_id arrives sorted.
bool before(const DatabasePair& a, const DatabasePair& b) {
    return a.image1 != b.image1 ? a.image1 < b.image1 : a.image2 < b.image2;
}

bool same_images(const DatabasePair& a, const DatabasePair& b) {
    return a.image1 == b.image1 && a.image2 == b.image2;
}

bool count_rows(ColmapDatabase& db, const std::string& table, uint64_t& count, std::string& error) {
    const std::string doing = "counting the rows of table " + table;
    Statement s;
    if (!prepare(db, db.connection.handle.get(), "SELECT count(*) FROM " + table, s, doing, error))
        return false;
    if (step(db, s.get(), doing, error) != SQLITE_ROW) return false;
    // Keeps a negative result from turning into a huge count in the cast.
    count = static_cast<uint64_t>(std::max<int64_t>(0, sqlite3_column_int64(s.get(), 0)));
    if (count <= MOST_ROWS) return true;
    error = shown(db.path) + ": table " + table + " has " + std::to_string(count) +
            " rows, more than the " + std::to_string(MOST_ROWS) + " a reader accepts";
    return false;
}

// Starts db.pairs from the matches table. Must run before read_verified_counts, which adds its
// counts to these entries, and after the keypoint counts have nothing more to change in the
// images.
bool read_raw_counts(ColmapDatabase& db, const ImageIds& ids, std::string& error) {
    uint64_t rows = 0;
    if (!count_rows(db, TABLE_MATCHES, rows, error)) return false;
    // Reserved once from the row count, so the vector does not have to grow and copy itself while
    // rows come in.
    db.pairs.reserve(static_cast<size_t>(rows));
    const std::string doing = "reading table matches";
    Statement s;
    if (!prepare(db, db.connection.handle.get(),
                 "SELECT pair_id, rows, cols, typeof(data), length(data) FROM matches "
                 "ORDER BY pair_id",
                 s, doing, error))
        return false;
    Trouble skipped{TABLE_MATCHES, "row skipped", "rows skipped"};
    Trouble damaged{TABLE_MATCHES, "pair has damaged matches", "pairs have damaged matches"};
    std::string reason;
    int rc;
    while ((rc = step(db, s.get(), doing, error)) == SQLITE_ROW) {
        DatabasePair p;
        if (!decode_pair(ids, s.get(), p, reason)) {
            skipped.add(reason);
            continue;
        }
        if (described_blob_ok(s.get(), 1, false, reason)) {
            p.raw = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
        } else {
            // The pair stays in the list with its bit set, so its verified matches remain usable
            // and a later request for the raw ones goes back to the row to give the reason.
            p.damaged |= RAW_MATCHES_DAMAGED;
            damaged.add(pair_label(db, p) + ": " + reason);
        }
        db.pairs.push_back(p);
    }
    sort_and_drop_repeats(
        db.pairs, before, [&](const DatabasePair& p) { return pair_label(db, p); }, skipped);
    skipped.note(db, db.notes);
    damaged.note(db, db.notes);
    return rc == SQLITE_DONE;
}

// Merges the geometry table into db.pairs in one pass. Both are in pair order, so a cursor finds
// the matching entry without searching; pairs that the matches table lacks are collected apart and
// merged in at the end. db.pairs must not grow inside the loop, or the cursor would no longer
// divide it correctly.
bool read_verified_counts(ColmapDatabase& db, const ImageIds& ids, std::string& error) {
    const std::string& table = db.geometry_table;
    const std::string doing = "reading table " + table;
    Statement s;
    if (!prepare(db, db.connection.handle.get(),
                 "SELECT pair_id, rows, cols, typeof(data), length(data), config FROM " + table +
                     " ORDER BY pair_id",
                 s, doing, error))
        return false;
    Trouble skipped{table, "row skipped", "rows skipped"};
    Trouble damaged{table, "pair has damaged verified matches",
                    "pairs have damaged verified matches"};
    std::vector<DatabasePair> unmatched;  // verified pairs the table matches lacks
    size_t cursor = 0;
    std::string reason;
    int rc;
    while ((rc = step(db, s.get(), doing, error)) == SQLITE_ROW) {
        sqlite3_stmt* r = s.get();
        DatabasePair p;
        if (!decode_pair(ids, r, p, reason)) {
            skipped.add(reason);
            continue;
        }
        // Rows come in the order of the pairs already read, unless the file is damaged.
        while (cursor < db.pairs.size() && before(db.pairs[cursor], p)) ++cursor;
        size_t at = cursor;
        // No match at the cursor means that the pair is unknown or that this row comes out of
        // order in a damaged file. The search over the entries already passed finds the pair in
        // the second case.
        if (at == db.pairs.size() || !same_images(db.pairs[at], p))
            at = static_cast<size_t>(
                std::lower_bound(db.pairs.begin(),
                                 db.pairs.begin() + static_cast<ptrdiff_t>(cursor), p, before) -
                db.pairs.begin());
        const bool known = at < db.pairs.size() && same_images(db.pairs[at], p);
        // The reference into unmatched is valid until the next push_back, so it must not be kept
        // beyond this row.
        DatabasePair& slot = known ? db.pairs[at] : (unmatched.push_back(p), unmatched.back());
        // A config that is already set shows that this pair had an earlier row, and the first one
        // wins. A pair missing from db.pairs gets a new entry per row, so its repeats are found by
        // sort_and_drop_repeats below.
        if (slot.config != NO_TWO_VIEW_GEOMETRY) {
            skipped.add(pair_label(db, p) + " is listed twice");
            continue;
        }
        slot.config =
            is_integer(r, 5)
                ? static_cast<int32_t>(std::clamp<int64_t>(sqlite3_column_int64(r, 5), -1,
                                                           std::numeric_limits<int32_t>::max()))
                : TWO_VIEW_UNDEFINED;
        if (described_blob_ok(r, 1, false, reason)) {
            slot.verified = static_cast<uint32_t>(sqlite3_column_int64(r, 1));
        } else {
            slot.damaged |= VERIFIED_MATCHES_DAMAGED;
            damaged.add(pair_label(db, slot) + ": " + reason);
        }
    }
    if (!unmatched.empty()) {
        sort_and_drop_repeats(
            unmatched, before, [&](const DatabasePair& p) { return pair_label(db, p); }, skipped);
        const size_t middle = db.pairs.size();
        db.pairs.insert(db.pairs.end(), unmatched.begin(), unmatched.end());
        // Joins two sorted halves. They share no pair, because an entry goes to unmatched when
        // db.pairs does not have it, so the result is sorted without repeats, as the binary search
        // in database_pair_of needs.
        std::inplace_merge(db.pairs.begin(), db.pairs.begin() + static_cast<ptrdiff_t>(middle),
                           db.pairs.end(), before);
    }
    skipped.note(db, db.notes);
    damaged.note(db, db.notes);
    return rc == SQLITE_DONE;
}

// Picks the caller's connection or, without one, the database's own. The statements used by fetch
// live in the connection, so calls that share one must not overlap.
DatabaseConnection& connection_of(const ColmapDatabase& db, DatabaseConnection* via) {
    return via ? *via : db.connection;
}

// Binds pair_id or image_id to a statement prepared on first use, and steps it once.
int fetch(const ColmapDatabase& db, DatabaseConnection& c, Statement& statement,
          const std::string& sql, int64_t key, const std::string& doing, std::string& error) {
    if (!c.handle) {
        error = shown(db.path) + " is not open";
        return SQLITE_MISUSE;
    }
    // sql is used just the first time: while the slot holds a statement, a different text would be
    // ignored. The text depends on db's table name and column flags, so a connection must not be
    // reused with another database.
    if (!statement && !prepare(db, c.handle.get(), sql, statement, doing, error))
        return SQLITE_ERROR;
    // The guard in the callers has reset the statement after its last use, so a new key can be
    // bound here.
    sqlite3_bind_int64(statement.get(), 1, key);
    return step(db, statement.get(), doing, error);
}

// The rows, cols and data of a fetched row from column first on; false with reason when they
// are not two integers and a blob.
struct RowBlob {
    int64_t rows = 0, cols = 0;
    const void* data = nullptr;
    size_t bytes = 0;
};
// blob.data points into SQLite's memory and lasts until the statement is stepped or reset, so
// callers decode it while their ResetOnExit is still alive.
bool row_blob(sqlite3_stmt* r, int first, RowBlob& blob, std::string& reason) {
    const int type = sqlite3_column_type(r, first + 2);
    if (!is_integer(r, first) || !is_integer(r, first + 1)) {
        reason = "rows or cols is not an integer";
        return false;
    }
    if (type != SQLITE_BLOB && type != SQLITE_NULL) {
        reason = "its data is not a blob";
        return false;
    }
    blob.rows = sqlite3_column_int64(r, first);
    blob.cols = sqlite3_column_int64(r, first + 1);
    blob.data = sqlite3_column_blob(r, first + 2);
    blob.bytes = static_cast<size_t>(sqlite3_column_bytes(r, first + 2));
    return true;
}

// A blob read on demand holds as many rows as opening counted (none counted for a damaged
// one), or the file changed in between.
bool same_count(size_t now, uint32_t then, bool damaged, std::string& reason) {
    // A row marked as damaged at opening has no count to compare with, so any size passes if the
    // decoder accepts it.
    if (now == (damaged ? 0 : then) || damaged) return true;
    reason = "it holds " + std::to_string(now) + " rows now, " + std::to_string(then) +
             " when the database was opened";
    return false;
}

}  // namespace

std::string two_view_config_name(int config) {
    if (config == NO_TWO_VIEW_GEOMETRY) return "not verified";
    if (config >= 0 && config < CONFIG_COUNT) return CONFIG_NAMES[config];
    return "config " + std::to_string(config);
}

// These configs describe a pair by H. Together with two_view_config_is_epipolar this does not
// cover the whole list: UNDEFINED, DEGENERATE and MULTIPLE give false in both.
bool two_view_config_is_homography(int config) {
    return config == TWO_VIEW_PLANAR || config == TWO_VIEW_PANORAMIC ||
           config == TWO_VIEW_PLANAR_OR_PANORAMIC || config == TWO_VIEW_WATERMARK;
}

bool two_view_config_is_epipolar(int config) {
    return config == TWO_VIEW_CALIBRATED || config == TWO_VIEW_UNCALIBRATED ||
           config == TWO_VIEW_CALIBRATED_RIG;
}

// Fills db from the file at path. The order matters: cameras before images, images before the id
// table, keypoint counts and matches before the geometries that are merged into the pairs. On
// false, error says why and db may be partly filled, so it must not be used. Missing cameras or
// images tables are errors, the others give a note.
bool open_colmap_database(const std::string& path, ColmapDatabase& db, std::string& error,
                          int busy_timeout_ms) {
    db = ColmapDatabase{};
    db.path = path;
    db.busy_timeout_ms = busy_timeout_ms;
    bool wal = false;
    if (!read_header(path, wal, error)) return false;
    if (!connect(path, false, busy_timeout_ms, db.connection, error)) return false;
    Schema schema;
    int rc = read_schema(db, schema, error);
    const int primary = rc & 0xff;
    // These two codes can mean that SQLite could not create its shared-memory index beside a WAL
    // file in a read-only folder. The file is then opened again as immutable, if immutable_is_safe
    // agrees.
    if ((primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
        immutable_is_safe(path, wal)) {
        // Remembered in db so that open_database_connection opens further connections in the same
        // way.
        db.immutable = true;
        if (!connect(path, true, busy_timeout_ms, db.connection, error)) return false;
        // The failed attempt may have filled part of the schema and has set error; both start
        // afresh.
        schema = Schema{};
        error.clear();
        rc = read_schema(db, schema, error);
        db.notes.push_back("note: " + shown(path) +
                           " is read as it stands: its folder is read-only, so no program can be "
                           "changing it");
    }
    if (rc != SQLITE_OK) return false;
    for (const auto& [name, table] :
         {std::pair<const char*, const Table*>{TABLE_CAMERAS, &schema.cameras},
          {TABLE_IMAGES, &schema.images}}) {
        if (table->present) continue;
        error = shown(path) + " has no table " + name + ": not a COLMAP database";
        return false;
    }
    if (!columns_present(db, TABLE_CAMERAS, schema.cameras,
                         {"camera_id", "model", "width", "height", "params"}, error) ||
        !columns_present(db, TABLE_IMAGES, schema.images, {"image_id", "name", "camera_id"}, error))
        return false;
    for (const auto& [name, table] :
         {std::pair<std::string, const Table*>{TABLE_KEYPOINTS, &schema.keypoints},
          {TABLE_MATCHES, &schema.matches},
          {db.geometry_table.empty() ? "two_view_geometries" : db.geometry_table,
           &schema.geometry}}) {
        if (!table->present) {
            db.notes.push_back("note: " + shown(path) + " has no table " + name);
            continue;
        }
        // Compared by address, because the geometry table can go by either of two names. It alone
        // needs a config column.
        const bool geometry = table == &schema.geometry;
        const char* key = name == TABLE_KEYPOINTS ? "image_id" : "pair_id";
        if (!columns_present(db, name.c_str(), *table, {key, "rows", "cols", "data"}, error) ||
            (geometry && !columns_present(db, name.c_str(), *table, {"config"}, error)))
            return false;
    }
    if (!schema.geometry.present) db.geometry_table.clear();
    // The matrices are taken as a set: if one of the three columns is missing, none is read. The
    // pose is accepted on top of them, which keeps the column numbers in read_database_geometry
    // fixed.
    db.has_matrices =
        schema.geometry.has("F") && schema.geometry.has("E") && schema.geometry.has("H");
    db.has_pose = db.has_matrices && schema.geometry.has("qvec") && schema.geometry.has("tvec");
    if (!read_cameras(db, schema, error) || !read_images(db, error)) return false;
    const ImageIds ids(db);
    if (schema.keypoints.present && !read_keypoint_counts(db, ids, error)) return false;
    if (schema.matches.present && !read_raw_counts(db, ids, error)) return false;
    if (schema.geometry.present && !read_verified_counts(db, ids, error)) return false;
    return true;
}

// Gives a second connection for the via parameter of the read functions, so that another thread
// can read without sharing statements.
bool open_database_connection(const ColmapDatabase& db, DatabaseConnection& connection,
                              std::string& error) {
    return connect(db.path, db.immutable, db.busy_timeout_ms, connection, error);
}

// Gives x and y in turn, in our pixel origin, for an image index (not an image_id). An image
// without keypoints gives true and an empty list without a query. A damaged one is still fetched,
// so that the error can tell what is wrong with it. On failure xy is empty.
bool read_database_keypoints(const ColmapDatabase& db, uint32_t image, std::vector<double>& xy,
                             std::string& error, DatabaseConnection* via) {
    xy.clear();
    if (image >= db.images.size()) {
        error = shown(db.path) + ": no image " + std::to_string(image);
        return false;
    }
    const DatabaseImage& im = db.images[image];
    if (im.keypoints == 0 && !im.keypoints_damaged) return true;
    DatabaseConnection& c = connection_of(db, via);
    const std::string where = shown(db.path) + ": table keypoints: " + image_label(im);
    const int rc =
        fetch(db, c, c.keypoints, "SELECT rows, cols, data FROM keypoints WHERE image_id = ?",
              im.id, "reading the keypoints of " + image_label(im), error);
    ResetOnExit reset{c.keypoints.get()};
    if (rc == SQLITE_DONE) {
        error = where + ": the row is gone";
        return false;
    }
    if (rc != SQLITE_ROW) return false;
    RowBlob blob;
    std::string reason;
    // The chain stops at the first failure, which leaves its reason in place. xy holds two numbers
    // per keypoint, hence the division by 2.
    if (row_blob(c.keypoints.get(), 0, blob, reason) &&
        decode_keypoints_blob(blob.data, blob.bytes, blob.rows, blob.cols, xy, reason) &&
        same_count(xy.size() / 2, im.keypoints, im.keypoints_damaged, reason))
        return true;
    xy.clear();
    error = where + ": " + reason;
    return false;
}

// Gives the matches of a pair as keypoint indices, raw or verified, after checking them against
// both images' keypoint counts. A pair without such matches, or a database without a geometry
// table, gives true and an empty list. On failure the list is empty and error says why.
bool read_database_match_indices(const ColmapDatabase& db, uint32_t pair, DatabaseMatches which,
                                 std::vector<KeypointMatch>& indices, std::string& error,
                                 DatabaseConnection* via) {
    indices.clear();
    if (pair >= db.pairs.size()) {
        error = shown(db.path) + ": no pair " + std::to_string(pair);
        return false;
    }
    const DatabasePair& p = db.pairs[pair];
    const bool raw = which == DatabaseMatches::raw;
    const std::string table = raw ? TABLE_MATCHES : db.geometry_table;
    if (table.empty()) return true;
    const uint8_t damaged_bit = raw ? RAW_MATCHES_DAMAGED : VERIFIED_MATCHES_DAMAGED;
    if ((raw ? p.raw : p.verified) == 0 && !(p.damaged & damaged_bit)) return true;
    DatabaseConnection& c = connection_of(db, via);
    // The two tables need different SQL, so they have a cached statement each; sharing one would
    // read whichever table came first.
    Statement& statement = raw ? c.raw : c.verified;
    const std::string label = pair_label(db, p);
    const std::string where = shown(db.path) + ": table " + table + ": " + label;
    const int rc =
        fetch(db, c, statement, "SELECT rows, cols, data FROM " + table + " WHERE pair_id = ?",
              pair_id_of(db, p), "reading the matches of " + label, error);
    ResetOnExit reset{statement.get()};
    if (rc == SQLITE_DONE) {
        error = where + ": the row is gone";
        return false;
    }
    if (rc != SQLITE_ROW) return false;
    RowBlob blob;
    std::string reason;
    if (!row_blob(statement.get(), 0, blob, reason) ||
        !decode_matches_blob(blob.data, blob.bytes, blob.rows, blob.cols, indices, reason) ||
        !same_count(indices.size(), raw ? p.raw : p.verified, p.damaged & damaged_bit, reason)) {
        indices.clear();
        error = where + ": " + reason;
        return false;
    }
    // Against the counts opening read, so that no keypoints need reading.
    const DatabaseImage* images[2] = {&db.images[p.image1], &db.images[p.image2]};
    for (size_t k = 0; k < indices.size(); ++k) {
        const uint32_t index[2] = {indices[k].index1, indices[k].index2};
        for (int side = 0; side < 2; ++side) {
            // With damaged keypoints there is no count to check an index against, so the matches
            // are refused.
            if (images[side]->keypoints_damaged) {
                error = where + ": the keypoints of " + image_label(*images[side]) + " are damaged";
                indices.clear();
                return false;
            }
            // Indices start at 0, so with 100 keypoints 99 is the last valid one. join_keypoints
            // later uses these indices to look up coordinates.
            if (index[side] < images[side]->keypoints) continue;
            error = where + ": match " + std::to_string(k) + " names keypoint " +
                    std::to_string(index[side]) + " of " + shown(images[side]->name) +
                    ", which has " + std::to_string(images[side]->keypoints);
            indices.clear();
            return false;
        }
    }
    return true;
}

// Adds coordinates to the indices. The keypoints are read after the indices passed their check,
// and read_database_keypoints compares its count with the one used in that check, so a file
// changed in between is noticed. A pair without matches returns before keypoints are read.
bool read_database_matches(const ColmapDatabase& db, uint32_t pair, DatabaseMatches which,
                           KeypointMatches& out, std::string& error, DatabaseConnection* via) {
    out = KeypointMatches{};
    if (!read_database_match_indices(db, pair, which, out.indices, error, via)) return false;
    if (out.indices.empty()) return true;
    const DatabasePair& p = db.pairs[pair];
    std::vector<double> xy1, xy2;
    if (!read_database_keypoints(db, p.image1, xy1, error, via) ||
        !read_database_keypoints(db, p.image2, xy2, error, via))
        return false;
    std::string reason;
    if (join_keypoints(xy1, xy2, out.indices, out.matches, reason, shown(db.images[p.image1].name),
                       shown(db.images[p.image2].name)))
        return true;
    error = shown(db.path) + ": " + pair_label(db, p) + ": " + reason;
    out.indices.clear();
    return false;
}

// Reads the config, matrices and pose of a pair. A pair without a geometry gives true and a
// default result, so callers must look at config and the has_ flags. One malformed or non-finite
// blob fails the whole call.
bool read_database_geometry(const ColmapDatabase& db, uint32_t pair, DatabaseGeometry& geometry,
                            std::string& error, DatabaseConnection* via) {
    geometry = DatabaseGeometry{};
    if (pair >= db.pairs.size()) {
        error = shown(db.path) + ": no pair " + std::to_string(pair);
        return false;
    }
    const DatabasePair& p = db.pairs[pair];
    if (db.geometry_table.empty() || p.config == NO_TWO_VIEW_GEOMETRY) return true;
    DatabaseConnection& c = connection_of(db, via);
    const std::string label = pair_label(db, p);
    std::string sql = "SELECT config";
    // The order of the columns fixes the numbers used below: config 0, F, E and H 1 to 3, qvec 4,
    // tvec 5. The last two hold because has_pose implies has_matrices.
    if (db.has_matrices) sql += ", F, E, H";
    if (db.has_pose) sql += ", qvec, tvec";
    sql += " FROM " + db.geometry_table + " WHERE pair_id = ?";
    const int rc =
        fetch(db, c, c.geometry, sql, pair_id_of(db, p), "reading the geometry of " + label, error);
    ResetOnExit reset{c.geometry.get()};
    // Unlike the matches, a row that has disappeared is taken here as having no geometry and not
    // as an error.
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return false;
    sqlite3_stmt* r = c.geometry.get();
    const std::string where = shown(db.path) + ": table " + db.geometry_table + ": " + label;
    geometry.config = is_integer(r, 0)
                          ? static_cast<int>(std::clamp<int64_t>(sqlite3_column_int64(r, 0), -1,
                                                                 std::numeric_limits<int>::max()))
                          : TWO_VIEW_UNDEFINED;
    // Each blob: absent, empty or all zeros (not estimated) leave present false.
    std::array<double, 9> F{}, E{}, H{};
    bool has_q = false, has_t = false;
    // Decodes one blob into v first and copies it to values if it counts as present, so an absent
    // part leaves the defaults alone. Nine zeros for F give present = false; three zeros for tvec
    // stay present, since zero_is_absent is false there. v has room for nine values, the largest
    // count used.
    const auto part = [&](int column, const char* name, size_t count, double* values, bool& present,
                          bool zero_is_absent) {
        const int type = sqlite3_column_type(r, column);
        std::string reason;
        std::array<double, 9> v{};
        if (type != SQLITE_BLOB && type != SQLITE_NULL) {
            reason = "it is not a blob";
        } else if (decode_doubles_blob(sqlite3_column_blob(r, column),
                                       static_cast<size_t>(sqlite3_column_bytes(r, column)), count,
                                       v.data(), present, reason)) {
            bool finite = true, zero = true;
            for (size_t i = 0; i < count; ++i) {
                finite = finite && std::isfinite(v[i]);
                zero = zero && v[i] == 0.0;
            }
            if (finite) {
                present = present && !(zero && zero_is_absent);
                if (present)
                    std::copy(v.begin(), v.begin() + static_cast<ptrdiff_t>(count), values);
                return true;
            }
            reason = "it holds a value that is not finite";
        }
        error = where + ": " + name + ": " + reason;
        return false;
    };
    // The && chains stop at the first bad blob, so error describes that one and is not
    // overwritten.
    bool ok = true;
    if (db.has_matrices)
        ok = part(1, "F", 9, F.data(), geometry.has_F, true) &&
             part(2, "E", 9, E.data(), geometry.has_E, true) &&
             part(3, "H", 9, H.data(), geometry.has_H, true);
    // A zero translation is a pose (a turn about the centre); a zero quaternion is none.
    if (ok && db.has_pose)
        ok = part(4, "qvec", 4, geometry.q.data(), has_q, true) &&
             part(5, "tvec", 3, geometry.t.data(), has_t, false);
    if (!ok) {
        geometry = DatabaseGeometry{};
        return false;
    }
    // Half a pose is no pose: with one part missing, the other is replaced too, by the identity
    // rotation (w first) and a zero translation.
    geometry.has_pose = has_q && has_t;
    if (!geometry.has_pose) {
        geometry.q = {1, 0, 0, 0};
        geometry.t = {0, 0, 0};
    }
    // The nine values are taken row by row: v[1] is row 0, column 1.
    const auto matrix = [](const std::array<double, 9>& v) {
        return Matrix3{{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}}};
    };
    // COLMAP's pixels put the centre of the top-left pixel at (0.5, 0.5).
    if (geometry.has_F) geometry.F = convert_origin(matrix(F), 0.5);
    // E relates normalized camera coordinates, which have no pixel origin, so it is not shifted as
    // F and H are.
    if (geometry.has_E) geometry.E = matrix(E);
    if (geometry.has_H) geometry.H = convert_homography_origin(matrix(H), 0.5);
    return true;
}

// Exact comparison with the full stored name, folders included. If several images share a name,
// the one with the smallest id is found, as images are sorted by id.
int64_t database_image_named(const ColmapDatabase& db, const std::string& name) {
    for (size_t i = 0; i < db.images.size(); ++i)
        if (db.images[i].name == name) return static_cast<int64_t>(i);
    return -1;
}

// Takes the two images in either order and searches for the smaller index first, as pairs are
// stored. Gives -1 for an unknown pair and for an image with itself.
int64_t database_pair_of(const ColmapDatabase& db, uint32_t image_a, uint32_t image_b) {
    DatabasePair wanted;
    wanted.image1 = std::min(image_a, image_b);
    wanted.image2 = std::max(image_a, image_b);
    const auto it = std::lower_bound(db.pairs.begin(), db.pairs.end(), wanted, before);
    if (it == db.pairs.end() || !same_images(*it, wanted) || image_a == image_b) return -1;
    return it - db.pairs.begin();
}

// Indices of pairs, those with more verified matches first. The stable sort keeps ties in pair
// order, so the result is repeatable. With min_verified 0 unverified pairs are listed too.
std::vector<uint32_t> pairs_by_verified(const ColmapDatabase& db, uint32_t min_verified) {
    std::vector<uint32_t> order;
    for (size_t i = 0; i < db.pairs.size(); ++i)
        if (db.pairs[i].verified >= min_verified) order.push_back(static_cast<uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return db.pairs[a].verified > db.pairs[b].verified;
    });
    return order;
}

// Scans the whole pair list, as pairs sorted by image1 do not group those where the image comes
// second. Ties go by partner index, which is unique per image, so the plain sort gives a fixed
// order.
std::vector<DatabasePartner> database_partners(const ColmapDatabase& db, uint32_t image,
                                               uint32_t min_verified) {
    std::vector<DatabasePartner> out;
    for (size_t i = 0; i < db.pairs.size(); ++i) {
        const DatabasePair& p = db.pairs[i];
        if (p.verified < min_verified || (p.image1 != image && p.image2 != image)) continue;
        out.push_back({p.image1 == image ? p.image2 : p.image1, static_cast<uint32_t>(i)});
    }
    std::sort(out.begin(), out.end(), [&](const DatabasePartner& a, const DatabasePartner& b) {
        const uint32_t va = db.pairs[a.pair].verified, vb = db.pairs[b.pair].verified;
        return va != vb ? va > vb : a.image < b.image;
    });
    return out;
}

// Takes x and y from the first two floats of a row and steps over the rest: with 6 columns the
// stride is 24 bytes. The 0.5 moves COLMAP's pixel origin to ours, so 320.5 becomes 320; it is
// subtracted in double to avoid rounding in float. data may be null when rows is 0.
bool decode_keypoints_blob(const void* data, size_t bytes, int64_t rows, int64_t cols,
                           std::vector<double>& xy, std::string& reason) {
    xy.clear();
    if (!blob_ok(true, bytes, rows, cols, reason)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t n = static_cast<size_t>(rows), stride = static_cast<size_t>(cols) * 4;
    xy.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        xy[2 * i] = static_cast<double>(float_at(p + i * stride)) - 0.5;
        xy[2 * i + 1] = static_cast<double>(float_at(p + i * stride + 4)) - 0.5;
    }
    return true;
}

// A row is two little-endian uint32, 8 bytes: the keypoint index in the pair's first image, then
// the one in the second. The indices are not checked here; read_database_match_indices does that.
bool decode_matches_blob(const void* data, size_t bytes, int64_t rows, int64_t cols,
                         std::vector<KeypointMatch>& indices, std::string& reason) {
    indices.clear();
    if (!blob_ok(false, bytes, rows, cols, reason)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t n = static_cast<size_t>(rows);
    indices.resize(n);
    for (size_t i = 0; i < n; ++i) indices[i] = {le32(p + 8 * i), le32(p + 8 * i + 4)};
    return true;
}

// Has three outcomes: false with a reason for a wrong size, true with present false for an empty
// blob, and true with present set once count doubles are written. For count 9 the blob must have
// 72 bytes. values needs room for count and is left alone in the first two cases.
bool decode_doubles_blob(const void* data, size_t bytes, size_t count, double* values,
                         bool& present, std::string& reason) {
    present = false;
    if (bytes == 0) return true;
    if (bytes != 8 * count) {
        reason = "it holds " + std::to_string(bytes) + " bytes, not " + std::to_string(count) +
                 " float64 (" + std::to_string(8 * count) + ")";
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t bits = load_little_endian(p + 8 * i, 8);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    present = true;
    return true;
}

}  // namespace zembrok
