/*
 * Turns the text of an sfm_data.json into a CameraModel by joining its lists on their numeric
 * keys. parse_openmvg gathers the lists as keys with pointers into the parsed document, converts
 * intrinsics to cameras and extrinsics to poses, joins both through the views to make images, and
 * last ties the structure's observations to those images. The order matters: views look up cameras
 * and poses, and observations look up images. Results gather in a local ModelBuilder, and a failed
 * check returns at once with a phrase in error. A view without a pose is no failure; it is
 * counted, left out and noted.
 */
#include "io/openmvg.h"

#include <cmath>
#include <map>

#include "io/camera_text.h"
#include "io/json_text.h"

namespace zembrok {
namespace {

using nlohmann::json;

// Opens most error phrases. Joins below wrap one operand in std::string, because two C strings
// cannot be added.
const char* const WHOSE = "an sfm_data.json whose ";

// An archive list of {"key": k, "value": v}; false when it is not one.
bool key_values(const json& doc, const char* name,
                std::vector<std::pair<uint64_t, const json*>>& out, std::string& error) {
    // The pairs point into doc, so doc must outlive out and stay unchanged. Duplicate keys pass
    // through here; a caller that minds them has to check. After a failure out may hold the
    // entries read so far.
    out.clear();
    const auto it = doc.find(name);
    if (it == doc.end()) {
        error = std::string("an sfm_data.json without ") + name;
        return false;
    }
    if (!it->is_array()) {
        error = WHOSE + std::string(name) + " is not a list";
        return false;
    }
    for (const json& e : *it) {
        // An entry that is not an object takes end() for both, so the one test below refuses it
        // too. A negative or fractional key fails is_number_unsigned.
        const auto key = e.is_object() ? e.find("key") : e.end();
        const auto value = e.is_object() ? e.find("value") : e.end();
        if (key == e.end() || !key->is_number_unsigned() || value == e.end()) {
            error = WHOSE + std::string(name) + " has an entry without key and value";
            return false;
        }
        out.emplace_back(key->get<uint64_t>(), &*value);
    }
    return true;
}

// The data of a polymorphic pointer wrapper.
const json* pointer_data(const json& value) {
    // Expects {"ptr_wrapper": {"data": {...}}} and returns a pointer into value, or nullptr when
    // either level is missing or is not an object.
    const auto wrapper = value.find("ptr_wrapper");
    if (wrapper == value.end() || !wrapper->is_object()) return nullptr;
    const auto data = wrapper->find("data");
    return data == wrapper->end() || !data->is_object() ? nullptr : &*data;
}

// The length must be exactly n, so a list that is too long fails as well. On false, v may already
// hold the leading numbers.
bool numbers_of(const json& j, size_t n, double* v) {
    if (!j.is_array() || j.size() != n) return false;
    for (size_t k = 0; k < n; ++k) {
        if (!j[k].is_number()) return false;
        v[k] = j[k].get<double>();
        if (!std::isfinite(v[k])) return false;
    }
    return true;
}

bool member_numbers(const json& o, const char* name, size_t n, double* v) {
    const auto it = o.find(name);
    return it != o.end() && numbers_of(*it, n, v);
}

}  // namespace

// A plain substring search that parses nothing, so a match at any depth counts and true does not
// promise that parse_openmvg will succeed.
bool looks_like_openmvg(const std::string& bytes) {
    return bytes.find("\"views\"") != std::string::npos &&
           bytes.find("\"intrinsics\"") != std::string::npos &&
           bytes.find("\"extrinsics\"") != std::string::npos;
}

bool parse_openmvg(const std::string& bytes, CameraModel& out, std::string& error) {
    if (bytes.size() > MAX_CAMERA_JSON_BYTES) {
        error =
            "an sfm_data.json larger than " + std::to_string(MAX_CAMERA_JSON_BYTES >> 20) + " MiB";
        return false;
    }
    json doc;
    if (!parse_json_document(bytes, "an sfm_data.json", doc, error)) return false;
    if (!doc.is_object()) {
        error = "an sfm_data.json that is not a JSON object";
        return false;
    }
    // These lists point into doc, which therefore has to stay alive and unmodified until the
    // structure loop is done.
    std::vector<std::pair<uint64_t, const json*>> views, intrinsics, extrinsics, structure;
    if (!key_values(doc, "views", views, error) ||
        !key_values(doc, "intrinsics", intrinsics, error) ||
        !key_values(doc, "extrinsics", extrinsics, error))
        return false;
    // The structure is optional: without it the model simply gets no points. One that is present
    // but is not a list is still an error.
    if (doc.contains("structure") && !key_values(doc, "structure", structure, error)) return false;

    ModelBuilder b;
    std::map<uint64_t, uint32_t> camera_of;
    std::map<uint32_t, std::string> type_of;  // polymorphic id -> name
    for (const auto& [key, value] : intrinsics) {
        const std::string who = WHOSE + std::string("intrinsic ") + std::to_string(key) + " ";
        const auto id = value->find("polymorphic_id");
        if (id == value->end() || !id->is_number_unsigned()) {
            error = who + "has no polymorphic_id";
            return false;
        }
        // Drops the top bit of the 32-bit id, which differs between the entry that brings the name
        // and those that refer back to it: 2147483649 (0x80000001) becomes 1, the number later
        // entries use. The masked value also fits the uint32_t key of type_of.
        const uint64_t number = id->get<uint64_t>() & 0x7fffffffu;
        const auto name = value->find("polymorphic_name");
        if (name != value->end() && name->is_string())
            type_of[static_cast<uint32_t>(number)] = name->get<std::string>();
        // Looked up after the name is stored, so an entry that brings its own name finds it. A
        // number whose name has not come up in this or an earlier entry is refused, which makes
        // the order of the intrinsics significant.
        const auto type = type_of.find(static_cast<uint32_t>(number));
        const json* data = pointer_data(*value);
        if (type == type_of.end() || !data) {
            error = who + "refers to a type or data the file does not hold";
            return false;
        }
        double w = 0, h = 0, f = 0, pp[2], d[5] = {0, 0, 0, 0, 0};
        // The results for width and height are not checked, so a file may omit them; focal_length
        // and principal_point are required.
        json_number(*data, "width", w);
        json_number(*data, "height", h);
        if (!json_number(*data, "focal_length", f) ||
            !member_numbers(*data, "principal_point", 2, pp)) {
            error = who + "has no focal_length or principal_point";
            return false;
        }
        const std::string& t = type->second;
        // Filled in OpenCV's order k1 k2 p1 p2 k3 for the pinhole types and k1 .. k4 for fisheye.
        // It stays empty for a plain pinhole.
        std::vector<double> coefficients;
        bool fisheye = false, known = true;
        if (t == "pinhole") {
        } else if (t == "pinhole_radial_k1") {
            known = member_numbers(*data, "disto_k1", 1, d);
            coefficients = {d[0], 0, 0, 0};
        } else if (t == "pinhole_radial_k3") {
            known = member_numbers(*data, "disto_k3", 3, d);
            // The file lists k1 k2 k3, but OpenCV keeps k3 last, after the two tangential terms,
            // which are zero here.
            coefficients = {d[0], d[1], 0, 0, d[2]};
        } else if (t == "pinhole_brown_t2") {
            known = member_numbers(*data, "disto_t2", 5, d);
            // Reorders k1 k2 k3 t1 t2 to k1 k2 t1 t2 k3: {0.1, 0.2, 0.3, 0.01, 0.02} becomes {0.1,
            // 0.2, 0.01, 0.02, 0.3}.
            coefficients = {d[0], d[1], d[3], d[4], d[2]};
        } else if (t == "fisheye") {
            known = member_numbers(*data, "fisheye", 4, d);
            coefficients = {d[0], d[1], d[2], d[3]};
            fisheye = true;
        } else {
            error = who + "is of the type " + quoted_name(t) +
                    ", not one of pinhole, pinhole_radial_k1, pinhole_radial_k3, "
                    "pinhole_brown_t2 and fisheye";
            return false;
        }
        // Checked once for every type, before the coefficients are used: after a failed read d may
        // be only partly filled.
        if (!known) {
            error = who + "(" + t + ") lacks its distortion coefficients";
            return false;
        }
        const Matrix3 K{{{f, 0, pp[0]}, {0, f, pp[1]}, {0, 0, 1}}};
        // Converts a size to an integer, with 0 for zero, negative, NaN or values from 1e7 up;
        // 1920.7 gives 1920. The range test comes before the cast because casting a double that
        // does not fit is undefined.
        const auto size = [](double v) { return v > 0 && v < 1e7 ? static_cast<uint64_t>(v) : 0; };
        uint32_t camera;
        std::string why;
        // OPENCV's k1 0 0 0 is SIMPLE_RADIAL's k1.
        if (t == "pinhole_radial_k1") {
            // COLMAP puts the centre of the top-left pixel at (0.5, 0.5), so a principal point of
            // 959.5 is passed as 960. The other branch hands over K in the file's own frame.
            if (!add_colmap_camera(b, "SIMPLE_RADIAL", size(w), size(h),
                                   {f, pp[0] + 0.5, pp[1] + 0.5, d[0]}, camera, why)) {
                error = who + "makes " + why;
                return false;
            }
        } else if (!add_opencv_camera(b, K, coefficients, fisheye, 0.0, size(w), size(h), camera,
                                      why)) {
            error = who + "makes " + why;
            return false;
        }
        // emplace keeps the first entry and reports a repeated key. The second camera is in b by
        // then, but b is discarded on return.
        if (!camera_of.emplace(key, camera).second) {
            error = who + "appears twice";
            return false;
        }
    }
    std::map<uint64_t, Pose> pose_of;
    for (const auto& [key, value] : extrinsics) {
        double r[9], c[3];
        const auto rotation = value->find("rotation");
        bool ok = rotation != value->end() && rotation->is_array() && rotation->size() == 3;
        // Row k goes to r[3k] .. r[3k + 2], so row 1 fills r[3] to r[5]. The loop stops at the
        // first bad row, and ok guards the access to *rotation.
        for (size_t k = 0; ok && k < 3; ++k) ok = numbers_of((*rotation)[k], 3, r + 3 * k);
        if (!ok || !member_numbers(*value, "center", 3, c)) {
            error = WHOSE + std::string("extrinsic ") + std::to_string(key) +
                    " has no rotation (3 x 3) or center (3)";
            return false;
        }
        const Matrix3 R{{{r[0], r[1], r[2]}, {r[3], r[4], r[5]}, {r[6], r[7], r[8]}}};
        std::string why;
        // Tested before a pose is built from it; why completes the phrase "has a rotation that
        // is".
        if (!check_rotation(R, why)) {
            error = WHOSE + std::string("extrinsic ") + std::to_string(key) +
                    " has a rotation that is " + why;
            return false;
        }
        pose_of[key] = pose_from_centre(R, {c[0], c[1], c[2]});
    }
    std::map<uint64_t, uint32_t> image_of;
    size_t unposed = 0;
    for (const auto& [key, value] : views) {
        const json* data = pointer_data(*value);
        const std::string who = WHOSE + std::string("view ") + std::to_string(key) + " ";
        if (!data) {
            error = who + "has no data";
            return false;
        }
        const auto file = data->find("filename");
        double intrinsic = -1, pose = -1;
        if (file == data->end() || !file->is_string() ||
            !json_number(*data, "id_intrinsic", intrinsic) ||
            !json_number(*data, "id_pose", pose)) {
            error = who + "has no filename, id_intrinsic or id_pose";
            return false;
        }
        std::string name = file->get<std::string>();
        const auto local = data->find("local_path");
        // A local_path of "cam0" and a filename of "b.jpg" give "cam0/b.jpg"; an absent or empty
        // local_path leaves the filename alone, without a leading slash.
        if (local != data->end() && local->is_string() && !local->get<std::string>().empty())
            name = local->get<std::string>() + "/" + name;
        // The pose is looked up before the intrinsic, so a view that is left out anyway may name
        // an intrinsic the file does not hold without failing the whole read.
        const auto p = pose_of.find(static_cast<uint64_t>(pose));
        if (p == pose_of.end()) {
            ++unposed;
            continue;
        }
        const auto c = camera_of.find(static_cast<uint64_t>(intrinsic));
        if (c == camera_of.end()) {
            error = who + "(" + quoted_name(name) + ") names intrinsic " +
                    std::to_string(static_cast<int64_t>(intrinsic)) + ", which it does not have";
            return false;
        }
        // Observations find their image by view key, so a second posed view under the same key
        // would make them ambiguous. The test precedes add_model_image, which would otherwise add
        // the image twice.
        if (image_of.count(key)) {
            error = who + "appears twice";
            return false;
        }
        image_of[key] = add_model_image(b, name, c->second, p->second);
    }
    size_t dropped = 0;
    for (const auto& [key, value] : structure) {
        double X[3];
        if (!member_numbers(*value, "X", 3, X)) {
            error = WHOSE + std::string("point ") + std::to_string(key) + " has no X";
            return false;
        }
        // The point is added before its observations are read because add_observation needs its
        // index. It stays in the builder even if they are all dropped below.
        const uint32_t point = add_model_point(b, X);
        std::vector<std::pair<uint64_t, const json*>> observations;
        if (!key_values(*value, "observations", observations, error)) {
            // Replaces the phrase from key_values, which does not say which point is at fault.
            error = WHOSE + std::string("point ") + std::to_string(key) +
                    " has no list of observations";
            return false;
        }
        for (const auto& [view, o] : observations) {
            double x[2];
            if (!member_numbers(*o, "x", 2, x)) {
                error = WHOSE + std::string("point ") + std::to_string(key) +
                        " has an observation without x";
                return false;
            }
            const auto image = image_of.find(view);
            // image_of holds just the views that became images, so an observation of a view left
            // out above is counted and skipped, not refused.
            if (image == image_of.end()) {
                ++dropped;
                continue;
            }
            // The same half-pixel shift as for the principal point: (100, 200) becomes (100.5,
            // 200.5). Changing one without the other would offset every residual.
            add_observation(b, image->second, point, x[0] + 0.5, x[1] + 0.5);
        }
    }
    // out is first touched here, after the last check, so a failed parse leaves the caller's model
    // as it was.
    out = CameraModel{};
    out.form = "OpenMVG sfm_data.json";
    out.convention = "world-to-camera rotation and camera centre, pixel origin 0";
    if (unposed > 0)
        out.notes.push_back("note: " + std::to_string(unposed) +
                            " views of the sfm_data.json have no pose and are left out");
    if (dropped > 0)
        out.notes.push_back("note: " + std::to_string(dropped) +
                            " observations name a view without a pose and are left out");
    finish_model(b, "the sfm_data.json", out.model);
    return true;
}

bool read_openmvg(const std::string& path, CameraModel& out, std::string& error) {
    std::string bytes;
    if (!read_camera_file(path, MAX_CAMERA_JSON_BYTES, bytes, error)) return false;
    if (!parse_openmvg(bytes, out, error)) return false;
    // Set after parsing, because parse_openmvg replaces out as a whole.
    out.model.folder = path;
    return true;
}

}  // namespace zembrok
