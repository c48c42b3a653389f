// COLMAP's database: the project COLMAP itself wrote (tests/data/colmap_project) read against
// the figures its script took from it (expected.txt), read-only and beside other programs
// that hold it, and databases made here with every kind of bad row, each refused with a line
// that names the table, the image or pair and the reason.
#include "io/colmap_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "colmap_database_writer.h"
#include "geometry/residuals.h"
#include "io/colmap_pairs.h"
#include "test_support.h"

namespace zembrok {
namespace {

using database_writer::blob_of;
using database_writer::pair_id;
using database_writer::Writer;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The path ends in a slash, so file names are appended to it directly. Tests that open the
// database here through SQLite first copy it out of this folder.
const std::string PROJECT = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/colmap_project/";

// expected.txt: one record a line, the first word its kind.
struct Expected {
    // Keyed by the record's kind, with the remaining words kept as text. A multimap, because a
    // kind such as "camera" has one line for each camera and equal_range has to return them all.
    std::multimap<std::string, std::vector<std::string>> records;
    // Records of a pair follow its "pair" line: key "ID1 ID2 kind".
    std::map<std::string, std::vector<double>> of_pair;
};

// The file is read as a small state machine: a "pair" line sets the current key, and each figure
// line after it is filed under that key until the next "pair" line. The order of lines in
// expected.txt therefore matters. Under "pair 1 2 ...", a line "rms_db 40 0.1 0.2 0.9" would
// become of_pair["1 2 rms_db"] = {40, 0.1, 0.2, 0.9}.
Expected read_expected() {
    Expected e;
    std::ifstream in(PROJECT + "expected.txt");
    std::string line, current;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string kind;
        // Lines that are blank, or blank once their comment is cut off, end here.
        if (!(words >> kind)) continue;
        std::vector<std::string> rest;
        for (std::string w; words >> w;) rest.push_back(w);
        if (kind == "pair") current = rest[0] + " " + rest[1];
        if (kind == "pair" || kind == "camera" || kind == "image" || kind == "registered") {
            e.records.emplace(kind, rest);
            continue;
        }
        // A kind not listed above must carry numbers alone, since std::stod throws on a word it
        // cannot parse.
        std::vector<double> values;
        for (const std::string& w : rest) values.push_back(std::stod(w));
        e.of_pair[current + " " + kind] = values;
    }
    return e;
}

// A copy of the project's database in a folder of its own, so that what SQLite leaves beside
// a WAL database stays out of the source tree.
std::string copy_database(const TempDir& dir) {
    const std::string path = dir.file("database.db");
    std::filesystem::copy_file(PROJECT + "database.db", path);
    return path;
}

// A failed opening is reported with EXPECT, because gtest's ASSERT macros need a function that
// returns void. The caller goes on with whatever db then holds.
ColmapDatabase open_ok(const std::string& path) {
    ColmapDatabase db;
    std::string error;
    EXPECT_TRUE(open_colmap_database(path, db, error)) << error;
    return db;
}

// The tolerance is relative to the largest magnitude among the expected entries, so one figure
// serves matrices of different scale. With a largest entry of 200 and a tolerance of 1e-12, each
// entry may be off by 2e-10; a tolerance of 0 demands equality. The nine values are row by row: k
// = 5 is m[1][2].
void expect_matrix(const Matrix3& m, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(expected.size(), 9u);
    double scale = 0;
    for (double v : expected) scale = std::max(scale, std::fabs(v));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k / 3][k % 3], expected[k], tolerance * scale) << k;
}

// One-way transfer error: each point of image 1 goes through H, is divided by its third coordinate
// and compared with its partner in image 2. With the identity as H and the single match (0, 0) to
// (3, 4), the sum is 25 and the result 5. The list must not be empty, or 0 / 0 gives NaN.
double transfer_rms(const Matrix3& H, const std::vector<Match>& matches) {
    double sum = 0;
    for (const Match& m : matches) {
        const double x = H[0][0] * m.x1 + H[0][1] * m.y1 + H[0][2];
        const double y = H[1][0] * m.x1 + H[1][1] * m.y1 + H[1][2];
        const double w = H[2][0] * m.x1 + H[2][1] * m.y1 + H[2][2];
        sum += std::pow(x / w - m.x2, 2) + std::pow(y / w - m.y2, 2);
    }
    return std::sqrt(sum / static_cast<double>(matches.size()));
}

