// Whole COLMAP models: the loader (text and binary alike, hostile files refused before they
// cost memory, inconsistent tracks cleaned), the pairs (shared points, partner order, the
// model's matches and their figures against values computed here from the synthetic scene),
// the cameras' plausibility warnings, and where a named model and its images are found.
#include "io/colmap_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "colmap_writer.h"
#include "io/colmap.h"
#include "io/colmap_cameras.h"
#include "io/colmap_location.h"
#include "io/colmap_pairs.h"
#include "test_support.h"

namespace zembrok {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// 8 images on a ring, 120 points seen by 4 neighbouring images each; the 2D points of every
// 7th point in its first image are moved by (0.8, -0.6) px.
synthetic::Model noisy_ring() {
    // ring() is called here with 8 images, 120 points and 4 views per point; what the later tests
    // count, such as 480 track elements, follows from these numbers.
    synthetic::Model m = synthetic::ring(8, 120, 4, 7);
    // The step of 7 touches points 0, 7, ... 119, which is 18 of the 120, so most residuals stay
    // near zero and the moved ones stand out. The shift (0.8, -0.6) is exactly 1 px long.
    for (size_t p = 0; p < m.points.size(); p += 7) {
        // A track element is the pair (image id, index of the 2D point in that image). Ids count
        // from 1 in the ring, hence the - 1 when the image is looked up.
        const auto [image_id, k] = m.points[p].track[0];
        synthetic::Image& im = m.images[image_id - 1];
        // xy holds x and y alternately, so 2D point k occupies entries 2k and 2k + 1. Only the 2D
        // position moves; the 3D point and the pose keep their values, which is what makes a
        // residual.
        im.xy[2 * k] += 0.8;
        im.xy[2 * k + 1] -= 0.6;
    }
    return m;
}

// Loads a folder that is expected to be good. A fatal ASSERT cannot be used in a function that
// returns a value, so a failed load is recorded with the loader's error text and the test goes on
// with whatever the model holds.
ColmapModel load(const std::string& folder) {
    ColmapModel model;
    std::string error;
    EXPECT_TRUE(load_colmap_model(folder, model, error)) << error;
    return model;
}

TEST(ColmapModel, TextAndBinaryLoadTheSameModel) {
    const synthetic::Model m = noisy_ring();
    TempDir dir;
    synthetic::write_text(m, dir.file("text"));
    // Records in any order, as the reconstruction writes them (from hash tables).
    synthetic::Model shuffled = m;
    // Tracks refer to images and points by id, not by place in the file, so reordering the records
    // leaves the scene the same.
    std::reverse(shuffled.images.begin(), shuffled.images.end());
    // After the rotation the file starts with id 51 and ends with id 50; reversing the first 30
    // then gives 80 down to 51, 81 to 120, 1 to 50. No simple reading order yields ascending ids,
    // so the loader has to sort by itself.
    std::rotate(shuffled.points.begin(), shuffled.points.begin() + 50, shuffled.points.end());
    std::reverse(shuffled.points.begin(), shuffled.points.begin() + 30);
    synthetic::write_binary(shuffled, dir.file("bin"));
    const ColmapModel t = load(dir.file("text"));
    const ColmapModel b = load(dir.file("bin"));
    EXPECT_FALSE(t.binary);
    EXPECT_TRUE(b.binary);
    for (const ColmapModel* model : {&t, &b}) {
        ASSERT_EQ(model->cameras.size(), 1u);
        ASSERT_EQ(model->images.size(), 8u);
        ASSERT_EQ(model->points.size(), 120u);
        // 120 points with 4 views each make 480 elements.
        EXPECT_EQ(model->tracks.size(), 480u);
        // Each image carries one 2D point beyond those in tracks, hence the + 8, and the factor 2
        // is for x and y in one array.
        EXPECT_EQ(model->xy.size(), 2u * (480 + 8));
        EXPECT_TRUE(model->notes.empty());
        EXPECT_EQ(model->images[3].name, "img3.png");
        // Index 17 holding id 18 shows that points are in ascending id order after loading, also
        // for the shuffled binary files.
        EXPECT_EQ(model->points[17].id, 18u);
        EXPECT_EQ(model->cameras[0].params[2], 320.0);
    }
    // The images' 2D points lie in file order: compare them image by image.
    for (size_t i = 0; i < t.images.size(); ++i) {
        // The counts are asserted, since the loop below indexes both models with k up to this
        // number.
        ASSERT_EQ(t.images[i].points, b.images[i].points);
        for (size_t k = 0; k < t.images[i].points; ++k) {
            // first_point turns an index within an image into one in the arrays shared by the
            // whole model. It differs between the two models here, because the images were written
            // in opposite orders.
            const size_t a = t.images[i].first_point + k, c = b.images[i].first_point + k;
            // Compared exactly, not within a tolerance: the text form has to carry the coordinates
            // without losing a bit.
            EXPECT_EQ(t.xy[2 * a], b.xy[2 * c]);
            EXPECT_EQ(t.xy[2 * a + 1], b.xy[2 * c + 1]);
            // point_of holds places in the points array, not ids. They can be compared directly
            // because both models order their points alike.
            EXPECT_EQ(t.point_of[a], b.point_of[c]);
        }
    }
    for (size_t i = 0; i < t.images.size(); ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(t.images[i].q[k], b.images[i].q[k]);
    // Unlike the 2D points, the track elements need no mapping: points are in the same order in
    // both models and so are the elements within a track, so entry e must be the same observation.
    ASSERT_EQ(t.tracks.size(), b.tracks.size());
    for (size_t e = 0; e < t.tracks.size(); ++e) {
        EXPECT_EQ(t.tracks[e].image, b.tracks[e].image);
        EXPECT_EQ(t.tracks[e].point2d, b.tracks[e].point2d);
    }
}

TEST(ColmapModel, ReadsTheBinaryModelTheReconstructionToolWrites) {
    // tools/make_colmap_fixtures.sh: text written by the generator, binary by the tool.
    const std::string data = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/colmap/";
    const ColmapModel t = load(data + "text");
    const ColmapModel b = load(data + "bin");
    ASSERT_EQ(b.images.size(), 5u);
    ASSERT_EQ(b.points.size(), 40u);
    EXPECT_EQ(b.tracks.size(), 120u);
    EXPECT_TRUE(b.notes.empty());
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.images[i].name, b.images[i].name);
        // Starting j at i + 1 takes each unordered pair once, 10 pairs for 5 images.
        for (uint32_t j = i + 1; j < 5; ++j) {
            std::vector<Match> mt, mb;
            model_matches(t, i, j, mt);
            model_matches(b, i, j, mb);
            // The sizes must agree before the loop reads mb at the indices of mt.
            ASSERT_EQ(mt.size(), mb.size());
            // The match coordinates have to be identical, while the matrices below, which come out
            // of a chain of multiplications, may differ by 1e-12.
            for (size_t k = 0; k < mt.size(); ++k) EXPECT_EQ(mt[k].x2, mb[k].x2);
            FundamentalMatrix ft, fb;
            ASSERT_TRUE(pair_matrix(t, i, j, ft));
            ASSERT_TRUE(pair_matrix(b, i, j, fb));
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(ft[r][c], fb[r][c], 1e-12);
        }
    }
}

