# Series of 5 occasions with dropout that depends on the value that goes
# missing: y = 1 + 0.5 x + u + e (u SD 0.8, e SD 1); at each occasion a series
# still in drops out with probability Phi(-2 + 0.7 y + 0.3 x), and that value
# and all later ones are missing. Written twice: 2,000 series (ser.dat,
# g t y x) and 100 districts of 20 series with a district effect
# (v SD 0.5) and a district predictor z of coefficient 0.4 (dis.dat,
# d g t y x z).
set.seed(20261230)
make <- function(D, G, Tn, vsd, bz) {
  J <- D * G; n <- J * Tn
  d <- rep(1:D, each = G * Tn); g <- rep(1:J, each = Tn); t <- rep(1:Tn, J)
  x <- round(rnorm(n), 4); z <- round(rnorm(D), 4)[d]
  y <- 1 + 0.5 * x + bz * z + rnorm(J, 0, 0.8)[g] + rnorm(D, 0, vsd)[d] + rnorm(n)
  out <- rep(FALSE, J); yo <- y
  for (i in 1:n) {
    if (out[g[i]]) { yo[i] <- NA; next }
    if (runif(1) < pnorm(-2 + 0.7 * y[i] + 0.3 * x[i])) { out[g[i]] <- TRUE; yo[i] <- NA }
  }
  cat("rows", n, "series out", sum(out), "missing", sum(is.na(yo)), "\n")
  yo <- round(yo, 4); yo[is.na(yo)] <- 999
  data.frame(d, g, t, y = yo, x, z)
}
s <- make(1, 2000, 5, 0, 0)
write.table(s[, c("g", "t", "y", "x")], "ser.dat", row.names = FALSE, col.names = FALSE)
s <- make(100, 20, 5, 0.5, 0.4)
write.table(s, "dis.dat", row.names = FALSE, col.names = FALSE)
