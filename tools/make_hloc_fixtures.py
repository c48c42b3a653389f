#!/usr/bin/python3
"""Writes tests/data/hloc/: hloc-layout feature and match files of the COLMAP project in
tests/data/colmap_project, so that what they hold is known from COLMAP's own database.

    /usr/bin/python3 tools/make_hloc_fixtures.py

needs numpy, h5py (python3-h5py) and cv2 (python3-opencv, through the reading code of
tools/make_colmap_project.py), and reads tests/data/colmap_project/database.db (read-only,
as immutable: nothing is written beside it); run tools/make_colmap_project.py first when
that project is remade. The tests need none of these. Writes:

  features.h5        a group per image under its name ('/' in a name makes nested groups,
                     as h5py's create_group does with hloc's names): keypoints float32 N x 2
                     (attribute uncertainty = 1.0), scales and oris float32 N (from COLMAP's
                     affine shapes), image_size int64 (width, height)
  features_half.h5   the same as hloc writes it by default (as_half): every float32 dataset
                     stored as float16 (so the keypoints are rounded: to 1/4 px from 256 to 512)
  matches.h5         one group per image pair as hloc's current writer makes it: the path
                     names_to_pair(name0, name1) = name0' + '/' + name1' (nested groups),
                     where name' is the name with each '/' replaced by '-'; datasets matches0
                     int16 (N0, the index in image 1's keypoints or -1) and matching_scores0
                     float16 (N0, 0 where there is no match)
  matches_old.h5     the older flat form names_to_pair_old = name0' + '_' + name1', with
                     matches0 int32 and matching_scores0 float32
  matches_int64.h5   the current nested form with matches0 int64 and matching_scores0 float32
  expected.txt       what a reader must find (below)

The names, separators and replacement are those of hloc's hloc/utils/parsers.py
(names_to_pair, names_to_pair_old) and hloc/utils/io.py (find_pair: the pair is looked up
under name0/name1, then name1/name0, then the old forms in both orders). Names may hold '_'
and '-' themselves (leuvenA_turned.jpg): a reader builds the key from the two names and never
splits a key.

Conversion: hloc's keypoints have the centre of the top-left pixel at (0, 0), COLMAP's at
(0.5, 0.5) (hloc adds 0.5 when it imports its keypoints into a COLMAP database), so here
keypoint = COLMAP's x, y - 0.5 (exact in float32). Matches: every raw match of COLMAP's matches table (COLMAP's
matcher is mutual, so each keypoint of image 0 has at most one partner), in the image order
the pair is stored in; the pairs of the graf images and of leuvenB / leuvenA_turned are
stored in the reverse of COLMAP's id order, the others in it. The four pairs with matches are
present, and of those without one (leuvenA_turned / graf1, all -1); the other five are absent,
as from a pairs list that lacks them. Scores: the cosine similarity of the two SIFT
descriptors in COLMAP's database (0 where there is no match).

expected.txt, one record a line ('#' comments):
  image NAME GROUP N W H FIRST_X FIRST_Y LAST_X LAST_Y   keypoints in hloc's convention as
                                                        stored in features.h5 (float32)
  half NAME LARGEST_ERROR                               features_half.h5's keypoints against
                                                        features.h5's, largest |difference|
  pair NAME0 NAME1 KEY KEY_OLD REVERSED MATCHES VERIFIED   as stored (image 0 = NAME0);
                                                        REVERSED = 1 when NAME0 is COLMAP's
                                                        second image; MATCHES = entries not -1
                                                        (= COLMAP's raw count), VERIFIED = the
                                                        pair's verified count in the database
  first / last I0 I1 SCORE32                            the first and last valid entries
  min_score S FILE COUNT                                entries with score >= S, per file
                                                        (float16 rounding moves a few)
"""
import os
import sys

import h5py
import numpy as np

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
sys.dont_write_bytecode = True
import make_colmap_project as project  # noqa: E402  (shares its database reader)

TOP = os.path.dirname(TOOLS)
DB = os.path.join(TOP, "tests", "data", "colmap_project", "database.db")
OUT = os.path.join(TOP, "tests", "data", "hloc")
REVERSED = {("graf/graf1.jpg", "graf/graf3.jpg"),
            ("leuven/leuvenB.jpg", "leuven/leuvenA_turned.jpg")}
# Of the pairs without a match only this one is written (as hloc writes a pair in which the
# matcher found nothing: all -1); the others would only make the files larger.
EMPTY_PAIR = ("leuven/leuvenA_turned.jpg", "graf/graf1.jpg")
THRESHOLDS = (0.9, 0.95)


# hloc's own pair naming (hloc/utils/parsers.py).
def names_to_pair(name0, name1, separator="/"):
    return separator.join((name0.replace("/", "-"), name1.replace("/", "-")))


def names_to_pair_old(name0, name1):
    return names_to_pair(name0, name1, separator="_")


def read_descriptors(path):
    import sqlite3
    db = sqlite3.connect("file:%s?mode=ro&immutable=1" % path, uri=True)
    out = {}
    for iid, rows, cols, data in db.execute(
            "SELECT image_id, rows, cols, data FROM descriptors"):
        out[iid] = np.frombuffer(data, dtype=np.uint8).reshape(rows, cols)
    db.close()
    return out


def cosine(d0, d1):
    a, b = d0.astype(np.float64), d1.astype(np.float64)
    return np.sum(a * b, axis=1) / (np.linalg.norm(a, axis=1) * np.linalg.norm(b, axis=1))


def image_sizes(cameras, images):
    return {iid: cameras[cid][1:3] for iid, (_, cid) in images.items()}


