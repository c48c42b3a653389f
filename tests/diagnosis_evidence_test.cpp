// The evidence for mistakes in the inputs, on real pairs: the aloe pair with its SIFT matches
// and estimated F, OpenCV's calibrated chessboard rig with its lenses and board corners, the
// rendered demo pairs, and a COLMAP pair. Each planted mistake must be named by the hypothesis
// that undoes it; the same inputs without a mistake must leave every hypothesis not better;
// weak evidence must say inconclusive.
#include "geometry/diagnosis_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "geometry/homography_check.h"
#include "geometry/line_search.h"
#include "geometry/pair_checks.h"
#include "geometry/two_view.h"
#include "io/colmap_model.h"
#include "io/colmap_pairs.h"
#include "io/image_file.h"
#include "io/matches.h"
#include "io/matrix_source.h"
#include "raster/remap.h"
#include "test_support.h"

namespace zembrok {
namespace {

using test_support::TempDir;

// Paths start at the source tree named by a compile-time definition, so the tests find their data
// whatever directory they are started from.
std::string data(const std::string& name) {
    return std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/" + name;
}

// A picture decoded by the program's own reader; it stays where it is for the whole run.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // The view is built on a raw pointer into pixels. The Picture must outlive it, and pixels must
    // not be resized or reassigned while a GreyPlane or a PairInputs made from it is in use.
    GreyPlane plane() const { return GreyPlane{pixels.data(), width, height}; }
};

// A failed read is recorded with EXPECT, not ASSERT, because ASSERT cannot be used in a function
// that returns a value. The caller then goes on with whatever the reader left in r, so the first
// failure in the log is the one to look at.
Picture load(const std::string& path) {
    ImageResult r = load_grey_image(path);
    EXPECT_EQ(r.status, ImageStatus::ok) << path << ": " << r.message;
    return Picture{r.width, r.height, std::move(r.pixels)};
}

// The aloe data is read twice through this helper: once with the mask for the inliers, once
// without it for the full list with its outliers. As in load, a failed read marks the test as
// failed but does not stop it.
std::vector<Match> read(const std::string& path, const std::string& mask = "") {
    MatchesInput input;
    input.paths.push_back(path);
    input.mask_path = mask;
    MatchesReading reading;
    std::string error;
    EXPECT_TRUE(read_matches_input(input, reading, error)) << error;
    return reading.matches;
}

// Both lists come from one matches file: inliers is what the mask leaves, all is the unmasked
// reading.
struct Aloe {
    Picture left, right;
    FundamentalMatrix F{};
    std::vector<Match> inliers, all;
};

const Aloe& aloe() {
    // The static is filled by the first caller and kept until the program ends, so planes taken
    // from it stay valid in every test. It is const and shared: a test that plants a mistake must
    // work on a copy, which inputs() provides.
    static const Aloe a = [] {
        Aloe made;
        made.left = load(data("aloe/aloeL.jpg"));
        made.right = load(data("aloe/aloeR.jpg"));
        const MatrixReading r = read_matrix_source(data("aloe/F.npy"), "aloeL.jpg", "aloeR.jpg");
        EXPECT_TRUE(r.ok) << r.message;
        made.F = r.F;
        made.inliers = read(data("aloe/matches.txt"), data("aloe/mask.npy"));
        made.all = read(data("aloe/matches.txt"));
        return made;
    }();
    return a;
}

// The calibration carries F together with the two lenses. The corners are positions in the
// pictures as taken, lens distortion included, so they must pass through the lenses before F can
// be applied to them.
struct Rig {
    Picture left, right;
    MatrixReading calibration;
    std::vector<Match> corners;
};

const Rig& rig() {
    static const Rig r = [] {
        Rig made;
        made.left = load(data("rig/left01.jpg"));
        made.right = load(data("rig/right01.jpg"));
        made.calibration =
            read_matrix_source(data("lens/stereo_F.yml"), "left01.jpg", "right01.jpg");
        EXPECT_TRUE(made.calibration.ok) << made.calibration.message;
        // No mask is given here; the 54 corners are the whole evidence of this pair, and a later
        // test expects all 54 to be measured.
        made.corners = read(data("rig/corners.txt"));
        return made;
    }();
    return r;
}

// The demo pairs as tools/make_demo_pair renders them: the general pair (640 x 480, both
// epipoles inside the pictures) and the large one (1600 x 1200), with their exact F.
struct DemoPair {
    Picture left, right;
    FundamentalMatrix F{};
};
struct Demo {
    DemoPair general, large;
};

const Demo& demo() {
    static const Demo d = [] {
        Demo made;
        // The pictures and matrices are read into memory inside this lambda, so nothing in the
        // finished Demo depends on the directory once dir goes out of scope.
        TempDir dir("zembrok-demo");
        const test_support::ChildResult run = test_support::run_in_child([&] {
            // execl returns only when it fails. The cast on the terminator matters because a
            // variadic call needs a real null pointer of type char*.
            execl(MAKE_DEMO_PAIR, MAKE_DEMO_PAIR, dir.path().c_str(), static_cast<char*>(nullptr));
            // Leaving through _exit keeps the failed child from running the exit handlers and
            // static destructors inherited from the test process. The code 127 then fails the
            // check on the exit code below.
            _exit(127);
        });
        EXPECT_EQ(run.exit_code, 0) << run.out;
        // The two pairs differ only in folder and picture format: the general one is PGM in the
        // top folder, the large one PNG under "large/". Both keep their matrix in a file called
        // demo.fm.
        const auto pair = [&](const std::string& sub, const char* ext) {
            DemoPair p;
            p.left = load(dir.file(sub + "left." + ext));
            p.right = load(dir.file(sub + "right." + ext));
            const MatrixReading r = read_matrix_source(dir.file(sub + "demo.fm"), "left", "right");
            EXPECT_TRUE(r.ok) << r.message;
            p.F = r.F;
            return p;
        };
        made.general = pair("", "pgm");
        made.large = pair("large/", "png");
        return made;
    }();
    return d;
}

// The leuven pair of the COLMAP project: the model's matches and F.
struct ColmapPair {
    Picture one, two;
    FundamentalMatrix F{};
    std::vector<Match> matches;
};

// Unlike the pairs above this one is not cached: each call loads the model and decodes two
// pictures again, and the result owns its pixels. A caller must keep the returned pair alive as
// long as it uses the planes. An image number the model lacks makes at() throw, which fails the
// test.
ColmapPair colmap_pair(uint32_t image1, uint32_t image2) {
    ColmapModel model;
    std::string error;
    EXPECT_TRUE(load_colmap_model(data("colmap_project/sparse/0"), model, error)) << error;
    ColmapPair p;
    p.one = load(data("colmap_project/images/" + model.images.at(image1).name));
    p.two = load(data("colmap_project/images/" + model.images.at(image2).name));
    EXPECT_TRUE(pair_matrix(model, image1, image2, p.F));
    model_matches(model, image1, image2, p.matches);
    return p;
}

// The matches are taken by value, so changing in.matches afterwards never touches the shared
// pairs. The pictures are only borrowed as views. Leaving the lenses out gives default ones, which
// stand for pictures without distortion throughout these tests.
PairInputs inputs(const GreyPlane& one, const GreyPlane& two, const FundamentalMatrix& F,
                  std::vector<Match> matches, const Lens& lens1 = Lens(),
                  const Lens& lens2 = Lens()) {
    PairInputs in;
    in.F = F;
    in.lens1 = lens1;
    in.lens2 = lens2;
    in.matches = std::move(matches);
    in.image1 = one;
    in.image2 = two;
    return in;
}

// Returns a fresh set on each call, so a planted mistake in one row cannot leak into the next. It
// uses the masked matches, leaving outliers to the test that asks for them.
PairInputs aloe_inputs() {
    const Aloe& a = aloe();
    return inputs(a.left.plane(), a.right.plane(), a.F, a.inliers);
}

PairInputs rig_inputs() {
    const Rig& r = rig();
    return inputs(r.left.plane(), r.right.plane(), r.calibration.F, r.corners, r.calibration.lens1,
                  r.calibration.lens2);
}

// The search along the lines of the demo pair with its exact F: its partners as matches.
PairInputs demo_inputs() {
    const DemoPair& d = demo().general;
    LineSearchSetup setup;
    // The setup must be prepared from the two pictures before the search; F and the lenses enter
    // only in the search itself.
    prepare_line_search(d.left.plane(), d.right.plane(), LineSearchOptions(), setup);
    LineSearchScratch scratch;
    LineSearchResult found;
    search_along_lines(setup, d.F, Lens(), Lens(), scratch, found);
    // Guards the tests that use these matches: with a handful of partners a hypothesis could fail
    // to be better merely for want of evidence.
    EXPECT_GT(found.found, 50u);
    return inputs(d.left.plane(), d.right.plane(), d.F, found.partners);
}

// --- a table of hypotheses, as the viewer's will be ---

struct Entry {
    std::string name;
    InputChange change;
};

// Builds the rows from the inputs as they were given, mistake included. The lens rows are left out
// when neither camera has a lens, since they would then change nothing, and the scale rows depend
// on where the matches lie. The number of rows therefore varies, and tests look a row up by name,
// not by position.
std::vector<Entry> hypotheses(const PairInputs& in) {
    std::vector<Entry> table;
    // A new InputChange is made for each row, so a flag set by one hypothesis cannot carry over
    // into another. f is called before add returns, which is why the lambdas may capture loop
    // variables by reference.
    const auto add = [&](const std::string& name, const std::function<void(InputChange&)>& f) {
        InputChange c;
        f(c);
        table.push_back(Entry{name, c});
    };
    // The combination of two single changes that also stand alone further down: exchanging only
    // the pictures or only the ends of the matches is a different hypothesis.
    add("images the other way round", [](InputChange& c) {
        c.exchange_pictures = true;
        c.swap_ends = true;
    });
    add("F transposed", [](InputChange& c) { c.transpose_F = true; });
    add("pictures exchanged", [](InputChange& c) { c.exchange_pictures = true; });
    add("columns swapped", [](InputChange& c) { c.swap_ends = true; });
    add("(row, col)", [](InputChange& c) { c.swap_axes = true; });
    if (!lens_is_identity(in.lens1) || !lens_is_identity(in.lens2)) {
        add("lenses swapped", [](InputChange& c) { c.swap_lenses = true; });
        // The change is told to replace the lenses but no new ones are set, so the defaults held
        // by InputChange take their place.
        add("no lens", [](InputChange& c) { c.replace_lenses = true; });
    }
    for (const ScaleCandidate& s : propose_match_scales(
             in.matches, in.image1.width, in.image1.height, in.image2.width, in.image2.height)) {
        // The name gives the picture sizes the matches would belong to, not the factor. Aloe
        // matches halved from 1282 x 1110 are thus called "scale 641x555,641x555", and the
        // expected names in the tests depend on this exact format.
        const std::string name = "scale " + std::to_string(s.width1) + "x" +
                                 std::to_string(s.height1) + "," + std::to_string(s.width2) + "x" +
                                 std::to_string(s.height2);
        add(name, [&](InputChange& c) { c.scale = s.scale; });
    }
    return table;
}

// judged[i] belongs to table[i], and the indices in choice point into the same table, so the three
// must be filled together and never reordered. A chosen index below zero means no hypothesis was
// named.
struct Diagnosis {
    std::vector<Entry> table;
    std::vector<Judgement> judged;
    HypothesisChoice choice;
    std::string chosen() const { return choice.chosen < 0 ? "" : table[choice.chosen].name; }
    // A misspelt or absent name is reported as a failure, and the first judgement is returned only
    // because a reference is owed; the table has five fixed rows, so there is one. The reference
    // points into this Diagnosis and dies with it.
    const Judgement& of(const std::string& name) const {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].name == name) return judged[i];
        ADD_FAILURE() << "no hypothesis " << name;
        return judged.front();
    }
    // Prints one line for each hypothesis as the message of a failed expectation. snprintf cuts a
    // line that would exceed the buffer, so a long name can shorten the text but not overrun it.
    std::string describe() const {
        std::string s;
        for (size_t i = 0; i < table.size(); ++i) {
            const Judgement& j = judged[i];
            char line[320];
            std::snprintf(line, sizeof line,
                          "  %-28s %-12s residuals %-12s RMS %.3f -> %.3f (%zu -> %zu), patches "
                          "%-12s NCC %.2f -> %.2f (%zu)\n",
                          table[i].name.c_str(), verdict_name(j.verdict),
                          call_name(j.residual_call), j.given_residuals.rms, j.residuals.rms,
                          j.given_residuals.count, j.residuals.count, call_name(j.patch_call),
                          j.given_ncc, j.ncc, j.patches_compared);
            s += line;
        }
        return s;
    }
};

