#!/usr/bin/python3
"""Writes tests/data/colmap_project/: a small real COLMAP project, made by COLMAP itself.

    /usr/bin/python3 tools/make_colmap_project.py [OPENCV_SAMPLE_DATA_FOLDER]

needs Debian's colmap (3.8, CPU only: every step runs with use_gpu 0 and no display), numpy
and cv2 (python3-opencv), and OpenCV's sample data (Debian's opencv-doc installs it in
/usr/share/doc/opencv-doc/examples/data, the default; the environment variable
OPENCV_SAMPLES_DATA_PATH or the argument names another folder). The tests need none of them.

It makes five small images from the sample data, runs `colmap feature_extractor`,
`exhaustive_matcher` and `mapper` on them, exports the model as text with `model_converter`,
and reads COLMAP's database back with Python's sqlite3 module (read-only) to write the
figures a reader must reproduce. Writes:

  images/leuven/leuvenA.jpg,    OpenCV's calibrated pair of one street (leuvenA.jpg,
  images/leuven/leuvenB.jpg     leuvenB.jpg, K in essential_mat_data.txt), 751 x 563 reduced to
                                376 x 282; one PINHOLE camera with K scaled (a prior focal
                                length, so COLMAP verifies the pair as calibrated)
  images/leuven/leuvenA_turned.jpg  leuvenA.jpg above turned by 10 degrees about its principal
                                point and cut to 260 x 200 (the view of a camera turned about
                                its axis: a homography to leuvenA, a real epipolar geometry to
                                leuvenB); its own PINHOLE camera, leuvenA's turned (a prior)
  images/graf/graf1.jpg,        OpenCV's two views of a painted wall (graf1.png, graf3.png),
  images/graf/graf3.jpg         800 x 640 reduced to 320 x 256: a plane, so verified as a
                                homography; one SIMPLE_RADIAL camera with no prior
  database.db                   COLMAP's SQLite database, as the three commands left it
  sparse/0/*.bin                the model the mapper wrote (its project.ini, which names this
                                machine's folders, is left out)
  sparse_text/*.txt             the same model converted to text by model_converter
  README.txt                    what each image is, each pair's verification, what registered
  expected.txt                  the figures below, read from database.db and the model

Each image gets its own camera in the order above except where a line says it shares one,
so image and camera ids differ (images 1-5, cameras 1, 1, 2, 3, 3). The graf pair matches
nothing else: the mapper, told to start from leuvenA + leuvenB and to build one model
(--Mapper.multiple_models 0), registers the three leuven images and leaves the graf images
unregistered although their pair is verified. The leuven pair's motion is mostly forward, so
the mapper is allowed that (--Mapper.init_max_forward_motion 1). The leuven cameras are
known, so the mapper keeps them (--Mapper.ba_refine_focal_length 0,
--Mapper.ba_refine_extra_params 0): with so few points it would otherwise drift to nonsense
focal lengths. Feature counts are capped (--SiftExtraction.max_num_features) to keep the
database small; SIFT descriptors are most of its size. Everything else is COLMAP's default
(the matcher's max_error 4 px, min_num_inliers 15; the mapper relaxes its own start
constraints when the first try fails).

COLMAP 3.8 leaves the database in WAL journal mode: a reader that opens it read-only still
needs to create database.db-shm beside it (and leaves it there), unless it opens the file as
immutable, as this script does.

Pixel conventions: COLMAP's keypoints, principal points, F and H have the centre of the
top-left pixel at (0.5, 0.5); ours (and OpenCV's) at (0, 0): x_ours = x_colmap - 0.5. F_ours =
T^T F_colmap T and H_ours = T^-1 H_colmap T with T = [1 0 0.5; 0 1 0.5; 0 0 1].

COLMAP's RANSAC is not repeatable from run to run, so a rerun gives slightly different
counts; expected.txt is always written from the files beside it. A run in which the roles
above (which pairs verify as what, which images register) came out otherwise, or whose mapper
found no start, is made again, up to 5 times.

expected.txt, one record a line, '#' comments; matrices row-major, 9 numbers:
  camera ID MODEL W H PRIOR_FOCAL PARAMS...     the cameras table (params in COLMAP's order)
  image ID NAME CAMERA_ID KEYPOINTS COLS REGISTERED(0/1) FIRST_X FIRST_Y LAST_X LAST_Y
                                               keypoints in COLMAP's convention, as stored
  pair ID1 ID2 PAIR_ID RAW VERIFIED CONFIG NAME every row of the matches table; PAIR_ID =
                                               ID1 * 2147483647 + ID2 (ID1 < ID2); columns of
                                               the match blobs are in the order ID1, ID2
  raw_first I1 I2 / verified_first I1 I2       the first rows of the two match blobs
  F_stored / E_stored / H_stored 9 numbers, or `none` for an empty blob: the blobs as COLMAP
                                               stored them (row-major float64)
  qvec_stored 4 / tvec_stored 3                the relative pose blobs
  F_ours 9, H_ours 9                           the stored F and H in our pixel convention
  rms_db N MEDIAN RMS LARGEST                  the verified matches under F_stored: residual
                                               sqrt((d1^2 + d2^2) / 2), d2 the distance of x2
                                               from F x1, d1 that of x1 from F^T x2, in px
  h_transfer_rms N RMS                         the verified matches under H_stored: RMS of
                                               |H x1 - x2| in image 2, px
  F_model 9 / rms_model N MEDIAN RMS LARGEST   for two registered images: F from the model's
                                               poses and cameras (pinhole part, radial terms
                                               ignored) in our convention, and the verified
                                               matches under it
  registered NAME IMAGE_ID POINTS2D POINTS3D_SEEN  each registered image of sparse/0
  model_points3D N                             points of the model
  turn_H 9                                     the exact homography leuvenA -> leuvenA_turned
                                               used to make the image, our convention
  turn_model DEG RATIO                         the model's rotation from leuvenA to the turned
                                               view in degrees, and the distance of their
                                               centres over that of leuvenA and leuvenB
                                               (truly 10 and 0)
  turn_H_vs_db N RMS_OURS RMS_UNCONVERTED     COLMAP's H of leuvenA -> turned against turn_H:
                                               RMS of their difference in px over leuvenA's N
                                               verified points, with H converted to our pixels
                                               and, for contrast, taken unconverted
"""
import math
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

