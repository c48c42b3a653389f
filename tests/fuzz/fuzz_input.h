// Shared helpers of the fuzz targets: a reader that turns the fuzzer's bytes into integers,
// doubles and texts (biased toward the boundary values where clipping and conversion break),
// a scratch file per process for the readers that take a file name, and the failure report.
//
// Every target defines LLVMFuzzerTestOneInput; the same sources build either as libFuzzer
// binaries or, with replay_main.cpp, as plain programs that rerun saved inputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace zembrok_fuzz {

// Consumes the input from the front; once it is used up every value is 0 (or empty).
struct ByteReader {
    const uint8_t* data;
    size_t size;

    uint8_t u8() {
        if (size == 0) return 0;
        uint8_t v = *data;
        ++data;
        --size;
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
        return v;
    }
    uint64_t u64() { return (static_cast<uint64_t>(u32()) << 32) | u32(); }

    // A value in [lo, hi] (hi - lo below 2^32).
    int64_t in_range(int64_t lo, int64_t hi) {
        uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
        uint64_t raw = span > 256 ? u32() : u8();
        return lo + static_cast<int64_t>(raw % span);
    }

    // Any 32-bit int, often one near a boundary of the target (0, -1, limit, limit - 1, ...).
    int32_t coordinate(int32_t limit) {
        switch (u8() % 8) {
            case 0:
                return 0;
            case 1:
                return -1;
            case 2:
                return limit;
            case 3:
                return limit - 1;
            case 4:
                return std::numeric_limits<int32_t>::max() - static_cast<int32_t>(u8());
            case 5:
                return std::numeric_limits<int32_t>::min() + static_cast<int32_t>(u8());
            case 6:
                return static_cast<int32_t>(u32());
            default:
                return static_cast<int32_t>(
                    in_range(-2 * int64_t{limit} - 8, 2 * int64_t{limit} + 8));
        }
    }

    // Any double, often a boundary, a non-finite value or one just beside an integer.
    double real(int32_t limit) {
        switch (u8() % 10) {
            case 0:
                return 0.0;
            case 1:
                return -0.0;
            case 2:
                return std::numeric_limits<double>::quiet_NaN();
            case 3:
                return (u8() & 1) ? std::numeric_limits<double>::infinity()
                                  : -std::numeric_limits<double>::infinity();
            case 4:
                return (u8() & 1) ? 1e300 : -1e300;
            case 5:
                return std::numeric_limits<double>::denorm_min();
            case 6: {
                double base = static_cast<double>(coordinate(limit));
                return base + (static_cast<double>(u8()) - 128.0) / 256.0;
            }
            case 7:
                return static_cast<double>(limit) - 0.5;
            case 8: {
                uint64_t bits = u64();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            default:
                return static_cast<double>(
                           in_range(-4 * int64_t{limit} - 16, 4 * int64_t{limit} + 16)) +
                       static_cast<double>(u8()) / 256.0;
        }
    }

    // A part of the input: its length in two bytes (little endian), then its bytes.
    std::string part() {
        const size_t length = u8() | static_cast<size_t>(u8()) << 8;
        const size_t n = length < size ? length : size;
        std::string bytes(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return bytes;
    }

    std::string rest() {
        std::string s(reinterpret_cast<const char*>(data), size);
        data += size;
        size = 0;
        return s;
    }
};

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// The largest picture the image targets decode (larger ones are only probed).
constexpr int64_t PIXEL_LIMIT = int64_t{1} << 20;

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// One scratch file per process, in a directory made at the first call in the system's
// temporary directory and removed at exit.
inline const std::string& scratch_path(const char* name) {
    static std::string path;
    if (path.empty()) {
        std::string buffer =
            (std::filesystem::temp_directory_path() / "zembrok-fuzz-XXXXXX").string();
        if (!mkdtemp(buffer.data())) fail("cannot make a scratch directory");
        static std::string directory;
        directory = buffer;
        path = buffer + "/" + name;
        std::atexit([] {
            std::remove(path.c_str());
            std::remove(directory.c_str());
        });
    }
    return path;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write the scratch file");
    if (size && std::fwrite(data, 1, size, f) != size) fail("short write of the scratch file");
    std::fclose(f);
}

}  // namespace zembrok_fuzz
