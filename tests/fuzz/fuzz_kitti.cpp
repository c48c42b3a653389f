// Fuzz target: KITTI calibrations (io/kitti.h): the recogniser, the parser, F of every pair
// of cameras both ways and the model of what it accepts.
#include <cstdint>
#include <string>

#include "fuzz_camera_model.h"
#include "io/kitti.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    zembrok::looks_like_labelled_projections(bytes);
    zembrok::KittiCalibration calib;
    std::string error;
    const bool ok = zembrok::parse_kitti_calibration(bytes, calib, error);
    check(ok == error.empty(), "error set when read, or missing when not");
    if (!ok) return 0;
    for (int a = 0; a < zembrok::KITTI_CAMERAS; ++a)
        for (int b = 0; b < zembrok::KITTI_CAMERAS; ++b)
            for (bool rectified : {true, false}) {
                zembrok::FundamentalMatrix F;
                zembrok::Lens l1, l2;
                std::string conversion, why;
                zembrok::kitti_fundamental(calib, {a, b, rectified}, F, l1, l2, conversion, why);
            }
    for (bool rectified : {true, false}) {
        zembrok::CameraModel m;
        error.clear();
        check_camera_model(zembrok::kitti_model(calib, rectified, m, error), error, m);
    }
    return 0;
}
