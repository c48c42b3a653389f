/*
 * Turns a recorded sequence folder into a camera model whose images carry their measured poses.
 * read_tum_sequence picks the sensor first, then parses the two lists into TumStamp records and
 * hands both to tum_model, which pairs them by time and builds the model. The stages pass data
 * through their arguments, and the one shared state is the constant sensor table. A stage that
 * fails returns false with error set and ends the run.
 */
#include "io/tum.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "io/camera_text.h"

namespace zembrok {
namespace {

// As published with the dataset for its three sensors' colour cameras.
constexpr TumIntrinsics TUM_SENSORS[] = {
    {"fr1", 517.3, 516.5, 318.6, 255.3, {0.2624, -0.9531, -0.0054, 0.0026, 1.1633}},
    {"fr2", 520.9, 521.0, 325.1, 249.7, {0.2312, -0.7849, -0.0033, -0.0001, 0.9172}},
    {"fr3", 535.4, 539.2, 320.1, 247.6, {0, 0, 0, 0, 0}},
};

}  // namespace

// The short form must match exactly, while the long form may stand anywhere in the name. Digits
// are tried in ascending order, so a path holding both freiburg1 and freiburg2 gives fr1. The row
// index is the digit less one, so TUM_SENSORS must stay in this order. The pointer refers to the
// static table and needs no freeing.
const TumIntrinsics* tum_intrinsics(const std::string& name) {
    for (int k = 0; k < 3; ++k) {
        const std::string digit(1, static_cast<char>('1' + k));
        if (name == "fr" + digit || name == "freiburg" + digit ||
            name.find("freiburg" + digit) != std::string::npos)
            return &TUM_SENSORS[k];
    }
    return nullptr;
}

bool parse_tum_list(const std::string& bytes, const char* file, bool poses,
                    std::vector<TumStamp>& out, std::string& error) {
    out.clear();
    TextLines lines{bytes};
    std::string_view line;
    std::vector<std::string_view> words;
    std::vector<double> numbers;
    while (next_line(lines, line)) {
        line_words(line, words);
        // The empty test has to come first, since a blank line has no words[0] to look at.
        if (words.empty() || words[0][0] == '#') continue;
        const std::string at = std::string(file) + " line " + std::to_string(lines.number);
        TumStamp s;
        s.line = lines.number;
        if (!words_to_numbers({words[0]}, numbers)) {
            error = at + " begins with no timestamp";
            return false;
        }
        // Taken now because the pose branch below refills numbers with the values after the
        // timestamp.
        s.time = numbers[0];
        if (poses) {
            if (!words_to_numbers(words, numbers, 1) || numbers.size() != 7) {
                // As many numbers as words after the timestamp means that only the count is wrong,
                // so the count is reported; otherwise some word was not a number.
                error = at + " holds " +
                        (numbers.size() == words.size() - 1 ? numbers_text(numbers.size())
                                                            : std::string("words")) +
                        " after its timestamp where 7 numbers (tx ty tz qx qy qz qw) were "
                        "expected";
                return false;
            }
        } else if (words.size() < 2) {
            error = at + " names no image after its timestamp";
            return false;
        }
        if (poses) {
            // Exactly 7 numbers were checked above, which is what the fixed-size pose array holds.
            std::copy(numbers.begin(), numbers.end(), s.pose.begin());
        } else {
            // The words are views, so the name is copied: the record must outlive the text, whose
            // buffer read_tum_sequence reuses for the next file.
            s.name = std::string(words[1]);
        }
        out.push_back(std::move(s));
    }
    return true;
}

bool tum_model(const std::vector<TumStamp>& poses, const std::vector<TumStamp>& images,
               const TumIntrinsics& sensor, CameraModel& out, std::string& error,
               const PoseConvention& convention) {
    // Candidate pairs within the time difference, smallest difference first; each pose and
    // image used once.
    std::vector<size_t> by_time(poses.size());
    for (size_t k = 0; k < by_time.size(); ++k) by_time[k] = k;
    // Sorting indices leaves poses in file order, and the binary search below depends on this
    // order.
    std::sort(by_time.begin(), by_time.end(),
              [&](size_t a, size_t b) { return poses[a].time < poses[b].time; });
    struct Candidate {
        double difference;
        size_t image, pose;
    };
    // A real sequence has a few poses within the window of an image; the nearest
    // TUM_MOST_CANDIDATES are kept, so that poses of one timestamp repeated cannot make the
    // pairs grow as images times poses.
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < images.size(); ++i) {
        const double t = images[i].time;
        const auto at = std::lower_bound(by_time.begin(), by_time.end(), t,
                                         [&](size_t p, double v) { return poses[p].time < v; });
        // The range grows outwards from the image's time, one nearest pose per round. With t = 10
        // and poses at 9.99, 10.015 and 10.03, it takes 9.99, then 10.015, and stops at 10.03,
        // which is 0.03 away.
        auto before = at, after = at;  // [before, after) taken
        for (int k = 0; k < TUM_MOST_CANDIDATES; ++k) {
            const double early =
                before != by_time.begin() ? t - poses[*(before - 1)].time : INFINITY;
            const double late = after != by_time.end() ? poses[*after].time - t : INFINITY;
            // Times are sorted, so once the nearer side is too far, everything beyond it is too. A
            // side that has run out counts as INFINITY, which ends the loop when both have.
            if (!(std::fmin(early, late) <= TUM_MOST_TIME_DIFFERENCE)) break;
            if (early <= late) {
                --before;
                candidates.push_back({early, i, *before});
            } else {
                candidates.push_back({late, i, *after});
                ++after;
            }
        }
    }
    // Stable, so equal differences keep the order of the image list, and the result does not
    // depend on the sort's implementation.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.difference < b.difference; });
    std::vector<int64_t> pose_of(images.size(), -1);
    std::vector<uint8_t> pose_used(poses.size(), 0);
    // Greedy pairing: with one pose at 1.008 and images at 1.000 and 1.010, the second image takes
    // it (0.002 against 0.008), and the first must use another of its candidates or stay at -1.
    for (const Candidate& c : candidates) {
        if (pose_of[c.image] >= 0 || pose_used[c.pose]) continue;
        pose_of[c.image] = static_cast<int64_t>(c.pose);
        pose_used[c.pose] = 1;
    }
    std::vector<size_t> order(images.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return images[a].time < images[b].time; });
    ModelBuilder b;
    uint32_t camera;
    std::string why;
    const Matrix3 K{{{sensor.fx, 0, sensor.cx}, {0, sensor.fy, sensor.cy}, {0, 0, 1}}};
    add_opencv_camera(b, K, std::vector<double>(sensor.d, sensor.d + 5), false, convention.origin,
                      640, 480, camera, why);
    size_t unposed = 0;
    for (size_t i : order) {
        if (pose_of[i] < 0) {
            ++unposed;
            continue;
        }
        const TumStamp& p = poses[static_cast<size_t>(pose_of[i])];
        const std::array<double, 7>& v = p.pose;
        // The file puts the scalar part last, the rotation routine wants it first: an identity
        // written 0 0 0 1 becomes 1, 0, 0, 0.
        const double q[4] = {v[6], v[3], v[4], v[5]};  // qw qx qy qz
        Matrix3 R;
        Pose pose;
        const std::string who = "groundtruth.txt line " + std::to_string(p.line) +
                                " (the pose of " + quoted_name(images[i].name) + ") holds ";
        // Only paired poses are checked here, so a bad quaternion on an unused line does no harm,
        // but one on a paired line rejects the whole sequence.
        if (!rotation_from_unit_quaternion(q, R, why) ||
            !pose_from(R, {v[0], v[1], v[2]}, convention.direction, convention.axes, pose, why)) {
            error = who + why;
            return false;
        }
        add_model_image(b, images[i].name, camera, pose);
    }
    if (b.model.images.empty()) {
        error = "a TUM RGB-D sequence none of whose images has a pose within 0.02 s";
        return false;
    }
    // Reset only after the last check that can fail, so a false return leaves the caller's out as
    // it was.
    out = CameraModel{};
    out.form = "TUM RGB-D";
    out.convention = std::string(sensor.name) + ": " + convention_text(convention);
    if (unposed > 0)
        out.notes.push_back("note: " + std::to_string(unposed) +
                            " images of rgb.txt have no pose within 0.02 s and are left out");
    finish_model(b, "the TUM RGB-D sequence", out.model);
    return true;
}

