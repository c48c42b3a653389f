// The real zembrok under a private X server that misbehaves: the server killed, a window
// destroyed or its client killed by another program, a screen of 8 bits per pixel, input
// faster than any user types, and long idle stretches. Each process must end at once with its
// line, keep up with its input, and cost nothing while it waits.
//
// Needs Xvfb and xdotool (and XTEST, which Xvfb has); without them the tests report
// themselves skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "colmap_writer.h"
#include "test_support.h"
#include "xtest_input.h"
#include "xtest_support.h"

namespace zembrok {
namespace {

using e2e::Clock;
using e2e::have_program;
using e2e::InputKind;
using e2e::kill_process;
using e2e::Process;
using e2e::read_file;
using e2e::wait_exit;
using test_support::TempDir;

// A grey PGM of the given size.
void write_pgm(const std::string& path, int width, int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    std::vector<char> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[static_cast<size_t>(x)] = static_cast<char>((x + y) % 256);
        out.write(row.data(), width);
    }
}

// A pair in dir: left.pgm and right.pgm of width x height, and a rectified matrix.
void write_pair(const std::string& dir, int width, int height) {
    write_pgm(dir + "/left.pgm", width, height);
    write_pgm(dir + "/right.pgm", width, height);
    std::ofstream(dir + "/pair.fm") << "// rectified\n0 0 0\n0 0 1\n0 -1 0\n";
}

// What /proc says of a running process.
struct ProcessUse {
    long cpu_ticks = 0;  // user and system time, all threads
    long rss_kb = 0;
    long voluntary_switches = 0;  // times the main thread went to sleep
};

ProcessUse use_of(pid_t pid) {
    ProcessUse use;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command's closing parenthesis; utime and stime are the 14th and
    // 15th of the whole line.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) use.cpu_ticks += std::strtol(field.c_str(), nullptr, 10);
        }
    }
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            use.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
            use.voluntary_switches = std::strtol(line.c_str() + 24, nullptr, 10);
    }
    return use;
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ViewerEnvironment : public e2e::ViewerOnXvfb {
  protected:
    static void SetUpTestSuite() {
        pair_ = std::make_unique<TempDir>("zembrok-environment");
        write_pair(pair_->path(), 640, 480);
    }
    static void TearDownTestSuite() { pair_.reset(); }

    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // The viewer on the pair in dir, or with no words (the help screen) in an empty dir.
    void start_viewer(const std::string& dir, bool help, const std::string& asan_options = "") {
        std::vector<std::string> args;
        if (!help) args = {"left.pgm", "pair.fm", "right.pgm"};
        std::vector<std::pair<std::string, std::string>> env;
        if (!asan_options.empty()) {
            const char* given = std::getenv("ASAN_OPTIONS");
            env.push_back(
                {"ASAN_OPTIONS",
                 (given != nullptr && given[0] != '\0' ? std::string(given) + ":" : std::string()) +
                     asan_options});
        }
        ViewerOnXvfb::start_viewer(help ? "" : dir, args, env);
    }

    unsigned long find_window(const std::string& pattern) {
        return wait_for_window(pattern, std::chrono::seconds(60));
    }

    // Waits until the viewer uses no more processor time for half a second (start-up done).
    bool settle() {
        const auto end = Clock::now() + std::chrono::seconds(60);
        long last = -1;
        int quiet = 0;
        while (Clock::now() < end && quiet < 2) {
            const long now = use_of(viewer_.pid).cpu_ticks;
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return quiet >= 2;
    }

    // The exit status, and in elapsed how long after start the process was found ended.
    std::optional<int> exit_within(std::chrono::milliseconds limit, Clock::time_point start,
                                   std::chrono::milliseconds& elapsed) {
        for (;;) {
            int status = 0;
            if (waitpid(viewer_.pid, &status, WNOHANG) == viewer_.pid) {
                elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                viewer_.pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() - start > limit) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The viewer on the pair in dir, both windows shown and start-up done; image 1's window
    // (0 after a failure).
    unsigned long start_settled_viewer(const std::string& dir, const std::string& asan_options) {
        start_viewer(dir, false, asan_options);
        const unsigned long w1 = find_window("^image <left.pgm>$");
        const bool shown = w1 != 0 && find_window("^image <right.pgm>$") != 0;
        if (shown && settle()) return w1;
        ADD_FAILURE() << "the viewer did not settle:\n" << viewer_output();
        return 0;
    }

    static std::unique_ptr<TempDir> pair_;
};

std::unique_ptr<TempDir> ViewerEnvironment::pair_;

constexpr const char* SERVER_GONE =
    "zembrok: lost the display (the X server closed the connection)\n";
constexpr const char* WINDOW_GONE =
    "zembrok: lost the display (a window was destroyed by another program)\n";

TEST_F(ViewerEnvironment, LosingTheDisplayEndsTheProcessWithItsReason) {
    enum class Loss { server_killed, window_destroyed, client_killed };
    const struct {
        const char* what;
        bool help;
        bool busy;  // drawing a new picture for each of a stream of clicks
        Loss loss;
        const char* line;
    } cases[] = {
        {"viewer, server killed", false, false, Loss::server_killed, SERVER_GONE},
        {"viewer, window destroyed", false, false, Loss::window_destroyed, WINDOW_GONE},
        {"viewer, client killed", false, false, Loss::client_killed, SERVER_GONE},
        {"busy viewer, server killed", false, true, Loss::server_killed, SERVER_GONE},
        {"busy viewer, window destroyed", false, true, Loss::window_destroyed, WINDOW_GONE},
        {"help screen, server killed", true, false, Loss::server_killed, SERVER_GONE},
        {"help screen, window destroyed", true, false, Loss::window_destroyed, WINDOW_GONE},
        {"help screen, client killed", true, false, Loss::client_killed, SERVER_GONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_xserver();
        start_viewer(pair_->path(), c.help);
        const unsigned long window = find_window(c.help ? "^Help$" : "^image <left.pgm>$");
        ASSERT_NE(window, 0u);
        Process flood;
        if (c.busy) {
            flood = e2e::start_input_flood(display_, {InputKind::motion, InputKind::click}, 4000,
                                           30.0, 100, 100);
        }
        // Let it reach its wait (or its stride).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = Clock::now();
        switch (c.loss) {
            case Loss::server_killed:
                kill(xserver_.pid, SIGKILL);
                break;
            case Loss::window_destroyed:
                x("xdotool windowclose " + std::to_string(window));
                break;
            case Loss::client_killed:
                x("xdotool windowkill " + std::to_string(window));
                break;
        }
        std::chrono::milliseconds elapsed{0};
        EXPECT_EQ(exit_within(std::chrono::seconds(2), start, elapsed), std::optional<int>(1))
            << viewer_output();
        EXPECT_LT(elapsed, std::chrono::seconds(2));
        const std::string out = viewer_output();
        EXPECT_EQ(occurrences(out, c.line), 1) << out;
        EXPECT_EQ(occurrences(out, "lost the display"), 1) << out;
        EXPECT_EQ(out.find("XIO"), std::string::npos) << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        kill_process(flood);
        stop();
    }
}

TEST_F(ViewerEnvironment, ScreenOfEightBitsIsRefusedWithItsReason) {
    for (bool help : {false, true}) {
        SCOPED_TRACE(help ? "help screen" : "viewer");
        start_xserver("800x600x8");
        start_viewer(pair_->path(), help);
        EXPECT_EQ(wait_exit(viewer_, std::chrono::seconds(60)), std::optional<int>(1))
            << viewer_output();
        const std::string out = viewer_output();
        const std::string start = "zembrok: cannot show pictures on this display (";
        const std::string end = "); a display of 15 bits per pixel or more is needed\n";
        const size_t at = out.find(start);
        ASSERT_NE(at, std::string::npos) << out;
        const size_t line_end = out.find('\n', at);
        ASSERT_NE(line_end, std::string::npos);
        EXPECT_EQ(out.substr(line_end + 1 - end.size(), end.size()), end) << out;
        EXPECT_GT(line_end + 1 - end.size(), at + start.size()) << "no reason given: " << out;
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
        stop();
    }
}

// 10 000 events a second for 20 s (pointer moves, clicks and keys in turn) over image 1: the
// viewer keeps up, so its memory stays where it was and ESC ends it at once afterwards.
TEST_F(ViewerEnvironment, FloodOfInputDrainsAndEscapeStillEndsTheViewer) {
    start_xserver();
    // Freed memory is not held back for the sanitizer's checks, and no leak search delays the
    // exit: what is measured is the viewer's own.
    start_viewer(pair_->path(), false, "quarantine_size_mb=1:detect_leaks=0");
    ASSERT_NE(find_window("^image <right.pgm>$"), 0u);
    ASSERT_TRUE(settle());
    const ProcessUse before = use_of(viewer_.pid);
    const long sent = e2e::send_input_flood(
        display_, {InputKind::motion, InputKind::click, InputKind::key}, 10000, 20.0, 100, 100);
    ASSERT_GT(sent, 150000) << "the flood did not reach its rate";
    const ProcessUse after = use_of(viewer_.pid);
    EXPECT_LT(after.rss_kb - before.rss_kb, 6 * 1024)
        << "resident memory " << before.rss_kb << " kB before, " << after.rss_kb << " kB after";

    const auto start = Clock::now();
    ASSERT_TRUE(e2e::send_key_at(display_, "Escape", 100, 100));
    std::chrono::milliseconds elapsed{0};
    EXPECT_EQ(exit_within(std::chrono::seconds(30), start, elapsed), std::optional<int>(0))
        << viewer_output();
    EXPECT_LT(elapsed, std::chrono::milliseconds(200));
}

// A window made far larger than the screen keeps its picture at the screen's size, and one
// made small again gives back what the larger picture took.
TEST_F(ViewerEnvironment, AHugeWindowTakesNoMoreThanTheScreenAndGivesItBack) {
    start_xserver();
    // Freed memory goes back at once, not into the sanitizer's quarantine.
    const unsigned long w1 =
        start_settled_viewer(pair_->path(), "quarantine_size_mb=1:detect_leaks=0");
    ASSERT_NE(w1, 0u);
    const ProcessUse before = use_of(viewer_.pid);
    const std::string id = std::to_string(w1);
    x("xdotool windowsize " + id + " 20000 20000");
    ASSERT_TRUE(settle());
    const ProcessUse huge = use_of(viewer_.pid);
    x("xdotool windowsize " + id + " 640 660");
    ASSERT_TRUE(settle());
    const ProcessUse after = use_of(viewer_.pid);
    ASSERT_EQ(wait_exit(viewer_, std::chrono::milliseconds(0)), std::nullopt) << viewer_output();
    // The screen is 1600 x 1000: its picture, kept copy and scaled base are a few megabytes;
    // the window system's own surface of the huge window is gone with it.
    EXPECT_LT(after.rss_kb - before.rss_kb, 64 * 1024)
        << "resident memory " << before.rss_kb << " kB before, " << huge.rss_kb
        << " kB with the huge window, " << after.rss_kb << " kB after";
    ASSERT_TRUE(e2e::send_key_at(display_, "Escape", 100, 100));
    EXPECT_EQ(wait_exit(viewer_, std::chrono::seconds(30)), std::optional<int>(0))
        << viewer_output();
}

// Presses of the keys that act once, faster than the viewer's passes: each acts once. S saves
// a picture per press, T switches the matrix per press (an odd count ends transposed).
TEST_F(ViewerEnvironment, FastPressesOfAKeyEachActOnce) {
    const struct {
        const char* key;
        int presses;
        int gap_ms;
        const char* line;
    } cases[] = {
        {"s", 10, 1, "saved "},
        {"s", 5, 50, "saved "},
        {"t", 7, 1, "matrix in use: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.presses << " x " << c.key << ", " << c.gap_ms << " ms");
        start_xserver();
        TempDir started;  // where the pictures are saved
        for (const char* name : {"left.pgm", "right.pgm", "pair.fm"})
            std::ofstream(started.path() + "/" + name, std::ios::binary)
                << read_file(pair_->path() + "/" + name);
        const unsigned long w1 = start_settled_viewer(started.path(), "detect_leaks=0");
        ASSERT_NE(w1, 0u);
        x("xdotool windowfocus --sync " + std::to_string(w1));
        ASSERT_TRUE(e2e::send_key_presses(display_, c.key, c.presses, c.gap_ms));
        e2e::eventually([&] { return occurrences(viewer_output(), c.line) >= c.presses; },
                        std::chrono::seconds(20));
        ASSERT_TRUE(settle());
        EXPECT_EQ(occurrences(viewer_output(), c.line), c.presses) << viewer_output();
        ASSERT_TRUE(e2e::send_key_at(display_, "Escape", 100, 100));
        EXPECT_EQ(wait_exit(viewer_, std::chrono::seconds(30)), std::optional<int>(0))
            << viewer_output();
        stop();
    }
}

// PageDown and PageUp, with shift and without, pressed faster than the viewer's passes (a
// millisecond apart): each press is one step. Every image of the model shares all its points with
// every other, so that the partners come in the order of the images and 100 steps from img0 & img1
// end at a pair that no other count of steps (short of 101 more) reaches.
TEST_F(ViewerEnvironment, FastPagePressesEachTakeOneStepThroughAModel) {
    constexpr size_t IMAGES = 102;
    TempDir project("zembrok-walk");
    const synthetic::Model scene = synthetic::ring(IMAGES, 20, IMAGES, 5);
    synthetic::write_text(scene, project.path() + "/sparse/0");
    std::filesystem::create_directories(project.path() + "/images");
    for (const synthetic::Image& im : scene.images)
        write_pgm(project.path() + "/images/" + im.name, 640, 480);
    const struct {
        const char* key;
        const char* modifier;
        const char* last_pair;
    } cases[] = {
        {"Next", "", "pair img0.png & img101.png: "},
        {"Prior", "", "pair img0.png & img2.png: "},
        {"Next", "Shift_L", "pair img101.png & img1.png: "},
        {"Prior", "Shift_L", "pair img2.png & img1.png: "},
    };
    const auto last_pair = [&] {
        const std::string out = viewer_output();
        const size_t at = out.rfind("\npair ");
        return at == std::string::npos ? std::string()
                                       : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modifier << " " << c.key);
        start_xserver();
        ViewerOnXvfb::start_viewer(project.path(), {"--model", "sparse/0", "img0.png", "img1.png"});
        const unsigned long w1 = find_window("^image <img0.png>$");
        ASSERT_NE(w1, 0u);
        ASSERT_NE(find_window("^image <img1.png>$"), 0u);
        ASSERT_TRUE(settle());
        x("xdotool windowfocus --sync " + std::to_string(w1));
        ASSERT_TRUE(e2e::send_key_presses(display_, c.key, 100, 1, c.modifier));
        e2e::eventually([&] { return last_pair().rfind(c.last_pair, 0) == 0; },
                        std::chrono::seconds(30));
        ASSERT_TRUE(settle());
        EXPECT_EQ(last_pair().substr(0, std::strlen(c.last_pair)), c.last_pair);
        ASSERT_TRUE(e2e::send_key_at(display_, "Escape", 100, 100));
        EXPECT_EQ(wait_exit(viewer_, std::chrono::seconds(30)), std::optional<int>(0))
            << viewer_output();
        stop();
    }
}

// Every press of a key acts, however the press falls against the viewer's passes and its
// waits: each key is pressed again and again, each time once the last press has shown its
// effect, and every effect is counted. T and O print a line each; SPACE changes the picture,
// an arrow the panel (cursor and magnifier).
TEST_F(ViewerEnvironment, EveryPressOfAKeyActs) {
    start_xserver();
    const unsigned long w1 = start_settled_viewer(pair_->path(), "detect_leaks=0");
    ASSERT_NE(w1, 0u);
    x("xdotool windowfocus --sync " + std::to_string(w1));
    constexpr int PRESSES = 1000;
    constexpr auto EFFECT_WITHIN = std::chrono::seconds(2);
    constexpr int MISSES_SHOWN = 5;  // enough to tell; the rest would only take time
    const auto lines = [&] { return occurrences(viewer_output(), "matrix in use: "); };
    // Image 1's image area, or its panel.
    const auto picture = [&](bool panel) {
        std::vector<unsigned long> pixels;
        e2e::grab_screen(display_, 0, panel ? 480 : 0, 640, panel ? 180 : 480, pixels);
        return pixels;
    };
    const struct {
        const char* keys[2];  // pressed in turn
        bool printed;         // counted by its line, else by the picture
        bool panel;
    } cases[] = {
        {{"t", "t"}, true, false},
        {{"o", "o"}, true, false},
        {{"space", "space"}, false, false},
        {{"Right", "Left"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys[0]);
        int misses = 0;
        for (int press = 0; press < PRESSES && misses < MISSES_SHOWN; ++press) {
            const int lines_before = c.printed ? lines() : 0;
            const std::vector<unsigned long> before =
                c.printed ? std::vector<unsigned long>() : picture(c.panel);
            ASSERT_TRUE(e2e::send_key_at(display_, c.keys[press % 2], 100, 100));
            const bool acted = e2e::eventually(
                [&] { return c.printed ? lines() > lines_before : picture(c.panel) != before; },
                EFFECT_WITHIN, std::chrono::milliseconds(1));
            if (!acted) {
                ADD_FAILURE() << "press " << press + 1 << " of " << c.keys[press % 2]
                              << " showed no effect within 2 s";
                ++misses;
                // A later event may wake it: the next press starts from what it shows then.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
    }
    ASSERT_TRUE(e2e::send_key_at(display_, "Escape", 100, 100));
    EXPECT_EQ(wait_exit(viewer_, std::chrono::seconds(30)), std::optional<int>(0))
        << viewer_output();
}

// A return to waking up periodically shows as processor time (a pass redraws a 4000 x 3000
// pair) and as the wake-ups themselves.
TEST_F(ViewerEnvironment, WaitingCostsNothing) {
    TempDir large("zembrok-large");
    write_pair(large.path(), 4000, 3000);
    const struct {
        const char* what;
        std::string dir;
        bool help;
        const char* window;
    } cases[] = {
        {"640 x 480 pair", pair_->path(), false, "^image <right.pgm>$"},
        {"4000 x 3000 pair", large.path(), false, "^image <right.pgm>$"},
        {"help screen", "", true, "^Help$"},
    };
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_xserver();
        start_viewer(c.dir, c.help);
        ASSERT_NE(find_window(c.window), 0u);
        ASSERT_TRUE(settle());
        const ProcessUse before = use_of(viewer_.pid);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const ProcessUse after = use_of(viewer_.pid);
        const double share = static_cast<double>(after.cpu_ticks - before.cpu_ticks) /
                             static_cast<double>(ticks_per_second) / 3.0;
        EXPECT_LT(share, 0.05);
        EXPECT_LT(after.voluntary_switches - before.voluntary_switches, 30);
        stop();
    }
}

}  // namespace
}  // namespace zembrok