// Walks expected.txt record by record in three passes: cameras, images, then pairs. The counts are
// asserted before each pass, so that a row too many fails as well as a missing one. The pair pass
// joins the database with the sparse model, and the file's bytes are compared at the end.
TEST(ColmapDatabase, ReadsTheProjectColmapWrote) {
    const Expected e = read_expected();
    TempDir dir;
    const std::string path = copy_database(dir);
    const std::string before = read_file(path);
    const ColmapDatabase db = open_ok(path);
    // The streamed notes[0] is evaluated only when the expectation fails, that is when there is a
    // first note to print.
    EXPECT_TRUE(db.notes.empty()) << db.notes[0];
    EXPECT_FALSE(db.immutable);
    EXPECT_EQ(db.geometry_table, "two_view_geometries");
    EXPECT_TRUE(db.has_matrices && db.has_pose);

    ASSERT_EQ(db.cameras.size(), e.records.count("camera"));
    auto cameras = e.records.equal_range("camera");
    for (auto it = cameras.first; it != cameras.second; ++it) {
        // The words of a camera record are its id, model name, width, height, the flag for a prior
        // focal length, and from word 5 on the parameters: r[5] belongs to params[0], r[6] to
        // params[1].
        const std::vector<std::string>& r = it->second;
        const auto c = std::find_if(db.cameras.begin(), db.cameras.end(), [&](const auto& c) {
            return c.camera.id == std::stoull(r[0]);
        });
        ASSERT_NE(c, db.cameras.end()) << r[0];
        EXPECT_STREQ(c->camera.model->name, r[1].c_str());
        EXPECT_EQ(c->camera.width, std::stoull(r[2]));
        EXPECT_EQ(c->camera.height, std::stoull(r[3]));
        EXPECT_EQ(c->prior_focal_length, r[4] == "1");
        for (size_t k = 5; k < r.size(); ++k)
            EXPECT_DOUBLE_EQ(c->camera.params[k - 5], std::stod(r[k])) << r[0];
    }

    ASSERT_EQ(db.images.size(), e.records.count("image"));
    auto images = e.records.equal_range("image");
    for (auto it = images.first; it != images.second; ++it) {
        const std::vector<std::string>& r = it->second;
        const int64_t i = database_image_named(db, r[1]);
        // The lookup gives an index, negative when the name is unknown. It has to be ruled out
        // before the cast, where -1 would turn into a huge size_t.
        ASSERT_GE(i, 0) << r[1];
        const DatabaseImage& image = db.images[static_cast<size_t>(i)];
        EXPECT_EQ(image.id, std::stoul(r[0]));
        ASSERT_GE(image.camera, 0);
        // image.camera is a position in db.cameras and not a camera id, so the comparison with the
        // file goes through the camera it points at.
        EXPECT_EQ(db.cameras[static_cast<size_t>(image.camera)].camera.id, std::stoull(r[2]));
        EXPECT_EQ(image.keypoints, std::stoul(r[3]));
        EXPECT_EQ(image.keypoint_columns, std::stoul(r[4]));
        std::vector<double> xy;
        std::string error;
        ASSERT_TRUE(read_database_keypoints(db, static_cast<uint32_t>(i), xy, error)) << error;
        // Coordinates lie flat as x0, y0, x1, y1, ..., two for each keypoint, whatever the number
        // of columns stored.
        ASSERT_EQ(xy.size(), 2 * image.keypoints);
        // Stored in COLMAP's pixels (written with 9 digits), read in ours.
        const double corners[4] = {xy[0], xy[1], xy[xy.size() - 2], xy[xy.size() - 1]};
        // Words 6 to 9 are x and y of the first keypoint and x and y of the last. A stored 10.5 is
        // expected as 10.0, and the tolerance leaves room for the digits lost in the text.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(corners[k], std::stod(r[6 + k]) - 0.5, 1e-4);
    }

    const std::string model = PROJECT + "sparse/0";
    ColmapModel sparse;
    std::string model_error;
    ASSERT_TRUE(load_colmap_model(model, sparse, model_error)) << model_error;
    // Finds an image's index in the sparse model by name, -1 when the model does not hold it.
    // Names are the link here, because a position in the model need not be the position in the
    // database.
    const auto model_image = [&](const std::string& name) -> int64_t {
        for (size_t i = 0; i < sparse.images.size(); ++i)
            if (sparse.images[i].name == name) return static_cast<int64_t>(i);
        return -1;
    };

    ASSERT_EQ(db.pairs.size(), e.records.count("pair"));
    auto pairs = e.records.equal_range("pair");
    for (auto it = pairs.first; it != pairs.second; ++it) {
        const std::vector<std::string>& r = it->second;
        const std::string key = r[0] + " " + r[1] + " ";
        SCOPED_TRACE(key);
        // The helper that builds pair ids for the databases made below is held against an id
        // COLMAP stored, so a mistake in it would show here first.
        EXPECT_EQ(pair_id(std::stoll(r[0]), std::stoll(r[1])), std::stoll(r[2]));
        // Image ids and indices differ in general; here ids are 1 .. 5.
        const int64_t p = database_pair_of(db, std::stoul(r[1]) - 1, std::stoul(r[0]) - 1);
        // The lookup above was given the larger index first, so it has to find the pair in either
        // order.
        ASSERT_GE(p, 0);
        const DatabasePair& pair = db.pairs[static_cast<size_t>(p)];
        // However the pair was asked for, image1 is the one whose id comes first in the record.
        EXPECT_EQ(db.images[pair.image1].id, std::stoul(r[0]));
        EXPECT_EQ(pair.raw, std::stoul(r[3]));
        EXPECT_EQ(pair.verified, std::stoul(r[4]));
        EXPECT_EQ(pair.config, std::stoi(r[5]));
        EXPECT_EQ(two_view_config_name(pair.config), r[6]);
        EXPECT_EQ(pair.damaged, 0);

        KeypointMatches raw, verified;
        std::string error;
        ASSERT_TRUE(
            read_database_matches(db, static_cast<uint32_t>(p), DatabaseMatches::raw, raw, error))
            << error;
        ASSERT_TRUE(read_database_matches(db, static_cast<uint32_t>(p), DatabaseMatches::verified,
                                          verified, error))
            << error;
        // pair.raw was counted when the database was opened and the indices are decoded now; the
        // two ways must agree.
        EXPECT_EQ(raw.indices.size(), pair.raw);
        EXPECT_EQ(verified.matches.size(), pair.verified);
        // A pair without raw matches is not looked up in expected.txt, as at() would throw on a
        // missing key.
        if (pair.raw > 0) {
            const std::vector<double>& first = e.of_pair.at(key + "raw_first");
            EXPECT_EQ(raw.indices[0].index1, first[0]);
            EXPECT_EQ(raw.indices[0].index2, first[1]);
            const std::vector<double>& vfirst = e.of_pair.at(key + "verified_first");
            EXPECT_EQ(verified.indices[0].index1, vfirst[0]);
            EXPECT_EQ(verified.indices[0].index2, vfirst[1]);
        }

        DatabaseGeometry g;
        ASSERT_TRUE(read_database_geometry(db, static_cast<uint32_t>(p), g, error)) << error;
        EXPECT_EQ(g.config, pair.config);
        EXPECT_FALSE(g.has_pose);  // the matcher stored zeros
        // An UNDEFINED pair has no matrix to compare, so the remaining checks, which need F and H,
        // are left out for it.
        if (pair.config == TWO_VIEW_UNDEFINED) {
            EXPECT_FALSE(g.has_F || g.has_E || g.has_H);
            continue;
        }
        ASSERT_TRUE(g.has_F && g.has_H);
        expect_matrix(g.F, e.of_pair.at(key + "F_ours"), 1e-12);
        expect_matrix(g.H, e.of_pair.at(key + "H_ours"), 1e-12);
        const std::vector<double>& E = e.of_pair.at(key + "E_stored");
        // A matrix stored as nine zeros counts as absent: has_E is expected exactly where some
        // stored value differs from zero.
        EXPECT_EQ(g.has_E, std::any_of(E.begin(), E.end(), [](double v) { return v != 0; }));
        // E acts on normalised camera coordinates, so the half pixel that shifts F and H leaves it
        // alone, and it must equal the stored values exactly.
        if (g.has_E) expect_matrix(g.E, E, 0);
        // This holds for the pairs of this project and is no general rule: apart from the
        // UNDEFINED ones skipped above, those that are not CALIBRATED have a configuration
        // described by a homography.
        EXPECT_EQ(two_view_config_is_homography(pair.config), pair.config != TWO_VIEW_CALIBRATED);

        // The verified matches under the stored F and H give the figures COLMAP's own
        // convention gave: points and matrices were moved alike.
        std::vector<double> scratch;
        const ResidualSummary s = summarise_residuals(g.F, verified.matches, scratch);
        const std::vector<double>& rms = e.of_pair.at(key + "rms_db");
        // The record holds the count, the median, the rms and the largest residual, in that order.
        EXPECT_EQ(s.count, rms[0]);
        EXPECT_NEAR(s.median, rms[1], 1e-5);
        EXPECT_NEAR(s.rms, rms[2], 1e-5);
        EXPECT_NEAR(s.largest, rms[3], 1e-5);
        EXPECT_NEAR(transfer_rms(g.H, verified.matches), e.of_pair.at(key + "h_transfer_rms")[1],
                    1e-5);
        // And under the model's F for registered pairs: the database's images and keypoints
        // line up with the model's.
        const int64_t m1 = model_image(db.images[pair.image1].name);
        const int64_t m2 = model_image(db.images[pair.image2].name);
        // Only a pair with both images in the sparse model has a second F to compare with.
        if (m1 < 0 || m2 < 0) continue;
        FundamentalMatrix Fm;
        ASSERT_TRUE(pair_matrix(sparse, static_cast<uint32_t>(m1), static_cast<uint32_t>(m2), Fm));
        // The same verified matches are measured again, now under an F derived from the model's
        // cameras and poses. Keypoints attached to the wrong image would give quite different
        // residuals here.
        const ResidualSummary sm = summarise_residuals(Fm, verified.matches, scratch);
        const std::vector<double>& rms_model = e.of_pair.at(key + "rms_model");
        EXPECT_NEAR(sm.median, rms_model[1], 1e-4);
        EXPECT_NEAR(sm.rms, rms_model[2], 1e-4);
    }

    // leuvenA & turned (174), leuvenA & leuvenB (75), leuvenB & turned (52), graf (46).
    const std::vector<uint32_t> order = pairs_by_verified(db, 15);
    ASSERT_EQ(order.size(), 4u);
    const uint32_t expected_verified[] = {174, 75, 52, 46};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(db.pairs[order[k]].verified, expected_verified[k]);
    // The second argument is the least number of verified matches a pair needs: at 60 the pairs
    // with 52 and 46 drop out, leaving 174 and 75.
    EXPECT_EQ(pairs_by_verified(db, 60).size(), 2u);
    // Image 0 is leuvenA. Its partners come with the strongest pair first: the turned copy with
    // 174 matches, then leuvenB with 75.
    const std::vector<DatabasePartner> partners = database_partners(db, 0, 15);
    ASSERT_EQ(partners.size(), 2u);
    EXPECT_EQ(db.images[partners[0].image].name, "leuven/leuvenA_turned.jpg");
    EXPECT_EQ(db.images[partners[1].image].name, "leuven/leuvenB.jpg");
    EXPECT_TRUE(database_partners(db, 3, 47).empty());  // graf1: its only pair has 46
    // An image makes no pair with itself.
    EXPECT_EQ(database_pair_of(db, 2, 2), -1);

    // Nothing was written to the file.
    EXPECT_EQ(read_file(path), before);
}

