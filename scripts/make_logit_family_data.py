#!/usr/bin/env python3
"""Writes the data files of the end-to-end cases of the logistic, nominal and
count outcome models (tests/e2e/run/{logistic-outcome, logistic-two-level,
logistic-random-effect-predictor, nominal-outcome, count-outcome}/d.csv) from known parameters with a fixed
seed, using only the Python standard library. Missing values are coded -999.
"""

import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "tests", "e2e", "run")


def poisson(rng, lam):
    # Knuth's product of uniforms; lam stays small here.
    limit, k, p = math.exp(-lam), 0, 1.0
    while True:
        p *= rng.random()
        if p <= limit:
            return k
        k += 1


def write(case, rows):
    with open(os.path.join(RUN, case, "d.csv"), "w") as f:
        for row in rows:
            f.write(",".join(row) + "\n")


def logistic_outcome():
    # P(y = 1) = logistic(-0.5 + 1.0 x), x ~ N(0, 1); every 10th y missing.
    rng = random.Random(101)
    rows = []
    for i in range(500):
        x = rng.gauss(0.0, 1.0)
        y = 1 if rng.random() < 1.0 / (1.0 + math.exp(0.5 - x)) else 0
        rows.append(["%.5f" % x, "-999" if i % 10 == 0 else str(y)])
    write("logistic-outcome", rows)


def logistic_two_level():
    # 60 clusters of 10: P(y = 1) = logistic(-0.3 + 0.7 x + u_j), u_j ~ N(0, 0.8).
    rng = random.Random(202)
    rows = []
    for j in range(60):
        u = rng.gauss(0.0, math.sqrt(0.8))
        for _ in range(10):
            x = rng.gauss(0.0, 1.0)
            y = 1 if rng.random() < 1.0 / (1.0 + math.exp(-(-0.3 + 0.7 * x + u))) else 0
            rows.append([str(j + 1), "%.5f" % x, str(y)])
    write("logistic-two-level", rows)
    # The same rows with a column of standard normal noise w.
    noise = random.Random(3)
    write("logistic-random-effect-predictor", [row + ["%.4f" % noise.gauss(0.0, 1.0)] for row in rows])


def nominal_outcome():
    # Categories 100 (reference), 200, 300 with eta_200 = 0.3 + 0.8 x and
    # eta_300 = -0.2 - 0.5 x; every 8th category missing.
    rng = random.Random(303)
    rows = []
    for i in range(600):
        x = rng.gauss(0.0, 1.0)
        w = [1.0, math.exp(0.3 + 0.8 * x), math.exp(-0.2 - 0.5 * x)]
        u = rng.random() * sum(w)
        c = 100 if u < w[0] else (200 if u < w[0] + w[1] else 300)
        rows.append(["%.5f" % x, "-999" if i % 8 == 0 else str(c)])
    write("nominal-outcome", rows)


def count_outcome():
    # Negative binomial with mean exp(0.5 + 0.4 x) and dispersion s = 0.5
    # (gamma-Poisson with size r = 2); every 10th count missing.
    rng = random.Random(404)
    rows = []
    for i in range(500):
        x = rng.gauss(0.0, 1.0)
        mu = math.exp(0.5 + 0.4 * x)
        y = poisson(rng, rng.gammavariate(2.0, mu / 2.0))
        rows.append(["%.5f" % x, "-999" if i % 10 == 0 else str(y)])
    write("count-outcome", rows)


if __name__ == "__main__":
    logistic_outcome()
    logistic_two_level()
    nominal_outcome()
    count_outcome()
