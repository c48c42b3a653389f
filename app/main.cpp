#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "window/movie.h"

namespace {

// A closed standard descriptor would be taken by the next file or connection opened, and
// messages would go there: give it /dev/null before anything else opens a file.
void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_standard_descriptors();
    // A reader that goes away costs only the messages, never the run.
    signal(SIGPIPE, SIG_IGN);
    // Every message reaches a pipe or a log at once, even if the program is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    zembrok::movie_prepare();
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0),
                                            argv + (argc > 0 ? argc : 0));
        return zembrok::viewer_main(args);
    } catch (const std::bad_alloc&) {
        std::printf("zembrok: out of memory\n");
    } catch (const std::length_error&) {
        std::printf("zembrok: out of memory\n");
    }
    return 1;
}
