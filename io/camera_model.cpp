/*
 * Builds a COLMAP-style model from cameras, poses, points and observations that are handed over
 * one at a time. The add functions append to a ModelBuilder and give back zero-based indices, by
 * which later calls refer to what was added. finish_model comes last: it sorts the observations,
 * lays out the 2D points of an image and the track of a point as ranges of shared arrays, and
 * empties the builder. Separate helpers turn a stored image or camera back into a pose or matrix
 * and read a picture's size from the start of its file.
 */
#include "io/camera_model.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "geometry/lens.h"
#include "io/colmap_cameras.h"
#include "io/image_probe.h"
#include "io/matrix_source.h"
#include "raster/printable.h"

namespace zembrok {

std::string model_description(const CameraModel& m) {
    return m.convention.empty() ? m.form : m.form + " (" + m.convention + ")";
}

// The checks come before the builder is touched, so a refused camera leaves the model and index
// unchanged. Ids count from 1 and indices from 0: the first camera has id 1 and index 0.
bool add_colmap_camera(ModelBuilder& b, const char* model_name, uint64_t width, uint64_t height,
                       const std::vector<double>& params, uint32_t& index, std::string& why) {
    const ColmapCameraModel* model = colmap_camera_model(model_name);
    Lens lens;
    if (!model || !lens_from_colmap(model_name, params, lens)) {
        why = std::string("a ") + model_name + " camera of parameters COLMAP cannot take";
        return false;
    }
    ModelCamera c;
    c.id = b.model.cameras.size() + 1;
    c.model = model;
    c.width = width;
    c.height = height;
    // The copy has no bound of its own; it relies on a wrong parameter count having been refused
    // above.
    std::copy(params.begin(), params.end(), c.params);
    index = static_cast<uint32_t>(b.model.cameras.size());
    b.model.cameras.push_back(c);
    return true;
}

// Chooses a COLMAP model name and parameter list for K and the coefficients, then lets
// add_colmap_camera check and store them. The focal lengths and centre come from the lens, not
// from K directly, as K may carry a scale.
bool add_opencv_camera(ModelBuilder& b, const Matrix3& K, const std::vector<double>& coefficients,
                       bool fisheye, double origin, uint64_t width, uint64_t height,
                       uint32_t& index, std::string& why) {
    Lens lens;
    const bool made = fisheye ? lens_from_opencv_fisheye(K, coefficients, lens)
                              : lens_from_opencv(K, coefficients, lens);
    if (!made) {
        why =
            "a camera matrix or distortion that is no camera (K must be [fx 0 cx; 0 fy cy; "
            "0 0 1] with positive focal lengths; distortion 4, 5 or 8 coefficients, a "
            "fisheye's 4)";
        return false;
    }
    if (lens.skew != 0) {
        why = "a camera matrix with skew, which COLMAP's cameras do not have";
        return false;
    }
    const size_t n = coefficients.size();
    // FULL_OPENCV has eight coefficients, so a longer list must be refused before the copy into
    // full below, which would overrun it.
    if (!fisheye && (n == 12 || n == 14)) {
        why = "thin prism or tilt distortion terms, which COLMAP's cameras do not have";
        return false;
    }
    // lens_from_opencv keeps the source's frame; COLMAP's lies 0.5 - origin from it.
    const double shift = 0.5 - origin;
    // A cx of 319.5 from a source of origin 0 becomes 320 here; a source of origin 0.5 keeps its
    // values. Focal lengths do not depend on the origin.
    std::vector<double> p = {lens.fx, lens.fy, lens.cx + shift, lens.cy + shift};
    // Coefficients that are all zero leave a perspective camera PINHOLE. A fisheye keeps its model
    // even then, because its projection differs from a pinhole's without any distortion.
    bool zero = true;
    for (double v : coefficients) zero = zero && v == 0;
    const char* name = "PINHOLE";
    if (fisheye) {
        name = "OPENCV_FISHEYE";
        p.insert(p.end(), coefficients.begin(), coefficients.end());
    } else if (!zero && n == 4) {
        name = "OPENCV";
        p.insert(p.end(), coefficients.begin(), coefficients.end());
    } else if (!zero) {
        name = "FULL_OPENCV";
        // Five coefficients k1 k2 p1 p2 k3 are padded with zeros for k4 k5 k6. OpenCV and
        // FULL_OPENCV share this order, so nothing is rearranged.
        std::vector<double> full(8, 0.0);
        std::copy(coefficients.begin(), coefficients.end(), full.begin());
        p.insert(p.end(), full.begin(), full.end());
    }
    return add_colmap_camera(b, name, width, height, p, index, why);
}

uint32_t add_model_image(ModelBuilder& b, const std::string& name, uint32_t camera,
                         const Pose& pose) {
    ModelImage image;
    image.id = static_cast<uint32_t>(b.model.images.size() + 1);
    image.camera = camera;
    quaternion_from_rotation(pose.R, image.q);
    for (int k = 0; k < 3; ++k) image.t[k] = pose.t[k];
    image.name = name;
    b.model.images.push_back(image);
    return image.id - 1;
}

// The track range stays empty until finish_model, which needs all the observations to size it.
uint32_t add_model_point(ModelBuilder& b, const double xyz[3]) {
    ModelPoint p{};
    p.id = b.model.points.size() + 1;
    for (int k = 0; k < 3; ++k) p.xyz[k] = xyz[k];
    p.first_track = 0;
    p.track_length = 0;
    b.model.points.push_back(p);
    return static_cast<uint32_t>(b.model.points.size() - 1);
}

void add_observation(ModelBuilder& b, uint32_t image, uint32_t point, double x, double y) {
    b.observations.push_back(ModelObservation{image, point, x, y});
}

void finish_model(ModelBuilder& b, const std::string& folder, ColmapModel& out) {
    ColmapModel& m = b.model;
    m.folder = folder;
    std::vector<ModelObservation>& obs = b.observations;
    // Observations naming no image or point cannot occur: readers check them when added.
    obs.erase(std::remove_if(obs.begin(), obs.end(),
                             [&](const ModelObservation& o) {
                                 return o.image >= m.images.size() || o.point >= m.points.size();
                             }),
              obs.end());
    // The sort must be stable: within an image it keeps the order of adding, which fixes the 2D
    // point indices that tracks refer to. It also makes an image's observations contiguous, as
    // first_point and points require.
    std::stable_sort(
        obs.begin(), obs.end(),
        [](const ModelObservation& a, const ModelObservation& c) { return a.image < c.image; });
    m.xy.resize(2 * obs.size());
    m.point_of.resize(obs.size());
    for (ModelImage& image : m.images) image.points = 0;
    for (size_t k = 0; k < obs.size(); ++k) {
        m.xy[2 * k] = obs[k].x;
        m.xy[2 * k + 1] = obs[k].y;
        m.point_of[k] = static_cast<int32_t>(obs[k].point);
        ModelImage& image = m.images[obs[k].image];
        if (image.points == 0) image.first_point = k;
        ++image.points;
    }
    for (ModelImage& image : m.images)
        if (image.points == 0) image.first_point = obs.size();
    // Tracks by counting: each point's elements in image order, since obs is sorted so.
    std::vector<uint32_t> length(m.points.size(), 0);
    // With observations grouped by image, remembering the last image that saw a point is enough to
    // catch a repeat. UINT32_MAX stands for no image yet.
    std::vector<uint32_t> last_image(m.points.size(), UINT32_MAX);
    uint64_t repeated = 0;
    for (size_t k = 0; k < obs.size(); ++k) {
        const uint32_t p = obs[k].point;
        if (last_image[p] == obs[k].image) {
            // The repeated 2D point stays in its image's list, with -1 for no 3D point, so the
            // indices of the points after it do not shift.
            m.point_of[k] = -1;
            ++repeated;
            continue;
        }
        last_image[p] = obs[k].image;
        ++length[p];
    }
    // Running sums turn lengths into ranges: lengths 2, 0, 3 give first_track 0, 2, 2 and five
    // elements in total. track_length restarts at 0 because it serves as the write position below.
    size_t start = 0;
    for (size_t p = 0; p < m.points.size(); ++p) {
        m.points[p].first_track = start;
        m.points[p].track_length = 0;
        start += length[p];
    }
    m.tracks.resize(start);
    for (size_t k = 0; k < obs.size(); ++k) {
        if (m.point_of[k] < 0) continue;
        ModelPoint& point = m.points[static_cast<size_t>(m.point_of[k])];
        const ModelImage& image = m.images[obs[k].image];
        TrackElement e;
        e.image = obs[k].image;
        // The index counts within the image: with first_point 10, observation 12 becomes 2.
        e.point2d = static_cast<uint32_t>(k - image.first_point);
        m.tracks[point.first_track + point.track_length++] = e;
    }
    if (repeated > 0)
        m.notes.push_back("note: " + std::to_string(repeated) +
                          " observations repeat an image of their point's track and are left "
                          "out of " +
                          printable(folder));
    out = std::move(m);
    b = ModelBuilder{};
}

// A refused quaternion is not reported: the pose then takes the rotation of a default Pose and
// keeps the image's translation.
Pose model_image_pose(const ModelImage& image) {
    Pose p;
    std::string ignored;
    if (!rotation_from_unit_quaternion(image.q, p.R, ignored)) p.R = Pose{}.R;
    p.t = {image.t[0], image.t[1], image.t[2]};
    return p;
}

Matrix3 model_camera_matrix(const ModelCamera& camera) {
    return lens_camera_matrix(camera_lens(camera));
}

std::string quoted_name(const std::string& name) {
    return "\"" + printable(name) + "\"";
}

}  // namespace zembrok

namespace zembrok {

bool probe_image_size(const std::string& path, uint64_t& width, uint64_t& height) {
    // Names come from the files read: no device or pipe is opened for them.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::string bytes, reason;
    // At most the first MiB is read. The last argument of probe_image is true when fewer bytes
    // came, that is, when the end of the file was reached.
    if (!read_file_at_most(path, size_t{1} << 20, bytes, reason)) return false;
    const ImageProbe probe = probe_image(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size(), bytes.size() < (size_t{1} << 20));
    if (probe.status != ProbeStatus::ok || probe.width <= 0 || probe.height <= 0) return false;
    width = static_cast<uint64_t>(probe.width);
    height = static_cast<uint64_t>(probe.height);
    return true;
}

}  // namespace zembrok
