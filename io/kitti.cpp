/*
 * Reads KITTI calibration texts, from labelled rows to one record a camera, and makes from them
 * either the fundamental matrix of two cameras or a whole camera model. Parsing does the checking:
 * rotations, lenses and rectified projections are tried there, and later steps rely on it. A
 * camera may carry a recorded form (K, R, T), a rectified form (a 3 x 4 projection) or both, and
 * the caller's choice picks which is used. The matrix form at the end joins the steps, taking
 * camera numbers and the form from the image paths.
 */
#include "io/kitti.h"

#include <cmath>

#include "io/camera_text.h"
#include "io/text.h"

namespace zembrok {
namespace {

const char* const WHOSE = "a KITTI calibration whose ";

// Holds for one-digit k: 2 gives "02".
std::string two_digits(int k) {
    return std::string("0") + static_cast<char>('0' + k);
}

// A row of exactly n numbers, or none; false with error for a row of another length.
bool take_row(const std::vector<LabelledRow>& rows, const std::string& name, size_t n,
              const double*& values, std::string& error) {
    // An absent row is no error: the result is true with values null, so callers must test the
    // pointer before they read through it.
    values = nullptr;
    const LabelledRow* row = find_row(rows, name);
    if (!row) return true;
    if (!row->numeric || row->numbers.size() != n) {
        error = WHOSE + name + " (line " + std::to_string(row->line) + ") holds " +
                (row->numeric ? numbers_text(row->numbers.size()) : std::string("words")) +
                " where " + std::to_string(n) + " numbers were expected";
        return false;
    }
    // Points into rows, so it is valid while the caller's rows live unchanged.
    values = row->numbers.data();
    return true;
}

// Nine numbers, row by row.
Matrix3 matrix3(const double* v) {
    return Matrix3{{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}}};
}

// Twelve numbers, row by row: P[1][2] is v[6].
Matrix34 matrix34(const double* v) {
    Matrix34 P{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) P[r][c] = v[4 * r + c];
    return P;
}

// The test is written as a negation so that NaN, which fails every comparison, is refused as well.
// The bound also keeps the rounding and the cast to unsigned in range. Sizes are stored as
// decimals in the text: 1392.0 becomes 1392.
bool size_of(const double* v, uint64_t& w, uint64_t& h) {
    if (!(v[0] >= 0 && v[0] < 1e6 && v[1] >= 0 && v[1] < 1e6)) return false;
    w = static_cast<uint64_t>(std::lround(v[0]));
    h = static_cast<uint64_t>(std::lround(v[1]));
    return true;
}

// The last "image_" followed by digits, as a folder (or the whole name) of the path.
int last_image_folder(const std::string& path) {
    // Later folders win: "a/image_00/b/image_02/5.png" gives 2, and -1 means that no folder fits.
    int found = -1;
    for (size_t at = path.find("image_"); at != std::string::npos;
         at = path.find("image_", at + 1)) {
        // The name must start a path component, so "my_image_02" does not count.
        if (at > 0 && path[at - 1] != '/') continue;
        size_t i = at + 6;
        const size_t digits = i;
        while (i < path.size() && is_digit(path[i])) ++i;
        // One or two digits that end the component: "image_2" and "image_02" both give 2, while
        // "image_02.png" is passed over. The limit on digits also keeps std::stoi from
        // overflowing.
        if (i == digits || i - digits > 2 || (i < path.size() && path[i] != '/')) continue;
        const int n = std::stoi(path.substr(digits, i - digits));
        // A number past the last camera leaves an earlier find in place.
        if (n < KITTI_CAMERAS) found = n;
    }
    return found;
}

// Falls back to a lens without distortion when K and D make none together. Parsing has already
// refused such a pair, so a parsed camera takes the first way.
Lens recorded_lens(const KittiCamera& c) {
    Lens lens;
    if (!lens_from_opencv(c.K, c.D, lens)) lens_from_opencv(c.K, {}, lens);
    return lens;
}

// The row name as the user's file spells it, for messages: "P2" in an odometry file, "P_rect_02"
// in a raw one.
std::string name_of(const KittiCalibration& calib, const char* part, int k) {
    return calib.odometry ? std::string("P") + static_cast<char>('0' + k)
                          : std::string(part) + two_digits(k);
}

}  // namespace

