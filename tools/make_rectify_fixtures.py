#!/usr/bin/python3
"""Makes the rectification and estimation references of tests/rectify_test.cpp,
tests/estimate_test.cpp and tests/essential_test.cpp, and the matches of bench/estimate_bench.

    /usr/bin/python3 tools/make_rectify_fixtures.py

needs numpy and cv2 (python3-opencv) and the chessboard rig and aloe pictures of opencv-doc;
the tests themselves need none of them. Pixel coordinates are OpenCV's, which are ours (the
centre of the top-left pixel is (0, 0)). Numbers are written with repr(), so they read back
exactly.

tests/data/rectify/
  intrinsics.yml, extrinsics.yml  the rig's calibration, written as OpenCV's stereo sample
      writes it (M1 D1 M2 D2; R T R1 R2 P1 P2 Q, the latter of stereoRectify with alpha 1)
  references.txt  one block per rig and alpha:
        rig <name> <width> <height>
        K1 <9>  D1 <n> <n values>  K2 <9>  D2 <n> <...>  R <9>  T <3>
        rectify <alpha>
        R1 <9>  R2 <9>  P1 <12>  P2 <12>  Q <16>  roi1 <x y w h>  roi2 <x y w h>
        end
      The rigs: "chessboard" (the calibration above) and "vertical" (the same rig turned by
      90 degrees about the optical axes, so that its baseline lies along y); alphas 0, 1, -1.
      "decode <name> <sum of the pixels>" gives OpenCV's grey decode of each checked-in JPEG.
      Blocks "uncalibrated <set>": cv2.stereoRectifyUncalibrated (threshold 5) of a set of
      tests/data/estimate/ (the chessboard's true corners; the aloe matches within 1 px of
      OpenCV's F by the Sampson distance) with that F:  F <9>  H1 <9>  H2 <9>
      vertical <median> <rms> <largest> of |y1' - y2'| over those matches.
  left01.jpg, right01.jpg  pair 01 as shipped
  left01_rectified.pgm, right01_rectified.pgm  pair 01 through initUndistortRectifyMap
      (float maps) and remap (INTER_LINEAR, constant border 0) with the alpha 1 rectification
  corners_NN.txt  the sub-pixel chessboard corners of pair NN as matches (x1 y1 x2 y2)

tests/data/estimate/
  chessboard_matches.txt  the corners of all nine pairs, undistorted with the calibration
      (cv2.undistortPoints, P = K), and 40 % more planted outliers (uniform positions in both
      pictures, seed 31), shuffled; chessboard_truth.txt: 1 for a corner, 0 for an outlier
  aloe_matches.txt  SIFT matches of the aloe pair (ratio test 0.8)
  bench_matches.txt  10 000 matches of a synthetic scene seen by the rig, 8 to 40 baselines
      away (noise 0.5 px, 30 % outliers, seed 7), for the benchmark and tools/time_estimation.py
  references.txt  for each set, cv2.findFundamentalMat(..., cv2.USAC_MAGSAC, 1.0, 0.999,
      10000) on one thread:
        set <name> <matches>
        F <9>  inliers <count>  rms_inliers <RMS of the symmetric residual over its inliers>
        rms_truth <the same over the true inliers> (chessboard only)
        essential: R <9>  t <3> of cv2.findEssentialMat (RANSAC, 0.999, 1 px on the
        pixel scale) and cv2.recoverPose on the chessboard corners (chessboard only)
        end
      and "calibration" K1 K2 R T (the rig's, for the pose tests).
"""
import os
import shutil

import cv2
import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECTIFY = os.path.join(TOP, "tests", "data", "rectify")
ESTIMATE = os.path.join(TOP, "tests", "data", "estimate")
EXAMPLES = "/usr/share/doc/opencv-doc/examples/data"
PATTERN = (9, 6)
SIZE = (640, 480)
PAIRS = range(1, 10)
UNCALIBRATED = []  # the uncalibrated blocks, written with the rectification references


def numbers(values):
    return " ".join(repr(float(v)) for v in np.asarray(values).ravel())


