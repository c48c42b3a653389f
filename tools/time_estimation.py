#!/usr/bin/python3
"""Times OpenCV's robust fundamental matrix on the match sets of bench/estimate_bench, on one
thread, beside this program's own figures when the benchmark binary is given:

    /usr/bin/python3 tools/time_estimation.py [build-bench/bench/estimate_bench]

For each set of tests/data/estimate/ (bench: 10 000 synthetic matches; aloe; chessboard) it
runs cv2.findFundamentalMat(..., cv2.USAC_MAGSAC, 1.0, 0.999, 10000) with cv2.setNumThreads(1)
in 7 rounds of repeated calls and keeps the fastest round's time a call. With the binary it
then runs estimate_bench (pinned to the same core with taskset when it exists) and prints both
times, the ratio, and both inlier counts and RMS. Needs numpy and cv2 (python3-opencv).
"""
import json
import os
import shutil
import subprocess
import sys
import time

import cv2
import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(TOP, "tests", "data", "estimate")
SETS = ("bench", "aloe", "chessboard")


def residual_rms(F, p1, p2, mask):
    x1 = np.c_[p1, np.ones(len(p1))]
    x2 = np.c_[p2, np.ones(len(p2))]
    l2 = x1 @ F.T
    l1 = x2 @ F
    e = np.sum(x2 * l2, 1)
    r2 = (e ** 2 / (l2[:, 0] ** 2 + l2[:, 1] ** 2) + e ** 2 / (l1[:, 0] ** 2 + l1[:, 1] ** 2)) / 2
    return float(np.sqrt(np.mean(r2[mask])))


def time_opencv(name):
    m = np.loadtxt(os.path.join(DATA, name + "_matches.txt"))
    p1, p2 = np.ascontiguousarray(m[:, :2]), np.ascontiguousarray(m[:, 2:])
    calls = 20 if len(m) > 1000 else 200
    best = float("inf")
    for _ in range(7):
        start = time.perf_counter()
        for _ in range(calls):
            F, mask = cv2.findFundamentalMat(p1, p2, cv2.USAC_MAGSAC, 1.0, 0.999, 10000)
        best = min(best, (time.perf_counter() - start) / calls)
    mask = mask.ravel().astype(bool)
    return best * 1e3, int(mask.sum()), residual_rms(F, p1, p2, mask), len(m)


def ours(binary):
    command = [binary, "--benchmark_filter=fundamental/", "--benchmark_format=json",
               "--benchmark_repetitions=7"]
    if shutil.which("taskset"):
        command = ["taskset", "-c", "0"] + command
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "min":
            continue
        name = b["run_name"].split("/", 1)[1]
        unit = {"us": 1e-3, "ms": 1.0, "ns": 1e-6}[b["time_unit"]]
        result[name] = (b["real_time"] * unit, int(b["inliers"]), b["rms"])
    return result


def main():
    cv2.setNumThreads(1)
    os.sched_setaffinity(0, {0})  # the core the benchmark runs on
    theirs = {name: time_opencv(name) for name in SETS}
    mine = ours(sys.argv[1]) if len(sys.argv) > 1 else {}
    print("%-11s %8s %11s %11s %7s %9s %9s %8s %8s" % (
        "set", "matches", "OpenCV ms", "zembrok ms", "ratio", "cv inl", "our inl", "cv rms",
        "our rms"))
    for name in SETS:
        t, inl, rms, n = theirs[name]
        if name in mine:
            mt, minl, mrms = mine[name]
            print("%-11s %8d %11.2f %11.2f %6.2fx %9d %9d %8.4f %8.4f" % (
                name, n, t, mt, mt / t, inl, minl, rms, mrms))
        else:
            print("%-11s %8d %11.2f %11s %7s %9d %9s %8.4f %8s" % (
                name, n, t, "-", "-", inl, "-", rms, "-"))


if __name__ == "__main__":
    main()
