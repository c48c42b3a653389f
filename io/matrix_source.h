// The fundamental matrix a word of the command line names, in any of the forms people keep
// it in. The content decides, not the name's extension: a folder is a COLMAP model; a file is
// read once into memory (at most MAX_MATRIX_FILE_BYTES) and tried as a .fm file first (read
// exactly as read_fundamental_matrix reads it), then as numpy .npy (by its magic), OpenCV
// FileStorage (when looks_like_filestorage says so) and last as plain text (the first nine
// numbers). The first form that claims the content decides; its failure is the error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "geometry/epipolar.h"
#include "io/filestorage.h"

namespace zembrok {

constexpr size_t MAX_MATRIX_FILE_BYTES = size_t{16} << 20;

struct MatrixReading {
    bool ok = false;
    FundamentalMatrix F{};           // all zero when !ok
    std::string message;             // the line to print, without line feed
    std::vector<std::string> notes;  // further lines to print, without line feed
    TwoViewPose pose;                // the cameras F came from, when the file gave R and T
};

// path names the matrix file or a COLMAP model folder; image1_name and image2_name are the
// image words, which pick the two images of a COLMAP model. Never prints. On success message
// is "matrix: F from <path> (<form and conversion>)"; otherwise "Error: Reading fundamental
// matrix line N of <path>: <reason>; zembrok reads ...; the images are shown without epipolar
// lines", N the line where the .fm reading failed. A file larger than the limit is refused
// unless its .fm rows lie wholly within the first MAX_MATRIX_FILE_BYTES bytes.
MatrixReading read_matrix_source(const std::string& path, const std::string& image1_name,
                                 const std::string& image2_name);

// The .fm form of a file's contents; failed_line as read_fundamental_matrix_text gives it.
// form ".fm". found is left empty: the .fm reader tells only where it failed.
MatrixFromFile matrix_from_fm(const std::string& bytes, int& failed_line);

// The .npy form: a 3 x 3 array of float64 or float32, either byte order, C or Fortran order.
// form "numpy .npy, float64" (or float32); found, when not ok, a phrase after "found ".
MatrixFromFile matrix_from_npy(const std::string& bytes);

}  // namespace zembrok
