# The default prior of theta, from the data in the model's own units.
#
# Theta acts per marker: a mutation event, at rate theta/2 along a lineage,
# draws the marker's allele afresh, so the allele changes at rate theta/4.
# A coalescent tree of n chromosomes has expected total length 2 a_n,
# a_n = sum(1 / (1:(n - 1))), so a marker is expected to change
# theta a_n / 2 times on it; equating that with the share of segregating
# markers gives Watterson's estimator per marker, 2 S / (L a_n).

# The bounds' factors below and above w. The uniform prior puts almost all
# its mass in the upper decades, so the lower bound is only a wall: far
# below w, since a chain that places breaks between markers needs fewer
# mutations (theta's posterior reached w / 60 at 400 chromosomes and 30
# markers). Above, the sequence terms saturate once theta t/2 is large.
theta_prior_factor <- c(lower = 1000, upper = 100)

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
# estimator w: bounds w / 1000 and 100 w, start at w, or at the midpoint of
# the bounds when w lies outside those given. NULL when the data could not
# be read, which leaves the sampler's own defaults.
theta_prior <- function(options, diversity) {
  if (is.null(diversity)) return(NULL)
  w <- watterson_theta(diversity$n, diversity$segregating, diversity$markers)
  lower <- if (is.null(options$min_theta)) w / theta_prior_factor[["lower"]] else options$min_theta
  upper <- if (is.null(options$max_theta)) w * theta_prior_factor[["upper"]] else options$max_theta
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
          " / ", theta_prior_factor[["lower"]], "); give `min_theta` as well, below `max_theta`.")
  }
  if (is.null(options$max_theta) && !is.null(options$min_theta) && prior[["lower"]] >= prior[["upper"]]) {
    abort("`min_theta` (", shown(options$min_theta), ") is not below the maximum of theta derived from ",
          "the data (", shown(prior[["upper"]]), ", Watterson's theta per marker ", shown(w),
          " x ", theta_prior_factor[["upper"]], "); give `max_theta` as well, above `min_theta`.")
  }
  invisible()
}

# The default prior of rho: exponential (shape 1) with the mean of fifty
# times Watterson's theta per unit of distance, S / (a_n span), so that rho
# and theta share one scale: per base pair both are 4N times a
# per-generation rate, of the same order in most populations. Where the
# markers are a sample of the segregating sites, S / (a_n span) falls
# several times below theta per base pair; fifty times it still leaves the
# mean above rho at three times theta (ten times it pulled such rho below
# the truth, bench/RESULTS.md), while the mode at 0 does not push rho up
# on data without recombination. A shape given keeps that mean.
# NULL (the sampler's mean 0.1) when the data or the span cannot be read
# here, or the span is 0.
rho_prior_factor <- 50

rho_prior <- function(options, diversity, locations) {
  if (!is.null(options$scale_rho) || is.null(diversity) || length(locations) < 2L) return(NULL)
  span <- diff(range(locations))
  if (!is.finite(span) || span <= 0) return(NULL)
  per_unit <- max(diversity$segregating, 1) / (sum(1 / seq_len(diversity$n - 1L)) * span)
  shape <- if (is.null(options$shape_rho)) 1 else options$shape_rho
  c(shape = shape, scale = rho_prior_factor * per_unit / shape)
}

# A scan's columns of theta against its prior: the 95% interval, the bounds
# and the bound its draws pile up at ("lower", "upper", both, or NA), from
# the chains of a point and their summary; all NA for a point that failed.
scan_theta_columns <- function(point) {
  if (is.null(point)) {
    return(data.frame(theta_lower = NA_real_, theta_upper = NA_real_, theta_min = NA_real_,
                      theta_max = NA_real_, theta_at_bound = NA_character_))
  }
  bounds <- fit_theta_bounds(point$runs$fits[[1]])
  if (is.null(bounds)) bounds <- c(NA_real_, NA_real_)
  piled <- c("lower", "upper")[vapply(c("lower", "upper"), function(side) {
    any(grepl(paste("pile up at the", side, "bound"), point$summary$problems, fixed = TRUE))
  }, NA)]
  data.frame(theta_lower = point$summary$posterior["theta", "q2.5"],
             theta_upper = point$summary$posterior["theta", "q97.5"],
             theta_min = bounds[[1]], theta_max = bounds[[2]],
             theta_at_bound = if (length(piled)) paste(piled, collapse = ",") else NA_character_)
}

# As summary() of chains warns, a scan warns once per bound for all its
# points whose theta piles up there.
warn_theta_at_bounds <- function(table) {
  for (side in c("lower", "upper")) {
    at <- table$focal_point[!is.na(table$theta_at_bound) & grepl(side, table$theta_at_bound)]
    if (length(at)) {
      warn_diagnostics(paste0(
        "theta's draws pile up at the ", side, " bound of its prior at focal point",
        if (length(at) > 1L) "s", " ", paste(format(at, scientific = FALSE), collapse = ", "),
        " (see theta_min, theta_max and theta_at_bound in the table): set `",
        if (side == "lower") "min_theta" else "max_theta", "` further out."))
    }
  }
}
