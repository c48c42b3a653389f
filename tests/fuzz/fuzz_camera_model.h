// Shared by the fuzz targets of the camera readers (io/camera_model.h and the forms beside
// it): the checks every model they accept must pass, as the
// COLMAP walks rely on them, with the walks run over it.
#pragma once

#include <cmath>
#include <string>

#include "fuzz_input.h"
#include "io/camera_model.h"
#include "io/colmap_pairs.h"

namespace zembrok_fuzz {

// Takes a reader's result and first demands that ok and an empty error go together; a refused
// model is looked at no further. An accepted one is checked from image ranges to points to tracks,
// because the track checks index through ranges settled before them. The pair functions run last,
// and their results are dropped.
inline void check_camera_model(bool ok, const std::string& error, const zembrok::CameraModel& c) {
    check(ok == error.empty(), "error set when read, or missing when not");
    if (!ok) return;
    const zembrok::ColmapModel& m = c.model;
    check(!c.form.empty(), "a model without its form");
    check(m.xy.size() == 2 * m.point_of.size(), "2D point arrays disagree");
    size_t next = 0;
    for (const zembrok::ModelImage& image : m.images) {
        check(image.camera < m.cameras.size(), "image names no camera");
        // Images with 2D points lie back to back: after one with first_point 0 and 3 points, the
        // next must start at 3. An image without points may hold any first_point.
        check(image.first_point == next || image.points == 0, "2D points out of order");
        if (image.points > 0) next = image.first_point + image.points;
        for (double v : image.q) check(std::isfinite(v), "quaternion not finite");
        for (double v : image.t) check(std::isfinite(v), "translation not finite");
    }
    check(next <= m.point_of.size(), "2D points past the array");
    for (size_t p = 0; p < m.points.size(); ++p) {
        const zembrok::ModelPoint& point = m.points[p];
        check(point.first_track + point.track_length <= m.tracks.size(), "track past the array");
        for (size_t e = point.first_track; e < point.first_track + point.track_length; ++e) {
            const zembrok::TrackElement& t = m.tracks[e];
            check(t.image < m.images.size(), "track names no image");
            check(t.point2d < m.images[t.image].points, "track names no 2D point");
            // The link must hold both ways: the entry that the track element leads to has to name
            // point p again.
            check(m.point_of[m.images[t.image].first_point + t.point2d] == static_cast<int32_t>(p),
                  "track and 2D point disagree");
            // Strictly rising image numbers allow one element per image, so images 2, 5, 5 fail at
            // the third.
            check(e == point.first_track || m.tracks[e - 1].image < t.image,
                  "track not sorted or repeats an image");
        }
    }
    uint32_t a, b;
    if (zembrok::start_pair(m, a, b)) {
        zembrok::pair_figures(m, a, b);
        zembrok::partners_of(m, a);
    } else if (m.images.size() >= 2) {
        zembrok::FundamentalMatrix F;
        zembrok::pair_matrix(m, 0, 1, F);
    }
}

}  // namespace zembrok_fuzz
