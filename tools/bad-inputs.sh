#!/usr/bin/env bash
# The rows of docs/bad-inputs.md, from the real program: each bad input file, odd command line
# and hostile environment is made here, zembrok is run on it under a private Xvfb (the display
# rows each get a server of their own), and what it printed, what became of it and its exit
# status are written as markdown table rows on standard output.
#
#   bash tools/bad-inputs.sh [path/to/zembrok]
#
# Without a path it runs build-release/zembrok (built when missing); give a sanitizer build's
# binary to check the same rows under AddressSanitizer and UndefinedBehaviorSanitizer. A viewer
# that opens is ended with ESC, the help picture with a key; a run that does neither is killed
# after ZEMBROK_BAD_INPUTS_TIMEOUT seconds (default 30) and its row says so;
# ZEMBROK_BAD_INPUTS_ONLY=REGEX runs only the rows whose Input matches. What a row's run wrote
# on standard error is summed up on this script's standard error, with the largest resident
# size seen (sampled), so that a sanitizer report shows there. Needs Xvfb, xdotool,
# ImageMagick's convert (bash tools/install-deps.sh) and /usr/bin/python3 with numpy and cv2
# (apt-get install python3-numpy python3-opencv).
# The Arguments column holds markdown code spans, written in single quotes on purpose.
# shellcheck disable=SC2016
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$top/build-release/zembrok}
timeout=${ZEMBROK_BAD_INPUTS_TIMEOUT:-30}
only=${ZEMBROK_BAD_INPUTS_ONLY:-}
python=/usr/bin/python3

for tool in Xvfb xdotool convert; do
    command -v "$tool" >/dev/null || { echo "bad-inputs.sh needs $tool (bash tools/install-deps.sh)" >&2; exit 2; }
done
"$python" -c 'import numpy, cv2' 2>/dev/null ||
    { echo "bad-inputs.sh needs $python with numpy and cv2 (apt-get install python3-numpy python3-opencv)" >&2; exit 2; }
