// The camera readers of other pipelines' files (io/camera_model.h and the forms beside it) on
// one synthetic scene written in each form by tools/make_camera_fixtures.py, with the exact
// projections of its points as matches: under the form's convention the residuals of F
// vanish, under each wrong one they do not. Also real files COLMAP exports, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/camera_pose.h"
#include "geometry/lens.h"
#include "geometry/residuals.h"
#include "io/bundler.h"
#include "io/camera_forms.h"
#include "io/camera_model.h"
#include "io/camera_text.h"
#include "io/colmap_model.h"
#include "io/colmap_pairs.h"
#include "io/filestorage.h"
#include "io/kitti.h"
#include "io/matrix_source.h"
#include "io/middlebury.h"
#include "io/nerf_transforms.h"
#include "io/openmvg.h"
#include "io/pose_files.h"
#include "io/tum.h"
#include "test_support.h"

namespace zembrok {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Ends in a slash, so the tests append relative names directly. One path in the last table also
// climbs out of it with "../".
const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/cameras/";

// Reads one match per line as x1 y1 x2 y2. Blank lines, lines starting with # and rows that are
// not exactly four numbers are passed over silently, so the count check after the loop is what
// notices a file that did not parse. That check is an EXPECT, which lets the function still return
// its value.
std::vector<Match> matches_of(const std::string& path) {
    std::vector<Match> matches;
    const std::string text = read_file(path);
    TextLines lines{text};
    std::string_view line;
    std::vector<std::string_view> words;
    std::vector<double> v;
    while (next_line(lines, line)) {
        line_words(line, words);
        // The empty test has to come first, since words[0] does not exist on a blank line.
        if (words.empty() || words[0][0] == '#') continue;
        if (words_to_numbers(words, v) && v.size() == 4)
            matches.push_back({v[0], v[1], v[2], v[3]});
    }
    EXPECT_GT(matches.size(), 20u) << path;
    return matches;
}

// The RMS residual of matches as shot under F, each end undistorted by its lens.
double rms_residual(const FundamentalMatrix& F, const Lens& lens1, const Lens& lens2,
                    const std::vector<Match>& matches) {
    // Any match that cannot be undistorted, or whose residual is not finite, turns the whole
    // result into INFINITY. A check that cameras fit (EXPECT_LT) then fails, while a check that a
    // wrong reading misses (EXPECT_GT) counts it as a miss. Skipping such matches would let a
    // reading pass on the few points it can handle.
    double sum = 0;
    size_t n = 0;
    for (const Match& m : matches) {
        double u1, v1, u2, v2;
        if (!undistort(lens1, m.x1, m.y1, u1, v1) || !undistort(lens2, m.x2, m.y2, u2, v2))
            return INFINITY;
        const double r = symmetric_residual(pair_distances(F, u1, v1, u2, v2));
        if (!std::isfinite(r)) return INFINITY;
        sum += r * r;
        ++n;
    }
    // Without matches this gives INFINITY instead of 0 / 0, whose NaN would compare false both
    // ways. With residuals of 3 and 4 px the result is sqrt(25 / 2), about 3.54 px.
    return n ? std::sqrt(sum / static_cast<double>(n)) : INFINITY;
}

// The same for two images of a model, by name.
double model_residual(const CameraModel& m, const std::string& a, const std::string& b,
                      const std::vector<Match>& matches) {
    std::string error;
    // The indices are signed because a name that is not found comes back negative.
    const int64_t i = image_named(m.model, a, error), j = image_named(m.model, b, error);
    EXPECT_GE(i, 0) << a << ": " << error;
    EXPECT_GE(j, 0) << b << ": " << error;
    // Has to precede the casts below: a negative index cast to uint32_t becomes a huge one and
    // would run past the model's images.
    if (i < 0 || j < 0) return INFINITY;
    FundamentalMatrix F;
    if (!pair_matrix(m.model, static_cast<uint32_t>(i), static_cast<uint32_t>(j), F))
        return INFINITY;
    // The lenses belong to cameras, not images, so they are indexed through each image's camera
    // number; several images may share one camera.
    const std::vector<Lens> lenses = model_lenses(m.model);
    return rms_residual(F, lenses[m.model.images[i].camera], lenses[m.model.images[j].camera],
                        matches);
}

constexpr double EXACT = 1e-5;  // px: projections written with 12 decimals
constexpr double WRONG = 0.1;   // px: a wrong convention moves matches farther than this
// A pixel origin wrong by half a pixel in both images moves the lines nearly in parallel:
// 0.017 px RMS on these scenes, still a thousand times more than the rounding.
constexpr double WRONG_ORIGIN = 0.005;

using Loader = std::function<bool(const PoseConvention&, CameraModel&, std::string&)>;

// One form with its files and its true convention. The loader takes the convention as an argument
// so that the same files can be read again under wrong ones; matches is relative to DATA, and
// description must equal the model's own text to the letter.
struct ConventionCase {
    const char* form;
    Loader load;
    PoseConvention right;
    const char* image1;
    const char* image2;
    const char* matches;
    const char* description;  // of the right reading
};

// Returns the convention with a single property altered: 0 swaps the direction, 1 the axes, 2 the
// pixel origin. The numbers follow the order of the changes array in the test below. The origin is
// mirrored as 0.5 - origin, so 0 becomes 0.5 and 0.5 becomes 0. The parameter is a copy, so the
// case's right convention stays as it is for the next change.
PoseConvention with(PoseConvention c, int change) {
    if (change == 0)
        c.direction = c.direction == PoseDirection::camera_to_world
                          ? PoseDirection::world_to_camera
                          : PoseDirection::camera_to_world;
    if (change == 1) c.axes = c.axes == PoseAxes::opencv ? PoseAxes::opengl : PoseAxes::opencv;
    if (change == 2) c.origin = 0.5 - c.origin;
    return c;
}

// For each form the files are loaded once under the right convention and three more times with one
// property altered. The poses themselves look equally valid either way; what tells the readings
// apart is how far the matches lie from the epipolar lines of the resulting F.
TEST(CameraReaders, ResidualsVanishUnderTheRightConventionOnly) {
    // The loaders below capture these strings by reference, so they have to live as long as the
    // table of cases.
    const std::string poses = DATA + "poses/", scannet = DATA + "scannet/scene0000_00";
    const ConventionCase cases[] = {
        {"poses",
         [&](const PoseConvention& c, CameraModel& m, std::string& e) {
             return read_pose_pair("A.png", poses + "A.txt", "B.png", poses + "B.npy",
                                   poses + "K.txt", poses + "K.npy", c, m, e);
         },
         PoseConvention{}, "A.png", "B.png", "poses/matches_A_B.txt",
         "poses (camera-to-world, OpenCV axes, pixel origin 0)"},
        {"ScanNet",
         [&](const PoseConvention& c, CameraModel& m, std::string& e) {
             return read_scannet_scene(scannet, m, e, c);
         },
         SCANNET_CONVENTION, "color/0.jpg", "color/1.jpg", "scannet/scene0000_00/matches_0_1.txt",
         "ScanNet (camera-to-world, OpenCV axes, pixel origin 0)"},
        {"nerfstudio",
         [&](const PoseConvention& c, CameraModel& m, std::string& e) {
             return read_transforms(DATA + "nerfstudio/transforms.json", m, e, c);
         },
         NERF_CONVENTION, "images/A.png", "images/B.png", "nerfstudio/matches_A_B.txt",
         "transforms.json (nerfstudio: camera-to-world, OpenGL axes, pixel origin 0.5)"},
        {"instant-ngp",
         [&](const PoseConvention& c, CameraModel& m, std::string& e) {
             return read_transforms(DATA + "instant-ngp/transforms.json", m, e, c);
         },
         NERF_CONVENTION, "images/A.png", "images/B.png", "instant-ngp/matches_A_B.txt",
         "transforms.json (instant-ngp: camera-to-world, OpenGL axes, pixel origin 0.5)"},
        {"TUM",
         [&](const PoseConvention& c, CameraModel& m, std::string& e) {
             return read_tum_sequence(DATA + "tum/rgbd_dataset_freiburg1_xyz", "", m, e, c);
         },
         TUM_CONVENTION, "rgb/1305031102.004000.png", "rgb/1305031102.104000.png",
         "tum/rgbd_dataset_freiburg1_xyz/matches_A_B.txt",
         "TUM RGB-D (fr1: camera-to-world, OpenCV axes, pixel origin 0)"},
    };
    for (const ConventionCase& c : cases) {
        SCOPED_TRACE(c.form);
        const std::vector<Match> matches = matches_of(DATA + c.matches);
        CameraModel m;
        std::string error;
        ASSERT_TRUE(c.load(c.right, m, error)) << error;
        EXPECT_EQ(model_description(m), c.description);
        EXPECT_LT(model_residual(m, c.image1, c.image2, matches), EXACT);
        const char* changes[] = {"direction", "axes", "pixel origin"};
        for (int change = 0; change < 3; ++change) {
            SCOPED_TRACE(changes[change]);
            CameraModel wrong;
            // A wrong convention must still load: a rotation stays a rotation when inverted or
            // when its axes are flipped, so the reader has nothing to refuse. Only the residual
            // shows the mistake.
            ASSERT_TRUE(c.load(with(c.right, change), wrong, error)) << error;
            // The origin change gets the lower bound because half a pixel in both images barely
            // moves points across their lines; direction and axes have to exceed 0.1 px.
            EXPECT_GT(model_residual(wrong, c.image1, c.image2, matches),
                      change == 2 ? WRONG_ORIGIN : WRONG);
        }
    }
}

// Frames lacking a usable pose are left out of the model and reported in a single note with their
// number, rather than failing the whole read.
TEST(CameraReaders, ScanNetAndTumLeaveOutFramesWithoutPoses) {
    CameraModel m;
    std::string error;
    ASSERT_TRUE(read_scannet_scene(DATA + "scannet/scene0000_00", m, error)) << error;
    EXPECT_EQ(m.model.images.size(), 2u);
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_NE(m.notes[0].find("1 frames"), std::string::npos) << m.notes[0];
    std::string scene;
    // The scene folder is recovered from the path of one of its colour images. A path outside such
    // a layout gives false.
    EXPECT_TRUE(scannet_scene_of(DATA + "scannet/scene0000_00/color/0.jpg", scene));
    EXPECT_EQ(scene, DATA + "scannet/scene0000_00");
    EXPECT_FALSE(scannet_scene_of(DATA + "poses/A.txt", scene));

    // Reads into the model that already holds the ScanNet scene. The exact counts that follow, 4
    // images and 1 note, hold only if the reader replaces the old contents: adding to them would
    // give 2 + 4 = 6 images and 2 notes.
    ASSERT_TRUE(read_tum_sequence(DATA + "tum/rgbd_dataset_freiburg1_xyz", "", m, error)) << error;
    EXPECT_EQ(m.model.images.size(), 4u);
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_NE(m.notes[0].find("1 images of rgb.txt have no pose"), std::string::npos);
    // Another sensor's intrinsics do not fit.
    ASSERT_TRUE(read_tum_sequence(DATA + "tum/rgbd_dataset_freiburg1_xyz", "fr2", m, error));
    // The folder's name says freiburg1 but fr2 was asked for, so the load succeeds with the other
    // sensor's intrinsics. The misfit proves that the argument outranks the folder name.
    EXPECT_GT(model_residual(m, "rgb/1305031102.004000.png", "rgb/1305031102.104000.png",
                             matches_of(DATA + "tum/rgbd_dataset_freiburg1_xyz/matches_A_B.txt")),
              WRONG);
    // These are pointers, so the comparison asks for the same table entry, not just equal numbers:
    // the short name and a full sequence path must lead to one sensor. An unknown sensor gives
    // null.
    EXPECT_EQ(tum_intrinsics("fr3"), tum_intrinsics("/data/rgbd_dataset_freiburg3_long_office"));
    EXPECT_EQ(tum_intrinsics("fr4"), nullptr);
}

// One calibration file describes two sets of images: the rectified ones through the P_rect
// matrices, and the recorded ones through K, D, R and T. Each set has its own matches, and F and
// the lenses must come from the description that belongs to them.
TEST(CameraReaders, KittiRectifiedAndRecordedCameras) {
    const std::string raw = read_file(DATA + "kitti/calib_cam_to_cam.txt");
    KittiCalibration calib;
    std::string error, conversion;
    ASSERT_TRUE(parse_kitti_calibration(raw, calib, error)) << error;
    EXPECT_FALSE(calib.odometry);
    const std::vector<Match> rectified = matches_of(DATA + "kitti/matches_rectified_02_03.txt");
    const std::vector<Match> recorded = matches_of(DATA + "kitti/matches_recorded_00_01.txt");
    FundamentalMatrix F;
    Lens lens1, lens2;
    struct Case {
        int a, b;
        bool rectified;
        const std::vector<Match>* fits;
        const std::vector<Match>* misses;
        const char* conversion;
    } cases[] = {
        {2, 3, true, &rectified, &recorded, "P_rect_02 and P_rect_03"},
        {0, 1, false, &recorded, &rectified, "K_00, D_00, R_00, T_00 and K_01, D_01, R_01, T_01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conversion);
        ASSERT_TRUE(
            kitti_fundamental(calib, {c.a, c.b, c.rectified}, F, lens1, lens2, conversion, error))
            << error;
        EXPECT_EQ(conversion, c.conversion);
        // Rectified images have had their distortion removed, so their lenses must do nothing. The
        // recorded ones carry the coefficients of D and must not be the identity.
        EXPECT_EQ(lens_is_identity(lens1), c.rectified);
        EXPECT_LT(rms_residual(F, lens1, lens2, *c.fits), EXACT);
        // The other cameras' F on these matches: rectified read as recorded, and back.
        ASSERT_TRUE(
            kitti_fundamental(calib, {c.a, c.b, !c.rectified}, F, lens1, lens2, conversion, error));
        // Same cameras and same matches as the check that fitted, with only the rectified flag
        // turned round, so the flag alone accounts for the misfit.
        EXPECT_GT(rms_residual(F, lens1, lens2, *c.fits), WRONG);
        (void)c.misses;
    }
    // The same cameras as a model.
    for (bool rect : {true, false}) {
        CameraModel m;
        ASSERT_TRUE(kitti_model(calib, rect, m, error)) << error;
        EXPECT_EQ(m.model.images.size(), 4u);
        // The images of this model are named after KITTI's folders, image_00 to image_03, and are
        // looked up by those names. Cameras 2 and 3 are checked when rectified and 0 and 1 as
        // recorded, because those are the pairs the match files cover.
        EXPECT_LT(rect ? model_residual(m, "image_02", "image_03", rectified)
                       : model_residual(m, "image_00", "image_01", recorded),
                  EXACT);
    }
    // The odometry file holds the rectified projections as P0 .. P3.
    KittiCalibration odometry;
    ASSERT_TRUE(parse_kitti_calibration(read_file(DATA + "kitti/calib.txt"), odometry, error));
    EXPECT_TRUE(odometry.odometry);
    // The odometry file must give the same geometry as P_rect of the raw file, so it is tested on
    // the same rectified matches. Only the labels in the conversion text differ: P2 and P3 here.
    ASSERT_TRUE(kitti_fundamental(odometry, {2, 3, true}, F, lens1, lens2, conversion, error));
    EXPECT_EQ(conversion, "P2 and P3");
    EXPECT_LT(rms_residual(F, lens1, lens2, rectified), EXACT);
}

// The camera comes from a path component that is wholly image_N or image_0N with a known camera;
// my_image_02, image_7 and image_ with no digit all give -1. Rectification has three answers: 1
// for a _sync drive, 0 for an _extract drive, and -1 where the path does not tell.
TEST(CameraReaders, KittiPathsPickCamerasAndRectification) {
    const struct {
        const char* path;
        int camera, rectified;
    } cases[] = {
        {"2011_09_26/2011_09_26_drive_0001_sync/image_02/data/0000000000.png", 2, 1},
        {"2011_09_26_drive_0001_extract/image_03/data/0000000000.png", 3, 0},
        {"sequences/00/image_1/000000.png", 1, -1},
        {"image_3", 3, -1},
        {"my_image_02/a.png", -1, -1},
        {"image_7/a.png", -1, -1},
        {"image_/a.png", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kitti_camera_of_path(c.path), c.camera);
        EXPECT_EQ(kitti_rectified_of_path(c.path), c.rectified);
    }
}

// A labelled file of 3 x 4 rows used to be read as F from the first nine numbers of P0.
TEST(CameraReaders, LabelledProjectionsAreNeverReadAsF) {
    const std::string calib = DATA + "kitti/calib.txt";
    // The file holds several projections and no F, so the choice of cameras has to come from
    // elsewhere: image_2 and image_3 in the two image paths select P2 and P3. The note tells the
    // user that this choice was made.
    MatrixReading r =
        read_matrix_source(calib, "seq/00/image_2/000000.png", "seq/00/image_3/000000.png");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "matrix: F from " + calib + " (KITTI odometry calib.txt: P2 and P3)");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0],
              "note: KITTI cameras 2 and 3 from the image paths, rectified "
              "(odometry images)");
    EXPECT_LT(
        rms_residual(r.F, Lens{}, Lens{}, matches_of(DATA + "kitti/matches_rectified_02_03.txt")),
        EXACT);

    // The same file with names that carry no camera number. It is refused rather than read with
    // some default pair, which would give a plausible F for the wrong cameras.
    r = read_matrix_source(calib, "left.png", "right.png");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("found a KITTI calibration, but the image paths do not say which "
                             "cameras took them"),
              std::string::npos)
        << r.message;

    TempDir dir;
    write_file(dir.file("rows.txt"), "A: 1 2 3 4 5 6 7 8 9 10 11 12\nB: 1 0 0 0 1 0 0 0 1\n");
    // B alone would pass as nine numbers, but the row of twelve above it marks the file as
    // projections, and the whole file is refused.
    r = read_matrix_source(dir.file("rows.txt"), "a.png", "b.png");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("rows of 12 numbers are 3 x 4 projections, not a fundamental "
                             "matrix"),
              std::string::npos)
        << r.message;
    // Nine labelled numbers alone stay plain text, as before.
    write_file(dir.file("f.txt"), "F: 0 0 0.1 0 0 -0.2 -0.1 0.2 1\n");
    // The nine numbers make the rows (0, 0, 0.1), (0, 0, -0.2), (-0.1, 0.2, 1). The first two are
    // multiples of each other, so the determinant is 0, as a fundamental matrix needs.
    r = read_matrix_source(dir.file("f.txt"), "a.png", "b.png");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST(CameraReaders, MiddleburyIsARectifiedPair) {
    const std::string path = DATA + "middlebury/calib.txt";
    MiddleburyCalibration calib;
    std::string error;
    ASSERT_TRUE(parse_middlebury_calibration(read_file(path), calib, error)) << error;
    EXPECT_EQ(calib.width, 1920u);
    // Within 4 units in the last place, which a decimal read with full precision meets; a value
    // that went through float would not.
    EXPECT_DOUBLE_EQ(calib.baseline, 111.53);
    const std::vector<Match> matches = matches_of(DATA + "middlebury/matches_0_1.txt");
    CameraModel m;
    ASSERT_TRUE(middlebury_model(calib, m, error)) << error;
    EXPECT_TRUE(m.notes.empty());  // doffs = cx1 - cx0
    EXPECT_LT(model_residual(m, "im0", "im1", matches), EXACT);
    // The same file by the other entry point, which goes straight to F. Both routes have to fit
    // the same matches.
    const MatrixReading r = read_matrix_source(path, "im0.png", "im1.png");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "matrix: F from " + path +
                             " (Middlebury calib.txt: cam0, cam1, baseline: a "
                             "rectified pair)");
    EXPECT_LT(rms_residual(r.F, Lens{}, Lens{}, matches), EXACT);
    // cam0's nine numbers as F put the matches far off their lines.
    const FundamentalMatrix K0{{{1758.23, 0, 953.34}, {0, 1758.23, 552.29}, {0, 0, 1}}};
    // Multiplying K0 by (1000, 500, 1) gives the line (1759183, 879667, 1), which passes about
    // 1118 px from the point (1000, 500). That is why the bound can be so much higher than WRONG.
    EXPECT_GT(rms_residual(K0, Lens{}, Lens{}, matches), 100.0);
}