// Covers -1, the value for a pair without verification, through 10, one past the last named
// configuration, so the fallback name is tested too.
TEST(ColmapDatabase, ConfigurationNames) {
    const std::pair<int, const char*> names[] = {
        {-1, "not verified"}, {0, "UNDEFINED"}, {1, "DEGENERATE"},     {2, "CALIBRATED"},
        {3, "UNCALIBRATED"},  {4, "PLANAR"},    {5, "PANORAMIC"},      {6, "PLANAR_OR_PANORAMIC"},
        {7, "WATERMARK"},     {8, "MULTIPLE"},  {9, "CALIBRATED_RIG"}, {10, "config 10"}};
    for (const auto& [config, name] : names) EXPECT_EQ(two_view_config_name(config), name);
    int homographies = 0, epipolar = 0;
    for (int c = -1; c <= 10; ++c) {
        // The predicates' bool results are summed as 0 or 1. Of the twelve values from -1 to 10,
        // four count as homographies and three as epipolar. As no value may be both, five are
        // neither.
        homographies += two_view_config_is_homography(c);
        epipolar += two_view_config_is_epipolar(c);
        EXPECT_FALSE(two_view_config_is_homography(c) && two_view_config_is_epipolar(c));
    }
    EXPECT_EQ(homographies, 4);
    EXPECT_EQ(epipolar, 3);
}

// Two images with keypoints and a verified pair between them; ids 1 and 2 unless changed.
struct SmallProject {
    // Five keypoints for a.jpg, and four for b.jpg below. Their coordinates end in .5, which a
    // float holds exactly, so the tests can compare the values less 0.5 without a tolerance.
    std::vector<float> xy1 = {10.5f, 20.5f, 30.5f, 40.5f, 50.5f, 60.5f, 70.5f, 80.5f, 1.5f, 2.5f};
    std::vector<float> xy2 = {11.5f, 21.5f, 31.5f, 41.5f, 5.5f, 6.5f, 7.5f, 8.5f};
    // Index pairs laid flat: (0, 1), (2, 3) and (4, 0). The first index counts keypoints of a.jpg,
    // up to 4, the second those of b.jpg, up to 3. The verified list keeps the first two pairs.
    std::vector<uint32_t> raw = {0, 1, 2, 3, 4, 0};
    std::vector<uint32_t> verified = {0, 1, 2, 3};

    void write(Writer& w) const {
        w.camera(1, 1, 100, 80, {90, 90, 50, 40}, true);
        w.image(1, "a.jpg", 1);
        w.image(2, "b.jpg", 1);
        w.keypoints_xy(1, xy1);
        w.keypoints_xy(2, xy2, 2);
        w.matches(pair_id(1, 2), raw);
        // Row by row, in COLMAP's pixel convention; readers return it shifted by half a pixel.
        const std::vector<double> F = {0, -1, 20, 1, 0, -30, -20, 30, 1};
        w.geometry(pair_id(1, 2), verified, TWO_VIEW_UNCALIBRATED, blob_of(F));
    }
};

