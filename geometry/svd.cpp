// Golub-Reinsch singular value decomposition: Householder reduction to upper bidiagonal
// form, accumulation of the right-hand then the left-hand transformations, and implicitly
// shifted QR sweeps of Givens rotations. Matrices are one-based (row 0 and column 0 unused);
// the singular values come back unsorted, in their diagonal positions.
#include "geometry/svd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zembrok {

// Shared by all calls of SVD_SQUARE, which therefore must not overlap. Until SVD_SETUP has run,
// size is 0 and SVD_SQUARE rejects every order.
SvdWorkspace svd_workspace;

namespace {

// The limit applies to each singular value separately. The last pass can only accept convergence,
// so at most 29 sweeps are made for one value.
constexpr int MAX_PASSES = 30;

// The magnitude of a with the sign of b, where a zero b counts as positive: sgn(3, -2) is -3.
double sgn(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

bool fits(const RowMatrix& matrix, int rows, int columns) {
    if (matrix.size() < static_cast<size_t>(rows) + 1) return false;
    for (int i = 0; i <= rows; ++i) {
        if (matrix[i].size() < static_cast<size_t>(columns) + 1) return false;
    }
    return true;
}

}  // namespace

// The root of a^2 + b^2, with the larger magnitude factored out so that the squared ratio is at
// most 1 and cannot overflow. For 3 and 4, r = 0.75 and the result is 4 * sqrt(1.5625) = 5.
double SVD_HYPOT(double a, double b) {
    const double p = std::fabs(a);
    const double q = std::fabs(b);
    if (p > q) {
        const double r = q / p;
        return p * std::sqrt(1.0 + r * r);
    }
    if (q != 0.0) {
        const double r = p / q;
        return q * std::sqrt(1.0 + r * r);
    }
    return 0.0;
}

// Works in place: a passes from the input through stored Householder vectors to U, while w and e
// carry the bidiagonal form between the stages. A rejected order or size returns 0 with a
// untouched, m < n ends the process, and a 0 for lack of convergence leaves a, w and v partly
// rotated.
int SVDCMP(RowMatrix& a, int m, int n, std::vector<double>& w, RowMatrix& v) {
    // e[i] couples w[i-1] and w[i]; element 0 is unused, hence the order limit.
    double e[SVD_MAX_ORDER + 1];

    if (n < 1 || n > SVD_MAX_ORDER || m < 1) {
        std::printf("INTERNAL ERROR: SVDCMP order out of range\n");
        return 0;
    }
    if (m < n) {
        std::printf("SVDCMP: You must augment A with extra zero rows");
        std::fflush(stdout);
        std::exit(1);
    }
    if (!fits(a, m, n) || !fits(v, n, n) || w.size() < static_cast<size_t>(n) + 1) {
        std::printf("INTERNAL ERROR: SVDCMP order out of range\n");
        return 0;
    }

    double norm = 0.0;
    double g = 0.0;
    double scale = 0.0;
    // Relative to the matrix's own size: with a norm of 1, adding 1e-17 changes nothing in a
    // double, while 1e-15 still counts. norm is captured by reference, so the later calls see its
    // final value.
    auto negligible = [&norm](double x) { return std::fabs(x) + norm == norm; };

    // Householder reduction to bidiagonal form.
    for (int i = 1; i <= n; ++i) {
        const int l = i + 1;
        // Stores the superdiagonal element left by the previous turn's row reflection. On the
        // first turn both factors are 0, which is what makes e[1] zero.
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        for (int k = i; k <= m; ++k) scale += std::fabs(a[k][i]);
        if (scale != 0.0) {
            double s = 0.0;
            for (int k = i; k <= m; ++k) {
                a[k][i] /= scale;
                s += a[k][i] * a[k][i];
            }
            const double f = a[i][i];
            // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. A
            // column (3, 4) has scale 7, f = 3/7 and g = -5/7, so w[i] becomes -5.
            g = -sgn(std::sqrt(s), f);
            const double h = f * g - s;
            a[i][i] = f - g;
            for (int j = l; j <= n; ++j) {
                double t = 0.0;
                for (int k = i; k <= m; ++k) t += a[k][i] * a[k][j];
                // h is minus half the squared length of the Householder vector, so adding t / h
                // times that vector reflects column j.
                const double ratio = t / h;
                for (int k = i; k <= m; ++k) a[k][j] += ratio * a[k][i];
            }
            // The vector stays in column i, back at the scale of the data, because the left-hand
            // stage rebuilds U from it.
            for (int k = i; k <= m; ++k) a[k][i] *= scale;
        }
        w[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < n) {
            for (int k = l; k <= n; ++k) scale += std::fabs(a[i][k]);
            if (scale != 0.0) {
                double s = 0.0;
                for (int k = l; k <= n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const double f = a[i][l];
                g = -sgn(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][l] = f - g;
                // e[l..n] is borrowed here for the row vector divided by h. Each of these elements
                // receives its real value when i reaches it, so the loan does no harm.
                for (int k = l; k <= n; ++k) e[k] = a[i][k] / h;
                for (int j = l; j <= m; ++j) {
                    double t = 0.0;
                    for (int k = l; k <= n; ++k) t += a[j][k] * a[i][k];
                    for (int k = l; k <= n; ++k) a[j][k] += t * e[k];
                }
                for (int k = l; k <= n; ++k) a[i][k] *= scale;
            }
        }
        // norm ends as the largest of these sums and is the yardstick for negligible.
        const double c = std::fabs(w[i]) + std::fabs(e[i]);
        if (!(norm > c)) norm = c;
    }

    // Right-hand transformations into V.
    {
        int l = n + 1;
        for (int i = n; i >= 1; --i) {
            if (i < n) {
                if (g != 0.0) {
                    // g is still e[l] from the previous turn, and a[i][l] * g equals the h of the
                    // row reflection in the data's scale. Dividing twice avoids forming that
                    // product, which could underflow.
                    for (int j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                    for (int j = l; j <= n; ++j) {
                        double t = 0.0;
                        for (int k = l; k <= n; ++k) t += a[i][k] * v[k][j];
                        for (int k = l; k <= n; ++k) v[k][j] += t * v[k][i];
                    }
                }
                for (int j = l; j <= n; ++j) {
                    v[j][i] = 0.0;
                    v[i][j] = 0.0;
                }
            }
            // V grows from the bottom right corner: each turn adds a unit row and column, and the
            // next turn's reflection then acts on the enlarged block.
            v[i][i] = 1.0;
            g = e[i];
            l = i;
        }
    }

    // Left-hand transformations into A, which becomes U.
    for (int i = n; i >= 1; --i) {
        const int l = i + 1;
        g = w[i];
        for (int j = l; j <= n; ++j) a[i][j] = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j <= n; ++j) {
                double t = 0.0;
                for (int k = l; k <= m; ++k) t += a[k][i] * a[k][j];
                const double f = (t / a[i][i]) * g;
                for (int k = i; k <= m; ++k) a[k][j] += f * a[k][i];
            }
            for (int j = i; j <= m; ++j) a[j][i] *= g;
        } else {
            // With a zero w[i] there is no reflection to apply; together with the 1 added below,
            // the column becomes a unit vector.
            for (int j = i; j <= m; ++j) a[j][i] = 0.0;
        }
        a[i][i] += 1.0;
    }

    // Diagonalisation of the bidiagonal form.
    for (int k = n; k >= 1; --k) {
        for (int pass = 1; pass <= MAX_PASSES; ++pass) {
            // e[1] is 0, so the search ends at l = 1 and never consults w[0]; stopping there
            // explicitly keeps that true when the norm is not a number.
            int l = k;
            bool cancel = false;
            for (; l >= 1; --l) {
                // A negligible e[l] cuts the form in two, so rows l to k can be treated alone. A
                // negligible w[l - 1] instead means that e[l] must first be rotated away.
                if (l == 1 || negligible(e[l])) break;
                if (negligible(w[l - 1])) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                const int q = l - 1;
                double c = 0.0;
                double s = 1.0;
                for (int i = l; i <= k; ++i) {
                    // The rotation that removes a zero diagonal's coupling also scales the
                    // coupling it leaves behind, and once the carried term is negligible the
                    // chain is done: rotating on with a stale s would break A = U w V^T.
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (negligible(f)) break;
                    const double gi = w[i];
                    const double h = SVD_HYPOT(f, gi);
                    w[i] = h;
                    const double r = 1.0 / h;
                    c = gi * r;
                    s = -f * r;
                    // These rotations act from the left, so only U has to follow; V stays as it
                    // is.
                    for (int j = 1; j <= m; ++j) {
                        const double y = a[j][q];
                        const double z = a[j][i];
                        a[j][q] = y * c + z * s;
                        a[j][i] = z * c - y * s;
                    }
                }
            }

            double z = w[k];
            if (l == k) {
                // The value has converged. Singular values are kept non-negative, and flipping the
                // matching column of V leaves the product U w V^T unchanged.
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
                }
                break;
            }
            if (pass == MAX_PASSES) {
                std::printf("Failed SVD\n");
                return 0;
            }

            // Shift from the bottom 2x2 minor.
            double x = w[l];
            double y = w[k - 1];
            g = e[k - 1];
            double h = e[k];
            // The differences of squares are factored because (y - z) * (y + z) keeps digits that
            // y * y - z * z would lose for close values.
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = SVD_HYPOT(f, 1.0);
            // sgn gives g the sign of f, so the magnitudes add and the inner denominator is at
            // least 1 in size.
            f = ((x - z) * (x + z) + h * (y / (f + sgn(g, f)) - h)) / x;

            // QR sweep.
            double c = 1.0;
            double s = 1.0;
            for (int j = l; j <= k - 1; ++j) {
                const int i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = SVD_HYPOT(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                // The first rotation of each step combines columns j and i from the right and is
                // recorded in V. It creates an element below the diagonal, which the second
                // rotation, recorded in U, removes while pushing a new one further along.
                for (int r = 1; r <= n; ++r) {
                    const double p = v[r][j];
                    const double t = v[r][i];
                    v[r][j] = p * c + t * s;
                    v[r][i] = t * c - p * s;
                }
                z = SVD_HYPOT(f, h);
                w[j] = z;
                // When z is 0 there is nothing to eliminate, so the previous c and s are still a
                // valid rotation.
                if (z != 0.0) {
                    const double r = 1.0 / z;
                    c = f * r;
                    s = h * r;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int r = 1; r <= m; ++r) {
                    const double p = a[r][j];
                    const double t = a[r][i];
                    a[r][j] = p * c + t * s;
                    a[r][i] = t * c - p * s;
                }
            }
            // The first step wrote a value into e[l], but the block has no coupling above its top
            // row.
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
    return 1;
}

// Order 3 gives size 4, since index 0 is spare. A negative n gives size 1, which admits no order.
// Earlier contents are discarded.
void SVD_SETUP(int n) {
    const int size = n < 0 ? 1 : n + 1;
    svd_workspace.size = size;
    svd_workspace.a.assign(size, std::vector<double>(size, 0.0));
    svd_workspace.v.assign(size, std::vector<double>(size, 0.0));
}

int SVD_SQUARE(const std::vector<double>& src, int n, std::vector<double>& u_out,
               std::vector<double>& w, std::vector<double>& v_out) {
    const bool order_ok = n >= 1 && n < svd_workspace.size;
    // Order 3 needs 9 + 3 + 1 = 13 elements. For a bad order the value is unused, as the test
    // below stops at order_ok.
    const size_t cells = order_ok ? static_cast<size_t>(n) * n + n + 1 : 0;
    if (!order_ok || src.size() < cells || u_out.size() < cells || v_out.size() < cells ||
        w.size() < static_cast<size_t>(n) + 1) {
        std::printf("INTERNAL ERROR: SVD_SQUARE order out of range\n");
        return -1;
    }
    // The workspace may be larger than n requires; only rows and columns 1 to n take part. Copying
    // src in before any output is written also lets u_out or v_out be the same vector as src.
    RowMatrix& a = svd_workspace.a;
    RowMatrix& v = svd_workspace.v;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) a[i][j] = src[i * n + j];
    }
    const int status = SVDCMP(a, n, n, w, v);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            u_out[i * n + j] = a[i][j];
            v_out[i * n + j] = v[i][j];
        }
    }
    return status == 1 ? 0 : -1;
}

}  // namespace zembrok
