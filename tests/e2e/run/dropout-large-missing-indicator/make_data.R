# 100 districts of 20 series of 5 occasions (10,000 rows): y = 1 + 0.5 x +
# 0.4 z + u + v + e (Var(u) 0.64, Var(v) 0.25, Var(e) 1, z a district
# predictor); each value is missing with probability Phi(-1 + 0.5 y + 0.3 x),
# whatever the other occasions of its series.
set.seed(99)
D <- 100; G <- 20; Tn <- 5; J <- D * G; n <- J * Tn
d <- rep(1:D, each = G * Tn); g <- rep(1:J, each = Tn); t <- rep(1:Tn, J)
x <- round(rnorm(n), 4); z <- round(rnorm(D), 4)[d]
y <- 1 + 0.5 * x + 0.4 * z + rnorm(J, 0, 0.8)[g] + rnorm(D, 0, 0.5)[d] + rnorm(n)
m <- runif(n) < pnorm(-1 + 0.5 * y + 0.3 * x)
yo <- round(y, 4); yo[m] <- 999
write.table(data.frame(d, g, t, yo, x, z), "m.dat", row.names = FALSE, col.names = FALSE)