import cv2
import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(TOP, "tests", "data", "colmap_project")
DEFAULT_SAMPLES = "/usr/share/doc/opencv-doc/examples/data"
JPEG = [cv2.IMWRITE_JPEG_QUALITY, 85]
LEUVEN_SIZE = (376, 282)
TURN_DEG, TURN_SIZE = 10.0, (260, 200)
GRAF_SIZE = (320, 256)
PAIR_ID_FACTOR = 2147483647
ATTEMPTS = 5
CONFIGS = ["UNDEFINED", "DEGENERATE", "CALIBRATED", "UNCALIBRATED", "PLANAR", "PANORAMIC",
           "PLANAR_OR_PANORAMIC", "WATERMARK", "MULTIPLE"]
HOMOGRAPHY_CONFIGS = {4, 5, 6}
# COLMAP's camera models used here: name, model id, parameter names.
MODELS = {0: ("SIMPLE_PINHOLE", "f cx cy"), 1: ("PINHOLE", "fx fy cx cy"),
          2: ("SIMPLE_RADIAL", "f cx cy k"), 3: ("RADIAL", "f cx cy k1 k2")}
T_HALF = np.array([[1.0, 0.0, 0.5], [0.0, 1.0, 0.5], [0.0, 0.0, 1.0]])


def samples_folder():
    if len(sys.argv) > 1:
        return sys.argv[1]
    return os.environ.get("OPENCV_SAMPLES_DATA_PATH", DEFAULT_SAMPLES)


