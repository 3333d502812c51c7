# What a fit shows: print, summary, coda and plots.

# The names of the acceptance table's rows, which a test holds to the core's
# table of update types; the codes come from that table itself.
update_names <- c("theta", "rho", "local (times, R values, sequences)", "major topology",
                  "minor topology", "haplotype sequence", "haplotype with topology change")
update_codes <- function() core_task("update_types", character(0))$code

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
#' posterior mean, sd, median, 2.5\% and 97.5\% quantiles, 95\% highest
#' posterior density interval, Monte Carlo standard error of the mean,
#' rank-normalised split R-hat and bulk and tail effective sample size (all
#' but the HPD interval as \code{posterior::summarise_draws()} computes
#' them); for genotype data also the phase summary of each individual
#' (\code{\link{phase_summary}()}); for a run on a rho grid the posterior
#' probability of each grid point beside its prior weight, and the
#' acceptance rate of the grid update (type 8). It warns (a warning of class
#' \code{"zorezave_diagnostic"} for each problem, listed again when the
#' summary is printed) when a quantity has R-hat above 1.01 or a bulk or tail
#' ESS below 400, and when theta's draws pile up at a bound of its uniform
#' prior (the draws within a fiftieth of the 95\% interval's width of the
#' bound hold at least a quarter of what such a band holds on average inside
#' the interval; a chain's first draws near the bound, before it first leaves
#' that band, are not counted unless they sit on the bound): the bound, not
#' the data, then shapes its posterior.
#' \code{as.mcmc()} gives those four by iteration as a \code{coda::mcmc},
#' \code{as_draws()} as a \code{posterior::draws_array}.
#' \code{plot()} draws their trace and density panels, with
#' \code{type = "tree"} one genealogy with ape, or with
#' \code{type = "summary"} the summary tree (\code{\link{summary_tree}()})
#' with the supports of its clades and the 95\% HPD intervals of its node
#' heights as bars. Tree plots have a time axis in coalescent units of 2N
#' generations, tip labels sized to the number of tips and shown as written.
#'
#' All parts of a chain continued with \code{\link{continue_chain}()} are
#' taken together. The acceptance rate of the local update (type 3) is the
#' mean fraction of internal nodes whose new values it accepted; for the
#' other types it is the accepted fraction of attempts. The TMRCA of every
#' record is read from the trees file once, when the run ends, and kept in
#' the fit (element \code{tmrca}), so summaries do not parse the trees.
#'
#' @param object,x A \code{zorezave_fit}.
#' @param burn_in \code{NULL}, or the first iteration whose records are used,
#'   to discard more than the run did.
#' @param type \code{"trace"} for the trace and density panels,
#'   \code{"tree"} for a genealogy, \code{"summary"} for the summary tree.
#' @param tree Which genealogy: \code{NULL} for the last sampled tree, an
#'   iteration number for the tree sampled then, or \code{"consensus"} for the
#'   majority-rule consensus of all sampled trees (drawn without branch
#'   lengths).
#' @param ... Passed on to coda's plot method (trace) or to
#'   \code{ape::plot.phylo()} (tree, summary).
#' @return \code{summary()}: an object of class
#'   \code{"summary.zorezave_fit"} holding the data frames \code{acceptance}
#'   and \code{posterior} (columns \code{mean}, \code{sd}, \code{median},
#'   \code{q2.5}, \code{q97.5}, \code{hpd_lower}, \code{hpd_upper},
#'   \code{mcse_mean}, \code{rhat}, \code{ess_bulk}, \code{ess_tail}), the
#'   diagnostics' messages as \code{problems}, for a run on a rho grid the
#'   data frame \code{rho_grid} (columns \code{rho}, \code{prior},
#'   \code{posterior}; attribute \code{acceptance}, the type-8 acceptance
#'   rate) and, for genotype data, the \code{\link{phase_summary}()} of the
#'   fit as \code{phases}. With fewer than two records \code{note} says that
#'   there is too little to summarise (it is \code{NULL} otherwise).
#'   \code{as.mcmc()}: a \code{coda::mcmc} with columns \code{theta},
#'   \code{rho}, \code{log_posterior} and \code{tmrca}. \code{as_draws()}: a
#'   \code{posterior::draws_array} of one chain. \code{as.data.frame()}: a
#'   data frame of the column \code{iteration} and those four, one row per
#'   record; \code{as.matrix()}: a matrix of the four; \code{as.array()}:
#'   iterations x 1 chain x the four.
#'   \code{as.mcmc.list()}: a \code{coda::mcmc.list} of one chain, for the
#'   functions of coda that take a list. \code{plot()}: \code{x}, invisibly.
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                 focal_point = 5000, seed = 5L, chain_length = 1000L,
#'                 burn_in = 100L, thinning = 10L,
#'                 run_name = "plots", quiet = TRUE)
#' suppressWarnings(summary(fit))  # far too short: it warns
#' summary(fit, burn_in = 500)$posterior
#' coda::effectiveSize(as.mcmc(fit))
#' plot(fit)
#' plot(fit, type = "tree")
#' plot(fit, type = "summary")
#' @name summary.zorezave_fit
#' @export
summary.zorezave_fit <- function(object, burn_in = NULL, ...) {
  call <- match.call()
  with_call({
    parts <- fit_parts(object)
    draws <- fit_draws(object, burn_in)
    posterior <- posterior_table(draws_array(list(draws)))
    problems <- diagnose(posterior, fit_theta_bounds(object), draws$theta)
    out <- structure(list(
      run_name = object$run_name, seed = object$seed, parts = length(parts),
      iterations = object$offset + object$iterations, recorded = nrow(draws),
      burn_in = burn_in, interrupted = object$interrupted, data = object$data,
      focal_point = object$options$focal_point,
      acceptance = acceptance_table(lapply(parts, `[[`, "accept")),
      posterior = posterior, problems = problems, note = records_note(nrow(draws)),
      rho_grid = rho_grid_table(parts, draws$rho),
      phases = if (identical(object$options$data_type, "genotype") && nrow(draws)) {
        summarise_phases(phases_from(read_phases_of(object), burn_in))
      }), class = "summary.zorezave_fit")
  }, call)
  warn_diagnostics(out$problems)
  out
}

