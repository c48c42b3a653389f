#include <cstdio>
#include <string>

#include "app/viewer.h"

int main(int argc, char** argv) {
    // Every message reaches a pipe or a log at once, even if the program is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command_line += ' ';
        command_line += argv[i];
    }
    return zembrok::viewer_main(command_line);
}
