/*
 * Measures how well changed inputs explain the matches and pictures of a pair, and decides whether
 * a change beats the inputs as given. evaluate_hypothesis turns one change into residuals and
 * patch correlations; judge_hypothesis sets such an Evaluation against that of the unchanged
 * inputs; choose_hypothesis ranks the resulting table of judgements. Patches are compared index by
 * index, so both evaluations must come from the same match list. Nothing persists between calls
 * except the storage the caller passes in.
 */
#include "geometry/diagnosis_evidence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry/median.h"
#include "geometry/two_view.h"

namespace zembrok {
namespace {

// Pixel (i, j) covers [i - 0.5, i + 0.5) x [j - 0.5, j + 0.5); a plane of size 0 holds all.
bool inside(const GreyPlane& p, double x, double y) {
    // Without a size there is nothing to bound, so only coordinates that are not finite are turned
    // away. In the other case NaN fails the comparisons by itself.
    if (p.width <= 0 || p.height <= 0) return std::isfinite(x) && std::isfinite(y);
    return x >= -0.5 && y >= -0.5 && x < p.width - 0.5 && y < p.height - 0.5;
}

// The half-pixel shift keeps the outer edge at -0.5 fixed: with s = 2, -0.5 stays and 10 becomes
// 20.5. A scale of 1 returns v untouched, since rounding here could make identical evidence look
// changed.
double resized(double v, double s) {
    return s == 1.0 ? v : (v + 0.5) * s - 0.5;
}

// Exact comparison: any difference, however small, counts as a change, and so does a NaN on either
// side.
bool same_summary(const ResidualSummary& a, const ResidualSummary& b) {
    return a.count == b.count && a.degenerate == b.degenerate && a.median == b.median &&
           a.rms == b.rms && a.largest == b.largest && a.within_1px == b.within_1px;
}

bool same_patches(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // NaN differs from itself, so two incomparable patches at the same index have to be
        // matched explicitly.
        const bool na = std::isnan(a[i]), nb = std::isnan(b[i]);
        if (na != nb || (!na && a[i] != b[i])) return false;
    }
    return true;
}

// a clearly better than b by the residuals.
bool fits_clearly_better(const ResidualSummary& a, const ResidualSummary& b,
                         const DecisionRule& rule) {
    // An explanation fits: a hypothesis that leaves most matches pixels off explains nothing.
    if (a.count < rule.minimum_count || !(a.median <= rule.fit_median_px)) return false;
    // a fits by now, and b has too few matches for its figures to be worth comparing.
    if (b.count < rule.minimum_count) return true;
    // Keeps a change from winning by pushing poor matches out of the pictures or past a lens's
    // field: against 100 measured matches it needs at least 50.
    if (2 * a.count < b.count) return false;
    // Ratio and gain must both hold. With the default rule, an RMS going from 0.4 to 0.2 is halved
    // but gains only 0.2 px and fails; 3.0 to 1.4 passes.
    const bool rms = a.rms <= rule.rms_ratio * b.rms && b.rms - a.rms >= rule.minimum_gain_px;
    // The second route serves matches whose RMS is held up by a few gross outliers; the share
    // within 1 px must then rise too.
    const bool median = a.median <= rule.rms_ratio * b.median &&
                        b.median - a.median >= rule.minimum_gain_px &&
                        a.within_1px >= b.within_1px + rule.share_gain;
    return rms || median;
}

// The order of tests matters: identical summaries are unchanged even when both are too small to
// measure. The same test is then asked both ways round, so worse requires the given inputs to fit
// by themselves, and two poor fits come out level.
EvidenceCall residual_call(const ResidualSummary& given, const ResidualSummary& h,
                           const DecisionRule& rule) {
    if (same_summary(given, h)) return EvidenceCall::unchanged;
    if (given.count < rule.minimum_count && h.count < rule.minimum_count)
        return EvidenceCall::unmeasurable;
    if (fits_clearly_better(h, given, rule)) return EvidenceCall::better;
    if (fits_clearly_better(given, h, rule)) return EvidenceCall::worse;
    return EvidenceCall::level;
}

}  // namespace

void changed_geometry(const PairInputs& given, const InputChange& change, FundamentalMatrix& F,
                      Lens& lens1, Lens& lens2) {
    F = change.replace_F ? change.F : given.F;
    if (change.transpose_F) F = transposed(F);
    lens1 = change.replace_lenses ? change.lens1 : given.lens1;
    lens2 = change.replace_lenses ? change.lens2 : given.lens2;
    if (change.swap_lenses) std::swap(lens1, lens2);
    // Applied to the result of the changes above, so together with transpose_F or swap_lenses it
    // undoes them. evaluate_hypothesis instead exchanges only the planes and leaves F and the
    // lenses with the match ends.
    if (change.exchange_pictures) {
        F = transposed(F);
        std::swap(lens1, lens2);
    }
}

