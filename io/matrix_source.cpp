#include "io/matrix_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "geometry/two_view.h"
#include "io/colmap.h"
#include "io/fmatrix.h"
#include "io/matrix_text.h"
#include "io/npy.h"
#include "io/printable.h"
#include "io/text_file.h"

namespace zembrok {
namespace {

const char* const FORMS =
    "zembrok reads .fm files, plain text with nine numbers, numpy .npy, OpenCV YAML/XML/JSON "
    "(F, or E or R and T with both camera matrices) and COLMAP model folders";

// Reads at most limit bytes; false with the reason when the file cannot be opened or read.
bool read_at_most(const std::string& path, size_t limit, std::string& bytes, std::string& reason) {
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

}  // namespace

MatrixFromFile matrix_from_fm(const std::string& bytes, int& failed_line) {
    MatrixFromFile result;
    result.form = ".fm";
    FundamentalMatrix F{};
    if (read_fundamental_matrix_text(bytes, F, failed_line) == 0) {
        result.ok = true;
        result.F = F;
    }
    return result;
}

MatrixFromFile matrix_from_npy(const std::string& bytes) {
    MatrixFromFile result;
    NpyHeader h;
    std::string error;
    if (!parse_npy_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), h,
                          error)) {
        result.found = error;
        return result;
    }
    const bool square = h.shape.size() == 2 && h.shape[0] == 3 && h.shape[1] == 3;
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

MatrixReading read_matrix_source(const std::string& path, const std::string& image1_name,
                                 const std::string& image2_name) {
    MatrixReading reading;
    const std::string name = printable(path);
    const auto fail = [&](int line, const std::string& reason) {
        reading = MatrixReading{};
        reading.message = "Error: Reading fundamental matrix line " + std::to_string(line) +
                          " of " + name + ": " + reason + "; " + FORMS +
                          "; the images are shown without epipolar lines";
        return reading;
    };
    const auto succeed = [&](const MatrixFromFile& m) {
        if (!all_finite(m.F)) return fail(1, "found a matrix with entries that are not finite");
        reading.ok = true;
        reading.F = m.F;
        const std::string how = m.conversion.empty() ? m.form : m.form + ": " + m.conversion;
        reading.message = "matrix: F from " + name + " (" + how + ")";
        reading.notes = m.notes;
        reading.pose = m.pose;
        return reading;
    };

    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        const MatrixFromFile m = matrix_from_colmap(path, image1_name, image2_name);
        return m.ok ? succeed(m) : fail(1, "found " + m.found);
    }

    std::string bytes;
    std::string reason;
    if (!read_at_most(path, MAX_MATRIX_FILE_BYTES + 1, bytes, reason)) return fail(1, reason);
    const bool too_large = bytes.size() > MAX_MATRIX_FILE_BYTES;

    int failed_line = 1;
    MatrixFromFile fm;
    if (!too_large) {
        fm = matrix_from_fm(bytes, failed_line);
    } else {
        // Only whole lines: the .fm rows then read as they do from the whole file.
        const size_t feed = bytes.rfind('\n', MAX_MATRIX_FILE_BYTES - 1);
        fm = matrix_from_fm(feed == std::string::npos ? std::string() : bytes.substr(0, feed + 1),
                            failed_line);
    }
    if (fm.ok) return succeed(fm);
    if (too_large) return fail(failed_line, "the file is larger than 16 MiB");
    if (bytes.empty()) return fail(failed_line, "the file is empty");

    MatrixFromFile m;
    if (looks_like_npy(bytes))
        m = matrix_from_npy(bytes);
    else if (looks_like_filestorage(bytes))
        m = matrix_from_filestorage(bytes, path);
    else
        m = matrix_from_text(bytes, path);
    return m.ok ? succeed(m) : fail(failed_line, "found " + m.found);
}

}  // namespace zembrok
