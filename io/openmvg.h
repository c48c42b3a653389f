// OpenMVG's sfm_data.json (its JSON archive): views (file name, size, intrinsic and pose ids),
// intrinsics by type (pinhole, pinhole_radial_k1, pinhole_radial_k3, pinhole_brown_t2 with k1
// k2 k3 t1 t2, fisheye with k1 .. k4), extrinsics (a world-to-camera rotation, row by row, and
// the camera centre: x = R (X - C)), and the structure: 3D points with their observations
// (view id, feature, pixel). The archive names a polymorphic type once, at its first use, and
// refers to it by number after.
//
// Intrinsics become COLMAP's SIMPLE_PINHOLE, SIMPLE_RADIAL, FULL_OPENCV (OpenMVG's tangential
// t1 t2 are OpenCV's p1 p2) and OPENCV_FISHEYE. OpenMVG does not document where pixel centres
// lie: OpenCV's frame (the centre of the top-left pixel is (0, 0)) is taken here; the
// principal point and the observations share it, so the model's own residuals do not depend
// on it.
#pragma once

#include <string>

#include "io/camera_model.h"

namespace zembrok {

// A JSON text with "views", "intrinsics" and "extrinsics".
bool looks_like_openmvg(const std::string& bytes);

// The views with a pose as a model (images named as root_path's files: local_path/filename);
// form "OpenMVG sfm_data.json", convention "world-to-camera rotation and camera centre, pixel
// origin 0". False with error, a phrase after "found " ("an sfm_data.json whose view 4
// (\"b.jpg\") names intrinsic 2, which it does not have").
bool parse_openmvg(const std::string& bytes, CameraModel& out, std::string& error);
bool read_openmvg(const std::string& path, CameraModel& out, std::string& error);

}  // namespace zembrok
