// COLMAP's project database (database.db, SQLite), read-only: its cameras, its images (all
// of them, registered in a model or not) and, per pair of images, how many raw matches the
// matcher found and how many passed geometric verification, with the configuration of that
// verification. Opening reads only these small tables and the row counts of the pair tables,
// never a blob (a blob's type and length come from its row's header; SQLite keeps a short blob
// inside its row, so the pages of the table are read, but not the pages a long blob runs on
// over); the blobs (the keypoints of one image, the matches of one pair, the geometry of one
// pair) are read on demand.
//
// The tables, as COLMAP writes them (little-endian blobs, matrices row-major):
//   cameras(camera_id, model, width, height, params: float64 per parameter in COLMAP's order,
//           prior_focal_length)
//   images(image_id, name, camera_id, ...)
//   keypoints(image_id, rows, cols, data: float32 rows x cols; cols 2 (x y), 4 (x y scale
//             orientation) or 6 (x y a11 a12 a21 a22))
//   matches(pair_id, rows, cols = 2, data: uint32 rows x 2)      the raw matches
//   two_view_geometries(pair_id, rows, cols = 2, data: uint32 rows x 2, config, F, E, H:
//             float64 x 9, qvec: float64 w x y z, tvec: float64 x 3)   the verified matches
//             (older databases: the table inlier_matches, without the matrices or the pose)
// pair_id = image_id1 * 2147483647 + image_id2 with image_id1 < image_id2; column 0 of a
// match blob indexes the keypoints of image_id1, column 1 those of image_id2. F and H map
// image_id1 to image_id2 (x2^T F x1 = 0, x2 ~ H x1); E relates the normalised cameras; the
// pose (qvec, tvec) is camera 2's seen from camera 1 (X2 = R(q) X1 + t), all zeros when the
// matcher did not estimate it. COLMAP's pixels have the centre of the top-left pixel at
// (0.5, 0.5): the keypoints, F and H given here are moved to ours (0, 0); the cameras keep
// COLMAP's parameters (camera_lens of io/colmap_cameras.h converts them).
//
// Opening never writes: the file is opened through SQLite's URI "mode=ro", so that a COLMAP
// that has the database open is not disturbed. Every statement is reset as soon as its rows
// are read, so that no read lock or WAL snapshot is held between calls (a reader never blocks
// COLMAP's writer in WAL mode, and in rollback mode only for the length of one statement); a
// database another program keeps locked is given up after a bounded wait with a clear error.
// In WAL mode (COLMAP's) SQLite keeps its shared-memory index in database.db-shm beside the
// file, and a read-only reader leaves that file (and an empty database.db-wal) in place. Only
// when that index cannot be made (the folder is read-only and has no -shm) is the file read
// as immutable: no program can be writing a WAL database there, since a writer needs those
// files too, so nothing can change under the reader; a note says so. Immutable is never used
// otherwise, since a database read that way while COLMAP writes it can show torn pages.
//
// Bad input is never trusted: a blob whose byte size disagrees with rows x cols, a pair_id
// that names no image, a match index past its image's keypoints, a damaged, truncated or
// foreign file give a line naming the table, the image or pair and the reason; nothing is
// read past a blob's end and counts are checked before anything is allocated for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/two_view.h"
#include "io/colmap_model.h"
#include "io/keypoint_matches.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zembrok {

constexpr int64_t COLMAP_PAIR_ID_FACTOR = 2147483647;
// How long a read waits for another program's lock before it gives up.
constexpr int DATABASE_BUSY_TIMEOUT_MS = 2000;

// COLMAP's two-view configurations (TwoViewGeometry::ConfigurationType); NO_TWO_VIEW_GEOMETRY
// for a pair without a row in two_view_geometries.
constexpr int NO_TWO_VIEW_GEOMETRY = -1;
constexpr int TWO_VIEW_UNDEFINED = 0;
constexpr int TWO_VIEW_DEGENERATE = 1;
constexpr int TWO_VIEW_CALIBRATED = 2;
constexpr int TWO_VIEW_UNCALIBRATED = 3;
constexpr int TWO_VIEW_PLANAR = 4;
constexpr int TWO_VIEW_PANORAMIC = 5;
constexpr int TWO_VIEW_PLANAR_OR_PANORAMIC = 6;
constexpr int TWO_VIEW_WATERMARK = 7;
constexpr int TWO_VIEW_MULTIPLE = 8;
constexpr int TWO_VIEW_CALIBRATED_RIG = 9;