// Residuals of the matches of a pair, computed from the scene with F = K^-T [t]x R K^-1 in
// COLMAP's pixels (the origin shift moves both points alike, so distances are the same).
struct Expected {
    // The three vectors run in parallel: entry k of each belongs to the same shared point, in the
    // order of the first image's 2D points. A match is x1, y1, x2, y2.
    std::vector<std::array<double, 4>> matches;  // our pixels
    std::vector<double> residuals;
    std::vector<double> angles;
};

// Computes from the synthetic scene what the library should report for images i and j, without
// calling the library. i and j are indices, not ids. A pair without shared points gives three
// empty vectors, so callers must check before taking a median or a maximum.
Expected expected_pair(const synthetic::Model& m, size_t i, size_t j) {
    const synthetic::Image& a = m.images[i];
    const synthetic::Image& b = m.images[j];
    // These must equal the ring's camera, a focal length of 500 px and the centre (320, 240). One
    // focal length for both axes is what lets distances be scaled by a single f below.
    const double f = 500, c0 = 320, c1 = 240;
    // Relative pose R = Rb Ra^T, t = tb - R ta.
    double R[3][3], t[3];
    // A point X has the camera coordinates Ra X + ta in image a. Solving for X and putting it into
    // image b gives Rb Ra^T (xa - ta) + tb, from which R and t are read off.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            R[r][c] = 0;
            // The indices of a.R are swapped, [c][k] in place of [k][c], which multiplies by the
            // transpose, the inverse of a rotation.
            for (int k = 0; k < 3; ++k) R[r][c] += b.R[r][k] * a.R[c][k];
        }
    for (int r = 0; r < 3; ++r)
        t[r] = b.t[r] - (R[r][0] * a.t[0] + R[r][1] * a.t[1] + R[r][2] * a.t[2]);
    // The matrix of the cross product, T v = t x v; its first row gives -t2 v1 + t1 v2.
    const double T[3][3] = {{0, -t[2], t[1]}, {t[2], 0, -t[0]}, {-t[1], t[0], 0}};
    double E[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            E[r][c] = 0;
            // E = [t]x R maps a normalised point of image a to its epipolar line in image b.
            for (int k = 0; k < 3; ++k) E[r][c] += T[r][k] * R[k][c];
        }
    Expected out;
    std::map<int64_t, size_t> in_b;
    // Index from a 3D point's id to its 2D point in image b. The -1 of 2D points without a 3D
    // point lands in the map as well, which is why the loop below must also reject negative ids of
    // image a; otherwise two unrelated points would be matched.
    for (size_t k = 0; k < b.point_ids.size(); ++k) in_b[b.point_ids[k]] = k;
    for (size_t k = 0; k < a.point_ids.size(); ++k) {
        const auto found = in_b.find(a.point_ids[k]);
        if (a.point_ids[k] < 0 || found == in_b.end()) continue;
        const double x1 = a.xy[2 * k], y1 = a.xy[2 * k + 1];
        const double x2 = b.xy[2 * found->second], y2 = b.xy[2 * found->second + 1];
        // COLMAP puts the centre of the first pixel at (0.5, 0.5), while the library's matches
        // have it at (0, 0), so 320.5 there is 320 here. The residuals below keep using the
        // unshifted values, as they belong with c0 and c1.
        out.matches.push_back({x1 - 0.5, y1 - 0.5, x2 - 0.5, y2 - 0.5});
        // Normalised coordinates: e = n2^T E n1, lines scaled back to pixels by f.
        const double n1[3] = {(x1 - c0) / f, (y1 - c1) / f, 1};
        const double n2[3] = {(x2 - c0) / f, (y2 - c1) / f, 1};
        double l2[3], l1[3];
        for (int r = 0; r < 3; ++r) {
            // l2 = E n1 is the line in image b. l1 = E^T n2, with the indices of E swapped, is the
            // line in image a.
            l2[r] = E[r][0] * n1[0] + E[r][1] * n1[1] + E[r][2] * n1[2];
            l1[r] = E[0][r] * n2[0] + E[1][r] * n2[1] + E[2][r] * n2[2];
        }
        // n2 . l2 and n1 . l1 are the same number, so this one value is the numerator of both
        // point-to-line distances.
        const double e = n2[0] * l2[0] + n2[1] * l2[1] + n2[2] * l2[2];
        // Dividing by the length of the line's normal gives a distance in normalised units, and
        // multiplying by f turns it into pixels. This holds because the focal length is the same
        // in x and y.
        const double d2 = f * std::fabs(e) / std::hypot(l2[0], l2[1]);
        const double d1 = f * std::fabs(e) / std::hypot(l1[0], l1[1]);
        // The residual of a match is the root mean square of its two distances: 0.6 px and 0.8 px
        // give sqrt((0.36 + 0.64) / 2) = 0.707 px.
        out.residuals.push_back(std::sqrt((d1 * d1 + d2 * d2) / 2));
        // The ring numbers its points from 1 without gaps, so id - 1 is the index. A scene with
        // other ids could not use this function.
        const double* X = m.points[static_cast<size_t>(a.point_ids[k] - 1)].xyz;
        double u[3], v[3];
        for (int r = 0; r < 3; ++r) {
            // u and v are the rays from the two camera centres to the 3D point; the angle between
            // them is the triangulation angle.
            u[r] = X[r] - a.centre[r];
            v[r] = X[r] - b.centre[r];
        }
        const double cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                              (std::hypot(u[0], u[1], u[2]) * std::hypot(v[0], v[1], v[2]));
        out.angles.push_back(std::acos(cosine) * 180 / M_PI);
    }
    return out;
}