if [ $# -eq 0 ] && [ ! -x "$binary" ]; then
    cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release -DZEMBROK_TESTS=OFF >&2 &&
        cmake --build "$top/build-release" -j"$(nproc)" --target zembrok >&2 || exit 2
fi
[ -x "$binary" ] || { echo "bad-inputs.sh: no zembrok at $binary" >&2; exit 2; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrok-bad-inputs-XXXXXX")
files=$work/files
xpid="" display=""
declare -a helpers=()
cleanup() {
    for p in "${helpers[@]}"; do kill "$p" 2>/dev/null; done
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# An Xvfb on a free display: sets xpid and display.
start_xvfb() {
    local screen=${1:-1600x1000x24}
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { echo "bad-inputs.sh: Xvfb did not start" >&2; exit 1; }
    display=:$(head -n1 "$work/display")
}
stop_xvfb() {
    [ -n "$xpid" ] && { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }
    xpid=""
}

# ---- The input files ------------------------------------------------------------------------

mkdir -p "$files"
cd "$files" || exit 1
long250=$(printf 'n%.0s' $(seq 246))
long5000=$(printf 'q%.0s' $(seq 4996))
"$python" - "$long250" <<'EOF' || { echo "bad-inputs.sh: the fixtures could not be made" >&2; exit 1; }
import os, random, struct, sys, zlib
import numpy as np
import cv2

rng = random.Random(20240601)
def write(name, data):
    os.makedirs(os.path.dirname(name) or ".", exist_ok=True)
    with open(name, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

# The pair: 200 x 150 grey pictures, and a rectified matrix of rank 2.
h, w = 150, 200
y, x = np.mgrid[0:h, 0:w]
a = ((x * 3 + y * 2) % 256).astype(np.uint8)
b = ((x * 2 + y * 3) % 256).astype(np.uint8)
def pgm(p):
    return b"P5\n%d %d\n255\n" % (p.shape[1], p.shape[0]) + p.tobytes()
write("a.pgm", pgm(a))
write("b.pgm", pgm(b))
F = np.array([[0, 0, 0], [0, 0, -1], [0, 1, 0]], dtype=np.float64)
fm = "// rectified pair\n0 0 0\n0 0 -1\n0 1 0\n"
write("f.fm", fm)
for d in ("rel/demo", "rel/x", "my pair"):
    write(d + "/a.pgm", pgm(a))
    write(d + "/b.pgm", pgm(b))
    write(d + "/f.fm", fm)
os.rename("rel/demo/a.pgm", "rel/demo/left.pgm")
os.rename("rel/demo/b.pgm", "rel/demo/right.pgm")
os.makedirs("rel/run", exist_ok=True)
os.makedirs("adir", exist_ok=True)
write("a b.pgm", pgm(a))
write("--a.pgm", pgm(a))
write("c\x1b]0;owned\x07.pgm", pgm(a))
write(b"d\xff.pgm".decode("utf-8", "surrogateescape"), pgm(a))
write(sys.argv[1] + ".pgm", pgm(a))

# Binary PGM headers, good and bad.
write("notpgm.txt", "These are the names of the two pictures, not a picture.\n")
write("empty.pgm", b"")
write("plain.pgm", "P2\n4 3\n255\n" + " ".join(str(v) for v in range(0, 240, 20)) + "\n")
write("crlf.pgm", b"P5\r\n200 150\r\n255\r\n" + a.tobytes())
write("space.pgm", b"P5 200 150 255\n" + a.tobytes())
write("magic.pgm", b"P5\n")
write("comments.pgm", b"P5\n# one\n# two\n")
write("nosize.pgm", b"P5\nwidth height\n255\n" + a.tobytes())
write("twolines.pgm", b"P5\n200\n150\n255\n" + a.tobytes())
write("commentmax.pgm", b"P5\n200 150\n# maximum\n255\n" + a.tobytes())
write("maxminus.pgm", b"P5\n200 150\n-1\n" + a.tobytes())
write("maxzero.pgm", b"P5\n200 150\n0\n" + a.tobytes())
write("negative.pgm", b"P5\n-200 150\n255\n" + a.tobytes())
write("overflow.pgm", b"P5\n99999999999999999999 150\n255\n" + a.tobytes())
write("short.pgm", b"P5\n200 150\n255\n" + a.tobytes()[:1000])
write("deep.pgm", b"P5\n200 150\n65535\n" + (a.astype(">u2") * 257).tobytes())
write("over.pgm", b"P5\n200 150\n70000\n" + a.tobytes() * 2)
write("zero.pgm", b"P5\n0 10\n255\n")
write("tiny.pgm", b"P5\n1 1\n255\n\x80")
write("wide.pgm", b"P5\n40000 40000\n255\nxx")
write("big.pgm", b"P5\n32767 32767\n255\nxx")
write("longline.pgm", b"P5\n" + b"1" * (2 << 20) + b"\n")

# Other image files.
rgb = np.dstack([a, b, 255 - a])
cv2.imwrite("a.png", a)
cv2.imwrite("rgb.png", rgb)
cv2.imwrite("deep.png", a.astype(np.uint16) * 257)
cv2.imwrite("a.jpg", rgb, [cv2.IMWRITE_JPEG_QUALITY, 95])
cv2.imwrite("progressive.jpg", rgb, [cv2.IMWRITE_JPEG_PROGRESSIVE, 1])
cv2.imwrite("a.tif", rgb)
cv2.imwrite("a.bmp", rgb)
cv2.imwrite("a.webp", rgb, [cv2.IMWRITE_WEBP_QUALITY, 101])
write("plain.ppm", "P3\n2 2\n255\n255 0 0 0 255 0 0 0 255 255 255 255\n")
write("a.ppm", b"P6\n200 150\n255\n" + rgb[:, :, ::-1].tobytes())
cv2.imwrite("wide.png", np.tile(np.arange(256, dtype=np.uint8), 157)[:40000].reshape(1, 40000))
noise = np.array([rng.randrange(256) for _ in range(w * h)], dtype=np.uint8).reshape(h, w)
cv2.imwrite("noise.png", noise)
png = open("noise.png", "rb").read()
write("truncated.png", png[: len(png) // 2])

# A JPEG whose EXIF orientation 6 says "turn 90 degrees clockwise to show".
jpeg = open("a.jpg", "rb").read()
tiff = b"MM\x00\x2a\x00\x00\x00\x08" + b"\x00\x01" + b"\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00" + b"\x00\x00\x00\x00"
app1 = b"Exif\x00\x00" + tiff
write("rotated.jpg", jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:])

# A PNG header that promises 40000 x 30000 pixels, and no pixels.
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
write("huge.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 40000, 30000, 8, 0, 0, 0, 0))
      + chunk(b"IEND", b""))

# Matrix files.
write("empty.fm", "")
write("commas.fm", "0, 0, 0\n0, 0, -1\n0, 1, 0\n")
write("two.fm", "0 0 0\n0 0 -1\n")
write("gap.fm", "0 0 0\n\n0 0 -1\n0 1 0\n")
write("nan.fm", "nan 0 0\n0 0 -1\n0 1 0\n")
write("inf.fm", "1e39 0 0\n0 0 -1\n0 1 0\n")
write("identity.fm", "1 0 0\n0 1 0\n0 0 1\n")
write("zeros.fm", "0 0 0\n0 0 0\n0 0 0\n")
write("binary.fm", bytes(rng.randrange(256) for _ in range(4096)))
write("six.txt", "0 0 0\n0 0 -1\n")
write("longline.fm", "1" * (2 << 20))
junk = "junk words, no numbers here\n"
write("big.txt", junk * ((17 << 20) // len(junk) + 1))
np.savetxt("savetxt.txt", F, header="fundamental matrix, x2^T F x1 = 0")
np.savetxt("f.csv", F, delimiter=",")
write("f.m", "F = [0 0 0; 0 0 -1; 0 1 0];\n")
write("repr.txt", repr(F) + "\n")
np.save("f.npy", F)
np.save("f34.npy", np.zeros((3, 4)))
def storage(name, **nodes):
    fs = cv2.FileStorage(name, cv2.FILE_STORAGE_WRITE)
    for key, value in nodes.items():
        fs.write(key, value)
    fs.release()
K = np.array([[180.0, 0, 100], [0, 180, 75], [0, 0, 1]])
storage("f.yml", F=F)
storage("stereo.yml", K1=K, D1=np.zeros((1, 5)), K2=K, D2=np.zeros((1, 5)), R=np.eye(3),
        T=np.array([[-1.0], [0.0], [0.0]]))
storage("f.xml", F=F)
storage("f.json", F=F)
storage("intrinsics.yml", K1=K, D1=np.zeros((1, 5)))
os.makedirs("sparse", exist_ok=True)
write("sparse/cameras.txt", "# Camera list\n1 PINHOLE 200 150 180 180 100.5 75.5\n")
write("sparse/images.txt", "# Image list\n1 1 0 0 0 0 0 0 1 a.pgm\n\n1 1 0 0 0 -1 0 0 1 b.pgm\n\n")
os.makedirs("others", exist_ok=True)
write("others/cameras.txt", "# Camera list\n1 PINHOLE 200 150 180 180 100.5 75.5\n")
write("others/images.txt", "# Image list\n1 1 0 0 0 0 0 0 1 left.jpg\n\n1 1 0 0 0 -1 0 0 1 right.jpg\n\n")

# Matches.
write("matches.txt", "# x1 y1 x2 y2\n10 20 15 20\n100 75 90 75\n150 30 120 30.5\n")

# Configuration files, each in a directory of its own with the pair.
def cfg(d, text):
    for n in ("a.pgm", "b.pgm", "f.fm"):
        write(d + "/" + n, open(n, "rb").read())
    write(d + "/zembrok.cfg", text)
cfg("cfg-empty-line", "a.pgm f.fm b.pgm\n\n")
cfg("cfg-comment-last", "a.pgm f.fm b.pgm\n// the names are above\n")
cfg("cfg-two", "a.pgm f.fm\n")
noise_line = bytes(c for c in (rng.randrange(256) for _ in range(120)) if c not in b"\n/")
cfg("cfg-random", noise_line[:20] + b"\x1b]0;owned\x07 " + noise_line[20:60] + b"\x1b[2J "
    + noise_line[60:] + b"\n")
cfg("cfg-escapes", b"a\x1b]0;owned\x07.pgm f\x1b[31m.fm b\xff\xfe\xc3\xa9.pgm\n")
cfg("cfg-longline", b"a.pgm f.fm b.pgm " + b"x" * (2 << 20) + b"\n")
os.makedirs("empty-dir", exist_ok=True)
os.makedirs("cfg-zero", exist_ok=True)
os.symlink("/dev/zero", "cfg-zero/zembrok.cfg")
EOF
mkfifo stream.fm
convert a.png gif:a.gif
convert a.png PNG8:palette.png
convert rgb.png -colorspace CMYK cmyk.jpg
printf '%s\n' "$long250" >"$work/abbreviation-n"
printf '%s\n' "$long5000" >"$work/abbreviation-q"

# ---- One run --------------------------------------------------------------------------------

# The output cell: the lines without the trace lines, long names abbreviated as in the
# Arguments column, the temporary directory as /tmp/…, bytes that would drive a terminal shown
# as <raw 0xNN>, each line a code span.
# With a second word "titles" the file holds "id title" lines, and the titles are shown.
cell() {
    "$python" - "$1" "$work" "${2:-}" <<'EOF'
import re, sys
data = open(sys.argv[1], "rb").read()
if sys.argv[3] == "titles":
    data = b"\n".join(l.split(b" ", 1)[-1] for l in data.split(b"\n"))
n = open(sys.argv[2] + "/abbreviation-n", "rb").read().strip()
q = open(sys.argv[2] + "/abbreviation-q", "rb").read().strip()
data = data.replace(q, "q…q".encode()).replace(n, "n…n".encode())
data = data.replace(sys.argv[2].encode(), "/tmp/…".encode())
lines = [l for l in data.split(b"\n") if l and not re.match(rb"u2,v2=|zembrok_help_(red|grn|blu)_len=", l)]
def show(line):
    text = line.decode("utf-8", "surrogateescape")
    out = []
    for ch in text:
        o = ord(ch)
        if o < 32 or o == 127 or 0xDC80 <= o <= 0xDCFF or 0x80 <= o <= 0x9F:
            out.append("<raw 0x%02X>" % (o - 0xDC00 if o >= 0xDC00 else o))
        else:
            out.append(ch)
    text = "".join(out)
    if len(text) > 400:
        text = text[:400] + "… (%d characters)" % len(text)
    fence = "``" if "`" in text else "`"
    pad = " " if fence == "``" else ""
    return fence + pad + text.replace("|", "\\|") + pad + fence
if not lines:
    print("(nothing)")
elif len(lines) > 8:
    print(show(lines[0]) + " … (%d lines in all)" % len(lines))
else:
    print(" / ".join(show(l) for l in lines))
EOF
}

# Windows of a process: "id name" lines.
windows_of() {
    local id
    for id in $(DISPLAY=$display xdotool search --pid "$1" 2>/dev/null); do
        echo "$id $(DISPLAY=$display xdotool getwindowname "$id" 2>/dev/null)"
    done
}

# Waits up to $2 seconds for process $1 to end; sets status ("" while it runs) and ended_ms.
wait_end() {
    local pid=$1 start now
    start=$(date +%s%N)
    status=""
    while :; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ]; then
            wait "$pid"
            status=$?
            break
        fi
        now=$(date +%s%N)
        (((now - start) / 1000000 > $2 * 1000)) && break
        sleep 0.02
    done
    ended_ms=$((($(date +%s%N) - start) / 1000000))
}

status_text() {
    if [ "$1" -gt 128 ]; then echo "signal $(($1 - 128)) ($(kill -l "$1"))"; else echo "$1"; fi
}

# row INPUT ARGUMENTS [options] -- WORDS...
#   --in DIR           run in files/DIR (default files/)
#   --env NAME=VALUE   set (an empty value removes the variable)
#   --mode MODE        normal (default), closed-stdout, closed-all, head-pipe, and with a
#                      server of the row's own kill-server, close-window, kill-client
#   --screen WxHxD     a private Xvfb with this screen for this row
#   --writer COMMAND   a shell command started first (a FIFO's writer), killed afterwards
#   --titles           say what the window titles are
row() {
    local input=$1 arguments=$2 dir=$files mode=normal screen="" writer="" titles=false
    [[ -n "$only" && ! "$input" =~ $only ]] && return
    local -a env=(SDL_VIDEODRIVER=x11 WAYLAND_DISPLAY=)
    shift 2
    while [ "$1" != -- ]; do
        case $1 in
            --in) dir=$files/$2 ;;
            --env) env+=("$2") ;;
            --mode) mode=$2 ;;
            --screen) screen=$2 ;;
            --writer) writer=$2 ;;
            --titles) titles=true; shift; continue ;;
        esac
        shift 2
    done
    shift
    local own_server=false
    case $mode in kill-server | close-window | kill-client) own_server=true ;; esac
    [ -n "$screen" ] && own_server=true
    if $own_server; then
        shared_xpid=$xpid shared_display=$display
        start_xvfb "${screen:-1600x1000x24}"
    fi
    # The display first, so that --env can take it away; a later setting wins.
    env=(DISPLAY="$display" "${env[@]}")
    local -A value=()
    local -a names=() set=() unset=()
    for e in "${env[@]}"; do
        [ -z "${value[${e%%=*}]+x}" ] && names+=("${e%%=*}")
        value[${e%%=*}]=${e#*=}
    done
    for name in "${names[@]}"; do
        if [ -z "${value[$name]}" ]; then unset+=(-u "$name"); else set+=("$name=${value[$name]}"); fi
    done
    local case_dir=$work/run-$((++row_number))
    mkdir -p "$case_dir"
    local out=$case_dir/out err=$case_dir/err writer_pid="" head_pid=""
    : >"$out"
    if [ -n "$writer" ]; then
        (cd "$dir" && exec bash -c "$writer") 2>/dev/null &
        writer_pid=$!
        helpers+=("$writer_pid")
    fi
    local -a command=(env "${unset[@]}" "${set[@]}"
        "LSAN_OPTIONS=print_suppressions=0" "$binary" "$@")
    case $mode in
        closed-stdout) (cd "$dir" && exec "${command[@]}" >&- 2>"$err") & ;;
        closed-all) (cd "$dir" && exec "${command[@]}" <&- >&- 2>&-) & ;;
        head-pipe)
            mkfifo "$case_dir/pipe"
            head -c1 <"$case_dir/pipe" >"$out" &
            head_pid=$!
            (cd "$dir" && exec "${command[@]}" >"$case_dir/pipe" 2>"$err") &
            ;;
        *) (cd "$dir" && exec "${command[@]}" >"$out" 2>"$err") & ;;
    esac
    local pid=$! happened="" peak=0 found="" start now
    start=$(date +%s%N)
    status=""
    while :; do
        local hwm
        hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null)
        [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
        wait_end "$pid" 0
        [ -n "$status" ] && { happened="ends"; break; }
        found=$(windows_of "$pid")
        if grep -aq ' Help$' <<<"$found"; then
            happened=help
            break
        fi
        if [ "$(grep -ac ' image <' <<<"$found")" -ge 2 ]; then
            happened=viewer
            break
        fi
        now=$(date +%s%N)
        if (((now - start) / 1000000 > timeout * 1000)); then
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            happened="no window and no end within $timeout s; killed"
            status=killed
            break
        fi
        sleep 0.05
    done
    if [ "$happened" = help ] || [ "$happened" = viewer ]; then
        local first what
        first=$(grep -a -m1 "$([ "$happened" = help ] && echo ' Help$' || echo ' image <')" <<<"$found" | cut -d' ' -f1)
        what=$([ "$happened" = help ] && echo "help picture" || echo "viewer opens")
        if $titles; then
            grep -a ' image <' <<<"$found" >"$case_dir/titles"
            what="$what, titled $(cell "$case_dir/titles" titles)"
        fi
        sleep 0.5 # into its wait for events
        wait_end "$pid" 0
        [ -n "$status" ] && happened="ends" # a window that went at once (refused)
    fi
    if [ "$happened" = help ] || [ "$happened" = viewer ]; then
        hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null)
        [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
        case $mode in
            kill-server)
                kill -KILL "$xpid"
                wait "$xpid" 2>/dev/null
                xpid=""
                happened="$what; the X server is killed"
                ;;
            close-window)
                DISPLAY=$display xdotool windowclose "$first" 2>/dev/null
                happened="$what; its window destroyed with \`xdotool windowclose\`"
                ;;
            kill-client)
                DISPLAY=$display xdotool windowkill "$first" 2>/dev/null
                happened="$what; its connection closed by the server with \`xdotool windowkill\`"
                ;;
            *)
                if [[ "$mode" = closed-* && "$happened" = viewer ]]; then
                    # A late message: a point in image 1, its partner in image 2 (the pair line).
                    local second streams=() fd
                    second=$(grep -a ' image <' <<<"$found" | sed -n 2p | cut -d' ' -f1)
                    DISPLAY=$display xdotool mousemove --window "$first" 60 40 click 1 2>/dev/null
                    sleep 0.3
                    DISPLAY=$display xdotool mousemove --window "$second" 70 40 click 3 2>/dev/null
                    sleep 0.3
                    for fd in 0 1 2; do
                        [ "$mode" = closed-stdout ] && [ "$fd" != 1 ] && continue
                        streams+=("$fd on $(readlink "/proc/$pid/fd/$fd" 2>/dev/null || echo '(closed)')")
                    done
                    local joined
                    joined=$(IFS=,; echo "${streams[*]}")
                    what="$what with descriptor ${joined//,/, }; a click in image 1, a right click in image 2 (a pair line)"
                fi
                if [ "$happened" = help ]; then
                    DISPLAY=$display xdotool key --window "$first" space 2>/dev/null
                    happened="$what; a key pressed"
                else
                    DISPLAY=$display xdotool key --window "$first" Escape 2>/dev/null
                    happened="$what; ESC pressed"
                fi
                ;;
        esac
        wait_end "$pid" 5
        if [ -z "$status" ]; then
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            happened="$happened; still running 5 s later, killed"
            status=killed
        elif [ "$own_server" = true ] && [ -z "$screen" ]; then
            if [ "$ended_ms" -lt 1000 ]; then happened="$happened; ends within 1 s"; else
                happened="$happened; ends $((ended_ms / 1000)) s later"; fi
        fi
    fi
    # xdotool sends the press to a window with the focus through XTEST, the release to a window
    # that has gone away through the window: without this the server keeps the key down, and
    # the next window takes it for a press as it gets the focus.
    [ -n "$xpid" ] && DISPLAY=$display xdotool keyup Escape space 2>/dev/null
    [ -n "$head_pid" ] && wait "$head_pid" 2>/dev/null
    if [ -n "$writer_pid" ]; then
        kill "$writer_pid" 2>/dev/null
        wait "$writer_pid" 2>/dev/null
    fi
    if $own_server; then
        stop_xvfb
        xpid=$shared_xpid display=$shared_display
    fi
    [ "$status" = killed ] || status=$(status_text "$status")
    printf '| %s | %s | %s | %s | %s |\n' "$input" "$arguments" "$(cell "$out")" "$happened" "$status"
    if [ -s "$err" ]; then
        printf 'bad-inputs: %s: standard error (%d lines), peak resident size %d MiB:\n' \
            "$input" "$(wc -l <"$err")" $((peak / 1024)) >&2
        { head -n 6 "$err"; tail -n +7 "$err" | grep -a 'SUMMARY'; } | cut -c1-300 | sed 's/^/    /' >&2
    elif [ "$peak" -gt $((200 * 1024)) ]; then
        printf 'bad-inputs: %s: peak resident size %d MiB\n' "$input" $((peak / 1024)) >&2
    fi
}
row_number=0

