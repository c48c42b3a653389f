// The first check of an input file a reader is given: that the name is there and is no folder,
// with the line that says otherwise ("cannot open x.db: No such file or directory", "x.db is
// a folder, not a database").
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "raster/printable.h"

namespace zembrok {

// kind: what the file should be ("a database").
inline bool input_file_exists(const std::string& path, const char* kind, std::string& error,
                              off_t* size = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot open " + printable(path) + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = printable(path) + " is a folder, not " + kind;
        return false;
    }
    if (size) *size = st.st_size;
    return true;
}

}  // namespace zembrok
