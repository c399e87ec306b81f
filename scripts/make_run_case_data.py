#!/usr/bin/env python3
"""Writes the data files of the end-to-end cases of lagged outcomes beside a
missing-data indicator model, of a count outcome beside one, of a shifted
count outcome and of an outcome that its predictors reproduce exactly
(tests/e2e/run/{lag-with-missing-indicator, missing-indicator-lagged-predictor,
count-missing-indicator, count-shifted-outcome, outcome-copied-proper}/d.dat,
and of a free residual correlation between fixed ones
(tests/e2e/blocks/correlation-between-fixed-ones/d.dat), and of a residual
variance label shared by two outcomes over two cluster levels on 10,000 rows
(tests/e2e/run/variance-label-start-inside-prior-and-range-two-identifiers/d.dat),
and of schools in three districts (tests/e2e/faulty-input/random-intercept-three-
districts-prior2/d.dat and tests/e2e/run/three-districts-prior{1,3}-offered/d.dat)
from known parameters with a fixed seed, using only the Python standard
library. Missing values are coded 999.
"""

import math
import os
import random

from make_logit_family_data import poisson

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "tests", "e2e", "run")


def negative_binomial(rng, mean, dispersion):
    # Gamma-Poisson mixture: size 1 / dispersion, the given mean.
    size = 1.0 / dispersion
    return poisson(rng, rng.gammavariate(size, mean / size))


def write(case, rows):
    with open(os.path.join(RUN, case, "d.dat"), "w") as f:
        for row in rows:
            f.write(" ".join(row) + "\n")


def series(seed, clusters, occasions, missing):
    # y_t = 1 + 0.5 y_(t-1) + 0.8 x_t + e_t, e ~ N(0, 1), x ~ N(0, 1), the
    # series starting at its stationary distribution N(2, 1.64 / 0.75);
    # missing(previous y, x) gives the probit index of y_t being missing.
    rng = random.Random(seed)
    rows = []
    for g in range(1, clusters + 1):
        previous = rng.gauss(2.0, math.sqrt((0.64 + 1.0) / 0.75))
        for t in range(1, occasions + 1):
            x = rng.gauss(0.0, 1.0)
            y = 1.0 + 0.5 * previous + 0.8 * x + rng.gauss(0.0, 1.0)
            gone = rng.gauss(0.0, 1.0) < missing(previous, x)
            previous = y
            rows.append([str(g), str(t), "999" if gone else "%.5f" % y, "%.5f" % x])
    return rows


def lag_with_missing_indicator():
    # Missing at random given x: P(missing) = Phi(-1 + 0.8 x).
    write("lag-with-missing-indicator", series(4401, 100, 6, lambda previous, x: -1.0 + 0.8 * x))


def missing_indicator_lagged_predictor():
    # Missingness by the previous value: P(missing) = Phi(-0.8 + 0.7 (y_(t-1) - 2)).
    write("missing-indicator-lagged-predictor",
          series(4402, 150, 6, lambda previous, x: -0.8 + 0.7 * (previous - 2.0)))


def count_missing_indicator():
    # c ~ NB(mean exp(0.5 + 0.4 x), dispersion 0.5); P(missing) = Phi(-0.5 + 0.8 x).
    rng = random.Random(4403)
    rows = []
    for _ in range(400):
        x = rng.gauss(0.0, 1.0)
        c = negative_binomial(rng, math.exp(0.5 + 0.4 * x), 0.5)
        gone = rng.gauss(0.0, 1.0) < -0.5 + 0.8 * x
        rows.append(["999" if gone else str(c), "%.5f" % x])
    write("count-missing-indicator", rows)


def count_shifted_outcome():
    # c = 1 + d, d ~ NB(mean exp(0.5 + 0.4 x), dispersion 0.5): every count is
    # at least 1, and c - 1 is the count the model fits. Every 8th c missing.
    rng = random.Random(4404)
    rows = []
    for i in range(400):
        x = rng.gauss(0.0, 1.0)
        c = 1 + negative_binomial(rng, math.exp(0.5 + 0.4 * x), 0.5)
        rows.append(["999" if i % 8 == 0 else str(c), "%.5f" % x])
    write("count-shifted-outcome", rows)


