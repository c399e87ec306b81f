#!/usr/bin/env python3
"""Writes the data files of the factor and Yeo-Johnson end-to-end cases.

    python3 scripts/make_factor_yjt_data.py

Every file is generated with Python's own random module from a fixed seed,
so the committed files are reproduced byte for byte:
  factor-one-factor, factor-metropolis: 500 cases of four indicators
    y_j = nu_j + lambda_j F + e_j, F ~ N(0, 1), lambda = (1, 0.8, 1.2, 0.6),
    nu = (0, 0.5, -0.5, 1), Var(e) = (0.5, 0.6, 0.4, 0.7);
  yjt-outcome, yjt-labelled-lambda: 1000 cases of y = iyjt(1 + 0.5 x + e, 0.5)
    and x, with e and x standard normal;
  yjt-shared-lambda: 800 cases of y1 = iyjt(1 + 0.5 x + e1, 0.5),
    y2 = iyjt(-1 + 0.3 x + e2, 0.5) and x.
"""
import math
import os
import random

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "run")


def iyjt(z, lam):
    if z >= 0:
        return math.expm1(z) if abs(lam) <= 1e-10 else (z * lam + 1) ** (1 / lam) - 1
    return -math.expm1(-z) if abs(lam - 2) <= 1e-10 else 1 - (-z * (2 - lam) + 1) ** (1 / (2 - lam))


def write(cases, name, lines):
    for case in cases:
        with open(os.path.join(ROOT, case, name), "w") as f:
            f.write("".join(lines))


def factor_data():
    random.seed(2317)
    lam, nu, psi = [1, 0.8, 1.2, 0.6], [0, 0.5, -0.5, 1], [0.5, 0.6, 0.4, 0.7]
    lines = []
    for _ in range(500):
        F = random.gauss(0, 1)
        ys = [nu[j] + lam[j] * F + random.gauss(0, math.sqrt(psi[j])) for j in range(4)]
        lines.append(" ".join("%.6f" % y for y in ys) + "\n")
    write(["factor-one-factor", "factor-metropolis"], "d.dat", lines)


def yjt_data():
    random.seed(5)
    lines = []
    for _ in range(1000):
        x = random.gauss(0, 1)
        z = 1 + 0.5 * x + random.gauss(0, 1)
        lines.append("%.8f %.8f\n" % (iyjt(z, 0.5), x))
    write(["yjt-outcome", "yjt-labelled-lambda"], "d.dat", lines)


def shared_data():
    random.seed(6)
    lines = []
    for _ in range(800):
        x = random.gauss(0, 1)
        y1 = iyjt(1 + 0.5 * x + random.gauss(0, 1), 0.5)
        y2 = iyjt(-1 + 0.3 * x + random.gauss(0, 1), 0.5)
        lines.append("%.8f %.8f %.8f\n" % (y1, y2, x))
    write(["yjt-shared-lambda"], "d.dat", lines)


if __name__ == "__main__":
    factor_data()
    yjt_data()
    shared_data()
