// hloc's HDF5 files: the fixtures written with h5py from the COLMAP project (tests/data/hloc)
// read against their expected.txt and against COLMAP's own database, each of hloc's pair
// namings and orders, the least score, and files made here with the wrong shapes, types,
// links and entries, each refused with a line naming the file, the dataset and the reason.
#include "io/hloc_features.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "hdf5_writer.h"
#include "io/colmap_database.h"
#include "test_support.h"

namespace zembrok {
namespace {

using hdf5_writer::File;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Tests the hloc readers along two paths. Fixtures are read and compared with what read_expected
// loads and with the database that open_project_database copies and opens. Small files written
// through hdf5_writer::File into a TempDir cover refusals, stored orders and score limits; CASES
// drives the refusals, replacing at most one of the two good writers at a time. The last tests
// turn to damaged bytes, a file held open by a forked writer and a fixture on which the library
// dies.
const std::string HLOC = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/hloc/";
// These names are also the keys of ExpectedPair::kept, looked up with at(), so a file added here
// needs min_score lines in expected.txt for each pair or the pair test throws.
const char* const MATCH_FILES[] = {"matches.h5", "matches_old.h5", "matches_int64.h5"};

// Filled from a pair line and the first, last and min_score lines after it. reversed means that
// COLMAP's order is name1, name0. first and last are read only when matches is above zero.
struct ExpectedPair {
    std::string name0, name1, key, key_old;
    bool reversed = false;
    size_t matches = 0;
    std::vector<double> first, last;                       // I0 I1 SCORE
    std::map<std::string, std::map<double, size_t>> kept;  // file -> least score -> count
};

struct Expected {
    // Kept as words; the keypoint test converts those it needs: N is word 2 and the four end
    // coordinates start at word 5.
    std::vector<std::vector<std::string>> images;  // NAME GROUP N W H FIRST_X FIRST_Y LAST_X LAST_Y
    // For each image, the largest absolute difference between a coordinate in features_half.h5 and
    // the same one in features.h5.
    std::map<std::string, double> half;
    std::vector<ExpectedPair> pairs;
};

// The first word of a line picks the record and the rest land in w. Order matters: first, last and
// min_score lines attach to e.pairs.back(), so a pair line must come before them. A file that
// cannot be opened gives empty lists, which the callers' counts of 5 catch.
Expected read_expected() {
    Expected e;
    std::ifstream in(HLOC + "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (kind == "image") {
            e.images.push_back(w);
        } else if (kind == "half") {
            e.half[w[0]] = std::stod(w[1]);
        } else if (kind == "pair") {
            ExpectedPair p;
            p.name0 = w[0];
            p.name1 = w[1];
            p.key = w[2];
            p.key_old = w[3];
            p.reversed = w[4] == "1";
            p.matches = std::stoul(w[5]);
            e.pairs.push_back(p);
        } else if (kind == "first" || kind == "last") {
            std::vector<double>& v = kind == "first" ? e.pairs.back().first : e.pairs.back().last;
            for (const std::string& x : w) v.push_back(std::stod(x));
        } else if (kind == "min_score") {
            // The words are least score, file, count: "min_score 0.5 matches.h5 40" would set
            // kept["matches.h5"][0.5] to 40.
            e.pairs.back().kept[w[1]][std::stod(w[0])] = std::stoul(w[2]);
        }
    }
    return e;
}

// COLMAP's database of the same project, opened from a copy (SQLite leaves files beside it).
bool open_project_database(const TempDir& dir, ColmapDatabase& db) {
    // copy_file without options throws when the target exists, so this can run once per TempDir.
    std::filesystem::copy_file(
        std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/colmap_project/database.db",
        dir.file("database.db"));
    std::string error;
    const bool ok = open_colmap_database(dir.file("database.db"), db, error);
    // ASSERT_TRUE returns void and cannot be used in a function that returns bool, so the message
    // is reported here and the caller stops on the result.
    EXPECT_TRUE(ok) << error;
    return ok;
}

// A slash inside a name becomes '-', which leaves '/' free to separate the two names; with true
// the separator is '_'. The last case keeps the '-' already in a-b/c, so the original names cannot
// be recovered from a key.
TEST(HlocFeatures, PairNames) {
    EXPECT_EQ(hloc_pair_name("leuven/leuvenA.jpg", "graf/g_1.jpg", false),
              "leuven-leuvenA.jpg/graf-g_1.jpg");
    EXPECT_EQ(hloc_pair_name("leuven/leuvenA.jpg", "graf/g_1.jpg", true),
              "leuven-leuvenA.jpg_graf-g_1.jpg");
    EXPECT_EQ(hloc_pair_name("a-b/c", "d", false), "a-b-c/d");
}

// Checks each image against expected.txt (count and end points), the database (the whole list) and
// the float16 copy (the largest rounding error).
TEST(HlocFeatures, KeypointsAreColmapsMovedToOurPixels) {
    const Expected e = read_expected();
    ASSERT_EQ(e.images.size(), 5u);
    TempDir dir;
    ColmapDatabase db;
    ASSERT_TRUE(open_project_database(dir, db));
    std::string error;
    for (const std::vector<std::string>& image : e.images) {
        SCOPED_TRACE(image[0]);
        std::vector<double> xy, half, colmap;
        ASSERT_TRUE(read_hloc_keypoints(HLOC + "features.h5", image[0], xy, error)) << error;
        // Coordinates are interleaved as x, y, so N keypoints give 2N numbers, and the last point
        // sits at size - 2 and size - 1.
        ASSERT_EQ(xy.size(), 2 * std::stoul(image[2]));
        const double ends[4] = {xy[0], xy[1], xy[xy.size() - 2], xy.back()};
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(ends[k], std::stod(image[5 + k]), 1e-5);
        // hloc's pixels are ours: the same numbers as COLMAP's keypoints read from its database.
        const int64_t i = database_image_named(db, image[0]);
        // Checked before the cast to uint32_t below, which would turn a negative result into a
        // huge index.
        ASSERT_GE(i, 0);
        ASSERT_TRUE(read_database_keypoints(db, static_cast<uint32_t>(i), colmap, error)) << error;
        // Compared without a tolerance: both readers must give the same doubles in the same order.
        EXPECT_EQ(xy, colmap);
        // float16, as hloc writes by default.
        ASSERT_TRUE(read_hloc_keypoints(HLOC + "features_half.h5", image[0], half, error)) << error;
        ASSERT_EQ(half.size(), xy.size());
        double largest = 0;
        for (size_t k = 0; k < xy.size(); ++k)
            largest = std::max(largest, std::fabs(half[k] - xy[k]));
        // The error itself is compared with the recorded one, so reading too precisely fails as
        // much as reading too coarsely.
        EXPECT_NEAR(largest, e.half.at(image[0]), 1e-6);
    }
}

// Reads each pair from each match file in stored order, at the listed least scores and with the
// names swapped, then joins it to the keypoints for comparison with the database.
TEST(HlocFeatures, PairsUnderEitherNamingAndOrder) {
    const Expected e = read_expected();
    ASSERT_EQ(e.pairs.size(), 5u);
    TempDir dir;
    ColmapDatabase db;
    ASSERT_TRUE(open_project_database(dir, db));
    std::string error;
    for (const ExpectedPair& p : e.pairs) {
        for (const char* file : MATCH_FILES) {
            SCOPED_TRACE(p.name0 + " & " + p.name1 + " in " + file);
            const std::string path = HLOC + file;
            const bool old = std::string(file) == "matches_old.h5";
            HlocMatches m;
            ASSERT_TRUE(read_hloc_matches(path, p.name0, p.name1, NO_MIN_SCORE, m, error)) << error;
            EXPECT_EQ(m.group, "/" + (old ? p.key_old : p.key));
            EXPECT_FALSE(m.reversed);
            ASSERT_EQ(m.indices.size(), p.matches);
            ASSERT_EQ(m.scores.size(), p.matches);
            // front() and back() need at least one match; for an expected count of zero the size
            // checks above are enough.
            if (p.matches > 0) {
                EXPECT_EQ(m.indices.front().index1, p.first[0]);
                EXPECT_EQ(m.indices.front().index2, p.first[1]);
                EXPECT_EQ(m.indices.back().index1, p.last[0]);
                EXPECT_EQ(m.indices.back().index2, p.last[1]);
                // matches.h5 stores float16 scores.
                EXPECT_NEAR(m.scores.front(), p.first[2],
                            std::string(file) == "matches.h5" ? 1e-3 : 1e-7);
            }
            for (const auto& [least, count] : p.kept.at(file)) {
                HlocMatches kept;
                ASSERT_TRUE(read_hloc_matches(path, p.name0, p.name1, least, kept, error)) << error;
                EXPECT_EQ(kept.indices.size(), count) << least;
                // Matches dropped for their score are counted, so kept and dropped must add up to
                // p.matches.
                EXPECT_EQ(kept.below_min_score, p.matches - count);
                for (float s : kept.scores) EXPECT_GE(s, least);
            }
            // Asked the other way round: found reversed, each match turned round.
            HlocMatches turned;
            ASSERT_TRUE(read_hloc_matches(path, p.name1, p.name0, NO_MIN_SCORE, turned, error))
                << error;
            EXPECT_TRUE(turned.reversed);
            EXPECT_EQ(turned.group, m.group);
            ASSERT_EQ(turned.indices.size(), m.indices.size());
            // Match k must be the same one in both reads, so the order of the result follows the
            // file and not the order of the names asked.
            for (size_t k = 0; k < m.indices.size(); ++k) {
                EXPECT_EQ(turned.indices[k].index1, m.indices[k].index2);
                EXPECT_EQ(turned.indices[k].index2, m.indices[k].index1);
            }

            // In COLMAP's order, the matches are the raw matches of COLMAP's database.
            const std::string& a = p.reversed ? p.name1 : p.name0;
            const std::string& b = p.reversed ? p.name0 : p.name1;
            KeypointMatches ours, colmap;
            ASSERT_TRUE(read_hloc_pair(HLOC + "features.h5", path, a, b, NO_MIN_SCORE, ours, error))
                << error;
            const int64_t pair =
                database_pair_of(db, static_cast<uint32_t>(database_image_named(db, a)),
                                 static_cast<uint32_t>(database_image_named(db, b)));
            ASSERT_GE(pair, 0);
            ASSERT_TRUE(read_database_matches(db, static_cast<uint32_t>(pair), DatabaseMatches::raw,
                                              colmap, error))
                << error;
            // The two sources may list the matches in different orders, so both are reduced to
            // coordinates and sorted. Comparing coordinates instead of indices also checks that
            // the right keypoints were joined to each match.
            const auto key = [](const Match& m) { return std::make_tuple(m.x1, m.y1, m.x2, m.y2); };
            std::vector<std::tuple<double, double, double, double>> h, c;
            for (const Match& x : ours.matches) h.push_back(key(x));
            for (const Match& x : colmap.matches) c.push_back(key(x));
            std::sort(h.begin(), h.end());
            std::sort(c.begin(), c.end());
            EXPECT_EQ(h, c);
        }
    }
}

// Files made here: a.jpg with 5 keypoints, b.jpg with 4, and the pair's matches, which a case
// changes.
struct Case {
    const char* what;
    void (*features)(File&);  // nullptr: the good ones
    void (*matches)(File&);   // nullptr: the good ones
    double min_score;
    const char* error;  // words of the error; nullptr: it reads
};

// The values run on so that a wrong row or column shows: keypoint i of a.jpg is (2i + 1, 2i + 2)
// and keypoint j of b.jpg is (2j + 11, 2j + 12).
const std::vector<float> XY_A = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const std::vector<float> XY_B = {11, 12, 13, 14, 15, 16, 17, 18};
// Entry i belongs to keypoint i of a.jpg and holds the keypoint of b.jpg, or -1 for no match. This
// list gives three matches: 0 with 1, 2 with 3 and 4 with 0.
const std::vector<int32_t> MATCHES0 = {1, -1, 3, -1, 0};
const std::vector<float> SCORES0 = {0.9f, 0, 0.5f, 0, 0.99f};

// The images are stored in different float widths, so a good read has to handle both float32 and
// float64.
void good_features(File& f) {
    f.dataset("/a.jpg/keypoints", H5T_IEEE_F32LE, {5, 2}, H5T_NATIVE_FLOAT, XY_A);
    f.dataset("/b.jpg/keypoints", H5T_IEEE_F64LE, {4, 2}, H5T_NATIVE_FLOAT, XY_B);
}

// HDF5 converts on writing: int32 in memory becomes int16 in the file, and float becomes float16.
void good_matches(File& f) {
    f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_I16LE, {5}, H5T_NATIVE_INT32, MATCHES0);
    f.dataset("/a.jpg/b.jpg/matching_scores0", hdf5_writer::float16(), {5}, H5T_NATIVE_FLOAT,
              SCORES0);
}

