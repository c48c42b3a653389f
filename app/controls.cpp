// The controls beyond point and grid: the matrix conventions switched live (T, O), the
// partner point with its distances, the matches with their residuals and overlay (M), saved
// pictures (S), and the help picture in a window of its own (H, ?, F1).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "geometry/match_checks.h"
#include "geometry/residuals.h"
#include "geometry/two_view.h"
#include "io/image_file.h"
#include "io/output_guard.h"
#include "io/pictures.h"
#include "io/residuals_file.h"
#include "raster/printable.h"
#include "window/keys.h"
#include "window/movie.h"

namespace zembrok {

namespace {

constexpr int HELP_SLOT = 2;
constexpr int MATCH_ARM = 2;
constexpr double MATCH_GOOD = 1.0;  // px: green within, orange up to MATCH_FAIR, magenta beyond
constexpr double MATCH_FAIR = 3.0;

std::string convention_label(const MatrixConventions& c) {
    std::string label = c.transpose ? "F transposed" : "F";
    if (c.origin == 0.5) label += " with origin 0.5";
    if (c.origin == 1.0) label += " with origin 1";
    return label;
}

void print_summary(const std::string& label, bool in_use, const ResidualSummary& s) {
    const char* use = in_use ? " (in use)" : "";
    if (s.count == 0) {
        std::printf("matches: none measurable under %s%s (%zu with no epipolar line)\n",
                    label.c_str(), use, s.degenerate);
        return;
    }
    std::printf(
        "matches: %zu under %s%s: median %.2f px, RMS %.2f px, largest %.2f px, %.1f%% within "
        "1 px",
        s.count, label.c_str(), use, s.median, s.rms, s.largest, 100.0 * s.within_1px);
    if (s.degenerate > 0) std::printf(" (%zu with no epipolar line)", s.degenerate);
    std::printf("\n");
}

// How to switch from the conventions in use to another one.
std::string how_to_switch(const MatrixConventions& from, const MatrixConventions& to) {
    if (from.transpose != to.transpose) {
        return to.transpose ? "press T, or start with --transpose"
                            : "press T, or start without --transpose";
    }
    if (to.origin == 0.0)
        return "press O until the titles show no origin, or start without --origin";
    const char* origin = to.origin == 0.5 ? "0.5" : "1";
    return std::string("press O until the titles show origin ") + origin +
           ", or start with --origin " + origin;
}

// Match i's residual, between its ends as measured (undistorted with a lens).
double match_residual(const ViewerState& state, size_t i) {
    const Match& m = measured_matches(state)[i];
    return symmetric_residual(pair_distances(state.F, m.x1, m.y1, m.x2, m.y2));
}

// The matches where the pictures shown have them: undistorted in the undistorted view.
const std::vector<Match>& shown_matches(const ViewerState& state) {
    return state.lenses.undistorted ? state.lenses.measured : state.matches;
}

// Colours, and the order of ] and [: by residual, worst first, matches without a line last.
void colour_matches(ViewerState& state) {
    const size_t n = state.matches.size();
    state.match_colours.resize(n);
    state.residual_scratch.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double r = match_residual(state, i);
        state.residual_scratch[i] = r;
        state.match_colours[i] = r <= MATCH_GOOD   ? COLOUR_MATCH_GOOD
                                 : r <= MATCH_FAIR ? COLOUR_MATCH_FAIR
                                                   : COLOUR_MATCH_POOR;  // NaN: no line
    }
    state.match_order.resize(n);
    for (size_t i = 0; i < n; ++i) state.match_order[i] = i;
    const std::vector<double>& r = state.residual_scratch;
    std::stable_sort(state.match_order.begin(), state.match_order.end(), [&](size_t a, size_t b) {
        if (std::isnan(r[a]) || std::isnan(r[b])) return !std::isnan(r[a]) && std::isnan(r[b]);
        return r[a] > r[b];
    });
    state.match_rank.resize(n);
    for (size_t k = 0; k < n; ++k) state.match_rank[state.match_order[k]] = k;
    state.match_step = -1;
}

// The pair of the chosen point and its partner, image 1's point first.
void pair_points(const ViewerState& state, double& x1, double& y1, double& x2, double& y2) {
    x1 = point_x_of(state.view1);
    y1 = point_y_of(state.view1);
    x2 = point_x_of(state.view2);
    y2 = point_y_of(state.view2);
}

// One distance of the pair line: "0.84 px to the line in image 2", or what stands in for a
// line that does not exist (a point at an epipole, a matrix of zeros).
std::string distance_part(double d, const char* format, const char* undefined) {
    if (std::isnan(d)) return undefined;
    char text[96];
    std::snprintf(text, sizeof text, format, d);
    return text;
}

// prefix: what comes before the pair text ("match 3 of 40, residual 5.00 px: ").
void print_pair(ViewerState& state, const std::string& prefix = std::string()) {
    double x1, y1, x2, y2;
    pair_points(state, x1, y1, x2, y2);
    const PairDistances d = measured_pair(state);
    std::printf(
        "%spair (%s) (%s): %s, %s, %s\n", prefix.c_str(), format_position(x1, y1).c_str(),
        format_position(x2, y2).c_str(),
        distance_part(d.in_image2, "%.2f px to the line in image 2", "no line in image 2").c_str(),
        distance_part(d.in_image1, "%.2f px in image 1", "no line in image 1").c_str(),
        distance_part(d.sampson, "Sampson %.2f px", "Sampson undefined").c_str());
    state.printed_pair = ViewerState::PrintedPair{true, x1, y1, x2, y2};
}

// In any form: a link counts as itself, dangling or not.
bool file_exists(const std::string& path) {
    std::error_code unknown;
    return std::filesystem::exists(std::filesystem::symlink_status(path, unknown));
}

// An RGB picture, width x height triples, that the views' 8-bit pixels are put into through
// their slot's palette; what nothing covers stays black.
struct RgbPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// rows x columns of 8-bit pixels (row stride stride) at (x, y) of the picture.
void put_pixels(RgbPicture& picture, int32_t x, int32_t y, const uint8_t* pixels, int32_t columns,
                int32_t rows, int32_t stride, const PaletteRgb& palette) {
    columns = std::min(columns, picture.width - x);
    rows = std::min(rows, picture.height - y);
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* in = pixels + static_cast<size_t>(r) * stride;
        uint8_t* out = picture.rgb.data() + (static_cast<size_t>(y + r) * picture.width + x) * 3;
        for (int32_t c = 0; c < columns; ++c)
            std::copy_n(palette.data() + 3 * size_t{in[c]}, 3, out + 3 * c);
    }
}

