// Small helpers shared by the tests: whole files read and written, a temporary directory
// removed with its contents, a forked child with its standard output captured (for paths
// that end the process), a FIFO fed from a child, .npy bytes, and matrices compared up to
// scale or through the distance of a point from its epipolar line, and a textured image pair
// related by a homography.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace zembrok::test_support {

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes to path, making its folders first.
inline void write_file(const std::string& path, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream(path, std::ios::binary) << bytes;
}

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "zembrok") {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) std::abort();
        path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct ChildResult {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string out;
};

// Runs fn in a forked child with standard output captured, so that a path that ends the
// process can be checked for both its exit status and its exact message.
template <class Fn>
ChildResult run_in_child(Fn fn) {
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    ChildResult result;
    std::vector<char> chunk(4096);
    ssize_t got;
    while ((got = read(fds[0], chunk.data(), chunk.size())) > 0)
        result.out.append(chunk.data(), static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Feeds the FIFO from a forked child: head, then tail over and over until the reader goes away,
// in writes of at most piece bytes. The child ends with status 0 once it stops, 2 when the
// FIFO does not open; an alarm ends it after a minute.
inline pid_t feed_fifo(const std::string& fifo, const std::string& head,
                       const std::string& tail = "", size_t piece = SIZE_MAX) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN);
        alarm(60);
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) _exit(2);
        const auto put = [&](const std::string& b) {
            for (size_t at = 0; at < b.size();) {
                const size_t n = std::min(piece, b.size() - at);
                if (write(fd, b.data() + at, n) != static_cast<ssize_t>(n)) return false;
                at += n;
            }
            return true;
        };
        if (put(head)) {
            while (!tail.empty() && put(tail)) {
            }
        }
        close(fd);
        _exit(0);
    }
    return pid;
}

// The bytes of a .npy file of this format version with the given header text and values.
inline std::string npy_bytes(const std::string& header, const std::string& values, int major = 1) {
    std::string b("\x93NUMPY", 6);
    b += static_cast<char>(major);
    b += '\0';
    const size_t n = header.size();
    b += static_cast<char>(n & 255);
    b += static_cast<char>(n >> 8);
    if (major > 1) b += std::string(2, '\0');
    return b + header + values;
}

// What every refused matrix file's message ends with: the forms zembrok reads.
inline const std::string MATRIX_FORMS =
    "; zembrok reads .fm files, plain text with nine numbers, numpy .npy, OpenCV "
    "YAML/XML/JSON (F, or E or R and T with both camera matrices) and COLMAP model folders; "
    "the images are shown without epipolar lines";

// A fundamental matrix (the type of geometry/epipolar.h).
using Matrix3x3 = std::array<std::array<double, 3>, 3>;

// a and b equal up to scale and sign, to rel of their largest entry.
inline void expect_proportional(const Matrix3x3& a, const Matrix3x3& b, double rel,
                                const std::string& what = "") {
    double la = 0.0, lb = 0.0, dot = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            la = std::fmax(la, std::fabs(a[r][c]));
            lb = std::fmax(lb, std::fabs(b[r][c]));
            dot += a[r][c] * b[r][c];
        }
    ASSERT_GT(la, 0.0) << what;
    ASSERT_GT(lb, 0.0) << what;
    const double sign = dot < 0 ? -1.0 : 1.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[r][c] / la, sign * b[r][c] / lb, rel) << what << " entry " << r << c;
}

// Distance in pixels of (x2, y2) from the epipolar line F (x1, y1, 1).
inline double line_distance(const Matrix3x3& F, double x1, double y1, double x2, double y2) {
    const double a = F[0][0] * x1 + F[0][1] * y1 + F[0][2];
    const double b = F[1][0] * x1 + F[1][1] * y1 + F[1][2];
    const double c = F[2][0] * x1 + F[2][1] * y1 + F[2][2];
    return std::fabs(a * x2 + b * y2 + c) / std::hypot(a, b);
}

// A smooth random texture, w x h grey levels 20..235 (features a few pixels across, as a
// photograph has).
inline std::vector<uint8_t> smooth_texture(int w, int h, unsigned seed) {
    std::vector<double> v(static_cast<size_t>(w) * h);
    uint32_t state = seed * 2654435761u + 1;
    for (double& x : v) {
        state = state * 1664525u + 1013904223u;
        x = (state >> 8) / double(1 << 24);
    }
    for (int pass = 0; pass < 2; ++pass) {  // a 5 x 5 box, twice
        std::vector<double> out(v.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                int n = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                        sum += v[static_cast<size_t>(yy) * w + xx];
                        ++n;
                    }
                out[static_cast<size_t>(y) * w + x] = sum / n;
            }
        v.swap(out);
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::vector<uint8_t> pixels(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        pixels[i] = static_cast<uint8_t>(20 + 215 * (v[i] - *lo) / (*hi - *lo));
    return pixels;
}

// The image that sees src through the homography H: pixel p is src at H^-1 p, bilinear
// (H_inv given), 128 outside src.
inline std::vector<uint8_t> warped(const std::vector<uint8_t>& src, int w, int h,
                                   const Matrix3x3& H_inv) {
    std::vector<uint8_t> out(src.size(), 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double q = H_inv[2][0] * x + H_inv[2][1] * y + H_inv[2][2];
            const double sx = (H_inv[0][0] * x + H_inv[0][1] * y + H_inv[0][2]) / q;
            const double sy = (H_inv[1][0] * x + H_inv[1][1] * y + H_inv[1][2]) / q;
            const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
            if (ix < 0 || iy < 0 || ix + 1 >= w || iy + 1 >= h) continue;
            const double fx = sx - ix, fy = sy - iy;
            const auto at = [&](int xx, int yy) { return src[static_cast<size_t>(yy) * w + xx]; };
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
                (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1)) + 0.5);
        }
    return out;
}

}  // namespace zembrok::test_support