def find_corners():
    """As the stereo sample: 9 x 6 inner corners, adaptive threshold, normalised image, then
    cornerSubPix in an 11 x 11 window."""
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_COUNT, 30, 0.01)
    flags = cv2.CALIB_CB_ADAPTIVE_THRESH | cv2.CALIB_CB_NORMALIZE_IMAGE
    board = np.zeros((PATTERN[0] * PATTERN[1], 3), np.float32)
    board[:, :2] = np.mgrid[0:PATTERN[0], 0:PATTERN[1]].T.reshape(-1, 2)
    left, right, objects = [], [], []
    for i in PAIRS:
        views = []
        for side in ("left", "right"):
            img = cv2.imread(os.path.join(EXAMPLES, "%s%02d.jpg" % (side, i)), cv2.IMREAD_GRAYSCALE)
            found, corners = cv2.findChessboardCorners(img, PATTERN, flags)
            if not found:
                raise SystemExit("no chessboard in %s%02d" % (side, i))
            views.append(cv2.cornerSubPix(img, corners, (11, 11), (-1, -1), criteria))
        left.append(views[0])
        right.append(views[1])
        objects.append(board)
    return objects, left, right


def calibrate(objects, left, right):
    _, K1, D1, _, _ = cv2.calibrateCamera(objects, left, SIZE, None, None)
    _, K2, D2, _, _ = cv2.calibrateCamera(objects, right, SIZE, None, None)
    criteria = (cv2.TERM_CRITERIA_COUNT + cv2.TERM_CRITERIA_EPS, 100, 1e-5)
    _, K1, D1, K2, D2, R, T, _, _ = cv2.stereoCalibrate(
        objects, left, right, K1, D1, K2, D2, SIZE, criteria=criteria,
        flags=cv2.CALIB_FIX_INTRINSIC)
    return K1, D1.ravel(), K2, D2.ravel(), R, T.ravel()


def rectify(rig, alpha):
    K1, D1, K2, D2, R, T = rig
    return cv2.stereoRectify(K1, D1, K2, D2, SIZE, R, T, flags=cv2.CALIB_ZERO_DISPARITY,
                             alpha=alpha, newImageSize=SIZE)


def write_yaml(rig):
    K1, D1, K2, D2, R, T = rig
    R1, R2, P1, P2, Q, _, _ = rectify(rig, 1)
    fs = cv2.FileStorage(os.path.join(RECTIFY, "intrinsics.yml"), cv2.FILE_STORAGE_WRITE)
    fs.write("M1", K1)
    fs.write("D1", D1.reshape(1, -1))
    fs.write("M2", K2)
    fs.write("D2", D2.reshape(1, -1))
    fs.release()
    fs = cv2.FileStorage(os.path.join(RECTIFY, "extrinsics.yml"), cv2.FILE_STORAGE_WRITE)
    for name, m in (("R", R), ("T", T.reshape(3, 1)), ("R1", R1), ("R2", R2), ("P1", P1),
                    ("P2", P2), ("Q", Q)):
        fs.write(name, m)
    fs.release()


def vertical(rig):
    """The rig turned by 90 degrees about the optical axes: the baseline along y."""
    K1, D1, K2, D2, R, T = rig
    turn = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
    return K1, D1, K2, D2, turn @ R @ turn.T, turn @ T


def rectify_block(name, rig):
    K1, D1, K2, D2, R, T = rig
    lines = ["rig %s %d %d" % (name, SIZE[0], SIZE[1]),
             "K1 " + numbers(K1), "D1 %d %s" % (D1.size, numbers(D1)),
             "K2 " + numbers(K2), "D2 %d %s" % (D2.size, numbers(D2)),
             "R " + numbers(R), "T " + numbers(T)]
    for alpha in (0, 1, -1):
        R1, R2, P1, P2, Q, roi1, roi2 = rectify(rig, alpha)
        lines += ["rectify %r" % float(alpha), "R1 " + numbers(R1), "R2 " + numbers(R2),
                  "P1 " + numbers(P1), "P2 " + numbers(P2), "Q " + numbers(Q),
                  "roi1 %d %d %d %d" % tuple(roi1), "roi2 %d %d %d %d" % tuple(roi2)]
    lines.append("end")
    return lines


def write_pgm(path, img):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (img.shape[1], img.shape[0]))
        f.write(img.tobytes())


