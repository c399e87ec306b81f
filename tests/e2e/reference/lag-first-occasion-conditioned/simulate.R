# A balanced panel with a trend: 60 schools of 8 children, 6 yearly occasions
# (year -2.5 ... 2.5). y_t = 0.2 + 0.5 y_(t-1) + 0.3 year + u_child + v_school + e
# with u ~ N(0, 0.3), v ~ N(0, 0.1), e ~ N(0, 0.35); each series starts ten
# years before the data, so y grows by about 0.3 / (1 - 0.5) = 0.6 a year.
# Columns: school child year y ylag y0, where ylag is y at the year before
# (-99 at the first occasion) and y0 the child's y at the first occasion.
set.seed(20261228)
S <- 60; C <- 8; yrs <- seq(-12.5, 2.5, 1)
out <- list()
for (s in 1:S) { v <- rnorm(1, 0, sqrt(0.1))
  for (c in 1:C) { u <- rnorm(1, 0, sqrt(0.3)); prev <- 0; y <- numeric(length(yrs))
    for (k in seq_along(yrs)) { prev <- 0.2 + 0.5 * prev + 0.3 * yrs[k] + u + v + rnorm(1, 0, sqrt(0.35)); y[k] <- prev }
    keep <- yrs >= -2.5
    out[[length(out) + 1]] <- data.frame(school = s, child = (s - 1) * C + c, year = yrs[keep], y = round(y[keep], 4)) } }
d <- do.call(rbind, out)
d$ylag <- ave(d$y, d$child, FUN = function(z) c(-99, head(z, -1)))
d$y0 <- ave(d$y, d$child, FUN = function(z) z[1])
write.table(d, "panel.dat", quote = FALSE, row.names = FALSE, col.names = FALSE)
