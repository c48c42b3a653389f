/*
 * Brings poses written in either direction and either axis frame to world-to-camera OpenCV form,
 * and converts between such poses, centres, quaternions and 3 x 4 projections. pose_from has
 * check_rotation vet the matrix first, because a rotation's inverse is taken as its plain
 * transpose. The last two functions start from bare projections and need no pose. Nothing is kept
 * between calls, and a function that returns false leaves its result arguments as they were,
 * writing at most a phrase to why.
 */
#include "geometry/camera_pose.h"

#include <cmath>
#include <cstdio>

namespace zembrok {
namespace {

// Its own inverse, so the same matrix converts either way; its determinant is +1, so a flipped
// rotation stays a rotation.
constexpr Matrix3 GL_FLIP{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};

// The determinant of P without column skip.
double minor_without(const Matrix34& P, int skip) {
    Matrix3 m{};
    // k advances only past kept columns: skip = 1 puts columns 0, 2, 3 into 0, 1, 2. Their order
    // must hold, since it sets the determinant's sign.
    for (int r = 0; r < 3; ++r)
        for (int c = 0, k = 0; c < 4; ++c)
            if (c != skip) m[r][k++] = P[r][c];
    return determinant(m);
}

}  // namespace

const char* direction_name(PoseDirection direction) {
    return direction == PoseDirection::camera_to_world ? "camera-to-world" : "world-to-camera";
}

const char* axes_name(PoseAxes axes) {
    return axes == PoseAxes::opencv ? "OpenCV axes" : "OpenGL axes";
}

bool check_rotation(const Matrix3& R, std::string& why) {
    if (!all_finite(R)) {
        why = "not finite";
        return false;
    }
    const double error = orthonormality_error(R);
    char text[120];
    // The negated form also refuses a NaN error, which error > MOST_ROTATION_ERROR would let
    // through.
    if (!(error <= MOST_ROTATION_ERROR)) {
        std::snprintf(text, sizeof text, "not a rotation (R^T R differs from I by %.3g)", error);
        why = text;
        return false;
    }
    if (determinant(R) < 0) {
        why = "a reflection (determinant -1), not a rotation";
        return false;
    }
    return true;
}

bool pose_from(const Matrix3& R, const Vector3& t, PoseDirection direction, PoseAxes axes,
               Pose& out, std::string& why) {
    if (!check_rotation(R, why)) return false;
    if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2])) {
        why = "a translation that is not finite";
        return false;
    }
    Pose p;
    if (direction == PoseDirection::camera_to_world) {
        // X = R x + t: x = R^T X - R^T t.
        p.R = transposed(R);
        // p.R already holds R^T at this point. With R the identity and t = (1, 2, 3), p.t becomes
        // (-1, -2, -3).
        const Vector3 Rt = multiply(p.R, t);
        p.t = {-Rt[0], -Rt[1], -Rt[2]};
    } else {
        p.R = R;
        p.t = t;
    }
    // The flip acts on camera coordinates, so it multiplies from the left and only once the pose
    // is world to camera. An OpenGL t of (0, 0, -5) becomes (0, 0, 5): the world origin stays in
    // front of the camera.
    if (axes == PoseAxes::opengl) {
        // x_cv = diag(1, -1, -1) x_gl.
        p.R = multiply(GL_FLIP, p.R);
        p.t = multiply(GL_FLIP, p.t);
    }
    out = p;
    return true;
}

// Solves R C + t = 0 with the transpose as inverse, so it holds only while pose.R is a rotation.
Vector3 camera_centre(const Pose& pose) {
    const Vector3 c = multiply(transposed(pose.R), pose.t);
    return {-c[0], -c[1], -c[2]};
}

Pose pose_from_centre(const Matrix3& R, const Vector3& centre) {
    Pose p;
    p.R = R;
    const Vector3 rc = multiply(R, centre);
    p.t = {-rc[0], -rc[1], -rc[2]};
    return p;
}

bool rotation_from_unit_quaternion(const double q[4], Matrix3& R, std::string& why) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // One test covers all four components, and squares that overflow as well.
    if (!std::isfinite(n)) {
        why = "a quaternion that is not finite";
        return false;
    }
    // A norm of 1.0005 is accepted and divided out below; 1.002 is refused.
    if (!(std::fabs(n - 1.0) <= 1e-3)) {
        char text[100];
        std::snprintf(text, sizeof text, "a quaternion of norm %.6g, not a unit one", n);
        why = text;
        return false;
    }
    // The matrix formula assumes unit length. For w = z = sqrt(0.5) and x = y = 0, a quarter turn
    // about z, it gives R[0][1] = -1 and R[1][0] = 1.
    const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    R = Matrix3{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
    return true;
}

