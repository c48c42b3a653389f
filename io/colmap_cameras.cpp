/*
 * Turns decoded COLMAP cameras into text for the start-up display: a description line, warnings
 * for implausible values, and a list in which identical cameras share one entry. camera_lines
 * drives the rest: it sorts indices so that equal cameras touch, cuts that order into groups, and
 * hands one camera of a group to camera_line and camera_warnings. camera_warnings checks the plain
 * numbers first, then builds a lens with camera_lens to see where the image corners go. Nothing is
 * kept between calls. Apart from camera_lens, the code dereferences the camera's model, so that
 * pointer must be set.
 */
#include "io/colmap_cameras.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace zembrok {
namespace {

// The names of the parameters after the focal lengths and the principal point.
std::vector<std::string> extra_names(const ColmapCameraModel& model) {
    // The ending NUL counts as a separator too, so the last word is pushed before the return. "k1
    // k2" gives two names; repeated spaces or an empty string add none.
    std::vector<std::string> names;
    std::string word;
    for (const char* c = model.extra;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty()) names.push_back(word);
            word.clear();
            if (*c == '\0') return names;
        } else {
            word += *c;
        }
    }
}

// The leading parameters in one shape for both layouts. first_extra is the index in params that
// belongs to the first name from extra_names.
struct Intrinsics {
    double fx, fy, cx, cy;
    int first_extra;
};

// With one focal length the parameters start f, cx, cy and the extras follow at 3; with two they
// start fx, fy, cx, cy and the extras follow at 4. In the first case fx equals fy.
Intrinsics intrinsics_of(const ModelCamera& c) {
    const double* p = c.params;
    if (c.model->one_focal) return {p[0], p[0], p[1], p[2], 3};
    return {p[0], p[1], p[2], p[3], 4};
}

// Six significant digits without trailing zeros: 500.0 becomes "500" and 1234567 becomes
// "1.23457e+06".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string camera_name(const ModelCamera& c) {
    return "camera " + std::to_string(c.id) + " (" + c.model->name + ", " +
           std::to_string(c.width) + " x " + std::to_string(c.height) + ")";
}

// How far the distortion moves the image corners: from the pixel as shot to its undistorted
// pixel, or for a fisheye to where its own angle mapping alone would put it (that mapping is
// the projection, not a distortion). unreached counts the corners without an undistorted
// pixel.
double corner_shift(const ModelCamera& c, const Lens& lens, int& unreached) {
    Lens base;
    bool fisheye = lens.angle;
    // For a fisheye the reference is the same camera with its extra parameters set to zero. If no
    // lens can be made from those, fisheye turns false and the shift is measured from the pixel
    // itself.
    if (fisheye) {
        std::vector<double> params(c.params, c.params + c.model->params);
        std::fill(params.begin() + (c.model->one_focal ? 3 : 4), params.end(), 0.0);
        fisheye = lens_from_colmap(c.model->name, params, base);
    }
    // Corner pixel centres in our origin: a width of 640 gives right = 639.
    const double right = static_cast<double>(c.width) - 1.0;
    const double bottom = static_cast<double>(c.height) - 1.0;
    const double corners[4][2] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
    double largest = 0.0;
    unreached = 0;
    for (const auto& p : corners) {
        double u, v, bu = p[0], bv = p[1];
        if (!undistort(lens, p[0], p[1], u, v)) {
            ++unreached;
            continue;
        }
        // A corner that the distortion-free fisheye cannot undistort has no reference point. It is
        // left out of the maximum but does not count as unreached.
        if (fisheye && !undistort(base, p[0], p[1], bu, bv)) continue;
        largest = std::max(largest, std::hypot(u - bu, v - bv));
    }
    return largest;
}

}  // namespace

Lens camera_lens(const ModelCamera& c) {
    Lens lens;
    if (!c.model) return lens;
    const std::vector<double> params(c.params, c.params + c.model->params);
    // A failed conversion returns a fresh Lens, whatever the attempt may have left in this one.
    if (!lens_from_colmap(c.model->name, params, lens)) lens = Lens{};
    return lens;
}

