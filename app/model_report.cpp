// zembrok --report --model DIR: the figures of every pair of a model that share at least
// FEW_SHARED_POINTS 3D points, worst first, without a window. The pairs are numbered in the
// order of their image ids (image 1's id, then image 2's) before anything is sorted, so that
// --shard K/N (the pairs whose number modulo N is K) splits the report into parts that
// together hold exactly its lines. The work is spread over every core, one image with all of
// its later partners at a time, so that the whole report costs one walk over the
// observations; the output does not depend on the number of threads.
//
// Worst first: the pairs whose geometry can be measured (those without epipolar geometry or
// without a measurable match before all, then by RMS), then the pairs with no baseline in the
// same order, whose F is noise; ties by index.
//
// Standard output holds only the report (the CSV form only its header and rows); the model's
// notes, cameras, warnings, every error and, for CSV, the closing summary go to standard
// error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>

#include "app/viewer.h"
#include "io/colmap.h"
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

// What a row's figures are; the CSV's status column.
enum class Status { measured, no_baseline, no_geometry, no_matches };

Status status_of(const PairFigures& f) {
    if (!f.has_matrix) return Status::no_geometry;
    if (f.no_baseline) return Status::no_baseline;
    if (f.residuals.count == 0) return Status::no_matches;
    return Status::measured;
}

const char* status_name(Status s) {
    switch (s) {
        case Status::measured:
            return "measured";
        case Status::no_baseline:
            return "no baseline";
        case Status::no_geometry:
            return "no epipolar geometry";
        case Status::no_matches:
            return "no measurable matches";
    }
    return "";
}

// The order's keys: the pairs without baseline last; within each part no epipolar geometry
// or no finite residual first (inf), then by RMS.
bool last(const Row& r) {
    return status_of(r.figures) == Status::no_baseline;
}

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

// The columns up to the names as the README's merge sorts them, the names, then the status
// and the matches skipped (past a lens's field).
const char* const CSV_HEADER =
    "index,rms_px,median_px,largest_px,within_1px,shared_points,baseline,median_angle_deg,"
    "image1,image2,status,skipped";

std::string csv_row(const ColmapModel& model, const Row& r) {
    const PairFigures& f = r.figures;
    const unsigned long long index = r.index;
    char text[256];
    if (!f.posed) {
        std::snprintf(text, sizeof text, "%llu,inf,,,,%zu,,,", index, f.shared);
    } else if (f.has_matrix && f.residuals.count > 0) {
        // The RMS to the last bit: a sort of the printed values (the README's merge) orders
        // the rows as the report does.
        std::snprintf(text, sizeof text, "%llu,%.17g,%.9g,%.9g,%.9g,%zu,%.9g,%.9g,", index,
                      f.residuals.rms, f.residuals.median, f.residuals.largest,
                      f.residuals.within_1px, f.shared, f.baseline, f.median_angle_deg);
    } else {
        std::snprintf(text, sizeof text, "%llu,inf,,,,%zu,%.9g,%.9g,", index, f.shared, f.baseline,
                      f.median_angle_deg);
    }
    return text + csv_field(model.images[f.image1].name) + "," +
           csv_field(model.images[f.image2].name) + "," + status_name(status_of(f)) + "," +
           std::to_string(f.skipped);
}

