// Camera poses as pipelines write them, brought to one convention: world to camera, OpenCV
// axes (x right, y down, the camera looking down +z), x_camera = R X + t. Also 3 x 4
// projection matrices (Matrix34 of geometry/rectify.h): the fundamental matrix of two of
// them, and their factors K [I | t].
//
// A pose is given as R and t of "X' = R X + t" in one of two directions (camera to world:
// X_world = R x_camera + t, or world to camera) and in one of two camera frames (OpenCV's, or
// OpenGL's: x right, y up, the camera looking down -z, as graphics and NeRF pipelines use);
// the OpenGL frame is OpenCV's turned half a turn about x, diag(1, -1, -1).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "geometry/rectify.h"
#include "geometry/two_view.h"

namespace zembrok {

// World to camera, OpenCV axes: x = R X + t.
struct Pose {
    Matrix3 R{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Vector3 t{};
};

enum class PoseDirection : uint8_t { camera_to_world, world_to_camera };
enum class PoseAxes : uint8_t { opencv, opengl };

// "camera-to-world" / "world-to-camera", "OpenCV axes" / "OpenGL axes".
const char* direction_name(PoseDirection direction);
const char* axes_name(PoseAxes axes);

// Entries are text with six or more digits: a rotation written out is orthonormal to about
// 1e-6; past this Frobenius norm of R^T R - I it is no rotation.
constexpr double MOST_ROTATION_ERROR = 1e-3;

// True when R is a rotation within MOST_ROTATION_ERROR; otherwise why, a phrase after "is "
// ("not a rotation (R^T R differs from I by 0.2)", "a reflection (determinant -1), not a
// rotation", "not finite").
bool check_rotation(const Matrix3& R, std::string& why);

// The pose of R, t given in that direction and frame, as world to camera in OpenCV axes.
// False with why (check_rotation's) when R is no rotation or t is not finite.
bool pose_from(const Matrix3& R, const Vector3& t, PoseDirection direction, PoseAxes axes,
               Pose& out, std::string& why);

// The camera centre -R^T t.
Vector3 camera_centre(const Pose& pose);
// The pose of a world-to-camera rotation and a camera centre: t = -R C.
Pose pose_from_centre(const Matrix3& R, const Vector3& centre);

// The rotation of a quaternion (w, x, y, z) that is unit within 1e-3 (normalised then);
// false with why for one that is not finite or farther from unit.
bool rotation_from_unit_quaternion(const double q[4], Matrix3& R, std::string& why);
// The unit quaternion (w, x, y, z) of a rotation, w >= 0 (Shepperd's method).
void quaternion_from_rotation(const Matrix3& R, double q[4]);

// The projection P = K [R | t] of a camera of matrix K and pose.
Matrix34 projection(const Matrix3& K, const Pose& pose);

// The fundamental matrix of two projections, x2^T F x1 = 0: F = [e2]x P2 P1^+, with e2 = P2 C1
// for the centre C1 of P1 (its null vector) and P1^+ = P1^T (P1 P1^T)^-1; scaled to a largest
// entry of 1. False when P1 has no single centre (rank below 3), the centres coincide or an
// entry is not finite. The pixel frames are the projections' own.
bool fundamental_from_projections(const Matrix34& P1, const Matrix34& P2, FundamentalMatrix& F);

// P as K [I | t] with K upper triangular, K[2][2] = 1 and positive focal lengths, as rectified
// cameras are written (the left 3 x 3 of P is K itself, up to scale). False when the left 3 x 3
// is not upper triangular within 1e-9 of its size, or its diagonal not positive.
bool split_rectified_projection(const Matrix34& P, Matrix3& K, Vector3& t);

}  // namespace zembrok
