/*
 * Exercises the reading of a three-row matrix from text, first through real files and then by
 * holding the in-memory reader to the file reader's results. The fixture gives each test a fresh
 * temporary directory. Matrices start out filled with a sentinel, so a test sees both what a
 * reader stored and what it left alone when it failed. Fixed tables pin status, stored rows and
 * failing line; a seeded random run then checks only that the two readers agree.
 */
#include "io/fmatrix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "io/text_file.h"

namespace zembrok {
namespace {

// No expected value in the tables equals 99, so a cell that still holds it was not written.
constexpr double UNTOUCHED = 99.0;

// A row of the expectation: the three numbers as the file states them (converted through
// float, as the reader does), or untouched.
struct Row {
    bool stored;
    double v[3];
};
// The zeros are placeholders: with stored false the comparison uses UNTOUCHED instead.
constexpr Row keep{false, {0, 0, 0}};
// The float parameters do the rounding: 0.1f widens to 0.10000000149011612, which the exact
// comparison needs.
Row row(float a, float b, float c) {
    return {true, {a, b, c}};
}

struct MatrixCase {
    const char* name;
    std::string text;
    int status;
    // Rows ahead of the failing one stay stored, while the failing row is left whole: "4 -inf 6"
    // must not leave its 4 behind.
    Row rows[3];
};

class FmatrixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern must be a mutable string,
        // and it holds the real directory name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "zembrok-fm-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& text) {
        const std::string path = (dir_ / "f.fm").string();
        // The temporary stream closes at the end of this statement, so the contents are flushed
        // before the path is handed to a reader. Binary mode keeps "\r\n" as given. Each call
        // replaces the previous contents.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path dir_;
};

FundamentalMatrix untouched_matrix() {
    FundamentalMatrix F;
    for (auto& r : F) r.fill(UNTOUCHED);
    return F;
}

TEST_F(FmatrixTest, RowsCommentsAndFailures) {
    const std::string long_tail(600, 'x');
    // Failures show up in the rows too. With "1 2 3\n\n4 5 6" the empty line ends the reading, so
    // only row 0 is stored. 1e39 fits a double but exceeds the largest float, about 3.4e38, and
    // fails its row.
    const MatrixCase cases[] = {
        {"no_final_line_feed",
         "1 2 3\n4 5 6\n7 8 9",
         0,
         {row(1, 2, 3), row(4, 5, 6), row(7, 8, 9)}},
        {"comments_everywhere",
         "// before\n1 2 3\n/ between\n4 5 6\n//\n7 8 9\n// after\n",
         0,
         {row(1, 2, 3), row(4, 5, 6), row(7, 8, 9)}},
        {"empty_line_between_rows", "1 2 3\n\n4 5 6\n7 8 9\n", -1, {row(1, 2, 3), keep, keep}},
        {"lines_after_third_row_ignored",
         "1 2 3\n4 5 6\n7 8 9\nnot numbers\n\n1,2\n",
         0,
         {row(1, 2, 3), row(4, 5, 6), row(7, 8, 9)}},
        {"four_numbers",
         "1 2 3 4\n5 6 7\n8 9 10\n",
         0,
         {row(1, 2, 3), row(5, 6, 7), row(8, 9, 10)}},
        {"crlf",
         "// c\r\n1 2 3\r\n4 5 6\r\n7 8 9\r\n",
         0,
         {row(1, 2, 3), row(4, 5, 6), row(7, 8, 9)}},
        {"notation",
         "  -0.5\t2.5e-3 +1E2 trailing\n0.1 1e-3 -7\n.5 -.25 3.\n",
         0,
         {row(-0.5f, 2.5e-3f, 100), row(0.1f, 1e-3f, -7), row(0.5f, -0.25f, 3)}},
        {"commas", "1,2,3\n4 5 6\n7 8 9\n", -1, {keep, keep, keep}},
        {"two_numbers", "1 2 3\n4 5\n7 8 9\n", -1, {row(1, 2, 3), keep, keep}},
        {"blank_line", "1 2 3\n   \n7 8 9\n", -1, {row(1, 2, 3), keep, keep}},
        {"comment_after_blanks", "  // c\n1 2 3\n", -1, {keep, keep, keep}},
        {"end_before_third_row", "1 2 3\n4 5 6\n", -1, {row(1, 2, 3), row(4, 5, 6), keep}},
        {"empty_file", "", -1, {keep, keep, keep}},
        {"nan", "1 2 3\nnan 5 6\n7 8 9\n", -1, {row(1, 2, 3), keep, keep}},
        {"infinity", "1 2 3\n4 -inf 6\n7 8 9\n", -1, {row(1, 2, 3), keep, keep}},
        {"float_overflow", "1 2 3\n4 5 6\n7 8 1e39\n", -1, {row(1, 2, 3), row(4, 5, 6), keep}},
        // A long line is one line: its tail is neither a further row nor a comment.
        {"long_row_line",
         "1 2 3 " + long_tail + "\n4 5 6\n7 8 9\n",
         0,
         {row(1, 2, 3), row(4, 5, 6), row(7, 8, 9)}},
        {"long_comment",
         "//" + long_tail + " 9 9 9\n1 2 3\n4 5 6\n7 8 9\n",
         0,
         {row(1, 2, 3), row(4, 5, 6), row(7, 8, 9)}},
    };
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        FundamentalMatrix F = untouched_matrix();
        EXPECT_EQ(read_fundamental_matrix(write(c.text), F), c.status);
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                const double want = c.rows[r].stored ? c.rows[r].v[col] : UNTOUCHED;
                EXPECT_EQ(F[r][col], want) << "row " << r << " column " << col;
            }
        }
    }
}

