#!/usr/bin/python3
"""Makes tests/data/cameras/: one synthetic scene written in every camera form zembrok reads
besides COLMAP's, and two real files COLMAP writes.

    /usr/bin/python3 tools/make_camera_fixtures.py

needs numpy and cv2 (python3-opencv), and the colmap command for the real files; the tests
themselves need none of them.

The scene: 80 points in a box, seen by four cameras A, B, C, D (world to camera in OpenCV's
axes, x = R X + t). Each form writes the cameras in its own convention, and beside it the exact
projections of the points as matches, "x1 y1 x2 y2" a line, in zembrok's pixel frame (the
centre of the top-left pixel is (0, 0)) and as shot (through each camera's distortion, by
cv2.projectPoints or cv2.fisheye.projectPoints). Under the form's convention F of the two
cameras fits them to rounding; under any other it does not.

  poses/         K.txt, K.npy, A.txt (4 x 4 camera to world), B.npy (3 x 4, camera to world),
                 matches_A_B.txt
  scannet/scene0000_00/   pose/0.txt .. 2.txt (camera to world; 2 lost: -inf),
                 intrinsic/intrinsic_color.txt (4 x 4), matches_0_1.txt
  nerfstudio/transforms.json   OPENCV camera_model (k1 k2 p1 p2), shared intrinsics, COLMAP's
                 pixel frame, camera to world in OpenGL axes; matches_A_B.txt
  instant-ngp/transforms.json  camera_angle_x, w, h; matches_A_B.txt
  kitti/calib_cam_to_cam.txt   cameras 00 .. 03 recorded (K D R T S) and rectified (R_rect
                 P_rect S_rect); matches_recorded_00_01.txt, matches_rectified_02_03.txt
  kitti/calib.txt              odometry P0 .. P3 (the rectified ones); Tr
  middlebury/calib.txt         cam0, cam1, doffs, baseline, width, height; matches_0_1.txt
  tum/rgbd_dataset_freiburg1_xyz/   groundtruth.txt (camera to world, qx qy qz qw), rgb.txt
                 (image times within 0.02 s of a pose but one), matches of the first two
                 images (fr1's published intrinsics and distortion)
  bundler/       bundle.out, list.txt, images (black PNGs of the sizes), matches_A_B.txt
  nvm/           model.nvm (VisualSFM's measurements from the image centre), images,
                 matches_A_B.txt
  openmvg/       sfm_data.json (A pinhole_brown_t2, B fisheye, C pinhole_radial_k3),
                 matches_A_B.txt, matches_A_C.txt
  rectify/       stereo.yml (K1 D1 K2 D2 R T and stereoRectify's R1 R2 P1 P2 Q as the stereo
                 sample writes them), matches_rectified.txt, matches_shot.txt
  colmap_export/ bundle.out, list.txt and model.nvm that colmap model_converter writes of
                 tests/data/colmap_project/sparse/0

and the seeds of the fuzz targets whose inputs join several of these files
(tests/fuzz/seeds/poses, tum, bundler).
"""
import json
import math
import os
import shutil
import subprocess
import tempfile

import cv2
import numpy as np

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(TOP, "tests", "data", "cameras")
WIDTH, HEIGHT = 640, 480
GL = np.diag([1.0, -1.0, -1.0])

rng = np.random.default_rng(29)
POINTS = np.column_stack([rng.uniform(-1.5, 1.5, 80), rng.uniform(-1.0, 1.0, 80),
                          rng.uniform(4.0, 7.0, 80)])


def look_at(centre, target, up=(0.0, -1.0, 0.0)):
    """World to camera, OpenCV axes: z towards target, y down."""
    centre = np.asarray(centre, float)
    z = np.asarray(target, float) - centre
    z /= np.linalg.norm(z)
    x = np.cross(np.asarray(up, float), z)
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    R = np.vstack([x, y, z])
    return R, -R @ centre


TARGET = (0.0, 0.0, 5.5)
CAMERAS = {
    "A": look_at((0.0, 0.0, 0.0), TARGET),
    "B": look_at((0.9, 0.25, 0.3), TARGET),
    "C": look_at((-0.8, -0.3, 0.5), TARGET),
    "D": look_at((0.3, 0.6, -0.4), TARGET),
}
K = np.array([[520.0, 0.0, 318.2], [0.0, 515.0, 243.7], [0.0, 0.0, 1.0]])