TEST(ColmapDatabase, ReadsRowsAsColmapWritesThem) {
    TempDir dir;
    const std::string path = dir.file("small.db");
    {
        // The inner block ends the Writer's life before the database is opened for reading.
        Writer w(path);
        SmallProject().write(w);
        // A verified pair the matches table lacks still counts, in its place in the order;
        // one without any verified match has no geometry to give.
        w.image(3, "c.jpg", 1);
        w.geometry(pair_id(1, 3), {}, TWO_VIEW_DEGENERATE);
        w.geometry(pair_id(2, 3), {}, TWO_VIEW_UNDEFINED);
    }
    const ColmapDatabase db = open_ok(path);
    ASSERT_EQ(db.pairs.size(), 3u);
    // Six raw indices make three matches and four verified ones make two.
    EXPECT_EQ(db.pairs[0].raw, 3u);
    EXPECT_EQ(db.pairs[0].verified, 2u);
    // Index 2 stands for image id 3: the pairs hold positions in db.images.
    EXPECT_EQ(db.pairs[1].image2, 2u);
    EXPECT_EQ(db.pairs[1].config, TWO_VIEW_DEGENERATE);
    EXPECT_EQ(db.pairs[2].image1, 1u);
    KeypointMatches m;
    std::string error;
    ASSERT_TRUE(read_database_matches(db, 0, DatabaseMatches::raw, m, error)) << error;
    ASSERT_EQ(m.matches.size(), 3u);
    // Raw match 1 is (2, 3): keypoint 2 of a.jpg, stored as (50.5, 60.5), and keypoint 3 of b.jpg,
    // stored as (7.5, 8.5). Less half a pixel they are the points expected below.
    EXPECT_EQ(m.indices[1].index1, 2u);
    EXPECT_EQ(m.indices[1].index2, 3u);
    // COLMAP's (30.5, 40.5) is our (30, 40).
    EXPECT_DOUBLE_EQ(m.matches[1].x1, 50.0);
    EXPECT_DOUBLE_EQ(m.matches[1].y1, 60.0);
    EXPECT_DOUBLE_EQ(m.matches[1].x2, 7.0);
    EXPECT_DOUBLE_EQ(m.matches[1].y2, 8.0);
    EXPECT_TRUE(m.scores.empty());
    DatabaseGeometry g;
    ASSERT_TRUE(read_database_geometry(db, 0, g, error)) << error;
    EXPECT_TRUE(g.has_F && !g.has_E && !g.has_H && !g.has_pose);
    // F moved by half a pixel: S^T F S with S = [1 0 .5; 0 1 .5; 0 0 1].
    EXPECT_DOUBLE_EQ(g.F[0][2], 19.5);
    // Traced for the third column: row 1 gives 1 * 0.5 + 0 * 0.5 - 30 = -29.5. The corner gets 0.5
    // * 19.5 - 0.5 * 29.5 on top of -20 * 0.5 + 30 * 0.5 + 1 = 6, and so stays 1.
    EXPECT_DOUBLE_EQ(g.F[1][2], -29.5);
    EXPECT_DOUBLE_EQ(g.F[2][0], -19.5);
    EXPECT_DOUBLE_EQ(g.F[2][1], 29.5);
    EXPECT_DOUBLE_EQ(g.F[2][2], 1.0);
    // g still holds pair 0 with its F. The reader has to clear that, or has_F would stay true for
    // a pair that stores no matrix.
    ASSERT_TRUE(read_database_geometry(db, 1, g, error)) << error;
    EXPECT_EQ(g.config, TWO_VIEW_DEGENERATE);
    EXPECT_FALSE(g.has_F);
    // Likewise m held three matches. A pair without a row in the matches table reads as empty and
    // is no error.
    ASSERT_TRUE(read_database_matches(db, 1, DatabaseMatches::raw, m, error)) << error;
    EXPECT_TRUE(m.matches.empty());

    // Another connection for another thread reads the same.
    DatabaseConnection second;
    ASSERT_TRUE(open_database_connection(db, second, error)) << error;
    std::vector<double> xy;
    // The last argument selects the connection to read through; the calls above leave it out and
    // use the one opened with db.
    ASSERT_TRUE(read_database_keypoints(db, 1, xy, error, &second)) << error;
    EXPECT_EQ(xy, (std::vector<double>{11, 21, 31, 41, 5, 6, 7, 8}));
}

// Both older layouts must open through the same calls as the current one. What a layout cannot
// store is reported as absent through has_matrices, has_pose and has_F, while the match counts and
// the configuration still come through.
TEST(ColmapDatabase, OlderSchemas) {
    TempDir dir;
    database_writer::Schema schemas[2];
    schemas[0].pose = false;         // before the relative pose was stored
    schemas[1].old_geometry = true;  // the first form: inlier_matches, no matrices
    for (const database_writer::Schema& schema : schemas) {
        const std::string path = dir.file("old.db");
        {
            Writer w(path, false, schema);
            SmallProject().write(w);
        }
        const ColmapDatabase db = open_ok(path);
        EXPECT_EQ(db.geometry_table,
                  schema.old_geometry ? "inlier_matches" : "two_view_geometries");
        EXPECT_EQ(db.has_matrices, !schema.old_geometry);
        EXPECT_FALSE(db.has_pose);
        ASSERT_EQ(db.pairs.size(), 1u);
        EXPECT_EQ(db.pairs[0].verified, 2u);
        DatabaseGeometry g;
        std::string error;
        ASSERT_TRUE(read_database_geometry(db, 0, g, error)) << error;
        // Even the first form stores the configuration, so it survives where the matrices do not.
        EXPECT_EQ(g.config, TWO_VIEW_UNCALIBRATED);
        EXPECT_EQ(g.has_F, !schema.old_geometry);
        KeypointMatches m;
        ASSERT_TRUE(read_database_matches(db, 0, DatabaseMatches::verified, m, error)) << error;
        EXPECT_EQ(m.matches.size(), 2u);
    }
}

// A bad row, where it is found (at opening: a note, or a read) and the words its line holds.
struct BadRow {
    const char* what;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*make)(Writer&);
    const char* note;  // in a note of opening; nullptr: none
    const char* read;  // in the error of reading the pair (or image 0's keypoints); nullptr: ok
};

