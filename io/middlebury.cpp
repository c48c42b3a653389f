/*
 * Turns the text of a calib.txt into the camera matrices and baseline of a rectified pair, and
 * from those into either F or a two-image model. parse_middlebury_calibration must succeed first:
 * middlebury_fundamental and middlebury_model take its result as given and do not check the ranges
 * again. Both place camera 1 through camera1_pose, so F and the model describe the same geometry.
 * MIDDLEBURY_MATRIX_FORM chains the steps: recognise, parse, compute F.
 */
#include "io/middlebury.h"

#include <cmath>
#include <cstdio>

#include "geometry/lens.h"
#include "io/camera_text.h"

namespace zembrok {
namespace {

// A plain pointer, so each message joins it to a std::string: two char pointers cannot be added.
const char* const WHOSE = "a Middlebury calib.txt whose ";

// Looks up one row by name and leaves in K the matrix rebuilt from the lens it describes. K is
// already overwritten when the lens check fails, so callers must drop it on false.
bool take_matrix(const std::vector<LabelledRow>& rows, const char* name, Matrix3& K,
                 std::string& error) {
    const LabelledRow* row = find_row(rows, name);
    if (!row) {
        error = std::string("a Middlebury calib.txt without ") + name;
        return false;
    }
    if (!row->numeric || row->numbers.size() != 9) {
        error = WHOSE + std::string(name) + " holds " +
                (row->numeric ? numbers_text(row->numbers.size()) : std::string("words")) +
                " where 9 numbers were expected";
        return false;
    }
    const std::vector<double>& v = row->numbers;
    K = Matrix3{{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}}};
    Lens lens;
    // Nine numbers alone are not enough: they must also form a lens, and one without skew, since
    // the pair is described by f, cx and cy.
    if (!lens_from_opencv(K, {}, lens) || lens.skew != 0) {
        error = WHOSE + std::string(name) + " is no camera matrix [f 0 cx; 0 f cy; 0 0 1]";
        return false;
    }
    K = lens_camera_matrix(lens);
    return true;
}

// An absent optional row counts as success and leaves v untouched, so the caller's initial value
// is the default. A row that is present but not a single number fails even when it is optional.
bool take_number(const std::vector<LabelledRow>& rows, const char* name, double& v, bool needed,
                 std::string& error) {
    const LabelledRow* row = find_row(rows, name);
    if (!row) {
        if (needed) error = std::string("a Middlebury calib.txt without ") + name;
        return !needed;
    }
    if (!row->numeric || row->numbers.size() != 1) {
        error = WHOSE + std::string(name) + " is not one number";
        return false;
    }
    v = row->numbers[0];
    return true;
}

Pose camera1_pose(const MiddleburyCalibration& c) {
    Pose p;
    // The pose maps camera 0's coordinates to camera 1's, hence the minus sign: with a baseline of
    // 193, a point at x = 200 lies at x = 7 for camera 1.
    p.t = {-c.baseline, 0, 0};
    return p;
}

}  // namespace

bool looks_like_middlebury(const std::string& bytes) {
    std::vector<LabelledRow> rows;
    int bad_line = 0;
    // A single line that is not a NAME=value row makes the answer false, so such a text is not
    // claimed by this form.
    return labelled_rows(bytes, '=', rows, bad_line) && find_row(rows, "cam0") &&
           find_row(rows, "cam1");
}

bool parse_middlebury_calibration(const std::string& bytes, MiddleburyCalibration& out,
                                  std::string& error) {
    std::vector<LabelledRow> rows;
    int bad_line = 0;
    if (!labelled_rows(bytes, '=', rows, bad_line)) {
        error = WHOSE + std::string("line ") + std::to_string(bad_line) +
                " is not a row \"NAME=value\"";
        return false;
    }
    MiddleburyCalibration c;
    double width = 0, height = 0;
    // The chain stops at the first failure, so error names the earliest bad row in this order.
    // Results go to the local c, and out stays unchanged on every false return.
    if (!take_matrix(rows, "cam0", c.K0, error) || !take_matrix(rows, "cam1", c.K1, error) ||
        !take_number(rows, "baseline", c.baseline, true, error) ||
        !take_number(rows, "doffs", c.doffs, false, error) ||
        !take_number(rows, "width", width, false, error) ||
        !take_number(rows, "height", height, false, error))
        return false;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // values.
    if (!(c.baseline > 0)) {
        error = WHOSE + std::string("baseline is not positive");
        return false;
    }
    // Bounding the sizes first keeps the rounding and the unsigned casts below in range. An absent
    // size is still 0 here and passes.
    if (!(width >= 0 && width < 1e6 && height >= 0 && height < 1e6)) {
        error = WHOSE + std::string("width or height is no image size");
        return false;
    }
    c.width = static_cast<uint64_t>(std::lround(width));
    c.height = static_cast<uint64_t>(std::lround(height));
    out = c;
    return true;
}

bool middlebury_fundamental(const MiddleburyCalibration& calib, FundamentalMatrix& F) {
    return fundamental_from_projections(projection(calib.K0, Pose{}),
                                        projection(calib.K1, camera1_pose(calib)), F);
}

bool middlebury_model(const MiddleburyCalibration& calib, CameraModel& out, std::string& error) {
    ModelBuilder b;
    uint32_t c0, c1;
    std::string why;
    // The origin is immaterial to a rectified pair (see the header); OpenCV's is taken.
    if (!add_opencv_camera(b, calib.K0, {}, false, 0.0, calib.width, calib.height, c0, why) ||
        !add_opencv_camera(b, calib.K1, {}, false, 0.0, calib.width, calib.height, c1, why)) {
        error = WHOSE + std::string("cameras make ") + why;
        return false;
    }
    add_model_image(b, "im0", c0, Pose{});
    add_model_image(b, "im1", c1, camera1_pose(calib));
    out = CameraModel{};
    out.form = "Middlebury calib.txt";
    out.convention = "rectified pair, cam1 at the baseline along x";
    const double expected = calib.K1[0][2] - calib.K0[0][2];
    // A difference of half a pixel is tolerated as rounding. With cx0 = 1000 and cx1 = 1100, doffs
    // = 100.4 passes silently, while 101 adds the note; the model is the same either way.
    if (std::fabs(calib.doffs - expected) > 0.5) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "note: the calibration's doffs %.6g is not cx1 - cx0 = %.6g; the camera "
                      "matrices are used",
                      calib.doffs, expected);
        out.notes.push_back(text);
    }
    finish_model(b, "the Middlebury calibration", out.model);
    return true;
}

const MatrixForm MIDDLEBURY_MATRIX_FORM = {
    nullptr, false,
    [](const MatrixInput& input) { return !input.folder && looks_like_middlebury(input.bytes); },
    [](const MatrixInput& input) {
        MatrixFromFile m;
        MiddleburyCalibration calib;
        // The parser writes its error phrase straight into m.found, and m.ok is set only after F
        // exists.
        if (!parse_middlebury_calibration(input.bytes, calib, m.found)) return m;
        if (!middlebury_fundamental(calib, m.F)) {
            m.found = "a Middlebury calib.txt whose cameras make no F";
            return m;
        }
        m.ok = true;
        m.form = "Middlebury calib.txt";
        m.conversion = "cam0, cam1, baseline: a rectified pair";
        return m;
    }};

}  // namespace zembrok
