// The walk through a model's pairs: the order PageDown and PageUp step in, and what a step
// changes in the viewer (picture, title, F and the model's matches, with shift image 1), in
// real windows of the offscreen driver with the pictures decoded on their threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "app/viewer.h"
#include "colmap_writer.h"
#include "io/colmap_pairs.h"
#include "viewer_fixture.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace zembrok {
namespace {

using testing::press_key;
using testing::TempDir;
using testing::write_pgm;

// Shared points of two images of the synthetic scene, counted from its tracks.
size_t shared_in_scene(const synthetic::Model& m, uint32_t id1, uint32_t id2) {
    size_t n = 0;
    for (const synthetic::Point& p : m.points) {
        bool a = false, b = false;
        for (const auto& [image, k] : p.track) {
            a = a || image == id1;
            b = b || image == id2;
        }
        n += a && b ? 1 : 0;
    }
    return n;
}

// The partners of an image as the scene gives them: most shared first, ties by id.
std::vector<uint32_t> scene_partners(const synthetic::Model& m, uint32_t id) {
    std::vector<std::pair<size_t, uint32_t>> counted;
    for (const synthetic::Image& im : m.images) {
        if (im.id == id) continue;
        const size_t n = shared_in_scene(m, id, im.id);
        if (n > 0) counted.push_back({n, im.id});
    }
    std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<uint32_t> ids;
    for (const auto& c : counted) ids.push_back(c.second);
    return ids;
}

TEST(ModelWalkOrder, PageDownVisitsThePartnersMostSharedFirstAndRoundPageUpBack) {
    // Tracks of 3 and 5 images give partners at several distances with ties between them.
    for (size_t track : {3u, 5u}) {
        SCOPED_TRACE(track);
        const synthetic::Model scene = synthetic::ring(9, 90, track, 3);
        TempDir dir;
        synthetic::write_text(scene, dir.path());
        ColmapModel model;
        std::string error;
        ASSERT_TRUE(load_colmap_model(dir.path(), model, error)) << error;
        for (uint32_t image = 0; image < model.images.size(); ++image) {
            const std::vector<uint32_t> want = scene_partners(scene, model.images[image].id);
            ASSERT_FALSE(want.empty());
            // From an image that is no partner: the first going down, the last going up.
            std::vector<uint32_t> down;
            int64_t at = next_partner(model, image, image, 1);
            EXPECT_EQ(next_partner(model, image, image, -1), int64_t{want.back()} - 1);
            for (size_t k = 0; k < want.size() + 1 && at >= 0; ++k) {
                down.push_back(model.images[static_cast<size_t>(at)].id);
                at = next_partner(model, image, static_cast<uint32_t>(at), 1);
            }
            std::vector<uint32_t> expected = want;
            expected.push_back(want.front());  // round at the end
            EXPECT_EQ(down, expected);
            std::vector<uint32_t> up;
            at = next_partner(model, image, want.front() - 1, -1);
            for (size_t k = 0; k < want.size() && at >= 0; ++k) {
                up.push_back(model.images[static_cast<size_t>(at)].id);
                at = next_partner(model, image, static_cast<uint32_t>(at), -1);
            }
            std::vector<uint32_t> reversed(want.rbegin(), want.rend() - 1);
            reversed.push_back(want.front());
            EXPECT_EQ(up, reversed);
        }
    }
}

TEST(ModelWalkOrder, AnImageSharingNothingHasNoNextPartner) {
    synthetic::Model scene = synthetic::ring(4, 8, 2, 5);
    synthetic::Image lone = scene.images[0];
    lone.id = 5;
    lone.name = "lone.png";
    lone.xy = {1.5, 2.5};
    lone.point_ids = {-1};
    scene.images.push_back(lone);
    TempDir dir;
    synthetic::write_text(scene, dir.path());
    ColmapModel model;
    std::string error;
    ASSERT_TRUE(load_colmap_model(dir.path(), model, error)) << error;
    EXPECT_EQ(next_partner(model, 4, 0, 1), -1);
    EXPECT_EQ(next_partner(model, 4, 0, -1), -1);
}

// A project folder with a model of 8 images on a ring (partners of image 0: 1 and 7, then 2
// and 6, then 3 and 5) and a picture of its own for every image, one of them of another size.
class ModelWalkSession : public ::testing::Test {
  protected:
    void SetUp() override {
        scene = synthetic::ring(8, 120, 4, 11);
        synthetic::write_text(scene, dir.path() + "/sparse/0");
        std::filesystem::create_directories(dir.path() + "/images");
        for (const synthetic::Image& im : scene.images) {
            // The ring's cameras are 640 x 480; img7 is larger, as a photo of another camera.
            const int w = im.name == "img7.png" ? 800 : 640;
            const int h = im.name == "img7.png" ? 600 : 480;
            std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
            for (size_t k = 0; k < pixels.size(); ++k)
                pixels[k] = static_cast<uint8_t>(40 + (k * (im.id + 2)) % 200);
            pictures[im.name] = pixels;
            write_pgm(dir.path() + "/images/" + im.name, w, h, pixels);
        }
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    }
    void TearDown() override {
        testing::drain_input();
        state.walk.pictures.clear();
        movie_close(0);
        movie_close(1);
    }

    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--model", dir.path() + "/sparse/0"};
        args.insert(args.end(), extra.begin(), extra.end());
        StartupRequest request;
        ASSERT_EQ(parse_options(args, request), -1);
        ASSERT_EQ(viewer_startup(request, state), 0);
        testing::drain_input();
        run_pass(state);
    }

