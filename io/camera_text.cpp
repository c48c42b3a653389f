/*
 * Splits the text of camera files into lines, words, numbers and labelled rows. Lines, words and
 * the rest of a row are views, so the text they came from must outlive them. labelled_rows drives
 * the smaller helpers: next_line hands it a line, line_words cuts up what follows the mark, and
 * words_to_numbers decides whether the row is numeric.
 */
#include "io/camera_text.h"

#include <charconv>

#include "io/matrix_source.h"
#include "io/matrix_text.h"
#include "io/text.h"

namespace zembrok {

bool next_line(TextLines& lines, std::string_view& line) {
    if (lines.pos >= lines.text.size()) return false;
    const size_t feed = lines.text.find('\n', lines.pos);
    const size_t end = feed == std::string_view::npos ? lines.text.size() : feed;
    line = lines.text.substr(lines.pos, end - lines.pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // On a last line without a line feed this lands one past the end, which the test at the top
    // covers. A text that ends in a line feed gives no extra empty line.
    lines.pos = end + 1;
    ++lines.number;
    return true;
}

void line_words(std::string_view line, std::vector<std::string_view>& words,
                std::string_view extra) {
    split_words(line, words, [&](char c) {
        return is_space(c) || c == '\r' || extra.find(c) != std::string_view::npos;
    });
}

bool words_to_numbers(const std::vector<std::string_view>& words, std::vector<double>& numbers,
                      size_t from) {
    numbers.clear();
    for (size_t k = from; k < words.size(); ++k) {
        double v;
        if (!parse_decimal(words[k], v)) return false;
        numbers.push_back(v);
    }
    return true;
}

// The limit itself is refused: with limit 10, 9 passes and 10 fails. A sign, a blank, an overflow
// or trailing characters fail too, and value then keeps what it held.
bool parse_count(std::string_view word, uint64_t limit, uint64_t& value) {
    uint64_t v = 0;
    const auto res = std::from_chars(word.data(), word.data() + word.size(), v);
    if (res.ec != std::errc() || res.ptr != word.data() + word.size() || v >= limit) return false;
    value = v;
    return true;
}

bool labelled_rows(std::string_view text, char mark, std::vector<LabelledRow>& rows,
                   int& bad_line) {
    rows.clear();
    // A UTF-8 byte order mark is no letter, so it would make the first line fail as unlabelled.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    TextLines lines{text};
    std::string_view line;
    std::vector<std::string_view> words;
    while (next_line(lines, line)) {
        size_t i = 0;
        skip_while(line, i, [](char c) { return is_space(c); });
        if (i == line.size() || line[i] == '#') continue;
        const size_t start = i;
        if (is_digit(line[i])) {
            bad_line = lines.number;
            return false;
        }
        skip_while(line, i, [](char c) { return is_letter(c) || is_digit(c) || c == '_'; });
        const size_t name_end = i;
        skip_while(line, i, [](char c) { return is_blank(c); });
        if (name_end == start || i == line.size() || line[i] != mark) {
            bad_line = lines.number;
            return false;
        }
        LabelledRow row;
        row.name = std::string(line.substr(start, name_end - start));
        row.rest = line.substr(i + 1);
        row.line = lines.number;
        // With the mark '=', the row cam0=[5 0 2; 0 5 1; 0 0 1] gives nine numbers. An empty rest
        // is numeric with no numbers.
        line_words(row.rest, words, "[];,");
        row.numeric = words_to_numbers(words, row.numbers);
        if (!row.numeric) row.numbers.clear();
        rows.push_back(std::move(row));
    }
    return true;
}

// The first row of a repeated name wins. The pointer leads into rows, so it is good while that
// vector stays unchanged.
const LabelledRow* find_row(const std::vector<LabelledRow>& rows, std::string_view name) {
    for (const LabelledRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

bool read_camera_file(const std::string& path, size_t limit, std::string& bytes, std::string& why) {
    std::string reason;
    // One byte beyond the limit is asked for, so that a file of exactly limit bytes passes and a
    // longer one can be told from it.
    if (!read_file_at_most(path, limit + 1, bytes, reason)) {
        why = "a file that " + reason.substr(reason.find("cannot"));
        return false;
    }
    if (bytes.size() > limit) {
        bytes.clear();
        why = "a file larger than " + std::to_string(limit >> 20) + " MiB";
        return false;
    }
    return true;
}

std::string numbers_text(size_t n) {
    return std::to_string(n) + (n == 1 ? " number" : " numbers");
}

}  // namespace zembrok
