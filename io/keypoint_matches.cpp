/*
 * Turns index pairs into point matches in two passes, first checking every index and then copying
 * the coordinates, so a bad index is reported before any match is made.
 */
#include "io/keypoint_matches.h"

namespace zembrok {

bool join_keypoints(const std::vector<double>& xy1, const std::vector<double>& xy2,
                    const std::vector<KeypointMatch>& indices, std::vector<Match>& matches,
                    std::string& reason, const std::string& label1, const std::string& label2) {
    matches.clear();
    // Two doubles a keypoint: 1248 values make 624 keypoints, whose last index is 623.
    const size_t n1 = xy1.size() / 2, n2 = xy2.size() / 2;
    for (size_t k = 0; k < indices.size(); ++k) {
        const KeypointMatch& m = indices[k];
        const bool first_out = m.index1 >= n1;
        if (first_out || m.index2 >= n2) {
            reason = "match " + std::to_string(k) + " names keypoint " +
                     std::to_string(first_out ? m.index1 : m.index2) + " of " +
                     (first_out ? label1 : label2) + ", which has " +
                     std::to_string(first_out ? n1 : n2);
            matches.clear();
            return false;
        }
    }
    matches.reserve(indices.size());
    // Indices are widened to size_t before doubling, as 2 * index may not fit in 32 bits.
    for (const KeypointMatch& m : indices)
        matches.push_back({xy1[2 * size_t{m.index1}], xy1[2 * size_t{m.index1} + 1],
                           xy2[2 * size_t{m.index2}], xy2[2 * size_t{m.index2} + 1]});
    return true;
}

}  // namespace zembrok