// One row of twelve numbers is enough, whatever its label. A text that passes here may still be
// refused by parse_kitti_calibration, which then explains what the rows are.
bool looks_like_labelled_projections(const std::string& bytes) {
    std::vector<LabelledRow> rows;
    int bad_line = 0;
    if (!labelled_rows(bytes, ':', rows, bad_line)) return false;
    for (const LabelledRow& row : rows)
        if (row.numeric && row.numbers.size() == 12) return true;
    return false;
}

bool parse_kitti_calibration(const std::string& bytes, KittiCalibration& out, std::string& error) {
    std::vector<LabelledRow> rows;
    int bad_line = 0;
    if (!labelled_rows(bytes, ':', rows, bad_line)) {
        error = "a KITTI calibration whose line " + std::to_string(bad_line) +
                " is not a row \"NAME: numbers\"";
        return false;
    }
    // Filled aside and copied to out at the end, so that a refused text leaves out untouched.
    KittiCalibration calib;
    bool any = false;
    for (int k = 0; k < KITTI_CAMERAS; ++k) {
        KittiCamera& c = calib.cameras[k];
        const std::string xx = two_digits(k);
        const double *K, *R, *T, *S, *P, *SR, *P_odometry;
        // Each call sets its pointer to null or to the row's numbers; a row of the wrong length
        // ends the parse at once, before the pointers after it are set.
        if (!take_row(rows, "K_" + xx, 9, K, error) || !take_row(rows, "R_" + xx, 9, R, error) ||
            !take_row(rows, "T_" + xx, 3, T, error) || !take_row(rows, "S_" + xx, 2, S, error) ||
            !take_row(rows, "P_rect_" + xx, 12, P, error) ||
            !take_row(rows, "S_rect_" + xx, 2, SR, error) ||
            !take_row(rows, std::string("P") + static_cast<char>('0' + k), 12, P_odometry, error))
            return false;
        const LabelledRow* d = find_row(rows, "D_" + xx);
        // D is looked up by hand because two lengths are accepted, four or five coefficients,
        // where take_row knows one.
        if (d && (!d->numeric || (d->numbers.size() != 5 && d->numbers.size() != 4))) {
            error = WHOSE + std::string("D_") + xx + " holds " +
                    (d->numeric ? numbers_text(d->numbers.size()) : std::string("words")) +
                    " where 5 distortion coefficients were expected";
            return false;
        }
        // K marks a recorded camera and needs its pose, R and T. D and S are optional; without K,
        // the R, T, D and S rows are checked for length and otherwise ignored.
        if (K) {
            if (!R || !T) {
                error = WHOSE + std::string("camera ") + xx + " has K_" + xx + " without " +
                        (!R ? "R_" : "T_") + xx;
                return false;
            }
            c.recorded = true;
            c.K = matrix3(K);
            c.R = matrix3(R);
            c.T = {T[0], T[1], T[2]};
            if (d) c.D = d->numbers;
            std::string why;
            if (!check_rotation(c.R, why)) {
                error = WHOSE + std::string("R_") + xx + " is " + why;
                return false;
            }
            // The lens is made to test K and D and then dropped; recorded_lens makes it again when
            // it is needed.
            Lens lens;
            if (!lens_from_opencv(c.K, c.D, lens)) {
                error = WHOSE + std::string("K_") + xx + " and D_" + xx +
                        " make no camera (K must be [fx 0 cx; 0 fy cy; 0 0 1], fx, fy > 0)";
                return false;
            }
            if (S && !size_of(S, c.width, c.height)) {
                error = WHOSE + std::string("S_") + xx + " is no image size";
                return false;
            }
        }
        // Both rows would fill the same c.P, and nothing says which one should count.
        if (P && P_odometry) {
            error = WHOSE + std::string("camera ") + xx + " has both P_rect_" + xx + " and P" +
                    std::to_string(k);
            return false;
        }
        if (P || P_odometry) {
            c.rectified = true;
            c.P = matrix34(P ? P : P_odometry);
            // One P0-style row marks the whole calibration as odometry, which changes the names in
            // messages, the image names of the model and the choice of the rectified form.
            calib.odometry = calib.odometry || P_odometry;
            // Kr and t are dropped: the split is a check here, which lets kitti_model repeat it
            // without looking at its result.
            Matrix3 Kr;
            Vector3 t;
            if (!split_rectified_projection(c.P, Kr, t)) {
                error = WHOSE + (P ? "P_rect_" + xx : "P" + std::to_string(k)) +
                        " is not a rectified camera's projection K [I | t]";
                return false;
            }
            if (SR && !size_of(SR, c.rect_width, c.rect_height)) {
                error = WHOSE + std::string("S_rect_") + xx + " is no image size";
                return false;
            }
        }
        any = any || c.recorded || c.rectified;
    }
    // Reached by texts whose rows are well formed but carry none of the known labels, such as a
    // lone row "F: " with twelve numbers.
    if (!any) {
        error =
            "a text of labelled rows that is no KITTI calibration (no P0 .. P3, P_rect_xx or "
            "K_xx): rows of 12 numbers are 3 x 4 projections, not a fundamental matrix";
        return false;
    }
    out = calib;
    return true;
}

