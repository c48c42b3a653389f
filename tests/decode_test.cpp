// Grey decoding against the pixels OpenCV's imread returned in its grey mode for the files of
// tests/data/decode/ (made by tools/make_decode_fixtures.py; NAME.pgm beside each holds them),
// the samples imread does not read scaled from their range, and damaged files with the
// decoder's own reason.
#include "io/decode.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/exif.h"
#include "io/image_file.h"
#include "io/pgm.h"
#include "test_support.h"

namespace zembrok {
namespace {

using test_support::ChildResult;
using test_support::read_file;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_file;

const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/decode/";

struct Grey {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// A reference written by the fixture script: "P5\nW H\n255\n" and the bytes.
Grey reference(const std::string& name) {
    const std::string bytes = read_file(DATA + name + ".pgm");
    std::istringstream in(bytes);
    std::string magic;
    int maximum = 0;
    Grey g;
    in >> magic >> g.width >> g.height >> maximum;
    in.get();
    const size_t at = static_cast<size_t>(in.tellg());
    g.pixels.assign(bytes.begin() + long(at), bytes.end());
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(g.pixels.size(), size_t(g.width) * size_t(g.height)) << name;
    return g;
}

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

struct Fixture {
    const char* name;
    const char* format;
};

// Every layout imread and zembrok both read, each to exactly imread's pixels.
const Fixture EXACT[] = {
    {"grey.jpg", "JPEG"},
    {"colour_444.jpg", "JPEG"},
    {"colour_422.jpg", "JPEG"},
    {"colour_420.jpg", "JPEG"},
    {"colour_411.jpg", "JPEG"},
    {"colour_440.jpg", "JPEG"},
    {"progressive.jpg", "JPEG"},
    {"restart.jpg", "JPEG"},
    {"cmyk.jpg", "JPEG"},
    {"grey1.png", "PNG"},
    {"grey2.png", "PNG"},
    {"grey4.png", "PNG"},
    {"grey8.png", "PNG"},
    {"grey16.png", "PNG"},
    {"grey8_trns.png", "PNG"},
    {"grey_alpha8.png", "PNG"},
    {"grey_alpha16.png", "PNG"},
    {"rgb8.png", "PNG"},
    {"rgb16.png", "PNG"},
    {"rgba8.png", "PNG"},
    {"rgba16.png", "PNG"},
    {"palette8.png", "PNG"},
    {"palette4.png", "PNG"},
    {"interlaced_rgb.png", "PNG"},
    {"interlaced_grey.png", "PNG"},
    {"rgb8_strip.tif", "TIFF"},
    {"rgb8_lzw_strips.tif", "TIFF"},
    {"rgb8_tiled.tif", "TIFF"},
    {"grey8.tif", "TIFF"},
    {"grey8_miniswhite.tif", "TIFF"},
    {"rgb16.tif", "TIFF"},
    {"grey16.tif", "TIFF"},
    {"int16_grey.tif", "TIFF"},
    {"rgba8.tif", "TIFF"},
    {"palette.tif", "TIFF"},
    {"bilevel.tif", "TIFF"},
    {"bigtiff_rgb8.tif", "TIFF"},
    {"bigtiff_grey8_tiled.tif", "TIFF"},
    {"jpeg_compressed.tif", "TIFF"},
    {"rgb24.bmp", "BMP"},
    {"palette8.bmp", "BMP"},
    {"rgba32.bmp", "BMP"},
    {"lossy.webp", "WebP"},
    {"lossless.webp", "WebP"},
    {"alpha.webp", "WebP"},
    {"rgb.ppm", "PNM"},
    {"rgb16.ppm", "PNM"},
    {"grey16.pgm_", "PNM"},
    {"plain.pgm_", "PNM"},
    {"plain.ppm", "PNM"},
    {"bits.pbm", "PNM"},
    {"plain.pbm", "PNM"},
};

// Where zembrok keeps its own reading on purpose: binary PNM samples below a maximum of 255
// are scaled as the PGM reader scales them (imread takes them unscaled), and run-length BMP
// is decoded as its writer meant it (imread misplaces its rows).
const char* const DEPARTURES[] = {"grey_max15.pgm_", "rle8.bmp"};

// Samples imread does not read in its grey mode.
const char* const SCALED[] = {"float32_grey.tif", "float32_rgb.tif", "float64_grey.tif",
                              "uint32_grey.tif"};

TEST(DecodeGrey, EveryLayoutGivesImreadsPixels) {
    for (const Fixture& f : EXACT) {
        SCOPED_TRACE(f.name);
        const ImageResult r = load_grey_image(DATA + f.name);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        const Grey g = reference(f.name);
        EXPECT_EQ(r.format, f.format);
        EXPECT_EQ(r.width, g.width);
        EXPECT_EQ(r.height, g.height);
        EXPECT_EQ(differing(r.pixels, g.pixels), 0u);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
    }
}

// The viewer's load raises every pixel below its lowest image grey while it decodes: the same
// pixels, raised, for every format its own decoders read.
TEST(DecodeGrey, RaisedWhileDecodedGivesImreadsPixelsRaised) {
    ImageLoadOptions raising;
    raising.raise_below = 40;
    for (const Fixture& f : EXACT) {
        SCOPED_TRACE(f.name);
        const ImageResult r = load_grey_image(DATA + f.name, raising);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        std::vector<uint8_t> expected = reference(f.name).pixels;
        for (uint8_t& v : expected) v = std::max<uint8_t>(v, 40);
        const bool decoder =
            r.format == "JPEG" || r.format == "PNG" || r.format == "TIFF" || r.format == "WebP";
        EXPECT_EQ(r.raised, decoder);
        if (decoder) {
            EXPECT_EQ(differing(r.pixels, expected), 0u);
        }
    }
}

// JPEGs with EXIF orientation 2..8: imread turned them.
const char* const TURNED[] = {"orientation2.jpg", "orientation3.jpg", "orientation4.jpg",
                              "orientation5.jpg", "orientation6.jpg", "orientation7.jpg",
                              "orientation8.jpg"};

TEST(DecodeGrey, OrientationExifTurnsAsImreadAndStoredKeepsTheStoredPixelsWithAWarning) {
    ImageLoadOptions exif;
    exif.orientation = OrientationMode::exif;
    const ImageResult stored_grey = load_grey_image(DATA + "colour_420.jpg");
    for (const char* name : TURNED) {
        SCOPED_TRACE(name);
        const ImageResult r = load_grey_image(DATA + name, exif);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        const Grey g = reference(name);
        EXPECT_EQ(r.width, g.width);
        EXPECT_EQ(r.height, g.height);
        EXPECT_EQ(differing(r.pixels, g.pixels), 0u);
        EXPECT_TRUE(r.warnings.empty());
        // The default: as stored (37 x 29), with the warning, and turned the same way after.
        ImageResult as_stored = load_grey_image(DATA + name);
        ASSERT_EQ(as_stored.status, ImageStatus::ok);
        EXPECT_EQ(as_stored.width, 37);
        ASSERT_EQ(as_stored.warnings.size(), 1u);
        EXPECT_NE(as_stored.warnings[0].find("it is shown as stored"), std::string::npos);
        orient_pixels(as_stored.pixels, as_stored.width, as_stored.height, 1, name[11] - '0');
        EXPECT_EQ(differing(as_stored.pixels, g.pixels), 0u);
        EXPECT_EQ(as_stored.width, g.width);
    }
    // Files without a tag are not touched by the option.
    const ImageResult plain = load_grey_image(DATA + "colour_420.jpg", exif);
    EXPECT_EQ(differing(plain.pixels, stored_grey.pixels), 0u);
}

// The read step gives the shown size, and a preview at the largest reduction that still
// holds the asked size, turned as the full picture is.
TEST(DecodeGrey, APreviewIsTheLargestJpegReductionThatHoldsTheView) {
    struct Case {
        int32_t min_w, min_h;
        bool made;
        int32_t w, h;  // ceil(37 / d) x ceil(29 / d)
    };
    const Case cases[] = {{5, 4, true, 5, 4},    {6, 4, true, 10, 8},    {10, 8, true, 10, 8},
                          {11, 8, true, 19, 15}, {19, 15, true, 19, 15}, {20, 1, false, 0, 0}};
    const ImageFile file = read_image_file(DATA + "colour_420.jpg");
    ASSERT_FALSE(file.complete);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min_w) + " x " + std::to_string(c.min_h));
        ImagePreview p;
        ASSERT_EQ(decode_image_preview(file, c.min_w, c.min_h, p), c.made);
        if (!c.made) continue;
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_EQ(p.pixels.size(), size_t(c.w) * size_t(c.h));
    }
    ImageLoadOptions exif;
    exif.orientation = OrientationMode::exif;
    const ImageFile turned = read_image_file(DATA + "orientation6.jpg", exif);
    int32_t w = 0, h = 0;
    shown_size(turned, w, h);
    EXPECT_EQ(w, 29);
    EXPECT_EQ(h, 37);
    ImagePreview p;
    // Shown 29 wide: half of 37 rows (19) holds 15 rows, half of 29 columns (15) holds 15.
    ASSERT_TRUE(decode_image_preview(turned, 15, 19, p));
    EXPECT_EQ(p.width, 15);
    EXPECT_EQ(p.height, 19);
    // PNG has no reduced decode.
    ImagePreview none;
    EXPECT_FALSE(decode_image_preview(read_image_file(DATA + "rgb8.png"), 2, 2, none));
}