Match changed_match(const Match& m, const InputChange& change) {
    Match c = m;
    // Axes go first, then ends, then scale. With both swaps, (10, 20, 30, 40) becomes (20, 10, 40,
    // 30) and then (40, 30, 20, 10), so sx1 scales the 40, which was read as y2.
    if (change.swap_axes) c = Match{m.y1, m.x1, m.y2, m.x2};
    if (change.swap_ends) c = Match{c.x2, c.y2, c.x1, c.y1};
    const MatchScale& s = change.scale;
    return Match{resized(c.x1, s.sx1), resized(c.y1, s.sy1), resized(c.x2, s.sx2),
                 resized(c.y2, s.sy2)};
}

void evaluate_hypothesis(const PairInputs& given, const InputChange& change,
                         EvaluationScratch& scratch, Evaluation& out) {
    FundamentalMatrix F = change.replace_F ? change.F : given.F;
    if (change.transpose_F) F = transposed(F);
    // Pointers let the lenses be swapped without copying them; they stay valid because given and
    // change outlive the call.
    const Lens* lens1 = change.replace_lenses ? &change.lens1 : &given.lens1;
    const Lens* lens2 = change.replace_lenses ? &change.lens2 : &given.lens2;
    if (change.swap_lenses) std::swap(lens1, lens2);
    const GreyPlane& picture1 = change.exchange_pictures ? given.image2 : given.image1;
    const GreyPlane& picture2 = change.exchange_pictures ? given.image1 : given.image2;

    out.read = given.matches.size();
    out.inside = 0;
    out.past_field = 0;
    scratch.measured.clear();
    for (const Match& read : given.matches) {
        const Match m = changed_match(read, change);
        if (!inside(picture1, m.x1, m.y1) || !inside(picture2, m.x2, m.y2)) continue;
        ++out.inside;
        Match u;
        // A match lost here has already been counted in inside, so measured ends up with inside -
        // past_field matches.
        if (!undistort_point(*lens1, m.x1, m.y1, u.x1, u.y1) ||
            !undistort_point(*lens2, m.x2, m.y2, u.x2, u.y2)) {
            ++out.past_field;
            continue;
        }
        scratch.measured.push_back(u);
    }
    out.residuals = summarise_residuals(F, scratch.measured, scratch.residuals);

    out.patches.clear();
    const size_t n = given.matches.size();
    // At least 1, or a list shorter than PATCH_SAMPLE would give step 0 and sample its first match
    // over and over.
    const size_t step = std::max<size_t>(1, n / PATCH_SAMPLE);
    const bool pixels = picture1.pixels != nullptr && picture2.pixels != nullptr;
    // The size limit is needed because the division rounds down: 2 * PATCH_SAMPLE + 1 matches give
    // step 2 and one index too many.
    for (size_t k = 0; k < n && out.patches.size() < PATCH_SAMPLE; k += step) {
        // Taken from the list as read, not from measured, which holds different matches under
        // different changes.
        const Match m = changed_match(given.matches[k], change);
        double ncc = 0.0;
        const bool known =
            pixels && patch_correlation(picture1, m.x1, m.y1, picture2, m.x2, m.y2, ncc);
        // NaN is stored rather than skipped so that later entries keep their index.
        out.patches.push_back(known ? static_cast<float>(ncc)
                                    : std::numeric_limits<float>::quiet_NaN());
    }
}

const char* verdict_name(Verdict v) {
    switch (v) {
        case Verdict::not_better:
            return "not better";
        case Verdict::better:
            return "better";
        case Verdict::inconclusive:
            break;
    }
    // Outside the switch, so a value that is no enumerator still gets a name.
    return "inconclusive";
}

const char* finding_name(Finding f) {
    switch (f) {
        case Finding::absent:
            return "absent";
        case Finding::present:
            return "present";
        case Finding::inconclusive:
            break;
    }
    return "inconclusive";
}

const char* call_name(EvidenceCall call) {
    switch (call) {
        case EvidenceCall::unchanged:
            return "unchanged";
        case EvidenceCall::unmeasurable:
            return "unmeasurable";
        case EvidenceCall::level:
            return "level";
        case EvidenceCall::better:
            return "better";
        case EvidenceCall::worse:
            break;
    }
    return "worse";
}

