// A whole COLMAP sparse model in memory: its cameras, its registered images with their 2D
// points, and its 3D points with their tracks, read from cameras, images and points3D (each
// part as .bin, or as .txt where its .bin is missing). The formats are those io/colmap.h
// describes, and for the 3D points: points3D.txt "POINT3D_ID X Y Z R G B ERROR TRACK[]" (TRACK as
// IMAGE_ID POINT2D_IDX pairs); points3D.bin uint64 count, then uint64 point3D_id, double xyz,
// uint8 rgb, double error, uint64 track length and (uint32 image_id, uint32 point2D_idx) each.
// The 2D points of images.bin are (double x, double y, int64 point3D_id, -1 for none).
//
// Records are held flat (one array of 2D points for all images, one of track elements for all
// points), so that memory stays near the size of the files: every count is checked against
// the bytes left in its file before anything is allocated for it. The binary parts are read
// in windows of a few megabytes, several threads at a time; the records of a window are
// bounded in one pass and then parsed on every core, as the tracks are resolved after them.
// After loading, the model is consistent: a 2D point with a 3D point is listed exactly once in that
// point's track, every track names each image at most once, sorted by image; what did not agree is
// dropped and counted in a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/colmap.h"

namespace zembrok {

constexpr int COLMAP_MOST_PARAMS = 12;

// Memory for the large arrays of a model: blocks of 4 MiB or more come in whole huge pages
// where the system has them (a large model's arrays fill hundreds of megabytes, and the
// kernel's work to give and take back so many small pages is done on one core).
constexpr size_t LARGE_MODEL_BLOCK = size_t{4} << 20;
void* allocate_model_block(size_t bytes);  // throws std::bad_alloc
void free_model_block(void* block);

// An allocator of model arrays: large blocks as above, and a resize that leaves new elements
// of plain records unwritten, so that the loader's threads write (and so first touch) each
// their own part of a large array.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        if (n * sizeof(T) < LARGE_MODEL_BLOCK) return std::allocator<T>::allocate(n);
        return static_cast<T*>(allocate_model_block(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < LARGE_MODEL_BLOCK) {
            std::allocator<T>::deallocate(p, n);
        } else {
            free_model_block(p);
        }
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using ModelArray = std::vector<T, UnwrittenAllocator<T>>;

struct ModelCamera {
    uint64_t id = 0;
    const ColmapCameraModel* model = nullptr;
    uint64_t width = 0, height = 0;
    double params[COLMAP_MOST_PARAMS] = {};
};

struct ModelImage {
    uint32_t id = 0;
    uint32_t camera = 0;         // index into ColmapModel::cameras
    double q[4] = {1, 0, 0, 0};  // world to camera rotation (w, x, y, z)
    double t[3] = {0, 0, 0};     // x = R(q) X + t
    std::string name;
    size_t first_point = 0;  // its 2D points: [first_point, first_point + points)
    size_t points = 0;
};

// No default values: a large array of them is written by the loader's threads alone.
struct ModelPoint {
    uint64_t id;
    double xyz[3];
    size_t first_track;  // its track: [first_track, first_track + track_length)
    uint32_t track_length;
};

struct TrackElement {
    uint32_t image;    // index into ColmapModel::images
    uint32_t point2d;  // index among that image's 2D points
};

struct ColmapModel {
    std::string folder;
    bool binary = false;               // images.bin was read
    std::vector<ModelCamera> cameras;  // sorted by id
    std::vector<ModelImage> images;    // sorted by id
    ModelArray<double> xy;             // x, y of every 2D point, COLMAP's pixels (centre 0.5)
    ModelArray<int32_t> point_of;      // per 2D point: index into points, or -1
    ModelArray<ModelPoint> points;     // sorted by id
    ModelArray<TrackElement> tracks;
    std::vector<std::string> notes;  // "note: ..." lines about what was dropped
};

// True with the whole model; otherwise false and error a phrase that reads after "found "
// ("a COLMAP model whose images.bin is cut short (image 3 of 10)"). A model without a
// points3D part loads with a note and no 3D points.
bool load_colmap_model(const std::string& folder, ColmapModel& model, std::string& error);

// How many images and points a model folder holds, from the binary counts or by counting the
// records of the text files; false when the folder holds no model.
bool colmap_model_counts(const std::string& folder, uint64_t& images, uint64_t& points);

}  // namespace zembrok
