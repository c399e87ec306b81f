# Three-level panel of 12,000 rows: 6 occasions within 20 persons within 100
# regions. y[t] = b0 + phi y[t-1] + b1 x + b2 w[p] + b3 z[r] + u[p] + v[r] + e
# with phi = 0.5, x of SD 10, 15 % of y missing at random, and the value
# before the first occasion drawn apart from the person's effects.
set.seed(20261229)
R <- 100; P <- 20; T <- 6
b0 <- 0.5; phi <- 0.5; b1 <- 0.5; b2 <- 0.4; b3 <- 0.3
vu <- 0.5; vv <- 0.3; ve <- 1
n <- R * P * T
region <- rep(1:R, each = P * T)
person <- rep(1:(R * P), each = T)
t <- rep(1:T, R * P)
z <- rnorm(R)[region]; v <- rnorm(R, 0, sqrt(vv))[region]
w <- rnorm(R * P)[person]; u <- rnorm(R * P, 0, sqrt(vu))[person]
x <- rnorm(n, 0, 10); e <- rnorm(n, 0, sqrt(ve))
y <- numeric(n)
for (i in 1:n) {
  prev <- if (t[i] == 1) rnorm(1) else y[i - 1]
  y[i] <- b0 + phi * prev + b1 * x[i] + b2 * w[i] + b3 * z[i] + u[i] + v[i] + e[i]
}
d <- data.frame(region, person, t, y = round(y, 4), x = round(x, 4), w = round(w, 4), z = round(z, 4))
d$y[sample(n, round(0.15 * n))] <- 999
write.table(d, "panel.dat", row.names = FALSE, col.names = FALSE, quote = FALSE)
