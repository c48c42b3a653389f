// Rectification against OpenCV (tools/make_rectify_fixtures.py): stereoRectify's R1, R2, P1, P2,
// Q and valid regions for the chessboard rig and the same rig turned vertical at alphas 0, 1
// and -1; initUndistortRectifyMap + remap of pair 01; stereoRectifyUncalibrated on the
// chessboard corners and the aloe matches; and the alignment figures of rectified matches.
#include "geometry/rectify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "estimate_data.h"
#include "geometry/estimate_f.h"
#include "io/image_file.h"
#include "io/pgm.h"

namespace zembrok {
namespace {

using test_data::Block;
using test_data::DATA;

// One "rig" block of the references. The block itself is kept beside the parsed values, because
// reference() later looks up the expected matrices and regions in its lines.
struct Rig {
    std::string name;
    int32_t width = 0, height = 0;
    Lens lens1, lens2;
    Matrix3 R{};
    Vector3 T{};
    Block block;
};

// Builds a Lens from the lines K and D of a block. The first number of line D is left out of the
// coefficients, so that line must hold at least one value. The check is an EXPECT because ASSERT
// needs a void function; after a failed conversion the caller still gets the lens and runs on with
// the failure recorded.
Lens lens_of(const Block& b, const char* K, const char* D) {
    const std::vector<double>& d = b[D];
    Lens lens;
    EXPECT_TRUE(lens_from_opencv(test_data::matrix3(b[K]),
                                 std::vector<double>(d.begin() + 1, d.end()), lens));
    return lens;
}

// Reads the rigs in file order. Several tests take rigs().at(0) as the horizontal rig, so the
// order of the blocks in the references matters. A header with fewer than three words, or a size
// that is not a number, throws and fails the calling test.
std::vector<Rig> rigs() {
    std::vector<Rig> out;
    for (const Block& b : test_data::read_blocks(DATA + "rectify/references.txt", "rig")) {
        Rig r;
        r.name = b.words.at(0);
        r.width = std::stoi(b.words.at(1));
        r.height = std::stoi(b.words.at(2));
        r.lens1 = lens_of(b, "K1", "D1");
        r.lens2 = lens_of(b, "K2", "D2");
        r.R = test_data::matrix3(b["R"]);
        r.T = Vector3{b["T"].at(0), b["T"].at(1), b["T"].at(2)};
        r.block = b;
        out.push_back(r);
    }
    return out;
}

// The reference lines of one alpha: those after "rectify <alpha>" up to the next "rectify".
std::map<std::string, std::vector<double>> reference(const Rig& rig, double alpha) {
    std::map<std::string, std::vector<double>> out;
    // True while the lines read belong to the wanted alpha. Lines ahead of the first "rectify" are
    // dropped, and an alpha that never appears gives an empty map, on which the callers' ref.at()
    // throws.
    bool in = false;
    for (const auto& [tag, values] : rig.block.lines) {
        if (tag == "rectify") {
            in = values.at(0) == alpha;
            continue;
        }
        if (in) out[tag] = values;
    }
    return out;
}

// Compares m with reference values stored row by row. The tolerance is relative to the largest
// absolute reference value: if that is 500, every entry may be off by 5e-4, those whose reference
// is zero included. An ASSERT in here leaves only this helper, so the calling test goes on to its
// next matrix.
template <size_t R, size_t C>
void expect_near_scaled(const std::array<std::array<double, C>, R>& m,
                        const std::vector<double>& ref, const std::string& what) {
    ASSERT_EQ(ref.size(), R * C) << what;
    double scale = 0.0;
    for (double v : ref) scale = std::max(scale, std::fabs(v));
    for (size_t r = 0; r < R; ++r)
        for (size_t c = 0; c < C; ++c)
            EXPECT_NEAR(m[r][c], ref[r * C + c], 1e-6 * scale)
                << what << " [" << r << "][" << c << "]";
}

// Regions are whole pixels in the order x, y, width, height, so they must agree exactly, with no
// tolerance.
void expect_roi(const PixelRect& roi, const std::vector<double>& ref, const std::string& what) {
    ASSERT_EQ(ref.size(), 4u) << what;
    EXPECT_EQ(roi.x, int32_t(ref[0])) << what;
    EXPECT_EQ(roi.y, int32_t(ref[1])) << what;
    EXPECT_EQ(roi.width, int32_t(ref[2])) << what;
    EXPECT_EQ(roi.height, int32_t(ref[3])) << what;
}

TEST(StereoRectify, EqualsOpenCVForEachRigAndAlpha) {
    const std::vector<Rig> all = rigs();
    // Without this count an empty or shortened reference file would let the loop pass with nothing
    // compared.
    ASSERT_EQ(all.size(), 2u);
    for (const Rig& rig : all)
        for (double alpha : {0.0, 1.0, -1.0}) {
            const std::string what = rig.name + " alpha " + std::to_string(alpha);
            const auto ref = reference(rig, alpha);
            StereoRectification r;
            ASSERT_TRUE(
                stereo_rectify(rig.lens1, rig.lens2, rig.width, rig.height, rig.R, rig.T, alpha, r))
                << what;
            expect_near_scaled(r.R1, ref.at("R1"), what + " R1");
            expect_near_scaled(r.R2, ref.at("R2"), what + " R2");
            expect_near_scaled(r.P1, ref.at("P1"), what + " P1");
            expect_near_scaled(r.P2, ref.at("P2"), what + " P2");
            expect_near_scaled(r.Q, ref.at("Q"), what + " Q");
            expect_roi(r.roi1, ref.at("roi1"), what + " roi1");
            expect_roi(r.roi2, ref.at("roi2"), what + " roi2");
            EXPECT_EQ(r.vertical, rig.name == "vertical") << what;
        }
}

// A baseline of length zero gives no direction to align the rows with, a NaN in T must not slip
// through a comparison with zero, and a picture without width has nothing to rectify. Each call
// changes one argument of a rig that the test above rectifies.
TEST(StereoRectify, RefusesWhatCannotBeRectified) {
    const Rig rig = rigs().at(0);
    StereoRectification r;
    EXPECT_FALSE(stereo_rectify(rig.lens1, rig.lens2, rig.width, rig.height, rig.R,
                                Vector3{0, 0, 0}, -1, r));
    EXPECT_FALSE(stereo_rectify(rig.lens1, rig.lens2, rig.width, rig.height, rig.R,
                                Vector3{std::nan(""), 0, 0}, -1, r));
    EXPECT_FALSE(stereo_rectify(rig.lens1, rig.lens2, 0, rig.height, rig.R, rig.T, -1, r));
}

// Returns the pixels and hands back the size through the references. A failed load is only
// recorded here; the ASSERTs on width and height in the caller are what stop the test.
std::vector<uint8_t> grey(const std::string& path, int32_t& width, int32_t& height) {
    ImageResult image = load_grey_image(path);
    EXPECT_EQ(image.status, ImageStatus::ok) << path;
    width = image.width;
    height = image.height;
    return image.pixels;
}

TEST(RectifiedPictures, EqualOpenCVsRemapWithinOneGreyLevel) {
    const Rig rig = rigs().at(0);
    StereoRectification r;
    ASSERT_TRUE(stereo_rectify(rig.lens1, rig.lens2, rig.width, rig.height, rig.R, rig.T, 1.0, r));
    std::map<std::string, double> decoded;  // "decode <name> <sum>" lines
    {
        std::ifstream in(DATA + "rectify/references.txt");
        std::string tag, name;
        double sum;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            // All three extractions must succeed before the tag is looked at, so lines of another
            // form are passed over, as are lines that parse but carry a different tag.
            if (words >> tag >> name >> sum && tag == "decode") decoded[name] = sum;
        }
    }
    // Holds references only, to rig and r, which both outlive the loop below.
    struct Side {
        const char* name;
        const Lens& lens;
        const Matrix3& R;
        const Matrix34& P;
    };
    for (const Side& side :
         {Side{"left01", rig.lens1, r.R1, r.P1}, Side{"right01", rig.lens2, r.R2, r.P2}}) {
        int32_t w, h;
        const std::vector<uint8_t> shot = grey(DATA + "rectify/" + side.name + ".jpg", w, h);
        ASSERT_EQ(w, rig.width);
        ASSERT_EQ(h, rig.height);
        double sum = 0;
        for (uint8_t v : shot) sum += v;
        // Checked ahead of the remap, so that a JPEG decoder giving other pixels is reported as
        // such and not as a rectification error. The sums are whole numbers far below 2^53, hence
        // exact in a double.
        ASSERT_EQ(sum, decoded.at(std::string(side.name) + ".jpg")) << "decoded as OpenCV does";
        PgmResult theirs = parse_pgm_file(DATA + "rectify/" + side.name + "_rectified.pgm");
        ASSERT_EQ(theirs.status, PgmStatus::ok);
        RectifyMaps maps;
        // The maps give, for each rectified pixel, the position in the shot it is taken from; the
        // table is derived from them and drives the remap. The maps stay in use below, to sort the
        // pixels into inside and outside.
        make_rectify_maps(side.lens, w, h, rectifying_homography(side.lens, side.R, side.P), maps);
        RemapTable table;
        remap_table_from_maps(maps, w, h, table);
        // Sized beforehand, since remap_bilinear gets only a raw pointer to write to.
        std::vector<uint8_t> ours(shot.size());
        remap_bilinear(shot.data(), table, ours.data(), 0);
        // Where the whole 2 x 2 block lies inside the picture both blend the same pixels;
        // OpenCV's constant border blends the edge band with black, and ours keeps 0..2 for
        // the overlay.
        size_t inside = 0, outside = 0;
        double total = 0;
        int largest = 0;
        for (size_t k = 0; k < ours.size(); ++k) {
            const float x = maps.x[k], y = maps.y[k];
            if (x >= 0 && y >= 0 && x <= w - 1 && y <= h - 1) {
                // Their value is lifted to at least 3 before comparing, as ours does not use 0..2
                // for picture content: theirs 1 against ours 3 counts as no difference instead of
                // 2.
                const int d = std::abs(int(ours[k]) - std::max<int>(theirs.pixels[k], 3));
                largest = std::max(largest, d);
                total += d;
                ++inside;
            } else if (!(x > -1 && y > -1 && x < w && y < h)) {
                // The condition is the negation of "within one pixel of the picture", so a NaN
                // position would land here as well. Positions in the band between the two
                // branches, such as x = -0.5 or x = w - 0.5, are not compared at all, because the
                // borders are blended differently there.
                EXPECT_EQ(theirs.pixels[k], 0) << side.name << " pixel " << k;
                EXPECT_EQ(table.source[k], -1) << side.name << " pixel " << k;
                ++outside;
            }
        }
        // Makes sure the limits below rest on most of the picture and not on a handful of pixels.
        EXPECT_GT(inside, ours.size() * 7 / 10) << side.name;
        EXPECT_GT(outside, 0u) << side.name << ": alpha 1 leaves rectified pixels without source";
        EXPECT_LE(largest, 1) << side.name;
        // The mean is limited as well as the largest: one pixel in ten may be off by a grey level,
        // while a bias of one level over the whole picture fails.
        EXPECT_LE(total / double(inside), 0.1) << side.name;
    }
}

TEST(RectifiedPictures, ValidShareAndRegion) {
    const Rig rig = rigs().at(0);
    for (double alpha : {0.0, 1.0}) {
        StereoRectification r;
        ASSERT_TRUE(
            stereo_rectify(rig.lens1, rig.lens2, rig.width, rig.height, rig.R, rig.T, alpha, r));
        RectifyMaps maps;
        make_rectify_maps(rig.lens1, rig.width, rig.height,
                          rectifying_homography(rig.lens1, r.R1, r.P1), maps);
        RemapTable table;
        remap_table_from_maps(maps, rig.width, rig.height, table);
        const double share = valid_fraction(table);
        // Alpha 0 zooms in until practically every pixel has a source. Alpha 1 keeps the whole
        // source picture, which leaves empty areas; the lower bound catches a picture that has
        // shrunk or moved largely out of view.
        if (alpha == 0.0) {
            EXPECT_GT(share, 0.999);
        } else {
            EXPECT_LT(share, 0.95);
            EXPECT_GT(share, 0.6);
        }
        // The valid region (OpenCV's, measured on a 9 x 9 grid of the border) has a source
        // nearly everywhere: at most a pixel's band along its sides may miss one.
        size_t missing = 0;
        for (int32_t y = r.roi1.y; y < r.roi1.y + r.roi1.height; ++y)
            for (int32_t x = r.roi1.x; x < r.roi1.x + r.roi1.width; ++x)
                missing += table.source[size_t(y) * rig.width + x] < 0;
        // The allowance is the perimeter of the region: for 600 x 400 it is 2000 of the 240000
        // pixels.
        EXPECT_LE(missing, size_t(2 * (r.roi1.width + r.roi1.height))) << alpha;
    }
    // An empty table gives 0, not the NaN of 0 / 0.
    EXPECT_EQ(valid_fraction(RemapTable{}), 0.0);
}

// The corners of all pairs in the undistorted frames.
std::vector<Match> undistorted_corners(const Rig& rig) {
    std::vector<Match> out;
    for (int pair = 1; pair <= 9; ++pair) {
        char name[32];
        std::snprintf(name, sizeof name, "rectify/corners_%02d.txt", pair);
        for (const Match& m : test_data::read_matches(DATA + name)) {
            // Each side goes through its own lens, so the points lie in the frames that the
            // matrices of rectifying_homography are applied to in the alignment test.
            Match u;
            EXPECT_TRUE(undistort(rig.lens1, m.x1, m.y1, u.x1, u.y1));
            EXPECT_TRUE(undistort(rig.lens2, m.x2, m.y2, u.x2, u.y2));
            out.push_back(u);
        }
    }
    return out;
}

TEST(RectifiedAlignment, CalibratedCornersShareRows) {
    const Rig rig = rigs().at(0);
    StereoRectification r;
    ASSERT_TRUE(stereo_rectify(rig.lens1, rig.lens2, rig.width, rig.height, rig.R, rig.T, -1, r));
    const std::vector<Match> corners = undistorted_corners(rig);
    const Matrix3 H1 = rectifying_homography(rig.lens1, r.R1, r.P1);
    const Matrix3 H2 = rectifying_homography(rig.lens2, r.R2, r.P2);
    const RectifiedAlignment a = rectified_alignment(corners, H1, H2, r.vertical);
    EXPECT_EQ(a.count, corners.size());
    EXPECT_LT(a.median, 0.3);
    EXPECT_LT(a.rms, 0.5);
    // A root mean square cannot exceed the largest absolute value it is taken over.
    EXPECT_GE(a.largest, a.rms);
    // The right camera sits to the right: every disparity positive.
    EXPECT_GT(a.along_min, 0.0);
    EXPECT_GT(a.along_max, a.along_min);
    // Swapped pictures: every disparity negative.
    std::vector<Match> swapped;
    // The points and the two matrices are exchanged together, so each pair keeps its distance
    // across the rows and only the sign along them turns.
    for (const Match& m : corners) swapped.push_back({m.x2, m.y2, m.x1, m.y1});
    const RectifiedAlignment s = rectified_alignment(swapped, H2, H1, r.vertical);
    EXPECT_LT(s.along_max, 0.0);
    EXPECT_NEAR(s.rms, a.rms, 1e-9);
    // Across the baseline for a vertical rig means columns: those of a horizontal rig differ
    // by the disparity.
    const RectifiedAlignment v = rectified_alignment(corners, H1, H2, true);
    // With vertical set, the distance measured is the difference in x, so its largest absolute
    // value is whichever end of the disparity range lies farther from zero.
    EXPECT_NEAR(v.largest, std::max(std::fabs(a.along_min), std::fabs(a.along_max)), 1e-9);
}

TEST(RectifiedAlignment, MedianOfEvenAndEmptySets) {
    const Matrix3 I{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // Under identity matrices the distances across are |y1 - y2| = 1, 3, 2, 0. Sorted they are 0,
    // 1, 2, 3, with median (1 + 2) / 2 = 1.5, and their squares sum to 14. Along the rows x1 - x2
    // runs from -8 to -5, which fixes the sign of the disparity.
    const std::vector<Match> m = {{0, 0, 5, 1}, {0, 0, 6, -3}, {0, 0, 7, 2}, {0, 0, 8, 0}};
    const RectifiedAlignment a = rectified_alignment(m, I, I, false);
    EXPECT_EQ(a.count, 4u);
    EXPECT_DOUBLE_EQ(a.median, 1.5);
    EXPECT_DOUBLE_EQ(a.largest, 3.0);
    EXPECT_DOUBLE_EQ(a.rms, std::sqrt(14.0 / 4));
    EXPECT_DOUBLE_EQ(a.along_min, -8.0);
    EXPECT_DOUBLE_EQ(a.along_max, -5.0);
    EXPECT_EQ(rectified_alignment({}, I, I, false).count, 0u);
}

TEST(UncalibratedRectification, EqualsOpenCVsHartley) {
    const auto blocks = test_data::read_blocks(DATA + "rectify/references.txt", "uncalibrated");
    ASSERT_EQ(blocks.size(), 2u);
    for (const Block& b : blocks) {
        const std::string name = b.words.at(0);
        const std::vector<Match> all =
            test_data::read_matches(DATA + "estimate/" + name + "_matches.txt");
        const FundamentalMatrix F = test_data::matrix3(b["F"]);
        std::vector<uint8_t> mask;
        if (name == "chessboard")
            mask = test_data::read_mask(DATA + "estimate/chessboard_truth.txt");
        else
            fundamental_inliers(F, all, 1.0, &mask, nullptr);
        // Only matches the mask keeps go into the rectification and into the alignment figures
        // below. For the chessboard the mask is read from a file, for the other set it comes from
        // fundamental_inliers with threshold 1.0.
        std::vector<Match> used;
        for (size_t i = 0; i < all.size(); ++i)
            if (mask[i]) used.push_back(all[i]);
        const int32_t w = name == "aloe" ? 1282 : 640, h = name == "aloe" ? 1110 : 480;
        UncalibratedRectification u;
        ASSERT_TRUE(rectify_uncalibrated(used, F, w, h, 5.0, u)) << name;
        // Up to scale.
        for (const auto& [H, ref] : {std::pair{u.H1, b["H1"]}, std::pair{u.H2, b["H2"]}}) {
            // A homography is defined only up to a factor, so ours is brought to the reference's
            // bottom right entry first: with ref.at(8) = 1 and H[2][2] = 0.5, every entry is
            // doubled. The factor also settles the sign.
            const double k = ref.at(8) / H[2][2];
            Matrix3 scaled = H;
            for (auto& row : scaled)
                for (double& v : row) v *= k;
            expect_near_scaled(scaled, ref, name + " H");
        }
        const RectifiedAlignment a = rectified_alignment(used, u.H1, u.H2, false);
        // The reference line "vertical" holds the median first and the RMS second. Ours may be at
        // most a tenth worse; being better is accepted.
        EXPECT_LE(a.rms, 1.1 * b["vertical"].at(1)) << name;
        EXPECT_LE(a.median, 1.1 * b["vertical"].at(0)) << name;
    }
}

TEST(UncalibratedRectification, NothingWithinTheThreshold) {
    const FundamentalMatrix F{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};  // rows are epipolar lines
    UncalibratedRectification u;
    // The line of (10, 10) is the row y = 10, and its partner at y = 50 lies 40 px off. With a
    // threshold of 1 no match is left, and the call must report failure. The three pairs after it
    // share their rows exactly, so all are used.
    EXPECT_FALSE(rectify_uncalibrated({{10, 10, 10, 50}}, F, 100, 100, 1.0, u));
    EXPECT_TRUE(rectify_uncalibrated({{10, 10, 30, 10}, {20, 40, 35, 40}, {70, 80, 90, 80}}, F, 100,
                                     100, 1.0, u));
    EXPECT_EQ(u.used, 3u);
}

}  // namespace
}  // namespace zembrok