    // Runs passes until image 2 (or 1) shows the model image, as the loop would, waiting for
    // events between them; false if it never does.
    bool passes_until_shown(int image, const std::string& name) {
        for (int k = 0; k < 2000; ++k) {
            run_pass(state);
            if (view_of(state, image).name == name) return true;
            movie_wait_event(20);
        }
        return false;
    }

    // The model's matches of the pair as the scene gives them, in our pixel convention.
    std::set<std::vector<double>> scene_matches(const std::string& n1, const std::string& n2) {
        const synthetic::Image *a = nullptr, *b = nullptr;
        for (const synthetic::Image& im : scene.images) {
            if (im.name == n1) a = &im;
            if (im.name == n2) b = &im;
        }
        std::set<std::vector<double>> matches;
        for (size_t i = 0; i < a->point_ids.size(); ++i) {
            for (size_t j = 0; j < b->point_ids.size(); ++j) {
                if (a->point_ids[i] >= 0 && a->point_ids[i] == b->point_ids[j]) {
                    matches.insert({a->xy[2 * i] - 0.5, a->xy[2 * i + 1] - 0.5, b->xy[2 * j] - 0.5,
                                    b->xy[2 * j + 1] - 0.5});
                }
            }
        }
        return matches;
    }

    std::set<std::vector<double>> shown_matches() {
        std::set<std::vector<double>> matches;
        for (const Match& m : state.matches) matches.insert({m.x1, m.y1, m.x2, m.y2});
        return matches;
    }

    // The largest epipolar residual |x2^T F x1| / |F x1| of the pair's scene matches under F.
    double worst_residual(const std::set<std::vector<double>>& matches) {
        double worst = 0;
        for (const std::vector<double>& m : matches) {
            double a, b, c;
            EPIPOLAR_LINE(m[0], m[1], state.F, a, b, c);
            worst = std::max(worst, std::fabs(a * m[2] + b * m[3] + c) / std::hypot(a, b));
        }
        return worst;
    }

    TempDir dir;
    synthetic::Model scene;
    std::map<std::string, std::vector<uint8_t>> pictures;
    ViewerState state;
};

TEST_F(ModelWalkSession, PageDownReplacesImage2WithItsTitleMatrixAndMatches) {
    start();
    ASSERT_EQ(state.view1.name, "img0.png");
    ASSERT_EQ(state.view2.name, "img1.png");
    const FundamentalMatrix start_F = state.F;
    testing::click(0, 100, 100);
    run_pass(state);
    ASSERT_TRUE(state.point_chosen);

    press_key(1, VK_NEXT);
    ASSERT_TRUE(passes_until_shown(2, "img7.png"));
    EXPECT_EQ(movie_read_title(1), "image <img7.png>");
    EXPECT_EQ(movie_read_title(0), "image <img0.png>");
    EXPECT_EQ(state.view2.image.width, 800);
    EXPECT_EQ(state.view2.image.pixels, pictures["img7.png"]);
    EXPECT_EQ(state.view1.image.pixels, pictures["img0.png"]);
    EXPECT_FALSE(state.point_chosen);
    // The window follows the picture's new size.
    int32_t cw = 0, ch = 0;
    movie_client_size(1, cw, ch);
    EXPECT_EQ(cw, state.view2.window.width);
    EXPECT_EQ(ch, state.view2.window.height);
    const auto want = scene_matches("img0.png", "img7.png");
    ASSERT_EQ(want.size(), 45u);
    for (size_t k = 0; k < state.matches.size(); ++k) {
        const auto& m = state.matches[k];
        ASSERT_EQ(want.count({m.x1, m.y1, m.x2, m.y2}), 1u);
    }
    EXPECT_EQ(shown_matches(), want);
    EXPECT_LT(worst_residual(want), 1e-6);
    EXPECT_GT(worst_residual(scene_matches("img0.png", "img1.png")), 1.0);

    // Further down, then back up the same way; the picture given up is shown again.
    press_key(1, VK_NEXT);
    ASSERT_TRUE(passes_until_shown(2, "img2.png"));
    press_key(1, VK_PRIOR);
    ASSERT_TRUE(passes_until_shown(2, "img7.png"));
    press_key(1, VK_PRIOR);
    ASSERT_TRUE(passes_until_shown(2, "img1.png"));
    EXPECT_EQ(state.view2.image.pixels, pictures["img1.png"]);
    EXPECT_EQ(state.view2.image.width, 640);
    EXPECT_EQ(shown_matches(), scene_matches("img0.png", "img1.png"));
    EXPECT_LE(state.walk.pictures.size(), WALK_PICTURES);
    // Back at the start pair: the matrix it started with.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(state.F[r][c], start_F[r][c], 1e-9);
}

