# The draws that summaries, plots and coda are made of: theta, rho, the log
# posterior and the TMRCA of each record. The TMRCA is read from the trees
# file once, when the run ends, and kept in the fit, so that no summary has
# to parse the trees again.

# A task of the core other than a run, named by the twelfth character
# element; the files it reads follow, numbers for each file after the seven
# numeric options. Its errors name the argument `arg`.
core_task <- function(task, paths, numbers = numeric(0), arg = "x") {
  chars <- c(character(11), task, paths)
  tryCatch(.Call(vedi_zaverad, chars, integer(10), c(numeric(7), numbers)),
           error = function(e) abort("`", arg, "`: ", conditionMessage(e)))
}

# Heights of the trees of a trees file, by iteration, parsed by the core.
read_heights <- function(path, arg = "x") {
  h <- core_task("tree_heights", path, arg = arg)
  data.frame(iteration = h$iteration, tmrca = h$height)
}

# A fit keeps its TMRCA from the end of the run; a fit made without it (an
# older one) reads it from its trees file.
part_tmrca <- function(part) {
  if (!is.null(part$tmrca)) return(part$tmrca)
  path <- fit_file(part, "trees", "x")
  h <- if (isTRUE(part$unfinished)) kept_tmrca(path, partial = TRUE)
  if (is.null(h)) read_heights(path) else h
}

# What run_plan() keeps: nothing when the trees file cannot be read, and the
# readers then try the file again. A run that stopped part-way may have left
# its last tree half written (`partial`), which is left out.
kept_tmrca <- function(path, partial = FALSE) {
  tryCatch({
    if (partial && !ends_in_newline(path)) {
      complete <- tempfile(fileext = ".out")
      on.exit(unlink(complete), add = TRUE)
      writeLines(output_lines(path, partial = TRUE), complete)
      path <- complete
    }
    read_heights(path)
  }, error = function(e) NULL)
}

# The bounds of theta's uniform prior as the sampler derives them from the
# span of the marker locations: those of a fit of an earlier version, whose
# R layer left them to the sampler (fits now keep the bounds they ran with).
theta_bounds <- function(options, locations) {
  span <- 0.0004 * (max(locations) - min(locations))
  c(lower = if (is.null(options$min_theta)) 0.1 * span else options$min_theta,
    upper = if (is.null(options$max_theta)) 100 * span else options$max_theta)
}

check_burn_in <- function(burn_in) {
  if (is.null(burn_in)) NULL else check_whole(burn_in, "burn_in", 0)
}

# Records from iteration `burn_in` on (all of them for NULL).
drop_burn_in <- function(draws, burn_in, iteration = draws$iteration) {
  if (is.null(burn_in)) return(draws)
  check_burn_in_leaves(iteration, burn_in)
  draws[iteration >= burn_in, , drop = FALSE]
}

# A burn-in past every record would leave nothing to read or summarise.
check_burn_in_leaves <- function(iterations, burn_in) {
  if (length(iterations) && !any(iterations >= burn_in)) {
    abort("`burn_in` (", format(burn_in, scientific = FALSE), ") is past the last recorded ",
          "iteration (", format(max(iterations), scientific = FALSE), "), so it leaves no record; ",
          "give a smaller one.")
  }
}

# The four quantities of every record of a fit, all parts of a continued
# chain in order, with the iteration in front.
fit_draws <- function(fit, burn_in = NULL, tmrca = TRUE) {
  burn_in <- check_burn_in(burn_in)
  draws <- do.call(rbind, lapply(fit_parts(fit), function(part) {
    s <- read_samples_file(fit_file(part, "samples", "x", fit$run_name), "x", isTRUE(part$unfinished))
    s <- s[whole_records(part, s$iteration), , drop = FALSE]
    post <- part$postProbSamples
    s$log_posterior <- post$postProb.log[match(s$iteration, post$postProb.i)]
    if (tmrca) {
      h <- part_tmrca(part)
      s$tmrca <- h$tmrca[match(s$iteration, h$iteration)]
    }
    s$iteration <- s$iteration + part$offset
    s
  }))
  rownames(draws) <- NULL
  drop_burn_in(draws, burn_in)
}

# The draws of several chains as a posterior draws_array, each chain cut
# to the records that every chain holds.
draws_array <- function(tables) {
  records <- min(vapply(tables, nrow, 0L))
  variables <- setdiff(names(tables[[1]]), "iteration")
  a <- array(NA_real_, c(records, length(tables), length(variables)),
             dimnames = list(NULL, NULL, variables))
  for (k in seq_along(tables)) a[, k, ] <- as.matrix(tables[[k]][seq_len(records), variables])
  posterior::as_draws_array(a)
}

