/*
 * Computes the fundamental matrix between two images of a COLMAP model, text or binary, from their
 * cameras and poses. The images part is read first, since it gives the camera ids that the cameras
 * part is then searched for. While images stream past, the best match for either requested name is
 * kept along with a count of equally good ones, so the model is never held whole. A Reading
 * carries the matches, the cameras and the error phrase from step to step; a step that returns
 * false has set that phrase, and the caller passes it on.
 */
#include "io/colmap.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "geometry/two_view.h"
#include "io/bytes.h"
#include "io/matrix_text.h"
#include "io/text.h"
#include "io/text_file.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// Room for the parameters of one camera. The readers fill the array by the model's own count, so a
// model with more parameters needs this raised first.
constexpr int MOST_PARAMS = 12;

// One image record as read: q in the order w x y z, and q and t together taking world coordinates
// to camera coordinates. The values are unchecked until pose_of.
struct Image {
    uint64_t id = 0;
    double q[4] = {0, 0, 0, 0};
    double t[3] = {0, 0, 0};
    uint64_t camera_id = 0;
    std::string name;
};

// Width and height are left out because the matrix does not need them. The slots of params beyond
// the model's count stay zero.
struct Camera {
    bool found = false;
    uint64_t id = 0;
    const ColmapCameraModel* model = nullptr;
    double params[MOST_PARAMS] = {};
};

// Cuts at the last dot: "a.tar.gz" gives "a.tar". A name whose sole dot comes first, such as
// ".png", is kept whole, so it has no empty stem.
std::string_view stem_of(std::string_view base) {
    const size_t dot = base.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
}

// How many folder names end both paths alike, above their base names.
size_t common_folders(std::string_view a, std::string_view b) {
    // "set/cam1/a.png" and "/data/cam1/a.jpg" give 1: cam1 agrees, then set and data differ. The
    // base names themselves are not compared here.
    size_t n = 0;
    for (;;) {
        const std::string_view folder_a = directory_part(a);
        const std::string_view folder_b = directory_part(b);
        if (folder_a.empty() || folder_b.empty()) return n;
        // The trailing separator is dropped, so that base_name on the next round gives the
        // folder's own name.
        a = folder_a.substr(0, folder_a.size() - 1);
        b = folder_b.substr(0, folder_b.size() - 1);
        // An empty name, as at the root or a doubled separator, ends the count instead of matching
        // another empty one.
        if (base_name(a) != base_name(b) || base_name(a).empty()) return n;
        ++n;
    }
}

// The search for the image one of the image words names: the best candidate so far and how
// many others are as good.
struct Wanted {
    std::string word;
    int level = 0;  // 2: same base name, 1: same name without extension, 0: none yet
    size_t folders = 0;
    size_t ties = 0;
    std::string tie_name;
    Image image;
};

// Ranks an image against one requested name, first by how the base names agree, then by how many
// parent folders agree. An exact base name thus beats a match without extension, however many
// folders the latter shares.
void consider(Wanted& w, const Image& image) {
    const std::string_view base = base_name(image.name);
    const std::string_view word_base = base_name(w.word);
    int level = 0;
    if (base == word_base)
        level = 2;
    else if (!stem_of(word_base).empty() && stem_of(base) == stem_of(word_base))
        level = 1;
    if (level == 0) return;
    const size_t folders = common_folders(image.name, w.word);
    // For the word "cam1/a.png", the image "cam0/a.png" is taken first with level 2 and no common
    // folder; "cam1/a.png" then replaces it with one. A better match also clears the ties, which
    // belonged to the old one.
    if (level > w.level || (level == w.level && folders > w.folders)) {
        w.level = level;
        w.folders = folders;
        w.ties = 0;
        w.image = image;
    } else if (level == w.level && folders == w.folders) {
        // The name of the first tie is enough, as the error message quotes two candidates and then
        // an ellipsis.
        if (++w.ties == 1) w.tie_name = image.name;
    }
}

