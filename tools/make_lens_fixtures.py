#!/usr/bin/python3
"""Makes the lens reference values of tests/lens_test.cpp.

    /usr/bin/python3 tools/make_lens_fixtures.py

needs numpy and cv2 (python3-opencv) and OpenCV's sample chessboard pictures (Debian's
opencv-doc; another folder holding left01.jpg .. right14.jpg as the first argument); the tests
themselves need none of them. Writes tests/data/lens/references.txt, one block per lens:

  opencv <label> <width> <height> <fx> <fy> <cx> <cy> <n> <c1> .. <cn>
  fisheye <label> <width> <height> <fx> <fy> <cx> <cy> 4 <k1> .. <k4>
  colmap <MODEL> <width> <height> <n> <p1> .. <pn>
  point <x as shot> <y as shot> <u undistorted> <v undistorted>
  ...
  end

OpenCV and fisheye lenses are in OpenCV's pixel frame, which is ours (the centre of the
top-left pixel is (0, 0)). COLMAP lenses carry their parameters exactly as COLMAP writes them,
in COLMAP's order and with COLMAP's pixel origin (0.5, 0.5); their points are given in ours
(COLMAP's minus 0.5), so the tests check the conversion of the origin too.

The points of each lens: the centre, the four corners, the midpoints of the sides and a few
others of the picture as shot, undistorted by the reference; and the same positions taken as
undistorted pixels, distorted by the reference (when they lie inside the lens's field).

References:
  OpenCV: cv2.undistortPointsIter (P = K, tight criteria) and cv2.projectPoints;
  fisheye: cv2.fisheye.undistortPoints (P = K, tight criteria) and cv2.fisheye.projectPoints.
  COLMAP: the colmap command has no way to project or lift single points, so its camera
  models' formulas are transcribed below from COLMAP's camera_models.h (WorldToImage and
  Distortion of each model, FOV's closed-form Undistortion); their inverses are solved here
  by Newton steps on a central-difference Jacobian, as COLMAP's IterativeUndistortion does,
  and every inverse is checked against the forward formula.
Every pair is checked in both directions before anything is written.

tests/data/lens/field.txt holds, in the same blocks, points of strong lenses whose undistorted
point lies on the main branch of the map (the segment from the centre to it keeps a positive
Jacobian) but outside the largest disc around the centre that does: cv2.undistortPointsIter
undistorts them and cv2.projectPoints maps the answer back within 1e-6 px. The lens is the
OPENCV camera a COLMAP 3.8 reconstruction of the chessboard series made (all 26 pictures, one
camera, default options), the point its observation of 3D point 2659 in right06.

tests/data/lens/stereo_F.yml is a stereo calibration of the same series as users make it
(cv2.calibrateCamera for each camera, then cv2.stereoCalibrate with the intrinsics fixed): F
with M1 D1 M2 D2.
"""
import math
import os
import sys

import cv2
import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(TOP, "tests", "data", "lens", "references.txt")
FIELD_OUT = os.path.join(TOP, "tests", "data", "lens", "field.txt")
STEREO_OUT = os.path.join(TOP, "tests", "data", "lens", "stereo_F.yml")
SAMPLES = "/usr/share/doc/opencv-doc/examples/data"

CRITERIA = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 200, 1e-14)


def sample_points(w, h):
    """The centre, corners, side midpoints and a few inner points, in our pixel frame."""
    r, b = w - 1.0, h - 1.0
    pts = [((r) / 2, (b) / 2), (0, 0), (r, 0), (0, b), (r, b),
           (r / 2, 0), (r / 2, b), (0, b / 2), (r, b / 2),
           (0.2 * r, 0.3 * b), (0.85 * r, 0.1 * b), (0.6 * r, 0.9 * b), (0.05 * r, 0.7 * b)]
    return [(float(x), float(y)) for x, y in pts]


def camera(fx, fy, cx, cy):
    return np.array([[fx, 0.0, cx], [0.0, fy, cy], [0.0, 0.0, 1.0]])


# --- OpenCV ---

def opencv_project(K, D, uv):
    x = (uv[0] - K[0, 2]) / K[0, 0]
    y = (uv[1] - K[1, 2]) / K[1, 1]
    obj = np.array([[[x, y, 1.0]]])
    out, _ = cv2.projectPoints(obj, np.zeros(3), np.zeros(3), K, D)
    return tuple(out.reshape(2))