def project(R, t, Kc, dist=None, fisheye=False, points=POINTS):
    rvec, _ = cv2.Rodrigues(R)
    X = points.reshape(-1, 1, 3).astype(np.float64)
    if fisheye:
        uv, _ = cv2.fisheye.projectPoints(X, rvec, t.reshape(3, 1), Kc, np.asarray(dist, float))
    else:
        d = np.zeros(5) if dist is None else np.asarray(dist, float)
        uv, _ = cv2.projectPoints(X, rvec, t.reshape(3, 1), Kc, d)
    return uv.reshape(-1, 2)


def in_front(R, t, points=POINTS):
    return (points @ R.T + t)[:, 2] > 0.1


def write_matches(path, a, b):
    with open(path, "w") as f:
        f.write("# x1 y1 x2 y2: exact projections, pixel (0, 0) the centre of the top-left pixel\n")
        for (x1, y1), (x2, y2) in zip(a, b):
            f.write("%.12f %.12f %.12f %.12f\n" % (x1, y1, x2, y2))


def rows(m):
    return " ".join("%.17g" % v for v in np.asarray(m, float).ravel())


def c2w(R, t):
    """The 4 x 4 camera-to-world matrix of a world-to-camera pose."""
    M = np.eye(4)
    M[:3, :3] = R.T
    M[:3, 3] = -R.T @ t
    return M


def folder(*parts):
    path = os.path.join(OUT, *parts)
    os.makedirs(path, exist_ok=True)
    return path


def black_png(path, width, height):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    cv2.imwrite(path, np.zeros((height, width), np.uint8))


def make_poses():
    d = folder("poses")
    with open(os.path.join(d, "K.txt"), "w") as f:
        for row in K:
            f.write(rows(row) + "\n")
    np.save(os.path.join(d, "K.npy"), K)
    (Ra, ta), (Rb, tb) = CAMERAS["A"], CAMERAS["B"]
    with open(os.path.join(d, "A.txt"), "w") as f:
        for row in c2w(Ra, ta):
            f.write(rows(row) + "\n")
    np.save(os.path.join(d, "B.npy"), c2w(Rb, tb)[:3, :])
    write_matches(os.path.join(d, "matches_A_B.txt"), project(Ra, ta, K), project(Rb, tb, K))


def make_scannet():
    d = folder("scannet", "scene0000_00")
    for sub in ("pose", "intrinsic", "color"):
        folder("scannet", "scene0000_00", sub)
    K4 = np.eye(4)
    K4[:3, :3] = K
    with open(os.path.join(d, "intrinsic", "intrinsic_color.txt"), "w") as f:
        for row in K4:
            f.write(" ".join("%.6f" % v for v in row) + "\n")
    for n, name in enumerate("AB"):
        R, t = CAMERAS[name]
        with open(os.path.join(d, "pose", "%d.txt" % n), "w") as f:
            for row in c2w(R, t):
                f.write(" ".join("%.12f" % v for v in row) + "\n")
    with open(os.path.join(d, "pose", "2.txt"), "w") as f:
        for _ in range(4):
            f.write("-inf -inf -inf -inf\n")
    (Ra, ta), (Rb, tb) = CAMERAS["A"], CAMERAS["B"]
    write_matches(os.path.join(d, "matches_0_1.txt"), project(Ra, ta, K), project(Rb, tb, K))


def transforms_frames(names, extra=None):
    frames = []
    for name in names:
        R, t = CAMERAS[name]
        M = c2w(R, t)
        M[:3, :3] = M[:3, :3] @ GL  # camera axes OpenGL's: x_gl = diag(1, -1, -1) x_cv
        frame = {"file_path": "./images/%s.png" % name, "transform_matrix": M.tolist()}
        if extra:
            frame.update(extra)
        frames.append(frame)
    return frames


