# 10,000 rows: 50 level-3 units (d) of 10 level-2 units (g) of 20 rows; x about 1e8 of SD 1.
set.seed(20261228)
nd <- 50; ngd <- 10; m <- 20
n <- nd*ngd*m
d <- rep(1:nd, each = ngd*m)
g <- rep(1:(nd*ngd), each = m)
xc <- rnorm(n)
z <- rnorm(n)
w <- rnorm(n)
wt <- round(runif(n, 0.5, 1.5), 2)
c <- rpois(n, 2)
u <- rnorm(nd*ngd, 0, sqrt(0.5))[g]
v <- rnorm(nd, 0, sqrt(0.3))[d]
e <- rnorm(n) * exp(0.5 * (0.3 * w))
y <- 1 + 0.5*xc + 0.3*z + 0.25*xc*z + 0.4*c + u + v + e
x <- sprintf("%.6f", 1e8 + xc)
out <- data.frame(d, g, y = sprintf("%.4f", y), x, z = sprintf("%.4f", z), w = sprintf("%.4f", w), wt, c)
write.table(out, "big.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
