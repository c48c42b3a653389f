/*
 * Turns one path into a fundamental matrix by trying a table of readers, and words the single
 * message line that reports the outcome. The input is gathered once, as a folder flag or a bounded
 * block of bytes, and every reader works on that same input. Tentative readers run first and may
 * fail without ending the search; after them one deciding reader has the last word. The readers
 * for .fm text and .npy arrays are defined here too. A successful reading can then be passed, with
 * the image sizes, to two helpers that produce lines about lenses and implausible cameras.
 */
#include "io/matrix_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "geometry/two_view.h"
#include "io/colmap.h"
#include "io/colmap_cameras.h"
#include "io/filestorage.h"
#include "io/fmatrix.h"
#include "io/kitti.h"
#include "io/matrix_text.h"
#include "io/middlebury.h"
#include "io/npy.h"
#include "io/text_file.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// In the order the error line lists them; a new form is one entry here, defined beside its
// reader.
const MatrixForm* const MATRIX_FORMS[] = {&FM_MATRIX_FORM,
                                          &TEXT_MATRIX_FORM,
                                          &NPY_MATRIX_FORM,
                                          &KITTI_MATRIX_FORM,
                                          &MIDDLEBURY_MATRIX_FORM,
                                          &FILESTORAGE_MATRIX_FORM,
                                          &STEREO_FOLDER_MATRIX_FORM,
                                          &COLMAP_MATRIX_FORM};

// "zembrok reads .fm files, plain text with nine numbers, ... and COLMAP model folders".
std::string forms_read() {
    // Entries with a null name are dropped before the separators are chosen, so the " and " falls
    // before the last listed name: three names give "a, b and c", a single one stands alone.
    std::vector<const char*> names;
    for (const MatrixForm* form : MATRIX_FORMS)
        if (form->name) names.push_back(form->name);
    std::string text = "zembrok reads ";
    const size_t n = names.size();
    for (size_t i = 0; i < n; ++i)
        text += std::string(i == 0 ? "" : i + 1 == n ? " and " : ", ") + names[i];
    return text;
}

// The form that decides an input no tentative form read.
const MatrixForm& deciding_form(const MatrixInput& input) {
    // The entry without a recognises function is only remembered, so its place in the table does
    // not keep later entries from being asked. The table must hold one such entry that is not
    // tentative, because rest is dereferenced when nothing else matches.
    const MatrixForm* rest = nullptr;
    for (const MatrixForm* form : MATRIX_FORMS) {
        if (form->tentative) continue;
        if (!form->recognises) {
            rest = form;
            continue;
        }
        if (form->recognises(input)) return *form;
    }
    return *rest;
}

}  // namespace

