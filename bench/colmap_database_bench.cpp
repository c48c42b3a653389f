// COLMAP's database at scale: a synthetic database of 10 000 images and 500 000 pairs (each
// image matched with 100 others, 0 to 149 raw matches a pair and every 20th pair 600 to 1999,
// whose blobs run over pages of their own; two thirds of them verified where 15 or more were
// found; 500 keypoints of 6 columns an image), written through SQLite in WAL mode into a
// temporary folder, or the database given as the argument. Measured, each in a fresh process
// of its own:
//   open: open_colmap_database and the order of all pairs by verified inliers, against the
//     target of 2 s, and beside the floor of SQLite itself scanning the same three count
//     columns (a ratio near 1: opening costs little beyond the scan), and the scan that reads
//     every match blob (what opening avoids);
//   memory: the peak (VmHWM) above the process before opening, after opening and ordering,
//     and after reading the blobs of the 200 pairs with the most verified matches one after
//     another (both images' keypoints, raw and verified matches), against 2 x (the tables
//     held: pair records, image records with their names, cameras; plus the largest set of
//     blobs held at once).
// Prints the figures; run a release build.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "colmap_database_writer.h"
#include "io/colmap_database.h"

namespace {

constexpr int IMAGES = 10000;
constexpr int PARTNERS_AHEAD = 50;  // pairs (i, i + k mod IMAGES), k = 1 .. 50
constexpr int KEYPOINTS = 500;
constexpr int BEST_PAIRS = 200;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0)
            return std::strtod(line.c_str() + name.size(), nullptr) * 1024;
    return 0;
}

void write_database(const std::string& path) {
    using zembrok::database_writer::blob_of;
    using zembrok::database_writer::pair_id;
    zembrok::database_writer::Writer w(path, true);
    std::mt19937 random(7);
    w.begin();
    w.camera(1, 2, 4000, 3000, {3000, 2000, 1500, 0.01}, false);
    std::vector<float> keypoints(static_cast<size_t>(KEYPOINTS) * 6);
    for (int i = 1; i <= IMAGES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "images/IMG_%05d.jpg", i);
        w.image(i, name, 1);
        for (float& v : keypoints) v = static_cast<float>(random() % 4000) + 0.5f;
        w.keypoints(i, KEYPOINTS, 6, blob_of(keypoints));
    }
    std::vector<uint32_t> matches;
    long count = 0;
    for (int i = 1; i <= IMAGES; ++i) {
        for (int k = 1; k <= PARTNERS_AHEAD; ++k) {
            const int j = (i - 1 + k) % IMAGES + 1;
            const int64_t pair = pair_id(std::min(i, j), std::max(i, j));
            const bool large = ++count % 20 == 0;
            const size_t raw = large ? 600 + random() % 1400 : random() % 150;
            matches.resize(2 * raw);
            for (size_t m = 0; m < raw; ++m) {
                matches[2 * m] = static_cast<uint32_t>(m % KEYPOINTS);
                matches[2 * m + 1] = static_cast<uint32_t>((m * 7) % KEYPOINTS);
            }
            w.matches(pair, matches);
            const size_t verified = raw >= 15 ? raw * 2 / 3 : 0;
            const std::vector<uint32_t> inliers(matches.begin(),
                                                matches.begin() + static_cast<long>(2 * verified));
            const std::vector<double> F = {0, -1e-4, 0.02, 1e-4, 0, -0.03, -0.02, 0.03, 1};
            w.geometry(pair, inliers, verified ? 3 : 0, verified ? blob_of(F) : "");
        }
    }
    w.commit();
}

// SQLite alone: each table scanned for the columns opening needs; with data, every blob read.
double scan_seconds(const std::string& path, bool blobs) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(("file:" + path + "?mode=ro").c_str(), &h,
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    const char* sql[] = {"SELECT image_id, name, camera_id FROM images",
                         blobs ? "SELECT pair_id, rows, data FROM matches"
                               : "SELECT pair_id, rows, cols FROM matches",
                         "SELECT pair_id, rows, cols, config FROM two_view_geometries"};
    const auto start = std::chrono::steady_clock::now();
    size_t touched = 0;
    for (const char* q : sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, q, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            touched += static_cast<size_t>(sqlite3_column_bytes(s, 2));
        sqlite3_finalize(s);
    }
    const double t = seconds_since(start);
    sqlite3_close(h);
    return touched > 0 ? t : -t;  // the blobs were read (and not left to the optimiser)
}

