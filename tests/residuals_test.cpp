// Residuals of point matches under a matrix, their summary, and the matches files.
#include "geometry/residuals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "io/matches.h"
#include "io/text_file.h"
#include "test_support.h"

namespace zembrok {
namespace {

using test_support::feed_fifo;
using test_support::npy_bytes;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/matrices/";

TEST(Residuals, DistancesAgainstHandComputedValues) {
    // x1 = (1, 2), x2 = (3, 1):
    //   F x1   = (1+4+3, 4+10+6, 7+16+10) = (8, 20, 33),   e = 8*3 + 20*1 + 33 = 77
    //   F^T x2 = (3+4+7, 6+5+8, 9+6+10)   = (14, 19, 25),  e = 14*1 + 19*2 + 25 = 77
    const FundamentalMatrix F{{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
    // The residual e is divided by the length of the line's normal: 64 + 400 is 8^2 + 20^2 from F
    // x1, and 196 + 361 is 14^2 + 19^2 from F^T x2. Sampson divides by the root of all four
    // squares together.
    const PairDistances d = pair_distances(F, 1, 2, 3, 1);
    EXPECT_DOUBLE_EQ(d.in_image2, 77 / std::sqrt(64.0 + 400.0));
    EXPECT_DOUBLE_EQ(d.in_image1, 77 / std::sqrt(196.0 + 361.0));
    EXPECT_DOUBLE_EQ(d.sampson, 77 / std::sqrt(64.0 + 400.0 + 196.0 + 361.0));
    // The symmetric residual is the root of the mean of the two squared distances, not their plain
    // mean; 464 and 557 are the two sums of squares above.
    EXPECT_DOUBLE_EQ(symmetric_residual(d),
                     std::sqrt((77.0 * 77.0 / 464.0 + 77.0 * 77.0 / 557.0) / 2.0));

    // Rectified pair (lines are rows): x1 = (5, 10), x2 = (40, 13) is 3 px off in both.
    const FundamentalMatrix rectified{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    // F x1 = (0, -1, 10), so e = -13 + 10 = -3 over a normal of length 1. Everything is a small
    // whole number, which is why exact comparison works here, while Sampson divides by sqrt(1 +
    // 1).
    const PairDistances r = pair_distances(rectified, 5, 10, 40, 13);
    EXPECT_EQ(r.in_image2, 3.0);
    EXPECT_EQ(r.in_image1, 3.0);
    EXPECT_DOUBLE_EQ(r.sampson, 3.0 / std::sqrt(2.0));
    EXPECT_EQ(symmetric_residual(r), 3.0);
    // The sign of the offset and the scale of the matrix do not matter, not even at scales
    // whose squares leave the range of doubles.
    for (const double scale : {-1e-6, 1e-170, 1e170}) {
        SCOPED_TRACE(scale);
        FundamentalMatrix scaled = rectified;
        for (auto& row : scaled)
            for (double& v : row) v *= scale;
        // The two y values are exchanged against the pair above, which turns the sign of e. At
        // scale 1e170 a squared entry would be 1e340 and overflow to infinity, at 1e-170 it would
        // vanish to zero, so the distances must not be formed from plain squares of the entries.
        const PairDistances s = pair_distances(scaled, 5, 13, 40, 10);
        EXPECT_DOUBLE_EQ(s.in_image2, 3.0);
        EXPECT_DOUBLE_EQ(s.in_image1, 3.0);
        EXPECT_DOUBLE_EQ(s.sampson, 3.0 / std::sqrt(2.0));
        std::vector<double> scratch;
        // The summary is checked at the same scales, since a matrix whose distances came out as
        // NaN or infinity would show up here as a count of 0.
        const ResidualSummary summary = summarise_residuals(scaled, {{5, 13, 40, 10}}, scratch);
        EXPECT_EQ(summary.count, 1u);
        EXPECT_DOUBLE_EQ(summary.rms, 3.0);
    }
}

TEST(Residuals, DegenerateLinesHaveNoDistance) {
    // F x1 = (0, 0, x + y + 1) for every x1: no line in image 2.
    const FundamentalMatrix F{{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}};
    // F x1 = (0, 0, 6) has no normal to divide by, so image 2 has no distance. F^T x2 = (1, 1, 1)
    // is a proper line and e = 6, which gives 6 / sqrt(2) in image 1; Sampson stays defined
    // because the sum of the four squares is still 2.
    const PairDistances d = pair_distances(F, 2, 3, 4, 5);
    EXPECT_TRUE(std::isnan(d.in_image2));
    EXPECT_DOUBLE_EQ(d.in_image1, 6 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(d.sampson, 6 / std::sqrt(2.0));
    // One missing distance is enough to leave the symmetric residual undefined; the other one is
    // not used in its place.
    EXPECT_TRUE(std::isnan(symmetric_residual(d)));
    // Both lines gone: the Sampson distance too.
    const PairDistances z = pair_distances(FundamentalMatrix{}, 1, 1, 1, 1);
    EXPECT_TRUE(std::isnan(z.in_image1) && std::isnan(z.in_image2) && std::isnan(z.sampson));
}

// The summary computed the slow way: sort and count.
ResidualSummary by_sorting(const FundamentalMatrix& F, const std::vector<Match>& matches) {
    std::vector<double> r;
    ResidualSummary s;
    for (const Match& m : matches) {
        const double v = symmetric_residual(pair_distances(F, m.x1, m.y1, m.x2, m.y2));
        if (std::isfinite(v))
            r.push_back(v);
        else
            ++s.degenerate;
    }
    std::sort(r.begin(), r.end());
    s.count = r.size();
    // With no finite residual the other figures keep their initial values; going on would read
    // r.back() of an empty vector and divide by zero.
    if (r.empty()) return s;
    const size_t n = r.size();
    // An odd count takes the middle value, an even one the mean of the two in the middle: for n =
    // 4 those are r[1] and r[2].
    s.median = n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
    double squares = 0;
    size_t within = 0;
    // The limit is inclusive, so a residual of exactly 1 px is counted.
    for (double v : r) squares += v * v, within += v <= 1.0;
    s.rms = std::sqrt(squares / n);
    s.largest = r.back();
    s.within_1px = static_cast<double>(within) / n;
    return s;
}

TEST(Residuals, SummaryMatchesSortingAndReusesItsScratch) {
    const FundamentalMatrix F{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    std::mt19937 random(3);
    std::uniform_real_distribution<double> offset(-3, 3);
    // One buffer is shared by all sizes on purpose: values left over from an earlier call must not
    // leak into the next summary.
    std::vector<double> scratch;
    // Covers no matches at all, a single one, and neighbouring even and odd counts, where the
    // median is formed differently.
    for (size_t n : {0, 1, 2, 3, 10, 11, 1000, 1001}) {
        SCOPED_TRACE(n);
        std::vector<Match> matches;
        for (size_t k = 0; k < n; ++k) {
            // A whole number, so that y + 1.0 is exactly 1 px away. With a fractional y the
            // difference could round to either side of the limit.
            const double y = 100.0 + k;
            matches.push_back({10, y, 20, y + offset(random)});
            // Exactly 1 px off counts as within 1 px.
            if (k == 4) matches.back().y2 = y + 1.0;
        }
        // Points whose lines vanish (x1 at the epipole of a matrix with F x1 = 0 there) are
        // counted apart: make a few with a NaN coordinate.
        if (n > 2) matches[1].x1 = std::nan("");
        const ResidualSummary got = summarise_residuals(F, matches, scratch);
        const ResidualSummary want = by_sorting(F, matches);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.degenerate, want.degenerate);
        // Every match ends up in one of the two counts and none is dropped silently.
        EXPECT_EQ(got.count + got.degenerate, n);
        EXPECT_DOUBLE_EQ(got.median, want.median);
        EXPECT_DOUBLE_EQ(got.rms, want.rms);
        EXPECT_DOUBLE_EQ(got.largest, want.largest);
        // Both shares are a whole count over the same whole count, so they must be equal to the
        // last bit, unlike the RMS, whose sum may be added up in another order.
        EXPECT_EQ(got.within_1px, want.within_1px);
    }
    // A camera moving sideways and forward: every line of image 1 passes through the epipole
    // (30, 40), and a point there has no line in image 2.
    const FundamentalMatrix moving{{{0, -1, 40}, {1, 0, -30}, {-40, 30, 0}}};
    // For x1 = (30, 40), F x1 = (-40 + 40, 30 - 30, -1200 + 1200) = 0 whatever the partner is. The
    // first and third match are therefore degenerate and the other two have residuals.
    const std::vector<Match> at_epipole = {
        {30, 40, 50, 60}, {1, 2, 3, 4.5}, {30, 40, 0, 0}, {10, 20, 11, 20}};
    const ResidualSummary e = summarise_residuals(moving, at_epipole, scratch);
    EXPECT_EQ(e.degenerate, 2u);
    EXPECT_EQ(e.count, 2u);
    const ResidualSummary want = by_sorting(moving, at_epipole);
    EXPECT_DOUBLE_EQ(e.median, want.median);
    EXPECT_DOUBLE_EQ(e.rms, want.rms);
    EXPECT_EQ(want.degenerate, 2u);

    // Once grown, the same buffer serves every later call.
    const std::vector<Match> many(5000, Match{1, 2, 3, 4.5});
    // This first call may still enlarge the buffer, so its address and capacity are noted only
    // afterwards. If the second call allocated again, one of the two comparisons below would show
    // it.
    summarise_residuals(F, many, scratch);
    const double* buffer = scratch.data();
    const size_t capacity = scratch.capacity();
    const ResidualSummary s = summarise_residuals(F, many, scratch);
    EXPECT_EQ(scratch.data(), buffer);
    EXPECT_EQ(scratch.capacity(), capacity);
    // All 5000 residuals are |2 - 4.5| = 2.5, so the median is exact.
    EXPECT_EQ(s.median, 2.5);
}

TEST(Residuals, SummaryOfGaussianNoiseHasItsExpectedMedianAndRms) {
    // A rectified pair with noise of sigma 0.5 px on y1 and y2: each residual is |y1 - y2|,
    // the absolute value of a normal of sigma 0.5 sqrt(2); its RMS is that sigma, its median
    // 0.67449 sigma, and the share within 1 px erf(1 / (sqrt(2) s)) = erf(1) = 0.8427.
    const double sigma = 0.5;
    const double s = sigma * std::sqrt(2.0);
    const FundamentalMatrix F{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    // The fixed seed makes the drawn numbers repeat from run to run, so the tolerances below do
    // not fail now and then by chance.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, sigma);
    std::uniform_real_distribution<double> place(0, 1000);
    std::vector<Match> matches(200000);
    for (Match& m : matches) {
        const double y = place(random);
        // Both y values start from the same true row and get separate noise. The x values are
        // free, because the lines are rows and x has no influence on the distance.
        m = {place(random), y + noise(random), place(random), y + noise(random)};
    }
    std::vector<double> scratch;
    const ResidualSummary r = summarise_residuals(F, matches, scratch);
    EXPECT_EQ(r.count, matches.size());
    EXPECT_EQ(r.degenerate, 0u);
    // With 200000 matches the standard error of the RMS is about s / sqrt(400000) = 0.0011, so
    // 0.005 leaves more than four of them. A smaller sample would need wider limits here.
    EXPECT_NEAR(r.rms, s, 0.005);
    EXPECT_NEAR(r.median, 0.674490 * s, 0.005);
    EXPECT_NEAR(r.within_1px, std::erf(1.0), 0.003);
    // About 13 of 200000 normal values are expected beyond 4 sigma and practically none beyond 7,
    // which brackets the largest from both sides.
    EXPECT_GT(r.largest, 4 * s);
    EXPECT_LT(r.largest, 7 * s);
}

TEST(Residuals, DistanceInImage2OfNoisyPartnersUnderAGeneralMatrix) {
    // A matrix of two real cameras; x2 is put on x1's line, then moved by isotropic noise,
    // whose component across the line is normal with the same sigma.
    const FundamentalMatrix F{
        {{-5.668373733439621e-06, -0.00019035248965226537, 0.10474619439847994},
         {7.997660892557646e-05, 4.467768243916885e-05, 1.0},
         {-0.06882969054231673, -0.9556617429482067, -0.07698078078168286}}};
    const double sigma = 0.5;
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, sigma);
    std::uniform_real_distribution<double> place(0, 600);
    std::vector<double> d2;
    for (int k = 0; k < 100000; ++k) {
        const double x1 = place(random), y1 = place(random), x2 = place(random);
        // a, b and c are the line F x1 in image 2, worked out by hand so that the test does not
        // lean on the code it checks.
        const double a = F[0][0] * x1 + F[0][1] * y1 + F[0][2];
        const double b = F[1][0] * x1 + F[1][1] * y1 + F[1][2];
        const double c = F[2][0] * x1 + F[2][1] * y1 + F[2][2];
        // Solves a x2 + b y2 + c = 0 for y2. The division holds because b is at least 1 here: its
        // entries are all positive and x1 and y1 lie in 0..600.
        const double y2 = -(a * x2 + c) / b;
        // Only the point in image 2 is moved, so only in_image2 follows the noise directly. The
        // noise is equal in x and y, hence its part across the line has the same sigma whatever
        // the slope.
        d2.push_back(pair_distances(F, x1, y1, x2 + noise(random), y2 + noise(random)).in_image2);
    }
    double squares = 0;
    for (double v : d2) squares += v * v;
    // Puts just the middle element in its sorted place, which is all the median needs. The count
    // is even and this takes the upper of the two middle values, a difference that is negligible
    // against 0.005 with 100000 samples.
    std::nth_element(d2.begin(), d2.begin() + d2.size() / 2, d2.end());
    EXPECT_NEAR(std::sqrt(squares / d2.size()), sigma, 0.005);
    EXPECT_NEAR(d2[d2.size() / 2], 0.674490 * sigma, 0.005);
}

// --- matches files ---

bool same(const std::vector<Match>& a, const std::vector<Match>& b) {
    // The sizes come first because the loop indexes b by the length of a. The values are compared
    // exactly, so the reader must return precisely the doubles written in the fixture, and a NaN
    // anywhere makes the lists differ.
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].x1 != b[k].x1 || a[k].y1 != b[k].y1 || a[k].x2 != b[k].x2 || a[k].y2 != b[k].y2)
            return false;
    return true;
}

// The matches of tools/make_matrix_fixtures.py.
const std::vector<Match> FIXTURE_MATCHES = {{10, 20, 11.5, 19},
                                            {100, 50, 98, 52},
                                            {300, 200, 290, 205},
                                            {-4, 7, 3, 8},
                                            {640, 480, 600, 470}};

TEST(MatchesFile, TextLinesCommentsAndSeparators) {
    TempDir dir;
    const std::string path = dir.file("m.txt");
    // One file mixes what the reader has to accept: empty and blank lines, indented and trailing
    // comments, commas with and without spaces, tabs, a CR before the newline, exponents, and a
    // last line that has no newline.
    write_file(path,
               "# x1 y1 x2 y2\n\n10 20 11.5 19\n  100,50,98,52\r\n300, 200,\t290 , 205 # good\n"
               "   # indented comment\n-4 7 3 8\n\t \n640 480 6e2 4.7e2");
    // Both outputs start with junk. The old match must be replaced and not appended to, and a
    // successful read must leave the error text alone.
    std::vector<Match> matches{{9, 9, 9, 9}};
    std::string error = "untouched";
    ASSERT_TRUE(read_matches(path, matches, error)) << error;
    EXPECT_TRUE(same(matches, FIXTURE_MATCHES));
    EXPECT_EQ(error, "untouched");

    write_file(path, "# nothing yet\n");
    // A file with only comments is a valid, empty set of matches and not an error.
    EXPECT_TRUE(read_matches(path, matches, error));
    EXPECT_TRUE(matches.empty());
}

TEST(MatchesFile, NpyOfEachTypeAndOrder) {
    // As written by numpy as unsigned 16-bit integers: absolute values, truncated.
    std::vector<Match> absolute = FIXTURE_MATCHES;
    // The two entries that the unsigned file stores differently: 11.5 loses its fraction and -4
    // its sign. Leaving either as it is would make the comparison fail.
    absolute[0].x2 = 11;
    absolute[3].x1 = 4;
    // The expected lists are held by reference, so absolute has to stay alive and unchanged while
    // the cases run.
    const struct {
        const char* file;
        const std::vector<Match>& want;
    } cases[] = {
        {"matches_le_f8_C.npy", FIXTURE_MATCHES},
        {"matches_be_f4_F.npy", FIXTURE_MATCHES},
        {"matches_u2_F.npy", absolute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<Match> matches;
        std::string error;
        ASSERT_TRUE(read_matches(DATA + c.file, matches, error)) << error;
        EXPECT_TRUE(same(matches, c.want));
    }
    // Integers are truncated by numpy when written: 11.5 became 11.
    std::vector<Match> matches;
    std::string error;
    ASSERT_TRUE(read_matches(DATA + "matches_le_i4_C.npy", matches, error)) << error;
    ASSERT_EQ(matches.size(), 5u);
    EXPECT_EQ(matches[0].x2, 11.0);
    EXPECT_EQ(matches[3].x1, -4.0);
    // matches still holds the five rows of the read before, so the check for emptiness also shows
    // that they were cleared.
    ASSERT_TRUE(read_matches(DATA + "matches_empty.npy", matches, error)) << error;
    EXPECT_TRUE(matches.empty());
}

// A named pipe can be read only once and forwards, and its size is not known beforehand. The
// reader therefore has to tell .npy from text without seeking back to the start.
TEST(MatchesFile, ReadsFromAPipe) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = read_file(DATA + "matches_be_f4_F.npy");
    // In small pieces, so that the magic and the header arrive apart.
    const pid_t writer = feed_fifo(fifo, bytes, "", 5);
    std::vector<Match> matches;
    std::string error;
    // An EXPECT and not an ASSERT, so that a failed read still reaches waitpid below and the
    // writing process is collected.
    EXPECT_TRUE(read_matches(fifo, matches, error)) << error;
    EXPECT_TRUE(same(matches, FIXTURE_MATCHES));
    int status = 0;
    waitpid(writer, &status, 0);
}

TEST(MatchesFile, RefusedFilesNameTheLineAndWhatWasFound) {
    TempDir dir;
    const std::string four = " where four numbers x1 y1 x2 y2 were expected";
    std::string nan_npy = read_file(DATA + "matches_le_f8_C.npy");
    const double nan = std::nan("");
    // The file holds five rows of four doubles by rows. Six values from the end lies past the last
    // row's four and the two before them, which is the third value of row 3 counted from 0; that
    // is why the expected error names match 3.
    std::memcpy(&nan_npy[nan_npy.size() - 8 * 6], &nan, 8);  // row 4, column 3
    const struct {
        const char* name;
        // Used when fixture is null. Contents with zero bytes are built with an explicit length,
        // since a plain literal would end at the first zero.
        std::string bytes;
        const char* fixture;
        // The two oversized arrays hit separate limits: 10000001 x 4 values of 4 bytes are
        // 160000016 bytes, below 256 MiB but one match too many, while 9000000 x 4 of 8 bytes are
        // 288000000 bytes, above 256 MiB with an allowed count. Neither file contains any values,
        // so the header alone must decide, ahead of the check for a file cut short.
        std::string error;  // after "Error: reading matches from <path>"
    } cases[] = {
        {"word", "1 2 3 4\n\n# c\n1 2 3 4\n5 6 7 8\n1 2 3 4\nabc 1 2 3\n", nullptr,
         " line 7: found \"abc\"" + four},
        {"three", "1 2 3\n", nullptr, " line 1: found 3 numbers" + four},
        {"one", "1\n", nullptr, " line 1: found 1 number" + four},
        {"five", "1 2 3 4 5\n", nullptr, " line 1: found 5 numbers" + four},
        {"nan", "1 2 nan 4\n", nullptr, " line 1: found \"nan\"" + four},
        {"control", "1 2 3 \x1b[2J\n", nullptr, " line 1: found \"\\x1B[2J\"" + four},
        {"long_line", std::string(MAX_LINE_LENGTH + 1, ' ') + "\n", nullptr,
         " line 1: the line is longer than 1 MiB"},
        {"npy_shape", "", "matches_refused_5x3.npy",
         ": found a numpy array of shape (5, 3) and type <f8 where an N x 4 array (x1 y1 x2 y2), "
         "N x 2 x 2 or 2 x N x 2 was expected"},
        {"npy_matrix", "", "refused_flat9.npy",
         ": found a numpy array of shape (9,) and type <f8 where an N x 4 array (x1 y1 x2 y2), "
         "N x 2 x 2 or 2 x N x 2 was expected"},
        {"npy_nan", nan_npy, nullptr,
         ": found a value that is not a finite number in match 3 (rows counted from 0)"},
        {"npy_cut_short", read_file(DATA + "matches_le_f8_C.npy").substr(0, 200), nullptr,
         ": found a numpy .npy file cut short: shape (5, 4) needs 160 bytes of values"},
        {"npy_too_many",
         npy_bytes("{'descr': '<f4', 'fortran_order': False, 'shape': (10000001, 4), }\n", ""),
         nullptr, ": found 10000001 matches, more than the 10000000 zembrok reads"},
        {"npy_too_large",
         npy_bytes("{'descr': '<f8', 'fortran_order': False, 'shape': (9000000, 4), }\n", ""),
         nullptr, ": the file is larger than 256 MiB"},
        {"npy_version", std::string("\x93NUMPY\x09\x00", 8), nullptr,
         ": found a numpy .npy file of version 9.0, which zembrok does not read (it reads 1.0, "
         "2.0, 3.0)"},
        {"npy_header_cut", std::string("\x93NUMPY\x01\x00\x40\x00{'descr'", 18), nullptr,
         ": found a numpy .npy file cut short in its header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        if (c.fixture)
            path = DATA + c.fixture;
        else
            write_file(path, c.bytes);
        // Starts filled, so that the last check shows a refused file leaves no matches behind,
        // neither old ones nor those of good lines before the bad one.
        std::vector<Match> matches{{1, 2, 3, 4}};
        std::string error;
        EXPECT_FALSE(read_matches(path, matches, error));
        // The whole text is compared, path included, so any change to the wording of these
        // messages has to be made here too.
        EXPECT_EQ(error, "Error: reading matches from " + path + c.error);
        EXPECT_TRUE(matches.empty());
    }

    std::vector<Match> matches;
    std::string error;
    EXPECT_FALSE(read_matches(dir.file("gone.txt"), matches, error));
    EXPECT_EQ(error, "Error: reading matches from " + dir.file("gone.txt") +
                         ": the file cannot be opened (No such file or directory)");
    // Opening a folder for reading can succeed on POSIX systems, so it gets a message of its own
    // instead of a confusing read error.
    EXPECT_FALSE(read_matches(dir.path(), matches, error));
    EXPECT_EQ(error,
              "Error: reading matches from " + dir.path() + ": the name is a folder, not a file");
    const std::string big = dir.file("big.txt");
    write_file(big, "1 2 3 4\n");
    // Extends the file to one byte past the limit without writing the data. This is an ASSERT
    // because at its original size the file is valid and would be accepted.
    ASSERT_EQ(truncate(big.c_str(), MAX_MATCHES_FILE_BYTES + 1), 0);
    EXPECT_FALSE(read_matches(big, matches, error));
    EXPECT_EQ(error, "Error: reading matches from " + big + ": the file is larger than 256 MiB");
}

}  // namespace
}  // namespace zembrok
