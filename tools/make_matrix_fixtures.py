#!/usr/bin/python3
"""Writes the matrix and match fixtures of tests/matrix_source_test.cpp and
tests/residuals_test.cpp into tests/data/matrices/, each the way its writer writes it.

Run with Debian's python3 (numpy is needed):  /usr/bin/python3 tools/make_matrix_fixtures.py

All matrix fixtures hold the same F, that of two pinhole cameras (below), scaled so that its
largest entry is 1; the tests hold the same numbers (printed by this script) and compare up to
scale. The files are committed, so the tests run without python.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "matrices")


def fundamental():
    K1 = np.array([[800.0, 0.0, 320.0], [0.0, 810.0, 240.0], [0.0, 0.0, 1.0]])
    K2 = np.array([[780.0, 0.0, 300.0], [0.0, 790.0, 250.0], [0.0, 0.0, 1.0]])
    a, b = np.radians(5.0), np.radians(2.0)
    Ry = np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])
    Rx = np.array([[1, 0, 0], [0, np.cos(b), -np.sin(b)], [0, np.sin(b), np.cos(b)]])
    R = Ry @ Rx
    t = np.array([-0.2, 0.01, 0.03])
    tx = np.array([[0, -t[2], t[1]], [t[2], 0, -t[0]], [-t[1], t[0], 0]])
    F = np.linalg.inv(K2).T @ tx @ R @ np.linalg.inv(K1)
    return F / np.abs(F).max()


def write_text(name, text):
    with open(os.path.join(OUT, name), "w", newline="") as f:
        f.write(text)


def main():
    os.makedirs(OUT, exist_ok=True)
    F = fundamental()
    # The exact numbers, in case the cameras above are changed: paste into the tests.
    print("F =", ", ".join(repr(float(v)) for v in F.ravel()))

    # Text forms.
    p = lambda name: os.path.join(OUT, name)
    np.savetxt(p("savetxt_header.txt"), F, header="F of the pair: x2^T F x1 = 0")
    np.savetxt(p("savetxt_plain.txt"), F)  # no header: the .fm reader takes it
    np.savetxt(p("savetxt_comma.csv"), F, delimiter=",")
    np.savetxt(p("savetxt_column_names.csv"), F, delimiter=",", header="a,b,c", comments="")
    np.savetxt(p("savetxt_percent.txt"), F, header="F", comments="% ")
    rows = ["{:.17g} {:.17g} {:.17g}".format(*r) for r in F]
    write_text("matlab_one_line.m", "F = [" + "; ".join(rows) + "];\n")
    write_text(
        "matlab_rows.m",
        "% fundamental matrix\nF = [ "
        + ";\n      ".join(", ".join("{:.17g}".format(v) for v in r) for r in F)
        + " ];\n",
    )
    write_text("numpy_repr.txt", repr(F) + "\n")
    write_text("numpy_repr_float32.txt", repr(F.astype(np.float32)) + "\n")
    write_text("python_list.txt", str(F.tolist()) + "\n")
    write_text("one_line.txt", " ".join(repr(float(v)) for v in F.ravel()) + "\n")
    write_text(
        "octave_text.txt",
        "# Created by Octave 8.4.0\n# name: F\n# type: matrix\n# rows: 3\n# columns: 3\n"
        + "".join(" " + " ".join("{:.17g}".format(v) for v in r) + "\n" for r in F),
    )
    write_text("crlf_header.txt", "# F\r\n" + "".join(r + "\r\n" for r in rows))

    # .npy: every float type, byte order and memory order, and the three versions.
    for dtype in ("<f8", ">f8", "<f4", ">f4"):
        for order in ("C", "F"):
            a = np.array(F, dtype=dtype, order=order)
            name = "F_{}{}_{}.npy".format("le" if dtype[0] == "<" else "be", dtype[2:], order)
            np.save(p(name), a)
    for version in ((2, 0), (3, 0)):
        with open(p("F_version{}.npy".format(version[0])), "wb") as f:
            np.lib.format.write_array(f, F, version=version)
    # Refused: the wrong shape or type.
    np.save(p("refused_3x4.npy"), np.hstack([F, np.zeros((3, 1))]))
    np.save(p("refused_int64.npy"), np.arange(9, dtype="<i8").reshape(3, 3))
    np.save(p("refused_flat9.npy"), F.ravel())
    np.save(p("refused_float16.npy"), F.astype("<f2"))
    np.save(p("refused_complex.npy"), F.astype("<c16"))
    np.save(p("refused_structured.npy"), np.zeros(3, dtype=[("x", "<f8"), ("y", "<f8")]))

    # Matches for the residual tests: exact pairs of the same cameras (x1 row of pixels).
    m = np.array(
        [[10.0, 20.0, 11.5, 19.0], [100.0, 50.0, 98.0, 52.0], [300.0, 200.0, 290.0, 205.0],
         [-4.0, 7.0, 3.0, 8.0], [640.0, 480.0, 600.0, 470.0]]
    )
    np.save(p("matches_le_f8_C.npy"), m)
    np.save(p("matches_be_f4_F.npy"), np.array(m, dtype=">f4", order="F"))
    np.save(p("matches_le_i4_C.npy"), m.astype("<i4"))
    np.save(p("matches_u2_F.npy"), np.array(np.abs(m), dtype="<u2", order="F"))
    np.save(p("matches_empty.npy"), np.zeros((0, 4)))
    np.save(p("matches_refused_5x3.npy"), np.zeros((5, 3)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
