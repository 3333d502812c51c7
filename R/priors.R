# The default prior of theta, from the data in the model's own units.
#
# Theta acts per marker: a mutation event, at rate theta/2 along a lineage,
# draws the marker's allele afresh, so the allele changes at rate theta/4.
# A coalescent tree of n chromosomes has expected total length 2 a_n,
# a_n = sum(1 / (1:(n - 1))), so a marker is expected to change
# theta a_n / 2 times on it; equating that with the share of segregating
# markers gives Watterson's estimator per marker, 2 S / (L a_n).

theta_prior_factor <- 100

# Chromosomes, markers and segregating markers of the data, read as the
# sampler reads it (genotype codes one character each, blanks skipped); NULL
# when that cannot be done here, which the sampler's reader then reports.
data_diversity <- function(data, data_type) {
  genotype <- data_type == "genotype"
  codes <- if (!is.null(data$codes)) data$codes else {
    lines <- if (!is.null(data$lines)) data$lines else file_lines(data$path)
    if (genotype) lines <- gsub("[ \t]", "", lines)
    allowed <- if (genotype) "^[012]+$" else "^[01]+$"
    if (is.null(lines) || !length(lines) || any(nchar(lines) != nchar(lines[1])) ||
        !all(grepl(allowed, lines))) return(NULL)
    do.call(rbind, lapply(strsplit(lines, ""), as.integer))
  }
  n <- if (genotype) 2L * nrow(codes) else nrow(codes)
  if (n < 2L || !ncol(codes)) return(NULL)
  # Genotypes segregate unless every individual is the same homozygote.
  varies <- apply(codes, 2L, function(x) any(x != x[1]) || (genotype && x[1] == 1L))
  list(n = n, markers = ncol(codes), segregating = sum(varies))
}

# Watterson's theta per marker; a set without a segregating marker counts one,
# so that the prior stays positive.
watterson_theta <- function(n, segregating, markers) {
  2 * max(segregating, 1) / (markers * sum(1 / seq_len(n - 1L)))
}

# Starting value and bounds of theta: those given, the rest from Watterson's
# estimator w: bounds w / 100 and 100 w, start at w, or at the midpoint of
# the bounds when w lies outside those given. NULL when the data could not
# be read, which leaves the sampler's own defaults.
theta_prior <- function(options, diversity) {
  if (is.null(diversity)) return(NULL)
  w <- watterson_theta(diversity$n, diversity$segregating, diversity$markers)
  lower <- if (is.null(options$min_theta)) w / theta_prior_factor else options$min_theta
  upper <- if (is.null(options$max_theta)) w * theta_prior_factor else options$max_theta
  initial <- if (!is.null(options$initial_theta)) options$initial_theta
             else if (w >= lower && w <= upper) w
             else (lower + upper) / 2
  c(initial = initial, lower = lower, upper = upper, watterson = w)
}

# A bound given alone must leave room for the other, derived one.
check_theta_prior <- function(options, prior) {
  if (is.null(prior)) return(invisible())
  shown <- function(x) format(signif(x, 6))
  w <- prior[["watterson"]]
  if (is.null(options$min_theta) && !is.null(options$max_theta) && prior[["upper"]] <= prior[["lower"]]) {
    abort("`max_theta` (", shown(options$max_theta), ") is not above the minimum of theta derived from ",
          "the data (", shown(prior[["lower"]]), ", Watterson's theta per marker ", shown(w),
          " / ", theta_prior_factor, "); give `min_theta` as well, below `max_theta`.")
  }
  if (is.null(options$max_theta) && !is.null(options$min_theta) && prior[["lower"]] >= prior[["upper"]]) {
    abort("`min_theta` (", shown(options$min_theta), ") is not below the maximum of theta derived from ",
          "the data (", shown(prior[["upper"]]), ", Watterson's theta per marker ", shown(w),
          " x ", theta_prior_factor, "); give `max_theta` as well, above `min_theta`.")
  }
  invisible()
}
