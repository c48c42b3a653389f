/*
 * Reads the frames of a transforms.json into a camera model, one image and one pose per frame,
 * with equal cameras shared. parse_transforms reads the top-level intrinsics once through take,
 * then for each frame lays the frame's own values over a copy, converts its matrix and asks
 * camera_of for a camera index. The ModelBuilder and the map of known cameras live for one parse
 * and belong together, because the map holds indices into that builder. The first failure ends the
 * parse and leaves the output model as it was.
 */
#include "io/nerf_transforms.h"

#include <cmath>
#include <filesystem>
#include <map>

#include "io/camera_text.h"
#include "io/json_text.h"

namespace zembrok {
namespace {

const char* const WHOSE = "a transforms.json whose ";

// The intrinsics a frame sees: the top level's, then its own.
struct Intrinsics {
    // NAN marks a missing cx or cy, because 0 is a possible principal point. A missing w or h
    // stays 0, which is no usable size, and the focal lengths and angles carry flags instead.
    double fl_x = 0, fl_y = 0, cx = NAN, cy = NAN, w = 0, h = 0, angle_x = 0, angle_y = 0;
    bool has_fl_x = false, has_fl_y = false, has_angle_x = false, has_angle_y = false;
    std::string model;  // camera_model, "" for none
    double k[4] = {0, 0, 0, 0}, p[2] = {0, 0};
    bool distorted = false;  // a k or p given
};

// Overwrites just the values found in o, so calling it on the top level and then on a frame merges
// the two. With k1 and k2 shared and k1 alone in the frame, the frame's k1 joins the shared k2. A
// k or p given as 0 still sets distorted.
bool take(const nlohmann::json& o, Intrinsics& in, std::string& error) {
    double v;
    if (json_number(o, "fl_x", v)) in.fl_x = v, in.has_fl_x = true;
    if (json_number(o, "fl_y", v)) in.fl_y = v, in.has_fl_y = true;
    if (json_number(o, "cx", v)) in.cx = v;
    if (json_number(o, "cy", v)) in.cy = v;
    if (json_number(o, "w", v)) in.w = v;
    if (json_number(o, "h", v)) in.h = v;
    if (json_number(o, "camera_angle_x", v)) in.angle_x = v, in.has_angle_x = true;
    if (json_number(o, "camera_angle_y", v)) in.angle_y = v, in.has_angle_y = true;
    const char* ks[4] = {"k1", "k2", "k3", "k4"};
    for (int i = 0; i < 4; ++i)
        if (json_number(o, ks[i], v)) in.k[i] = v, in.distorted = true;
    if (json_number(o, "p1", v)) in.p[0] = v, in.distorted = true;
    if (json_number(o, "p2", v)) in.p[1] = v, in.distorted = true;
    const auto model = o.find("camera_model");
    if (model != o.end()) {
        if (!model->is_string()) {
            error = "camera_model is not a name";
            return false;
        }
        in.model = model->get<std::string>();
    }
    return true;
}

// Splits the matrix into its left 3 x 3 block R and its last column t, still in the file's own
// convention; pose_from converts them later. Three rows are accepted as well, for files that leave
// out the constant last row.
bool matrix_of(const nlohmann::json& m, Matrix3& R, Vector3& t, std::string& why) {
    if (!m.is_array() || (m.size() != 4 && m.size() != 3)) {
        why = "a transform_matrix that is not 4 x 4";
        return false;
    }
    double v[4][4];
    for (size_t r = 0; r < m.size(); ++r) {
        if (!m[r].is_array() || m[r].size() != 4) {
            why = "a transform_matrix that is not 4 x 4";
            return false;
        }
        for (size_t c = 0; c < 4; ++c) {
            if (!m[r][c].is_number() || !std::isfinite(m[r][c].get<double>())) {
                why = "a transform_matrix with an entry that is not a finite number";
                return false;
            }
            v[r][c] = m[r][c].get<double>();
        }
    }
    // With three rows v[3] was never filled, so the size test must come first. The tolerance lets
    // through a last row that is slightly off from rounding.
    if (m.size() == 4 && (std::fabs(v[3][0]) > 1e-6 || std::fabs(v[3][1]) > 1e-6 ||
                          std::fabs(v[3][2]) > 1e-6 || std::fabs(v[3][3] - 1) > 1e-6)) {
        why = "a transform_matrix whose last row is not 0 0 0 1";
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R[r][c] = v[r][c];
        t[r] = v[r][3];
    }
    return true;
}

// The camera of a frame's intrinsics; why when it makes none.
bool camera_of(const Intrinsics& in, const std::string& image_path, double origin, ModelBuilder& b,
               std::map<std::vector<double>, uint32_t>& cameras, uint32_t& camera,
               std::string& why) {
    double w = in.w, h = in.h;
    // The picture is consulted when either side is missing, and then supplies both, replacing one
    // that was stated. If it cannot be probed, the stated values remain and the checks below
    // decide whether the size was needed. An empty path means no look at the disk.
    if (!(w > 0 && h > 0) && !image_path.empty()) {
        uint64_t pw, ph;
        std::error_code ec;
        std::string path = image_path;
        if (!std::filesystem::is_regular_file(path, ec) &&
            std::filesystem::is_regular_file(path + ".png", ec))
            path += ".png";  // the synthetic scenes name their frames without the extension
        if (probe_image_size(path, pw, ph))
            w = static_cast<double>(pw), h = static_cast<double>(ph);
    }
    // A stated focal length takes precedence over an angle, and one stated focal length serves for
    // both axes unless camera_angle_y gives the other. The size is needed here only when a focal
    // length must come from an angle.
    double fx = in.fl_x, fy = in.fl_y;
    if (!in.has_fl_x && in.has_fl_y) fx = fy;
    if (!in.has_fl_x && !in.has_fl_y) {
        if (!in.has_angle_x && !in.has_angle_y) {
            why = "no focal length (fl_x, fl_y or camera_angle_x)";
            return false;
        }
        if (!(w > 0 && h > 0)) {
            why =
                "camera_angle_x but no image size (w, h) to make a focal length of, and no "
                "picture found to take it from";
            return false;
        }
        // Half the image side over the tangent of half the angle: w = 800 and camera_angle_x =
        // 1.5708 give 400 / tan(0.7854), about 400. Without camera_angle_y, fy takes the same
        // value, which means square pixels.
        fx = in.has_angle_x ? 0.5 * w / std::tan(0.5 * in.angle_x)
                            : 0.5 * h / std::tan(0.5 * in.angle_y);
        fy = in.has_angle_y ? 0.5 * h / std::tan(0.5 * in.angle_y) : fx;
    }
    // fy first copies fx, then gives way to the vertical angle if the height is known: fl_x = 500,
    // h = 600 and camera_angle_y = 1.5708 make fy about 300.
    if (!in.has_fl_y && in.has_fl_x) fy = fx;
    if (in.has_fl_x && !in.has_fl_y && in.has_angle_y && h > 0)
        fy = 0.5 * h / std::tan(0.5 * in.angle_y);
    double cx = in.cx, cy = in.cy;
    // Each coordinate is tested on its own below, so a stated cx is kept when cy alone is missing.
    if (std::isnan(cx) || std::isnan(cy)) {
        if (!(w > 0 && h > 0)) {
            why = "no principal point (cx, cy) and no image size (w, h) to centre one in";
            return false;
        }
        // Centred: w / 2 in the frame of pixel centres at i + 0.5.
        if (std::isnan(cx)) cx = 0.5 * w;
        if (std::isnan(cy)) cy = 0.5 * h;
    }
    std::vector<double> coefficients;
    bool fisheye = false;
    if (in.model == "OPENCV_FISHEYE") {
        fisheye = true;
        coefficients = {in.k[0], in.k[1], in.k[2], in.k[3]};
    } else if (in.model == "OPENCV" || (in.model.empty() && in.distorted)) {
        // The perspective coefficients go in OpenCV's order k1, k2, p1, p2, k3. Appending k3 only
        // when it is not 0 gives a file that states k3 = 0 the same key, and so the same camera,
        // as one that omits it.
        if (in.k[3] != 0) {
            why = "k4 with camera_model OPENCV, a term OpenCV's perspective model has not";
            return false;
        }
        coefficients = {in.k[0], in.k[1], in.p[0], in.p[1]};
        if (in.k[2] != 0) coefficients.push_back(in.k[2]);
    } else if (!in.model.empty() && in.model != "PINHOLE" && in.model != "SIMPLE_PINHOLE") {
        why = "the camera_model " + quoted_name(in.model) +
              ", not one of OPENCV, OPENCV_FISHEYE and PINHOLE";
        return false;
    }
    // Frames with exactly equal values share a camera; the smallest difference makes a new one.
    // The fisheye entry keeps two lens types with the same four coefficients apart. The origin is
    // left out because it is constant during a parse.
    std::vector<double> key = {fx, fy, cx, cy, w, h, fisheye ? 1.0 : 0.0};
    key.insert(key.end(), coefficients.begin(), coefficients.end());
    const auto found = cameras.find(key);
    if (found != cameras.end()) {
        camera = found->second;
        return true;
    }
    const Matrix3 K{{{fx, 0, cx}, {0, fy, cy}, {0, 0, 1}}};
    // The range test guards the cast to an unsigned integer, and 0 stands for an unknown size.
    // Fractions are cut off: 800.6 becomes 800.
    const auto size = [](double v) { return v > 0 && v < 1e7 ? static_cast<uint64_t>(v) : 0; };
    if (!add_opencv_camera(b, K, coefficients, fisheye, origin, size(w), size(h), camera, why))
        return false;
    cameras.emplace(key, camera);
    return true;
}

}  // namespace

// A cheap look at the text without parsing it: an opening brace after any byte order mark and
// white space, and both key names somewhere. Malformed JSON can therefore pass here and fail in
// parse_transforms.
bool looks_like_transforms(const std::string& bytes) {
    size_t i = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
    return i < bytes.size() && bytes[i] == '{' && bytes.find("\"frames\"") != std::string::npos &&
           bytes.find("\"transform_matrix\"") != std::string::npos;
}

bool parse_transforms(const std::string& bytes, const std::string& folder, CameraModel& out,
                      std::string& error, const PoseConvention& convention) {
    // Checked before parsing, so that an oversized text never becomes a document in memory.
    if (bytes.size() > MAX_CAMERA_JSON_BYTES) {
        error =
            "a transforms.json larger than " + std::to_string(MAX_CAMERA_JSON_BYTES >> 20) + " MiB";
        return false;
    }
    nlohmann::json doc;
    if (!parse_json_document(bytes, "a transforms.json", doc, error)) return false;
    if (!doc.is_object() || !doc.contains("frames") || !doc["frames"].is_array()) {
        error = "a JSON file without a list of frames, not a transforms.json";
        return false;
    }
    Intrinsics shared;
    std::string why;
    if (!take(doc, shared, why)) {
        error = WHOSE + why;
        return false;
    }
    // Affects just the label in out.convention; the poses follow the convention argument in either
    // case.
    const bool nerfstudio = doc.contains("camera_model");
    ModelBuilder b;
    std::map<std::vector<double>, uint32_t> cameras;
    const nlohmann::json& frames = doc["frames"];
    for (size_t k = 0; k < frames.size(); ++k) {
        const nlohmann::json& frame = frames[k];
        const std::string which = "frame " + std::to_string(k + 1);
        if (!frame.is_object()) {
            error = WHOSE + which + " is not an object";
            return false;
        }
        const auto path = frame.find("file_path");
        if (path == frame.end() || !path->is_string() || path->get<std::string>().empty()) {
            error = WHOSE + which + " has no file_path (the image it was taken for)";
            return false;
        }
        std::string name = path->get<std::string>();
        while (name.compare(0, 2, "./") == 0) name = name.substr(2);
        const std::string who = WHOSE + which + " (" + quoted_name(name) + ") ";
        const auto matrix = frame.find("transform_matrix");
        if (matrix == frame.end()) {
            error = who + "has no transform_matrix";
            return false;
        }
        Matrix3 R;
        Vector3 t;
        Pose pose;
        if (!matrix_of(*matrix, R, t, why)) {
            error = who + "has " + why;
            return false;
        }
        if (!pose_from(R, t, convention.direction, convention.axes, pose, why)) {
            error = who + "has a transform_matrix whose rotation is " + why;
            return false;
        }
        // A fresh copy per frame, so that what one frame overrides does not carry over to the
        // next.
        Intrinsics own = shared;
        if (!take(frame, own, why)) {
            error = who + "has " + why;
            return false;
        }
        uint32_t camera;
        // An empty folder gives an empty path, which tells camera_of not to look for a picture.
        const std::string image_path =
            folder.empty() ? std::string() : (std::filesystem::path(folder) / name).string();
        if (!camera_of(own, image_path, convention.origin, b, cameras, camera, why)) {
            error = who + "has " + why;
            return false;
        }
        add_model_image(b, name, camera, pose);
    }
    if (b.model.images.empty()) {
        error = "a transforms.json without frames";
        return false;
    }
    // Reached only when every frame was read, so a failed parse never leaves a half-filled model
    // behind.
    out = CameraModel{};
    out.form = "transforms.json";
    out.convention =
        std::string(nerfstudio ? "nerfstudio: " : "instant-ngp: ") + convention_text(convention);
    finish_model(b, "transforms.json", out.model);
    return true;
}

bool read_transforms(const std::string& path, CameraModel& out, std::string& error,
                     const PoseConvention& convention) {
    std::string bytes;
    if (!read_camera_file(path, MAX_CAMERA_JSON_BYTES, bytes, error)) return false;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent folder, and an empty string would switch off the search for
    // pictures, so "." stands in for it.
    if (!parse_transforms(bytes, folder.empty() ? "." : folder, out, error, convention))
        return false;
    // Set after the parse, which replaces out as a whole.
    out.model.folder = path;
    return true;
}

}  // namespace zembrok