void make_picture(RgbPicture& picture, int32_t width, int32_t height) {
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
}

// Writes it under the first free name zembrok-NNNN.png of the start directory and says so.
void save_picture(const ViewerState& state, const RgbPicture& picture) {
    const std::string dir = state.start_directory.empty() ? "." : state.start_directory;
    for (int n = 1; n <= 99999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/zembrok-%04d.png", n);
        const std::string path = dir + name;
        if (file_exists(path)) continue;
        // A name that is an input (one gone since start-up, say) is passed over.
        if (const InputFile* input = input_replaced_by(state.inputs, path)) {
            std::printf("%s, so the picture takes the next number\n",
                        refusal_line("the picture", path, *input).c_str());
            continue;
        }
        std::string error;
        if (write_png_rgb(path, picture.width, picture.height, picture.rgb, error)) {
            std::printf("saved %s (%d x %d)\n", printable(path).c_str(), picture.width,
                        picture.height);
            return;
        }
        if (file_exists(path)) continue;  // taken since we looked
        std::printf("zembrok: could not save %s: %s\n", printable(path).c_str(),
                    printable(error).c_str());
        return;
    }
    std::printf("zembrok: could not save: %s holds zembrok-0001.png to zembrok-99999.png\n",
                printable(dir).c_str());
}

}  // namespace