// Takes its argument by value, so sorting leaves the caller's order alone. An even count averages
// the two middle values: 1, 2, 4, 10 gives 3. The vector must not be empty, since n / 2 - 1 would
// wrap around.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TEST(ColmapPairs, ModelMatchesAndTheirFiguresMatchTheScene) {
    const synthetic::Model m = noisy_ring();
    TempDir dir;
    synthetic::write_binary(m, dir.path());
    const ColmapModel model = load(dir.path());
    size_t pairs_seen = 0, noisy_seen = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        // Both (i, j) and (j, i) are tested, because the matches and F have a direction and
        // swapping the images must swap points and transpose F.
        for (uint32_t j = 0; j < 8; ++j) {
            if (i == j) continue;
            SCOPED_TRACE(std::to_string(i) + " & " + std::to_string(j));
            const Expected want = expected_pair(m, i, j);
            std::vector<Match> got;
            model_matches(model, i, j, got);
            ASSERT_EQ(got.size(), want.matches.size());
            // Images 4 apart on the ring share no points. The maximum, the median and the
            // divisions below need at least one match, so such pairs end here once both sides
            // agree that there are none.
            if (got.empty()) continue;
            ++pairs_seen;
            for (size_t k = 0; k < got.size(); ++k) {
                // Exact equality also fixes the order: match k has to be the k-th shared point
                // along the first image's 2D points.
                EXPECT_EQ(got[k].x1, want.matches[k][0]);
                EXPECT_EQ(got[k].y1, want.matches[k][1]);
                EXPECT_EQ(got[k].x2, want.matches[k][2]);
                EXPECT_EQ(got[k].y2, want.matches[k][3]);
            }
            const PairFigures f = pair_figures(model, i, j);
            ASSERT_TRUE(f.has_matrix);
            EXPECT_EQ(f.shared, want.matches.size());
            const double largest = *std::max_element(want.residuals.begin(), want.residuals.end());
            double squares = 0;
            size_t within = 0;
            for (double r : want.residuals) {
                squares += r * r;
                // The comparison adds 1 or 0. A residual of exactly 1 px counts as within.
                within += r <= 1.0;
            }
            // Counts the pairs in which a moved point shows. Checked after the loops, it proves
            // the comparison was not made on residuals that are all near zero, where wrong
            // formulas would pass too.
            noisy_seen += largest > 0.1;
            EXPECT_NEAR(f.residuals.largest, largest, 1e-6);
            EXPECT_NEAR(f.residuals.rms, std::sqrt(squares / want.residuals.size()), 1e-6);
            EXPECT_NEAR(f.residuals.median, median(want.residuals), 1e-6);
            EXPECT_DOUBLE_EQ(f.residuals.within_1px,
                             static_cast<double>(within) / want.residuals.size());
            EXPECT_NEAR(f.median_angle_deg, median(want.angles), 1e-9);
            const auto& a = m.images[i].centre;
            const auto& b = m.images[j].centre;
            // The baseline is the distance between the two camera centres, in the units of the
            // scene.
            EXPECT_NEAR(f.baseline, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), 1e-12);
            // The same F as the model-folder matrix reader, which the viewer draws with.
            const MatrixFromFile r =
                matrix_from_colmap(dir.path(), model.images[i].name, model.images[j].name);
            ASSERT_TRUE(r.ok) << r.found;
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col) EXPECT_NEAR(r.F[row][col], f.F[row][col], 1e-12);
        }
    }
    EXPECT_EQ(pairs_seen, 8u * 6u);  // each image shares points with 3 on either side
    // Together with the 48 pairs above, this guards against a loop that passes because it compared
    // nothing of interest.
    EXPECT_GT(noisy_seen, 0u);
}

// The ring seen through a lens: every 2D point moved by OpenCV's radial and tangential terms
// (written out here), with the camera's model OPENCV; and the same points with the camera
// called PINHOLE, as a viewer that ignores the lens would take them.
synthetic::Model distorted_ring(bool with_lens) {
    synthetic::Model m = synthetic::ring(8, 120, 4, 7);
    // The coefficients are strong enough for the effect to reach pixels, yet leave the distortion
    // invertible at the ring's points, which the 1e-6 limit of the test relies on.
    const double f = 500, cx = 320, cy = 240, k1 = -0.6, k2 = 0.2, p1 = 0.002, p2 = -0.001;
    for (synthetic::Image& im : m.images)
        for (size_t k = 0; k + 1 < im.point_ids.size(); ++k) {
            // x and y are both taken before either coordinate is overwritten, as each result
            // depends on both.
            const double x = (im.xy[2 * k] - cx) / f, y = (im.xy[2 * k + 1] - cy) / f;
            const double r2 = x * x + y * y, radial = 1 + k1 * r2 + k2 * r2 * r2;
            // The point (570, 240) has x = 0.5, y = 0 and r2 = 0.25. The radial factor is 1 - 0.15
            // + 0.0125 = 0.8625, the tangential term in x is -0.001 * 0.75, so x becomes 500 *
            // (0.43125 - 0.00075) + 320 = 535.25 and y becomes 500 * 0.002 * 0.25 + 240 = 240.25.
            im.xy[2 * k] = f * (x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)) + cx;
            im.xy[2 * k + 1] = f * (y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y) + cy;
        }
    synthetic::Camera& c = m.cameras[0];
    if (with_lens) {
        c.model = "OPENCV";
        // Name and number must be changed together: COLMAP's text files name the camera model, its
        // binary files store the number.
        c.model_id = 4;
        c.params = {f, f, cx, cy, k1, k2, p1, p2};
    }
    return m;
}

TEST(ColmapPairs, ResidualsAreBetweenUndistortedPoints) {
    TempDir dir;
    synthetic::write_binary(distorted_ring(true), dir.file("lens"));
    synthetic::write_text(distorted_ring(false), dir.file("pinhole"));
    const ColmapModel lens = load(dir.file("lens"));
    const ColmapModel pinhole = load(dir.file("pinhole"));
    const std::vector<Lens> lenses = model_lenses(lens);
    ASSERT_EQ(lenses.size(), 1u);
    EXPECT_EQ(lenses[0].model, LensModel::COLMAP_OPENCV);
    size_t pairs = 0;
    double worst_with = 0, least_without = 1e9, worst_without = 0;
    // Every pair with at least one shared point, each once with the lower image first.
    for (const SharedPair& p : pairs_sharing(lens, 1)) {
        std::vector<Match> matches;
        std::vector<int32_t> points;
        PairScratch scratch;
        // The optional last argument receives the 3D point behind each match, which the longer
        // form of pair_figures takes along with the matches.
        model_matches(lens, p.image1, p.image2, matches, &points);
        const PairFigures with =
            pair_figures(lens, p.image1, p.image2, matches, points, lenses, scratch);
        const PairFigures without = pair_figures(pinhole, p.image1, p.image2);
        ASSERT_TRUE(with.has_matrix && without.has_matrix);
        EXPECT_EQ(with.residuals.count, matches.size());
        // Exact equality: F is built from focal length, centre and poses, and the lens
        // coefficients must not enter it.
        EXPECT_EQ(with.F, without.F);  // the same cameras and poses
        // The short form, which collects matches and lenses itself, has to give the same figures
        // as the long form that is handed them.
        EXPECT_EQ(pair_figures(lens, p.image1, p.image2).residuals.rms, with.residuals.rms);
        worst_with = std::max(worst_with, with.residuals.largest);
        // The smallest of the pairs' largest residuals. If this one is large, ignoring the lens
        // shows in each pair and not just in the worst.
        least_without = std::min(least_without, without.residuals.largest);
        worst_without = std::max(worst_without, without.residuals.largest);
        ++pairs;
    }
    // 8 images with 3 neighbours on one side make 24 unordered pairs, half of the 48 ordered ones.
    EXPECT_EQ(pairs, 8u * 3u);
    EXPECT_LT(worst_with, 1e-6);
    // Without it every pair is off by a pixel-fraction at least, the worst by pixels.
    EXPECT_GT(least_without, 0.4);
    EXPECT_GT(worst_without, 2.0);
}