def opencv_lift(K, D, xy, criteria=CRITERIA):
    src = np.array([[xy]], dtype=np.float64)
    out = cv2.undistortPointsIter(src, K, D, None, K, criteria)
    return tuple(out.reshape(2))


def fisheye_project(K, D, uv):
    x = (uv[0] - K[0, 2]) / K[0, 0]
    y = (uv[1] - K[1, 2]) / K[1, 1]
    obj = np.array([[[x, y, 1.0]]])
    out, _ = cv2.fisheye.projectPoints(obj, np.zeros(3), np.zeros(3), K, D)
    return tuple(out.reshape(2))


def fisheye_lift(K, D, xy):
    src = np.array([[xy]], dtype=np.float64)
    out = cv2.fisheye.undistortPoints(src, K, D, R=np.eye(3), P=K, criteria=CRITERIA)
    return tuple(out.reshape(2))


# --- COLMAP, transcribed (COLMAP's pixel origin throughout) ---

def colmap_distortion(model, e, u, v):
    """(du, dv) of COLMAP's Distortion(); FOV returns the distorted point itself."""
    if model == "SIMPLE_RADIAL":
        radial = e[0] * (u * u + v * v)
        return u * radial, v * radial
    if model == "RADIAL":
        r2 = u * u + v * v
        radial = e[0] * r2 + e[1] * r2 * r2
        return u * radial, v * radial
    if model == "OPENCV":
        k1, k2, p1, p2 = e
        u2, uv, v2 = u * u, u * v, v * v
        r2 = u2 + v2
        radial = k1 * r2 + k2 * r2 * r2
        return (u * radial + 2 * p1 * uv + p2 * (r2 + 2 * u2),
                v * radial + 2 * p2 * uv + p1 * (r2 + 2 * v2))
    if model == "FULL_OPENCV":
        k1, k2, p1, p2, k3, k4, k5, k6 = e
        u2, uv, v2 = u * u, u * v, v * v
        r2 = u2 + v2
        r4, r6 = r2 * r2, r2 * r2 * r2
        radial = (1 + k1 * r2 + k2 * r4 + k3 * r6) / (1 + k4 * r2 + k5 * r4 + k6 * r6)
        return (u * radial + 2 * p1 * uv + p2 * (r2 + 2 * u2) - u,
                v * radial + 2 * p2 * uv + p1 * (r2 + 2 * v2) - v)
    if model in ("OPENCV_FISHEYE", "SIMPLE_RADIAL_FISHEYE", "RADIAL_FISHEYE"):
        k = list(e) + [0.0] * (4 - len(e))
        r = math.sqrt(u * u + v * v)
        if r <= np.finfo(float).eps:
            return 0.0, 0.0
        t = math.atan(r)
        t2 = t * t
        td = t * (1 + k[0] * t2 + k[1] * t2 ** 2 + k[2] * t2 ** 3 + k[3] * t2 ** 4)
        return u * td / r - u, v * td / r - v
    if model == "THIN_PRISM_FISHEYE":
        k1, k2, p1, p2, k3, k4, sx1, sy1 = e
        u2, uv, v2 = u * u, u * v, v * v
        r2 = u2 + v2
        radial = k1 * r2 + k2 * r2 ** 2 + k3 * r2 ** 3 + k4 * r2 ** 4
        return (u * radial + 2 * p1 * uv + p2 * (r2 + 2 * u2) + sx1 * r2,
                v * radial + 2 * p2 * uv + p1 * (r2 + 2 * v2) + sy1 * r2)
    if model == "FOV":
        omega = e[0]
        eps = 1e-4
        r2 = u * u + v * v
        o2 = omega * omega
        if o2 < eps:
            factor = (o2 * r2) / 3 - o2 / 12 + 1
        elif r2 < eps:
            th = math.tan(omega / 2)
            factor = (-2 * th * (4 * r2 * th * th - 3)) / (3 * omega)
        else:
            r = math.sqrt(r2)
            factor = math.atan(r * 2 * math.tan(omega / 2)) / (r * omega)
        return u * factor, v * factor
    return 0.0, 0.0


