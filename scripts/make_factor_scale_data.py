#!/usr/bin/env python3
"""Writes the data file of the end-to-end cases of a factor with a variance model.

    python3 scripts/make_factor_scale_data.py

The file is generated with Python's own random module from a fixed seed, so
the committed file is reproduced byte for byte:
  factor-variance-model, yjt-factor-variance-model: 1000 cases of four
    indicators y_j = nu_j + lambda_j F + e_j of a factor
    F = 0.5 x + u,  log var(u) = -0.3 + 0.6 w,  x, w ~ N(0, 1),
    lambda = (1, 0.8, 1.2, 0.9), nu = (0, 0.5, -0.5, 1),
    Var(e) = (0.3, 0.35, 0.25, 0.3);
  factor-variance-model-level-two: 400 clusters g of 5 cases; the cluster
    variables b1 .. b4 = nu_j + lambda_j G + e_j indicate a cluster factor
    G = 0.5 z + u,  log var(u) = -0.3 + 0.6 w,  with z, w cluster variables
    ~ N(0, 1) and lambda, nu and Var(e) as above; y = 1 + 0.5 x + N(0, 1)
    is a case outcome on a case predictor x.
"""
import math
import os
import random

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "run")


def factor_scale_data():
    random.seed(4471)
    lam, nu, psi = [1, 0.8, 1.2, 0.9], [0, 0.5, -0.5, 1], [0.3, 0.35, 0.25, 0.3]
    lines = ["y1,y2,y3,y4,x,w\n"]
    for _ in range(1000):
        x = random.gauss(0, 1)
        w = random.gauss(0, 1)
        F = 0.5 * x + math.exp(0.5 * (-0.3 + 0.6 * w)) * random.gauss(0, 1)
        ys = [nu[j] + lam[j] * F + random.gauss(0, math.sqrt(psi[j])) for j in range(4)]
        lines.append(",".join("%.6f" % v for v in ys + [x, w]) + "\n")
    for case in ["factor-variance-model", "yjt-factor-variance-model"]:
        os.makedirs(os.path.join(ROOT, case), exist_ok=True)
        with open(os.path.join(ROOT, case, "d.csv"), "w") as f:
            f.write("".join(lines))


def level_two_data():
    random.seed(4472)
    lam, nu, psi = [1, 0.8, 1.2, 0.9], [0, 0.5, -0.5, 1], [0.3, 0.35, 0.25, 0.3]
    lines = ["g,y,x,b1,b2,b3,b4,z,w\n"]
    for g in range(1, 401):
        z = random.gauss(0, 1)
        w = random.gauss(0, 1)
        G = 0.5 * z + math.exp(0.5 * (-0.3 + 0.6 * w)) * random.gauss(0, 1)
        bs = [nu[j] + lam[j] * G + random.gauss(0, math.sqrt(psi[j])) for j in range(4)]
        for _ in range(5):
            x = random.gauss(0, 1)
            y = 1 + 0.5 * x + random.gauss(0, 1)
            lines.append("%d," % g + ",".join("%.6f" % v for v in [y, x] + bs + [z, w]) + "\n")
    case = "factor-variance-model-level-two"
    os.makedirs(os.path.join(ROOT, case), exist_ok=True)
    with open(os.path.join(ROOT, case, "d.csv"), "w") as f:
        f.write("".join(lines))


if __name__ == "__main__":
    factor_scale_data()
    level_two_data()
