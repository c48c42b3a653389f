// Writes a synthetic COLMAP model for the benchmarks: a ring of cameras around a cloud of
// points, each point at its exact projection in a run of neighbouring images.
//   usage: make_colmap_model DIR IMAGES POINTS OBSERVATIONS [--text]
// OBSERVATIONS / POINTS is the track length of every point. Binary unless --text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "colmap_writer.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_colmap_model DIR IMAGES POINTS OBSERVATIONS [--text]\n");
        return 2;
    }
    const size_t images = std::strtoull(argv[2], nullptr, 10);
    const size_t points = std::strtoull(argv[3], nullptr, 10);
    const size_t observations = std::strtoull(argv[4], nullptr, 10);
    if (images < 2 || points < 1 || observations < points) {
        std::fprintf(stderr,
                     "make_colmap_model: need 2 or more images, points >= 1 and "
                     "observations >= points\n");
        return 2;
    }
    const zembrok::synthetic::Model m =
        zembrok::synthetic::ring(images, points, observations / points);
    if (argc > 5 && std::string(argv[5]) == "--text")
        zembrok::synthetic::write_text(m, argv[1]);
    else
        zembrok::synthetic::write_binary(m, argv[1]);
    std::printf("wrote %s: %zu images, %zu points, %zu observations\n", argv[1], images, points,
                points * (observations / points));
    return 0;
}
