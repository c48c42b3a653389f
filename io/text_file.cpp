#include "io/text_file.h"

namespace zembrok {

LineStatus read_line(std::FILE* f, std::string& line, size_t max_length) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF) {
        if (ch == '\n') {
            line.push_back('\n');
            return LineStatus::ok;
        }
        if (line.size() >= max_length) {
            line.clear();
            return LineStatus::too_long;
        }
        line.push_back(static_cast<char>(ch));
    }
    return line.empty() ? LineStatus::end_of_file : LineStatus::ok;
}

}  // namespace zembrok