// Bundler's and VisualSFM's cameras and points: the models' own observations fit their F.
TEST(CameraReaders, BundlerAndNvmModels) {
    CameraModel bundle;
    std::string error;
    ASSERT_TRUE(read_bundler(DATA + "bundler/bundle.out", DATA + "bundler/list.txt",
                             DATA + "bundler", bundle, error))
        << error;
    EXPECT_EQ(model_description(bundle),
              "Bundler bundle.out (world-to-camera, looking down -z, pixels from the image "
              "centre, y up)");
    EXPECT_EQ(bundle.model.images.size(), 2u);  // camera C was not reconstructed
    EXPECT_EQ(bundle.model.points.size(), 80u);
    ASSERT_EQ(bundle.notes.size(), 2u);
    EXPECT_LT(
        model_residual(bundle, "A.png", "B.png", matches_of(DATA + "bundler/matches_A_B.txt")),
        EXACT);
    // A check independent of the match file: the residuals come from the observations stored in
    // the model, so it also covers the conversion of Bundler's centred, y-up pixels. All 80 points
    // must be seen by both images.
    const PairFigures f = pair_figures(bundle.model, 0, 1);
    EXPECT_EQ(f.shared, 80u);
    EXPECT_LT(f.residuals.rms, EXACT);

    const std::vector<Match> nvm_matches = matches_of(DATA + "nvm/matches_A_B.txt");
    // The origin says how the file's observations are to be read. This file measures them from the
    // image centre, so automatic has to arrive at the same reading as centre, and corner has to be
    // wrong.
    const struct {
        NvmOrigin origin;
        bool fits;
    } origins[] = {
        {NvmOrigin::automatic, true}, {NvmOrigin::centre, true}, {NvmOrigin::corner, false}};
    for (const auto& o : origins) {
        CameraModel nvm;
        ASSERT_TRUE(read_nvm(DATA + "nvm/model.nvm", DATA + "nvm", o.origin, nvm, error)) << error;
        EXPECT_EQ(nvm.model.images.size(), 3u);
        // Holds for all three origins, corner included, because the cameras do not depend on how
        // the observations are read. Only the residuals of the model's own observations, below,
        // can show a wrong origin.
        EXPECT_LT(model_residual(nvm, "A.png", "B.png", nvm_matches), EXACT);
        const PairFigures g = pair_figures(nvm.model, 0, 1);
        EXPECT_EQ(g.shared, 80u);
        if (o.fits) {
            EXPECT_LT(g.residuals.rms, EXACT);
        } else {
            EXPECT_GT(g.residuals.rms, WRONG);
        }
    }
}

