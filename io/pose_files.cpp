/*
 * Turns pose and camera matrix files into a CameraModel. The bytes of a file first become a flat
 * list of numbers with a shape; the shape decides whether they can be a pose or a camera matrix,
 * and R and t, or K, are then copied out. The reader of a pair and the reader of a ScanNet scene
 * both gather PosedImage entries and hand them to posed_images_model, where the convention is
 * applied and cameras are shared. Errors grow on the way out: an inner function says what is
 * wrong, and its caller puts the file or image in front.
 */
#include "io/pose_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "io/camera_text.h"
#include "io/npy.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// The numbers of a matrix file: a .npy array (its shape checked by the caller) or text.
bool matrix_numbers(const std::string& bytes, const char* what, std::vector<double>& v,
                    std::vector<uint64_t>& shape, std::string& error) {
    // The format is told from the contents, not from the file's name.
    if (looks_like_npy(bytes)) {
        NpyArray array;
        if (!read_npy(bytes, 16, array, error)) return false;
        shape = array.header.shape;
        v = array.values;
        // A numpy array can hold nan or infinity as ordinary values, so they are refused here,
        // before they reach the geometry.
        for (double x : v)
            if (!std::isfinite(x)) {
                error = std::string("a numpy ") + what + " with entries that are not finite";
                return false;
            }
        return true;
    }
    std::vector<std::string_view> words;
    line_words(bytes, words, "[],;");
    // The count is tested first, so an overlong text is refused without converting its words; the
    // message below repeats the test to tell the two failures apart.
    if (words.size() > 16 || !words_to_numbers(words, v)) {
        error = std::string("a ") + what +
                (words.size() > 16 ? " of more than 16 numbers"
                                   : " with words that are not finite numbers (ScanNet writes "
                                     "-inf for frames without a pose)");
        return false;
    }
    // Text carries no rows or columns, so it is given as one dimension: twelve numbers become the
    // shape {12}, which is_matrix_shape accepts as 3 x 4 read row by row.
    shape = {v.size()};
    return true;
}

// One dimension says no more than the count, so the count is named; with more dimensions the shape
// itself is what the user has to correct.
std::string shape_text(const std::vector<uint64_t>& shape, size_t count) {
    return shape.size() == 1 ? numbers_text(count) : "shape " + npy_shape_text(shape);
}

// Accepts the flat form as well as the exact one: for 3 rows and 4 columns both {12} and {3, 4}
// pass, while {4, 3} fails although it has as many numbers.
bool is_matrix_shape(const std::vector<uint64_t>& shape, uint64_t rows, uint64_t cols) {
    return shape == std::vector<uint64_t>{rows * cols} ||
           shape == std::vector<uint64_t>{rows, cols};
}

std::string scene_name(const std::string& scene) {
    return printable(scene);
}

}  // namespace

std::string convention_text(const PoseConvention& c) {
    char origin[32];
    std::snprintf(origin, sizeof origin, "%g", c.origin);
    return std::string(direction_name(c.direction)) + ", " + axes_name(c.axes) + ", pixel origin " +
           origin;
}

// R and t are written after all checks have passed, so a refused file leaves them as they were.
bool parse_pose_matrix(const std::string& bytes, Matrix3& R, Vector3& t, std::string& error) {
    std::vector<double> v;
    std::vector<uint64_t> shape;
    if (!matrix_numbers(bytes, "pose", v, shape, error)) return false;
    const bool full = is_matrix_shape(shape, 4, 4), short_form = is_matrix_shape(shape, 3, 4);
    if (!full && !short_form) {
        error = "a pose of " + shape_text(shape, v.size()) +
                " where 12 (3 x 4) or 16 (4 x 4) were expected";
        return false;
    }
    // The last row is compared within 1e-6, since written decimals may be slightly rounded. The
    // test on full comes first because a 3 x 4 pose has no v[12] to v[15].
    if (full && (std::fabs(v[12]) > 1e-6 || std::fabs(v[13]) > 1e-6 || std::fabs(v[14]) > 1e-6 ||
                 std::fabs(v[15] - 1) > 1e-6)) {
        error = "a 4 x 4 pose whose last row is not 0 0 0 1";
        return false;
    }
    // Both forms have four numbers a row, so one index serves them: row 1 of R is v[4] to v[6],
    // and t[1] is v[7].
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R[r][c] = v[4 * r + c];
        t[r] = v[4 * r + 3];
    }
    return true;
}