TEST(ColmapPairs, SharedPointsPartnerOrderAndStartPair) {
    // Ten images; point p is seen by p .. p + 3: neighbours at distance d share 4 - d points
    // per point run, and image 0 gets 5 extra points with image 5 only.
    synthetic::Model m = synthetic::ring(10, 40, 4, 3);
    for (int extra = 0; extra < 5; ++extra) {
        synthetic::Point p;
        // Ids from 1000 keep clear of the ring's 1 to 40.
        p.id = 1000 + static_cast<uint64_t>(extra);
        p.xyz[0] = 0.1 * extra;
        for (uint32_t image : {0u, 5u}) {
            synthetic::Image& im = m.images[image];
            const auto xy = synthetic::project(m.cameras[0], im, p.xyz);
            // The index of the new 2D point is the size of the list before it is appended, so this
            // line has to come before the push_back to point_ids.
            p.track.emplace_back(im.id, static_cast<uint32_t>(im.point_ids.size()));
            im.xy.insert(im.xy.end(), {xy[0], xy[1]});
            // point_ids has one entry for each x, y pair in xy; both must grow together.
            im.point_ids.push_back(static_cast<int64_t>(p.id));
        }
        m.points.push_back(p);
    }
    TempDir dir;
    synthetic::write_text(m, dir.path());
    const ColmapModel model = load(dir.path());

    // Counts shared points by brute force over the tracks, keyed by image indices (ids less one).
    // The map sorts its keys, so the expected list comes out ordered by first and then second
    // image, the order asked of pairs_sharing.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> shared;
    for (const synthetic::Point& p : m.points)
        for (const auto& a : p.track)
            for (const auto& b : p.track)
                if (a.first != b.first) ++shared[{a.first - 1, b.first - 1}];
    std::vector<SharedPair> expected_pairs;
    // Each pair was counted in both directions; the first condition keeps one of them. The limit
    // of 10 leaves the direct neighbours with their 12 points, including (0, 9) where the ring
    // closes.
    for (const auto& [key, n] : shared)
        if (key.first < key.second && n >= 10) expected_pairs.push_back({key.first, key.second, n});
    const std::vector<SharedPair> pairs = pairs_sharing(model, 10, 3);
    ASSERT_EQ(pairs.size(), expected_pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
        EXPECT_EQ(pairs[k].image1, expected_pairs[k].image1);
        EXPECT_EQ(pairs[k].image2, expected_pairs[k].image2);
        EXPECT_EQ(pairs[k].shared, expected_pairs[k].shared);
    }
    // Partners are listed with the most shared points first, and equal counts in image order: 1
    // before 9 with 12 points, 2 before 8 with 8. Image 5, across the ring, falls between 8 and 4.
    const std::vector<Partner> partners = partners_of(model, 0);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        // image, shared: 5 extra points make image 5 the best partner of image 0.
        {1, 12}, {9, 12}, {2, 8}, {8, 8}, {5, 5}, {3, 4}, {7, 4}};
    ASSERT_EQ(partners.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(partners[k].image, want[k].first) << k;
        EXPECT_EQ(partners[k].shared, want[k].second) << k;
    }
    // 99 is no image of this model, so a start_pair that returned true without setting its results
    // would fail below.
    uint32_t a = 99, b = 99;
    ASSERT_TRUE(start_pair(model, a, b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);  // 12 points, as (0, 9) and others, but first in image order
}

TEST(ColmapModel, BinaryPartsLargerThanTheReadersWindowLoadWhole) {
    // 120000 points of 3 images each (9 MB of points3D.bin, 17 MB of images.bin) cross the
    // 8 MB windows the binary parts are read in; image 6 holds 350000 2D points more (8.4 MB
    // in one record) and a point names one of its 2D points 1100000 times (8.8 MB in one).
    synthetic::Model m = synthetic::ring(8, 120000, 3, 5);
    synthetic::Image& big = m.images[6];
    for (int k = 0; k < 350000; ++k) {
        big.xy.insert(big.xy.end(), {1.0 + k % 600, 2.0 + k % 400});
        // -1 marks a 2D point without a 3D point, so these enlarge the image's record and add
        // nothing to the tracks.
        big.point_ids.push_back(-1);
    }
    synthetic::Point& long_track = m.points[7];
    // A copy is needed: the fill form of vector::insert must not be given a reference to an
    // element of the same vector.
    const auto repeated = long_track.track.front();
    long_track.track.insert(long_track.track.end(), 1100000, repeated);
    TempDir dir;
    synthetic::write_binary(m, dir.file("bin"));
    synthetic::write_text(m, dir.file("text"));
    const ColmapModel b = load(dir.file("bin"));
    const ColmapModel t = load(dir.file("text"));
    ASSERT_EQ(b.points.size(), 120000u);
    ASSERT_EQ(b.images.size(), 8u);
    EXPECT_EQ(b.images[6].points, t.images[6].points);
    // The repeated elements are all gone, which leaves 3 for each of the 120000 points.
    EXPECT_EQ(b.tracks.size(), 3u * 120000u);
    // Whole arrays can be compared here, because both forms were written with the images in the
    // same order.
    EXPECT_EQ(b.xy, t.xy);
    EXPECT_EQ(b.point_of, t.point_of);
    for (const ColmapModel* model : {&b, &t}) {
        ASSERT_EQ(model->notes.size(), 1u);
        EXPECT_EQ(model->notes[0].rfind("note: 1100000 track elements repeat an element", 0), 0u)
            << model->notes[0];
    }
    // A sample of 121 points spread over the file, enough to land on both sides of the window
    // borders without comparing every point.
    for (size_t p = 0; p < b.points.size(); p += 997) {
        EXPECT_EQ(b.points[p].id, t.points[p].id);
        EXPECT_EQ(b.points[p].xyz[2], t.points[p].xyz[2]);
        EXPECT_EQ(b.points[p].first_track, t.points[p].first_track);
        EXPECT_EQ(b.tracks[b.points[p].first_track].point2d,
                  t.tracks[t.points[p].first_track].point2d);
    }
}

