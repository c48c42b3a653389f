// The cameras of other pipelines' files (pose lists, NeRF transforms, dataset calibrations,
// other reconstruction formats) in the record of a COLMAP model (io/colmap_model.h), so that
// everything that walks and reports on a COLMAP model works on them unchanged.
//
// Every reader gives a CameraModel: a ColmapModel (cameras in COLMAP's models and pixel frame,
// where the centre of the top-left pixel is (0.5, 0.5); poses world to camera in OpenCV's
// axes; 2D points, 3D points and tracks where the form has them) with the form's name and the
// convention the reader applied, the pair that a start-up line quotes:
// "transforms.json (nerfstudio: camera-to-world, OpenGL axes, pixel origin 0.5)".
//
// A ModelBuilder collects cameras, images, 3D points and observations in any order and makes
// them one consistent model, as load_colmap_model leaves one: images and cameras numbered from
// 1 in the order added, each image's 2D points its observations in the order added, each
// track sorted by image and naming each image once (a second observation of a point by the
// same image is dropped with a note).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/camera_pose.h"
#include "io/colmap_model.h"

namespace zembrok {

// Files of many cameras are read whole into memory, at most this many bytes; the counts a
// file declares are checked against its size before anything is allocated for them.
constexpr size_t MAX_CAMERA_FILE_BYTES = size_t{256} << 20;
// Of the JSON forms, whose parsed documents take several times their size.
constexpr size_t MAX_CAMERA_JSON_BYTES = size_t{32} << 20;

struct CameraModel {
    ColmapModel model;       // its folder: the file or folder read (a phrase when read from bytes)
    std::string form;        // "transforms.json", "KITTI raw calib_cam_to_cam.txt"
    std::string convention;  // "nerfstudio: camera-to-world, OpenGL axes, pixel origin 0.5"
    std::vector<std::string> notes;  // lines to print: what was chosen, left out or assumed
};

// "<form> (<convention>)", or the form alone without a convention.
std::string model_description(const CameraModel& m);

struct ModelObservation {
    uint32_t image, point;
    double x, y;  // COLMAP's pixel frame
};

struct ModelBuilder {
    ColmapModel model;  // cameras, images and points as added; their 2D points at finish
    std::vector<ModelObservation> observations;
};

// A camera of COLMAP's model name with its parameters in COLMAP's order and pixel frame;
// its index. False with why for a name COLMAP does not have, a wrong number of parameters, a
// parameter not finite or a focal length not positive.
bool add_colmap_camera(ModelBuilder& b, const char* model_name, uint64_t width, uint64_t height,
                       const std::vector<double>& params, uint32_t& index, std::string& why);
// A camera of matrix K and OpenCV's distortion coefficients (perspective: none, 4, 5 or 8;
// fisheye: 4) whose pixel frame has the centre of the top-left pixel at (origin, origin): 0
// as OpenCV's, 0.5 as COLMAP's. PINHOLE without coefficients (or all zero), OPENCV for
// k1 k2 p1 p2, FULL_OPENCV for more, OPENCV_FISHEYE. False with why for a K with skew or not
// of the form [fx 0 cx; 0 fy cy; 0 0 1] (up to scale), or a count COLMAP cannot carry
// (12 or 14: thin prism and tilt terms).
bool add_opencv_camera(ModelBuilder& b, const Matrix3& K, const std::vector<double>& coefficients,
                       bool fisheye, double origin, uint64_t width, uint64_t height,
                       uint32_t& index, std::string& why);
// An image of that camera (an index add_*_camera gave) and pose; its index.
uint32_t add_model_image(ModelBuilder& b, const std::string& name, uint32_t camera,
                         const Pose& pose);
// A 3D point; its index.
uint32_t add_model_point(ModelBuilder& b, const double xyz[3]);
// That image sees that point at (x, y), COLMAP's pixel frame.
void add_observation(ModelBuilder& b, uint32_t image, uint32_t point, double x, double y);

// The model of what was added (the builder is left empty); folder names it in notes.
void finish_model(ModelBuilder& b, const std::string& folder, ColmapModel& out);

// The pose of a model image (its q and t).
Pose model_image_pose(const ModelImage& image);
// K of a model camera in our pixel frame (origin 0), from camera_lens.
Matrix3 model_camera_matrix(const ModelCamera& camera);

// A quoted name for messages: "\"images/0003.png\"" (through printable()).
std::string quoted_name(const std::string& name);

}  // namespace zembrok

namespace zembrok {
// The picture size an image file's header gives (io/image_probe.h); false when the path is
// no regular file, cannot be read or its header does not say.
bool probe_image_size(const std::string& path, uint64_t& width, uint64_t& height);
}  // namespace zembrok
