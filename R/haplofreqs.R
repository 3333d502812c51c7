#' Estimate two-marker haplotype frequencies from unphased genotypes
#'
#' For each pair of adjacent markers, estimates the frequencies of the four
#' haplotypes 00, 01, 10 and 11 by expectation-maximisation from the
#' genotypes: an individual homozygous at either marker has a known pair of
#' haplotypes, one heterozygous at both is 00/11 or 01/10 in proportion to
#' the current frequencies. A pseudo-count added to each haplotype's count
#' keeps every frequency above 0, as the sampler requires. The result is
#' what \code{\link{zorezave}()} takes as \code{haplo_freqs}, and what it
#' uses when genotype data come without one.
#'
#' @param genotypes The genotypes: a 0/1/2 matrix with one row per
#'   individual and one column per marker (the number of '1' alleles), or
#'   the name of a genotype file (one individual per line, codes separated
#'   by blanks).
#' @param pseudo_count Added to the expected count of each haplotype, of
#'   the \eqn{2n} haplotypes of \eqn{n} individuals, before the
#'   frequencies are taken: the estimate maximises the posterior under a
#'   Dirichlet prior with parameters \code{1 + pseudo_count}. \code{0} gives
#'   the maximum-likelihood estimate, whose frequencies may be 0.
#' @param tolerance,max_iterations The EM stops when no frequency moves by
#'   more than \code{tolerance}, or after \code{max_iterations} rounds.
#' @return A matrix with one row per pair of adjacent markers (named after
#'   the columns of \code{genotypes} when it has column names) and the
#'   columns \code{"00"}, \code{"01"}, \code{"10"}, \code{"11"}, each row
#'   summing to 1.
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' freqs <- estimate_haplo_freqs(file.path(ex, "genotypes.txt"))
#' round(freqs[1:3, ], 3)
#' @export
estimate_haplo_freqs <- function(genotypes, pseudo_count = 1, tolerance = 1e-10,
                                 max_iterations = 1000L) {
  with_call({
    g <- genotype_matrix(genotypes, "genotypes")
    pseudo_count <- check_real(pseudo_count, "pseudo_count", 0)
    if (is.null(pseudo_count)) abort("`pseudo_count` must be a single finite number.")
    tolerance <- check_real(tolerance, "tolerance", 0, strict = TRUE)
    if (is.null(tolerance)) abort("`tolerance` must be a single finite number.")
    max_iterations <- check_whole(max_iterations, "max_iterations", 1)
  }, match.call())
  pair_freqs(g, pseudo_count, tolerance, max_iterations, "genotypes")
}

pair_freqs <- function(g, pseudo_count = 1, tolerance = 1e-10, max_iterations = 1000L, arg) {
  if (ncol(g) < 2L) abort("`", arg, "` has ", ncol(g), " marker; pairs of markers need at least 2.")
  freqs <- t(vapply(seq_len(ncol(g) - 1L), function(m) {
    pair_freqs_em(g[, m], g[, m + 1L], pseudo_count, tolerance, max_iterations)
  }, numeric(4)))
  markers <- colnames(g)
  dimnames(freqs) <- list(if (!is.null(markers)) paste0(markers[-ncol(g)], "-", markers[-1L]),
                          c("00", "01", "10", "11"))
  freqs
}

# The genotypes of a file or a matrix, checked as zorezave() checks them.
genotype_matrix <- function(x, arg) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (is_file_name(x)) {
    path <- check_file(x, arg)
    lines <- trimws(readLines(path, warn = FALSE))
    lines <- lines[nzchar(lines)]
    if (!length(lines)) abort("`", arg, "`: the file \"", x, "\" holds no genotypes.")
    fields <- strsplit(lines, "[[:space:]]+")
    if (length(unique(lengths(fields))) > 1L) {
      abort("`", arg, "`: the lines of \"", x, "\" hold different numbers of markers.")
    }
    codes <- do.call(rbind, fields)
    if (!all(codes %in% c("0", "1", "2"))) {
      abort("`", arg, "`: the file \"", x, "\" must hold only the genotype codes 0, 1 and 2.")
    }
    return(matrix(as.integer(codes), nrow(codes)))
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    abort("`", arg, "` must be a 0/1/2 matrix or the name of a genotype file, not ", class(x)[1], ".")
  }
  if (!length(x) || anyNA(x) || !all(x %in% 0:2)) {
    abort("`", arg, "` must hold the genotype codes 0, 1 and 2 only, with no missing value.")
  }
  x
}

# EM for one pair of markers. Counts are of the 2n haplotypes 00, 01, 10, 11.
pair_freqs_em <- function(a, b, pseudo_count, tolerance, max_iterations) {
  double_het <- a == 1L & b == 1L
  # An individual with at most one heterozygous marker has a known pair:
  # its '1' alleles at each marker, paired in the only way there is.
  known <- numeric(4)
  for (k in which(!double_het)) {
    first <- c(a[k] >= 1L, a[k] == 2L)   # alleles of the two haplotypes
    second <- c(b[k] >= 1L, b[k] == 2L)
    for (h in 1:2) {
      code <- 2L * first[h] + second[h] + 1L
      known[code] <- known[code] + 1
    }
  }
  d <- sum(double_het)
  total <- 2 * length(a) + 4 * pseudo_count
  # A pseudo-count near the largest double would make the total infinite and
  # every frequency 0: the counts are then taken in units of the pseudo-count.
  if (!is.finite(total)) {
    known <- known / pseudo_count
    d <- d / pseudo_count
    total <- 2 * length(a) / pseudo_count + 4
    pseudo_count <- 1
  }
  p <- rep(0.25, 4)
  for (round in seq_len(max_iterations)) {
    coupling <- p[1] * p[4]
    repulsion <- p[2] * p[3]
    share <- if (coupling + repulsion > 0) coupling / (coupling + repulsion) else 0.5
    counts <- known + d * c(share, 1 - share, 1 - share, share) + pseudo_count
    new <- counts / total
    moved <- max(abs(new - p))
    p <- new
    if (moved <= tolerance) break
  }
  p
}