// What COLMAP exports of a real model reads back with the same cameras.
TEST(CameraReaders, ColmapExportsReadBack) {
    // The reference: the COLMAP model that both exports were made from, read directly. The Bundler
    // and NVM versions are compared with it, not with each other.
    ColmapModel original;
    std::string error;
    ASSERT_TRUE(load_colmap_model(
        std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/colmap_project/sparse/0", original, error))
        << error;
    const std::string images =
        std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/colmap_project/images";
    CameraModel bundle, nvm;
    ASSERT_TRUE(read_bundler(DATA + "colmap_export/bundle.out", DATA + "colmap_export/list.txt",
                             images, bundle, error))
        << error;
    ASSERT_TRUE(
        read_nvm(DATA + "colmap_export/model.nvm", images, NvmOrigin::automatic, nvm, error))
        << error;
    // An ASSERT, since notes[0] is read next. The note must say that the automatic choice settled
    // on the top-left corner, the opposite outcome to the centred file in the test above.
    ASSERT_FALSE(nvm.notes.empty());
    EXPECT_NE(nvm.notes[0].find("top-left corner"), std::string::npos);
    for (const CameraModel* m : {&bundle, &nvm}) {
        SCOPED_TRACE(m->form);
        ASSERT_EQ(m->model.images.size(), original.images.size());
        EXPECT_EQ(m->model.points.size(), original.points.size());
        EXPECT_EQ(m->model.tracks.size(), original.tracks.size());
        for (const ModelImage& image : m->model.images) {
            // Images are paired by name, since an export need not keep COLMAP's order. The index
            // must be checked before it is used on the original's images.
            const int64_t k = image_named(original, image.name, error);
            ASSERT_GE(k, 0) << image.name;
            // Centres are compared instead of translations: a centre is a point in the world and
            // depends on both R and t, so an error in either shows up here.
            const Vector3 c = camera_centre(model_image_pose(image));
            const Vector3 d = camera_centre(model_image_pose(original.images[k]));
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], d[i], 1e-9);
        }
        // Every observation where the model has it, sorted per image: the .nvm as COLMAP wrote
        // it (6 digits), Bundler's from the image centre, which stands up to 0.64 px from
        // the model's principal point.
        const double within = m == &nvm ? 1e-3 : 0.7;
        for (const ModelImage& image : m->model.images) {
            const ModelImage& o = original.images[image_named(original, image.name, error)];
            // An image's observations are the run of points entries starting at first_point. Both
            // point_of and xy use that numbering, with two doubles per observation in xy: for
            // first_point = 10 and k = 3 the pixel is at xy[26] and xy[27]. Entries whose point_of
            // is negative have no 3D point and are left out on both sides.
            std::vector<std::pair<double, double>> mine, theirs;
            for (size_t k = 0; k < image.points; ++k)
                if (m->model.point_of[image.first_point + k] >= 0)
                    mine.emplace_back(m->model.xy[2 * (image.first_point + k)],
                                      m->model.xy[2 * (image.first_point + k) + 1]);
            for (size_t k = 0; k < o.points; ++k)
                if (original.point_of[o.first_point + k] >= 0)
                    theirs.emplace_back(original.xy[2 * (o.first_point + k)],
                                        original.xy[2 * (o.first_point + k) + 1]);
            ASSERT_EQ(mine.size(), theirs.size()) << image.name;
            // The two files may list observations in different orders, so both are sorted by x,
            // then y, and compared rank by rank. Bundler's offset is one constant shift per image,
            // which leaves that order unchanged.
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
            for (size_t k = 0; k < mine.size(); ++k) {
                EXPECT_NEAR(mine[k].first, theirs[k].first, within);
                EXPECT_NEAR(mine[k].second, theirs[k].second, within);
            }
        }
    }
}