# For every quantity: mean, sd, median, the 2.5% and 97.5% quantiles, the
# 95% HPD interval of the pooled draws, the Monte Carlo standard error of
# the mean, rank-normalised split R-hat and bulk and tail ESS, all but the
# HPD interval as posterior::summarise_draws() computes them.
posterior_table <- function(draws) {
  variables <- posterior::variables(draws)
  columns <- c("mean", "sd", "median", "q2.5", "q97.5", "hpd_lower", "hpd_upper",
               "mcse_mean", "rhat", "ess_bulk", "ess_tail")
  table <- as.data.frame(matrix(NA_real_, length(variables), length(columns),
                                dimnames = list(variables, columns)))
  if (posterior::niterations(draws) < 1L) return(table)
  # posterior notes each ESS it caps at N log10(N); the capped value stands.
  s <- withCallingHandlers(
    posterior::summarise_draws(draws, "mean", "sd", "median",
                               ~posterior::quantile2(.x, probs = c(0.025, 0.975)),
                               "mcse_mean", "rhat", "ess_bulk", "ess_tail"),
    warning = function(w) {
      if (grepl("ESS has been capped", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
    })
  s <- as.data.frame(s)
  for (col in intersect(columns, names(s))) table[[col]] <- as.numeric(unclass(s[[col]]))
  hpd <- vapply(variables, function(v) hpd_interval(as.vector(posterior::extract_variable(draws, v))),
                numeric(2))
  table$hpd_lower <- hpd[1, ]
  table$hpd_upper <- hpd[2, ]
  table
}

# The shortest interval holding a fraction `prob` of the draws, as
# coda::HPDinterval() finds it.
hpd_interval <- function(x, prob = 0.95) {
  x <- sort(x[!is.na(x)])
  n <- length(x)
  if (!n) return(c(NA_real_, NA_real_))
  gap <- max(1L, min(n - 1L, round(n * prob)))
  if (n < 2L) return(c(x, x))
  starts <- seq_len(n - gap)
  best <- which.min(x[starts + gap] - x[starts])
  c(x[best], x[best + gap])
}

# The problems a user must know about before trusting the table: R-hat above
# 1.01, bulk or tail ESS below 400 (the thresholds of Vehtari et al. 2021),
# and theta's draws piled against a bound of its uniform prior, where the
# bound, not the data, shapes the posterior: the draws within a fiftieth of
# the central 95% interval's width of the bound (on the log scale when the
# interval spans more than a decade) are at least a quarter of
# what such a band holds on average inside that interval (a posterior that
# is still dense at the bound, or is the flat prior itself). A chain that
# starts near a bound and has not yet left it says nothing of the posterior
# there: the draws before it first leaves the band are not counted, unless
# they sit on the bound itself. `theta` is a vector, or a list of one per chain.
diagnose <- function(table, bounds = NULL, theta = NULL, chains = 1L) {
  problems <- character(0)
  quantity <- rownames(table)
  unknown <- is.na(table$rhat) | is.na(table$ess_bulk) | is.na(table$ess_tail)
  if (any(unknown)) {
    problems <- c(problems, paste0("Too few records to judge convergence of ",
                                   paste(quantity[unknown], collapse = ", "), "."))
  }
  high <- !unknown & table$rhat > 1.01
  if (any(high)) {
    problems <- c(problems, paste0(
      "R-hat above 1.01 for ", paste0(quantity[high], " (", signif(table$rhat[high], 3), ")", collapse = ", "),
      if (chains > 1L) ": the chains have not mixed; run them longer."
      else ": the halves of the chain disagree; run it longer."))
  }
  ess <- pmin(table$ess_bulk, table$ess_tail)
  low <- !unknown & ess < 400
  if (any(low)) {
    problems <- c(problems, paste0(
      "Effective sample size (bulk or tail) below 400 for ",
      paste0(quantity[low], " (", round(ess[low]), ")", collapse = ", "),
      ": run the chain longer or thin it less."))
  }
  per_chain <- if (is.list(theta)) theta else list(theta)
  theta <- unlist(per_chain)
  if (!is.null(bounds) && length(theta) >= 2L) {
    lo <- table["theta", "q2.5"]
    hi <- table["theta", "q97.5"]
    # Else the long right tail of such a posterior (few markers, many
    # chromosomes) widens the band at the lower bound past its lower tail.
    scale <- if (lo > 0 && hi > 10 * lo && all(unlist(bounds) > 0)) log else identity
    band <- (scale(hi) - scale(lo)) / 50
    for (side in names(bounds)) {
      b <- scale(bounds[[side]])
      near <- mean(unlist(lapply(per_chain, function(x) {
        x <- scale(x)
        inside <- if (side == "lower") x <= b + band else x >= b - band
        start <- seq_len(if (all(inside)) length(x) else which(!inside)[1] - 1L)
        inside[start] <- x[start] == b
        inside
      })))
      if (band > 0 && near >= 0.25 * 0.95 / 50) {
        problems <- c(problems, paste0(
          "theta's draws pile up at the ", side, " bound of its prior (", signif(bounds[[side]], 5),
          "; 95% interval ", signif(lo, 5), " to ", signif(hi, 5), "): set `",
          if (side == "lower") "min_theta" else "max_theta", "` further out."))
      }
    }
  }
  problems
}

warn_diagnostics <- function(problems) {
  for (p in problems) {
    warning(structure(class = c("zorezave_diagnostic", "warning", "condition"),
                      list(message = p, call = NULL)))
  }
}

#' @importFrom posterior as_draws
#' @export
posterior::as_draws

#' @rdname summary.zorezave_fit
#' @export
as_draws.zorezave_fit <- function(x, burn_in = NULL, ...) {
  draws_array(list(fit_draws(x, burn_in)))
}
