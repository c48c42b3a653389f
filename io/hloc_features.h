// hloc's feature and match files (HDF5, read through the HDF5 library's C API), read-only:
// the keypoints of an image from features.h5 and the matches of a pair from matches.h5.
//
// features.h5 holds a group per image under its name, a '/' in a name making nested groups,
// with the dataset keypoints: float (16, 32 or 64 bits) N x 2, x and y in hloc's pixels, which
// put the centre of the top-left pixel at (0, 0) (COLMAP's minus 0.5), as ours do. matches.h5
// holds a group per pair with matches0 (integer of any width, N0 entries: for each keypoint of
// the pair's first image the index of its partner in the second image's keypoints, -1 for
// none) and matching_scores0 (float, N0 entries). The pair's group is named as hloc names it
// (hloc_pair_name): first its current scheme in the order asked, then reversed, then its older
// flat scheme in both orders; a pair stored in the other order is turned round. Names are
// built from the two image names and never split, since names may hold '-' and '_'.
//
// Files are opened read-only and without HDF5's file lock, so that a matcher writing them is
// not stopped; each call opens and closes the file. Bad input (a missing group, a dataset of
// the wrong shape or type, an entry neither -1 nor an index, a link out of the file) gives a
// line naming the file, the dataset and the reason; shapes are checked before anything is
// allocated for them, and so are the chunk sizes HDF5 would allocate. The HDF5 library
// itself trusts the sizes a file states and can crash on a damaged one, so each read runs in
// a forked child process that sends its result back through a pipe (the fork costs about
// 2 ms for a process of 10 MB, 50 ms for one of 1 GB; read_hloc_pair makes one child for its
// three reads): a child that dies or takes more than 20 s makes the line "features.h5 is
// damaged: the HDF5 library failed reading it (signal 11)", and the caller carries on. HDF5 calls
// are serialised by one lock, since the library may be built without its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "io/keypoint_matches.h"

namespace zembrok {

// A least score below every score: keeps every match, NaN scores included.
constexpr double NO_MIN_SCORE = -std::numeric_limits<double>::infinity();

// Reads run in a child process (the default) or, when false, in this one: for fuzzing, whose
// coverage a child's would not reach, and for files known to be sound. seconds: how long a
// child may take.
constexpr int HDF5_READ_SECONDS = 20;
void set_hdf5_reads_isolated(bool isolated, int seconds = HDF5_READ_SECONDS);

// hloc's names_to_pair: name0 and name1 with every '/' replaced by '-', joined by '/' (nested
// groups); old_scheme: names_to_pair_old, joined by '_' (one group).
std::string hloc_pair_name(const std::string& name0, const std::string& name1, bool old_scheme);

// The keypoints of image (its name as in the files): x, y per keypoint in our pixels.
bool read_hloc_keypoints(const std::string& path, const std::string& image, std::vector<double>& xy,
                         std::string& error);

struct HlocMatches {
    std::string group;      // the pair's group as found ("/a-b.jpg/c-d.jpg")
    bool reversed = false;  // stored with image2 first
    // Keypoint indices of (image1, image2) as asked, in the order of the stored first image's
    // keypoints; scores[k] the score of indices[k] (empty when the pair has no
    // matching_scores0).
    std::vector<KeypointMatch> indices;
    std::vector<float> scores;
    size_t below_min_score = 0;  // matches left out for a score below min_score
    uint64_t entries = 0;        // entries of matches0: keypoints of the stored first image
};
// The matches of image1 and image2 scoring at least min_score (NO_MIN_SCORE: all). A finite
// min_score needs the pair's matching_scores0.
bool read_hloc_matches(const std::string& path, const std::string& image1,
                       const std::string& image2, double min_score, HlocMatches& out,
                       std::string& error);

// Both files at once: the keypoints of both images, the pair's matches, and matches0's length
// checked against the stored first image's keypoints; out.matches[k] from out.indices[k].
bool read_hloc_pair(const std::string& features, const std::string& matches,
                    const std::string& image1, const std::string& image2, double min_score,
                    KeypointMatches& out, std::string& error);

}  // namespace zembrok
