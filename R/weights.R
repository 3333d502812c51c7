# The R layer's default weight tables, chosen by effective samples per CPU
# second of the log posterior, the TMRCA, theta and rho on simulated data
# (bench/weights.R, figures in bench/RESULTS.md). The sampler's own
# built-in tables are left as they are: a run without weights from R gets
# one of these, written out.
#
# Shares of theta, rho, the local update, the major and the minor topology
# update, and for genotype data the phase of one individual (code 6) and
# the dictionary move (code 7).
default_weight_shares <- list(
  haplotype = c(0.2, 0.2, 0.36, 0.12, 0.12),
  genotype = c(0.04, 0.04, 0.24, 0.24, 0.24, 0.1, 0.1)
)

# The default table for a run: rho on its grid (code 8 for code 2) when
# there is one, and for genotype data without the dictionary of candidate
# phases, code 7's share goes to code 6 rather than to iterations that do
# nothing. Marked as a default, so that a fit does not record it and a
# continued run takes the default of its own version.
default_weights <- function(data_type, grid = FALSE, dictionary = TRUE) {
  w <- default_weight_shares[[data_type]]
  codes <- seq_along(w)
  if (data_type == "genotype" && !dictionary) {
    w[6] <- w[6] + w[7]
    w <- w[-7]
    codes <- codes[-7]
  }
  if (grid) codes[codes == 2L] <- 8L
  table <- check_weights(data.frame(weight = w, codes = I(as.list(codes))))
  table$builtin <- TRUE
  table
}
