// Whole COLMAP models: the load of a binary model of 5000 images, 1000000 points and 5000000
// observations (written by the generator of tools/make_colmap_model into a temporary folder,
// or the model folder given as the argument) against its targets, 2 s and 3 x the size of its
// files in memory, and the report of all pairs at full and half size, whose time per
// observation should stay the same (ratio near 1). Prints the figures; run a release build.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/viewer.h"
#include "colmap_writer.h"
#include "io/colmap_model.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

uint64_t folder_bytes(const std::string& folder) {
    uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

// The load in a fresh process of its own (this program run with --measure-load), so that
// the peak is the load's alone: seconds, peak bytes above the process before the load, and
// the observations.
void measure_in_this_process(const std::string& folder) {
    const uint64_t before = rss_kib();
    const auto start = std::chrono::steady_clock::now();
    zembrok::ColmapModel model;
    std::string error;
    const bool ok = zembrok::load_colmap_model(folder, model, error);
    const double s = seconds_since(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!ok) std::fprintf(stderr, "load failed: %s\n", error.c_str());
    std::printf("%.6f %.0f %zu\n", ok ? s : -1.0,
                (static_cast<double>(usage.ru_maxrss) - static_cast<double>(before)) * 1024.0,
                model.tracks.size());
}

bool measure_load(const char* self, const std::string& folder, double& seconds, double& peak_bytes,
                  size_t& observations) {
    const std::string command = std::string("'") + self + "' --measure-load '" + folder + "'";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    const bool got = std::fscanf(p, "%lf %lf %zu", &seconds, &peak_bytes, &observations) == 3;
    pclose(p);
    return got && seconds >= 0;
}

// The whole report with its output thrown away.
double report_seconds(const std::string& folder) {
    zembrok::StartupRequest request;
    request.model_path = folder;
    request.report = true;
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    const auto start = std::chrono::steady_clock::now();
    zembrok::run_model_report(request);
    std::fflush(stdout);
    const double s = seconds_since(start);
    if (sink) dup2(saved, 1);
    close(saved);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--measure-load") {
        measure_in_this_process(argv[2]);
        return 0;
    }
    std::string folder = argc > 1 ? argv[1] : "";
    std::string temporary;
    if (folder.empty()) {
        temporary = (std::filesystem::temp_directory_path() / "zembrok-model-bench").string();
        folder = temporary + "/full";
        std::printf("writing the 5000 / 1000000 / 5000000 model to %s ...\n", folder.c_str());
        zembrok::synthetic::write_binary(zembrok::synthetic::ring(5000, 1000000, 5), folder);
        zembrok::synthetic::write_binary(zembrok::synthetic::ring(5000, 500000, 5),
                                         temporary + "/half");
    }
    const double bytes = static_cast<double>(folder_bytes(folder));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    double best = 1e300, peak = 0;
    size_t observations = 0;
    for (int run = 0; run < 3; ++run) {
        double s, p;
        if (!measure_load(self.c_str(), folder, s, p, observations)) return 1;
        best = std::min(best, s);
        peak = std::max(peak, p);
    }
    std::printf("load: %.3f s for %zu observations (target < 2 s): %.2f of the target\n", best,
                observations, best / 2.0);
    std::printf("load: peak memory %.0f MB for %.0f MB of files: %.2f x (target < 3 x)\n",
                peak / 1e6, bytes / 1e6, peak / bytes);
    if (!temporary.empty()) {
        const double full = report_seconds(folder);
        const double half = report_seconds(temporary + "/half");
        std::printf(
            "report: %.3f s at full size, %.3f s at half: time per observation, full "
            "/ half = %.2f (target near 1)\n",
            full, half, (full / 2.0) / half);
        std::filesystem::remove_all(temporary);
    }
    return 0;
}