// A JPEG read as it decodes, its first bytes from memory and the rest from its file by offset:
// the pixels of the whole file in memory up to any limit the file keeps within, refused past
// one it does not.
TEST(DecodeGrey, AJpegReadAsItDecodesGivesTheSamePixelsAndStopsAtItsLimit) {
    std::FILE* f = std::fopen((DATA + "colour_420.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    ASSERT_GT(bytes.size(), 200u);
    std::vector<uint8_t> whole, streamed;
    ASSERT_EQ(decode_grey(ImageFormat::jpeg, bytes.data(), bytes.size(), 37, 29, whole).status,
              DecodeStatus::ok);
    for (const uint64_t limit : {uint64_t(bytes.size()), uint64_t(bytes.size()) + 4096}) {
        const GreyDecode d = decode_jpeg_streamed(bytes.data(), 100, f, limit, 37, 29, 1, streamed);
        ASSERT_EQ(d.status, DecodeStatus::ok) << d.problem;
        EXPECT_EQ(streamed, whole);
    }
    const GreyDecode cut =
        decode_jpeg_streamed(bytes.data(), 100, f, bytes.size() / 2, 37, 29, 1, streamed);
    EXPECT_EQ(cut.status, DecodeStatus::bad);
    EXPECT_EQ(cut.problem, "libjpeg: the file holds more than such a picture may");
    std::fclose(f);
}

// Lossy WebP goes through its luma and chroma planes: the grey must equal libwebp's own BGR
// output turned to grey, at even and odd sizes (the last row and column take other paths).
TEST(DecodeGrey, LossyWebpPlanesGiveTheGreyOfTheLibrarysColourOutput) {
    for (const auto& size : {std::pair<int, int>{16, 16},
                             {17, 16},
                             {16, 17},
                             {33, 21},
                             {2, 2},
                             {1, 1},
                             {1, 6},
                             {64, 48}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        std::vector<uint8_t> bgr(size_t(w) * size_t(h) * 3);
        uint32_t state = uint32_t(w * 131 + h);
        for (size_t i = 0; i < bgr.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // Strong colour edges, where the chroma upsampling matters most.
            bgr[i] = (i / 3 / 5) % 2 == 0 ? uint8_t(state >> 24) : uint8_t(i * 37);
        }
        uint8_t* encoded = nullptr;
        const size_t size_bytes = WebPEncodeBGR(bgr.data(), w, h, w * 3, 70.0f, &encoded);
        ASSERT_GT(size_bytes, 0u);
        const std::vector<uint8_t> file(encoded, encoded + size_bytes);
        WebPFree(encoded);
        std::vector<uint8_t> grey;
        const GreyDecode d = decode_grey(ImageFormat::webp, file.data(), file.size(), w, h, grey);
        ASSERT_EQ(d.status, DecodeStatus::ok) << d.problem;
        int gw = 0, gh = 0;
        uint8_t* colour = WebPDecodeBGR(file.data(), file.size(), &gw, &gh);
        ASSERT_NE(colour, nullptr);
        std::vector<uint8_t> want(size_t(w) * size_t(h));
        for (size_t i = 0; i < want.size(); ++i)
            want[i] = luma601(colour[3 * i + 2], colour[3 * i + 1], colour[3 * i]);
        WebPFree(colour);
        EXPECT_EQ(differing(grey, want), 0u);
    }
}

// EXIF blocks in the layouts readers disagree on, and the orientation imread applied to each
// (1: none), as the fixture script found it.
struct ExifLayout {
    std::string name;
    int orientation = 1;
    std::string what;
};
const char* const EXIF_LIST = "exif_orientations.txt";

std::vector<ExifLayout> exif_layouts() {
    std::istringstream in(read_file(DATA + EXIF_LIST));
    std::vector<ExifLayout> layouts;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ExifLayout l;
        fields >> l.name >> l.orientation >> std::ws;
        std::getline(fields, l.what);
        layouts.push_back(l);
    }
    return layouts;
}

TEST(DecodeGrey, ExifOrientationIsDecidedAsImreadDecidesIt) {
    const std::vector<ExifLayout> layouts = exif_layouts();
    ASSERT_GE(layouts.size(), 14u);
    ImageLoadOptions exif;
    exif.orientation = OrientationMode::exif;
    for (const ExifLayout& l : layouts) {
        SCOPED_TRACE(l.name + ": " + l.what);
        const std::string bytes = read_file(DATA + l.name);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        const bool jpeg = l.name.compare(l.name.size() - 4, 4, ".jpg") == 0;
        const int found = jpeg ? jpeg_exif_orientation(data, bytes.size())
                               : png_exif_orientation(data, bytes.size());
        EXPECT_EQ(found, l.orientation == 1 ? 0 : l.orientation);
        // Turned: imread's pixels, without a word.
        const ImageResult turned = load_grey_image(DATA + l.name, exif);
        ASSERT_EQ(turned.status, ImageStatus::ok) << turned.message;
        const Grey g = reference(l.name);
        EXPECT_EQ(turned.width, g.width);
        EXPECT_EQ(turned.height, g.height);
        EXPECT_EQ(differing(turned.pixels, g.pixels), 0u);
        EXPECT_TRUE(turned.warnings.empty());
        // As stored: the warning names the orientation imread would apply, and only that.
        const ImageResult stored = load_grey_image(DATA + l.name);
        ASSERT_EQ(stored.status, ImageStatus::ok) << stored.message;
        EXPECT_EQ(stored.width, 11);
        EXPECT_EQ(stored.warnings.size(), l.orientation == 1 ? 0u : 1u);
        if (l.orientation == 1 || stored.warnings.empty()) continue;
        EXPECT_NE(stored.warnings[0].find(" has EXIF orientation " + std::to_string(l.orientation) +
                                          " ("),
                  std::string::npos)
            << stored.warnings[0];
    }
}

TEST(DecodeGrey, EveryFixtureIsInATable) {
    std::set<std::string> listed;
    for (const Fixture& f : EXACT) listed.insert(f.name);
    for (const char* name : TURNED) listed.insert(name);
    listed.insert(EXIF_LIST);
    for (const ExifLayout& l : exif_layouts()) listed.insert(l.name);
    for (const char* name : DEPARTURES) listed.insert(name);
    for (const char* name : SCALED) listed.insert(name);
    for (const auto& entry : std::filesystem::directory_iterator(DATA)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pgm") == 0) {
            const std::string of = name.substr(0, name.size() - 4);
            EXPECT_TRUE(listed.count(of)) << "a reference without its file: " << name;
            continue;
        }
        EXPECT_TRUE(listed.count(name)) << "a fixture no table names: " << name;
    }
}

TEST(DecodeGrey, DeparturesDecodeTheirOwnWay) {
    // Maximum 15: v * 256 / 16, as the PGM reader scales.
    const ImageResult pnm = load_grey_image(DATA + "grey_max15.pgm_");
    ASSERT_EQ(pnm.status, ImageStatus::ok) << pnm.message;
    const Grey unscaled = reference("grey_max15.pgm_");
    ASSERT_EQ(pnm.pixels.size(), unscaled.pixels.size());
    for (size_t i = 0; i < pnm.pixels.size(); ++i)
        ASSERT_EQ(pnm.pixels[i], pgm_scale_sample(unscaled.pixels[i], 15)) << i;
    // Run-length BMP: the same pixels as the uncompressed palette file of the same picture.
    const ImageResult rle = load_grey_image(DATA + "rle8.bmp");
    const ImageResult plain = load_grey_image(DATA + "palette8.bmp");
    ASSERT_EQ(rle.status, ImageStatus::ok) << rle.message;
    EXPECT_EQ(rle.pixels, plain.pixels);
}

// The grey picture behind the scaled files, from its 8-bit TIFF.
std::vector<double> source_grey(int32_t w, int32_t h) {
    const Grey g = reference("grey8.tif");
    std::vector<double> v;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) v.push_back(g.pixels[size_t(y) * size_t(g.width) + x]);
    return v;
}

