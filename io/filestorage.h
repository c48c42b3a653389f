// OpenCV FileStorage files (YAML, XML, JSON) as OpenCV writes them: the fundamental matrix
// they hold, or the one their calibration implies.
//
// Only the top-level nodes count. Matrices are "opencv-matrix" nodes (rows, cols, dt, data;
// dt one of u c w s i f h d, optionally with a channel count) or plain lists of numbers.
// F is read from F or fundamental_matrix; otherwise from E and the camera matrices
// (K1 / M1 / cameraMatrix1, K2 / M2 / cameraMatrix2); otherwise from the camera matrices and
// R (3 x 3, or a rotation vector) and T, as stereo calibration writes them (X2 = R X1 + T).
// The first of these forms whose nodes are present decides. Input is at most 16 MiB; the
// parsers run in one pass, keep a bounded amount per node and stop past 64 levels of nesting.
#pragma once

#include <string>
#include <vector>

#include "geometry/rectify.h"
#include "io/matrix_source.h"

namespace zembrok {

// True when the bytes look like a FileStorage file: "%YAML" or a "---" line first, "<?xml"
// or "<opencv_storage" first, or "{" first (after an optional byte order mark and, for XML
// and JSON, white space).
bool looks_like_filestorage(const std::string& bytes);
// The fundamental matrix of a FileStorage file's contents, and each camera's lens from the
// distortion coefficients beside its camera matrix (D1 / distCoeffs1 / dist1 with K1, ... ; a
// 1 x N or N x 1 matrix or a list): lens_from_opencv, or with fisheye
// lens_from_opencv_fisheye. F then relates the undistorted frames. Coefficients that are all
// zero give pinhole lenses; a distortion node that cannot be a lens gives pinhole lenses for
// both cameras and a "WARNING: " note saying why. Never prints. display_name names the file
// in the notes (raw; it goes through printable() here).
// form "OpenCV YAML", "OpenCV XML" or "OpenCV JSON".
MatrixFromFile matrix_from_filestorage(const std::string& bytes,
                                       const std::string& display_name = "the file",
                                       bool fisheye = false);
// Recognises what looks_like_filestorage does.
extern const MatrixForm FILESTORAGE_MATRIX_FORM;

// A folder holding OpenCV's stereo calibration pair intrinsics and extrinsics (each .yml,
// .yaml, .xml or .json, the first of these found): their nodes read as one file's. form
// "OpenCV YAML, intrinsics.yml and extrinsics.yml" (or "OpenCV YAML and XML, ..." for mixed
// syntaxes); display_name of the notes is the folder.
MatrixFromFile matrix_from_stereo_folder(const std::string& folder, bool fisheye = false);
// Recognises a folder without COLMAP's cameras and images files that holds either part;
// listed in the error line with FileStorage (its name is nullptr).
extern const MatrixForm STEREO_FOLDER_MATRIX_FORM;

// What OpenCV's stereoRectify adds beside K, D, R, T (the stereo sample writes them into
// extrinsics.yml), in the record of geometry/rectify.h: the rotations R1, R2 that turn each
// camera into the rectified frame, the rectified projections P1, P2 (of points in camera 1's
// rectified frame) and Q, which maps (x, y, disparity, 1) to 3D (all zero when the file has
// none); vertical when P2 moves along y; no valid regions (roi1, roi2 empty). Rectified images
// are measured with F of P1 and P2 (fundamental_from_projections); images as shot with K, D,
// R, T.
//
// The rectification of a FileStorage file's contents. present: the file holds any of R1, R2,
// P1, P2. False, with error (a phrase after "found ": "an OpenCV YAML file whose P2 is a 3 x 3
// matrix where a 3 x 4 matrix was expected", "... with P1 but no R2, P2") when not all four
// are there and well formed, or a file that is not FileStorage; error is empty when none is.
bool rectification_from_filestorage(const std::string& bytes, StereoRectification& out,
                                    bool& present, std::string& error);
// The same of a stereo folder's intrinsics and extrinsics files read as one.
bool rectification_from_stereo_folder(const std::string& folder, StereoRectification& out,
                                      bool& present, std::string& error);

}  // namespace zembrok
