// Pairs of images of a loaded COLMAP model (io/colmap_model.h): the 3D points two images
// share, the partners of an image in order of shared points, the model's matches of a pair
// (the 2D points of both images that see the same 3D point, in our pixel convention: COLMAP's
// coordinates minus 0.5), and the figures of a pair: F, baseline, median triangulation angle
// and the residuals of its matches under F, between the points undistorted by each camera's
// lens.
//
// Image numbers are indices into ColmapModel::images (sorted by id). All work is a walk over
// 2D points and their tracks, so that covering every pair costs time in proportion to the
// observations (for tracks of bounded length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/lens.h"
#include "geometry/match.h"
#include "geometry/residuals.h"
#include "geometry/two_view.h"
#include "io/colmap_model.h"
#include "io/parallel.h"

namespace zembrok {

// Below this many shared points, or this median triangulation angle, a pair is weak.
constexpr uint32_t FEW_SHARED_POINTS = 15;
constexpr double SMALL_TRIANGULATION_ANGLE_DEG = 1.0;
// Camera centres closer than this share of the median depth of the shared points (their
// distance from the middle between the centres) are no baseline: the relative translation,
// and with it F, is then rounding noise of the poses. 1e-4 is a parallax of 0.1 px at a focal
// length of 1000 px, a median triangulation angle of 0.006 deg.
constexpr double NO_BASELINE_SHARE = 1e-4;

struct SharedPair {
    uint32_t image1, image2;  // image1 < image2
    uint32_t shared;
};

// Every pair sharing at least min_shared (>= 1) 3D points, ordered by (image1, image2), that
// is by image ids. threads: how many to use, 0 for every core.
std::vector<SharedPair> pairs_sharing(const ColmapModel& model, uint32_t min_shared,
                                      unsigned threads = 0);

struct Partner {
    uint32_t image;
    uint32_t shared;
};
// The images sharing points with image, most shared first, ties in image order: the order in
// which a viewer steps to the next or previous partner.
std::vector<Partner> partners_of(const ColmapModel& model, uint32_t image);

// The partner of image that comes step places (1 next, -1 previous) after partner in the
// order of partners_of, round at the ends; from an image that is no partner, the first (step
// 1) or the last. -1 when image shares no point with another.
int64_t next_partner(const ColmapModel& model, uint32_t image, uint32_t partner, int step);

// The pair sharing the most points (ties: the first in image order); false when no two
// images share a point.
bool start_pair(const ColmapModel& model, uint32_t& image1, uint32_t& image2);

// The model's matches of image with each of partners (any images but image itself), in one
// walk over image's 2D points, in their order: matches[s] (x1, y1 in image, x2, y2 in
// partners[s]) and points[s] (the 3D point of each). slot_of: scratch, one entry per image,
// all -1 before and after the call.
void matches_with_partners(const ColmapModel& model, uint32_t image,
                           const std::vector<uint32_t>& partners, std::vector<int32_t>& slot_of,
                           std::vector<std::vector<Match>>& matches,
                           std::vector<std::vector<int32_t>>& points);
// The two 2D points of a model match: their indices among the 2D points of image 1 and 2.
struct MatchPoints {
    uint32_t point2d1, point2d2;
};
// The same for one pair; with point2d, also the 2D points of each match.
void model_matches(const ColmapModel& model, uint32_t image1, uint32_t image2,
                   std::vector<Match>& matches, std::vector<int32_t>* points = nullptr,
                   std::vector<MatchPoints>* point2d = nullptr);

// World-to-camera pose of an image and its camera centre -R^T t; false when the image has
// none (pose_problem says why).
bool image_pose(const ModelImage& image, Matrix3& R, Vector3& t, Vector3& centre);
// "a rotation quaternion that is zero or not finite", "a translation that is not finite", or
// empty for an image with a pose.
std::string pose_problem(const ModelImage& image);

// F of a pair in our convention (x2^T F x1 = 0, origin 0), scaled to a largest entry of 1,
// as the model-folder matrix reader gives it; false when there is none (an image without a
// pose, the same centre, focal length not positive, cameras that cannot be inverted).
bool pair_matrix(const ColmapModel& model, uint32_t image1, uint32_t image2, FundamentalMatrix& F);

struct PairFigures {
    uint32_t image1 = 0, image2 = 0;
    size_t shared = 0;
    bool posed = true;            // both images have a pose; without, only shared is known
    double baseline = 0;          // distance of the camera centres, in model units
    double median_angle_deg = 0;  // median over the shared points of the angle between rays
    // The median distance of the shared points from the middle between the centres, where
    // the baseline is below NO_BASELINE_SHARE of the largest (else 0: no median can make it
    // no baseline).
    double median_depth = 0;
    bool no_baseline = false;  // baseline below NO_BASELINE_SHARE of median_depth
    bool has_matrix = false;
    FundamentalMatrix F{};
    // Of the model's matches under F, both ends undistorted (empty without F); matches with
    // an end past its lens's field are left out, and counted in skipped.
    ResidualSummary residuals;
    size_t skipped = 0;
};

// Each camera's lens (camera_lens), by index into ColmapModel::cameras: made once per model,
// since finding where a lens folds takes a while.
std::vector<Lens> model_lenses(const ColmapModel& model);

struct PairScratch {
    std::vector<double> values, depths;
    std::vector<Match> undistorted;
};

// The figures of a pair from its model matches and their 3D points (model_matches); lenses
// from model_lenses (a camera without one is taken as a pinhole camera).
PairFigures pair_figures(const ColmapModel& model, uint32_t image1, uint32_t image2,
                         const std::vector<Match>& matches, const std::vector<int32_t>& points,
                         const std::vector<Lens>& lenses, PairScratch& scratch);
PairFigures pair_figures(const ColmapModel& model, uint32_t image1, uint32_t image2);

// "pair left.jpg & right.jpg: 512 shared points, baseline 0.118 (model units), median
// triangulation angle 4.1 deg, model matches RMS 0.54 px" (names through printable()); with
// details also ", median 0.41 px, largest 2.10 px, 97.3% within 1 px". Then how many matches
// were skipped (", 3 skipped: a point past its lens's field") and a pair without baseline
// ("; no baseline: 1.2e-06 of the median depth, F is noise").
std::string pair_line(const ColmapModel& model, const PairFigures& f, bool details = false);
// "WARNING: ..." lines for a pair with few shared points, a small triangulation angle or no
// baseline.
std::vector<std::string> pair_warnings(const ColmapModel& model, const PairFigures& f);

// The image a name given by the user means: the image of that model name, else the only one
// whose name ends in "/" + name, else the one whose name the name ends in after a "/" (a path
// to the picture, "project/images/left/left11.jpg" for "left/left11.jpg"; the longest such
// name); -1 with error (a phrase after "found ") when none or several do.
int64_t image_named(const ColmapModel& model, const std::string& name, std::string& error);

}  // namespace zembrok