bool parse_camera_matrix(const std::string& bytes, Matrix3& K, std::string& error) {
    std::vector<double> v;
    std::vector<uint64_t> shape;
    if (!matrix_numbers(bytes, "camera matrix", v, shape, error)) return false;
    const bool full = is_matrix_shape(shape, 4, 4);
    if (!full && !is_matrix_shape(shape, 3, 3)) {
        error = "a camera matrix of " + shape_text(shape, v.size()) +
                " where 9 (3 x 3) or 16 (4 x 4) were expected";
        return false;
    }
    // The step between rows is that of the file, not of K: K[1][2] is v[6] in a 4 x 4 file and
    // v[5] in a 3 x 3 one. The fourth row and column are not looked at.
    const int stride = full ? 4 : 3;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) K[r][c] = v[stride * r + c];
    return true;
}

// Works through the images in order and assigns out at the end, so an error on any image leaves
// out unchanged.
bool posed_images_model(const std::vector<PosedImage>& images, const PoseConvention& convention,
                        const std::string& form, CameraModel& out, std::string& error) {
    ModelBuilder b;
    std::map<std::vector<double>, uint32_t> cameras;
    for (const PosedImage& image : images) {
        Pose pose;
        std::string why;
        if (!pose_from(image.R, image.t, convention.direction, convention.axes, pose, why)) {
            error = "a pose of image " + quoted_name(image.name) + " whose rotation is " + why;
            return false;
        }
        // The key is the nine numbers of K followed by width and height, compared exactly: a K
        // that differs in its last digit gets a camera of its own.
        std::vector<double> key(image.K[0].begin(), image.K[0].end());
        key.insert(key.end(), image.K[1].begin(), image.K[1].end());
        key.insert(key.end(), image.K[2].begin(), image.K[2].end());
        key.push_back(static_cast<double>(image.width));
        key.push_back(static_cast<double>(image.height));
        auto found = cameras.find(key);
        uint32_t camera;
        if (found != cameras.end()) {
            camera = found->second;
        } else {
            if (!add_opencv_camera(b, image.K, {}, false, convention.origin, image.width,
                                   image.height, camera, why)) {
                error = "a camera matrix of image " + quoted_name(image.name) + " with " + why;
                return false;
            }
            cameras.emplace(key, camera);
        }
        add_model_image(b, image.name, camera, pose);
    }
    out = CameraModel{};
    out.form = form;
    out.convention = convention_text(convention);
    finish_model(b, form, out.model);
    return true;
}

bool read_pose_pair(const std::string& image1, const std::string& pose1, const std::string& image2,
                    const std::string& pose2, const std::string& K1, const std::string& K2,
                    const PoseConvention& convention, CameraModel& out, std::string& error) {
    std::vector<PosedImage> images(2);
    const std::string* names[2] = {&image1, &image2};
    const std::string* poses[2] = {&pose1, &pose2};
    // With K2 empty the first matrix file is read for both images; the equal K then leads to one
    // shared camera, as width and height stay 0 in both.
    const std::string* Ks[2] = {&K1, K2.empty() ? &K1 : &K2};
    for (int k = 0; k < 2; ++k) {
        std::string bytes, why;
        images[k].name = *names[k];
        if (!read_camera_file(*poses[k], MAX_POSE_FILE_BYTES, bytes, why) ||
            !parse_pose_matrix(bytes, images[k].R, images[k].t, why)) {
            error = "in the pose file " + quoted_name(*poses[k]) + " " + why;
            return false;
        }
        if (!read_camera_file(*Ks[k], MAX_POSE_FILE_BYTES, bytes, why) ||
            !parse_camera_matrix(bytes, images[k].K, why)) {
            error = "in the camera matrix file " + quoted_name(*Ks[k]) + " " + why;
            return false;
        }
    }
    return posed_images_model(images, convention, "poses", out, error);
}

