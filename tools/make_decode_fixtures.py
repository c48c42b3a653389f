#!/usr/bin/python3
"""Writes the image fixtures of tests/decode_test.cpp into tests/data/decode/: small files of
each format and layout, and beside each one NAME.pgm, the grey pixels that
cv2.imread(NAME, cv2.IMREAD_GRAYSCALE) returned for it (binary PGM, maximum 255). A file that
imread refuses gets no .pgm; the test states what zembrok makes of it.

Run with Debian's python3 (python3-opencv, numpy, ImageMagick's convert and libtiff's tools
are needed):  /usr/bin/python3 tools/make_decode_fixtures.py
(with the argument "orientation": only the JPEGs with an EXIF orientation, orientationN.jpg;
with "exif": only the EXIF layouts exif_*.jpg and exif_*.png and their exif_orientations.txt).

The files are committed, so the tests run without any of these.
"""
import os
import struct
import subprocess
import sys
import zlib

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "data", "decode")
W, H = 37, 29  # odd sizes: partial chroma blocks, strips and tiles


def picture():
    """A colour picture with smooth ramps, edges and noise (RGB, uint8), and an alpha plane."""
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:H, 0:W]
    r = (x * 7 + y * 3) % 256
    g = (128 + 100 * np.sin(x / 5.0) * np.cos(y / 4.0)).astype(int)
    b = np.where((x // 6 + y // 5) % 2 == 0, 230, 20) + rng.integers(-15, 16, (H, W))
    rgb = np.clip(np.dstack([r, g, b]), 0, 255).astype(np.uint8)
    alpha = ((x * 255) // (W - 1)).astype(np.uint8)
    return rgb, alpha


def path(name):
    return os.path.join(OUT, name)


def run(*args):
    subprocess.run(list(args), check=True)


def png_chunk(kind, data, crc_flip=0):
    """A chunk; crc_flip != 0 spoils its CRC by those bits."""
    body = kind + data
    crc = (zlib.crc32(body) & 0xFFFFFFFF) ^ crc_flip
    return struct.pack(">I", len(data)) + body + struct.pack(">I", crc)


def write_png(name, samples, depth, colour_type, extra=b""):
    """samples: H x W x C integers; packs rows for the bit depth (no interlace)."""
    h, w, c = samples.shape
    raw = b""
    for row in samples:
        flat = row.reshape(-1).astype(np.uint32)
        if depth == 16:
            line = b"".join(struct.pack(">H", int(v)) for v in flat)
        elif depth == 8:
            line = bytes(int(v) for v in flat)
        else:
            per = 8 // depth
            line = bytearray((len(flat) + per - 1) // per)
            for i, v in enumerate(flat):
                line[i // per] |= int(v) << (8 - depth * (i % per + 1))
            line = bytes(line)
        raw += b"\0" + line
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))
    with open(path(name), "wb") as f:
        f.write(data)


def write_tiff(name, samples, sample_format, rows_per_strip):
    """An uncompressed little-endian TIFF in strips of the samples' own type (H x W x C)."""
    h, w, c = samples.shape
    bits = samples.dtype.itemsize * 8
    data = samples.astype(samples.dtype.newbyteorder("<")).tobytes()
    row = w * c * samples.dtype.itemsize
    strips = [data[y * row:min(h, y + rows_per_strip) * row] for y in range(0, h, rows_per_strip)]
    entries = []  # tag, type, values
    entries.append((256, 4, [w]))
    entries.append((257, 4, [h]))
    entries.append((258, 3, [bits] * c))
    entries.append((259, 3, [1]))
    entries.append((262, 3, [2 if c == 3 else 1]))
    entries.append((273, 4, [0] * len(strips)))
    entries.append((277, 3, [c]))
    entries.append((278, 4, [rows_per_strip]))
    entries.append((279, 4, [len(s) for s in strips]))
    entries.append((284, 3, [1]))
    entries.append((339, 3, [sample_format] * c))
    outside_at = 8 + 2 + 12 * len(entries) + 4
    outside = b""
    pixel_at = None
    directory = struct.pack("<H", len(entries))
    fields = {}
    for tag, kind, values in entries:
        payload = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        directory += struct.pack("<HHI", tag, kind, len(values))
        if len(payload) <= 4:
            fields[tag] = ("inline", len(directory))
            directory += payload.ljust(4, b"\0")
        else:
            fields[tag] = ("outside", outside_at + len(outside))
            directory += struct.pack("<I", outside_at + len(outside))
            outside += payload
    directory += struct.pack("<I", 0)
    pixel_at = outside_at + len(outside)
    offsets, at = [], pixel_at
    for s in strips:
        offsets.append(at)
        at += len(s)
    offsets_bytes = b"".join(struct.pack("<I", o) for o in offsets)
    where, place = fields[273]
    if where == "inline":
        directory = directory[:place] + offsets_bytes + directory[place + 4:]
    else:
        start = place - outside_at
        outside = outside[:start] + offsets_bytes + outside[start + len(offsets_bytes):]
    with open(path(name), "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + directory + outside + b"".join(strips))


def write_pnm(name, header, payload):
    with open(path(name), "wb") as f:
        f.write(header.encode() + payload)


def exif_app1(orientation):
    """An APP1 segment "Exif\\0\\0" whose IFD0 holds only the orientation (tag 0x0112)."""
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0)
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def orientation_fixtures():
    """orientationN.jpg, N = 2..8: one JPEG with an EXIF orientation each (imread turns it)."""
    rgb, _ = picture()
    ok, jpeg = cv2.imencode(".jpg", cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR),
                            [cv2.IMWRITE_JPEG_QUALITY, 90])
    assert ok
    jpeg = jpeg.tobytes()
    names = []
    for n in range(2, 9):
        name = "orientation%d.jpg" % n
        with open(path(name), "wb") as f:
            f.write(jpeg[:2] + exif_app1(n) + jpeg[2:])
        names.append(name)
    return names


# EXIF blocks written byte by byte, in layouts readers disagree on. Each is a TIFF structure:
# byte order, 42, the offset of IFD0 (8), its entry count, 12-byte entries, the next offset.
ORIENTATION_TAG = 0x0112


def exif_entry(order, tag, kind, count, value):
    """One IFD entry; value is the four bytes of its value field."""
    return struct.pack(order + "HHI", tag, kind, count) + value


def exif_tiff(order, entries, count=None, magic=42, after=b""):
    mark = b"II" if order == "<" else b"MM"
    n = len(entries) if count is None else count
    return (mark + struct.pack(order + "HI", magic, 8) + struct.pack(order + "H", n) +
            b"".join(entries) + struct.pack(order + "I", 0) + after)


def exif_short(order, value, count=1, kind=3):
    return exif_entry(order, ORIENTATION_TAG, kind, count, struct.pack(order + "HH", value, 0))


def app1(payload):
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def exif_layouts():
    """name -> (what it shows, the segments or chunks it holds)."""
    le, be = "<", ">"
    six = exif_tiff(le, [exif_short(le, 6)])
    bigtiff = (b"II+\0" + struct.pack("<HHQ", 8, 0, 16) + struct.pack("<Q", 1) +
               struct.pack("<HHQ", ORIENTATION_TAG, 3, 1) + struct.pack("<HHI", 6, 0, 0) +
               struct.pack("<Q", 0))
    make_outside = exif_entry(le, 0x010F, 2, 20, struct.pack("<I", 5000))  # Make, past the block
    xmp = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
    jpeg = {
        "exif_xmp_first.jpg": ("an XMP APP1 before the EXIF APP1 (orientation 6)",
                               [app1(xmp), app1(b"Exif\0\0" + six)]),
        "exif_unnamed.jpg": ("an APP1 of other six bytes than Exif\\0\\0 before the TIFF header",
                             [app1(b"Other\0" + six)]),
        "exif_long_be.jpg": ("orientation 6 of type LONG, big endian",
                             [app1(b"Exif\0\0" + exif_tiff(be, [exif_entry(
                                 be, ORIENTATION_TAG, 4, 1, struct.pack(">I", 6))]))]),
        "exif_long_le.jpg": ("orientation 6 of type LONG, little endian",
                             [app1(b"Exif\0\0" + exif_tiff(le, [exif_entry(
                                 le, ORIENTATION_TAG, 4, 1, struct.pack("<I", 6))]))]),
        "exif_bigtiff.jpg": ("a BigTIFF header with orientation 6",
                             [app1(b"Exif\0\0" + bigtiff)]),
        "exif_count0.jpg": ("orientation 6 with count 0",
                            [app1(b"Exif\0\0" + exif_tiff(le, [exif_short(le, 6, count=0)]))]),
        "exif_count2.jpg": ("orientations 6 and 3 in one entry of count 2",
                            [app1(b"Exif\0\0" + exif_tiff(le, [exif_entry(
                                le, ORIENTATION_TAG, 3, 2, struct.pack("<HH", 6, 3))]))]),
        "exif_undefined.jpg": ("orientation 6 of type UNDEFINED",
                               [app1(b"Exif\0\0" + exif_tiff(le, [exif_short(le, 6, 2, 7)]))]),
        "exif_entries_past_end.jpg": ("an entry count of 40 with one entry (orientation 6)",
                                      [app1(b"Exif\0\0" + exif_tiff(le, [exif_short(le, 6)],
                                                                      count=40))]),
        "exif_make_outside.jpg": ("a Make text placed past the block, then orientation 6",
                                  [app1(b"Exif\0\0" + exif_tiff(le, [make_outside,
                                                                     exif_short(le, 6)]))]),
        "exif_nine_then_three.jpg": ("an orientation entry of 9, then one of 3",
                                     [app1(b"Exif\0\0" + exif_tiff(le, [exif_short(le, 9),
                                                                        exif_short(le, 3)]))]),
    }
    three = exif_tiff(be, [exif_short(be, 3)])
    png = {
        "exif_bad_crc.png": ("an eXIf chunk (orientation 6) with a wrong CRC",
                             [png_chunk(b"eXIf", six, crc_flip=1)]),
        "exif_bad_crc_then_good.png": ("an eXIf chunk (6) with a wrong CRC, then one (3)",
                                       [png_chunk(b"eXIf", six, crc_flip=1),
                                        png_chunk(b"eXIf", three)]),
        "exif_byte_order.png": ("an eXIf chunk (6) beginning IM, then one (3)",
                                [png_chunk(b"eXIf", b"IM" + six[2:]), png_chunk(b"eXIf", three)]),
    }
    return jpeg, png


def orientation_applied(name):
    """The orientation imread applied: its grey pixels against the stored ones turned."""
    shown = cv2.imread(path(name), cv2.IMREAD_GRAYSCALE)
    stored = cv2.imread(path(name), cv2.IMREAD_GRAYSCALE | cv2.IMREAD_IGNORE_ORIENTATION)
    turned = {1: stored, 2: stored[:, ::-1], 3: stored[::-1, ::-1], 4: stored[::-1, :],
              5: stored.T, 6: stored[::-1, :].T, 7: stored[::-1, ::-1].T, 8: stored[:, ::-1].T}
    found = [o for o, t in turned.items() if t.shape == shown.shape and (t == shown).all()]
    assert len(found) == 1, (name, found)
    return found[0]


def exif_fixtures():
    """exif_*.jpg and exif_*.png, and exif_orientations.txt: the orientation imread applied to
    each (1: none), and what the file shows."""
    rgb, _ = picture()
    grey = cv2.cvtColor(rgb[:7, :11], cv2.COLOR_RGB2GRAY)
    ok, jpeg = cv2.imencode(".jpg", grey, [cv2.IMWRITE_JPEG_QUALITY, 95])
    assert ok
    jpeg = jpeg.tobytes()
    jpeg_layouts, png_layouts = exif_layouts()
    lines = ["# name, the orientation imread applies (1: none), the layout; written by "
             "tools/make_decode_fixtures.py"]
    for name, (what, segments) in jpeg_layouts.items():
        with open(path(name), "wb") as f:
            f.write(jpeg[:2] + b"".join(segments) + jpeg[2:])
        lines.append("%s %d %s" % (name, orientation_applied(name), what))
    for name, (what, chunks) in png_layouts.items():
        write_png(name, grey[:, :, None], 8, 0, b"".join(chunks))
        lines.append("%s %d %s" % (name, orientation_applied(name), what))
    with open(path("exif_orientations.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return list(jpeg_layouts) + list(png_layouts)


def write_references(names):
    refused = []
    for name in names:
        read = cv2.imread(path(name), cv2.IMREAD_GRAYSCALE)
        if read is None:
            refused.append(name)
            continue
        assert read.dtype == np.uint8 and read.ndim == 2, name
        with open(path(name) + ".pgm", "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (read.shape[1], read.shape[0]) + read.tobytes())
    return refused


def main():
    if sys.argv[1:] == ["orientation"]:
        # Only the orientation fixtures, leaving the others as they are.
        write_references(orientation_fixtures())
        return 0
    if sys.argv[1:] == ["exif"]:
        write_references(exif_fixtures())
        return 0
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(path(old))
    rgb, alpha = picture()
    grey = cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)
    bgr = cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR)
    source = path("source.ppm")
    cv2.imwrite(source, bgr)
    grey_source = path("source_grey.pgm")
    cv2.imwrite(grey_source, grey)
    rgba_source = path("source_rgba.png")
    cv2.imwrite(rgba_source, np.dstack([bgr, alpha]))

    # JPEG: grey, every chroma subsampling, progressive, restart markers, CMYK.
    run("convert", grey_source, "-quality", "90", path("grey.jpg"))
    for name, factors in [("444", "1x1"), ("422", "2x1"), ("420", "2x2"), ("411", "4x1"),
                          ("440", "1x2")]:
        run("convert", source, "-quality", "85", "-sampling-factor", factors,
            path("colour_%s.jpg" % name))
    run("convert", source, "-quality", "80", "-interlace", "JPEG", path("progressive.jpg"))
    run("convert", source, "-quality", "80", "-define", "jpeg:restart-interval=1",
        path("restart.jpg"))
    run("convert", source, "-colorspace", "CMYK", "-quality", "90", path("cmyk.jpg"))

    # PNG: every colour type and bit depth, transparency, interlacing.
    g16 = np.minimum(grey.astype(np.uint32) * 257 + (np.arange(W) % 3)[None, :], 65535)
    for depth in (1, 2, 4):
        write_png("grey%d.png" % depth, (grey[:, :, None] >> (8 - depth)), depth, 0)
    write_png("grey8.png", grey[:, :, None], 8, 0)
    write_png("grey16.png", g16[:, :, None], 16, 0)
    write_png("grey8_trns.png", grey[:, :, None], 8, 0, png_chunk(b"tRNS", b"\0\x40"))
    write_png("grey_alpha8.png", np.dstack([grey, alpha]), 8, 4)
    write_png("grey_alpha16.png", np.dstack([g16, alpha.astype(np.uint32) * 257]), 16, 4)
    write_png("rgb8.png", rgb, 8, 2)
    write_png("rgb16.png", np.minimum(rgb.astype(np.uint32) * 257 + 5, 65535), 16, 2)
    write_png("rgba8.png", np.dstack([rgb, alpha]), 8, 6)
    write_png("rgba16.png", np.dstack([rgb, alpha]).astype(np.uint32) * 257, 16, 6)
    palette = np.array([[i * 5 % 256, 255 - i, i * 13 % 256] for i in range(40)], np.uint8)
    index = ((rgb[:, :, 0].astype(int) + rgb[:, :, 2]) % 40).astype(np.uint8)
    write_png("palette8.png", index[:, :, None], 8, 3,
              png_chunk(b"PLTE", palette.tobytes()) + png_chunk(b"tRNS", bytes(range(0, 200, 10))))
    write_png("palette4.png", (index % 16)[:, :, None], 4, 3,
              png_chunk(b"PLTE", palette[:16].tobytes()))
    run("convert", source, "-interlace", "PNG", path("interlaced_rgb.png"))
    run("convert", grey_source, "-interlace", "PNG", "-define", "png:bit-depth=8",
        path("interlaced_grey.png"))

    # TIFF: strips and tiles, BigTIFF, compressions, depths, grey, colour, palette, alpha.
    run("convert", source, "-compress", "None", path("rgb8_strip.tif"))
    run("convert", source, "-compress", "LZW", "-define", "tiff:rows-per-strip=4",
        path("rgb8_lzw_strips.tif"))
    run("convert", source, "-compress", "Zip", "-define", "tiff:tile-geometry=16x16",
        path("rgb8_tiled.tif"))
    run("convert", grey_source, "-compress", "None", path("grey8.tif"))
    run("convert", grey_source, "-define", "tiff:photometric=min-is-white", "-compress", "None",
        path("grey8_miniswhite.tif"))
    run("convert", source, "-depth", "16", "-compress", "None", path("rgb16.tif"))
    run("convert", grey_source, "-depth", "16", "-evaluate", "add", "3%", "-compress", "LZW",
        path("grey16.tif"))
    run("convert", rgba_source, "-compress", "None", path("rgba8.tif"))
    run("convert", source, "-type", "Palette", "-compress", "None", path("palette.tif"))
    run("convert", grey_source, "-threshold", "50%", "-type", "Bilevel", "-compress", "Group4",
        path("bilevel.tif"))
    run("tiffcp", "-8", path("rgb8_strip.tif"), path("bigtiff_rgb8.tif"))
    run("tiffcp", "-8", "-t", "-w", "16", "-l", "16", path("grey8.tif"),
        path("bigtiff_grey8_tiled.tif"))
    run("convert", source, "-quality", "85", "-compress", "JPEG", path("jpeg_compressed.tif"))
    # Samples imread does not read as 8 bits: zembrok scales them from their minimum and maximum.
    ramp = (grey.astype(np.float32) - 100.0) / 37.5
    write_tiff("float32_grey.tif", ramp[:, :, None], 3, 8)
    write_tiff("float32_rgb.tif", rgb[:13, :19].astype(np.float32) / 255.0 - 0.25, 3, 5)
    write_tiff("float64_grey.tif", ramp[:13, :19, None].astype(np.float64) * 1e6, 3, 13)
    write_tiff("uint32_grey.tif", grey[:, :, None].astype(np.uint32) * 16777216 + 99, 1, 6)
    write_tiff("int16_grey.tif", grey[:, :, None].astype(np.int16) * 100 - 12000, 2, 6)

    # BMP, WebP, PNM.
    run("convert", source, "BMP3:" + path("rgb24.bmp"))
    run("convert", source, "-type", "Palette", "-compress", "None", "BMP3:" + path("palette8.bmp"))
    run("convert", source, "-type", "Palette", "-compress", "RLE", "BMP3:" + path("rle8.bmp"))
    run("convert", rgba_source, "BMP3:" + path("rgba32.bmp"))
    cv2.imwrite(path("lossy.webp"), bgr, [cv2.IMWRITE_WEBP_QUALITY, 80])
    cv2.imwrite(path("lossless.webp"), bgr, [cv2.IMWRITE_WEBP_QUALITY, 101])
    run("convert", rgba_source, "-quality", "80", path("alpha.webp"))
    write_pnm("rgb.ppm", "P6\n%d %d\n255\n" % (W, H), rgb.tobytes())
    write_pnm("rgb16.ppm", "P6 %d %d 65535\n" % (W, H),
              np.minimum(rgb.astype(np.uint32) * 257 + 9, 65535).astype(">u2").tobytes())
    write_pnm("grey_max15.pgm_", "P5 %d %d 15\n" % (W, H), (grey >> 4).tobytes())
    write_pnm("grey16.pgm_", "P5 %d %d 65535\n" % (W, H), g16.astype(">u2").tobytes())
    write_pnm("plain.pgm_", "P2\n# plain\n%d %d\n255\n" % (W, H),
              " ".join(str(v) for v in grey.reshape(-1)).encode() + b"\n")
    write_pnm("plain.ppm", "P3\n%d %d\n255\n" % (W, H),
              " ".join(str(v) for v in rgb.reshape(-1)).encode() + b"\n")
    bits = (grey < 128).astype(np.uint8)
    write_pnm("bits.pbm", "P4\n%d %d\n" % (W, H), np.packbits(bits, axis=1).tobytes())
    write_pnm("plain.pbm", "P1\n%d %d\n" % (W, H), " ".join(str(v) for v in bits.reshape(-1)).encode() + b"\n")

    for helper in (source, grey_source, rgba_source):
        os.remove(helper)
    orientation_fixtures()
    exif_fixtures()
    refused = write_references(sorted(n for n in os.listdir(OUT) if not n.endswith(".txt")))
    print("imread refuses:", " ".join(refused))
    total = sum(os.path.getsize(path(n)) for n in os.listdir(OUT))
    print("%d files, %d bytes" % (len(os.listdir(OUT)), total))


if __name__ == "__main__":
    sys.exit(main())