def make_nerfstudio():
    d = folder("nerfstudio")
    dist = [-0.08, 0.02, 0.001, -0.0005]  # k1 k2 p1 p2
    # COLMAP's pixel frame: the centre of the top-left pixel is (0.5, 0.5).
    doc = {"camera_model": "OPENCV", "fl_x": K[0, 0], "fl_y": K[1, 1], "cx": K[0, 2] + 0.5,
           "cy": K[1, 2] + 0.5, "w": WIDTH, "h": HEIGHT, "k1": dist[0], "k2": dist[1],
           "p1": dist[2], "p2": dist[3], "frames": transforms_frames("ABCD")}
    with open(os.path.join(d, "transforms.json"), "w") as f:
        json.dump(doc, f, indent=2)
    (Ra, ta), (Rb, tb) = CAMERAS["A"], CAMERAS["B"]
    write_matches(os.path.join(d, "matches_A_B.txt"), project(Ra, ta, K, dist),
                  project(Rb, tb, K, dist))


def make_instant_ngp():
    d = folder("instant-ngp")
    fx = 560.0
    angle = 2 * math.atan(0.5 * WIDTH / fx)
    Kn = np.array([[fx, 0, WIDTH / 2 - 0.5], [0, fx, HEIGHT / 2 - 0.5], [0, 0, 1]])
    doc = {"camera_angle_x": angle, "w": WIDTH, "h": HEIGHT, "aabb_scale": 4,
           "frames": transforms_frames("AB")}
    with open(os.path.join(d, "transforms.json"), "w") as f:
        json.dump(doc, f, indent=2)
    (Ra, ta), (Rb, tb) = CAMERAS["A"], CAMERAS["B"]
    write_matches(os.path.join(d, "matches_A_B.txt"), project(Ra, ta, Kn), project(Rb, tb, Kn))


def make_kitti():
    d = folder("kitti")
    # Recorded cameras: camera 00's frame is the world; each has K, D and a pose in it.
    KS = [np.array([[980.0 + 5 * k, 0, 690.0 - 3 * k], [0, 975.0 + 4 * k, 245.0 + 2 * k],
                    [0, 0, 1]]) for k in range(4)]
    DS = [[-0.37, 0.2, 0.0013, 0.0006, -0.07], [-0.36, 0.18, 0.001, -0.0005, -0.06],
          [-0.37, 0.21, 0.0012, 0.001, -0.08], [-0.36, 0.19, 0.0008, 0.0004, -0.07]]
    poses = [(np.eye(3), np.zeros(3))]
    for k, (angles, t) in enumerate([((0.01, -0.02, 0.004), (-0.54, 0.005, 0.002)),
                                     ((-0.005, 0.015, -0.003), (0.06, -0.001, 0.004)),
                                     ((0.008, -0.01, 0.002), (-0.47, 0.003, -0.003))]):
        R, _ = cv2.Rodrigues(np.array(angles))
        poses.append((R, np.array(t)))
    # Rectified cameras: one K, camera xx at -b_xx along x of the rectified frame of camera 00.
    Kr = np.array([[721.5377, 0, 609.5593], [0, 721.5377, 172.854], [0, 0, 1]])
    baselines = [0.0, 0.537, -0.06, 0.47]
    P = []
    for b in baselines:
        Pk = Kr @ np.hstack([np.eye(3), np.array([[-b], [0], [0]])])
        P.append(Pk)
    size = (1392, 512)
    rect_size = (1242, 375)
    with open(os.path.join(d, "calib_cam_to_cam.txt"), "w") as f:
        f.write("calib_time: 09-Jan-2012 13:57:47\ncorner_dist: 9.950000e-02\n")
        for k in range(4):
            xx = "%02d" % k
            R, t = poses[k]
            f.write("S_%s: %s\n" % (xx, rows(size)))
            f.write("K_%s: %s\n" % (xx, rows(KS[k])))
            f.write("D_%s: %s\n" % (xx, rows(DS[k])))
            f.write("R_%s: %s\n" % (xx, rows(R)))
            f.write("T_%s: %s\n" % (xx, rows(t)))
            f.write("S_rect_%s: %s\n" % (xx, rows(rect_size)))
            f.write("R_rect_%s: %s\n" % (xx, rows(np.eye(3))))
            f.write("P_rect_%s: %s\n" % (xx, rows(P[k])))
    with open(os.path.join(d, "calib.txt"), "w") as f:
        for k in range(4):
            f.write("P%d: %s\n" % (k, rows(P[k])))
        f.write("Tr: %s\n" % rows(np.hstack([np.eye(3), np.zeros((3, 1))])))
    pts = POINTS * np.array([1.0, 0.4, 2.5])  # wide and far, as a street is
    (R0, t0), (R1, t1) = poses[0], poses[1]
    write_matches(os.path.join(d, "matches_recorded_00_01.txt"),
                  project(R0, t0, KS[0], DS[0], points=pts), project(R1, t1, KS[1], DS[1], points=pts))

    def rect(k):
        X = np.hstack([pts, np.ones((len(pts), 1))]) @ P[k].T
        return X[:, :2] / X[:, 2:]
    write_matches(os.path.join(d, "matches_rectified_02_03.txt"), rect(2), rect(3))


