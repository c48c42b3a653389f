#!/usr/bin/python3
"""Writes the match-file fixtures of tests/matches_forms_test.cpp into tests/data/matches/,
each the way a Python user's numpy (and, by hand, pandas) writes it.

Run with Debian's python3 (numpy is needed):  /usr/bin/python3 tools/make_matches_fixtures.py

Every file holds the same five matches (or their points, or a mask that keeps matches 1, 3
and 5); the tests hold the same numbers. The files are committed, so the tests run without
python.
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "matches")

MATCHES = np.array([[10, 20, 11.5, 19], [100, 50, 98, 52], [300, 200, 290, 205],
                    [-4, 7, 3, 8], [640, 480, 600, 470]])
MASK = [1, 0, 1, 0, 1]


def p(name):
    return os.path.join(OUT, name)


def main():
    os.makedirs(OUT, exist_ok=True)
    pts1 = MATCHES[:, :2].copy()
    pts2 = MATCHES[:, 2:].copy()
    # np.stack([pts1, pts2], 1) and np.stack([pts1, pts2]), in both memory orders.
    np.save(p("stack1_f4_C.npy"), np.stack([pts1, pts2], 1).astype(np.float32))
    np.save(p("stack1_f8_F.npy"), np.asfortranarray(np.stack([pts1, pts2], 1)))
    np.save(p("stack0_f8_C.npy"), np.stack([pts1, pts2]))
    np.save(p("stack0_f4_F.npy"), np.asfortranarray(np.stack([pts1, pts2]).astype(np.float32)))
    # The point arrays of the tutorials: N x 2 float32, and OpenCV's N x 1 x 2.
    np.save(p("pts1.npy"), pts1.astype(np.float32))
    np.save(p("pts2.npy"), pts2.astype(np.float32))
    np.save(p("pts2_N12.npy"), pts2.reshape(-1, 1, 2))
    np.save(p("pts2_short.npy"), pts2[:4])
    # findFundamentalMat's mask is N x 1 uint8; a boolean vector is what mask.ravel() == 1 gives.
    np.save(p("mask_u1_N1.npy"), np.array(MASK, dtype=np.uint8).reshape(-1, 1))
    np.save(p("mask_bool.npy"), np.array(MASK, dtype=bool))
    np.save(p("mask_two.npy"), np.array([0, 2, 1, 0, 1], dtype=np.uint8))
    np.savetxt(p("mask_savetxt.txt"), np.array(MASK, dtype=np.uint8).reshape(-1, 1))
    np.savetxt(p("pts1_savetxt.txt"), pts1)
    np.savetxt(p("pts2_savetxt.csv"), pts2, delimiter=",", header="x,y", comments="")
    # np.savetxt with a header of names and no comment sign.
    np.savetxt(p("savetxt_header.csv"), MATCHES, delimiter=",", header="x1,y1,x2,y2",
               comments="")
    # DataFrame(MATCHES, columns=[...]).to_csv(path): an empty index label, then the index.
    with open(p("pandas_to_csv.csv"), "w", newline="") as f:
        f.write(",u1,v1,u2,v2\n")
        for i, row in enumerate(MATCHES):
            f.write("%d,%s\n" % (i, ",".join(repr(float(v)) for v in row)))
    # to_csv(header=False): the index alone, counting from 0.
    with open(p("pandas_no_header.csv"), "w", newline="") as f:
        for i, row in enumerate(MATCHES):
            f.write("%d,%s\n" % (i, ",".join(repr(float(v)) for v in row)))
    # DataFrame({"inlier": mask != 0}).to_csv(path)
    with open(p("pandas_mask.csv"), "w", newline="") as f:
        f.write(",inlier\n")
        for i, v in enumerate(MASK):
            f.write("%d,%s\n" % (i, "True" if v else "False"))
    # (row, col) order: y1 x1 y2 x2.
    np.save(p("rowcol.npy"), MATCHES[:, [1, 0, 3, 2]])


if __name__ == "__main__":
    main()
