# What a fit shows: print, summary, coda and plots.

update_names <- c("theta", "rho", "local (times, R values, sequences)", "major topology",
                  "minor topology", "haplotype sequence", "haplotype with topology change")

#' @export
print.zorezave_fit <- function(x, ...) {
  parts <- fit_parts(x)
  total <- x$offset + x$iterations
  recorded <- sum(vapply(parts, function(p) nrow(p$postProbSamples), integer(1)))
  cat("Zorezave fit: run \"", x$run_name, "\", seed ", x$seed, "\n", sep = "")
  cat("  ", describe_data(x$data), ", focal point ", x$options$focal_point, "\n", sep = "")
  cat("  ", format(total, scientific = FALSE), " iterations",
      if (length(parts) > 1L) paste0(" in ", length(parts), " parts"),
      " (burn-in ", parts[[1]]$options$burn_in, ", thinning ", x$options$thinning, "), ",
      recorded, " recorded", if (x$interrupted) ", interrupted", "\n", sep = "")
  cat("  output files: ", file.path(x$output_dir, paste0(if (nzchar(x$run_name)) paste0(x$run_name, "_"), "*.out")),
      "\n", sep = "")
  invisible(x)
}

#' Summaries, coda samples and plots of a fit
#'
#' \code{summary()} gives the acceptance rate of each update type and, for
#' theta, rho, the log posterior and the time to the most recent common
#' ancestor at the focal point (the height of the sampled tree), the
#' posterior mean, median, 95\% interval and effective sample size; for
#' genotype data also the phase summary of each individual
#' (\code{\link{phase_summary}()}); for a run on a rho grid the posterior
#' probability of each grid point beside its prior weight, and the
#' acceptance rate of the grid update (type 8).
#' \code{as.mcmc()} gives those four by iteration as a \code{coda::mcmc}.
#' \code{plot()} draws their trace and density panels, or with
#' \code{type = "tree"} one genealogy with ape.
#'
#' All parts of a chain continued with \code{\link{continue_chain}()} are
#' taken together. The acceptance rate of the local update (type 3) is the
#' mean fraction of internal nodes whose new values it accepted; for the
#' other types it is the accepted fraction of attempts.
#'
#' @param object,x A \code{zorezave_fit}.
#' @param type \code{"trace"} for the trace and density panels,
#'   \code{"tree"} for a genealogy.
#' @param tree Which genealogy: \code{NULL} for the last sampled tree, an
#'   iteration number for the tree sampled then, or \code{"consensus"} for the
#'   majority-rule consensus of all sampled trees (drawn without branch
#'   lengths).
#' @param ... Passed on to coda's plot method (trace) or to
#'   \code{ape::plot.phylo()} (tree).
#' @return \code{summary()}: an object of class
#'   \code{"summary.zorezave_fit"} holding the data frames \code{acceptance}
#'   and \code{posterior}, for a run on a rho grid the data frame
#'   \code{rho_grid} (columns \code{rho}, \code{prior}, \code{posterior};
#'   attribute \code{acceptance}, the type-8 acceptance rate) and, for
#'   genotype data, the
#'   \code{\link{phase_summary}()} of the fit as \code{phases}. With fewer
#'   than two records the effective sample sizes are \code{NA} and \code{note}
#'   says why (it is \code{NULL} otherwise). \code{as.mcmc()}: a \code{coda::mcmc} with columns
#'   \code{theta}, \code{rho}, \code{log_posterior} and \code{tmrca}.
#'   \code{plot()}: \code{x}, invisibly.
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                 focal_point = 5000, seed = 5L, chain_length = 1000L,
#'                 burn_in = 100L, thinning = 10L,
#'                 run_name = "plots", output_dir = tempdir(), quiet = TRUE)
#' summary(fit)
#' coda::effectiveSize(as.mcmc(fit))
#' plot(fit)
#' plot(fit, type = "tree")
#' @name summary.zorezave_fit
#' @export
summary.zorezave_fit <- function(object, ...) {
  parts <- fit_parts(object)
  samples <- as.mcmc(object)
  structure(list(
    run_name = object$run_name, seed = object$seed, parts = length(parts),
    iterations = object$offset + object$iterations, recorded = coda::niter(samples),
    interrupted = object$interrupted, data = object$data, focal_point = object$options$focal_point,
    acceptance = acceptance_table(lapply(parts, `[[`, "accept")),
    posterior = posterior_table(samples), note = records_note(coda::niter(samples)),
    rho_grid = rho_grid_table(parts, as.matrix(samples)[, "rho"]),
    phases = if (identical(object$options$data_type, "genotype") && coda::niter(samples)) {
      summarise_phases(read_phases_of(object))
    }), class = "summary.zorezave_fit")
}