def rectified_pictures(rig):
    K1, D1, K2, D2, R, T = rig
    R1, R2, P1, P2, _, _, _ = rectify(rig, 1)
    lines = []
    for side, K, D, Rr, P in (("left", K1, D1, R1, P1), ("right", K2, D2, R2, P2)):
        name = "%s01.jpg" % side
        shutil.copyfile(os.path.join(EXAMPLES, name), os.path.join(RECTIFY, name))
        img = cv2.imread(os.path.join(RECTIFY, name), cv2.IMREAD_GRAYSCALE)
        lines.append("decode %s %d" % (name, int(img.astype(np.int64).sum())))
        mx, my = cv2.initUndistortRectifyMap(K, D, Rr, P, SIZE, cv2.CV_32FC1)
        out = cv2.remap(img, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                        borderValue=0)
        write_pgm(os.path.join(RECTIFY, "%s01_rectified.pgm" % side), out)
    return lines


def residuals(F, p1, p2):
    x1 = np.c_[p1, np.ones(len(p1))]
    x2 = np.c_[p2, np.ones(len(p2))]
    l2 = x1 @ F.T
    l1 = x2 @ F
    e = np.sum(x2 * l2, 1)
    d2 = e ** 2 / (l2[:, 0] ** 2 + l2[:, 1] ** 2)
    d1 = e ** 2 / (l1[:, 0] ** 2 + l1[:, 1] ** 2)
    return np.sqrt((d1 + d2) / 2)


def write_matches(path, p1, p2, header):
    with open(path, "w") as f:
        f.write("# %s\n" % header)
        for a, b in zip(p1, p2):
            f.write("%r %r %r %r\n" % (float(a[0]), float(a[1]), float(b[0]), float(b[1])))


def opencv_fundamental(name, p1, p2, truth=None):
    F, mask = cv2.findFundamentalMat(p1, p2, cv2.USAC_MAGSAC, 1.0, 0.999, 10000)
    mask = mask.ravel().astype(bool)
    r = residuals(F, p1, p2)
    lines = ["set %s %d" % (name, len(p1)), "F " + numbers(F), "inliers %d" % mask.sum(),
             "rms_inliers %r" % float(np.sqrt(np.mean(r[mask] ** 2)))]
    if truth is not None:
        lines.append("rms_truth %r" % float(np.sqrt(np.mean(r[truth] ** 2))))
    return lines, F, mask


def chessboard_set(rig, left, right):
    K1, D1, K2, D2, R, T = rig
    p1 = np.concatenate(left).reshape(-1, 2).astype(np.float64)
    p2 = np.concatenate(right).reshape(-1, 2).astype(np.float64)
    u1 = cv2.undistortPoints(p1.reshape(-1, 1, 2), K1, D1, P=K1).reshape(-1, 2)
    u2 = cv2.undistortPoints(p2.reshape(-1, 1, 2), K2, D2, P=K2).reshape(-1, 2)
    rng = np.random.default_rng(31)
    planted = int(0.4 * len(u1))
    o1 = rng.uniform([0, 0], [SIZE[0] - 1, SIZE[1] - 1], (planted, 2))
    o2 = rng.uniform([0, 0], [SIZE[0] - 1, SIZE[1] - 1], (planted, 2))
    m1 = np.vstack([u1, o1])
    m2 = np.vstack([u2, o2])
    order = rng.permutation(len(m1))
    m1, m2, truth = m1[order], m2[order], order < len(u1)
    write_matches(os.path.join(ESTIMATE, "chessboard_matches.txt"), m1, m2,
                  "chessboard rig corners, undistorted, with planted outliers")
    with open(os.path.join(ESTIMATE, "chessboard_truth.txt"), "w") as f:
        f.write("".join("%d\n" % t for t in truth))
    lines, F, _ = opencv_fundamental("chessboard", m1, m2, truth)
    UNCALIBRATED.extend(uncalibrated_block("chessboard", m1[truth], m2[truth], F, SIZE))
    # The pose the corners give: the essential matrix on pixel coordinates (cv2 normalises
    # with K1 only, so both cameras' points go through their own K first).
    n1 = cv2.undistortPoints(u1.reshape(-1, 1, 2), K1, None).reshape(-1, 2)
    n2 = cv2.undistortPoints(u2.reshape(-1, 1, 2), K2, None).reshape(-1, 2)
    E, _ = cv2.findEssentialMat(n1, n2, np.eye(3), cv2.RANSAC, 0.999, 1.0 / K1[0, 0])
    _, Re, te, _ = cv2.recoverPose(E, n1, n2, np.eye(3))
    lines += ["essential_R " + numbers(Re), "essential_t " + numbers(te), "end"]
    return lines


