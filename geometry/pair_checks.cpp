/*
 * Looks for input mistakes in an image pair: the same picture given twice, matches that do not
 * belong to the pictures, and matches measured on resized pictures. The first two checks gather
 * grey-level or match statistics and set a finding only when the evidence suffices. For resizing,
 * the extents of the match ends are compared with a list of common working sizes, and each size
 * that fits becomes a scale, which is then evaluated on the whole pair and judged against the
 * evaluation of the input as given.
 */
#include "geometry/pair_checks.h"

#include <algorithm>
#include <cmath>

#include "geometry/median.h"

namespace zembrok {
namespace {

// The extent of the ends of one picture: the least and largest x and y.
struct Extent {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Stays false when no match has finite coordinates, which keeps the zeros above from passing
    // for a real extent.
    bool known = false;
};

Extent extent_of(const std::vector<Match>& matches, bool second) {
    Extent e;
    for (const Match& m : matches) {
        const double x = second ? m.x2 : m.x1, y = second ? m.y2 : m.y1;
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (!e.known) {
            // The first finite point sets all four bounds; starting from the zero defaults would
            // stretch the extent to the origin.
            e = Extent{x, y, x, y, true};
            continue;
        }
        e.x0 = std::min(e.x0, x);
        e.y0 = std::min(e.y0, y);
        e.x1 = std::max(e.x1, x);
        e.y1 = std::max(e.y1, y);
    }
    return e;
}

// The ends fit a picture of w x h: within it (2 % and 1 px) and past half of it on an axis.
bool fits(const Extent& e, double w, double h) {
    if (!e.known || w < 1 || h < 1) return false;
    // For w = 640 the slack is 13.8, so x may reach 653.3. The half-picture test then turns away
    // sizes far larger than the area the ends cover, which would otherwise contain them just as
    // well.
    const double tx = 0.02 * w + 1.0, ty = 0.02 * h + 1.0;
    const bool within =
        e.x0 >= -0.5 - tx && e.y0 >= -0.5 - ty && e.x1 <= w - 0.5 + tx && e.y1 <= h - 0.5 + ty;
    return within && (e.x1 + 0.5 >= 0.5 * w || e.y1 + 0.5 >= 0.5 * h);
}

// One picture's candidate: the size the matcher worked at and the scale back.
struct Sized {
    // Lets propose_match_scales pair the two pictures by rule; positions in the lists would not
    // do, since sizes_for removes entries.
    int rule;  // which of the common sizes
    int32_t width, height;
    double sx, sy;
};

std::vector<Sized> sizes_for(int32_t w, int32_t h) {
    std::vector<Sized> out;
    if (w <= 0 || h <= 0) return out;
    const bool upright = h > w;
    // This size stretches each axis on its own: a 1280 x 720 picture gets the scales 2 and 1.5.
    // The sizes after it keep the proportions up to rounding.
    const int32_t vw = upright ? 480 : 640, vh = upright ? 640 : 480;
    out.push_back(Sized{0, vw, vh, double(w) / vw, double(h) / vh});
    const double longest = std::max(w, h);
    int rule = 1;
    for (const double side : {1024.0, 1600.0, 840.0}) {
        // A 2048 x 1536 picture with side 1024 gives f = 0.5, the size 1024 x 768 and the scale
        // back 2. The scale comes from the unrounded ratio, not from the rounded size.
        const double f = side / longest;
        out.push_back(Sized{rule++, int32_t(std::lround(w * f)), int32_t(std::lround(h * f)),
                            longest / side, longest / side});
    }
    out.push_back(
        Sized{rule++, int32_t(std::lround(w / 2.0)), int32_t(std::lround(h / 2.0)), 2.0, 2.0});
    out.push_back(Sized{rule, w * 2, h * 2, 0.5, 0.5});
    // Not the picture's own size.
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const Sized& s) {
                                 return (s.width == w && s.height == h) ||
                                        (s.sx == 1.0 && s.sy == 1.0);
                             }),
              out.end());
    return out;
}

