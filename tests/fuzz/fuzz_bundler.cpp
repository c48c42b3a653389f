// Fuzz target: Bundler's bundle.out with its list.txt, and VisualSFM's .nvm (io/bundler.h),
// the first byte choosing, with the pictures' sizes looked for in a scratch folder that holds
// one PNG (so that names the input gives find a size or none).
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_camera_model.h"
#include "io/bundler.h"

namespace {

// A 4 x 3 PNG's signature and IHDR, enough for the size probe.
const unsigned char PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0,    0,
                             13,   'I', 'H', 'D', 'R',  0,    0,    0,    4,    0,    0,
                             0,    3,   8,   0,   0,    0,    0,    0x3a, 0x7e, 0x9b, 0x55};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    static const std::string folder = [] {
        const std::string f = std::filesystem::path(scratch_path("image")).parent_path().string();
        write_file(f + "/a.png", PNG, sizeof PNG);
        return f;
    }();
    ByteReader in{data, size};
    const uint8_t mode = in.u8();
    zembrok::CameraModel m;
    std::string error;
    if (mode & 1) {
        const std::string list = in.part(), bundle = in.rest();
        zembrok::looks_like_bundler(bundle);
        check_camera_model(zembrok::parse_bundler(bundle, list, folder, m, error), error, m);
    } else {
        const std::string bytes = in.rest();
        zembrok::looks_like_nvm(bytes);
        const zembrok::NvmOrigin origins[3] = {
            zembrok::NvmOrigin::automatic, zembrok::NvmOrigin::centre, zembrok::NvmOrigin::corner};
        check_camera_model(zembrok::parse_nvm(bytes, folder, origins[(mode >> 1) % 3], m, error),
                           error, m);
    }
    return 0;
}
