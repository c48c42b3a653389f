// Writes COLMAP-style databases through SQLite for the tests, the fuzz target and the
// benchmark: COLMAP's tables (the columns of its 3.8 schema, without constraints, so that
// rows no COLMAP writes can be made too) and rows whose counts and blobs are given as they
// are to be stored. Any SQLite failure aborts: these are tools, not readers.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zembrok::database_writer {

// Builds a SQLite file from scratch and fills it row by row, ending the process on the first
// SQLite error. The Writer constructor creates the tables a Schema selects and remembers which
// geometry layout it made; the row methods then turn their arguments into Value lists and pass
// them to run, which prepares, binds and steps a cached INSERT. Vectors reach it as raw bytes
// through blob_of. Pair rows are keyed by pair_id, which does not order its ids: (1, 2) gives
// 2147483649 but (2, 1) gives 4294967295, so callers must pick one order. Calls between begin and
// commit share one transaction.
inline int64_t pair_id(int64_t image_id1, int64_t image_id2) {
    return image_id1 * 2147483647 + image_id2;
}

// Copies the elements' memory as it stands, in the host's byte order, so T must be trivially
// copyable. Three uint32_t give 12 bytes; an empty vector gives an empty string, which run stores
// as NULL.
template <class T>
std::string blob_of(const std::vector<T>& values) {
    std::string bytes(values.size() * sizeof(T), '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Which tables and columns to make.
struct Schema {
    bool keypoints = true, matches = true, geometry = true;
    // Has an effect on the tables only while geometry is true, and then pose is not used.
    bool old_geometry = false;  // the table inlier_matches, without matrices and pose
    bool pose = true;           // qvec and tvec
};

class Writer {
  public:
    // A new file at path (replaced); wal: in WAL journal mode, as COLMAP leaves it.
    explicit Writer(const std::string& path, bool wal = false, Schema schema = Schema{}) {
        // An existing file has to go first, or the CREATE TABLE statements below would fail on
        // tables already there. The result is not checked because the file may simply not exist.
        std::remove(path.c_str());
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
        exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        // SQLite then does not wait for the disk to sync, which is faster and risks the file only
        // if the system itself goes down.
        exec("PRAGMA synchronous=OFF");
        exec(
            "CREATE TABLE cameras (camera_id INTEGER PRIMARY KEY, model INTEGER, width "
            "INTEGER, height INTEGER, params BLOB, prior_focal_length INTEGER)");
        exec(
            "CREATE TABLE images (image_id INTEGER PRIMARY KEY, name TEXT, camera_id INTEGER, "
            "prior_qw REAL, prior_qx REAL, prior_qy REAL, prior_qz REAL, prior_tx REAL, "
            "prior_ty REAL, prior_tz REAL)");
        if (schema.keypoints)
            exec(
                "CREATE TABLE keypoints (image_id INTEGER PRIMARY KEY, rows INTEGER, cols "
                "INTEGER, data BLOB)");
        if (schema.matches)
            exec(
                "CREATE TABLE matches (pair_id INTEGER PRIMARY KEY, rows INTEGER, cols "
                "INTEGER, data BLOB)");
        if (schema.geometry && schema.old_geometry)
            exec(
                "CREATE TABLE inlier_matches (pair_id INTEGER PRIMARY KEY, rows INTEGER, cols "
                "INTEGER, data BLOB, config INTEGER)");
        else if (schema.geometry)
            exec(std::string("CREATE TABLE two_view_geometries (pair_id INTEGER PRIMARY KEY, "
                             "rows INTEGER, cols INTEGER, data BLOB, config INTEGER, F BLOB, E "
                             "BLOB, H BLOB") +
                 (schema.pose ? ", qvec BLOB, tvec BLOB)" : ")"));
        // Set even when the schema has no geometry table; a call to geometry then aborts when its
        // INSERT is prepared.
        geometry_table_ = schema.old_geometry ? "inlier_matches" : "two_view_geometries";
        pose_ = schema.pose;
    }
    // Statements are finalized before the close, since sqlite3_close refuses a connection that
    // still has some. A transaction left open is not committed here, so its rows are lost.
    ~Writer() {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::fprintf(stderr, "database_writer: %s: %s\n", sql.c_str(), message ? message : "");
            std::abort();
        }
    }
    // Rows whose key is already there are dropped instead of failing (for fuzzed rows).
    void ignore_repeated_keys() { insert_ = "INSERT OR IGNORE"; }
    // Without an explicit transaction SQLite commits after each INSERT, which is slow for many
    // rows.
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }

    void camera(int64_t id, int64_t model, int64_t width, int64_t height,
                const std::vector<double>& params, bool prior = false) {
        // No columns are named, so the values must keep the order of the CREATE TABLE statement;
        // the same holds for the other inserts without a column list.
        run("INTO cameras VALUES (?, ?, ?, ?, ?, ?)",
            {Value::of(id), Value::of(model), Value::of(width), Value::of(height),
             Value::blob(blob_of(params)), Value::of(prior ? 1 : 0)});
    }
    // Columns not named in the insert, the prior_ ones, are left NULL.
    void image(int64_t id, const std::string& name, int64_t camera_id) {
        run("INTO images (image_id, name, camera_id) VALUES (?, ?, ?)",
            {Value::of(id), Value::text(name), Value::of(camera_id)});
    }
    void keypoints(int64_t image_id, int64_t rows, int64_t cols, const std::string& data) {
        run("INTO keypoints VALUES (?, ?, ?, ?)",
            {Value::of(image_id), Value::of(rows), Value::of(cols), Value::blob(data)});
    }
    // rows x 2 of them, x and y as given (COLMAP's pixels), other columns zero.
    void keypoints_xy(int64_t image_id, const std::vector<float>& xy, int cols = 6) {
        std::vector<float> all;
        // A trailing x without its y is skipped, in step with the halved size used as the row
        // count: 5 floats give 2 rows.
        for (size_t i = 0; i + 1 < xy.size(); i += 2) {
            all.push_back(xy[i]);
            all.push_back(xy[i + 1]);
            // Columns 2 and 5 are set to 1, so with 6 columns a row is x, y, 1, 0, 0, 1, and with
            // 4 it is x, y, 1, 0. cols must be at least 2, as x and y are written whatever it is.
            for (int c = 2; c < cols; ++c) all.push_back(c == 2 || c == 5 ? 1.0f : 0.0f);
        }
        keypoints(image_id, static_cast<int64_t>(xy.size() / 2), cols, blob_of(all));
    }
    void matches(int64_t pair, int64_t rows, int64_t cols, const std::string& data) {
        run("INTO matches VALUES (?, ?, ?, ?)",
            {Value::of(pair), Value::of(rows), Value::of(cols), Value::blob(data)});
    }
    // Takes the index pairs flattened: {0, 5, 1, 7} is stored as 2 rows, 2 columns and 16 bytes.
    // The length must be even for the row count to agree with the blob.
    void matches(int64_t pair, const std::vector<uint32_t>& pairs) {
        matches(pair, static_cast<int64_t>(pairs.size() / 2), 2, blob_of(pairs));
    }
    // Matrices and pose as blobs (empty: NULL), ignored where the schema lacks them.
    void geometry(int64_t pair, int64_t rows, int64_t cols, const std::string& data, int64_t config,
                  const std::string& F = "", const std::string& E = "", const std::string& H = "",
                  const std::string& qvec = "", const std::string& tvec = "") {
        if (geometry_table_ == "inlier_matches") {
            run("INTO inlier_matches VALUES (?, ?, ?, ?, ?)",
                {Value::of(pair), Value::of(rows), Value::of(cols), Value::blob(data),
                 Value::of(config)});
            return;
        }
        std::vector<Value> values = {Value::of(pair),   Value::of(rows),   Value::of(cols),
                                     Value::blob(data), Value::of(config), Value::blob(F),
                                     Value::blob(E),    Value::blob(H)};
        // The list must grow exactly when the ten-placeholder statement is chosen below: 8 values
        // without the pose, 10 with it.
        if (pose_) {
            values.push_back(Value::blob(qvec));
            values.push_back(Value::blob(tvec));
        }
        run(pose_ ? "INTO two_view_geometries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                  : "INTO two_view_geometries VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            values);
    }
    // Takes no pose, so qvec and tvec become NULL where the table has them.
    void geometry(int64_t pair, const std::vector<uint32_t>& pairs, int64_t config,
                  const std::string& F = "", const std::string& E = "", const std::string& H = "") {
        geometry(pair, static_cast<int64_t>(pairs.size() / 2), 2, blob_of(pairs), config, F, E, H);
    }

  private:
    // One value to bind: kind tells whether number or bytes counts. The bytes are an own copy,
    // which keeps them alive for the whole of run.
    struct Value {
        enum Kind { integer, text_value, blob_value } kind;
        int64_t number = 0;
        std::string bytes;
        static Value of(int64_t v) { return {integer, v, {}}; }
        static Value text(const std::string& s) { return {text_value, 0, s}; }
        static Value blob(const std::string& s) { return {blob_value, 0, s}; }
    };

    // sql: the statement after INSERT.
    void run(const char* into, const std::vector<Value>& values) {
        const std::string sql = insert_ + " " + into;
        // A reference to the map's slot, null the first time a text is seen. Preparing through it
        // stores the statement in the map, where later calls and the destructor find it.
        sqlite3_stmt*& s = statements_[sql];
        if (!s && sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail(into);
        for (size_t i = 0; i < values.size(); ++i) {
            const Value& v = values[i];
            // SQLite numbers its parameters from 1.
            const int k = static_cast<int>(i) + 1;
            // Empty text stays an empty string, while a blob without bytes is bound as NULL.
            // SQLITE_STATIC spares a copy of each blob and relies on values outliving the step and
            // the clearing of the bindings below.
            if (v.kind == Value::integer)
                sqlite3_bind_int64(s, k, v.number);
            else if (v.kind == Value::text_value)
                sqlite3_bind_text(s, k, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                  SQLITE_TRANSIENT);
            else if (!v.bytes.empty())
                sqlite3_bind_blob(s, k, v.bytes.data(), static_cast<int>(v.bytes.size()),
                                  SQLITE_STATIC);
            else
                sqlite3_bind_null(s, k);
        }
        // An INSERT returns no rows, so success is SQLITE_DONE, also when OR IGNORE drops a
        // repeated key.
        if (sqlite3_step(s) != SQLITE_DONE) fail(into);
        // A stepped statement must be reset before it can be bound again; clearing the bindings
        // also drops the pointers into values, which may be gone after the return.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }

    // Reads the connection's latest error, so it has to be called before any other SQLite call on
    // db_.
    [[noreturn]] void fail(const char* what) {
        std::fprintf(stderr, "database_writer: %s: %s\n", what, sqlite3_errmsg(db_));
        std::abort();
    }

    sqlite3* db_ = nullptr;
    std::string geometry_table_;
    bool pose_ = true;
    // Being part of the text that keys statements_, it can change between rows: the next insert
    // then gets a statement of its own instead of reusing the earlier one.
    std::string insert_ = "INSERT";
    std::map<std::string, sqlite3_stmt*> statements_;  // prepared once each
};

}  // namespace zembrok::database_writer
