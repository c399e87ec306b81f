#!/usr/bin/env python3
"""Writes the data files of the end-to-end cases of the weighted residual
blocks (tests/e2e/blocks/weighted-*/d.csv, except weighted-two-level, which
uses the data of tests/e2e/run/weighted-two-level) from known parameters with
a fixed seed, using only the Python standard library. Cases are kept with a
probability that rises with one outcome's residual and carry the inverse
probability as their weight, so the unweighted covariance is biased and the
weighted one is not. The doubled case holds the same rows with every weight
times 2. For each file the script prints the weighted least-squares
coefficients and the weighted residual covariance (the weights normalised to
sum to the number of cases), where the posterior of a weighted block centres.
In the continuous-plus-binary file the second outcome is the indicator that
its latent value is positive.
"""

import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCKS = os.path.join(HERE, "..", "tests", "e2e", "blocks")


def logistic(t):
    return 1.0 / (1.0 + math.exp(-t))


def cholesky(S):
    p = len(S)
    L = [[0.0] * p for _ in range(p)]
    for i in range(p):
        for j in range(i + 1):
            s = S[i][j] - sum(L[i][k] * L[j][k] for k in range(j))
            L[i][j] = math.sqrt(s) if i == j else s / L[j][j]
    return L


def sample(rng, n, intercepts, slopes, Sigma, selected_on, a, b):
    L = cholesky(Sigma)
    p = len(Sigma)
    rows = []
    while len(rows) < n:
        x = rng.gauss(0, 1)
        z = [rng.gauss(0, 1) for _ in range(p)]
        e = [sum(L[i][k] * z[k] for k in range(i + 1)) for i in range(p)]
        prob = logistic(a + b * e[selected_on])
        if rng.random() < prob:
            y = [intercepts[k] + slopes[k] * x + e[k] for k in range(p)]
            rows.append((y, x, 1.0 / prob))
    return rows


def solve2(A, v):
    det = A[0][0] * A[1][1] - A[0][1] * A[1][0]
    return [(A[1][1] * v[0] - A[0][1] * v[1]) / det, (A[0][0] * v[1] - A[1][0] * v[0]) / det]


def summary(rows, p):
    n = len(rows)
    total = sum(r[2] for r in rows)
    w = [r[2] * n / total for r in rows]
    XtWX = [[sum(wi for wi in w), sum(wi * r[1] for wi, r in zip(w, rows))], [0.0, 0.0]]
    XtWX[1][0] = XtWX[0][1]
    XtWX[1][1] = sum(wi * r[1] ** 2 for wi, r in zip(w, rows))
    beta, res = [], []
    for k in range(p):
        v = [sum(wi * r[0][k] for wi, r in zip(w, rows)), sum(wi * r[0][k] * r[1] for wi, r in zip(w, rows))]
        bk = solve2(XtWX, v)
        beta.append(bk)
        res.append([r[0][k] - bk[0] - bk[1] * r[1] for r in rows])
    cov = [[sum(wi * res[i][r] * res[j][r] for r, wi in enumerate(w)) / n for j in range(p)] for i in range(p)]
    return beta, cov


def write(case, rows, p, factor=1.0):
    with open(os.path.join(BLOCKS, case, "d.csv"), "w") as f:
        for y, x, w in rows:
            # The weight is rounded before it is scaled, so that the doubled
            # file holds exactly twice the other file's weights.
            f.write(",".join("%.4f" % v for v in y) + ",%.4f,%.4f\n" % (x, factor * float("%.4f" % w)))


def main():
    rng = random.Random(2920)
    two = sample(rng, 400, [1.0, -1.0], [0.5, 0.3], [[1.0, 0.5], [0.5, 2.0]], 0, -0.3, 0.8)
    write("weighted-unstructured", two, 2)
    write("weighted-unstructured-doubled", two, 2, 2.0)
    three = sample(rng, 400, [1.0, 0.0, -1.0], [0.5, 0.3, -0.2],
                   [[1.0, 0.5, 0.0], [0.5, 1.5, 0.45], [0.0, 0.45, 0.8]], 1, -0.3, 0.6)
    write("weighted-structured-chain", three, 3)
    mixed = sample(rng, 400, [1.0, -0.2], [0.5, 0.6], [[1.0, 0.5], [0.5, 1.0]], 0, -0.3, 0.8)
    binary = [([y[0], 1.0 if y[1] > 0 else 0.0], x, w) for y, x, w in mixed]
    write("weighted-continuous-plus-binary", binary, 2)
    for name, rows, p in (("two outcomes", two, 2), ("three outcomes", three, 3)):
        beta, cov = summary(rows, p)
        print(name, "coefficients", [["%.4f" % v for v in b] for b in beta])
        print(name, "weighted covariance", [["%.4f" % v for v in c] for c in cov])


if __name__ == "__main__":
    main()