bool read_file_at_most(const std::string& path, size_t limit, std::string& bytes,
                       std::string& reason) {
    // Cleared before the open, so a file that cannot be opened leaves no earlier contents behind.
    bytes.clear();
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reason = std::string("the file cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    int error = 0;
    read_up_to(file.get(), bytes, limit, error, size_t{64} << 10);
    if (error != 0) {
        reason = std::string("the file cannot be read (") + std::strerror(error) + ")";
        return false;
    }
    return true;
}

// F is copied into the result only on success; after a failure result.F stays zero and the line
// number goes out both in the result and through failed_line.
MatrixFromFile matrix_from_fm(const std::string& bytes, int& failed_line) {
    MatrixFromFile result;
    result.form = ".fm";
    FundamentalMatrix F{};
    if (read_fundamental_matrix_text(bytes, F, failed_line) == 0) {
        result.ok = true;
        result.F = F;
    } else {
        result.failed_line = failed_line;
    }
    return result;
}

const MatrixForm FM_MATRIX_FORM = {
    ".fm files", true, [](const MatrixInput& input) { return !input.folder; },
    [](const MatrixInput& input) {
        int failed_line = 1;
        if (input.bytes.size() <= MAX_MATRIX_FILE_BYTES)
            return matrix_from_fm(input.bytes, failed_line);
        // Only whole lines: the .fm rows then read as they do from the whole file.
        const size_t feed = input.bytes.rfind('\n', MAX_MATRIX_FILE_BYTES - 1);
        // A row cut in the middle could still parse as a different number, 0.125 as 0.1 for
        // instance, hence the cut after a line feed. The search starts at the last permitted byte,
        // so feed + 1 never exceeds the limit. With no line feed in that range the reader gets
        // empty text.
        return matrix_from_fm(
            feed == std::string::npos ? std::string() : input.bytes.substr(0, feed + 1),
            failed_line);
    }};

MatrixFromFile matrix_from_npy(const std::string& bytes) {
    MatrixFromFile result;
    NpyHeader h;
    std::string error;
    // The header is judged before any value is decoded, so a wrong shape or type can be named in
    // the error.
    if (!parse_npy_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), h,
                          error)) {
        result.found = error;
        return result;
    }
    const bool square = h.shape.size() == 2 && h.shape[0] == 3 && h.shape[1] == 3;
    // The size test keeps out half precision, which is also of kind 'f' but has 2 bytes an item.
    const bool float_type = h.numeric && h.kind == 'f' && h.item_bytes >= 4;
    if (!square || !float_type) {
        result.found = "a numpy array of shape " + npy_shape_text(h.shape) + " and type " +
                       printable(h.descr) +
                       " where a 3 x 3 array of float64 or float32 was expected";
        return result;
    }
    NpyArray array;
    if (!read_npy(bytes, 9, array, error)) {
        result.found = error;
        return result;
    }
    for (int k = 0; k < 9; ++k) {
        // k counts row by row, and the message counts from 1: k = 5 is row 2, column 3. Entries
        // before the bad one are already in result.F, so a caller must look at ok first.
        if (!std::isfinite(array.values[k])) {
            result.found = "a numpy 3 x 3 array whose entry in row " + std::to_string(k / 3 + 1) +
                           ", column " + std::to_string(k % 3 + 1) + " is not a finite number";
            return result;
        }
        result.F[k / 3][k % 3] = array.values[k];
    }
    result.ok = true;
    result.form = h.item_bytes == 8 ? "numpy .npy, float64" : "numpy .npy, float32";
    return result;
}

const MatrixForm NPY_MATRIX_FORM = {
    "numpy .npy", false,
    [](const MatrixInput& input) { return !input.folder && looks_like_npy(input.bytes); },
    [](const MatrixInput& input) { return matrix_from_npy(input.bytes); }};

MatrixReading read_matrix_source(const std::string& path, const std::string& image1_name,
                                 const std::string& image2_name, const MatrixOptions& options) {
    MatrixReading reading;
    const std::string name = printable(path);
    // Starts from a fresh reading, so no field set earlier survives into a failure.
    const auto fail = [&](int line, const std::string& reason) {
        reading = MatrixReading{};
        reading.message = "Error: Reading fundamental matrix line " + std::to_string(line) +
                          " of " + name + ": " + reason + "; " + forms_read() +
                          "; the images are shown without epipolar lines";
        return reading;
    };
    // The last gate for every form: even a reader that reports ok is refused here if an entry of F
    // is infinite or NaN. A form "OpenCV YAML" with conversion "F" is reported as "(OpenCV YAML:
    // F)".
    const auto succeed = [&](const MatrixFromFile& m) {
        if (!all_finite(m.F)) return fail(1, "found a matrix with entries that are not finite");
        reading.ok = true;
        reading.F = m.F;
        const std::string how = m.conversion.empty() ? m.form : m.form + ": " + m.conversion;
        reading.message = "matrix: F from " + name + " (" + how + ")";
        reading.notes = m.notes;
        reading.pose = m.pose;
        reading.cameras = m.cameras;
        reading.lens1 = m.lens1;
        reading.lens2 = m.lens2;
        return reading;
    };

    MatrixInput input;
    input.path = path;
    input.image1_name = image1_name;
    input.image2_name = image2_name;
    input.options = options;
    // The error_code overload does not throw: a path that does not exist counts as no folder, and
    // the open below then supplies the reason.
    std::error_code ec;
    input.folder = std::filesystem::is_directory(path, ec);
    std::string reason;
    if (!input.folder && !read_file_at_most(path, MAX_MATRIX_FILE_BYTES + 1, input.bytes, reason))
        return fail(1, reason);

    // Stays 1 unless a tentative form fails; if several fail, the last one's line is kept.
    int failed_line = 1;
    for (const MatrixForm* form : MATRIX_FORMS) {
        if (!form->tentative || !form->recognises(input)) continue;
        const MatrixFromFile m = form->read(input);
        if (m.ok) return succeed(m);
        failed_line = m.failed_line;
    }
    // The size and emptiness checks come after the tentative forms, so a large file whose leading
    // rows are a valid .fm matrix is still accepted. A file of exactly the limit passes, since one
    // byte more was requested to detect a larger one.
    if (!input.folder) {
        if (input.bytes.size() > MAX_MATRIX_FILE_BYTES)
            return fail(failed_line, "the file is larger than 16 MiB");
        if (input.bytes.empty()) return fail(failed_line, "the file is empty");
    }
    // The deciding form supplies the reason, but the line number remains the tentative reading's.
    const MatrixFromFile m = deciding_form(input).read(input);
    return m.ok ? succeed(m) : fail(failed_line, "found " + m.found);
}

