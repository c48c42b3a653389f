// Fuzz target: Middlebury / ETH3D two-view calib.txt (io/middlebury.h), its F and model.
#include <cstdint>
#include <string>

#include "fuzz_camera_model.h"
#include "io/middlebury.h"

// Feeds the bytes to the recogniser and the parser, then takes an accepted calibration on to F and
// to a camera model, whose verdict, message and contents go to check_camera_model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    zembrok::looks_like_middlebury(bytes);
    zembrok::MiddleburyCalibration calib;
    std::string error;
    const bool ok = zembrok::parse_middlebury_calibration(bytes, calib, error);
    check(ok == error.empty(), "error set when read, or missing when not");
    if (!ok) return 0;
    // F is computed but compared with nothing; this exercises the call.
    zembrok::FundamentalMatrix F;
    zembrok::middlebury_fundamental(calib, F);
    zembrok::CameraModel m;
    error.clear();
    check_camera_model(zembrok::middlebury_model(calib, m, error), error, m);
    return 0;
}
