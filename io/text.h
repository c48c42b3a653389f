// Characters, words and paths: the small rules every text reader of the program shares.
//
// Character tests are ASCII only and never depend on the locale. Words are the runs of bytes
// between separators, a separator being whatever test the caller passes (blanks for the
// command line, white space for the configuration, white space and punctuation for matrix
// text). Paths are split at their last '/': the directory part and the name after it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zembrok {

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Blanks: space and tab, the separators of the command line and of YAML indentation.
inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// Blanks and line ends: the white space of XML and JSON.
inline bool is_white(char c) {
    return is_blank(c) || c == '\r' || c == '\n';
}
// White space as the C library's isspace() sees it in the C locale.
inline bool is_space(char c) {
    return is_white(c) || c == '\v' || c == '\f';
}

// Moves i past the bytes of text that pass test.
template <class Test>
void skip_while(std::string_view text, size_t& i, Test test) {
    while (i < text.size() && test(text[i])) ++i;
}

// The next word of text from i on: separators skipped, then the bytes up to the next one.
// False (word untouched) when only separators are left.
template <class IsSeparator>
bool next_word(std::string_view text, size_t& i, std::string_view& word, IsSeparator is_separator) {
    skip_while(text, i, is_separator);
    if (i == text.size()) return false;
    const size_t start = i;
    skip_while(text, i, [&](char c) { return !is_separator(c); });
    word = text.substr(start, i - start);
    return true;
}

// All the words of text, in order.
template <class IsSeparator>
void split_words(std::string_view text, std::vector<std::string_view>& words,
                 IsSeparator is_separator) {
    words.clear();
    size_t i = 0;
    std::string_view word;
    while (next_word(text, i, word, is_separator)) words.push_back(word);
}

// The directory part of path up to and including its last '/'; empty when it has none.
inline std::string_view directory_part(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}
// The name after the last '/' of path; the whole path when it has none.
inline std::string_view base_name(std::string_view path) {
    return path.substr(directory_part(path).size());
}

}  // namespace zembrok
