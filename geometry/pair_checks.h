// Checks of a picture pair and its matches that try no change of the matrix: the same picture
// given twice, matches that belong to other pictures, and the sizes of the pictures a matcher
// may have resized the pair to before it wrote its matches.
//
// Same picture twice (check_same_picture). Two pictures of one size are compared at up to
// SAME_PICTURE_SAMPLES pixels on an even grid: the mean absolute difference of the grey
// levels, against their spread in picture 1 (a picture without spread cannot tell). The
// matches, when there are some, are still when nearly all of them (STILL_SHARE) move by at
// most half a pixel along each axis: the matches of a picture with itself.
//
// Matches of other pictures (check_foreign_matches). The patches around the two ends
// (patch_correlation, match_checks.h) at up to PATCH_SAMPLE matches spread over the list, as
// given and with the pictures exchanged, against chance: each sample's end in picture 1 with
// the end in picture 2 of the sample half the list away. Matches of these pictures agree in
// one order far above chance (even across a wide baseline, where 11 x 11 patches agree less);
// matches of other pictures agree in neither order more than chance does. Matches of these
// pictures resized look the same (their ends fall elsewhere): where a resized-coordinates
// candidate is judged better, that is the mistake.
//
// Resized coordinates (propose_match_scales). For each picture the sizes a matcher commonly
// works at: 640 x 480 (480 x 640 upright), a long side of 1024, 1600 or 840 px, half the size
// and twice the size. A size is a candidate for a picture when the matches' ends in it fit
// within that size (within 2 % and 1 px) and reach past half of it along an axis, and it is not
// the picture's own. The candidates are pairs: the same rule for both pictures, and one picture
// resized while the other's ends fit it as it is. try_match_scales then evaluates each
// (diagnosis_evidence.h) and judges it against the inputs as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/diagnosis_evidence.h"
#include "geometry/match.h"
#include "geometry/match_checks.h"

namespace zembrok {

constexpr size_t SAME_PICTURE_SAMPLES = 4096;
// Mean absolute difference (grey levels) at or below which two pictures are the same one.
constexpr double SAME_PICTURE_DIFFERENCE = 1.5;
// Below this spread (standard deviation of the sampled grey levels) a picture cannot tell.
constexpr double SAME_PICTURE_SPREAD = 2.0;
constexpr double STILL_SHARE = 0.9;

struct SamePictureCheck {
    Finding finding = Finding::inconclusive;
    bool pictures_compared = false;  // same size, pixels, spread enough
    bool pictures_same = false;
    size_t sampled = 0;
    double mean_difference = 0.0;  // grey levels
    double spread = 0.0;           // of picture 1's samples
    size_t matches = 0;            // with finite ends
    size_t still = 0;              // of them, moving by at most 0.5 px along each axis
    bool matches_still = false;    // at least PATCH_MINIMUM, and a share of STILL_SHARE still
};
// present when the pictures are the same or the matches still; absent when the pictures
// differ or are of different sizes, or (pictures that cannot tell) at least PATCH_MINIMUM
// matches move; inconclusive otherwise.
SamePictureCheck check_same_picture(const GreyPlane& image1, const GreyPlane& image2,
                                    const std::vector<Match>& matches);

struct ForeignMatchesRule {
    size_t minimum = 20;          // sampled matches compared in all three ways
    double above_chance = 0.1;    // present: neither order beats chance by more than this
    double most = 0.35;           // ... nor reaches this median
    double clearly_above = 0.25;  // absent: one order beats chance by at least this
};
struct ForeignMatchesCheck {
    Finding finding = Finding::inconclusive;
    size_t compared = 0;
    double as_given = 0.0, exchanged = 0.0, chance = 0.0;  // medians
};
ForeignMatchesCheck check_foreign_matches(const GreyPlane& image1, const GreyPlane& image2,
                                          const std::vector<Match>& matches,
                                          const ForeignMatchesRule& rule = ForeignMatchesRule());

// The sizes of the pictures the matches seem to come from, and the scale that takes them to
// the pictures given (MatchScale, diagnosis_evidence.h).
struct ScaleCandidate {
    MatchScale scale;
    int32_t width1 = 0, height1 = 0, width2 = 0, height2 = 0;
};
std::vector<ScaleCandidate> propose_match_scales(const std::vector<Match>& matches, int32_t width1,
                                                 int32_t height1, int32_t width2, int32_t height2);

struct ScaleTrial {
    ScaleCandidate candidate;
    Judgement judgement;
};
// Each candidate of the inputs' matches and picture sizes, evaluated with the rest of the
// inputs as given and judged against given (the evaluation of the inputs as given).
std::vector<ScaleTrial> try_match_scales(const PairInputs& inputs, const Evaluation& given,
                                         EvaluationScratch& scratch,
                                         const DecisionRule& rule = DecisionRule());

}  // namespace zembrok