bool same_scale(const MatchScale& a, const MatchScale& b) {
    return a.sx1 == b.sx1 && a.sy1 == b.sy1 && a.sx2 == b.sx2 && a.sy2 == b.sy2;
}

}  // namespace

SamePictureCheck check_same_picture(const GreyPlane& image1, const GreyPlane& image2,
                                    const std::vector<Match>& matches) {
    SamePictureCheck c;
    if (image1.pixels != nullptr && image2.pixels != nullptr && image1.width > 0 &&
        image1.height > 0 && image1.width == image2.width && image1.height == image2.height) {
        // One stride per axis spreads about SAME_PICTURE_SAMPLES points over the picture as a
        // grid, starting half a stride in. Equal sizes are required because one index addresses
        // both pictures.
        const double cells = std::sqrt(double(SAME_PICTURE_SAMPLES));
        const int32_t sx = std::max<int32_t>(1, int32_t(std::ceil(image1.width / cells)));
        const int32_t sy = std::max<int32_t>(1, int32_t(std::ceil(image1.height / cells)));
        double difference = 0, sum = 0, squares = 0;
        for (int32_t y = sy / 2; y < image1.height; y += sy) {
            for (int32_t x = sx / 2; x < image1.width; x += sx) {
                const size_t i = size_t(y) * size_t(image1.width) + size_t(x);
                const double a = image1.pixels[i], b = image2.pixels[i];
                difference += std::fabs(a - b);
                sum += a;
                squares += a * a;
                ++c.sampled;
            }
        }
        const double n = double(c.sampled);
        c.mean_difference = difference / n;
        // Rounding can push the variance of a flat picture slightly below zero, hence the clamp
        // before the root.
        c.spread = std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
        // Two flat pictures can have a small difference without being the same, so the difference
        // counts only when image 1 has enough spread.
        c.pictures_compared = c.spread >= SAME_PICTURE_SPREAD;
        c.pictures_same = c.pictures_compared && c.mean_difference <= SAME_PICTURE_DIFFERENCE;
    }
    for (const Match& m : matches) {
        if (!std::isfinite(m.x1) || !std::isfinite(m.y1) || !std::isfinite(m.x2) ||
            !std::isfinite(m.y2))
            continue;
        ++c.matches;
        c.still += std::fabs(m.x2 - m.x1) <= 0.5 && std::fabs(m.y2 - m.y1) <= 0.5;
    }
    const bool matches_tell = c.matches >= PATCH_MINIMUM;
    c.matches_still = matches_tell && double(c.still) >= STILL_SHARE * double(c.matches);
    // Either kind of evidence is enough for a finding of present, even if the other disagrees.
    // Absent needs at least one kind to have been measurable, or sizes that differ.
    if (c.pictures_same || c.matches_still) {
        c.finding = Finding::present;
    } else if (c.pictures_compared || matches_tell) {
        // Pictures of different sizes are different pictures.
        c.finding = Finding::absent;
    } else if (image1.width > 0 && image2.width > 0 &&
               (image1.width != image2.width || image1.height != image2.height)) {
        c.finding = Finding::absent;
    }
    return c;
}