// The inputs are first evaluated with an empty change, and that one baseline is compared with the
// evaluation of each row. Both go through evaluate_hypothesis, so the figures differ only by the
// change tried. The choice is made last because it weighs all the judgements against one another.
Diagnosis diagnose(const PairInputs& in) {
    Diagnosis d;
    d.table = hypotheses(in);
    EvaluationScratch scratch;
    Evaluation given, e;
    evaluate_hypothesis(in, InputChange(), scratch, given);
    for (const Entry& entry : d.table) {
        // e and the scratch are reused from row to row, so each judgement has to be taken before
        // the next evaluation overwrites e.
        evaluate_hypothesis(in, entry.change, scratch, e);
        d.judged.push_back(judge_hypothesis(given, e));
    }
    d.choice = choose_hypothesis(d.judged);
    return d;
}

// Divides positions by sx and sy as if the pictures had been shrunk by these factors; factors
// below 1 enlarge. Pixel centres lie on whole numbers and a picture's edge at -0.5, hence the
// shift by half a pixel. With a factor of 2, the right edge of a 1282-wide picture, 1281.5, goes
// to 1282 / 2 - 0.5 = 640.5, the right edge of one 641 wide, while -0.5 stays put. Plain division
// would move everything by a quarter pixel.
std::vector<Match> resized(std::vector<Match> matches, double sx, double sy) {
    for (Match& m : matches) {
        m.x1 = (m.x1 + 0.5) / sx - 0.5;
        m.y1 = (m.y1 + 0.5) / sy - 0.5;
        m.x2 = (m.x2 + 0.5) / sx - 0.5;
        m.y2 = (m.y2 + 0.5) / sy - 0.5;
    }
    return matches;
}

