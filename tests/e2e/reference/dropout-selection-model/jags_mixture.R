# Posterior of  y ~ x + (1 | g)  with the mixture indicator R (0 observed,
# 1 first occasion of the final missing run, 2 intermittently missing) as a
# multinomial logistic outcome on y and x, reference category 0, in JAGS; its
# coefficients have the normal(0, 5) prior of the categorical models.
suppressMessages(library(rjags))
s <- readRDS("sim.rds"); d <- s$d  # sim.rds: written by make_data.R
R <- rep(NA, nrow(d)); keep <- rep(TRUE, nrow(d))
for (j in unique(d$g)) {
  rows <- which(d$g == j)
  last <- max(rows[!is.na(d$y[rows])])
  R[rows[rows <= last]] <- ifelse(is.na(d$y[rows[rows <= last]]), 2, 0)
  if (last < max(rows)) { R[last + 1] <- 1; keep[rows[rows > last + 1]] <- FALSE }
}
d <- d[keep, ]; R <- R[keep]
cat("rows:", nrow(d), " R = 1:", sum(R == 1), " R = 2:", sum(R == 2), "\n")
m <- "model {
  for (i in 1:N) {
    y[i] ~ dnorm(b0 + b1 * x[i] + u[g[i]], 1 / ve)
    e[i, 1] <- 1
    e[i, 2] <- exp(a0 + a1 * y[i] + a2 * x[i])
    e[i, 3] <- exp(c0 + c1 * y[i] + c2 * x[i])
    R[i] ~ dcat(e[i, 1:3] / sum(e[i, 1:3]))
  }
  for (j in 1:J) { u[j] ~ dnorm(0, 1 / vu) }
  b0 ~ dnorm(0, 1e-6); b1 ~ dnorm(0, 1e-6)
  a0 ~ dnorm(0, 0.2); a1 ~ dnorm(0, 0.2); a2 ~ dnorm(0, 0.2)
  c0 ~ dnorm(0, 0.2); c1 ~ dnorm(0, 0.2); c2 ~ dnorm(0, 0.2)
  ve ~ dunif(0, 100); vu ~ dunif(0, 100)
}"
jm <- jags.model(textConnection(m), data = list(y = d$y, x = d$x, g = d$g, R = R + 1, N = nrow(d), J = max(d$g)),
                 n.chains = 4, inits = function() list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = sample(1e6, 1)), quiet = TRUE)
update(jm, 2000, progress.bar = "none")
sm <- coda.samples(jm, c("b0", "b1", "ve", "vu", "a0", "a1", "a2", "c0", "c1", "c2"), 5000, progress.bar = "none")
mm <- as.matrix(sm)
print(round(t(apply(mm, 2, function(v) c(mean = mean(v), median = median(v), sd = sd(v)))), 4))
print(round(effectiveSize(sm), 0))