def uncalibrated_block(name, p1, p2, F, size):
    _, H1, H2 = cv2.stereoRectifyUncalibrated(p1, p2, F, size, threshold=5)
    r1 = cv2.perspectiveTransform(p1.reshape(-1, 1, 2), H1).reshape(-1, 2)
    r2 = cv2.perspectiveTransform(p2.reshape(-1, 1, 2), H2).reshape(-1, 2)
    dy = np.abs(r1[:, 1] - r2[:, 1])
    return ["uncalibrated %s" % name, "F " + numbers(F), "H1 " + numbers(H1), "H2 " + numbers(H2),
            "vertical %r %r %r" % (float(np.median(dy)), float(np.sqrt(np.mean(dy ** 2))),
                                   float(dy.max())), "end"]


def aloe_set():
    a = cv2.imread(os.path.join(EXAMPLES, "aloeL.jpg"), cv2.IMREAD_GRAYSCALE)
    b = cv2.imread(os.path.join(EXAMPLES, "aloeR.jpg"), cv2.IMREAD_GRAYSCALE)
    sift = cv2.SIFT_create()
    ka, da = sift.detectAndCompute(a, None)
    kb, db = sift.detectAndCompute(b, None)
    pairs = cv2.BFMatcher().knnMatch(da, db, k=2)
    good = [m for m, n in pairs if m.distance < 0.8 * n.distance]
    p1 = np.array([ka[m.queryIdx].pt for m in good], np.float64)
    p2 = np.array([kb[m.trainIdx].pt for m in good], np.float64)
    write_matches(os.path.join(ESTIMATE, "aloe_matches.txt"), p1, p2,
                  "aloe pair, SIFT matches, ratio test 0.8")
    lines, F, mask = opencv_fundamental("aloe", p1, p2)
    UNCALIBRATED.extend(uncalibrated_block("aloe", p1[mask], p2[mask], F, a.shape[::-1]))
    return lines + ["end"]


def bench_set(rig):
    K1, _, K2, _, R, T = rig
    rng = np.random.default_rng(7)
    n = 10000
    # Points seen by camera 1 all over its picture, 8 to 40 baselines away (parallax 45 to
    # 230 px), projected into both.
    pixel = np.c_[rng.uniform(0, SIZE[0] - 1, n), rng.uniform(0, SIZE[1] - 1, n), np.ones(n)]
    depth = rng.uniform(8, 40, n) * np.linalg.norm(T)
    X = (pixel @ np.linalg.inv(K1).T) * depth[:, None]
    x1 = pixel[:, :2].copy()
    x2 = (X @ R.T + T) @ K2.T
    x2 = x2[:, :2] / x2[:, 2:]
    x1 += rng.normal(0, 0.5, x1.shape)
    x2 += rng.normal(0, 0.5, x2.shape)
    bad = rng.random(n) < 0.3
    x2[bad] = rng.uniform([0, 0], [SIZE[0] - 1, SIZE[1] - 1], (bad.sum(), 2))
    write_matches(os.path.join(ESTIMATE, "bench_matches.txt"), x1, x2,
                  "synthetic scene seen by the chessboard rig, 30 % outliers")
    return opencv_fundamental("bench", x1, x2)[0] + ["end"]


def main():
    os.makedirs(RECTIFY, exist_ok=True)
    os.makedirs(ESTIMATE, exist_ok=True)
    cv2.setNumThreads(1)
    cv2.setRNGSeed(31)
    objects, left, right = find_corners()
    rig = calibrate(objects, left, right)
    write_yaml(rig)
    lines = rectify_block("chessboard", rig) + rectify_block("vertical", vertical(rig))
    lines += rectified_pictures(rig)
    for i, (a, b) in zip(PAIRS, zip(left, right)):
        write_matches(os.path.join(RECTIFY, "corners_%02d.txt" % i), a.reshape(-1, 2),
                      b.reshape(-1, 2), "chessboard corners of pair %02d" % i)

    K1, D1, K2, D2, R, T = rig
    estimates = ["calibration", "K1 " + numbers(K1), "K2 " + numbers(K2), "R " + numbers(R),
                 "T " + numbers(T), "end"]
    estimates += chessboard_set(rig, left, right) + aloe_set() + bench_set(rig)
    with open(os.path.join(ESTIMATE, "references.txt"), "w") as f:
        f.write("\n".join(estimates) + "\n")
    with open(os.path.join(RECTIFY, "references.txt"), "w") as f:
        f.write("\n".join(lines + UNCALIBRATED) + "\n")


if __name__ == "__main__":
    main()
