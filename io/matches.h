// Point matches: pairs of pixels x1 = (x1, y1) of image 1 and x2 = (x2, y2) of image 2 that
// show the same scene point, in the files people write them to.
//
// One file of matches, four columns a row: text or CSV, one match per line (white space or
// commas between the numbers; a word that begins with '#' ends the line; empty lines and lines
// whose first non-blank character is '#' are skipped), optionally with one header line of
// names first ("x1,y1,x2,y2") and with a leading whole-number index column (as pandas writes
// it: a header with one name more, or a first column counting from 0). The header's names set
// the column order when each names a coordinate (x1, u1 or col1 for x1; y1, v1 or row1 for
// y1; the same with 2; an optional '_' before the digit), unless an order is given; a column
// named inlier, inliers, mask, is_inlier or valid is a mask (values 0 or 1, True or False).
// The index names the matches (a mask's index must agree); without one, rows counted from 0
// do. Or a numpy .npy file
// (by its magic) of shape N x 4, N x 2 x 2 (np.stack([pts1, pts2], 1)) or 2 x N x 2
// (np.stack([pts1, pts2])), any float or integer type, C or Fortran order.
// Two files of points, one of image 1 and one of image 2, two columns a row: the same text
// forms (names x, u or col and y, v or row, a digit allowed), or .npy of shape N x 2 or
// N x 1 x 2 (OpenCV's point arrays); row k of both is match k.
// A mask: N values 0 or 1 (text: one a line, 0, 1, True or False; .npy: shape N or N x 1, also
// bool), as findFundamentalMat returns, keeps the matches whose value is 1.
// The column order of the four coordinates is x1 y1 x2 y2 unless a MatchesOrder says other.
// Every file is read streaming (pipes work).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/match.h"

namespace zembrok {

constexpr uint64_t MAX_MATCHES_FILE_BYTES = uint64_t{256} << 20;
constexpr size_t MAX_MATCHES = 10000000;

// The coordinate each column holds, in column order: 0 x1, 1 y1, 2 x2, 3 y2. An order is
// named by its columns' names: x1y1x2y2 (the default), x2y2x1y1 (images swapped), y1x1y2x2
// (row, col), y2x2y1x1, or any other order of the four.
struct MatchesOrder {
    std::array<uint8_t, 4> field{{0, 1, 2, 3}};
};
bool operator==(const MatchesOrder& a, const MatchesOrder& b);
// False for a text that does not name each of x1 y1 x2 y2 once.
bool parse_matches_order(const std::string& text, MatchesOrder& order);
std::string matches_order_name(const MatchesOrder& order);
// The order that reads the columns as the other image's, or with x and y exchanged.
MatchesOrder images_swapped(const MatchesOrder& order);
MatchesOrder axes_swapped(const MatchesOrder& order);
Match images_swapped(const Match& m);
Match axes_swapped(const Match& m);

struct MatchesInput {
    std::vector<std::string> paths;  // one file of matches, or two of points (image 1, image 2)
    std::string mask_path;           // empty: no mask
    MatchesOrder order;
    // The order was asked for: it takes the place of a header's (as one other than the
    // default always does).
    bool order_given = false;
};

struct MatchesReading {
    std::vector<Match> matches;
    // Each match's number: its value in the file's index column where there is one, else its
    // row counted from 0 (the mask's rejects counted too).
    std::vector<size_t> rows;
    size_t rows_read = 0;  // matches in the file(s), before the mask
    MatchesOrder order;    // the column order read in
    // How the file(s) were read, e.g. "CSV with a header line (x1 y1 x2 y2) and an index
    // column", "numpy .npy of shape (500, 2, 2), float32", for the start-up line.
    std::string how;
    std::string mask_how;  // the same for the mask; empty without one
    // Without a mask file: the mask columns used, "the column inlier of m.csv", and how many.
    std::string column_mask_how;
    size_t column_masks = 0;
    std::vector<std::string> notes;  // lines to print: what the options took the place of
};

// True with the matches in out; otherwise false, out empty, and error the whole message line,
// e.g. "Error: reading matches from m.txt line 7: found \"abc\" where four numbers x1 y1 x2 y2
// were expected". Files above MAX_MATCHES_FILE_BYTES and more than MAX_MATCHES matches are
// refused; every value must be finite. Never prints.
bool read_matches_input(const MatchesInput& input, MatchesReading& out, std::string& error);

// One file of matches in the default order.
bool read_matches(const std::string& path, std::vector<Match>& out, std::string& error);

}  // namespace zembrok
