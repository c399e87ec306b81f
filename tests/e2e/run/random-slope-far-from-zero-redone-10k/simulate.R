# 10,000 pupils in 400 schools g in 8 districts d (schools nested in
# districts); x = 1e7 + N(0, 1) not centred; a random intercept and a random
# slope of x across the districts (SDs 0.5 and 0.15, correlation 0.3), a
# random intercept of the schools (SD 0.5).
set.seed(5)
nd <- 8; n <- 10000; ng <- 400
g <- rep(1:ng, each = n/ng); d <- ((g - 1) %% nd) + 1
xc <- rnorm(n); z <- rnorm(n)
a <- rnorm(nd); b <- 0.3*a + sqrt(1 - 0.3^2)*rnorm(nd)
u <- rnorm(ng, 0, 0.5)[g]
v <- (0.5*a)[d]; s <- (0.15*b)[d]
y <- 1 + (0.5 + s)*xc + 0.3*z + u + v + rnorm(n)
out <- data.frame(g, d, y = sprintf("%.4f", y), x = sprintf("%.6f", 1e7 + xc), z = sprintf("%.4f", z))
write.table(out, "d.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