# ---- The rows -------------------------------------------------------------------------------

start_xvfb
echo "| Input | Arguments | Standard output | What happens | Exit status |"
echo "|---|---|---|---|---|"

# Missing files and binary PGM headers.
row "image 1 missing" '`nothere.pgm f.fm b.pgm`' -- nothere.pgm f.fm b.pgm
row "image 2 missing" '`a.pgm f.fm nothere.pgm`' -- a.pgm f.fm nothere.pgm
row "matrix file missing" '`a.pgm nothere.fm b.pgm`' -- a.pgm nothere.fm b.pgm
row "image 1 is a text file" '`notpgm.txt f.fm b.pgm`' -- notpgm.txt f.fm b.pgm
row "image 1 is an empty file" '`empty.pgm f.fm b.pgm`' -- empty.pgm f.fm b.pgm
row "plain PGM (P2)" '`plain.pgm f.fm b.pgm`' -- plain.pgm f.fm b.pgm
row "P5 with CR LF line ends" '`crlf.pgm f.fm b.pgm`' -- crlf.pgm f.fm b.pgm
row "P5 header on one line" '`space.pgm f.fm b.pgm`' -- space.pgm f.fm b.pgm
row "file ends after the magic" '`magic.pgm f.fm b.pgm`' -- magic.pgm f.fm b.pgm
row "only comment lines after the magic" '`comments.pgm f.fm b.pgm`' -- comments.pgm f.fm b.pgm
row "size line without numbers" '`nosize.pgm f.fm b.pgm`' -- nosize.pgm f.fm b.pgm
row "width and height on two lines" '`twolines.pgm f.fm b.pgm`' -- twolines.pgm f.fm b.pgm
row "comment between size and maximum" '`commentmax.pgm f.fm b.pgm`' -- commentmax.pgm f.fm b.pgm
row "maximum -1" '`maxminus.pgm f.fm b.pgm`' -- maxminus.pgm f.fm b.pgm
row "maximum 0" '`maxzero.pgm f.fm b.pgm`' -- maxzero.pgm f.fm b.pgm
row "negative width" '`negative.pgm f.fm b.pgm`' -- negative.pgm f.fm b.pgm
row "width beyond any integer" '`overflow.pgm f.fm b.pgm`' -- overflow.pgm f.fm b.pgm
row "200 x 150 PGM with 1000 pixel bytes" '`short.pgm f.fm b.pgm`' -- short.pgm f.fm b.pgm
row "16-bit PGM (maximum 65535)" '`deep.pgm f.fm b.pgm`' -- deep.pgm f.fm b.pgm
row "maximum 70000" '`over.pgm f.fm b.pgm`' -- over.pgm f.fm b.pgm
row "0 x 10 picture" '`zero.pgm f.fm b.pgm`' -- zero.pgm f.fm b.pgm
row "1 x 1 picture" '`tiny.pgm f.fm b.pgm`' -- tiny.pgm f.fm b.pgm
row "40000 x 40000 header, 2 pixel bytes" '`wide.pgm f.fm b.pgm`' -- wide.pgm f.fm b.pgm
row "32767 x 32767 header, 2 pixel bytes" '`big.pgm f.fm b.pgm`' -- big.pgm f.fm b.pgm
row "image 1 is a directory" '`adir f.fm b.pgm`' -- adir f.fm b.pgm
row "endless PGM header: \`/dev/zero\` after the magic" "\`<(printf 'P5\\n'; cat /dev/zero) f.fm b.pgm\`" \
    -- <(printf 'P5\n'; cat /dev/zero) f.fm b.pgm
