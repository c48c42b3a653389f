// Numbers shared by the matrix and match readers, and the plain-text form of a fundamental
// matrix.
//
// Numbers are decimal: [+-] digits [. digits] [e [+-] digits] (or . digits), finite as a
// double; nan, inf and hexadecimal forms are not numbers.
//
// Plain-text matrix: the first nine numbers of the text, row by row. Lines whose first
// non-blank characters are "#", "%" or "//" are comments, and a word that begins with one of
// them starts a comment to the end of its line. Separators are white space and , ; [ ] ( ).
// Labels are skipped: a word made of a name (a letter or '_', then letters, digits, '_', '.')
// optionally followed by '=' or ':' and a further name ("array", "dtype=float32", "F", "F=",
// "np.matrix"), or a lone '=' or ':'. nan and inf are refused, and so is every other word
// before the ninth number. A leading UTF-8 byte order mark is skipped.
//
// Decimal commas: when no number has a decimal point, every comma outside comments sits in a
// number like "0,0123" (digits on both sides, one comma) and blanks, tabs or semicolons
// separate at least nine such numbers, the commas are read as decimal marks, with a note.
// A text with commas between digits that does not meet these rules and would hold more than
// nine numbers with commas as separators could mean either, and is refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/matrix_source.h"
#include "io/text.h"
#include "io/text_file.h"

namespace zembrok {

// True when the whole of text is one decimal number (above); nonzero_digit: one of its
// mantissa digits is not 0.
bool is_decimal(std::string_view text, bool& nonzero_digit);
// The value of a text that is_decimal accepts, as the nearest double: beyond the largest
// double +-inf, below the smallest 0 or a subnormal.
double decimal_value(std::string_view text);
// True, with value, when the whole of text is one decimal number that is finite as a double.
bool parse_decimal(std::string_view text, double& value);

// A word of the input as a message quotes it: through printable(), cut after 40 bytes ("...").
std::string quoted_word(std::string_view word);

// The plain-text form: ok with F, or found (what the text holds, a phrase that reads after
// "found "). notes: a line, naming display_name, when the text holds more than nine numbers,
// and one when it was read with decimal commas.
// form: "plain text".
MatrixFromFile matrix_from_text(const std::string& bytes,
                                const std::string& display_name = "the text");
// Takes whatever no other matrix form recognises.
extern const MatrixForm TEXT_MATRIX_FORM;

}  // namespace zembrok