bool read_tum_sequence(const std::string& folder, const std::string& sensor, CameraModel& out,
                       std::string& error, const PoseConvention& convention) {
    std::error_code ec;
    // The path is made absolute so that a folder given as "." still shows its name. The whole path
    // is searched, so a parent folder's name can decide as well. If resolving fails, the path is
    // empty and no sensor is found.
    const TumIntrinsics* intrinsics = tum_intrinsics(
        sensor.empty() ? std::filesystem::absolute(folder, ec).lexically_normal().string()
                       : sensor);
    if (!intrinsics) {
        error = sensor.empty()
                    ? "a TUM RGB-D sequence whose folder name says no sensor "
                      "(freiburg1, freiburg2 or freiburg3): name it (fr1, fr2, fr3)"
                    : "no TUM RGB-D sensor " + quoted_name(sensor) + " (fr1, fr2 or fr3)";
        return false;
    }
    std::vector<TumStamp> poses, images;
    std::string bytes;
    for (const char* file : {"groundtruth.txt", "rgb.txt"}) {
        std::string why;
        const bool is_poses = file[0] == 'g';
        if (!read_camera_file(folder + "/" + file, MAX_CAMERA_FILE_BYTES, bytes, why)) {
            error = std::string("a TUM RGB-D sequence whose ") + file + " is " + why;
            return false;
        }
        if (!parse_tum_list(bytes, file, is_poses, is_poses ? poses : images, error)) return false;
    }
    if (!tum_model(poses, images, *intrinsics, out, error, convention)) return false;
    // Set after tum_model, which replaces the whole of out.
    out.model.folder = folder;
    return true;
}

}  // namespace zembrok
