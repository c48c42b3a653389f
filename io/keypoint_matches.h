// Matches given as indices into two tables of keypoints, as feature pipelines store them
// (COLMAP's database, hloc's HDF5 files): the index pairs, the point matches they make and
// the check that every index lies inside its table. Keypoints are held as x, y pairs of
// doubles in our pixel convention (the centre of the top-left pixel at (0, 0)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/match.h"

namespace zembrok {

// The most keypoints of one image and matches of one pair a reader accepts (far beyond any
// real detector's output), checked before anything is allocated for them.
constexpr uint64_t MOST_KEYPOINTS = uint64_t{1} << 24;
constexpr uint64_t MOST_PAIR_MATCHES = uint64_t{1} << 24;

struct KeypointMatch {
    uint32_t index1, index2;  // into the keypoints of image 1 and of image 2
};

// A pair's matches: indices[k] gives matches[k]; scores[k] is the matcher's score where the
// source has one (hloc), otherwise scores is empty.
struct KeypointMatches {
    std::vector<KeypointMatch> indices;
    std::vector<Match> matches;
    std::vector<float> scores;
};

// matches[k] = (xy1 of indices[k].index1, xy2 of indices[k].index2), xy1 and xy2 holding x, y
// per keypoint. False with matches empty and reason set ("match 12 names keypoint 700 of
// right.jpg, which has 624") when an index lies past its table; label1 and label2 name the
// images in it.
bool join_keypoints(const std::vector<double>& xy1, const std::vector<double>& xy2,
                    const std::vector<KeypointMatch>& indices, std::vector<Match>& matches,
                    std::string& reason, const std::string& label1 = "image 1",
                    const std::string& label2 = "image 2");

}  // namespace zembrok
