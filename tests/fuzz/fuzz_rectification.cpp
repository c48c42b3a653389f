// Fuzz target: OpenCV's rectification nodes in FileStorage files (io/filestorage.h), and F
// of the projections it accepts.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "geometry/camera_pose.h"
#include "io/filestorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    zembrok::StereoRectification r;
    bool present = false;
    std::string error;
    const bool ok = zembrok::rectification_from_filestorage(bytes, r, present, error);
    check(!ok || (present && error.empty()), "read without its nodes, or with an error");
    if (ok) {
        zembrok::FundamentalMatrix F;
        zembrok::fundamental_from_projections(r.P1, r.P2, F);
    }
    return 0;
}
