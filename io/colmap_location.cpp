/*
 * Turns a path given by the user into one model folder, then finds the pictures that belong to
 * that model. The search runs from the most direct reading to the least: the folder itself,
 * numbered folders inside it, then sparse/ and the numbered folders inside that, and the first hit
 * wins. The outcome travels in a ModelLocation, whose error is set only on failure and whose notes
 * are set only on success. The picture functions are separate steps that share no state and work
 * from plain folder and name strings.
 */
#include "io/colmap_location.h"

#include <algorithm>
#include <filesystem>

#include "io/colmap_model.h"
#include "io/text.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

namespace fs = std::filesystem;

const char* const MODEL_FILES[] = {"cameras.bin", "images.bin", "points3D.bin",
                                   "cameras.txt", "images.txt", "points3D.txt"};

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Only the success of the count decides; the two numbers are thrown away, so they need no initial
// value here.
bool holds_model(const fs::path& p) {
    uint64_t images, points;
    return colmap_model_counts(p.string(), images, points);
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// The numbered model folders inside p, in numeric order.
std::vector<fs::path> numbered_models(const fs::path& p) {
    // The folder name is kept beside its path because the sort below compares the names as
    // numbers.
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing: the scan just ends, and what
    // was found so far is returned.
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (all_digits(name) && holds_model(it->path())) found.emplace_back(name, it->path());
    }
    // For example 9 comes before 10 because it has fewer digits, and 007 compares as 7. A name of
    // zeros alone keeps its last 0, and all_digits has ruled out the empty name, for which size()
    // - 1 would wrap around.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Numeric order without overflow: shorter digit strings are smaller (leading zeros
        // aside, which only reorder equal numbers).
        const std::string x =
            a.first.substr(std::min(a.first.find_first_not_of('0'), a.first.size() - 1));
        const std::string y =
            b.first.substr(std::min(b.first.find_first_not_of('0'), b.first.size() - 1));
        return x.size() != y.size() ? x.size() < y.size() : x != y ? x < y : a.first < b.first;
    });
    std::vector<fs::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// For messages only; the folder handed back to the caller keeps the path's own characters.
std::string shown(const fs::path& p) {
    return printable(p.string());
}

}  // namespace

ModelLocation locate_colmap_model(const std::string& path) {
    ModelLocation l;
    // Trailing slashes go first, since "sparse/0/" would have an empty filename(). A lone "/"
    // stays, so the root is not turned into the current folder.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    fs::path p(trimmed.empty() ? "." : trimmed);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) {
        const std::string base = p.filename().string();
        if (std::find(std::begin(MODEL_FILES), std::end(MODEL_FILES), base) ==
            std::end(MODEL_FILES)) {
            l.error = "zembrok: " + shown(p) +
                      " is a file but not one of a COLMAP model (cameras, images, points3D as "
                      ".bin or .txt)";
            return l;
        }
        // A bare "cameras.bin" has no parent path, so its folder is the current one. The folder
        // then passes the same checks as one named directly.
        p = p.has_parent_path() ? p.parent_path() : fs::path(".");
    }
    if (!is_folder(p)) {
        l.error = "zembrok: " + shown(p) + " is no folder (" +
                  (fs::exists(p, ec) ? "it is not a directory" : "it does not exist") + ")";
        return l;
    }
    if (holds_model(p)) {
        l.ok = true;
        l.folder = p.string();
        return l;
    }
    // holder follows the folder in which the models were found, so that the notes name sparse/
    // when the search moved there.
    fs::path holder = p;
    std::vector<fs::path> models = numbered_models(p);
    // sparse/ is tried only when the folder has no numbered models of its own.
    if (models.empty() && is_folder(p / "sparse")) {
        holder = p / "sparse";
        if (holds_model(holder)) {
            l.ok = true;
            l.folder = holder.string();
            return l;
        }
        models = numbered_models(holder);
    }
    if (models.empty()) {
        l.error = "zembrok: " + shown(p) +
                  " holds no COLMAP model: no cameras and images (.bin or .txt), no numbered "
                  "model folders (0/, 1/, ...) and no sparse/ folder with them";
        return l;
    }
    l.ok = true;
    // The list is sorted, so this is the model with the lowest number.
    l.folder = models[0].string();
    if (models.size() == 1) {
        l.notes.push_back("note: " + shown(holder) + " holds one model, " + shown(models[0]) +
                          ": using it");
        return l;
    }
    l.notes.push_back("note: " + shown(holder) + " holds " + std::to_string(models.size()) +
                      " models:");
    for (const fs::path& m : models) {
        // Counted again, because numbered_models keeps only the paths.
        uint64_t images = 0, points = 0;
        colmap_model_counts(m.string(), images, points);
        l.notes.push_back("  " + shown(m) + ": " + std::to_string(images) + " images, " +
                          std::to_string(points) + " points");
    }
    l.notes.push_back("note: using " + shown(models[0]) + "; name another with --model to use it");
    return l;
}

// From project/sparse/0 the first round tries project/sparse/images and the second project/images;
// the nearer one wins.
std::string find_images_folder(const std::string& model_folder) {
    fs::path p = fs::path(model_folder.empty() ? "." : model_folder);
    for (int level = 0; level < 2; ++level) {
        p = (p / "..").lexically_normal();
        const fs::path images = (p / "images").lexically_normal();
        if (is_folder(images)) return images.string();
    }
    return std::string();
}

ModelPicture model_picture(const std::string& images_folder, const std::string& name) {
    std::error_code ec;
    ModelPicture p;
    p.path = images_folder + "/" + name;
    if (fs::is_regular_file(p.path, ec)) {
        p.found = true;
        return p;
    }
    const std::string flat = images_folder + "/" + std::string(base_name(name));
    // For a name without a folder part both paths are equal, and a second look at the disk is
    // spared.
    if (flat != p.path && fs::is_regular_file(flat, ec)) {
        p.path = flat;
        p.found = true;
    }
    return p;
}

// Builds the same two paths as model_picture, so a change to the places searched there must be
// made here too.
std::string missing_picture_line(const std::string& images_folder, const std::string& name) {
    const std::string as_named = images_folder + "/" + name;
    const std::string flat = images_folder + "/" + std::string(base_name(name));
    std::string looked = "looked for " + printable(as_named);
    if (flat != as_named) looked += " and " + printable(flat);
    const std::string where =
        images_folder == "." ? "the current folder" : printable(images_folder);
    return "zembrok: no picture of " + printable(name) + " in " + where + " (" + looked +
           "): --images DIR names the folder of the model's images";
}

}  // namespace zembrok
