#include "io/text_file.h"

namespace zembrok {

bool read_line(std::FILE* f, std::string& line) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF) {
        line.push_back(static_cast<char>(ch));
        if (ch == '\n') break;
    }
    return !line.empty();
}

}  // namespace zembrok