// For cases that spoil b.jpg: a.jpg stays good, so the refusal has to come from the other image.
void a_only(File& f) {
    f.dataset("/a.jpg/keypoints", H5T_IEEE_F32LE, {5, 2}, H5T_NATIVE_FLOAT, XY_A);
}

// A case without error words must still give the three matches of MATCHES0 between XY_A and XY_B,
// because the test checks their values too.
const Case CASES[] = {
    {"as hloc writes them", nullptr, nullptr, NO_MIN_SCORE, nullptr},
    {"keypoints of 3 columns",
     [](File& f) {
         // Fifteen values, because H5Dwrite reads the full 5 x 3 extent from memory.
         f.dataset("/a.jpg/keypoints", H5T_IEEE_F32LE, {5, 3}, H5T_NATIVE_FLOAT,
                   std::vector<float>(15));
         f.dataset("/b.jpg/keypoints", H5T_IEEE_F32LE, {4, 2}, H5T_NATIVE_FLOAT, XY_B);
     },
     nullptr, NO_MIN_SCORE, "features.h5: /a.jpg/keypoints is 5 x 3, not N x 2"},
    {"integer keypoints",
     [](File& f) {
         a_only(f);
         f.dataset("/b.jpg/keypoints", H5T_STD_I32LE, {4, 2}, H5T_NATIVE_FLOAT, XY_B);
     },
     nullptr, NO_MIN_SCORE, "features.h5: /b.jpg/keypoints holds integers, not floats"},
    {"keypoints of one dimension",
     [](File& f) {
         a_only(f);
         // The same eight numbers as a flat list: the count is right for 4 x 2 and the rank alone
         // is wrong.
         f.dataset("/b.jpg/keypoints", H5T_IEEE_F32LE, {8}, H5T_NATIVE_FLOAT, XY_B);
     },
     nullptr, NO_MIN_SCORE, "/b.jpg/keypoints has 1 dimensions, not 2"},
    {"a single value for keypoints",
     [](File& f) {
         a_only(f);
         // Empty dims make a scalar dataspace, so the write takes just the first value of XY_B.
         f.dataset("/b.jpg/keypoints", H5T_IEEE_F32LE, {}, H5T_NATIVE_FLOAT, XY_B);
     },
     nullptr, NO_MIN_SCORE, "/b.jpg/keypoints is a single value or none, not 2"},
    {"keypoints as strings",
     [](File& f) {
         a_only(f);
         // A fixed-length type of 8 bytes: the 4 x 2 elements take the 64 bytes passed below.
         // H5Tcopy returns an identifier that the caller must close.
         const hid_t text = H5Tcopy(H5T_C_S1);
         H5Tset_size(text, 8);
         f.dataset("/b.jpg/keypoints", text, {4, 2}, text, std::string(64, 'x').data());
         H5Tclose(text);
     },
     nullptr, NO_MIN_SCORE, "/b.jpg/keypoints holds strings, not floats"},
    {"keypoints a group",
     [](File& f) {
         a_only(f);
         f.group("/b.jpg/keypoints");
     },
     nullptr, NO_MIN_SCORE, "features.h5: /b.jpg/keypoints is not a dataset"},
    {"an image missing", a_only, nullptr, NO_MIN_SCORE,
     "features.h5 has no keypoints for b.jpg (no /b.jpg/keypoints)"},
    {"an image a dataset",
     [](File& f) {
         a_only(f);
         // Here /b.jpg is itself a dataset, so there is no group to look into for keypoints.
         f.dataset("/b.jpg", H5T_IEEE_F32LE, {4, 2}, H5T_NATIVE_FLOAT, XY_B);
     },
     nullptr, NO_MIN_SCORE, "features.h5: /b.jpg/keypoints cannot be reached"},
    {"keypoints beyond a reader's count",
     [](File& f) {
         a_only(f);
         // A null pointer skips the write, so the file declares 2^30 rows (8 GB of floats) without
         // the test having to supply them.
         f.dataset("/b.jpg/keypoints", H5T_IEEE_F32LE, {hsize_t{1} << 30, 2}, H5T_NATIVE_FLOAT,
                   nullptr);
     },
     nullptr, NO_MIN_SCORE,
     "/b.jpg/keypoints has 1073741824 rows, more than the 16777216 a reader accepts"},
    {"keypoints in chunks of 128 MB",
     [](File& f) {
         a_only(f);
         // One chunk holds 2^23 rows x 2 columns x 8 bytes = 2^27 bytes. The row count stays below
         // the limit of 2^24, so the chunk size has to be what is refused.
         f.dataset("/b.jpg/keypoints", H5T_IEEE_F64LE, {hsize_t{1} << 23, 2}, H5T_NATIVE_FLOAT,
                   nullptr, {hsize_t{1} << 23, 2});
     },
     nullptr, NO_MIN_SCORE, "/b.jpg/keypoints is stored in chunks larger than a reader accepts"},
    {"keypoints in another file",
     [](File& f) {
         a_only(f);
         // other.h5 is not created: HDF5 stores the two names without opening the target, and the
         // reader is expected to refuse the link itself.
         f.external_link("other.h5", "/b.jpg", "/b.jpg");
     },
     nullptr, NO_MIN_SCORE, "features.h5: /b.jpg is a link to another file"},
    {"keypoints through a soft link",
     [](File& f) {
         a_only(f);
         f.dataset("/elsewhere/keypoints", H5T_IEEE_F32LE, {4, 2}, H5T_NATIVE_FLOAT, XY_B);
         // The link stays inside the file and leads to good keypoints, so unlike the external link
         // it must read as usual.
         f.soft_link("/elsewhere", "/b.jpg");
     },
     nullptr, NO_MIN_SCORE, nullptr},
    {"float matches0", nullptr,
     [](File& f) {
         f.dataset("/a.jpg/b.jpg/matches0", H5T_IEEE_F32LE, {5}, H5T_NATIVE_INT32, MATCHES0);
     },
     NO_MIN_SCORE, "matches.h5: /a.jpg/b.jpg/matches0 holds floats, not integers"},
    {"an entry neither -1 nor an index", nullptr,
     [](File& f) {
         f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_I64LE, {5}, H5T_NATIVE_INT32,
                   std::vector<int32_t>{1, -3, 3, -1, 0});
     },
     NO_MIN_SCORE, "/a.jpg/b.jpg/matches0 entry 1 is -3, neither a keypoint index nor -1"},
    {"an index past the second image's keypoints", nullptr,
     [](File& f) {
         // Unsigned storage cannot hold -1, so each entry here is a match. Entry 1 names keypoint
         // 7, while those of b.jpg run from 0 to 3.
         f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_U16LE, {5}, H5T_NATIVE_INT32,
                   std::vector<int32_t>{1, 7, 3, 2, 0});
     },
     NO_MIN_SCORE, "/a.jpg/b.jpg: match 1 names keypoint 7 of b.jpg, which has 4 in "},
    {"matches0 shorter than the first image's keypoints", nullptr,
     [](File& f) {
         // The shape decides how much is written: the first four of the five values.
         f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_I32LE, {4}, H5T_NATIVE_INT32, MATCHES0);
     },
     NO_MIN_SCORE, "/a.jpg/b.jpg/matches0 has 4 entries, but a.jpg has 5 keypoints in "},
    {"matches0 of two dimensions", nullptr,
     [](File& f) {
         f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_I32LE, {1, 5}, H5T_NATIVE_INT32, MATCHES0);
     },
     NO_MIN_SCORE, "/a.jpg/b.jpg/matches0 has 2 dimensions, not 1"},
    {"scores shorter than matches0", nullptr,
     [](File& f) {
         f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_I32LE, {5}, H5T_NATIVE_INT32, MATCHES0);
         f.dataset("/a.jpg/b.jpg/matching_scores0", H5T_IEEE_F32LE, {3}, H5T_NATIVE_FLOAT, SCORES0);
     },
     NO_MIN_SCORE, "/a.jpg/b.jpg/matching_scores0 has 3 entries, matches0 5"},
    {"no scores, and none needed", nullptr,
     [](File& f) {
         f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_I32LE, {5}, H5T_NATIVE_INT32, MATCHES0);
     },
     NO_MIN_SCORE, nullptr},
    {"no scores for a least score", nullptr,
     [](File& f) {
         // The same file as in the case before; the least score of 0.5 alone makes it an error,
         // since there is nothing to compare with it.
         f.dataset("/a.jpg/b.jpg/matches0", H5T_STD_I32LE, {5}, H5T_NATIVE_INT32, MATCHES0);
     },
     0.5, "the pair's group /a.jpg/b.jpg has no matching_scores0"},
    {"a group without matches0", nullptr, [](File& f) { f.group("/a.jpg/b.jpg"); }, NO_MIN_SCORE,
     "matches.h5: the pair's group /a.jpg/b.jpg has no matches0"},
    {"no such pair", nullptr, [](File& f) { f.group("/a.jpg/c.jpg"); }, NO_MIN_SCORE,
     "matches.h5 has no matches for a.jpg & b.jpg (no group /a.jpg/b.jpg, /b.jpg/a.jpg, "
     "/a.jpg_b.jpg or /b.jpg_a.jpg)"},
};

