// Match files in the forms Python users write them (text and CSV with a header line and an
// index column, .npy stacks, two files of points, masks), their column orders, the refused
// ones with their messages, and the residuals CSV.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "io/matches.h"
#include "io/residuals_file.h"
#include "test_support.h"

namespace zembrok {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The trailing slash lets a bare file name be appended directly. The expected messages below are
// built from the same string, because the reader repeats the path exactly as it was given.
const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/matches/";

// The matches of tools/make_matches_fixtures.py; its mask keeps rows 0, 2 and 4.
const std::vector<Match> FIVE = {{10, 20, 11.5, 19},
                                 {100, 50, 98, 52},
                                 {300, 200, 290, 205},
                                 {-4, 7, 3, 8},
                                 {640, 480, 600, 470}};

::testing::AssertionResult same(const std::vector<Match>& got, const std::vector<Match>& want) {
    // The lengths are compared first, so that indexing want[k] below stays in range whichever list
    // is the shorter.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " matches, not " << want.size();
    for (size_t k = 0; k < got.size(); ++k) {
        const Match &a = got[k], &b = want[k];
        // Exact comparison is meant: the coordinates of FIVE are whole or end in .5, so float32
        // holds them without rounding and a float32 file must give the very same doubles as a
        // float64 one or a text.
        if (a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2)
            return ::testing::AssertionFailure()
                   << "match " << k << " is " << a.x1 << " " << a.y1 << " " << a.x2 << " " << a.y2;
    }
    return ::testing::AssertionSuccess();
}

// A bare name is taken as a fixture under DATA, and a name with a slash is passed through
// unchanged, so a table of cases can mix fixtures with files written to the temporary folder.
std::string in_data(const std::string& name) {
    return name.find('/') == std::string::npos ? DATA + name : name;
}

// Runs a table of inputs through read_matches_input and compares both the matches and the
// description of the form found, since a file read under a wrong guess of its form could still
// give plausible numbers.
TEST(MatchesForms, EachFormReadsToTheSameMatchesAndSaysHowItWasRead) {
    TempDir dir;
    // Text forms written here; the .npy and numpy-written ones are fixtures.
    write_file(dir.file("header.txt"),
               "x1 y1 x2 y2\n10 20 11.5 19\n100 50 98 52\n300 200 290 "
               "205\n-4 7 3 8\n640 480 600 470\n");
    // The index runs 3, 9, 10, 11, 12: a column that the header names as an index need not start
    // at 0 or count by one. Without a header a gap is refused, as RefusedFilesSayWhatWasFound
    // shows.
    write_file(dir.file("index_named.csv"),
               "index,x1,y1,x2,y2\n3,10,20,11.5,19\n9,100,50,98,52\n"
               "10,300,200,290,205\n11,-4,7,3,8\n12,640,480,600,470\n");
    // Mixes spellings and letter case on purpose; read as 1, 0, 1, 0, 1 it keeps rows 0, 2 and 4,
    // the same rows as the mask fixtures do.
    write_file(dir.file("mask_words.txt"), "True\nfalse\n1\n0\nTRUE\n");
    const std::vector<Match> kept = {FIVE[0], FIVE[2], FIVE[4]};
    // An empty how means that the description is not compared in that case, whereas an empty
    // mask_how is itself an expectation: no mask was read.
    const struct {
        std::vector<std::string> files;
        std::string mask;
        // A reference, so it must be bound to something that outlives the table; the cases name
        // only FIVE and kept.
        const std::vector<Match>& want;
        std::string how;  // after the first file's path
        std::string mask_how;
    } cases[] = {
        {{dir.file("header.txt")}, "", FIVE, " (text with a header line (x1 y1 x2 y2))", ""},
        {{dir.file("index_named.csv")},
         "",
         FIVE,
         " (CSV with a header line (index x1 y1 x2 y2) and an index column)",
         ""},
        {{"savetxt_header.csv"}, "", FIVE, " (CSV with a header line (x1 y1 x2 y2))", ""},
        {{"pandas_to_csv.csv"},
         "",
         FIVE,
         " (CSV with a header line (u1 v1 u2 v2) and an index column)",
         ""},
        {{"pandas_no_header.csv"}, "", FIVE, " (CSV with an index column)", ""},
        {{"stack1_f4_C.npy"}, "", FIVE, " (numpy .npy of shape (5, 2, 2), float32)", ""},
        {{"stack1_f8_F.npy"}, "", FIVE, " (numpy .npy of shape (5, 2, 2), float64)", ""},
        {{"stack0_f8_C.npy"}, "", FIVE, " (numpy .npy of shape (2, 5, 2), float64)", ""},
        {{"stack0_f4_F.npy"}, "", FIVE, " (numpy .npy of shape (2, 5, 2), float32)", ""},
        {{"pts1.npy", "pts2.npy"},
         "",
         FIVE,
         " (points of image 1: numpy .npy of shape (5, 2), float32) and " + DATA +
             "pts2.npy (points of image 2: numpy .npy of shape (5, 2), float32)",
         ""},
        {{"pts1_savetxt.txt", "pts2_N12.npy"},
         "",
         FIVE,
         " (points of image 1: text) and " + DATA +
             "pts2_N12.npy (points of image 2: numpy .npy of shape (5, 1, 2), float64)",
         ""},
        {{"pts1.npy", "pts2_savetxt.csv"},
         "",
         FIVE,
         " (points of image 1: numpy .npy of shape (5, 2), float32) and " + DATA +
             "pts2_savetxt.csv (points of image 2: CSV with a header line (x y))",
         ""},
        {{"stack1_f4_C.npy"},
         "mask_u1_N1.npy",
         kept,
         " (numpy .npy of shape (5, 2, 2), float32)",
         DATA + "mask_u1_N1.npy (numpy .npy of shape (5, 1), uint8)"},
        {{"pts1.npy", "pts2.npy"},
         "mask_bool.npy",
         kept,
         "",
         DATA + "mask_bool.npy (numpy .npy of shape (5,), bool)"},
        {{"pandas_to_csv.csv"}, "mask_savetxt.txt", kept, "", DATA + "mask_savetxt.txt (text)"},
        {{"pandas_to_csv.csv"},
         "pandas_mask.csv",
         kept,
         "",
         DATA + "pandas_mask.csv (CSV with a header line (inlier) and an index column)"},
        {{"savetxt_header.csv"},
         dir.file("mask_words.txt"),
         kept,
         "",
         dir.file("mask_words.txt") + " (text)"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no path or mask carries over from the case before.
        MatchesInput input;
        for (const std::string& f : c.files) input.paths.push_back(in_data(f));
        if (!c.mask.empty()) input.mask_path = in_data(c.mask);
        // Names the files in a failure message, since the assertions below are shared by the whole
        // table.
        SCOPED_TRACE(input.paths[0] + (input.paths.size() > 1 ? " + " + input.paths[1] : "") +
                     (c.mask.empty() ? "" : " mask " + c.mask));
        MatchesReading reading;
        std::string error;
        // A failed ASSERT leaves the whole test, not just this case, so the cases after it are not
        // run; the EXPECTs below let the loop go on.
        ASSERT_TRUE(read_matches_input(input, reading, error)) << error;
        EXPECT_TRUE(same(reading.matches, c.want));
        // Counts the rows before the mask is applied: 5 even in the cases where only 3 matches are
        // kept.
        EXPECT_EQ(reading.rows_read, 5u);
        if (!c.how.empty()) {
            EXPECT_EQ(reading.how, input.paths[0] + c.how);
        }
        // Compared without a condition, so a case that gives no mask also checks that the reader
        // does not report one.
        EXPECT_EQ(reading.mask_how, c.mask_how);
        if (!c.mask.empty()) {
            // The surviving matches keep the numbers of their rows in the file, 0, 2 and 4, and
            // are not renumbered 0, 1, 2. Later output can then point back to the input.
            EXPECT_EQ(reading.rows, (std::vector<size_t>{0, 2, 4}));
        }
    }
}

// Covers an order from its name to its effect: parsing, naming it again, the exchanges of images
// and of axes, and then files whose columns are in that order.
TEST(MatchesForms, ColumnOrdersAreReadAsNamed) {
    MatchesOrder order;
    for (const char* name : {"x1y1x2y2", "x2y2x1y1", "y1x1y2x2", "y2x2y1x1"}) {
        ASSERT_TRUE(parse_matches_order(name, order)) << name;
        // The name made from the parsed order must equal the one that was parsed, so an order
        // printed in a message can be given back as it stands.
        EXPECT_EQ(matches_order_name(order), name);
    }
    // Any order of the four names, each once.
    ASSERT_TRUE(parse_matches_order("x1x2y1y2", order));
    // With x1, y1, x2, y2 numbered 0 to 3, the columns x1 x2 y1 y2 give 0, 2, 1, 3. This
    // permutation is its own inverse, so the same four values result whether one maps columns to
    // coordinates or coordinates to columns.
    EXPECT_EQ(order.field, (std::array<uint8_t, 4>{{0, 2, 1, 3}}));
    // In turn: nothing, too few names, names repeated, capitals, a trailing space and an unknown
    // name. The parser takes an exact spelling and does not trim or fold case.
    for (const char* bad : {"", "x1y1", "x1x1y2y2", "X1Y1X2Y2", "x1y1x2y2 ", "x1y1x2y3"})
        EXPECT_FALSE(parse_matches_order(bad, order)) << bad;
    // The suggestions a diagnosis makes: exchanged images, exchanged axes.
    parse_matches_order("x1y1x2y2", order);
    // Exchanging the images turns every 1 into a 2 and back but leaves x before y; exchanging the
    // axes, on the next line, does the opposite. The two are independent, so applying both gives
    // y2x2y1x1.
    EXPECT_EQ(matches_order_name(images_swapped(order)), "x2y2x1y1");
    EXPECT_EQ(matches_order_name(axes_swapped(order)), "y1x1y2x2");
    EXPECT_EQ(matches_order_name(axes_swapped(images_swapped(order))), "y2x2y1x1");
    parse_matches_order("y1x1y2x2", order);
    // Starting from a (row, col) order shows that the exchange works on the order it is given, not
    // on the default: y stays ahead of x.
    EXPECT_EQ(matches_order_name(images_swapped(order)), "y2x2y1x1");

    const struct {
        const char* order;
        std::vector<std::string> files;
    } cases[] = {
        {"y1x1y2x2", {"rowcol.npy"}},
        {"x1y1x2y2", {"pts1.npy", "pts2.npy"}},
        // Two files with image 2's points given first.
        {"x2y2x1y1", {"pts2.npy", "pts1.npy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        MatchesInput input;
        // Only the order is set here, not order_given as in the header test below; these .npy
        // inputs have no line of column names that could disagree with it.
        ASSERT_TRUE(parse_matches_order(c.order, input.order));
        for (const std::string& f : c.files) input.paths.push_back(DATA + f);
        MatchesReading reading;
        std::string error;
        ASSERT_TRUE(read_matches_input(input, reading, error)) << error;
        // Whatever the order of the columns or files, the result is in the fields of Match. With
        // x2y2x1y1 the first file fills x2 and y2, so pts2.npy given first still ends up as the
        // points of image 2.
        EXPECT_TRUE(same(reading.matches, FIVE));
    }
}

// FIVE as text under a header, its columns in the header's order; extra columns (an index,
// a mask) before or after the coordinates, one value a match.
std::string table_text(const std::string& header, const std::vector<std::string>& before,
                       const std::vector<std::string>& after,
                       const std::array<int, 4>& field = {{0, 1, 2, 3}}) {
    // The header is copied as it is and not checked against field, so the caller must make the two
    // agree, or disagree on purpose as the case of the overridden order does. Rows are joined by
    // commas even under a header separated by spaces.
    std::string text = header + "\n";
    // before and after are indexed by the same k, so a list that is not empty needs at least as
    // many entries as FIVE.
    for (size_t k = 0; k < FIVE.size(); ++k) {
        const double v[4] = {FIVE[k].x1, FIVE[k].y1, FIVE[k].x2, FIVE[k].y2};
        // An entry may itself contain a comma and so supply several columns: "31,1" becomes an
        // index and a mask value.
        std::string row = before.empty() ? "" : before[k] + ",";
        for (size_t c = 0; c < 4; ++c) {
            char number[32];
            // field[c] says which of x1, y1, x2, y2 goes into column c: {2, 3, 0, 1} writes the
            // first match as 11.5,19,10,20. The six significant digits of %g are enough for the
            // values of FIVE to read back exactly.
            std::snprintf(number, sizeof number, "%g", v[field[c]]);
            row += (c ? "," : "") + std::string(number);
        }
        text += row + (after.empty() ? "" : "," + after[k]) + "\n";
    }
    return text;
}

// Each case writes m.csv, and k.txt when it has a mask file, then checks the matches, the row
// numbers they are known by, where the mask came from and the notes about anything overridden.
TEST(MatchesForms, AHeaderSetsTheOrderAndTheMaskAndAnIndexNamesTheMatches) {
    TempDir dir;
    const std::vector<std::string> mask = {"1", "0", "True", "false", "1"};
    // Neither starts at 0 nor counts by one, so a reader that reported positions instead of the
    // index would be caught: with the mask above the kept rows are 31, 71 and 99, not 0, 2 and 4.
    const std::vector<std::string> pandas = {"31", "32", "71", "80", "99"};
    const std::vector<Match> kept = {FIVE[0], FIVE[2], FIVE[4]};
    // What rows must hold when a file has no index column: the positions, counted from 0.
    const std::vector<size_t> all_rows = {0, 1, 2, 3, 4};
    const struct {
        const char* what;
        std::string text;       // m.csv
        const char* order;      // --matches-order, or nullptr
        std::string mask_file;  // k.txt's contents, or empty for none
        std::vector<Match> want;
        std::vector<size_t> rows;
        std::string column_mask_how;  // after "the column "
        // K and M stand for the paths of the mask and of the matches, which are known only at run
        // time and are put in by the loop below.
        std::vector<std::string> notes;
    } cases[] = {
        {"images exchanged",
         table_text("x2,y2,x1,y1", {}, {}, {{2, 3, 0, 1}}),
         nullptr,
         "",
         FIVE,
         all_rows,
         "",
         {}},
        {"(row, col) as u and v",
         table_text("v1 u1 v2 u2", {}, {}, {{1, 0, 3, 2}}),
         nullptr,
         "",
         FIVE,
         all_rows,
         "",
         {}},
        {"row and col, any order",
         table_text("\"Col2\",row_1,ROW2,col1", {}, {}, {{2, 1, 3, 0}}),
         nullptr,
         "",
         FIVE,
         all_rows,
         "",
         {}},
        {"a pandas index names the matches",
         table_text(",x1,y1,x2,y2", pandas, {}),
         nullptr,
         "",
         FIVE,
         {31, 32, 71, 80, 99},
         "",
         {}},
        {"a mask column",
         table_text("x1,y1,x2,y2,inlier", {}, mask),
         nullptr,
         "",
         kept,
         {0, 2, 4},
         "inlier",
         {}},
        {"index, mask first, images exchanged",
         table_text("idx,valid,x2,y2,x1,y1",
                    [&] {
                        // Joins index and mask into one entry a row ("31,1", "32,0", ...), which
                        // table_text puts ahead of the coordinates as the two columns idx and
                        // valid.
                        std::vector<std::string> b;
                        for (size_t k = 0; k < 5; ++k) b.push_back(pandas[k] + "," + mask[k]);
                        return b;
                    }(),
                    {}, {{2, 3, 0, 1}}),
         nullptr,
         "",
         kept,
         {31, 71, 99},
         "valid",
         {}},
        {"the order asked for overrides the header's",
         table_text("x2,y2,x1,y1", {}, {}),
         "x1y1x2y2",
         "",
         FIVE,
         all_rows,
         "",
         {"note: --matches-order x1y1x2y2 is used in place of the order the header line gives "
          "(x2y2x1y1)"}},
        {"the mask file overrides the column",
         table_text("x1,y1,x2,y2,is_inlier", {}, mask),
         nullptr,
         "0\n0\n0\n1\n0\n",
         {FIVE[3]},
         {3},
         "",
         {"note: the mask K is used in place of the column is_inlier of M"}},
        {"a mask file's index agrees",
         table_text(",x1,y1,x2,y2", pandas, {}),
         nullptr,
         ",inliers\n31,1\n32,0\n71,1\n80,0\n99,1\n",
         kept,
         {31, 71, 99},
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatchesInput input;
        input.paths.push_back(dir.file("m.csv"));
        // The same m.csv is overwritten in every case, so the path stays the same and only the
        // contents differ.
        write_file(input.paths[0], c.text);
        if (c.order) {
            ASSERT_TRUE(parse_matches_order(c.order, input.order));
            // Marks the order as asked for, which lets it win over the header. In that case the
            // data is written as x1 y1 x2 y2 under a header claiming x2,y2,x1,y1, so FIVE comes
            // out only if the header's order is set aside.
            input.order_given = true;
        }
        // A k.txt left by an earlier case does no harm, because the reader is given its path only
        // when this case has a mask file.
        if (!c.mask_file.empty()) {
            input.mask_path = dir.file("k.txt");
            write_file(input.mask_path, c.mask_file);
        }
        MatchesReading reading;
        std::string error;
        ASSERT_TRUE(read_matches_input(input, reading, error)) << error;
        EXPECT_TRUE(same(reading.matches, c.want));
        EXPECT_EQ(reading.rows, c.rows);
        EXPECT_EQ(reading.rows_read, 5u);
        // Stays empty when a mask file takes the place of the column, so at most one source is
        // reported as the mask that was applied.
        EXPECT_EQ(reading.column_mask_how,
                  c.column_mask_how.empty()
                      ? ""
                      : "the column " + c.column_mask_how + " of " + input.paths[0]);
        std::vector<std::string> notes;
        // Taken by value because the placeholders are replaced in it while the table is const.
        for (std::string note : c.notes) {
            // The K is 5 characters into "mask K " and the M 4 characters into " of M"; just that
            // one letter is exchanged for the path. A note with neither is left as it is.
            const std::string::size_type k = note.find("mask K ");
            if (k != std::string::npos) note.replace(k + 5, 1, input.mask_path);
            const std::string::size_type m = note.find(" of M");
            if (m != std::string::npos) note.replace(m + 4, 1, input.paths[0]);
            notes.push_back(note);
        }
        // Compares the whole list, so the cases without expected notes also check that the reader
        // stays silent when nothing was overridden.
        EXPECT_EQ(reading.notes, notes);
    }

    // Two files of points, each in its own order, one of them with the index.
    write_file(dir.file("p1.csv"), "row,col\n20,10\n50,100\n200,300\n7,-4\n480,640\n");
    // An empty first name in the header marks the index column. p1.csv has none, so the index of
    // this file alone has to name the matches.
    std::string two = ",x,y\n";
    for (size_t k = 0; k < 5; ++k) {
        char row[64];
        std::snprintf(row, sizeof row, "%s,%g,%g\n", pandas[k].c_str(), FIVE[k].x2, FIVE[k].y2);
        two += row;
    }
    write_file(dir.file("p2.csv"), two);
    MatchesInput points;
    points.paths = {dir.file("p1.csv"), dir.file("p2.csv")};
    MatchesReading reading;
    std::string error;
    ASSERT_TRUE(read_matches_input(points, reading, error)) << error;
    EXPECT_TRUE(same(reading.matches, FIVE));
    EXPECT_EQ(reading.rows, (std::vector<size_t>{31, 32, 71, 80, 99}));
    // The order is put together from both headers: row,col of the first file gives y1x1 and x,y of
    // the second gives x2y2.
    EXPECT_EQ(matches_order_name(reading.order), "y1x1x2y2");

    // Index columns that disagree name different matches: refused.
    write_file(dir.file("p1.csv"), ",x,y\n0,1,2\n1,1,2\n");
    // Both files have two rows with equal coordinates, and only the index of the second row
    // differs, 1 against 2. The message calls it row 1 because rows are counted from 0.
    write_file(dir.file("p2.csv"), ",x,y\n0,1,2\n2,1,2\n");
    EXPECT_FALSE(read_matches_input(points, reading, error));
    EXPECT_EQ(error, "Error: reading matches: the index columns of " + dir.file("p1.csv") +
                         " and " + dir.file("p2.csv") +
                         " differ in row 1 (1 and 2): the points of image 1 and of image 2 "
                         "pair up row by row");
    // The same rule for a mask file: its second index is 33 where the matches have 32, so its
    // values cannot be paired with the matches by position and the read is refused.
    MatchesInput masked;
    masked.paths = {dir.file("m.csv")};
    masked.mask_path = dir.file("k.txt");
    write_file(masked.paths[0], table_text(",x1,y1,x2,y2", pandas, {}));
    write_file(masked.mask_path, ",inlier\n31,1\n33,0\n71,1\n80,0\n99,1\n");
    EXPECT_FALSE(read_matches_input(masked, reading, error));
    EXPECT_EQ(error, "Error: reading the mask from " + masked.mask_path +
                         ": its index column gives 33 in row 1 where the matches give 32");
}

// Compares complete messages, so a change of wording in the reader has to be made here too. Lines
// of a text file are counted from 1 with the header included, while matches and rows are counted
// from 0.
TEST(MatchesForms, RefusedFilesSayWhatWasFound) {
    TempDir dir;
    // Shared by several messages; one case cuts it before " were" to go on with "and a mask value
    // were expected".
    const std::string four = "four numbers x1 y1 x2 y2 were expected";
    // In files and mask, t.txt stands for the file written in the temporary folder and other names
    // are fixtures. A T in the expected error stands for the path of that file.
    const struct {
        const char* what;
        std::vector<std::string> files;  // text files are written from bytes below
        std::string mask;
        std::string bytes;  // the first file's contents when it is not a fixture
        std::string error;
    } cases[] = {
        {"header of three names",
         {"t.txt"},
         "",
         "x1 y1 x2\n1 2 3 4\n",
         "Error: reading matches from T line 1: found a header line of 3 names where 4 names "
         "(x1 y1 x2 y2), or one more for an index, were expected"},
        {"a second header",
         {"t.txt"},
         "",
         "x1 y1 x2 y2\nx1 y1 x2 y2\n",
         "Error: reading matches from T line 2: found \"x1\" where " + four},
        {"index that is no whole number",
         {"t.txt"},
         "",
         ",x1,y1,x2,y2\n0.5,1,2,3,4\n",
         "Error: reading matches from T line 2: found the index \"0.5\", which is not a whole "
         "number"},
        {"index that skips",
         {"t.txt"},
         "",
         "0,1,2,3,4\n1,1,2,3,4\n3,1,2,3,4\n",
         "Error: reading matches from T line 3: found the index \"3\" where 2 was expected (the "
         "first column counts the rows)"},
        {"index column, short row",
         {"t.txt"},
         "",
         "0,1,2,3,4\n1,1,2,3\n",
         "Error: reading matches from T line 2: found 4 numbers where an index and " + four},
        {"five numbers, no index",
         {"t.txt"},
         "",
         "1 2 3 4 5\n",
         "Error: reading matches from T line 1: found 5 numbers where " + four},
        {"points of three",
         {"t.txt", "pts2.npy"},
         "",
         "1 2 3\n",
         "Error: reading the points of image 1 from T line 1: found 3 numbers where two numbers "
         "x y were expected"},
        {"points npy of 4 columns",
         {"stack0_f8_C.npy", "pts2.npy"},
         "",
         "",
         "Error: reading the points of image 1 from " + DATA +
             "stack0_f8_C.npy: found a numpy array of shape (2, 5, 2) and type <f8 where an N x "
             "2 array (x y) or N x 1 x 2 was expected"},
        {"point counts differ",
         {"pts1.npy", "pts2_short.npy"},
         "",
         "",
         "Error: reading matches: " + DATA + "pts1.npy holds 5 points and " + DATA +
             "pts2_short.npy 4: the points of image 1 and of image 2 pair up row by row"},
        {"mask of another length",
         {"pts2_short.npy", "pts2_short.npy"},
         "mask_bool.npy",
         "",
         "Error: reading the mask from " + DATA +
             "mask_bool.npy: it holds 5 values for the 4 "
             "matches of " +
             DATA + "pts2_short.npy and " + DATA + "pts2_short.npy"},
        {"mask with a 2",
         {"stack1_f4_C.npy"},
         "mask_two.npy",
         "",
         "Error: reading the mask from " + DATA +
             "mask_two.npy: found 2 for match 1 where 0 or 1 was expected"},
        {"mask of a word",
         {"stack1_f4_C.npy"},
         "t.txt",
         "",
         "Error: reading the mask from T line 2: found \"yes\" where one value 0 or 1 (or True, "
         "False) was expected"},
        {"mask column of a 2",
         {"t.txt"},
         "",
         "x1 y1 x2 y2 inlier\n1 2 3 4 1\n1 2 3 4 2\n",
         "Error: reading matches from T line 3: found \"2\" in the column inlier where 0 or 1 "
         "(or True, False) was expected"},
        {"a truth value for a coordinate",
         {"t.txt"},
         "",
         "x1 y1 x2 y2 valid\n1 2 True 4 1\n",
         "Error: reading matches from T line 2: found \"True\" where " +
             four.substr(0, four.find(" were")) + " and a mask value were expected"},
        {"header of a mask and three names",
         {"t.txt"},
         "",
         "x1 y1 x2 mask\n1 2 3 1\n",
         "Error: reading matches from T line 1: found a header line of 4 names where 4 names "
         "(x1 y1 x2 y2) and a mask's, or one more for an index, were expected"},
        {"a negative index",
         {"t.txt"},
         "",
         ",x1,y1,x2,y2\n-1,1,2,3,4\n",
         "Error: reading matches from T line 2: found the index \"-1\" where a whole number "
         "from 0 to 2^53 was expected"},
        {"mask of matches",
         {"stack1_f4_C.npy"},
         "stack1_f4_C.npy",
         "",
         "Error: reading the mask from " + DATA +
             "stack1_f4_C.npy: found a numpy array of shape (5, 2, 2) and type <f4 where an "
             "array of N or N x 1 values 0 or 1 was expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatchesInput input;
        const std::string text = dir.file("t.txt");
        // Only the exact name t.txt is sent to the temporary folder; the fixtures get the same
        // DATA prefix that their messages are built with.
        for (const std::string& f : c.files) input.paths.push_back(f == "t.txt" ? text : DATA + f);
        if (!c.mask.empty()) input.mask_path = c.mask == "t.txt" ? text : DATA + c.mask;
        write_file(text, c.mask == "t.txt" ? "1\nyes\n" : c.bytes);
        std::string want = c.error;
        // The spaces around the T keep capitals inside words from matching, and only the first
        // occurrence is replaced.
        const std::string::size_type at = want.find(" T ");
        if (at != std::string::npos) want.replace(at + 1, 1, text);
        const std::string::size_type colon = want.find(" T:");
        if (colon != std::string::npos) want.replace(colon + 1, 1, text);
        MatchesReading reading;
        std::string error;
        EXPECT_FALSE(read_matches_input(input, reading, error));
        EXPECT_EQ(error, want);
        EXPECT_TRUE(reading.matches.empty());
    }
}

// --- the residuals file ---

TEST(ResidualsFile, RowsAgainstHandComputedValues) {
    TempDir dir;
    // Rectified (lines are rows): (5, 10) and (40, 13) are 3 px apart in both images, Sampson
    // 3 / sqrt 2; the second match lies on its line.
    const FundamentalMatrix F{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    // Reused for the second write below, which has to replace the rows of the first and not add to
    // them.
    const std::string path = dir.file("r.csv");
    std::string error;
    // The last list gives the numbers for the index column, 4 and 17, which are written as they
    // are and need not be positions. A point (x, y) has the line y' = y in the other image under
    // this F, hence |13 - 10| = 3 both ways.
    ASSERT_TRUE(write_residuals_file(path, F, {{5, 10, 40, 13}, {1.5, 7, 2, 7}}, {4, 17}, error))
        << error;
    // The whole text is compared, which fixes the column names, their order and the number format:
    // 3 / sqrt 2 appears with ten significant digits as 2.121320344.
    EXPECT_EQ(read_file(path),
              "index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson\n"
              "4,5,10,40,13,3,3,3,2.121320344\n"
              "17,1.5,7,2,7,0,0,0,0\n");
    // A line that does not exist is written as nan.
    ASSERT_TRUE(write_residuals_file(path, FundamentalMatrix{}, {{1, 2, 3, 4}}, {0}, error));
    // The zero matrix gives the line (0, 0, 0), which has no direction to measure a distance from.
    // The write still succeeds and the match keeps its row, so rows and matches stay in step.
    EXPECT_EQ(read_file(path),
              "index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson\n"
              "0,1,2,3,4,nan,nan,nan,nan\n");
}

// Covers what happens to the name being written: an existing plain file is replaced with its
// permissions kept, anything else is refused, and nothing extra stays in the folder.
TEST(ResidualsFile, ReplacesOnlyTheNamedFile) {
    TempDir dir;
    const FundamentalMatrix F{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    const std::string path = dir.file("r.csv");
    write_file(path, "old contents\n");
    // Set with chmod because the mode of a newly created file depends on the umask; 0640 then has
    // to survive the replacement.
    chmod(path.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(write_residuals_file(path, F, {{1, 2, 3, 2}}, {0}, error)) << error;
    // rfind with position 0 can match only at the start, so this checks that the new header opens
    // the file and the old contents are gone from there.
    EXPECT_EQ(read_file(path).rfind("index,", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 0777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file's own permissions are kept
    // A link is refused and what it points to untouched; so are folders and devices.
    write_file(dir.file("precious.txt"), "keep\n");
    // The link points to an existing file, so a writer that followed it would succeed and destroy
    // the contents checked further down.
    ASSERT_EQ(symlink(dir.file("precious.txt").c_str(), dir.file("link.csv").c_str()), 0);
    // The folder is tried with and without a trailing slash, since the two spellings can take
    // different paths through name handling. The last case has a missing parent folder, and its
    // message is the system's own text for that error.
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {dir.file("link.csv"),
         "the name is a symbolic link (zembrok writes only plain files it names)"},
        {dir.path(), "the name is a folder, not a file"},
        {dir.path() + "/", "the name is a folder, not a file"},
        {"/dev/null", "the name is not a plain file"},
        {dir.file("gone/r.csv"), "No such file or directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(write_residuals_file(c.path, F, {{1, 2, 3, 2}}, {0}, error));
        EXPECT_EQ(error, c.error);
    }
    // Checked after all the refusals: the refused write through the link must not have emptied or
    // changed its target.
    EXPECT_EQ(read_file(dir.file("precious.txt")), "keep\n");
    // No temporary file is left beside it.
    size_t files = 0;
    // The iterator leaves out "." and ".." and does not descend into folders, and it lists the
    // link as an entry of its own.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    // The exact count also shows that the refused writes made nothing here, neither a partial file
    // nor the missing folder "gone".
    EXPECT_EQ(files, 3u);  // r.csv, precious.txt, link.csv
}

}  // namespace
}  // namespace zembrok