def make_middlebury():
    d = folder("middlebury")
    K0 = np.array([[1758.23, 0, 953.34], [0, 1758.23, 552.29], [0, 0, 1]])
    K1 = np.array([[1758.23, 0, 1084.34], [0, 1758.23, 552.29], [0, 0, 1]])
    baseline = 111.53
    with open(os.path.join(d, "calib.txt"), "w") as f:
        f.write("cam0=[1758.23 0 953.34; 0 1758.23 552.29; 0 0 1]\n")
        f.write("cam1=[1758.23 0 1084.34; 0 1758.23 552.29; 0 0 1]\n")
        f.write("doffs=131\nbaseline=111.53\nwidth=1920\nheight=1080\nndisp=290\nisint=0\n")
        f.write("vmin=75\nvmax=262\ndyavg=0\ndymax=0\n")
    pts = POINTS * np.array([300.0, 300.0, 600.0])  # millimetres
    write_matches(os.path.join(d, "matches_0_1.txt"), project(np.eye(3), np.zeros(3), K0, points=pts),
                  project(np.eye(3), np.array([-baseline, 0, 0]), K1, points=pts))


def quaternion(R):
    """(qx, qy, qz, qw) of a rotation."""
    w = math.sqrt(max(0.0, 1 + R[0, 0] + R[1, 1] + R[2, 2])) / 2
    x = math.copysign(math.sqrt(max(0.0, 1 + R[0, 0] - R[1, 1] - R[2, 2])) / 2, R[2, 1] - R[1, 2])
    y = math.copysign(math.sqrt(max(0.0, 1 - R[0, 0] + R[1, 1] - R[2, 2])) / 2, R[0, 2] - R[2, 0])
    z = math.copysign(math.sqrt(max(0.0, 1 - R[0, 0] - R[1, 1] + R[2, 2])) / 2, R[1, 0] - R[0, 1])
    return np.array([x, y, z, w])


