// Synthetic COLMAP models for the tests and the benchmark generator: a ring of pinhole
// cameras around a cloud of 3D points, each point seen by a run of neighbouring images at
// its exact projection, written as a text or a binary model folder. Written here from the
// documented file layout, independently of the program's readers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zembrok::synthetic {

// Builds a small reconstruction in memory and writes it to disk. ring() places the cameras with
// look_at_origin(), then projects random points into them with project(), so poses, pixels and
// tracks agree. write_text() and write_binary() each take the finished Model and write cameras,
// images and points in that order, with the same values in both forms. The records refer to each
// other by 1-based ids, while a track entry's second number is a 0-based index into its image's
// point list.
struct Camera {
    uint32_t id = 1;
    int model_id = 1;
    std::string model = "PINHOLE";
    uint64_t width = 640, height = 480;
    std::vector<double> params{500, 500, 320, 240};
};

// The pose is held twice: q (w first) and t go to the files, while project() uses R and t, so they
// have to describe the same rotation. centre is not written. xy holds two numbers for each entry
// of point_ids: point k sits at xy[2k], xy[2k + 1].
struct Image {
    uint32_t id = 1;
    uint32_t camera_id = 1;
    double q[4] = {1, 0, 0, 0};
    double t[3] = {0, 0, 0};
    std::array<double, 3> centre{};
    std::array<std::array<double, 3>, 3> R{};
    std::string name;
    std::vector<double> xy;          // COLMAP pixels
    std::vector<int64_t> point_ids;  // -1: none
};

struct Point {
    uint64_t id = 1;
    double xyz[3] = {0, 0, 0};
    std::vector<std::pair<uint32_t, uint32_t>> track;  // image id, point2D index
};

struct Model {
    std::vector<Camera> cameras;
    std::vector<Image> images;
    std::vector<Point> points;
};

inline std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The vector must not have zero length, since the division would then give NaN.
inline std::array<double, 3> unit(std::array<double, 3> v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

// Camera at centre looking at the origin; R's rows are the camera axes (y down).
inline void look_at_origin(Image& im, const std::array<double, 3>& centre) {
    const auto z = unit({-centre[0], -centre[1], -centre[2]});
    // A centre on the y axis would make this cross product zero, so the camera must stand off that
    // axis. For centre (10, 0, 0), z is (-1, 0, 0), x is (0, 0, 1), y is (0, 1, 0), and t becomes
    // (0, 0, 10): the origin lies 10 in front of the camera.
    const auto x = unit(cross({0, 1, 0}, z));
    const auto y = cross(z, x);
    im.R = {x, y, z};
    im.centre = centre;
    for (int r = 0; r < 3; ++r)
        im.t[r] = -(im.R[r][0] * centre[0] + im.R[r][1] * centre[1] + im.R[r][2] * centre[2]);
    const auto& m = im.R;
    // Rotation matrix to quaternion. Each branch takes the root for a component that is well away
    // from zero and divides the others by it, which avoids dividing by almost nothing. The camera
    // at (10, 0, 0) has trace 1 and gives w = qy = 0.7071; one at (0, 0, 10) has trace -1 and
    // takes the m[1][1] branch with s = 4, so qy = 1 and w = 0.
    const double trace = m[0][0] + m[1][1] + m[2][2];
    double w, qx, qy, qz;
    if (trace > 0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        w = 0.25 / s;
        qx = (m[2][1] - m[1][2]) * s;
        qy = (m[0][2] - m[2][0]) * s;
        qz = (m[1][0] - m[0][1]) * s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]);
        w = (m[2][1] - m[1][2]) / s;
        qx = 0.25 * s;
        qy = (m[0][1] + m[1][0]) / s;
        qz = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]);
        w = (m[0][2] - m[2][0]) / s;
        qx = (m[0][1] + m[1][0]) / s;
        qy = 0.25 * s;
        qz = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]);
        w = (m[1][0] - m[0][1]) / s;
        qx = (m[0][2] + m[2][0]) / s;
        qy = (m[1][2] + m[2][1]) / s;
        qz = 0.25 * s;
    }
    im.q[0] = w;
    im.q[1] = qx;
    im.q[2] = qy;
    im.q[3] = qz;
}