void report_matches(ViewerState& state, bool with_alternatives) {
    if (state.matches.empty()) return;
    const std::vector<Match>& measured = measured_matches(state);
    const ResidualSummary in_use = summarise_residuals(state.F, measured, state.residual_scratch);
    print_summary(convention_label(state.conventions), true, in_use);
    if (!with_alternatives) return;
    std::vector<MatrixConventions> others;
    others.push_back(MatrixConventions{!state.conventions.transpose, state.conventions.origin});
    for (double origin : {0.0, 0.5, 1.0}) {
        if (origin != state.conventions.origin)
            others.push_back(MatrixConventions{state.conventions.transpose, origin});
    }
    const MatrixConventions* best = nullptr;
    ResidualSummary best_summary;
    ResidualSummary transposed_summary;
    for (const MatrixConventions& c : others) {
        const ResidualSummary s =
            summarise_residuals(matrix_in_use(state.F_read, c), measured, state.residual_scratch);
        print_summary(convention_label(c), false, s);
        if (&c == &others[0]) transposed_summary = s;
        if (s.count > 0 && (best == nullptr || s.rms < best_summary.rms)) {
            best = &c;
            best_summary = s;
        }
    }
    // Clearly better: half the RMS or less.
    const auto clearly_better = [&](const ResidualSummary& s) {
        return s.count > 0 && in_use.count > 0 && s.rms <= 0.5 * in_use.rms;
    };
    // The cameras' pose read the other way round, under the same conventions.
    ResidualSummary pose_summary;
    FundamentalMatrix other_pose;
    if (state.pose.known &&
        fundamental_from_pose(state.pose_inverted ? state.pose : inverted(state.pose),
                              other_pose)) {
        pose_summary = summarise_residuals(matrix_in_use(other_pose, state.conventions), measured,
                                           state.residual_scratch);
        print_summary(state.pose_inverted ? "the pose as read" : "the pose inverted", false,
                      pose_summary);
    }
    const bool pose_better =
        clearly_better(pose_summary) &&
        (!clearly_better(best_summary) || pose_summary.rms <= 1.05 * best_summary.rms);
    const bool transposed_better =
        best != nullptr && best == &others[0] && clearly_better(best_summary);
    // Swapped columns fit F^T exactly as the matches fit F; only the images can tell them
    // apart. With equal camera matrices the inverted pose is F^T too.
    const bool as_transposed =
        transposed_better || (pose_better && clearly_better(transposed_summary) &&
                              transposed_summary.rms <= 1.05 * pose_summary.rms);
    PatchComparison patches;
    if (as_transposed) {
        const GreyPlane one{state.view1.image.pixels.data(), state.view1.image.width,
                            state.view1.image.height};
        const GreyPlane two{state.view2.image.pixels.data(), state.view2.image.width,
                            state.view2.image.height};
        patches = compare_patches(one, two, shown_matches(state));
    }
    const std::string swap_order = matches_order_name(images_swapped(state.matches_order));
    if (pose_better && patches.verdict != PatchVerdict::swapped) {
        std::printf("WARNING: the matches fit %s far better (RMS %.2f px against %.2f px): %s\n",
                    state.pose_inverted ? "the pose as read" : "the pose read the other way round",
                    pose_summary.rms, in_use.rms,
                    state.pose_inverted
                        ? "the pose looks right as read: start without --invert-pose"
                        : "the pose looks inverted (camera 2 to camera 1): --invert-pose");
        return;
    }
    if (as_transposed) {
        const ResidualSummary& fit = pose_better ? pose_summary : transposed_summary;
        const std::string label = convention_label(others[0]);
        std::printf("WARNING: the matches fit %s far better (RMS %.2f px against %.2f px), and ",
                    label.c_str(), fit.rms, in_use.rms);
        if (patches.verdict == PatchVerdict::swapped) {
            std::printf(
                "their image patches match with the images exchanged (NCC %.2f against %.2f as "
                "given): the matches' columns look swapped: --matches-order %s\n",
                patches.swapped, patches.as_given, swap_order.c_str());
        } else if (patches.verdict == PatchVerdict::as_given) {
            std::printf(
                "their image patches match as given (NCC %.2f against %.2f with the images "
                "exchanged): F looks transposed: press T\n",
                patches.as_given, patches.swapped);
        } else {
            if (patches.compared == 0) {
                std::printf("no image patches around them can be compared");
            } else {
                std::printf(
                    "their image patches cannot tell why (NCC %.2f as given, %.2f with the "
                    "images exchanged, %zu compared)",
                    patches.as_given, patches.swapped, patches.compared);
            }
            std::printf(
                ": F looks transposed: press T, or the matches' columns look swapped: "
                "--matches-order %s\n",
                swap_order.c_str());
        }
        return;
    }
    if (best != nullptr && clearly_better(best_summary)) {
        std::printf(
            "WARNING: the matches fit %s far better than the matrix in use (RMS %.2f px against "
            "%.2f px): %s\n",
            convention_label(*best).c_str(), best_summary.rms, in_use.rms,
            how_to_switch(state.conventions, *best).c_str());
    }
}