row "PGM header line of 2 MiB" '`longline.pgm f.fm b.pgm`' -- longline.pgm f.fm b.pgm

# Image files that open, and image files that do not.
row "PNG, 8-bit grey" '`a.png f.fm b.pgm`' -- a.png f.fm b.pgm
row "PNG, RGB" '`rgb.png f.fm b.pgm`' -- rgb.png f.fm b.pgm
row "PNG, 16-bit grey" '`deep.png f.fm b.pgm`' -- deep.png f.fm b.pgm
row "PNG, palette" '`palette.png f.fm b.pgm`' -- palette.png f.fm b.pgm
row "JPEG, baseline" '`a.jpg f.fm b.pgm`' -- a.jpg f.fm b.pgm
row "JPEG, progressive" '`progressive.jpg f.fm b.pgm`' -- progressive.jpg f.fm b.pgm
row "TIFF" '`a.tif f.fm b.pgm`' -- a.tif f.fm b.pgm
row "BMP" '`a.bmp f.fm b.pgm`' -- a.bmp f.fm b.pgm
row "WebP (lossless)" '`a.webp f.fm b.pgm`' -- a.webp f.fm b.pgm
row "GIF" '`a.gif f.fm b.pgm`' -- a.gif f.fm b.pgm
row "PPM, plain (P3)" '`plain.ppm f.fm b.pgm`' -- plain.ppm f.fm b.pgm
row "PPM, binary (P6)" '`a.ppm f.fm b.pgm`' -- a.ppm f.fm b.pgm
row "PNG cut off after half its bytes" '`truncated.png f.fm b.pgm`' -- truncated.png f.fm b.pgm
row "CMYK JPEG" '`cmyk.jpg f.fm b.pgm`' -- cmyk.jpg f.fm b.pgm
row "JPEG with EXIF orientation 6" '`rotated.jpg f.fm b.pgm`' -- rotated.jpg f.fm b.pgm
row "PNG header promising 40000 x 30000 pixels" '`huge.png f.fm b.pgm`' -- huge.png f.fm b.pgm
row "40000 x 1 PNG" '`wide.png f.fm b.pgm`' -- wide.png f.fm b.pgm