std::vector<std::string> lens_lines(const MatrixReading& reading, int32_t width1, int32_t height1,
                                    int32_t width2, int32_t height2) {
    std::vector<std::string> lines;
    if (!reading.ok) return lines;
    if (!lens_is_identity(reading.lens1))
        lines.push_back(lens_summary_line(1, reading.lens1, width1, height1));
    if (!lens_is_identity(reading.lens2))
        lines.push_back(lens_summary_line(2, reading.lens2, width2, height2));
    return lines;
}

std::vector<std::string> camera_lines(const MatrixReading& reading, int32_t width1, int32_t height1,
                                      int32_t width2, int32_t height2) {
    std::vector<std::string> lines;
    const FileCameras& cameras = reading.cameras;
    if (!reading.ok || !cameras.known) return lines;
    const int32_t sizes[2][2] = {{width1, height1}, {width2, height2}};
    for (int k = 0; k < 2; ++k) {
        const double w = sizes[k][0], h = sizes[k][1];
        // Without a positive size there is no diagonal to divide by; the other image is still
        // checked.
        if (!(w > 0 && h > 0)) continue;
        const Matrix3& K = cameras.K[k];
        const double diagonal = std::hypot(w, h);
        char text[300];
        const double focals[2] = {K[0][0], K[1][1]};
        // Equal focal lengths give one line without "fx = " or "fy = "; otherwise each axis is
        // judged and reported separately.
        const bool one_focal = focals[0] == focals[1];
        for (int axis = 0; axis < (one_focal ? 1 : 2); ++axis) {
            // A 4000 x 3000 image has a diagonal of 5000 px, so a focal length of 4000 px gives
            // 0.8. A NaN ratio fails both comparisons below and is therefore reported.
            const double ratio = focals[axis] / diagonal;
            if (ratio >= LEAST_FOCAL_PER_DIAGONAL && ratio <= MOST_FOCAL_PER_DIAGONAL) continue;
            std::snprintf(text, sizeof text,
                          " has the focal length %s%.6g px, %.3g times the diagonal of image %d "
                          "(%.0f px); real cameras lie between %g and %g times",
                          one_focal   ? ""
                          : axis == 0 ? "fx = "
                                      : "fy = ",
                          focals[axis], ratio, k + 1, diagonal, LEAST_FOCAL_PER_DIAGONAL,
                          MOST_FOCAL_PER_DIAGONAL);
            lines.push_back(cameras.who[k] + text);
        }
        // Pixel (0, 0) is the centre of the top-left pixel.
        const double off = std::hypot(K[0][2] - (w - 1) / 2, K[1][2] - (h - 1) / 2);
        if (off <= diagonal) continue;
        std::snprintf(text, sizeof text,
                      " has its principal point (%.6g, %.6g) %.3g px from the centre of image %d, "
                      "farther than its diagonal (%.0f px): real cameras have it near the centre",
                      K[0][2], K[1][2], off, k + 1, diagonal);
        lines.push_back(cameras.who[k] + text);
    }
    return lines;
}

}  // namespace zembrok