// In this process: open and order, then read the best pairs' blobs. Prints seconds of the
// open and the order, the peaks above the start after each step, the tables' bytes and the
// largest blobs held at once.
int measure(const std::string& path) {
    const double before = status_bytes("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    zembrok::ColmapDatabase db;
    std::string error;
    if (!zembrok::open_colmap_database(path, db, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double opened = seconds_since(start);
    const std::vector<uint32_t> order = zembrok::pairs_by_verified(db, 15);
    const double ordered = seconds_since(start) - opened;
    const double peak_open = status_bytes("VmHWM") - before;
    double tables = static_cast<double>(db.pairs.capacity() * sizeof(zembrok::DatabasePair) +
                                        db.images.capacity() * sizeof(zembrok::DatabaseImage) +
                                        db.cameras.capacity() * sizeof(zembrok::DatabaseCamera) +
                                        order.capacity() * sizeof(uint32_t));
    for (const zembrok::DatabaseImage& image : db.images)
        if (image.name.size() > 15) tables += static_cast<double>(image.name.capacity() + 1);
    double blobs = 0;
    for (size_t k = 0; k < order.size() && k < BEST_PAIRS; ++k) {
        zembrok::KeypointMatches raw, verified;
        if (!zembrok::read_database_matches(db, order[k], zembrok::DatabaseMatches::raw, raw,
                                            error) ||
            !zembrok::read_database_matches(db, order[k], zembrok::DatabaseMatches::verified,
                                            verified, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // Both images' keypoints are held while a pair's matches are joined.
        const double held =
            2.0 * KEYPOINTS * 2 * sizeof(double) +
            static_cast<double>((raw.matches.capacity() + verified.matches.capacity()) *
                                    sizeof(zembrok::Match) +
                                (raw.indices.capacity() + verified.indices.capacity()) *
                                    sizeof(zembrok::KeypointMatch));
        blobs = std::max(blobs, held);
    }
    const double peak_read = status_bytes("VmHWM") - before;
    std::printf("%.6f %.6f %.0f %.0f %.0f %.0f %zu %zu\n", opened, ordered, peak_open, peak_read,
                tables, blobs, db.pairs.size(), order.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--measure") return measure(argv[2]);
    std::string path = argc > 1 ? argv[1] : "";
    std::string temporary;
    if (path.empty()) {
        temporary = (std::filesystem::temp_directory_path() / "zembrok-database-bench").string();
        std::filesystem::remove_all(temporary);
        std::filesystem::create_directories(temporary);
        path = temporary + "/database.db";
        std::printf("writing %d images and %d pairs to %s ...\n", IMAGES, IMAGES * PARTNERS_AHEAD,
                    path.c_str());
        const auto start = std::chrono::steady_clock::now();
        write_database(path);
        std::printf("written in %.1f s, %.0f MB\n", seconds_since(start),
                    static_cast<double>(std::filesystem::file_size(path)) / 1e6);
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    double best_open = 1e300, best_order = 1e300, peak_open = 0, peak_read = 0, tables = 0,
           blobs = 0;
    size_t pairs = 0, ordered = 0;
    for (int run = 0; run < 3; ++run) {
        std::FILE* p = popen(("'" + self + "' --measure '" + path + "'").c_str(), "r");
        if (!p) return 1;
        double o, r, po, pr;
        const bool got = std::fscanf(p, "%lf %lf %lf %lf %lf %lf %zu %zu", &o, &r, &po, &pr,
                                     &tables, &blobs, &pairs, &ordered) == 8;
        if (pclose(p) != 0 || !got) return 1;
        best_open = std::min(best_open, o);
        best_order = std::min(best_order, r);
        peak_open = std::max(peak_open, po);
        peak_read = std::max(peak_read, pr);
    }
    double floor = 1e300, with_blobs = 1e300;
    for (int run = 0; run < 3; ++run) {
        floor = std::min(floor, scan_seconds(path, false));
        with_blobs = std::min(with_blobs, scan_seconds(path, true));
    }
    const double total = best_open + best_order;
    std::printf(
        "open: %zu pairs in %.3f s, ordered (%zu with 15 or more verified) in %.3f s: "
        "%.3f s, %.2f of the 2 s target\n",
        pairs, best_open, ordered, best_order, total, total / 2.0);
    std::printf(
        "open: SQLite's own scan of the tables' count columns %.3f s (open / scan = %.2f); "
        "the same scan reading the match blobs too %.3f s (the file in the page cache)\n",
        floor, best_open / floor, with_blobs);
    std::printf(
        "memory: tables held %.1f MB; peak after opening and ordering %.1f MB = %.2f x "
        "(target < 2 x)\n",
        tables / 1e6, peak_open / 1e6, peak_open / tables);
    std::printf(
        "memory: after reading the blobs of the %d best pairs (at most %.2f MB held at "
        "once) %.1f MB = %.2f x the tables and those blobs (target < 2 x)\n",
        BEST_PAIRS, blobs / 1e6, peak_read / 1e6, peak_read / (tables + blobs));
    if (!temporary.empty()) std::filesystem::remove_all(temporary);
    return 0;
}
