// Point matches: pairs of pixels x1 = (x1, y1) of image 1 and x2 = (x2, y2) of image 2 that
// show the same scene point.
//
// Text: one match per line, "x1 y1 x2 y2" separated by white space or commas (a word that
// begins with '#' ends the line); empty lines and lines whose first non-blank character is
// '#' are skipped. Or a numpy .npy file (by its magic): an N x 4 array of any float or
// integer type, C or Fortran order, one match per row. Both are read streaming (pipes work).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/match.h"

namespace zembrok {

constexpr uint64_t MAX_MATCHES_FILE_BYTES = uint64_t{256} << 20;
constexpr size_t MAX_MATCHES = 10000000;

// True with the matches in out (none for a file without any); otherwise false, out empty, and
// error the whole message line, e.g. "Error: reading matches from m.txt line 7: found \"abc\"
// where four numbers x1 y1 x2 y2 were expected". Files above MAX_MATCHES_FILE_BYTES and more
// than MAX_MATCHES matches are refused; every value must be finite.
bool read_matches(const std::string& path, std::vector<Match>& out, std::string& error);

}  // namespace zembrok