TEST(CameraReaders, OpenMvgIntrinsics) {
    CameraModel m;
    std::string error;
    ASSERT_TRUE(read_openmvg(DATA + "openmvg/sfm_data.json", m, error)) << error;
    EXPECT_EQ(m.model.images.size(), 3u);  // D has no pose
    ASSERT_EQ(m.notes.size(), 1u);
    const char* models[] = {"FULL_OPENCV", "OPENCV_FISHEYE", "FULL_OPENCV"};
    // STREQ compares the characters. EXPECT_EQ on two C strings would compare their addresses.
    for (int k = 0; k < 3; ++k) EXPECT_STREQ(m.model.cameras[k].model->name, models[k]);
    EXPECT_LT(model_residual(m, "A.png", "B.png", matches_of(DATA + "openmvg/matches_A_B.txt")),
              EXACT);
    EXPECT_LT(model_residual(m, "A.png", "C.png", matches_of(DATA + "openmvg/matches_A_C.txt")),
              EXACT);
    // The stored observations as well as the match files: image 0 against each of the other two,
    // so that the undistortion of every camera here is exercised on the model's own pixels.
    for (uint32_t b : {1u, 2u}) EXPECT_LT(pair_figures(m.model, 0, b).residuals.rms, EXACT);
}

// Rectified images fit P1 and P2, images as shot K, D, R, T; each fails the other's F.
TEST(CameraReaders, OpenCvRectification) {
    const std::string bytes = read_file(DATA + "rectify/stereo.yml");
    StereoRectification r;
    bool present = false;
    std::string error;
    ASSERT_TRUE(rectification_from_filestorage(bytes, r, present, error)) << error;
    EXPECT_TRUE(present);
    EXPECT_NE(r.Q[3][2], 0.0);  // -1 / baseline
    EXPECT_FALSE(r.vertical);
    FundamentalMatrix rectified_F;
    ASSERT_TRUE(fundamental_from_projections(r.P1, r.P2, rectified_F));
    // The same bytes read the other way: this takes F and both lenses from K, D, R and T, while
    // rectified_F came from P1 and P2 and needs no lenses.
    const MatrixFromFile shot = matrix_from_filestorage(bytes);
    ASSERT_TRUE(shot.ok) << shot.found;
    const std::vector<Match> rectified = matches_of(DATA + "rectify/matches_rectified.txt");
    const std::vector<Match> as_shot = matches_of(DATA + "rectify/matches_shot.txt");
    EXPECT_LT(rms_residual(rectified_F, Lens{}, Lens{}, rectified), EXACT);
    EXPECT_LT(rms_residual(shot.F, shot.lens1, shot.lens2, as_shot), EXACT);
    EXPECT_GT(rms_residual(shot.F, shot.lens1, shot.lens2, rectified), WRONG);
    EXPECT_GT(rms_residual(rectified_F, Lens{}, Lens{}, as_shot), WRONG);

    // A file without the rectification says so without an error; a broken one is refused.
    EXPECT_FALSE(rectification_from_filestorage("%YAML:1.0\nF: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n", r,
                                                present, error));
    // The function returns false in two situations, and present tells them apart: false with no
    // error means the file simply holds no rectification, true with an error means it holds one
    // that cannot be used. The two cases after this one are of the second kind.
    EXPECT_FALSE(present);
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(
        rectification_from_filestorage("%YAML:1.0\nP1: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, "
                                       "1, 0]\nR1: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n",
                                       r, present, error));
    EXPECT_TRUE(present);
    EXPECT_EQ(error, "an OpenCV YAML file with R1, P1 but no R2 and P2");
    EXPECT_FALSE(rectification_from_filestorage(
        "%YAML:1.0\nR1: [1, 0, 0, 0, 1, 0, 0, 0, 1]\nR2: [1, 0, 0, 0, 1, 0, 0, 0, 1]\nP1: [1, 0, "
        "0, 0, 1, 0, 0, 0, 1]\nP2: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]\n",
        r, present, error));
    // Both R and both P are there this time, so the refusal is about shape: nine numbers cannot
    // fill the 3 x 4 matrix.
    EXPECT_EQ(error,
              "an OpenCV YAML file whose P1 is a list of 9 numbers where a 3 x 4 matrix "
              "was expected");
}