def make_tum():
    d = folder("tum", "rgbd_dataset_freiburg1_xyz")
    Kt = np.array([[517.3, 0, 318.6], [0, 516.5, 255.3], [0, 0, 1]])
    dist = [0.2624, -0.9531, -0.0054, 0.0026, 1.1633]
    start = 1305031102.0
    with open(os.path.join(d, "groundtruth.txt"), "w") as f:
        f.write("# ground truth trajectory\n# timestamp tx ty tz qx qy qz qw\n")
        # A pose every 0.01 s; the cameras A .. D at 0.00, 0.10, 0.20, 0.30 s, the rest of
        # other poses far from them.
        for k in range(40):
            name = "ABCD"[k // 10] if k % 10 == 0 else None
            if name:
                R, t = CAMERAS[name]
            else:
                R, t = look_at((5.0 + k, 0, 0), (5.0 + k, 0, 3))
            C = -R.T @ t
            f.write("%.4f %s %s\n" % (start + 0.01 * k, rows(C), rows(quaternion(R.T))))
    with open(os.path.join(d, "rgb.txt"), "w") as f:
        f.write("# color images\n# timestamp filename\n")
        # Images 4 ms after the poses of A .. D, and one half a second after the last pose.
        for k, name in enumerate("ABCD"):
            stamp = start + 0.1 * k + 0.004
            f.write("%.6f rgb/%.6f.png\n" % (stamp, stamp))
        f.write("%.6f rgb/%.6f.png\n" % (start + 0.9, start + 0.9))
    (Ra, ta), (Rb, tb) = CAMERAS["A"], CAMERAS["B"]
    write_matches(os.path.join(d, "matches_A_B.txt"), project(Ra, ta, Kt, dist),
                  project(Rb, tb, Kt, dist))


def from_centre(xy, size):
    """Pixels from the image centre (y down) in our frame: COLMAP's centre w / 2 is (w - 1) / 2
    in ours."""
    w, h = size
    return xy + np.array([w / 2 - 0.5, h / 2 - 0.5])


def make_bundler():
    d = folder("bundler")
    f_, k1, k2 = 530.0, -0.05, 0.01
    sizes = {"A": (640, 480), "B": (600, 400)}
    names = ["A", "B", "C"]
    with open(os.path.join(d, "list.txt"), "w") as f:
        for name in names:
            f.write("images/%s.png\n" % name)
    for name, (w, h) in list(sizes.items()) + [("C", (640, 480))]:
        black_png(os.path.join(d, "images", name + ".png"), w, h)
    # Camera C was not reconstructed: f = 0, all zero.
    proj = {}
    for name in ("A", "B"):
        R, t = CAMERAS[name]
        w, h = sizes[name]
        P = POINTS @ R.T + t
        p = P[:, :2] / P[:, 2:]
        r2 = (p ** 2).sum(1, keepdims=True)
        xy = f_ * (1 + k1 * r2 + k2 * r2 ** 2) * p  # OpenCV's normalised, distorted, pixels
        proj[name] = xy
    with open(os.path.join(d, "bundle.out"), "w") as f:
        f.write("# Bundle file v0.3\n%d %d\n" % (len(names), len(POINTS)))
        for name in names:
            if name == "C":
                f.write("0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n")
                continue
            R, t = CAMERAS[name]
            Rb, tb = GL @ R, GL @ t  # Bundler's camera looks down -z, y up
            f.write("%.17g %.17g %.17g\n" % (f_, k1, k2))
            for row in Rb:
                f.write(rows(row) + "\n")
            f.write(rows(tb) + "\n")
        for i, X in enumerate(POINTS):
            f.write(rows(X) + "\n255 255 255\n")
            # Views from the image centre, x right, y up; also one of camera C, left out.
            f.write("3 0 %d %.12f %.12f 1 %d %.12f %.12f 2 %d 1 1\n" % (
                i, proj["A"][i, 0], -proj["A"][i, 1], i, proj["B"][i, 0], -proj["B"][i, 1], i))
    write_matches(os.path.join(d, "matches_A_B.txt"), from_centre(proj["A"], sizes["A"]),
                  from_centre(proj["B"], sizes["B"]))


def make_nvm():
    d = folder("nvm")
    f_ = 525.0
    sizes = {"A": (640, 480), "B": (640, 480), "C": (720, 540)}
    for name, (w, h) in sizes.items():
        black_png(os.path.join(d, "images", name + ".png"), w, h)
    with open(os.path.join(d, "model.nvm"), "w") as f:
        f.write("NVM_V3\n\n%d\n" % len(sizes))
        for name in sizes:
            R, t = CAMERAS[name]
            q = quaternion(R)
            C = -R.T @ t
            f.write("images/%s.png %.17g %s %s 0 0\n" % (name, f_, rows([q[3], q[0], q[1], q[2]]), rows(C)))
        f.write("\n%d\n" % len(POINTS))
        Kc = np.array([[f_, 0, 0], [0, f_, 0], [0, 0, 1]])
        proj = {n: project(*CAMERAS[n], Kc) for n in sizes}
        for i, X in enumerate(POINTS):
            f.write("%s 200 200 200 3" % rows(X))
            for j, name in enumerate(sizes):
                f.write(" %d %d %.12f %.12f" % (j, i, proj[name][i, 0], proj[name][i, 1]))
            f.write("\n")
        f.write("0\n")
    write_matches(os.path.join(d, "matches_A_B.txt"), from_centre(proj["A"], sizes["A"]),
                  from_centre(proj["B"], sizes["B"]))


def make_openmvg():
    d = folder("openmvg")
    Ka = np.array([[540.0, 0, 322.0], [0, 540.0, 238.0], [0, 0, 1]])
    Kb = np.array([[300.0, 0, 318.0], [0, 300.0, 241.0], [0, 0, 1]])
    Kc = np.array([[530.0, 0, 317.0], [0, 530.0, 242.0], [0, 0, 1]])
    brown = [-0.1, 0.03, -0.004, 0.0012, -0.0007]  # k1 k2 k3 t1 t2
    fish = [0.05, -0.01, 0.003, -0.0004]
    k3 = [-0.09, 0.02, -0.003]
    views, intrinsics, extrinsics = [], [], []
    # cereal: a polymorphic type named at its first use, by number after.
    types = [("pinhole_brown_t2", {"disto_t2": brown}, Ka),
             ("fisheye", {"fisheye": fish}, Kb),
             ("pinhole_radial_k3", {"disto_k3": k3}, Kc)]
    for i, (name, disto, Kx) in enumerate(types):
        data = {"width": WIDTH, "height": HEIGHT, "focal_length": Kx[0, 0],
                "principal_point": [Kx[0, 2], Kx[1, 2]]}
        data.update(disto)
        intrinsics.append({"key": i, "value": {"polymorphic_id": 2147483649 + i,
                                               "polymorphic_name": name,
                                               "ptr_wrapper": {"id": 2147483649 + 10 + i, "data": data}}})
    for i, name in enumerate("ABC"):
        R, t = CAMERAS[name]
        views.append({"key": i, "value": {"polymorphic_id": 1073741824, "ptr_wrapper": {
            "id": 2147483649 + 20 + i, "data": {"local_path": "", "filename": name + ".png",
                                                "width": WIDTH, "height": HEIGHT, "id_view": i,
                                                "id_intrinsic": i, "id_pose": i}}}})
        extrinsics.append({"key": i, "value": {"rotation": R.tolist(), "center": (-R.T @ t).tolist()}})
    # A view without a pose.
    views.append({"key": 3, "value": {"polymorphic_id": 1073741824, "ptr_wrapper": {
        "id": 2147483649 + 23, "data": {"local_path": "", "filename": "D.png", "width": WIDTH,
                                        "height": HEIGHT, "id_view": 3, "id_intrinsic": 0,
                                        "id_pose": 4294967295}}}})
    # Brown t2: OpenCV's k1 k2 p1 p2 k3 with p1 = t1, p2 = t2.
    pa = project(*CAMERAS["A"], Ka, [brown[0], brown[1], brown[3], brown[4], brown[2]])
    pb = project(*CAMERAS["B"], Kb, fish, fisheye=True)
    pc = project(*CAMERAS["C"], Kc, [k3[0], k3[1], 0, 0, k3[2]])
    structure = []
    for i, X in enumerate(POINTS):
        observations = [{"key": v, "value": {"id_feat": i, "x": p[i].tolist()}}
                        for v, p in enumerate((pa, pb, pc))]
        structure.append({"key": i, "value": {"X": X.tolist(), "observations": observations}})
    doc = {"sfm_data_version": "0.3", "root_path": "images", "views": views,
           "intrinsics": intrinsics, "extrinsics": extrinsics, "structure": structure,
           "control_points": []}
    # One of the intrinsics named by number alone, as cereal writes a type's later uses: a
    # second pinhole_brown_t2 would read {"polymorphic_id": 1}; the reader resolves it.
    with open(os.path.join(d, "sfm_data.json"), "w") as f:
        json.dump(doc, f, indent=1)
    write_matches(os.path.join(d, "matches_A_B.txt"), pa, pb)
    write_matches(os.path.join(d, "matches_A_C.txt"), pa, pc)


def make_rectify():
    d = folder("rectify")
    K1 = np.array([[700.0, 0, 322.0], [0, 702.0, 241.0], [0, 0, 1]])
    K2 = np.array([[705.0, 0, 316.0], [0, 704.0, 238.0], [0, 0, 1]])
    D1 = np.array([-0.12, 0.04, 0.001, -0.0008, 0.0])
    D2 = np.array([-0.1, 0.03, -0.0005, 0.0006, 0.0])
    R, _ = cv2.Rodrigues(np.array([0.01, -0.03, 0.005]))
    T = np.array([-0.12, 0.004, 0.002])
    R1, R2, P1, P2, Q, _, _ = cv2.stereoRectify(K1, D1, K2, D2, (WIDTH, HEIGHT), R, T, alpha=0)
    fs = cv2.FileStorage(os.path.join(d, "stereo.yml"), cv2.FILE_STORAGE_WRITE)
    for name, m in (("M1", K1), ("D1", D1.reshape(1, -1)), ("M2", K2), ("D2", D2.reshape(1, -1)),
                    ("R", R), ("T", T.reshape(3, 1)), ("R1", R1), ("R2", R2), ("P1", P1),
                    ("P2", P2), ("Q", Q)):
        fs.write(name, m)
    fs.release()
    # Points in camera 1's frame; rectified: P1 [R1 X; 1] and P2 [R1 X; 1].
    pts = POINTS * np.array([1.0, 1.0, 0.6])
    Xr = pts @ R1.T
    H = np.hstack([Xr, np.ones((len(Xr), 1))])
    r1 = H @ P1.T
    r2 = H @ P2.T
    write_matches(os.path.join(d, "matches_rectified.txt"), r1[:, :2] / r1[:, 2:], r2[:, :2] / r2[:, 2:])
    write_matches(os.path.join(d, "matches_shot.txt"), project(np.eye(3), np.zeros(3), K1, D1, points=pts),
                  project(R, T, K2, D2, points=pts))


def make_colmap_export():
    d = folder("colmap_export")
    source = os.path.join(TOP, "tests", "data", "colmap_project", "sparse", "0")
    with tempfile.TemporaryDirectory() as work:
        for kind, name in (("BUNDLER", "bundle"), ("NVM", "model.nvm")):
            target = os.path.join(work, name)
            subprocess.run(["colmap", "model_converter", "--input_path", source, "--output_path",
                            target, "--output_type", kind], check=True, capture_output=True)
        shutil.copy(os.path.join(work, "bundle.bundle.out"), os.path.join(d, "bundle.out"))
        shutil.copy(os.path.join(work, "bundle.list.txt"), os.path.join(d, "list.txt"))
        shutil.copy(os.path.join(work, "model.nvm"), os.path.join(d, "model.nvm"))


def part(data):
    """A part of a fuzz input: its length in two bytes, little endian, then its bytes."""
    return len(data).to_bytes(2, "little") + data


def make_fuzz_seeds():
    """Seeds of the fuzz targets whose inputs are several files in one (tests/fuzz/)."""
    seeds = os.path.join(TOP, "tests", "fuzz", "seeds")
    def read(*parts):
        with open(os.path.join(OUT, *parts), "rb") as f:
            return f.read()
    def write(target, name, data):
        os.makedirs(os.path.join(seeds, target), exist_ok=True)
        with open(os.path.join(seeds, target, name), "wb") as f:
            f.write(data)
    K_text, A, B = read("poses", "K.txt"), read("poses", "A.txt"), read("poses", "B.npy")
    write("poses", "text_and_npy", b"\x00" + part(K_text) + part(A) + B)
    write("poses", "npy_opengl", b"\x06" + part(read("poses", "K.npy")) + part(B) + A)
    tum = ("tum", "rgbd_dataset_freiburg1_xyz")
    write("tum", "freiburg1", b"\x00" + part(read(*tum, "groundtruth.txt")) + read(*tum, "rgb.txt"))
    # The seeds' names are the scratch folder's picture (a.png).
    bundle = read("bundler", "bundle.out")
    write("bundler", "bundle", b"\x01" + part(b"a.png\na.png\na.png\n") + bundle)
    nvm = read("nvm", "model.nvm").replace(b"images/A.png", b"a.png").replace(b"images/B.png", b"a.png")
    write("bundler", "nvm", b"\x00" + nvm)
    write("bundler", "nvm_colmap", b"\x04" + read("colmap_export", "model.nvm"))


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    for make in (make_poses, make_scannet, make_nerfstudio, make_instant_ngp, make_kitti,
                 make_middlebury, make_tum, make_bundler, make_nvm, make_openmvg, make_rectify):
        make()
    if shutil.which("colmap"):
        make_colmap_export()
    else:
        print("make_camera_fixtures: colmap not found, colmap_export/ not written")
    make_fuzz_seeds()


if __name__ == "__main__":
    main()