COLMAP = {  # name: (parameter count, one focal length)
    "SIMPLE_PINHOLE": (3, True), "PINHOLE": (4, False), "SIMPLE_RADIAL": (4, True),
    "RADIAL": (5, True), "OPENCV": (8, False), "OPENCV_FISHEYE": (8, False),
    "FULL_OPENCV": (12, False), "FOV": (5, False), "SIMPLE_RADIAL_FISHEYE": (4, True),
    "RADIAL_FISHEYE": (5, True), "THIN_PRISM_FISHEYE": (12, False),
}


def colmap_split(model, p):
    count, one = COLMAP[model]
    assert len(p) == count
    if one:
        return p[0], p[0], p[1], p[2], p[3:]
    return p[0], p[1], p[2], p[3], p[4:]


def colmap_normalised(model, e, u, v):
    """WorldToImage without the camera matrix: normalised undistorted -> as shot."""
    if model in ("SIMPLE_PINHOLE", "PINHOLE"):
        return u, v
    if model == "FOV":
        return colmap_distortion(model, e, u, v)
    if model == "THIN_PRISM_FISHEYE":
        r = math.sqrt(u * u + v * v)
        if r > np.finfo(float).eps:
            t = math.atan(r)
            u, v = t * u / r, t * v / r
    du, dv = colmap_distortion(model, e, u, v)
    return u + du, v + dv


def colmap_project(model, p, uv):
    """Our undistorted pixel -> our pixel as shot."""
    fx, fy, cx, cy, e = colmap_split(model, p)
    u = (uv[0] + 0.5 - cx) / fx
    v = (uv[1] + 0.5 - cy) / fy
    x, y = colmap_normalised(model, e, u, v)
    return fx * x + cx - 0.5, fy * y + cy - 0.5


def colmap_lift(model, p, xy):
    """Our pixel as shot -> our undistorted pixel, Newton on the transcribed forward map."""
    fx, fy, cx, cy, e = colmap_split(model, p)
    tx = (xy[0] + 0.5 - cx) / fx
    ty = (xy[1] + 0.5 - cy) / fy
    if model == "FOV":
        # COLMAP's closed form.
        omega = e[0]
        r = math.hypot(tx, ty)
        factor = math.tan(r * omega) / (r * 2 * math.tan(omega / 2)) if r > 0 else 1.0
        x, y = tx * factor, ty * factor
    else:
        x, y = tx, ty
        if "FISHEYE" in model:
            r = math.hypot(tx, ty)
            if r > 0:
                s = math.tan(min(r, 1.4)) / r
                x, y = tx * s, ty * s
        for _ in range(200):
            fxy = np.array(colmap_normalised(model, e, x, y))
            h = 1e-7
            J = np.zeros((2, 2))
            for k in range(2):
                d = [0.0, 0.0]
                d[k] = h
                a = np.array(colmap_normalised(model, e, x + d[0], y + d[1]))
                b = np.array(colmap_normalised(model, e, x - d[0], y - d[1]))
                J[:, k] = (a - b) / (2 * h)
            step = np.linalg.solve(J, fxy - np.array([tx, ty]))
            x, y = x - step[0], y - step[1]
            if np.hypot(*step) < 1e-15:
                break
    return fx * x + cx - 0.5, fy * y + cy - 0.5


# --- the lenses ---

OPENCV_LENSES = [
    ("k1k2p1p2", 640, 480, 530.0, 528.0, 318.5, 241.2, [-0.21, 0.07, 0.0012, -0.0008]),
    ("chessboard5", 640, 480, 536.1, 536.0, 342.4, 235.5,
     [-0.265, -0.047, 0.0018, -0.0003, 0.252]),
    ("large5", 6000, 4000, 4900.0, 4905.0, 3010.0, 1985.0, [-0.08, 0.05, 0.0004, 0.0002, 0.01]),
    ("rational8", 1280, 960, 900.0, 902.0, 645.0, 478.0,
     [0.4, -0.1, 0.001, 0.0015, 0.02, 0.65, -0.05, 0.04]),
    ("prism12", 1024, 768, 800.0, 798.0, 515.0, 380.0,
     [-0.18, 0.04, 0.0009, -0.0011, 0.0, 0.0, 0.0, 0.0, 0.002, -0.0004, -0.0015, 0.0003]),
    ("tilted14", 1024, 768, 820.0, 818.0, 505.0, 390.0,
     [-0.15, 0.03, 0.0005, 0.0007, 0.0, 0.0, 0.0, 0.0, 0.001, 0.0, 0.0005, 0.0, 0.01, -0.02]),
]