#' @export
print.summary.zorezave_fit <- function(x, digits = 4, ...) {
  cat("Zorezave run \"", x$run_name, "\" (seed ", x$seed, "): ",
      format(x$iterations, scientific = FALSE), " iterations",
      if (x$parts > 1L) paste0(" in ", x$parts, " parts"), ", ", x$recorded, " recorded",
      if (x$interrupted) " (interrupted)", "\n", sep = "")
  cat(describe_data(x$data), ", focal point ", x$focal_point, "\n\n", sep = "")
  cat("Acceptance rates:\n")
  acc <- x$acceptance
  acc$rate <- format(round(acc$rate, digits))
  print(acc, row.names = FALSE)
  cat("(local update: mean fraction of nodes accepted)\n\n")
  cat("Posterior:\n")
  print_numbers(x$posterior, digits)
  if (!is.null(x$note)) cat(x$note, "\n", sep = "")
  if (!is.null(x$rho_grid)) {
    rate <- attr(x$rho_grid, "acceptance")
    cat("\nRho grid (update type 8, acceptance rate ",
        if (is.na(rate)) "NA" else format(round(rate, digits)), "):\n", sep = "")
    print_numbers(x$rho_grid, digits)
  }
  if (!is.null(x$phases)) {
    cat("\n")
    print(x$phases, digits = digits)
  }
  invisible(x)
}

# Rows of very different scales (theta, rho, a log posterior) each keep
# their significant digits.
print_numbers <- function(table, digits) {
  m <- as.matrix(table)
  text <- matrix(formatC(m, digits = digits, format = "g"), nrow(m), dimnames = dimnames(m))
  text[is.na(m)] <- "NA"
  print(noquote(text), right = TRUE)
}

describe_data <- function(data) {
  if (identical(data$type, "genotype")) {
    paste0("genotype data: ", data$rows, " individuals at ", data$markers, " markers")
  } else {
    paste0("haplotype data: ", data$rows, " chromosomes at ", data$markers, " markers")
  }
}

# Attempts and rates per update type over the parts of a chain. Type 3
# reports a mean fraction per attempt, so parts are weighted by attempts.
acceptance_table <- function(accepts) {
  types <- accepts[[1]]$Type
  attempts <- Reduce(`+`, lapply(accepts, `[[`, "Total"))
  accepted <- Reduce(`+`, lapply(accepts, function(a) {
    ifelse(a$Type == 3L, a$Accepted * a$Total, a$Accepted)
  }))
  data.frame(type = types, update = update_names[types], attempts = attempts,
             rate = ifelse(attempts > 0, accepted / attempts, NA_real_))
}

# coda fits an autoregression of order at least 1, which one record cannot
# give; the summaries then show NA with a note (records_note()).
effective_size <- function(samples, columns) {
  records <- if (coda::is.mcmc.list(samples)) coda::niter(samples[[1]]) else coda::niter(samples)
  if (records < 2L) return(rep(NA_real_, columns))
  coda::effectiveSize(samples)
}

records_note <- function(records, per = "", needs = "the effective sample size needs") {
  if (records == 0L) paste0("(no iteration was recorded", per, ": there is nothing to summarise)")
  else if (records == 1L) paste0("(one iteration was recorded", per, ": ", needs, " two)")
}

posterior_table <- function(samples) {
  m <- as.matrix(samples)
  stat <- function(f) apply(m, 2L, function(v) if (length(v)) f(v) else NA_real_)
  data.frame(mean = stat(mean), median = stat(stats::median),
             `2.5%` = stat(function(v) stats::quantile(v, 0.025, names = FALSE)),
             `97.5%` = stat(function(v) stats::quantile(v, 0.975, names = FALSE)),
             ess = effective_size(samples, ncol(m)),
             check.names = FALSE, row.names = colnames(m))
}

#' @rdname summary.zorezave_fit
#' @export
as.mcmc.zorezave_fit <- function(x, ...) {
  samples <- read_samples(x, format = "data.frame")
  heights <- tree_heights(read_trees(x))
  samples$tmrca <- unname(heights)[match(samples$iteration, as.numeric(names(heights)))]
  as_mcmc(samples[-1], samples$iteration)
}

#' @rdname summary.zorezave_fit
#' @export
plot.zorezave_fit <- function(x, type = c("trace", "tree"), tree = NULL, ...) {
  type <- match.arg(type)
  if (type == "trace") {
    samples <- as.mcmc(x)
    if (coda::niter(samples) < 2L) abort("`x`: the run recorded fewer than two iterations; there is nothing to plot.")
    plot(samples, ...)
    return(invisible(x))
  }
  trees <- read_trees(x)
  if (!length(trees)) abort("`x`: the run recorded no tree.")
  if (identical(tree, "consensus")) {
    ape::plot.phylo(ape::consensus(trees, p = 0.5), main = "Majority-rule consensus", ...)
    return(invisible(x))
  }
  if (is.null(tree)) {
    at <- length(trees)
  } else {
    if (!is_scalar_number(tree)) abort("`tree` must be NULL, an iteration number or \"consensus\".")
    at <- match(sprintf("%.0f", tree), names(trees))
    if (is.na(at)) abort("`tree`: no tree was recorded at iteration ", tree, ".")
  }
  phy <- trees[[at]]
  dots <- list(...)
  # Labels of many tips would overlap at the default size.
  if (is.null(dots$cex)) dots$cex <- min(1, 30 / length(phy$tip.label))
  do.call(ape::plot.phylo, c(list(phy, main = paste("Iteration", names(trees)[at])), dots))
  ape::axisPhylo()
  invisible(x)
}