// The pinhole projection (fx, fy, cx, cy first in params, or f, cx, cy) in COLMAP pixels.
inline std::array<double, 2> project(const Camera& c, const Image& im, const double* X) {
    double p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = im.R[r][0] * X[0] + im.R[r][1] * X[1] + im.R[r][2] * X[2] + im.t[r];
    // With a single focal length the centre moves down one place, to params[1] and params[2].
    // Entries after the centre are not used here.
    const bool one = c.params.size() == 3 || c.model.rfind("SIMPLE", 0) == 0 || c.model == "RADIAL";
    const double fx = c.params[0], fy = one ? c.params[0] : c.params[1];
    const double cx = one ? c.params[1] : c.params[2], cy = one ? c.params[2] : c.params[3];
    return {fx * p[0] / p[2] + cx, fy * p[1] / p[2] + cy};
}

// images cameras on a ring of radius 10 at heights between -1 and 1, points in [-2, 2]^3;
// point p is seen by images p, p + 1, ..., p + track - 1 (modulo the count), at its exact
// projection; every image also gets one 2D point without a 3D point. One camera for all,
// or one per image when one_camera_each.
inline Model ring(size_t images, size_t points, size_t track, unsigned seed = 1,
                  bool one_camera_each = false) {
    Model m;
    // The same seed and arguments give the same points again, so a failing test can be repeated.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> cube(-2.0, 2.0);
    for (size_t i = 0; i < images; ++i) {
        if (i == 0 || one_camera_each) {
            Camera c;
            // Ids follow the position in the vector plus one; the lookup by camera_id - 1 below
            // depends on it.
            c.id = static_cast<uint32_t>(m.cameras.size() + 1);
            m.cameras.push_back(c);
        }
        Image im;
        im.id = static_cast<uint32_t>(i + 1);
        im.camera_id = m.cameras.back().id;
        im.name = "img" + std::to_string(i) + ".png";
        const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(images);
        look_at_origin(im, {10.0 * std::cos(a), std::sin(3.0 * a), 10.0 * std::sin(a)});
        m.images.push_back(std::move(im));
    }
    m.points.resize(points);
    for (size_t p = 0; p < points; ++p) {
        Point& pt = m.points[p];
        pt.id = p + 1;
        for (double& v : pt.xyz) v = cube(random);
        // The second condition keeps a point from being seen twice by one image: with 5 images and
        // a track of 8 it gets 5 entries. The modulo wraps the run, so with 4 images and a track
        // of 3, point 3 is seen by images 3, 0 and 1.
        for (size_t k = 0; k < track && k < images; ++k) {
            Image& im = m.images[(p + k) % images];
            const Camera& c = m.cameras[im.camera_id - 1];
            const auto xy = project(c, im, pt.xyz);
            // Must come before the pushes below: the current size is the index the new 2D point is
            // about to take.
            pt.track.emplace_back(im.id, static_cast<uint32_t>(im.point_ids.size()));
            im.xy.push_back(xy[0]);
            im.xy.push_back(xy[1]);
            im.point_ids.push_back(static_cast<int64_t>(pt.id));
        }
    }
    // Added after all projections, so it is the last entry of each image and no track refers to
    // it.
    for (Image& im : m.images) {
        im.xy.push_back(12.5);
        im.xy.push_back(7.25);
        im.point_ids.push_back(-1);
    }
    return m;
}

// 17 significant digits bring a double back unchanged, so the text model holds the same values as
// the binary one.
inline std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