def leuven_K(src):
    """K of the leuven pair from the sample's essential_mat_data.txt (OpenCV's convention)."""
    with open(os.path.join(src, "essential_mat_data.txt")) as f:
        lines = [l.split() for l in f.read().splitlines() if l.strip()]
    assert lines[0] == ["leuvenA.jpg"] and lines[1] == ["leuvenB.jpg"], lines[:2]
    return np.array([[float(v) for v in row] for row in lines[2:5]])


def make_images(src, images):
    """Writes the five images; returns the PINHOLE parameters of the leuven pair and of the
    turned view, and the homography of the turn."""
    os.makedirs(os.path.join(images, "leuven"))
    os.makedirs(os.path.join(images, "graf"))
    K = leuven_K(src)
    small = {}
    for name in ("leuvenA.jpg", "leuvenB.jpg"):
        full = cv2.imread(os.path.join(src, name), cv2.IMREAD_COLOR)
        assert full.shape[:2] == (563, 751), full.shape
        small[name] = cv2.resize(full, LEUVEN_SIZE, interpolation=cv2.INTER_AREA)
        cv2.imwrite(os.path.join(images, "leuven", name), small[name], JPEG)
    sx, sy = LEUVEN_SIZE[0] / 751.0, LEUVEN_SIZE[1] / 563.0
    # Scaling keeps the pixel corners in place: it is exact in COLMAP's convention.
    fx, fy = K[0, 0] * sx, K[1, 1] * sy
    cx, cy = (K[0, 2] + 0.5) * sx, (K[1, 2] + 0.5) * sy
    pinhole = (fx, fy, cx, cy)

    # The turned view: rotate about leuvenA's principal point, which lands on the centre of
    # the new image (where COLMAP puts a camera's principal point by default).
    ow, oh = TURN_SIZE
    centre_src = (cx - 0.5, cy - 0.5)
    M = cv2.getRotationMatrix2D(centre_src, TURN_DEG, 1.0)
    M[:, 2] += np.array([(ow - 1) / 2.0 - centre_src[0], (oh - 1) / 2.0 - centre_src[1]])
    corners = np.array([[0, 0, 1], [ow - 1, 0, 1], [0, oh - 1, 1], [ow - 1, oh - 1, 1]]).T
    back = cv2.invertAffineTransform(M) @ corners
    w, h = LEUVEN_SIZE
    assert (back >= 0).all() and (back[0] <= w - 1).all() and (back[1] <= h - 1).all(), \
        "the turned view must lie inside leuvenA"
    turned = cv2.warpAffine(small["leuvenA.jpg"], M, TURN_SIZE, flags=cv2.INTER_LINEAR)
    cv2.imwrite(os.path.join(images, "leuven", "leuvenA_turned.jpg"), turned, JPEG)
    turn_H = np.vstack([M, [0.0, 0.0, 1.0]])

    for name in ("graf1.png", "graf3.png"):
        full = cv2.imread(os.path.join(src, name), cv2.IMREAD_COLOR)
        assert full.shape[:2] == (640, 800), full.shape
        g = cv2.resize(full, GRAF_SIZE, interpolation=cv2.INTER_AREA)
        cv2.imwrite(os.path.join(images, "graf", name.replace(".png", ".jpg")), g, JPEG)
    # Its camera: leuvenA's turned about the axis, so the same focal length (fx and fy differ
    # by 0.4%, which a turn mixes: their mean) and the principal point at the centre.
    f = (fx + fy) / 2
    turned_camera = (f, f, ow / 2.0, oh / 2.0)
    return pinhole, turned_camera, turn_H