namespace {

// Pixel (i, j) covers [i - 0.5, i + 0.5) x [j - 0.5, j + 0.5).
bool inside(const ImageView& v, double x, double y) {
    return x >= -0.5 && y >= -0.5 && x < v.image.width - 0.5 && y < v.image.height - 0.5;
}

bool inside_both(const ViewerState& state, const Match& m) {
    return inside(state.view1, m.x1, m.y1) && inside(state.view2, m.x2, m.y2);
}

// Many matches outside the images: when far fewer lie outside read as (row, col), and those
// fit the matrix in use clearly better than the ones inside as read, say so.
void check_row_col_order(ViewerState& state, const std::vector<Match>& all, size_t outside) {
    if (outside == 0 || outside * 10 < all.size()) return;
    std::vector<Match> as_read, swapped;
    size_t swapped_inside = 0;
    Match measured;
    for (const Match& m : all) {
        if (inside_both(state, m) && measure_match(state, m, measured)) as_read.push_back(measured);
        const Match s = axes_swapped(m);
        if (!inside_both(state, s)) continue;
        ++swapped_inside;
        if (measure_match(state, s, measured)) swapped.push_back(measured);
    }
    const size_t swapped_outside = all.size() - swapped_inside;
    if (swapped_outside * 2 > outside) return;
    const ResidualSummary s = summarise_residuals(state.F, swapped, state.residual_scratch);
    const ResidualSummary r = summarise_residuals(state.F, as_read, state.residual_scratch);
    if (s.count == 0 || (r.count > 0 && s.rms > 0.5 * r.rms)) return;
    const std::string order = matches_order_name(axes_swapped(state.matches_order));
    char against[64] = "";
    if (r.count > 0) std::snprintf(against, sizeof against, " (against %.2f px as read)", r.rms);
    std::printf(
        "WARNING: %zu of %zu matches lie outside the images, but read as (row, col) only %zu "
        "do, and those fit the matrix in use with RMS %.2f px%s: the matches look written as "
        "(row, col): --matches-order %s\n",
        outside, all.size(), swapped_outside, s.rms, against, order.c_str());
}

// With a lens: each match undistorted beside it; those with an end past a lens's field
// cannot be measured and are skipped.
void keep_measurable(ViewerState& state, std::vector<Match>& all, std::vector<size_t>& rows) {
    std::vector<Match>& measured = state.lenses.measured;
    measured.clear();
    measured.reserve(all.size());
    size_t kept = 0;
    Match m;
    for (size_t k = 0; k < all.size(); ++k) {
        if (!measure_match(state, all[k], m)) continue;
        measured.push_back(m);
        all[kept] = all[k];
        rows[kept] = rows[k];
        ++kept;
    }
    if (kept < all.size()) {
        std::printf(
            "matches: %zu of %zu lie past a lens's field (no undistorted point) and are "
            "skipped\n",
            all.size() - kept, all.size());
    }
    all.resize(kept);
    rows.resize(kept);
}

}  // namespace

void load_matches(ViewerState& state, const std::string& path) {
    MatchesInput input;
    input.paths.push_back(path);
    load_matches(state, input);
}

void load_matches(ViewerState& state, const MatchesInput& input) {
    MatchesReading reading;
    std::string error;
    state.matches_order = input.order;
    if (!read_matches_input(input, reading, error)) {
        std::printf("%s\n", error.c_str());
        return;
    }
    state.matches_order = reading.order;
    std::string order;
    if (!(reading.order == MatchesOrder{}))
        order = ", columns in the order " + matches_order_name(reading.order);
    std::printf("matches: %zu read from %s%s\n", reading.rows_read, reading.how.c_str(),
                order.c_str());
    for (const std::string& note : reading.notes) std::printf("%s\n", note.c_str());
    if (!reading.mask_how.empty()) {
        std::printf("matches: the mask %s keeps %zu of %zu\n", reading.mask_how.c_str(),
                    reading.matches.size(), reading.rows_read);
    } else if (!reading.column_mask_how.empty()) {
        std::printf("matches: %s %s %zu of %zu\n", reading.column_mask_how.c_str(),
                    reading.column_masks > 1 ? "keep" : "keeps", reading.matches.size(),
                    reading.rows_read);
    }
    std::string names = printable(input.paths[0]);
    if (input.paths.size() > 1) names += " and " + printable(input.paths[1]);
    use_matches(state, std::move(reading.matches), std::move(reading.rows), names,
                input.paths.size() > 1);
    // Numbered among all rows, the mask's rejects too.
    state.matches_read = std::max(state.matches_read, reading.rows_read);
}

