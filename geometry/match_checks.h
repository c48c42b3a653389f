// Checks that tell apart mistakes the residuals alone cannot: whether the two ends of point
// matches look alike in their images as given or with the images exchanged (matches whose
// columns were written x2 y2 x1 y1 fit F^T exactly as well as matches as given fit F, since
// x2^T F x1 = x1^T F^T x2).
//
// GreyPlane is a view of an 8-bit grey image: width x height bytes, row-major, top row first.
// Patches are PATCH_SIZE x PATCH_SIZE pixels centred on the rounded match position, compared
// by normalised cross-correlation (-1..1; 1 for patches equal up to brightness and contrast).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/match.h"

namespace zembrok {

constexpr int PATCH_SIZE = 11;
// Matches compared at most, spread evenly over the list.
constexpr size_t PATCH_SAMPLE = 200;
// Fewer patch pairs than this that can be compared both ways decide nothing.
constexpr size_t PATCH_MINIMUM = 8;
// The median correlation of one reading must exceed the other's by this much to decide.
constexpr double PATCH_MARGIN = 0.2;

struct GreyPlane {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

// False when a patch leaves its image or has no contrast (no correlation is defined).
bool patch_correlation(const GreyPlane& a, double xa, double ya, const GreyPlane& b, double xb,
                       double yb, double& ncc);

enum class PatchVerdict { undecided, as_given, swapped };

struct PatchComparison {
    size_t compared = 0;    // matches whose patches correlate both ways
    double as_given = 0.0;  // median correlation of (x1 in image 1, x2 in image 2)
    double swapped = 0.0;   // median correlation of (x2 in image 1, x1 in image 2)
    PatchVerdict verdict = PatchVerdict::undecided;
};

PatchComparison compare_patches(const GreyPlane& image1, const GreyPlane& image2,
                                const std::vector<Match>& matches);

}  // namespace zembrok
