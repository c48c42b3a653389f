// Which camera form a file or folder holds, and its model: the one entry for a path given
// as a model of many cameras (io/camera_model.h). The content decides for a file; a folder
// by the files it holds:
//   groundtruth.txt and rgb.txt               TUM RGB-D (io/tum.h)
//   pose/ and intrinsic/intrinsic_color.txt   ScanNet (io/pose_files.h)
//   transforms.json                           NeRF transforms (io/nerf_transforms.h)
//   sfm_data.json                             OpenMVG (io/openmvg.h)
//   bundle.out (or bundle/bundle.out) and list.txt   Bundler (io/bundler.h)
//   calib_cam_to_cam.txt or calib.txt         KITTI, or a Middlebury calib.txt (by content)
// A bundle.out file finds its list.txt beside it or in the folder above (Bundler's own
// layout, bundle/bundle.out beside list.txt), and its images from list.txt's folder.
#pragma once

#include <cstdint>
#include <string>

#include "io/bundler.h"
#include "io/camera_model.h"
#include "io/pose_files.h"

namespace zembrok {

enum class CameraForm : uint8_t {
    none,
    tum,
    scannet,
    transforms,
    openmvg,
    bundler,
    nvm,
    kitti,
    middlebury,
};

// "TUM RGB-D", "ScanNet", "transforms.json", "OpenMVG sfm_data.json", "Bundler bundle.out",
// "VisualSFM .nvm", "KITTI calibration", "Middlebury calib.txt"; "" for none.
const char* camera_form_name(CameraForm form);

// The form of a path, none when it holds no camera form (a COLMAP model, a matrix file ...).
// file: the file that holds it (the folder's transforms.json, a TUM folder itself).
CameraForm detect_camera_form(const std::string& path, std::string& file);

struct CameraModelOptions {
    // Another convention than the form's own, for the forms of bare poses (TUM, ScanNet,
    // transforms.json), to try a hypothesis; nullptr for the form's.
    const PoseConvention* convention = nullptr;
    std::string sensor;  // TUM: fr1, fr2, fr3; "" from the folder name
    NvmOrigin nvm_origin = NvmOrigin::automatic;
    int kitti_rectified = -1;  // KITTI: 1 rectified, 0 as recorded, -1 rectified when it can
    std::string image_folder;  // Bundler, .nvm: where their image names start ("" as above)
};

// The model of whatever form the path holds. False with error, a phrase after "found ", for a
// path of no camera form ("a file of no camera form zembrok reads") or a form's refusal.
bool read_camera_model(const std::string& path, const CameraModelOptions& options, CameraModel& out,
                       std::string& error);

}  // namespace zembrok