void use_matches(ViewerState& state, std::vector<Match> all, const std::string& source) {
    std::vector<size_t> rows(all.size());
    for (size_t k = 0; k < rows.size(); ++k) rows[k] = k;
    use_matches(state, std::move(all), std::move(rows), printable(source), false);
}

void use_matches(ViewerState& state, std::vector<Match> all, std::vector<size_t> rows,
                 const std::string& printable_source, bool several_sources) {
    const size_t read = all.size();
    state.matches_read = read;
    const size_t outside = static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [&](const Match& m) { return !inside_both(state, m); }));
    if (outside > 0) {
        std::printf("matches: %zu of %zu lie outside the images and are skipped\n", outside, read);
    }
    check_row_col_order(state, all, outside);
    // Filtered in place, rows alongside: a file at the match limit is held once.
    size_t kept = 0;
    for (size_t k = 0; k < read; ++k) {
        if (!inside_both(state, all[k])) continue;
        all[kept] = all[k];
        rows[kept] = rows[k];
        ++kept;
    }
    all.resize(kept);
    rows.resize(kept);
    if (state.lenses.in_use) keep_measurable(state, all, rows);
    state.matches = std::move(all);
    state.match_rows = std::move(rows);
    if (state.matches.empty()) {
        std::printf("matches: %s %s no match inside both images\n", printable_source.c_str(),
                    several_sources ? "hold" : "holds");
        return;
    }
    colour_matches(state);
    report_matches(state, true);
}

size_t set_matches(ViewerState& state, std::vector<Match> all) {
    const size_t read = all.size();
    std::vector<size_t> rows;
    size_t kept = 0;
    for (size_t k = 0; k < read; ++k) {
        if (!inside_both(state, all[k])) continue;
        all[kept++] = all[k];
        rows.push_back(k);
    }
    all.resize(kept);
    if (state.lenses.in_use) keep_measurable(state, all, rows);
    state.matches = std::move(all);
    state.match_rows = std::move(rows);
    colour_matches(state);
    return read - state.matches.size();
}

void recolour_matches(ViewerState& state) {
    colour_matches(state);
}

bool write_residuals(ViewerState& state) {
    if (state.residuals_path.empty()) return true;
    if (const InputFile* input = input_replaced_by(state.inputs, state.residuals_path)) {
        std::printf("%s\n", refusal_line("--residuals", state.residuals_path, *input).c_str());
        return false;
    }
    std::string error;
    const std::string name = printable(state.residuals_path);
    const ExtraColumns model_columns = model_match_columns(state.walk);
    if (!write_residuals_file(state.residuals_path, state.F, state.matches, state.match_rows, error,
                              state.lenses.in_use ? &state.lenses.measured : nullptr,
                              model_columns.header.empty() ? nullptr : &model_columns)) {
        std::printf("zembrok: could not write the residuals to %s: %s\n", name.c_str(),
                    error.c_str());
        return false;
    }
    std::printf("residuals: %zu matches under %s written to %s\n", state.matches.size(),
                convention_label(state.conventions).c_str(), name.c_str());
    return true;
}

void conventions_changed(ViewerState& state) {
    apply_conventions(state);
    // Line indices mean other lines now: pick the one nearest the centre again.
    state.first_grid_pass = true;
    const std::string conventions = describe_conventions(state.conventions);
    std::printf("matrix in use: %s\n", conventions.empty() ? "F as read" : conventions.c_str());
    movie_set_title(state.view1.slot, window_title(state, state.view1.name));
    movie_set_title(state.view2.slot, window_title(state, state.view2.name));
    if (!state.matches.empty()) {
        colour_matches(state);
        report_matches(state, false);
    }
    write_residuals(state);
    if (state.partner) print_pair(state);
}

void toggle_transpose(ViewerState& state) {
    state.conventions.transpose = !state.conventions.transpose;
    conventions_changed(state);
}

void cycle_origin(ViewerState& state) {
    double& o = state.conventions.origin;
    o = o == 0.0 ? 0.5 : (o == 0.5 ? 1.0 : 0.0);
    conventions_changed(state);
}

void toggle_matches(ViewerState& state) {
    if (state.matches.empty()) {
        std::printf("matches: none loaded (start zembrok with --matches FILE)\n");
        return;
    }
    // Crosses, then displacements, then hidden.
    if (!state.show_matches) {
        state.show_matches = true;
    } else if (!state.show_displacements) {
        state.show_displacements = true;
    } else {
        state.show_matches = false;
        state.show_displacements = false;
    }
}