# Matrix files.
row "empty matrix file" '`a.pgm empty.fm b.pgm`' -- a.pgm empty.fm b.pgm
row "matrix with commas" '`a.pgm commas.fm b.pgm`' -- a.pgm commas.fm b.pgm
row "matrix with two rows" '`a.pgm two.fm b.pgm`' -- a.pgm two.fm b.pgm
row "empty line between matrix rows" '`a.pgm gap.fm b.pgm`' -- a.pgm gap.fm b.pgm
row "nan in the matrix" '`a.pgm nan.fm b.pgm`' -- a.pgm nan.fm b.pgm
row "1e39 (beyond single precision) in the matrix" '`a.pgm inf.fm b.pgm`' -- a.pgm inf.fm b.pgm
row "identity matrix" '`a.pgm identity.fm b.pgm`' -- a.pgm identity.fm b.pgm
row "all-zero matrix" '`a.pgm zeros.fm b.pgm`' -- a.pgm zeros.fm b.pgm
row "random bytes as matrix file" '`a.pgm binary.fm b.pgm`' -- a.pgm binary.fm b.pgm
row "\`np.savetxt\` with a header" '`a.pgm savetxt.txt b.pgm`' -- a.pgm savetxt.txt b.pgm
row "CSV (\`np.savetxt\`, comma)" '`a.pgm f.csv b.pgm`' -- a.pgm f.csv b.pgm
row "MATLAB \`F = [...; ...; ...];\`" '`a.pgm f.m b.pgm`' -- a.pgm f.m b.pgm
row "numpy \`repr\`" '`a.pgm repr.txt b.pgm`' -- a.pgm repr.txt b.pgm
row "numpy \`.npy\`, 3 x 3 float64" '`a.pgm f.npy b.pgm`' -- a.pgm f.npy b.pgm
row "OpenCV YAML with \`F\`" '`a.pgm f.yml b.pgm`' -- a.pgm f.yml b.pgm
row "OpenCV YAML with \`K1\`, \`D1\`, \`K2\`, \`D2\`, \`R\`, \`T\`" '`a.pgm stereo.yml b.pgm`' -- a.pgm stereo.yml b.pgm
row "OpenCV XML with \`F\`" '`a.pgm f.xml b.pgm`' -- a.pgm f.xml b.pgm
row "OpenCV JSON with \`F\`" '`a.pgm f.json b.pgm`' -- a.pgm f.json b.pgm
row "COLMAP text model naming a.pgm and b.pgm" '`a.pgm sparse b.pgm`' -- a.pgm sparse b.pgm
row "numpy \`.npy\`, 3 x 4" '`a.pgm f34.npy b.pgm`' -- a.pgm f34.npy b.pgm
row "OpenCV YAML without \`F\` (only \`K1\`, \`D1\`)" '`a.pgm intrinsics.yml b.pgm`' -- a.pgm intrinsics.yml b.pgm
row "COLMAP text model without the image names" '`a.pgm others b.pgm`' -- a.pgm others b.pgm
row "six numbers" '`a.pgm six.txt b.pgm`' -- a.pgm six.txt b.pgm
row "17 MiB of words as matrix file" '`a.pgm big.txt b.pgm`' -- a.pgm big.txt b.pgm
row "\`/dev/zero\` as matrix file" '`a.pgm /dev/zero b.pgm`' -- a.pgm /dev/zero b.pgm
row "one line of 2 MiB as matrix file" '`a.pgm longline.fm b.pgm`' -- a.pgm longline.fm b.pgm
row "a FIFO that streams \`yes\` forever as matrix file" '`a.pgm stream.fm b.pgm`' \
    --writer 'exec yes "no numbers here" >stream.fm' -- a.pgm stream.fm b.pgm
