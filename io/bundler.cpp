/*
 * Turns the text of a bundle.out with its list.txt, or of an .nvm file, into a CameraModel. Both
 * parsers pull words in file order through one Parse cursor, which also words the error, and fill
 * a ModelBuilder with cameras, images, points and observations. A table image_of maps the file's
 * camera index to the model's image index, -1 for a camera left out, so that views of such cameras
 * can be dropped. The Bundler parser builds as it reads, while the .nvm parser gathers everything
 * first, because the origin of its measurements may depend on the last of them. The result is
 * assigned to out once all the text is parsed.
 */
#include "io/bundler.h"

#include <cmath>
#include <filesystem>

#include "io/camera_text.h"
#include "io/matrix_text.h"
#include "io/text.h"

namespace zembrok {
namespace {

// Turns camera axes with y up and the view along -z into y down and the view along +z: the point
// (1, 2, -5) becomes (1, -2, 5). Its determinant is 1, so its product with a rotation is a
// rotation still.
constexpr Matrix3 FLIP{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};

// The numbers of a text in order, words split by white space, with the line of each.
struct Tokens {
    // A view, not a copy: the string it is made from must outlive the cursor.
    std::string_view text;
    size_t pos = 0;
    int line = 1;
};

// At the end of the text it returns false and leaves word as it was. The white space after a word
// stays unread, so until the next call t.line is the line of the word just taken, which is the
// line an error should name.
bool next_token(Tokens& t, std::string_view& word) {
    while (t.pos < t.text.size() && is_space(t.text[t.pos])) {
        if (t.text[t.pos] == '\n') ++t.line;
        ++t.pos;
    }
    if (t.pos >= t.text.size()) return false;
    const size_t start = t.pos;
    while (t.pos < t.text.size() && !is_space(t.text[t.pos])) ++t.pos;
    word = t.text.substr(start, t.pos - start);
    return true;
}

// Skips "#" lines before the next token.
void skip_comments(Tokens& t) {
    // Each round skips white space, then one comment up to its newline, which the next round's
    // white space loop steps over and counts. A "#" counts as a comment just where this is called,
    // between sections; elsewhere next_token returns it as part of a word, so an image name may
    // begin with it.
    for (;;) {
        while (t.pos < t.text.size() && is_space(t.text[t.pos])) {
            if (t.text[t.pos] == '\n') ++t.line;
            ++t.pos;
        }
        if (t.pos >= t.text.size() || t.text[t.pos] != '#') return;
        while (t.pos < t.text.size() && t.text[t.pos] != '\n') ++t.pos;
    }
}

// A cursor with typed reads. Each read returns false with error set, so calls chain with || and
// stop at the first failure, whose message the caller then copies out.
struct Parse {
    Tokens tokens;
    const char* what;  // "a bundle.out"
    std::string error;

    bool fail(const std::string& why) {
        error = std::string(what) + " whose line " + std::to_string(tokens.line) + " " + why;
        return false;
    }
    bool number(double& v, const char* of) {
        std::string_view w;
        if (!next_token(tokens, w)) return fail(std::string("ends before ") + of);
        if (!parse_decimal(w, v)) return fail(std::string("has no number for ") + of);
        return true;
    }
    bool numbers(double* v, int n, const char* of) {
        for (int k = 0; k < n; ++k)
            if (!number(v[k], of)) return false;
        return true;
    }
    // The limit is exclusive, which is why the message shows limit - 1. Passing the number of
    // cameras thus checks an index: of 5 cameras, 0 to 4 pass.
    bool count(uint64_t& v, uint64_t limit, const char* of) {
        std::string_view w;
        if (!next_token(tokens, w)) return fail(std::string("ends before ") + of);
        if (!parse_count(w, limit, v))
            return fail(std::string("has no count for ") + of + " (at most " +
                        std::to_string(limit - 1) + " fit the file)");
        return true;
    }
    bool word(std::string_view& w, const char* of) {
        if (!next_token(tokens, w)) return fail(std::string("ends before ") + of);
        return true;
    }
};

// The size of each image, from its file; false for one that cannot be read.
bool image_size(const std::string& folder, const std::string& name, uint64_t& w, uint64_t& h) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    return probe_image_size(path.string(), w, h);
}

std::string left_out_note(size_t n, const char* why) {
    return "note: " + std::to_string(n) + " " + why;
}

}  // namespace

