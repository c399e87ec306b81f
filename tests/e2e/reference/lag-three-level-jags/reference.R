# The JAGS reference of the case: Rscript reference.R (JAGS 4.3.1, rjags),
# about ten minutes. Prints the posterior median, SD, effective sample size
# and Monte Carlo error of every parameter, from both stages.
#
# The value before each person's first occasion has the prior N(m, 1 / tau)
# of the person's series: m from the person's outcomes with their variance
# held at 1, tau from their spread around the person's mean (lag3.jags). Telvo
# fits that prior to the whole outcome column, with the missing values as the
# regression imputes them, and does not let the pre-sample values feed back
# into it. Stage 1 fits it to the observed values only; stage 2 to the
# outcome column completed with stage 1's posterior means of the missing
# values. Stage 2 gives the pinned figures; the distance between the stages
# bounds what the remaining difference (the feedback) can move.
library(rjags)
d <- read.table("panel.dat", col.names = c("region", "person", "t", "y", "x", "w", "z"))
d$y[d$y == 999] <- NA
NP <- max(d$person); NT <- max(d$t); NR <- max(d$region)
y <- matrix(NA, NP, NT); x <- matrix(NA, NP, NT)
y[cbind(d$person, d$t)] <- d$y; x[cbind(d$person, d$t)] <- d$x
first <- d[d$t == 1, ]
w <- first$w[order(first$person)]; reg <- first$region[order(first$person)]
z <- as.numeric(tapply(d$z, d$region, function(v) v[1]))
pars <- c("b0", "phi", "b1", "b2", "b3", "s2", "s2u", "s2v")
inits <- list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 11),
              list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 12))

figures <- function(s) {
  mat <- as.matrix(s)
  ess <- effectiveSize(s)[colnames(mat)]
  out <- data.frame(median = apply(mat, 2, median), sd = apply(mat, 2, sd), ess = ess)
  # The Monte Carlo error of a median: sqrt(pi / 2) times that of a mean.
  out$mcse_median <- 1.2533 * out$sd / sqrt(out$ess)
  print(round(out[pars, ], 5))
  print(gelman.diag(s))
}

fit <- function(copy, burn, iter, monitorY = 0) {
  dat <- list(y = y, x = x, w = w, z = z, reg = reg, NP = NP, NT = NT, NR = NR,
              ym = copy, yv = copy, mobs = rowMeans(copy, na.rm = TRUE))
  set.seed(5)
  m <- jags.model("lag3.jags", data = dat, n.chains = 2, quiet = TRUE, inits = inits)
  update(m, burn)
  s <- coda.samples(m, pars, iter)
  figures(s)
  if (monitorY == 0) return(NULL)
  my <- colMeans(as.matrix(coda.samples(m, "y", monitorY)))
  completed <- y
  for (i in 1:NP) for (t in 1:NT) completed[i, t] <- my[sprintf("y[%d,%d]", i, t)]
  completed
}

cat("Stage 1: the prior fitted to the observed outcomes\n")
completed <- fit(y, 2000, 3000, monitorY = 2000)
cat("Stage 2: the prior fitted to the completed outcome column\n")
invisible(fit(completed, 3000, 15000))
