// Singular value decomposition A = U * diag(w) * V^T (Golub-Reinsch: Householder
// bidiagonalisation, accumulation of the transformations, implicitly shifted QR sweeps).
//
// Everything here is indexed from 1. A RowMatrix has rows 0..m and columns 0..n; row 0 and
// column 0 are never touched. A OneBasedMatrix of order n is flat: element (i, j) at i*n + j,
// n*n + n + 1 doubles (13 for n = 3, elements at 4..12).
#pragma once

#include <vector>

namespace zembrok {

using RowMatrix = std::vector<std::vector<double>>;

// Module work storage for SVD_SQUARE, made once by SVD_SETUP.
struct SvdWorkspace {
    int size = 0;  // n + 1
    RowMatrix a;   // size x size: the input, then U
    RowMatrix v;   // size x size: V
};
extern SvdWorkspace svd_workspace;

constexpr int SVD_MAX_ORDER = 699;

double SVD_HYPOT(double a, double b);

// a: m x n (one-based), w: n + 1, v: n x n. 1 on success, 0 when a value fails to converge.
int SVDCMP(RowMatrix& a, int m, int n, std::vector<double>& w, RowMatrix& v);

void SVD_SETUP(int n);

// Decomposes the order-n OneBasedMatrix src through the workspace; 0 on success, else -1.
int SVD_SQUARE(const std::vector<double>& src, int n, std::vector<double>& u_out,
               std::vector<double>& w, std::vector<double>& v_out);

}  // namespace zembrok