// Makes the two calls independently, then merges them into a verdict by precedence. A Judgement
// keeps the figures behind both calls, which choose_hypothesis needs for its ranking.
Judgement judge_hypothesis(const Evaluation& given, const Evaluation& hypothesis,
                           const DecisionRule& rule) {
    Judgement j;
    j.given_residuals = given.residuals;
    j.residuals = hypothesis.residuals;
    j.residual_call = residual_call(given.residuals, hypothesis.residuals, rule);

    std::vector<double> a, b;
    const size_t n = std::min(given.patches.size(), hypothesis.patches.size());
    for (size_t i = 0; i < n; ++i) {
        // Dropped from both sides together, so the two medians describe the same matches.
        if (std::isnan(given.patches[i]) || std::isnan(hypothesis.patches[i])) continue;
        a.push_back(given.patches[i]);
        b.push_back(hypothesis.patches[i]);
    }
    j.patches_compared = a.size();
    j.given_ncc = median_in_place(a);
    j.ncc = median_in_place(b);
    // Comes before the equality test, unlike in residual_call: too few comparable patches are
    // unmeasurable even when the lists are identical.
    if (j.patches_compared < rule.minimum_patches) {
        j.patch_call = EvidenceCall::unmeasurable;
    } else if (same_patches(given.patches, hypothesis.patches)) {
        j.patch_call = EvidenceCall::unchanged;
    } else if (j.ncc >= j.given_ncc + rule.patch_margin) {
        j.patch_call = EvidenceCall::better;
    } else if (j.given_ncc >= j.ncc + rule.patch_margin) {
        j.patch_call = EvidenceCall::worse;
    } else {
        j.patch_call = EvidenceCall::level;
    }

    const auto any = [&](EvidenceCall c) { return j.residual_call == c || j.patch_call == c; };
    // Worse outranks better: a change that halves the RMS but spoils the patches is not better.
    if (any(EvidenceCall::worse)) {
        j.verdict = Verdict::not_better;
    } else if (any(EvidenceCall::better)) {
        j.verdict = Verdict::better;
    } else if (any(EvidenceCall::level) || (j.residual_call == EvidenceCall::unchanged &&
                                            j.patch_call == EvidenceCall::unchanged)) {
        j.verdict = Verdict::not_better;
    } else {
        // Here at least one call is unmeasurable and the other is unmeasurable or unchanged.
        j.verdict = Verdict::inconclusive;
    }
    return j;
}

HypothesisChoice choose_hypothesis(const std::vector<Judgement>& judged, const DecisionRule& rule) {
    HypothesisChoice choice;
    // Residuals in pixels rank what the residuals found better; what only the patches found
    // better (the residuals level or unchanged, measured perhaps in other pixels, as under
    // another scale) ranks by the patches, and gives way to any of the first kind.
    std::vector<size_t> by_residuals, by_patches;
    // A hypothesis with unmeasurable residuals can also be better by its patches, and lands in
    // by_patches.
    for (size_t i = 0; i < judged.size(); ++i) {
        if (judged[i].verdict != Verdict::better) continue;
        (judged[i].residual_call == EvidenceCall::better ? by_residuals : by_patches).push_back(i);
    }
    std::vector<size_t> left;
    if (!by_residuals.empty()) {
        // The best RMS must be known before ties can be collected, hence two passes. With a
        // tie_ratio of 1.05 and a best of 0.40, anything up to 0.42 stays.
        double best = std::numeric_limits<double>::infinity();
        for (const size_t i : by_residuals) best = std::min(best, judged[i].residuals.rms);
        for (const size_t i : by_residuals)
            if (judged[i].residuals.rms <= best * rule.tie_ratio) left.push_back(i);
    } else {
        left = by_patches;
    }
    // Returns the defaults: chosen at -1 and nothing tied.
    if (left.empty()) return choice;
    const auto patches_known = [&](size_t i) {
        return judged[i].patches_compared >= rule.minimum_patches;
    };
    // Stays at minus infinity when no candidate has enough patches; all of them are then kept.
    double best_ncc = -std::numeric_limits<double>::infinity();
    for (const size_t i : left)
        if (patches_known(i)) best_ncc = std::max(best_ncc, judged[i].ncc);
    std::vector<size_t> kept;
    // A candidate without enough patches cannot be ranked, so it is not put out. With a
    // rank_margin of 0.1 and a best of 0.80, 0.72 stays and 0.65 goes. While the margin is
    // positive the best one itself stays, so kept has a front.
    for (const size_t i : left)
        if (!patches_known(i) || judged[i].ncc + rule.rank_margin > best_ncc) kept.push_back(i);
    // Indices were appended in ascending order at each stage, so the front is the earliest table
    // entry.
    choice.chosen = static_cast<int>(kept.front());
    choice.tied.assign(kept.begin() + 1, kept.end());
    return choice;
}

}  // namespace zembrok