int kitti_camera_of_path(const std::string& path) {
    return last_image_folder(path);
}

// Gives 1 for rectified images, 0 for images as recorded and -1 when the path does not say.
int kitti_rectified_of_path(const std::string& path) {
    const size_t sync = path.rfind("_sync"), extract = path.rfind("_extract");
    if (sync == std::string::npos && extract == std::string::npos) return -1;
    if (extract == std::string::npos) return 1;
    if (sync == std::string::npos) return 0;
    // With both words in the path the later one decides, as it is nearer to the file:
    // "x_extract/y_sync/image_02" gives 1.
    return sync > extract ? 1 : 0;
}

// Checks both cameras first, then goes one of two ways: rectified cameras give F straight from
// their projections, recorded ones from K and the pose between them. Either way needs two
// different centres, so naming the same camera twice ends in an error.
bool kitti_fundamental(const KittiCalibration& calib, const KittiChoice& choice,
                       FundamentalMatrix& F, Lens& lens1, Lens& lens2, std::string& conversion,
                       std::string& error) {
    const int ks[2] = {choice.camera1, choice.camera2};
    for (int k : ks) {
        if (k < 0 || k >= KITTI_CAMERAS) {
            error = "a KITTI calibration, but no camera " + std::to_string(k) + " (0 to 3)";
            return false;
        }
        const KittiCamera& c = calib.cameras[k];
        // A camera may have one form and lack the other, so the test is on the form chosen.
        if (choice.rectified ? !c.rectified : !c.recorded) {
            error = std::string("a KITTI calibration without ") +
                    (choice.rectified ? name_of(calib, "P_rect_", k) : "K_" + two_digits(k)) +
                    " (camera " + std::to_string(k) + ", " +
                    (choice.rectified ? "rectified" : "as recorded") + ")";
            return false;
        }
    }
    const KittiCamera& a = calib.cameras[ks[0]];
    const KittiCamera& b = calib.cameras[ks[1]];
    if (choice.rectified) {
        if (!fundamental_from_projections(a.P, b.P, F)) {
            error = "a KITTI calibration whose " + name_of(calib, "P_rect_", ks[0]) + " and " +
                    name_of(calib, "P_rect_", ks[1]) + " share their centre: no F";
            return false;
        }
        // Rectified pictures have no distortion left to undo, so both lenses stay at their
        // default.
        lens1 = lens2 = Lens{};
        conversion = name_of(calib, "P_rect_", ks[0]) + " and " + name_of(calib, "P_rect_", ks[1]);
        return true;
    }
    Matrix3 R;
    Vector3 T;
    // Each camera's R and T are relative to one common frame; F needs the motion from camera a to
    // camera b.
    relative_pose(a.R, a.T, b.R, b.T, R, T);
    // Cameras with one centre have no translation between them, which makes F all zeros. The
    // negated comparison refuses NaN as well as zero.
    if (!fundamental_from_calibration(a.K, b.K, R, T, F) || !(largest_entry(F) > 0)) {
        error = "a KITTI calibration whose cameras " + two_digits(ks[0]) + " and " +
                two_digits(ks[1]) + " share their centre: no F";
        return false;
    }
    lens1 = recorded_lens(a);
    lens2 = recorded_lens(b);
    const auto parts = [](int k) {
        const std::string xx = two_digits(k);
        return "K_" + xx + ", D_" + xx + ", R_" + xx + ", T_" + xx;
    };
    conversion = parts(ks[0]) + " and " + parts(ks[1]);
    return true;
}