std::string camera_line(const ModelCamera& c) {
    const Intrinsics k = intrinsics_of(c);
    std::string line = "camera " + std::to_string(c.id) + ": " + c.model->name + ", " +
                       std::to_string(c.width) + " x " + std::to_string(c.height) +
                       ", focal length " + number(k.fx);
    if (!c.model->one_focal) line += " x " + number(k.fy);
    line += " px, principal point (" + number(k.cx) + ", " + number(k.cy) + ")";
    const std::vector<std::string> names = extra_names(*c.model);
    const int count = static_cast<int>(names.size());
    bool any = false;
    // One nonzero extra is enough to print the whole list, zeros included, so "k1 -0.1 k2 0" keeps
    // its k2. A NaN compares unequal to zero and is printed as well.
    for (int i = 0; i < count; ++i) any = any || c.params[k.first_extra + i] != 0.0;
    if (!any) return line + ", no distortion";
    line += ", distortion";
    for (int i = 0; i < count; ++i)
        line += " " + names[i] + " " + number(c.params[k.first_extra + i]);
    return line;
}

std::vector<std::string> camera_warnings(const ModelCamera& c, const std::string& name) {
    std::vector<std::string> out;
    const std::string who = "WARNING: " + (name.empty() ? camera_name(c) : name);
    // Without a size the diagonal and the corners mean nothing, so the later checks are skipped
    // instead of dividing by a zero diagonal.
    if (c.width == 0 || c.height == 0) {
        out.push_back(who + " has no image size, so its values cannot be checked");
        return out;
    }
    const Intrinsics k = intrinsics_of(c);
    const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
    const double diagonal = std::sqrt(w * w + h * h);
    const double focals[2] = {k.fx, k.fy};
    // A camera with one focal length is checked once, since fx and fy are the same number and
    // would give the same warning twice.
    for (int i = 0; i < (c.model->one_focal ? 1 : 2); ++i) {
        const double ratio = focals[i] / diagonal;
        // A 640 x 480 image has a diagonal of 800 px, so focal lengths from 160 to 8000 px pass.
        // The test asks for the good range, so a NaN fails it and is reported.
        if (ratio >= LEAST_FOCAL_PER_DIAGONAL && ratio <= MOST_FOCAL_PER_DIAGONAL) continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      " has the focal length %s px, %.3g times its image diagonal of %.0f px; "
                      "real cameras lie between %g and %g times",
                      number(focals[i]).c_str(), ratio, diagonal, LEAST_FOCAL_PER_DIAGONAL,
                      MOST_FOCAL_PER_DIAGONAL);
        out.push_back(who + text);
    }
    // Both focal lengths must be positive before they are divided; a zero or negative one has been
    // reported by the loop above. For 1000 and 1300 px the ratio is 1.3 and the text says 30%
    // apart.
    if (!c.model->one_focal && k.fx > 0.0 && k.fy > 0.0) {
        const double ratio = std::max(k.fx, k.fy) / std::min(k.fx, k.fy);
        if (ratio > MOST_FOCAL_RATIO) {
            char text[200];
            std::snprintf(text, sizeof text,
                          " has the focal lengths %s x %s px, %.0f%% apart: real pixels are "
                          "square within a few percent, so fx and fy lie within %.0f%%",
                          number(k.fx).c_str(), number(k.fy).c_str(), 100.0 * (ratio - 1.0),
                          100.0 * (MOST_FOCAL_RATIO - 1.0));
            out.push_back(who + text);
        }
    }
    // The image spans 0..width and 0..height in COLMAP's pixel coordinates.
    if (!(k.cx >= 0.0 && k.cx <= w && k.cy >= 0.0 && k.cy <= h))
        out.push_back(who + " has its principal point (" + number(k.cx) + ", " + number(k.cy) +
                      ") outside the image");
    const std::vector<std::string> names = extra_names(*c.model);
    for (size_t i = 0; i < names.size(); ++i) {
        const double v = c.params[k.first_extra + i];
        // Radial coefficients are recognised by a name that starts with k; other extras have no
        // limit here. extra_names yields no empty words, so reading the first letter is valid. A
        // NaN is not within the limit and gets a warning.
        if (names[i][0] != 'k' || std::fabs(v) <= MOST_RADIAL_COEFFICIENT) continue;
        out.push_back(who + " has the radial coefficient " + names[i] + " = " + number(v) +
                      ", beyond +-1, which no real lens has");
    }
    const Lens lens = camera_lens(c);
    if (!lens_is_identity(lens)) {
        int unreached = 0;
        const double shift = corner_shift(c, lens, unreached);
        const double half = diagonal / 2.0;
        char text[200];
        // Unreached corners are reported in place of the shift, because the shift then covers just
        // the corners that were reached.
        if (unreached > 0) {
            std::snprintf(text, sizeof text,
                          " has a distortion that folds over inside the image: %d of its corners "
                          "have no undistorted position",
                          unreached);
            out.push_back(who + text);
        } else if (shift > half) {
            std::snprintf(text, sizeof text,
                          " has a distortion that moves the corners by up to %.0f px, more than "
                          "its image half-diagonal of %.0f px",
                          shift, half);
            out.push_back(who + text);
        }
    }
    return out;
}