TEST(ColmapModel, InconsistentTracksAreCleanedWithNotes) {
    // Four different faults are planted in the ring's tracks and 2D points below. The model must
    // still load, with three notes.
    synthetic::Model m = synthetic::ring(4, 10, 3);
    m.points[0].track.push_back({99, 0});                          // no such image
    m.points[1].track.push_back(m.points[1].track[0]);             // the same element twice
    m.points[2].track.push_back({m.points[2].track[0].first, 0});  // someone else's 2D point
    m.images[3].point_ids[0] = 12345;                              // no such point
    TempDir dir;
    synthetic::write_binary(m, dir.path());
    const ColmapModel model = load(dir.path());
    EXPECT_EQ(model.notes.size(), 3u);
    for (size_t p = 0; p < model.points.size(); ++p) {
        // The elements of a point are the range from first_track, track_length long, of the one
        // tracks array shared by all points.
        const ModelPoint& point = model.points[p];
        for (size_t e = point.first_track; e < point.first_track + point.track_length; ++e) {
            const TrackElement& t = model.tracks[e];
            // The rule that cleaning establishes: a track element and its 2D point name each
            // other. Code that walks from an image to a point and back depends on it.
            EXPECT_EQ(model.point_of[model.images[t.image].first_point + t.point2d],
                      static_cast<int32_t>(p));
            if (e > point.first_track) {
                // Strictly ascending image indices, which also means that a track holds an image
                // at most once.
                EXPECT_LT(model.tracks[e - 1].image, t.image);
            }
        }
    }
}

TEST(ColmapModel, TracksThatOnlyRepeatAreNotedAsRepeats) {
    // Points 0 to 4 each seen a second time in their first image, by a 2D point of its own
    // that names the point too, and points 5 and 6 with one element written twice.
    synthetic::Model m = synthetic::ring(4, 10, 3);
    for (size_t p = 0; p < 5; ++p) {
        synthetic::Point& point = m.points[p];
        synthetic::Image& im = m.images[point.track[0].first - 1];
        // The track and the image's own list name each other, so this observation is consistent.
        // Its fault is just that the track already has this image.
        point.track.emplace_back(im.id, static_cast<uint32_t>(im.point_ids.size()));
        im.xy.insert(im.xy.end(), {100.0 + p, 50.0});
        im.point_ids.push_back(static_cast<int64_t>(point.id));
    }
    // Here the identical pair of image and 2D point stands twice in the track, the case counted by
    // the other note.
    for (size_t p = 5; p < 7; ++p) m.points[p].track.push_back(m.points[p].track[1]);
    TempDir dir;
    synthetic::write_text(m, dir.path());
    const ColmapModel model = load(dir.path());
    const std::string of = " of " + dir.path();
    // Texts, counts and order of the notes are fixed: 2 exact repeats from points 5 and 6, then 5
    // second sightings from points 0 to 4.
    EXPECT_EQ(model.notes,
              (std::vector<std::string>{
                  "note: 2 track elements repeat an element of their track and are left out" + of,
                  "note: 5 2D points see a 3D point that another 2D point of their image sees "
                  "(the track names the image twice): the first of each image is kept, these are "
                  "left out" +
                      of}));
    // Both kinds of repeat leave the track with its 3 original elements.
    for (size_t p = 0; p < 7; ++p) EXPECT_EQ(model.points[p].track_length, 3u);
}

TEST(ColmapModel, EachPartIsReadInTheFormItIsThere) {
    const synthetic::Model m = synthetic::ring(4, 30, 3, 2);
    TempDir dir;
    synthetic::write_binary(m, dir.file("bin"));
    synthetic::write_text(m, dir.file("text"));
    const ColmapModel whole = load(dir.file("bin"));
    // cameras.txt beside images.bin and points3D.bin, and the other way round.
    for (const char* cameras : {"text", "bin"}) {
        SCOPED_TRACE(cameras);
        const std::string mixed = dir.file(std::string("mixed-") + cameras);
        // The cameras come from one form and the other two parts from the opposite one: for "text"
        // the folder gets cameras.txt with images.bin and points3D.bin.
        const std::string other = std::string(cameras) == "text" ? "bin" : "text";
        const char* cameras_part = other == "bin" ? "cameras.txt" : "cameras.bin";
        std::filesystem::create_directories(mixed);
        std::filesystem::copy_file(dir.file(std::string(cameras) + "/" + cameras_part),
                                   mixed + "/" + cameras_part);
        for (const char* part : {"images", "points3D"}) {
            const std::string name = std::string(part) + (other == "bin" ? ".bin" : ".txt");
            std::filesystem::copy_file(dir.file(other + "/" + name), mixed + "/" + name);
        }
        const ColmapModel model = load(mixed);
        EXPECT_EQ(model.images.size(), 4u);
        EXPECT_EQ(model.tracks.size(), whole.tracks.size());
        EXPECT_EQ(model.cameras[0].params[0], 500.0);
        const MatrixFromFile r = matrix_from_colmap(mixed, "img0.png", "img1.png");
        EXPECT_TRUE(r.ok) << r.found;
        // When the forms differ, the description names the two files that the matrix was computed
        // from; with a single form it is just "COLMAP binary model", as checked further down.
        EXPECT_EQ(r.form, "COLMAP model of " + std::string(cameras_part) + " and " +
                              (other == "bin" ? "images.bin" : "images.txt"));
        EXPECT_TRUE(r.notes.empty());
        // A mixture alone deserves no note. One is due when the same part is present twice, so
        // that one of the files goes unread.
        EXPECT_EQ(colmap_forms_note(mixed), "");
    }
    // Both forms of a part: the binary one is read, and a note says so.
    std::filesystem::copy_file(dir.file("text/cameras.txt"), dir.file("bin/cameras.txt"));
    std::filesystem::copy_file(dir.file("text/points3D.txt"), dir.file("bin/points3D.txt"));
    const std::string note = "note: " + dir.file("bin") +
                             " holds cameras and points3D both as .bin and as .txt: the .bin "
                             "files are read, the .txt ones are ignored";
    EXPECT_EQ(colmap_forms_note(dir.file("bin")), note);
    const MatrixFromFile r = matrix_from_colmap(dir.file("bin"), "img0.png", "img1.png");
    EXPECT_EQ(r.form, "COLMAP binary model");
    EXPECT_EQ(r.notes, std::vector<std::string>{note});
}