FISHEYE_LENSES = [
    ("fisheye", 1280, 1024, 650.0, 651.0, 641.0, 510.0, [0.02, -0.01, 0.003, -0.0007]),
]

COLMAP_LENSES = [  # COLMAP's order and pixel origin
    ("SIMPLE_PINHOLE", 800, 600, [700.0, 400.0, 300.0]),
    ("PINHOLE", 800, 600, [700.0, 705.0, 401.0, 299.0]),
    ("SIMPLE_RADIAL", 1600, 1200, [1400.0, 800.0, 600.0, -0.072]),
    ("RADIAL", 1600, 1200, [1380.0, 805.0, 596.0, -0.09, 0.03]),
    ("OPENCV", 1280, 960, [1000.0, 1002.0, 640.0, 480.0, -0.15, 0.05, 0.0008, -0.0006]),
    ("OPENCV_FISHEYE", 1280, 1024,
     [650.0, 651.0, 641.0, 510.0, 0.02, -0.01, 0.003, -0.0007]),
    ("FULL_OPENCV", 640, 480,
     [536.1, 536.0, 342.4, 235.5, -0.26, -0.05, 0.0018, -0.0003, 0.25, 0.01, -0.02, 0.03]),
    ("FOV", 1280, 960, [700.0, 700.0, 640.0, 480.0, 0.9]),
    ("SIMPLE_RADIAL_FISHEYE", 1280, 1024, [640.0, 640.0, 512.0, 0.03]),
    ("RADIAL_FISHEYE", 1280, 1024, [640.0, 640.0, 512.0, 0.03, -0.01]),
    ("THIN_PRISM_FISHEYE", 1280, 1024,
     [650.0, 651.0, 641.0, 510.0, 0.02, -0.01, 0.0005, -0.0004, 0.003, -0.0007, 0.0008,
      -0.0006]),
]


# COLMAP's OPENCV camera of the chessboard series (see above), in COLMAP's order and origin,
# and observations as COLMAP writes them (its origin).
FIELD_LENSES = [
    ("OPENCV", 640, 480,
     [759.22191685254825, 343.13081108045481, 320.0, 240.0, -0.25492847974659322,
      -0.0047200291230533884, 0.00023770059741915939, -0.011052884255508318],
     [(621.738159, 29.904552)]),
]


def determinant(f, x, y, h=1e-7):
    """The Jacobian's determinant of the normalised map f, by central differences."""
    a = (np.array(f(x + h, y)) - np.array(f(x - h, y))) / (2 * h)
    b = (np.array(f(x, y + h)) - np.array(f(x, y - h))) / (2 * h)
    return a[0] * b[1] - a[1] * b[0]


def field_points(p, observations):
    """(shot, undistorted) pairs in our origin, each on the main branch beyond the disc."""
    fx, fy, cx, cy, e = colmap_split("OPENCV", p)
    K = camera(fx, fy, cx - 0.5, cy - 0.5)
    D = np.array(e)

    def f(x, y):
        return colmap_normalised("OPENCV", e, x, y)

    out = []
    for ox, oy in observations:
        xy = (ox - 0.5, oy - 0.5)
        # Near the fold OpenCV's fixed-point steps converge slowly: 1000 of them.
        uv = opencv_lift(K, D, xy, (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 1000, 1e-16))
        back = opencv_project(K, D, uv)
        assert math.hypot(back[0] - xy[0], back[1] - xy[1]) < 1e-9, (xy, uv, back)
        x, y = (uv[0] - K[0, 2]) / fx, (uv[1] - K[1, 2]) / fy
        assert all(determinant(f, t * x, t * y) > 0 for t in np.linspace(0, 1, 2001)[1:]), xy
        out.append((xy, uv))
    return out