// State shared by the steps. cameras[k] is the camera of wanted[k].image, so the two arrays must
// keep the same order.
struct Reading {
    std::string folder;
    std::string error;  // a phrase after "found "
    uint64_t images = 0;
    Wanted wanted[2];
    Camera cameras[2];
};

std::string whose(const char* file) {
    return std::string("a COLMAP model whose ") + file;
}

// The whole word must be digits, and a number too large for 64 bits fails. On failure v may
// already hold the leading digits, as 12 for "12x", so it is to be used only after true.
bool parse_unsigned(std::string_view w, uint64_t& v) {
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// Lines come without their line feed, so white space here is blanks and carriage returns.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
    return s;
}

struct OpenFile {
    File file;
    uint64_t size = 0;
};

bool open_part(Reading& r, const char* part, OpenFile& out) {
    const std::string path = r.folder + "/" + part;
    out.file.reset(std::fopen(path.c_str(), "rb"));
    if (!out.file) {
        r.error = whose(part) + " cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    // The size of a regular file lets the binary reader refuse impossible counts. Something
    // without a known size, such as a pipe, gets the largest value, so that this test does not
    // turn it away.
    struct stat st;
    if (fstat(fileno(out.file.get()), &st) == 0 && S_ISREG(st.st_mode))
        out.size = static_cast<uint64_t>(st.st_size);
    else
        out.size = UINT64_MAX;
    return true;
}

bool read_failed(Reading& r, const char* part, const ByteInput& in) {
    // The input's error number separates a failed read from a file that simply ended; callers ask
    // this before they report a part as cut short.
    if (in.error_number == 0) return false;
    r.error = whose(part) + " cannot be read (" + std::strerror(in.error_number) + ")";
    return true;
}

// Both slots are tested, because two images often share one camera. The first record of an id
// wins, and the wanted images must be known by now.
void keep_camera(Reading& r, const Camera& camera) {
    for (int k = 0; k < 2; ++k)
        if (!r.cameras[k].found && r.wanted[k].image.camera_id == camera.id) r.cameras[k] = camera;
}

bool all_cameras_found(const Reading& r) {
    return r.cameras[0].found && r.cameras[1].found;
}

// --- text model ---

bool read_images_text(Reading& r) {
    // An image takes two lines, its pose and name and then its 2D points. The loop parses the
    // first and skips the second, which can be very long and is not needed.
    OpenFile f;
    if (!open_part(r, "images.txt", f)) return false;
    ByteInput in;
    start_input(in, f.file.get());
    std::string line;
    std::vector<std::string_view> words;
    uint64_t number = 0;
    for (;;) {
        const LineStatus status = next_line(in, line);
        ++number;
        if (status == LineStatus::end_of_file) break;
        if (status == LineStatus::too_long) {
            r.error =
                whose("images.txt") + " line " + std::to_string(number) + " is longer than 1 MiB";
            return false;
        }
        const std::string_view text = trimmed(line);
        // Blank lines and comments are passed over just where an image line is expected. An empty
        // points line never gets here, as it is consumed along with its image.
        if (text.empty() || text[0] == '#') continue;
        split_words(text, words, is_white);
        Image image;
        // Ten words are the least: the id, four of q, three of t, the camera id and at least one
        // word of name. The loops below stop at the first number that fails.
        bool ok = words.size() >= 10 && parse_unsigned(words[0], image.id) &&
                  parse_unsigned(words[8], image.camera_id);
        for (int k = 0; ok && k < 4; ++k) ok = parse_decimal(words[1 + k], image.q[k]);
        for (int k = 0; ok && k < 3; ++k) ok = parse_decimal(words[5 + k], image.t[k]);
        if (!ok) {
            r.error = whose("images.txt") + " line " + std::to_string(number) +
                      " is not an image line IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME";
            return false;
        }
        // NAME is the rest of the line, so that names with blanks survive.
        const size_t at = static_cast<size_t>(words[9].data() - text.data());
        image.name = std::string(text.substr(at));
        ++r.images;
        consider(r.wanted[0], image);
        consider(r.wanted[1], image);
        // The POINTS2D line follows, empty for an image without points.
        if (!skip_line(in)) break;
        // The skipped line counts too, so that line numbers in errors match the file.
        ++number;
    }
    // Both the end of the file and a failed read can end the loop, so success is decided here.
    return !read_failed(r, "images.txt", in);
}

// Stops as soon as both cameras are found, so lines after that are neither read nor checked. A
// missing camera is no error here; matrix_from_colmap reports it with the image that needs it.
bool read_cameras_text(Reading& r) {
    OpenFile f;
    if (!open_part(r, "cameras.txt", f)) return false;
    ByteInput in;
    start_input(in, f.file.get());
    std::string line;
    std::vector<std::string_view> words;
    uint64_t number = 0;
    while (!all_cameras_found(r)) {
        const LineStatus status = next_line(in, line);
        ++number;
        if (status == LineStatus::end_of_file) break;
        const std::string where = whose("cameras.txt") + " line " + std::to_string(number);
        if (status == LineStatus::too_long) {
            r.error = where + " is longer than 1 MiB";
            return false;
        }
        const std::string_view text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        split_words(text, words, is_white);
        Camera camera;
        // Parsed just to check the line's form; the values are not kept.
        uint64_t width, height;
        if (words.size() < 4 || !parse_unsigned(words[0], camera.id) ||
            !parse_unsigned(words[2], width) || !parse_unsigned(words[3], height)) {
            r.error = where + " is not a camera line CAMERA_ID MODEL WIDTH HEIGHT PARAMS[]";
            return false;
        }
        camera.model = colmap_camera_model(std::string(words[1]));
        if (!camera.model) {
            r.error = where + " has the camera model " + quoted_word(words[1]) +
                      ", which zembrok does not know";
            return false;
        }
        const size_t given = words.size() - 4;
        // An exact count is required, and it also keeps the loop below inside params. A PINHOLE
        // line has four parameters, so eight words in all.
        if (given != static_cast<size_t>(camera.model->params)) {
            r.error = where + " has " + std::to_string(given) + " parameters where " +
                      camera.model->name + " has " + std::to_string(camera.model->params);
            return false;
        }
        for (size_t k = 0; k < given; ++k) {
            if (!parse_decimal(words[4 + k], camera.params[k])) {
                r.error = where + " has the parameter " + quoted_word(words[4 + k]) +
                          ", which is not a finite number";
                return false;
            }
        }
        camera.found = true;
        keep_camera(r, camera);
    }
    return !read_failed(r, "cameras.txt", in);
}

// --- binary model ---

bool read_u(ByteInput& in, size_t n, uint64_t& v) {
    // The buffer holds eight bytes, so n must not exceed 8. Decoding from little-endian bytes
    // keeps the result the same on any host.
    unsigned char b[8];
    if (!read_bytes(in, b, n)) return false;
    v = load_little_endian(b, n);
    return true;
}

bool read_double(ByteInput& in, double& v) {
    uint64_t bits;
    if (!read_u(in, 8, bits)) return false;
    // The bits are copied as they are, so a NaN or infinity in the file gets through;
    // camera_matrix and pose_of catch it later.
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

// i counts from 0 and the message from 1: i = 2 of 5 reads " (image 3 of 5)".
std::string record_of(const char* what, uint64_t i, uint64_t count) {
    return std::string(" (") + what + " " + std::to_string(i + 1) + " of " + std::to_string(count) +
           ")";
}

// Opens a binary part and reads its record count; what names the records ("image").
bool start_binary(Reading& r, const char* part, const char* what, OpenFile& f, ByteInput& in,
                  uint64_t& count) {
    if (!open_part(r, part, f)) return false;
    start_input(in, f.file.get());
    if (read_u(in, 8, count)) return true;
    // read_failed has set the error if the read itself failed; otherwise the file ended within its
    // first eight bytes.
    if (!read_failed(r, part, in))
        r.error = whose(part) + " is shorter than its " + what + " count";
    return false;
}

// A record is 64 bytes of id, pose and camera id, a name ended by a zero byte, a 64-bit point
// count and then the points. ok carries the first failure through these steps, so that one test at
// the end reports it.
bool read_images_binary(Reading& r) {
    OpenFile f;
    ByteInput in;
    uint64_t count;
    if (!start_binary(r, "images.bin", "image", f, in, count)) return false;
    for (uint64_t i = 0; i < count; ++i) {
        Image image;
        uint64_t points = 0;
        bool ok = read_u(in, 4, image.id);
        for (int k = 0; ok && k < 4; ++k) ok = read_double(in, image.q[k]);
        for (int k = 0; ok && k < 3; ++k) ok = read_double(in, image.t[k]);
        ok = ok && read_u(in, 4, image.camera_id);
        // The name has no length in front, so it is read byte by byte up to its zero byte.
        while (ok) {
            char c;
            ok = read_bytes(in, &c, 1);
            if (!ok || c == '\0') break;
            // Without this bound, a file lacking the zero byte would grow the name until the file
            // or the memory ran out.
            if (image.name.size() >= MAX_LINE_LENGTH) {
                r.error = whose("images.bin") + " has an image name longer than 1 MiB" +
                          record_of("image", i, count);
                return false;
            }
            image.name.push_back(c);
        }
        // A 2D point takes 24 bytes: two doubles and a 64-bit id. With 100 bytes left, 4 points
        // pass and 5 do not. Dividing the bytes left, instead of multiplying the count first,
        // keeps a huge count from overflowing, and the min keeps the subtraction from wrapping
        // below zero.
        ok = ok && read_u(in, 8, points);
        // Seek past the points; a count the file cannot hold means it is cut short.
        ok = ok && points <= (f.size - std::min(f.size, in.consumed)) / 24 &&
             skip_bytes(in, points * 24);
        if (!ok) {
            if (read_failed(r, "images.bin", in)) return false;
            r.error = whose("images.bin") + " is cut short" + record_of("image", i, count);
            return false;
        }
        ++r.images;
        consider(r.wanted[0], image);
        consider(r.wanted[1], image);
    }
    return true;
}

// Like the text reader, stops once both cameras are found, so records after that go unread.
bool read_cameras_binary(Reading& r) {
    OpenFile f;
    ByteInput in;
    uint64_t count;
    if (!start_binary(r, "cameras.bin", "camera", f, in, count)) return false;
    for (uint64_t i = 0; i < count && !all_cameras_found(r); ++i) {
        Camera camera;
        uint64_t id, model, width, height;
        bool ok = read_u(in, 4, id) && read_u(in, 4, model) && read_u(in, 8, width) &&
                  read_u(in, 8, height);
        if (ok) {
            camera.id = id;
            // The four bytes hold a signed id, so that an id of -1 is looked up and printed as -1
            // and not as 4294967295.
            const int32_t model_id = static_cast<int32_t>(static_cast<uint32_t>(model));
            // The record does not state how many parameters follow; the model does. With an
            // unknown model the next record cannot be located, so reading ends even if this camera
            // is not wanted.
            camera.model = colmap_camera_model(model_id);
            if (!camera.model) {
                r.error = whose("cameras.bin") + " has camera " + std::to_string(id) +
                          " with the model id " + std::to_string(model_id) +
                          ", which zembrok does not know";
                return false;
            }
            for (int k = 0; ok && k < camera.model->params; ++k)
                ok = read_double(in, camera.params[k]);
        }
        if (!ok) {
            if (read_failed(r, "cameras.bin", in)) return false;
            r.error = whose("cameras.bin") + " is cut short" + record_of("camera", i, count);
            return false;
        }
        camera.found = true;
        keep_camera(r, camera);
    }
    return true;
}

// --- the matrix ---

bool is_file(const std::string& path) {
    // The overload with an error code does not throw: a path that cannot be examined counts as no
    // file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Gives "PINHOLE camera 3" for a shared camera, "PINHOLE cameras 3 and 5" for one model, and both
// model names where they differ. Both cameras must have been found, as their models are
// dereferenced.
std::string model_words(const Reading& r) {
    const Camera& a = r.cameras[0];
    const Camera& b = r.cameras[1];
    if (a.id == b.id) return std::string(a.model->name) + " camera " + std::to_string(a.id);
    if (a.model == b.model)
        return std::string(a.model->name) + " cameras " + std::to_string(a.id) + " and " +
               std::to_string(b.id);
    return "cameras " + std::to_string(a.id) + " (" + a.model->name + ") and " +
           std::to_string(b.id) + " (" + b.model->name + ")";
}

// Builds K in COLMAP's pixel frame from the leading parameters: f cx cy for a model of one focal
// length, fx fy cx cy for the others. With one focal length, 800 320 240 gives fx = fy = 800 and
// the centre (320, 240). Distortion plays no part here; lens_of handles it.
bool camera_matrix(Reading& r, const Camera& c, Matrix3& K) {
    const double* p = c.params;
    const double fx = p[0];
    const double fy = c.model->one_focal ? p[0] : p[1];
    const double cx = c.model->one_focal ? p[1] : p[2];
    const double cy = c.model->one_focal ? p[2] : p[3];
    // The check covers the distortion parameters too, although K does not use them, since lens_of
    // reads them afterwards.
    for (int k = 0; k < c.model->params; ++k) {
        if (!std::isfinite(p[k])) {
            r.error = "a COLMAP model whose camera " + std::to_string(c.id) +
                      " has a parameter that is not a finite number";
            return false;
        }
    }
    if (!(fx > 0.0) || !(fy > 0.0)) {
        r.error = "a COLMAP model whose camera " + std::to_string(c.id) +
                  " has a focal length that is not positive";
        return false;
    }
    K = Matrix3{{{fx, 0.0, cx}, {0.0, fy, cy}, {0.0, 0.0, 1.0}}};
    return true;
}

// The camera's lens; a pinhole camera with its K, and a note, when it has none we apply.
Lens lens_of(const Camera& c, const std::string& folder, std::vector<std::string>& notes) {
    Lens lens;
    // Cut to the model's own count, because the array is padded with zeros that would look like
    // extra parameters.
    const std::vector<double> params(c.params, c.params + c.model->params);
    if (!lens_from_colmap(c.model->name, params, lens))
        notes.push_back("note: camera " + std::to_string(c.id) + " (" + c.model->name + ") of " +
                        printable(folder) +
                        " has a lens zembrok cannot apply; it is taken as a pinhole camera");
    return lens;
}

double length_of(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

bool pose_of(Reading& r, const Image& image, Matrix3& R, Vector3& t) {
    const double* q = image.q;
    if (!rotation_from_quaternion(q[0], q[1], q[2], q[3], R)) {
        r.error = "a COLMAP model whose image " + printable(image.name) +
                  " has a rotation quaternion that is zero or not finite";
        return false;
    }
    // A NaN or infinity in any component makes the length not finite, so one test covers all
    // three.
    if (!std::isfinite(length_of(image.t))) {
        r.error = "a COLMAP model whose image " + printable(image.name) +
                  " has a translation that is not finite";
        return false;
    }
    t = {image.t[0], image.t[1], image.t[2]};
    return true;
}

// Decides whether the search ended in two different images, each found without doubt. It runs
// before the cameras are read, so a wrong name is reported without opening that part.
bool find_images(Reading& r) {
    const Wanted& a = r.wanted[0];
    const Wanted& b = r.wanted[1];
    const std::string count = std::to_string(r.images) + (r.images == 1 ? " image" : " images");
    if (a.level == 0 && b.level == 0) {
        // The same word given twice would otherwise be named twice in the message.
        r.error = a.word == b.word
                      ? "a COLMAP model without an image named " + printable(a.word) +
                            " (the model has " + count + ")"
                      : "a COLMAP model without images named " + printable(a.word) + " or " +
                            printable(b.word) + " (the model has " + count + ")";
        return false;
    }
    for (const Wanted& w : r.wanted) {
        if (w.level == 0) {
            r.error = "a COLMAP model without an image named " + printable(w.word) +
                      " (the model has " + count + ")";
            return false;
        }
        // Equally good matches are refused instead of taking the first. The word "a.png" fits
        // "cam0/a.png" and "cam1/a.png" alike, with no folder to tell them apart: one tie, so two
        // images in the message.
        if (w.ties > 0) {
            r.error = "a COLMAP model with " + std::to_string(w.ties + 1) + " images that " +
                      printable(w.word) + " could name (" + printable(w.image.name) + ", " +
                      printable(w.tie_name) + (w.ties > 1 ? ", ...)" : ")") +
                      "; give the image with the folders of its model name";
            return false;
        }
    }
    // Two different words can still meet in one image, as "a.png" and "a.jpg" do when the model
    // holds just one of them.
    if (a.image.id == b.image.id && a.image.name == b.image.name) {
        r.error = "a COLMAP model in which both image names find the same image " +
                  printable(a.image.name);
        return false;
    }
    return true;
}

}  // namespace

// Runs the steps in order: choose the files, find the images, find their cameras, build K and pose
// for both, then form the matrix. On an early return, found says what was wrong; ok is set near
// the end, after the last check.
MatrixFromFile matrix_from_colmap(const std::string& folder, const std::string& image1,
                                  const std::string& image2) {
    MatrixFromFile result;
    Reading r;
    r.folder = folder;
    r.wanted[0].word = image1;
    r.wanted[1].word = image2;
    // Each part in the form it is there in, the binary one where both are (as COLMAP reads it).
    const std::string cameras = colmap_part(folder, "cameras");
    const std::string images = colmap_part(folder, "images");
    if (cameras.empty() || images.empty()) {
        result.found = "a folder without cameras.txt and images.txt or cameras.bin and images.bin";
        return result;
    }
    // The form is chosen for each part on its own, so a binary cameras part can go with a text
    // images part.
    const bool binary_cameras = cameras == "cameras.bin", binary_images = images == "images.bin";
    result.form = binary_cameras && binary_images ? "COLMAP binary model"
                  : !binary_cameras && !binary_images
                      ? "COLMAP text model"
                      : "COLMAP model of " + cameras + " and " + images;
    const std::string forms = colmap_forms_note(folder);
    if (!forms.empty()) result.notes.push_back(forms);

    // Images come before cameras, because keep_camera compares with the camera ids of the images
    // found.
    const bool images_read = binary_images ? read_images_binary(r) : read_images_text(r);
    if (!images_read || !find_images(r)) {
        result.found = r.error;
        return result;
    }
    const bool cameras_read = binary_cameras ? read_cameras_binary(r) : read_cameras_text(r);
    if (!cameras_read) {
        result.found = r.error;
        return result;
    }
    // The cameras part was well formed but lacks an id that an image refers to.
    for (int k = 0; k < 2; ++k) {
        if (!r.cameras[k].found) {
            result.found = "a COLMAP model without camera " +
                           std::to_string(r.wanted[k].image.camera_id) + " (that of image " +
                           printable(r.wanted[k].image.name) + ")";
            return result;
        }
    }

    Matrix3 K1, K2, R1, R2, R;
    Vector3 t1, t2, T;
    if (!camera_matrix(r, r.cameras[0], K1) || !camera_matrix(r, r.cameras[1], K2) ||
        !pose_of(r, r.wanted[0].image, R1, t1) || !pose_of(r, r.wanted[1].image, R2, t2)) {
        result.found = r.error;
        return result;
    }
    relative_pose(R1, t1, R2, t2, R, T);
    // The distance between the two camera centres. Rounding in the translation grows with the
    // poses' own lengths, so the limit does too: lengths 3 and 4 give 8e-12. The negated
    // comparison also turns a NaN away.
    const double baseline = length_of(T.data());
    if (!(baseline > 1e-12 * (1.0 + length_of(t1.data()) + length_of(t2.data())))) {
        result.found = "a COLMAP model in which images " + printable(r.wanted[0].image.name) +
                       " and " + printable(r.wanted[1].image.name) +
                       " have the same camera centre, so there is no epipolar geometry "
                       "between them";
        return result;
    }
    FundamentalMatrix F_colmap;
    if (!fundamental_from_calibration(K1, K2, R, T, F_colmap)) {
        result.found = "a COLMAP model whose camera matrices cannot be inverted";
        return result;
    }
    // Both K are in COLMAP's frame, where the top-left pixel's centre is (0.5, 0.5), and so is
    // F_colmap. It is moved to the frame with that centre at (0, 0) before scaling, as the move
    // changes the entries.
    const FundamentalMatrix F = scaled_to_unit(convert_origin(F_colmap, 0.5));
    // std::fmax passes over a NaN, so one is turned into infinity by hand; once infinite, largest
    // stays so.
    double largest = 0.0;
    for (const auto& row : F)
        for (double v : row) largest = std::isnan(v) ? HUGE_VAL : std::fmax(largest, std::fabs(v));
    // After scaling, the largest magnitude must be exactly 1. A matrix of zeros, or one with a NaN
    // or infinity, fails this one test.
    if (largest != 1.0) {
        result.found = "a COLMAP model whose cameras and poses give no finite matrix";
        return result;
    }
    result.F = F;
    result.ok = true;
    result.conversion = "images " + printable(r.wanted[0].image.name) + " and " +
                        printable(r.wanted[1].image.name) + ", " + model_words(r) +
                        ", origin 0.5 converted";
    // A match without its extension is accepted but made known, because the user may have meant
    // another file.
    for (int k = 0; k < 2; ++k) {
        if (r.wanted[k].level == 1)
            result.notes.push_back("note: " + printable(r.wanted[k].word) + " was taken to be " +
                                   printable(r.wanted[k].image.name) + " of " + printable(folder) +
                                   ", whose name differs only in its extension");
    }
    result.lens1 = lens_of(r.cameras[0], folder, result.notes);
    // A shared camera reuses the first lens, which also keeps a note about a lens that cannot be
    // applied from appearing twice.
    result.lens2 = r.cameras[1].id == r.cameras[0].id ? result.lens1
                                                      : lens_of(r.cameras[1], folder, result.notes);
    return result;
}

// Gives the part's file name, as "cameras.bin", or an empty string when neither form is there. The
// order of the extensions is what makes binary win.
std::string colmap_part(const std::string& folder, const char* part) {
    for (const char* ext : {".bin", ".txt"})
        if (is_file(folder + "/" + part + ext)) return std::string(part) + ext;
    return std::string();
}

// Names the parts present in both forms and gives an empty string if there are none. points3D is
// looked for here although the matrix does not need it.
std::string colmap_forms_note(const std::string& folder) {
    std::string both;
    for (const char* part : {"cameras", "images", "points3D"}) {
        const std::string name = folder + "/" + part;
        if (!is_file(name + ".bin") || !is_file(name + ".txt")) continue;
        if (!both.empty()) both += ", ";
        both += part;
    }
    if (both.empty()) return both;
    // Turns the last comma into "and": "cameras, images, points3D" becomes "cameras, images and
    // points3D". A single name has no comma and stays as it is.
    const size_t comma = both.rfind(", ");
    if (comma != std::string::npos) both.replace(comma, 2, " and ");
    return "note: " + printable(folder) + " holds " + both +
           " both as .bin and as .txt: the .bin files are read, the .txt ones are ignored";
}

// The first function accepts any folder without looking inside, so one that holds no model is
// turned away later by matrix_from_colmap, with its reason.
const MatrixForm COLMAP_MATRIX_FORM = {
    "COLMAP model folders", false, [](const MatrixInput& input) { return input.folder; },
    [](const MatrixInput& input) {
        return matrix_from_colmap(input.path, input.image1_name, input.image2_name);
    }};

}  // namespace zembrok
