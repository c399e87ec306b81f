# 10,000 pupils in 500 schools g of 20 in 50 districts d; x = 1e7 + N(0, 1)
# not centred; a random intercept and a random slope of x across the
# schools (SDs 0.4 and 0.5, correlation 0.97), a random intercept of the
# districts (variance 0.3).
set.seed(11)
nd <- 50; ngd <- 10; m <- 20
n <- nd*ngd*m
d <- rep(1:nd, each = ngd*m)
g <- rep(1:(nd*ngd), each = m)
xc <- rnorm(n); z <- rnorm(n)
a <- rnorm(nd*ngd); b <- 0.97*a + sqrt(1 - 0.97^2)*rnorm(nd*ngd)
u <- (0.4*a)[g]; s <- (0.5*b)[g]
v <- rnorm(nd, 0, sqrt(0.3))[d]
y <- 1 + (0.5 + s)*xc + 0.3*z + u + v + rnorm(n)
out <- data.frame(g, d, y = sprintf("%.4f", y), x = sprintf("%.6f", 1e7 + xc), z = sprintf("%.4f", z))
write.table(out, "d.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
