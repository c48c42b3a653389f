// The cameras of a COLMAP model as a user should see them at start-up: one line per camera
// (model, image size, focal length, principal point, distortion), cameras alike (the same
// model, size and parameters: a rig) sharing one, and warnings for values no real camera has:
// a focal length outside 0.2 to 10 times the image diagonal, focal lengths fx and fy more than
// 25% apart, a principal point outside the image, a radial coefficient beyond +-1, a
// distortion that moves the image corners by more than the half-diagonal (a fisheye's: beyond
// its angle mapping) or folds over before them, or no image size.
#pragma once

#include <string>
#include <vector>

#include "geometry/lens.h"
#include "io/colmap_model.h"

namespace zembrok {

constexpr double LEAST_FOCAL_PER_DIAGONAL = 0.2;
constexpr double MOST_FOCAL_PER_DIAGONAL = 10.0;
constexpr double MOST_RADIAL_COEFFICIENT = 1.0;
// The larger focal length of a camera with two, as a multiple of the smaller: real pixels are
// square within a few percent.
constexpr double MOST_FOCAL_RATIO = 1.25;

// "camera 1: PINHOLE, 640 x 480, focal length 500 x 510 px, principal point (320, 240),
// no distortion" or "..., distortion k1 -0.12 k2 0.01" (COLMAP's pixel coordinates).
std::string camera_line(const ModelCamera& camera);
// The camera's lens (lens_from_colmap, our pixel origin); a pinhole lens with K = I when its
// parameters make none (a focal length not positive, a value not finite).
Lens camera_lens(const ModelCamera& camera);
// "WARNING: camera 1 ..." lines; none for a plausible camera. who names the camera in them
// ("camera 1 (PINHOLE, 640 x 480)" when empty).
std::vector<std::string> camera_warnings(const ModelCamera& camera, const std::string& who = "");
// The lines of all the cameras of a model (sorted by id), each followed by its warnings;
// cameras alike share theirs: "cameras 1-4, 7: PINHOLE, ..." and "WARNING: each of cameras
// 1-4, 7 (PINHOLE, 640 x 480) has ...".
std::vector<std::string> camera_lines(const std::vector<ModelCamera>& cameras);

}  // namespace zembrok