def run_colmap(log, *args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    log.write("\n$ colmap %s\n" % " ".join(args))
    log.flush()
    subprocess.run(["colmap", *args], check=True, stdout=log, stderr=subprocess.STDOUT, env=env)


def reconstruct(work, pinhole, turned):
    db = os.path.join(OUT, "database.db")
    images = os.path.join(OUT, "images")
    groups = [
        (["leuven/leuvenA.jpg", "leuven/leuvenB.jpg"], 400,
         ["--ImageReader.single_camera", "1", "--ImageReader.camera_model", "PINHOLE",
          "--ImageReader.camera_params", ",".join("%.10g" % v for v in pinhole)]),
        (["leuven/leuvenA_turned.jpg"], 200,
         ["--ImageReader.camera_model", "PINHOLE",
          "--ImageReader.camera_params", ",".join("%.10g" % v for v in turned)]),
        (["graf/graf1.jpg", "graf/graf3.jpg"], 150, ["--ImageReader.single_camera", "1"]),
    ]
    with open(os.path.join(work, "colmap.log"), "w") as log:
        for i, (names, features, options) in enumerate(groups):
            listing = os.path.join(work, "list%d.txt" % i)
            with open(listing, "w") as f:
                f.write("".join(n + "\n" for n in names))
            run_colmap(log, "feature_extractor", "--database_path", db, "--image_path", images,
                       "--image_list_path", listing, "--SiftExtraction.use_gpu", "0",
                       "--SiftExtraction.num_threads", "1",
                       "--SiftExtraction.max_num_features", str(features), *options)
        run_colmap(log, "exhaustive_matcher", "--database_path", db,
                   "--SiftMatching.use_gpu", "0", "--SiftMatching.num_threads", "1")
        sparse = os.path.join(OUT, "sparse")
        os.makedirs(sparse)
        run_colmap(log, "mapper", "--database_path", db, "--image_path", images,
                   "--output_path", sparse, "--Mapper.num_threads", "1",
                   "--Mapper.multiple_models", "0", "--Mapper.init_image_id1", "1",
                   "--Mapper.init_image_id2", "2", "--Mapper.init_max_forward_motion", "1",
                   "--Mapper.ba_refine_focal_length", "0", "--Mapper.ba_refine_extra_params", "0")
        model = os.path.join(sparse, "0")
        if not os.path.isfile(os.path.join(model, "images.bin")):
            raise RunOtherwise("the mapper made no model")
        os.remove(os.path.join(model, "project.ini"))
        text = os.path.join(OUT, "sparse_text")
        os.makedirs(text)
        run_colmap(log, "model_converter", "--input_path", model, "--output_path", text,
                   "--output_type", "TXT")


# --- reading what COLMAP wrote ---

def blob(data, dtype, cols=None):
    if data is None or len(data) == 0:
        return None
    a = np.frombuffer(data, dtype=dtype)
    return a.reshape(-1, cols) if cols else a


def read_database(path):
    # immutable: no -shm beside a WAL database, nothing written.
    db = sqlite3.connect("file:%s?mode=ro&immutable=1" % path, uri=True)
    cameras = {}
    for cid, model, w, h, params, prior in db.execute(
            "SELECT camera_id, model, width, height, params, prior_focal_length FROM cameras"):
        cameras[cid] = (model, w, h, blob(params, np.float64), prior)
    images = {}
    for iid, name, cid in db.execute("SELECT image_id, name, camera_id FROM images"):
        images[iid] = (name, cid)
    keypoints = {}
    for iid, rows, cols, data in db.execute("SELECT image_id, rows, cols, data FROM keypoints"):
        kp = blob(data, np.float32, cols)
        assert kp is not None and kp.shape == (rows, cols)
        keypoints[iid] = kp
    pairs = {}
    for pid, rows, cols, data in db.execute("SELECT pair_id, rows, cols, data FROM matches"):
        m = blob(data, np.uint32, cols)
        pairs[pid] = {"raw": m if m is not None else np.zeros((0, 2), np.uint32)}
        assert rows == len(pairs[pid]["raw"])
    for pid, rows, cols, data, config, F, E, H, qvec, tvec in db.execute(
            "SELECT pair_id, rows, cols, data, config, F, E, H, qvec, tvec "
            "FROM two_view_geometries"):
        g = pairs.setdefault(pid, {"raw": np.zeros((0, 2), np.uint32)})
        m = blob(data, np.uint32, cols)
        g["verified"] = m if m is not None else np.zeros((0, 2), np.uint32)
        assert rows == len(g["verified"])
        g["config"] = config
        for key, value, n in (("F", F, 9), ("E", E, 9), ("H", H, 9), ("qvec", qvec, 4),
                              ("tvec", tvec, 3)):
            v = blob(value, np.float64)
            assert v is None or len(v) == n
            g[key] = v
    db.close()
    return cameras, images, keypoints, pairs


def read_model_text(folder):
    """Registered images of the text model: name -> (image_id, qvec, tvec, camera_id,
    points2D, observed), and the number of 3D points."""
    images = {}
    with open(os.path.join(folder, "images.txt")) as f:
        lines = [l for l in f.read().splitlines() if not l.startswith("#")]
    for head, points in zip(lines[0::2], lines[1::2]):
        v = head.split()
        p = points.split()
        ids = [int(x) for x in p[2::3]]
        images[v[9]] = (int(v[0]), np.array([float(x) for x in v[1:5]]),
                        np.array([float(x) for x in v[5:8]]), int(v[8]), len(ids),
                        sum(1 for i in ids if i != -1))
    cams = {}
    with open(os.path.join(folder, "cameras.txt")) as f:
        for l in f:
            if l.startswith("#") or not l.strip():
                continue
            v = l.split()
            cams[int(v[0])] = (v[1], [float(x) for x in v[4:]])
    with open(os.path.join(folder, "points3D.txt")) as f:
        n_points = sum(1 for l in f if l.strip() and not l.startswith("#"))
    return images, cams, n_points


def quat_to_R(q):
    w, x, y, z = q / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def camera_K(model, params):
    if model in ("SIMPLE_PINHOLE", "SIMPLE_RADIAL", "RADIAL"):
        f, cx, cy = params[:3]
        return np.array([[f, 0, cx], [0, f, cy], [0, 0, 1.0]])
    if model == "PINHOLE":
        fx, fy, cx, cy = params[:4]
        return np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1.0]])
    raise ValueError(model)