// Adds every camera that has the chosen form and skips the others, so a file with two of the
// cameras still makes a model. One camera that cannot be added fails the whole model, and out is
// written after all have been added.
bool kitti_model(const KittiCalibration& calib, bool rectified, CameraModel& out,
                 std::string& error) {
    ModelBuilder b;
    for (int k = 0; k < KITTI_CAMERAS; ++k) {
        const KittiCamera& c = calib.cameras[k];
        if (rectified ? !c.rectified : !c.recorded) continue;
        uint32_t camera;
        Pose pose;
        std::string why;
        bool made;
        if (rectified) {
            Matrix3 K;
            // The split gives the translation alone; pose.R keeps its default, as the projection
            // has the form K [I | t].
            split_rectified_projection(c.P, K, pose.t);
            made =
                add_opencv_camera(b, K, {}, false, 0.0, c.rect_width, c.rect_height, camera, why);
        } else {
            pose.R = c.R;
            pose.t = c.T;
            made = add_opencv_camera(b, c.K, c.D, false, 0.0, c.width, c.height, camera, why);
        }
        if (!made) {
            error = WHOSE + std::string("camera ") + two_digits(k) + " has " + why;
            return false;
        }
        // Images are named like the folders kitti_camera_of_path looks for: "image_2" for
        // odometry, "image_02" for raw data.
        add_model_image(b, calib.odometry ? "image_" + std::to_string(k) : "image_" + two_digits(k),
                        camera, pose);
    }
    if (b.model.images.empty()) {
        error = std::string("a KITTI calibration without ") +
                (rectified ? "rectified projections" : "recorded cameras (K_xx)");
        return false;
    }
    out = CameraModel{};
    out.form = calib.odometry ? "KITTI odometry calib.txt" : "KITTI raw calib_cam_to_cam.txt";
    out.convention = rectified ? "rectified projections P_rect_xx, pixel origin 0"
                               : "recorded cameras K_xx D_xx R_xx T_xx, pixel origin 0";
    if (calib.odometry) out.convention = "rectified projections P0 .. P3, pixel origin 0";
    finish_model(b, "the KITTI calibration", out.model);
    return true;
}

// The first function decides whether a text belongs here, the second reads it. A raw calibration
// with K_xx rows but no row of twelve numbers is not claimed.
const MatrixForm KITTI_MATRIX_FORM = {
    nullptr, false,
    [](const MatrixInput& input) {
        return !input.folder && looks_like_labelled_projections(input.bytes);
    },
    [](const MatrixInput& input) {
        // On each early return m.ok is not set and m.found holds the reason, written here or by
        // the function that failed.
        MatrixFromFile m;
        KittiCalibration calib;
        if (!parse_kitti_calibration(input.bytes, calib, m.found)) return m;
        m.form = calib.odometry ? "KITTI odometry calib.txt" : "KITTI raw calib_cam_to_cam.txt";
        KittiChoice choice;
        // The camera numbers come from the image paths alone, as the calibration lists all cameras
        // and does not say which two took the pictures.
        choice.camera1 = kitti_camera_of_path(input.image1_name);
        choice.camera2 = kitti_camera_of_path(input.image2_name);
        if (choice.camera1 < 0 || choice.camera2 < 0) {
            m.found = std::string(
                          "a KITTI calibration, but the image paths do not say which "
                          "cameras took them (folders ") +
                      (calib.odometry ? "image_0 .. image_3" : "image_00 .. image_03") + ")";
            return m;
        }
        const int said1 = kitti_rectified_of_path(input.image1_name);
        const int said2 = kitti_rectified_of_path(input.image2_name);
        // The first image's path decides, and the second is asked when the first says nothing.
        // With "_sync" in one and "_extract" in the other, the first wins.
        const int said = said1 >= 0 ? said1 : said2;
        // Silence (-1) counts as rectified; just "_extract" (0) selects the recorded cameras, and
        // an odometry file overrides even that.
        choice.rectified = calib.odometry || said != 0;
        std::string how = calib.odometry ? "rectified (odometry images)"
                          : said == 1    ? "rectified (\"_sync\" in the image paths)"
                          : said == 0    ? "as recorded (\"_extract\" in the image paths)"
                                         : "rectified (neither \"_sync\" nor \"_extract\" in "
                                           "the image paths)";
        if (!kitti_fundamental(calib, choice, m.F, m.lens1, m.lens2, m.conversion, m.found))
            return m;
        m.ok = true;
        // The choice was inferred from paths, so it is reported to let the user see a wrong guess.
        m.notes.push_back("note: KITTI cameras " + std::to_string(choice.camera1) + " and " +
                          std::to_string(choice.camera2) + " from the image paths, " + how);
        return m;
    }};

}  // namespace zembrok
