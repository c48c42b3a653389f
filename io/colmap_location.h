// Where the COLMAP model a user names lies, and the images that go with it. A model folder
// holds cameras and images (points3D optional) as .bin or .txt. The user may name the folder
// itself, one of its files (cameras.bin, images.txt, ...: its folder is meant), a folder of
// numbered models as the reconstruction writes them (sparse/ holding 0/, 1/, ...), or the
// project holding such a sparse/ folder. The images are those of the project's images/
// folder, found one or two levels above the model (project/images beside project/sparse/0).
#pragma once

#include <string>
#include <vector>

namespace zembrok {

struct ModelLocation {
    bool ok = false;
    std::string folder;              // the model folder
    std::vector<std::string> notes;  // lines to print: which of several models is used
    std::string error;               // the line to print when !ok
};

ModelLocation locate_colmap_model(const std::string& path);

// The images/ folder one or two levels above the model folder; empty when there is none.
std::string find_images_folder(const std::string& model_folder);

}  // namespace zembrok
