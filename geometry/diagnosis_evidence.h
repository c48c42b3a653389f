// The evidence that tells a mistake in the inputs from the inputs as given: a hypothesis is a
// change of the inputs (the matrix, the two lenses, the matches, which picture is which) that
// a user could have made by mistake; it is evaluated on the same matches and pictures as the
// inputs as given, and judged clearly better, not better, or inconclusive.
//
// Data. PairInputs holds what a run has: F (x2^T F x1 = 0 between the cameras' undistorted
// frames), a lens per camera (identity by default), the matches as read (image 1's end
// first, positions as shot) and the two pictures as shot (GreyPlane, match_checks.h; a plane
// without pixels gives its size alone, a plane of size 0 neither). An InputChange says what a
// hypothesis does to them; the default changes nothing.
//
// Evaluation. Of the matches as changed, those with both ends inside their pictures (pixel
// (i, j) covers [i - 0.5, i + 0.5), as the viewer keeps them; with a size of 0 every match is
// inside) are undistorted through the lenses (those with an end past a lens's field are left
// out) and summarised as residuals.h does (median, RMS, largest, share within 1 px, count).
// The patch evidence is the normalised cross-correlation of the 11 x 11 patches around the two
// ends in their pictures (patch_correlation, match_checks.h) at up to PATCH_SAMPLE matches
// spread evenly over the list, the same indices for every hypothesis, so that two evaluations
// compare patch by patch.
//
// Judgement (judge_hypothesis). Each kind of evidence makes a call (DecisionRule). Residuals:
// clearly better when the hypothesis fits (a median of at most fit_median_px over at least
// minimum_count matches), keeps at least half the measurable matches, and either halves the
// RMS (gaining at least minimum_gain_px) or halves the median while the share within 1 px
// rises by share_gain; against inputs as given that measure fewer than minimum_count, fitting
// is enough. Patches: the medians over the sampled matches both evaluations compare, apart by
// at least patch_margin over at least minimum_patches of them (the rule of the swapped-columns
// check, PATCH_MARGIN and PATCH_MINIMUM). A call is "unmeasurable" below those counts, and
// "unchanged" when the hypothesis leaves that evidence exactly as it was (exchanging the
// pictures leaves the residuals alone, transposing F the patches). The verdict: not better
// when a call says worse; better when one says better; not better when one says level or both
// are unchanged; inconclusive when what the hypothesis changes cannot be measured. A false
// diagnosis is worse than none, so nothing is better on a strength short of these margins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/epipolar.h"
#include "geometry/lens.h"
#include "geometry/match.h"
#include "geometry/match_checks.h"
#include "geometry/residuals.h"