TEST(ColmapModel, HostileFilesAreRefusedBeforeTheyCostMemory) {
    const synthetic::Model m = synthetic::ring(3, 5, 2);
    TempDir dir;
    synthetic::write_binary(m, dir.path());
    const std::string images = read_file(dir.file("images.bin"));
    const std::string points = read_file(dir.file("points3D.bin"));
    // Returns a copy with 8 bytes overwritten, leaving the original for the next case. memcpy is
    // used since an offset such as 51 is not aligned for a 64-bit number.
    const auto with_u64 = [](std::string bytes, size_t at, uint64_t v) {
        std::memcpy(&bytes[at], &v, 8);
        return bytes;
    };
    // Offsets: the first point's track length is at 8 + 8 + 24 + 3 + 8, the second point at
    // 75 (two track elements).
    const struct {
        const char* what;
        const char* part;
        std::string bytes;
        const char* found;
    } cases[] = {
        {"image count", "images.bin", with_u64(images, 0, uint64_t{1} << 60),
         "images.bin is cut short"},
        {"point count", "points3D.bin", with_u64(points, 0, ~uint64_t{0}),
         "points3D.bin is cut short"},
        {"track length", "points3D.bin", with_u64(points, 51, uint64_t{1} << 40),
         "points3D.bin is cut short (point 1 of 5)"},
        {"cut images", "images.bin", images.substr(0, images.size() - 3),
         "images.bin is cut short (image 3 of 3)"},
        {"two points of one id", "points3D.bin", with_u64(points, 75, 1), "two 3D points of id 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, with one part replaced, so that a refusal can come from
        // that part alone.
        TempDir copy;
        synthetic::write_binary(m, copy.path());
        write_file(copy.file(c.part), c.bytes);
        ColmapModel model;
        std::string error;
        EXPECT_FALSE(load_colmap_model(copy.path(), model, error));
        EXPECT_NE(error.find(c.found), std::string::npos) << error;
        // A refused load must hand back no images, so a caller that overlooks the result does not
        // work on half a model.
        EXPECT_TRUE(model.images.empty());
    }
}

TEST(ColmapCameras, ImplausibleValuesAreWarnedPlausibleOnesNot) {
    // All cases are judged on a 640 x 480 image, whose diagonal is 800 px. A focal length of 5000
    // px is 6.25 diagonals and passes, 100 px is 0.125 and 9000 px is 11.25, both warned. The
    // aspect 625 / 500 is 25% apart and passes, 739.8 / 547.6 is 35% and does not.
    const struct {
        const char* model;
        int id;
        std::vector<double> params;
        std::vector<std::string> warnings;  // the texts each warning contains
    } cases[] = {
        {"PINHOLE", 1, {500, 520, 320, 240}, {}},
        {"SIMPLE_RADIAL", 2, {800, 320, 240, -0.3}, {}},
        {"SIMPLE_PINHOLE", 0, {5000, 320, 240}, {}},  // 6.25 diagonals: a long lens
        {"SIMPLE_PINHOLE", 0, {100, 320, 240}, {"focal length 100 px, 0.125 times"}},
        {"PINHOLE",
         1,
         {500, 9000, 320, 240},
         {"focal length 9000 px, 11.2 times", "focal lengths 500 x 9000 px, 1700% apart"}},
        // Pixels of an aspect no camera has, and one just within the limit.
        {"PINHOLE", 1, {739.8, 547.6, 320, 240}, {"focal lengths 739.8 x 547.6 px, 35% apart"}},
        {"OPENCV", 4, {500, 625, 320, 240, 0, 0, 0, 0}, {}},
        {"PINHOLE", 1, {500, 500, -20, 240}, {"principal point (-20, 240) outside"}},
        {"SIMPLE_RADIAL", 2, {5000, 320, 500, -1.6}, {"principal point (320, 500)", "k = -1.6"}},
        {"OPENCV", 4, {500, 500, 320, 240, 0.1, 1.5, 3, 0}, {"k2 = 1.5", "folds over"}},
        // Coefficients within +-1 on a short focal length: the corners move or fold.
        {"FOV", 7, {770, 770, 320, 240, 3.0}, {"moves the corners by up to"}},
        {"SIMPLE_RADIAL", 2, {300, 320, 240, -0.9}, {"folds over inside the image"}},
        // A fisheye's angle mapping is its projection, not a distortion.
        {"OPENCV_FISHEYE", 5, {300, 300, 320, 240, 0.01, 0, 0, 0}, {}},
        {"RADIAL_FISHEYE", 9, {300, 320, 240, 0.9, 0.2}, {"moves the corners by up to"}},
    };
    for (const auto& c : cases) {
        ModelCamera camera;
        camera.id = 7;
        camera.model = colmap_camera_model(c.id);
        camera.width = 640;
        camera.height = 480;
        // Copies as many values as the camera model has; their meaning depends on the model, so
        // the order in each case must be that of its model.
        std::copy(c.params.begin(), c.params.end(), camera.params);
        const std::vector<std::string> got = camera_warnings(camera);
        SCOPED_TRACE(camera_line(camera));
        // For the plausible cameras this is the whole check, no warning at all. For the others it
        // also keeps the loop within c.warnings and fixes the order of the warnings.
        ASSERT_EQ(got.size(), c.warnings.size());
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NE(got[k].find(c.warnings[k]), std::string::npos) << got[k];
    }
    ModelCamera radial;
    radial.id = 3;
    radial.model = colmap_camera_model(3);
    radial.width = 640;
    radial.height = 480;
    // RADIAL takes one focal length, the centre and then k1 and k2, so the line shows a single
    // focal length and params[3] below is k1.
    const double p[] = {500, 320.5, 240, -0.12, 0};
    std::copy(std::begin(p), std::end(p), radial.params);
    EXPECT_EQ(camera_line(radial),
              "camera 3: RADIAL, 640 x 480, focal length 500 px, principal point (320.5, 240), "
              "distortion k1 -0.12 k2 0");
    // k2 is zero already, so with k1 the last coefficient goes and the line says "no distortion"
    // instead of listing zeros.
    radial.params[3] = 0;
    EXPECT_EQ(camera_line(radial),
              "camera 3: RADIAL, 640 x 480, focal length 500 px, principal point (320.5, 240), "
              "no distortion");
}

TEST(ColmapCameras, CamerasAlikeShareOneLineAndTheirWarnings) {
    // Cameras made here differ in id, focal length and k alone; size and centre are alike, so
    // those two values decide which cameras are grouped.
    const auto camera = [](uint64_t id, double f, double k) {
        ModelCamera c;
        c.id = id;
        c.model = colmap_camera_model(2);  // SIMPLE_RADIAL
        c.width = 640;
        c.height = 480;
        const double p[] = {f, 320, 240, k};
        std::copy(std::begin(p), std::end(p), c.params);
        return c;
    };
    // A rig: 1-4 and 6 alike, 5 and 7 alike (with a focal length too short), 8 on its own.
    const std::vector<ModelCamera> rig = {
        camera(1, 500, -0.1), camera(2, 500, -0.1), camera(3, 500, -0.1), camera(4, 500, -0.1),
        camera(5, 100, 0.0),  camera(6, 500, -0.1), camera(7, 100, 0.0),  camera(8, 500, -0.2)};
    // Groups come in the order of their first camera. Consecutive ids are written as a range, and
    // camera 6 joins 1-4 although 5 lies between. A group's warning follows its own line, once for
    // all its cameras.
    const std::vector<std::string> want = {
        "cameras 1-4, 6: SIMPLE_RADIAL, 640 x 480, focal length 500 px, principal point (320, "
        "240), distortion k -0.1",
        "cameras 5, 7: SIMPLE_RADIAL, 640 x 480, focal length 100 px, principal point (320, "
        "240), no distortion",
        "WARNING: each of cameras 5, 7 (SIMPLE_RADIAL, 640 x 480) has the focal length 100 px, "
        "0.125 times its image diagonal of 800 px; real cameras lie between 0.2 and 10 times",
        "camera 8: SIMPLE_RADIAL, 640 x 480, focal length 500 px, principal point (320, 240), "
        "distortion k -0.2"};
    EXPECT_EQ(camera_lines(rig), want);
}

// Three images of a ring: image 2 posed 1e-6 of the scene away from image 1 (a rig's two
// cameras at one place), image 3 with the given quaternion.
ColmapModel three_images(const std::string& folder, double w) {
    // Each of the 60 points is seen by all 3 images, so any two images share points and differ
    // just in their poses.
    synthetic::Model m = synthetic::ring(3, 60, 3, 9);
    synthetic::Image& twin = m.images[1];
    synthetic::look_at_origin(
        twin, {m.images[0].centre[0] + 1e-5, m.images[0].centre[1], m.images[0].centre[2]});
    for (size_t k = 0; k + 1 < twin.point_ids.size(); ++k) {
        // The twin's pose has changed, so its 2D points are projected anew; the old ones would
        // belong to its former place on the ring.
        const auto xy = synthetic::project(
            m.cameras[0], twin, m.points[static_cast<size_t>(twin.point_ids[k] - 1)].xyz);
        // Shifts of 0, 0.3 and 0.6 px in turn. Compared with a baseline of 1e-5 they are far too
        // large to be explained by depth.
        twin.xy[2 * k] = xy[0] + 0.3 * (k % 3);  // noise the poses cannot explain
        twin.xy[2 * k + 1] = xy[1];
    }
    // The quaternion is (w, 0, 0, 0): w = 1 is the identity rotation, while 0 and NaN describe no
    // rotation at all.
    m.images[2].q[0] = w;
    m.images[2].q[1] = m.images[2].q[2] = m.images[2].q[3] = 0;
    synthetic::write_binary(m, folder);
    return load(folder);
}

TEST(ColmapPairs, PairsWithoutPoseOrBaselineSayWhatTheyLack) {
    TempDir dir;
    for (const double w : {0.0, std::nan("")}) {
        SCOPED_TRACE(w);
        // NaN equals nothing, itself included, so isnan has to pick the folder name.
        const ColmapModel model = three_images(dir.file(std::isnan(w) ? "nan" : "zero"), w);
        EXPECT_EQ(pose_problem(model.images[2]),
                  "a rotation quaternion that is zero or not finite");
        EXPECT_EQ(pose_problem(model.images[0]), "");
        // The image without a rotation gives no F, with the image named.
        FundamentalMatrix F;
        EXPECT_FALSE(pair_matrix(model, 0, 2, F));
        // The shared points are still counted for a pair without a matrix, and the line below
        // reports them along with the reason.
        const PairFigures lost = pair_figures(model, 0, 2);
        EXPECT_FALSE(lost.has_matrix);
        EXPECT_FALSE(lost.posed);
        EXPECT_EQ(pair_line(model, lost),
                  "pair img0.png & img2.png: " + std::to_string(lost.shared) +
                      " shared points, no epipolar geometry: image img2.png has a rotation "
                      "quaternion that is zero or not finite");
    }
    const ColmapModel model = three_images(dir.file("rig"), 1.0);
    // A baseline of 1e-5 against depths near 10: flagged, warned, measured all the same.
    const PairFigures rig = pair_figures(model, 0, 1);
    ASSERT_TRUE(rig.has_matrix);
    EXPECT_TRUE(rig.no_baseline);
    EXPECT_NEAR(rig.median_depth, 10.0, 2.0);
    EXPECT_GT(rig.residuals.count, 0u);
    // The figure is the baseline over the median depth: 1e-5 / 10.3 is about 9.7e-07.
    EXPECT_NE(pair_line(model, rig).find("; no baseline: 9.7e-07 of the median depth, F is noise"),
              std::string::npos)
        << pair_line(model, rig);
    const std::vector<std::string> warnings = pair_warnings(model, rig);
    // Asserted, because back() on an empty vector is undefined.
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.back().find("have no baseline"), std::string::npos) << warnings.back();
    // With w = 1 image 2 has a valid pose at its own place, so the same model gives a pair that
    // must not be flagged.
    const PairFigures wide = pair_figures(model, 0, 2);
    EXPECT_FALSE(wide.no_baseline);
    EXPECT_EQ(pair_line(model, wide).find("no baseline"), std::string::npos);
}