def stereo_calibration(samples):
    """F, M1, D1, M2, D2 of the chessboard pairs left01/right01 .. left14/right14."""
    board = np.zeros((9 * 6, 3), np.float32)
    board[:, :2] = np.mgrid[0:9, 0:6].T.reshape(-1, 2)
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.01)
    objects, left, right = [], [], []
    for n in (1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14):
        corners = []
        for side in ("left", "right"):
            grey = cv2.imread(os.path.join(samples, "%s%02d.jpg" % (side, n)), 0)
            assert grey is not None, (samples, side, n)
            found, c = cv2.findChessboardCorners(grey, (9, 6))
            if found:
                corners.append(cv2.cornerSubPix(grey, c, (11, 11), (-1, -1), criteria))
        if len(corners) == 2:
            objects.append(board)
            left.append(corners[0])
            right.append(corners[1])
    size = (640, 480)
    _, M1, D1, _, _ = cv2.calibrateCamera(objects, left, size, None, None)
    _, M2, D2, _, _ = cv2.calibrateCamera(objects, right, size, None, None)
    _, M1, D1, M2, D2, _, _, _, F = cv2.stereoCalibrate(objects, left, right, M1, D1, M2, D2,
                                                        size, flags=cv2.CALIB_FIX_INTRINSIC)
    return F, M1, D1, M2, D2


def pairs(project, lift, w, h, scale):
    """(shot, undistorted) pairs, each checked through the other direction."""
    out = []
    for xy in sample_points(w, h):
        uv = lift(xy)
        back = project(uv)
        assert math.hypot(back[0] - xy[0], back[1] - xy[1]) < 1e-7 * max(1.0, scale), \
            (xy, uv, back)
        out.append((xy, uv))
    for uv in sample_points(w, h):
        xy = project(uv)
        again = lift(xy)
        if math.hypot(again[0] - uv[0], again[1] - uv[1]) > 1e-6:
            continue  # past the field, where the map is not one to one
        out.append((xy, uv))
    return out


def fmt(v):
    return repr(float(v))


def main():
    lines = ["# Lens reference values, made by tools/make_lens_fixtures.py; see there."]

    def block(head, ps):
        lines.append(head)
        for xy, uv in ps:
            lines.append("point " + " ".join(fmt(v) for v in (*xy, *uv)))
        lines.append("end")

    for label, w, h, fx, fy, cx, cy, d in OPENCV_LENSES:
        K = camera(fx, fy, cx, cy)
        D = np.array(d)
        ps = pairs(lambda uv: opencv_project(K, D, uv), lambda xy: opencv_lift(K, D, xy), w, h,
                   fx)
        block(f"opencv {label} {w} {h} {fmt(fx)} {fmt(fy)} {fmt(cx)} {fmt(cy)} {len(d)} " +
              " ".join(fmt(v) for v in d), ps)
    for label, w, h, fx, fy, cx, cy, d in FISHEYE_LENSES:
        K = camera(fx, fy, cx, cy)
        D = np.array(d)
        ps = pairs(lambda uv: fisheye_project(K, D, uv), lambda xy: fisheye_lift(K, D, xy), w,
                   h, fx)
        block(f"fisheye {label} {w} {h} {fmt(fx)} {fmt(fy)} {fmt(cx)} {fmt(cy)} 4 " +
              " ".join(fmt(v) for v in d), ps)
    for model, w, h, p in COLMAP_LENSES:
        ps = pairs(lambda uv: colmap_project(model, p, uv), lambda xy: colmap_lift(model, p, xy),
                   w, h, p[0])
        block(f"colmap {model} {w} {h} {len(p)} " + " ".join(fmt(v) for v in p), ps)

    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", os.path.relpath(OUT, TOP), len(lines), "lines")

    lines = ["# Points past the traced disc of strong lenses, made by tools/make_lens_fixtures.py."]
    for model, w, h, p, observations in FIELD_LENSES:
        block(f"colmap {model} {w} {h} {len(p)} " + " ".join(fmt(v) for v in p),
              field_points(p, observations))
    with open(FIELD_OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", os.path.relpath(FIELD_OUT, TOP), len(lines), "lines")

    F, M1, D1, M2, D2 = stereo_calibration(sys.argv[1] if len(sys.argv) > 1 else SAMPLES)
    fs = cv2.FileStorage(STEREO_OUT, cv2.FILE_STORAGE_WRITE)
    for name, value in (("F", F), ("M1", M1), ("D1", D1), ("M2", M2), ("D2", D2)):
        fs.write(name, value)
    fs.release()
    print("wrote", os.path.relpath(STEREO_OUT, TOP))


if __name__ == "__main__":
    main()
