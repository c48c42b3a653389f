/*
 * Exercises the PGM reader on files built byte by byte in a temporary directory. The cases sit in
 * tables: a row gives a file name, the bytes and what the reader must make of them. parse_pgm_file
 * is asked for the status and pixels it returns, while READ_PGM is watched for what it prints and
 * for the exit it makes on a refused file. That exit would end the test program, so refused files
 * go through READ_PGM in a child process, and files it accepts are read in-process with standard
 * output captured.
 */
#include "io/pgm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zembrok {
namespace {

using test_support::ChildResult;
using test_support::run_in_child;

// GoogleTest makes a new fixture object for each test, so tests do not see one another's files and
// may reuse names.
class PgmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp needs the name to end in six X and overwrites them in place, hence a writable
        // string rather than a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "zembrok-pgm-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode keeps the bytes as given. A name written twice within a test replaces the
    // earlier file, which the scaling test relies on.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the caller can open the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

// Lets a test spell pixel data as numbers, including 0, at which a string built from a plain
// literal would stop.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Ends with the one newline that separates header and pixels, so data can be appended directly:
// header("2 1", 255) gives "P5\n2 1\n255\n".
std::string header(const std::string& size, int maximum) {
    return "P5\n" + size + "\n" + std::to_string(maximum) + "\n";
}

// The name serves both as the file name and as the trace label of a failing row.
struct RefusedCase {
    const char* name;
    std::string file;
    PgmStatus status;
};

TEST_F(PgmTest, RefusedFilesPrintTheirMessageAndExitWithStatusOne) {
    // The rows fix where the statuses divide. Unless "P5" is followed directly by a newline the
    // file is not_pgm; after that, faults are bad_header. Width and height must stand on one line
    // and stay at or below 32767, the maximum must lie in 1 to 65535, and a comment is skipped
    // before the size line but refused between size and maximum.
    const RefusedCase cases[] = {
        {"crlf_magic", "P5\r\n2 1\n255\nab", PgmStatus::not_pgm},
        {"space_magic", "P5 2 1\n255\nab", PgmStatus::not_pgm},
        {"plain_form", "P2\n2 1\n255\n1 2\n", PgmStatus::not_pgm},
        {"empty_file", "", PgmStatus::not_pgm},
        {"magic_cut", "P5", PgmStatus::not_pgm},
        {"only_magic", "P5\n", PgmStatus::bad_header},
        {"only_comments", "P5\n# one\n\n# two\n", PgmStatus::bad_header},
        {"no_maximum_line", "P5\n2 1\n", PgmStatus::bad_header},
        {"comment_before_maximum", "P5\n2 1\n# c\n255\nab", PgmStatus::bad_header},
        {"separate_size_lines", "P5\n2\n1\n255\nab", PgmStatus::bad_header},
        {"size_not_numbers", "P5\nw h\n255\nab", PgmStatus::bad_header},
        {"negative_width", "P5\n-1 2\n255\nab", PgmStatus::bad_header},
        {"negative_height", "P5\n2 -1\n255\nab", PgmStatus::bad_header},
        {"wide", "P5\n32768 1\n255\nab", PgmStatus::bad_header},
        {"tall", "P5\n1 32768\n255\nab", PgmStatus::bad_header},
        {"size_overflow", "P5\n99999999999999999999 1\n255\nab", PgmStatus::bad_header},
        {"maximum_zero", "P5\n2 1\n0\nab", PgmStatus::bad_header},
        {"maximum_minus_one", "P5\n2 1\n-1\nab", PgmStatus::bad_header},
        {"maximum_70000", "P5\n2 1\n70000\nabcd", PgmStatus::bad_header},
        {"maximum_65536", "P5\n2 1\n65536\nabcd", PgmStatus::bad_header},
        {"maximum_not_number", "P5\n2 1\nmax\nab", PgmStatus::bad_header},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".pgm", c.file);
        EXPECT_EQ(parse_pgm_file(path).status, c.status);
        // READ_PGM ends the process on these files, so the child takes the exit and hands back its
        // status and output.
        const ChildResult child = run_in_child([&] {
            int32_t w = 0;
            int32_t h = 0;
            READ_PGM(path, &w, &h);
        });
        EXPECT_EQ(child.exit_code, 1);
        // This table holds only two statuses, so one choice covers it. The leading blank is there
        // because the path is printed directly before the message.
        const char* message =
            c.status == PgmStatus::not_pgm ? " Not a PGM file\n" : " Bad PGM header\n";
        EXPECT_EQ(child.out, path + message);
    }
}

