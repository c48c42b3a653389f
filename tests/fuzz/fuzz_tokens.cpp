// Fuzz target: the command-line and configuration text handling (trim_ends, get_tokens,
// split_dir_name) on arbitrary lines.
#include <cstdint>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "fuzz_input.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// This set differs from the blanks above: a tab separates words but is not trimmed, while a quote
// is trimmed but does not separate words.
bool is_trimmed(char c) {
    return c == ' ' || c == '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zembrok_fuzz;
    const std::string line(reinterpret_cast<const char*>(data), size);
    // The program's texts never hold a NUL; checking the properties stops there, but the
    // routines must still survive one.
    const bool plain = line.find('\0') == std::string::npos;

    std::string trimmed = line;
    zembrok::trim_ends(trimmed);
    if (plain) {
        // Text made of nothing but spaces and quotes may trim to nothing, so emptiness is tested
        // before front and back, which need a character.
        check(trimmed.empty() || (!is_trimmed(trimmed.front()) && !is_trimmed(trimmed.back())),
              "trim_ends left a space or quote at an end");
        check(line.find(trimmed) != std::string::npos,
              "trim_ends result is not a part of the text");
        std::string again = trimmed;
        zembrok::trim_ends(again);
        check(again == trimmed, "trim_ends is not idempotent");
    }

    std::vector<std::string> tokens;
    int count = zembrok::get_tokens(line, tokens);
    // Even an empty line must give a count of one. The words sit at indices 1 to 9, which is why
    // ten slots are expected.
    check(count >= 1 && count <= 9, "token count out of 1..9");
    check(tokens.size() == 10, "tokens not sized 10");
    if (plain) {
        for (int i = 1; i <= count && i <= 8; ++i)
            for (char c : tokens[i]) check(!is_blank(c), "blank inside a single-word token");
        // The words, in order, are the line's words; token 9 takes the rest whole.
        std::string words;
        for (char c : line) words += is_blank(c) ? ' ' : c;
        std::string joined;
        for (int i = 1; i <= count; ++i) {
            std::string t = tokens[i];
            for (char& c : t)
                if (is_blank(c)) c = ' ';
            joined += (i > 1 ? " " : "") + t;
        }
        // Leading, repeated and trailing blanks are dropped from both sides before comparing,
        // since the split loses how many stood between two words: a, space, tab, b becomes "a b"
        // either way.
        std::string squeezed;
        for (size_t i = 0; i < words.size(); ++i)
            if (words[i] != ' ' || (!squeezed.empty() && squeezed.back() != ' '))
                squeezed += words[i];
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        std::string joined_squeezed;
        for (size_t i = 0; i < joined.size(); ++i)
            if (joined[i] != ' ' || (!joined_squeezed.empty() && joined_squeezed.back() != ' '))
                joined_squeezed += joined[i];
        while (!joined_squeezed.empty() && joined_squeezed.back() == ' ')
            joined_squeezed.pop_back();
        check(joined_squeezed == squeezed, "tokens do not give back the line's words");
    }

    // Starting values that would show up if the call left one of its results unwritten, as when
    // the line holds no separator and the directory must come back empty.
    std::string dir = "stale", name = "stale";
    zembrok::split_dir_name(line, dir, name);
    size_t slash = line.rfind('/');
    if (slash == std::string::npos) {
        check(dir.empty() && name == line, "split_dir_name without a separator");
    } else if (plain) {
        // For a/b/c this asks for a/b and c; for /x it asks for an empty directory and x.
        check(dir == line.substr(0, slash) && name == line.substr(slash + 1),
              "split_dir_name not at the last separator");
    }
    return 0;
}
