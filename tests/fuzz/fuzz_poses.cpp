// Fuzz target: pose and camera matrix files (io/pose_files.h), text or .npy, and the model of
// two images of them under a convention the first byte picks.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_camera_model.h"
#include "io/pose_files.h"

// Splits the input into a mode byte and three texts: one camera matrix, shared by both images, and
// a pose for each. When the three parse, the low bits of the mode choose the convention for
// posed_images_model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    ByteReader in{data, size};
    const uint8_t mode = in.u8();
    // Braced initialisers are evaluated left to right, so the parts leave the reader in this
    // order, with rest() last.
    const std::string parts[3] = {in.part(), in.part(), in.rest()};
    std::vector<zembrok::PosedImage> images(2);
    std::string error;
    bool ok = zembrok::parse_camera_matrix(parts[0], images[0].K, error);
    for (int k = 0; k < 2; ++k) {
        std::string why;
        const bool read = zembrok::parse_pose_matrix(parts[k + 1], images[k].R, images[k].t, why);
        check(read == why.empty(), "error set when read, or missing when not");
        ok = ok && read;
        images[k].K = images[0].K;
        images[k].name = k ? "b" : "a";
    }
    if (!ok) return 0;
    zembrok::PoseConvention convention;
    // For example, mode 5 (binary 101) gives world_to_camera, opencv axes and an origin of 0.5.
    convention.direction = mode & 1 ? zembrok::PoseDirection::world_to_camera
                                    : zembrok::PoseDirection::camera_to_world;
    convention.axes = mode & 2 ? zembrok::PoseAxes::opengl : zembrok::PoseAxes::opencv;
    convention.origin = mode & 4 ? 0.5 : 0.0;
    zembrok::CameraModel m;
    error.clear();
    check_camera_model(zembrok::posed_images_model(images, convention, "poses", m, error), error,
                       m);
    return 0;
}
