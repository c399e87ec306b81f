# Longitudinal data with dropout that depends on the value that goes missing:
# 200 series of 6 occasions, y = 1 + 0.5 x + u + e (u sd 0.8, e sd 1); from
# occasion 2 on a series drops out at occasion t with probability
# Phi(-2 + 0.7 y_t); 5 % of the other values are missing at random.
set.seed(64011)
J <- 200; Tn <- 6
g <- rep(1:J, each = Tn); t <- rep(1:Tn, J); N <- J * Tn
x <- round(rnorm(N), 4)
u <- rnorm(J, 0, 0.8)[g]
y <- 1 + 0.5 * x + u + rnorm(N)
yo <- y
dropped <- rep(FALSE, J); dropAt <- rep(NA, J)
for (i in 1:N) {
  if (t[i] == 1) next
  j <- g[i]
  if (dropped[j]) { yo[i] <- NA; next }
  if (runif(1) < pnorm(-2 + 0.7 * y[i])) { dropped[j] <- TRUE; dropAt[j] <- t[i]; yo[i] <- NA }
}
inter <- !is.na(yo) & t > 1 & runif(N) < 0.05
yo[inter] <- NA
d <- data.frame(g, t, y = round(yo, 5), x)
out <- d; out$y[is.na(out$y)] <- 999
write.table(out, "dropout.dat", row.names = FALSE, col.names = FALSE)
# The same series without the rows after each dropout occasion.
after <- !is.na(dropAt[g]) & t > dropAt[g]
write.table(out[!after, ], "monotone.dat", row.names = FALSE, col.names = FALSE)
cat("series that drop out:", sum(dropped), " intermittent missing:", sum(inter), " post-dropout rows:", sum(after), "\n")
saveRDS(list(d = d, dropAt = dropAt), "sim.rds")