void draw_matches(ViewerState& state) {
    if (!state.show_matches) return;
    const std::vector<Match>& shown = shown_matches(state);
    for (size_t i = 0; i < shown.size() && i < state.match_colours.size(); ++i) {
        const Match& m = shown[i];
        const int colour = state.match_colours[i];
        if (state.show_displacements) {
            // From each end to where the other end's coordinates fall in this image.
            overlay_segment(state.view1, m.x1, m.y1, m.x2, m.y2, colour);
            overlay_segment(state.view2, m.x2, m.y2, m.x1, m.y1, colour);
            continue;
        }
        overlay_diagonal_cross(state.view1, m.x1, m.y1, MATCH_ARM, colour);
        overlay_diagonal_cross(state.view2, m.x2, m.y2, MATCH_ARM, colour);
    }
}

namespace {

// Chooses match i: its end in image `image` becomes the point, the other its partner; the
// zoomed views follow them.
void choose_match(ViewerState& state, size_t i, int image) {
    const Match& m = shown_matches(state)[i];
    set_point(state.view1, m.x1, m.y1);
    set_point(state.view2, m.x2, m.y2);
    state.current = image;
    state.point_chosen = true;
    state.partner = true;
    state.match_step = static_cast<int64_t>(state.match_rank[i]);
    centre_window_on(state.view1, m.x1, m.y1);
    centre_window_on(state.view2, m.x2, m.y2);
    char prefix[128];
    std::snprintf(prefix, sizeof prefix,
                  "match %zu of %zu, residual %.2f px: ", state.match_rows[i], state.matches_read,
                  match_residual(state, i));
    print_pair(state, prefix);
}

}  // namespace

bool pick_match(ViewerState& state, ImageView& view, int32_t wx, int32_t wy) {
    if (!state.show_matches || state.match_rank.size() != state.matches.size() ||
        state.match_rows.size() != state.matches.size())
        return false;
    const int image = image_of(state, view);
    double best = MATCH_PICK_RADIUS * MATCH_PICK_RADIUS;
    size_t chosen = state.matches.size();
    const std::vector<Match>& shown = shown_matches(state);
    for (size_t i = 0; i < shown.size(); ++i) {
        const Match& m = shown[i];
        double mx, my;
        image_to_window(view, image == 1 ? m.x1 : m.x2, image == 1 ? m.y1 : m.y2, mx, my);
        const double d = (mx - wx) * (mx - wx) + (my - wy) * (my - wy);
        if (d <= best) {
            best = d;
            chosen = i;
        }
    }
    if (chosen == state.matches.size()) return false;
    choose_match(state, chosen, image);
    return true;
}

void step_match(ViewerState& state, int direction) {
    const int64_t n = static_cast<int64_t>(state.match_order.size());
    if (n == 0 || state.match_rank.size() != state.matches.size() ||
        state.match_rows.size() != state.matches.size()) {
        std::printf("matches: none loaded (start zembrok with --matches FILE)\n");
        return;
    }
    int64_t k = state.match_step;
    if (k < 0) {
        k = direction > 0 ? 0 : n - 1;
    } else {
        k = ((k + direction) % n + n) % n;
    }
    choose_match(state, state.match_order[static_cast<size_t>(k)], state.current);
}

std::string format_position(double x, double y) {
    char text[128];
    const auto whole = [](double v) { return v == std::floor(v) && std::fabs(v) < 1e9; };
    if (whole(x) && whole(y)) {
        std::snprintf(text, sizeof text, "%d,%d", static_cast<int>(x), static_cast<int>(y));
    } else {
        std::snprintf(text, sizeof text, "%.2f,%.2f", x, y);
    }
    return text;
}

void place_partner(ViewerState& state, ImageView& view, double x, double y) {
    // Only in the image that does not hold the chosen point.
    if (!state.point_chosen || image_of(state, view) == state.current) return;
    set_point(view, x, y);
    state.partner = true;
}

void report_pair_if_changed(ViewerState& state) {
    if (!state.partner) {
        state.printed_pair.valid = false;
        return;
    }
    double x1, y1, x2, y2;
    pair_points(state, x1, y1, x2, y2);
    const ViewerState::PrintedPair& p = state.printed_pair;
    if (p.valid && p.x1 == x1 && p.y1 == y1 && p.x2 == x2 && p.y2 == y2) return;
    print_pair(state);
}

