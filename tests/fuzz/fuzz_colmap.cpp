// Fuzz target: the COLMAP model readers, text and binary, on fuzzer bytes written into a
// scratch folder. Input: a mode byte (bit 0: binary; bits 1-2: which image names are asked
// for), the length of the cameras file (2 bytes, little endian), the cameras file, and the
// images file (the rest).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "io/colmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    ByteReader in{data, size};
    const uint8_t mode = in.u8();
    const size_t cameras_length = in.u8() | static_cast<size_t>(in.u8()) << 8;
    const size_t take = cameras_length < in.size ? cameras_length : in.size;
    const std::string cameras(reinterpret_cast<const char*>(in.data), take);
    in.data += take;
    in.size -= take;
    const std::string images = in.rest();

    const std::string& marker = scratch_path("model");
    const std::string folder = std::filesystem::path(marker).parent_path().string();
    const bool binary = mode & 1;
    const std::string cameras_path = folder + (binary ? "/cameras.bin" : "/cameras.txt");
    const std::string images_path = folder + (binary ? "/images.bin" : "/images.txt");
    write_file(cameras_path, reinterpret_cast<const uint8_t*>(cameras.data()), cameras.size());
    write_file(images_path, reinterpret_cast<const uint8_t*>(images.data()), images.size());

    static const char* const NAMES[4][2] = {{"left.jpg", "right.jpg"},
                                            {"/data/cam0/1.png", "cam1/1.png"},
                                            {"left.pgm", "right"},
                                            {"a", "a"}};
    const char* const* names = NAMES[(mode >> 1) & 3];
    const zembrok::MatrixFromFile m = zembrok::matrix_from_colmap(folder, names[0], names[1]);
    check(m.ok == m.found.empty(), "found set when ok, or missing when not");
    if (m.ok) {
        double largest = 0.0;
        for (const auto& row : m.F)
            for (double v : row) {
                check(std::isfinite(v), "entry not finite");
                largest = std::fmax(largest, std::fabs(v));
            }
        check(largest == 1.0, "matrix not scaled to a largest entry of 1");
    } else {
        check(m.F == zembrok::FundamentalMatrix{}, "refused model left entries");
    }
    std::remove(cameras_path.c_str());
    std::remove(images_path.c_str());
    return 0;
}
