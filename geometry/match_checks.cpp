/*
 * Measures how alike the small square patches at the two ends of a match look, and takes medians
 * over a sample of matches to tell which order the ends were written in. A sampled match counts
 * only when both readings can be measured, so the two medians rest on the same matches. The
 * verdict stays undecided unless enough pairs remain and one median leads by the margin.
 */
#include "geometry/match_checks.h"

#include <algorithm>
#include <cmath>

#include "geometry/median.h"

namespace zembrok {
namespace {

// The top-left corner of the patch around a coordinate, or false when it does not fit.
bool corner(const GreyPlane& p, double x, double y, int32_t& cx, int32_t& cy) {
    const int half = PATCH_SIZE / 2;
    // Written as a negated test so that NaN is refused too; the bound keeps the conversions to
    // int32_t below in range.
    if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9)) return false;
    cx = static_cast<int32_t>(std::floor(x + 0.5)) - half;
    cy = static_cast<int32_t>(std::floor(y + 0.5)) - half;
    return cx >= 0 && cy >= 0 && cx + PATCH_SIZE <= p.width && cy + PATCH_SIZE <= p.height;
}

}  // namespace

bool patch_correlation(const GreyPlane& a, double xa, double ya, const GreyPlane& b, double xb,
                       double yb, double& ncc) {
    int32_t ax, ay, bx, by;
    if (!corner(a, xa, ya, ax, ay) || !corner(b, xb, yb, bx, by)) return false;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int j = 0; j < PATCH_SIZE; ++j) {
        const uint8_t* ra = a.pixels + static_cast<size_t>(ay + j) * a.width + ax;
        const uint8_t* rb = b.pixels + static_cast<size_t>(by + j) * b.width + bx;
        for (int i = 0; i < PATCH_SIZE; ++i) {
            const double va = ra[i], vb = rb[i];
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    }
    const double n = PATCH_SIZE * PATCH_SIZE;
    // These are n times the variances, so the test below asks for a standard deviation above half
    // a grey level.
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    // Below one grey level of spread across the patch there is nothing to correlate.
    if (!(va > n * 0.25) || !(vb > n * 0.25)) return false;
    ncc = (sab - sa * sb / n) / std::sqrt(va * vb);
    return true;
}

PatchComparison compare_patches(const GreyPlane& image1, const GreyPlane& image2,
                                const std::vector<Match>& matches) {
    PatchComparison out;
    std::vector<double> given, swapped;
    const size_t n = matches.size();
    // With 500 matches the step is 2. The loop counts accepted pairs, so a match that fails is
    // made up for by one further down the list.
    const size_t step = std::max<size_t>(1, n / PATCH_SAMPLE);
    for (size_t k = 0; k < n && given.size() < PATCH_SAMPLE; k += step) {
        const Match& m = matches[k];
        double g, s;
        if (!patch_correlation(image1, m.x1, m.y1, image2, m.x2, m.y2, g)) continue;
        if (!patch_correlation(image1, m.x2, m.y2, image2, m.x1, m.y1, s)) continue;
        given.push_back(g);
        swapped.push_back(s);
    }
    out.compared = given.size();
    if (out.compared == 0) return out;
    out.as_given = median_in_place(given);
    out.swapped = median_in_place(swapped);
    if (out.compared >= PATCH_MINIMUM) {
        if (out.as_given >= out.swapped + PATCH_MARGIN) out.verdict = PatchVerdict::as_given;
        if (out.swapped >= out.as_given + PATCH_MARGIN) out.verdict = PatchVerdict::swapped;
    }
    return out;
}

}  // namespace zembrok