TEST_F(ModelWalkSession, ShiftPageDownReplacesImage1AgainstImage2) {
    start();
    // Partners of img1: img0 and img2 (45 each), then img3 and img7 ...: after img0 comes img2.
    movie_inject_key(0, VK_SHIFT, true);
    press_key(0, VK_NEXT);
    movie_inject_key(0, VK_SHIFT, false);
    ASSERT_TRUE(passes_until_shown(1, "img2.png"));
    EXPECT_EQ(state.view2.name, "img1.png");
    EXPECT_EQ(movie_read_title(0), "image <img2.png>");
    EXPECT_EQ(state.view1.image.pixels, pictures["img2.png"]);
    EXPECT_EQ(shown_matches(), scene_matches("img2.png", "img1.png"));
    EXPECT_LT(worst_residual(scene_matches("img2.png", "img1.png")), 1e-6);
}

// Presses of PageDown and PageUp that come faster than the passes each take a step, as the
// frame loop counts them. Partners of img0: img1, img7, img2, img6, img3, img5; of img3 (image
// 2 when shift comes in): img2, img4, img1, img5, img0, img6.
TEST_F(ModelWalkSession, EveryPressOfPageDownOrPageUpIsAStep) {
    start();
    count_act_once_presses(state);
    const struct {
        uint32_t key;
        bool shift;
        int presses;
        int image;
        const char* shown;
    } steps[] = {
        {VK_NEXT, false, 3, 2, "img6.png"},  {VK_PRIOR, false, 3, 2, "img1.png"},
        {VK_PRIOR, false, 2, 2, "img3.png"}, {VK_NEXT, true, 2, 1, "img2.png"},
        {VK_PRIOR, true, 3, 1, "img5.png"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.presses << " x " << (s.shift ? "shift " : "")
                                          << (s.key == VK_NEXT ? "PageDown" : "PageUp"));
        if (s.shift) movie_inject_key(0, VK_SHIFT, true);
        for (int k = 0; k < s.presses; ++k) press_key(0, s.key);
        if (s.shift) movie_inject_key(0, VK_SHIFT, false);
        ASSERT_TRUE(passes_until_shown(s.image, s.shown)) << view_of(state, s.image).name;
        // No step is left over.
        for (int k = 0; k < 5; ++k) run_pass(state);
        EXPECT_EQ(view_of(state, s.image).name, s.shown);
    }
}

TEST_F(ModelWalkSession, MatchesFromAFileStayThroughTheWalk) {
    test_support::write_file(dir.path() + "/own.txt", "10 20 30 40\n50 60 70 80\n");
    start({"--matches", dir.path() + "/own.txt"});
    ASSERT_EQ(state.matches.size(), 2u);
    press_key(1, VK_NEXT);
    ASSERT_TRUE(passes_until_shown(2, "img7.png"));
    ASSERT_EQ(state.matches.size(), 2u);
    EXPECT_EQ(state.matches[1].x2, 70);
    EXPECT_EQ(state.match_colours.size(), 2u);
}

TEST_F(ModelWalkSession, MissingPicturesAreSteppedOverAndThePartnersStay) {
    // Partners of img0: img1, img7, img2, img6, img3, img5.
    std::filesystem::remove(dir.path() + "/images/img7.png");
    std::filesystem::remove(dir.path() + "/images/img6.png");
    start();
    ASSERT_EQ(state.view2.name, "img1.png");
    // Down: over img7 to img2; down: over img6 to img3; up: back over img6 to img2; up: over
    // img7 to img1, every partner still there to step to.
    for (const auto& [key, name] :
         std::vector<std::pair<int, std::string>>{{VK_NEXT, "img2.png"},
                                                  {VK_NEXT, "img3.png"},
                                                  {VK_PRIOR, "img2.png"},
                                                  {VK_PRIOR, "img1.png"},
                                                  {VK_PRIOR, "img5.png"}}) {
        SCOPED_TRACE(name);
        press_key(1, key);
        ASSERT_TRUE(passes_until_shown(2, name));
        EXPECT_EQ(state.view2.image.pixels, pictures[name]);
        EXPECT_EQ(shown_matches(), scene_matches("img0.png", name));
    }
    EXPECT_EQ(state.walk.wanted[1], state.walk.shown[1]);
}

TEST_F(ModelWalkSession, TheResidualsFileFollowsTheModelPairShown) {
    const std::string path = dir.path() + "/r.csv";
    start({"--residuals", path});
    const auto rows = [&] {
        std::vector<std::string> lines;
        std::istringstream in(test_support::read_file(path));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    ASSERT_EQ(rows().size(), 1 + scene_matches("img0.png", "img1.png").size());
    EXPECT_NE(rows()[0].find(",point3d_id,point2d_index1,point2d_index2"), std::string::npos);
    press_key(1, VK_NEXT);
    ASSERT_TRUE(passes_until_shown(2, "img7.png"));
    EXPECT_EQ(rows().size(), 1 + scene_matches("img0.png", "img7.png").size());
}

}  // namespace
}  // namespace zembrok
