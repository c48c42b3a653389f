// rle_encode: turns the picture sources into the C++ source of the embedded streams.
//
//   rle_encode HELP.ppm LOGO.pgm OUTPUT.cpp
//
// HELP.ppm is a binary P6 picture of 392 x 429 pixels (maxval 255), split into red, green and
// blue planes and encoded with the modes 154..156. LOGO.pgm is a binary P5 picture of 151 x 23
// grey values within 44..252 (0..2 are the viewer's overlay colours), encoded with 154 and
// 155. Every stream is decoded again and compared before OUTPUT.cpp is written. Runs at build
// time; it links nothing of the core but the decoder.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/pictures.h"
#include "io/rle.h"
#include "tools/rle_encoder.h"

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> bytes;
};

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Reads one header number of a binary netpbm file, skipping white space and # comments.
bool header_number(const std::vector<uint8_t>& b, size_t& pos, int& value) {
    for (;;) {
        while (pos < b.size() && std::isspace(b[pos])) ++pos;
        if (pos < b.size() && b[pos] == '#') {
            while (pos < b.size() && b[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    long v = 0;
    size_t start = pos;
    while (pos < b.size() && b[pos] >= '0' && b[pos] <= '9' && v < 1000000) {
        v = v * 10 + (b[pos] - '0');
        ++pos;
    }
    if (pos == start) return false;
    value = static_cast<int>(v);
    return true;
}

// Loads a P5 (grey) or P6 (colour) file with maxval 255; error is set on failure.
bool read_netpbm(const std::string& path, const char* magic, Picture& p, std::string& error) {
    std::vector<uint8_t> b;
    if (!read_file(path, b)) {
        error = "cannot read " + path;
        return false;
    }
    if (b.size() < 2 || b[0] != magic[0] || b[1] != magic[1]) {
        error = path + " is not a binary " + magic + " file";
        return false;
    }
    size_t pos = 2;
    int maxval = 0;
    if (!header_number(b, pos, p.width) || !header_number(b, pos, p.height) ||
        !header_number(b, pos, maxval) || pos >= b.size() || !std::isspace(b[pos])) {
        error = path + ": bad header";
        return false;
    }
    ++pos;
    if (maxval != 255) {
        error = path + ": maxval must be 255";
        return false;
    }
    p.channels = magic[1] == '6' ? 3 : 1;
    const size_t need = static_cast<size_t>(p.width) * static_cast<size_t>(p.height) *
                        static_cast<size_t>(p.channels);
    if (b.size() - pos < need) {
        error = path + ": truncated pixel data";
        return false;
    }
    p.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(pos),
                   b.begin() + static_cast<std::ptrdiff_t>(pos + need));
    return true;
}

// Encodes a plane, checks that it decodes back exactly and appends its definition.
bool emit_stream(std::ostringstream& cpp, const char* name, const std::vector<uint8_t>& plane,
                 uint8_t highest_mode, std::string& error) {
    const std::vector<uint8_t> stream =
        zembrok::rle_compress(plane.data(), plane.size(), highest_mode);
    std::vector<uint8_t> back(plane.size());
    const int32_t n = zembrok::rle_decompress(stream.data(), static_cast<int32_t>(stream.size()),
                                              back.data(), static_cast<int32_t>(back.size()));
    if (stream.empty() || static_cast<size_t>(n) != plane.size() || back != plane) {
        error = std::string(name) + " does not decode back to its picture";
        return false;
    }
    cpp << "\nconst uint8_t " << name << "[] = {";
    for (size_t i = 0; i < stream.size(); ++i) {
        cpp << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(stream[i]) << ',';
    }
    cpp << "\n};\nconst int32_t " << name << "_size = " << stream.size() << ";\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: rle_encode HELP.ppm LOGO.pgm OUTPUT.cpp\n", stderr);
        return 2;
    }
    std::string error;
    Picture help;
    Picture logo;
    if (!read_netpbm(argv[1], "P6", help, error) || !read_netpbm(argv[2], "P5", logo, error)) {
        std::fprintf(stderr, "rle_encode: %s\n", error.c_str());
        return 1;
    }
    if (help.width != zembrok::HELP_WIDTH || help.height != zembrok::HELP_HEIGHT) {
        std::fprintf(stderr, "rle_encode: help picture must be %d x %d\n", zembrok::HELP_WIDTH,
                     zembrok::HELP_HEIGHT);
        return 1;
    }
    if (logo.width != zembrok::LOGO_WIDTH || logo.height != zembrok::LOGO_HEIGHT) {
        std::fprintf(stderr, "rle_encode: logo must be %d x %d\n", zembrok::LOGO_WIDTH,
                     zembrok::LOGO_HEIGHT);
        return 1;
    }
    for (uint8_t v : logo.bytes) {
        if (v < 44 || v > 252) {
            std::fputs("rle_encode: logo values must lie within 44..252\n", stderr);
            return 1;
        }
    }

    const size_t pixels = help.bytes.size() / 3;
    std::vector<uint8_t> planes[3];
    for (int c = 0; c < 3; ++c) {
        planes[c].resize(pixels);
        for (size_t j = 0; j < pixels; ++j) planes[c][j] = help.bytes[3 * j + c];
    }

    std::ostringstream cpp;
    cpp << "// Generated by rle_encode from the sources in io/pictures/. Do not edit.\n"
        << "#include \"io/pictures.h\"\n\nnamespace zembrok {\n";
    if (!emit_stream(cpp, "help_red", planes[0], zembrok::RLE_RUN, error) ||
        !emit_stream(cpp, "help_grn", planes[1], zembrok::RLE_RUN, error) ||
        !emit_stream(cpp, "help_blu", planes[2], zembrok::RLE_RUN, error) ||
        !emit_stream(cpp, "logo_rle", logo.bytes, zembrok::RLE_SHORT_RUN, error)) {
        std::fprintf(stderr, "rle_encode: %s\n", error.c_str());
        return 1;
    }
    cpp << "\n}  // namespace zembrok\n";

    // Written whole or not at all, so a failed run never leaves a half file behind.
    const std::string out_path = argv[3];
    const std::string tmp_path = out_path + ".tmp";
    {
        std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
        out << cpp.str();
        if (!out.flush()) {
            std::fprintf(stderr, "rle_encode: cannot write %s\n", tmp_path.c_str());
            return 1;
        }
    }
    if (std::rename(tmp_path.c_str(), out_path.c_str()) != 0) {
        std::fprintf(stderr, "rle_encode: cannot write %s\n", out_path.c_str());
        return 1;
    }
    return 0;
}
