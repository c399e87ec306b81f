# Recomputes DIC2 and WAIC, marginal and conditional, from a saved
# likelihood file (blank-separated, one header row). Columns: block number
# (0 the sum over models, k the k-th model), per unit the log of the mean
# likelihood, the mean log-likelihood and the variance of the log-likelihood,
# each marginal then conditional.
#   awk -f dic_waic.awk ll.dat
NR == 1 { next }
{
    if ($1 == 0) {
        for (c = 0; c < 2; c++) {
            lppd[c] += $(2 + c)
            pw[c] += $(6 + c)
        }
    } else {
        for (c = 0; c < 2; c++) e[c] += $(4 + c)
    }
}
END {
    split("Marginal Conditional", name, " ")
    for (c = 0; c < 2; c++) {
        printf "%s DIC2 %.6f\n", name[c + 1], 2 * lppd[c] - 4 * e[c]
        printf "%s WAIC %.6f\n", name[c + 1], -2 * lppd[c] + 2 * pw[c]
    }
}
