// The guard of every file zembrok writes: no output may replace one of the run's inputs.
//
// The inputs are recorded at start-up, as they are opened: each with its device and inode
// (through links) and its absolute path with every link resolved. A folder read as the matrix
// is recorded by the files in it that a folder's readers take (a COLMAP model's cameras,
// images and points3D in either form, an OpenCV stereo calibration's intrinsics and
// extrinsics), each as "a file of <role> folder". An output
// is one of the inputs when it is the same file (the same device and inode: a link or a hard
// link to it) or the same path once links are resolved (an input that is not there now).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zembrok {

struct InputFile {
    std::string role;         // what it is to the run: "image 1", "the matrix", "the mask", ...
    std::string name;         // as it was named
    std::string resolved;     // absolute, links resolved; empty when it cannot be made
    bool identified = false;  // the file existed: device and inode are known
    dev_t device = 0;
    ino_t inode = 0;
};

struct RunInputs {
    std::vector<InputFile> files;
};

// Records an input named path (relative to the current folder); an empty name is not an input.
void record_input(RunInputs& inputs, const std::string& role, const std::string& path);

// The input that writing output would replace, or nullptr when there is none.
const InputFile* input_replaced_by(const RunInputs& inputs, const std::string& output);

// The line that refuses it: "zembrok: <what> <output> is <role> <name>; zembrok writes over
// none of its inputs" (names through printable()).
std::string refusal_line(const std::string& what, const std::string& output,
                         const InputFile& input);

}  // namespace zembrok