TEST_F(PgmTest, TooManyPixelsAndOverlongHeaderLinesAreRefusedBeforeAllocating) {
    // 2^21 digits are twice the 1 MiB line limit, so the reader meets the limit before any
    // newline.
    const std::string long_run(size_t{1} << 21, '7');
    // The sizes pass the limit on each side and fail only on their product: 10000 x 10001 is
    // 100010000, one row of 10000 above the limit of 100000000.
    const RefusedCase cases[] = {
        {"square_32767", header("32767 32767", 255) + "ab", PgmStatus::too_large},
        {"one_row_past_the_limit", header("10000 10001", 255), PgmStatus::too_large},
        {"endless_size_line", "P5\n" + long_run, PgmStatus::header_line_too_long},
        {"endless_comment", "P5\n#" + long_run + "\n2 1\n255\nab", PgmStatus::header_line_too_long},
        {"endless_maximum_line", "P5\n2 1\n" + long_run, PgmStatus::header_line_too_long},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".pgm", c.file);
        const PgmResult r = parse_pgm_file(path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.pixels.empty());
        const ChildResult child = run_in_child([&] {
            int32_t w = 0;
            int32_t h = 0;
            READ_PGM(path, &w, &h);
        });
        EXPECT_EQ(child.exit_code, 1);
        // The expected text takes its sizes from the result, so a too_large result must still
        // carry width and height although its pixels are empty.
        const std::string message =
            c.status == PgmStatus::too_large
                ? " Image too large: " + std::to_string(r.width) + " x " +
                      std::to_string(r.height) +
                      " pixels (zembrok reads images of at most 100000000 pixels)\n"
                : " Bad PGM header (a header line is longer than 1 MiB)\n";
        EXPECT_EQ(child.out, path + message);
    }
}

TEST_F(PgmTest, PicturesAtTheLimitsAreRead) {
    // 10000 x 10000 is exactly the pixel limit; a comment line of exactly 1 MiB is allowed.
    const std::string path = write("limit.pgm", header("10000 10000", 255) + bytes({9}));
    const PgmResult r = parse_pgm_file(path);
    // Fatal on failure, because a refused file has no pixels[0] to look at below.
    ASSERT_EQ(r.status, PgmStatus::ok);
    EXPECT_EQ(r.pixels.size(), 100000000u);
    EXPECT_EQ(r.pixels[0], 9);
    // One byte of data was written, so 100000000 - 1 pixels are missing.
    EXPECT_EQ(r.missing_pixels, 99999999);
    // The "#" and 2^20 - 1 letters make exactly 1048576 characters; the newline does not count
    // towards the limit.
    const std::string comment = "#" + std::string((size_t{1} << 20) - 1, 'c') + "\n";
    const PgmResult c = parse_pgm_file(write("comment.pgm", "P5\n" + comment + "1 1\n255\nx"));
    ASSERT_EQ(c.status, PgmStatus::ok);
    EXPECT_EQ(c.pixels, std::vector<uint8_t>{'x'});
}

// The pixels are listed row by row, width x height of them, and the list is empty when either side
// is 0.
struct AcceptedCase {
    const char* name;
    std::string file;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;
};