TEST(ColmapPairs, MatchesPastALensFieldAreCountedInTheirRow) {
    // A lens that folds over 385 px from the centre, short of the corners: three 2D points of
    // image 1 seen with image 0, moved into a corner, have no undistorted position.
    synthetic::Model m = synthetic::ring(4, 40, 2, 3);
    m.cameras[0].model = "SIMPLE_RADIAL";
    m.cameras[0].model_id = 2;
    // Radius r maps to r (1 - 0.09 r^2), which stops growing at r = sqrt(1 / 0.27) = 1.925. The
    // distorted radius there is 1.283, or 385 px at f = 300, and the image's corners are 400 px
    // from the centre.
    m.cameras[0].params = {300, 320, 240, -0.09};
    size_t moved = 0;
    for (size_t k = 0; k < m.images[1].point_ids.size() && moved < 3; ++k) {
        const int64_t id = m.images[1].point_ids[k];
        // Takes just those points whose track starts in image 0 (id 1), as the others in image 1
        // are not shared with it and would not show in the pair's figures.
        if (id < 0 || m.points[static_cast<size_t>(id - 1)].track[0].first != 1) continue;
        // The new positions are (1, 1), (1, 2) and (1, 3). The last is the nearest to the centre,
        // at hypot(319, 237) = 397 px, still past the 385 px.
        m.images[1].xy[2 * k] = 1.0;
        m.images[1].xy[2 * k + 1] = 1.0 + static_cast<double>(moved++);
    }
    TempDir dir;
    synthetic::write_binary(m, dir.path());
    const ColmapModel model = load(dir.path());
    const PairFigures f = pair_figures(model, 0, 1);
    ASSERT_TRUE(f.has_matrix);
    EXPECT_EQ(f.skipped, 3u);
    // Each shared match is accounted for once: measured, degenerate or skipped.
    EXPECT_EQ(f.residuals.count + f.residuals.degenerate, f.shared - 3);
    EXPECT_NE(pair_line(model, f).find(", 3 skipped: a point past its lens's field"),
              std::string::npos)
        << pair_line(model, f);
}

