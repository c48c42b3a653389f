// Helpers of the whole-program tests: programs that are there or not, shell commands, files,
// started processes with their exit statuses, a private Xvfb server, and the fixture that runs
// the viewer on it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace zembrok::e2e {

using Clock = std::chrono::steady_clock;

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its standard output.
inline std::string capture_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

using test_support::read_file;
using test_support::TempDir;

// Asks holds() until it says yes, every poll, for at most timeout (and once more at its end);
// whether it did.
template <class Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (holds()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

// A started program: its process id and the file that receives its standard output.
struct Process {
    pid_t pid = -1;
    std::string output_path;
};

// Starts argv[0] in dir (the current one when empty) with the environment changed as env says
// (an empty value removes the variable), both output streams into output_path. Everything the
// child needs is prepared before the fork.
inline Process spawn(const std::vector<std::string>& argv, const std::string& dir,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::string& output_path) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& change : env)
            replaced =
                replaced || entry.compare(0, change.first.size() + 1, change.first + "=") == 0;
        if (!replaced) environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) environment.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    Process p;
    p.output_path = output_path;
    p.pid = fork();
    if (p.pid == 0) {
        // Nothing outlives a test that is killed (for instance by ctest's timeout).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return p;
}

// Exit status of the process, or nothing if it is still running after timeout.
inline std::optional<int> wait_exit(Process& p, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid) {
            p.pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (r < 0 || Clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline void kill_process(Process& p) {
    if (p.pid <= 0) return;
    kill(p.pid, SIGKILL);
    int status;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
}

// Starts Xvfb with one screen ("1600x1000x24") on a display it chooses itself, which it
// writes to a pipe. Returns ":N", or "" if it did not start.
inline std::string start_xvfb(Process& server, const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    server.pid = fork();
    if (server.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

// Ends a started Xvfb: politely, then for good.
inline void stop_xvfb(Process& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    if (!wait_exit(server, std::chrono::seconds(5))) kill_process(server);
}

// The environment the viewer is started in: this display through SDL's X11 driver (never
// Wayland). The build defines ZEMBROK_BINARY.
inline std::vector<std::pair<std::string, std::string>> viewer_environment(
    const std::string& display) {
    return {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}, {"WAYLAND_DISPLAY", ""}};
}

// A test with its own Xvfb server and a viewer on it; both end with the test.
class ViewerOnXvfb : public ::testing::Test {
  protected:
    void TearDown() override { stop(); }

    void stop() {
        kill_process(viewer_);
        stop_xvfb(xserver_);
    }

    // Xvfb chooses a free display itself.
    void start_xserver(const std::string& screen = "1600x1000x24") {
        display_ = start_xvfb(xserver_, screen);
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    }

    // Runs a shell command against the test's display; its standard output.
    std::string x(const std::string& command) {
        return capture_output("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
    }

    // The viewer with these arguments in dir (when empty, in the folder that receives its
    // output and holds nothing else), in viewer_environment changed as extra_env says.
    void start_viewer(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
        std::vector<std::string> argv{ZEMBROK_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::pair<std::string, std::string>> env = viewer_environment(display_);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        output_.emplace();
        viewer_ =
            spawn(argv, dir.empty() ? output_->path() : dir, env, output_->path() + "/out.txt");
    }

    // Both output streams of the last viewer started.
    std::string viewer_output() const { return read_file(output_->path() + "/out.txt"); }

    // The first window whose name matches the (xdotool) pattern, or 0 (without waiting).
    unsigned long window_id(const std::string& pattern) {
        return std::strtoul(x("xdotool search --name '" + pattern + "'").c_str(), nullptr, 10);
    }

    // The window whose name matches the pattern, waited for; 0 and a failure when the viewer
    // ends first or none shows within the timeout.
    unsigned long wait_for_window(const std::string& pattern, std::chrono::seconds timeout) {
        unsigned long id = 0;
        bool ended = false;
        eventually(
            [&] {
                id = window_id(pattern);
                ended = id == 0 && viewer_.pid > 0 &&
                        wait_exit(viewer_, std::chrono::milliseconds(0)).has_value();
                return id != 0 || ended;
            },
            timeout);
        if (ended)
            ADD_FAILURE() << "zembrok ended before showing a window " << pattern << ":\n"
                          << viewer_output();
        else if (id == 0)
            ADD_FAILURE() << "no window " << pattern << ":\n" << viewer_output();
        return id;
    }

    Process xserver_;
    Process viewer_;
    std::string display_;
    std::optional<TempDir> output_;
};

}  // namespace zembrok::e2e