// compare cuts the range at the end of the string, so a text shorter than 13 bytes is merely
// unequal and does not throw.
bool looks_like_bundler(const std::string& bytes) {
    return bytes.compare(0, 13, "# Bundle file") == 0;
}

// A prefix test, so it holds for NVM_V3_R9T as well.
bool looks_like_nvm(const std::string& bytes) {
    return bytes.compare(0, 6, "NVM_V3") == 0;
}

// The counts are checked against the list and the size of the text before any camera is read.
// Cameras come before points in the file, so by the time a view is read its camera is already in
// the model or known to be left out.
bool parse_bundler(const std::string& bundle, const std::string& list,
                   const std::string& image_folder, CameraModel& out, std::string& error) {
    Parse p{{bundle}, "a bundle.out", {}};
    skip_comments(p.tokens);
    uint64_t cameras, points;
    if (!p.count(cameras, UINT32_MAX, "the number of cameras") ||
        !p.count(points, UINT32_MAX, "the number of points")) {
        error = p.error;
        return false;
    }
    std::vector<std::string> names;
    TextLines lines{list};
    std::string_view line;
    std::vector<std::string_view> words;
    while (next_line(lines, line)) {
        line_words(line, words);
        // Just the first word of a line is kept: "a.jpg 0 1520.4" names a.jpg. Blank lines name
        // nothing, so a trailing one does not upset the count below.
        if (!words.empty()) names.emplace_back(words[0]);
    }
    // Names belong to cameras by position alone, so with unequal counts there would be no telling
    // which image a camera took.
    if (names.size() != cameras) {
        error = "a bundle.out of " + std::to_string(cameras) + " cameras with a list.txt of " +
                std::to_string(names.size()) + " images";
        return false;
    }
    // Each camera takes at least 15 numbers of 2 bytes, each point 7 and a count.
    if (cameras > bundle.size() / 30 || points > bundle.size() / 16) {
        error = "a bundle.out too short for its " + std::to_string(cameras) + " cameras and " +
                std::to_string(points) + " points";
        return false;
    }
    ModelBuilder b;
    // The size check above bounds this allocation: a text of 3000 bytes can claim at most 100
    // cameras.
    std::vector<int64_t> image_of(cameras, -1);
    size_t unregistered = 0, unsized = 0;
    for (uint64_t k = 0; k < cameras; ++k) {
        double v[15];
        if (!p.numbers(v, 15, "a camera's f k1 k2, R and t")) {
            error = p.error;
            return false;
        }
        // All 15 numbers have been taken by now, so the cursor stands at the next camera. Skipping
        // before pose_from matters: a camera that was not reconstructed need not hold a valid
        // rotation, and one would otherwise fail the whole file.
        if (v[0] == 0) {
            ++unregistered;
            continue;
        }
        const std::string who = "a bundle.out whose camera " + std::to_string(k) + " (" +
                                quoted_name(names[k]) + ") has ";
        const Matrix3 R{{{v[3], v[4], v[5]}, {v[6], v[7], v[8]}, {v[9], v[10], v[11]}}};
        Pose pose;
        std::string why;
        // FLIP multiplies from the left, on R and t alike, since FLIP (R X + t) = (FLIP R) X +
        // FLIP t. This turns the camera's own axes and leaves the world, and so the 3D points, as
        // they are.
        if (!pose_from(multiply(FLIP, R), multiply(FLIP, Vector3{v[12], v[13], v[14]}),
                       PoseDirection::world_to_camera, PoseAxes::opencv, pose, why)) {
            error = who + "a rotation that is " + why;
            return false;
        }
        uint64_t w, h;
        // Checked after the rotation, so a bad rotation is an error even when the image is
        // missing, while a missing image alone just leaves the camera out.
        if (!image_size(image_folder, names[k], w, h)) {
            ++unsized;
            continue;
        }
        uint32_t camera;
        const bool radial = v[1] != 0 || v[2] != 0;
        // Half the size measures from the outer corner of the image: 640 x 480 gives (320, 240),
        // with the centre of the first pixel at (0.5, 0.5).
        const double cx = 0.5 * static_cast<double>(w), cy = 0.5 * static_cast<double>(h);
        // Both camera models put f, cx, cy first, so the views below find the principal point in
        // params[1] and params[2] whichever was chosen.
        const std::vector<double> params = radial ? std::vector<double>{v[0], cx, cy, v[1], v[2]}
                                                  : std::vector<double>{v[0], cx, cy};
        if (!add_colmap_camera(b, radial ? "RADIAL" : "SIMPLE_PINHOLE", w, h, params, camera,
                               why)) {
            error = who + why;
            return false;
        }
        image_of[k] = add_model_image(b, names[k], camera, pose);
    }
    size_t dropped = 0;
    for (uint64_t k = 0; k < points; ++k) {
        double v[6];
        uint64_t n;
        // A view is four words of at least 2 bytes with their separators, so no more than size / 8
        // can fit; the + 1 is there because the limit is exclusive.
        if (!p.numbers(v, 6, "a point's position and colour") ||
            !p.count(n, bundle.size() / 8 + 1, "a point's number of views")) {
            error = p.error;
            return false;
        }
        // Added before its views are read, so a point seen by left-out cameras alone still reaches
        // the builder.
        const uint32_t point = add_model_point(b, v);
        for (uint64_t e = 0; e < n; ++e) {
            uint64_t camera, key;
            double xy[2];
            // The key has no place in the model, but it must be read to bring the cursor to x and
            // y.
            if (!p.count(camera, cameras, "a view's camera") ||
                !p.count(key, UINT64_MAX, "a view's key") || !p.numbers(xy, 2, "a view's x y")) {
                error = p.error;
                return false;
            }
            if (image_of[camera] < 0) {
                ++dropped;
                continue;
            }
            const uint32_t image = static_cast<uint32_t>(image_of[camera]);
            const ModelCamera& c = b.model.cameras[b.model.images[image].camera];
            // Views start at the image centre with y up, so x is added and y subtracted: with the
            // centre at (320, 240), the view (10, 20) lands at (330, 220).
            add_observation(b, image, point, c.params[1] + xy[0], c.params[2] - xy[1]);
        }
    }
    // Every failure has returned by now, so a failed parse leaves the caller's out untouched, and
    // a successful one replaces whatever it held.
    out = CameraModel{};
    out.form = "Bundler bundle.out";
    out.convention = "world-to-camera, looking down -z, pixels from the image centre, y up";
    if (unregistered > 0)
        out.notes.push_back(left_out_note(unregistered,
                                          "cameras of the bundle.out were not "
                                          "reconstructed (f = 0) and are left out"));
    if (unsized > 0)
        out.notes.push_back(
            left_out_note(unsized,
                          "images of the bundle.out cannot be found to read their size (the "
                          "principal point is their centre) and are left out"));
    if (dropped > 0)
        out.notes.push_back(left_out_note(dropped, "views of left-out cameras are left out"));
    finish_model(b, "the bundle.out", out.model);
    return true;
}