TEST(ColmapLocation, FindsTheModelAndItsImages) {
    const synthetic::Model small = synthetic::ring(3, 5, 2);
    const synthetic::Model other = synthetic::ring(4, 9, 2);
    TempDir dir;
    // one/: project with sparse/0; two/: sparse/0 and sparse/1 (text); flat/: the model itself.
    synthetic::write_binary(small, dir.file("one/sparse/0"));
    test_support::write_file(dir.file("one/images/img0.png"), "x");
    synthetic::write_text(other, dir.file("two/sparse/1"));
    synthetic::write_binary(small, dir.file("two/sparse/0"));
    synthetic::write_text(small, dir.file("two/sparse/10"));
    synthetic::write_binary(small, dir.file("flat"));
    test_support::write_file(dir.file("empty/sparse/notes.txt"), "x");
    // A file that lies in a model's folder but is no part of a model; naming it must be refused,
    // while naming cameras.bin beside it finds the folder.
    test_support::write_file(dir.file("flat/other.txt"), "x");
    const struct {
        std::string path;
        std::string folder;  // "" when none is found
        std::vector<std::string> notes;
    } cases[] = {
        {dir.file("flat"), dir.file("flat"), {}},
        {dir.file("flat/"), dir.file("flat"), {}},
        {dir.file("flat/cameras.bin"), dir.file("flat"), {}},
        {dir.file("flat/points3D.bin"), dir.file("flat"), {}},
        {dir.file("one/sparse"), dir.file("one/sparse/0"), {"holds one model"}},
        {dir.file("one"), dir.file("one/sparse/0"), {"holds one model"}},
        {dir.file("two/sparse"),
         dir.file("two/sparse/0"),
         {"holds 3 models:", "0: 3 images, 5 points", "1: 4 images, 9 points",
          "10: 3 images, 5 points", "note: using"}},
        {dir.file("two/sparse/1/images.txt"), dir.file("two/sparse/1"), {}},
        {dir.file("empty"), "", {}},
        {dir.file("flat/other.txt"), "", {}},
        {dir.file("missing"), "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A result is either a folder with ok set or an empty folder with an error, and the notes
        // tell how a folder was chosen when the path named a parent. For two/sparse there are
        // five: the count, one line for each of the three models, and the one in use.
        const ModelLocation l = locate_colmap_model(c.path);
        EXPECT_EQ(l.ok, !c.folder.empty()) << l.error;
        EXPECT_EQ(l.folder, c.folder);
        ASSERT_EQ(l.notes.size(), c.notes.size());
        for (size_t k = 0; k < c.notes.size(); ++k)
            EXPECT_NE(l.notes[k].find(c.notes[k]), std::string::npos) << l.notes[k];
        if (!l.ok) {
            // rfind with position 0 tests for a beginning. Errors carry the program's name because
            // they are printed as they are.
            EXPECT_EQ(l.error.rfind("zembrok: ", 0), 0u) << l.error;
        }
    }
    // The images folder is looked for beside sparse, two levels above the model, and a trailing
    // slash must not shift that by one level. The project two has no such folder and gives an
    // empty string.
    EXPECT_EQ(find_images_folder(dir.file("one/sparse/0")), dir.file("one/images"));
    EXPECT_EQ(find_images_folder(dir.file("one/sparse/0/")), dir.file("one/images"));
    EXPECT_EQ(find_images_folder(dir.file("two/sparse/0")), "");
    // Pictures under their model names, or all in one flat folder under their base names.
    test_support::write_file(dir.file("nested/left/left01.jpg"), "x");
    test_support::write_file(dir.file("flat/left02.jpg"), "x");
    // The full model name is tried first, then its last part directly in the folder. When neither
    // exists, the path returned is the one under the full name, with found false.
    const struct {
        std::string folder, name, path;
        bool found;
    } pictures[] = {
        {dir.file("nested"), "left/left01.jpg", dir.file("nested/left/left01.jpg"), true},
        {dir.file("flat"), "left/left02.jpg", dir.file("flat/left02.jpg"), true},
        {dir.file("flat"), "left/left01.jpg", dir.file("flat/left/left01.jpg"), false},
    };
    for (const auto& p : pictures) {
        const ModelPicture got = model_picture(p.folder, p.name);
        EXPECT_EQ(got.path, p.path);
        EXPECT_EQ(got.found, p.found);
    }
    // A name with a folder in it has two places to look, and both are listed. A bare name has one,
    // as its base name is the name itself, and "." is spelled out as the current folder.
    EXPECT_EQ(missing_picture_line("projR/images", "right/right01.jpg"),
              "zembrok: no picture of right/right01.jpg in projR/images (looked for "
              "projR/images/right/right01.jpg and projR/images/right01.jpg): --images DIR names "
              "the folder of the model's images");
    EXPECT_EQ(missing_picture_line(".", "img0.pgm"),
              "zembrok: no picture of img0.pgm in the current folder (looked for ./img0.pgm): "
              "--images DIR names the folder of the model's images");
}

TEST(ColmapPairs, ImagesAreNamedByModelNameTailOrAPathToThePicture) {
    synthetic::Model m = synthetic::ring(4, 8, 2);
    // Three names that end alike: the first two end in the whole of the third, so matching by tail
    // alone would be ambiguous.
    m.images[0].name = "left/left11.jpg";
    m.images[1].name = "right/left11.jpg";
    m.images[2].name = "left11.jpg";
    m.images[3].name = "other.jpg";
    TempDir dir;
    synthetic::write_text(m, dir.path());
    const ColmapModel model = load(dir.path());
    // An exact name wins, so left11.jpg is image 2 although images 0 and 1 end in it. For a longer
    // path the longest matching tail wins, so projR/images/left/left11.jpg is image 0 and not 2.
    // Tails start at a path separator, hence eft11.jpg is refused.
    const struct {
        const char* name;
        int64_t image;  // -1: refused
    } cases[] = {
        {"left/left11.jpg", 0},
        {"left11.jpg", 2},
        {"other.jpg", 3},
        {"projR/images/left/left11.jpg", 0},  // as tab completion gives it
        {"/home/me/projR/images/right/left11.jpg", 1},
        {"projR/images/other.jpg", 3},
        {"projR/images/missing.jpg", -1},
        {"eft11.jpg", -1},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(image_named(model, c.name, error), c.image) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace zembrok