def skew(t):
    return np.array([[0, -t[2], t[1]], [t[2], 0, -t[0]], [-t[1], t[0], 0]])


def model_F(img1, img2, cams):
    """F of two registered images from their world-to-camera poses, COLMAP's pixels."""
    R1, R2 = quat_to_R(img1[1]), quat_to_R(img2[1])
    R = R2 @ R1.T
    t = img2[2] - R @ img1[2]
    K1, K2 = camera_K(*cams[img1[3]]), camera_K(*cams[img2[3]])
    return np.linalg.inv(K2).T @ skew(t) @ R @ np.linalg.inv(K1)


def residuals(F, p1, p2):
    x1 = np.hstack([p1, np.ones((len(p1), 1))])
    x2 = np.hstack([p2, np.ones((len(p2), 1))])
    l2, l1 = x1 @ F.T, x2 @ F
    e = np.sum(x2 * l2, axis=1)
    d2 = np.abs(e) / np.hypot(l2[:, 0], l2[:, 1])
    d1 = np.abs(e) / np.hypot(l1[:, 0], l1[:, 1])
    return np.sqrt((d1**2 + d2**2) / 2)


def summary(r):
    return "%d %.6f %.6f %.6f" % (len(r), np.median(r), np.sqrt(np.mean(r**2)), r.max())


def fmt(m):
    return "none" if m is None else " ".join("%.17g" % v for v in np.asarray(m).ravel())


def to_ours_F(F):
    return T_HALF.T @ F @ T_HALF


def to_ours_H(H):
    return np.linalg.inv(T_HALF) @ H @ T_HALF


class RunOtherwise(Exception):
    """A COLMAP run that failed, or whose result lacks what the project is made for."""