bool read_bundler(const std::string& bundle_path, const std::string& list_path,
                  const std::string& image_folder, CameraModel& out, std::string& error) {
    std::string bundle, list, why;
    if (!read_camera_file(bundle_path, MAX_CAMERA_FILE_BYTES, bundle, why)) {
        error = "a bundle.out that is " + why;
        return false;
    }
    if (!read_camera_file(list_path, MAX_CAMERA_FILE_BYTES, list, why)) {
        error = "a list.txt that is " + why;
        return false;
    }
    if (!parse_bundler(bundle, list, image_folder, out, error)) return false;
    // Set after parsing, because parse_bundler resets out and would erase it.
    out.model.folder = bundle_path;
    return true;
}

// Works in two passes: the first reads cameras, points and measurements into plain lists, the
// second builds the model. The automatic origin needs this, since a negative measurement in the
// last point changes how the first one is read.
bool parse_nvm(const std::string& bytes, const std::string& image_folder, NvmOrigin origin,
               CameraModel& out, std::string& error) {
    Parse p{{bytes}, "an .nvm file", {}};
    std::string_view w;
    // The prefix admits NVM_V3 and its variants; the exact comparison below picks out R9T, and any
    // other variant is read as the quaternion form.
    if (!next_token(p.tokens, w) || w.substr(0, 6) != "NVM_V3") {
        error = "an .nvm file that does not begin with NVM_V3";
        return false;
    }
    const bool r9t = w == "NVM_V3_R9T";
    skip_comments(p.tokens);
    {
        // Looks ahead on a copy of the cursor, so that when the next word is the number of
        // cameras, p.tokens still has it to read.
        Tokens look = p.tokens;
        if (next_token(look, w) && w == "FixedK") {
            error = "an .nvm file of a FixedK calibration, which zembrok does not read";
            return false;
        }
    }
    uint64_t cameras;
    // The limit grows with the size of the text, which keeps the reserve below in proportion to
    // it, whatever number the file claims.
    if (!p.count(cameras, bytes.size() / 24 + 1, "the number of cameras")) {
        error = p.error;
        return false;
    }
    struct Camera {
        std::string name;
        Pose pose;
        double f, r;
    };
    std::vector<Camera> list;
    list.reserve(cameras);
    for (uint64_t k = 0; k < cameras; ++k) {
        std::string_view name;
        double v[14];
        const int n = r9t ? 14 : 10;
        if (!p.word(name, "a camera's file name") ||
            !p.numbers(v, n,
                       r9t ? "a camera's focal, R, t, radial and 0"
                           : "a camera's focal, quaternion, centre, radial and 0")) {
            error = p.error;
            return false;
        }
        Camera c;
        c.name = std::string(name);
        c.f = v[0];
        std::string why;
        const std::string who = "an .nvm file whose camera " + std::to_string(k) + " (" +
                                quoted_name(c.name) + ") has ";
        Matrix3 R;
        if (r9t) {
            R = Matrix3{{{v[1], v[2], v[3]}, {v[4], v[5], v[6]}, {v[7], v[8], v[9]}}};
            c.r = v[13];
            if (!pose_from(R, {v[10], v[11], v[12]}, PoseDirection::world_to_camera,
                           PoseAxes::opencv, c.pose, why)) {
                error = who + "a rotation that is " + why;
                return false;
            }
        } else {
            // The quaternion fills v[1] to v[4] and the centre v[5] to v[7]; v[9] is the closing
            // 0, read just to move past it.
            c.r = v[8];
            if (!rotation_from_unit_quaternion(v + 1, R, why)) {
                error = who + why;
                return false;
            }
            // The file gives the camera's position C, not t, and t = -R C: with no rotation, a
            // camera at (1, 2, 3) has t = (-1, -2, -3).
            c.pose = pose_from_centre(R, {v[5], v[6], v[7]});
        }
        // Written as a negation so that NaN fails too. Unlike in a bundle.out, a focal length of 0
        // is an error here, not the mark of a camera to skip.
        if (!(c.f > 0)) {
            error = who + "a focal length that is not positive";
            return false;
        }
        list.push_back(std::move(c));
    }
    uint64_t points;
    if (!p.count(points, bytes.size() / 14 + 1, "the number of points")) {
        error = p.error;
        return false;
    }
    // A measurement as written, with the file's own indices, held until the origin is known.
    struct View {
        uint32_t point, camera;
        double x, y;
    };
    std::vector<View> views;
    std::vector<std::array<double, 3>> xyz;
    xyz.reserve(points);
    bool negative = false;
    for (uint64_t k = 0; k < points; ++k) {
        double v[6];
        uint64_t n;
        if (!p.numbers(v, 6, "a point's position and colour") ||
            !p.count(n, bytes.size() / 8 + 1, "a point's number of measurements")) {
            error = p.error;
            return false;
        }
        xyz.push_back({v[0], v[1], v[2]});
        for (uint64_t e = 0; e < n; ++e) {
            uint64_t camera, feature;
            double m[2];
            if (!p.count(camera, cameras, "a measurement's image") ||
                !p.count(feature, UINT64_MAX, "a measurement's feature") ||
                !p.numbers(m, 2, "a measurement's x y")) {
                error = p.error;
                return false;
            }
            // Taken over the measurements of every camera, including those later left out because
            // their image cannot be read.
            negative = negative || m[0] < 0 || m[1] < 0;
            views.push_back({static_cast<uint32_t>(k), static_cast<uint32_t>(camera), m[0], m[1]});
        }
    }
    // An explicit origin wins. Under automatic, one measurement such as (-12.5, 40) puts the whole
    // file at the image centre, as no pixel lies left of or above the corner.
    const bool centred =
        origin == NvmOrigin::centre || (origin == NvmOrigin::automatic && negative);
    ModelBuilder b;
    std::vector<int64_t> image_of(list.size(), -1);
    size_t unsized = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const Camera& c = list[k];
        uint64_t w, h;
        if (!image_size(image_folder, c.name, w, h)) {
            ++unsized;
            continue;
        }
        const double cx = 0.5 * static_cast<double>(w), cy = 0.5 * static_cast<double>(h);
        uint32_t camera;
        std::string why;
        const bool radial = c.r != 0;
        const std::vector<double> params =
            radial ? std::vector<double>{c.f, cx, cy, -c.r} : std::vector<double>{c.f, cx, cy};
        if (!add_colmap_camera(b, radial ? "SIMPLE_RADIAL" : "SIMPLE_PINHOLE", w, h, params, camera,
                               why)) {
            error = "an .nvm file whose camera " + std::to_string(k) + " has " + why;
            return false;
        }
        image_of[k] = add_model_image(b, c.name, camera, c.pose);
    }
    // No point is skipped and the order is that of the file, so View::point serves as the model's
    // point index. All points must be in before the first observation refers to one.
    for (const auto& x : xyz) add_model_point(b, x.data());
    for (const View& v : views) {
        if (image_of[v.camera] < 0) continue;
        const uint32_t image = static_cast<uint32_t>(image_of[v.camera]);
        const ModelCamera& c = b.model.cameras[b.model.images[image].camera];
        // Here y already runs down, so both offsets are added: with the centre at (320, 240), a
        // centred (-20, 30) becomes (300, 270). Corner measurements are in the model's pixel frame
        // already.
        const double x = centred ? c.params[1] + v.x : v.x;
        const double y = centred ? c.params[2] + v.y : v.y;
        add_observation(b, image, v.point, x, y);
    }
    out = CameraModel{};
    out.form = "VisualSFM .nvm";
    out.convention = std::string("world-to-camera ") +
                     (r9t ? "rotation and translation" : "quaternion and camera centre") +
                     ", measurements from the " +
                     (centred ? "image centre" : "top-left corner (as COLMAP writes them)");
    // A caller who named the origin needs no note; the guess is reported so that it can be
    // overruled.
    if (origin == NvmOrigin::automatic)
        out.notes.push_back(centred ? "note: the .nvm measurements are read from the image centre "
                                      "(some are negative), as VisualSFM writes them"
                                    : "note: the .nvm measurements are read from the top-left "
                                      "corner (none is negative), as COLMAP writes them");
    if (unsized > 0)
        out.notes.push_back(
            left_out_note(unsized,
                          "images of the .nvm file cannot be found to read their size (the "
                          "principal point is their centre) and are left out"));
    skip_comments(p.tokens);
    // After the points, the end of the text or a "0", a next model of no cameras, closes the file;
    // any other word is taken as the start of another model.
    if (next_token(p.tokens, w) && w != "0")
        out.notes.push_back(
            "note: the .nvm file holds further models after the first, which "
            "alone is read");
    finish_model(b, "the .nvm file", out.model);
    return true;
}

bool read_nvm(const std::string& path, const std::string& image_folder, NvmOrigin origin,
              CameraModel& out, std::string& error) {
    std::string bytes, why;
    if (!read_camera_file(path, MAX_CAMERA_FILE_BYTES, bytes, why)) {
        error = "an .nvm file that is " + why;
        return false;
    }
    if (!parse_nvm(bytes, image_folder, origin, out, error)) return false;
    // As in read_bundler, this has to follow the parse, which resets out.
    out.model.folder = path;
    return true;
}

}  // namespace zembrok