TEST(CameraPose, ConventionsAndProjections) {
    // A camera-to-world pose in OpenGL axes and its world-to-camera OpenCV pose.
    const Matrix3 R = rotation_from_vector({0.1, -0.2, 0.3});
    const Vector3 t{1, 2, 3};
    Pose p;
    std::string why;
    // Covers inverting the pose and changing its axes in one call. The result p is world-to-camera
    // in OpenCV axes, whatever the input was.
    ASSERT_TRUE(pose_from(R, t, PoseDirection::camera_to_world, PoseAxes::opengl, p, why));
    const Vector3 centre = camera_centre(p);
    // The translation of a camera-to-world pose is the camera's position, and the change of axes
    // turns the camera about that point without moving it, so the centre must come out as t.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], t[k], 1e-12);
    // The camera looks down -z of its OpenGL frame: R's third column is backwards.
    const Vector3 ahead = multiply(transposed(p.R), Vector3{0, 0, 1});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ahead[k], -R[k][2], 1e-12);
    double q[4];
    quaternion_from_rotation(p.R, q);
    Matrix3 back;
    // The round trip is compared as matrices, because q and -q stand for the same rotation and the
    // sign of q is of no interest.
    ASSERT_TRUE(rotation_from_unit_quaternion(q, back, why));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[r][c], p.R[r][c], 1e-12);

    // Refusals: a scaled rotation, a reflection, a quaternion far from unit.
    Matrix3 scaled = R;
    for (auto& row : scaled)
        for (double& v : row) v *= 1.01;
    EXPECT_FALSE(pose_from(scaled, t, PoseDirection::world_to_camera, PoseAxes::opencv, p, why));
    EXPECT_NE(why.find("not a rotation"), std::string::npos);
    Matrix3 mirror = R;
    // Negating one row leaves R^T R equal to I, so the orthogonality test cannot catch it; only
    // the sign of the determinant does.
    for (double& v : mirror[1]) v = -v;
    EXPECT_FALSE(check_rotation(mirror, why));
    EXPECT_EQ(why, "a reflection (determinant -1), not a rotation");
    const double half[4] = {0.5, 0, 0, 0};
    EXPECT_FALSE(rotation_from_unit_quaternion(half, back, why));

    // F of two projections agrees with F of K, R, T; one centre makes none.
    const Matrix3 K1{{{500, 0, 320}, {0, 510, 240}, {0, 0, 1}}};
    const Matrix3 K2{{{480, 0, 300}, {0, 470, 250}, {0, 0, 1}}};
    Pose second;
    second.R = R;
    second.t = {0.3, -0.1, 0.05};
    FundamentalMatrix from_P, from_KRT;
    ASSERT_TRUE(
        fundamental_from_projections(projection(K1, Pose{}), projection(K2, second), from_P));
    ASSERT_TRUE(fundamental_from_calibration(K1, K2, second.R, second.t, from_KRT));
    // F is defined up to a factor. Only the sign is aligned here, so the two functions must
    // already agree in magnitude. Taking it from the last element works because that element is
    // not near 0 for these cameras.
    const double sign = from_P[2][2] * from_KRT[2][2] < 0 ? -1 : 1;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(from_P[r][c], sign * from_KRT[r][c], 1e-9);
    // Both cameras stand at the origin. Without a baseline there are no epipolar lines, so the
    // function has to return false instead of a zero matrix.
    EXPECT_FALSE(
        fundamental_from_projections(projection(K1, Pose{}), projection(K2, Pose{}), from_P));
    Matrix3 K;
    Vector3 tr;
    // The projection is K [I | t], so its fourth column is K t = (-250, 0, 0) with fx = 500;
    // dividing by K again gives tr[0] = -0.5.
    ASSERT_TRUE(split_rectified_projection(projection(K1, Pose{Pose{}.R, {-0.5, 0, 0}}), K, tr));
    EXPECT_NEAR(tr[0], -0.5, 1e-12);
    // With a rotation the left 3 x 3 block is K R, which is no longer upper triangular and cannot
    // be taken for a camera matrix.
    EXPECT_FALSE(split_rectified_projection(projection(K1, second), K, tr));
}

