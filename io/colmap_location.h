// Where the COLMAP model a user names lies, and the images that go with it. A model folder
// holds cameras and images (points3D optional) as .bin or .txt. The user may name the folder
// itself, one of its files (cameras.bin, images.txt, ...: its folder is meant), a folder of
// numbered models as the reconstruction writes them (sparse/ holding 0/, 1/, ...), or the
// project holding such a sparse/ folder. The images are those of the project's images/
// folder, found one or two levels above the model (project/images beside project/sparse/0),
// each under its model name or, in a flat folder, under its base name.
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

// Where the picture of a model image is in the folder of the model's images: folder/name, or
// folder/<base name> when only that is there (the pictures in one flat folder); found false
// (with folder/name) when neither is a file.
struct ModelPicture {
    std::string path;
    bool found = false;
};
ModelPicture model_picture(const std::string& images_folder, const std::string& name);
// "zembrok: no picture of left/left01.jpg in projR/images (looked for projR/images/left/
// left01.jpg and projR/images/left01.jpg): --images DIR names the folder of the model's images"
std::string missing_picture_line(const std::string& images_folder, const std::string& name);

}  // namespace zembrok