// Both texts are searched for as substrings. A row with both texts is seen at opening and again on
// reading. One without a note hides its fault until the blob is decoded, and one without a read
// text is left out or marked at opening, so that the remaining rows read without error.
const BadRow BAD_ROWS[] = {
    {"keypoint blob shorter than rows x cols",
     [](Writer& w) { w.keypoints(1, 2, 6, std::string(20, '\0')); },
     "table keypoints: 1 image has damaged keypoints (a.jpg (image 1): its data holds 20 bytes, "
     "not 2 x 6 float32 = 48)",
     "table keypoints: a.jpg (image 1): its data holds 20 bytes, not 2 x 6 float32 = 48"},
    {"keypoints of 5 columns", [](Writer& w) { w.keypoints(1, 1, 5, std::string(20, '\0')); },
     "5 columns, not 2, 4 or 6", "5 columns, not 2, 4 or 6"},
    {"keypoints with negative rows", [](Writer& w) { w.keypoints(1, -3, 2, ""); },
     "rows -3 and cols 2 are not both counts", "rows -3 and cols 2 are not both counts"},
    {"keypoints as text",
     [](Writer& w) { w.exec("INSERT INTO keypoints VALUES (1, 1, 2, 'abcdefgh')"); },
     "its data is text, not a blob", "its data is not a blob"},
    {"match blob longer than rows x cols",
     [](Writer& w) { w.matches(pair_id(1, 2), 1, 2, std::string(12, '\0')); },
     "table matches: 1 pair has damaged matches (pair a.jpg & b.jpg (pair_id 2147483649): its "
     "data holds 12 bytes, not 1 x 2 uint32 = 8)",
     "table matches: pair a.jpg & b.jpg (pair_id 2147483649): its data holds 12 bytes, not 1 x 2 "
     "uint32 = 8"},
    {"matches of 3 columns",
     [](Writer& w) { w.matches(pair_id(1, 2), 1, 3, std::string(12, '\0')); }, "3 columns, not 2",
     "3 columns, not 2"},
    {"match index past the keypoints of image 2",
     [](Writer& w) {
         // Matches (0, 1) and (3, 9). Counted from 0, match 1 is the bad one: b.jpg has two
         // keypoints, from the row the test fills in. Index 3 is in range, as a.jpg has four.
         // Counts and blob length agree, so opening sees nothing wrong.
         w.matches(pair_id(1, 2), {0, 1, 3, 9});
     },
     nullptr,
     "table matches: pair a.jpg & b.jpg (pair_id 2147483649): match 1 names keypoint 9 of b.jpg, "
     "which has 2"},
    {"pair_id of an image the table lacks",
     [](Writer& w) {
         // A pair_id is the first image id times 2147483647 plus the second: 1 * 2147483647 + 7 =
         // 2147483654, which splits back into images 1 and 7.
         w.matches(pair_id(1, 7), {0, 0});
     },
     "table matches: 1 row skipped (pair_id 2147483654 names image 7, which the table images "
     "lacks)",
     nullptr},
    {"pair_id with its ids the wrong way round",
     [](Writer& w) {
         // 2 * 2147483647 + 1 = 4294967295. It splits cleanly into 2 and 1, so it is refused for
         // the order of the ids alone: the smaller one comes first.
         w.matches(pair_id(2, 1), {0, 0});
     },
     "pair_id 4294967295 gives image ids 2 and 1, not in the order COLMAP writes", nullptr},
    {"negative pair_id",
     [](Writer& w) {
         w.matches(-5, {0, 0});
     },
     "pair_id -5 is not one COLMAP writes", nullptr},
    {"F of 8 values",
     [](Writer& w) {
         // 64 bytes are eight float64, one short of a 3 x 3 matrix. The length of a matrix is not
         // examined at opening, hence no note.
         w.geometry(pair_id(1, 2), {0, 0}, TWO_VIEW_UNCALIBRATED, std::string(64, '\0'));
     },
     nullptr,
     "table two_view_geometries: pair a.jpg & b.jpg (pair_id 2147483649): F: it holds 64 bytes, "
     "not 9 float64 (72)"},
    {"H not finite",
     [](Writer& w) {
         // The length is right, nine float64, so only a look at the values can find the NaN in the
         // last place.
         const std::vector<double> H = {1, 0, 0, 0, 1, 0, 0, 0, NAN};
         w.geometry(pair_id(1, 2), {0, 0}, TWO_VIEW_PLANAR, "", "", blob_of(H));
     },
     nullptr, "H: it holds a value that is not finite"},
    {"camera of a model COLMAP lacks",
     [](Writer& w) {
         // The image added here depends on the camera that is skipped. It must not end up pointing
         // at a camera without a model, which the end of the test looks at.
         w.camera(2, 99, 10, 10, {1, 2, 3});
         w.image(3, "c.jpg", 2);
     },
     "table cameras: 1 camera skipped (camera 2 has the model 99, which COLMAP does not define)",
     nullptr},
    {"camera with too few parameters",
     [](Writer& w) {
         // PINHOLE takes four parameters; three float64 make the 24 bytes the note reports.
         w.camera(2, 1, 10, 10, {1, 2, 3});
         w.image(3, "c.jpg", 2);
     },
     "camera 2 (PINHOLE): it holds 24 bytes, not 4 float64 (32)", nullptr},
    {"image of a camera the table lacks", [](Writer& w) { w.image(3, "c.jpg", 8); },
     "table images: 1 image names a camera the table cameras lacks (c.jpg (image 3) names camera "
     "8)",
     nullptr},
    {"image without a name",
     [](Writer& w) { w.exec("INSERT INTO images VALUES (3, NULL, 1, 0, 0, 0, 0, 0, 0, 0)"); },
     "table images: 1 image skipped (image 3 has no name)", nullptr},
    {"image id beyond COLMAP's", [](Writer& w) { w.image(2147483647, "c.jpg", 1); },
     "image 2147483647: its id is not one COLMAP gives", nullptr},
};

// Each case is written into a database that is otherwise good, which is then opened and read in
// full. Opening has to succeed in every case: a bad row costs its own data and not the whole
// database.
TEST(ColmapDatabase, BadRowsAreNamedAndNothingIsReadPastThem) {
    TempDir dir;
    for (const BadRow& bad : BAD_ROWS) {
        SCOPED_TRACE(bad.what);
        const std::string path = dir.file("bad.db");
        {
            Writer w(path);
            w.camera(1, 1, 100, 80, {90, 90, 50, 40});
            w.image(1, "a.jpg", 1);
            w.image(2, "b.jpg", 1);
            // The bad row goes in before the defaults below. INSERT OR IGNORE then leaves it alone
            // where its key is taken and fills in the rest.
            bad.make(w);
            // Whatever the case left out, so that each has its good counterpart.
            w.exec("INSERT OR IGNORE INTO keypoints VALUES (1, 4, 2, x'" + std::string(64, '0') +
                   "')");
            // Two hex digits make a byte, so 32 zeros are 16 bytes: 2 rows x 2 columns of float32.
            // The 64 zeros of the row above are the 32 bytes of 4 x 2.
            w.exec("INSERT OR IGNORE INTO keypoints VALUES (2, 2, 2, x'" + std::string(32, '0') +
                   "')");
            // No rows and a NULL blob are a valid way to say that the pair has no matches, and
            // must not raise a note.
            w.exec("INSERT OR IGNORE INTO matches VALUES (" + std::to_string(pair_id(1, 2)) +
                   ", 0, 2, NULL)");
        }
        ColmapDatabase db;
        std::string error;
        ASSERT_TRUE(open_colmap_database(path, db, error)) << error;
        std::string notes;
        for (const std::string& n : db.notes) notes += n + "\n";
        // A case without a note also proves the opposite: opening reported nothing, neither about
        // the bad row nor about the good ones around it.
        if (bad.note)
            EXPECT_NE(notes.find(bad.note), std::string::npos) << notes;
        else
            EXPECT_TRUE(notes.empty()) << notes;
        // Every reader on every pair and image: the bad part fails with its line, the rest
        // reads.
        std::string errors;
        for (uint32_t i = 0; i < db.images.size(); ++i) {
            std::vector<double> xy;
            if (!read_database_keypoints(db, i, xy, error)) errors += error + "\n";
        }
        for (uint32_t p = 0; p < db.pairs.size(); ++p) {
            KeypointMatches m;
            DatabaseGeometry g;
            for (DatabaseMatches which : {DatabaseMatches::raw, DatabaseMatches::verified})
                if (!read_database_matches(db, p, which, m, error)) errors += error + "\n";
            // In most cases the pair has no row in the geometry table. Reading it must then
            // succeed without a matrix and add nothing to errors.
            if (!read_database_geometry(db, p, g, error)) errors += error + "\n";
        }
        if (bad.read)
            EXPECT_NE(errors.find(bad.read), std::string::npos) << errors;
        else
            EXPECT_TRUE(errors.empty()) << errors;
        for (const DatabaseImage& image : db.images) {
            // A negative index marks an image whose camera is missing or was skipped. Any other
            // index must lead to a camera with a known model.
            if (image.camera >= 0) {
                EXPECT_NE(db.cameras[image.camera].camera.model, nullptr);
            }
        }
    }
}