// "UNDEFINED" ... "CALIBRATED_RIG"; "not verified" for NO_TWO_VIEW_GEOMETRY, "config 12" for a
// value COLMAP does not define.
std::string two_view_config_name(int config);
// PLANAR, PANORAMIC, PLANAR_OR_PANORAMIC, WATERMARK: the inliers fit a homography, and the pair
// has no epipolar geometry to draw.
bool two_view_config_is_homography(int config);
// CALIBRATED, UNCALIBRATED, CALIBRATED_RIG: the inliers fit an epipolar geometry (F, and for
// calibrated pairs E).
bool two_view_config_is_epipolar(int config);

struct DatabaseConnectionClose {
    void operator()(sqlite3* handle) const;
};
struct DatabaseStatementFinalize {
    void operator()(sqlite3_stmt* statement) const;
};
// One read-only connection to the file, for one thread at a time; its statements are prepared
// on first use and kept.
struct DatabaseConnection {
    std::unique_ptr<sqlite3, DatabaseConnectionClose> handle;
    std::unique_ptr<sqlite3_stmt, DatabaseStatementFinalize> keypoints, raw, verified, geometry;
};

struct DatabaseCamera {
    ModelCamera camera;  // model never nullptr; params in COLMAP's order and pixels
    int model_id = 0;
    bool prior_focal_length = false;
};

struct DatabaseImage {
    uint32_t id = 0;
    std::string name;  // as stored (relative to COLMAP's image folder)
    uint32_t camera_id = 0;
    int32_t camera = -1;     // index into ColmapDatabase::cameras, -1 when it has none
    uint32_t keypoints = 0;  // rows of its keypoints (0 without a row, or damaged)
    uint8_t keypoint_columns = 0;
    bool keypoints_damaged = false;  // rows, columns and blob size disagree
};

// Bits of DatabasePair::damaged: that part's rows, columns and blob size disagree (the reason
// is given again when the part is read).
constexpr uint8_t RAW_MATCHES_DAMAGED = 1;
constexpr uint8_t VERIFIED_MATCHES_DAMAGED = 2;

struct DatabasePair {
    uint32_t image1 = 0, image2 = 0;  // indices into ColmapDatabase::images, image1 < image2
    uint32_t raw = 0;                 // rows of matches (0 without a row, or damaged)
    uint32_t verified = 0;            // rows of two_view_geometries (0 without, or damaged)
    int32_t config = NO_TWO_VIEW_GEOMETRY;
    uint8_t damaged = 0;
};

struct ColmapDatabase {
    std::string path;  // as given
    bool immutable = false;
    int busy_timeout_ms = DATABASE_BUSY_TIMEOUT_MS;
    mutable DatabaseConnection connection;  // the readers prepare their statements in it
    std::string geometry_table;           // "two_view_geometries", or "inlier_matches"; empty: none
    bool has_matrices = false;            // the geometry table has F, E and H
    bool has_pose = false;                // and qvec, tvec
    std::vector<DatabaseCamera> cameras;  // sorted by camera_id
    std::vector<DatabaseImage> images;    // sorted by image_id
    std::vector<DatabasePair> pairs;      // sorted by (image1, image2), that is by pair_id
    std::vector<std::string> notes;       // "note: ..." lines about rows skipped or damaged
};

