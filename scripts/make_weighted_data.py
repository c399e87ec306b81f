#!/usr/bin/env python3
"""Writes the data files of the end-to-end cases of the sampling-weighted
outcome models (tests/e2e/run/{weighted-regression, weighted-two-level,
weighted-probit, weighted-probit-two-level}/d.csv) from known parameters with
a fixed seed, using only the Python standard library. Every case samples
informatively: cases (and clusters) are kept with a probability that rises
with their residual (random intercept), and carry the inverse probability as
their weight. Missing values are coded 999.
"""

import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "tests", "e2e", "run")


def logistic(t):
    return 1.0 / (1.0 + math.exp(-t))


def write(case, lines):
    with open(os.path.join(RUN, case, "d.csv"), "w") as f:
        f.write("".join(lines))


def single_level_regression():
    rng = random.Random(2812)
    rows = []
    while len(rows) < 300:
        x, e = rng.gauss(0, 1), rng.gauss(0, 1)
        p = logistic(-0.5 + 1.2 * e)
        if rng.random() < p:
            rows.append("%.4f,%.4f,%.4f\n" % (1.0 + 0.5 * x + e, x, 1 / p))
    write("weighted-regression", rows)


def two_level_regression():
    rng = random.Random(2812)
    # The single-level case's draws come first in this stream.
    count = 0
    while count < 300:
        rng.gauss(0, 1)
        e = rng.gauss(0, 1)
        if rng.random() < logistic(-0.5 + 1.2 * e):
            count += 1
    rows, g = [], 0
    while g < 60:
        u = rng.gauss(0, 0.7)
        p2 = logistic(-0.3 + 1.2 * u)
        if rng.random() >= p2:
            continue
        g += 1
        for _ in range(30):
            x, e, f = rng.gauss(0, 1), rng.gauss(0, 1), rng.gauss(0, 1)
            p1 = logistic(-0.3 + 1.0 * e)
            if rng.random() >= p1:
                continue
            rows.append([g, 1.0 + 0.5 * x + u + e, 2.0 - 0.4 * x + u + f, x, 1 / p1, 1 / p2])
    # A level-2 variable v ~ N(3, 1), missing for about a tenth of the clusters.
    vrng = random.Random(5)
    values = {}
    lines = []
    for r in rows:
        if r[0] not in values:
            values[r[0]] = vrng.gauss(3, 1) if vrng.random() > 0.1 else None
        v = values[r[0]]
        lines.append("%d,%.4f,%.4f,%.4f,%.4f,%.4f,%s\n" % (tuple(r) + ("999" if v is None else "%.4f" % v,)))
    write("weighted-two-level", lines)


def single_level_probit():
    rng = random.Random(2820)
    rows = []
    while len(rows) < 400:
        x, e = rng.gauss(0, 1), rng.gauss(0, 1)
        y = 1 if -0.3 + 0.8 * x + e > 0 else 0
        p = logistic(-0.4 + 1.0 * e)
        if rng.random() < p:
            rows.append("%d,%.4f,%.4f\n" % (y, x, 1 / p))
    write("weighted-probit", rows)


def two_level_probit():
    rng = random.Random(2830)
    rows, g = [], 0
    while g < 80:
        u = rng.gauss(0, 0.6)
        p2 = logistic(-0.3 + 1.0 * u)
        if rng.random() >= p2:
            continue
        g += 1
        for _ in range(25):
            x, e = rng.gauss(0, 1), rng.gauss(0, 1)
            p1 = logistic(-0.3 + 0.8 * e)
            if rng.random() >= p1:
                continue
            y = 1 if -0.2 + 0.6 * x + u + e > 0 else 0
            rows.append("%d,%d,%.4f,%.4f,%.4f\n" % (g, y, x, 1 / p1, 1 / p2))
    write("weighted-probit-two-level", rows)


if __name__ == "__main__":
    single_level_regression()
    two_level_regression()
    single_level_probit()
    two_level_probit()
