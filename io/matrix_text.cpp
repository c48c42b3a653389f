#include "io/matrix_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "raster/printable.h"

namespace zembrok {
namespace {

// Only within a line: line feeds never reach it.
bool is_separator(char c) {
    return is_space(c) || c == ',' || c == ';' || c == '[' || c == ']' || c == '(' || c == ')';
}

bool is_name_start(char c) {
    return is_letter(c) || c == '_';
}

// name: a letter or '_', then letters, digits, '_' and '.'; returns the length taken.
size_t name_length(std::string_view w) {
    if (w.empty() || !is_name_start(w[0])) return 0;
    size_t i = 1;
    while (i < w.size() && (is_name_start(w[i]) || is_digit(w[i]) || w[i] == '.')) ++i;
    return i;
}

bool is_label(std::string_view w) {
    if (w == "=" || w == ":") return true;
    const size_t head = name_length(w);
    if (head == 0) return false;
    if (head == w.size()) return true;
    if (w[head] != '=' && w[head] != ':') return false;
    const std::string_view tail = w.substr(head + 1);
    return tail.empty() || name_length(tail) == tail.size();
}

bool equals_ignoring_case(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_not_finite_word(std::string_view w) {
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.remove_prefix(1);
    return equals_ignoring_case(w, "nan") || equals_ignoring_case(w, "inf") ||
           equals_ignoring_case(w, "infinity");
}

bool starts_comment(std::string_view w) {
    return !w.empty() &&
           (w[0] == '#' || w[0] == '%' || (w.size() >= 2 && w[0] == '/' && w[1] == '/'));
}

// Decimal commas: blanks, tabs and semicolons separate the numbers, a comma inside one is its
// decimal mark.
bool is_separator_but_comma(char c) {
    return c != ',' && is_separator(c);
}

// [+-] digits , digits [e [+-] digits]: a number written with a decimal comma.
bool is_comma_decimal(std::string_view w) {
    const size_t comma = w.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma + 1 >= w.size()) return false;
    if (!is_digit(w[comma - 1]) || !is_digit(w[comma + 1])) return false;
    std::string dotted(w);
    dotted[comma] = '.';
    double v;
    return parse_decimal(dotted, v);
}

bool has_digit_comma(std::string_view w) {
    for (size_t i = 1; i + 1 < w.size(); ++i)
        if (w[i] == ',' && is_digit(w[i - 1]) && is_digit(w[i + 1])) return true;
    return false;
}

// The line from pos on, without its line feed; pos moves past it and line_number counts it.
bool next_line(std::string_view text, size_t& pos, size_t& line_number, std::string_view& line) {
    if (pos >= text.size()) return false;
    ++line_number;
    size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) feed = text.size();
    line = text.substr(pos, feed - pos);
    pos = feed + 1;
    return true;
}

enum class Commas { separators, decimal, ambiguous };

struct CommaReading {
    Commas commas = Commas::separators;
    std::string example;  // the first word with a comma between digits
    size_t example_line = 0;
};

// Whether the commas of a text separate its numbers (as always before), are decimal commas,
// or could be either. Decimal commas are taken only when no number has a decimal point, every
// comma sits inside a number "d,d" and the text holds nine numbers or more read so; a text
// that would hold more than nine with commas as separators and has commas between digits is
// ambiguous unless those rules hold.
CommaReading read_commas(std::string_view text) {
    CommaReading r;
    bool dot = false;
    bool clean = true;
    size_t as_decimal = 0;
    size_t as_separated = 0;
    size_t line_number = 0;
    size_t pos = 0;
    std::string_view line;
    while (next_line(text, pos, line_number, line)) {
        if (line.size() > MAX_LINE_LENGTH) continue;
        size_t i = 0;
        std::string_view word;
        while (next_word(line, i, word, is_separator_but_comma)) {
            if (starts_comment(word)) break;
            double v;
            if (word.find(',') == std::string_view::npos) {
                if (parse_decimal(word, v)) {
                    ++as_decimal;
                    ++as_separated;
                    dot = dot || word.find('.') != std::string_view::npos;
                }
                continue;
            }
            if (r.example.empty() && has_digit_comma(word)) {
                r.example = std::string(word);
                r.example_line = line_number;
            }
            if (is_comma_decimal(word))
                ++as_decimal;
            else
                clean = false;
            size_t j = 0;
            std::string_view piece;
            while (next_word(word, j, piece, [](char c) { return c == ','; })) {
                if (!parse_decimal(piece, v)) continue;
                ++as_separated;
                dot = dot || piece.find('.') != std::string_view::npos;
            }
        }
    }
    if (r.example.empty() || dot) return r;
    if (clean && as_decimal >= 9)
        r.commas = Commas::decimal;
    else if (as_separated > 9)
        r.commas = Commas::ambiguous;
    return r;
}

std::string count_text(size_t n) {
    return n == 1 ? "1 number" : std::to_string(n) + " numbers";
}

}  // namespace

