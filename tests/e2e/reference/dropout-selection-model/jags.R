# Posterior of the selection model  y ~ x + (1 | g),  R ~ probit(y, x)  in
# JAGS, with R coded by the DROPOUT type given as the first argument. The
# probit coefficients have the normal(0, 5) prior of the categorical models.
suppressMessages(library(rjags))
type <- commandArgs(TRUE)[1]
s <- readRDS("sim.rds"); d <- s$d  # sim.rds: written by make_data.R
R <- rep(NA, nrow(d)); keep <- rep(TRUE, nrow(d))
for (j in unique(d$g)) {
  rows <- which(d$g == j)
  obs <- rows[!is.na(d$y[rows])]
  last <- max(obs)
  if (type == "missing") { R[rows] <- as.integer(is.na(d$y[rows])); next }
  R[rows[rows <= last]] <- 0
  if (last < max(rows)) { R[last + 1] <- 1; keep[rows[rows > last + 1]] <- FALSE }
}
d <- d[keep, ]; R <- R[keep]
cat("rows:", nrow(d), " R = 1:", sum(R), "\n")
m <- "model {
  for (i in 1:N) {
    y[i] ~ dnorm(b0 + b1 * x[i] + u[g[i]], 1 / ve)
    R[i] ~ dbern(phi(c0 + c1 * y[i] + c2 * x[i]))
  }
  for (j in 1:J) { u[j] ~ dnorm(0, 1 / vu) }
  b0 ~ dnorm(0, 1e-6); b1 ~ dnorm(0, 1e-6)
  c0 ~ dnorm(0, 0.2); c1 ~ dnorm(0, 0.2); c2 ~ dnorm(0, 0.2)
  ve ~ dunif(0, 100); vu ~ dunif(0, 100)
}"
jm <- jags.model(textConnection(m), data = list(y = d$y, x = d$x, g = d$g, R = R, N = nrow(d), J = max(d$g)),
                 n.chains = 4, inits = function() list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = sample(1e6, 1)), quiet = TRUE)
update(jm, 2000, progress.bar = "none")
sm <- coda.samples(jm, c("b0", "b1", "ve", "vu", "c0", "c1", "c2"), 10000, progress.bar = "none")
mm <- as.matrix(sm)
print(round(t(apply(mm, 2, function(v) c(mean = mean(v), median = median(v), sd = sd(v)))), 4))
print(round(effectiveSize(sm), 0))