// Files that claim a form and break it: refused, naming the entry and the reason.
TEST(CameraReaders, Refusals) {
    TempDir dir;
    // good_frame is a complete frame with an identity pose. head opens the object and leaves the
    // frames array open, so each case that uses it has to close the text with "]}".
    const std::string good_frame =
        R"({"file_path": "a.png", "transform_matrix": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]})";
    const std::string head =
        R"({"fl_x": 500, "cx": 320, "cy": 240, "w": 640, "h": 480, "frames": [)";
    // Each case breaks a single thing in otherwise acceptable text, and its message is compared as
    // a whole, so rewording a message in a reader means changing it here too.
    const struct {
        const char* what;
        std::function<bool(std::string&)> read;
        const char* error;
    } cases[] = {
        {"frame without file_path",
         [&](std::string& e) {
             CameraModel m;
             return parse_transforms(head + good_frame + R"(, {"transform_matrix": []}]})", "", m,
                                     e);
         },
         "a transforms.json whose frame 2 has no file_path (the image it was taken for)"},
        {"scaled transform_matrix",
         [&](std::string& e) {
             // The rotation is 2 I, so R^T R - I = 3 I, whose Frobenius norm is 3 sqrt(3) = 5.196,
             // printed as 5.2. The message also shows the file name without its leading "./".
             CameraModel m;
             return parse_transforms(
                 head +
                     R"({"file_path": "./b.png", "transform_matrix": [[2,0,0,0],[0,2,0,0],[0,0,2,0],[0,0,0,1]]}]})",
                 "", m, e);
         },
         "a transforms.json whose frame 1 (\"b.png\") has a transform_matrix whose rotation is "
         "not a rotation (R^T R differs from I by 5.2)"},
        {"no focal length",
         [&](std::string& e) {
             CameraModel m;
             return parse_transforms(R"({"frames": [)" + good_frame + "]}", "", m, e);
         },
         "a transforms.json whose frame 1 (\"a.png\") has no focal length (fl_x, fl_y or "
         "camera_angle_x)"},
        {"deep JSON",
         [&](std::string& e) {
             CameraModel m;
             return parse_transforms(std::string(100, '['), "", m, e);
         },
         "a transforms.json nested more than 64 levels deep"},
        {"KITTI R not a rotation",
         [&](std::string& e) {
             KittiCalibration c;
             return parse_kitti_calibration(
                 "K_02: 700 0 600 0 700 170 0 0 1\nR_02: 1 0 0 0 1 0 0 0 2\nT_02: 0 0 0\n"
                 "P_rect_02: 700 0 600 0 0 700 170 0 0 0 1 0\n",
                 c, e);
         },
         "a KITTI calibration whose R_02 is not a rotation (R^T R differs from I by 3)"},
        {"KITTI missing camera",
         [&](std::string& e) {
             KittiCalibration c;
             FundamentalMatrix F;
             Lens a, b;
             std::string conversion;
             // The text parses, since a file may hold fewer than four cameras; the refusal comes
             // from the second call, which needs camera 1. If parsing failed instead, the && would
             // stop there and the message would not match.
             return parse_kitti_calibration("P0: 700 0 600 0 0 700 170 0 0 0 1 0\n", c, e) &&
                    kitti_fundamental(c, {0, 1, true}, F, a, b, conversion, e);
         },
         "a KITTI calibration without P1 (camera 1, rectified)"},
        {"KITTI short row",
         [&](std::string& e) {
             KittiCalibration c;
             return parse_kitti_calibration(
                 "P_rect_00: 700 0 600 0 0 700 170 0 0 0 1\nP1: "
                 "1 2 3 4 5 6 7 8 9 10 11 12\n",
                 c, e);
         },
         "a KITTI calibration whose P_rect_00 (line 1) holds 11 numbers where 12 numbers were "
         "expected"},
        {"pose of nine numbers",
         [&](std::string& e) {
             Matrix3 R;
             Vector3 t;
             return parse_pose_matrix("1 0 0 0 1 0 0 0 1\n", R, t, e);
         },
         "a pose of 9 numbers where 12 (3 x 4) or 16 (4 x 4) were expected"},
        {"pose of -inf",
         [&](std::string& e) {
             Matrix3 R;
             Vector3 t;
             // Four words are also the wrong count for a pose, but the non-finite words are
             // reported first, because they are the more useful thing to tell someone with ScanNet
             // files.
             return parse_pose_matrix("-inf -inf -inf -inf\n", R, t, e);
         },
         "a pose with words that are not finite numbers (ScanNet writes -inf for frames "
         "without a pose)"},
        {"Middlebury cam1 short",
         [&](std::string& e) {
             MiddleburyCalibration c;
             return parse_middlebury_calibration(
                 "cam0=[1 0 1; 0 1 1; 0 0 1]\ncam1=[1 0 1; 0 1 1; 0 0]\nbaseline=1\n", c, e);
         },
         "a Middlebury calib.txt whose cam1 holds 8 numbers where 9 numbers were expected"},
        {"TUM short pose",
         [&](std::string& e) {
             std::vector<TumStamp> s;
             return parse_tum_list("# c\n1.0 1 2 3 0 0 0\n", "groundtruth.txt", true, s, e);
         },
         "groundtruth.txt line 2 holds 6 numbers after its timestamp where 7 numbers (tx ty tz "
         "qx qy qz qw) were expected"},
        {"bundle.out and list.txt disagree",
         [&](std::string& e) {
             CameraModel m;
             return parse_bundler("# Bundle file v0.3\n2 0\n", "a.jpg\n", "", m, e);
         },
         "a bundle.out of 2 cameras with a list.txt of 1 images"},
        {"bundle.out count past its size",
         [&](std::string& e) {
             CameraModel m;
             // The point count could not fit in a text this short, so it is refused from the
             // length of the file rather than believed.
             return parse_bundler("# Bundle file v0.3\n2 99999999\n", "a\nb\n", "", m, e);
         },
         "a bundle.out too short for its 2 cameras and 99999999 points"},
        {"nvm quaternion",
         [&](std::string& e) {
             CameraModel m;
             return parse_nvm("NVM_V3\n1\na.jpg 500 2 0 0 0 0 0 0 0 0\n0\n", "",
                              NvmOrigin::automatic, m, e);
         },
         "an .nvm file whose camera 0 (\"a.jpg\") has a quaternion of norm 2, not a unit one"},
        {"nvm cut short",
         [&](std::string& e) {
             CameraModel m;
             return parse_nvm("NVM_V3\n1\na.jpg 500 1 0 0", "", NvmOrigin::automatic, m, e);
         },
         "an .nvm file whose line 3 ends before a camera's focal, quaternion, centre, radial and "
         "0"},
        {"OpenMVG view of no intrinsic",
         [&](std::string& e) {
             CameraModel m;
             return parse_openmvg(
                 R"({"views": [{"key": 0, "value": {"ptr_wrapper": {"data": {"filename": "a.jpg", "id_intrinsic": 3, "id_pose": 0}}}}],
                     "intrinsics": [], "extrinsics": [{"key": 0, "value": {"rotation": [[1,0,0],[0,1,0],[0,0,1]], "center": [0,0,0]}}]})",
                 m, e);
         },
         "an sfm_data.json whose view 0 (\"a.jpg\") names intrinsic 3, which it does not have"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(c.read(error));
        EXPECT_EQ(error, c.error);
    }
}