# The bounds of theta's prior in a fit: kept by the run, or derived again
# from the locations.
fit_theta_bounds <- function(fit) {
  if (!is.null(fit$theta_bounds)) return(fit$theta_bounds)
  locations <- fit$inputs$locations
  if (is.character(locations)) {
    locations <- tryCatch(scan(locations, quiet = TRUE), error = function(e) NULL)
  }
  if (!is.numeric(locations) || !length(locations)) return(NULL)
  theta_bounds(fit$options, locations)
}

#' @export
print.summary.zorezave_fit <- function(x, digits = 4, ...) {
  cat("Zorezave run \"", x$run_name, "\" (seed ", x$seed, "): ",
      format(x$iterations, scientific = FALSE), " iterations",
      if (x$parts > 1L) paste0(" in ", x$parts, " parts"), ", ", x$recorded, " recorded",
      if (x$interrupted) " (interrupted)", "\n", sep = "")
  cat(describe_data(x$data), ", focal point ", x$focal_point, "\n", sep = "")
  if (!is.null(x$burn_in)) cat("Records from iteration ", format(x$burn_in, scientific = FALSE), " on\n", sep = "")
  cat("\n")
  cat("Acceptance rates:\n")
  acc <- x$acceptance
  acc$rate <- format(round(acc$rate, digits))
  print(acc, row.names = FALSE)
  cat("(local update: mean fraction of nodes accepted)\n\n")
  cat("Posterior (q: quantiles; hpd: 95% highest density interval; rhat: rank-normalised\n",
      "split R-hat; ess: bulk and tail effective sample size):\n", sep = "")
  print_numbers(x$posterior, digits)
  if (!is.null(x$note)) cat(x$note, "\n", sep = "")
  print_problems(x$problems)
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

print_problems <- function(problems) {
  if (!length(problems)) return(invisible())
  cat("\nWarnings:\n")
  cat(paste0("  ", strwrap(problems, width = getOption("width") - 4, exdent = 2)), sep = "\n")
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

records_note <- function(records, per = "", needs = "R-hat and the effective sample size need") {
  if (records == 0L) paste0("(no iteration was recorded", per, ": there is nothing to summarise)")
  else if (records == 1L) paste0("(one iteration was recorded", per, ": ", needs, " two)")
}

#' @rdname summary.zorezave_fit
#' @export
as.mcmc.zorezave_fit <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  draws <- with_call(fit_draws(x, burn_in), call)
  as_mcmc(draws[-1], draws$iteration)
}

#' @rdname summary.zorezave_fit
#' @export
plot.zorezave_fit <- function(x, type = c("trace", "tree", "summary"), tree = NULL, burn_in = NULL, ...) {
  call <- match.call()
  type <- with_call(match_type(type), call)
  if (type == "trace") {
    samples <- with_call(as.mcmc(x, burn_in = burn_in), call)
    if (coda::niter(samples) < 2L) {
      abort("`x`: the run recorded fewer than two iterations; there is nothing to plot.", call = call)
    }
    plot(samples, ...)
    return(invisible(x))
  }
  if (type == "summary") {
    plot_summary_tree(with_call(summary_tree(x, burn_in = burn_in), call), ...)
    return(invisible(x))
  }
  with_call(plot_sampled_tree(list(x), tree, burn_in, ...), call)
  invisible(x)
}

match_type <- function(type) {
  types <- c("trace", "tree", "summary")
  if (identical(type, types)) return("trace")
  if (!is.character(type) || length(type) != 1L || !type %in% types) {
    abort("`type` must be \"trace\", \"tree\" or \"summary\".")
  }
  type
}

# One sampled tree of the first fit (the last, or the one of iteration
# `tree`) or the majority-rule consensus of all the fits' trees. Only the
# consensus parses every tree.
plot_sampled_tree <- function(fits, tree, burn_in, ...) {
  burn_in <- check_burn_in(burn_in)
  labels <- fits[[1]]$data$labels
  if (identical(tree, "consensus")) {
    trees <- do.call(c, lapply(fits, read_trees, labels = labels, burn_in = burn_in))
    if (!length(trees)) abort("`x`: the run recorded no tree.")
    plot_tree(ape::consensus(trees, p = 0.5), main = "Majority-rule consensus", axis = FALSE, ...)
    return(invisible())
  }
  lines <- fit_tree_lines(fits[[1]])
  if (!is.null(burn_in)) lines <- lines[as.numeric(names(lines)) >= burn_in]
  if (!length(lines)) abort("`x`: the run recorded no tree.")
  if (is.null(tree)) {
    at <- length(lines)
  } else {
    if (!is_scalar_number(tree)) abort("`tree` must be NULL, an iteration number or \"consensus\".")
    at <- match(sprintf("%.0f", tree), names(lines))
    if (is.na(at)) abort("`tree`: no tree was recorded at iteration ", tree, ".")
  }
  phy <- ape::read.tree(text = unname(lines[at]))
  if (!is.null(labels)) phy$tip.label <- labels[as.integer(phy$tip.label)]
  plot_tree(phy, main = paste("Iteration", names(lines)[at]), ...)
}

# The tree lines of all parts of a fit, named by their iteration.
fit_tree_lines <- function(fit) {
  unlist(lapply(fit_parts(fit), function(part) {
    trees <- read_tree_lines(fit_file(part, "trees", "x", fit$run_name), "x", isTRUE(part$unfinished))
    trees <- trees[whole_records(part, as.numeric(names(trees)))]
    names(trees) <- sprintf("%.0f", as.numeric(names(trees)) + part$offset)
    trees
  }))
}

time_unit <- "time before present (coalescent units of 2N generations)"

# The size at which `n` tip labels fill the plot's height without touching.
tip_cex <- function(n) {
  per_tip <- graphics::par("pin")[2] / max(n, 1)
  max(0.2, min(1, 0.8 * per_tip / graphics::par("csi")))
}

# A tree with its labels as written (ape shows underscores as blanks unless
# told), a size that keeps many tip labels apart, and a labelled time axis
# that reaches back to `oldest` (the tree's height by default).
plot_tree <- function(phy, ..., axis = TRUE, oldest = NULL) {
  dots <- list(...)
  if (is.null(dots$cex)) {
    # The size follows the height of the frame the tree goes into (a cell
    # of a layout), which exists once the frame is started.
    graphics::plot.new()
    graphics::par(new = TRUE)
    dots$cex <- tip_cex(length(phy$tip.label))
  }
  if (is.null(dots$underscore)) dots$underscore <- TRUE
  height <- if (is.null(phy$edge.length)) NA else max(ape::node.depth.edgelength(phy))
  if (!is.null(oldest) && is.null(dots$x.lim) && oldest > height) {
    # plot = FALSE still starts a page; the tree is then drawn over it, so
    # that a figure is one page.
    room <- do.call(ape::plot.phylo, c(list(phy, plot = FALSE), dots[names(dots) != "main"]))$x.lim
    graphics::par(new = TRUE)
    # The labels keep the share of the width ape gave them, which a wider
    # time range would otherwise squeeze off the plot.
    share <- (room[2] - height) / (room[2] - room[1])
    left <- height - oldest
    dots$x.lim <- c(left, (height - share * left) / (1 - share))
  }
  do.call(ape::plot.phylo, c(list(phy), dots))
  if (axis && !is.na(height)) {
    top <- max(height, oldest)
    ticks <- pretty(c(0, top))
    ticks <- ticks[ticks <= top]
    # The last tick is seldom at the root: the line itself runs on to it.
    graphics::axis(1, at = height - c(top, 0), labels = FALSE, lwd.ticks = 0)
    graphics::axis(1, at = height - ticks, labels = ticks)
    graphics::mtext(time_unit, side = 1, line = 2.5, cex = 0.8)
  }
  invisible()
}
