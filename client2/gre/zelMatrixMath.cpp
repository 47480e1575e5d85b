/*
 * Multiplies, transposes and inverts 4 x 4 matrices and applies them to row vectors. Element (row
 * i, column j) is m[i * 4 + j], and a translation sits in m[12] to m[14]. Matrices from the
 * interface have the transposed layout, so they pass through fromInterface before the other
 * functions use them and through toInterface on the way back.
 */
#include "client2/gre/zelMatrixMath.h"

#include <cmath>

namespace zel::gre {

zelMatrix multiply(const zelMatrix& a, const zelMatrix& b) {
    zelMatrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            zelFloat32 sum = 0;
            for (int k = 0; k < 4; ++k) {
                // Row i of a meets column j of b, which makes p x r equal to (p x a) x b.
                sum += a.m[i * 4 + k] * b.m[k * 4 + j];
            }
            r.m[i * 4 + j] = sum;
        }
    }
    return r;
}

zelMatrix transpose(const zelMatrix& m) {
    zelMatrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i * 4 + j] = m.m[j * 4 + i];
        }
    }
    return r;
}

zelMatrix fromInterface(const zelFloat32 m[16]) {
    zelMatrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // An x translation at m[3] of the interface array moves to index 12, where transform
            // multiplies it by w.
            r.m[i * 4 + j] = m[j * 4 + i];
        }
    }
    return r;
}

void toInterface(const zelMatrix& m, zelFloat32 out[16]) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out[i * 4 + j] = m.m[j * 4 + i];
        }
    }
}

bool invert(const zelMatrix& matrix, zelMatrix& out) {
    // Gauss-Jordan with partial pivoting in double precision.
    double a[4][8];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            a[i][j] = matrix.m[i * 4 + j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    }
    double largest = 0;
    for (int i = 0; i < 16; ++i) {
        largest = std::fmax(largest, std::fabs(static_cast<double>(matrix.m[i])));
    }
    // Refuses an all-zero matrix and one with an infinite element.
    if (!(largest > 0) || !std::isfinite(largest)) {
        return false;
    }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                pivot = r;
            }
        }
        // The limit is relative to the largest element, so a matrix that is merely scaled down,
        // such as 1e-6 times the identity, still inverts.
        if (std::fabs(a[pivot][c]) <= 1e-12 * largest) {
            return false;
        }
        if (pivot != c) {
            for (int j = 0; j < 8; ++j) {
                const double t = a[c][j];
                a[c][j] = a[pivot][j];
                a[pivot][j] = t;
            }
        }
        const double p = a[c][c];
        for (int j = 0; j < 8; ++j) {
            a[c][j] /= p;
        }
        for (int r = 0; r < 4; ++r) {
            if (r != c && a[r][c] != 0) {
                // f is a copy because the loop changes a[r][c] itself, to zero, when j reaches c.
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j) {
                    a[r][j] -= f * a[c][j];
                }
            }
        }
    }
    // The left half is now the identity and the right half the inverse. Writing out only here also
    // lets it be the same object as matrix.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out.m[i * 4 + j] = static_cast<zelFloat32>(a[i][j + 4]);
        }
    }
    return true;
}

void transform(const zelMatrix& m, const zelFloat32 in[4], zelFloat32 out[4]) {
    // The local result lets in and out be the same array.
    zelFloat32 r[4];
    for (int j = 0; j < 4; ++j) {
        r[j] = in[0] * m.m[j] + in[1] * m.m[4 + j] + in[2] * m.m[8 + j] + in[3] * m.m[12 + j];
    }
    for (int j = 0; j < 4; ++j) {
        out[j] = r[j];
    }
}

void transformPoint(const zelMatrix& m, const zelFloat32 in[3], zelFloat32 out[3]) {
    const zelFloat32 p[4] = {in[0], in[1], in[2], 1.0f};
    zelFloat32 r[4];
    transform(m, p, r);
    // A result of (2, 4, 6, 2) becomes (1, 2, 3). A w of zero leaves x, y and z undivided.
    const zelFloat32 w = r[3] != 0 ? r[3] : 1.0f;
    out[0] = r[0] / w;
    out[1] = r[1] / w;
    out[2] = r[2] / w;
}

void transformNormal(const zelMatrix& m, const zelFloat32 in[3], zelFloat32 out[3]) {
    // With w = 0 the translation row adds nothing. The result is not normalised, so a matrix that
    // scales by 2 doubles its length.
    const zelFloat32 p[4] = {in[0], in[1], in[2], 0.0f};
    zelFloat32 r[4];
    transform(m, p, r);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

zelMatrix viewTransform() {
    zelMatrix v;
    v.m[10] = -1.0f;
    return v;
}

} // namespace zel::gre