// A path given as a model finds its form by content, or a folder by the files it holds.
TEST(CameraForms, PathsFindTheirForm) {
    // Paths are relative to DATA. Several forms appear both as a folder and as a file, and both
    // must lead to the same form. Bare pose files, a COLMAP model and a path that does not exist
    // all belong to no form here and must leave the model with 0 images.
    const struct {
        const char* path;
        CameraForm form;
        size_t images;
    } cases[] = {
        {"tum/rgbd_dataset_freiburg1_xyz", CameraForm::tum, 4},
        {"scannet/scene0000_00", CameraForm::scannet, 2},
        {"nerfstudio", CameraForm::transforms, 4},
        {"instant-ngp/transforms.json", CameraForm::transforms, 2},
        {"openmvg/sfm_data.json", CameraForm::openmvg, 3},
        {"openmvg", CameraForm::openmvg, 3},
        {"bundler/bundle.out", CameraForm::bundler, 2},
        {"bundler", CameraForm::bundler, 2},
        {"nvm/model.nvm", CameraForm::nvm, 3},
        {"kitti", CameraForm::kitti, 4},
        {"kitti/calib.txt", CameraForm::kitti, 4},
        {"middlebury/calib.txt", CameraForm::middlebury, 2},
        {"poses", CameraForm::none, 0},
        {"poses/K.txt", CameraForm::none, 0},
        {"../colmap_project/sparse/0", CameraForm::none, 0},
        {"nothing-here", CameraForm::none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string file;
        EXPECT_EQ(detect_camera_form(DATA + c.path, file), c.form);
        CameraModel m;
        std::string error;
        const bool ok = read_camera_model(DATA + c.path, CameraModelOptions{}, m, error);
        // Reading has to agree with detection: it succeeds exactly where a form was found.
        EXPECT_EQ(ok, c.form != CameraForm::none) << error;
        EXPECT_EQ(m.model.images.size(), c.images);
        if (!ok) {
            EXPECT_NE(error.find("of no camera form zembrok reads"), std::string::npos);
        }
    }
    // A convention to try goes through to the forms of bare poses.
    const PoseConvention opencv{PoseDirection::camera_to_world, PoseAxes::opencv, 0.5};
    CameraModelOptions options;
    // The options hold a pointer to the convention, so the object has to outlive the read. It
    // differs from the nerfstudio convention in its axes alone, and the text checked below shows
    // OpenCV where the default would show OpenGL.
    options.convention = &opencv;
    CameraModel m;
    std::string error;
    ASSERT_TRUE(read_camera_model(DATA + "nerfstudio", options, m, error)) << error;
    EXPECT_EQ(m.convention, "nerfstudio: camera-to-world, OpenCV axes, pixel origin 0.5");
}

// The builder makes a model that the COLMAP walks accept: tracks sorted, one element per image.
TEST(CameraModelBuilder, RepeatedObservationsAreDroppedWithANote) {
    // The point (0, 0, 5) projects with f = 100 and centre (50, 50) to (50, 50) in image a, and in
    // image b, shifted by -1 in x, to 100 * (-1 / 5) + 50 = 30. The observation at (51, 50) is a
    // second one of the same point in image a.
    ModelBuilder b;
    uint32_t camera;
    std::string why;
    ASSERT_TRUE(add_colmap_camera(b, "SIMPLE_PINHOLE", 100, 100, {100, 50, 50}, camera, why));
    const double X[3] = {0, 0, 5};
    Pose moved;
    moved.t = {-1, 0, 0};
    const uint32_t i0 = add_model_image(b, "a", camera, Pose{});
    const uint32_t i1 = add_model_image(b, "b", camera, moved);
    const uint32_t p = add_model_point(b, X);
    // Image b's observation is added before image a's, so the track comes out in image order only
    // if finish_model sorts it.
    add_observation(b, i1, p, 30, 50);
    add_observation(b, i0, p, 50, 50);
    add_observation(b, i0, p, 51, 50);
    ColmapModel m;
    finish_model(b, "test", m);
    ASSERT_EQ(m.points.size(), 1u);
    ASSERT_EQ(m.points[0].track_length, 2u);
    EXPECT_EQ(m.tracks[0].image, 0u);
    EXPECT_EQ(m.tracks[1].image, 1u);
    // The repeated observation keeps its place among image a's points but loses its link to the 3D
    // point, so point_of[1] is -1. The first one added, at (50, 50), stays in the track.
    EXPECT_EQ(m.images[0].points, 2u);
    EXPECT_EQ(m.point_of[1], -1);
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_EQ(pair_figures(m, 0, 1).shared, 1u);
    // A skewed camera matrix has no COLMAP camera.
    EXPECT_FALSE(add_opencv_camera(b, Matrix3{{{100, 1, 50}, {0, 100, 50}, {0, 0, 1}}}, {}, false,
                                   0, 100, 100, camera, why));
    EXPECT_EQ(why, "a camera matrix with skew, which COLMAP's cameras do not have");
}

}  // namespace
}  // namespace zembrok