row "matrix is a directory (no COLMAP model)" '`a.pgm adir b.pgm`' -- a.pgm adir b.pgm

# zembrok.cfg and the number of words.
row "zembrok.cfg ending with an empty line" '(none)' --in cfg-empty-line --
row "zembrok.cfg whose last line is a comment" '(none)' --in cfg-comment-last --
row "zembrok.cfg naming two files" '(none)' --in cfg-two --
row "no arguments, no zembrok.cfg" '(none)' --in empty-dir --
row "six words" '`a.pgm f.fm b.pgm x y z`' -- a.pgm f.fm b.pgm x y z
row "zembrok.cfg of random bytes with escape sequences in its names" '(none)' --in cfg-random --
row "zembrok.cfg naming \`a ESC ]0;owned BEL .pgm\`, \`f ESC [31m .fm\`, \`b 0xFF 0xFE é .pgm\`" '(none)' \
    --in cfg-escapes --
row "zembrok.cfg whose line is 2 MiB long" '(none)' --in cfg-longline --
row "zembrok.cfg a symbolic link to \`/dev/zero\`" '(none)' --in cfg-zero --
row "directory of one word with zembrok.cfg" '`cfg-comment-last/`' -- cfg-comment-last/

# Names.
row "250-character image name (window title)" '`n…n.pgm f.fm b.pgm`' --titles -- "$long250.pgm" f.fm b.pgm
row "5000-character image name" '`q…q.pgm f.fm b.pgm`' -- "$long5000.pgm" f.fm b.pgm
row "image name with a blank" "\`'a b.pgm' f.fm b.pgm\`" -- "a b.pgm" f.fm b.pgm
row "names in a folder with a blank" "\`'my pair/a.pgm' 'my pair/f.fm' 'my pair/b.pgm'\`" \
    -- "my pair/a.pgm" "my pair/f.fm" "my pair/b.pgm"