def write_features(path, images, keypoints, sizes, half):
    with h5py.File(path, "w", libver="latest" if half else "earliest") as f:
        for iid in sorted(images):
            name = images[iid][0]
            kp = keypoints[iid]
            xy = kp[:, :2] - np.float32(0.5)
            a11, a12, a21, a22 = kp[:, 2], kp[:, 3], kp[:, 4], kp[:, 5]
            scales = np.sqrt(np.abs(a11 * a22 - a12 * a21)).astype(np.float32)
            oris = np.arctan2(a21, a11).astype(np.float32)
            grp = f.create_group(name)
            kind = np.float16 if half else np.float32
            grp.create_dataset("keypoints", data=xy.astype(kind))
            grp["keypoints"].attrs["uncertainty"] = 1.0
            grp.create_dataset("scales", data=scales.astype(kind))
            grp.create_dataset("oris", data=oris.astype(kind))
            grp.create_dataset("image_size", data=np.array(sizes[iid], dtype=np.int64))


def pair_arrays(n0, raw, scores):
    matches0 = np.full(n0, -1, dtype=np.int64)
    score0 = np.zeros(n0, dtype=np.float64)
    assert len(np.unique(raw[:, 0])) == len(raw), "a keypoint matched twice"
    matches0[raw[:, 0]] = raw[:, 1]
    score0[raw[:, 0]] = scores
    return matches0, score0


FILES = (("matches.h5", names_to_pair, np.int16, np.float16, "latest"),
         ("matches_old.h5", names_to_pair_old, np.int32, np.float32, "earliest"),
         ("matches_int64.h5", names_to_pair, np.int64, np.float32, "earliest"))


def main():
    cameras, images, keypoints, pairs = project.read_database(DB)
    descriptors = read_descriptors(DB)
    sizes = image_sizes(cameras, images)
    os.makedirs(OUT, exist_ok=True)
    write_features(os.path.join(OUT, "features.h5"), images, keypoints, sizes, False)
    write_features(os.path.join(OUT, "features_half.h5"), images, keypoints, sizes, True)

    stored = []  # (name0, name1, id0, id1, matches0, score0, reversed, verified)
    for pid in sorted(pairs):
        i, j = divmod(pid, project.PAIR_ID_FACTOR)
        raw = pairs[pid]["raw"].astype(np.int64)
        if not len(raw) and (images[i][0], images[j][0]) != EMPTY_PAIR:
            continue
        verified = len(pairs[pid].get("verified", []))
        rev = (images[i][0], images[j][0]) in REVERSED
        if rev:
            i, j, raw = j, i, raw[:, ::-1]
        scores = cosine(descriptors[i][raw[:, 0]], descriptors[j][raw[:, 1]]) if len(raw) \
            else np.zeros(0)
        m0, s0 = pair_arrays(len(keypoints[i]), raw, scores)
        stored.append((images[i][0], images[j][0], i, j, m0, s0, rev, verified))

    for fname, naming, mtype, stype, libver in FILES:
        with h5py.File(os.path.join(OUT, fname), "w", libver=libver) as f:
            for name0, name1, _, _, m0, s0, _, _ in stored:
                grp = f.create_group(naming(name0, name1))
                grp.create_dataset("matches0", data=m0.astype(mtype))
                grp.create_dataset("matching_scores0", data=s0.astype(stype))

    lines = ["# What tests/data/hloc holds (tools/make_hloc_fixtures.py); hloc's pixel",
             "# convention (centre of the top-left pixel at (0, 0)) = COLMAP's minus 0.5."]
    with h5py.File(os.path.join(OUT, "features.h5"), "r") as f, \
            h5py.File(os.path.join(OUT, "features_half.h5"), "r") as g:
        for iid in sorted(images):
            name = images[iid][0]
            kp = f[name]["keypoints"][()]
            assert np.array_equal(kp + np.float32(0.5), keypoints[iid][:, :2])
            w, h = f[name]["image_size"][()]
            lines.append("image %s /%s %d %d %d %.9g %.9g %.9g %.9g" % (
                name, name, len(kp), w, h, kp[0, 0], kp[0, 1], kp[-1, 0], kp[-1, 1]))
            half = g[name]["keypoints"][()].astype(np.float64)
            lines.append("half %s %.6f" % (name, np.abs(half - kp).max()))
    read = {}
    for fname, naming, _, _, _ in FILES:
        with h5py.File(os.path.join(OUT, fname), "r") as f:
            for name0, name1, _, _, m0, s0, _, _ in stored:
                key = naming(name0, name1)
                assert np.array_equal(f[key]["matches0"][()].astype(np.int64), m0)
                read[fname, name0, name1] = f[key]["matching_scores0"][()].astype(np.float64)
    for name0, name1, i, j, m0, s0, rev, verified in stored:
        valid = np.flatnonzero(m0 >= 0)
        lines.append("pair %s %s %s %s %d %d %d" % (
            name0, name1, names_to_pair(name0, name1), names_to_pair_old(name0, name1),
            rev, len(valid), verified))
        if len(valid):
            s32 = s0.astype(np.float32)
            lines.append("first %d %d %.9g" % (valid[0], m0[valid[0]], s32[valid[0]]))
            lines.append("last %d %d %.9g" % (valid[-1], m0[valid[-1]], s32[valid[-1]]))
        for t in THRESHOLDS:
            for fname, _, _, _, _ in FILES:
                scores = read[fname, name0, name1]
                count = int(np.sum((m0 >= 0) & (scores >= t)))
                lines.append("min_score %g %s %d" % (t, fname, count))
    with open(os.path.join(OUT, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    total = sum(os.path.getsize(os.path.join(OUT, n)) for n in os.listdir(OUT))
    print("hloc: written to %s, %d bytes" % (OUT, total))


if __name__ == "__main__":
    main()
