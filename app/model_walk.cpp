// The walk through the pairs of a whole model: PageDown / PageUp put the next or previous
// partner of image 1 in place of image 2 (with shift, of image 2 in place of image 1). The
// pictures decode on threads of their own, the partners next in line ahead of the keys, so
// that the loop keeps answering while a large photo decodes and the old picture stays until
// the new one is there; the picture a window gave up is kept for the step back. A picture
// that cannot be shown (missing, broken) is stepped over, the same way as the step that
// asked for it; the order of the partners stays as the model gives it.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "io/colmap_location.h"
#include "io/colmap_pairs.h"
#include "raster/overlay_colours.h"
#include "raster/printable.h"
#include "window/movie.h"

namespace zembrok {

namespace {

WalkPicture* picture_of(ModelWalk& walk, uint32_t image) {
    for (auto& p : walk.pictures) {
        if (p->image == image) return p.get();
    }
    return nullptr;
}

bool decoding(const WalkPicture& p) {
    return p.thread.joinable() && !p.done.load(std::memory_order_acquire);
}

// The picture is complete: its thread has ended and its result may be read.
bool ready(WalkPicture& p) {
    if (!p.done.load(std::memory_order_acquire)) return false;
    if (p.thread.joinable()) p.thread.join();
    return true;
}

void start_decoding(ModelWalk& walk, uint32_t image) {
    auto picture = std::make_unique<WalkPicture>();
    picture->image = image;
    WalkPicture* p = picture.get();
    const std::string path = model_picture(walk.images_folder, walk.model.images[image].name).path;
    walk.pictures.push_back(std::move(picture));
    p->thread = std::thread([p, path] {
        ImageLoadOptions options;
        options.raise_below = static_cast<uint8_t>(first_image_grey());
        ImageResult result = load_grey_image(path, options);
        if (!result.raised) raise_to_image_greys(result.pixels);
        p->result = std::move(result);
        p->done.store(true, std::memory_order_release);
        movie_wake();
    });
}

// The images to have decoded, most wanted first: the pair asked for, then the partners one
// step away from it with either key.
std::vector<uint32_t> images_to_decode(const ModelWalk& walk) {
    std::vector<uint32_t> images;
    const auto add = [&](int64_t image) {
        if (image < 0) return;
        const uint32_t i = static_cast<uint32_t>(image);
        if (std::find(images.begin(), images.end(), i) == images.end()) images.push_back(i);
    };
    for (int k = 0; k < 2; ++k) {
        if (walk.wanted[k] != walk.shown[k]) add(walk.wanted[k]);
    }
    for (int step : {1, -1}) {
        add(next_partner(walk.model, walk.wanted[0], walk.wanted[1], step));
        add(next_partner(walk.model, walk.wanted[1], walk.wanted[0], step));
    }
    // A picture a window shows (and keeps showing) needs no decoding.
    images.erase(std::remove_if(images.begin(), images.end(),
                                [&](uint32_t i) {
                                    return (i == walk.shown[0] && i == walk.wanted[0]) ||
                                           (i == walk.shown[1] && i == walk.wanted[1]);
                                }),
                 images.end());
    return images;
}

// Drops the pictures no longer wanted (those still decoding once they are done) and starts
// the decodings of those wanted, the pair asked for at once, the others within the limits.
void plan_pictures(ModelWalk& walk) {
    const std::vector<uint32_t> wanted = images_to_decode(walk);
    const auto is_wanted = [&](uint32_t i) {
        return std::find(wanted.begin(), wanted.end(), i) != wanted.end();
    };
    walk.pictures.erase(std::remove_if(walk.pictures.begin(), walk.pictures.end(),
                                       [&](const std::unique_ptr<WalkPicture>& p) {
                                           return !is_wanted(p->image) && !decoding(*p);
                                       }),
                        walk.pictures.end());
    for (uint32_t image : wanted) {
        if (picture_of(walk, image) != nullptr) continue;
        const bool asked = (image == walk.wanted[0] && image != walk.shown[0]) ||
                           (image == walk.wanted[1] && image != walk.shown[1]);
        const size_t busy = static_cast<size_t>(
            std::count_if(walk.pictures.begin(), walk.pictures.end(),
                          [](const std::unique_ptr<WalkPicture>& p) { return decoding(*p); }));
        if (!asked && (busy >= WALK_DECODING_AHEAD || walk.pictures.size() >= WALK_PICTURES))
            continue;
        start_decoding(walk, image);
    }
}

// The picture's result, taken out of the cache (it is in a window from now on).
ImageResult take_picture(ModelWalk& walk, uint32_t image) {
    for (auto it = walk.pictures.begin(); it != walk.pictures.end(); ++it) {
        if ((*it)->image != image) continue;
        ImageResult result = std::move((*it)->result);
        walk.pictures.erase(it);
        return result;
    }
    return ImageResult{};
}

// A window's picture given up, kept as decoded for a step back.
void keep_picture(ModelWalk& walk, uint32_t image, ImageView& view) {
    if (picture_of(walk, image) != nullptr) return;
    auto picture = std::make_unique<WalkPicture>();
    picture->image = image;
    picture->result.status = ImageStatus::ok;
    picture->result.width = view.image.width;
    picture->result.height = view.image.height;
    picture->result.pixels = std::move(view.image.pixels);
    picture->done.store(true, std::memory_order_release);
    walk.pictures.push_back(std::move(picture));
}

// A picture into a view: image, display buffer, cursor at its centre, the window refitted at
// the scale it had (within the screen beside the other window). False when it cannot be held.
bool install_picture(ImageView& view, const ImageView& other, ImageResult& picture,
                     const std::string& name) {
    const int64_t width = picture.width, height = picture.height;
    int64_t display_width = std::max<int64_t>((width + 3) / 4 * 4, MIN_WINDOW_WIDTH);
    const size_t bytes =
        static_cast<size_t>(display_width) * static_cast<size_t>(height + PANEL_ROWS);
    const double scale = window_scale(view);
    try {
        view.display.assign(bytes, PANEL_BACKGROUND);
    } catch (const std::bad_alloc&) {
        return false;
    }
    view.image.width = picture.width;
    view.image.height = picture.height;
    view.image.pixels = std::move(picture.pixels);
    view.display_width = static_cast<int32_t>(display_width);
    view.cursor_x = picture.width / 2;
    view.cursor_y = picture.height / 2;
    view.name = name;
    int32_t ux = 0, uy = 0, uw = 0, uh = 0;
    if (!movie_usable_area(ux, uy, uw, uh)) uw = uh = 0;
    const int32_t room = uw > 0 ? std::max(MIN_WINDOW_WIDTH, uw - other.window.width) : 0;
    refit_window(view, scale, room, uh);
    movie_set_client_size(view.slot, view.window.width, view.window.height);
    return true;
}

// The pair asked for, once both its pictures are decoded. A picture that cannot be shown is
// stepped over to the next partner the same way (a line says so), or, when that comes round
// to the picture shown, its image goes back to the one shown.
void show_wanted_pair(ViewerState& state) {
    ModelWalk& walk = state.walk;
    if (walk.wanted[0] == walk.shown[0] && walk.wanted[1] == walk.shown[1]) return;
    for (int k = 0; k < 2; ++k) {
        if (walk.wanted[k] == walk.shown[k]) continue;
        WalkPicture* p = picture_of(walk, walk.wanted[k]);
        if (p == nullptr || !ready(*p)) return;
    }
    for (int k = 0; k < 2; ++k) {
        if (walk.wanted[k] == walk.shown[k]) continue;
        const WalkPicture* p = picture_of(walk, walk.wanted[k]);
        if (p->result.status == ImageStatus::ok) continue;
        const std::string& name = walk.model.images[walk.wanted[k]].name;
        ImageResult r = take_picture(walk, walk.wanted[k]);
        for (const std::string& w : r.warnings) std::printf("%s\n", w.c_str());
        if (r.status == ImageStatus::cannot_open) {
            std::printf("Couldn't load <%s>\n", printable(name).c_str());
            std::printf("%s\n", missing_picture_line(walk.images_folder, name).c_str());
        } else {
            std::printf("%s\n", r.message.c_str());
        }
        const uint32_t other = walk.wanted[1 - k];
        const int64_t next = next_partner(walk.model, other, walk.wanted[k], walk.direction[k]);
        if (next < 0 || static_cast<uint32_t>(next) == walk.shown[k] ||
            static_cast<uint32_t>(next) == walk.wanted[k]) {
            std::printf("pairs: no other partner of %s can be shown\n",
                        printable(walk.model.images[other].name).c_str());
            walk.wanted[k] = walk.shown[k];
        } else {
            std::printf("pairs: stepping over it to %s\n",
                        printable(walk.model.images[static_cast<size_t>(next)].name).c_str());
            walk.wanted[k] = static_cast<uint32_t>(next);
        }
        walk.plan = true;
        return;
    }
    ImageResult pictures[2];
    for (int k = 0; k < 2; ++k) {
        if (walk.wanted[k] == walk.shown[k]) continue;
        pictures[k] = take_picture(walk, walk.wanted[k]);
        for (const std::string& w : pictures[k].warnings) std::printf("%s\n", w.c_str());
    }
    walk.plan = true;
    show_model_pair(state, std::move(pictures[0]), std::move(pictures[1]));
}

}  // namespace

void show_model_pair(ViewerState& state, ImageResult picture1, ImageResult picture2) {
    const bool undistorted = state.lenses.undistorted;
    drop_lenses(state);
    ModelWalk& walk = state.walk;
    const ColmapModel& model = walk.model;
    ImageResult* pictures[2] = {&picture1, &picture2};
    for (int k = 0; k < 2; ++k) {
        if (walk.wanted[k] == walk.shown[k]) continue;
        ImageView& view = view_of(state, k + 1);
        const ImageView& other = view_of(state, other_image(k + 1));
        const uint32_t old_image = walk.shown[k];
        keep_picture(walk, old_image, view);
        if (!install_picture(view, other, *pictures[k], model.images[walk.wanted[k]].name)) {
            std::printf("Couldn't malloc image%d\n", k + 1);
            view.image.pixels = take_picture(walk, old_image).pixels;
            walk.wanted[k] = walk.shown[k];
            continue;
        }
        walk.shown[k] = walk.wanted[k];
        movie_set_title(view.slot, window_title(state, view.name));
    }
    const uint32_t image1 = walk.shown[0], image2 = walk.shown[1];
    state.matrix_read = pair_matrix(model, image1, image2, state.F_read);
    if (!state.matrix_read) state.F_read = FundamentalMatrix{};
    apply_conventions(state);
    // The new pair's cameras' lenses, in the view shown before.
    const auto lens_of = [&](uint32_t image) {
        const uint32_t camera = model.images[image].camera;
        return camera < walk.lenses.size() ? walk.lenses[camera] : Lens();
    };
    setup_lenses(state, lens_of(image1), lens_of(image2), undistorted);
    for (const ImageView* view : {&state.view1, &state.view2})
        movie_set_title(view->slot, window_title(state, view->name));
    state.first_grid_pass = true;
    state.point_chosen = false;
    state.partner = false;
    state.printed_pair.valid = false;
    state.current = 1;

    std::vector<Match> matches;
    PairScratch scratch;
    model_matches(model, image1, image2, matches, &walk.match_point3d, &walk.match_point2d);
    const PairFigures figures =
        pair_figures(model, image1, image2, matches, walk.match_point3d, walk.lenses, scratch);
    if (walk.model_matches) {
        set_matches(state, std::move(matches));
    } else {
        recolour_matches(state);
    }
    std::printf("%s\n", pair_line(model, figures).c_str());
    for (const std::string& w : pair_warnings(model, figures)) std::printf("%s\n", w.c_str());
    if (walk.model_matches) write_residuals(state);
    std::fflush(stdout);
}

void step_pair(ViewerState& state, int image, int step) {
    ModelWalk& walk = state.walk;
    if (!walk.active) {
        std::printf(
            "pairs: PageDown and PageUp step through the pairs of a model (start zembrok "
            "with --model DIR)\n");
        return;
    }
    const int k = image - 1;
    walk.direction[k] = step;
    const int64_t next = next_partner(walk.model, walk.wanted[1 - k], walk.wanted[k], step);
    if (next < 0 || static_cast<uint32_t>(next) == walk.wanted[k]) {
        std::printf("pairs: %s has no other partner in the model\n",
                    printable(walk.model.images[walk.wanted[1 - k]].name).c_str());
        return;
    }
    walk.wanted[k] = static_cast<uint32_t>(next);
    walk.plan = true;
    advance_walk(state);
}

void advance_walk(ViewerState& state) {
    ModelWalk& walk = state.walk;
    if (!walk.active) return;
    for (auto& p : walk.pictures) {
        // A decoding that ended since the last pass: the pair may be complete now.
        if (p->thread.joinable() && ready(*p)) walk.plan = true;
    }
    if (!walk.plan) return;
    walk.plan = false;
    show_wanted_pair(state);
    plan_pictures(walk);
}

ExtraColumns model_match_columns(const ModelWalk& walk) {
    ExtraColumns columns;
    if (!walk.active || !walk.model_matches ||
        walk.match_point3d.size() != walk.match_point2d.size())
        return columns;
    columns.header = "point3d_id,point2d_index1,point2d_index2";
    columns.cells.reserve(walk.match_point3d.size());
    for (size_t k = 0; k < walk.match_point3d.size(); ++k) {
        const MatchPoints& p = walk.match_point2d[k];
        columns.cells.push_back(
            std::to_string(walk.model.points[static_cast<size_t>(walk.match_point3d[k])].id) + "," +
            std::to_string(p.point2d1) + "," + std::to_string(p.point2d2));
    }
    return columns;
}

}  // namespace zembrok
