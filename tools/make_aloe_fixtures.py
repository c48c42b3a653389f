#!/usr/bin/python3
"""Writes tests/data/aloe/: a real stereo pair with SIFT matches and OpenCV's robust F.

    /usr/bin/python3 tools/make_aloe_fixtures.py [OPENCV_SAMPLE_DATA_FOLDER]

needs numpy and cv2 (python3-opencv) and the pair aloeL.jpg / aloeR.jpg of OpenCV's sample
data (Debian's opencv-doc installs it in /usr/share/doc/opencv-doc/examples/data, the
default; the environment variable OPENCV_SAMPLES_DATA_PATH or the argument names another
folder). The tests themselves need none of these. Writes:

  aloeL.jpg, aloeR.jpg  the sample images, copied byte for byte (1282 x 1110, colour)
  matches.txt           x1 y1 x2 y2 a line (one '#' header line first): SIFT keypoints of aloeL
                        (image 1) matched to aloeR (image 2), cv2.SIFT_create() with default
                        settings on the grey images, brute-force L2 2-nearest neighbours and
                        Lowe's ratio test at 0.75, in the order of image 1's keypoints
  pts1.npy, pts2.npy    the same matches as N x 2 float32 arrays (image 1's, image 2's ends)
  mask.npy              N x 1 uint8, the inliers of cv2.findFundamentalMat(pts1, pts2,
                        cv2.USAC_MAGSAC, 1.0, 0.999, 10000)
  F.npy, F.txt          its F, float64 3 x 3 with x2^T F x1 = 0 (np.save, np.savetxt %.17g)
  reference.txt         figures a reader of these files must reproduce (key value lines)

Pixel positions are OpenCV's, which are ours: the centre of the top-left pixel is (0, 0).

reference.txt, one "key value..." a line ('#' comments):
  image_size W H            both images
  keypoints N1 N2           SIFT keypoints found in each image
  matches N                 rows of matches.txt
  inliers N                 ones in mask.npy
  duplicates N              matches repeating an earlier one exactly (SIFT gives one keypoint
                            per dominant orientation, so a position can be matched twice)
  F r00 .. r22              F row-major, normalised as OpenCV returns it (F[2][2] = 1)
  epipole1 x y / epipole2 x y   the null vectors of F and F^T (F e1 = 0, F^T e2 = 0) in pixels
  residuals_<set> n median rms largest within1   over the inliers / all matches, each match's
                            residual sqrt((d1^2 + d2^2) / 2) where d2 is the distance of x2
                            from the line F x1 and d1 that of x1 from the line F^T x2; rms is
                            the RMS of the residuals, within1 the share at most 1 px (in %)
  residuals_transposed_inliers ...  the same under F^T (what a transposed F would give)
  sampson_rms_inliers R     the RMS of the Sampson distances over the inliers
  opencv_ms median min runs the time of one findFundamentalMat call in ms on one core
                            (cv2.setNumThreads(1)), median and least of several runs; it is
                            this machine's figure when the script ran, for comparison only

matches.txt gives each coordinate as the shortest decimal that reads back as the float32 of
pts1.npy / pts2.npy (rounded to float32 the two forms are equal; read as double they differ by
less than 1e-4 px). The script reads its files back and checks this before it reports, and
checks that OpenCV gives the same F and mask on every timing run.
"""
import os
import shutil
import sys
import time

import cv2
import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(TOP, "tests", "data", "aloe")
DEFAULT_SAMPLES = "/usr/share/doc/opencv-doc/examples/data"
NAMES = ("aloeL.jpg", "aloeR.jpg")
TIMING_RUNS = 21


def samples_folder():
    if len(sys.argv) > 1:
        return sys.argv[1]
    return os.environ.get("OPENCV_SAMPLES_DATA_PATH", DEFAULT_SAMPLES)


def sift_matches(grey1, grey2):
    sift = cv2.SIFT_create()
    kp1, d1 = sift.detectAndCompute(grey1, None)
    kp2, d2 = sift.detectAndCompute(grey2, None)
    knn = cv2.BFMatcher(cv2.NORM_L2).knnMatch(d1, d2, k=2)
    good = [m for m, n in (p for p in knn if len(p) == 2) if m.distance < 0.75 * n.distance]
    good.sort(key=lambda m: m.queryIdx)
    pts1 = np.float32([kp1[m.queryIdx].pt for m in good])
    pts2 = np.float32([kp2[m.trainIdx].pt for m in good])
    return len(kp1), len(kp2), pts1, pts2


def shortest(v):
    """The shortest decimal that reads back as the same float32."""
    return np.format_float_positional(np.float32(v), unique=True, trim="-")


def distances(F, p1, p2):
    """d1 (x1 from F^T x2), d2 (x2 from F x1) and the Sampson distance of each match."""
    x1 = np.hstack([p1, np.ones((len(p1), 1))])
    x2 = np.hstack([p2, np.ones((len(p2), 1))])
    l2 = x1 @ F.T  # F x1, the line in image 2
    l1 = x2 @ F    # F^T x2, the line in image 1
    e = np.sum(x2 * l2, axis=1)
    d2 = np.abs(e) / np.hypot(l2[:, 0], l2[:, 1])
    d1 = np.abs(e) / np.hypot(l1[:, 0], l1[:, 1])
    sampson = np.abs(e) / np.sqrt(l2[:, 0]**2 + l2[:, 1]**2 + l1[:, 0]**2 + l1[:, 1]**2)
    return d1, d2, sampson