row "escape sequence in an image name on the command line" "\`\$'a\\e]0;owned\\a.pgm' f.fm b.pgm\`" \
    -- $'a\e]0;owned\a.pgm' f.fm b.pgm
row "the same, the file there (window title)" "\`\$'c\\e]0;owned\\a.pgm' f.fm b.pgm\`" --titles \
    -- $'c\e]0;owned\a.pgm' f.fm b.pgm
row "image name that is not UTF-8, the file there (window title)" "\`\$'d\\xff.pgm' f.fm b.pgm\`" --titles \
    -- $'d\xff.pgm' f.fm b.pgm
row "all names in a folder" '`demo/left.pgm demo/f.fm demo/right.pgm`' --in rel -- demo/left.pgm demo/f.fm demo/right.pgm
row "folder only on image 1" '`demo/left.pgm f.fm right.pgm`' --in rel -- demo/left.pgm f.fm right.pgm
row "names up and over, from \`run/\`" '`../x/a.pgm ../x/f.fm ../x/b.pgm`' --in rel/run -- ../x/a.pgm ../x/f.fm ../x/b.pgm

# Options.
row "\`--help\`, no display" '`--help`' --env DISPLAY= -- --help
row "\`--version\`" '`--version`' -- --version
row "unknown option" '`--colour a.pgm f.fm b.pgm`' -- --colour a.pgm f.fm b.pgm
row "\`--origin 2\`" '`--origin 2 a.pgm f.fm b.pgm`' -- --origin 2 a.pgm f.fm b.pgm
row "\`--origin\` without its value" '`a.pgm f.fm b.pgm --origin`' -- a.pgm f.fm b.pgm --origin
row "\`--transpose\` with an option value" '`--transpose=yes a.pgm f.fm b.pgm`' -- --transpose=yes a.pgm f.fm b.pgm
row "\`--transpose --origin 1\`" '`--transpose --origin 1 a.pgm f.fm b.pgm`' --titles -- --transpose --origin 1 a.pgm f.fm b.pgm
row "\`--matches\` file" '`--matches matches.txt a.pgm f.fm b.pgm`' -- --matches matches.txt a.pgm f.fm b.pgm
row "\`--matches\` file missing" '`--matches nothere.txt a.pgm f.fm b.pgm`' -- --matches nothere.txt a.pgm f.fm b.pgm
row "a name beginning with \`--\`, after \`--\`" '`-- --a.pgm f.fm b.pgm`' -- -- --a.pgm f.fm b.pgm

