// Fuzz target: TUM RGB-D lists (io/tum.h): groundtruth.txt and rgb.txt, and the model of
// their association.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_camera_model.h"
#include "io/tum.h"

// Takes a sensor byte and two texts from the input, parses them as a pose list and an image list,
// and builds a model with the intrinsics the byte selects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    ByteReader in{data, size};
    const uint8_t sensor = in.u8();
    const std::string poses_text = in.part(), images_text = in.rest();
    std::vector<zembrok::TumStamp> poses, images;
    std::string error;
    // The second list is parsed only if the first was read, so error keeps the message of the list
    // that failed.
    const bool ok = zembrok::parse_tum_list(poses_text, "groundtruth.txt", true, poses, error) &&
                    zembrok::parse_tum_list(images_text, "rgb.txt", false, images, error);
    check(ok == error.empty(), "error set when read, or missing when not");
    if (!ok) return 0;
    const char* names[3] = {"fr1", "fr2", "fr3"};
    zembrok::CameraModel m;
    check_camera_model(
        zembrok::tum_model(poses, images, *zembrok::tum_intrinsics(names[sensor % 3]), m, error),
        error, m);
    return 0;
}
