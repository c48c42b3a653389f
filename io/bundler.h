// Bundler's bundle.out (with its list.txt) and VisualSFM's .nvm: reconstructions of cameras
// and 3D points with their observations.
//
// bundle.out v0.3: "# Bundle file v0.3", "<cameras> <points>", per camera "f k1 k2", R (3
// rows) and t; per point its position, colour and view list "<n> (<camera> <key> <x> <y>)*n".
// A camera maps P = R X + t, looks down -z, and projects p = -P / P.z, f (1 + k1 |p|^2 +
// k2 |p|^4) p: pixels from the centre of the image, x right and y up. A camera of f = 0 was
// not reconstructed. list.txt names each camera's image, one a line (an optional "0 <focal>"
// after the name). Cameras become COLMAP's RADIAL (SIMPLE_PINHOLE without k1, k2), in OpenCV's
// axes: R, t turned by diag(1, -1, -1).
//
// .nvm (NVM_V3): "<cameras>", per camera "<name> <focal> <qw qx qy qz> <centre x y z>
// <radial> 0" (the world-to-camera rotation and the camera centre), "<points>", per point
// "<x y z> <r g b> <n> (<image> <feature> <x> <y>)*n"; NVM_V3_R9T writes the rotation as 9
// numbers and t in place of the quaternion and centre. VisualSFM writes measurements from the
// image centre, x right and y down; COLMAP's exporter writes them from the top-left corner
// (COLMAP's pixel frame), so both are read (NvmOrigin). VisualSFM's radial term undistorts
// measured points, x_u = x_d (1 + r |x_d|^2); COLMAP's exporter writes -k1 for it, and it is
// read back the same way, as SIMPLE_RADIAL with k = -r (exact to first order). Only the first
// model of a file with several is read (with a note).
//
// Both forms set the principal point at the image centre, so each image's size is read from
// its file (io/image_probe.h), found from image_folder; images whose size cannot be read are
// left out with a note.
#pragma once

#include <string>

#include "io/camera_model.h"

namespace zembrok {

// Where .nvm measurements start: the image centre (VisualSFM), the top-left corner (COLMAP's
// exporter), or automatic: the centre when any measurement is negative, else the corner.
enum class NvmOrigin : uint8_t { automatic, centre, corner };

// A bundle.out and its list.txt as a model; image_folder: where list.txt's names start.
// form "Bundler bundle.out", convention "world-to-camera, looking down -z, pixels from the
// image centre, y up". False with error, a phrase after "found " ("a bundle.out whose camera 3
// has a rotation that is not a rotation (...)", "a bundle.out of 5 cameras with a list.txt of
// 4 images").
bool parse_bundler(const std::string& bundle, const std::string& list,
                   const std::string& image_folder, CameraModel& out, std::string& error);
bool read_bundler(const std::string& bundle_path, const std::string& list_path,
                  const std::string& image_folder, CameraModel& out, std::string& error);

// An .nvm file as a model; form "VisualSFM .nvm", convention "world-to-camera quaternion and
// camera centre, measurements from the image centre" (or "... from the top-left corner").
bool parse_nvm(const std::string& bytes, const std::string& image_folder, NvmOrigin origin,
               CameraModel& out, std::string& error);
bool read_nvm(const std::string& path, const std::string& image_folder, NvmOrigin origin,
              CameraModel& out, std::string& error);

// True for a text that begins "# Bundle file" / "NVM_V3".
bool looks_like_bundler(const std::string& bytes);
bool looks_like_nvm(const std::string& bytes);

}  // namespace zembrok