TEST_F(PgmTest, AcceptedHeaders) {
    // These rows show what the header tolerates: blank lines and comments before the size, blanks
    // before numbers, words after them and CR LF after the magic line. Pixel value 10 is also the
    // newline byte, so its rows show that data is not read as lines.
    const AcceptedCase cases[] = {
        {"plain", header("2 1", 255) + bytes({1, 254}), 2, 1, {1, 254}},
        {"skipped_lines",
         "P5\n# comment\n\n\r\n#\n3 1\n255\n" + bytes({0, 10, 255}),
         3,
         1,
         {0, 10, 255}},
        {"text_after_numbers", "P5\n2 1 extra words\n255 more\n" + bytes({7, 8}), 2, 1, {7, 8}},
        {"leading_blanks", "P5\n  2\t1\n 255\n" + bytes({5, 6}), 2, 1, {5, 6}},
        {"crlf_header", "P5\n# c\r\n2 1\r\n255\r\n" + bytes({9, 10}), 2, 1, {9, 10}},
        {"rows_in_order", header("2 2", 255) + bytes({1, 2, 3, 4}), 2, 2, {1, 2, 3, 4}},
        {"zero_width", header("0 5", 255), 0, 5, {}},
        {"zero_height_ignores_rest", header("32767 0", 255) + "trailing", 32767, 0, {}},
        {"long_comment",
         "P5\n#" + std::string(1000, 'x') + "\n2 1\n255\n" + bytes({3, 4}),
         2,
         1,
         {3, 4}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".pgm", c.file);
        // No case has a side of -7, so a size that READ_PGM failed to set would show, even where 0
        // is expected.
        int32_t w = -7;
        int32_t h = -7;
        testing::internal::CaptureStdout();
        const auto pixels = READ_PGM(path, &w, &h);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(*pixels, c.pixels);
    }
}

// Samples are ints because they reach 65535; the maximum decides whether the test writes them as
// one byte or two.
struct ScaleCase {
    int maximum;
    std::vector<int> samples;
    std::vector<uint8_t> expected;
};

// Up to the maximum, the expected values equal sample * 256 / (maximum + 1), rounded down. With
// maximum 254, sample 253 gives 64768 / 255 = 253; with maximum 1, sample 1 gives 128. The maximum
// itself therefore need not reach 255, while anything above it does.
TEST_F(PgmTest, SamplesAreScaledAndValuesAboveTheMaximumShowAs255) {
    std::vector<int> ramp16;
    std::vector<uint8_t> ramp16_expected;
    for (int v = 0; v <= 15; ++v) {
        ramp16.push_back(v);
        ramp16_expected.push_back(static_cast<uint8_t>(16 * v));
    }
    std::vector<int> all_bytes;
    std::vector<uint8_t> all_bytes_expected;
    for (int v = 0; v <= 255; ++v) {
        all_bytes.push_back(v);
        all_bytes_expected.push_back(static_cast<uint8_t>(v));
    }
    const ScaleCase cases[] = {
        {15, ramp16, ramp16_expected},
        {15, {16, 200, 255}, {255, 255, 255}},
        {1, {0, 1, 2}, {0, 128, 255}},
        {127, {0, 64, 127, 128, 200}, {0, 128, 254, 255, 255}},
        {254, {253, 254, 255}, {253, 254, 255}},
        {255, all_bytes, all_bytes_expected},
        // Two bytes per sample above 255, most significant first.
        {65535, {0, 255, 256, 32768, 65280, 65535}, {0, 0, 1, 128, 255, 255}},
        {1023, {0, 3, 4, 512, 1023, 1024, 65535}, {0, 0, 1, 128, 255, 255, 255}},
        {256, {128, 255, 256, 257}, {127, 254, 255, 255}},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE("maximum " + std::to_string(c.maximum));
        std::string file = header(std::to_string(c.samples.size()) + " 1", c.maximum);
        for (int v : c.samples) {
            // The width follows the maximum, not the sample: under 1023 even sample 3 is written
            // as the two bytes 0 and 3.
            if (c.maximum > 255) file.push_back(static_cast<char>(v >> 8));
            file.push_back(static_cast<char>(v & 255));
        }
        const std::string path = write("scale.pgm", file);
        const PgmResult r = parse_pgm_file(path);
        ASSERT_EQ(r.status, PgmStatus::ok);
        EXPECT_EQ(r.missing_pixels, 0);
        EXPECT_EQ(r.pixels, c.expected);
    }
}

