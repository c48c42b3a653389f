// TUM RGB-D sequences: groundtruth.txt ("timestamp tx ty tz qx qy qz qw" a line, the colour
// camera's optical centre and orientation in the motion capture frame: camera to world, the
// optical frame's axes, OpenCV's) and rgb.txt ("timestamp filename"), "#" lines comments. Each
// image takes the pose whose timestamp is nearest, within 0.02 s, one pose for one image, as
// the dataset's associate tool pairs them (all candidate pairs by their time difference,
// smallest first; here the nearest TUM_MOST_CANDIDATES poses of each image). The sensors' published
// intrinsics (fx fy cx cy, d0 .. d4 as OpenCV's k1 k2 p1 p2 k3, 640 x 480, pixel centres at
// integers as the dataset's own 319.5 centre shows) are known by name: fr1, fr2, fr3 (or freiburg1
// .. 3, as the sequence folders are named).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "io/camera_model.h"
#include "io/pose_files.h"

namespace zembrok {

constexpr PoseConvention TUM_CONVENTION{PoseDirection::camera_to_world, PoseAxes::opencv, 0.0};
constexpr double TUM_MOST_TIME_DIFFERENCE = 0.02;
// Poses nearest to an image that are candidates for it.
constexpr int TUM_MOST_CANDIDATES = 8;

struct TumIntrinsics {
    const char* name;  // "fr1"
    double fx, fy, cx, cy;
    double d[5];
};
// The sensor a name means: "fr1", "freiburg1", or a path with "freiburg1" in it (the sequence
// folder "rgbd_dataset_freiburg1_xyz"), likewise 2 and 3; nullptr for none.
const TumIntrinsics* tum_intrinsics(const std::string& name_or_path);

struct TumStamp {
    double time = 0;
    std::string name;              // rgb.txt: the image's file name
    std::array<double, 7> pose{};  // groundtruth.txt: tx ty tz qx qy qz qw
    int line = 0;
};

// The records of groundtruth.txt (7 numbers after the time) or rgb.txt (a file name); false
// with error naming the line ("groundtruth.txt line 12 holds 6 numbers after its timestamp
// where 7 were expected").
bool parse_tum_list(const std::string& bytes, const char* file, bool poses,
                    std::vector<TumStamp>& out, std::string& error);

// The sequence as a model: every image of rgb with a pose within 0.02 s, named as rgb.txt
// names them, in time order; the sensor's camera. form "TUM RGB-D", convention "fr1:
// camera-to-world, OpenCV axes, pixel origin 0". notes: how many images found no pose.
bool tum_model(const std::vector<TumStamp>& poses, const std::vector<TumStamp>& images,
               const TumIntrinsics& sensor, CameraModel& out, std::string& error,
               const PoseConvention& convention = TUM_CONVENTION);
// The same from a sequence folder holding groundtruth.txt and rgb.txt; the sensor from sensor
// ("fr1", ...) or, when empty, from the folder's name.
bool read_tum_sequence(const std::string& folder, const std::string& sensor, CameraModel& out,
                       std::string& error, const PoseConvention& convention = TUM_CONVENTION);

}  // namespace zembrok
