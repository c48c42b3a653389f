#!/usr/bin/python3
"""Makes the OpenCV FileStorage fixtures of tests/filestorage_test.cpp.

    /usr/bin/python3 tools/make_filestorage_fixtures.py

needs numpy and cv2 (python3-opencv); the tests themselves need neither. Writes into
tests/data/filestorage/:

  <name>.yml, <name>.xml, <name>.json   written by cv2.FileStorage, one scene in each syntax
  old_*.yml, old_*.xml, flow_list.yml   older layouts, written out literally below
  expected.txt                          per fixture: the conversion the reader must report,
                                        the distortion nodes it applies (or -), and F
                                        (row-major, up to scale and sign)
  points.txt                            x1 y1 x2 y2 of scene points projected by
                                        cv2.projectPoints into both cameras
  points_distorted.txt                  the same points through the lenses D1 and D2
  fisheye.yml, points_fisheye.txt       F with fisheye lenses (cv2.fisheye) and the points
                                        through them
  stereo_sample/intrinsics.yml,         the stereo calibration sample's two files (M1 D1 M2
  stereo_sample/extrinsics.yml          D2 and R T R1 R2 P1 P2 Q)

The fuzz target of the FileStorage reader starts from these files too (tools/fuzz.sh).

The scene: camera 2 sees a point X of camera 1's frame at R X + T (stereoCalibrate's R and
T), so E = [T]x R and F = K2^-T E K1^-1, x2^T F x1 = 0. The script checks F against
cv2.findFundamentalMat on the projected points before writing anything.
"""
import os

import cv2
import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(TOP, "tests", "data", "filestorage")

K1 = np.array([[800.0, 0.0, 320.0], [0.0, 800.0, 240.0], [0.0, 0.0, 1.0]])
K2 = np.array([[820.0, 0.0, 310.0], [0.0, 815.0, 250.0], [0.0, 0.0, 1.0]])
RVEC = np.array([[0.02], [-0.09], [0.01]])
R, _ = cv2.Rodrigues(RVEC)
T = np.array([[-0.12], [0.005], [0.01]])
D1 = np.array([[-0.21, 0.08, 0.001, -0.0005, 0.0]])
D2 = np.array([[-0.19, 0.06, -0.0008, 0.0004, 0.0]])
SIZE = (640, 480)
# An OpenCV fisheye lens (k1..k4) for each camera.
FISHEYE_D1 = np.array([[0.06], [-0.012], [0.003], [-0.0006]])
FISHEYE_D2 = np.array([[0.045], [-0.008], [0.002], [-0.0004]])


def cross(t):
    t = np.asarray(t, dtype=np.float64).reshape(3)
    return np.array([[0.0, -t[2], t[1]], [t[2], 0.0, -t[0]], [-t[1], t[0], 0.0]])


def fundamental(k1, k2, r, t):
    e = cross(t) @ r
    return np.linalg.inv(k2).T @ e @ np.linalg.inv(k1)


def unit(f):
    return f / np.abs(f).max()


def scene_points():
    rng = np.random.default_rng(7)
    X = np.column_stack([rng.uniform(-1.5, 1.5, 40), rng.uniform(-1.0, 1.0, 40),
                         rng.uniform(3.0, 9.0, 40)])
    x1, _ = cv2.projectPoints(X, np.zeros(3), np.zeros(3), K1, None)
    x2, _ = cv2.projectPoints(X, RVEC, T, K2, None)
    return x1.reshape(-1, 2), x2.reshape(-1, 2)


def scene_points_through(project, d1, d2):
    rng = np.random.default_rng(7)
    X = np.column_stack([rng.uniform(-1.5, 1.5, 40), rng.uniform(-1.0, 1.0, 40),
                         rng.uniform(3.0, 9.0, 40)])
    x1, _ = project(X.reshape(-1, 1, 3), np.zeros(3), np.zeros(3), K1, d1)
    x2, _ = project(X.reshape(-1, 1, 3), RVEC.ravel(), T.ravel(), K2, d2)
    return x1.reshape(-1, 2), x2.reshape(-1, 2)


def write_points(file, x1, x2, what):
    with open(os.path.join(OUT, file), "w") as out:
        out.write("# Written by tools/make_filestorage_fixtures.py: x1 y1 x2 y2 of the scene\n"
                  "# points of points.txt %s.\n" % what)
        for a, b in zip(x1, x2):
            out.write("%.17g %.17g %.17g %.17g\n" % (a[0], a[1], b[0], b[1]))


def check_against_opencv(F, x1, x2):
    estimated, _ = cv2.findFundamentalMat(x1, x2, cv2.FM_8POINT)
    a = unit(F).ravel()
    b = unit(estimated).ravel()
    if np.sign(a @ b) < 0:
        b = -b
    assert np.abs(a - b).max() < 1e-6, (a, b)
    h1 = np.column_stack([x1, np.ones(len(x1))])
    h2 = np.column_stack([x2, np.ones(len(x2))])
    lines = h1 @ F.T
    distance = np.abs(np.sum(h2 * lines, axis=1)) / np.hypot(lines[:, 0], lines[:, 1])
    assert distance.max() < 1e-6, distance.max()