inline void write_text(const Model& m, const std::string& folder) {
    std::filesystem::create_directories(folder);
    FILE* f = std::fopen((folder + "/cameras.txt").c_str(), "w");
    std::fprintf(f, "# Camera list with one line of data per camera:\n");
    for (const Camera& c : m.cameras) {
        std::fprintf(f, "%u %s %llu %llu", c.id, c.model.c_str(),
                     static_cast<unsigned long long>(c.width),
                     static_cast<unsigned long long>(c.height));
        for (double p : c.params) std::fprintf(f, " %s", number(p).c_str());
        std::fprintf(f, "\n");
    }
    std::fclose(f);
    f = std::fopen((folder + "/images.txt").c_str(), "w");
    std::fprintf(f, "# Image list with two lines of data per image:\n");
    for (const Image& im : m.images) {
        std::fprintf(f, "%u", im.id);
        for (double v : im.q) std::fprintf(f, " %s", number(v).c_str());
        for (double v : im.t) std::fprintf(f, " %s", number(v).c_str());
        std::fprintf(f, " %u %s\n", im.camera_id, im.name.c_str());
        for (size_t k = 0; k < im.point_ids.size(); ++k)
            std::fprintf(f, "%s%s %s %lld", k ? " " : "", number(im.xy[2 * k]).c_str(),
                         number(im.xy[2 * k + 1]).c_str(), static_cast<long long>(im.point_ids[k]));
        // Written even when the image has no 2D points, because the format counts on two lines per
        // image.
        std::fprintf(f, "\n");
    }
    std::fclose(f);
    f = std::fopen((folder + "/points3D.txt").c_str(), "w");
    std::fprintf(f, "# 3D point list with one line of data per point:\n");
    for (const Point& p : m.points) {
        std::fprintf(f, "%llu %s %s %s 128 128 128 0.5", static_cast<unsigned long long>(p.id),
                     number(p.xyz[0]).c_str(), number(p.xyz[1]).c_str(), number(p.xyz[2]).c_str());
        for (const auto& e : p.track) std::fprintf(f, " %u %u", e.first, e.second);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

// Little-endian bytes appended to a buffer (this machine is little endian, as the files).
struct Bytes {
    std::string data;
    // Appends the object's raw bytes, so T decides the field's width in the file. Callers name T
    // explicitly to convert size_t and int to the width the layout needs.
    template <class T>
    void put(T v) {
        data.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void save(const std::string& path) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
};

inline void write_binary(const Model& m, const std::string& folder) {
    std::filesystem::create_directories(folder);
    Bytes b;
    b.put<uint64_t>(m.cameras.size());
    for (const Camera& c : m.cameras) {
        b.put<uint32_t>(c.id);
        b.put<int32_t>(c.model_id);
        b.put<uint64_t>(c.width);
        b.put<uint64_t>(c.height);
        // No count precedes the parameters; a reader derives it from the model id, so params must
        // have the length that model calls for.
        for (double p : c.params) b.put<double>(p);
    }
    b.save(folder + "/cameras.bin");
    // The buffer is reused for each file; without this images.bin would begin with the camera
    // records.
    b.data.clear();
    b.put<uint64_t>(m.images.size());
    for (const Image& im : m.images) {
        b.put<uint32_t>(im.id);
        for (double v : im.q) b.put<double>(v);
        for (double v : im.t) b.put<double>(v);
        b.put<uint32_t>(im.camera_id);
        b.data += im.name;
        // The name has no length field: this zero byte ends it, so the name itself may not contain
        // one.
        b.data += '\0';
        b.put<uint64_t>(im.point_ids.size());
        for (size_t k = 0; k < im.point_ids.size(); ++k) {
            b.put<double>(im.xy[2 * k]);
            b.put<double>(im.xy[2 * k + 1]);
            b.put<int64_t>(im.point_ids[k]);
        }
    }
    b.save(folder + "/images.bin");
    b.data.clear();
    b.put<uint64_t>(m.points.size());
    for (const Point& p : m.points) {
        b.put<uint64_t>(p.id);
        for (double v : p.xyz) b.put<double>(v);
        // Three colour bytes of 128, then the error 0.5, matching the constants in the text form.
        b.data += std::string("\x80\x80\x80", 3);
        b.put<double>(0.5);
        b.put<uint64_t>(p.track.size());
        for (const auto& e : p.track) {
            b.put<uint32_t>(e.first);
            b.put<uint32_t>(e.second);
        }
    }
    b.save(folder + "/points3D.bin");
}

}  // namespace zembrok::synthetic
