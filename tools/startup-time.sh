#!/usr/bin/env bash
# Start-up of the viewer, measured side by side in one run under a private Xvfb (1920 x 1080):
# for each pair, made here, the time from launch to the first picture and to full resolution
# (from the program's own trace, ZEMBROK_TRACE_STARTUP=1) and its peak memory (VmHWM) against
# the floor (both grey images plus the window surfaces the window system keeps, four bytes a
# pixel on the 24-bit screen, and the program's own footprint: what the 640 x 480 pair holds
# beyond its images and surfaces); beside them `djpeg -grayscale` of
# both files one after the other, and cv2.imread(path, 0) of both in one Python process.
# Every time is the minimum of several runs.
#
#   bash tools/startup-time.sh [path/to/zembrok] [runs]
#
# Without a path it takes build-release/zembrok (tools/demo.sh builds it), else the first
# build*/zembrok found. Needs Xvfb, ImageMagick's convert and python3; djpeg and OpenCV's
# Python module are used when they are there (a line says when they are not).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-}
runs=${2:-7}
# shellcheck source=tools/xvfb-run-common.sh
source "$root/tools/xvfb-run-common.sh"
binary=$(find_zembrok_binary startup-time "$root" "$binary")
# Debian's python3 has OpenCV's module; another python3 first on the path may not.
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3
for tool in Xvfb convert python3; do
    command -v "$tool" >/dev/null || { echo "startup-time: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrok-startup-XXXXXX")
xvfb_pid=
cleanup() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "startup-time: making the pairs in $work"
printf '// rectified\n0 0 0\n0 0 -1\n0 1 0\n' >"$work/pair.fm"
# Smooth structure with some texture, as photographs have; the second image shifted.
convert -size 3000x2000 -seed 11 plasma:fractal -blur 0x1 -resize 6000x4000! "$work/base.ppm"
convert "$work/base.ppm" -quality 90 "$work/colour1.jpg"
convert "$work/base.ppm" -roll +40+10 -quality 90 "$work/colour2.jpg"
convert "$work/colour1.jpg" -colorspace Gray -quality 90 "$work/grey1.jpg"
convert "$work/colour2.jpg" -colorspace Gray -quality 90 "$work/grey2.jpg"
convert "$work/base.ppm" -resize 4000x3000! "$work/colour1.png"
convert "$work/base.ppm" -resize 4000x3000! -roll +30+10 "$work/colour2.png"
convert "$work/base.ppm" -resize 640x480! -colorspace Gray "$work/small1.pgm"
convert "$work/base.ppm" -resize 640x480! -roll +5+2 -colorspace Gray "$work/small2.pgm"
rm -f "$work/base.ppm"

start_private_xvfb startup-time "$work" 1920x1080x24

DISPLAY=$display ZEMBROK=$binary WORK=$work RUNS=$runs "$python" - <<'EOF'
import os
import re
import shutil
import signal
import subprocess
import time

binary, work, runs = os.environ["ZEMBROK"], os.environ["WORK"], int(os.environ["RUNS"])
env = dict(os.environ, ZEMBROK_TRACE_STARTUP="1")


def viewer(a, b):
    """Launch to first picture and to full resolution (ms), peak memory and floor (bytes)."""
    start = time.time()
    p = subprocess.Popen([binary, a, "pair.fm", b], cwd=work, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    first = full = None
    views = []
    for line in p.stdout:
        m = re.match(r"startup-trace: (first picture|full resolution) at ([0-9.]+) s", line)
        v = re.search(r"shown at \d+% \((\d+) x (\d+) of (\d+) x (\d+) pixels\)", line)
        if v:
            views.append(tuple(int(g) for g in v.groups()))
        if not m:
            continue
        t = (float(m.group(2)) - start) * 1000.0
        if m.group(1) == "first picture":
            first = t
        else:
            full = t
            break
    with open("/proc/%d/status" % p.pid) as f:
        hwm = int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) * 1024
    p.send_signal(signal.SIGTERM)
    p.wait()
    return (first if first is not None else full), full, hwm, views


def floor_of(a, b, views):
    """Both grey images, and the surfaces of the windows at four bytes a pixel (a scaled
    view with its 180-row panel, else the image itself with its panel)."""
    total = 0
    sizes = {}
    for name in (a, b):
        out = subprocess.run(["identify", "-format", "%w %h", os.path.join(work, name)],
                             capture_output=True, text=True, check=True).stdout.split()
        sizes[name] = (int(out[0]), int(out[1]))
    for i, name in enumerate((a, b)):
        w, h = sizes[name]
        total += w * h
        if i < len(views):
            vw, vh = views[i][0], views[i][1]
            total += 4 * ((vw + 3) // 4 * 4) * (vh + 180)
        else:
            total += 4 * ((w + 3) // 4 * 4) * (h + 180)
    return total


def best(f):
    return min(f() for _ in range(runs))


def djpeg_both(a, b):
    def once():
        t = time.perf_counter()
        for name in (a, b):
            subprocess.run(["djpeg", "-grayscale", "-outfile", os.devnull,
                            os.path.join(work, name)], check=True)
        return (time.perf_counter() - t) * 1000.0
    return best(once)


imread = None
try:
    import cv2  # noqa: E402

    def imread(a, b):
        def once():
            t = time.perf_counter()
            for name in (a, b):
                assert cv2.imread(os.path.join(work, name), cv2.IMREAD_GRAYSCALE) is not None
            return (time.perf_counter() - t) * 1000.0
        return best(once)
except ImportError:
    print("startup-time: no cv2 in this python3: imread is not measured")
have_djpeg = shutil.which("djpeg") is not None
if not have_djpeg:
    print("startup-time: no djpeg: the djpeg reference is skipped")

pairs = [("640 x 480 PGM", "small1.pgm", "small2.pgm"),
         ("6000 x 4000 JPEG, grey", "grey1.jpg", "grey2.jpg"),
         ("6000 x 4000 JPEG, colour", "colour1.jpg", "colour2.jpg"),
         ("4000 x 3000 PNG", "colour1.png", "colour2.png")]
print("startup-time: %s, %d cores, minimum of %d runs" % (binary, len(os.sched_getaffinity(0)), runs))
results = {}
own = None
for label, a, b in pairs:
    samples = [viewer(a, b) for _ in range(runs)]
    first = min(s[0] for s in samples)
    full = min(s[1] for s in samples)
    hwm = min(s[2] for s in samples)
    floor = floor_of(a, b, samples[0][3])
    results[label] = (first, full)
    if own is None:
        # What the program holds whatever it shows (libraries, the window system's
        # connection, the panel and help pictures): the small pair's peak above its floor.
        own = max(0, hwm - floor)
    line = ("%-26s first %7.1f ms  full %7.1f ms  peak %6.1f MiB  floor %6.1f MiB + own %4.1f MiB"
            " (%.2fx; above own %.2fx)") % (
        label, first, full, hwm / 2**20, floor / 2**20, own / 2**20, hwm / (floor + own),
        (hwm - own) / floor)
    if a.endswith(".jpg") and have_djpeg:
        ref = djpeg_both(a, b)
        line += "  djpeg both %6.1f ms (full %.2fx)" % (ref, full / ref)
    if imread is not None and not a.endswith(".pgm"):
        ref = imread(a, b)
        line += "  imread both %6.1f ms (full %.2fx)" % (ref, full / ref)
    print(line)
base = results["640 x 480 PGM"][0]
for label in results:
    if "JPEG" in label:
        print("%-26s first picture %.2fx the 640 x 480 PGM start-up" %
              (label, results[label][0] / base))
EOF
