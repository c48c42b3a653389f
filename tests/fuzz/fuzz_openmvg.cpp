// Fuzz target: OpenMVG's sfm_data.json (io/openmvg.h).
#include <cstdint>
#include <string>

#include "fuzz_camera_model.h"
#include "io/openmvg.h"

// Runs the recogniser and then the parser on the same bytes; the parser's verdict, message and
// model go together to check_camera_model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    zembrok::looks_like_openmvg(bytes);
    zembrok::CameraModel m;
    std::string error;
    check_camera_model(zembrok::parse_openmvg(bytes, m, error), error, m);
    return 0;
}