TEST(ColmapDatabase, FilesThatAreNoColmapDatabase) {
    TempDir dir;
    write_file(dir.file("text.db"), "pair_id rows cols\n1 2 3\n");
    write_file(dir.file("empty.db"), "");
    std::filesystem::create_directory(dir.file("folder.db"));
    {
        // A sound SQLite file with a foreign table: it passes as a database and is refused for
        // what it lacks.
        sqlite3* other = nullptr;
        sqlite3_open(dir.file("other.db").c_str(), &other);
        sqlite3_exec(other, "CREATE TABLE notes (x)", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        Writer view(dir.file("view.db"));
        // After the rename the name "images" belongs to a view. It would answer the same queries,
        // yet the reader insists on a real table.
        view.exec("ALTER TABLE images RENAME TO pictures");
        view.exec("CREATE VIEW images AS SELECT * FROM pictures");
        Writer column(dir.file("column.db"));
        column.exec("ALTER TABLE matches DROP COLUMN data");
    }
    const std::pair<std::string, std::string> cases[] = {
        {"text.db", "text.db is not an SQLite database"},
        {"empty.db", "empty.db is empty, not a COLMAP database"},
        {"folder.db", "folder.db is a folder, not a database"},
        {"missing.db", "missing.db: No such file or directory"},
        {"other.db", "other.db has no table cameras: not a COLMAP database"},
        {"view.db", "view.db has no table images: not a COLMAP database"},
        {"column.db", "column.db: table matches has no column data: not a COLMAP database"},
    };
    // The expected words are searched for within the message, which may carry the folder's path in
    // front of the file name.
    for (const auto& [name, words] : cases) {
        ColmapDatabase db;
        std::string error;
        EXPECT_FALSE(open_colmap_database(dir.file(name), db, error)) << name;
        EXPECT_NE(error.find(words), std::string::npos) << error;
    }
    // A database without the pair tables opens, and says so.
    {
        // Cameras and images stay, while keypoints, matches and geometry are left out. Those three
        // are optional for opening; the first two are not.
        database_writer::Schema bare;
        bare.keypoints = bare.matches = bare.geometry = false;
        Writer w(dir.file("bare.db"), false, bare);
        w.image(1, "a.jpg", 1);
    }
    const ColmapDatabase bare = open_ok(dir.file("bare.db"));
    std::string notes;
    for (const std::string& n : bare.notes) notes += n + "\n";
    EXPECT_EQ(bare.notes.size(), 4u) << notes;  // the three tables, the camera the image lacks
    EXPECT_NE(notes.find("bare.db has no table two_view_geometries"), std::string::npos);
    std::vector<double> xy;
    std::string error;
    // A table that is missing altogether counts as no keypoints, and reading them is no error.
    EXPECT_TRUE(read_database_keypoints(bare, 0, xy, error));
}

// SQLite's file format, as far as the damage below needs it: big-endian integers, varints,
// the root page of each table, and the first overflow page of a cell of a table leaf page.
uint64_t big_endian(const std::string& b, size_t at, int n) {
    // The caller keeps at + n within the string. The cast matters where char is signed: a byte
    // such as 0xff would otherwise be extended with ones and spoil the higher bytes. The bytes
    // 0x10 0x00 give 4096.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// Seven bits come from each byte, highest first, as long as the top bit is set; a ninth byte gives
// all eight of its bits. 0x81 0x00 is 1 * 128 + 0 = 128. at is left just past the number, so calls
// can follow one another.
uint64_t varint(const std::string& b, size_t& at) {
    uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        const uint8_t c = static_cast<uint8_t>(b[at++]);
        if (i == 8) return v << 8 | c;
        v = v << 7 | (c & 0x7f);
        if (!(c & 0x80)) return v;
    }
    return v;
}

// Maps the names in the schema to the page where their b-tree starts. Pages are numbered from 1,
// so page p begins at byte (p - 1) * page size.
std::map<std::string, int> root_pages(const std::string& path) {
    std::map<std::string, int> roots;
    sqlite3* h = nullptr;
    sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);  // a copy: WAL files
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT name, rootpage FROM sqlite_master", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        roots[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = sqlite3_column_int(s, 1);
    sqlite3_finalize(s);
    sqlite3_close(h);
    return roots;
}

// The page that continues the payload of the first row of a table's b-tree (its first
// leaf's first cell), 0 when the row fits its page.
uint64_t first_overflow(const std::string& b, size_t page_size, uint64_t page) {
    const size_t start = static_cast<size_t>(page - 1) * page_size;
    // Page 1 begins with the 100-byte file header, and its b-tree header comes after that. Offsets
    // of cells still count from the start of the page.
    const size_t header = start + (page == 1 ? 100 : 0);
    const bool interior = b[header] == 0x05;
    // The array of cell offsets follows the header, which takes 12 bytes on an interior page and 8
    // on a leaf. Its first entry leads to the cell with the lowest key.
    size_t at = start + big_endian(b, header + (interior ? 12 : 8), 2);
    // A cell of an interior page starts with the number of its left child page, so the recursion
    // goes down the leftmost branch to the first leaf.
    if (interior) return first_overflow(b, page_size, big_endian(b, at, 4));
    const uint64_t payload = varint(b, at);
    varint(b, at);  // the rowid
    // Taking the whole page as usable assumes that the file reserves no bytes at the end of its
    // pages.
    const uint64_t usable = page_size, most_local = usable - 35;
    if (payload <= most_local) return 0;
    // SQLite's rule for how much of a long row stays on the leaf. With 4096-byte pages and a
    // payload of 10000: least = 512 - 23 = 489, local_k = 489 + 9511 % 4092 = 1816. That is below
    // the limit of 4061, so 1816 bytes stay, and the other 8184 fill two overflow pages of 4092
    // exactly.
    const uint64_t least = (usable - 12) * 32 / 255 - 23;
    const uint64_t local_k = least + (payload - least) % (usable - 4);
    const uint64_t local = local_k <= most_local ? local_k : least;
    // The number of the first overflow page stands right after the local part of the payload.
    return big_endian(b, at + local, 4);
}

