// The real program as a user starts it: the choice of the input files from the command line
// or from zembrok.cfg, the help screen, and the messages of a run whose inputs are bad.
// Runs the built binary in temporary directories with the offscreen video driver; a run
// that reaches its windows is recognised by its trace line and then terminated.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "viewer_fixture.h"

namespace zembrok::testing {
namespace {

const std::string kHelpLines =
    "zembrok_help_red_len=168168\nzembrok_help_grn_len=168168\nzembrok_help_blu_len=168168\n";

// The binary running in a directory with the given arguments, its standard output piped.
class Child {
  public:
    Child(const std::string& dir, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            std::vector<char*> argv;
            std::string binary = ZEMBROK_BINARY;
            argv.push_back(binary.data());
            std::vector<std::string> copies = args;
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until the output holds the text, the pipe closes or the time runs out.
    bool read_until(const std::string& text, int seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // Reads everything up to the end of the output and returns the exit status, or -1 when
    // the program has not ended in time.
    int finish(int seconds = 60) {
        read_until(std::string(1, '\0'), seconds);  // never printed: reads to the end
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

    // True while the program runs (it has printed all it will print for now).
    bool still_running(int milliseconds) {
        read_some(milliseconds);
        return waitpid(pid_, nullptr, WNOHANG) == 0;
    }

    const std::string& output() const { return output_; }

  private:
    bool read_some(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// Image 2 is recognised by its size in the trace line "u2,v2=W/2,H/2".
struct Pair {
    const char* name;
    int width;
    int height;
};
constexpr Pair kLeft{"left.pgm", 160, 100};
constexpr Pair kRight{"right.pgm", 141, 91};   // trace 70,45
constexpr Pair kOther{"other.pgm", 201, 121};  // trace 100,60

void write_inputs(const TempDir& dir, const std::string& sub = "") {
    const std::string prefix = sub.empty() ? "" : sub + "/";
    for (const Pair& p : {kLeft, kRight, kOther}) {
        write_pgm(dir.file(prefix + p.name), p.width, p.height, pattern_pixels(p.width, p.height));
    }
    write_fm(dir.file(prefix + "pair.fm"), cross_matrix(50, 40));
}

TEST(Program, ChoosesTheInputFiles) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* sub;       // inputs and zembrok.cfg in this subdirectory ("" none)
        const char* cfg;       // zembrok.cfg contents (nullptr: no file)
        const char* expected;  // trace line, or nullptr for the help screen
    } cases[] = {
        {"3 words",
         {"left.pgm", "pair.fm", "right.pgm"},
         "",
         "left.pgm pair.fm other.pgm\n",
         "u2,v2=70,45\n"},
        {"4 words", {"left.pgm", "pair.fm", "right.pgm", "x"}, "", nullptr, "u2,v2=70,45\n"},
        {"5 words, one argument", {"left.pgm pair.fm right.pgm x y"}, "", nullptr, "u2,v2=70,45\n"},
        {"6 words take the file",
         {"left.pgm", "pair.fm", "right.pgm", "x", "y", "z"},
         "",
         "left.pgm pair.fm other.pgm\n",
         "u2,v2=100,60\n"},
        {"6 words without a file",
         {"left.pgm", "pair.fm", "right.pgm", "x", "y", "z"},
         "",
         nullptr,
         nullptr},
        {"empty line", {}, "", "left.pgm pair.fm other.pgm\n", "u2,v2=100,60\n"},
        {"comments, CR LF",
         {},
         "",
         "// left.pgm pair.fm right.pgm\r\nleft.pgm pair.fm right.pgm\r\n"
         "/ other.pgm pair.fm left.pgm\r\n",
         "u2,v2=70,45\n"},
        {"last non-comment line decides",
         {},
         "",
         "left.pgm pair.fm right.pgm\nleft.pgm pair.fm other.pgm extra words\n//x\n",
         "u2,v2=100,60\n"},
        {"trailing empty line", {}, "", "left.pgm pair.fm other.pgm\n\n", nullptr},
        {"two words on the last line",
         {},
         "",
         "left.pgm pair.fm other.pgm\nleft.pgm pair.fm\n",
         nullptr},
        {"empty file", {}, "", "", nullptr},
        {"only comments", {}, "", "// left.pgm pair.fm other.pgm\n", nullptr},
        {"relative directory of one word",
         {"pairs/left.pgm"},
         "pairs",
         "left.pgm pair.fm other.pgm\n",
         "u2,v2=100,60\n"},
        {"relative directory, no file there", {"pairs/left.pgm"}, "pairs", nullptr, nullptr},
        {"relative directory is not taken twice",
         {"pairs/left.pgm"},
         "pairs/pairs",
         "left.pgm pair.fm other.pgm\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_inputs(dir, c.sub);
        if (c.cfg != nullptr) {
            const std::string sub = c.sub;
            write_file(dir.file(sub.empty() ? "zembrok.cfg" : sub + "/zembrok.cfg"), c.cfg);
        }
        Child child(dir.path(), c.args);
        if (c.expected != nullptr) {
            ASSERT_TRUE(child.read_until(c.expected)) << child.output();
            EXPECT_EQ(child.output(), c.expected);
            EXPECT_TRUE(child.still_running(200)) << child.output();
        } else {
            ASSERT_TRUE(child.read_until(kHelpLines)) << child.output();
            EXPECT_EQ(child.output(), kHelpLines);
            // The help screen waits for a key.
            EXPECT_TRUE(child.still_running(200));
        }
    }
}

TEST(Program, AbsoluteDirectoryOfOneWordReadsItsConfiguration) {
    TempDir dir;
    write_inputs(dir, "pairs");
    write_file(dir.file("pairs/zembrok.cfg"), "left.pgm pair.fm right.pgm\n");
    TempDir elsewhere;
    Child child(elsewhere.path(), {dir.file("pairs/anything.txt")});
    ASSERT_TRUE(child.read_until("u2,v2=70,45\n")) << child.output();
    EXPECT_EQ(child.output(), "u2,v2=70,45\n");
}

TEST(Program, HelpWithoutArgumentsInAnEmptyDirectory) {
    TempDir dir;
    Child child(dir.path(), {});
    ASSERT_TRUE(child.read_until(kHelpLines)) << child.output();
    EXPECT_TRUE(child.still_running(300));
    EXPECT_EQ(child.output(), kHelpLines);
}

TEST(Program, ReportsEveryBadInputThenEndsWithStatus1) {
    TempDir dir;
    write_inputs(dir);
    write_file(dir.file("bad.fm"), "1 2 3\n4 5\n");
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"gone1.pgm", "gone.fm", "gone2.pgm"},
         "Couldn't load <gone1.pgm>\nError: Reading fundamental matrix line 1\n"
         "Couldn't load <gone2.pgm>\nu2,v2=0,0\n"},
        {{"left.pgm", "bad.fm", "gone2.pgm"},
         "Error: Reading fundamental matrix line 1\nCouldn't load <gone2.pgm>\nu2,v2=0,0\n"},
        {{"gone1.pgm", "pair.fm", "right.pgm"}, "Couldn't load <gone1.pgm>\nu2,v2=70,45\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Child child(dir.path(), c.args);
        EXPECT_EQ(child.finish(), 1);
        EXPECT_EQ(child.output(), c.expected);
    }
}

TEST(Program, WarnsOnceWhenTheMatrixHasNoEpipole) {
    TempDir dir;
    write_inputs(dir);
    write_fm(dir.file("identity.fm"), FundamentalMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    Child child(dir.path(), {"left.pgm", "identity.fm", "right.pgm"});
    ASSERT_TRUE(child.read_until("u2,v2=70,45\n")) << child.output();
    EXPECT_EQ(child.output(),
              "WARNING: <identity.fm> has no epipole: smallest singular value 1 is not below "
              "1e-8\nu2,v2=70,45\n");
}

TEST(Program, NotAPgmFileEndsWithStatus1) {
    TempDir dir;
    write_inputs(dir);
    write_file(dir.file("text.pgm"), "P2\n2 2\n255\n1 2 3 4\n");
    Child child(dir.path(), {"text.pgm", "pair.fm", "right.pgm"});
    EXPECT_EQ(child.finish(), 1);
    EXPECT_EQ(child.output(), "text.pgm Not a PGM file\n");
}

}  // namespace
}  // namespace zembrok::testing
