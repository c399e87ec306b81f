# Recomputes the marginal DIC2 and WAIC of the run from the data file and the
# saved draws, independently of the program's likelihood code. The school
# model w ~ z has no random level, so its marginal density of school j is
# N(w_j; b0 + b1 z_j, s2_w); the student model y ~ x w with a school
# intercept integrates it out: the residuals r = y - a - bx x - bw w of the
# n students of school j are N(0, s2 I + t 11'), whose log density is
#   -(n log 2pi + (n - 1) log s2 + log(s2 + n t)
#     + (sum r^2 - t (sum r)^2 / (s2 + n t)) / s2) / 2.
# Draw columns (see the label file): 1 s2_w, 2 b0, 3 b1, 8 t, 9 s2, 10 a,
# 11 bx, 12 bw.
#   awk -f marginal_fit.awk school.dat draws.dat
FNR == NR {
    j = $1
    if (!(j in n)) { order[++J] = j }
    n[j]++
    y[j, n[j]] = $2; x[j, n[j]] = $3; w[j] = $4; z[j] = $5
    next
}
{
    S++
    for (k = 1; k <= J; k++) {
        j = order[k]
        e = w[j] - $2 - $3 * z[j]
        lw = -0.5 * (log(2 * pi()) + log($1) + e * e / $1)
        s1 = 0; s2 = 0
        for (i = 1; i <= n[j]; i++) {
            r = y[j, i] - $10 - $11 * x[j, i] - $12 * w[j]
            s1 += r; s2 += r * r
        }
        d = $9 + n[j] * $8
        ly = -0.5 * (n[j] * log(2 * pi()) + (n[j] - 1) * log($9) + log(d) + (s2 - $8 * s1 * s1 / d) / $9)
        ll[k, S] = lw + ly
    }
}
function pi() { return atan2(0, -1) }
END {
    for (k = 1; k <= J; k++) {
        m = ll[k, 1]
        for (s = 2; s <= S; s++) if (ll[k, s] > m) m = ll[k, s]
        se = 0; mean = 0
        for (s = 1; s <= S; s++) { se += exp(ll[k, s] - m); mean += ll[k, s] }
        mean /= S
        v = 0
        for (s = 1; s <= S; s++) v += (ll[k, s] - mean) ^ 2
        lppd += m + log(se / S)
        E += mean
        pw += v / (S - 1)
    }
    printf "Marginal DIC2 %.6f\n", 2 * lppd - 4 * E
    printf "Marginal WAIC %.6f\n", -2 * lppd + 2 * pw
}
