// The text helpers of start-up: trimming, splitting the command line into words, and
// splitting a path into directory and name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/viewer.h"

namespace zembrok {
namespace {

TEST(TrimEnds, StripsSpacesAndQuotesAtBothEndsOnly) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"\"\"", ""},
        {"\" \" \"", ""},
        {"a", "a"},
        {"  a.pgm f.fm b.pgm  ", "a.pgm f.fm b.pgm"},
        {"\"my pair/left.pgm\"", "my pair/left.pgm"},
        {" \"a\" \"b\" ", "a\" \"b"},
        {"\ta\t", "\ta\t"},  // tabs are kept
        {"x\"", "x"},
        {"\"x", "x"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        trim_ends(text);
        EXPECT_EQ(text, c.out) << "input [" << c.in << "]";
    }
}

TEST(GetTokens, SplitsOnBlanksWithTheNinthTokenHoldingTheRest) {
    const struct {
        std::string line;
        int count;
        std::vector<std::string> tokens;  // tokens 1..9
    } cases[] = {
        {"", 1, {"", "", "", "", "", "", "", "", ""}},
        {"   \t ", 1, {"", "", "", "", "", "", "", "", ""}},
        {"a.pgm", 1, {"a.pgm", "", "", "", "", "", "", "", ""}},
        {"a.pgm   ", 1, {"a.pgm", "", "", "", "", "", "", "", ""}},
        {"  a  b ", 2, {"a", "b", "", "", "", "", "", "", ""}},
        {"a f b", 3, {"a", "f", "b", "", "", "", "", "", ""}},
        {"a\tf \t b", 3, {"a", "f", "b", "", "", "", "", "", ""}},
        {"a f b x", 4, {"a", "f", "b", "x", "", "", "", "", ""}},
        {"a f b x y", 5, {"a", "f", "b", "x", "y", "", "", "", ""}},
        {"a f b x y z", 6, {"a", "f", "b", "x", "y", "z", "", "", ""}},
        {"1 2 3 4 5 6 7 8 9", 9, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"1 2 3 4 5 6 7 8 9  10\t11 ", 9, {"1", "2", "3", "4", "5", "6", "7", "8", "9  10\t11 "}},
        {"1 2 3 4 5 6 7 8   ", 8, {"1", "2", "3", "4", "5", "6", "7", "8", ""}},
        {"\"my pair.pgm\" f b", 4, {"\"my", "pair.pgm\"", "f", "b", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens;
        EXPECT_EQ(get_tokens(c.line, tokens), c.count) << "line [" << c.line << "]";
        ASSERT_EQ(tokens.size(), 10u);
        for (int i = 1; i <= 9; ++i) {
            EXPECT_EQ(tokens[i], c.tokens[i - 1]) << "token " << i << " of [" << c.line << "]";
        }
    }
}

TEST(GetTokens, ReadsWordsOfAnyLength) {
    const std::string long_word(5000, 'w');
    std::vector<std::string> tokens;
    EXPECT_EQ(get_tokens(long_word + " f.fm " + long_word, tokens), 3);
    EXPECT_EQ(tokens[1], long_word);
    EXPECT_EQ(tokens[3], long_word);
}

TEST(SplitDirName, SplitsAtTheLastSlash) {
    const struct {
        std::string path;
        std::string dir;
        std::string name;
    } cases[] = {
        {"", "", ""},
        {"left.pgm", "", "left.pgm"},
        {"pairs/left.pgm", "pairs", "left.pgm"},
        {"/data/pairs/left.pgm", "/data/pairs", "left.pgm"},
        {"/left.pgm", "", "left.pgm"},
        {"pairs/", "pairs", ""},
        {"a b/c d/e", "a b/c d", "e"},
    };
    for (const auto& c : cases) {
        std::string dir = "stale";
        std::string name = "stale";
        split_dir_name(c.path, dir, name);
        EXPECT_EQ(dir, c.dir) << "path [" << c.path << "]";
        EXPECT_EQ(name, c.name) << "path [" << c.path << "]";
    }
}

TEST(ParseOptions, TakesOptionsOutOfTheWordsAndRefusesUnknownOnes) {
    const struct {
        std::vector<std::string> args;
        int status;                      // -1: go on
        std::vector<std::string> words;  // when going on
        bool transpose;
        double origin;
        std::string matches;
    } cases[] = {
        {{"a.pgm", "f.fm", "b.pgm"}, -1, {"a.pgm", "f.fm", "b.pgm"}, false, 0.0, ""},
        {{"--transpose", "a.pgm", "f.fm", "b.pgm"}, -1, {"a.pgm", "f.fm", "b.pgm"}, true, 0, ""},
        {{"a.pgm", "--origin", "1", "f.fm", "b.pgm"}, -1, {"a.pgm", "f.fm", "b.pgm"}, false, 1, ""},
        {{"--origin=0.5", "dir/"}, -1, {"dir/"}, false, 0.5, ""},
        {{"--matches", "m.txt", "a b.pgm", "f.fm", "c.pgm"},
         -1,
         {"a b.pgm", "f.fm", "c.pgm"},
         false,
         0.0,
         "m.txt"},
        {{"--", "--odd.pgm", "f.fm", "b.pgm"}, -1, {"--odd.pgm", "f.fm", "b.pgm"}, false, 0, ""},
        {{"./--odd.pgm", "f.fm", "b.pgm"}, -1, {"./--odd.pgm", "f.fm", "b.pgm"}, false, 0, ""},
        {{}, -1, {}, false, 0.0, ""},
        {{"--help"}, 0, {}, false, 0.0, ""},
        {{"a.pgm", "--version"}, 0, {}, false, 0.0, ""},
        {{"--frobnicate", "a.pgm"}, 2, {}, false, 0.0, ""},
        {{"--origin", "2"}, 2, {}, false, 0.0, ""},
        {{"--origin"}, 2, {}, false, 0.0, ""},
        {{"--transpose=yes"}, 2, {}, false, 0.0, ""},
        {{"-x", "f.fm", "b.pgm"}, -1, {"-x", "f.fm", "b.pgm"}, false, 0.0, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        StartupRequest request;
        ::testing::internal::CaptureStdout();
        const int status = parse_options(c.args, request);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << out;
        if (c.status == 2) {
            EXPECT_EQ(out.rfind("zembrok: ", 0), 0u) << out;
        }
        if (c.status != -1) continue;
        EXPECT_EQ(out, "");
        EXPECT_EQ(request.words, c.words);
        EXPECT_EQ(request.conventions.transpose, c.transpose);
        EXPECT_EQ(request.conventions.origin, c.origin);
        EXPECT_EQ(request.matches_path, c.matches);
    }
}

TEST(ParseOptions, TheMatchesOptionsAndTheirRefusals) {
    StartupRequest r;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(parse_options({"--matches", "p1.npy", "--matches=p2.npy", "--mask", "k.npy",
                             "--matches-order", "y1x1y2x2", "--residuals=r.csv", "--invert-pose",
                             "--no-window", "--max-rms", "1.5", "a", "f", "b"},
                            r),
              -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r.matches_path, "p1.npy");
    EXPECT_EQ(r.matches_path2, "p2.npy");
    EXPECT_EQ(r.mask_path, "k.npy");
    EXPECT_EQ(matches_order_name(r.matches_order), "y1x1y2x2");
    EXPECT_EQ(r.residuals_path, "r.csv");
    EXPECT_TRUE(r.invert_pose);
    EXPECT_TRUE(r.no_window);
    EXPECT_EQ(r.max_rms, 1.5);
    EXPECT_EQ(r.words, (std::vector<std::string>{"a", "f", "b"}));
    EXPECT_FALSE(r.matrix_options.fisheye);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(parse_options({"--lens", "fisheye", "a", "f", "b"}, r), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(r.matrix_options.fisheye);
    // Refused with status 2 and a line.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--matches", "a", "--matches", "b", "--matches", "c"},
             {"--matches", ""},
             {"--residuals", "", "--matches", "m"},
             {"--residuals", "r.csv"},
             {"--matches", "m", "--no-window", "--max-rms", "-1"},
             {"--matches", "m", "--no-window", "--max-rms", "1px"},
             {"--matches", "m", "--no-window", "--max-rms", "inf"},
             {"--no-window=yes"},
             {"--matches-order", "x1y1x2y2x"},
             {"--lens", "Fisheye"},
             {"--lens"}}) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(parse_options(args, r), 2);
        EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("zembrok: ", 0), 0u);
    }
}

TEST(ParseOptions, HelpListsTheKeysAndFormsAndVersionItsNumber) {
    StartupRequest request;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(parse_options({"--help"}, request), 0);
    const std::string help = ::testing::internal::GetCapturedStdout();
    for (const char* item : {"usage: zembrok",
                             "--transpose",
                             "--origin",
                             "--matches",
                             "--mask",
                             "--matches-order",
                             "--residuals",
                             "--invert-pose",
                             "--lens",
                             "--no-window",
                             "--max-rms",
                             "SPACE",
                             "right click",
                             " T ",
                             " O ",
                             " M ",
                             "S, Ctrl+S",
                             "H, ?, F1",
                             "exit status:",
                             "ESC",
                             "PNG",
                             "JPEG",
                             ".npy",
                             "COLMAP",
                             "YAML"})
        EXPECT_NE(help.find(item), std::string::npos) << item;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(parse_options({"--version"}, request), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("zembrok 1.", 0), 0u);
}

}  // namespace
}  // namespace zembrok