TEST_F(FmatrixTest, NumbersCarryOnlySinglePrecision) {
    FundamentalMatrix F = untouched_matrix();
    ASSERT_EQ(read_fundamental_matrix(write("0.1 0 0\n0 0 0\n0 0 0\n"), F), 0);
    EXPECT_EQ(F[0][0], static_cast<double>(0.1f));
    // Fails if the text were converted straight to double.
    EXPECT_NE(F[0][0], 0.1);
    EXPECT_EQ(F[0][0], 0.10000000149011612);
}

TEST_F(FmatrixTest, UnopenableFileLeavesMatrixUntouched) {
    FundamentalMatrix F = untouched_matrix();
    EXPECT_EQ(read_fundamental_matrix((dir_ / "absent.fm").string(), F), -1);
    EXPECT_EQ(F, untouched_matrix());
}

}  // namespace
}  // namespace zembrok

namespace zembrok {
namespace {

// The reading of contents in memory must give what the file reading gives, bit for bit,
// and say on which line it stopped.
void expect_same_as_file(const std::string& path, const std::string& text, int want_line) {
    std::ofstream(path, std::ios::binary) << text;
    FundamentalMatrix from_file = untouched_matrix();
    FundamentalMatrix from_text = untouched_matrix();
    const int8_t file_status = read_fundamental_matrix(path, from_file);
    // A starting value that is no line number: if a successful reading left it unset, the last
    // check would fail.
    int line = -7;
    EXPECT_EQ(read_fundamental_matrix_text(text, from_text, line), file_status);
    // Comparing bytes also tells -0.0 from 0.0, which == would not, and covers the rows left
    // untouched.
    EXPECT_EQ(std::memcmp(&from_file, &from_text, sizeof from_file), 0);
    if (want_line >= 0) {
        EXPECT_EQ(line, want_line);
    }
    EXPECT_EQ(line == 0, file_status == 0);
}

TEST_F(FmatrixTest, TextReadingGivesTheFileResultsAndTheFailingLine) {
    const std::string at_limit(MAX_LINE_LENGTH, ' ');
    const struct {
        const char* name;
        std::string text;
        // Lines count from 1, comments included, and 0 means success. When rows run out, the
        // number is one past the last line: "1 2 3\n4 5 6" gives 3 with or without a final feed.
        // In long_line, 2 shows that the overlong line itself is refused; skipping it as a comment
        // would give 3.
        int line;
    } cases[] = {
        {"three_rows", "1 2 3\n4 5 6\n7 8 9\n", 0},
        {"comments", "// a\n1 2 3\n/ b\n4 5 6\n7 8 9", 0},
        {"empty", "", 1},
        {"two_numbers", "// a\n1 2 3\n4 5\n7 8 9\n", 3},
        {"rows_run_out", "1 2 3\n4 5 6\n", 3},
        {"rows_run_out_without_feed", "1 2 3\n4 5 6", 3},
        {"hash_comment", "# F\n1 2 3\n", 1},
        {"nan", "1 2 3\n4 5 6\nnan 8 9\n", 3},
        {"long_line", "1 2 3\n" + std::string(MAX_LINE_LENGTH + 1, '/') + "\n", 2},
        {"line_at_the_limit", "1 2 3\n/" + at_limit.substr(1) + "\n4 5 6\n7 8 9\n", 0},
        {"nul_inside", std::string("1 2 3\n4 5\0 6\n7 8 9\n", 18), 2},
        {"float_overflow", "1 2 3\n4 5 6\n7 8 1e39\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_file((dir_ / "t.fm").string(), c.text, c.line);
    }
}

TEST_F(FmatrixTest, TextReadingAgreesWithFileReadingOnRandomTexts) {
    const char* const pieces[] = {"1 2 3",      "-0.5e-3 4 5", "/ c",         "//",
                                  "",           "\r",          "nan",         "1,2,3",
                                  "  7 8 9 x",  "inf",         "1e39",        "4 5",
                                  "\t.5 .5 .5", "0x1p2 1 1",   "+1 -1 1e-50", "1e-50 2e-46 3"};
    // The fixed seed and plain remainders, with no library distribution, repeat the same texts on
    // every run.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int lines = static_cast<int>(random() % 7);
        for (int k = 0; k < lines; ++k) {
            text += pieces[random() % (sizeof pieces / sizeof *pieces)];
            // Feeds always separate pieces, but the last piece gets one only about half the time,
            // so unterminated endings are covered too.
            if (k + 1 < lines || random() % 2) text += '\n';
        }
        SCOPED_TRACE(text);
        expect_same_as_file((dir_ / "r.fm").string(), text, -1);
    }
}

}  // namespace
}  // namespace zembrok
