#include "geometry/line_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/median.h"

namespace zembrok {
namespace {

constexpr int HALF = PATCH_SIZE / 2;
constexpr int N = PATCH_SIZE * PATCH_SIZE;
constexpr int WINDOW = 7;  // the structure tensor's
// A patch's terms are kept 16 to a row (the last 5 zero), and the reduced picture 2 has 16
// zero bytes past each row, so that a row of the correlation is one run of 16 products that
// the compiler turns into vector instructions.
constexpr int LANES = 16;
constexpr int TERMS = PATCH_SIZE * LANES;
// Below one grey level of spread across a patch nothing correlates (as patch_correlation).
constexpr int64_t FLAT = int64_t{N} * N / 4;

// Mean of r x r blocks, rows `pad` bytes longer (zero); the last partial blocks are left out.
void reduce(const GreyPlane& p, int32_t r, int32_t pad, int32_t& w, int32_t& h,
            std::vector<uint8_t>& out) {
    w = p.width / r;
    h = p.height / r;
    const size_t stride = size_t(w) + size_t(pad);
    out.assign(stride * size_t(std::max(h, 0)), 0);
    if (w <= 0 || h <= 0) return;
    if (r == 1) {
        for (int32_t y = 0; y < h; ++y)
            std::copy_n(p.pixels + size_t(y) * size_t(p.width), w, out.data() + size_t(y) * stride);
        return;
    }
    std::vector<uint32_t> columns(size_t(w) * r);
    const uint32_t area = uint32_t(r) * uint32_t(r);
    for (int32_t y = 0; y < h; ++y) {
        std::fill(columns.begin(), columns.end(), 0u);
        for (int32_t k = 0; k < r; ++k) {
            const uint8_t* row = p.pixels + size_t(y * r + k) * size_t(p.width);
            for (size_t x = 0; x < columns.size(); ++x) columns[x] += row[x];
        }
        uint8_t* o = out.data() + size_t(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t s = 0;
            for (int32_t k = 0; k < r; ++k) s += columns[size_t(x) * r + k];
            o[x] = uint8_t((s + area / 2) / area);
        }
    }
}

// 1 / sqrt(n sum b^2 - (sum b)^2) of the patch around each pixel whose patch fits (0 where it
// has no contrast or does not fit), by sums sliding down the columns and along the rows.
void patch_spreads(const std::vector<uint8_t>& p, int32_t w, int32_t h, int32_t stride,
                   std::vector<float>& out) {
    out.assign(size_t(w) * size_t(h), 0.0f);
    if (w < PATCH_SIZE || h < PATCH_SIZE) return;
    std::vector<int32_t> sum(w, 0), squares(w, 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = p.data() + size_t(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            sum[x] += in[x];
            squares[x] += int32_t(in[x]) * in[x];
        }
        if (y >= PATCH_SIZE) {
            const uint8_t* gone = p.data() + size_t(y - PATCH_SIZE) * stride;
            for (int32_t x = 0; x < w; ++x) {
                sum[x] -= gone[x];
                squares[x] -= int32_t(gone[x]) * gone[x];
            }
        }
        if (y < PATCH_SIZE - 1) continue;
        const int32_t cy = y - HALF;
        int64_t s = 0, q = 0;
        for (int32_t x = 0; x < w; ++x) {
            s += sum[x];
            q += squares[x];
            if (x >= PATCH_SIZE) {
                s -= sum[x - PATCH_SIZE];
                q -= squares[x - PATCH_SIZE];
            }
            if (x < PATCH_SIZE - 1) continue;
            const int64_t v = int64_t{N} * q - s * s;
            if (v > FLAT) out[size_t(cy) * w + (x - HALF)] = float(1.0 / std::sqrt(double(v)));
        }
    }
}

// The minimum eigenvalue of the structure tensor over WINDOW x WINDOW at each pixel, as the
// sum of products of central differences (2 x the derivative); calls keep(x, y, value) for
// every pixel whose patch fits.
template <class Keep>
void min_eigenvalues(const std::vector<uint8_t>& p, int32_t w, int32_t h, Keep keep) {
    if (w < PATCH_SIZE || h < PATCH_SIZE) return;
    const int r = WINDOW / 2;
    // Row sums over the window of the three products, for the last WINDOW rows.
    std::vector<int32_t> rows(size_t(WINDOW) * 3 * w, 0);
    std::vector<int32_t> gxx(w), gxy(w), gyy(w);
    std::vector<int64_t> vxx(w), vxy(w), vyy(w);
    for (int32_t y = 1; y + 1 < h; ++y) {
        const uint8_t* up = p.data() + size_t(y - 1) * w;
        const uint8_t* at = p.data() + size_t(y) * w;
        const uint8_t* down = p.data() + size_t(y + 1) * w;
        for (int32_t x = 1; x + 1 < w; ++x) {
            const int32_t gx = int32_t(at[x + 1]) - at[x - 1];
            const int32_t gy = int32_t(down[x]) - up[x];
            gxx[x] = gx * gx;
            gxy[x] = gx * gy;
            gyy[x] = gy * gy;
        }
        int32_t* slot = rows.data() + size_t(y % WINDOW) * 3 * w;
        std::fill(slot, slot + 3 * w, 0);
        int32_t sxx = 0, sxy = 0, syy = 0;
        for (int32_t x = 1; x + 1 < w; ++x) {
            sxx += gxx[x];
            sxy += gxy[x];
            syy += gyy[x];
            if (x > WINDOW) {
                sxx -= gxx[x - WINDOW];
                sxy -= gxy[x - WINDOW];
                syy -= gyy[x - WINDOW];
            }
            if (x >= WINDOW) {
                slot[x - r] = sxx;
                slot[w + x - r] = sxy;
                slot[2 * w + x - r] = syy;
            }
        }
        if (y < WINDOW) continue;
        const int32_t cy = y - r;
        if (cy < HALF || cy + HALF >= h) continue;
        std::fill(vxx.begin(), vxx.end(), 0);
        std::fill(vxy.begin(), vxy.end(), 0);
        std::fill(vyy.begin(), vyy.end(), 0);
        for (int k = 0; k < WINDOW; ++k) {
            const int32_t* s = rows.data() + size_t(k) * 3 * w;
            for (int32_t x = HALF; x + HALF < w; ++x) {
                vxx[x] += s[x];
                vxy[x] += s[w + x];
                vyy[x] += s[2 * w + x];
            }
        }
        for (int32_t x = HALF; x + HALF < w; ++x) {
            const double a = double(vxx[x]), b = double(vxy[x]), c = double(vyy[x]);
            const double m = 0.5 * ((a + c) - std::sqrt((a - c) * (a - c) + 4.0 * b * b));
            keep(x, cy, m);
        }
    }
}

// n p - sum p of the patch at (x, y) of a picture (it must fit), LANES to a row, and
// 1 / sqrt(n sum p^2 - (sum p)^2); false for a patch without contrast.
bool patch_terms(const uint8_t* pixels, int32_t w, int32_t x, int32_t y, int16_t* terms,
                 float& scale) {
    int32_t s = 0, q = 0;
    for (int j = 0; j < PATCH_SIZE; ++j) {
        const uint8_t* row = pixels + size_t(y - HALF + j) * size_t(w) + (x - HALF);
        for (int i = 0; i < PATCH_SIZE; ++i) {
            s += row[i];
            q += int32_t(row[i]) * row[i];
        }
    }
    const int64_t v = int64_t{N} * q - int64_t{s} * s;
    if (v <= FLAT) return false;
    for (int j = 0; j < PATCH_SIZE; ++j) {
        const uint8_t* row = pixels + size_t(y - HALF + j) * size_t(w) + (x - HALF);
        for (int i = 0; i < LANES; ++i)
            terms[j * LANES + i] = i < PATCH_SIZE ? int16_t(N * row[i] - s) : int16_t(0);
    }
    scale = float(1.0 / std::sqrt(double(v)));
    return true;
}

// The sum of terms times the patch at (x, y) of a picture with rows of stride bytes, taking
// `width` pixels of each row (LANES where the rows are padded, else PATCH_SIZE). Kept out of
// line: inlined into the search, the compiler leaves the products scalar (twice the time).
template <int width>
[[gnu::noinline]] int32_t cross(const int16_t* terms, const uint8_t* pixels, size_t stride,
                                int32_t x, int32_t y) {
    int32_t s = 0;
    for (int j = 0; j < PATCH_SIZE; ++j) {
        const uint8_t* row = pixels + size_t(y - HALF + j) * stride + size_t(x - HALF);
        const int16_t* t = terms + j * LANES;
        for (int i = 0; i < width; ++i) s += int32_t(t[i]) * row[i];
    }
    return s;
}

// The correlation of the terms with the patch at (x, y) of a full picture, its spread summed
// here; -1 where it does not fit or has no contrast.
double correlate_full(const int16_t* terms, float scale, const GreyPlane& p, int32_t x, int32_t y) {
    if (x < HALF || y < HALF || x + HALF >= p.width || y + HALF >= p.height) return -1.0;
    int32_t s = 0, q = 0;
    for (int j = 0; j < PATCH_SIZE; ++j) {
        const uint8_t* row = p.pixels + size_t(y - HALF + j) * size_t(p.width) + (x - HALF);
        for (int i = 0; i < PATCH_SIZE; ++i) {
            s += row[i];
            q += int32_t(row[i]) * row[i];
        }
    }
    const int64_t v = int64_t{N} * q - int64_t{s} * s;
    if (v <= FLAT) return -1.0;
    return double(cross<PATCH_SIZE>(terms, p.pixels, size_t(p.width), x, y)) * double(scale) /
           std::sqrt(double(v));
}

// The offset (-0.5..0.5) of a parabola's top through three values around the middle one.
double parabola(double before, double at, double after) {
    const double d = before - 2.0 * at + after;
    if (!(d < 0.0)) return 0.0;
    return std::clamp(0.5 * (before - after) / d, -0.5, 0.5);
}

struct Walk {
    int32_t w, h;  // reduced picture 2
    double r;
    std::vector<int32_t>* path;
    // Adds the reduced pixel nearest (x, y) when its patch fits and it is not the last added.
    void add(double x, double y) const {
        const double X = std::floor(x + 0.5), Y = std::floor(y + 0.5);
        if (!(X >= HALF && Y >= HALF && X < w - HALF && Y < h - HALF)) return;
        const int32_t i = int32_t(Y) * w + int32_t(X);
        if (path->empty() || path->back() != i) path->push_back(i);
    }
    // A full picture's position in reduced pixels.
    double rx(double x) const { return (x + 0.5) / r - 0.5; }
};

// The straight line a x + b y + c = 0 of the full picture over the reduced one, a pixel for
// each step along its steeper axis.
void walk_line(const Walk& walk, double a, double b, double c) {
    // In reduced pixels X = (x + 0.5) / r - 0.5: a r X + b r Y + (a + b)(r - 1) / 2 + c = 0.
    const double A = a * walk.r, B = b * walk.r, C = (a + b) * (walk.r - 1.0) / 2.0 + c;
    if (std::fabs(B) >= std::fabs(A)) {
        for (int32_t X = HALF; X < walk.w - HALF; ++X) walk.add(X, -(A * X + C) / B);
    } else {
        for (int32_t Y = HALF; Y < walk.h - HALF; ++Y) walk.add(-(B * Y + C) / A, Y);
    }
}

void walk_curve(const Walk& walk, const EpipolarCurve& curve) {
    uint32_t start = 0;
    for (const uint32_t end : curve.ends) {
        for (uint32_t i = start; i + 1 < end; ++i) {
            const double x0 = walk.rx(curve.points[i].x), y0 = walk.rx(curve.points[i].y);
            const double x1 = walk.rx(curve.points[i + 1].x), y1 = walk.rx(curve.points[i + 1].y);
            const double steps = std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
            if (!(steps < 1e7)) continue;
            const int n = std::max(1, int(steps));
            for (int k = 0; k < n; ++k) {
                const double t = double(k) / n;
                walk.add(x0 + t * (x1 - x0), y0 + t * (y1 - y0));
            }
        }
        if (end > start) {
            const CurvePoint& last = curve.points[end - 1];
            walk.add(walk.rx(last.x), walk.rx(last.y));
        }
        start = end;
    }
}

}  // namespace

void prepare_line_search(const GreyPlane& image1, const GreyPlane& image2,
                         const LineSearchOptions& options, LineSearchSetup& setup) {
    setup.options = options;
    setup.full1 = image1;
    setup.full2 = image2;
    setup.points.clear();
    const bool pixels = image1.pixels != nullptr && image2.pixels != nullptr && image1.width > 0 &&
                        image1.height > 0 && image2.width > 0 && image2.height > 0;
    const int32_t longest =
        pixels ? std::max({image1.width, image1.height, image2.width, image2.height}) : 0;
    const int32_t side = std::max<int32_t>(options.working_side, 2 * PATCH_SIZE);
    setup.factor = std::max<int32_t>(1, (longest + side - 1) / side);
    setup.width1 = setup.height1 = setup.width2 = setup.height2 = 0;
    setup.reduced1.clear();
    setup.reduced2.clear();
    setup.inverse_spread2.clear();
    if (!pixels) return;
    reduce(image1, setup.factor, 0, setup.width1, setup.height1, setup.reduced1);
    reduce(image2, setup.factor, LANES, setup.width2, setup.height2, setup.reduced2);
    setup.stride2 = setup.width2 + LANES;
    patch_spreads(setup.reduced2, setup.width2, setup.height2, setup.stride2,
                  setup.inverse_spread2);

    const int32_t w = setup.width1, h = setup.height1;
    if (w < PATCH_SIZE || h < PATCH_SIZE || options.points <= 0) return;
    const double cell = std::max(2.0 * HALF + 1.0, std::sqrt(double(w) * h / options.points));
    const int32_t cw = int32_t(std::ceil(w / cell)), ch = int32_t(std::ceil(h / cell));
    struct Best {
        double value = -1.0;
        int32_t x = 0, y = 0;
    };
    std::vector<Best> best(size_t(cw) * size_t(ch));
    min_eigenvalues(setup.reduced1, w, h, [&](int32_t x, int32_t y, double m) {
        Best& b = best[size_t(int32_t(y / cell)) * cw + size_t(int32_t(x / cell))];
        if (m > b.value) b = Best{m, x, y};
    });
    // The tensor sums products of differences twice the derivative over WINDOW^2 pixels.
    const double per_pixel = 1.0 / (4.0 * WINDOW * WINDOW);
    const int32_t r = setup.factor;
    std::vector<int> kept(best.size(), -1);
    for (int32_t j = 0; j < ch; ++j) {
        for (int32_t i = 0; i < cw; ++i) {
            const Best& b = best[size_t(j) * cw + i];
            if (b.value * per_pixel < options.min_texture) continue;
            // Apart from the points of the cells before it by a patch.
            bool near = false;
            for (const auto& [di, dj] : {std::pair{-1, 0}, {-1, -1}, {0, -1}, {1, -1}}) {
                if (i + di < 0 || i + di >= cw || j + dj < 0) continue;
                const int k = kept[size_t(j + dj) * cw + (i + di)];
                if (k < 0) continue;
                const LinePoint& o = setup.points[size_t(k)];
                near = near || (std::abs(o.rx - b.x) < PATCH_SIZE / 2 + 1 &&
                                std::abs(o.ry - b.y) < PATCH_SIZE / 2 + 1);
            }
            if (near) continue;
            LinePoint p;
            p.rx = b.x;
            p.ry = b.y;
            p.x = b.x * r + (r - 1) / 2;
            p.y = b.y * r + (r - 1) / 2;
            p.strength = b.value * per_pixel;
            p.patch.resize(TERMS);
            if (!patch_terms(setup.reduced1.data(), w, b.x, b.y, p.patch.data(), p.scale)) continue;
            kept[size_t(j) * cw + i] = int(setup.points.size());
            setup.points.push_back(std::move(p));
        }
    }
}

void search_along_lines(const LineSearchSetup& setup, const FundamentalMatrix& F, const Lens& lens1,
                        const Lens& lens2, LineSearchScratch& scratch, LineSearchResult& out) {
    out.points = setup.points.size();
    out.searched = 0;
    out.found = 0;
    out.median_ncc = 0.0;
    out.partners.clear();
    out.ncc.clear();
    scratch.found.clear();
    if (setup.points.empty() || setup.width2 < PATCH_SIZE || setup.height2 < PATCH_SIZE) return;
    const bool curved = !lens_is_identity(lens2);
    LensField field;
    if (curved) field = lens_field(lens2, setup.full2.width, setup.full2.height);
    const int32_t w2 = setup.width2;
    const int32_t r = setup.factor;
    const Walk walk{setup.width2, setup.height2, double(r), &scratch.path};
    const LineSearchOptions& o = setup.options;
    std::vector<int16_t>& full_terms = scratch.terms;
    full_terms.resize(TERMS);
    for (const LinePoint& p : setup.points) {
        double u, v;
        if (!undistort_point(lens1, p.x, p.y, u, v)) continue;
        HomogeneousLine line;
        EPIPOLAR_LINE(u, v, F, line.a, line.b, line.c);
        if (!std::isfinite(line.a) || !std::isfinite(line.b) || !std::isfinite(line.c) ||
            (line.a == 0.0 && line.b == 0.0))
            continue;
        scratch.path.clear();
        if (curved) {
            trace_epipolar_curve(field, line, scratch.curve);
            walk_curve(walk, scratch.curve);
        } else {
            walk_line(walk, line.a, line.b, line.c);
        }
        const std::vector<int32_t>& path = scratch.path;
        if (path.size() < 3) continue;
        ++out.searched;
        std::vector<float>& values = scratch.values;
        values.resize(path.size());
        size_t top = 0;
        for (size_t k = 0; k < path.size(); ++k) {
            const int32_t i = path[k];
            const float spread = setup.inverse_spread2[size_t(i)];
            if (spread == 0.0f) {
                values[k] = -1.0f;
            } else {
                const int32_t s = cross<LANES>(p.patch.data(), setup.reduced2.data(),
                                               size_t(setup.stride2), i % w2, i / w2);
                values[k] = float(s) * p.scale * spread;
            }
            if (values[k] > values[top]) top = k;
        }
        const double best = values[top];
        if (best < o.found_ncc) continue;
        // The best peak's slopes, at least two steps to each side, are its own.
        size_t lo = top, hi = top;
        while (lo > 0 && (values[lo - 1] <= values[lo] || top - lo < 2)) --lo;
        while (hi + 1 < values.size() && (values[hi + 1] <= values[hi] || hi - top < 2)) ++hi;
        double second = -1.0;
        for (size_t k = 0; k < lo; ++k) second = std::max(second, double(values[k]));
        for (size_t k = hi + 1; k < values.size(); ++k)
            second = std::max(second, double(values[k]));
        if (best - second < o.distinct) continue;

        const int32_t X = path[top] % w2, Y = path[top] / w2;
        double x2 = (X + 0.5) * r - 0.5, y2 = (Y + 0.5) * r - 0.5;
        float scale = 0.0f;
        const GreyPlane& f1 = setup.full1;
        if (o.refine && patch_terms(f1.pixels, f1.width, p.x, p.y, full_terms.data(), scale)) {
            const int32_t cx = int32_t(std::floor(x2 + 0.5)), cy = int32_t(std::floor(y2 + 0.5));
            const int32_t reach = std::max(1, r);
            double peak = -2.0;
            int32_t bx = cx, by = cy;
            for (int32_t y = cy - reach; y <= cy + reach; ++y) {
                for (int32_t x = cx - reach; x <= cx + reach; ++x) {
                    const double c = correlate_full(full_terms.data(), scale, setup.full2, x, y);
                    if (c > peak) {
                        peak = c;
                        bx = x;
                        by = y;
                    }
                }
            }
            if (peak >= o.found_ncc - 0.2) {
                const auto at = [&](int32_t x, int32_t y) {
                    return correlate_full(full_terms.data(), scale, setup.full2, x, y);
                };
                x2 = bx + parabola(at(bx - 1, by), peak, at(bx + 1, by));
                y2 = by + parabola(at(bx, by - 1), peak, at(bx, by + 1));
            }
        }
        out.partners.push_back(Match{double(p.x), double(p.y), x2, y2});
        out.ncc.push_back(float(best));
        scratch.found.push_back(best);
    }
    out.found = out.partners.size();
    out.median_ncc = median_in_place(scratch.found);
}

LineSearchJudgement judge_line_search(const LineSearchResult& given,
                                      const LineSearchResult& hypothesis,
                                      const LineSearchRule& rule) {
    LineSearchJudgement j;
    j.points = std::max(given.points, hypothesis.points);
    j.given_found = given.found;
    j.found = hypothesis.found;
    j.given_median = given.median_ncc;
    j.median = hypothesis.median_ncc;
    const size_t most = std::max(given.found, hypothesis.found);
    const double needed = std::max(double(rule.min_found), rule.min_share * double(j.points));
    if (j.points < rule.min_points || double(most) < needed) {
        j.verdict = Verdict::inconclusive;
        return j;
    }
    const auto far_more = [&](size_t a, size_t b) {
        return double(a) >= rule.ratio * double(b) && a >= b + rule.min_found;
    };
    j.verdict = far_more(hypothesis.found, given.found) ? Verdict::better : Verdict::not_better;
    return j;
}

}  // namespace zembrok