// A match is dropped when either of its ends cannot be undistorted, so the result may be shorter
// than the input and its indices need not correspond.
std::vector<Match> undistorted(const std::vector<Match>& matches, const Lens& l1, const Lens& l2) {
    std::vector<Match> out;
    for (const Match& m : matches) {
        Match u;
        if (undistort(l1, m.x1, m.y1, u.x1, u.y1) && undistort(l2, m.x2, m.y2, u.x2, u.y2))
            out.push_back(u);
    }
    return out;
}

TEST(PlantedMistakes, EachIsNamedByTheHypothesisThatUndoesIt) {
    // named: the hypothesis chosen, then those tied with it.
    struct Row {
        const char* what;
        // A function, not ready-made inputs: each row is built when its turn comes, from a fresh
        // copy of the pair.
        std::function<PairInputs()> planted;
        std::vector<std::string> named;
    };
    const std::vector<Row> rows = {
        {"aloe, pictures given in the wrong order",
         [] {
             PairInputs in = aloe_inputs();
             // Only the pictures change places. F and the matches still speak of the original
             // order, so they go on agreeing with each other and only the picture contents can
             // show the mistake.
             std::swap(in.image1, in.image2);
             return in;
         },
         {"pictures exchanged"}},
        {"aloe, the matches' columns swapped",
         [] {
             PairInputs in = aloe_inputs();
             // The new Match is complete before it is assigned, so no end is overwritten before it
             // has been read.
             for (Match& m : in.matches) m = Match{m.x2, m.y2, m.x1, m.y1};
             return in;
         },
         {"columns swapped"}},
        {"aloe, F transposed",
         [] {
             PairInputs in = aloe_inputs();
             in.F = transposed(in.F);
             return in;
         },
         // Without lenses the same mathematics as the images the other way round.
         {"images the other way round", "F transposed"}},
        {"aloe, matches written (row, col)",
         [] {
             PairInputs in = aloe_inputs();
             for (Match& m : in.matches) m = Match{m.y1, m.x1, m.y2, m.x2};
             return in;
         },
         {"(row, col)"}},
        {"aloe, matches of the pictures halved",
         [] {
             PairInputs in = aloe_inputs();
             in.matches = resized(in.matches, 2.0, 2.0);
             return in;
         },
         {"scale 641x555,641x555"}},
        {"aloe, matches of the pictures scaled to 640 x 480",
         [] {
             PairInputs in = aloe_inputs();
             // The factors differ by axis: 1282 / 640 is about 2.003 and 1110 / 480 is 2.3125. One
             // common factor could not undo this, so the row shows that width and height are
             // scaled separately.
             in.matches = resized(in.matches, 1282.0 / 640, 1110.0 / 480);
             return in;
         },
         {"scale 640x480,640x480"}},
        {"rig, the images and their matches the other way round",
         [] {
             PairInputs in = rig_inputs();
             // Pictures and matches are turned round together and stay consistent with each other,
             // while F and the lenses keep the old order. Neither exchange alone undoes this; the
             // row that does both is expected.
             std::swap(in.image1, in.image2);
             for (Match& m : in.matches) m = Match{m.x2, m.y2, m.x1, m.y1};
             return in;
         },
         {"images the other way round"}},
        {"rig, the cameras' lenses swapped",
         [] {
             PairInputs in = rig_inputs();
             std::swap(in.lens1, in.lens2);
             return in;
         },
         {"lenses swapped"}},
        {"rig, matches of pictures already undistorted",
         [] {
             PairInputs in = rig_inputs();
             // The matches are already straight while the lenses are still supplied, so evaluating
             // them as given would correct the distortion twice.
             in.matches = undistorted(in.matches, in.lens1, in.lens2);
             return in;
         },
         {"no lens"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Diagnosis d = diagnose(row.planted());
        // The chosen name comes first, then the tied ones in the order reported. The whole list is
        // compared, so an unexpected extra tie fails as surely as a wrong choice, and no choice at
        // all gives an empty list.
        std::vector<std::string> named;
        if (d.choice.chosen >= 0) named.push_back(d.chosen());
        for (const size_t i : d.choice.tied) named.push_back(d.table[i].name);
        EXPECT_EQ(named, row.named) << d.describe();
    }
}

TEST(PlantedMistakes, TheFiguresSayWhatWasWrong) {
    // "NCC 0.95 exchanged, 0.01 as given": the aloe pair in the wrong order.
    PairInputs in = aloe_inputs();
    std::swap(in.image1, in.image2);
    // Copied, not held by reference: diagnose returns a temporary, and the Judgement inside it
    // would be gone at the end of this statement.
    const Judgement exchanged = diagnose(in).of("pictures exchanged");
    // Exchanging the pictures alters neither F nor the matches, and this pair has no lenses, so
    // the residuals cannot move. The verdict has to rest on the patches alone, and the next checks
    // make sure there are many of them.
    EXPECT_EQ(exchanged.residual_call, EvidenceCall::unchanged);
    EXPECT_EQ(exchanged.patch_call, EvidenceCall::better);
    EXPECT_GE(exchanged.patches_compared, 150u);
    EXPECT_GT(exchanged.ncc, 0.9);
    EXPECT_LT(exchanged.given_ncc, 0.1);

    // The rig the other way round: transposing F fits too, but leaves each lens on the wrong
    // picture; swapping the images fits as the calibration does.
    PairInputs reversed = rig_inputs();
    std::swap(reversed.image1, reversed.image2);
    for (Match& m : reversed.matches) m = Match{m.x2, m.y2, m.x1, m.y1};
    const Diagnosis d = diagnose(reversed);
    // These references point into d, which therefore has to be a named variable.
    const Judgement& transposed_F = d.of("F transposed");
    const Judgement& images = d.of("images the other way round");
    EXPECT_EQ(transposed_F.verdict, Verdict::better) << d.describe();
    // Both hypotheses beat the inputs as given, so the verdict alone would not separate them. The
    // factor of two in RMS is what the choice between them can rest on.
    EXPECT_GT(transposed_F.residuals.rms, 2.0 * images.residuals.rms) << d.describe();
    EXPECT_LT(images.residuals.rms, 0.3);
    // No corner may be lost on the way: a low RMS over a part of the corners would prove less.
    EXPECT_EQ(images.residuals.count, 54u);
}

// Guards against false alarms. The pairs differ in kind on purpose: clean matches, matches with
// outliers, a pair with lenses, matches found by the program's own search, and a pair from a
// reconstruction.
TEST(CorrectInputs, NoHypothesisIsBetter) {
    struct Row {
        const char* what;
        std::function<PairInputs()> make;
    };
    const std::vector<Row> rows = {
        {"aloe inliers", aloe_inputs},
        {"aloe, all matches with their outliers",
         [] {
             const Aloe& a = aloe();
             return inputs(a.left.plane(), a.right.plane(), a.F, a.all);
         }},
        {"rig", rig_inputs},
        {"demo pair, the partners found along its lines", demo_inputs},
        {"COLMAP leuven pair",
         [] {
             // Static because the returned inputs hold only views of its pixels, which must still
             // exist after the lambda has returned.
             static const ColmapPair p = colmap_pair(0, 1);
             return inputs(p.one.plane(), p.two.plane(), p.F, p.matches);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PairInputs in = row.make();
        const Diagnosis d = diagnose(in);
        for (size_t i = 0; i < d.table.size(); ++i)
            EXPECT_NE(d.judged[i].verdict, Verdict::better) << d.table[i].name << "\n"
                                                            << d.describe();
        EXPECT_EQ(d.choice.chosen, -1);
        // Right inputs must not set off the two checks that try no change either. Absent is
        // demanded, so an inconclusive answer on these well-textured pairs fails as well.
        EXPECT_EQ(check_same_picture(in.image1, in.image2, in.matches).finding, Finding::absent);
        EXPECT_EQ(check_foreign_matches(in.image1, in.image2, in.matches).finding, Finding::absent);
    }
}

TEST(WeakEvidence, PatchesWithoutContrastAreInconclusive) {
    // The pictures exchanged with picture 2 flat: only the patches could tell, and they
    // cannot.
    const Aloe& a = aloe();
    // A picture of one grey has no variance, so a normalised correlation with it is undefined. It
    // has the size of the real picture 2, leaving the positions of the matches just as valid as
    // before.
    const std::vector<uint8_t> flat(a.right.pixels.size(), 128);
    const PairInputs in = inputs(
        a.left.plane(), GreyPlane{flat.data(), a.right.width, a.right.height}, a.F, a.inliers);
    const Diagnosis d = diagnose(in);
    const Judgement& j = d.of("pictures exchanged");
    // The residuals are the same with the pictures exchanged and the patches cannot be measured,
    // so nothing speaks for or against the hypothesis. Answering not better here would claim
    // knowledge the inputs do not give.
    EXPECT_EQ(j.verdict, Verdict::inconclusive) << d.describe();
    EXPECT_EQ(j.patch_call, EvidenceCall::unmeasurable);
    EXPECT_EQ(d.choice.chosen, -1) << d.describe();
    EXPECT_EQ(check_foreign_matches(in.image1, in.image2, in.matches).finding,
              Finding::inconclusive);
}

// --- the rule itself, on evaluations made up to sit at its edges ---

ResidualSummary summary(size_t count, double median, double rms, double within) {
    ResidualSummary s;
    s.count = count;
    s.median = median;
    s.rms = rms;
    s.largest = 3 * rms;
    s.within_1px = within;
    return s;
}

// Patches that could not be measured are NaN. The measured ones fill the front of the list, so two
// evaluations made here share the same slots up to the smaller count. patches must not exceed
// PATCH_SAMPLE, or the loop would write past the end.
Evaluation evaluation(const ResidualSummary& r, size_t patches, float ncc) {
    Evaluation e;
    e.residuals = r;
    e.patches.assign(PATCH_SAMPLE, std::nanf(""));
    for (size_t i = 0; i < patches; ++i) e.patches[i] = ncc;
    return e;
}

TEST(DecisionRule, ClearlyBetterNeedsTheMarginsAndEnoughEvidence) {
    const ResidualSummary fine = summary(500, 0.1, 0.2, 1.0);
    struct Case {
        const char* what;
        Evaluation given, hypothesis;
        Verdict verdict;
        EvidenceCall residuals, patches;
    };
    // Neighbouring cases differ in one respect so that each margin is pinned from both sides. An
    // RMS going from 0.2 to 0.1 halves but gains only 0.1 px and stays level, while 0.6 to 0.25
    // gains 0.35 px and is better. Patches 0.25 apart decide over eight but are unmeasurable over
    // seven, and 0.15 apart is level even over a hundred. A better fit of 200 matches out of 500
    // does not count, and patches that turn worse overrule better residuals.
    const std::vector<Case> cases = {
        {"half the RMS, but both well under a pixel",
         evaluation(summary(500, 0.08, 0.2, 1.0), 100, 0.9f),
         evaluation(summary(500, 0.05, 0.1, 1.0), 100, 0.9f), Verdict::not_better,
         EvidenceCall::level, EvidenceCall::unchanged},
        {"half the RMS and a quarter pixel gained",
         evaluation(summary(500, 0.2, 0.6, 0.9), 100, 0.9f),
         evaluation(summary(500, 0.1, 0.25, 1.0), 100, 0.9f), Verdict::better, EvidenceCall::better,
         EvidenceCall::unchanged},
        {"outliers hold the RMS; the median halves and the share within 1 px rises",
         evaluation(summary(500, 3.0, 100.0, 0.1), 100, 0.9f),
         evaluation(summary(500, 0.1, 90.0, 0.85), 100, 0.9f), Verdict::better,
         EvidenceCall::better, EvidenceCall::unchanged},
        {"a better fit of fewer than half the matches",
         evaluation(summary(500, 3.0, 5.0, 0.1), 100, 0.9f),
         evaluation(summary(200, 0.1, 0.2, 1.0), 100, 0.9f), Verdict::not_better,
         EvidenceCall::level, EvidenceCall::unchanged},
        {"nothing measurable as given, a fit under the hypothesis",
         evaluation(summary(0, 0, 0, 0), 100, 0.9f), evaluation(fine, 100, 0.9f), Verdict::better,
         EvidenceCall::better, EvidenceCall::unchanged},
        {"too few matches either way", evaluation(summary(5, 3.0, 5.0, 0.0), 0, 0.0f),
         evaluation(summary(7, 0.1, 0.2, 1.0), 3, 0.9f), Verdict::inconclusive,
         EvidenceCall::unmeasurable, EvidenceCall::unmeasurable},
        {"patches apart by 0.25 over eight", evaluation(fine, 8, 0.6f), evaluation(fine, 8, 0.85f),
         Verdict::better, EvidenceCall::unchanged, EvidenceCall::better},
        {"patches apart by 0.25 over seven", evaluation(fine, 7, 0.6f), evaluation(fine, 7, 0.85f),
         Verdict::inconclusive, EvidenceCall::unchanged, EvidenceCall::unmeasurable},
        {"patches apart by 0.15", evaluation(fine, 100, 0.7f), evaluation(fine, 100, 0.85f),
         Verdict::not_better, EvidenceCall::unchanged, EvidenceCall::level},
        {"residuals better, patches worse", evaluation(summary(500, 3.0, 5.0, 0.1), 100, 0.9f),
         evaluation(fine, 100, 0.1f), Verdict::not_better, EvidenceCall::better,
         EvidenceCall::worse},
        {"nothing changed", evaluation(fine, 100, 0.9f), evaluation(fine, 100, 0.9f),
         Verdict::not_better, EvidenceCall::unchanged, EvidenceCall::unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two partial calls are checked besides the verdict, since the same verdict can come
        // about for different reasons: not better, for one, covers both level evidence and
        // evidence that conflicts.
        const Judgement j = judge_hypothesis(c.given, c.hypothesis);
        EXPECT_EQ(j.verdict, c.verdict) << verdict_name(j.verdict);
        EXPECT_EQ(j.residual_call, c.residuals) << call_name(j.residual_call);
        EXPECT_EQ(j.patch_call, c.patches) << call_name(j.patch_call);
    }
}

// --- the checks that try no change ---

std::vector<uint8_t> jpeg_again(const Picture& p, int quality) {
    TempDir dir;
    std::vector<uint8_t> rgb;
    // The writer wants three channels; repeating the grey value in all of them keeps the picture
    // grey.
    for (const uint8_t v : p.pixels) rgb.insert(rgb.end(), {v, v, v});
    std::string error;
    EXPECT_TRUE(write_jpeg_rgb(dir.file("again.jpg"), p.width, p.height, rgb, quality, error))
        << error;
    return load(dir.file("again.jpg")).pixels;
}

TEST(SamePicture, TheSamePictureTwiceOrStillMatchesAreFound) {
    const Aloe& a = aloe();
    const std::vector<uint8_t> again = jpeg_again(a.left, 90);
    const GreyPlane left = a.left.plane(), right = a.right.plane();
    const GreyPlane resaved{again.data(), a.left.width, a.left.height};
    std::vector<Match> still;
    // Each end moves by (0.2, -0.3), about 0.36 px, so the matches are not exactly still but stay
    // well under a pixel, as a detector run twice on one picture might give.
    for (const Match& m : a.inliers) still.push_back(Match{m.x1, m.y1, m.x1 + 0.2, m.y1 - 0.3});
    const std::vector<uint8_t> flat(size_t(64) * 48, 90);
    const GreyPlane blank{flat.data(), 64, 48};
    struct Case {
        const char* what;
        GreyPlane one, two;
        // Points at lists that live in the enclosing test, so several cases can share one without
        // copying it. Those lists must be declared before the table and outlive it.
        const std::vector<Match>* matches;
        Finding finding;
    };
    const std::vector<Match> none;
    // The check has two independent grounds, equal pixels and matches that do not move, and the
    // first three cases cover them. Two blank pictures are equal as well, but without any spread
    // of grey values equality says nothing, hence inconclusive.
    const std::vector<Case> cases = {
        {"one file twice", left, left, &none, Finding::present},
        {"one picture saved again as JPEG", left, resaved, &a.inliers, Finding::present},
        {"matches of a picture with itself", left, right, &still, Finding::present},
        {"the pair", left, right, &a.inliers, Finding::absent},
        {"the pair without matches", left, right, &none, Finding::absent},
        {"two blank pictures", blank, blank, &none, Finding::inconclusive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SamePictureCheck s = check_same_picture(c.one, c.two, *c.matches);
        EXPECT_EQ(s.finding, c.finding) << finding_name(s.finding) << ", difference "
                                        << s.mean_difference << ", spread " << s.spread;
    }
    // The pictures here are truly different, so the finding must come from the matches alone; the
    // two flags show which ground applied.
    EXPECT_TRUE(check_same_picture(left, right, still).matches_still);
    EXPECT_FALSE(check_same_picture(left, right, still).pictures_same);
}

TEST(ForeignMatches, MatchesOfOtherPicturesAgreeInNeitherOrder) {
    const Aloe& a = aloe();
    const DemoPair& large = demo().large;
    // Kept in a local for the whole test, because the cases below hold views of its pixels.
    const ColmapPair leuven = colmap_pair(0, 1);
    struct Case {
        const char* what;
        GreyPlane one, two;
        std::vector<Match> matches;
        Finding finding;
    };
    // Foreign means that the patches agree neither as given nor with the pictures exchanged. That
    // is why the aloe matches on the exchanged aloe pair count as absent: they belong to these
    // pictures, and the order is a matter for the hypotheses. Dividing by 2.3 brings positions
    // from a 1282 x 1110 picture into about 557 x 483, so that the matches land on the rig's
    // pictures instead of being dismissed for lying outside.
    const std::vector<Case> cases = {
        {"the rig's corners on the aloe pair", a.left.plane(), a.right.plane(), rig().corners,
         Finding::present},
        {"the aloe matches, shrunk into them, on the rig's pictures", rig().left.plane(),
         rig().right.plane(), resized(a.inliers, 2.3, 2.3), Finding::present},
        {"the aloe matches on the large demo pair: too many patches without contrast",
         large.left.plane(), large.right.plane(), a.inliers, Finding::inconclusive},
        {"the leuven matches on the aloe pair", a.left.plane(), a.right.plane(), leuven.matches,
         Finding::present},
        {"the aloe matches on the aloe pair exchanged", a.right.plane(), a.left.plane(), a.inliers,
         Finding::absent},
        {"the leuven matches on their own pair", leuven.one.plane(), leuven.two.plane(),
         leuven.matches, Finding::absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ForeignMatchesCheck f = check_foreign_matches(c.one, c.two, c.matches);
        EXPECT_EQ(f.finding, c.finding)
            << finding_name(f.finding) << ": NCC " << f.as_given << " as given, " << f.exchanged
            << " exchanged, " << f.chance << " by chance over " << f.compared;
    }
}

TEST(MatchScales, TheCandidatesAreTheSizesTheMatchesFit) {
    const Aloe& a = aloe();
    // Proposes sizes for a pair of 1282 x 1110 pictures whatever the matches are, and writes them
    // in the same form as the hypothesis names.
    const auto sizes = [&](const std::vector<Match>& m) {
        std::vector<std::string> out;
        for (const ScaleCandidate& c : propose_match_scales(m, 1282, 1110, 1282, 1110))
            out.push_back(std::to_string(c.width1) + "x" + std::to_string(c.height1) + "," +
                          std::to_string(c.width2) + "x" + std::to_string(c.height2));
        return out;
    };
    const auto holds = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    // Matches of the pictures as they are: only smaller sizes hold them, none larger.
    for (const std::string& s : sizes(a.inliers)) {
        // With the matches spread over the full pictures, the smaller sizes cannot hold them, and
        // there is no reason to propose one twice as large.
        EXPECT_FALSE(holds({"641x555,641x555", "640x480,640x480"}, s)) << s;
        EXPECT_NE(s, "2564x2220,2564x2220");
    }
    const std::vector<std::string> halved = sizes(resized(a.inliers, 2, 2));
    EXPECT_TRUE(holds(halved, "641x555,641x555"));
    EXPECT_FALSE(holds(halved, "640x480,640x480"));  // 555 rows do not fit in 480
    // The height follows from the width: 1282 / 1024 is about 1.252, and 1110 divided by that is
    // about 886.6, which rounds to the 887 expected here.
    EXPECT_TRUE(
        holds(sizes(resized(a.inliers, 1282.0 / 1024, 1282.0 / 1024)), "1024x887,1024x887"));
    // Matches of pictures twice the size, most of them beyond the pictures as given.
    const std::vector<std::string> doubled = sizes(resized(a.inliers, 0.5, 0.5));
    EXPECT_TRUE(holds(doubled, "2564x2220,2564x2220"));
    // Only picture 2 was resized.
    std::vector<Match> one_side = aloe().inliers;
    // Only the second end is halved, so the two pictures need different factors: 1 for the first
    // and 2 for the second. A proposal that tied both pictures to one size would miss this.
    for (Match& m : one_side) {
        m.x2 = (m.x2 + 0.5) / 2 - 0.5;
        m.y2 = (m.y2 + 0.5) / 2 - 0.5;
    }
    EXPECT_TRUE(holds(sizes(one_side), "1282x1110,641x555"));

    // The trial of each: only the right one is better.
    PairInputs in = aloe_inputs();
    in.matches = resized(in.matches, 2, 2);
    EvaluationScratch scratch;
    Evaluation given;
    evaluate_hypothesis(in, InputChange(), scratch, given);
    size_t better = 0;
    // Several sizes may hold the halved matches, and the proposal only collects candidates. Each
    // is then tried against the same baseline, and the evidence has to single out one.
    for (const ScaleTrial& t : try_match_scales(in, given, scratch)) {
        if (t.judgement.verdict != Verdict::better) continue;
        ++better;
        // Exact comparison is fine here: 1282 / 641 and 1110 / 555 are both exactly 2 in floating
        // point.
        EXPECT_EQ(t.candidate.scale.sx1, 2.0);
        EXPECT_EQ(t.candidate.scale.sy2, 2.0);
        EXPECT_GT(t.judgement.ncc, 0.9);
    }
    // Without this count the loop would also pass when no candidate was better, since its checks
    // would never run.
    EXPECT_EQ(better, 1u);
}

// When a homography explains the matches as well as F does, as for a flat board or a camera that
// only turned, many different matrices fit them and a good residual says little about F. The aloe
// and demo pairs have depth and must not be flagged.
TEST(PlaneCheck, PlanarOrTurnedMatchesCannotTestF) {
    const Rig& r = rig();
    const ColmapPair turned = colmap_pair(0, 2);  // leuvenA and leuvenA turned in place
    const PairInputs demo_in = demo_inputs();
    struct Case {
        const char* what;
        std::vector<Match> measured;
        FundamentalMatrix F;
        Finding finding;
    };
    // The check takes no lenses, so positions must be free of distortion before they go in; bent
    // corners of a flat board would not follow a homography closely. Eight matches come from a
    // pair that is otherwise absent, so only their number makes that case inconclusive.
    const std::vector<Case> cases = {
        {"the rig's board corners",
         undistorted(r.corners, r.calibration.lens1, r.calibration.lens2), r.calibration.F,
         Finding::present},
        {"a picture and the same picture turned", turned.matches, turned.F, Finding::present},
        {"the aloe pair", aloe().inliers, aloe().F, Finding::absent},
        {"the demo pair", demo_in.matches, demo_in.F, Finding::absent},
        {"a few matches", std::vector<Match>(aloe().inliers.begin(), aloe().inliers.begin() + 8),
         aloe().F, Finding::inconclusive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlaneCheck p = check_plane_or_rotation(c.measured, c.F);
        EXPECT_EQ(p.finding, c.finding)
            << finding_name(p.finding) << ": F explains " << p.f_explained << ", H "
            << p.h_explained << " of " << p.count;
    }
}

TEST(PlaneCheck, TheHomographyOfAKnownPlaneIsRecovered) {
    // Points of a plane seen through a known homography, with a few outliers.
    const Matrix3 H{{{1.02, 0.05, 12.0}, {-0.03, 0.98, -7.0}, {2e-5, -1e-5, 1.0}}};
    std::vector<Match> m;
    // A small generator with a fixed start gives the same points on every platform, as unsigned
    // arithmetic wraps at 2^32 by definition. The upper 24 bits are used, giving values from 0 up
    // to but not including 1.
    uint32_t state = 3;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    for (int k = 0; k < 300; ++k) {
        const double x = 800 * next(), y = 600 * next();
        // The third coordinate stays between 0.994 and 1.016 over the 800 x 600 area, so the
        // divisions below never come near zero.
        const Vector3 p = multiply(H, Vector3{x, y, 1.0});
        // Every tenth point, 30 of the 300, is an outlier. Its x is off by 5 to 45 px, far beyond
        // the tolerance of 1 px, while the others are off by less than 0.2 px. The two groups
        // cannot mix, so the count of 270 inliers can be demanded exactly.
        const bool outlier = k % 10 == 0;
        m.push_back(
            Match{x, y, p[0] / p[2] + (outlier ? 40 * next() + 5 : 0.2 * next()), p[1] / p[2]});
    }
    Matrix3 fitted;
    size_t inliers = 0;
    ASSERT_TRUE(fit_plane_homography(m, 1.0, fitted, inliers));
    EXPECT_EQ(inliers, 270u);
    Matrix3 inverse;
    // The transfer error takes the inverse as well as the matrix, so a fit that cannot be inverted
    // ends the test here.
    ASSERT_TRUE(invert(fitted, inverse));
    // Starting at 1 in steps of 10 picks points whose index ends in 1, so no outlier is among
    // them. The bound of 0.3 px leaves a little room above the 0.2 px of noise.
    for (int k = 1; k < 300; k += 10)
        EXPECT_LT(plane_transfer_error(fitted, inverse, m[k]), 0.3) << k;
}

// --- the search along the lines ---

struct LineRun {
    LineSearchSetup setup;
    LineSearchScratch scratch;
    LineSearchResult search(const FundamentalMatrix& F, const Lens& l1 = Lens(),
                            const Lens& l2 = Lens()) {
        LineSearchResult r;
        search_along_lines(setup, F, l1, l2, scratch, r);
        return r;
    }
};

std::unique_ptr<LineRun> line_run(const GreyPlane& one, const GreyPlane& two) {
    auto run = std::make_unique<LineRun>();
    prepare_line_search(one, two, LineSearchOptions(), run->setup);
    return run;
}

// Text for failed expectations: a verdict from the line search rests on these counts, so they show
// how close the case was.
std::string counts(const LineSearchJudgement& j) {
    return std::string(verdict_name(j.verdict)) + ": " + std::to_string(j.found) +
           " found against " + std::to_string(j.given_found) + " as given, of " +
           std::to_string(j.points);
}

TEST(LineSearch, ThePartnersOfTheRightMatrixAreRealMatches) {
    const DemoPair& d = demo().general;
    const auto run = line_run(d.left.plane(), d.right.plane());
    const LineSearchResult r = run->search(d.F);
    EXPECT_GE(r.points, 300u);
    // The demo geometry keeps both epipoles inside the pictures, so a point whose line misses
    // picture 2 would point to a fault in how lines are formed or clipped.
    EXPECT_EQ(r.searched, r.points);  // every line of this pair crosses picture 2
    EXPECT_GE(r.found, r.points / 4);
    EXPECT_EQ(r.partners.size(), r.found);
    EXPECT_GT(r.median_ncc, 0.85);
    // Refined on the full picture off the line itself: a measurement, not a copy of the line.
    std::vector<double> scratch;
    // F can be applied to the partners directly because the demo pair has no lenses. The lower
    // bound on the median matters as much as the upper one: partners taken straight from the lines
    // would have a residual of practically zero.
    const ResidualSummary s = summarise_residuals(d.F, r.partners, scratch);
    EXPECT_LT(s.median, 0.5);
    EXPECT_GT(s.median, 0.01);
    EXPECT_GT(s.within_1px, 0.9);
}

TEST(LineSearch, TheMatrixThatFindsFarMorePartnersIsNamed) {
    const DemoPair& general = demo().general;
    const DemoPair& large = demo().large;
    const Aloe& a = aloe();
    const Rig& r = rig();
    const Lens& lens1 = r.calibration.lens1;
    const Lens& lens2 = r.calibration.lens2;
    // The rig's pictures undistorted, as a user may have them before the calibration's lenses
    // are applied a second time.
    std::vector<uint8_t> flat1(r.left.pixels.size()), flat2(r.right.pixels.size());
    RemapTable table;
    make_undistort_table(lens1, r.left.width, r.left.height, table);
    remap_bilinear(r.left.pixels.data(), table, flat1.data(), 128);
    // The same table is filled again for the second lens, so picture 1 has to be remapped before
    // this line.
    make_undistort_table(lens2, r.right.width, r.right.height, table);
    remap_bilinear(r.right.pixels.data(), table, flat2.data(), 128);
    const GreyPlane undistorted1{flat1.data(), r.left.width, r.left.height};
    const GreyPlane undistorted2{flat2.data(), r.right.width, r.right.height};

    // The pictures exchanged, as a search from picture 1 to picture 2 sees it: F^T, and each
    // lens with the other picture.
    InputChange exchange;
    exchange.exchange_pictures = true;
    FundamentalMatrix demo_exchanged_F, rig_exchanged_F;
    Lens ex1, ex2, rig_ex1, rig_ex2;
    // Only the geometry is asked for, so the list of matches is empty. The general pair is passed
    // in the wrong order to match the case that uses the result.
    changed_geometry(inputs(general.right.plane(), general.left.plane(), general.F, {}), exchange,
                     demo_exchanged_F, ex1, ex2);
    changed_geometry(rig_inputs(), exchange, rig_exchanged_F, rig_ex1, rig_ex2);
    // Makes sure the exchange really hands the lens of picture 2 to the search from picture 1;
    // otherwise the rig case below would test something else.
    EXPECT_EQ(rig_ex1.fx, lens2.fx);

    // The pictures are the same for both searches of a case and only the matrix and lenses differ.
    // A hypothesis about the order of the pictures is therefore expressed through its geometry,
    // not by exchanging one and two.
    struct Case {
        const char* what;
        GreyPlane one, two;
        FundamentalMatrix F;
        Lens lens1, lens2;  // as given
        FundamentalMatrix other_F;
        Lens other1, other2;  // the hypothesis
        Verdict verdict;
    };
    const Lens none;
    // The first four cases plant a mistake and try its remedy; the last five start from the right
    // geometry and try a wrong one. Both directions are needed, since a rule that liked every
    // change would pass the first group.
    const std::vector<Case> cases = {
        {"demo pair, F transposed", general.left.plane(), general.right.plane(),
         transposed(general.F), none, none, general.F, none, none, Verdict::better},
        {"large demo pair, F transposed", large.left.plane(), large.right.plane(),
         transposed(large.F), none, none, large.F, none, none, Verdict::better},
        {"demo pair in the wrong order", general.right.plane(), general.left.plane(), general.F,
         none, none, demo_exchanged_F, ex1, ex2, Verdict::better},
        {"rig pictures already undistorted, with the lenses", undistorted1, undistorted2,
         r.calibration.F, lens1, lens2, r.calibration.F, none, none, Verdict::better},
        {"demo pair, and F transposed tried", general.left.plane(), general.right.plane(),
         general.F, none, none, transposed(general.F), none, none, Verdict::not_better},
        {"large demo pair, and F transposed tried", large.left.plane(), large.right.plane(),
         large.F, none, none, transposed(large.F), none, none, Verdict::not_better},
        {"aloe pair, and F transposed tried", a.left.plane(), a.right.plane(), a.F, none, none,
         transposed(a.F), none, none, Verdict::not_better},
        {"rig, and the pictures exchanged tried", r.left.plane(), r.right.plane(), r.calibration.F,
         lens1, lens2, rig_exchanged_F, rig_ex1, rig_ex2, Verdict::not_better},
        {"rig, and no lens tried", r.left.plane(), r.right.plane(), r.calibration.F, lens1, lens2,
         r.calibration.F, none, none, Verdict::not_better},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = line_run(c.one, c.two);
        const LineSearchResult given = run->search(c.F, c.lens1, c.lens2);
        const LineSearchResult other = run->search(c.other_F, c.other1, c.other2);
        // The order of the arguments matters: the verdict says whether the second search is better
        // than the first.
        const LineSearchJudgement j = judge_line_search(given, other);
        EXPECT_EQ(j.verdict, c.verdict) << counts(j);
    }
}

TEST(LineSearch, LittleTextureIsInconclusive) {
    const Aloe& a = aloe();
    const std::vector<uint8_t> flat(a.right.pixels.size(), 128);
    // Faint noise of a grey level on a tiny pair.
    std::vector<uint8_t> faint1(size_t(48) * 36), faint2(faint1.size());
    for (size_t i = 0; i < faint1.size(); ++i) {
        faint1[i] = uint8_t(120 + (i * 7 % 3));
        faint2[i] = uint8_t(120 + (i * 5 % 2));
    }
    struct Case {
        const char* what;
        GreyPlane one, two;
    };
    const std::vector<Case> cases = {
        {"picture 2 flat", a.left.plane(), GreyPlane{flat.data(), a.right.width, a.right.height}},
        {"picture 1 flat", GreyPlane{flat.data(), a.right.width, a.right.height}, a.right.plane()},
        {"a tiny pair without texture", GreyPlane{faint1.data(), 48, 36},
         GreyPlane{faint2.data(), 48, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = line_run(c.one, c.two);
        // The aloe matrix does not belong to the tiny pair, which is harmless: without texture no
        // matrix should gather enough partners to decide anything.
        const LineSearchJudgement j =
            judge_line_search(run->search(a.F), run->search(transposed(a.F)));
        EXPECT_EQ(j.verdict, Verdict::inconclusive) << counts(j);
        const SamePictureCheck s = check_same_picture(c.one, c.two, {});
        // The tiny pictures differ by at most two grey levels at any pixel, so a small difference
        // must not be taken for the same picture when there is so little in them to compare.
        EXPECT_NE(s.finding, Finding::present);
    }
}

// --- inputs no real pair gives ---

TEST(HostileInputs, EveryCheckStaysInsideThePicturesAndKeepsItsCounts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Lens fisheye;
    ASSERT_TRUE(lens_from_opencv_fisheye(Matrix3{{{300, 0, 20}, {0, 300, 15}, {0, 0, 1}}},
                                         {0.4, -0.3, 0.2, -0.1}, fisheye));
    // The matrices cover zero, NaN, infinity, entries whose squares overflow a double, and two
    // ordinary ones. The fifth sends the point (10, 5) to the line y = 5, the same row in the
    // other picture, so with picture 1 on both sides partners can really be found.
    const std::vector<FundamentalMatrix> matrices = {
        FundamentalMatrix{},
        FundamentalMatrix{{{nan, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        FundamentalMatrix{{{0, 0, inf}, {0, 0, -1}, {0, 1, 0}}},
        FundamentalMatrix{{{1e300, -1e300, 1}, {1e-300, 0, -1}, {0, 1e300, 0}}},
        FundamentalMatrix{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        FundamentalMatrix{{{1e-6, 2e-4, -0.03}, {-1.5e-4, 3e-6, 0.08}, {0.03, -0.09, 1}}},
    };
    // Besides NaN, infinity and huge values there are points on the outer edge at -0.5, matches
    // that do not move, and points that lie inside only some of the sizes below.
    const std::vector<Match> matches = {
        {nan, 1, 2, 3},   {inf, -inf, 1, 1}, {1e12, 1e12, -1e12, 5}, {-0.5, -0.5, -0.5, -0.5},
        {3, 3, 3.4, 2.6}, {10, 5, 12, 5},    {0, 0, 1e-300, 0},      {20, 10, 21, 10},
        {33, 40, 31, 38}, {5, 30, 6, 31},    {639, 2, 600, 1},       {7, 7, 7, 7},
    };
    size_t partners = 0;
    // The sizes run from a single pixel over thin strips to a small ordinary picture. Picture 2 is
    // 3 wider and 1 higher, so using one picture's size for the other would show in the bounds
    // checked below.
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{
             {1, 1}, {5, 5}, {11, 11}, {12, 12}, {23, 17}, {640, 3}, {3, 640}, {64, 48}}) {
        const std::vector<uint8_t> one = test_support::smooth_texture(w, h, 1);
        const std::vector<uint8_t> two = test_support::smooth_texture(w + 3, h + 1, 2);
        const GreyPlane p1{one.data(), w, h}, other{two.data(), w + 3, h + 1};
        // Picture 2 another picture, or picture 1 itself (partners found where they are).
        for (const GreyPlane& p2 : {other, p1}) {
            LineSearchOptions options;
            options.working_side = 16;  // reduces every size but the least
            for (const LineSearchOptions& o : {LineSearchOptions(), options}) {
                LineSearchSetup setup;
                prepare_line_search(p1, p2, o, setup);
                LineSearchScratch scratch;
                for (const FundamentalMatrix& F : matrices) {
                    for (const Lens& l : {Lens(), fisheye}) {
                        LineSearchResult r;
                        search_along_lines(setup, F, l, l, scratch, r);
                        // The counts narrow step by step: of the points taken, some lines are
                        // searched, and of those some yield a partner.
                        EXPECT_LE(r.found, r.searched);
                        EXPECT_LE(r.searched, r.points);
                        // ASSERT stops the test if the list and the count disagree, as the checks
                        // on the partners would then mean little.
                        ASSERT_EQ(r.partners.size(), r.found);
                        partners += r.found;
                        for (const Match& m : r.partners) {
                            // A pixel covers half a unit on either side of its centre, so a
                            // picture 5 wide spans -0.5 up to but not including 4.5. A NaN fails
                            // both comparisons and is caught here too.
                            EXPECT_TRUE(m.x2 >= -0.5 && m.x2 < p2.width - 0.5) << m.x2;
                            EXPECT_TRUE(m.y2 >= -0.5 && m.y2 < p2.height - 0.5) << m.y2;
                        }
                    }
                    // The two lenses differ, one a fisheye and one the default, so the table below
                    // contains the lens hypotheses as well.
                    PairInputs in = inputs(p1, p2, F, matches, fisheye, Lens());
                    EvaluationScratch es;
                    Evaluation given, e;
                    evaluate_hypothesis(in, InputChange(), es, given);
                    // A match inside the pictures may still be lost to the lens field, so the
                    // measured and the lost ones together cannot exceed those inside, nor those
                    // inside the number read.
                    EXPECT_LE(given.residuals.count + given.past_field, given.inside);
                    EXPECT_LE(given.inside, given.read);
                    for (const Entry& entry : hypotheses(in)) {
                        evaluate_hypothesis(in, entry.change, es, e);
                        // No particular verdict is expected from such inputs; the judgement only
                        // has to be reached with whatever NaN or empty evidence comes in. The
                        // calls below are made for the same purpose.
                        judge_hypothesis(given, e);
                    }
                    check_plane_or_rotation(matches, F);
                }
                // These three do not use F, so they stand outside the loop over the matrices.
                check_same_picture(p1, other, matches);
                check_same_picture(p1, p1, matches);
                check_foreign_matches(p1, other, matches);
            }
        }
    }
    // The bounds on the partners hold trivially when nothing is found, so at least one partner
    // must have turned up for the test to have checked anything.
    EXPECT_GT(partners, 0u);
}

}  // namespace
}  // namespace zembrok