bool is_decimal(std::string_view text, bool& nonzero_digit) {
    // The syntax first: from_chars alone would take "inf", "nan" and stop inside "1e".
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    bool nonzero = false;
    const auto mantissa_digits = [&] {
        for (; i < n && is_digit(text[i]); ++i, ++digits) nonzero = nonzero || text[i] != '0';
    };
    mantissa_digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa_digits();
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < n && is_digit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    if (i != n) return false;
    nonzero_digit = nonzero;
    return true;
}

double decimal_value(std::string_view text) {
    const char* first = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    double v = 0.0;
    const auto result = std::from_chars(first, last, v);
    if (result.ec == std::errc() && result.ptr == last) return v;
    // Overflow or underflow: strtod tells them apart (C locale, the program never sets one).
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

bool parse_decimal(std::string_view text, double& value) {
    bool nonzero_digit = false;
    if (!is_decimal(text, nonzero_digit)) return false;
    const double v = decimal_value(text);
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string quoted_word(std::string_view word) {
    constexpr size_t LONGEST = 40;
    if (word.size() <= LONGEST) return "\"" + printable(std::string(word)) + "\"";
    return "\"" + printable(std::string(word.substr(0, LONGEST))) + "...\"";
}

MatrixFromFile matrix_from_text(const std::string& bytes, const std::string& display_name) {
    MatrixFromFile result;
    result.form = "plain text";
    if (bytes.find('\0') != std::string::npos) {
        result.found = "binary data, not text";
        return result;
    }
    std::string_view text(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const CommaReading commas = read_commas(text);
    const std::string where =
        quoted_word(commas.example) + " on line " + std::to_string(commas.example_line);
    if (commas.commas == Commas::ambiguous) {
        result.found = "plain text whose commas between digits (" + where +
                       ") could be decimal commas or separators; write decimal points, or "
                       "separate the numbers by blanks or semicolons";
        return result;
    }
    std::string dotted;
    if (commas.commas == Commas::decimal) {
        // Every comma outside comments is a decimal mark; those inside comments stay unread.
        dotted = std::string(text);
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        text = dotted;
        result.notes.push_back("note: " + printable(display_name) +
                               " is written with decimal commas (" + where +
                               "); they were read as decimal points");
    }

    double values[9];
    size_t count = 0;
    size_t more = 0;  // numbers after the ninth
    size_t line_number = 0;
    size_t pos = 0;
    std::string_view line;
    while (next_line(text, pos, line_number, line)) {
        if (line.size() > MAX_LINE_LENGTH) {
            if (count < 9) {
                result.found =
                    "a line longer than 1 MiB (line " + std::to_string(line_number) + ")";
                return result;
            }
            continue;
        }
        size_t i = 0;
        std::string_view word;
        while (next_word(line, i, word, is_separator)) {
            if (starts_comment(word)) break;
            double v;
            if (parse_decimal(word, v)) {
                if (count < 9)
                    values[count++] = v;
                else
                    ++more;
                continue;
            }
            if (count == 9) continue;  // what follows F is not read
            if (is_not_finite_word(word)) {
                result.found = "plain text with the entry " + quoted_word(word) + " (line " +
                               std::to_string(line_number) + "), which is not a finite number";
                return result;
            }
            if (is_label(word)) continue;
            result.found = "plain text with " + quoted_word(word) + " on line " +
                           std::to_string(line_number) + " where a number was expected";
            return result;
        }
    }
    if (count < 9) {
        result.found = count == 0 ? "plain text without numbers"
                                  : "plain text with only " + count_text(count) +
                                        " where nine (the rows of F) are needed";
        return result;
    }
    for (int k = 0; k < 9; ++k) result.F[k / 3][k % 3] = values[k];
    result.ok = true;
    if (more > 0)
        result.notes.push_back("note: " + printable(display_name) + " holds " +
                               count_text(9 + more) +
                               "; the first nine were read as F, row by row");
    return result;
}

const MatrixForm TEXT_MATRIX_FORM = {
    "plain text with nine numbers", false, nullptr,
    [](const MatrixInput& input) { return matrix_from_text(input.bytes, input.path); }};

}  // namespace zembrok