// Writes both files anew for each case under the same names; File truncates on opening, so nothing
// carries over from the case before.
TEST(HlocFeatures, BadFilesAreNamedWithTheirDataset) {
    TempDir dir;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        {
            // The enclosing block ends before the read, so that the destructors close both files
            // and their contents are complete on disk.
            File features(dir.file("features.h5"));
            (c.features ? c.features : good_features)(features);
            File matches(dir.file("matches.h5"));
            (c.matches ? c.matches : good_matches)(matches);
        }
        KeypointMatches m;
        std::string error;
        const bool ok = read_hloc_pair(dir.file("features.h5"), dir.file("matches.h5"), "a.jpg",
                                       "b.jpg", c.min_score, m, error);
        if (!c.error) {
            EXPECT_TRUE(ok) << error;
            ASSERT_EQ(m.matches.size(), 3u);
            // Match 1 comes from entry 2 of MATCHES0, which holds 3: x1 is XY_A[4] = 5 and y2 is
            // XY_B[7] = 18.
            EXPECT_EQ(m.indices[1].index1, 2u);
            EXPECT_EQ(m.indices[1].index2, 3u);
            EXPECT_DOUBLE_EQ(m.matches[1].x1, 5);
            EXPECT_DOUBLE_EQ(m.matches[1].y2, 18);
            continue;
        }
        EXPECT_FALSE(ok);
        // A refusal must leave no partial result, even when a good entry came before the bad one,
        // as with the index 7 at entry 1.
        EXPECT_TRUE(m.matches.empty() && m.indices.empty());
        // Searched for as part of the message, so a case can leave out what surrounds its words,
        // such as the file's folder.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// First a pair stored as b, a but asked for as a, b, with and without a least score; then image
// names that contain folders.
TEST(HlocFeatures, LeastScoreAndStoredOrders) {
    TempDir dir;
    const std::string features = dir.file("features.h5");
    {
        File f(features);
        good_features(f);
    }
    // Stored with b.jpg first under the old flat name: matches0 runs over b's keypoints.
    {
        File f(dir.file("matches.h5"));
        // Keypoints 0, 2 and 3 of b.jpg match 4, 0 and 2 of a.jpg; keypoint 1 has no match.
        f.dataset("/b.jpg_a.jpg/matches0", H5T_STD_I32LE, {4}, H5T_NATIVE_INT32,
                  std::vector<int32_t>{4, -1, 0, 2});
        const std::vector<float> scores = {0.7f, 0, NAN, 0.2f};
        f.dataset("/b.jpg_a.jpg/matching_scores0", H5T_IEEE_F32LE, {4}, H5T_NATIVE_FLOAT, scores);
    }
    KeypointMatches m;
    std::string error;
    ASSERT_TRUE(
        read_hloc_pair(features, dir.file("matches.h5"), "a.jpg", "b.jpg", NO_MIN_SCORE, m, error))
        << error;
    ASSERT_EQ(m.indices.size(), 3u);  // NaN scores are kept when no least score is asked
    // Turned to the order asked: entry 0 holds 4, so index1 is 4 with x1 = XY_A[8] = 9, and index2
    // is 0 with x2 = XY_B[0] = 11.
    EXPECT_EQ(m.indices[0].index1, 4u);
    EXPECT_EQ(m.indices[0].index2, 0u);
    EXPECT_DOUBLE_EQ(m.matches[0].x1, 9);
    EXPECT_DOUBLE_EQ(m.matches[0].x2, 11);
    HlocMatches kept;
    // The limit is a double, and 0.2f widens to about 0.200000003, so that score passes. NaN
    // compares false with any limit.
    ASSERT_TRUE(read_hloc_matches(dir.file("matches.h5"), "a.jpg", "b.jpg", 0.2, kept, error));
    EXPECT_TRUE(kept.reversed);
    EXPECT_EQ(kept.group, "/b.jpg_a.jpg");
    EXPECT_EQ(kept.indices.size(), 2u);  // 0.7 and 0.2, not NaN
    // Entries of -1 are not counted as dropped: of the four entries one has no match, two are kept
    // and the NaN is the one below.
    EXPECT_EQ(kept.below_min_score, 1u);
    EXPECT_EQ(kept.entries, 4u);

    // Names in folders: nested groups for the features, '-' in the pair's names.
    {
        File f(dir.file("nested_features.h5"));
        f.dataset("/x/a.jpg/keypoints", H5T_IEEE_F32LE, {5, 2}, H5T_NATIVE_FLOAT, XY_A);
        f.dataset("/y_1/b.jpg/keypoints", H5T_IEEE_F32LE, {4, 2}, H5T_NATIVE_FLOAT, XY_B);
        File g(dir.file("nested_matches.h5"));
        // The '_' in y_1 stays as it is while '/' becomes '-', so the group is still found
        // although '_' is also the old separator.
        g.dataset("/x-a.jpg/y_1-b.jpg/matches0", H5T_STD_I8LE, {5}, H5T_NATIVE_INT32, MATCHES0);
    }
    ASSERT_TRUE(read_hloc_pair(dir.file("nested_features.h5"), dir.file("nested_matches.h5"),
                               "x/a.jpg", "y_1/b.jpg", NO_MIN_SCORE, m, error))
        << error;
    // m still holds the first read's three matches and their scores, so these sizes also require
    // the reader to replace old results and not append to them.
    EXPECT_EQ(m.matches.size(), 3u);
    EXPECT_TRUE(m.scores.empty());
}

// Files that are no HDF5 file, and the fixtures cut short or overwritten: a line, never a
// crash.
TEST(HlocFeatures, DamagedFiles) {
    TempDir dir;
    write_file(dir.file("text.h5"), "keypoints 1 2\n");
    std::filesystem::create_directory(dir.file("folder.h5"));
    std::vector<double> xy;
    std::string error;
    // missing.h5 is not created; its reason is the system's own text for a file that does not
    // exist.
    const std::pair<std::string, std::string> cases[] = {
        {"text.h5", "text.h5 is not an HDF5 file that can be read"},
        {"folder.h5", "folder.h5 is a folder, not an HDF5 file"},
        {"missing.h5", "missing.h5: No such file or directory"}};
    for (const auto& [name, words] : cases) {
        EXPECT_FALSE(read_hloc_keypoints(dir.file(name), "a.jpg", xy, error));
        EXPECT_NE(error.find(words), std::string::npos) << error;
    }
    for (const char* name : {"features.h5", "matches.h5"}) {
        const std::string whole = read_file(HLOC + name);
        // For k from 0 to 7 the file is cut to between 1/9 and 8/9 of its length; for k from 8 to
        // 15, 64 bytes are overwritten at 1/10 to 8/10 of it.
        for (int k = 0; k < 16; ++k) {
            std::string bytes = whole;
            if (k < 8) {
                bytes.resize(whole.size() * static_cast<size_t>(k + 1) / 9);
            } else {
                const size_t at = whole.size() * static_cast<size_t>(k - 7) / 10;
                // The pattern changes from byte to byte but is the same in each run, so a failure
                // can be repeated.
                for (size_t i = 0; i < 64 && at + i < bytes.size(); ++i)
                    bytes[at + i] = static_cast<char>(0xA5 ^ (i * 29));
            }
            const std::string path = dir.file("damaged.h5");
            write_file(path, bytes);
            HlocMatches m;
            const bool ok = std::string(name) == "features.h5"
                                ? read_hloc_keypoints(path, "graf/graf3.jpg", xy, error)
                                : read_hloc_matches(path, "graf/graf1.jpg", "graf/graf3.jpg",
                                                    NO_MIN_SCORE, m, error);
            // A read may succeed, as the damage can lie in bytes it does not use; a failure has to
            // name the file.
            if (!ok) {
                EXPECT_NE(error.find(path), std::string::npos) << error;
            }
        }
    }
}

// Another program has the file open for writing (and holds HDF5's lock on it): it is read
// all the same, and the writer is not stopped.
TEST(HlocFeatures, AFileAMatcherHoldsOpenIsRead) {
    TempDir dir;
    const std::string path = dir.file("features.h5");
    // Carries one byte from the child once the file is flushed; without it the parent could try to
    // read before the dataset is there.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        close(ready[0]);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t dims[2] = {5, 2};
        const hid_t space = H5Screate_simple(2, dims, nullptr);
        const hid_t links = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(links, 1);
        const hid_t set = H5Dcreate2(f, "/a.jpg/keypoints", H5T_IEEE_F32LE, space, links,
                                     H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, XY_A.data());
        H5Dclose(set);
        // Puts the dataset on disk while the file stays open, since the parent cannot see what is
        // still in the child's memory.
        H5Fflush(f, H5F_SCOPE_GLOBAL);
        // A failed H5Fcreate is reported as 0, so the parent stops at its check and does not wait
        // for a byte.
        const char done = f >= 0 ? 1 : 0;
        // _exit skips the exit handlers and stream buffers the child inherited from the test
        // process.
        if (write(ready[1], &done, 1) != 1) _exit(1);
        pause();  // holding the file open until killed
        _exit(0);
    }
    // With its own write end still open, the parent's read would block, not return 0, if the child
    // died before writing.
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    ASSERT_EQ(done, 1);
    std::vector<double> xy;
    std::string error;
    EXPECT_TRUE(read_hloc_keypoints(path, "a.jpg", xy, error)) << error;
    EXPECT_EQ(xy.size(), 10u);
    // The child sits in pause() and does not end by itself; waitpid then collects it so that no
    // zombie remains.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// A file on which the HDF5 library itself fails (it dereferences a null pointer: an
// allocation of a size it read from the file failed): the read in its child process dies,
// the caller gets a line and reads on.
TEST(HlocFeatures, AFaultOfTheLibraryEndsOnlyTheRead) {
    // The same damaged file goes through the three entry points, and a good pair is read
    // afterwards in the same process.
    const std::string damaged = HLOC + "damaged/null_pointer.h5";
    const char* a = "leuven/leuvenA.jpg";
    const char* b = "leuven/leuvenB.jpg";
    std::vector<double> xy;
    HlocMatches m;
    KeypointMatches pair;
    std::string e1, e2, e3;
    EXPECT_FALSE(read_hloc_keypoints(damaged, a, xy, e1));
    EXPECT_FALSE(read_hloc_matches(damaged, a, b, NO_MIN_SCORE, m, e2));
    EXPECT_FALSE(read_hloc_pair(damaged, damaged, a, b, NO_MIN_SCORE, pair, e3));
    // The words stop before the signal's number, so the test does not depend on which signal it
    // was.
    for (const std::string& e : {e1, e2, e3})
        EXPECT_NE(e.find("null_pointer.h5 is damaged: the HDF5 library failed reading it (signal "),
                  std::string::npos)
            << e;
    std::string error;
    EXPECT_TRUE(
        read_hloc_pair(HLOC + "features.h5", HLOC + "matches.h5", a, b, NO_MIN_SCORE, pair, error))
        << error;
    EXPECT_EQ(pair.matches.size(), 80u);
}

}  // namespace
}  // namespace zembrok
