// Fuzz target: the whole-model loader, text and binary, on fuzzer bytes written into a
// scratch folder, and the pair walks over what it accepts. Input: a mode byte (bit 0:
// binary), the lengths of the cameras and images files (2 bytes each, little endian), those
// files, and points3D (the rest).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "io/colmap_model.h"
#include "io/colmap_pairs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    ByteReader in{data, size};
    const bool binary = in.u8() & 1;
    const std::string parts[3] = {in.part(), in.part(), in.rest()};
    const char* const names[3] = {"cameras", "images", "points3D"};
    const std::string folder = std::filesystem::path(scratch_path("model")).parent_path().string();
    std::string paths[3];
    for (int k = 0; k < 3; ++k) {
        paths[k] = folder + "/" + names[k] + (binary ? ".bin" : ".txt");
        write_file(paths[k], reinterpret_cast<const uint8_t*>(parts[k].data()), parts[k].size());
    }
    zembrok::ColmapModel m;
    std::string error;
    const bool ok = zembrok::load_colmap_model(folder, m, error);
    check(ok == error.empty(), "error set when loaded, or missing when not");
    if (ok) {
        check(m.xy.size() == 2 * m.point_of.size(), "2D point arrays disagree");
        for (size_t p = 0; p < m.points.size(); ++p) {
            const zembrok::ModelPoint& point = m.points[p];
            for (size_t e = point.first_track; e < point.first_track + point.track_length; ++e) {
                const zembrok::TrackElement& t = m.tracks[e];
                check(t.image < m.images.size(), "track names no image");
                check(t.point2d < m.images[t.image].points, "track names no 2D point");
                check(m.point_of[m.images[t.image].first_point + t.point2d] ==
                          static_cast<int32_t>(p),
                      "track and 2D point disagree");
                check(e == point.first_track || m.tracks[e - 1].image < t.image,
                      "track not sorted or repeats an image");
            }
        }
        uint32_t a, b;
        if (zembrok::start_pair(m, a, b)) {
            const zembrok::PairFigures f = zembrok::pair_figures(m, a, b);
            check(f.shared > 0, "start pair without shared points");
            zembrok::partners_of(m, a);
        }
    }
    for (const std::string& p : paths) std::remove(p.c_str());
    return 0;
}
