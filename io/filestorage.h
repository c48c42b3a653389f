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

#include "geometry/epipolar.h"
#include "geometry/two_view.h"

namespace zembrok {

struct MatrixFromFile {
    bool ok = false;
    FundamentalMatrix F{};
    std::string form;                // "OpenCV YAML", "OpenCV XML", "OpenCV JSON"
    std::string conversion;          // what F came from: "F", "K1, K2, R, T", "E, K1, K2", ...
    std::vector<std::string> notes;  // further lines to print, without line feed
    std::string found;               // when not ok: what the file holds, for the error line
    TwoViewPose pose;                // the cameras F came from, when they were K1, K2, R, T
};

// True when the bytes look like a FileStorage file: "%YAML" or a "---" line first, "<?xml"
// or "<opencv_storage" first, or "{" first (after an optional byte order mark and, for XML
// and JSON, white space).
bool looks_like_filestorage(const std::string& bytes);
// The fundamental matrix of a FileStorage file's contents. Never prints. display_name names
// the file in the notes (raw; it goes through printable() here).
MatrixFromFile matrix_from_filestorage(const std::string& bytes,
                                       const std::string& display_name = "the file");

}  // namespace zembrok
