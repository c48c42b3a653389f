/*
 * Finds out which camera form a path holds and passes it to the reader of that form. Detection
 * goes by content for a file and by telltale names for a folder, and it also settles the path to
 * read, which can be a file inside the folder given. The reading function then switches on the
 * form, filling in defaults for the options left open: the pose convention, the image folder, and
 * whether KITTI cameras are rectified. Most readers open the path themselves, while KITTI and
 * Middlebury calibrations are loaded, parsed and converted here step by step.
 */
#include "io/camera_forms.h"

#include <filesystem>

#include "io/camera_text.h"
#include "io/kitti.h"
#include "io/middlebury.h"
#include "io/nerf_transforms.h"
#include "io/openmvg.h"
#include "io/tum.h"

namespace zembrok {
namespace {

namespace fs = std::filesystem;

// The error_code overload does not throw for a path that is missing or cannot be examined; the
// answer is then false. is_folder does the same.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The first bytes of a file, enough to recognise every form but the JSON ones (whose keys may
// come late: those read the whole file, within the JSON limit).
std::string head_of(const std::string& path, size_t n) {
    std::string bytes, reason;
    // A failed read gives an empty text instead of an error, discarding any part already read.
    if (!read_file_at_most(path, n, bytes, reason)) bytes.clear();
    return bytes;
}

// Tests the first 64 KiB for the plain text forms, and turns to the JSON ones when none of them
// matches.
CameraForm form_of_file(const std::string& path) {
    const std::string head = head_of(path, 64 << 10);
    if (looks_like_bundler(head)) return CameraForm::bundler;
    if (looks_like_nvm(head)) return CameraForm::nvm;
    if (looks_like_middlebury(head)) return CameraForm::middlebury;
    if (looks_like_labelled_projections(head)) return CameraForm::kitti;
    // A JSON object needs a brace, so a file without one in its head is given up here, which
    // spares large files of other kinds the full read below.
    if (head.find('{') == std::string::npos) return CameraForm::none;
    const std::string whole = head_of(path, MAX_CAMERA_JSON_BYTES);
    if (looks_like_transforms(whole)) return CameraForm::transforms;
    if (looks_like_openmvg(whole)) return CameraForm::openmvg;
    return CameraForm::none;
}

// list.txt beside a bundle.out, or in the folder above.
std::string list_of(const fs::path& bundle) {
    // For a/b/bundle.out this tries a/b/list.txt, then a/list.txt. A bare file name has an empty
    // parent, for which "." stands in. The empty result means not found, and the caller tests for
    // it.
    for (const fs::path& folder : {bundle.parent_path(), bundle.parent_path().parent_path()}) {
        const fs::path list = (folder.empty() ? fs::path(".") : folder) / "list.txt";
        if (is_file(list)) return list.string();
    }
    return "";
}

std::string folder_of(const std::string& file) {
    const fs::path folder = fs::path(file).parent_path();
    return folder.empty() ? "." : folder.string();
}

}  // namespace

// For Bundler and .nvm these are the strings their parsers put in CameraModel::form, so a change
// here should be made there too.
const char* camera_form_name(CameraForm form) {
    switch (form) {
        case CameraForm::tum:
            return "TUM RGB-D";
        case CameraForm::scannet:
            return "ScanNet";
        case CameraForm::transforms:
            return "transforms.json";
        case CameraForm::openmvg:
            return "OpenMVG sfm_data.json";
        case CameraForm::bundler:
            return "Bundler bundle.out";
        case CameraForm::nvm:
            return "VisualSFM .nvm";
        case CameraForm::kitti:
            return "KITTI calibration";
        case CameraForm::middlebury:
            return "Middlebury calib.txt";
        case CameraForm::none:
            break;
    }
    return "";
}

CameraForm detect_camera_form(const std::string& path, std::string& file) {
    const fs::path p(path);
    // Holds unless a named file is found below: for TUM and ScanNet the folder itself is what the
    // reader takes.
    file = path;
    if (is_file(p)) return form_of_file(path);
    if (!is_folder(p)) return CameraForm::none;
    if (is_file(p / "groundtruth.txt") && is_file(p / "rgb.txt")) return CameraForm::tum;
    if (is_folder(p / "pose") && is_file(p / "intrinsic" / "intrinsic_color.txt"))
        return CameraForm::scannet;
    // The order decides when a folder holds several of these. The name just nominates a file; its
    // content settles the form, and one that is not recognised is passed over for the next name.
    for (const char* name : {"transforms.json", "sfm_data.json", "bundle.out", "bundle/bundle.out",
                             "calib_cam_to_cam.txt", "calib.txt"}) {
        if (!is_file(p / name)) continue;
        const CameraForm form = form_of_file((p / name).string());
        if (form != CameraForm::none) {
            file = (p / name).string();
            return form;
        }
    }
    return CameraForm::none;
}

bool read_camera_model(const std::string& path, const CameraModelOptions& options, CameraModel& out,
                       std::string& error) {
    std::string file;
    const CameraForm form = detect_camera_form(path, file);
    // A convention given in the options replaces the form's own. Just TUM, ScanNet and
    // transforms.json take one; the other readers are called without it.
    const auto convention = [&](const PoseConvention& own) {
        return options.convention ? *options.convention : own;
    };
    std::string bytes;
    switch (form) {
        case CameraForm::tum:
            return read_tum_sequence(file, options.sensor, out, error, convention(TUM_CONVENTION));
        case CameraForm::scannet:
            return read_scannet_scene(file, out, error, convention(SCANNET_CONVENTION));
        case CameraForm::transforms:
            return read_transforms(file, out, error, convention(NERF_CONVENTION));
        case CameraForm::openmvg:
            return read_openmvg(file, out, error);
        case CameraForm::bundler: {
            const std::string list = list_of(file);
            if (list.empty()) {
                error = "a bundle.out without a list.txt beside it or in the folder above";
                return false;
            }
            // The names in list.txt start from its own folder, not from that of the bundle.out:
            // with x/bundle/bundle.out and x/list.txt, images are sought in x.
            return read_bundler(
                file, list, options.image_folder.empty() ? folder_of(list) : options.image_folder,
                out, error);
        }
        case CameraForm::nvm:
            return read_nvm(file,
                            options.image_folder.empty() ? folder_of(file) : options.image_folder,
                            options.nvm_origin, out, error);
        case CameraForm::kitti: {
            KittiCalibration calib;
            if (!read_camera_file(file, MAX_CAMERA_FILE_BYTES, bytes, error) ||
                !parse_kitti_calibration(bytes, calib, error))
                return false;
            // Three states: 0 is no, a positive value is yes, and a negative one leaves the choice
            // to the file, which counts as rectified when at least one of its cameras is.
            bool rectified = options.kitti_rectified != 0;
            if (options.kitti_rectified < 0) {
                bool any = false;
                for (const KittiCamera& c : calib.cameras) any = any || c.rectified;
                rectified = any;
            }
            if (!kitti_model(calib, rectified, out, error)) return false;
            out.model.folder = file;
            return true;
        }
        case CameraForm::middlebury: {
            MiddleburyCalibration calib;
            // Each step needs the result of the one before, and || stops at the first failure,
            // leaving its message in error.
            if (!read_camera_file(file, MAX_CAMERA_FILE_BYTES, bytes, error) ||
                !parse_middlebury_calibration(bytes, calib, error) ||
                !middlebury_model(calib, out, error))
                return false;
            out.model.folder = file;
            return true;
        }
        case CameraForm::none:
            break;
    }
    // Reached for CameraForm::none alone, since every other case returns. It tests path, what the
    // caller asked for.
    error = is_folder(fs::path(path)) ? "a folder of no camera form zembrok reads"
                                      : "a file of no camera form zembrok reads";
    return false;
}

}  // namespace zembrok
