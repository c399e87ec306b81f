#!/usr/bin/env python3
"""Writes the data files of the end-to-end cases of panels whose series end
before the last occasion of the data (the DROPOUT indicator on series whose
leavers have no rows, and on series that a lag lays out to the last
occasion), from known parameters with a fixed seed, using only the Python
standard library. Missing values are coded 999.

Every series (g) has occasions t = 1..6 of y = 1 + 0.5 x + u_g + v_s + e with
u ~ N(0, 0.8^2), e ~ N(0, 1), x ~ N(0, 1) and, with schools, a school
effect v ~ N(0, 0.5^2). From its second occasion on, a series still in drops
out with probability Phi(-2 + 0.7 y_t). A series that drops out either has
no rows from that occasion on (it left: the data file holds nothing for it)
or, under 'row', a row at that occasion with y missing and none after it.

In the panel of late starts and gaps a series starts at occasion 1, 2 or 3
(probabilities 0.6, 0.25, 0.15) and every later occasion before its dropout
has no row with probability 0.15 (a gap), as in a panel of children who
enter school late and miss a year.

Prints, for each file, the rows, the series, the series that left without a
row at their dropout occasion (those whose last row is observed and comes
before the last occasion) and the series with a row of y missing.
"""

import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")


def phi(z):
    return 0.5 * (1.0 + math.erf(z / math.sqrt(2.0)))


def panel(seed, schools, per_school, row_share, dropout=True):
    # row_share: the chance that a series that drops out keeps a row of y
    # missing at its dropout occasion; without dropout every series runs to
    # the last occasion.
    rng = random.Random(seed)
    rows, left, with_row = [], 0, 0
    g = 0
    for s in range(1, schools + 1):
        v = rng.gauss(0.0, 0.5) if schools > 1 else 0.0
        for _ in range(per_school):
            g += 1
            u = rng.gauss(0.0, 0.8)
            for t in range(1, 7):
                x = rng.gauss(0.0, 1.0)
                y = 1.0 + 0.5 * x + u + v + rng.gauss(0.0, 1.0)
                if dropout and t >= 2 and rng.random() < phi(-2.0 + 0.7 * y):
                    if rng.random() < row_share:
                        with_row += 1
                        rows.append([s, g, t, None, x])
                    else:
                        left += 1
                    break
                rows.append([s, g, t, y, x])
    return rows, g, left, with_row


def late_panel(seed, schools, per_school):
    # Leavers without rows, late starts and gaps; returns the rows, the
    # series, those that left, and the occasions before first rows and in gaps.
    rng = random.Random(seed)
    rows, left, inner = [], 0, 0
    g = 0
    for s in range(1, schools + 1):
        v = rng.gauss(0.0, 0.5) if schools > 1 else 0.0
        for _ in range(per_school):
            g += 1
            u = rng.gauss(0.0, 0.8)
            r = rng.random()
            start = 1 if r < 0.6 else (2 if r < 0.85 else 3)
            # A series that drops out at its first occasion has no row at all.
            own, gaps, skipped, leaves = [], 0, 0, False
            for t in range(start, 7):
                x = rng.gauss(0.0, 1.0)
                y = 1.0 + 0.5 * x + u + v + rng.gauss(0.0, 1.0)
                if t >= 2 and rng.random() < phi(-2.0 + 0.7 * y):
                    leaves = True
                    break
                if t > start and t < 6 and rng.random() < 0.15:
                    skipped += 1
                    continue
                gaps += skipped
                skipped = 0
                own.append([s, g, t, y, x])
            if own:
                rows += own
                left += 1 if leaves or own[-1][2] < 6 else 0
                inner += own[0][2] - 1 + gaps
    return rows, g, left, inner


def write(path, rows, schools):
    with open(os.path.join(E2E, path), "w") as f:
        for s, g, t, y, x in rows:
            fields = ([str(s)] if schools else []) + [str(g), str(t), "999" if y is None else "%.4f" % y, "%.4f" % x]
            f.write(" ".join(fields) + "\n")


def make(seed, schools, per_school, row_share, paths, dropout=True):
    rows, series, left, with_row = panel(seed, schools, per_school, row_share, dropout)
    for path in paths:
        write(path, rows, schools > 1)
    print("%s: rows %d, series %d, left without a row %d, with a row of y missing %d"
          % (paths[0], len(rows), series, left, with_row))


def main():
    # Leavers without rows: the data hold no occasion with y missing.
    make(5301, 1, 150, 0.0, ["faulty-input/dropout-indicator-without-missing-occasions/d.dat",
                             "run/dropout-monotone-offered/d.dat"])
    make(5302, 15, 10, 0.0, ["faulty-input/dropout-indicator-without-missing-occasions-two-clusterids/d.dat",
                             "run/dropout-monotone-offered-two-clusterids/d.dat"])
    make(5303, 45, 60, 0.0, ["run/dropout-large-monotone-offered/d.dat"])
    # Every series observed to the last occasion: no series drops out.
    make(5307, 1, 20, 0.0, ["faulty-input/dropout-indicator-without-dropout/d.dat"], dropout=False)
    # Half the series that drop out keep a row of y missing there; the others
    # leave without one, and a lag lays them out to the last occasion.
    make(5304, 1, 150, 0.5, ["run/dropout-lag-extends-series/d.dat"])
    make(5305, 15, 10, 0.5, ["run/dropout-lag-extends-series-two-clusterids/d.dat"])
    make(5306, 40, 60, 0.5, ["run/dropout-large-lag-extends-series/d.dat"])
    # Leavers without rows in a panel of late starts and gaps, series in schools.
    rows, series, left, inner = late_panel(5308, 15, 10)
    paths = ["faulty-input/dropout-indicator-without-missing-occasions-late-starts-and-gaps/d.dat",
             "run/dropout-monotone-offered-late-starts-and-gaps/d.dat"]
    for path in paths:
        write(path, rows, True)
    print("%s: rows %d, series %d (with rows %d), ending before the last occasion %d, "
          "occasions before first rows or in gaps %d"
          % (paths[0], len(rows), series, len(set(row[1] for row in rows)), left, inner))


if __name__ == "__main__":
    main()
