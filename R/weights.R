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
  # From a few dozen chromosomes on, the topology changes slowly, and a
  # chain does best when most iterations move it (bench/size-check.md,
  # bench/climb.md); with every segregating site typed, rho and the local
  # update need a larger share as well (bench/targets.md).
  haplotype_markers = c(0.1, 0.1, 0.3, 0.3, 0.2),
  haplotype_chromosomes = c(0.05, 0.05, 0.15, 0.45, 0.3),
  genotype = c(0.04, 0.04, 0.24, 0.24, 0.24, 0.1, 0.1)
)

# The sizes that choose among them, between those measured: 20 and 40
# chromosomes, 45 and 79 markers, 60 and 100 chromosomes.
few_chromosomes <- 30L
many_markers <- 60L
many_chromosomes <- 100L

haplotype_shares <- function(chromosomes, markers) {
  kind <- if (chromosomes < few_chromosomes) "haplotype"
          else if (chromosomes < many_chromosomes && markers >= many_markers) "haplotype_markers"
          else "haplotype_chromosomes"
  default_weight_shares[[kind]]
}

# The default table for a run: rho on its grid (code 8 for code 2) when
# there is one, and for genotype data without the dictionary of candidate
# phases, code 7's share goes to code 6 rather than to iterations that do
# nothing. Haplotype data take their table by size (0 when the size is
# unknown, which leaves the sampler to report the file). Marked as a
# default, so that a fit does not record it and a continued run takes the
# default of its own version.
default_weights <- function(data_type, grid = FALSE, dictionary = TRUE, chromosomes = 0L,
                            markers = 0L) {
  w <- if (data_type == "haplotype") haplotype_shares(chromosomes, markers)
       else default_weight_shares[[data_type]]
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