// The project's database cut short, overwritten in its tables' pages, or with a broken
// chain of overflow pages: never a crash, and the damage is named wherever it is met, when
// opening or only when the blob is read.
TEST(ColmapDatabase, DamagedAndTruncatedFiles) {
    TempDir dir;
    const std::string whole = read_file(PROJECT + "database.db");
    // Bytes 16 and 17 of the file header hold the page size.
    const size_t page = big_endian(whole, 16, 2);
    const std::map<std::string, int> roots = root_pages(copy_database(dir));
    std::vector<std::string> damaged;
    // Cuts at 2/9, 5/9 and 8/9 of the file, rounded down to a page, plus 100 bytes, so that the
    // last page is a fragment. For 100 pages of 4096 bytes the first cut is 22 * 4096 + 100 =
    // 90212 bytes.
    for (const size_t ninths : {2, 5, 8})
        damaged.push_back(whole.substr(0, whole.size() * ninths / 9 / page * page + 100));
    for (const char* table : {"cameras", "images", "keypoints", "matches", "two_view_geometries"}) {
        const size_t start = static_cast<size_t>(roots.at(table) - 1) * page;
        // Three places in a table's root page: its header (8 bytes only), the cell offsets behind
        // it, and 300 bytes near the end, where cells are stored. Five tables give 15 files, each
        // with a single damaged spot and a fixed pattern, so a failure can be repeated.
        for (const size_t offset : {size_t{0}, size_t{8}, page - 400}) {
            std::string bytes = whole;
            for (size_t i = 0; i < (offset == 0 ? 8 : 300); ++i)
                bytes[start + offset + i] = static_cast<char>(i * 37 + offset);
            damaged.push_back(bytes);
        }
    }
    // The keypoints of the first image run on over overflow pages: point the chain past the
    // file's end. Opening reads only their length, from the row's header, and opens.
    const uint64_t overflow =
        first_overflow(whole, page, static_cast<uint64_t>(roots.at("keypoints")));
    // The damage below needs a row that leaves its page. With 0, the subtraction of 1 would also
    // wrap around.
    ASSERT_GT(overflow, 0u);
    std::string chain = whole;
    // The first four bytes of an overflow page are the number of the next one, here overwritten
    // with 0x7f7f7f7f.
    for (int i = 0; i < 4; ++i) chain[(overflow - 1) * page + static_cast<size_t>(i)] = '\x7f';
    damaged.push_back(chain);

    int refused = 0;
    for (size_t k = 0; k < damaged.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string path = dir.file("damaged" + std::to_string(k) + ".db");
        write_file(path, damaged[k]);
        ColmapDatabase db;
        std::string error;
        // Refusal is a valid outcome, but its message must blame the file's damage and say what
        // was being done. A file that opens goes on to the readers below.
        if (!open_colmap_database(path, db, error)) {
            ++refused;
            EXPECT_NE(error.find("is damaged (database disk image is malformed) while "),
                      std::string::npos)
                << error;
            continue;
        }
        for (uint32_t i = 0; i < db.images.size(); ++i) {
            std::vector<double> xy;
            // Success must mean every keypoint the row promises; a partly filled result is not
            // accepted. A failure must at least name the file.
            if (read_database_keypoints(db, i, xy, error))
                EXPECT_EQ(xy.size(), 2 * size_t{db.images[i].keypoints});
            else
                EXPECT_NE(error.find(path), std::string::npos) << error;
        }
        for (uint32_t p = 0; p < db.pairs.size(); ++p) {
            KeypointMatches m;
            DatabaseGeometry g;
            for (DatabaseMatches which : {DatabaseMatches::raw, DatabaseMatches::verified}) {
                if (!read_database_matches(db, p, which, m, error)) {
                    EXPECT_NE(error.find(path), std::string::npos) << error;
                }
            }
            if (!read_database_geometry(db, p, g, error)) {
                EXPECT_NE(error.find(path), std::string::npos) << error;
            }
        }
        // The last file is the one with the broken chain, where the keypoints of image 0 have to
        // fail with the full message.
        if (k + 1 == damaged.size()) {
            std::vector<double> xy;
            EXPECT_FALSE(read_database_keypoints(db, 0, xy, error));
            EXPECT_NE(error.find("is damaged (database disk image is malformed) while reading the "
                                 "keypoints of leuven/leuvenA.jpg (image 1)"),
                      std::string::npos)
                << error;
        }
    }
    // At least nine of the 19 files must be refused on opening, so damage to the basic structures
    // is not merely passed on to the readers.
    EXPECT_GT(refused, 8);
}