// The picture itself is not looked for, just the folders around it. The calls with ec do not
// throw, so a folder that cannot be examined counts as absent.
bool scannet_scene_of(const std::string& image_path, std::string& scene) {
    namespace fs = std::filesystem;
    const fs::path image(image_path);
    const fs::path folder = image.parent_path();
    if (folder.filename() != "color") return false;
    const fs::path top = folder.parent_path();
    std::error_code ec;
    if (!fs::is_directory(top / "pose", ec) ||
        !fs::is_regular_file(top / "intrinsic" / "intrinsic_color.txt", ec))
        return false;
    // For "color/5.jpg" the parent of the folder is empty; "." keeps paths built as scene +
    // "/pose" from starting at the root.
    scene = top.empty() ? "." : top.string();
    return true;
}

bool read_scannet_scene(const std::string& scene, CameraModel& out, std::string& error,
                        const PoseConvention& convention) {
    namespace fs = std::filesystem;
    const std::string whose = "a ScanNet scene " + scene_name(scene) + " whose ";
    std::string bytes, why;
    Matrix3 K{};
    const std::string intrinsic = scene + "/intrinsic/intrinsic_color.txt";
    if (!read_camera_file(intrinsic, MAX_POSE_FILE_BYTES, bytes, why) ||
        !parse_camera_matrix(bytes, K, why)) {
        error = whose + "intrinsic/intrinsic_color.txt holds " + why;
        return false;
    }
    // Frames in number order: N.txt, N from 0.
    std::vector<std::pair<uint64_t, std::string>> frames;
    std::error_code ec;
    fs::directory_iterator it(scene + "/pose", ec), end;
    if (ec) {
        error = whose + "pose folder cannot be read (" + ec.message() + ")";
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        uint64_t n;
        // At least five characters leave one or more before ".txt": "12.txt" gives 12, while
        // ".txt" and names whose stem is not a count are passed over and do not add to the limit
        // below.
        if (name.size() < 5 || name.substr(name.size() - 4) != ".txt" ||
            !parse_count(std::string_view(name).substr(0, name.size() - 4), UINT64_MAX, n))
            continue;
        if (frames.size() >= MAX_POSE_FOLDER_FILES) {
            error = whose + "pose folder holds more than " + std::to_string(MAX_POSE_FOLDER_FILES) +
                    " poses";
            return false;
        }
        frames.emplace_back(n, it->path().string());
    }
    // A directory is listed in no particular order. Sorting by the number puts frame 2 before
    // frame 10, which sorting by name would not.
    std::sort(frames.begin(), frames.end());
    // The colour pictures all have one size: the first found of the first few gives it.
    uint64_t width = 0, height = 0;
    // Stopping after eight frames bounds the search when a scene has been copied without its
    // pictures.
    for (size_t k = 0; k < frames.size() && k < 8; ++k)
        if (probe_image_size(scene + "/color/" + std::to_string(frames[k].first) + ".jpg", width,
                             height))
            break;
    std::vector<PosedImage> images;
    size_t lost = 0;
    for (const auto& frame : frames) {
        PosedImage image;
        image.name = "color/" + std::to_string(frame.first) + ".jpg";
        image.K = K;
        image.width = width;
        image.height = height;
        if (!read_camera_file(frame.second, MAX_POSE_FILE_BYTES, bytes, why)) {
            error = whose + "pose/" + std::to_string(frame.first) + ".txt is " + why;
            return false;
        }
        // Has to come before parse_pose_matrix, which refuses numbers that are not finite and
        // would make one lost frame fail the whole scene.
        if (bytes.find("inf") != std::string::npos) {
            ++lost;
            continue;
        }
        if (!parse_pose_matrix(bytes, image.R, image.t, why)) {
            error = whose + "pose/" + std::to_string(frame.first) + ".txt holds " + why;
            return false;
        }
        images.push_back(std::move(image));
    }
    // Reached both when no file name fitted and when each frame was a lost one.
    if (images.empty()) {
        error = whose + "pose folder holds no pose";
        return false;
    }
    // This call replaces the whole of out, so the folder and the note must be set after it. With
    // 100 pose files, 3 of them "-inf", the model has 97 images and the note says 3.
    if (!posed_images_model(images, convention, "ScanNet", out, error)) return false;
    out.model.folder = scene;
    if (lost > 0)
        out.notes.push_back("note: " + std::to_string(lost) + " frames of " + scene_name(scene) +
                            " have no pose (-inf) and are left out");
    return true;
}

}  // namespace zembrok