void save_windows(ViewerState& state) {
    // Side by side, as the windows stand; below the shorter one black, as on the screen.
    const ImageView& v1 = state.view1;
    const ImageView& v2 = state.view2;
    RgbPicture picture;
    make_picture(picture, v1.window.width + v2.window.width,
                 std::max(v1.window.height, v2.window.height));
    int32_t x = 0;
    for (ImageView* view : {&state.view1, &state.view2}) {
        PaletteRgb palette;
        movie_palette_rgb(view->slot, palette);
        const WindowPicture& w = view->window;
        put_pixels(picture, x, 0, window_pixels(*view), w.width, w.height, w.width, palette);
        x += w.width;
    }
    save_picture(state, picture);
}

void save_full_resolution(ViewerState& state) {
    // A 1:1 display buffer holds every overlay at full resolution; a scaled window's panel is
    // laid out in its own picture, and is put below the image as it stands there.
    const ImageView& v1 = state.view1;
    const ImageView& v2 = state.view2;
    RgbPicture picture;
    make_picture(picture, v1.display_width + v2.display_width,
                 std::max(v1.image.height, v2.image.height) + PANEL_ROWS);
    int32_t x = 0;
    for (ImageView* view : {&state.view1, &state.view2}) {
        PaletteRgb palette;
        movie_palette_rgb(view->slot, palette);
        const int32_t Wd = view->display_width;
        const int32_t H = view->image.height;
        const WindowPicture& w = view->window;
        if (!w.scaled && display_ready(*view)) {
            put_pixels(picture, x, 0, view->display.data(), Wd, H + PANEL_ROWS, Wd, palette);
        } else if (w.scaled) {
            // A scaled view keeps only a band at full resolution: drawn whole for the picture.
            const std::vector<uint8_t> area = full_resolution_area(state, *view);
            if (area.size() >= static_cast<size_t>(Wd) * H)
                put_pixels(picture, x, 0, area.data(), Wd, H, Wd, palette);
            if (w.pixels.size() >= static_cast<size_t>(w.width) * (w.view_height + PANEL_ROWS))
                put_pixels(picture, x, H,
                           w.pixels.data() + static_cast<size_t>(w.view_height) * w.width,
                           std::min(w.width, Wd), PANEL_ROWS, w.width, palette);
        }
        x += Wd;
    }
    save_picture(state, picture);
}

void open_help_window(ViewerState& state) {
    if (state.help_open) return;
    if (help_pixels.empty()) build_help_picture();
    if (state.help_picture.empty()) {
        // The files are given: the heading speaks of the keys.
        state.help_picture = help_pixels;
        draw_help_heading(state.help_picture, HELP_HEADING_VIEWER);
    }
    // Beside the image windows, moved left as far as it must to stay on the usable area.
    int32_t x = state.windows_right;
    int32_t y = state.windows_top;
    int32_t ux = 0, uy = 0, uw = 0, uh = 0;
    if (movie_usable_area(ux, uy, uw, uh) && uw > 0 && uh > 0) {
        x = std::max(ux, std::min(x, ux + uw - help_width));
        y = std::max(uy, std::min(y, uy + uh - help_height));
    }
    movie_open(HELP_SLOT, help_width, help_height, x, y, "Help");
    movie_set_own_close(HELP_SLOT, true);
    movie_show24(HELP_SLOT, state.help_picture.data());
    state.help_open = true;
}

void poll_help_window(ViewerState& state) {
    if (!state.help_open) return;
    // Clicks and size changes there mean nothing, but must not stay latched: a latch keeps
    // the loop from sleeping.
    movie_drop_pointer_latches(HELP_SLOT);
    bool close = movie_close_requested(HELP_SLOT) != 0;
    if (movie_key_hit(HELP_SLOT) == -1) {
        // Any key closes it; an extended key is read whole.
        if (movie_get_key(HELP_SLOT) == EXTENDED_KEY_PREFIX) movie_get_key(HELP_SLOT);
        close = true;
    }
    if (!close) return;
    // Keys still waiting there would close it again at once next time.
    while (movie_key_hit(HELP_SLOT) == -1) movie_get_key(HELP_SLOT);
    movie_close(HELP_SLOT);
    state.help_open = false;
}

}  // namespace zembrok