def check_roles(images, pairs, registered):
    """The project must show what it is made for; COLMAP's randomness could break that."""
    ids = {name: iid for iid, (name, _) in images.items()}
    def pair(a, b):
        i, j = sorted((ids[a], ids[b]))
        return pairs[i * PAIR_ID_FACTOR + j]
    A, B, T = "leuven/leuvenA.jpg", "leuven/leuvenB.jpg", "leuven/leuvenA_turned.jpg"
    G1, G3 = "graf/graf1.jpg", "graf/graf3.jpg"
    problems = []
    if pair(A, B)["config"] != 2:
        problems.append("leuvenA-leuvenB is not CALIBRATED")
    if pair(A, T)["config"] not in HOMOGRAPHY_CONFIGS:
        problems.append("leuvenA-leuvenA_turned is not a homography")
    if pair(G1, G3)["config"] not in HOMOGRAPHY_CONFIGS:
        problems.append("graf1-graf3 is not a homography")
    if set(registered) != {A, B, T}:
        problems.append("registered: %s" % sorted(registered))
    if problems:
        raise RunOtherwise("; ".join(problems))


def write_expected(turn_H):
    cameras, images, keypoints, pairs = read_database(os.path.join(OUT, "database.db"))
    registered, model_cams, n_points = read_model_text(os.path.join(OUT, "sparse_text"))
    check_roles(images, pairs, registered)
    lines = ["# Figures of tests/data/colmap_project (tools/make_colmap_project.py); see the",
             "# script for each record. COLMAP's pixel convention unless a name says ours."]
    for cid in sorted(cameras):
        model, w, h, params, prior = cameras[cid]
        lines.append("camera %d %s %d %d %d %s" % (cid, MODELS[model][0], w, h, prior,
                                                   fmt(params)))
    for iid in sorted(images):
        name, cid = images[iid]
        kp = keypoints[iid]
        lines.append("image %d %s %d %d %d %d %.9g %.9g %.9g %.9g" % (
            iid, name, cid, kp.shape[0], kp.shape[1], name in registered,
            kp[0, 0], kp[0, 1], kp[-1, 0], kp[-1, 1]))
    for pid in sorted(pairs):
        g = pairs[pid]
        i, j = divmod(pid, PAIR_ID_FACTOR)
        raw, ver = g["raw"], g["verified"]
        assert len(raw) == 0 or (raw[:, 0].max() < len(keypoints[i]) and
                                 raw[:, 1].max() < len(keypoints[j]))
        lines.append("pair %d %d %d %d %d %d %s   # %s & %s" % (
            i, j, pid, len(raw), len(ver), g["config"], CONFIGS[g["config"]],
            images[i][0], images[j][0]))
        if len(raw):
            lines.append("raw_first %d %d" % tuple(raw[0]))
        if len(ver):
            lines.append("verified_first %d %d" % tuple(ver[0]))
        if g["config"] == 0:
            continue
        for key in ("F", "E", "H"):
            lines.append("%s_stored %s" % (key, fmt(g[key])))
        lines.append("qvec_stored %s" % fmt(g["qvec"]))
        lines.append("tvec_stored %s" % fmt(g["tvec"]))
        if not len(ver):
            continue
        p1 = keypoints[i][ver[:, 0], :2].astype(np.float64)
        p2 = keypoints[j][ver[:, 1], :2].astype(np.float64)
        if g["F"] is not None:
            F = g["F"].reshape(3, 3)
            lines.append("F_ours %s" % fmt(to_ours_F(F)))
            # The same figures in either convention, when F and points are converted alike.
            r = residuals(F, p1, p2)
            assert np.allclose(r, residuals(to_ours_F(F), p1 - 0.5, p2 - 0.5), atol=1e-6)
            if g["config"] in (2, 3):
                # The blobs are row-major with x2^T F x1 = 0, image ID1 first.
                assert np.median(r) < 1.0 < np.median(residuals(F.T, p1, p2)), pid
            lines.append("rms_db %s" % summary(r))
        if g["H"] is not None:
            H = g["H"].reshape(3, 3)
            lines.append("H_ours %s" % fmt(to_ours_H(H)))
            x = np.hstack([p1, np.ones((len(p1), 1))]) @ H.T
            err = np.hypot(x[:, 0] / x[:, 2] - p2[:, 0], x[:, 1] / x[:, 2] - p2[:, 1])
            lines.append("h_transfer_rms %d %.6f" % (len(err), np.sqrt(np.mean(err**2))))
        n1, n2 = images[i][0], images[j][0]
        if n1 in registered and n2 in registered:
            Fm = model_F(registered[n1], registered[n2], model_cams)
            lines.append("F_model %s" % fmt(to_ours_F(Fm) / np.linalg.norm(Fm)))
            lines.append("rms_model %s" % summary(residuals(Fm, p1, p2)))
    for name in sorted(registered, key=lambda n: registered[n][0]):
        iid, _, _, _, n2d, seen = registered[name]
        lines.append("registered %s %d %d %d" % (name, iid, n2d, seen))
    lines.append("model_points3D %d" % n_points)
    lines.append("turn_H %s" % fmt(turn_H))
    a = registered["leuven/leuvenA.jpg"]
    b = registered["leuven/leuvenB.jpg"]
    t = registered["leuven/leuvenA_turned.jpg"]
    centre = {k: -quat_to_R(v[1]).T @ v[2] for k, v in (("a", a), ("b", b), ("t", t))}
    R = quat_to_R(t[1]) @ quat_to_R(a[1]).T
    angle = math.degrees(math.acos(max(-1.0, min(1.0, (np.trace(R) - 1) / 2))))
    ratio = np.linalg.norm(centre["t"] - centre["a"]) / np.linalg.norm(centre["b"] - centre["a"])
    lines.append("turn_model %.6f %.6f" % (angle, ratio))
    # COLMAP's H of leuvenA -> turned against the exact one, over leuvenA's verified points:
    # converted to our pixels, and (wrongly) not.
    ids = {name: iid for iid, (name, _) in images.items()}
    i, j = ids["leuven/leuvenA.jpg"], ids["leuven/leuvenA_turned.jpg"]
    g = pairs[i * PAIR_ID_FACTOR + j]
    p = keypoints[i][g["verified"][:, 0], :2].astype(np.float64) - 0.5
    H = g["H"].reshape(3, 3)
    def moved(M):
        x = np.hstack([p, np.ones((len(p), 1))]) @ M.T
        return x[:, :2] / x[:, 2:]
    errs = [np.sqrt(np.mean(np.sum((moved(M) - moved(turn_H))**2, axis=1)))
            for M in (to_ours_H(H), H)]
    lines.append("turn_H_vs_db %d %.6f %.6f" % (len(p), errs[0], errs[1]))
    with open(os.path.join(OUT, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return cameras, images, keypoints, pairs, registered, n_points


def write_readme(cameras, images, keypoints, pairs, registered, n_points):
    r = []
    r.append("A small COLMAP project made by COLMAP 3.8 itself (tools/make_colmap_project.py,")
    r.append("which says how and why; rerun it with /usr/bin/python3 to remake everything here).")
    r.append("")
    r.append("Pixel convention: COLMAP's keypoints (and its principal points, F and H) have the")
    r.append("centre of the top-left pixel at (0.5, 0.5); subtract 0.5 for OpenCV's (0, 0).")
    r.append("")
    r.append("Images (image id, name, camera id, keypoints):")
    about = {
        "leuven/leuvenA.jpg": "OpenCV sample leuvenA.jpg reduced to 376 x 282",
        "leuven/leuvenB.jpg": "OpenCV sample leuvenB.jpg reduced to 376 x 282 (same camera)",
        "leuven/leuvenA_turned.jpg": "leuvenA.jpg above turned 10 deg about its principal "
                                     "point, cut to 260 x 200",
        "graf/graf1.jpg": "OpenCV sample graf1.png (a painted wall) reduced to 320 x 256",
        "graf/graf3.jpg": "OpenCV sample graf3.png reduced to 320 x 256 (same camera)",
    }
    for iid in sorted(images):
        name, cid = images[iid]
        r.append("  %d  %-26s camera %d, %4d keypoints: %s" % (
            iid, name, cid, len(keypoints[iid]), about[name]))
    r.append("")
    r.append("Cameras:")
    for cid in sorted(cameras):
        model, w, h, params, prior = cameras[cid]
        r.append("  %d  %s %d x %d, %s, params (%s) = %s" % (
            cid, MODELS[model][0], w, h, "prior focal length" if prior else "no prior",
            MODELS[model][1], ", ".join("%.6g" % v for v in params)))
    r.append("  (camera 1 is the sample's K scaled to the reduced size; camera 2 is camera 1")
    r.append("  turned about its axis: fx = fy = their mean, the principal point at the centre)")
    r.append("")
    r.append("Pairs with matches (two_view_geometries.config; raw = matches table rows,")
    r.append("verified = two_view_geometries rows); every other pair has no match:")
    for pid in sorted(pairs):
        g = pairs[pid]
        if not len(g["raw"]):
            continue
        i, j = divmod(pid, PAIR_ID_FACTOR)
        r.append("  %s & %s: %d raw, %d verified, config %d %s" % (
            images[i][0], images[j][0], len(g["raw"]), len(g["verified"]), g["config"],
            CONFIGS[g["config"]]))
    r.append("")
    r.append("Registered in sparse/0 (%d 3D points):" % n_points)
    for name in sorted(registered, key=lambda n: registered[n][0]):
        r.append("  %s" % name)
    r.append("Not registered: %s (their pair is verified, but it matches nothing the model"
             % ", ".join(sorted(n for n, _ in images.values() if n not in registered)))
    r.append("holds, and the mapper built one model only).")
    r.append("")
    r.append("The qvec and tvec blobs of two_view_geometries are all zeros: the matcher ran")
    r.append("without --SiftMatching.compute_relative_pose, as by default. The E blobs of pairs")
    r.append("not verified as CALIBRATED are zeros too; pairs without matches have empty blobs.")
    r.append("The database is in WAL journal mode (COLMAP sets it): a read-only reader that")
    r.append("does not open it as immutable leaves database.db-shm beside it.")
    r.append("")
    r.append("sparse/0 is the mapper's binary model, sparse_text/ the same converted to text;")
    r.append("the mapper kept the cameras as given (no focal or distortion refinement).")
    r.append("expected.txt holds the figures a reader must reproduce (see the script).")
    with open(os.path.join(OUT, "README.txt"), "w") as f:
        f.write("\n".join(r) + "\n")


def attempt(src, work):
    if os.path.exists(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    pinhole, turned_camera, turn_H = make_images(src, os.path.join(OUT, "images"))
    try:
        reconstruct(work, pinhole, turned_camera)
    except subprocess.CalledProcessError as e:
        raise RunOtherwise("colmap %s failed" % e.cmd[1])
    facts = write_expected(turn_H)
    write_readme(*facts)


def main():
    src = samples_folder()
    if shutil.which("colmap") is None:
        sys.exit("make_colmap_project: needs colmap (apt-get install colmap)")
    # COLMAP's RANSAC differs from run to run; a run that misses its roles is made again.
    for tries in range(1, ATTEMPTS + 1):
        work = tempfile.mkdtemp(prefix="colmap_project_")
        try:
            attempt(src, work)
            shutil.rmtree(work)
            break
        except RunOtherwise as e:
            if tries == ATTEMPTS:
                sys.exit("make_colmap_project: %d runs came out otherwise, the last: %s (its "
                         "log: %s)" % (tries, e, os.path.join(work, "colmap.log")))
            print("make_colmap_project: run %d came out otherwise (%s); again" % (tries, e))
            shutil.rmtree(work)
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(OUT) for f in fs)
    print("colmap_project: written to %s, %d bytes" % (OUT, total))


if __name__ == "__main__":
    main()