namespace zembrok {

struct PairInputs {
    FundamentalMatrix F{};
    Lens lens1, lens2;
    std::vector<Match> matches;
    GreyPlane image1, image2;
};

// Matches made on resized pictures, taken back to the pictures' own pixels: an end (x, y) in
// image i becomes ((x + 0.5) sx_i - 0.5, (y + 0.5) sy_i - 0.5), the mapping of a resize that
// keeps the pictures' outer edges (pixel centres at (i + 0.5) / s - 0.5).
struct MatchScale {
    double sx1 = 1.0, sy1 = 1.0, sx2 = 1.0, sy2 = 1.0;
};

// Applied in this order: F replaced, then transposed; the lenses replaced, then swapped; each
// match's coordinates exchanged within each end (a file of (row, col)), then its two ends
// exchanged, then scaled (sx1, sy1 for the end that is image 1's after the exchange); the
// pictures exchanged (the matches, F and the lenses stay where they are).
struct InputChange {
    bool replace_F = false;
    FundamentalMatrix F{};
    bool transpose_F = false;
    bool replace_lenses = false;
    Lens lens1, lens2;
    bool swap_lenses = false;
    bool swap_axes = false;
    bool swap_ends = false;
    MatchScale scale;
    bool exchange_pictures = false;
};

// The matrix and lenses a change leaves; with exchange_pictures, as seen from the pictures'
// side: a line search from picture 1 to picture 2 (line_search.h) then uses F^T and the lenses
// swapped, since picture 1 holds camera 2.
void changed_geometry(const PairInputs& given, const InputChange& change, FundamentalMatrix& F,
                      Lens& lens1, Lens& lens2);
// One match as the change leaves it (without the pictures' exchange, which moves no match).
Match changed_match(const Match& m, const InputChange& change);

struct Evaluation {
    size_t read = 0;        // the matches
    size_t inside = 0;      // with both ends inside their pictures
    size_t past_field = 0;  // of those, with an end past a lens's field
    ResidualSummary residuals;
    // NCC at each sampled match, NaN where the patches cannot be compared (an end's patch
    // leaves its picture, no contrast, no pixels).
    std::vector<float> patches;
};

// Caller-owned storage, reused from call to call.
struct EvaluationScratch {
    std::vector<Match> measured;
    std::vector<double> residuals;
};

// Evaluation of the inputs under a change (a default InputChange: the inputs as given).
// Undistortion costs a few tenths of a microsecond a match for each lens that is not the
// identity; the rest a few tens of nanoseconds a match and a microsecond a patch pair.
void evaluate_hypothesis(const PairInputs& given, const InputChange& change,
                         EvaluationScratch& scratch, Evaluation& out);

enum class Verdict : uint8_t { not_better, better, inconclusive };
enum class EvidenceCall : uint8_t { unchanged, unmeasurable, level, better, worse };
// What a check that tries no change says: the mistake it looks for is there, is not, or the
// evidence cannot tell.
enum class Finding : uint8_t { absent, present, inconclusive };
const char* verdict_name(Verdict v);       // "not better", "better", "inconclusive"
const char* finding_name(Finding f);       // "absent", "present", "inconclusive"
const char* call_name(EvidenceCall call);  // "unchanged", "unmeasurable", "level", ...

struct DecisionRule {
    double rms_ratio = 0.5;         // RMS (or median) at most this share of the given's
    size_t minimum_count = 8;       // measurable matches for a residual call
    double minimum_gain_px = 0.25;  // RMS or median lower by at least this
    double share_gain = 0.25;       // with the median: the share within 1 px up by this
    double fit_median_px = 2.0;     // a hypothesis better by its residuals fits: median at most
    size_t minimum_patches = PATCH_MINIMUM;
    double patch_margin = PATCH_MARGIN;
    double tie_ratio = 1.05;   // choose_hypothesis: RMS within this factor of the best ties
    double rank_margin = 0.1;  // choose_hypothesis: a patch median this far ahead wins
};

struct Judgement {
    Verdict verdict = Verdict::inconclusive;
    EvidenceCall residual_call = EvidenceCall::unmeasurable;
    EvidenceCall patch_call = EvidenceCall::unmeasurable;
    ResidualSummary given_residuals, residuals;
    size_t patches_compared = 0;        // sampled matches both evaluations compare
    double given_ncc = 0.0, ncc = 0.0;  // their medians (0 when none)
};

Judgement judge_hypothesis(const Evaluation& given, const Evaluation& hypothesis,
                           const DecisionRule& rule = DecisionRule());

// Of several hypotheses judged against the same inputs (a table, in the order of its entries),
// the one that explains the evidence best. Among those judged better by their residuals, the
// lowest RMS, and those within tie_ratio of it; only when none is, those judged better by
// their patches alone (residuals in other pixels, as under another scale, do not compare).
// Of these, one whose patch median exceeds another's by rank_margin (both compared on at
// least minimum_patches) puts the other out. chosen is the first left in table order (-1 when
// none is better), tied the others left: evidence that cannot tell them apart, for the caller
// to name together or to settle by what it knows of its entries (with calibrated lenses,
// "images the other way round" beats "F transposed" by its RMS; without lenses the two are the
// same mathematics and tie).
struct HypothesisChoice {
    int chosen = -1;
    std::vector<size_t> tied;
};
HypothesisChoice choose_hypothesis(const std::vector<Judgement>& judged,
                                   const DecisionRule& rule = DecisionRule());

}  // namespace zembrok