std::string summary(const ColmapModel& model, const StartupRequest& request,
                    const std::vector<Row>& rows, size_t worst, size_t all_pairs) {
    size_t without = 0, no_baseline = 0, narrow = 0, residuals = 0, skipped = 0;
    double squares = 0.0;
    for (const Row& r : rows) {
        const PairFigures& f = r.figures;
        const Status status = status_of(f);
        if (status == Status::no_geometry) ++without;
        if (status == Status::no_baseline) ++no_baseline;
        if (f.posed && f.median_angle_deg < SMALL_TRIANGULATION_ANGLE_DEG) ++narrow;
        skipped += f.skipped;
        // Pairs without baseline have an F of noise: their residuals measure nothing.
        if (status == Status::measured) {
            residuals += f.residuals.count;
            squares += f.residuals.rms * f.residuals.rms * static_cast<double>(f.residuals.count);
        }
    }
    std::string line = "report: ";
    if (request.shard_count > 1)
        line += "shard " + std::to_string(request.shard_index) + "/" +
                std::to_string(request.shard_count) + ", " + std::to_string(rows.size()) + " of ";
    char text[400];
    std::snprintf(text, sizeof text,
                  "%zu pairs share at least %u 3D points among %zu images of %s; %zu without "
                  "epipolar geometry, %zu with no baseline (below %g of the median depth), %zu "
                  "with a median triangulation angle below %.0f deg; ",
                  all_pairs, FEW_SHARED_POINTS, model.images.size(),
                  printable(model.folder).c_str(), without, no_baseline, NO_BASELINE_SHARE, narrow,
                  SMALL_TRIANGULATION_ANGLE_DEG);
    line += text;
    if (residuals > 0) {
        std::snprintf(text, sizeof text, "model matches RMS %.2f px over %zu matches",
                      std::sqrt(squares / static_cast<double>(residuals)), residuals);
        line += text;
    } else {
        line += "no matches";
    }
    if (skipped > 0)
        line += ", " + std::to_string(skipped) + " skipped: a point past its lens's field";
    if (!rows.empty()) line += "; worst " + pair_line(model, rows[worst].figures, true).substr(5);
    return line;
}

}  // namespace

int run_model_report(const StartupRequest& request) {
    const ModelLocation where = locate_colmap_model(request.model_path);
    for (const std::string& note : where.notes) std::fprintf(stderr, "%s\n", note.c_str());
    if (!where.ok) {
        std::fprintf(stderr, "%s\n", where.error.c_str());
        return 1;
    }
    ColmapModel model;
    std::string error;
    if (!load_colmap_model(where.folder, model, error)) {
        std::fprintf(stderr, "zembrok: %s: found %s\n", printable(where.folder).c_str(),
                     error.c_str());
        return 1;
    }
    const std::string forms = colmap_forms_note(where.folder);
    if (!forms.empty()) std::fprintf(stderr, "%s\n", forms.c_str());
    for (const std::string& note : model.notes) std::fprintf(stderr, "%s\n", note.c_str());
    for (const std::string& line : camera_lines(model.cameras))
        std::fprintf(stderr, "%s\n", line.c_str());
    for (const ModelImage& image : model.images) {
        const std::string problem = pose_problem(image);
        if (!problem.empty())
            std::fprintf(stderr, "WARNING: image %s has %s: its pairs have no epipolar geometry\n",
                         printable(image.name).c_str(), problem.c_str());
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

    // The rows in order (their places sorted, not the rows), formatted on every core in
    // blocks, written at once.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::vector<double> bad(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) bad[k] = badness(rows[k]);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const bool x = last(rows[a]), y = last(rows[b]);
        if (x != y) return y;
        return bad[a] != bad[b] ? bad[a] > bad[b] : rows[a].index < rows[b].index;
    });
    constexpr size_t BLOCK = 256;
    std::vector<std::string> texts((rows.size() + BLOCK - 1) / BLOCK);
    for_each_block_in_parallel(rows.size(), BLOCK, 0, [&](size_t begin, size_t end, unsigned) {
        std::string& text = texts[begin / BLOCK];
        for (size_t k = begin; k < end; ++k) {
            const Row& r = rows[order[k]];
            text += request.report_csv ? csv_row(model, r) : pair_line(model, r.figures, true);
            text += '\n';
        }
    });
    if (request.report_csv) std::printf("%s\n", CSV_HEADER);
    for (const std::string& text : texts) std::fwrite(text.data(), 1, text.size(), stdout);
    const std::string closing =
        summary(model, request, rows, order.empty() ? 0 : order[0], pairs.size());
    std::fprintf(request.report_csv ? stderr : stdout, "%s\n", closing.c_str());
    return 0;
}

}  // namespace zembrok