namespace {

bool alike(const ModelCamera& a, const ModelCamera& b) {
    // The models are compared first: once they are the same, both params arrays have the same
    // number of values in use.
    return a.model == b.model && a.width == b.width && a.height == b.height &&
           std::equal(a.params, a.params + a.model->params, b.params);
}

// An order in which cameras alike are neighbours.
bool before(const ModelCamera& a, const ModelCamera& b) {
    // Compares the same fields as alike, so equal cameras become neighbours. Ids are left out, and
    // the stable sort in camera_lines keeps equal cameras in their input order.
    if (a.model != b.model) return a.model->id < b.model->id;
    if (a.width != b.width) return a.width < b.width;
    if (a.height != b.height) return a.height < b.height;
    return std::lexicographical_compare(a.params, a.params + a.model->params, b.params,
                                        b.params + b.model->params);
}

// "1-4, 7, 9-12" of ids in increasing order.
std::string id_ranges(const std::vector<uint64_t>& ids) {
    std::string out;
    for (size_t k = 0; k < ids.size();) {
        // Extends the run while the next id is exactly one higher, so 1, 2, 3, 4, 7 becomes "1-4,
        // 7". end is one past the run, hence ids[end - 1] below.
        size_t end = k + 1;
        while (end < ids.size() && ids[end] == ids[end - 1] + 1) ++end;
        if (!out.empty()) out += ", ";
        out += std::to_string(ids[k]);
        if (end - k > 1) out += "-" + std::to_string(ids[end - 1]);
        k = end;
    }
    return out;
}

}  // namespace

std::vector<std::string> camera_lines(const std::vector<ModelCamera>& cameras) {
    std::vector<size_t> order(cameras.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return before(cameras[a], cameras[b]); });
    // Groups of cameras alike, each by its ids; then in the order of their first ids.
    std::vector<std::vector<uint64_t>> groups;
    std::vector<size_t> first;  // a camera of each group
    for (size_t k = 0; k < order.size(); ++k) {
        // Comparing with the previous camera is enough because the sort has put equal ones side by
        // side. A new group gets its first id straight away, so no group is empty when front() is
        // read later.
        if (k == 0 || !alike(cameras[order[k - 1]], cameras[order[k]])) {
            groups.emplace_back();
            first.push_back(order[k]);
        }
        groups.back().push_back(cameras[order[k]].id);
    }
    std::vector<size_t> shown(groups.size());
    for (size_t g = 0; g < shown.size(); ++g) {
        shown[g] = g;
        // id_ranges needs increasing ids, and front() must be the smallest one for ordering the
        // groups.
        std::sort(groups[g].begin(), groups[g].end());
    }
    std::sort(shown.begin(), shown.end(),
              [&](size_t a, size_t b) { return groups[a].front() < groups[b].front(); });
    std::vector<std::string> lines;
    for (size_t g : shown) {
        const ModelCamera& c = cameras[first[g]];
        if (groups[g].size() == 1) {
            lines.push_back(camera_line(c));
            for (std::string& w : camera_warnings(c)) lines.push_back(std::move(w));
            continue;
        }
        const std::string ids = id_ranges(groups[g]);
        const std::string line = camera_line(c);
        // Cuts the single camera's line at its first colon, which directly follows the id, and
        // puts the list of ids in front: "camera 1: PINHOLE, ..." becomes "cameras 1-4, 7:
        // PINHOLE, ...".
        lines.push_back("cameras " + ids + line.substr(line.find(':')));
        const std::string who = "each of cameras " + ids + " (" + c.model->name + ", " +
                                std::to_string(c.width) + " x " + std::to_string(c.height) + ")";
        for (std::string& w : camera_warnings(c, who)) lines.push_back(std::move(w));
    }
    return lines;
}

}  // namespace zembrok
