// zembrok --report --model DIR: the figures of every pair of a model that share at least
// FEW_SHARED_POINTS 3D points, worst first, without a window. The pairs are numbered in the
// order of their image ids (image 1's id, then image 2's) before anything is sorted, so that
// --shard K/N (the pairs whose number modulo N is K) splits the report into parts that
// together hold exactly its lines. The work is spread over every core, one image with all of
// its later partners at a time, so that the whole report costs one walk over the
// observations; the output does not depend on the number of threads.
//
// Standard output holds only the report (the CSV form only its header and rows); the model's
// notes, cameras, warnings and, for CSV, the closing summary go to standard error.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "app/viewer.h"
#include "io/colmap_cameras.h"
#include "io/colmap_location.h"
#include "io/colmap_pairs.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

struct Row {
    uint64_t index = 0;  // in the order of image ids
    PairFigures figures;
};

// Worst first: no epipolar geometry (or no finite residual), then by RMS, then by index.
double badness(const Row& r) {
    const PairFigures& f = r.figures;
    return f.has_matrix && f.residuals.count > 0 ? f.residuals.rms
                                                 : std::numeric_limits<double>::infinity();
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string text_row(const ColmapModel& model, const Row& r) {
    std::string line = pair_line(model, r.figures);
    const PairFigures& f = r.figures;
    if (!f.has_matrix || f.residuals.count == 0) return line;
    char text[160];
    std::snprintf(text, sizeof text, ", median %.2f px, largest %.2f px, %.1f%% within 1 px",
                  f.residuals.median, f.residuals.largest, 100.0 * f.residuals.within_1px);
    return line + text;
}

const char* const CSV_HEADER =
    "index,rms_px,median_px,largest_px,within_1px,shared_points,baseline,median_angle_deg,"
    "image1,image2";

std::string csv_row(const ColmapModel& model, const Row& r) {
    const PairFigures& f = r.figures;
    char text[256];
    if (f.has_matrix && f.residuals.count > 0) {
        std::snprintf(text, sizeof text, "%llu,%.9g,%.9g,%.9g,%.9g,%zu,%.9g,%.9g,",
                      static_cast<unsigned long long>(r.index), f.residuals.rms, f.residuals.median,
                      f.residuals.largest, f.residuals.within_1px, f.shared, f.baseline,
                      f.median_angle_deg);
    } else {
        std::snprintf(text, sizeof text, "%llu,inf,,,,%zu,%.9g,%.9g,",
                      static_cast<unsigned long long>(r.index), f.shared, f.baseline,
                      f.median_angle_deg);
    }
    return text + csv_field(model.images[f.image1].name) + "," +
           csv_field(model.images[f.image2].name);
}

std::string summary(const ColmapModel& model, const StartupRequest& request,
                    const std::vector<Row>& rows, size_t all_pairs) {
    size_t without = 0, narrow = 0, residuals = 0;
    double squares = 0.0;
    for (const Row& r : rows) {
        const PairFigures& f = r.figures;
        if (!f.has_matrix) ++without;
        if (f.median_angle_deg < SMALL_TRIANGULATION_ANGLE_DEG) ++narrow;
        if (f.has_matrix) {
            residuals += f.residuals.count;
            squares += f.residuals.rms * f.residuals.rms * static_cast<double>(f.residuals.count);
        }
    }
    std::string line = "report: ";
    if (request.shard_count > 1)
        line += "shard " + std::to_string(request.shard_index) + "/" +
                std::to_string(request.shard_count) + ", " + std::to_string(rows.size()) + " of ";
    char text[320];
    std::snprintf(text, sizeof text,
                  "%zu pairs share at least %u 3D points among %zu images of %s; %zu without "
                  "epipolar geometry, %zu with a median triangulation angle below %.0f deg; "
                  "model matches RMS %.2f px over %zu matches",
                  all_pairs, FEW_SHARED_POINTS, model.images.size(),
                  printable(model.folder).c_str(), without, narrow, SMALL_TRIANGULATION_ANGLE_DEG,
                  residuals > 0 ? std::sqrt(squares / static_cast<double>(residuals)) : 0.0,
                  residuals);
    line += text;
    if (!rows.empty()) line += "; worst " + text_row(model, rows.front()).substr(5);
    return line;
}

}  // namespace