# The environment.
row "standard output closed, a late message" '`a.pgm f.fm b.pgm >&-`' --mode closed-stdout -- a.pgm f.fm b.pgm
row "all three standard streams closed, a late message" '`a.pgm f.fm b.pgm <&- >&- 2>&-`' --mode closed-all \
    -- a.pgm f.fm b.pgm
row "standard output a pipe closed after its first byte" '`a.pgm identity.fm b.pgm \| head -c1`' \
    --mode head-pipe -- a.pgm identity.fm b.pgm
row "X server killed under the viewer" '`a.pgm f.fm b.pgm`' --mode kill-server -- a.pgm f.fm b.pgm
row "X server killed under the help screen" '(none)' --in empty-dir --mode kill-server --
row "image window destroyed by another client" '`a.pgm f.fm b.pgm`' --mode close-window -- a.pgm f.fm b.pgm
row "help window destroyed by another client" '(none)' --in empty-dir --mode close-window --
row "the viewer's connection closed by another client" '`a.pgm f.fm b.pgm`' --mode kill-client -- a.pgm f.fm b.pgm
row "8-bit screen (\`Xvfb -screen 0 800x600x8\`)" '`a.pgm f.fm b.pgm`' --screen 800x600x8 -- a.pgm f.fm b.pgm
row "8-bit screen, help screen" '(none)' --in empty-dir --screen 800x600x8 --
row "no display (\`DISPLAY\` unset, \`SDL_VIDEODRIVER=x11\`)" '`a.pgm f.fm b.pgm`' --env DISPLAY= -- a.pgm f.fm b.pgm
row "no display (\`DISPLAY\` and \`SDL_VIDEODRIVER\` unset)" '`a.pgm f.fm b.pgm`' \
    --env DISPLAY= --env SDL_VIDEODRIVER= -- a.pgm f.fm b.pgm
row "no display, help screen" '(none)' --in empty-dir --env DISPLAY= --