TEST(DecodeGrey, WideSamplesAreScaledFromTheirRangeWithALine) {
    const struct {
        const char* name;
        int32_t w, h;
        const char* line;  // after the path
    } cases[] = {
        {"uint32_grey.tif", 37, 29,
         " holds 32-bit integer samples; they are shown scaled from their minimum 4.36208e+08 "
         "to their maximum 3.7581e+09 onto 0..255"},
        {"float32_grey.tif", 37, 29,
         " holds 32-bit floating-point samples; they are shown scaled from their minimum "
         "-1.97333 to their maximum 3.30667 onto 0..255"},
        {"float64_grey.tif", 19, 13, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageResult r = load_grey_image(DATA + c.name);
        ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
        ASSERT_EQ(r.width, c.w);
        ASSERT_EQ(r.height, c.h);
        ASSERT_EQ(r.warnings.size(), 1u);
        if (c.line != nullptr) {
            EXPECT_EQ(r.warnings[0], DATA + c.name + c.line);
        }
        // Each is a linear function of the grey source: scaled, it is the source stretched.
        const std::vector<double> g = source_grey(c.w, c.h);
        const double lo = *std::min_element(g.begin(), g.end());
        const double hi = *std::max_element(g.begin(), g.end());
        int worst = 0;
        for (size_t i = 0; i < g.size(); ++i) {
            const int expected = int(std::lround((g[i] - lo) * 255.0 / (hi - lo)));
            worst = std::max(worst, std::abs(expected - r.pixels[i]));
        }
        EXPECT_LE(worst, 1);  // the float files hold (g - 100) / 37.5, rounded to float
    }
    const ImageResult rgb = load_grey_image(DATA + "float32_rgb.tif");
    ASSERT_EQ(rgb.status, ImageStatus::ok) << rgb.message;
    EXPECT_EQ(*std::min_element(rgb.pixels.begin(), rgb.pixels.end()), 0);
    EXPECT_EQ(*std::max_element(rgb.pixels.begin(), rgb.pixels.end()), 255);
}

std::string not_read(const std::string& path, const std::string& reason) {
    return path + " Not a PGM file, nor a PNG, JPEG, TIFF, BMP, WebP, GIF or PNM image (" + reason +
           ")\n";
}

TEST(DecodeGrey, DamagedFilesGiveTheDecodersReasonOnStandardOutput) {
    TempDir dir;
    const std::string png = read_file(DATA + "rgb8.png");
    const std::string tif = read_file(DATA + "rgb8_lzw_strips.tif");
    const std::string jpg = read_file(DATA + "colour_420.jpg");
    std::string bad_crc = png;
    bad_crc[png.find("IDAT") + 20] ^= 0x55;  // inside the compressed data
    // The LZW strips (they follow the header; the directory comes last) overwritten.
    std::string tiff_bad = tif;
    std::fill(tiff_bad.begin() + 8, tiff_bad.begin() + 400, '\xFF');
    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"cut.png", png.substr(0, png.size() - 40), "libpng: the file is cut short"},
        {"damaged.png", bad_crc, "libpng: IDAT: invalid bit length repeat"},
        {"bad_strips.tif", tiff_bad, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_file(path, c.bytes);
        const ChildResult child = run_in_child([&] {
            int32_t w = 0, h = 0;
            READ_IMAGE(path, &w, &h);
        });
        EXPECT_EQ(child.exit_code, 1);
        if (!c.message.empty()) {
            EXPECT_EQ(child.out, not_read(path, c.message));
        } else {
            EXPECT_EQ(child.out.rfind(path + " Not a PGM file", 0), 0u) << child.out;
            EXPECT_NE(child.out.find("(libtiff: "), std::string::npos) << child.out;
        }
        testing::internal::CaptureStderr();
        const ImageResult r = load_grey_image(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a decoder wrote to stderr";
        EXPECT_EQ(r.message + "\n", child.out);
    }
    // A JPEG cut short is shown as far as it decodes, with libjpeg's warning.
    const std::string path = dir.file("cut.jpg");
    write_file(path, jpg.substr(0, jpg.size() - 300));
    const ImageResult r = load_grey_image(path);
    ASSERT_EQ(r.status, ImageStatus::ok) << r.message;
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "WARNING: " + path +
                                 " is damaged (libjpeg: Premature end of JPEG file); it is shown "
                                 "as far as it decodes");
    const Grey whole = reference("colour_420.jpg");
    EXPECT_EQ(std::vector<uint8_t>(r.pixels.begin(), r.pixels.begin() + 37 * 8),
              std::vector<uint8_t>(whole.pixels.begin(), whole.pixels.begin() + 37 * 8))
        << "the first rows are intact";
}

}  // namespace
}  // namespace zembrok
