suppressMessages(library(lme4))
d <- read.table("d.dat", col.names = c("g", "d", "y", "x", "z"))
d$xc <- d$x - mean(d$x)
f1 <- lmer(y ~ xc + z + (1 + xc | d), data = d)
f2 <- lmer(y ~ xc + z + (1 | g) + (1 + xc | d), data = d)
for (f in list(f1, f2)) { print(round(summary(f)$coefficients, 4)); print(VarCorr(f)); cat("residual variance", round(sigma(f)^2, 4), "\n") }
