// The matrix sources: files as their writers write them (tests/data/matrices, made by
// tools/make_matrix_fixtures.py), refused inputs with their exact messages, the limits, and
// COLMAP models written here from cameras whose projections are known.
#include "io/matrix_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/colmap.h"
#include "io/filestorage.h"
#include "io/fmatrix.h"
#include "io/matrix_text.h"
#include "test_support.h"

namespace zembrok {
namespace {

using test_support::expect_proportional;
using test_support::feed_fifo;
using test_support::line_distance;
using test_support::MATRIX_FORMS;
using test_support::npy_bytes;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/matrices/";

// The F of every fixture, as tools/make_matrix_fixtures.py prints it.
const FundamentalMatrix FIXTURE_F{
    {{-5.668373733439621e-06, -0.00019035248965226537, 0.10474619439847994},
     {7.997660892557646e-05, 4.467768243916885e-05, 1.0},
     {-0.06882969054231673, -0.9556617429482067, -0.07698078078168286}}};

// Builds the full refusal text: prefix with line and path, reason, then the list of accepted forms
// that ends each such message. The path is inserted as given, so a caller whose path holds control
// bytes must pass it in its escaped form.
std::string error_line(int line, const std::string& path, const std::string& reason) {
    return "Error: Reading fundamental matrix line " + std::to_string(line) + " of " + path + ": " +
           reason + MATRIX_FORMS;
}

// Each fixture holds the same F in another form, so one expected matrix serves for the whole
// table. The form named in the message shows which reader took the file, which the values alone
// would not tell.
TEST(MatrixSource, FixturesGiveTheSameMatrix) {
    const struct {
        const char* file;
        const char* form;
        double tolerance;  // after scaling to a largest entry of 1
    } cases[] = {
        {"savetxt_header.txt", "plain text", 0},
        {"savetxt_plain.txt", ".fm", 1e-7},  // no header: the .fm reader, single precision
        {"savetxt_comma.csv", "plain text", 0},
        {"savetxt_column_names.csv", "plain text", 0},
        {"savetxt_percent.txt", "plain text", 0},
        {"matlab_one_line.m", "plain text", 0},
        {"matlab_rows.m", "plain text", 0},
        {"numpy_repr.txt", "plain text", 1e-8},  // repr keeps 9 significant digits
        {"numpy_repr_float32.txt", "plain text", 1e-7},
        {"python_list.txt", "plain text", 0},
        {"one_line.txt", "plain text", 0},
        {"octave_text.txt", "plain text", 0},
        {"crlf_header.txt", "plain text", 0},
        {"F_le8_C.npy", "numpy .npy, float64", 0},
        {"F_le8_F.npy", "numpy .npy, float64", 0},
        {"F_be8_C.npy", "numpy .npy, float64", 0},
        {"F_be8_F.npy", "numpy .npy, float64", 0},
        {"F_le4_C.npy", "numpy .npy, float32", 1e-7},
        {"F_le4_F.npy", "numpy .npy, float32", 1e-7},
        {"F_be4_C.npy", "numpy .npy, float32", 1e-7},
        {"F_be4_F.npy", "numpy .npy, float32", 1e-7},
        {"F_version2.npy", "numpy .npy, float64", 0},
        {"F_version3.npy", "numpy .npy, float64", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = DATA + c.file;
        const MatrixReading m = read_matrix_source(path, "left.png", "right.png");
        ASSERT_TRUE(m.ok) << m.message;
        EXPECT_EQ(m.message, "matrix: F from " + path + " (" + c.form + ")");
        EXPECT_TRUE(m.notes.empty());
        // Zero tolerance asks for identical doubles. The others are compared up to scale: single
        // precision rounds by at most about 6e-8 of a value, below 1e-7, and nine significant
        // digits by at most 5e-9, below 1e-8.
        if (c.tolerance == 0) {
            EXPECT_EQ(m.F, FIXTURE_F);  // the writers keep every digit
        } else {
            expect_proportional(m.F, FIXTURE_F, c.tolerance);
        }
    }
}

TEST(MatrixSource, FortranAndCOrderAreTheSameMatrixNotItsTranspose) {
    // FIXTURE_F is far from symmetric, so a transposed read cannot pass for it.
    const MatrixReading c = read_matrix_source(DATA + "F_be8_C.npy", "", "");
    const MatrixReading f = read_matrix_source(DATA + "F_be8_F.npy", "", "");
    ASSERT_TRUE(c.ok && f.ok);
    EXPECT_EQ(c.F, f.F);
    // Equality of the two readings would also hold if both were transposed. These two entries
    // mirror each other across the diagonal and differ even in sign, so they fix which way round
    // the matrix is.
    EXPECT_EQ(c.F[0][2], 0.10474619439847994);
    EXPECT_EQ(c.F[2][0], -0.06882969054231673);
}

TEST(MatrixSource, FmFilesReadAsBefore) {
    TempDir dir;
    const std::string path = dir.file("pair.fm");
    // Single precision and trailing text, as read_fundamental_matrix reads them.
    write_file(path, "// F\n0.1 0 0 ignored\n0 0 1\n0 -1 0\nanything\n");
    const MatrixReading m = read_matrix_source(path, "a.pgm", "b.pgm");
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.message, "matrix: F from " + path + " (.fm)");
    FundamentalMatrix direct{};
    // This reader returns 0 for success, unlike the readings with an ok member. Its result is the
    // reference: the dispatcher must give the same matrix, not merely a close one.
    ASSERT_EQ(read_fundamental_matrix(path, direct), 0);
    EXPECT_EQ(m.F, direct);
    // 0.1 is not exact in binary, and its nearest float widened to double is about 0.1000000015.
    // Comparing with that value shows that the .fm path still goes through single precision.
    EXPECT_EQ(m.F[0][0], static_cast<double>(0.1f));
}

TEST(MatrixSource, PlainTextWordsAndNumbers) {
    const struct {
        const char* name;
        // A std::string because one case holds zero bytes. There the length 10 is passed
        // explicitly, 6 for the first line, 3 zeros and a newline; without it the string would end
        // at the first zero and the case would test plain text.
        std::string text;
        bool ok;
        std::string found;  // when refused
    } cases[] = {
        {"labels", "F = np.array([[1, 2, 3], [4, 5, 6], [7, 8, 9]], dtype=np.float64)\n", true, ""},
        {"colon_label", "F:\n1 2 3\n4 5 6\n7 8 9\n", true, ""},
        {"trailing_comments", "1 2 3 # row 1\n4 5 6 % row 2\n7 8 9 // row 3\n", true, ""},
        {"indented_comments", "  # a\n\t% b\n  // c\n1,2,3;4,5,6;7,8,9\n", true, ""},
        {"byte_order_mark",
         "\xEF\xBB\xBF"
         "1;2;3\n4;5;6\n7;8;9\n",
         true, ""},
        {"signs_and_forms", "+1 -2 .3e1 4. 5E+0 6e-0 7 8 9\n", true, ""},
        {"scale_factor", "F =\n   1.0e-03 *\n 1 2 3\n4 5 6\n7 8 9\n", false,
         "plain text with \"*\" on line 2 where a number was expected"},
        {"nan", "1 2 3\n4 NaN 6\n7 8 9\n", false,
         "plain text with the entry \"NaN\" (line 2), which is not a finite number"},
        {"minus_inf", "1 2 3 4 -inf 6 7 8 9", false,
         "plain text with the entry \"-inf\" (line 1), which is not a finite number"},
        {"overflow", "1 2 3 4 1e999 6 7 8 9", false,
         "plain text with \"1e999\" on line 1 where a number was expected"},
        {"hex", "0x1p3 2 3 4 5 6 7 8 9", false,
         "plain text with \"0x1p3\" on line 1 where a number was expected"},
        {"label_hiding_a_number", "F=1 2 3 4 5 6 7 8 9", false,
         "plain text with \"F=1\" on line 1 where a number was expected"},
        {"eight_numbers", "1 2 3\n4 5 6\n7 8\n", false,
         "plain text with only 8 numbers where nine (the rows of F) are needed"},
        {"one_number", "# x\n42\n", false,
         "plain text with only 1 number where nine (the rows of F) are needed"},
        {"words_only", "fundamental matrix\n", false, "plain text without numbers"},
        {"comments_only", "# 1 2 3\n% 4 5 6\n", false, "plain text without numbers"},
        {"control_bytes_echoed", "1 2 \x1b[31m 3", false,
         "plain text with \"\\x1B\" on line 1 where a number was expected"},
        {"binary", std::string("1 2 3\n\0\0\0\n", 10), false, "binary data, not text"},
        {"long_word_cut", "1 2 " + std::string(100, 'z') + "! 3", false,
         "plain text with \"" + std::string(40, 'z') +
             "...\" on line 1 where a number was "
             "expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is given without a file name, so what is tested is the parser alone, and found
        // holds only the reason, without the prefix and the list of forms that read_matrix_source
        // puts around it.
        const MatrixFromFile m = matrix_from_text(c.text);
        EXPECT_EQ(m.ok, c.ok);
        EXPECT_EQ(m.found, c.found);
        if (c.ok) {
            // The accepted texts have 1, 3 and 9 as their first, third and last numbers, which is
            // enough to see a shift or a lost entry. The second number is left out because the
            // case with signs has -2 there.
            EXPECT_EQ(m.F[0][0], 1.0);
            EXPECT_EQ(m.F[0][2], 3.0);
            EXPECT_EQ(m.F[2][2], 9.0);
        } else {
            // A refusal gives back a zero matrix, also when some numbers were read before the
            // fault, as in the case with eight of them. A caller cannot pick up a half-filled F.
            EXPECT_EQ(m.F, FundamentalMatrix{});
        }
    }
}

TEST(MatrixSource, PlainTextReadsTheFirstNineNumbersAndSaysSo) {
    const MatrixFromFile m = matrix_from_text("P = [1 2 3 4; 5 6 7 8; 9 10 11 12]\n", "P.txt");
    ASSERT_TRUE(m.ok);
    // The twelve numbers are taken in reading order, not as the left 3 x 3 part of the 3 x 4
    // matrix: the 4 that ends the first written row becomes F[1][0]. That is why the note has to
    // tell the user.
    EXPECT_EQ(m.F, (FundamentalMatrix{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}));
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_EQ(m.notes[0],
              "note: P.txt holds 12 numbers; the first nine were read as F, row by row");
    // What follows the ninth number is not read, words included.
    EXPECT_TRUE(matrix_from_text("1 2 3 4 5 6 7 8 9 then * anything").ok);
}

// A comma between digits can mean two things. When blanks, tabs or semicolons already separate the
// numbers it is read as a decimal point; beside decimal points, or when it gives exactly nine
// integers, it separates. Where both readings stay possible, the text is refused instead of
// guessed.
TEST(MatrixSource, DecimalCommasAreReadOrRefusedWhenTheyCouldBeSeparators) {
    const FundamentalMatrix decimals{{{0.0123, -0.5, 1.25}, {2, 3.5, -4e-3}, {0.75, 8, 9.5}}};
    const FundamentalMatrix integers{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    // The quoted piece shows the problem: 0,0123,-0,5,1,25 is six numbers if the commas separate
    // and three, 0.0123, -0.5 and 1.25, if every second one is a decimal comma.
    const std::string ambiguous =
        "plain text whose commas between digits (\"" + std::string("0,0123,-0,5,1,25") +
        "\" on line 1) could be decimal commas or separators; write decimal points, or "
        "separate the numbers by blanks or semicolons";
    const struct {
        const char* name;
        std::string text;
        const FundamentalMatrix* F;  // nullptr: refused with found
        std::string found;
        bool decimal_note;
    } cases[] = {
        {"blanks", "0,0123 -0,5 1,25\n2 3,5 -4e-3\n0,75 8 9,5\n", &decimals, "", true},
        {"tabs_and_comment",
         "# F, written by a spreadsheet\n0,0123\t-0,5\t1,25\n2\t3,5\t"
         "-0,4e-2\n0,75\t8\t9,5\n",
         &decimals, "", true},
        {"semicolons", "[0,0123; -0,5; 1,25; 2; 3,5; -4e-3; 0,75; 8; 9,5]", &decimals, "", true},
        // As before: commas beside dots, after blanks, or between integers, separate.
        {"csv_with_dots", "0.0123,-0.5,1.25\n2,3.5,-4e-3\n0.75,8,9.5\n", &decimals, "", false},
        {"csv_with_blanks", "1, 2, 3\n4, 5, 6\n7, 8, 9\n", &integers, "", false},
        {"csv_of_integers", "1,2,3\n4,5,6\n7,8,9\n", &integers, "", false},
        // Decimal commas and comma separators at once: 18 numbers or 9, nobody can tell.
        {"commas_both_ways", "0,0123,-0,5,1,25\n2,0,3,5,-4,0\n0,75,8,0,9,5\n", nullptr, ambiguous,
         false},
        {"integers_beyond_nine", "1,2,3,4\n5,6,7,8\n9,10,11,12\n", nullptr,
         "plain text whose commas between digits (\"1,2,3,4\" on line 1) could be decimal "
         "commas or separators; write decimal points, or separate the numbers by blanks or "
         "semicolons",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MatrixFromFile m = matrix_from_text(c.text, "F.txt");
        EXPECT_EQ(m.ok, c.F != nullptr);
        EXPECT_EQ(m.found, c.found);
        if (c.F) {
            // The index k runs along the rows: k = 5 is row 1, column 2, counted from zero. The
            // pointer is null for refused texts, so the comparison has to stay inside this branch.
            for (int k = 0; k < 9; ++k)
                EXPECT_DOUBLE_EQ(m.F[k / 3][k % 3], (*c.F)[k / 3][k % 3]) << k;
        }
        // The check for an empty list must come first, since notes[0] does not exist otherwise.
        // Only the start of the note is compared here; its full wording is checked once, below the
        // loop.
        const bool noted = !m.notes.empty() &&
                           m.notes[0].rfind("note: F.txt is written with decimal commas (", 0) == 0;
        EXPECT_EQ(noted, c.decimal_note);
    }
    // Two entries have decimal commas, but there is one note for the file, and it quotes the first
    // of them with its line. The 10,5 behind the # belongs to a comment and does not matter.
    EXPECT_EQ(matrix_from_text("1 2 3\n4 0,5 6\n7 8 9,25 # 10,5\n", "F.txt").notes,
              std::vector<std::string>{"note: F.txt is written with decimal commas (\"0,5\" on "
                                       "line 2); they were read as decimal points"});
}

// The whole text must be one decimal number, without blanks around it. Too small and too large are
// treated differently: 1e-400 is accepted as 0, while 1e999 is refused because no finite double is
// near it. The smallest denormal, 4.9e-324, must survive.
TEST(MatrixSource, DecimalNumbers) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0", true, 0},       {"-0.5", true, -0.5}, {"+2", true, 2},
        {"1.", true, 1},      {".25", true, 0.25},  {"1e3", true, 1000},
        {"1E-3", true, 1e-3}, {"1e-400", true, 0},  {"4.9e-324", true, 4.9e-324},
        {"", false, 0},       {".", false, 0},      {"-", false, 0},
        {"1e", false, 0},     {"1e+", false, 0},    {"e3", false, 0},
        {"1.2.3", false, 0},  {"--1", false, 0},    {"1e999", false, 0},
        {"inf", false, 0},    {"nan", false, 0},    {"0x10", false, 0},
        {" 1", false, 0},     {"1 ", false, 0},     {"1,5", false, 0},
    };
    for (const auto& c : cases) {
        // A value that none of the texts stands for. If it is still there after a refusal,
        // parse_decimal left its output alone, which callers may count on to keep an earlier
        // value.
        double v = -99;
        EXPECT_EQ(parse_decimal(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
}

TEST(MatrixSource, RefusedInputsSayWhatTheyHold) {
    TempDir dir;
    const std::string good_npy = read_file(DATA + "F_le8_C.npy");
    // The offsets below rest on this layout: 128 bytes up to the end of the header, then nine
    // doubles of 8 bytes. If the fixture were written with another header length, the test stops
    // here instead of damaging the wrong bytes.
    ASSERT_EQ(good_npy.size(), 128u + 72u);
    std::string nan_npy = good_npy;
    const double nan = std::nan("");
    // Value 5 in C order is 3 * 1 + 2, so row 1 and column 2 counted from zero, which the message
    // counts from one. Its bytes start at 128 + 40 = 168.
    std::memcpy(&nan_npy[128 + 5 * 8], &nan, 8);  // row 2, column 3
    std::string bad_key = good_npy;
    // The replacement has the same seven characters as the original, quotes included, so the
    // header length stored in the file stays true. The file can then be refused only for the
    // unknown key.
    bad_key.replace(bad_key.find("'shape'"), 7, "'shapf'");
    const std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 3), }\n";

    const std::string shape_words = " where a 3 x 3 array of float64 or float32 was expected";
    const struct {
        const char* name;
        std::string bytes;  // written to the file unless from_fixture is set
        const char* fixture;
        int line;
        std::string reason;
    } cases[] = {
        {"empty", "", nullptr, 1, "the file is empty"},
        {"six_numbers", "1 2 3\n4 5 6\n", nullptr, 3,
         "found plain text with only 6 numbers where nine (the rows of F) are needed"},
        {"nan_row", "1 2 3\nnan 5 6\n7 8 9\n", nullptr, 2,
         "found plain text with the entry \"nan\" (line 2), which is not a finite number"},
        {"long_line", std::string(MAX_LINE_LENGTH + 1, 'x') + "\n", nullptr, 1,
         "found a line longer than 1 MiB (line 1)"},
        {"long_line_after_comment", "# c\n" + std::string(MAX_LINE_LENGTH + 1, '1'), nullptr, 1,
         "found a line longer than 1 MiB (line 2)"},
        {"npy_3x4", "", "refused_3x4.npy", 1,
         "found a numpy array of shape (3, 4) and type <f8" + shape_words},
        {"npy_int64", "", "refused_int64.npy", 1,
         "found a numpy array of shape (3, 3) and type <i8" + shape_words},
        {"npy_flat", "", "refused_flat9.npy", 1,
         "found a numpy array of shape (9,) and type <f8" + shape_words},
        {"npy_float16", "", "refused_float16.npy", 1,
         "found a numpy array of shape (3, 3) and type <f2" + shape_words},
        {"npy_complex", "", "refused_complex.npy", 1,
         "found a numpy array of shape (3, 3) and type <c16" + shape_words},
        {"npy_structured", "", "refused_structured.npy", 1,
         "found a numpy array of shape (3,) and type [('x', '<f8'), ('y', '<f8')]" + shape_words},
        {"npy_cut_short", good_npy.substr(0, good_npy.size() - 8), nullptr, 1,
         "found a numpy .npy file cut short: shape (3, 3) and type <f8 need 72 bytes of values, "
         "the file has 64"},
        {"npy_nan", nan_npy, nullptr, 1,
         "found a numpy 3 x 3 array whose entry in row 2, column 3 is not a finite number"},
        {"npy_version_4", npy_bytes(header, std::string(72, '\0'), 4), nullptr, 1,
         "found a numpy .npy file of version 4.0, which zembrok does not read (it reads 1.0, "
         "2.0, 3.0)"},
        {"npy_unknown_key", bad_key, nullptr, 1,
         "found a numpy .npy file whose header is not a dictionary of descr, fortran_order and "
         "shape"},
        {"npy_header_past_end", npy_bytes(header, "").substr(0, 40), nullptr, 1,
         "found a numpy .npy file cut short in its header"},
        {"npy_magic_only", "\x93NUMPY", nullptr, 1,
         "found a numpy .npy file cut short in its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        // With a fixture the file is read where it lies and bytes is ignored; otherwise bytes is
        // written to a new file named after the case. Names in the table therefore have to differ
        // and be usable as file names.
        if (c.fixture)
            path = DATA + c.fixture;
        else
            write_file(path, c.bytes);
        const MatrixReading m = read_matrix_source(path, "a.png", "b.png");
        EXPECT_FALSE(m.ok);
        EXPECT_EQ(m.message, error_line(c.line, path, c.reason));
        EXPECT_EQ(m.F, FundamentalMatrix{});
        EXPECT_TRUE(m.notes.empty());
    }
}

TEST(MatrixSource, FilesThatCannotBeReadAndFolders) {
    TempDir dir;
    const std::string missing = dir.file("nothere.fm");
    EXPECT_EQ(read_matrix_source(missing, "a", "b").message,
              error_line(1, missing, "the file cannot be opened (No such file or directory)"));
    EXPECT_EQ(read_matrix_source(dir.path(), "a", "b").message,
              error_line(1, dir.path(),
                         "found a folder without cameras.txt and images.txt or cameras.bin and "
                         "images.bin"));
    // Names are echoed through printable().
    const std::string odd = dir.file("odd\x1b]0;name\x07.fm");
    write_file(odd, "");
    // Control bytes must reach a terminal as visible text, so the expected path has \x1B and \x07
    // spelled out. In the literal above, "]" and "." end the hex escapes; a hex digit following
    // directly would be taken into them.
    const std::string shown = dir.path() + "/odd\\x1B]0;name\\x07.fm";
    EXPECT_EQ(read_matrix_source(odd, "a", "b").message, error_line(1, shown, "the file is empty"));
    // Root may open a file whatever its permission bits say, so under root, as in many containers,
    // the refusal would not occur and the check would fail for no fault of the reader.
    if (geteuid() != 0) {
        const std::string locked = dir.file("locked.fm");
        write_file(locked, "1 2 3\n4 5 6\n7 8 9\n");
        chmod(locked.c_str(), 0);
        EXPECT_EQ(read_matrix_source(locked, "a", "b").message,
                  error_line(1, locked, "the file cannot be opened (Permission denied)"));
    }
}

TEST(MatrixSource, LargeFilesAndEndlessInputsEndAtTheLimit) {
    TempDir dir;
    // Sparse files: the size is there without the disk space.
    const std::string zeros = dir.file("zeros.bin");
    { std::ofstream f(zeros, std::ios::binary); }
    // One byte over the limit is the smallest size that must be refused, and the case below has
    // exactly the limit. Together they fix the boundary to the byte.
    ASSERT_EQ(truncate(zeros.c_str(), MAX_MATRIX_FILE_BYTES + 1), 0);
    EXPECT_EQ(read_matrix_source(zeros, "a", "b").message,
              error_line(1, zeros, "the file is larger than 16 MiB"));

    // Exactly at the limit it is read (and refused for what it holds).
    const std::string at_limit = dir.file("at_limit.txt");
    write_file(at_limit, "1 2 3 4 5 6 7 8 9\n");
    ASSERT_EQ(truncate(at_limit.c_str(), MAX_MATRIX_FILE_BYTES), 0);
    EXPECT_EQ(read_matrix_source(at_limit, "a", "b").message,
              error_line(2, at_limit, "found binary data, not text"));

    // A .fm file whose rows come first reads as it always did, whatever follows.
    const std::string big_fm = dir.file("big.fm");
    write_file(big_fm, "// F\n1 2 3\n4 5 6\n7 8 9\n");
    ASSERT_EQ(truncate(big_fm.c_str(), 3 * MAX_MATRIX_FILE_BYTES), 0);
    const MatrixReading fm = read_matrix_source(big_fm, "a", "b");
    EXPECT_TRUE(fm.ok) << fm.message;
    EXPECT_EQ(fm.F, (FundamentalMatrix{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}));
    // But a row that the limit cuts is not read from the part before it: here the first
    // limit + 1 bytes would end in "7 8 999".
    const std::string cut_fm = dir.file("cut.fm");
    {
        std::ofstream f(cut_fm, std::ios::binary);
        f << "1 2 3\n4 5 6\n";
        // Each filler line starts with // and is thus a comment, and its 999999 characters stay
        // below the 1 MiB limit for one line. The 16 lines with their newlines take 16,000,000
        // bytes, so only the size of the whole file can be at fault.
        for (int k = 0; k < 16; ++k) f << std::string(999999, '/') << "\n";
        f << std::string(MAX_MATRIX_FILE_BYTES - 6 - 16000012 - 1, '/') << "\n7 8 9999\n";
    }
    EXPECT_EQ(read_matrix_source(cut_fm, "a", "b").message,
              error_line(20, cut_fm, "the file is larger than 16 MiB"));
    FundamentalMatrix whole{};
    // The file itself is well formed: read directly, without the limit, its last entry is 9999.
    // Had the dispatcher trusted the part it had loaded, it would have given 999 without a word.
    EXPECT_EQ(read_fundamental_matrix(cut_fm, whole), 0);
    EXPECT_EQ(whole[2][2], 9999.0);

    // A device has no useful size to ask for beforehand, so the limit has to be enforced while
    // bytes are coming in. A reader that relied on the file size would not stop here.
    EXPECT_EQ(read_matrix_source("/dev/zero", "a", "b").message,
              error_line(1, "/dev/zero", "the file is larger than 16 MiB"));

    // A pipe that never ends: its writer is stopped by the closed pipe once the reading ends.
    const std::string fifo = dir.file("endless");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = feed_fifo(fifo, "", std::string(65536, '7'));
    EXPECT_EQ(read_matrix_source(fifo, "a", "b").message,
              error_line(1, fifo, "the file is larger than 16 MiB"));
    int status = 0;
    // Collects the child process so that it does not stay behind as a zombie. The call returns
    // only once the writer has ended, so a reader that kept the pipe open would make the test hang
    // here.
    waitpid(writer, &status, 0);
}

// The expected result is taken from matrix_from_filestorage itself rather than written out. What
// is tested is the passing on: a good reading keeps its F, its notes and its form and conversion,
// and a refusal keeps its reason behind "found".
TEST(MatrixSource, FileStorageContentIsDecidedByItsReader) {
    // Whatever the FileStorage reader makes of a file, the dispatcher passes it on.
    const std::string yaml[] = {
        "%YAML:1.0\n---\nF: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
        "   data: [ 0., 0., 0., 0., 0., 1., 0., -1., 0. ]\n",
        "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n",
    };
    if (!looks_like_filestorage(yaml[0])) GTEST_SKIP() << "the FileStorage reader is a stub";
    TempDir dir;
    const std::string path = dir.file("calib.yml");
    for (const std::string& text : yaml) {
        write_file(path, text);
        const MatrixFromFile direct = matrix_from_filestorage(text, path);
        const MatrixReading m = read_matrix_source(path, "a", "b");
        EXPECT_EQ(m.ok, direct.ok);
        if (direct.ok) {
            EXPECT_EQ(m.F, direct.F);
            EXPECT_EQ(m.message, "matrix: F from " + path + " (" + direct.form + ": " +
                                     direct.conversion + ")");
            EXPECT_EQ(m.notes, direct.notes);
        } else {
            EXPECT_EQ(m.message, error_line(1, path, "found " + direct.found));
        }
    }
}

// --- COLMAP models ---

struct Vec3 {
    double x, y, z;
};

// The rotation of a unit quaternion, written out here apart from the program's own.
void rotate(const double q[4], const Vec3& v, Vec3& out) {
    // The quaternion has w first and must have length 1, or the matrix would scale as well as
    // turn. For a quarter turn about z, w = z = 0.7071 gives R[1][0] = 2 * w * z = 1, so the x
    // axis goes to the y axis.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    out = {R[0][0] * v.x + R[0][1] * v.y + R[0][2] * v.z,
           R[1][0] * v.x + R[1][1] * v.y + R[1][2] * v.z,
           R[2][0] * v.x + R[2][1] * v.y + R[2][2] * v.z};
}

// model and model_id have to name the same camera model, because the text writer uses only the
// name and the binary writer only the number. params follows the model's own order, focal lengths
// first and then the centre.
struct TestCamera {
    int id;
    std::string model;
    int model_id;
    std::vector<double> params;
};

// The pose maps world points into the camera as R X + t, so t is not the camera's position. points
// only sets how many made-up POINTS2D entries are written, which a reader has to get past to find
// the next image.
struct TestImage {
    int id;
    double q[4];  // unit quaternion (w, x, y, z), world to camera
    double t[3];
    int camera_id;
    std::string name;
    size_t points;  // POINTS2D entries
};

double fx_of(const TestCamera& c) {
    return c.params[0];
}
// Models with one focal length store f, cx, cy and the others fx, fy, cx, cy, so the place of each
// value depends on the model. The lookup gives null for an unknown name, so these helpers need a
// name from COLMAP's list.
double fy_of(const TestCamera& c) {
    const ColmapCameraModel* m = colmap_camera_model(c.model);
    return m->one_focal ? c.params[0] : c.params[1];
}
// For SIMPLE_RADIAL with 780, 300.5, 250.5, 0.01 the centre is found at places 1 and 2, while for
// PINHOLE with 800, 820, 320.5, 240.5 it is at places 2 and 3.
double cx_of(const TestCamera& c) {
    return colmap_camera_model(c.model)->one_focal ? c.params[1] : c.params[2];
}
double cy_of(const TestCamera& c) {
    return colmap_camera_model(c.model)->one_focal ? c.params[2] : c.params[3];
}

// A pixel in COLMAP's convention: the centre of the top-left pixel is (0.5, 0.5).
void project(const TestCamera& c, const TestImage& image, const Vec3& X, double& u, double& v,
             double& depth) {
    Vec3 p;
    rotate(image.q, X, p);
    p = {p.x + image.t[0], p.y + image.t[1], p.z + image.t[2]};
    depth = p.z;
    // Lens distortion is left out on purpose of the formula: F relates pixels after undistortion,
    // so camera 2's 0.01 must not enter here. Points behind the camera are projected as well; the
    // caller has to look at depth.
    u = fx_of(c) * p.x / p.z + cx_of(c);
    v = fy_of(c) * p.y / p.z + cy_of(c);
}

// Each entry is three words, X, Y and a point id, as in images.txt. For n = 0 the result is empty,
// which the text format allows as the second line of an image without points.
std::string points_line(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "1234.5678 987.6543 " + std::to_string(i) + " ";
    return s;
}

void write_text_model(const std::string& dir, const std::vector<TestCamera>& cameras,
                      const std::vector<TestImage>& images) {
    std::ofstream c(dir + "/cameras.txt", std::ios::binary);
    c << "# Camera list with one line of data per camera:\n"
         "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n# Number of cameras: "
      << cameras.size() << "\n";
    // Seventeen significant digits are enough to get the same double back from text. With the
    // default six, the text model would differ from the binary one far beyond the 1e-12 at which
    // they are compared.
    c.precision(17);
    for (const TestCamera& cam : cameras) {
        c << cam.id << " " << cam.model << " 640 480";
        for (double p : cam.params) c << " " << p;
        c << "\n";
    }
    std::ofstream i(dir + "/images.txt", std::ios::binary);
    i << "# Image list with two lines of data per image:\n"
         "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
         "#   POINTS2D[] as (X, Y, POINT3D_ID)\n# Number of images: "
      << images.size() << ", mean observations per image: 1\n";
    i.precision(17);
    for (const TestImage& im : images) {
        i << im.id;
        for (double v : im.q) i << " " << v;
        for (double v : im.t) i << " " << v;
        // The points line is written even when it is empty. The format has two lines for each
        // image, and leaving one out would turn the next image line into a points line.
        i << " " << im.camera_id << " " << im.name << "\n" << points_line(im.points) << "\n";
    }
}

// The type is named at each call because it sets the field's width in the file: put<uint64_t>(b,
// 640) writes 8 bytes although 640 is an int. Deducing it from the argument would write 4 and
// shift what follows.
template <class T>
void put(std::string& b, T v) {
    unsigned char raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);  // the test machine is little endian, as the format
    b.append(reinterpret_cast<const char*>(raw), sizeof v);
}

// Fields are appended one after another without padding, each file beginning with a 64-bit count.
// The parameters have no count of their own, so a reader has to know from the model id how many
// doubles follow; params must have the model's exact number.
void write_binary_model(const std::string& dir, const std::vector<TestCamera>& cameras,
                        const std::vector<TestImage>& images) {
    std::string c;
    put<uint64_t>(c, cameras.size());
    for (const TestCamera& cam : cameras) {
        put<int32_t>(c, cam.id);
        put<int32_t>(c, cam.model_id);
        put<uint64_t>(c, 640);
        put<uint64_t>(c, 480);
        for (double p : cam.params) put<double>(c, p);
    }
    write_file(dir + "/cameras.bin", c);
    std::string i;
    put<uint64_t>(i, images.size());
    for (const TestImage& im : images) {
        put<uint32_t>(i, static_cast<uint32_t>(im.id));
        for (double v : im.q) put<double>(i, v);
        for (double v : im.t) put<double>(i, v);
        put<uint32_t>(i, static_cast<uint32_t>(im.camera_id));
        i += im.name;
        // The name has no length field and is ended by a zero byte. Appending the string alone
        // does not add one, so it is written separately.
        i += '\0';
        put<uint64_t>(i, im.points);
        // One point takes 24 bytes: two doubles and a 64-bit id. The left image's 40000 points put
        // 960,000 bytes between its name and the next image.
        for (size_t k = 0; k < im.points; ++k) {
            put<double>(i, 1234.5);
            put<double>(i, 987.25);
            put<int64_t>(i, static_cast<int64_t>(k));
        }
    }
    write_file(dir + "/images.bin", i);
}

// A quaternion for a rotation by angle (radians) about an axis.
void quaternion(double angle, Vec3 axis, double q[4]) {
    // Dividing by the axis length makes the result a unit quaternion, as rotate needs, so axes
    // such as (1, 2, -1) can be given unscaled. The axis must not be zero, since n is a divisor.
    const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const double s = std::sin(angle / 2) / n;
    q[0] = std::cos(angle / 2);
    q[1] = axis.x * s;
    q[2] = axis.y * s;
    q[3] = axis.z * s;
}

// Sets up a model of two cameras and three images with known poses, from which tests write a text
// or binary folder and check the F that is read back. GoogleTest builds a new object for each
// test, so a test may change cameras and images and use dir without affecting another.
class ColmapModel : public ::testing::Test {
  protected:
    void SetUp() override {
        cameras = {{1, "PINHOLE", 1, {800, 820, 320.5, 240.5}},
                   {2, "SIMPLE_RADIAL", 2, {780, 300.5, 250.5, 0.01}}};
        TestImage left{5, {}, {0.1, -0.2, 0.5}, 1, "images/left.jpg", 40000};
        quaternion(0.17, {0, 1, 0}, left.q);
        TestImage right{9, {}, {-0.8, 0.1, 0.3}, 2, "images/right.jpg", 0};
        quaternion(-0.14, {1, 2, -1}, right.q);
        TestImage other{2, {1, 0, 0, 0}, {0, 0, 0}, 1, "other.jpg", 3};
        // The order counts: images[1] is the left view and images[2] the right one in
        // largest_distance and in the epipole check. The unrelated image comes first, so a reader
        // that simply took the first two would give the wrong pair.
        images = {other, left, right};
    }

    // Distance in pixels of each projected point from its line under F, our pixel origin;
    // the largest over a grid of scene points seen by both cameras.
    double largest_distance(const FundamentalMatrix& F, double shift) const {
        const TestImage& a = images[1];
        const TestImage& b = images[2];
        double largest = 0.0;
        // The grid has 9 * 7 * 5 = 315 points. The steps of 0.5 and 1 are exact in binary, so the
        // loops do reach their end values. The spread in depth is needed: points in one plane
        // could also fit a wrong F.
        for (double x = -2; x <= 2; x += 0.5)
            for (double y = -1.5; y <= 1.5; y += 0.5)
                for (double z = 4; z <= 8; z += 1) {
                    double u1, v1, d1, u2, v2, d2;
                    project(cameras[0], a, {x, y, z}, u1, v1, d1);
                    project(cameras[1], b, {x, y, z}, u2, v2, d2);
                    // A point behind a camera can still satisfy the epipolar equation, but it
                    // would not be a point that both cameras see. A changed pose that breaks this
                    // shows up here and not as an odd distance.
                    EXPECT_GT(d1, 0);
                    EXPECT_GT(d2, 0);
                    // Moves COLMAP's pixels to another origin: with shift 0.5 the centre of the
                    // top-left pixel goes from (0.5, 0.5) to (0, 0), the origin in which F is
                    // given. Other shifts serve as counter-checks.
                    u1 -= shift, v1 -= shift, u2 -= shift, v2 -= shift;
                    largest = std::fmax(largest, line_distance(F, u1, v1, u2, v2));
                }
        return largest;
    }

    std::vector<TestCamera> cameras;
    std::vector<TestImage> images;
    TempDir dir;
};

TEST_F(ColmapModel, TextAndBinaryGiveTheEpipolarGeometryInOurPixelOrigin) {
    const std::string text_dir = dir.file("text");
    const std::string bin_dir = dir.file("bin");
    std::filesystem::create_directory(text_dir);
    std::filesystem::create_directory(bin_dir);
    write_text_model(text_dir, cameras, images);
    write_binary_model(bin_dir, cameras, images);
    const std::string conversion =
        "images images/left.jpg and images/right.jpg, cameras 1 (PINHOLE) and 2 "
        "(SIMPLE_RADIAL), origin 0.5 converted)";

    // The first image is given with a folder in front that the model name images/left.jpg does not
    // have, and the second with fewer folders than its model name. Both must still be found, since
    // users give the paths of their own files.
    const MatrixReading text = read_matrix_source(text_dir, "/data/images/left.jpg", "right.jpg");
    ASSERT_TRUE(text.ok) << text.message;
    EXPECT_EQ(text.message, "matrix: F from " + text_dir + " (COLMAP text model: " + conversion);
    // Camera 2's distortion is its lens, said once the image sizes are known.
    EXPECT_TRUE(text.notes.empty());
    EXPECT_TRUE(lens_is_identity(text.lens1));
    EXPECT_EQ(text.lens2.model, LensModel::COLMAP_SIMPLE_RADIAL);
    // The model file says 300.5; the lens must be moved to the program's pixel origin together
    // with F, which gives 300.5 - 0.5 = 300. Converting only one of them would leave pixels half a
    // pixel off.
    EXPECT_EQ(text.lens2.cx, 300.0);
    // Only camera 2 gets a line, because the lens of the PINHOLE camera changes nothing. The image
    // sizes are passed in because the summary is worked out for them.
    EXPECT_EQ(lens_lines(text, 640, 480, 640, 480),
              std::vector<std::string>{lens_summary_line(2, text.lens2, 640, 480)});
    const MatrixReading bin = read_matrix_source(bin_dir, "/data/images/left.jpg", "right.jpg");
    ASSERT_TRUE(bin.ok) << bin.message;
    EXPECT_EQ(bin.message, "matrix: F from " + bin_dir + " (COLMAP binary model: " + conversion);
    expect_proportional(bin.F, text.F, 1e-12);

    // Projected points lie on their lines in our coordinates (COLMAP's minus 0.5), and not
    // in COLMAP's own or shifted the other way: the conversion has its direction right.
    EXPECT_LT(largest_distance(text.F, 0.5), 1e-6);
    EXPECT_GT(largest_distance(text.F, 0.0), 0.05);
    EXPECT_GT(largest_distance(text.F, 1.0), 0.05);

    // The epipole of image 1 is camera 2's centre seen by camera 1.
    Vec3 centre;
    const double* q2 = images[2].q;
    // With x = R X + t the camera centre is the point where R X + t = 0, so it is the inverse
    // rotation applied to -t. For a unit quaternion the inverse is the conjugate, the same w with
    // the other three signs turned.
    const double inverse[4] = {q2[0], -q2[1], -q2[2], -q2[3]};
    rotate(inverse, {-images[2].t[0], -images[2].t[1], -images[2].t[2]}, centre);
    double eu, ev, depth;
    project(cameras[0], images[1], centre, eu, ev, depth);
    eu -= 0.5, ev -= 0.5;
    const FundamentalMatrix& F = text.F;
    // The right null vector of F: the cross product of two of its rows.
    const double n0 = F[0][1] * F[1][2] - F[0][2] * F[1][1];
    const double n1 = F[0][2] * F[1][0] - F[0][0] * F[1][2];
    const double n2 = F[0][0] * F[1][1] - F[0][1] * F[1][0];
    // The null vector is homogeneous, so it becomes a pixel after division by its last component.
    // This needs an epipole that is not at infinity, which holds for the poses of SetUp.
    EXPECT_NEAR(n0 / n2, eu, 1e-6);
    EXPECT_NEAR(n1 / n2, ev, 1e-6);
}

// The text files are broken on purpose: had they been chosen, the reading would fail. Success
// together with the form's name shows that they were passed over.
TEST_F(ColmapModel, BinaryIsReadWhenBothFormsArePresent) {
    write_binary_model(dir.path(), cameras, images);
    write_file(dir.file("cameras.txt"), "broken\n");
    write_file(dir.file("images.txt"), "broken\n");
    const MatrixFromFile m = matrix_from_colmap(dir.path(), "left.jpg", "right.jpg");
    EXPECT_TRUE(m.ok) << m.found;
    EXPECT_EQ(m.form, "COLMAP binary model");
}

TEST_F(ColmapModel, ImagesAreFoundByBaseNameThenFoldersThenStem) {
    // The four added images bring the model to seven, the count that the messages below quote. Two
    // of them share the base name 000001.png, so the folder has to decide between them; one has
    // blanks in its name, which the text format does not quote.
    images.push_back({11, {1, 0, 0, 0}, {1, 0, 0}, 1, "cam0/000001.png", 1});
    images.push_back({12, {1, 0, 0, 0}, {0, 1, 0}, 1, "cam1/000001.png", 1});
    images.push_back({13, {1, 0, 0, 0}, {0, 0, 1}, 2, "image name with blanks.jpg", 2});
    // Turned, but at the same place as other.jpg.
    images.push_back({14, {0.8, 0, 0, 0.6}, {0, 0, 0}, 2, "turned.jpg", 0});
    write_text_model(dir.path(), cameras, images);
    const struct {
        const char* word1;
        const char* word2;
        std::string found;  // empty: found, with the conversion below
        std::string conversion;
    } cases[] = {
        {"left.jpg", "right.jpg", "",
         "images images/left.jpg and images/right.jpg, cameras 1 (PINHOLE) and 2 "
         "(SIMPLE_RADIAL), origin 0.5 converted"},
        {"/x/cam1/000001.png", "/x/cam0/000001.png", "",
         "images cam1/000001.png and cam0/000001.png, PINHOLE camera 1, origin 0.5 converted"},
        {"cam1/000001.png", "image name with blanks.jpg", "",
         "images cam1/000001.png and image name with blanks.jpg, cameras 1 (PINHOLE) and 2 "
         "(SIMPLE_RADIAL), origin 0.5 converted"},
        {"000001.png", "right.jpg",
         "a COLMAP model with 2 images that 000001.png could name (cam0/000001.png, "
         "cam1/000001.png); give the image with the folders of its model name",
         ""},
        {"left.jpg", "nothere.jpg",
         "a COLMAP model without an image named nothere.jpg (the model has 7 images)", ""},
        {"a.jpg", "b.jpg",
         "a COLMAP model without images named a.jpg or b.jpg (the model has 7 "
         "images)",
         ""},
        {"left.jpg", "images/left.jpg",
         "a COLMAP model in which both image names find the same image images/left.jpg", ""},
        {"other.jpg", "turned.jpg",
         "a COLMAP model in which images other.jpg and turned.jpg have the same camera "
         "centre, so there is no epipolar geometry between them",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word1) + " " + c.word2);
        const MatrixFromFile m = matrix_from_colmap(dir.path(), c.word1, c.word2);
        // ok, found and conversion are compared for each pair, so a refusal must leave conversion
        // empty and a success must leave found empty. The order of the words decides which image
        // is the first, as the cam1 and cam0 pair shows.
        EXPECT_EQ(m.ok, c.found.empty());
        EXPECT_EQ(m.found, c.found);
        EXPECT_EQ(m.conversion, c.conversion);
    }

    // Converted images keep their stem: "left.pgm" finds "images/left.jpg", with a note.
    const MatrixFromFile stem = matrix_from_colmap(dir.path(), "left.pgm", "right.jpg");
    ASSERT_TRUE(stem.ok) << stem.found;
    ASSERT_EQ(stem.notes.size(), 1u);
    // The match by stem is a guess about the user's file, so it is allowed but has to be reported.
    // The note names both files, letting the user see a wrong guess.
    EXPECT_EQ(stem.notes[0], "note: left.pgm was taken to be images/left.jpg of " + dir.path() +
                                 ", whose name differs only in its extension");
}

// Each COLMAP camera of the lens fixtures (tools/make_lens_fixtures.py), read from a model
// folder in both forms, maps the fixture's pixels as shot to their undistorted pixels.
TEST_F(ColmapModel, EveryCameraModelIsReadToItsReferenceLens) {
    std::ifstream in(std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/lens/references.txt");
    std::string line;
    // Says whether the point lines being read belong to a COLMAP camera. Each header line sets it
    // anew, so points listed under another kind of lens are skipped.
    bool in_colmap = false;
    std::set<std::string> seen;
    std::vector<MatrixFromFile> read;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind;
        if (kind == "point" && in_colmap) {
            double x, y, u, v;
            words >> x >> y >> u >> v;
            // read holds the readings of the current camera, one from text and one from binary,
            // and each point is checked against both. Point lines therefore have to come after the
            // header line of their camera in the file.
            for (const MatrixFromFile& m : read) {
                double gu, gv;
                ASSERT_TRUE(undistort(m.lens2, x, y, gu, gv)) << line;
                EXPECT_NEAR(gu, u, 0.01) << line;
                EXPECT_NEAR(gv, v, 0.01) << line;
            }
            continue;
        }
        // The points of other kinds and the end marks must not reach the code below, which takes
        // each remaining line for the header of a new block and would clear in_colmap.
        if (kind == "point" || kind == "end") continue;
        in_colmap = kind == "colmap";
        if (!in_colmap) continue;
        int width, height;
        size_t n;
        words >> name >> width >> height >> n;
        std::vector<double> params(n);
        for (double& p : params) words >> p;
        const ColmapCameraModel* model = colmap_camera_model(name);
        ASSERT_NE(model, nullptr) << name;
        seen.insert(name);
        // Camera 2 is the one that the right image uses, so the lens under test appears as lens2
        // of the reading. The left camera stays a plain PINHOLE.
        cameras[1] = {2, name, model->id, params};
        read.clear();
        for (bool binary : {false, true}) {
            const std::string folder = dir.file(name + (binary ? "_bin" : "_text"));
            std::filesystem::create_directory(folder);
            if (binary)
                write_binary_model(folder, cameras, images);
            else
                write_text_model(folder, cameras, images);
            read.push_back(matrix_from_colmap(folder, "left.jpg", "right.jpg"));
            ASSERT_TRUE(read.back().ok) << read.back().found;
            EXPECT_EQ(read.back().lens2.model, model->model);
        }
    }
    // Guards against a test that passes without testing: if the reference file were missing or a
    // model had been dropped from it, the loop would simply check less. Eleven is the number of
    // models with ids 0 to 10.
    EXPECT_EQ(seen.size(), 11u);
}

// F is built from focal lengths, centre and pose, and the distortion is handed over as a lens
// beside it. Each model here has the same 790 and the same centre, so each must give the very same
// matrix as PINHOLE, whatever its other parameters.
TEST_F(ColmapModel, EveryCameraModelGivesThePinholeMatrixOfItsFocalLengthAndCentre) {
    const struct {
        const char* name;
        int id;
        std::vector<double> params;
        // Zero coefficients make the polynomial models an identity, but not the fisheye ones: they
        // place a ray by its angle instead of its tangent, so pixels move even when each
        // coefficient is 0.
        bool lens;  // one that moves pixels
    } cases[] = {
        {"SIMPLE_PINHOLE", 0, {790, 310.5, 245.5}, false},
        {"PINHOLE", 1, {790, 790, 310.5, 245.5}, false},
        {"SIMPLE_RADIAL", 2, {790, 310.5, 245.5, 0}, false},
        {"SIMPLE_RADIAL", 2, {790, 310.5, 245.5, -0.02}, true},
        {"RADIAL", 3, {790, 310.5, 245.5, 0, 0.001}, true},
        {"OPENCV", 4, {790, 790, 310.5, 245.5, 0, 0, 0, 0}, false},
        {"OPENCV", 4, {790, 790, 310.5, 245.5, 0, 0, 0, 1e-4}, true},
        {"OPENCV_FISHEYE", 5, {790, 790, 310.5, 245.5, 0, 0, 0, 0}, true},
        {"FULL_OPENCV", 6, {790, 790, 310.5, 245.5, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"FOV", 7, {790, 790, 310.5, 245.5, 0.9}, true},
        {"SIMPLE_RADIAL_FISHEYE", 8, {790, 310.5, 245.5, 0}, true},
        {"RADIAL_FISHEYE", 9, {790, 310.5, 245.5, 0, 0}, true},
        {"THIN_PRISM_FISHEYE", 10, {790, 790, 310.5, 245.5, 0, 0, 0, 0, 0, 0, 0, 0}, true},
    };
    cameras[1] = {2, "PINHOLE", 1, {790, 790, 310.5, 245.5}};
    write_binary_model(dir.path(), cameras, images);
    const MatrixFromFile pinhole = matrix_from_colmap(dir.path(), "left.jpg", "right.jpg");
    ASSERT_TRUE(pinhole.ok) << pinhole.found;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColmapCameraModel* model = colmap_camera_model(c.name);
        ASSERT_NE(model, nullptr);
        // The same pointer is expected from both lookups, so name and id lead to one table entry
        // and the text and binary readers cannot disagree about a model.
        EXPECT_EQ(model, colmap_camera_model(c.id));
        EXPECT_EQ(model->params, static_cast<int>(c.params.size()));
        cameras[1] = {2, c.name, c.id, c.params};
        for (bool binary : {false, true}) {
            // Each reading needs a folder of its own. The binary form wins when both are present,
            // so in a shared folder the binary model of one case would hide the text model of the
            // next.
            TempDir model_dir;
            if (binary)
                write_binary_model(model_dir.path(), cameras, images);
            else
                write_text_model(model_dir.path(), cameras, images);
            const MatrixFromFile m = matrix_from_colmap(model_dir.path(), "left.jpg", "right.jpg");
            ASSERT_TRUE(m.ok) << m.found;
            EXPECT_EQ(m.F, pinhole.F);
            EXPECT_TRUE(m.notes.empty());
            EXPECT_EQ(m.lens2.model, model->model);
            EXPECT_EQ(!lens_is_identity(m.lens2), c.lens);
        }
    }
    // Ids end at 10, which makes 11 the first unknown one, and names are compared with their
    // capitals. Both lookups answer with null, so the result has to be tested before use.
    EXPECT_EQ(colmap_camera_model(11), nullptr);
    EXPECT_EQ(colmap_camera_model("pinhole"), nullptr);
}

TEST_F(ColmapModel, BrokenTextModelsSayWhereAndWhat) {
    // The first quaternion is not quite of unit length, 0.99 squared plus 0.08 squared being
    // 0.9865, and the good case must accept it. The empty lines are the points lines of the two
    // images.
    const std::string image_line =
        "5 0.99 0 0.08 0 0.1 -0.2 0.5 1 left.jpg\n\n9 1 0 0 0 1 0 0 2 right.jpg\n\n";
    const std::string camera_lines =
        "1 PINHOLE 640 480 800 800 320 240\n2 PINHOLE 640 480 "
        "800 800 320 240\n";
    const struct {
        const char* name;
        std::string cameras;
        std::string images;
        std::string found;
    } cases[] = {
        {"good", camera_lines, image_line, ""},
        {"short_image_line", camera_lines, "# c\n5 1 0 0 0 0 0 0 1\n\n",
         "a COLMAP model whose images.txt line 2 is not an image line IMAGE_ID QW QX QY QZ TX "
         "TY TZ CAMERA_ID NAME"},
        {"nan_quaternion", camera_lines, "5 nan 0 0 0 0 0 0 1 left.jpg\n\n",
         "a COLMAP model whose images.txt line 1 is not an image line IMAGE_ID QW QX QY QZ TX "
         "TY TZ CAMERA_ID NAME"},
        {"negative_camera_id", camera_lines, "5 1 0 0 0 0 0 0 -1 left.jpg\n\n",
         "a COLMAP model whose images.txt line 1 is not an image line IMAGE_ID QW QX QY QZ TX "
         "TY TZ CAMERA_ID NAME"},
        {"zero_quaternion", camera_lines,
         "5 0 0 0 0 0.1 -0.2 0.5 1 left.jpg\n\n9 1 0 0 0 1 0 0 2 right.jpg\n\n",
         "a COLMAP model whose image left.jpg has a rotation quaternion that is zero or not "
         "finite"},
        {"long_image_line", camera_lines, std::string(MAX_LINE_LENGTH + 1, '1') + "\n",
         "a COLMAP model whose images.txt line 1 is longer than 1 MiB"},
        {"unknown_model", "1 PINHOLE 640 480 800 800 320 240\n2 PINHOLES 640 480 1 2 3 4\n",
         image_line,
         "a COLMAP model whose cameras.txt line 2 has the camera model \"PINHOLES\", which "
         "zembrok does not know"},
        {"too_few_params", "# x\n1 PINHOLE 640 480 800 800 320\n", image_line,
         "a COLMAP model whose cameras.txt line 2 has 3 parameters where PINHOLE has 4"},
        {"bad_param", "1 PINHOLE 640 480 800 800 320 inf\n", image_line,
         "a COLMAP model whose cameras.txt line 1 has the parameter \"inf\", which is not a "
         "finite number"},
        {"bad_camera_line", "1 PINHOLE 640\n", image_line,
         "a COLMAP model whose cameras.txt line 1 is not a camera line CAMERA_ID MODEL WIDTH "
         "HEIGHT PARAMS[]"},
        {"missing_camera", "1 PINHOLE 640 480 800 800 320 240\n", image_line,
         "a COLMAP model without camera 2 (that of image right.jpg)"},
        {"zero_focal", "1 PINHOLE 640 480 800 800 320 240\n2 PINHOLE 640 480 0 800 320 240\n",
         image_line, "a COLMAP model whose camera 2 has a focal length that is not positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir model;
        write_file(model.file("cameras.txt"), c.cameras);
        write_file(model.file("images.txt"), c.images);
        const MatrixFromFile m = matrix_from_colmap(model.path(), "left.jpg", "right.jpg");
        EXPECT_EQ(m.ok, c.found.empty());
        EXPECT_EQ(m.found, c.found);
    }
}

TEST_F(ColmapModel, BrokenBinaryModelsSayWhereAndWhat) {
    write_binary_model(dir.path(), cameras, images);
    const std::string good_images = read_file(dir.file("images.bin"));
    const std::string good_cameras = read_file(dir.file("cameras.bin"));
    std::string unknown_model = good_cameras;
    // The id comes after the 64-bit camera count and the first camera's 32-bit id, at byte 12. It
    // is stored low byte first and its other bytes are zero, so changing one byte turns model 1
    // into 42.
    unknown_model[8 + 4] = 42;  // the first camera's model id
    std::string huge_points = good_images;
    // The first image's point count: after the count, id, pose, camera id and "other.jpg\0".
    const size_t at = 8 + 4 + 56 + 4 + 10;
    // At 24 bytes a point, 2^60 points need more bytes than 64 bits can count, so a length check
    // that multiplies first would work with a wrapped value. The reader must report the file as
    // cut short.
    const uint64_t lie = uint64_t{1} << 60;
    std::memcpy(&huge_points[at], &lie, 8);
    std::string endless_name = good_images.substr(0, 8 + 4 + 56 + 4);
    // The name begins where the file's first 72 bytes end and has no closing zero. It runs 10
    // bytes past the longest allowed name, so the search for the end has to stop at that limit.
    endless_name += std::string(MAX_LINE_LENGTH + 10, 'n');
    // The cuts are placed by size. Forty bytes end inside the first pose, which runs from byte 12
    // to 68. The last image takes 4 + 56 + 4 + 17 + 8 = 89 bytes, so cutting 30 more ends among
    // the left image's points, hence image 2 of 3.
    const struct {
        const char* name;
        std::string cameras;
        std::string images;
        std::string found;
    } cases[] = {
        {"good", good_cameras, good_images, ""},
        {"images_cut_in_pose", good_cameras, good_images.substr(0, 40),
         "a COLMAP model whose images.bin is cut short (image 1 of 3)"},
        {"images_cut_in_points", good_cameras, good_images.substr(0, good_images.size() - 89 - 30),
         "a COLMAP model whose images.bin is cut short (image 2 of 3)"},
        {"images_without_count", good_cameras, "\1\0\0",
         "a COLMAP model whose images.bin is shorter than its image count"},
        {"point_count_past_the_end", good_cameras, huge_points,
         "a COLMAP model whose images.bin is cut short (image 1 of 3)"},
        {"endless_name", good_cameras, endless_name,
         "a COLMAP model whose images.bin has an image name longer than 1 MiB (image 1 of 3)"},
        {"unknown_model", unknown_model, good_images,
         "a COLMAP model whose cameras.bin has camera 1 with the model id 42, which zembrok does "
         "not know"},
        {"cameras_cut", good_cameras.substr(0, good_cameras.size() - 4), good_images,
         "a COLMAP model whose cameras.bin is cut short (camera 2 of 2)"},
        {"no_cameras", std::string(8, '\0'), good_images,
         "a COLMAP model without camera 1 (that of image images/left.jpg)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir model;
        write_file(model.file("cameras.bin"), c.cameras);
        write_file(model.file("images.bin"), c.images);
        const MatrixFromFile m = matrix_from_colmap(model.path(), "left.jpg", "right.jpg");
        EXPECT_EQ(m.ok, c.found.empty());
        EXPECT_EQ(m.found, c.found);
    }
}

TEST_F(ColmapModel, PointLinesOfAnyLengthAndManyImagesAreSkipped) {
    // 5000 images; one POINTS2D line of 3 MB, beyond the longest line that is ever stored.
    write_text_model(dir.path(), cameras, images);
    // An entry takes about 25 characters, so 130000 of them come to some 3.2 million, above three
    // times the line limit. The assertion below keeps the case meaningful if points_line or the
    // limit is changed.
    const std::string long_line = points_line(130000);
    ASSERT_GT(long_line.size(), 3 * MAX_LINE_LENGTH);
    // Opening the stream empties the images.txt that write_text_model has just written; its
    // cameras.txt stays and is used with the new list.
    std::ofstream i(dir.file("images.txt"), std::ios::binary);
    i.precision(17);
    for (int k = 0; k < 5000; ++k) {
        // The right image is the very last record, so the reader has to get through the whole list
        // to find it, past the long line of record 10 and the many empty ones.
        const bool left = k == 4000, right = k == 4999;
        const TestImage& im = left ? images[1] : right ? images[2] : images[0];
        i << (k + 100);
        for (double v : im.q) i << " " << v;
        for (double v : im.t) i << " " << v;
        i << " " << im.camera_id << " "
          << (left || right ? im.name : "frame" + std::to_string(k) + ".jpg") << "\n"
          << (k == 10 ? long_line
              : k % 3 ? ""
                      : "1.5 2.5 -1")
          << "\n";
    }
    // Closing writes out what is still buffered. Without it the end of the file, where the right
    // image stands, could be missing when the model is read.
    i.close();
    const MatrixFromFile m = matrix_from_colmap(dir.path(), "left.jpg", "right.jpg");
    ASSERT_TRUE(m.ok) << m.found;
    EXPECT_LT(largest_distance(m.F, 0.5), 1e-6);
    // The count shows that the pairing of lines held throughout: a points line taken for an image,
    // or an empty one skipped as if it were not there, would change the 5000 or end in another
    // refusal.
    EXPECT_EQ(matrix_from_colmap(dir.path(), "left.jpg", "gone.jpg").found,
              "a COLMAP model without an image named gone.jpg (the model has 5000 images)");
}

}  // namespace
}  // namespace zembrok