def outcome_copied_proper():
    # y = 1 + 2 z exactly, x and z independent N(0, 1); no value missing.
    rng = random.Random(4405)
    rows = []
    for _ in range(100):
        x = round(rng.gauss(0.0, 1.0), 5)
        z = round(rng.gauss(0.0, 1.0), 5)
        rows.append(["%.5f" % (1.0 + 2.0 * z), "%.5f" % x, "%.5f" % z])
    write("outcome-copied-proper", rows)


def correlation_between_fixed_ones():
    # y_k = 0.5 x + e_k, k = 1, 2, 3, x ~ N(0, 1); the residuals have unit
    # variances and correlations r12 = r23 = 0.9 and r13 = 0.85 (a Cholesky
    # factor of that matrix turns independent normals into them).
    rng = random.Random(4407)
    R = [[1.0, 0.9, 0.85], [0.9, 1.0, 0.9], [0.85, 0.9, 1.0]]
    L = [[0.0] * 3 for _ in range(3)]
    for i in range(3):
        for j in range(i + 1):
            s = R[i][j] - sum(L[i][k] * L[j][k] for k in range(j))
            L[i][j] = math.sqrt(s) if i == j else s / L[j][j]
    rows = []
    for _ in range(300):
        x = rng.gauss(0.0, 1.0)
        z = [rng.gauss(0.0, 1.0) for _ in range(3)]
        e = [sum(L[i][k] * z[k] for k in range(i + 1)) for i in range(3)]
        rows.append(["%.5f" % x] + ["%.5f" % (0.5 * x + e[i]) for i in range(3)])
    with open(os.path.join(HERE, "..", "tests", "e2e", "blocks", "correlation-between-fixed-ones", "d.dat"), "w") as f:
        for row in rows:
            f.write(" ".join(row) + "\n")


def variance_label_two_identifiers():
    # 40 districts d of 5 schools g of 50 students: y1 = 1 + 0.5 x + u1 + e1 and
    # y2 = -0.5 + 0.3 x + u2 + e2, x ~ N(0, 1), each u the sum of a district
    # effect N(0, 0.2) and a school effect N(0, 0.3), and both residual
    # variances 0.6.
    rng = random.Random(5402)
    rows = []
    for d in range(1, 41):
        district = [rng.gauss(0.0, math.sqrt(0.2)) for _ in range(2)]
        for s in range(1, 6):
            g = (d - 1) * 5 + s
            school = [rng.gauss(0.0, math.sqrt(0.3)) for _ in range(2)]
            for _ in range(50):
                x = rng.gauss(0.0, 1.0)
                y1 = 1.0 + 0.5 * x + district[0] + school[0] + rng.gauss(0.0, math.sqrt(0.6))
                y2 = -0.5 + 0.3 * x + district[1] + school[1] + rng.gauss(0.0, math.sqrt(0.6))
                rows.append([str(g), str(d), "%.5f" % y1, "%.5f" % y2, "%.5f" % x])
    write("variance-label-start-inside-prior-and-range-two-identifiers", rows)


def three_districts():
    # 3 districts d of 4 schools g of 10 students: y = 1 + 0.5 x + u_d + u_g + e,
    # x ~ N(0, 1), district effects N(0, 0.3), school effects N(0, 0.2), e ~ N(0, 1).
    rng = random.Random(5403)
    rows = []
    for d in range(1, 4):
        district = rng.gauss(0.0, math.sqrt(0.3))
        for s in range(1, 5):
            g = (d - 1) * 4 + s
            school = rng.gauss(0.0, math.sqrt(0.2))
            for _ in range(10):
                x = rng.gauss(0.0, 1.0)
                y = 1.0 + 0.5 * x + district + school + rng.gauss(0.0, 1.0)
                rows.append([str(g), str(d), "%.5f" % y, "%.5f" % x])
    for folder in [os.path.join("..", "faulty-input", "random-intercept-three-districts-prior2"),
                   "three-districts-prior1-offered", "three-districts-prior3-offered"]:
        os.makedirs(os.path.join(RUN, folder), exist_ok=True)
        write(folder, rows)


if __name__ == "__main__":
    lag_with_missing_indicator()
    missing_indicator_lagged_predictor()
    count_missing_indicator()
    count_shifted_outcome()
    outcome_copied_proper()
    correlation_between_fixed_ones()
    variance_label_two_identifiers()
    three_districts()