def summary(F, p1, p2):
    d1, d2, _ = distances(F, p1, p2)
    r = np.sqrt((d1**2 + d2**2) / 2)
    return (len(r), float(np.median(r)), float(np.sqrt(np.mean(r**2))), float(r.max()),
            100.0 * float(np.mean(r <= 1.0)))


def epipole(M):
    """The null vector of M in pixels (M e = 0)."""
    e = np.linalg.svd(M)[2][-1]
    return e[:2] / e[2]


def main():
    src = samples_folder()
    cv2.setNumThreads(1)
    os.makedirs(OUT, exist_ok=True)
    for name in NAMES:
        shutil.copyfile(os.path.join(src, name), os.path.join(OUT, name))
    colour = [cv2.imread(os.path.join(OUT, n), cv2.IMREAD_COLOR) for n in NAMES]
    h, w = colour[0].shape[:2]
    assert colour[1].shape[:2] == (h, w)
    grey = [cv2.cvtColor(c, cv2.COLOR_BGR2GRAY) for c in colour]
    n_kp1, n_kp2, pts1, pts2 = sift_matches(grey[0], grey[1])

    F, mask = cv2.findFundamentalMat(pts1, pts2, cv2.USAC_MAGSAC, 1.0, 0.999, 10000)
    assert F is not None and F.shape == (3, 3)
    times = []
    for _ in range(TIMING_RUNS):
        t0 = time.perf_counter()
        F_again, mask_again = cv2.findFundamentalMat(pts1, pts2, cv2.USAC_MAGSAC, 1.0, 0.999,
                                                     10000)
        times.append(1000.0 * (time.perf_counter() - t0))
        # OpenCV's USAC seeds its generator the same way each call: the result is repeatable.
        assert np.array_equal(F, F_again) and np.array_equal(mask, mask_again)
    F = F.astype(np.float64)
    inl = mask.ravel() == 1

    keys = np.hstack([pts1, pts2])
    _, first = np.unique(keys, axis=0, return_index=True)
    duplicates = len(keys) - len(first)

    with open(os.path.join(OUT, "matches.txt"), "w") as f:
        f.write("# x1 y1 x2 y2: SIFT matches of aloeL.jpg (image 1) to aloeR.jpg (image 2),"
                " ratio test 0.75; pixel centre of the top-left pixel at (0, 0)\n")
        for a, b in zip(pts1, pts2):
            f.write("%s %s %s %s\n" % tuple(shortest(v) for v in (a[0], a[1], b[0], b[1])))
    np.save(os.path.join(OUT, "pts1.npy"), pts1)
    np.save(os.path.join(OUT, "pts2.npy"), pts2)
    np.save(os.path.join(OUT, "mask.npy"), mask.astype(np.uint8).reshape(-1, 1))
    np.save(os.path.join(OUT, "F.npy"), F)
    np.savetxt(os.path.join(OUT, "F.txt"), F, fmt="%.17g")

    # The files read back give the same figures.
    text = np.loadtxt(os.path.join(OUT, "matches.txt"))
    assert np.array_equal(text.astype(np.float32), keys)
    assert np.abs(text - keys).max() < 1e-4
    assert np.array_equal(np.loadtxt(os.path.join(OUT, "F.txt")), F)

    e1, e2 = epipole(F), epipole(F.T)
    _, _, sampson = distances(F, pts1[inl], pts2[inl])
    times.sort()
    with open(os.path.join(OUT, "reference.txt"), "w") as f:
        f.write("# Figures of the aloe fixtures (tools/make_aloe_fixtures.py), OpenCV %s.\n"
                % cv2.__version__)
        f.write("# Pixel centre of the top-left pixel at (0, 0); residual of a match = "
                "sqrt((d1^2 + d2^2) / 2).\n")
        f.write("# residuals_*: count median_px rms_px largest_px percent_within_1px\n")
        f.write("image_size %d %d\n" % (w, h))
        f.write("keypoints %d %d\n" % (n_kp1, n_kp2))
        f.write("matches %d\n" % len(pts1))
        f.write("inliers %d\n" % int(inl.sum()))
        f.write("duplicates %d\n" % duplicates)
        f.write("F %s\n" % " ".join("%.17g" % v for v in F.ravel()))
        f.write("epipole1 %.6f %.6f\n" % tuple(e1))
        f.write("epipole2 %.6f %.6f\n" % tuple(e2))
        f.write("residuals_inliers %d %.6f %.6f %.6f %.3f\n" % summary(F, pts1[inl], pts2[inl]))
        f.write("residuals_all %d %.6f %.6f %.6f %.3f\n" % summary(F, pts1, pts2))
        f.write("residuals_transposed_inliers %d %.6f %.6f %.6f %.3f\n"
                % summary(F.T, pts1[inl], pts2[inl]))
        f.write("sampson_rms_inliers %.6f\n" % float(np.sqrt(np.mean(sampson**2))))
        f.write("opencv_ms %.3f %.3f %d\n" % (times[len(times) // 2], times[0], len(times)))
    print("aloe: %d matches, %d inliers, written to %s" % (len(pts1), int(inl.sum()), OUT))


if __name__ == "__main__":
    main()
