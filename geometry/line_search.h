// Evidence without matches: well-textured points of picture 1 searched for along their
// epipolar lines (or curves, through a lens) in picture 2 by patch correlation. A matrix whose
// lines find partners for many points is borne out by the pictures; a hypothesis (another
// matrix or other lenses) is judged by how many more its lines find.
//
// Working pictures. Both pictures (GreyPlane, match_checks.h) are reduced by one whole factor
// r, the least that brings the longer side of the larger picture to at most working_side, by
// the mean of r x r blocks; pixel (i, j) of a reduced picture stands for the full picture's
// ((i + 0.5) r - 0.5, (j + 0.5) r - 0.5).
//
// Points (prepare_line_search). The reduced picture 1 is cut into a grid of about `points`
// square cells; in each the pixel of the largest minimum eigenvalue of the structure tensor
// (central differences, summed over 7 x 7, Shi and Tomasi's measure, as a mean per pixel in
// grey levels squared per pixel squared) is a point when it reaches min_texture and its
// 11 x 11 patch fits; one point a cell spreads them over the picture and keeps them apart.
//
// Search (search_along_lines). A point's full-picture position is undistorted through lens 1,
// its line F (u, v, 1) in picture 2's undistorted frame drawn on picture 2 as shot (a straight
// line without a lens, trace_epipolar_curve through one) and walked in steps of one reduced
// pixel; at each distinct reduced pixel whose 11 x 11 patch fits, the normalised
// cross-correlation with the point's patch. A point is searched when its line reaches the
// reduced picture 2 at three pixels or more, and found when the best correlation reaches
// found_ncc and leads by `distinct` every other correlation along the line outside the best
// one's slopes (where it falls away from the best, and two steps each side at least), so that
// a line through a repeated texture finds nothing rather than a guess. The partner is then
// refined on the full picture 2: the 11 x 11 patch of picture 1 at the point's full position
// correlated within max(1, r) px of the found position along both axes, to the best pixel and
// a parabola through its neighbours (kept at the coarse position when the refined correlation
// falls below found_ncc - 0.2). So the partners are measurements of their own, as a matcher's
// would be, within a band of max(1, r) px about the line searched.
//
// Judgement (judge_line_search). Inconclusive when the pictures offer fewer than min_points
// points, or when neither matrix finds at least min_found partners and min_share of the
// points; otherwise better when the hypothesis finds ratio times as many as the matrix as
// given and min_found more, else not better (Verdict, diagnosis_evidence.h).
//
// Cost: preparation reads each picture once (the reduction) and works on the reduced ones;
// a search costs about (points x line length in reduced pixels) correlations of 121 pixels
// (on two 24 MP pictures, bench/diagnosis_bench: some 15 ms to prepare, 12 ms a search).
// The setup keeps views of the full pictures (for the refinement): they must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/diagnosis_evidence.h"
#include "geometry/epipolar.h"
#include "geometry/lens.h"
#include "geometry/match.h"
#include "geometry/match_checks.h"

namespace zembrok {

struct LineSearchOptions {
    int points = 500;             // cells of the grid, about
    int32_t working_side = 1024;  // px
    double min_texture = 25.0;    // least minimum eigenvalue of a point
    double found_ncc = 0.85;
    double distinct = 0.1;
    bool refine = true;  // the partners refined on the full picture 2
};

// A point of picture 1: its reduced position, full position, and its patch's terms.
struct LinePoint {
    int32_t rx = 0, ry = 0;  // reduced pixel
    int32_t x = 0, y = 0;    // full pixel: the block's middle (for an even r, up and left of it)
    double strength = 0.0;   // minimum eigenvalue
    // n p - sum p for each pixel p of the reduced patch (n = 121), 16 to a row (the last 5
    // zero), and scale = 1 / sqrt(n sum p^2 - (sum p)^2): the correlation with a patch q is
    // then sum (terms q) scale / sqrt(n sum q^2 - (sum q)^2).
    std::vector<int16_t> patch;
    float scale = 0.0f;
};

struct LineSearchSetup {
    LineSearchOptions options;
    GreyPlane full1, full2;                                    // the pictures as given
    int32_t factor = 1;                                        // r
    int32_t width1 = 0, height1 = 0, width2 = 0, height2 = 0;  // reduced sizes
    // The reduced pictures; the rows of picture 2 are stride2 bytes (zero past width2).
    std::vector<uint8_t> reduced1, reduced2;
    int32_t stride2 = 0;
    // For each reduced pixel of picture 2: 1 / sqrt(n sum q^2 - (sum q)^2) of its patch q
    // (0 where the patch does not fit or has no contrast).
    std::vector<float> inverse_spread2;
    std::vector<LinePoint> points;
};

void prepare_line_search(const GreyPlane& image1, const GreyPlane& image2,
                         const LineSearchOptions& options, LineSearchSetup& setup);

struct LineSearchResult {
    size_t points = 0;    // of picture 1
    size_t searched = 0;  // whose line reaches picture 2
    size_t found = 0;
    double median_ncc = 0.0;      // of the found (0 for none)
    std::vector<Match> partners;  // the found: the point of picture 1, its partner, as shot
    std::vector<float> ncc;       // the partners' correlations (on the reduced pictures)
};

// Caller-owned storage, reused from call to call.
struct LineSearchScratch {
    EpipolarCurve curve;
    std::vector<int32_t> path;  // reduced pixels along a line, as y * width + x
    std::vector<float> values;
    std::vector<double> found;
    std::vector<int16_t> terms;
};

// F: x2^T F x1 = 0 between the undistorted frames of lens1 (picture 1) and lens2 (picture 2).
void search_along_lines(const LineSearchSetup& setup, const FundamentalMatrix& F, const Lens& lens1,
                        const Lens& lens2, LineSearchScratch& scratch, LineSearchResult& out);

struct LineSearchRule {
    size_t min_points = 30;
    size_t min_found = 20;
    double min_share = 0.1;
    double ratio = 2.0;
};
struct LineSearchJudgement {
    Verdict verdict = Verdict::inconclusive;
    size_t points = 0;
    size_t given_found = 0, found = 0;
    double given_median = 0.0, median = 0.0;
};
LineSearchJudgement judge_line_search(const LineSearchResult& given,
                                      const LineSearchResult& hypothesis,
                                      const LineSearchRule& rule = LineSearchRule());

}  // namespace zembrok
