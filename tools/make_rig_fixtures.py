#!/usr/bin/python3
"""Makes the calibrated rig fixtures of tests/diagnosis_evidence_test.cpp.

    /usr/bin/python3 tools/make_rig_fixtures.py [FOLDER]

needs cv2 (python3-opencv) and OpenCV's sample chessboard pictures (Debian's opencv-doc, or
FOLDER holding left01.jpg and right01.jpg); the tests themselves need neither. Writes into
tests/data/rig/:

  left01.jpg, right01.jpg   the first pair of the series, copied unchanged; the rig's
                            calibration is tests/data/lens/stereo_F.yml (F with M1 D1 M2 D2,
                            made by tools/make_lens_fixtures.py from the whole series);
  corners.txt               the 54 inner corners of the 9 x 6 board in both pictures as shot
                            (cv2.findChessboardCorners, then cv2.cornerSubPix over 11 x 11 as
                            the calibration found them): x1 y1 x2 y2 per line, in OpenCV's
                            pixel frame, which is ours (the centre of the top-left pixel is
                            (0, 0)).
"""
import os
import shutil
import sys

import cv2

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(TOP, "tests", "data", "rig")
SAMPLES = "/usr/share/doc/opencv-doc/examples/data"


def corners(path):
    grey = cv2.imread(path, 0)
    assert grey is not None, path
    found, c = cv2.findChessboardCorners(grey, (9, 6))
    assert found, path
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 30, 0.01)
    return cv2.cornerSubPix(grey, c, (11, 11), (-1, -1), criteria).reshape(-1, 2)


def main():
    samples = sys.argv[1] if len(sys.argv) > 1 else SAMPLES
    os.makedirs(OUT, exist_ok=True)
    for name in ("left01.jpg", "right01.jpg"):
        shutil.copyfile(os.path.join(samples, name), os.path.join(OUT, name))
    left = corners(os.path.join(OUT, "left01.jpg"))
    right = corners(os.path.join(OUT, "right01.jpg"))
    assert len(left) == len(right) == 54
    with open(os.path.join(OUT, "corners.txt"), "w") as f:
        f.write("# x1 y1 x2 y2: the board's inner corners in left01.jpg (image 1) and "
                "right01.jpg (image 2), OpenCV %s\n" % cv2.__version__)
        for (x1, y1), (x2, y2) in zip(left, right):
            f.write("%.4f %.4f %.4f %.4f\n" % (x1, y1, x2, y2))


if __name__ == "__main__":
    main()