TEST_F(PgmTest, LargeImagesReadWhole) {
    // Enough samples to cross the reader's block size, in both sample widths.
    const int w = 400;
    const int h = 300;
    std::string eight = header("400 300", 255);
    std::string sixteen = header("400 300", 65535);
    std::vector<uint8_t> expected8;
    std::vector<uint8_t> expected16;
    // A fixed seed gives the same picture on each run. The arithmetic is unsigned, so its overflow
    // wraps as defined.
    uint32_t state = 12345;
    for (int i = 0; i < w * h; ++i) {
        state = state * 1103515245u + 12345u;
        const int v = static_cast<int>(state >> 16);  // 0..65535
        eight.push_back(static_cast<char>(v & 255));
        expected8.push_back(static_cast<uint8_t>(v & 255));
        sixteen.push_back(static_cast<char>(v >> 8));
        sixteen.push_back(static_cast<char>(v & 255));
        // With maximum 65535 the scaling divides by 65536 / 256 = 256, which leaves the high byte.
        expected16.push_back(static_cast<uint8_t>(v >> 8));
    }
    int32_t width = 0;
    int32_t height = 0;
    const auto p8 = READ_PGM(write("eight.pgm", eight), &width, &height);
    ASSERT_TRUE(p8.has_value());
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    EXPECT_EQ(*p8, expected8);
    const auto p16 = READ_PGM(write("sixteen.pgm", sixteen), &width, &height);
    ASSERT_TRUE(p16.has_value());
    EXPECT_EQ(*p16, expected16);
}

struct TruncatedCase {
    const char* name;
    std::string file;
    std::vector<uint8_t> pixels;
    long long missing;
};

TEST_F(PgmTest, FileEndingEarlyWarnsAndShowsMissingPixelsAs255) {
    // The fill value is not scaled: under maximum 15 the one sample present becomes 240 and the
    // gaps stay 255. In half_sample, 0x80 0x00 gives 128 and the lone 0x12 is dropped, so that
    // pixel counts as missing. The last header line may end without a newline.
    const TruncatedCase cases[] = {
        {"eight_bit", header("3 2", 255) + bytes({1, 2, 3, 4}), {1, 2, 3, 4, 255, 255}, 2},
        {"scaled", header("2 2", 15) + bytes({15}), {240, 255, 255, 255}, 3},
        {"no_pixels", header("2 1", 255), {255, 255}, 2},
        {"maximum_line_at_end", "P5\n2 1\n255", {255, 255}, 2},
        {"half_sample", header("2 1", 65535) + bytes({0x80, 0x00, 0x12}), {128, 255}, 1},
    };
    for (const TruncatedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".pgm", c.file);
        int32_t w = 0;
        int32_t h = 0;
        testing::internal::CaptureStdout();
        const auto pixels = READ_PGM(path, &w, &h);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "WARNING: " + path + " ends " + std::to_string(c.missing) +
                      " pixels early; they are shown as 255\n");
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(*pixels, c.pixels);
        EXPECT_EQ(parse_pgm_file(path).missing_pixels, c.missing);
    }
}

TEST_F(PgmTest, UnopenableFileReturnsNothingAndLeavesSizesAlone) {
    // Two different marks, so that overwriting or swapping the sizes would be noticed.
    int32_t w = 41;
    int32_t h = 42;
    testing::internal::CaptureStdout();
    const auto pixels = READ_PGM((dir_ / "absent.pgm").string(), &w, &h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(pixels.has_value());
    EXPECT_EQ(w, 41);
    EXPECT_EQ(h, 42);
    EXPECT_EQ(parse_pgm_file((dir_ / "absent.pgm").string()).status, PgmStatus::cannot_open);
}

}  // namespace
}  // namespace zembrok
