/*
 * Writes the match residuals through a temporary file that takes the place of the target as the
 * very last step. The target is examined first, for its kind and its permissions; then the rows
 * are written, the permissions set, and the stream flushed and closed. A failure on the way
 * removes the temporary file and leaves the target as it was.
 */
#include "io/residuals_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/residuals.h"
#include "io/text_file.h"

namespace zembrok {
namespace {

// nan is spelled out because printf may add a sign to it; other values get at most ten significant
// digits.
std::string number(double v) {
    if (std::isnan(v)) return "nan";
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

std::string reason(int error_number) {
    return std::strerror(error_number);
}

}  // namespace

bool write_residuals_file(const std::string& path, const FundamentalMatrix& M,
                          const std::vector<Match>& matches, const std::vector<size_t>& rows,
                          std::string& error, const std::vector<Match>* measured,
                          const ExtraColumns* extra) {
    // A list of another length cannot be paired by index, so the distances then come from matches.
    if (measured != nullptr && measured->size() != matches.size()) measured = nullptr;
    if (path.empty() || path.back() == '/') {
        error = "the name is a folder, not a file";
        return false;
    }
    struct stat st;
    mode_t mode = 0666;
    // lstat looks at a link itself, where stat would report the file it points to.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "the name is a folder, not a file";
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            error = "the name is a symbolic link (zembrok writes only plain files it names)";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "the name is not a plain file";
            return false;
        }
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        error = reason(errno);
        return false;
    } else {
        // The mask can be read just by setting it, so it is put back at once; a mask of 022 gives
        // a new file 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // rename works within one file system, hence the same folder: "out/r.csv" gives "out/", and
    // "r.csv" the current one.
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string temporary = dir + ".zembrok-residuals-XXXXXX";
    // mkstemp fills in the X's in place and needs a writable, terminated buffer.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    temporary = name.data();
    File file(fdopen(fd, "wb"));
    if (!file) {
        error = reason(errno);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    std::string header = "index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson";
    if (extra != nullptr) header += "," + extra->header;
    bool ok = std::fputs((header + "\n").c_str(), file.get()) >= 0;
    std::string line;
    for (size_t k = 0; k < matches.size() && ok; ++k) {
        const Match& m = matches[k];
        const Match& at = measured != nullptr ? (*measured)[k] : m;
        const PairDistances d = pair_distances(M, at.x1, at.y1, at.x2, at.y2);
        // The index also selects the extra cells: with rows[0] = 5, the first line takes cells[5].
        const size_t row = k < rows.size() ? rows[k] : k;
        line = std::to_string(row) + "," + number(m.x1) + "," + number(m.y1) + "," + number(m.x2) +
               "," + number(m.y2) + "," + number(d.in_image1) + "," + number(d.in_image2) + "," +
               number(symmetric_residual(d)) + "," + number(d.sampson);
        if (extra != nullptr) line += "," + (row < extra->cells.size() ? extra->cells[row] : "");
        line += "\n";
        ok = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size();
    }
    // errno is kept now, before later calls can change it.
    int failure = ok ? 0 : errno;
    // mkstemp creates the file for its owner alone, so the mode chosen above is set here.
    if (ok && fchmod(fileno(file.get()), mode) != 0) failure = errno;
    if (ok && std::fflush(file.get()) != 0) ok = false, failure = errno;
    // Closing can still report a failed write; release keeps File from closing the stream again.
    const int closed = std::fclose(file.release());
    if (ok && closed != 0) ok = false, failure = errno;
    if (ok && failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok || failure != 0) {
        unlink(temporary.c_str());
        error = reason(failure != 0 ? failure : EIO);
        return false;
    }
    return true;
}

}  // namespace zembrok