// A writer that holds the file: the reader waits a bounded time and says so, and in turn
// never holds a lock a writer meets once its calls have returned.
TEST(ColmapDatabase, LocksOfOtherProgramsAreWaitedForABoundedTime) {
    TempDir dir;
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback journal");
        const std::string path = dir.file(wal ? "wal.db" : "rollback.db");
        {
            Writer w(path, wal);
            SmallProject().write(w);
        }
        ColmapDatabase db;
        std::string error;
        // The last argument is the longest wait in milliseconds; 100 comes back as "0.1 s" in the
        // message below.
        ASSERT_TRUE(open_colmap_database(path, db, error, 100)) << error;
        // Another program writes while the database is open here, without waiting at all.
        sqlite3* writer = nullptr;
        // This connection sets no busy timeout, so a lock left behind by the reader would make its
        // statement fail at once.
        ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
        std::vector<double> xy;
        // The reads come before the INSERT on purpose: a statement left unfinished here would keep
        // its shared lock and block the commit in rollback-journal mode.
        ASSERT_TRUE(read_database_keypoints(db, 0, xy, error)) << error;
        KeypointMatches m;
        ASSERT_TRUE(read_database_matches(db, 0, DatabaseMatches::verified, m, error)) << error;
        EXPECT_EQ(
            sqlite3_exec(writer,
                         "INSERT INTO images (image_id, name, camera_id) VALUES (9, 'z.jpg', 1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(writer);
        // A writer holding its exclusive lock: a rollback-journal reader waits, then gives up
        // with a clear line; a WAL reader is not stopped at all.
        ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        ColmapDatabase second;
        const bool opened = open_colmap_database(path, second, error, 100);
        // This call reuses error after the opening above, so the text compared below is about
        // reading the keypoints.
        const bool read = read_database_keypoints(db, 0, xy, error);
        if (wal) {
            EXPECT_TRUE(opened && read) << error;
            // The two images of the small project and z.jpg, which was committed before the
            // exclusive lock was taken.
            EXPECT_EQ(second.images.size(), 3u);  // with the committed image
        } else {
            EXPECT_FALSE(opened);
            EXPECT_FALSE(read);
            EXPECT_NE(
                error.find("rollback.db is locked by another program: still busy after 0.1 s, "
                           "reading the keypoints of a.jpg (image 1)"),
                std::string::npos)
                << error;
        }
        sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(writer);
        // Once the lock is gone, the connection that gave up must work again without being
        // reopened.
        EXPECT_TRUE(read_database_keypoints(db, 0, xy, error)) << error;
    }
}

// A WAL database in a folder that cannot be written (a read-only copy of a project): its
// shared-memory index cannot be made, and no writer can be at work there, so it is read as
// immutable; nothing is left beside it.
TEST(ColmapDatabase, ReadOnlyFolderOfAWalDatabase) {
    TempDir dir;
    const std::string folder = dir.file("project");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(PROJECT + "database.db", folder + "/database.db");
    // The enclosing folder must let other users through, or the child could not reach the database
    // after giving up root.
    chmod(dir.path().c_str(), 0755);
    chmod((folder + "/database.db").c_str(), 0444);
    chmod(folder.c_str(), 0555);
    // Giving up root cannot be undone within a process, so it happens in a child. The child
    // reports through its exit code: 0 for success, 1 for a failed opening or read, 2 when the
    // conditions for the test cannot be met.
    const test_support::ChildResult child = test_support::run_in_child([&] {
        // Root writes anywhere: drop to nobody for the test.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            std::printf("cannot drop root\n");
            std::exit(2);
        }
        // If the folder can still be written to, the case under test does not arise, and the
        // parent skips.
        if (access(folder.c_str(), W_OK) == 0) std::exit(2);
        ColmapDatabase db;
        std::string error;
        if (!open_colmap_database(folder + "/database.db", db, error)) {
            std::printf("%s\n", error.c_str());
            std::exit(1);
        }
        KeypointMatches m;
        const bool read = read_database_matches(db, 0, DatabaseMatches::raw, m, error);
        std::printf("%d %zu %zu %s\n", db.immutable, db.pairs.size(), m.matches.size(),
                    db.notes.empty() ? "" : db.notes[0].c_str());
        std::exit(read ? 0 : 1);
    });
    // Write permission comes back before any of the checks, so that the folder can be cleared away
    // however the test ends.
    chmod(folder.c_str(), 0755);
    if (child.exit_code == 2) GTEST_SKIP() << "no unprivileged user to test with";
    EXPECT_EQ(child.exit_code, 0) << child.out;
    // The line starts with the immutable flag, the number of pairs and the raw matches of pair 0.
    // Ten is the count of pairs among five images.
    EXPECT_NE(child.out.find("1 10 80 note: "), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("is read as it stands: its folder is read-only"), std::string::npos);
    // Opening a WAL database in the normal way would put this index file beside it.
    EXPECT_FALSE(std::filesystem::exists(folder + "/database.db-shm"));
}

TEST(ColmapDatabase, BlobDecoders) {
    std::vector<double> xy;
    std::string reason;
    // Two keypoints of four columns, 2 x 4 x 4 = 32 bytes. x and y are the first two of each row,
    // and the other two columns are skipped.
    const std::vector<float> four = {1.5f, 2.5f, 7, 0.25f, 3.5f, 4.5f, 9, 0.5f};
    ASSERT_TRUE(decode_keypoints_blob(four.data(), 32, 2, 4, xy, reason)) << reason;
    EXPECT_EQ(xy, (std::vector<double>{1, 2, 3, 4}));
    // The first call fits, as 4 x 2 float32 are also 32 bytes, so the second one runs. One byte
    // less is refused, and the reason checked next comes from that call.
    EXPECT_FALSE(decode_keypoints_blob(four.data(), 32, 4, 2, xy, reason) &&
                 decode_keypoints_blob(four.data(), 31, 4, 2, xy, reason));
    EXPECT_EQ(reason, "its data holds 31 bytes, not 4 x 2 float32 = 32");
    // 1 << 40 rows go over the limit on rows, and that limit is the reason given, not the length
    // of the data.
    EXPECT_FALSE(decode_keypoints_blob(four.data(), 32, int64_t{1} << 40, 2, xy, reason));
    EXPECT_EQ(reason, "1099511627776 rows, more than the 16777216 a reader accepts");
    // The successful 4 x 2 decoding above had filled xy; after a refusal nothing of it may be
    // left.
    EXPECT_TRUE(xy.empty());
    EXPECT_TRUE(decode_keypoints_blob(nullptr, 0, 0, 0, xy, reason));

    std::vector<KeypointMatch> indices;
    // 4000000000 does not fit a signed 32-bit integer, so it would come out changed if an index
    // passed through one.
    const std::vector<uint32_t> two = {5, 6, 7, 4000000000u};
    ASSERT_TRUE(decode_matches_blob(two.data(), 16, 2, 2, indices, reason));
    EXPECT_EQ(indices[1].index2, 4000000000u);
    EXPECT_FALSE(decode_matches_blob(two.data(), 16, 8, 2, indices, reason));
    EXPECT_FALSE(decode_matches_blob(two.data(), 16, 2, -2, indices, reason));

    double values[9];
    // Starts as true, so that the false expected below must have been set by the decoder.
    bool present = true;
    // A null blob means the value was not stored, which is a success with nothing present.
    EXPECT_TRUE(decode_doubles_blob(nullptr, 0, 9, values, present, reason));
    EXPECT_FALSE(present);
    const std::vector<double> q = {1, 2, 3, 4};
    ASSERT_TRUE(decode_doubles_blob(q.data(), 32, 4, values, present, reason));
    EXPECT_TRUE(present);
    EXPECT_EQ(values[3], 4);
    // Data that is too long is refused like data that is too short: 32 bytes do not pass for three
    // float64.
    EXPECT_FALSE(decode_doubles_blob(q.data(), 32, 3, values, present, reason));
    EXPECT_EQ(reason, "it holds 32 bytes, not 3 float64 (24)");
}

}  // namespace
}  // namespace zembrok
