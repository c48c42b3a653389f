// Poses and camera matrices kept as plain matrices, one a file: a 4 x 4 or 3 x 4 pose [R | t]
// (text of 16 or 12 numbers, row by row, or a numpy .npy array of shape (4, 4) or (3, 4)) and
// a 3 x 3 camera matrix K (text of 9 numbers, or a 4 x 4 whose top-left 3 x 3 is K, as
// ScanNet's intrinsic files hold it, or .npy). The files do not say which way a pose maps nor
// in which camera axes, nor where pixel centres lie: the caller says (PoseConvention).
//
// ScanNet's exported scenes keep such files in folders beside the images: <scene>/color/N.jpg,
// <scene>/pose/N.txt (camera to world, OpenCV axes, as ScanNet's documentation states) and
// <scene>/intrinsic/intrinsic_color.txt; frames the tracker lost have poses of "-inf" and are
// left out with a note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/camera_pose.h"
#include "io/camera_model.h"

namespace zembrok {

constexpr size_t MAX_POSE_FILE_BYTES = size_t{64} << 10;
// Files of a pose folder read at most.
constexpr size_t MAX_POSE_FOLDER_FILES = 200000;

struct PoseConvention {
    PoseDirection direction = PoseDirection::camera_to_world;
    PoseAxes axes = PoseAxes::opencv;
    double origin = 0.0;  // the centre of the top-left pixel in K's frame: 0 or 0.5
};
// What ScanNet's documentation states (its pixel origin is not stated: OpenCV's, with which
// it was calibrated).
constexpr PoseConvention SCANNET_CONVENTION{PoseDirection::camera_to_world, PoseAxes::opencv, 0.0};

// "camera-to-world, OpenCV axes, pixel origin 0".
std::string convention_text(const PoseConvention& convention);

// R and t of a pose file's contents, as written (not yet a rotation checked). False with
// error, a phrase after "found " ("a pose of 9 numbers where 12 (3 x 4) or 16 (4 x 4) were
// expected", "a 4 x 4 pose whose last row is not 0 0 0 1").
bool parse_pose_matrix(const std::string& bytes, Matrix3& R, Vector3& t, std::string& error);
// K of a camera matrix file's contents; false with error as above.
bool parse_camera_matrix(const std::string& bytes, Matrix3& K, std::string& error);

// An image with its camera matrix and pose as the files give them.
struct PosedImage {
    std::string name;
    Matrix3 K{};
    Matrix3 R{};
    Vector3 t{};
    uint64_t width = 0, height = 0;  // 0 when unknown
};

// The images as a model, each pose read under the convention; images of the same K and size
// share a camera. form names the source ("poses", "ScanNet"). False with error ("a pose of
// image \"b.jpg\" that is not a rotation (...)") when a pose is no rotation or a K no camera.
bool posed_images_model(const std::vector<PosedImage>& images, const PoseConvention& convention,
                        const std::string& form, CameraModel& out, std::string& error);

// Two images of pose files and camera matrix files (K2 the same file as K1 when empty).
bool read_pose_pair(const std::string& image1, const std::string& pose1, const std::string& image2,
                    const std::string& pose2, const std::string& K1, const std::string& K2,
                    const PoseConvention& convention, CameraModel& out, std::string& error);

// The ScanNet scene folder of an image path (".../<scene>/color/N.jpg" with <scene>/pose and
// <scene>/intrinsic beside it); false when the path is not in such a folder.
bool scannet_scene_of(const std::string& image_path, std::string& scene);
// Every frame of a scene with a pose file, images named "color/N.jpg" (N as the pose file's
// name), in frame order, read under the convention (another than ScanNet's to test a
// hypothesis); form "ScanNet", convention "camera-to-world, OpenCV axes, pixel origin 0".
bool read_scannet_scene(const std::string& scene, CameraModel& out, std::string& error,
                        const PoseConvention& convention = SCANNET_CONVENTION);

}  // namespace zembrok
