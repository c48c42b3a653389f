// Text helpers shared by the readers of camera files: lines and their words, numbers, rows
// labelled "NAME: numbers" or "NAME=value", and the whole-file read with its limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zembrok {

// Lines of a text, counted from 1; a carriage return before the line feed is dropped.
struct TextLines {
    std::string_view text;
    size_t pos = 0;
    int number = 0;  // of the line last taken
};
// The next line; false at the end of the text.
bool next_line(TextLines& lines, std::string_view& line);

// Words separated by white space (and by the bytes of extra).
void line_words(std::string_view line, std::vector<std::string_view>& words,
                std::string_view extra = {});
// Every word a decimal number (io/matrix_text.h), finite; false (numbers partial) otherwise.
bool words_to_numbers(const std::vector<std::string_view>& words, std::vector<double>& numbers,
                      size_t from = 0);
// A whole word as an unsigned count below limit.
bool parse_count(std::string_view word, uint64_t limit, uint64_t& value);

// A line "NAME<mark> value" (mark ':' or '='): the name (letters, digits, '_', first not a
// digit) and the rest; its numbers when the rest is only numbers (blanks and the bytes
// "[];," between them).
struct LabelledRow {
    std::string name;
    std::string_view rest;
    std::vector<double> numbers;
    bool numeric = false;  // the rest is numbers only (perhaps none)
    int line = 0;
};
// The rows of a text whose every non-empty line (and not "#" comment) is labelled with mark;
// false at the first line that is not, with its number in bad_line.
bool labelled_rows(std::string_view text, char mark, std::vector<LabelledRow>& rows, int& bad_line);
const LabelledRow* find_row(const std::vector<LabelledRow>& rows, std::string_view name);

// A whole file of at most limit bytes; false with why, a phrase after "found " ("a file that
// cannot be opened (No such file or directory)", "a file larger than 256 MiB").
bool read_camera_file(const std::string& path, size_t limit, std::string& bytes, std::string& why);

// "a 3 x 4 matrix" style counts in messages: "12 numbers".
std::string numbers_text(size_t n);

}  // namespace zembrok
