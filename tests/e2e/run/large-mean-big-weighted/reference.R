# The R figures quoted in the in.inp files of the large-mean-big-* and
# count-predictor-centred-big-* cases, from big.dat.
suppressMessages({library(lme4); library(nlme)})
D <- read.table("big.dat", col.names = c("d","g","y","x","z","w","wt","c"), colClasses="numeric")
mx <- mean(D$x); D$xc <- D$x - mx; D$cc <- D$c - mean(D$c)
cat("mean x - 1e8:", mx - 1e8, "\n")
pr <- function(lab, est, se) cat(sprintf("%-6s %-10s %12.5g %10.4g\n", lab, names(est), est, se), sep="")
back <- function(b, V) { # intercept on the scale of x: b0 - mx*bx
  g <- c(1, -mx, rep(0, length(b)-2)); c(sum(g*b), sqrt(drop(t(g) %*% V %*% g))) }
f <- lm(y ~ xc + z, D, weights = wt/mean(wt)); s <- summary(f)$coef; pr("w0", s[,1], s[,2]); cat("w0 int", back(coef(f), vcov(f)), "sigma2", summary(f)$sigma^2, "\n")
f <- lmer(y ~ xc + z + (1|g), D, weights = wt/mean(wt), REML=FALSE); s <- summary(f)$coef; pr("w1", s[,1], s[,2]); print(VarCorr(f), comp="Variance")
f <- lmer(y ~ xc + z + (1|g), D, REML=FALSE); s <- summary(f)$coef; pr("h1ref", s[,1], s[,2]); print(VarCorr(f), comp="Variance")
for (k in 0:2) {
  if (k==0) f <- lm(y ~ xc*z, D) else if (k==1) f <- lmer(y ~ xc*z + (1|g), D, REML=FALSE) else f <- lmer(y ~ xc*z + (1|g) + (1|d), D, REML=FALSE)
  b <- if (k==0) coef(f) else fixef(f); V <- as.matrix(vcov(f)); s <- cbind(b, sqrt(diag(V)))
  pr(paste0("p",k), s[,1], s[,2])
  gz <- c(0,0,1,-mx); cat("p", k, " z raw:", sum(gz*b), sqrt(drop(t(gz)%*%V%*%gz)), " int raw:", back(b,V), "\n")
  if (k>0) print(VarCorr(f), comp="Variance") else cat("sigma2", summary(f)$sigma^2, "\n")
}
for (k in 1:2) {
  f <- if (k==1) lmer(y ~ cc + xc + (1|g), D, REML=FALSE) else lmer(y ~ cc + xc + (1|g) + (1|d), D, REML=FALSE)
  s <- summary(f)$coef; pr(paste0("c",k), s[,1], s[,2]); print(VarCorr(f), comp="Variance")
  b <- fixef(f); V <- as.matrix(vcov(f)); g0 <- c(1,0,-mx); cat("int raw", sum(g0*b), sqrt(drop(t(g0)%*%V%*%g0)), "\n")
}
f <- gls(y ~ xc + z, D, weights = varExp(form = ~w), method="ML"); s <- summary(f)$tTable; pr("v0", s[,1], s[,2]); cat("v0 logvar slope 2*delta:", 2*coef(f$modelStruct$varStruct), " logsigma2:", log(f$sigma^2), "\n")
f <- lme(y ~ xc + z, random = ~1|g, D, weights = varExp(form = ~w), method="ML"); s <- summary(f)$tTable; pr("v1", s[,1], s[,2]); cat("v1 2*delta:", 2*coef(f$modelStruct$varStruct), " logsigma2:", log(f$sigma^2), "\n"); print(VarCorr(f))
f <- lme(y ~ xc + z, random = ~1|d/g, D, weights = varExp(form = ~w), method="ML"); s <- summary(f)$tTable; pr("v2", s[,1], s[,2]); cat("v2 2*delta:", 2*coef(f$modelStruct$varStruct), " logsigma2:", log(f$sigma^2), "\n"); print(VarCorr(f))
