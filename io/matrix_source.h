// The fundamental matrix a word of the command line names, in any of the forms people keep
// it in, and the table of those forms.
//
// The content decides, not the name's extension. A file is read once into memory (at most
// MAX_MATRIX_FILE_BYTES, and one byte more to know it is larger). Each form is one entry of
// MATRIX_FORMS in matrix_source.cpp (defined beside its reader): the tentative .fm form is tried on
// every file first, read exactly as read_fundamental_matrix reads it; otherwise the first form that
// recognises the input decides (numpy .npy by its magic, OpenCV FileStorage when
// looks_like_filestorage says so, a folder as a COLMAP model), and plain text takes what no
// other form recognises. The deciding form's failure is the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/epipolar.h"
#include "geometry/lens.h"
#include "geometry/two_view.h"

namespace zembrok {

constexpr size_t MAX_MATRIX_FILE_BYTES = size_t{16} << 20;

// The camera matrices F was computed from, for the checks that need the image sizes
// (camera_lines); known false when F came otherwise.
struct FileCameras {
    bool known = false;
    Matrix3 K[2]{};
    std::string who[2];  // "warning: <file>: K1", the start of a line about each
};

// What one form's reader gives.
struct MatrixFromFile {
    bool ok = false;
    FundamentalMatrix F{};
    std::string form;                // "OpenCV YAML", "numpy .npy, float64", ...
    std::string conversion;          // what F came from: "F", "K1, K2, R, T", "E, K1, K2", ...
    std::vector<std::string> notes;  // further lines to print, without line feed
    std::string found;               // when not ok: what the file holds, for the error line
    int failed_line = 1;             // when not ok: the line the error line names
    TwoViewPose pose;                // the cameras F came from, when they were K1, K2, R, T
    FileCameras cameras;             // the camera matrices F came from, when it came from them
    // Each camera's lens, when the source gives its distortion: F then relates the
    // undistorted pixel frames of the two cameras. Pinhole lenses (lens_is_identity) otherwise.
    Lens lens1, lens2;
};

// What the files leave open, as the command line settles it.
struct MatrixOptions {
    // OpenCV's files do not say which model wrote their distortion coefficients: the
    // perspective one (4, 5, 8, 12 or 14), or with fisheye its fisheye one (4).
    bool fisheye = false;
};

// What the forms look at: the word, the image words (a COLMAP model picks its two images by
// them), and either a folder or the first bytes of a file.
struct MatrixInput {
    std::string path;
    std::string image1_name;
    std::string image2_name;
    bool folder = false;
    std::string bytes;  // a file's contents, at most MAX_MATRIX_FILE_BYTES + 1 bytes
    MatrixOptions options;
};

struct MatrixForm {
    // As the error line lists the forms: ".fm files", "numpy .npy", ...; nullptr for a
    // variant of another entry, not listed on its own.
    const char* name;
    // Tried on every input it recognises before any form decides; a failure leaves the
    // input to the forms after it, and its failed_line is the one the error line names.
    bool tentative;
    // nullptr: the form of whatever no other form recognises.
    bool (*recognises)(const MatrixInput& input);
    MatrixFromFile (*read)(const MatrixInput& input);
};

struct MatrixReading {
    bool ok = false;
    FundamentalMatrix F{};           // all zero when !ok
    std::string message;             // the line to print, without line feed
    std::vector<std::string> notes;  // further lines to print, without line feed
    TwoViewPose pose;                // the cameras F came from, when the file gave R and T
    FileCameras cameras;             // the camera matrices F came from, when it came from them
    // Each camera's lens, when the source gives its distortion: F then relates the
    // undistorted pixel frames of the two cameras. Pinhole lenses (lens_is_identity) otherwise.
    Lens lens1, lens2;
};

// path names the matrix file or a COLMAP model folder; image1_name and image2_name are the
// image words, which pick the two images of a COLMAP model. Never prints. On success message
// is "matrix: F from <path> (<form and conversion>)"; otherwise "Error: Reading fundamental
// matrix line N of <path>: <reason>; zembrok reads ...; the images are shown without epipolar
// lines", N the line where the .fm reading failed. A file larger than the limit is refused
// unless its .fm rows lie wholly within the first MAX_MATRIX_FILE_BYTES bytes.
MatrixReading read_matrix_source(const std::string& path, const std::string& image1_name,
                                 const std::string& image2_name,
                                 const MatrixOptions& options = MatrixOptions{});

// What the lenses of a reading do to pictures of these sizes: lens_summary_line for each
// image whose lens moves pixels, none for pinhole cameras or a failed reading. The matrix is
// read before the images, so the caller asks once both are loaded.
std::vector<std::string> lens_lines(const MatrixReading& reading, int32_t width1, int32_t height1,
                                    int32_t width2, int32_t height2);

// Warning lines for the camera matrices of a reading that do not fit images of these sizes:
// a focal length outside LEAST_FOCAL_PER_DIAGONAL..MOST_FOCAL_PER_DIAGONAL times the image
// diagonal, a principal point farther from the image centre than the diagonal. None when F
// came from no camera matrices or all fit.
std::vector<std::string> camera_lines(const MatrixReading& reading, int32_t width1, int32_t height1,
                                      int32_t width2, int32_t height2);

// At most limit bytes of a file; false with the reason ("the file cannot be opened (...)" or
// "... read (...)") when it cannot be opened or read.
bool read_file_at_most(const std::string& path, size_t limit, std::string& bytes,
                       std::string& reason);

// The .fm form of a file's contents; failed_line as read_fundamental_matrix_text gives it.
// form ".fm". found is left empty: the .fm reader tells only where it failed.
MatrixFromFile matrix_from_fm(const std::string& bytes, int& failed_line);
extern const MatrixForm FM_MATRIX_FORM;

// The .npy form: a 3 x 3 array of float64 or float32, either byte order, C or Fortran order.
// form "numpy .npy, float64" (or float32); found, when not ok, a phrase after "found ".
MatrixFromFile matrix_from_npy(const std::string& bytes);
extern const MatrixForm NPY_MATRIX_FORM;

}  // namespace zembrok
