# Three-level panel: occasions t = 1..8 within persons p within regions r.
# y[t] = b0 + phi y[t-1] + b1 x + b2 w[p] + b3 z[r] + u[p] + v[r] + e, x with
# SD 10 (the series move mostly with x, so that the first occasions tell
# the value before them well), 15 % of y missing at random,
# the value before the first occasion drawn apart from the person's effects.
set.seed(20261228)
R <- 30; P <- 10; T <- 8
b0 <- 0.5; phi <- 0.5; b1 <- 0.5; b2 <- 0.4; b3 <- 0.3
vu <- 0.5; vv <- 0.3; ve <- 1
rows <- list()
person <- 0
for (r in 1:R) {
  z <- rnorm(1); v <- rnorm(1, 0, sqrt(vv))
  for (p in 1:P) {
    person <- person + 1
    w <- rnorm(1); u <- rnorm(1, 0, sqrt(vu))
    prev <- rnorm(1)
    for (t in 1:T) {
      x <- rnorm(1, 0, 10)
      y <- b0 + phi * prev + b1 * x + b2 * w + b3 * z + u + v + rnorm(1, 0, sqrt(ve))
      rows[[length(rows) + 1]] <- c(r, person, t, y, x, w, z)
      prev <- y
    }
  }
}
d <- as.data.frame(do.call(rbind, rows))
names(d) <- c("region", "person", "t", "y", "x", "w", "z")
miss <- sample(nrow(d), round(0.15 * nrow(d)))
d$y[miss] <- 999
d$y <- round(d$y, 5); d$x <- round(d$x, 5); d$w <- round(d$w, 5); d$z <- round(d$z, 5)
write.table(d, "panel.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
