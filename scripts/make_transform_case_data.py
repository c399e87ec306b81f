#!/usr/bin/env python3
"""Writes the data files of the end-to-end cases of transformations: a logit
predictor whose incomplete variable lies inside (0, 1) where observed
(tests/e2e/run/logit-predictor-incomplete), TRANSFORM columns whose functions
meet values outside their domain (tests/e2e/data/transform-*-outside-domain),
and the inputs at fault of transformed and fixed-intercept count models and of
logit of an undeclared 0/1 outcome (tests/e2e/faulty-input/...), from known
parameters with a fixed seed, using only the Python standard library.
Missing values are coded 999.
"""

import math
import os
import random

from make_logit_family_data import poisson

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")


def write(case, rows):
    with open(os.path.join(E2E, case, "d.dat"), "w") as f:
        for row in rows:
            f.write(" ".join(row) + "\n")


def logit(p):
    return math.log(p / (1.0 - p))


def logit_predictor_incomplete():
    # x = sigm(N(0, 1.2^2)) kept inside [0.02, 0.98]; y = 1 + 0.8 logit(x) + e,
    # e ~ N(0, 1); every 12th x missing (25 of 300).
    rng = random.Random(3811)
    rows = []
    for i in range(300):
        while True:
            x = 1.0 / (1.0 + math.exp(-rng.gauss(0.0, 1.2)))
            if 0.02 <= x <= 0.98:
                break
        y = 1.0 + 0.8 * logit(x) + rng.gauss(0.0, 1.0)
        rows.append(["999" if i % 12 == 5 else "%.5f" % x, "%.5f" % y])
    write("run/logit-predictor-incomplete", rows)


def outside_domain(case, seed):
    # x uniform on [-2, 3] (about 40% at or below 0, 40% above 1), y = x + e.
    rng = random.Random(seed)
    rows = []
    for _ in range(40):
        x = rng.uniform(-2.0, 3.0)
        rows.append(["%.4f" % x, "%.4f" % (x + rng.gauss(0.0, 1.0))])
    write(case, rows)


def counts(case, seed):
    # c ~ Poisson(exp(0.5 + 0.4 x)), x ~ N(0, 1); every 6th c missing.
    rng = random.Random(seed)
    rows = []
    for i in range(60):
        x = rng.gauss(0.0, 1.0)
        c = poisson(rng, math.exp(0.5 + 0.4 * x))
        rows.append(["999" if i % 6 == 2 else str(c), "%.4f" % x])
    write(case, rows)


def binary_two_level(case, seed):
    # 20 clusters of 4; y = 1 where 0.7 x + u + e > 0, u ~ N(0, 0.5), e logistic.
    rng = random.Random(seed)
    rows = []
    for g in range(1, 21):
        u = rng.gauss(0.0, math.sqrt(0.5))
        for _ in range(4):
            x = rng.gauss(0.0, 1.0)
            p = rng.random()
            y = 1 if 0.7 * x + u + math.log(p / (1.0 - p)) > 0 else 0
            rows.append([str(g), str(y), "%.4f" % x])
    write(case, rows)


def main():
    logit_predictor_incomplete()
    outside_domain("data/transform-log-outside-domain", 3812)
    outside_domain("data/transform-logit-outside-domain", 3813)
    counts("faulty-input/count-transformation-shifted-up", 3814)
    counts("faulty-input/count-transformation-doubled", 3815)
    counts("faulty-input/count-yjt-free-parameter", 3816)
    counts("faulty-input/count-intercept-fixed-at-zero", 3817)
    binary_two_level("faulty-input/logit-undeclared-binary-outcome", 3818)


if __name__ == "__main__":
    main()