// Each branch takes one component from a square root and divides by s, four times that component.
// The tests pick one that is at least about 1/2, so s stays near 2 or more. A half turn about z,
// diag(-1, -1, 1), has trace -1 and reaches the last branch: s = 4, z = 1, w = 0.
void quaternion_from_rotation(const Matrix3& R, double q[4]) {
    const double trace = R[0][0] + R[1][1] + R[2][2];
    double w, x, y, z;
    if (trace > 0) {
        const double s = 2 * std::sqrt(1 + trace);
        w = s / 4;
        x = (R[2][1] - R[1][2]) / s;
        y = (R[0][2] - R[2][0]) / s;
        z = (R[1][0] - R[0][1]) / s;
    } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
        const double s = 2 * std::sqrt(1 + R[0][0] - R[1][1] - R[2][2]);
        w = (R[2][1] - R[1][2]) / s;
        x = s / 4;
        y = (R[0][1] + R[1][0]) / s;
        z = (R[0][2] + R[2][0]) / s;
    } else if (R[1][1] > R[2][2]) {
        const double s = 2 * std::sqrt(1 + R[1][1] - R[0][0] - R[2][2]);
        w = (R[0][2] - R[2][0]) / s;
        x = (R[0][1] + R[1][0]) / s;
        y = s / 4;
        z = (R[1][2] + R[2][1]) / s;
    } else {
        const double s = 2 * std::sqrt(1 + R[2][2] - R[0][0] - R[1][1]);
        w = (R[1][0] - R[0][1]) / s;
        x = (R[0][2] + R[2][0]) / s;
        y = (R[1][2] + R[2][1]) / s;
        z = s / 4;
    }
    // q and -q are the same rotation, so the sign is settled by w; at w = 0 either sign may come
    // out.
    const double sign = w < 0 ? -1.0 : 1.0;
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = sign * w / n;
    q[1] = sign * x / n;
    q[2] = sign * y / n;
    q[3] = sign * z / n;
}

Matrix34 projection(const Matrix3& K, const Pose& pose) {
    const Matrix3 KR = multiply(K, pose.R);
    const Vector3 Kt = multiply(K, pose.t);
    Matrix34 P{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) P[r][c] = KR[r][c];
        P[r][3] = Kt[r];
    }
    return P;
}

bool fundamental_from_projections(const Matrix34& P1, const Matrix34& P2, FundamentalMatrix& F) {
    for (const Matrix34* P : {&P1, &P2})
        for (const auto& row : *P)
            for (double v : row)
                if (!std::isfinite(v)) return false;
    // The centre of P1: its null vector, by the signed minors of its columns.
    double C[4];
    // The alternating signs make each row of P1 times C a 4 x 4 determinant with a repeated row,
    // hence zero. For P1 = [I | t] this gives C = (t, -1), the centre -t up to scale.
    for (int k = 0; k < 4; ++k) C[k] = (k % 2 ? -1.0 : 1.0) * minor_without(P1, k);
    double scale = 0;
    for (double v : C) scale = std::fmax(scale, std::fabs(v));
    if (!(scale > 0)) return false;
    Vector3 e2{};
    // Minors grow with the cube of P1's entries; dividing by scale brings the largest entry of C
    // to 1 in size.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) e2[r] += P2[r][k] * C[k] / scale;
    // P1 P1^T and its inverse.
    Matrix3 A{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k) A[r][c] += P1[r][k] * P1[c][k];
    Matrix3 Ai{};
    if (!invert(A, Ai)) return false;
    // M = P2 P1^T (P1 P1^T)^-1.
    Matrix3 P2P1t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k) P2P1t[r][c] += P2[r][k] * P1[c][k];
    const FundamentalMatrix G = multiply(cross_matrix(e2), multiply(P2P1t, Ai));
    // The same centre makes e2 zero, and so F.
    if (!all_finite(G) || !(largest_entry(G) > 1e-12 * largest_entry(P2P1t))) return false;
    F = scaled_to_unit(G);
    return true;
}

bool split_rectified_projection(const Matrix34& P, Matrix3& K, Vector3& t) {
    double size = 0;
    for (const auto& row : P)
        for (double v : row) {
            if (!std::isfinite(v)) return false;
            size = std::fmax(size, std::fabs(v));
        }
    // Everything is divided by P[2][2] below, so a projection written with the opposite overall
    // sign is refused.
    if (!(size > 0) || !(P[2][2] > 0)) return false;
    // Relative to the largest entry of all four columns: a size of 700 allows 7e-7 below the
    // diagonal.
    const double tolerance = 1e-9 * size;
    if (std::fabs(P[1][0]) > tolerance || std::fabs(P[2][0]) > tolerance ||
        std::fabs(P[2][1]) > tolerance)
        return false;
    const double s = P[2][2];
    // Entries below the diagonal that passed the tolerance become exact zeros. P[0][0] = 1400 with
    // s = 2 gives a focal length of 700.
    Matrix3 k{{{P[0][0] / s, P[0][1] / s, P[0][2] / s}, {0, P[1][1] / s, P[1][2] / s}, {0, 0, 1}}};
    if (!(k[0][0] > 0 && k[1][1] > 0)) return false;
    Matrix3 ki{};
    if (!invert(k, ki)) return false;
    K = k;
    // The fourth column is K t, so K is undone: (-70, 0, 0) at a focal length of 700 gives t =
    // (-0.1, 0, 0).
    t = multiply(ki, Vector3{P[0][3] / s, P[1][3] / s, P[2][3] / s});
    return true;
}

}  // namespace zembrok
