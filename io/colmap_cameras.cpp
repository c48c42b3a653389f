#include "io/colmap_cameras.h"

#include <cmath>
#include <cstdio>

namespace zembrok {
namespace {

// The names of the parameters after the focal lengths and the principal point, per model id.
const char* const* extra_names(int model_id, int& count) {
    static const char* const RADIAL1[] = {"k"};
    static const char* const RADIAL2[] = {"k1", "k2"};
    static const char* const OPENCV[] = {"k1", "k2", "p1", "p2"};
    static const char* const FISHEYE[] = {"k1", "k2", "k3", "k4"};
    static const char* const FULL[] = {"k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"};
    static const char* const FOV[] = {"omega"};
    static const char* const PRISM[] = {"k1", "k2", "p1", "p2", "k3", "k4", "sx1", "sy1"};
    switch (model_id) {
        case 2:
        case 8:
            count = 1;
            return RADIAL1;
        case 3:
        case 9:
            count = 2;
            return RADIAL2;
        case 4:
            count = 4;
            return OPENCV;
        case 5:
            count = 4;
            return FISHEYE;
        case 6:
            count = 8;
            return FULL;
        case 7:
            count = 1;
            return FOV;
        case 10:
            count = 8;
            return PRISM;
        default:
            count = 0;
            return nullptr;
    }
}

struct Intrinsics {
    double fx, fy, cx, cy;
    int first_extra;
};

Intrinsics intrinsics_of(const ModelCamera& c) {
    const double* p = c.params;
    if (c.model->one_focal) return {p[0], p[0], p[1], p[2], 3};
    return {p[0], p[1], p[2], p[3], 4};
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string camera_name(const ModelCamera& c) {
    return "camera " + std::to_string(c.id) + " (" + c.model->name + ", " +
           std::to_string(c.width) + " x " + std::to_string(c.height) + ")";
}

}  // namespace

std::string camera_line(const ModelCamera& c) {
    const Intrinsics k = intrinsics_of(c);
    std::string line = "camera " + std::to_string(c.id) + ": " + c.model->name + ", " +
                       std::to_string(c.width) + " x " + std::to_string(c.height) +
                       ", focal length " + number(k.fx);
    if (!c.model->one_focal) line += " x " + number(k.fy);
    line += " px, principal point (" + number(k.cx) + ", " + number(k.cy) + ")";
    int count = 0;
    const char* const* names = extra_names(c.model->id, count);
    bool any = false;
    for (int i = 0; i < count; ++i) any = any || c.params[k.first_extra + i] != 0.0;
    if (!any) return line + ", no distortion";
    line += ", distortion";
    for (int i = 0; i < count; ++i)
        line += std::string(" ") + names[i] + " " + number(c.params[k.first_extra + i]);
    return line;
}

std::vector<std::string> camera_warnings(const ModelCamera& c) {
    std::vector<std::string> out;
    const std::string who = "WARNING: " + camera_name(c);
    if (c.width == 0 || c.height == 0) {
        out.push_back(who + " has no image size, so its values cannot be checked");
        return out;
    }
    const Intrinsics k = intrinsics_of(c);
    const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
    const double diagonal = std::sqrt(w * w + h * h);
    const double focals[2] = {k.fx, k.fy};
    for (int i = 0; i < (c.model->one_focal ? 1 : 2); ++i) {
        const double ratio = focals[i] / diagonal;
        if (ratio >= LEAST_FOCAL_PER_DIAGONAL && ratio <= MOST_FOCAL_PER_DIAGONAL) continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      " has the focal length %s px, %.3g times its image diagonal of %.0f px; "
                      "real cameras lie between %g and %g times",
                      number(focals[i]).c_str(), ratio, diagonal, LEAST_FOCAL_PER_DIAGONAL,
                      MOST_FOCAL_PER_DIAGONAL);
        out.push_back(who + text);
    }
    // The image spans 0..width and 0..height in COLMAP's pixel coordinates.
    if (!(k.cx >= 0.0 && k.cx <= w && k.cy >= 0.0 && k.cy <= h))
        out.push_back(who + " has its principal point (" + number(k.cx) + ", " + number(k.cy) +
                      ") outside the image");
    int count = 0;
    const char* const* names = extra_names(c.model->id, count);
    for (int i = 0; i < count; ++i) {
        const double v = c.params[k.first_extra + i];
        if (names[i][0] != 'k' || std::fabs(v) <= MOST_RADIAL_COEFFICIENT) continue;
        out.push_back(who + " has the radial coefficient " + names[i] + " = " + number(v) +
                      ", beyond +-1, which no real lens has");
    }
    return out;
}

}  // namespace zembrok
