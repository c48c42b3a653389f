/*
 * Remembers which files a run reads and tells whether a planned output would replace one of them.
 * record_input turns a path, or the known files inside a folder, into InputFile entries, each with
 * a resolved path and, if the file exists, its device and inode. input_replaced_by compares an
 * output with these entries, and refusal_line words the result. Inputs have to be recorded before
 * an output is checked, since only recorded entries are compared.
 */
#include "io/output_guard.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "raster/printable.h"

namespace zembrok {
namespace {

namespace fs = std::filesystem;

// The files a folder named as the matrix is read from, in any of its forms.
const char* const FOLDER_INPUTS[] = {
    "cameras.bin",    "images.bin",      "points3D.bin",    "cameras.txt",    "images.txt",
    "points3D.txt",   "intrinsics.yml",  "intrinsics.yaml", "intrinsics.xml", "intrinsics.json",
    "extrinsics.yml", "extrinsics.yaml", "extrinsics.xml",  "extrinsics.json"};

// weakly_canonical resolves the part of the path that exists and normalises the rest, so a file
// not yet created still gets a comparable path. If that fails, the absolute path is only tidied as
// text: /a/b/../c becomes /a/c.
std::string resolved_path(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::string();
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : resolved.string();
}

void add(RunInputs& inputs, const std::string& role, const std::string& name,
         const std::string& path) {
    InputFile f;
    f.role = role;
    f.name = name;
    f.resolved = resolved_path(path);
    struct stat st;
    // stat follows links, so a link is recorded with its target's inode. If it fails, identified
    // stays false and the entry can match by path alone.
    if (stat(path.c_str(), &st) == 0) {
        f.identified = true;
        f.device = st.st_dev;
        f.inode = st.st_ino;
    }
    inputs.files.push_back(std::move(f));
}

}  // namespace

void record_input(RunInputs& inputs, const std::string& role, const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    // A path that is missing or cannot be examined counts as no directory and is recorded as a
    // single file.
    if (!fs::is_directory(path, ec)) {
        add(inputs, role, path, path);
        return;
    }
    const std::string folder = path.back() == '/' ? path : path + "/";
    for (const char* file : FOLDER_INPUTS) {
        const std::string inside = folder + file;
        // Looks at the folder as it is now: a listed file that appears later is not among the
        // inputs.
        if (fs::exists(inside, ec)) add(inputs, "a file of " + role + " folder", inside, inside);
    }
}

const InputFile* input_replaced_by(const RunInputs& inputs, const std::string& output) {
    struct stat st;
    const bool exists = !output.empty() && stat(output.c_str(), &st) == 0;
    const std::string resolved = output.empty() ? std::string() : resolved_path(output);
    for (const InputFile& f : inputs.files) {
        // st is filled only when exists holds, so that test comes first. Inode numbers are unique
        // within one device, hence both are compared. The returned pointer is into inputs.files
        // and lasts until that vector changes.
        if (exists && f.identified && f.device == st.st_dev && f.inode == st.st_ino) return &f;
        // Without the empty test, two paths that could not be resolved would compare equal.
        if (!resolved.empty() && resolved == f.resolved) return &f;
    }
    return nullptr;
}

std::string refusal_line(const std::string& what, const std::string& output,
                         const InputFile& input) {
    return "zembrok: " + what + " " + printable(output) + " is " + input.role + " " +
           printable(input.name) + "; zembrok writes over none of its inputs";
}

}  // namespace zembrok
