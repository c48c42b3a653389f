/*
 * Answers questions about pairs of images in a loaded sparse model: which images share 3D points,
 * where those points fall in both, and how well the model's own matches fit the fundamental matrix
 * of its poses. Sharing is found by going from an image's 2D points to their 3D points and along
 * the tracks to other images. The matches gathered that way, the camera centres and the lenses
 * feed the figures of a pair, which are then turned into a text line and warnings. Pixel positions
 * leave here with the top-left pixel's centre at (0, 0), and the matrix is moved to the same
 * origin.
 */
#include "io/colmap_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "io/colmap_cameras.h"
#include "raster/printable.h"

namespace zembrok {
namespace {

// Per-thread counts of the points image shares with each other image (later ones only, or
// all): counts has one entry per image, zero outside touched, which lists the partners.
struct Counter {
    std::vector<uint32_t> counts;
    std::vector<uint32_t> touched;
};

// Calls visit(k, p, element) for every 2D point k of image that sees a 3D point p and every
// element of p's track (image's own among them).
template <class Visit>
void walk_tracks(const ColmapModel& m, uint32_t image, Visit visit) {
    const ModelImage& im = m.images[image];
    for (size_t k = im.first_point; k < im.first_point + im.points; ++k) {
        const int32_t p = m.point_of[k];
        if (p < 0) continue;
        const ModelPoint& point = m.points[static_cast<size_t>(p)];
        for (size_t e = point.first_track; e < point.first_track + point.track_length; ++e)
            visit(k, p, m.tracks[e]);
    }
}

// Leaves its result in c, so clear_counts must run before c serves another image: a count left
// above zero would be added to, and its image would never enter touched.
void count_partners(const ColmapModel& m, uint32_t image, bool later_only, Counter& c) {
    if (c.counts.size() != m.images.size()) c.counts.assign(m.images.size(), 0);
    c.touched.clear();
    walk_tracks(m, image, [&](size_t, int32_t, const TrackElement& t) {
        const uint32_t j = t.image;
        // With later_only a pair is counted from its lower index alone, so a loop over all images
        // meets each pair once.
        if (j == image || (later_only && j < image)) return;
        if (c.counts[j]++ == 0) c.touched.push_back(j);
    });
}

// Resets just the touched entries, so the cost follows the number of partners and not the number
// of images.
void clear_counts(Counter& c) {
    for (uint32_t j : c.touched) c.counts[j] = 0;
    c.touched.clear();
}

double length_of(const Vector3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Vector3 minus(const Vector3& a, const Vector3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Reads the parameters as f, cx, cy for a model with one focal length and as fx, fy, cx, cy
// otherwise. K is written only on success.
bool camera_matrix(const ModelCamera& c, Matrix3& K) {
    const double* p = c.params;
    const bool one = c.model->one_focal;
    const double fx = p[0], fy = one ? p[0] : p[1];
    const double cx = one ? p[1] : p[2], cy = one ? p[2] : p[3];
    // The negated comparisons also turn away a NaN focal length, which a plain fx <= 0 would let
    // through. The product is not finite as soon as one factor is infinite or NaN, so one test
    // covers all four.
    if (!(fx > 0.0) || !(fy > 0.0) || !std::isfinite(fx * fy * cx * cy)) return false;
    K = Matrix3{{{fx, 0.0, cx}, {0.0, fy, cy}, {0.0, 0.0, 1.0}}};
    return true;
}

// The median of values (the mean of the two middle ones for an even count); 0 when empty.
double median_of(std::vector<double>& values) {
    // Reorders values, so callers must not rely on their order afterwards. NaN would break the
    // ordering nth_element needs, which is why pair_figures pushes finite values only.
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    double m = *middle;
    // After nth_element nothing before middle is larger than it, so the largest there is the lower
    // middle value. For {4, 1, 3, 2} middle holds 3, the largest before it is 2, and the median is
    // 2.5.
    if (values.size() % 2 == 0) m = (m + *std::max_element(values.begin(), middle)) / 2.0;
    return m;
}

std::string pair_names(const ColmapModel& m, const PairFigures& f) {
    return printable(m.images[f.image1].name) + " & " + printable(m.images[f.image2].name);
}

}  // namespace

// Each image writes to its own list and each worker to its own Counter, so no lock is needed. The
// result is ordered by the first image, then the second, whatever the number of threads. A
// min_shared of 0 acts like 1, since images without a common point are never touched.
std::vector<SharedPair> pairs_sharing(const ColmapModel& m, uint32_t min_shared, unsigned threads) {
    const size_t n = m.images.size();
    const unsigned workers = workers_for(n, threads);
    std::vector<Counter> counters(workers);
    std::vector<std::vector<SharedPair>> per_image(n);
    for_each_in_parallel(n, workers, [&](size_t i, unsigned w) {
        Counter& c = counters[w];
        count_partners(m, static_cast<uint32_t>(i), true, c);
        // Partners are touched in the order the tracks name them; sorting gives the ascending
        // second index.
        std::sort(c.touched.begin(), c.touched.end());
        for (uint32_t j : c.touched)
            if (c.counts[j] >= min_shared)
                per_image[i].push_back(SharedPair{static_cast<uint32_t>(i), j, c.counts[j]});
        clear_counts(c);
    });
    size_t total = 0;
    for (const auto& v : per_image) total += v.size();
    std::vector<SharedPair> all;
    all.reserve(total);
    for (auto& v : per_image) {
        all.insert(all.end(), v.begin(), v.end());
        // Swapping with an empty vector gives the memory back at once, where clear() would keep it
        // until the end.
        std::vector<SharedPair>().swap(v);
    }
    return all;
}

// Most shared points first, and the lower image index on a tie, so that the order is the same on
// every call and next_partner can step through it. The Counter is new here and needs no clearing.
std::vector<Partner> partners_of(const ColmapModel& m, uint32_t image) {
    Counter c;
    count_partners(m, image, false, c);
    std::vector<Partner> out;
    out.reserve(c.touched.size());
    for (uint32_t j : c.touched) out.push_back(Partner{j, c.counts[j]});
    std::sort(out.begin(), out.end(), [](const Partner& a, const Partner& b) {
        return a.shared != b.shared ? a.shared > b.shared : a.image < b.image;
    });
    return out;
}

int64_t next_partner(const ColmapModel& model, uint32_t image, uint32_t partner, int step) {
    const std::vector<Partner> partners = partners_of(model, image);
    if (partners.empty()) return -1;
    const int64_t count = static_cast<int64_t>(partners.size());
    int64_t at = -1;
    for (int64_t k = 0; k < count; ++k) {
        if (partners[static_cast<size_t>(k)].image == partner) at = k;
    }
    // A partner that is not in the list starts at the first entry for a positive step and at the
    // last otherwise. The remainder is taken twice because % keeps the sign in C++: with 5
    // partners, at 0 and step -1, -1 % 5 is -1, and adding 5 gives 4, the last one.
    const int64_t next =
        at < 0 ? (step > 0 ? 0 : count - 1) : ((at + step) % count + count) % count;
    return partners[static_cast<size_t>(next)].image;
}

// Finds the pair with the most shared points; on a tie the lowest first image wins, then the
// lowest second one. Without any shared point it returns false and leaves both indices as they
// were.
bool start_pair(const ColmapModel& m, uint32_t& image1, uint32_t& image2) {
    const size_t n = m.images.size();
    const unsigned workers = workers_for(n, 0);
    std::vector<Counter> counters(workers);
    std::vector<SharedPair> best(n, SharedPair{0, 0, 0});
    for_each_in_parallel(n, workers, [&](size_t i, unsigned w) {
        Counter& c = counters[w];
        count_partners(m, static_cast<uint32_t>(i), true, c);
        for (uint32_t j : c.touched) {
            const uint32_t s = c.counts[j];
            // touched is not sorted here, so a tie has to be settled by comparing indices.
            if (s > best[i].shared || (s == best[i].shared && j < best[i].image2))
                best[i] = SharedPair{static_cast<uint32_t>(i), j, s};
        }
        clear_counts(c);
    });
    const SharedPair* found = nullptr;
    // The strict comparison keeps the earliest image among equals.
    for (const SharedPair& b : best)
        if (b.shared > 0 && (!found || b.shared > found->shared)) found = &b;
    if (!found) return false;
    image1 = found->image1;
    image2 = found->image2;
    return true;
}

namespace {

// Fills matches[s] and points[s] for partners[s], entry by entry in step, in one walk over the
// tracks of image. slot_of maps an image to its place in partners: it needs an entry for every
// image, all -1 on entry, and is handed back that way.
void gather_matches(const ColmapModel& m, uint32_t image, const std::vector<uint32_t>& partners,
                    std::vector<int32_t>& slot_of, std::vector<std::vector<Match>>& matches,
                    std::vector<std::vector<int32_t>>& points, std::vector<MatchPoints>* point2d) {
    matches.resize(partners.size());
    points.resize(partners.size());
    for (size_t s = 0; s < partners.size(); ++s) {
        matches[s].clear();
        points[s].clear();
        // The image itself gets no slot, so its own track elements are passed over and its list
        // stays empty.
        if (partners[s] != image) slot_of[partners[s]] = static_cast<int32_t>(s);
    }
    walk_tracks(m, image, [&](size_t k, int32_t p, const TrackElement& t) {
        const int32_t s = slot_of[t.image];
        if (s < 0) return;
        // A track element counts within its image, while xy is one array for all images with two
        // values per point. With first_point 100 and point2d 7, other is 107 and its position is
        // at xy[214] and xy[215].
        const size_t other = m.images[t.image].first_point + t.point2d;
        // COLMAP puts the centre of the top-left pixel at (0.5, 0.5); ours is (0, 0).
        matches[static_cast<size_t>(s)].push_back(Match{m.xy[2 * k] - 0.5, m.xy[2 * k + 1] - 0.5,
                                                        m.xy[2 * other] - 0.5,
                                                        m.xy[2 * other + 1] - 0.5});
        points[static_cast<size_t>(s)].push_back(p);
        // One partner only when point2d is asked for.
        if (point2d)
            point2d->push_back(
                MatchPoints{static_cast<uint32_t>(k - m.images[image].first_point), t.point2d});
    });
    // Undoes only the entries set above, so a caller can keep one slot_of across many images
    // without refilling it.
    for (uint32_t j : partners) slot_of[j] = -1;
}

}  // namespace

void matches_with_partners(const ColmapModel& m, uint32_t image,
                           const std::vector<uint32_t>& partners, std::vector<int32_t>& slot_of,
                           std::vector<std::vector<Match>>& matches,
                           std::vector<std::vector<int32_t>>& points) {
    gather_matches(m, image, partners, slot_of, matches, points, nullptr);
}

// For a single pair; it allocates a slot table for all images on every call, so loops over many
// pairs are better served by matches_with_partners. points and point2d may be null, and when given
// they run parallel to matches.
void model_matches(const ColmapModel& m, uint32_t image1, uint32_t image2,
                   std::vector<Match>& matches, std::vector<int32_t>* points,
                   std::vector<MatchPoints>* point2d) {
    std::vector<int32_t> slot_of(m.images.size(), -1);
    std::vector<std::vector<Match>> all;
    std::vector<std::vector<int32_t>> all_points;
    // gather_matches only appends to point2d, so old entries have to go first.
    if (point2d) point2d->clear();
    gather_matches(m, image1, {image2}, slot_of, all, all_points, point2d);
    matches = std::move(all[0]);
    if (points) *points = std::move(all_points[0]);
}

// An empty result means that the rotation and translation can be used; otherwise the phrase is
// worded to follow "has" in pair_line.
std::string pose_problem(const ModelImage& image) {
    Matrix3 R;
    if (!rotation_from_quaternion(image.q[0], image.q[1], image.q[2], image.q[3], R))
        return "a rotation quaternion that is zero or not finite";
    if (!std::isfinite(image.t[0]) || !std::isfinite(image.t[1]) || !std::isfinite(image.t[2]))
        return "a translation that is not finite";
    return std::string();
}

bool image_pose(const ModelImage& image, Matrix3& R, Vector3& t, Vector3& centre) {
    if (!rotation_from_quaternion(image.q[0], image.q[1], image.q[2], image.q[3], R)) return false;
    t = {image.t[0], image.t[1], image.t[2]};
    // The centre is the X that solves 0 = R X + t, so it is -R^T t. With no rotation and t = (0,
    // 0, 5) the camera sits at (0, 0, -5). A t that is not finite shows up in the centre and fails
    // the last test.
    const Vector3 Rt = multiply(transposed(R), t);
    centre = {-Rt[0], -Rt[1], -Rt[2]};
    return std::isfinite(centre[0]) && std::isfinite(centre[1]) && std::isfinite(centre[2]);
}

// F is written only when true is returned.
bool pair_matrix(const ColmapModel& m, uint32_t image1, uint32_t image2, FundamentalMatrix& F) {
    const ModelImage& a = m.images[image1];
    const ModelImage& b = m.images[image2];
    Matrix3 K1, K2, R1, R2, R;
    Vector3 t1, t2, c1, c2, T;
    if (!camera_matrix(m.cameras[a.camera], K1) || !camera_matrix(m.cameras[b.camera], K2))
        return false;
    if (!image_pose(a, R1, t1, c1) || !image_pose(b, R2, t2, c2)) return false;
    relative_pose(R1, t1, R2, t2, R, T);
    // Two cameras at one place have no epipolar geometry. The limit grows with the translations
    // because T is worked out from them with rounding: with both 10 long it is 2.1e-11. A NaN
    // length fails too.
    if (!(length_of(T) > 1e-12 * (1.0 + length_of(t1) + length_of(t2)))) return false;
    FundamentalMatrix raw;
    if (!fundamental_from_calibration(K1, K2, R, T, raw)) return false;
    // The calibration puts pixel centres at 0.5, while gather_matches has taken 0.5 off every
    // position; F has to use the same origin as the matches.
    const FundamentalMatrix G = scaled_to_unit(convert_origin(raw, 0.5));
    double largest = 0.0;
    // fmax ignores a NaN argument, so NaN is turned into HUGE_VAL to be noticed. The check below
    // then rejects such a matrix as well as an all-zero one, whose largest entry is 0.
    for (const auto& row : G)
        for (double v : row) largest = std::isnan(v) ? HUGE_VAL : std::fmax(largest, std::fabs(v));
    if (largest != 1.0) return false;
    F = G;
    return true;
}

std::vector<Lens> model_lenses(const ColmapModel& m) {
    std::vector<Lens> lenses(m.cameras.size());
    for_each_in_parallel(lenses.size(), workers_for(lenses.size(), 0),
                         [&](size_t i, unsigned) { lenses[i] = camera_lens(m.cameras[i]); });
    return lenses;
}

// matches and points must come from the same model_matches or matches_with_partners result for
// this pair. The figures are filled in stages, and an early return leaves the later ones at their
// defaults: without poses only the count is set, without a matrix there are no residuals.
// pair_scratch is overwritten, so each thread needs its own.
PairFigures pair_figures(const ColmapModel& m, uint32_t image1, uint32_t image2,
                         const std::vector<Match>& matches, const std::vector<int32_t>& points,
                         const std::vector<Lens>& lenses, PairScratch& pair_scratch) {
    std::vector<double>& scratch = pair_scratch.values;
    std::vector<double>& depths = pair_scratch.depths;
    PairFigures f;
    f.image1 = image1;
    f.image2 = image2;
    f.shared = matches.size();
    Matrix3 R;
    Vector3 t, c1, c2;
    // R and t are overwritten by the second call; only the two centres are used below.
    f.posed = image_pose(m.images[image1], R, t, c1) && image_pose(m.images[image2], R, t, c2);
    if (!f.posed) return f;
    f.baseline = length_of(minus(c1, c2));
    const Vector3 middle{(c1[0] + c2[0]) / 2, (c1[1] + c2[1]) / 2, (c1[2] + c2[2]) / 2};
    scratch.clear();
    depths.clear();
    double deepest = 0.0;
    for (int32_t p : points) {
        const double* x = m.points[static_cast<size_t>(p)].xyz;
        const Vector3 X{x[0], x[1], x[2]};
        const Vector3 a = minus(X, c1), b = minus(X, c2);
        const Vector3 cross{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                            a[0] * b[1] - a[1] * b[0]};
        const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        // The angle between the rays from both centres to the point, from 0 to 180 degrees. atan2
        // stays accurate for the tiny angles of a short baseline, where acos of a normalised dot
        // product loses its digits. Rays (1, 0, 1) and (-1, 0, 1) have a cross product of length 2
        // and a dot product of 0, which gives 90 degrees.
        const double angle = std::atan2(length_of(cross), dot);
        if (std::isfinite(angle)) scratch.push_back(angle * 180.0 / M_PI);
        const double depth = length_of(minus(X, middle));
        if (std::isfinite(depth)) {
            depths.push_back(depth);
            deepest = std::max(deepest, depth);
        }
    }
    // Has to come before the residuals, which reuse scratch.
    f.median_angle_deg = median_of(scratch);
    // The median only where it can decide: no median reaches the deepest point.
    if (f.baseline < NO_BASELINE_SHARE * deepest) {
        f.median_depth = median_of(depths);
        f.no_baseline = f.baseline < NO_BASELINE_SHARE * f.median_depth;
    }
    f.has_matrix = pair_matrix(m, image1, image2, f.F);
    if (!f.has_matrix) return f;
    // Stands in for a camera that lenses has no entry for; static, so that the reference lens_of
    // returns stays valid.
    static const Lens PINHOLE;
    const auto lens_of = [&](uint32_t image) -> const Lens& {
        const uint32_t camera = m.images[image].camera;
        return camera < lenses.size() ? lenses[camera] : PINHOLE;
    };
    const Lens& lens1 = lens_of(image1);
    const Lens& lens2 = lens_of(image2);
    // Without distortion on either side the matches can be measured as they are, with no copy.
    if (lens_is_identity(lens1) && lens_is_identity(lens2)) {
        f.residuals = summarise_residuals(f.F, matches, scratch);
        return f;
    }
    // F relates the undistorted frames.
    std::vector<Match>& undistorted = pair_scratch.undistorted;
    undistorted.clear();
    for (const Match& a : matches) {
        Match u = a;
        // A match counts only if both ends can be undistorted; the others show up in skipped.
        if ((lens_is_identity(lens1) || undistort(lens1, a.x1, a.y1, u.x1, u.y1)) &&
            (lens_is_identity(lens2) || undistort(lens2, a.x2, a.y2, u.x2, u.y2)))
            undistorted.push_back(u);
    }
    f.skipped = matches.size() - undistorted.size();
    f.residuals = summarise_residuals(f.F, undistorted, scratch);
    return f;
}

PairFigures pair_figures(const ColmapModel& m, uint32_t image1, uint32_t image2) {
    std::vector<Match> matches;
    std::vector<int32_t> points;
    PairScratch scratch;
    model_matches(m, image1, image2, matches, &points);
    // Only the two cameras of the pair get their real lens. The other entries stay default, which
    // does no harm as pair_figures looks up these two alone.
    std::vector<Lens> lenses(m.cameras.size());
    lenses[m.images[image1].camera] = camera_lens(m.cameras[m.images[image1].camera]);
    lenses[m.images[image2].camera] = camera_lens(m.cameras[m.images[image2].camera]);
    return pair_figures(m, image1, image2, matches, points, lenses, scratch);
}

std::string pair_line(const ColmapModel& m, const PairFigures& f, bool details) {
    // Holds only the numeric parts. Image names can be of any length, so they are joined as
    // strings and never go through this buffer.
    char text[256];
    std::string line = "pair " + pair_names(m, f);
    if (!f.posed) {
        const ModelImage& a = m.images[f.image1];
        const ModelImage& without = pose_problem(a).empty() ? m.images[f.image2] : a;
        std::snprintf(text, sizeof text, ": %zu shared points, no epipolar geometry: image ",
                      f.shared);
        return line + text + printable(without.name) + " has " + pose_problem(without);
    }
    std::snprintf(text, sizeof text,
                  ": %zu shared points, baseline %.4g (model units), median triangulation "
                  "angle %.1f deg, ",
                  f.shared, f.baseline, f.median_angle_deg);
    line += text;
    if (!f.has_matrix) return line + "no epipolar geometry between them";
    // Tells a pair that shares nothing from one whose shared points gave no residual, for example
    // because all were skipped.
    if (f.residuals.count == 0) {
        line += f.shared == 0 ? "no model matches" : "no measurable model matches";
    } else {
        std::snprintf(text, sizeof text, "model matches RMS %.2f px", f.residuals.rms);
        line += text;
        if (details) {
            std::snprintf(text, sizeof text,
                          ", median %.2f px, largest %.2f px, %.1f%% within 1 px",
                          f.residuals.median, f.residuals.largest, 100.0 * f.residuals.within_1px);
            line += text;
        }
    }
    if (f.skipped > 0) {
        std::snprintf(text, sizeof text, ", %zu skipped: a point past its lens's field", f.skipped);
        line += text;
    }
    // The division cannot be by zero: no_baseline is set only where the baseline, which is never
    // negative, is below a share of median_depth.
    if (f.no_baseline) {
        std::snprintf(text, sizeof text, "; no baseline: %.2g of the median depth, F is noise",
                      f.baseline / f.median_depth);
        line += text;
    }
    return line;
}

// An empty result means there is nothing to warn about. A pair without poses can only get the
// warning about its count, as the others depend on the camera centres.
std::vector<std::string> pair_warnings(const ColmapModel& m, const PairFigures& f) {
    std::vector<std::string> out;
    char text[200];
    if (f.shared < FEW_SHARED_POINTS) {
        std::snprintf(text, sizeof text,
                      " share only %zu 3D points (fewer than %u): their relative pose rests on "
                      "too few points to be trusted",
                      f.shared, FEW_SHARED_POINTS);
        out.push_back("WARNING: images " + pair_names(m, f) + text);
    }
    if (!f.posed) return out;
    // The median of no angles is 0, so without the check on shared a pair with no points would be
    // warned about its angle too.
    if (f.shared > 0 && f.median_angle_deg < SMALL_TRIANGULATION_ANGLE_DEG) {
        std::snprintf(text, sizeof text,
                      ": median triangulation angle %.2f deg is below %.0f deg: the baseline is "
                      "too short for the depths, so the epipolar geometry is weakly determined",
                      f.median_angle_deg, SMALL_TRIANGULATION_ANGLE_DEG);
        out.push_back("WARNING: images " + pair_names(m, f) + text);
    }
    if (f.no_baseline && f.has_matrix) {
        std::snprintf(text, sizeof text,
                      " have no baseline: their centres are %.2g of the median depth of their "
                      "points apart (below %g), so their F is noise",
                      f.baseline / f.median_depth, NO_BASELINE_SHARE);
        out.push_back("WARNING: images " + pair_names(m, f) + text);
    }
    return out;
}

// Tries an exact name first, then a single model name that ends in "/" and the given one, then the
// longest model name that the given path ends in. "a.jpg" finds "left/a.jpg" if no other folder
// has an a.jpg, and "/data/left/a.jpg" prefers "left/a.jpg" to "a.jpg". On failure it returns -1
// and sets error.
int64_t image_named(const ColmapModel& m, const std::string& name, std::string& error) {
    const std::string_view wanted(name);
    // n ends in "/" + e.
    const auto ends_in = [](std::string_view n, std::string_view e) {
        // The slash keeps "a.jpg" from matching "ba.jpg", and the size test keeps the index from
        // wrapping below zero.
        return n.size() > e.size() && n[n.size() - e.size() - 1] == '/' &&
               n.substr(n.size() - e.size()) == e;
    };
    int64_t found = -1, within = -1;
    size_t candidates = 0;
    for (size_t i = 0; i < m.images.size(); ++i) {
        const std::string& n = m.images[i].name;
        // An exact name wins even when partial matches were counted before it.
        if (n == name) return static_cast<int64_t>(i);
        if (ends_in(n, wanted)) {
            found = static_cast<int64_t>(i);
            ++candidates;
        }
        // A path to the picture: the longest model name it ends in.
        if (ends_in(wanted, n) &&
            (within < 0 || n.size() > m.images[static_cast<size_t>(within)].name.size()))
            within = static_cast<int64_t>(i);
    }
    if (candidates == 1) return found;
    // Reached with several candidates as well, and then within is not used: an ambiguous name is
    // an error, not a guess.
    if (candidates == 0 && within >= 0) return within;
    error = candidates == 0
                ? "a COLMAP model without an image named " + printable(name)
                : "a COLMAP model with " + std::to_string(candidates) + " images that " +
                      printable(name) + " could name; give the folders of its model name";
    return -1;
}

}  // namespace zembrok
