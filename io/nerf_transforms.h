// The transforms.json of NeRF pipelines (nerfstudio's and instant-ngp's, and the synthetic
// scenes before them): per frame a file_path and a 4 x 4 transform_matrix, camera to world in
// OpenGL's camera axes (x right, y up, looking down -z), as both document; the intrinsics
// fl_x fl_y cx cy w h at the top level, shared, or in each frame (nerfstudio), or only
// camera_angle_x (the horizontal field of view, fl_x = w / 2 / tan(camera_angle_x / 2)) with
// the size from w and h or from the image; camera_model (nerfstudio) OPENCV with k1 k2 (k3)
// p1 p2, OPENCV_FISHEYE with k1 .. k4, PINHOLE; instant-ngp's k1 k2 p1 p2 without a
// camera_model are OPENCV's. Neither documents where pixel centres lie; both converters copy
// COLMAP's intrinsics unchanged, and nerfstudio casts its rays through (i + 0.5, j + 0.5):
// COLMAP's frame, which is taken here.
//
// Input is at most MAX_CAMERA_JSON_BYTES, nested at most 64 deep.
#pragma once

#include <string>

#include "io/camera_model.h"
#include "io/pose_files.h"

namespace zembrok {

constexpr PoseConvention NERF_CONVENTION{PoseDirection::camera_to_world, PoseAxes::opengl, 0.5};

// A JSON text with "frames" whose entries hold "transform_matrix".
bool looks_like_transforms(const std::string& bytes);

// The frames as a model, images named by file_path ("./" dropped), read under the convention.
// folder: where file_path starts, to find a picture's size where the file gives none ("" for
// no look). form "transforms.json", convention "nerfstudio: camera-to-world, OpenGL axes, pixel
// origin 0.5" (or "instant-ngp: ..."). False with error, a phrase after "found " ("a
// transforms.json whose frame 3 (\"images/3.png\") has a transform_matrix that is not a
// rotation (...)", "... frame 2 has no file_path").
bool parse_transforms(const std::string& bytes, const std::string& folder, CameraModel& out,
                      std::string& error, const PoseConvention& convention = NERF_CONVENTION);
// The same of a file (folder: the file's own).
bool read_transforms(const std::string& path, CameraModel& out, std::string& error,
                     const PoseConvention& convention = NERF_CONVENTION);

}  // namespace zembrok
