// --model for the viewer: the model located and loaded, its cameras told (with warnings for
// implausible ones), the pair chosen (start pair, or named), its pictures found (a missing
// partner of an image not named replaced by the next partner whose picture is there), its
// figures and the model's matches of the pair.
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/viewer.h"
#include "io/colmap_cameras.h"
#include "io/colmap_location.h"
#include "io/colmap_pairs.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// Turns a --model request into two image indices and the data the viewer starts from.
// choose_model_pair drives it: it loads the model, settles the picture folder, lets pick_pair
// resolve the words to indices, then looks for both pictures. That search may still change the
// second index, so names, matches and figures are taken only after it. Each failure prints its
// reason and returns false before the choice is written to.
bool pick_pair(const ColmapModel& model, const std::vector<std::string>& words, uint32_t& image1,
               uint32_t& image2) {
    if (words.size() > 2) {
        std::printf("zembrok: --model takes at most two image names, not %zu words\n",
                    words.size());
        return false;
    }
    std::string error;
    // Signed and wider than an image index, so that -1 can mean "not found" without taking a value
    // from the uint32_t range; the casts below run only once negatives are ruled out.
    int64_t named[2] = {-1, -1};
    for (size_t k = 0; k < words.size(); ++k) {
        named[k] = image_named(model, words[k], error);
        if (named[k] < 0) {
            std::printf("zembrok: %s: found %s\n", printable(model.folder).c_str(), error.c_str());
            return false;
        }
    }
    if (words.size() == 2) {
        image1 = static_cast<uint32_t>(named[0]);
        image2 = static_cast<uint32_t>(named[1]);
        return true;
    }
    if (words.size() == 1) {
        image1 = static_cast<uint32_t>(named[0]);
        const std::vector<Partner> partners = partners_of(model, image1);
        if (partners.empty()) {
            std::printf("zembrok: image %s shares no 3D point with another image of %s\n",
                        printable(model.images[image1].name).c_str(),
                        printable(model.folder).c_str());
            return false;
        }
        // Safe to index: the empty list returned above.
        image2 = partners[0].image;
        return true;
    }
    if (!start_pair(model, image1, image2)) {
        std::printf("zembrok: no two images of %s share a 3D point: name the pair\n",
                    printable(model.folder).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool choose_model_pair(const StartupRequest& request, ModelPairChoice& choice) {
    const ModelLocation where = locate_colmap_model(request.model_path);
    // Printed before the check of ok, so that the notes appear for a failed search too.
    for (const std::string& note : where.notes) std::printf("%s\n", note.c_str());
    if (!where.ok) {
        std::printf("%s\n", where.error.c_str());
        return false;
    }
    ColmapModel model;
    std::string error;
    if (!load_colmap_model(where.folder, model, error)) {
        std::printf("zembrok: %s: found %s\n", printable(where.folder).c_str(), error.c_str());
        return false;
    }
    std::printf("model: %s, %zu cameras, %zu images, %zu 3D points, %zu observations\n",
                printable(where.folder).c_str(), model.cameras.size(), model.images.size(),
                model.points.size(), model.tracks.size());
    for (const std::string& note : model.notes) std::printf("%s\n", note.c_str());
    for (const std::string& line : camera_lines(model.cameras)) std::printf("%s\n", line.c_str());

    std::string images = request.images_path;
    // With an error code the filesystem calls return false instead of throwing, so a folder that
    // cannot be examined ends in the refusal below.
    std::error_code ec;
    if (!images.empty() && !std::filesystem::is_directory(images, ec)) {
        std::printf(
            "zembrok: --images %s is no folder (%s)\n", printable(images).c_str(),
            std::filesystem::exists(images, ec) ? "it is not a directory" : "it does not exist");
        return false;
    }
    // An explicit --images wins, then the folder found near the model, then "."; from here on the
    // folder is never empty.
    if (images.empty()) images = find_images_folder(where.folder);
    if (images.empty()) {
        images = ".";
        std::printf(
            "note: no images/ folder one or two levels above %s: the image names are taken "
            "from here (--images DIR names the folder)\n",
            printable(where.folder).c_str());
    }
    uint32_t image1 = 0, image2 = 0;
    if (!pick_pair(model, request.words, image1, image2)) return false;
    // Image 1 is never replaced: when its picture is missing, a line says so and its path is still
    // handed on.
    const ModelPicture picture1 = model_picture(images, model.images[image1].name);
    ModelPicture picture2 = model_picture(images, model.images[image2].name);
    if (!picture1.found)
        std::printf("%s\n", missing_picture_line(images, model.images[image1].name).c_str());
    if (!picture2.found) {
        std::printf("%s\n", missing_picture_line(images, model.images[image2].name).c_str());
        // Image 2 was not named: the next partner whose picture is there.
        for (const Partner& p :
             request.words.size() < 2 ? partners_of(model, image1) : std::vector<Partner>()) {
            // The list starts again from the first partner, so it can hold the image just found
            // missing. With partners A and B missing and C there, A is skipped here, B fails the
            // lookup and C is taken; if none is there, image 2 stays as it was. Two named words
            // give an empty list, so no replacement is tried.
            if (p.image == image2) continue;
            const ModelPicture other = model_picture(images, model.images[p.image].name);
            if (!other.found) continue;
            std::printf(
                "note: image 2 is %s instead, the next partner of %s whose picture is "
                "there\n",
                printable(model.images[p.image].name).c_str(),
                printable(model.images[image1].name).c_str());
            // Index and picture change together, as the name and matches below come from the one
            // and the path from the other.
            image2 = p.image;
            picture2 = other;
            break;
        }
    }
    choice.folder = where.folder;
    choice.name1 = model.images[image1].name;
    choice.name2 = model.images[image2].name;
    choice.path1 = picture1.path;
    choice.path2 = picture2.path;
    PairScratch scratch;
    // Entry k of the 3D point and 2D point lists belongs to match k, so the three must stay in
    // step.
    model_matches(model, image1, image2, choice.matches, &choice.match_point3d,
                  &choice.match_point2d);
    // Set before the figures, which are computed with these lenses.
    choice.lenses = model_lenses(model);
    const PairFigures figures = pair_figures(model, image1, image2, choice.matches,
                                             choice.match_point3d, choice.lenses, scratch);
    std::printf("%s\n", pair_line(model, figures).c_str());
    for (const std::string& w : pair_warnings(model, figures)) std::printf("%s\n", w.c_str());
    choice.image1 = image1;
    choice.image2 = image2;
    // The resolved folder, not the option as typed: the walk through the pairs looks up later
    // pictures in it.
    choice.images_folder = images;
    // Moved last, since the names, matches, lenses and figures above all read the local model.
    choice.model = std::move(model);
    return true;
}

}  // namespace zembrok