def write_storage(path, nodes):
    """nodes: (name, value) pairs; a value is an array, a number, a string, or a dict for a
    nested map."""
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)

    def put(name, value):
        if isinstance(value, dict):
            fs.startWriteStruct(name, cv2.FileNode_MAP)
            for key, inner in value.items():
                put(key, inner)
            fs.endWriteStruct()
        elif isinstance(value, list):
            fs.startWriteStruct(name, cv2.FileNode_SEQ)
            for inner in value:
                put("", inner)
            fs.endWriteStruct()
        else:
            fs.write(name, value)

    for name, value in nodes:
        put(name, value)
    fs.release()


def rounded(a, dtype):
    return np.asarray(a).astype(dtype).astype(np.float64)


def main():
    os.makedirs(OUT, exist_ok=True)
    x1, x2 = scene_points()
    F = fundamental(K1, K2, R, T)
    check_against_opencv(F, x1, x2)
    E = cross(T) @ R
    R1, R2, P1, P2, Q, _, _ = cv2.stereoRectify(K1, D1, K2, D2, SIZE, R, T)
    stored_F = F / F[2, 2]  # as stereoCalibrate leaves it

    expected = []  # (file, conversion, note names, F)
    fixtures = []

    def add(name, conversion, notes, f, nodes):
        for ext in ("yml", "xml", "json"):
            file = name + "." + ext
            write_storage(os.path.join(OUT, file), nodes)
            expected.append((file, conversion, notes, f))
            fixtures.append(file)

    # stereoCalibrate and stereoRectify output, float64, under their parameter names.
    add("stereo", "F", "distCoeffs1, distCoeffs2", stored_F, [
        ("image_size", [SIZE[0], SIZE[1]]),
        ("calibration_time", "Mon Jan  8 10:00:00 2024"),
        ("rms", 0.31),
        ("cameraMatrix1", K1), ("distCoeffs1", D1),
        ("cameraMatrix2", K2), ("distCoeffs2", D2),
        ("R", R), ("T", T), ("E", E), ("F", stored_F),
        ("R1", R1), ("R2", R2), ("P1", P1), ("P2", P2), ("Q", Q),
    ])
    # A matrix of its own, float32, among other kinds of nodes.
    f32 = rounded(unit(F), np.float32)
    add("fundamental_f32", "fundamental_matrix", "-", f32, [
        ("image_width", SIZE[0]), ("image_height", SIZE[1]),
        ("method", "8-point, refined"),
        ("settings", {"ransac": 1, "threshold": 0.5, "points": [12, 40],
                      "window": {"w": 9, "h": 9}}),
        ("fundamental_matrix", unit(F).astype(np.float32)),
        ("inliers", np.ones((40, 1), dtype=np.uint8)),
    ])
    # Calibration in float32 with zero distortion (no note); F from K1, K2, R, T.
    k1f, k2f, rf, tf = (rounded(a, np.float32) for a in (K1, K2, R, T))
    add("calibration_f32", "K1, K2, R, T", "-", unit(fundamental(k1f, k2f, rf, tf)), [
        ("image_width", SIZE[0]), ("image_height", SIZE[1]),
        ("K1", K1.astype(np.float32)), ("D1", np.zeros((1, 5), dtype=np.float32)),
        ("K2", K2.astype(np.float32)), ("D2", np.zeros((1, 5), dtype=np.float32)),
        ("R", R.astype(np.float32)), ("T", T.astype(np.float32)),
        ("R1", R1), ("R2", R2), ("P1", P1), ("P2", P2), ("Q", Q),
    ])
    # Integer camera matrices and E; only the first camera has distortion.
    add("essential_i32", "E, cameraMatrix1, cameraMatrix2", "distCoeffs1", unit(F), [
        ("cameraMatrix1", K1.astype(np.int32)), ("distCoeffs1", D1),
        ("cameraMatrix2", K2.astype(np.int32)), ("distCoeffs2", np.zeros((5, 1))),
        ("E", E), ("note", "E = [T]x R"),
    ])
    # The sample program's names, R as a rotation vector, T as a row.
    add("rodrigues", "M1, M2, R (a rotation vector), T", "-", unit(F), [
        ("M1", K1.astype(np.int32)), ("M2", K2.astype(np.int32)),
        ("R", RVEC), ("T", T.reshape(1, 3)),
        ("Q", Q), ("frames", 25),
    ])

    # Older layouts, written out literally: no "---" line and three-digit exponents.
    def old(v):
        return "%.16e" % v

    def old3(v):
        mantissa, exponent = ("%.16e" % v).split("e")
        return "%se%s%03d" % (mantissa, exponent[0], abs(int(exponent)))

    def old_yaml_matrix(name, m, fmt):
        values = [fmt(v) for v in np.asarray(m, dtype=np.float64).ravel()]
        lines = []
        for i in range(0, len(values), 4):
            lines.append(", ".join(values[i:i + 4]))
        body = ",\n       ".join(lines)
        rows, cols = np.asarray(m).reshape(np.asarray(m).shape[0], -1).shape
        return ("%s: !!opencv-matrix\n   rows: %d\n   cols: %d\n   dt: d\n   data: [ %s ]\n"
                % (name, rows, cols, body))

    text = "%YAML:1.0\n"
    text += 'calibration_time: "01/08/10 10:00:00"\n'
    for name, m in (("M1", K1), ("D1", D1), ("M2", K2), ("D2", D2), ("R", R), ("T", T)):
        text += old_yaml_matrix(name, m, old3)
    file = "old_intrinsics_extrinsics.yml"
    open(os.path.join(OUT, file), "w").write(text)
    expected.append((file, "M1, M2, R, T", "D1, D2", unit(F)))
    fixtures.append(file)

    def old_xml_matrix(name, m):
        values = [old3(v) for v in np.asarray(m, dtype=np.float64).ravel()]
        lines = [" ".join(values[i:i + 3]) for i in range(0, len(values), 3)]
        rows, cols = np.asarray(m).shape
        return ('<%s type_id="opencv-matrix">\n  <rows>%d</rows>\n  <cols>%d</cols>\n'
                '  <dt>d</dt>\n  <data>\n    %s</data></%s>\n'
                % (name, rows, cols, "\n    ".join(lines), name))

    text = '<?xml version="1.0"?>\n<opencv_storage>\n'
    text += "<!-- fundamental matrix of the stereo rig -->\n"
    text += '<calibrationDate>"01/08/10 10:00:00"</calibrationDate>\n'
    text += "<nframes>10</nframes>\n"
    text += old_xml_matrix("F", stored_F)
    text += old_xml_matrix("Q", Q)
    text += "</opencv_storage>\n"
    file = "old_fundamental.xml"
    open(os.path.join(OUT, file), "w").write(text)
    expected.append((file, "F", "-", stored_F))
    fixtures.append(file)

    # F as a plain flow list of nine numbers, with comments.
    values = [old(v) for v in unit(F).ravel()]
    text = ("%%YAML 1.0\n---\n# estimated from 40 matches\n"
            "F: [ %s,\n     %s,\n     %s ]  # row-major\nmatches: 40\n"
            % (", ".join(values[0:3]), ", ".join(values[3:6]), ", ".join(values[6:9])))
    file = "flow_list.yml"
    open(os.path.join(OUT, file), "w").write(text)
    expected.append((file, "F", "-", unit(F)))
    fixtures.append(file)

    # The same scene through the lenses: cv2.projectPoints with D1, D2, and cv2.fisheye.
    x1d, x2d = scene_points_through(cv2.projectPoints, D1, D2)
    write_points("points_distorted.txt", x1d, x2d,
                 "through the lenses D1 and D2 (cv2.projectPoints)")
    x1f, x2f = scene_points_through(cv2.fisheye.projectPoints, FISHEYE_D1, FISHEYE_D2)
    write_points("points_fisheye.txt", x1f, x2f,
                 "through the fisheye lenses of fisheye.yml (cv2.fisheye.projectPoints)")
    write_storage(os.path.join(OUT, "fisheye.yml"), [
        ("K1", K1), ("D1", FISHEYE_D1), ("K2", K2), ("D2", FISHEYE_D2),
        ("R", R), ("T", T), ("F", stored_F),
    ])
    expected.append(("fisheye.yml", "F", "D1, D2", stored_F))
    fixtures.append("fisheye.yml")
    # The stereo calibration sample's pair of files.
    folder = os.path.join(OUT, "stereo_sample")
    os.makedirs(folder, exist_ok=True)
    write_storage(os.path.join(folder, "intrinsics.yml"),
                  [("M1", K1), ("D1", D1), ("M2", K2), ("D2", D2)])
    write_storage(os.path.join(folder, "extrinsics.yml"),
                  [("R", R), ("T", T), ("R1", R1), ("R2", R2), ("P1", P1), ("P2", P2), ("Q", Q)])

    with open(os.path.join(OUT, "expected.txt"), "w") as out:
        out.write("# Written by tools/make_filestorage_fixtures.py. One line per fixture, tab-\n"
                  "# separated: file, conversion, distortion nodes applied (- for none),\n"
                  "# F row-major (up to scale and sign).\n")
        for file, conversion, notes, f in expected:
            numbers = " ".join("%.17g" % v for v in np.asarray(f).ravel())
            out.write("%s\t%s\t%s\t%s\n" % (file, conversion, notes, numbers))
    with open(os.path.join(OUT, "points.txt"), "w") as out:
        out.write("# Written by tools/make_filestorage_fixtures.py: x1 y1 x2 y2 of scene points\n"
                  "# that cv2.projectPoints puts into camera 1 (K1) and camera 2 (K2, R, T).\n")
        for a, b in zip(x1, x2):
            out.write("%.17g %.17g %.17g %.17g\n" % (a[0], a[1], b[0], b[1]))

    print("wrote %d fixtures into %s" % (len(fixtures), OUT))


if __name__ == "__main__":
    main()