int run_model_report(const StartupRequest& request) {
    const ModelLocation where = locate_colmap_model(request.model_path);
    for (const std::string& note : where.notes) std::fprintf(stderr, "%s\n", note.c_str());
    if (!where.ok) {
        std::printf("%s\n", where.error.c_str());
        return 1;
    }
    ColmapModel model;
    std::string error;
    if (!load_colmap_model(where.folder, model, error)) {
        std::printf("zembrok: %s: found %s\n", printable(where.folder).c_str(), error.c_str());
        return 1;
    }
    for (const std::string& note : model.notes) std::fprintf(stderr, "%s\n", note.c_str());
    for (const ModelCamera& camera : model.cameras) {
        std::fprintf(stderr, "%s\n", camera_line(camera).c_str());
        for (const std::string& w : camera_warnings(camera))
            std::fprintf(stderr, "%s\n", w.c_str());
    }

    const std::vector<SharedPair> pairs = pairs_sharing(model, FEW_SHARED_POINTS);
    std::vector<Row> rows;
    // Runs of selected pairs with the same image 1: one walk each.
    std::vector<size_t> run_begin;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i % request.shard_count != request.shard_index) continue;
        if (rows.empty() || pairs[i].image1 != rows.back().figures.image1)
            run_begin.push_back(rows.size());
        Row r;
        r.index = i;
        r.figures.image1 = pairs[i].image1;
        r.figures.image2 = pairs[i].image2;
        rows.push_back(r);
    }
    run_begin.push_back(rows.size());

    struct Scratch {
        std::vector<int32_t> slot_of;
        std::vector<uint32_t> partners;
        std::vector<std::vector<Match>> matches;
        std::vector<std::vector<int32_t>> points;
        PairScratch pair;
    };
    const std::vector<Lens> lenses = model_lenses(model);
    const size_t runs = run_begin.size() - 1;
    const unsigned workers = workers_for(runs, 0);
    std::vector<Scratch> scratch(workers);
    for_each_in_parallel(runs, workers, [&](size_t run, unsigned w) {
        Scratch& s = scratch[w];
        if (s.slot_of.empty()) s.slot_of.assign(model.images.size(), -1);
        const size_t begin = run_begin[run], end = run_begin[run + 1];
        s.partners.clear();
        for (size_t k = begin; k < end; ++k) s.partners.push_back(rows[k].figures.image2);
        const uint32_t image1 = rows[begin].figures.image1;
        matches_with_partners(model, image1, s.partners, s.slot_of, s.matches, s.points);
        for (size_t k = begin; k < end; ++k)
            rows[k].figures =
                pair_figures(model, image1, s.partners[k - begin], s.matches[k - begin],
                             s.points[k - begin], lenses, s.pair);
    });

    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const double x = badness(a), y = badness(b);
        return x != y ? x > y : a.index < b.index;
    });
    // The rows formatted on every core, written at once.
    std::vector<std::string> lines(rows.size());
    for_each_block_in_parallel(rows.size(), 256, 0, [&](size_t begin, size_t end, unsigned) {
        for (size_t k = begin; k < end; ++k)
            lines[k] = request.report_csv ? csv_row(model, rows[k]) : text_row(model, rows[k]);
    });
    std::string text = request.report_csv ? std::string(CSV_HEADER) + "\n" : std::string();
    size_t bytes = text.size();
    for (const std::string& line : lines) bytes += line.size() + 1;
    text.reserve(bytes);
    for (const std::string& line : lines) (text += line) += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    const std::string closing = summary(model, request, rows, pairs.size());
    std::fprintf(request.report_csv ? stderr : stdout, "%s\n", closing.c_str());
    return 0;
}

}  // namespace zembrok