ForeignMatchesCheck check_foreign_matches(const GreyPlane& image1, const GreyPlane& image2,
                                          const std::vector<Match>& matches,
                                          const ForeignMatchesRule& rule) {
    ForeignMatchesCheck c;
    if (image1.pixels == nullptr || image2.pixels == nullptr || matches.empty()) return c;
    const size_t n = matches.size();
    const size_t step = std::max<size_t>(1, n / PATCH_SAMPLE);
    std::vector<size_t> sample;
    // The sample is fixed before any patch is measured, so failures shrink it; compare_patches
    // instead goes on to later matches.
    for (size_t k = 0; k < n && sample.size() < PATCH_SAMPLE; k += step) sample.push_back(k);
    std::vector<double> given, exchanged, chance;
    for (size_t i = 0; i < sample.size(); ++i) {
        const Match& m = matches[sample[i]];
        // Pairing with the match half a sample away gives a repeatable measure of chance likeness:
        // in a sample of 200, number 150 takes the partner of number 50.
        const Match& other = matches[sample[(i + sample.size() / 2) % sample.size()]];
        double g, e, r;
        // A match enters all three lists or none, so the medians describe the same matches.
        if (!patch_correlation(image1, m.x1, m.y1, image2, m.x2, m.y2, g) ||
            !patch_correlation(image1, m.x2, m.y2, image2, m.x1, m.y1, e) ||
            !patch_correlation(image1, m.x1, m.y1, image2, other.x2, other.y2, r))
            continue;
        given.push_back(g);
        exchanged.push_back(e);
        chance.push_back(r);
    }
    c.compared = given.size();
    if (c.compared == 0) return c;
    c.as_given = median_in_place(given);
    c.exchanged = median_in_place(exchanged);
    c.chance = median_in_place(chance);
    if (c.compared < rule.minimum) return c;
    // The better of the two orders is used, so matches whose ends were merely exchanged are not
    // taken for foreign ones. A value between the two bounds leaves the finding as it was.
    const double best = std::max(c.as_given, c.exchanged);
    if (best <= c.chance + rule.above_chance && best <= rule.most) {
        c.finding = Finding::present;
    } else if (best >= c.chance + rule.clearly_above) {
        c.finding = Finding::absent;
    }
    return c;
}

std::vector<ScaleCandidate> propose_match_scales(const std::vector<Match>& matches, int32_t width1,
                                                 int32_t height1, int32_t width2, int32_t height2) {
    std::vector<ScaleCandidate> out;
    const Extent e1 = extent_of(matches, false), e2 = extent_of(matches, true);
    const std::vector<Sized> s1 = sizes_for(width1, height1), s2 = sizes_for(width2, height2);
    const auto add = [&](const ScaleCandidate& c) {
        // Different rules can give one scale: for a picture 2048 pixels long, both side 1024 and
        // halving give exactly 2. The first candidate stays and later equals are dropped, so exact
        // comparison serves here.
        for (const ScaleCandidate& known : out)
            if (same_scale(known.scale, c.scale)) return;
        out.push_back(c);
    };
    // The same rule for both pictures.
    for (const Sized& a : s1) {
        if (!fits(e1, a.width, a.height)) continue;
        for (const Sized& b : s2) {
            if (b.rule != a.rule || !fits(e2, b.width, b.height)) continue;
            add(ScaleCandidate{MatchScale{a.sx, a.sy, b.sx, b.sy}, a.width, a.height, b.width,
                               b.height});
        }
    }
    // One picture resized, the other's ends fitting it as it is.
    if (fits(e2, width2, height2)) {
        // With the other picture unscaled there is no rule to agree with, so each fitting size is
        // proposed.
        for (const Sized& a : s1)
            if (fits(e1, a.width, a.height))
                add(ScaleCandidate{MatchScale{a.sx, a.sy, 1.0, 1.0}, a.width, a.height, width2,
                                   height2});
    }
    if (fits(e1, width1, height1)) {
        for (const Sized& b : s2)
            if (fits(e2, b.width, b.height))
                add(ScaleCandidate{MatchScale{1.0, 1.0, b.sx, b.sy}, width1, height1, b.width,
                                   b.height});
    }
    return out;
}

std::vector<ScaleTrial> try_match_scales(const PairInputs& inputs, const Evaluation& given,
                                         EvaluationScratch& scratch, const DecisionRule& rule) {
    std::vector<ScaleTrial> trials;
    // Reused in every round, so each trial is judged before the next evaluation. Trials keep the
    // order of the candidates, and each is compared with the given input, not with the other
    // trials.
    Evaluation e;
    for (const ScaleCandidate& c :
         propose_match_scales(inputs.matches, inputs.image1.width, inputs.image1.height,
                              inputs.image2.width, inputs.image2.height)) {
        InputChange change;
        change.scale = c.scale;
        evaluate_hypothesis(inputs, change, scratch, e);
        trials.push_back(ScaleTrial{c, judge_hypothesis(given, e, rule)});
    }
    return trials;
}

}  // namespace zembrok
