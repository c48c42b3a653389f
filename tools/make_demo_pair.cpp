// make_demo_pair: renders the demo image pairs and their exact fundamental matrices.
//
//   make_demo_pair OUTPUT-DIR        (--help: the usage)
//
// A synthetic scene (a chequered floor, a wall of numbered tiles, a few shaded boxes) is ray
// cast per pixel, 2 x 2 supersampled, from two pinhole cameras into 640 x 480 binary PGM files
// (and, for the large pair, into 1600 x 1200 colour PNG files).
// Camera coordinates: x right, y down, z forward; camera 1 is the reference frame, and camera
// 2 sees a point X as x2 = K2 (R X + t). Pixel (u, v) is the image point (u, v), origin at the
// centre of the top-left pixel. The exact F = K2^-T [t]x R K1^-1 (x2^T F x1 = 0) goes to a .fm
// file and the three names to a zembrok.cfg beside the images.
//
// OUTPUT-DIR receives the general pair (the baseline points forward, so both epipoles lie in
// the images); OUTPUT-DIR/rectified a pair with a purely sideways baseline (epipoles at
// infinity); OUTPUT-DIR/large the general pair at 2.5 times the resolution, in colour, as PNG
// (larger than the screens the viewer scales its windows down for). Before anything is
// written, every pair is checked: scene points seen by both cameras must lie within 0.01 px of
// their epipolar lines as the viewer reads F (in single precision), and F must keep its
// epipoles under that rounding.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/image_file.h"
#include "raster/printable.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr double PI = 3.14159265358979323846;
// Rays a pixel of the large pair, along each axis: one (at 1600 x 1200 the edges alias
// little, and the viewer shows the pair reduced), which keeps the tool fast.
constexpr int LARGE_SAMPLES = 1;

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 operator*(double s, const Vec3& a) {
    return {s * a[0], s * a[1], s * a[2]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double norm(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
Vec3 unit(const Vec3& a) {
    return (1.0 / norm(a)) * a;
}

Vec3 mul(const Mat3& m, const Vec3& v) {
    return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
Mat3 transpose(const Mat3& m) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
    return r;
}
Mat3 cross_matrix(const Vec3& t) {
    return Mat3{Vec3{0.0, -t[2], t[1]}, Vec3{t[2], 0.0, -t[0]}, Vec3{-t[1], t[0], 0.0}};
}
Mat3 rotation_x(double a) {
    return Mat3{Vec3{1, 0, 0}, Vec3{0, std::cos(a), -std::sin(a)},
                Vec3{0, std::sin(a), std::cos(a)}};
}
// Turns the camera's forward axis towards -x (to the left) by a.
Mat3 rotation_y(double a) {
    return Mat3{Vec3{std::cos(a), 0, std::sin(a)}, Vec3{0, 1, 0},
                Vec3{-std::sin(a), 0, std::cos(a)}};
}

struct Camera {
    int width = WIDTH;
    int height = HEIGHT;
    double focal = 600.0;
    double cx = (WIDTH - 1) * 0.5;
    double cy = (HEIGHT - 1) * 0.5;
    Mat3 R{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};  // camera-1 axes to this camera's
    Vec3 centre{0, 0, 0};                                 // in camera-1 coordinates

    Mat3 K() const { return Mat3{Vec3{focal, 0, cx}, Vec3{0, focal, cy}, Vec3{0, 0, 1}}; }
    Mat3 K_inverse() const {
        return Mat3{Vec3{1 / focal, 0, -cx / focal}, Vec3{0, 1 / focal, -cy / focal},
                    Vec3{0, 0, 1}};
    }
    Vec3 t() const { return -1.0 * mul(R, centre); }
    // Direction (camera-1 coordinates) of the ray through image point (u, v).
    Vec3 ray(double u, double v) const {
        Vec3 d{(u - cx) / focal, (v - cy) / focal, 1.0};
        return mul(transpose(R), d);
    }
    // Pixel of a camera-1 point; false behind the camera.
    bool project(const Vec3& X, double& u, double& v) const {
        Vec3 p = mul(R, X - centre);
        if (p[2] < 0.05) return false;
        u = focal * p[0] / p[2] + cx;
        v = focal * p[1] / p[2] + cy;
        return true;
    }
};

// ---- Scene ---------------------------------------------------------------------------------

constexpr double FLOOR_Y = 1.5;  // the cameras stand 1.5 m above the floor
constexpr double WALL_Z = 16.0;
constexpr double WALL_TOP = -5.0;

struct Box {
    Vec3 lo, hi;
    double albedo;
    double check;  // side of the face chequer in metres
    Vec3 tint;     // colour of the colour pictures (the grey ones ignore it)
};

const std::array<Box, 4> BOXES = {{
    {{-2.3, 0.2, 4.0}, {-1.0, FLOOR_Y, 5.3}, 0.85, 0.26, {1.25, 0.72, 0.55}},
    {{-1.9, -0.35, 4.3}, {-1.35, 0.2, 4.85}, 0.6, 0.11, {0.6, 0.95, 1.3}},
    {{0.5, -0.7, 7.0}, {1.8, FLOOR_Y, 8.1}, 0.75, 0.4, {0.7, 1.15, 0.6}},
    {{-0.7, -3.2, 10.5}, {-0.05, FLOOR_Y, 11.15}, 0.95, 0.3, {1.2, 1.05, 0.5}},
}};

const Vec3 FLOOR_TINT{1.08, 0.98, 0.82};
const Vec3 SKY_TINT{0.78, 0.9, 1.15};
const Vec3 FOG_TINT{0.92, 0.96, 1.05};

// Deterministic hash noise in 0..1.
double hash01(int64_t a, int64_t b, int64_t c) {
    uint64_t h = static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(c) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<double>(h >> 11) / 9007199254740992.0;
}

// Texture cell of a coordinate; far-away coordinates (never hit in view) share cell 0.
int64_t floor_index(double v) {
    return std::fabs(v) < 1e15 ? static_cast<int64_t>(std::floor(v)) : 0;
}

// Wall tiles are tinted by their cell: a few glazes.
Vec3 wall_tint(double x, double y) {
    const double h = hash01(floor_index(x), floor_index(y), 11);
    if (h < 0.33) return Vec3{1.12, 0.95, 0.8};
    if (h < 0.66) return Vec3{0.85, 1.0, 1.12};
    return Vec3{1.0, 1.0, 0.95};
}

// 3 x 5 digit glyphs, one row of three bits per entry, top row first.
const std::array<std::array<int, 5>, 10> DIGITS = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

// Wall tile with a two-digit number: a 9 x 7 cell layout, digits in columns 1..3 and 5..7.
double wall_texture(double x, double y) {
    int64_t col = floor_index(x);
    int64_t row = floor_index(y);
    double fu = x - static_cast<double>(col);
    double fv = y - static_cast<double>(row);
    int number = static_cast<int>(((row + 10) * 17 + col + 50) % 100 + 100) % 100;
    double base = ((col + row) & 1) ? 0.78 : 0.62;
    base += 0.12 * (hash01(col, row, 7) - 0.5);
    if (fu < 0.04 || fv < 0.04) return 0.25;  // grout
    int cu = static_cast<int>(fu * 9.0);
    int cv = static_cast<int>(fv * 7.0);
    int glyph_row = cv - 1;
    int digit = -1, bit = -1;
    if (cu >= 1 && cu <= 3) digit = number / 10, bit = 3 - cu;
    if (cu >= 5 && cu <= 7) digit = number % 10, bit = 7 - cu;
    if (digit >= 0 && glyph_row >= 0 && glyph_row < 5 &&
        ((DIGITS[static_cast<size_t>(digit)][static_cast<size_t>(glyph_row)] >> bit) & 1))
        return 0.12;
    return base;
}

double floor_texture(double x, double z) {
    int64_t i = floor_index(x);
    int64_t j = floor_index(z);
    double fu = x - static_cast<double>(i);
    double fv = z - static_cast<double>(j);
    double value = ((i + j) & 1) ? 0.72 : 0.38;
    if (fu < 0.03 || fv < 0.03) value = 0.2;
    // One blob per tile at a tile-specific spot, so that tiles can be told apart.
    double bx = 0.25 + 0.5 * hash01(i, j, 1);
    double bz = 0.25 + 0.5 * hash01(i, j, 2);
    double r = 0.08 + 0.1 * hash01(i, j, 3);
    double d = std::hypot(fu - bx, fv - bz);
    if (d < r) value = ((i + j) & 1) ? 0.2 : 0.9;
    return value;
}

double box_texture(const Box& box, double s, double t) {
    int64_t i = floor_index(s / box.check);
    int64_t j = floor_index(t / box.check);
    double value = ((i + j) & 1) ? 0.9 : 0.45;
    double ring =
        std::hypot(std::fmod(std::fabs(s), 1.0) - 0.5, std::fmod(std::fabs(t), 1.0) - 0.5);
    if (ring > 0.28 && ring < 0.36) value = 0.15;
    return value * box.albedo;
}

const Vec3 LIGHT = unit(Vec3{-0.45, -0.8, -0.4});  // towards the light

struct Hit {
    double distance = 1e30;
    Vec3 point{0, 0, 0};
    double shade = 0.0;  // 0..1, before fog
    bool any = false;
    Vec3 tint{1, 1, 1};  // surface colour, for the colour pictures
    double lit = 0.0;    // shade after the shadow test
    double fog = 0.0;
};

// Slab test against an axis-aligned box; fills the hit when nearer than hit.distance.
void intersect_box(const Box& box, const Vec3& origin, const Vec3& dir, Hit& hit) {
    double t_near = -1e30, t_far = 1e30;
    int axis = -1;
    double side = 0.0;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(dir[a]) < 1e-12) {
            if (origin[a] < box.lo[a] || origin[a] > box.hi[a]) return;
            continue;
        }
        double t0 = (box.lo[a] - origin[a]) / dir[a];
        double t1 = (box.hi[a] - origin[a]) / dir[a];
        double s = -1.0;  // the face hit first is on the lo side
        if (t0 > t1) std::swap(t0, t1), s = 1.0;
        if (t0 > t_near) t_near = t0, axis = a, side = s;
        t_far = std::min(t_far, t1);
        if (t_near > t_far) return;
    }
    if (axis < 0 || t_near <= 1e-6 || t_near >= hit.distance) return;
    Vec3 p = origin + t_near * dir;
    Vec3 normal{0, 0, 0};
    normal[static_cast<size_t>(axis)] = side;
    // Face coordinates: the two axes other than the normal's.
    int ua = axis == 0 ? 2 : 0;
    int va = axis == 1 ? 2 : 1;
    double texture = box_texture(box, p[static_cast<size_t>(ua)] - box.lo[static_cast<size_t>(ua)],
                                 p[static_cast<size_t>(va)] - box.lo[static_cast<size_t>(va)]);
    double light = 0.35 + 0.65 * std::max(0.0, dot(normal, LIGHT));
    hit = Hit{t_near, p, texture * light, true, box.tint};
}

// Shade of the scene along a ray; the nearest surface point in hit (hit.any false for sky).
double trace(const Vec3& origin, const Vec3& dir, Hit& hit) {
    hit = Hit{};
    if (dir[1] > 1e-9) {  // floor, below the cameras
        double t = (FLOOR_Y - origin[1]) / dir[1];
        Vec3 p = origin + t * dir;
        if (t > 0 && p[2] < WALL_Z) {
            double light = 0.35 + 0.65 * std::max(0.0, -LIGHT[1]);
            hit = Hit{t, p, floor_texture(p[0], p[2]) * light, true, FLOOR_TINT};
        }
    }
    if (dir[2] > 1e-9) {  // the back wall, facing the cameras
        double t = (WALL_Z - origin[2]) / dir[2];
        Vec3 p = origin + t * dir;
        if (t > 0 && t < hit.distance && p[1] >= WALL_TOP && p[1] <= FLOOR_Y) {
            double light = 0.35 + 0.65 * std::max(0.0, -LIGHT[2]);
            hit = Hit{t, p, wall_texture(p[0], p[1]) * light, true, wall_tint(p[0], p[1])};
        }
    }
    for (const Box& box : BOXES) intersect_box(box, origin, dir, hit);
    if (!hit.any) {  // sky: brighter towards the horizon
        double up = std::max(0.0, -dir[1] / norm(dir));
        return 0.95 - 0.45 * up;
    }
    // Shadows of the boxes on the floor and the wall.
    Hit blocker = Hit{};
    Vec3 start = hit.point + 1e-4 * LIGHT;
    for (const Box& box : BOXES) intersect_box(box, start, LIGHT, blocker);
    double shade = blocker.any ? hit.shade * 0.55 : hit.shade;
    double fog = 1.0 - std::exp(-hit.distance / 45.0);
    hit.lit = shade;
    hit.fog = fog;
    return shade * (1.0 - fog) + 0.6 * fog;
}

std::vector<uint8_t> render(const Camera& cam) {
    std::vector<uint8_t> pixels(static_cast<size_t>(cam.width) * cam.height);
    const double offsets[2] = {-0.25, 0.25};
    for (int v = 0; v < cam.height; ++v) {
        for (int u = 0; u < cam.width; ++u) {
            double sum = 0.0;
            for (double dv : offsets) {
                for (double du : offsets) {
                    Hit hit;
                    sum += trace(cam.centre, cam.ray(u + du, v + dv), hit);
                }
            }
            double value = 3.0 + 252.0 * std::clamp(sum * 0.25, 0.0, 1.0);
            pixels[static_cast<size_t>(v) * cam.width + u] = static_cast<uint8_t>(value + 0.5);
        }
    }
    return pixels;
}

// The same scene in colour: each surface's shade times its tint, the fog and the sky tinted
// too; red, green, blue bytes, SAMPLES x SAMPLES rays a pixel.
template <int SAMPLES>
std::vector<uint8_t> render_colour(const Camera& cam) {
    std::vector<uint8_t> pixels(static_cast<size_t>(cam.width) * cam.height * 3);
    uint8_t* out = pixels.data();
    for (int v = 0; v < cam.height; ++v) {
        for (int u = 0; u < cam.width; ++u) {
            Vec3 sum{0, 0, 0};
            for (int sv = 0; sv < SAMPLES; ++sv) {
                for (int su = 0; su < SAMPLES; ++su) {
                    const double du = (su + 0.5) / SAMPLES - 0.5;
                    const double dv = (sv + 0.5) / SAMPLES - 0.5;
                    Hit hit;
                    const double grey = trace(cam.centre, cam.ray(u + du, v + dv), hit);
                    if (!hit.any) {
                        sum = sum + grey * SKY_TINT;
                    } else {
                        for (size_t c = 0; c < 3; ++c)
                            sum[c] += hit.lit * hit.tint[c] * (1.0 - hit.fog) +
                                      0.6 * hit.fog * FOG_TINT[c];
                    }
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                const double mean = sum[c] / (SAMPLES * SAMPLES);
                *out++ = static_cast<uint8_t>(3.0 + 252.0 * std::clamp(mean, 0.0, 1.0) + 0.5);
            }
        }
    }
    return pixels;
}

// ---- Geometry and checks -------------------------------------------------------------------

Mat3 fundamental_matrix(const Camera& c1, const Camera& c2) {
    Mat3 F = mul(mul(transpose(c2.K_inverse()), cross_matrix(c2.t())), mul(c2.R, c1.K_inverse()));
    // Scale the largest entry to 1: the entries are then shown with a few digits.
    double largest = 0.0;
    for (const Vec3& row : F)
        for (double v : row) largest = std::max(largest, std::fabs(v));
    for (Vec3& row : F)
        for (double& v : row) v = v / largest + 0.0;  // + 0.0 turns -0 into 0
    return F;
}

std::string matrix_rows(const Mat3& F) {
    std::string text;
    for (const Vec3& row : F) {
        char line[128];
        std::snprintf(line, sizeof line, "%.10e %.10e %.10e\n", row[0], row[1], row[2]);
        text += line;
    }
    return text;
}

// F as the viewer holds it: the printed numbers read back in single precision.
Mat3 as_read(const Mat3& F) {
    Mat3 R{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            char number[64];
            std::snprintf(number, sizeof number, "%.10e", F[r][c]);
            R[r][c] = static_cast<double>(std::strtof(number, nullptr));
        }
    }
    return R;
}

struct Check {
    double worst_distance = 0.0;  // px, of a partner pixel from its epipolar line
    int points = 0;
    double null_residual_1 = 0.0;  // |F e1| for the unit epipole e1 of image 1
    double null_residual_2 = 0.0;  // |F^T e2|
};

// Near the epipole every line passes close to every point, and the direction of a line
// through a point there is set by the rounding of F: points nearer than this to image 1's
// epipole are not measured.
constexpr double EPIPOLE_MARGIN = 8.0;  // px

Check check_pair(const Camera& c1, const Camera& c2, const Mat3& F) {
    Check check;
    const Vec3 epipole = mul(c1.K(), c2.centre - c1.centre);
    const bool finite = std::fabs(epipole[2]) > 1e-12;
    for (int v = 2; v < c1.height; v += 6) {
        for (int u = 3; u < c1.width; u += 6) {
            if (finite && std::hypot(u - epipole[0] / epipole[2], v - epipole[1] / epipole[2]) <
                              EPIPOLE_MARGIN)
                continue;
            Hit hit;
            trace(c1.centre, c1.ray(u, v), hit);
            double u2, v2;
            if (!hit.any || !c2.project(hit.point, u2, v2)) continue;
            Vec3 line = mul(F, Vec3{double(u), double(v), 1.0});
            double d =
                std::fabs(line[0] * u2 + line[1] * v2 + line[2]) / std::hypot(line[0], line[1]);
            check.worst_distance = std::max(check.worst_distance, d);
            ++check.points;
        }
    }
    // The epipole of image 1 is camera 2's centre seen by camera 1, that of image 2 camera 1's
    // centre seen by camera 2.
    Vec3 e1 = unit(mul(c1.K(), c2.centre - c1.centre));
    Vec3 e2 = unit(mul(c2.K(), mul(c2.R, c1.centre - c2.centre)));
    check.null_residual_1 = norm(mul(F, e1));
    check.null_residual_2 = norm(mul(transpose(F), e2));
    return check;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::printf("Couldn't write <%s>\n", path.string().c_str());
    return static_cast<bool>(out);
}

bool write_pgm(const std::filesystem::path& path, const std::vector<uint8_t>& pixels) {
    std::string bytes = "P5\n" + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + "\n255\n";
    bytes.append(pixels.begin(), pixels.end());
    return write_file(path, bytes);
}

// Checks one pair, then writes its images (write_images, given the directory), matrix and
// configuration; false when a check fails or a file cannot be written.
template <class WriteImages>
bool make_pair(const std::filesystem::path& dir, const std::string& what, const Camera& c1,
               const Camera& c2, const std::string& extension, WriteImages write_images) {
    Mat3 F = fundamental_matrix(c1, c2);
    Check check = check_pair(c1, c2, as_read(F));
    std::printf("%s: %d scene points, largest distance from the epipolar line %.2g px\n",
                dir.string().c_str(), check.points, check.worst_distance);
    // The viewer finds an epipole only if the smallest singular value is below 1e-8; the
    // residuals bound it from above.
    if (check.points < 1000 || check.worst_distance > 0.01 || check.null_residual_1 > 4e-9 ||
        check.null_residual_2 > 4e-9) {
        std::printf("Check failed: distance %g px, epipole residuals %g %g\n", check.worst_distance,
                    check.null_residual_1, check.null_residual_2);
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string left = "left." + extension;
    const std::string right = "right." + extension;
    std::string fm = "// F of the " + what + ": x2^T F x1 = 0, image 1 = " + left +
                     ", image 2 = " + right + "\n" + matrix_rows(F);
    std::string cfg =
        "// image 1, fundamental matrix, image 2 (the last line that is no comment counts)\n" +
        left + " demo.fm " + right + "\n";
    return write_images(dir) && write_file(dir / "demo.fm", fm) &&
           write_file(dir / "zembrok.cfg", cfg);
}

// The writer never overwrites, so an earlier picture of the same name goes first.
bool write_png(const std::filesystem::path& path, const Camera& cam,
               const std::vector<uint8_t>& rgb) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::string error;
    if (zembrok::write_png_rgb(path.string(), cam.width, cam.height, rgb, error)) return true;
    std::printf("Couldn't write <%s>: %s\n", path.string().c_str(), error.c_str());
    return false;
}

constexpr const char* USAGE =
    "usage: make_demo_pair OUTPUT-DIR\n"
    "Renders the demo pairs and their exact fundamental matrices: the general pair into\n"
    "OUTPUT-DIR, the rectified pair into OUTPUT-DIR/rectified, the large colour pair into\n"
    "OUTPUT-DIR/large (a folder whose name begins with - is given as ./-name).\n";

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string word = argc == 2 ? argv[1] : "";
    if (word == "--help" || word == "-h") {
        std::printf("%s", USAGE);
        return 0;
    }
    // An option is never taken for the folder to write into.
    if (argc != 2 || word.empty() || word[0] == '-') {
        if (word.size() > 1 && word[0] == '-')
            std::printf("make_demo_pair: unknown option %s\n", zembrok::printable(word).c_str());
        std::printf("%s", USAGE);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    Camera c1;
    std::vector<uint8_t> left = render(c1);

    // Camera 2 steps right, up and forward and turns a little left and down: the epipole of
    // image 1 (camera 2's centre) lies inside image 1, so the grid fans out from a visible point.
    Camera c2;
    c2.centre = Vec3{0.45, -0.15, 1.3};
    c2.R = mul(rotation_x(-2.0 * PI / 180.0), rotation_y(6.0 * PI / 180.0));
    const auto pgm_pair = [&](const Camera& right) {
        return [&left, &right](const std::filesystem::path& d) {
            return write_pgm(d / "left.pgm", left) && write_pgm(d / "right.pgm", render(right));
        };
    };
    if (!make_pair(dir, "demo pair", c1, c2, "pgm", pgm_pair(c2))) return 1;

    // Rectified: the same camera half a metre to the right, epipoles at infinity.
    Camera c3;
    c3.centre = Vec3{0.5, 0.0, 0.0};
    if (!make_pair(dir / "rectified", "rectified demo pair", c1, c3, "pgm", pgm_pair(c3))) return 1;

    // Large: the general pair at 1600 x 1200 (the same field of view), in colour.
    Camera l1;
    l1.width = 1600;
    l1.height = 1200;
    l1.focal = 1500.0;
    l1.cx = (l1.width - 1) * 0.5;
    l1.cy = (l1.height - 1) * 0.5;
    Camera l2 = l1;
    l2.centre = c2.centre;
    l2.R = c2.R;
    const auto png_pair = [&](const std::filesystem::path& d) {
        return write_png(d / "left.png", l1, render_colour<LARGE_SAMPLES>(l1)) &&
               write_png(d / "right.png", l2, render_colour<LARGE_SAMPLES>(l2));
    };
    if (!make_pair(dir / "large", "large demo pair", l1, l2, "png", png_pair)) return 1;
    return 0;
}
