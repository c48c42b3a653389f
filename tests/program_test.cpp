// The real program as a user starts it: the choice of the input files from the command line
// or from zembrok.cfg, the help screen, and the messages of a run whose inputs are bad.
// Runs the built binary in temporary directories with the offscreen video driver; a run
// that reaches its windows is recognised by its trace line and then terminated.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "colmap_writer.h"
#include "geometry/two_view.h"
#include "viewer_fixture.h"

namespace zembrok::testing {
namespace {

// Printed once pair.fm has been read. Most expected outputs below start with it and are compared
// whole, so one extra or missing line of the program fails them.
const std::string kMatrixLine = "matrix: F from pair.fm (.fm)\n";
// Follows the error of a matrix that could not be read. The tests join it straight onto the
// message, so a separator between the two has to be part of MATRIX_FORMS itself.
const std::string kForms = test_support::MATRIX_FORMS + "\n";

// What a run prints when it ends up at the help screen instead of a pair. The tests take these
// three lines as the sign that no usable names were found, because the help screen itself stays
// open and gives no exit status.
const std::string kHelpLines =
    "zembrok_help_red_len=168168\nzembrok_help_grn_len=168168\nzembrok_help_blu_len=168168\n";

// The viewer under test: the build's own, or another build named by ZEMBROK_TEST_BINARY (the
// test script runs the memory-limit checks on a release binary without sanitizers).
std::string binary() {
    // An empty variable counts as unset, so the path compiled in as ZEMBROK_BINARY is used. Child
    // runs the path after it has changed into the test's directory, so a path given here has to be
    // absolute.
    const char* other = std::getenv("ZEMBROK_TEST_BINARY");
    return other != nullptr && other[0] != '\0' ? other : ZEMBROK_BINARY;
}

// How a Child differs from a plain run. The defaults keep the test's environment apart from the
// offscreen driver, set no memory limit and leave standard error where the test's own goes, so
// only standard output is seen by output().
struct ChildOptions {
    std::vector<std::pair<std::string, std::string>> env;  // an empty value unsets
    rlim_t address_space = RLIM_INFINITY;                  // ulimit -v, in bytes
    std::string error_file{};  // the program's standard error into this file (else the test's)
};

// The binary running in a directory with the given arguments, its standard output piped.
class Child {
  public:
    // Forks and runs the program with its standard output on a pipe. Everything between fork and
    // execv happens in the copied process, so a failure there cannot be reported through gtest; it
    // shows as exit status 127, which no test expects.
    Child(const std::string& dir, const std::vector<std::string>& args,
          const ChildOptions& options = {}) {
        int fds[2];
        // A gtest ASSERT returns from its function and so cannot stand in a constructor; without a
        // pipe there is nothing to test, hence the abort.
        if (pipe(fds) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            // Standard output becomes the pipe, then both original descriptors are closed. If the
            // program kept the reading end, it would itself count as a reader, and its writes
            // would not fail after close_output() in the test that takes the reader away.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            if (!options.error_file.empty()) {
                // Opened before the change of directory, so a relative name would be taken from
                // the test's own directory; callers pass full paths. Truncating lets the cases of
                // one test use the same file in turn without seeing the messages of the case
                // before.
                const int err =
                    open(options.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                // _exit and not exit: the forked copy must not flush the test's buffered output a
                // second time or run its exit handlers.
                if (err < 0) _exit(127);
                dup2(err, 2);
                close(err);
            }
            if (chdir(dir.c_str()) != 0) _exit(127);
            // Set before the loop over options.env, so that a test can replace the driver with its
            // own entry, as the runs without a display do with x11.
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            for (const auto& [name, value] : options.env) {
                if (value.empty()) {
                    unsetenv(name.c_str());
                } else {
                    setenv(name.c_str(), value.c_str(), 1);
                }
            }
            // Set last before the program starts, since the limit applies to this process at once
            // and is kept across execv. Soft and hard limit are equal, so an unprivileged program
            // cannot raise it again.
            if (options.address_space != RLIM_INFINITY) {
                const rlimit limit{options.address_space, options.address_space};
                setrlimit(RLIMIT_AS, &limit);
            }
            // execv wants writable strings and a null pointer at the end. The pointers lead into
            // binary and copies, so neither may be changed or go out of scope once its pointers
            // are taken.
            std::vector<char*> argv;
            std::string binary = zembrok::testing::binary();
            argv.push_back(binary.data());
            std::vector<std::string> copies = args;
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            // Reached only when execv has failed, for instance because the binary is not there.
            _exit(127);
        }
        // The parent must give up its copy of the writing end. Otherwise the pipe would still have
        // a writer after the program has ended, and read_until() would wait out its whole time
        // instead of seeing the end of the output.
        close(fds[1]);
        fd_ = fds[0];
    }
    // Ends a program that still shows its windows or the help screen; those runs do not stop by
    // themselves, so the tests simply let the Child go out of scope. The wait after the kill keeps
    // no zombie behind, and a process that finish() has already collected is left alone.
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // A Child owns a process and a descriptor; a copy would kill the one and close the other
    // twice.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until the output holds the text, the pipe closes or the time runs out.
    bool read_until(const std::string& text, int seconds = 60) {
        // One deadline for the whole call: each read gets what is left of it, so a program that
        // prints little by little cannot stretch the wait. The search runs over all output so far,
        // so a text split between two reads is found, and a text that came earlier returns true
        // without reading.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // The check for zero comes before the read because poll takes a negative time as no
            // limit at all. The end of the pipe also ends the loop here, since read_some() then
            // returns false.
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // Reads everything up to the end of the output and returns the exit status, or -1 when
    // the program has not ended in time.
    int finish(int seconds = 60) {
        // The length is given because a plain "\0" literal would make an empty string, which is
        // found at once and would stop the reading before it began. The result does not matter
        // here: the end of the output and the timeout both go on to the wait below.
        read_until(std::string(1, '\0'), seconds);  // never printed: reads to the end
        // The wait for the exit has its own deadline, so a call can take up to twice the given
        // seconds. It polls every 10 ms because waitpid has no timeout of its own.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // Once collected, the process number may be given to another process, so the
                // destructor must no longer signal it.
                reaped_ = true;
                // A program killed by a signal gives -1 like one that did not end in time, so a
                // crash cannot pass for an exit status such as 1 or 2.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

    // True while the program runs (it has printed all it will print for now).
    bool still_running(int milliseconds) {
        // Waits up to the given time for more output and keeps what comes, so that a comparison of
        // output() made afterwards also covers it. When output arrives, the wait ends early.
        read_some(milliseconds);
        // With WNOHANG, 0 means that the process exists and has not ended.
        return waitpid(pid_, nullptr, WNOHANG) == 0;
    }

    const std::string& output() const { return output_; }
    // Closes our end of the output pipe: the program's next message meets a closed reader.
    void close_output() {
        // The -1 tells read_some() and the destructor that the descriptor is gone; a second call
        // does nothing.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Unlike still_running(), this neither waits nor reads, so it also suits a run whose pipe has
    // been closed.
    bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    // Waits once for output and appends one chunk of at most 4096 bytes. False means a timeout, an
    // error or the end of the output alike; read_until() treats them the same and gives up.
    bool read_some(int timeout_ms) {
        // With our end closed there is nothing to wait on, so the time is slept through; returning
        // at once would turn still_running() into a check without a delay.
        if (fd_ < 0) {
            usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        // poll also returns when the writer has closed its end, though only POLLIN is asked for.
        // The read below then gives 0, which is how the end of the output is noticed.
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    // Stays -1 if fork fails. The destructor asks for a value above 0 because kill with -1 would
    // signal every process the user may signal.
    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// Image 2 is recognised by its size in the trace line "u2,v2=W/2,H/2".
struct Pair {
    // The name is relative: write_inputs() puts its directory in front of it, and the tests pass
    // it to the program as a word.
    const char* name;
    int width;
    int height;
};
// The halves of the three sizes are 80,50, 70,45 and 100,60, all different, so the trace alone
// tells which file became image 2. The odd sizes also show that the halves are rounded down: 141 /
// 2 gives 70 and 91 / 2 gives 45.
constexpr Pair kLeft{"left.pgm", 160, 100};
constexpr Pair kRight{"right.pgm", 141, 91};   // trace 70,45
constexpr Pair kOther{"other.pgm", 201, 121};  // trace 100,60

// Writes the three pictures and pair.fm, but no zembrok.cfg, into the directory or a subdirectory
// of it. Tests that want a configuration add it themselves, so by default the names can come from
// the command line alone.
void write_inputs(const TempDir& dir, const std::string& sub = "") {
    const std::string prefix = sub.empty() ? "" : sub + "/";
    for (const Pair& p : {kLeft, kRight, kOther}) {
        write_pgm(dir.file(prefix + p.name), p.width, p.height, pattern_pixels(p.width, p.height));
    }
    // The lines of this matrix meet in (50, 40), a point inside all three pictures. Having a
    // proper epipole, it brings none of the warnings about rank, which would break the comparisons
    // of the whole output.
    write_fm(dir.file(prefix + "pair.fm"), cross_matrix(50, 40));
}

// Each case runs in a fresh directory and ends either at the trace of a pair or at the help
// screen. Where both words and a configuration are given, the configuration names other.pgm, so
// 70,45 means that the words were used and 100,60 that the file was.
TEST(Program, ChoosesTheInputFiles) {
    // The cases pin these rules: three or four words name the files, while six words and none at
    // all take zembrok.cfg. One word stands for its directory, whose zembrok.cfg is read. In that
    // file the last line that does not start with a slash decides, one slash being enough; words
    // after the third are ignored, and an empty last line or one of two words leads to the help
    // screen.
    const struct {
        const char* what;
        std::vector<std::string> args;
        // In the case pairs/pairs the files lie one level deeper than the word says. They would be
        // found only if the directory were put in front twice, so the help screen is the right
        // outcome there.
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
        // The shell's words are the words: one argument with blanks is one name.
        {"one argument with blanks", {"left.pgm pair.fm right.pgm x y"}, "", nullptr, nullptr},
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
        // A null cfg leaves the file out, while "" writes an empty one; both are cases of their
        // own.
        if (c.cfg != nullptr) {
            const std::string sub = c.sub;
            write_file(dir.file(sub.empty() ? "zembrok.cfg" : sub + "/zembrok.cfg"), c.cfg);
        }
        Child child(dir.path(), c.args);
        if (c.expected != nullptr) {
            ASSERT_TRUE(child.read_until(c.expected)) << child.output();
            // read_until() stops as soon as the trace is there, so the comparison shows that
            // nothing but the matrix line came before it.
            EXPECT_EQ(child.output(), kMatrixLine + c.expected);
            // A run that fails at start-up can print the same trace and then exit with status 1,
            // so the trace alone does not show that the windows opened.
            EXPECT_TRUE(child.still_running(200)) << child.output();
        } else {
            ASSERT_TRUE(child.read_until(kHelpLines)) << child.output();
            EXPECT_EQ(child.output(), kHelpLines);
            // The help screen waits for a key.
            EXPECT_TRUE(child.still_running(200));
        }
    }
}

// The working directory is an empty one, so the configuration can be found only through the word's
// directory. anything.txt does not exist: the word serves for its directory and is not opened as a
// picture. The names in the file are then taken from that directory too.
TEST(Program, AbsoluteDirectoryOfOneWordReadsItsConfiguration) {
    TempDir dir;
    write_inputs(dir, "pairs");
    write_file(dir.file("pairs/zembrok.cfg"), "left.pgm pair.fm right.pgm\n");
    TempDir elsewhere;
    Child child(elsewhere.path(), {dir.file("pairs/anything.txt")});
    ASSERT_TRUE(child.read_until("u2,v2=70,45\n")) << child.output();
    EXPECT_EQ(child.output(), kMatrixLine + "u2,v2=70,45\n");
}

TEST(Program, HelpWithoutArgumentsInAnEmptyDirectory) {
    TempDir dir;
    Child child(dir.path(), {});
    ASSERT_TRUE(child.read_until(kHelpLines)) << child.output();
    // Comes before the comparison on purpose: what the program prints during this wait is then
    // part of the output compared.
    EXPECT_TRUE(child.still_running(300));
    EXPECT_EQ(child.output(), kHelpLines);
}

// One run names every input it could not open and does not stop at the first. The trace shows what
// became of image 2: 0,0 when it is missing, 70,45 when right.pgm was read although image 1 was
// not there.
TEST(Program, ReportsEveryBadInputThenEndsWithStatus1) {
    TempDir dir;
    write_inputs(dir);
    write_file(dir.file("bad.fm"), "1 2 3\n4 5\n");
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"gone1.pgm", "gone.fm", "gone2.pgm"},
         "Couldn't load <gone1.pgm>\nError: Reading fundamental matrix line 1 of gone.fm: the "
         "file cannot be opened (No such file or directory)" +
             kForms + "Couldn't load <gone2.pgm>\nu2,v2=0,0\n"},
        // The line where the .fm reading failed, and what the other readers found there.
        {{"left.pgm", "bad.fm", "gone2.pgm"},
         "Error: Reading fundamental matrix line 2 of bad.fm: found plain text with only 5 "
         "numbers where nine (the rows of F) are needed" +
             kForms + "Couldn't load <gone2.pgm>\nu2,v2=0,0\n"},
        {{"gone1.pgm", "pair.fm", "right.pgm"},
         "Couldn't load <gone1.pgm>\n" + kMatrixLine + "u2,v2=70,45\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Child child(dir.path(), c.args);
        EXPECT_EQ(child.finish(), 1);
        EXPECT_EQ(child.output(), c.expected);
    }
}

// The identity has three singular values of 1. The ratio of smallest to largest is 1, which brings
// the warning on rank at reading, and 1 is not below 1e-8, which brings the one on the epipole.
// Neither keeps the viewer from starting.
TEST(Program, WarnsOnceWhenTheMatrixHasNoEpipole) {
    TempDir dir;
    write_inputs(dir);
    write_fm(dir.file("identity.fm"), FundamentalMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    Child child(dir.path(), {"left.pgm", "identity.fm", "right.pgm"});
    ASSERT_TRUE(child.read_until("u2,v2=70,45\n")) << child.output();
    EXPECT_EQ(child.output(),
              "matrix: F from identity.fm (.fm)\n"
              "WARNING: identity.fm is far from rank 2: its smallest singular value is 1 of the "
              "largest, so its epipolar lines do not meet in one epipole\n"
              "WARNING: <identity.fm> has no epipole: smallest singular value 1 is not below "
              "1e-8\nu2,v2=70,45\n");
}

// The smallest singular value is 0 here and so below 1e-8: the warning about a missing epipole
// does not come, and the matrix gets a warning of its own instead. The viewer starts all the same.
TEST(Program, AMatrixOfZerosIsReadWithAWarning) {
    TempDir dir;
    write_inputs(dir);
    write_file(dir.file("zeros.fm"), "0 0 0\n0 0 0\n0 0 0\n");
    Child child(dir.path(), {"left.pgm", "zeros.fm", "right.pgm"});
    ASSERT_TRUE(child.read_until("u2,v2=70,45\n")) << child.output();
    EXPECT_EQ(child.output(),
              "matrix: F from zeros.fm (.fm)\n"
              "WARNING: zeros.fm is all zero: it gives no epipolar lines\nu2,v2=70,45\n");
}

// A file that is there but is no picture ends the run at once, so neither the matrix line nor the
// trace follows. That differs from a missing file, after which the other inputs are still read and
// reported.
TEST(Program, AFileNoImageReaderTakesEndsWithStatus1) {
    TempDir dir;
    write_inputs(dir);
    write_file(dir.file("text.pgm"), "a list of names, not a picture\n");
    Child child(dir.path(), {"text.pgm", "pair.fm", "right.pgm"});
    EXPECT_EQ(child.finish(), 1);
    EXPECT_EQ(child.output(),
              "text.pgm Not a PGM file, nor a PNG, JPEG, TIFF, BMP, WebP, GIF or PNM image (its "
              "first bytes match none of these formats)\n");
}

// The two images decode at the same time, yet their lines come in the order of the files.
TEST(Program, ADamagedSecondImageEndsStartUpAfterTheLinesBeforeIt) {
    TempDir dir;
    write_inputs(dir);
    // The header promises 4 x 2 = 8 pixels and two bytes follow, so 6 are missing. That is a
    // warning and not an error, which lets the start-up go on to the second image.
    write_file(dir.file("short.pgm"), "P5\n4 2\n255\nab");
    write_file(dir.file("text.pgm"), "a list of names, not a picture\n");
    Child child(dir.path(), {"short.pgm", "pair.fm", "text.pgm"});
    EXPECT_EQ(child.finish(), 1);
    // The order is image 1, matrix, image 2. If the lines were printed as the decoding threads
    // finish, text.pgm, which is refused at its first bytes, could come before the others.
    EXPECT_EQ(child.output(),
              "WARNING: short.pgm ends 6 pixels early; they are shown as 255\n" + kMatrixLine +
                  "text.pgm Not a PGM file, nor a PNG, JPEG, TIFF, BMP, WebP, GIF or PNM image "
                  "(its first bytes match none of these formats)\n");
    // A damaged first image ends start-up without waiting for the second, which never comes.
    ASSERT_EQ(mkfifo(dir.file("never.pgm").c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does. If
    // the program waited for its second image here, finish() would run out of time and return -1
    // instead of 1.
    Child first(dir.path(), {"text.pgm", "pair.fm", "never.pgm"});
    EXPECT_EQ(first.finish(), 1);
    EXPECT_EQ(first.output(),
              "text.pgm Not a PGM file, nor a PNG, JPEG, TIFF, BMP, WebP, GIF or PNM image (its "
              "first bytes match none of these formats)\n");
}

// Two less common forms of PGM, one for each image. The whole output is compared, so they also
// have to be read without a warning.
TEST(Program, PlainPgmAndOtherImageFilesOpen) {
    TempDir dir;
    write_inputs(dir);
    // A plain (text) PGM and a binary one whose header stands on one line.
    write_file(dir.file("plain.pgm"), "P2\n2 2\n255\n1 2 3 4\n");
    // Six bytes are exactly the 3 x 2 pixels of the header, so no warning about a short file may
    // come. The trace halves the size and rounds down to 1,1.
    write_file(dir.file("one-line.pgm"), "P5 3 2 255\n" + std::string(6, '\x80'));
    Child child(dir.path(), {"plain.pgm", "pair.fm", "one-line.pgm"});
    ASSERT_TRUE(child.read_until("u2,v2=1,1\n")) << child.output();
    EXPECT_EQ(child.output(), kMatrixLine + "u2,v2=1,1\n");
}

// Names are taken relative to the directory the program starts in. A bare matrix or second name
// after demo/left.pgm is also found in the first image's directory, and the matrix line then shows
// the path that was read, demo/pair.fm, not the word typed.
TEST(Program, OpensNamesRelativeToWhereItStartedWithBlanksAndAsTheLineRuleHad) {
    TempDir dir;
    write_inputs(dir, "demo");
    write_inputs(dir, "my pair");
    // An empty directory to start from, so that the pictures can be reached only by going up with
    // "..".
    std::filesystem::create_directories(dir.file("run"));
    const struct {
        const char* what;
        const char* from;  // working directory, under dir
        std::vector<std::string> args;
        const char* matrix;  // as the matrix line names it
        const char* trace;
    } cases[] = {
        {"all in a folder",
         "",
         {"demo/left.pgm", "demo/pair.fm", "demo/right.pgm"},
         "demo/pair.fm",
         "u2,v2=70,45\n"},
        {"the working-directory rule's form",
         "",
         {"demo/left.pgm", "pair.fm", "right.pgm"},
         "demo/pair.fm",  // the matrix line names the file it read
         "u2,v2=70,45\n"},
        {"up and over",
         "run",
         {"../demo/left.pgm", "../demo/pair.fm", "../demo/other.pgm"},
         "../demo/pair.fm",
         "u2,v2=100,60\n"},
        {"blanks in names",
         "",
         {"my pair/left.pgm", "my pair/pair.fm", "my pair/right.pgm"},
         "my pair/pair.fm",
         "u2,v2=70,45\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty from gives the temporary directory itself as the working directory.
        Child child(dir.file(c.from), c.args);
        const std::string expected =
            std::string("matrix: F from ") + c.matrix + " (.fm)\n" + c.trace;
        ASSERT_TRUE(child.read_until(c.trace)) << child.output();
        EXPECT_EQ(child.output(), expected);
    }
}

// The name holds an escape sequence that sets a terminal's title, a byte that is not valid UTF-8
// and a proper two-byte character.
TEST(Program, NamesFromAFileReachTheTerminalEscaped) {
    TempDir dir;
    write_inputs(dir);
    // ESC, BEL and the byte FF have to come out as \x1B, \x07 and \xFF, while C3 A9, a valid UTF-8
    // letter, stays as it is. The name comes through zembrok.cfg, so it passes the program's own
    // reader and not just the argument list.
    write_file(dir.file("zembrok.cfg"), "a\x1b]0;owned\x07\xff\xc3\xa9.pgm pair.fm right.pgm\n");
    Child child(dir.path(), {});
    EXPECT_EQ(child.finish(), 1);
    EXPECT_NE(child.output().find("Couldn't load <a\\x1B]0;owned\\x07\\xFF\xc3\xa9.pgm>\n"),
              std::string::npos)
        << child.output();
}

// These three must be answered before a display is opened. A run that tried to open one would
// fail, since x11 is forced and both display variables are removed.
TEST(Program, HelpVersionAndUnknownOptionsNeedNoDisplay) {
    TempDir dir;
    const ChildOptions no_display{
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}}};
    Child help(dir.path(), {"--help"}, no_display);
    EXPECT_EQ(help.finish(), 0);
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the text. The same form is used for prefixes in the tests below.
    EXPECT_EQ(help.output().rfind("usage: zembrok", 0), 0u) << help.output();
    Child version(dir.path(), {"--version"}, no_display);
    EXPECT_EQ(version.finish(), 0);
    EXPECT_EQ(version.output().rfind("zembrok 1.", 0), 0u) << version.output();
    // The option is refused with status 2 although three names follow it. The message is the whole
    // output, so none of the files is tried first.
    Child unknown(dir.path(), {"--colour", "a.pgm", "f.fm", "b.pgm"}, no_display);
    EXPECT_EQ(unknown.finish(), 2);
    EXPECT_EQ(unknown.output(),
              "zembrok: unknown option --colour (zembrok --help lists the options)\n");
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The viewer
// has to outlive this and lose nothing but its messages.
TEST(Program, AReaderThatGoesAwayCostsOnlyTheMessages) {
    TempDir dir;
    write_inputs(dir);
    // Taken for its two warnings: together with the matrix line and the trace they make sure that
    // there is something to write into the closed pipe.
    write_fm(dir.file("identity.fm"), FundamentalMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    Child child(dir.path(), {"left.pgm", "identity.fm", "right.pgm"});
    child.close_output();  // as `| head -c1` does after its byte
    // The warnings meet a closed pipe; the viewer still starts and runs.
    usleep(1500 * 1000);
    EXPECT_TRUE(child.running());
}

// --no-window: everything up to the windows, then an exit status, with no display at all.
class WithoutWindows : public ::testing::Test {
  protected:
    // All tests of this fixture start with the same pictures and pair.fm. Each gets its own
    // directory, so files written by one are not seen by another.
    void SetUp() override { write_inputs(dir); }
    // The driver is set to x11 and both display variables are removed, so a run that opened a
    // window in spite of --no-window would fail. It also overrides the offscreen driver that Child
    // sets.
    const ChildOptions no_display{
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}}};
    TempDir dir;
};

// pair.fm is cross_matrix(50, 40): the line of a point runs through it and (50, 40). Image
// 2's points lie offset px off their lines, and so 2 offset px from theirs in image 1: the
// residual is sqrt((offset^2 + 4 offset^2) / 2).
std::string points_on_lines(double offset) {
    // Example for offset 0.25: the point (10, 10) is (40, 30) away from (50, 40), a distance of
    // 50. Halfway lies (30, 25), and the step across the line is 0.25 times (-0.6, 0.8), which
    // gives (29.85, 25.2). The residual is sqrt((0.0625 + 0.25) / 2) = 0.395, printed as 0.40, and
    // is the same for all four points, so the median equals the RMS and masking a row changes
    // neither.
    std::string one = "x,y\n", two = "x,y\n";
    const double p1[4][2] = {{10, 10}, {90, 20}, {30, 80}, {120, 60}};
    for (const auto& p : p1) {
        // Image 2's point halfway to (50, 40), moved off the line by offset.
        const double dx = 50 - p[0], dy = 40 - p[1], n = std::hypot(dx, dy);
        char line[96];
        std::snprintf(line, sizeof line, "%g,%g\n", p[0], p[1]);
        one += line;
        std::snprintf(line, sizeof line, "%.9g,%.9g\n", p[0] + dx / 2 - offset * dy / n,
                      p[1] + dy / 2 + offset * dx / n);
        two += line;
    }
    // Both files in one string, each with its header line. The callers cut it at the bar, which
    // occurs in no number.
    return one + "|" + two;
}

// Runs the whole chain of two point files, mask, statistics and residuals file, once without a
// limit and once with a limit on each side of the RMS of 0.395 px: 0.45 ends with status 0 and
// 0.35 with status 3. The residuals are written in all three cases, also when the limit is
// exceeded.
TEST_F(WithoutWindows, ReadsChecksReportsAndExits) {
    const std::string both = points_on_lines(0.25);
    write_file(dir.file("pts1.csv"), both.substr(0, both.find('|')));
    write_file(dir.file("pts2.csv"), both.substr(both.find('|') + 1));
    // Drops the third match, whose index is 2. The index numbers in r.csv are checked against this
    // below.
    write_file(dir.file("mask.txt"), "1\n1\n0\n1\n");
    const std::vector<std::string> args = {"--no-window", "--matches", "pts1.csv", "--matches",
                                           "pts2.csv",    "--mask",    "mask.txt", "--residuals",
                                           "out/r.csv",   "left.pgm",  "pair.fm",  "right.pgm"};
    std::filesystem::create_directories(dir.file("out"));
    const struct {
        const char* max_rms;  // nullptr: none
        int status;
        const char* last;
    } cases[] = {
        {nullptr, 0, "residuals: 3 matches under F written to out/r.csv\n"},
        {"0.45", 0, "zembrok: RMS 0.40 px under the matrix in use is within --max-rms 0.45\n"},
        {"0.35", 3, "zembrok: RMS 0.40 px under the matrix in use is above --max-rms 0.35\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_rms ? c.max_rms : "no --max-rms");
        std::vector<std::string> a = args;
        // Put in front of --no-window, the option it needs, so the order of the two must not
        // matter.
        if (c.max_rms) a.insert(a.begin(), {"--max-rms", c.max_rms});
        // From the second case on, out/r.csv is already there from the run before, so writing over
        // a plain file of an earlier run is covered as well.
        Child child(dir.path(), a, no_display);
        EXPECT_EQ(child.finish(), c.status) << child.output();
        const std::string& out = child.output();
        EXPECT_EQ(
            out.rfind(kMatrixLine +
                          "u2,v2=70,45\n"
                          "matches: 4 read from pts1.csv (points of image 1: CSV with a header "
                          "line (x y)) and pts2.csv (points of image 2: CSV with a header line "
                          "(x y))\nmatches: the mask mask.txt (text) keeps 3 of 4\n"
                          "matches: 3 under F (in use): median 0.40 px, RMS 0.40 px",
                      0),
            0u)
            << out;
        EXPECT_NE(out.find("residuals: 3 matches under F written to out/r.csv\n"),
                  std::string::npos)
            << out;
        // True when the last place where the text occurs reaches to the end of the output, that
        // is, when it is the final line.
        EXPECT_EQ(out.size() - out.rfind(c.last), std::string(c.last).size()) << out;
        const std::string csv = test_support::read_file(dir.file("out/r.csv"));
        EXPECT_EQ(csv.rfind("index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson\n"
                            "0,10,10,",
                            0),
                  0u)
            << csv;
        // Rows keep the number they had in the input: after row 2 is masked out, the fourth match
        // is still 3 and does not move up to 2.
        EXPECT_NE(csv.find("\n3,120,60,"), std::string::npos) << csv;  // row 2 is masked out
        EXPECT_EQ(csv.find("\n2,"), std::string::npos) << csv;
    }
}

// r.csv exists as a link to keep.txt. Writing through it would destroy a file that was not named
// on the command line, so the program refuses and ends with status 1, as for an output it could
// not write.
TEST_F(WithoutWindows, RefusesToWriteThroughALinkAndEndsWithStatus1) {
    write_file(dir.file("m.txt"), "10 10 20 20\n");
    write_file(dir.file("keep.txt"), "keep\n");
    // The target is relative and so is resolved from the link's own directory, which makes it the
    // keep.txt beside it.
    ASSERT_EQ(symlink("keep.txt", dir.file("r.csv").c_str()), 0);
    Child child(dir.path(),
                {"--no-window", "--matches", "m.txt", "--residuals", "r.csv", "left.pgm", "pair.fm",
                 "right.pgm"},
                no_display);
    EXPECT_EQ(child.finish(), 1);
    EXPECT_NE(child.output().find("zembrok: could not write the residuals to r.csv: the name is "
                                  "a symbolic link (zembrok writes only plain files it names)\n"),
              std::string::npos)
        << child.output();
    EXPECT_EQ(test_support::read_file(dir.file("keep.txt")), "keep\n");
}

// Writing the residuals over an input would lose that input, so the program compares --residuals
// with everything it is about to read. The refusal is the only output, which shows that it comes
// before any file is loaded.
TEST_F(WithoutWindows, NoOutputReplacesAnInput) {
    write_file(dir.file("m.txt"), "10 10 20 20\n");
    write_file(dir.file("mask.txt"), "1\n");
    write_file(dir.file("p1.csv"), "10,10\n");
    write_file(dir.file("p2.csv"), "20,20\n");
    // The matrix can also be a folder. One case passes model as the matrix and expects a file
    // inside it to count as an input.
    write_file(dir.file("model/cameras.txt"), "# a camera\n");
    write_file(dir.file("zembrok.cfg"), "left.pgm pair.fm right.pgm\n");
    std::filesystem::create_directories(dir.file("sub"));
    // Three ways to reach one file under another name: a link given as the input, a link given as
    // the output, and a hard link. The hard link has a path of its own and nothing to resolve, so
    // comparing paths would not find it; the files themselves have to be compared.
    ASSERT_EQ(symlink("left.pgm", dir.file("link.pgm").c_str()), 0);
    ASSERT_EQ(symlink("pair.fm", dir.file("to_matrix.csv").c_str()), 0);
    ASSERT_EQ(link(dir.file("pair.fm").c_str(), dir.file("hard.fm").c_str()), 0);
    const std::vector<std::string> files = {"left.pgm", "right.pgm",   "pair.fm",
                                            "m.txt",    "mask.txt",    "p1.csv",
                                            "p2.csv",   "zembrok.cfg", "model/cameras.txt"};
    // Contents taken before the runs. Each case compares all files with them and not only the one
    // it names.
    std::vector<std::string> before;
    for (const std::string& f : files) before.push_back(test_support::read_file(dir.file(f)));
    const struct {
        const char* residuals;
        std::vector<std::string> args;  // after --residuals NAME; --no-window unless windowed
        const char* is;                 // what the line says the name is
        // Last and with a default, so that the rows without a window can leave it out.
        bool windowed = false;
    } cases[] = {
        {"left.pgm",
         {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"},
         "image 1 left.pgm"},
        {"right.pgm",
         {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"},
         "image 2 right.pgm"},
        {"pair.fm",
         {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"},
         "the matrix pair.fm"},
        {"m.txt", {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"}, "the matches m.txt"},
        {"mask.txt",
         {"--matches", "m.txt", "--mask", "mask.txt", "left.pgm", "pair.fm", "right.pgm"},
         "the mask mask.txt"},
        {"p2.csv",
         {"--matches", "p1.csv", "--matches", "p2.csv", "left.pgm", "pair.fm", "right.pgm"},
         "the points of image 2 p2.csv"},
        // Reached through links, hard links and folders, both ways.
        {"left.pgm",
         {"--matches", "m.txt", "link.pgm", "pair.fm", "right.pgm"},
         "image 1 link.pgm"},
        {"hard.fm",
         {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"},
         "the matrix pair.fm"},
        {"to_matrix.csv",
         {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"},
         "the matrix pair.fm"},
        {"sub/../m.txt",
         {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"},
         "the matches m.txt"},
        {"model/cameras.txt",
         {"--matches", "m.txt", "left.pgm", "model", "right.pgm"},
         "a file of the matrix folder model/cameras.txt"},
        {"zembrok.cfg", {"--matches", "m.txt"}, "the configuration zembrok.cfg"},
        // An input that is not there yet is still one.
        {"gone.txt",
         {"--matches", "gone.txt", "left.pgm", "pair.fm", "right.pgm"},
         "the matches gone.txt"},
        {"m.txt",
         {"--matches", "m.txt", "left.pgm", "pair.fm", "right.pgm"},
         "the matches m.txt",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.residuals) + (c.windowed ? ", windowed" : ""));
        std::vector<std::string> args = {"--residuals", c.residuals};
        // The check has to hold with windows too. That row runs with the offscreen driver and must
        // still end by itself with status 2 instead of opening the viewer.
        if (!c.windowed) args.insert(args.begin(), "--no-window");
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child(dir.path(), args, c.windowed ? ChildOptions{} : no_display);
        EXPECT_EQ(child.finish(), 2);
        EXPECT_EQ(child.output(), std::string("zembrok: --residuals ") + c.residuals + " is " +
                                      c.is + "; zembrok writes over none of its inputs\n");
        for (size_t k = 0; k < files.size(); ++k)
            EXPECT_EQ(test_support::read_file(dir.file(files[k])), before[k]) << files[k];
        // The input that did not exist must not have been created as an empty output either.
        EXPECT_FALSE(std::filesystem::exists(dir.file("gone.txt")));
    }
}

// The statuses scripts can rely on: 0 measured and within the limit, if there is one; 1 a start-up
// that failed; 2 a wrong command line; 3 an RMS above the limit; 4 nothing to measure, whether the
// matches, the matrix or the fitting mask is missing.
TEST_F(WithoutWindows, ExitStatusesTellWhatHappened) {
    const std::string both = points_on_lines(0.25);  // RMS 0.40 px over 4 matches
    write_file(dir.file("p1.csv"), both.substr(0, both.find('|')));
    write_file(dir.file("p2.csv"), both.substr(both.find('|') + 1));
    // Three values for four matches. A mask of the wrong length makes all matches unusable instead
    // of being applied as far as it goes.
    write_file(dir.file("short_mask.txt"), "1\n0\n1\n");
    // Image 1 is 160 x 100, so both first points, (500, 500) and (-20, 10), lie outside it
    // although their partners in image 2 are inside.
    write_file(dir.file("outside.txt"), "500 500 10 10\n-20 10 10 10\n");
    const std::vector<std::string> points = {"--matches", "p1.csv", "--matches", "p2.csv"};
    const struct {
        const char* what;
        std::vector<std::string> args;  // before the names
        std::vector<std::string> names;
        int status;
        const char* last;  // the last line, or nullptr
    } cases[] = {
        {"within",
         {"--max-rms", "0.5"},
         {},
         0,
         "zembrok: RMS 0.40 px under the matrix in use is within --max-rms 0.5\n"},
        {"above",
         {"--max-rms", "0.3"},
         {},
         3,
         "zembrok: RMS 0.40 px under the matrix in use is above --max-rms 0.3\n"},
        {"measured, no limit", {}, {}, 0, nullptr},
        {"no matches asked for", {"--no-matches"}, {}, 0, "u2,v2=70,45\n"},
        {"no matches file",
         {"--matches", "gone.txt", "--max-rms", "1"},
         {},
         4,
         "zembrok: nothing to measure: no usable match, so there is no RMS to hold to --max-rms "
         "1\n"},
        {"no matches file, no limit",
         {"--matches", "gone.txt"},
         {},
         4,
         "zembrok: nothing to measure: no usable match\n"},
        {"no matrix",
         {"--max-rms", "1"},
         {"left.pgm", "gone.fm", "right.pgm"},
         4,
         "zembrok: nothing to measure: no matrix was read from gone.fm, so there is no RMS to "
         "hold to --max-rms 1\n"},
        {"no matrix, no matches",
         {"--no-matches"},
         {"left.pgm", "gone.fm", "right.pgm"},
         4,
         "zembrok: nothing to measure: no matrix was read from gone.fm\n"},
        {"a mask of another length",
         {"--mask", "short_mask.txt", "--max-rms", "1"},
         {},
         4,
         "Error: reading the mask from short_mask.txt: it holds 3 values for the 4 matches of "
         "p1.csv and p2.csv\n"
         "zembrok: nothing to measure: no usable match, so there is no RMS to hold to --max-rms "
         "1\n"},
        {"no match inside the images",
         {"--matches", "outside.txt", "--max-rms", "1"},
         {},
         4,
         "matches: outside.txt holds no match inside both images\n"
         "zembrok: nothing to measure: no usable match, so there is no RMS to hold to --max-rms "
         "1\n"},
        {"no image", {"--max-rms", "1"}, {"gone.pgm", "pair.fm", "right.pgm"}, 1, nullptr},
        {"a usage error",
         {"--max-rms", "one"},
         {},
         2,
         "zembrok: --max-rms takes a number of pixels, not \"one\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--no-window"};
        // A case with its own --matches must not get the standard points as well, since two
        // --matches are read as one point file per image.
        const bool own_matches =
            std::find(c.args.begin(), c.args.end(), "--matches") != c.args.end();
        // In this table --no-matches is a mark for the test: it keeps the standard points away and
        // is then left out of the arguments, so the program itself does not see it.
        const bool no_matches =
            std::find(c.args.begin(), c.args.end(), "--no-matches") != c.args.end();
        if (!own_matches && !no_matches) args.insert(args.end(), points.begin(), points.end());
        for (const std::string& a : c.args)
            if (a != "--no-matches") args.push_back(a);
        const std::vector<std::string> names =
            c.names.empty() ? std::vector<std::string>{"left.pgm", "pair.fm", "right.pgm"}
                            : c.names;
        args.insert(args.end(), names.begin(), names.end());
        Child child(dir.path(), args, no_display);
        EXPECT_EQ(child.finish(), c.status) << child.output();
        if (c.last == nullptr) continue;
        const std::string& out = child.output();
        const std::string last = c.last;
        // The subtraction below would wrap round for an output shorter than the text, and substr
        // would throw; the assertion ends the test with the output shown instead.
        ASSERT_GE(out.size(), last.size()) << out;
        EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    }
}

// The header alone settles three things here: the order of the columns, which column is the index
// and which one is the mask. No option is given for any of them.
TEST_F(WithoutWindows, AHeaderOrdersTheColumnsAndTheIndexNumbersTheResiduals) {
    // pandas after a filter: its index keeps the rows' first numbers; image 2's points first,
    // and a mask column.
    write_file(dir.file("m.csv"),
               ",x2,y2,x1,y1,inlier\n31,20,10,10,10,1\n32,50,41,30,40,0\n71,51,44,31,43,True\n");
    Child child(dir.path(),
                {"--no-window", "--matches", "m.csv", "--residuals", "r.csv", "left.pgm", "pair.fm",
                 "right.pgm"},
                no_display);
    EXPECT_EQ(child.finish(), 0) << child.output();
    EXPECT_NE(child.output().find("matches: 3 read from m.csv (CSV with a header line (x2 y2 x1 "
                                  "y1 inlier) and an index column), columns in the order "
                                  "x2y2x1y1\nmatches: the column inlier of m.csv keeps 2 of 3\n"),
              std::string::npos)
        << child.output();
    const std::string csv = test_support::read_file(dir.file("r.csv"));
    // Compared up to its line end: matches from a file get none of the point columns that the
    // residuals of a model's pair have at the end.
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
              "index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson\n");
    // The row 31,20,10,10,10 holds x2 y2 x1 y1, so written as x1 y1 x2 y2 it becomes 10,10,20,10.
    // The first number stays the index from the file and is not counted anew from 0.
    EXPECT_NE(csv.find("\n31,10,10,20,10,"), std::string::npos) << csv;
    // The mask value True keeps a row just as 1 does; row 32 with 0 is left out.
    EXPECT_NE(csv.find("\n71,31,43,51,44,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("\n32,"), std::string::npos) << csv;
}

// OpenCV's R and T take a point from camera 1 to camera 2; the file here holds the opposite. The
// matches are made from the true geometry, so the matrix as read does not fit them, while with
// --invert-pose it has to fit within 0.5 px.
TEST_F(WithoutWindows, AnInvertedPoseIsNamedAndInvertPoseFixesIt) {
    // Cameras whose R and T are written the other way round (camera 2 to camera 1).
    const char* stereo =
        "%YAML:1.0\n---\n"
        "K1: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
        "   data: [ 150., 0., 80., 0., 150., 50., 0., 0., 1. ]\n"
        "K2: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
        "   data: [ 120., 0., 70., 0., 125., 45., 0., 0., 1. ]\n"
        "R: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [ 0.02, -0.1, 0.04 ]\n"
        "T: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [ -0.4, 0.05, 0.1 ]\n";
    write_file(dir.file("stereo.yml"), stereo);
    // K1, K2 and R repeat the numbers of the YAML text above; a change in one place needs the same
    // change in the other. The file gives the rotation as a vector of three numbers, hence the
    // conversion.
    const Matrix3 K1{{{150, 0, 80}, {0, 150, 50}, {0, 0, 1}}};
    const Matrix3 K2{{{120, 0, 70}, {0, 125, 45}, {0, 0, 1}}};
    const Matrix3 R = rotation_from_vector(Vector3{0.02, -0.1, 0.04});
    std::string text;
    for (int k = 0; k < 40; ++k) {
        // Points in front of camera 2. x and y move along a straight line with k, so the depth is
        // varied from 4.0 to 4.6 to keep the points from all lying on one line in space.
        const Vector3 X2{-1.0 + 0.05 * k, 0.6 - 0.03 * k, 4.0 + 0.1 * (k % 7)};
        const Vector3 r = multiply(R, X2);
        // X1 = R X2 + T with the T of the file, (-0.4, 0.05, 0.1): the file's pose applied from
        // camera 2 to camera 1.
        const Vector3 p1 = multiply(K1, Vector3{r[0] - 0.4, r[1] + 0.05, r[2] + 0.1});
        const Vector3 p2 = multiply(K2, X2);
        char line[160];
        // Division by the third coordinate gives pixels. Six decimals keep the rounding far below
        // the limit of 0.5 px.
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n", p1[0] / p1[2], p1[1] / p1[2],
                      p2[0] / p2[2], p2[1] / p2[2]);
        text += line;
    }
    write_file(dir.file("m.txt"), text);
    Child as_read(dir.path(),
                  {"--no-window", "--max-rms", "0.5", "--matches", "m.txt", "left.pgm",
                   "stereo.yml", "right.pgm"},
                  no_display);
    // The inverted pose does not stop the run. It ends with status 3 because the RMS is above the
    // limit, and the hint naming --invert-pose comes as an extra line.
    EXPECT_EQ(as_read.finish(), 3) << as_read.output();
    EXPECT_NE(as_read.output().find("px): the pose looks inverted (camera 2 to camera 1): "
                                    "--invert-pose\n"),
              std::string::npos)
        << as_read.output();
    Child inverted(dir.path(),
                   {"--no-window", "--invert-pose", "--max-rms", "0.5", "--matches", "m.txt",
                    "left.pgm", "stereo.yml", "right.pgm"},
                   no_display);
    EXPECT_EQ(inverted.finish(), 0) << inverted.output();
    // Solving X1 = R X2 + T for X2 gives R^T X1 - R^T T, which is the pose this line names.
    EXPECT_NE(inverted.output().find("matrix: the pose read the other way round (camera 2 to "
                                     "camera 1): F from R^T and -R^T T\n"),
              std::string::npos)
        << inverted.output();
    EXPECT_EQ(inverted.output().find("WARNING"), std::string::npos) << inverted.output();
}

TEST_F(WithoutWindows, LensesAreNamedOnceTheImageSizesAreKnown) {
    // F with K and four distortion coefficients per camera, which only --lens tells apart.
    const std::string stereo =
        "%YAML:1.0\n---\n"
        "F: [ 0, 0, 0, 0, 0, -1, 0, 1, 0 ]\n"
        "K1: [ 150, 0, 80, 0, 150, 50, 0, 0, 1 ]\nD1: [ -0.2, 0.05, 0.001, 0.002 ]\n"
        "K2: [ 120, 0, 70, 0, 125, 45, 0, 0, 1 ]\nD2: [ 0.1, 0, 0, 0 ]\n";
    // This F maps (x, y) to the horizontal line at the same height, which is enough here: the test
    // looks at how the lenses are named, not at residuals.
    write_file(dir.file("lens.yml"), stereo);
    // Four coefficients fit both models. Without an option the first model is taken, and --lens is
    // accepted both as two words and with an equals sign.
    const struct {
        std::vector<std::string> options;
        const char* model;
    } cases[] = {
        {{}, "OpenCV k1 k2 p1 p2"},
        {{"--lens", "opencv"}, "OpenCV k1 k2 p1 p2"},
        {{"--lens=fisheye"}, "OpenCV fisheye k1 k2 k3 k4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<std::string> args = {"--no-window", "left.pgm", "lens.yml", "right.pgm"};
        args.insert(args.begin(), c.options.begin(), c.options.end());
        Child child(dir.path(), args, no_display);
        EXPECT_EQ(child.finish(), 0) << child.output();
        const std::string& out = child.output();
        const size_t trace = out.find("u2,v2=");
        // The leading line break ties the text to the start of a line. The shift of the corners
        // can be worked out only with the image sizes, so both lens lines must come after the
        // trace, and image 1 before image 2.
        const size_t one = out.find(std::string("\nlens: image 1 ") + c.model +
                                    " applied; it moves the corners by up to ");
        const size_t two = out.find(std::string("\nlens: image 2 ") + c.model + " applied; ");
        EXPECT_NE(trace, std::string::npos) << out;
        EXPECT_NE(one, std::string::npos) << out;
        EXPECT_NE(two, std::string::npos) << out;
        EXPECT_LT(trace, one) << out;
        EXPECT_LT(one, two) << out;
        EXPECT_EQ(out.find("note:"), std::string::npos) << out;
    }
    // A wrong model name is refused while the options are read, with status 2 and no other output,
    // even though this run does not ask for --no-window.
    Child wrong(dir.path(), {"--lens", "kannala", "left.pgm", "lens.yml", "right.pgm"}, no_display);
    EXPECT_EQ(wrong.finish(), 2);
    EXPECT_EQ(wrong.output(), "zembrok: --lens takes opencv or fisheye, not \"kannala\"\n");
    // A plain F says nothing of lenses.
    Child plain(dir.path(), {"--no-window", "left.pgm", "pair.fm", "right.pgm"}, no_display);
    EXPECT_EQ(plain.finish(), 0);
    EXPECT_EQ(plain.output().find("lens"), std::string::npos) << plain.output();
}

TEST_F(WithoutWindows, ACameraFarFromItsImageIsUsedAndNamed) {
    // K2's principal point lies 1e7 px out: a regular camera, if no plausible one.
    write_file(dir.file("far.yml"),
               "%YAML:1.0\n---\n"
               "K1: [ 150, 0, 80, 0, 150, 50, 0, 0, 1 ]\n"
               "K2: [ 120, 0, 1e7, 0, 120, -1e7, 0, 0, 1 ]\n"
               "R: [ 1, 0, 0, 0, 1, 0, 0, 0, 1 ]\nT: [ -0.1, 0, 0.01 ]\n");
    // The principal point (1e7, -1e7) is sqrt(2) * 1e7 = 1.41e7 px from the centre, against a
    // diagonal of sqrt(141^2 + 91^2) = 168 px. K1 has its point at (80, 50), the exact centre of
    // the 160 x 100 image, and must not be named.
    Child child(dir.path(), {"--no-window", "left.pgm", "far.yml", "right.pgm"}, no_display);
    EXPECT_EQ(child.finish(), 0) << child.output();
    const std::string& out = child.output();
    EXPECT_NE(out.find("matrix: F from far.yml (OpenCV YAML: K1, K2, R, T)\n"), std::string::npos)
        << out;
    const size_t warning = out.find(
        "\nwarning: far.yml: K2 has its principal point (1e+07, -1e+07) 1.41e+07 px from the "
        "centre of image 2, farther than its diagonal (168 px): real cameras have it near the "
        "centre\n");
    EXPECT_NE(warning, std::string::npos) << out;
    EXPECT_GT(warning, out.find("u2,v2=")) << "said once the image sizes are known";
    EXPECT_EQ(out.find("K1 has"), std::string::npos) << out;
}

// The names a, b, c, m and k.txt do not exist, yet no message speaks of them: the options are
// checked before any file is opened. An empty word is refused instead of being taken for a file
// without a name.
TEST_F(WithoutWindows, EmptyAndMisplacedMatchesOptionsAreOptionErrors) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--matches", "", "a", "b", "c"},
         "zembrok: --matches needs a file name, not an empty word\n"},
        {{"--matches=", "a", "b", "c"},
         "zembrok: --matches needs a file name, not an empty word\n"},
        {{"--matches", "m", "--mask", "", "a", "b", "c"},
         "zembrok: --mask needs a file name, not an empty word\n"},
        {{"--mask", "k.txt", "a", "b", "c"},
         "zembrok: --mask needs --matches (zembrok --help lists the options)\n"},
        {{"--matches", "m", "--max-rms", "1", "a", "b", "c"},
         "zembrok: --max-rms needs --no-window (zembrok --help lists the options)\n"},
        {{"--matches-order", "xyxy", "a", "b", "c"},
         "zembrok: --matches-order takes the file's columns in order, each of x1 y1 x2 y2 once "
         "(x1y1x2y2, x2y2x1y1, y1x1y2x2, y2x2y1x1, ...), not \"xyxy\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Child child(dir.path(), c.args, no_display);
        EXPECT_EQ(child.finish(), 2);
        EXPECT_EQ(child.output(), c.message);
    }
    // No names and no window: no help picture either.
    Child none(dir.path(), {"--no-window"}, no_display);
    // Status 1 and not 2: the command line itself is correct, but neither it nor a zembrok.cfg
    // names a pair, and without windows there is no help screen to fall back on.
    EXPECT_EQ(none.finish(), 1);
    EXPECT_EQ(none.output(),
              "zembrok: no image1 matrix image2 on the command line or in zembrok.cfg (with "
              "--no-window no help picture is shown)\n");
}

// Endless and oversized inputs: each ends with its message, quickly, in bounded memory.
class Limits : public ::testing::Test {
  protected:
    void SetUp() override { write_inputs(dir); }

    // True when the binary starts under a small address-space limit (a sanitizer build
    // reserves far more than any limit, so it cannot be checked that way).
    static bool runs_under_a_limit() {
        // Runs --version in an empty directory, the least the program can do. If even that does
        // not end with status 0, the limit itself is the obstacle, and the limited runs are left
        // out.
        TempDir empty;
        Child probe(empty.path(), {"--version"}, ChildOptions{{}, kLimit});
        return probe.finish() == 0;
    }
    // 400 MiB, far less than the pixels of huge.pgm would take, about 1 GiB for 32767 x 32767.
    static constexpr rlim_t kLimit = rlim_t{400} << 20;
    TempDir dir;
};

// An unreadable matrix still lets the viewer open, while an unreadable image ends the run with
// status 1. The inputs lie just beyond the bounds the messages name: a line of 2 MiB against 1
// MiB, a file of 17 MiB against 16 MiB.
TEST_F(Limits, EndlessAndOversizedInputsEndWithTheirMessage) {
    write_file(dir.file("endless-header.pgm"), "P5\n" + std::string(2 << 20, '0'));
    // Two bytes follow a header that promises about a billion pixels. The refusal has to come from
    // the header alone, before memory for the picture is asked for.
    write_file(dir.file("huge.pgm"), "P5\n32767 32767\n255\nxx");
    write_file(dir.file("long-line.fm"), std::string(2 << 20, '1'));
    std::string junk;
    while (junk.size() <= (17u << 20)) junk += "junk words, no numbers here\n";
    write_file(dir.file("big.txt"), junk);
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;  // -1: the viewer opens
        const char* message;
    } cases[] = {
        {"/dev/zero as the matrix", {"left.pgm", "/dev/zero", "right.pgm"}, -1, "16 MiB"},
        {"a 2 MiB line as the matrix", {"left.pgm", "long-line.fm", "right.pgm"}, -1, "1 MiB"},
        {"a 17 MiB matrix file", {"left.pgm", "big.txt", "right.pgm"}, -1, "16 MiB"},
        {"/dev/zero after the magic",
         {"endless-header.pgm", "pair.fm", "right.pgm"},
         1,
         "endless-header.pgm Bad PGM header"},
        {"a header promising 32767 x 32767",
         {"huge.pgm", "pair.fm", "right.pgm"},
         1,
         "huge.pgm Image too large"},
    };
    const bool limited = runs_under_a_limit();
    for (const auto& c : cases) {
        // Each case runs without the limit and, where the binary can start under it, with it. The
        // second run shows that the message is reached without first taking the memory the input
        // seems to need.
        for (const bool under_limit : {false, true}) {
            if (under_limit && !limited) continue;
            SCOPED_TRACE(std::string(c.what) + (under_limit ? " under ulimit -v" : ""));
            Child child(dir.path(), c.args, ChildOptions{{}, under_limit ? kLimit : RLIM_INFINITY});
            if (c.status == -1) {
                ASSERT_TRUE(child.read_until("u2,v2=70,45\n", 30)) << child.output();
            } else {
                EXPECT_EQ(child.finish(30), c.status);
            }
            EXPECT_NE(child.output().find(c.message), std::string::npos) << child.output();
        }
    }
}

TEST_F(Limits, AnEndlessConfigurationIsRefused) {
    // /dev/zero gives bytes without end and without a line break, so a reader that waits for the
    // end of a line would not stop. After 1 MiB the file is given up, and the run goes on as if
    // there were no names, to the help screen.
    ASSERT_EQ(symlink("/dev/zero", dir.file("zembrok.cfg").c_str()), 0);
    Child child(dir.path(), {});
    ASSERT_TRUE(child.read_until(kHelpLines, 30)) << child.output();
    EXPECT_EQ(child.output(),
              "zembrok: zembrok.cfg not read: a line is longer than 1 MiB\n" + kHelpLines);
}

// A pipe has no size to check in advance, so the bound has to work while reading. The matrix is
// then reported as unreadable and the viewer opens without it.
TEST_F(Limits, AFifoThatNeverEndsAsTheMatrixEndsItsReading) {
    ASSERT_EQ(mkfifo(dir.file("stream.fm").c_str(), 0600), 0);
    const pid_t writer =
        test_support::feed_fifo(dir.file("stream.fm"), "", std::string(65536, '7'));
    {
        // The inner block ends the reading program before the writer is cleaned up. The checks in
        // it are EXPECT and not ASSERT, because an early return would leave the writer running.
        Child child(dir.path(), {"left.pgm", "stream.fm", "right.pgm"});
        EXPECT_TRUE(child.read_until("u2,v2=70,45\n", 30)) << child.output();
        EXPECT_NE(child.output().find("Error: Reading fundamental matrix line 1"),
                  std::string::npos)
            << child.output();
    }
    // The reader has gone, and with it the writer.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// A whole model: 8 images of 640 x 480 named img<i>.pgm on a ring, 400 points seen by 4
// neighbours each (pairs at distance 1, 2, 3 share 150, 100, 50 points), every 5th point
// moved by (0.1 i) px in its first image so that the pairs differ in their residuals.
synthetic::Model report_model() {
    synthetic::Model m = synthetic::ring(8, 400, 4, 11);
    // The scene names its images with png; only the last three letters are replaced, since the
    // tests write the pictures as PGM.
    for (synthetic::Image& im : m.images) im.name.replace(im.name.size() - 3, 3, "pgm");
    for (size_t p = 0; p < m.points.size(); p += 5) {
        const auto [image_id, k] = m.points[p].track[0];
        // Ids start at 1 and images lie in the order of their ids, hence image_id - 1. xy holds x
        // and y in turn, so 2 * k is the x of the image's point k; y is left as it is.
        m.images[image_id - 1].xy[2 * k] += 0.1 * image_id;
    }
    return m;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // Splits at line breaks without keeping them. Text after the last break is dropped, so an
    // unfinished last line does not count and a test that expects a number of lines notices it.
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

double field_after(const std::string& line, const std::string& label) {
    // Reads the number right after the first place of the label and stops where the number ends:
    // ": " in "pair img0.pgm & img1.pgm: 150 shared points" gives 150. A missing label gives -1.
    const size_t at = line.find(label);
    return at == std::string::npos ? -1.0 : std::strtod(line.c_str() + at + label.size(), nullptr);
}

// Eight images on a ring give 8 pairs at each of the distances 1, 2 and 3, so 24 rows and one
// summary line. Images at distance 4 share nothing, since a track covers 4 neighbours.
TEST(Program, ReportsEveryPairOfAModelOnceWorstFirstWithoutADisplay) {
    TempDir dir;
    synthetic::write_binary(report_model(), dir.file("project/sparse/0"));
    // No display at all: the report must not need one.
    Child child(dir.path(), {"--report", "--model", "project"},
                ChildOptions{{{"SDL_VIDEODRIVER", "none-such"}, {"DISPLAY", ""}}});
    ASSERT_EQ(child.finish(), 0) << child.output();
    const std::vector<std::string> lines = lines_of(child.output());
    ASSERT_EQ(lines.size(), 25u) << child.output();
    std::set<std::string> pairs;
    // Larger than any RMS expected, so the first row passes. From then on no row may be larger
    // than the one before, which is the order worst first.
    double previous = 1e300;
    for (size_t k = 0; k < 24; ++k) {
        const std::string& line = lines[k];
        ASSERT_EQ(line.rfind("pair img", 0), 0u) << line;
        // The text before the colon names the two images. The set has 24 entries only if no pair
        // is reported twice.
        pairs.insert(line.substr(0, line.find(':')));
        const double rms = field_after(line, "model matches RMS ");
        EXPECT_LE(rms, previous) << line;
        previous = rms;
        const double shared = field_after(line, ": ");
        EXPECT_TRUE(shared == 150 || shared == 100 || shared == 50) << line;
        EXPECT_NE(line.find(" within 1 px"), std::string::npos) << line;
    }
    EXPECT_EQ(pairs.size(), 24u);
    EXPECT_EQ(lines[24].rfind("report: 24 pairs share at least 15 3D points among 8 images", 0), 0u)
        << lines[24];
}

// report_model() with two more images: twin.pgm 1e-5 beside img0.pgm seeing its points (with
// some noise), a pair with no baseline; lost.pgm seeing the points of img2.pgm, with a zero
// rotation quaternion, whose pairs have no epipolar geometry.
synthetic::Model odd_report_model() {
    synthetic::Model m = report_model();
    synthetic::Image twin = m.images[0], lost = m.images[2];
    twin.id = 9;
    twin.name = "twin.pgm";
    // So small a step between the centres leaves no baseline worth the name against the depth of
    // the points, which are the same 200 that img0.pgm sees.
    synthetic::look_at_origin(
        twin, {m.images[0].centre[0] + 1e-5, m.images[0].centre[1], m.images[0].centre[2]});
    lost.id = 10;
    lost.name = "lost.pgm";
    std::fill(std::begin(lost.q), std::end(lost.q), 0.0);
    // Both were copied with the points of their originals. These are cleared and built anew below,
    // so that points and tracks refer to each other under the new ids.
    for (synthetic::Image* im : {&twin, &lost}) {
        im->xy.clear();
        im->point_ids.clear();
    }
    for (synthetic::Point& p : m.points) {
        // The length is taken before the loop because the loop adds entries to the same track. The
        // id is copied for the same reason: a reference into the track could dangle once it grows.
        const size_t seen = p.track.size();
        for (size_t e = 0; e < seen; ++e) {
            const uint32_t image_id = p.track[e].first;
            synthetic::Image* copy = image_id == 1 ? &twin : image_id == 3 ? &lost : nullptr;
            if (copy == nullptr) continue;
            const auto xy = synthetic::project(m.cameras[0], *copy, p.xyz);
            // 0, 0.3 or 0.6 px by the point's id, for twin.pgm alone, so its matches do not simply
            // repeat those of img0.pgm.
            const double noise = image_id == 1 ? 0.3 * static_cast<double>(p.id % 3) : 0.0;
            // The track entry holds the place the point is about to get in the image's list, so
            // this has to come before the push_back below.
            p.track.emplace_back(copy->id, static_cast<uint32_t>(copy->point_ids.size()));
            copy->xy.insert(copy->xy.end(), {xy[0] + noise, xy[1]});
            copy->point_ids.push_back(static_cast<int64_t>(p.id));
        }
    }
    // Added at the end and in this order, so id 9 is at index 8 and id 10 at index 9, as the
    // lookups by id - 1 need.
    m.images.push_back(twin);
    m.images.push_back(lost);
    return m;
}

// A report split into shards and put together with standard tools has to equal the report of one
// run byte for byte, including the rows whose RMS is inf and the one without a baseline.
TEST(Program, ReportShardsMergedByTheReadmeRecipeGiveTheWholeCsvReport) {
    TempDir dir;
    synthetic::write_text(odd_report_model(), dir.file("model"));
    synthetic::write_binary(odd_report_model(), dir.file("model"));  // both forms, read as .bin
    // Standard output into a file of its own, as the shell would put it; standard error apart.
    const auto run = [&](std::vector<std::string> extra, const std::string& name) {
        // The options every run shares. Standard error goes to a file of its own because notes and
        // warnings mixed into the rows would spoil the CSV. The names matter as well: the recipe
        // collects report-*.csv, which fits the shards but neither whole.csv nor its own result.
        std::vector<std::string> args = {"--report", "--model=model", "--report-format", "csv"};
        args.insert(args.end(), extra.begin(), extra.end());
        Child child(dir.path(), args, ChildOptions{{}, RLIM_INFINITY, dir.file(name + ".err")});
        EXPECT_EQ(child.finish(), 0) << child.output();
        write_file(dir.file(name + ".csv"), child.output());
        return lines_of(child.output());
    };
    const std::string header =
        "index,rms_px,median_px,largest_px,within_1px,shared_points,baseline,median_angle_deg,"
        "image1,image2,status,skipped";
    const std::vector<std::string> whole = run({}, "whole");
    ASSERT_GT(whole.size(), 25u);
    EXPECT_EQ(whole[0], header);
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::string> part =
            run({"--shard", std::to_string(k) + "/3"}, "report-" + std::to_string(k));
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part[0], header);
        // The index is the first field, where stoi stops at the comma. Shard k of 3 holds the rows
        // whose index leaves the remainder k, so the shards do not overlap, and the index stays
        // that of the whole report.
        for (size_t i = 1; i < part.size(); ++i) EXPECT_EQ(std::stoi(part[i]) % 3, k) << part[i];
    }
    // The merge of the README, word for word.
    const std::string merge = "cd '" + dir.path() +
                              "' && { head -n 1 report-0.csv; tail -q -n +2 report-*.csv |\n"
                              "    awk -F, '{ print ($(NF-1) == \"no baseline\") \",\" $0 }' |\n"
                              "    sort -t, -k1,1n -k3,3gr -k2,2n | cut -d, -f2-; } > report.csv";
    // awk puts a 1 in front of rows whose status is "no baseline" and a 0 in front of the others.
    // sort then orders by that flag, by the RMS from large to small and by the index for ties; g
    // is needed for the RMS because it understands inf. cut takes the flag off again, and head
    // supplies a single header line.
    ASSERT_EQ(std::system(merge.c_str()), 0);
    EXPECT_EQ(test_support::read_file(dir.file("report.csv")),
              test_support::read_file(dir.file("whole.csv")));
    // No epipolar geometry first (lost.pgm's pairs), then worst RMS first, no baseline last.
    const auto status = [](const std::string& row) {
        // The inner rfind finds the last comma and the outer one the comma before it, so the
        // result is the last two fields together, as in "measured,0".
        return row.substr(row.rfind(',', row.rfind(',') - 1) + 1);
    };
    size_t lost = 0, measured = 0;
    for (size_t i = 1; i < whole.size(); ++i) {
        const std::string s = status(whole[i]);
        if (i + 1 < whole.size()) {
            EXPECT_EQ(s.rfind("no baseline", 0), std::string::npos) << whole[i];
        } else {
            EXPECT_EQ(s, "no baseline,0") << whole[i];
            EXPECT_NE(whole[i].find(",img0.pgm,twin.pgm,"), std::string::npos) << whole[i];
        }
        if (whole[i].find("lost.pgm") != std::string::npos) {
            EXPECT_EQ(s, "no epipolar geometry,0") << whole[i];
            // The text has to begin at the first comma, right behind the index: the RMS is inf,
            // and median, largest and the share within 1 px are empty. The count of shared points
            // follows.
            EXPECT_EQ(whole[i].find(",inf,,,,"), whole[i].find(','));
            // A row of lost.pgm after a measured one would break the order, so none may have been
            // counted yet.
            EXPECT_EQ(measured, 0u) << whole[i];
            ++lost;
        } else if (s == "measured,0") {
            ++measured;
        }
    }
    EXPECT_EQ(lost, 8u);  // img0 to img5, img7, twin.pgm
    // The lone 1 is the pair of img0.pgm and twin.pgm. Together with the measured pairs and those
    // of lost.pgm it has to make up all rows below the header, so a row with another status would
    // be noticed.
    EXPECT_EQ(measured + lost + 1, whole.size() - 1);
    const std::string errors = test_support::read_file(dir.file("whole.err"));
    EXPECT_NE(errors.find("note: model holds cameras, images and points3D both as .bin and as "
                          ".txt: the .bin files are read, the .txt ones are ignored\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("WARNING: image lost.pgm has a rotation quaternion that is zero or not "
                          "finite: its pairs have no epipolar geometry\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("; 8 without epipolar geometry, 1 with no baseline (below 0.0001 of the "
                          "median depth), "),
              std::string::npos)
        << errors;
}

TEST(Program, TextReportRowsSayWhatTheirPairLacks) {
    TempDir dir;
    synthetic::write_text(odd_report_model(), dir.file("odd"));
    // The same scene with the rotations of all images zeroed: pairs still share points, but none
    // has a geometry to measure.
    synthetic::Model unposed = report_model();
    for (synthetic::Image& im : unposed.images) std::fill(std::begin(im.q), std::end(im.q), 0.0);
    synthetic::write_text(unposed, dir.file("unposed"));
    {
        Child child(dir.path(), {"--report", "--model", "odd"});
        ASSERT_EQ(child.finish(), 0);
        const std::vector<std::string> lines = lines_of(child.output());
        ASSERT_GE(lines.size(), 3u);
        // The pair without baseline last, flagged, and counted.
        const std::string& last = lines[lines.size() - 2];
        EXPECT_EQ(last.rfind("pair img0.pgm & twin.pgm: 200 shared points, baseline 1e-05", 0), 0u)
            << last;
        EXPECT_NE(last.find("; no baseline: "), std::string::npos) << last;
        // Stops before the last two lines, the pair without a baseline and the summary, which both
        // contain the words.
        for (size_t k = 0; k + 2 < lines.size(); ++k)
            EXPECT_EQ(lines[k].find("no baseline"), std::string::npos) << lines[k];
        EXPECT_NE(lines[0].find("no epipolar geometry"), std::string::npos) << lines[0];
        EXPECT_NE(lines.back().find(", 1 with no baseline (below 0.0001 of the median depth)"),
                  std::string::npos)
            << lines.back();
    }
    // Nothing measured: said so, not "RMS 0.00 px over 0 matches".
    Child child(dir.path(), {"--report", "--model", "unposed"});
    ASSERT_EQ(child.finish(), 0);
    const std::vector<std::string> lines = lines_of(child.output());
    // Rows are not dropped for lacking a geometry: all 24 pairs and the summary are there. None
    // can be ranked by an RMS, and the first row is the pair img0.pgm and img1.pgm.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_NE(lines[0].find(": 150 shared points, no epipolar geometry: image img0.pgm has a "
                            "rotation quaternion that is zero or not finite"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[24].find("; 24 without epipolar geometry, 0 with no baseline"),
              std::string::npos)
        << lines[24];
    EXPECT_NE(lines[24].find(" deg; no matches; worst img0.pgm & img1.pgm: "), std::string::npos)
        << lines[24];
}

// Standard output stays empty on an error, so a report sent to a file holds either rows or
// nothing. Wrong options end with status 2, a model that cannot be found with status 1.
TEST(Program, AReportSaysWhatIsWrongOnStandardErrorAlone) {
    TempDir dir;
    synthetic::write_text(report_model(), dir.file("model"));
    // A shard K/N needs two numbers with K below N: 3/3 is one too far, since shards count from 0,
    // and 0/0 has no shard at all. 4294967296 is 2^32, which does not fit into 32 bits and must be
    // refused instead of wrapping to 0.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--report", "--model", "model", "--shard", "3/3"}, 2, "--shard takes K/N"},
        {{"--report", "--model", "model", "--shard", "1"}, 2, "--shard takes K/N"},
        {{"--report", "--model", "model", "--shard", "a/b"}, 2, "--shard takes K/N"},
        {{"--report", "--model", "model", "--shard", "0/0"}, 2, "--shard takes K/N"},
        {{"--report", "--model", "model", "--shard", "1/4294967296"}, 2, "--shard takes K/N"},
        {{"--report", "--model", "model", "img0.pgm"},
         2,
         "zembrok: --report takes no image names (it reports every pair of the model), not "
         "\"img0.pgm\""},
        {{"--report", "--model", "nothere", "--report-format", "csv", "--shard", "0/16"},
         1,
         "zembrok: nothere is no folder (it does not exist)"},
        {{"--report", "--model", "."}, 1, "holds no COLMAP model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Child child(dir.path(), c.args, ChildOptions{{}, RLIM_INFINITY, dir.file("err.txt")});
        EXPECT_EQ(child.finish(), c.status);
        EXPECT_EQ(child.output(), "");
        EXPECT_NE(test_support::read_file(dir.file("err.txt")).find(c.message), std::string::npos)
            << test_support::read_file(dir.file("err.txt"));
    }
    // The model options of a report, without one: usage errors.
    for (const char* option : {"--shard", "--report-format"}) {
        Child child(dir.path(), {"--no-window", "--model", "model", option,
                                 std::string(option) == "--shard" ? "0/2" : "csv"});
        EXPECT_EQ(child.finish(), 2);
        // This message is looked for in standard output. Only runs with --report keep their
        // messages on standard error; without it they come on the same stream as the other lines.
        EXPECT_NE(child.output().find(std::string(option) + " needs --report"), std::string::npos)
            << child.output();
    }
}

// --model is given here as a project folder, its sparse folder, a model folder and a file inside
// one. All have to lead to the same model, with the pictures from images/ in the project unless
// --images names another folder.
TEST(Program, AModelOpensItsStartPairWithTheImagesOfItsProject) {
    TempDir dir;
    const synthetic::Model m = report_model();
    for (const synthetic::Image& im : m.images) {
        write_pgm(dir.file("project/images/" + im.name), 640, 480, pattern_pixels(640, 480));
        write_pgm(dir.file("elsewhere/" + im.name), 640, 480, pattern_pixels(640, 480));
    }
    synthetic::write_binary(m, dir.file("project/sparse/0"));
    // The same model with no images/ folder near it, for the case with --images and for the last
    // run, which has to do without pictures.
    synthetic::write_binary(m, dir.file("bare/0"));
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> expected;  // texts in this order
        const char* matches;                // the model's matches summary after them
    } cases[] = {
        {"the project's images",
         {"--model", "project"},
         {"holds one model", "model: project/sparse/0, 1 cameras, 8 images, 400 3D points",
          "camera 1: PINHOLE, 640 x 480", "pair img0.pgm & img1.pgm: 150 shared points",
          "matrix: F from project/sparse/0 (COLMAP binary model: images img0.pgm and img1.pgm",
          "u2,v2=320,240"},
         "matches: 150 under F (in use): median 0.00 px, RMS 0.00 px"},
        {"named images, --images",
         {"--model", "bare/0/images.bin", "--images", "elsewhere", "img3.pgm", "img5.pgm"},
         {"pair img3.pgm & img5.pgm: 100 shared points", "u2,v2=320,240"},
         "matches: 100 under F (in use)"},
        {"one name: its best partner",
         {"--model", "project/sparse", "img4.pgm"},
         {"pair img4.pgm & img3.pgm: 150 shared points", "u2,v2=320,240"},
         "matches: 150 under F (in use)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child child(dir.path(), c.args);
        ASSERT_TRUE(child.read_until("u2,v2=")) << child.output();
        size_t at = 0;
        // Each search starts where the text before was found, so the list checks the order as well
        // as the presence.
        for (const std::string& text : c.expected) {
            const size_t found = child.output().find(text, at);
            ASSERT_NE(found, std::string::npos) << text << "\n" << child.output();
            at = found;
        }
        // The summary of the matches comes after the trace at which the reading above stopped, so
        // the output has to be read further.
        EXPECT_TRUE(child.read_until(c.matches)) << child.output();
        EXPECT_EQ(child.output().find("WARNING"), std::string::npos) << child.output();
    }
    // Without images next to it, the names are looked up here, with a note.
    Child child(dir.path(), {"--model", "bare/0"});
    // Only the pictures are missing here. The model is read and its start pair chosen, and the run
    // then ends with status 1 because the names are not found in the working directory.
    EXPECT_EQ(child.finish(), 1);
    EXPECT_NE(child.output().find("note: no images/ folder"), std::string::npos) << child.output();
    EXPECT_NE(child.output().find("Couldn't load <img0.pgm>"), std::string::npos) << child.output();
}

// When the program picks the pair itself, it may go on to the next partner whose picture exists,
// and says so. A pair named by the user is not changed: the run reports the missing picture and
// ends with status 1.
TEST(Program, AModelsPicturesAreFoundOrWhereTheyWereSoughtIsSaid) {
    TempDir dir;
    const synthetic::Model m = report_model();
    synthetic::Model nested = m;
    // The model knows the pictures as left/img0.pgm while the files lie directly in flat/images,
    // so they are found only if the folder in the name is dropped.
    for (synthetic::Image& im : nested.images) im.name = "left/" + im.name;
    for (const synthetic::Image& im : m.images) {
        // img1.pgm is left out on purpose. It is the best partner of img0.pgm; img7.pgm shares 150
        // points too and comes next because its id is higher.
        if (im.name != "img1.pgm")
            write_pgm(dir.file("project/images/" + im.name), 640, 480, pattern_pixels(640, 480));
        write_pgm(dir.file("flat/images/" + im.name), 640, 480, pattern_pixels(640, 480));
    }
    synthetic::write_binary(m, dir.file("project/sparse/0"));
    synthetic::write_binary(nested, dir.file("flat/sparse/0"));
    synthetic::write_text(nested, dir.file("flat/sparse/0"));  // both forms
    const std::string missing =
        "zembrok: no picture of img1.pgm in project/images (looked for project/images/img1.pgm): "
        "--images DIR names the folder of the model's images\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;                         // -1: the windows open
        std::vector<std::string> expected;  // texts in this order
    } cases[] = {
        {"the start pair's partner is missing",
         {"--model", "project"},
         -1,
         {missing,
          "note: image 2 is img7.pgm instead, the next partner of img0.pgm whose picture is "
          "there\n",
          "pair img0.pgm & img7.pgm: 150 shared points", "u2,v2=320,240"}},
        {"a named picture is missing",
         {"--model", "project", "img0.pgm", "img1.pgm"},
         1,
         {missing, "Couldn't load <img1.pgm>"}},
        {"--images names no folder",
         {"--model", "project", "--images", "nothere"},
         1,
         {"zembrok: --images nothere is no folder (it does not exist)\n"}},
        {"the pictures in a flat folder, both forms of the model",
         {"--model", "flat"},
         -1,
         {"pair left/img0.pgm & left/img1.pgm: 150 shared points",
          "note: flat/sparse/0 holds cameras, images and points3D both as .bin and as .txt: the "
          ".bin files are read, the .txt ones are ignored\n",
          "u2,v2=320,240"}},
        {"names typed as paths to the pictures",
         {"--model", "project", "project/images/img3.pgm", "./project/images/img5.pgm"},
         -1,
         {"pair img3.pgm & img5.pgm: 100 shared points", "u2,v2=320,240"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Child child(dir.path(), c.args);
        // Runs that open windows are read up to the trace and ended by the Child's destructor; the
        // others have to end by themselves with the status given.
        if (c.status < 0) {
            ASSERT_TRUE(child.read_until("u2,v2=")) << child.output();
        } else {
            EXPECT_EQ(child.finish(), c.status);
        }
        size_t at = 0;
        for (const std::string& text : c.expected) {
            const size_t found = child.output().find(text, at);
            ASSERT_NE(found, std::string::npos) << text << "\n" << child.output();
            at = found;
        }
    }
}

// Follows each row of the residuals file back into the scene. The two neighbours share 150 points,
// so the file has 151 lines with its header.
TEST(Program, AModelPairsResidualsNameTheirPoints) {
    TempDir dir;
    const synthetic::Model m = report_model();
    for (const synthetic::Image& im : m.images)
        write_pgm(dir.file("project/images/" + im.name), 640, 480, pattern_pixels(640, 480));
    synthetic::write_binary(m, dir.file("project/sparse/0"));
    Child child(dir.path(), {"--no-window", "--model", "project", "--residuals", "r.csv",
                             "img3.pgm", "img4.pgm"});
    ASSERT_EQ(child.finish(), 0) << child.output();
    EXPECT_NE(child.output().find("residuals: 150 matches under F written to r.csv\n"),
              std::string::npos)
        << child.output();
    const std::vector<std::string> rows = lines_of(test_support::read_file(dir.file("r.csv")));
    ASSERT_EQ(rows.size(), 151u);
    EXPECT_EQ(rows[0],
              "index,x1,y1,x2,y2,distance_image1,distance_image2,residual,sampson,point3d_id,"
              "point2d_index1,point2d_index2");
    // Each row's 2D points see its 3D point in the scene, at the row's coordinates.
    const synthetic::Image& a = m.images[3];
    // Index 4 because the names count from 0 like the list, while the ids count from 1.
    const synthetic::Image& b = m.images[4];
    std::set<long long> points;
    for (size_t r = 1; r < rows.size(); ++r) {
        std::vector<std::string> f;
        std::string field;
        for (std::istringstream in(rows[r]); std::getline(in, field, ',');) f.push_back(field);
        ASSERT_EQ(f.size(), 12u) << rows[r];
        const long long id = std::stoll(f[9]);
        // Places in the lists of 2D points of the two images, counted from 0. They are checked
        // against the sizes before they are used, so a wrong number fails the test instead of
        // reading past the end.
        const size_t k1 = std::stoul(f[10]), k2 = std::stoul(f[11]);
        ASSERT_LT(k1, a.point_ids.size());
        ASSERT_LT(k2, b.point_ids.size());
        EXPECT_EQ(a.point_ids[k1], id) << rows[r];
        EXPECT_EQ(b.point_ids[k2], id) << rows[r];
        // COLMAP puts the centre of the first pixel at 0.5, this program at 0, so the written
        // coordinates are smaller by 0.5. Field 1 is x1 and field 4 is y2; together they would
        // show swapped images as well as swapped axes.
        EXPECT_NEAR(std::stod(f[1]), a.xy[2 * k1] - 0.5, 1e-6);
        EXPECT_NEAR(std::stod(f[4]), b.xy[2 * k2 + 1] - 0.5, 1e-6);
        points.insert(id);
    }
    // 150 different ids in 150 rows: no point is written twice.
    EXPECT_EQ(points.size(), 150u);
}

TEST(Program, AnImplausibleModelIsWarnedAbout) {
    TempDir dir;
    // Ten points over three images, each seen by two neighbours: the first pair gets the points 0,
    // 3, 6 and 9 and so shares 4, below the 15 asked for. That brings the second warning.
    synthetic::Model m = synthetic::ring(3, 10, 2);
    // The name and the number of the camera model belong together, since COLMAP's text files use
    // the one and its binary files the other. The parameters are f, cx, cy and k, and k = -1.6
    // lies beyond the range of +-1 that passes without a warning.
    m.cameras[0].model = "SIMPLE_RADIAL";
    m.cameras[0].model_id = 2;
    m.cameras[0].params = {500, 320, 240, -1.6};
    synthetic::write_text(m, dir.file("model"));
    Child child(dir.path(), {"--model", "model"});
    EXPECT_EQ(child.finish(), 1);  // no images to show
    EXPECT_NE(child.output().find("WARNING: camera 1 (SIMPLE_RADIAL, 640 x 480) has the radial "
                                  "coefficient k = -1.6, beyond +-1"),
              std::string::npos)
        << child.output();
    EXPECT_NE(child.output().find("share only 4 3D points (fewer than 15)"), std::string::npos)
        << child.output();
}

}  // namespace
}  // namespace zembrok::testing