// Opens the database and reads its small tables. False with error a line ("database.db is
// damaged (database disk image is malformed) while reading table images", "database.db has
// no table images: not a COLMAP database", "database.db is locked by another program: still
// busy after 2 s, reading table matches"). Rows that cannot be used (a camera of an unknown
// model or wrong parameter count, an image id out of range, a pair_id that names no image)
// are skipped and counted in notes.
bool open_colmap_database(const std::string& path, ColmapDatabase& db, std::string& error,
                          int busy_timeout_ms = DATABASE_BUSY_TIMEOUT_MS);
// Another connection to the same file, opened the same way, for another thread.
bool open_database_connection(const ColmapDatabase& db, DatabaseConnection& connection,
                              std::string& error);

// The readers on demand. Each uses db.connection unless given another (via); false with
// error a line naming the table, the image or pair and the reason.
//
// The keypoints of image (index into db.images): x, y per keypoint in our pixels.
bool read_database_keypoints(const ColmapDatabase& db, uint32_t image, std::vector<double>& xy,
                             std::string& error, DatabaseConnection* via = nullptr);

enum class DatabaseMatches { raw, verified };
// The matches of pair (index into db.pairs) as keypoint indices of its image1 and image2,
// checked against the images' keypoint counts.
bool read_database_match_indices(const ColmapDatabase& db, uint32_t pair, DatabaseMatches which,
                                 std::vector<KeypointMatch>& indices, std::string& error,
                                 DatabaseConnection* via = nullptr);
// The same with both images' keypoints read and joined (matches[k] from indices[k]).
bool read_database_matches(const ColmapDatabase& db, uint32_t pair, DatabaseMatches which,
                           KeypointMatches& out, std::string& error,
                           DatabaseConnection* via = nullptr);

// A pair's verified geometry. A matrix or pose that is absent, empty or all zeros (COLMAP
// writes zeros for those it did not estimate) has its has_ flag false.
struct DatabaseGeometry {
    int config = NO_TWO_VIEW_GEOMETRY;
    bool has_F = false, has_E = false, has_H = false, has_pose = false;
    Matrix3 F{}, E{}, H{};                  // F and H in our pixels, as stored otherwise
    std::array<double, 4> q{{1, 0, 0, 0}};  // w x y z
    Vector3 t{};
};
// Without a row in the geometry table: true, config NO_TWO_VIEW_GEOMETRY, nothing set.
bool read_database_geometry(const ColmapDatabase& db, uint32_t pair, DatabaseGeometry& geometry,
                            std::string& error, DatabaseConnection* via = nullptr);

// Lookups over what opening read.
// The image of that exact name; -1 when none.
int64_t database_image_named(const ColmapDatabase& db, const std::string& name);
// The pair of two images (indices, either order); -1 when the database has no row for it.
int64_t database_pair_of(const ColmapDatabase& db, uint32_t image_a, uint32_t image_b);
// The pairs with at least min_verified verified matches, most first, ties in pair order.
std::vector<uint32_t> pairs_by_verified(const ColmapDatabase& db, uint32_t min_verified);

struct DatabasePartner {
    uint32_t image;  // the other image
    uint32_t pair;   // index into db.pairs
};
// The images that share a pair of at least min_verified verified matches with image, most
// first, ties in image order. One pass over all pairs.
std::vector<DatabasePartner> database_partners(const ColmapDatabase& db, uint32_t image,
                                               uint32_t min_verified);

// The blob decoders the readers use, for any bytes: false with reason when the size disagrees
// with rows x cols, a count is negative or beyond its limit, or the columns are not COLMAP's.
// Keypoints: float32 rows x cols (2, 4 or 6) to x, y in our pixels (x - 0.5, y - 0.5).
bool decode_keypoints_blob(const void* data, size_t bytes, int64_t rows, int64_t cols,
                           std::vector<double>& xy, std::string& reason);
// Matches: uint32 rows x 2.
bool decode_matches_blob(const void* data, size_t bytes, int64_t rows, int64_t cols,
                         std::vector<KeypointMatch>& indices, std::string& reason);
// count float64 values (a matrix row-major, a vector); present false for an empty blob.
bool decode_doubles_blob(const void* data, size_t bytes, size_t count, double* values,
                         bool& present, std::string& reason);

}  // namespace zembrok
