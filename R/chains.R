#' Run independent chains in parallel
#'
#' Runs \code{chains} chains of \code{\link{zorezave}()} on the same data,
#' each in its own R process through the \pkg{parallel} package: forked
#' workers on this machine, or the workers of a cluster that you pass in
#' (such as \code{parallel::makePSOCKcluster()} over several hosts). Each
#' chain has its own seed and run name, so no two chains share an output
#' file.
#'
#' Chain k is named \code{run_name} followed by \code{"_chain"} and k
#' (\code{"chain"} and k without a run name). With a \code{seed}, chain k
#' uses the seed plus k - 1 (skipping 0); without, distinct seeds are drawn
#' from R's generator. With a cluster, every worker must have Zorezave
#' installed and reach the input files and \code{output_dir} under the same
#' absolute paths (a shared folder); inputs given as R objects are sent to
#' the workers.
#'
#' @param ... Arguments of \code{\link{zorezave}()}; \code{quiet} defaults to
#'   \code{TRUE} here, since the console text of parallel chains would mix.
#' @param chains Number of chains.
#' @param cores Number of forked workers on this machine (ignored with a
#'   cluster). On Windows, where R cannot fork, a socket cluster of that size
#'   is made and stopped again.
#' @param cluster \code{NULL}, or a cluster object of \pkg{parallel}.
#' @param dispersed \code{TRUE} starts chains 2, 3, ... away from chain 1,
#'   so that R-hat can tell a chain that has not found the posterior's
#'   mode: from a random tree, theta drawn log-uniformly between
#'   \code{min_theta} and \code{max_theta} (or their defaults) and rho from
#'   its gamma prior, drawn from the chain's seed. A start you give
#'   (\code{initial_tree}, \code{initial_theta}, \code{initial_rho}) is
#'   kept, and so is rho's start on a \code{rho_grid}. \code{FALSE} starts
#'   every chain as chain 1.
#' @return An object of class \code{"zorezave_chains"}: a list holding
#'   \code{fits} (one \code{zorezave_fit} per chain) and \code{samples} (a
#'   \code{coda::mcmc.list} of theta, rho, the log posterior and the time to
#'   the most recent common ancestor, one element per chain). Its
#'   \code{summary()} gives the acceptance rates of each chain and the table of
#'   \code{\link{summary.zorezave_fit}()} over all chains (R-hat and ESS from
#'   all of them), with its warnings.
#' @seealso \code{\link{continue_chain}}, \code{\link{continue_chains}} and the
#'   chains' other methods, \code{\link{summary_tree}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' runs <- run_chains(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                    focal_point = 5000, chain_length = 1000L, burn_in = 100L,
#'                    thinning = 10L,
#'                    seed = 1L, output_dir = tempdir(), chains = 2, cores = 1)
#' summary(runs)
#' @export
run_chains <- function(..., chains = 4L, cores = chains, cluster = NULL, dispersed = TRUE) {
  call <- match.call()
  args <- list(...)
  plans <- with_call({
    chains <- check_whole(chains, "chains", 1)
    cores <- check_whole(cores, "cores", 1)
    dispersed <- check_flag(dispersed, "dispersed")
    if (!is.null(cluster) && !inherits(cluster, "cluster")) {
      abort("`cluster` must be NULL or a cluster of the parallel package.")
    }
    seeds <- chain_seeds(args$seed, chains)
    base <- if (is.null(args$run_name)) "" else check_string(args$run_name, "run_name")
    names <- paste0(if (nzchar(base)) paste0(base, "_"), "chain", seq_len(chains))
    if (is.null(args$quiet)) args$quiet <- TRUE
    lapply(seq_len(chains), function(k) {
      plan <- do.call("plan_run", utils::modifyList(args, list(seed = seeds[k], run_name = names[k])))
      # The chains' seeds come from the one given, or were drawn here.
      plan$seed_drawn <- is.null(args$seed)
      if (dispersed && k > 1L) plan <- disperse_start(plan)
      plan
    })
  }, call)

  results <- run_plans(plans, cores, cluster, call)
  structure(list(fits = results, samples = chain_samples(results), call = call),
            class = "zorezave_chains")
}

# Runs the plans of chains, each on its own worker, and returns their fits;
# the first chain that failed stops the call with its error.
run_plans <- function(plans, cores, cluster, call) {
  chains <- length(plans)
  if (is.null(cluster) && cores > 1L && .Platform$OS.type == "windows") {
    cluster <- parallel::makePSOCKcluster(min(cores, chains))
    on.exit(parallel::stopCluster(cluster), add = TRUE)
  }
  results <- if (!is.null(cluster)) {
    parallel::parLapply(cluster, plans, run_chain_worker, call = call)
  } else if (cores > 1L) {
    parallel::mclapply(plans, run_chain_worker, call = call, mc.cores = min(cores, chains),
                       mc.preschedule = FALSE)
  } else {
    lapply(plans, run_chain_worker, call = call)
  }
  for (k in seq_along(results)) {
    r <- results[[k]]
    if (inherits(r, "zorezave_fit")) next
    message <- if (inherits(r, "condition")) conditionMessage(r)
               else if (inherits(r, "try-error")) as.character(r)
               else "its worker ended without a result."
    e <- if (inherits(r, "zorezave_error")) r else zorezave_error(message)
    e$message <- paste0("Chain ", k, ": ", message)
    e$call <- call
    stop(e)
  }
  results
}

# The genotype inputs of the next part: the frequencies as before, the list
# as the fit left it, and as starting haplotypes the phases of the last
# record, the one whose theta and rho the part starts from.
genotype_continuation <- function(fit) {
  sequences <- fit$files[["sequences"]]
  if (!file.exists(sequences)) abort("`fit`: its sequences file \"", sequences, "\" no longer exists.")
  last <- utils::tail(readLines(sequences, warn = FALSE), 1L)
  haplos <- strsplit(sub("^[0-9]+ ", "", sub(" $", "", last)), " ", fixed = TRUE)[[1]]
  grown <- unname(fit$files["haplolist"])
  if (!is.na(grown) && !file.exists(grown)) {
    abort("`fit`: its list of likely haplotypes \"", grown, "\" no longer exists.")
  }
  list(haplo_freqs = fit$inputs$haplo_freqs, haplo_list = if (!is.na(grown)) grown,
       initial_haplos = haplos, data_type = "genotype")
}

# Runs on a worker; errors come back as values so that their class survives
# the trip.
run_chain_worker <- function(plan, call) {
  tryCatch(run_plan(plan, call), error = function(e) e)
}

chain_seeds <- function(seed, chains) {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, chains))
  seed <- check_whole(seed, "seed")
  candidates <- as.numeric(seed) + 0:chains
  candidates <- candidates[candidates != 0][seq_len(chains)]
  if (any(abs(candidates) > .Machine$integer.max)) {
    abort("`seed` is too large for ", chains, " chains: seeds up to ", max(candidates), " would be needed.")
  }
  as.integer(candidates)
}

# One mcmc per chain over the iterations that all chains recorded.
chain_samples <- function(fits) {
  samples <- lapply(fits, as.mcmc)
  ends <- vapply(samples, function(s) if (coda::niter(s)) stats::end(s) else NA_real_, numeric(1))
  if (length(unique(ends)) > 1L && !anyNA(ends)) {
    samples <- lapply(samples, stats::window, end = min(ends))
  }
  coda::mcmc.list(samples)
}

#' @export
print.zorezave_chains <- function(x, ...) {
  cat(length(x$fits), " chains of Zorezave, runs ",
      paste0("\"", vapply(x$fits, `[[`, "", "run_name"), "\"", collapse = ", "), "\n", sep = "")
  cat("  seeds ", paste(vapply(x$fits, `[[`, 0L, "seed"), collapse = ", "), "; ",
      coda::niter(x$samples[[1]]), " records per chain\n", sep = "")
  invisible(x)
}

#' @rdname run_chains
#' @param object,x A \code{zorezave_chains}.
#' @param burn_in \code{NULL}, or the first iteration whose records are used
#'   (discarding more than the run did).
#' @export
summary.zorezave_chains <- function(object, burn_in = NULL, ...) {
  call <- match.call()
  out <- with_call({
    draws <- lapply(object$fits, fit_draws, burn_in = burn_in)
    posterior <- posterior_table(draws_array(draws))
    rates <- vapply(object$fits, function(f) acceptance_table(lapply(fit_parts(f), `[[`, "accept"))$rate,
                    numeric(nrow(object$fits[[1]]$accept)))
    rates <- matrix(rates, ncol = length(object$fits))
    acceptance <- data.frame(type = object$fits[[1]]$accept$Type,
                             update = update_names[object$fits[[1]]$accept$Type], rates)
    names(acceptance)[-(1:2)] <- paste0("chain", seq_along(object$fits))
    records <- min(vapply(draws, nrow, 0L))
    structure(list(chains = length(object$fits), records = records,
                   burn_in = burn_in, posterior = posterior, acceptance = acceptance,
                   note = records_note(records, " per chain"),
                   problems = diagnose(posterior, fit_theta_bounds(object$fits[[1]]),
                                       unlist(lapply(draws, `[[`, "theta")),
                                       chains = length(object$fits))),
              class = "summary.zorezave_chains")
  }, call)
  warn_diagnostics(out$problems)
  out
}

#' @export
print.summary.zorezave_chains <- function(x, digits = 4, ...) {
  cat(x$chains, " chains, ", x$records, " records each",
      if (!is.null(x$burn_in)) paste0(" from iteration ", x$burn_in, " on"), "\n\n", sep = "")
  cat("Acceptance rates by chain:\n")
  acc <- x$acceptance
  acc[-(1:2)] <- lapply(acc[-(1:2)], function(v) round(v, digits))
  print(acc, row.names = FALSE)
  cat("\nPosterior over all chains (q: quantiles; hpd: 95% highest density interval;\n",
      "rhat: rank-normalised split R-hat; ess: bulk and tail effective sample size):\n", sep = "")
  print_numbers(x$posterior, digits)
  if (!is.null(x$note)) cat(x$note, "\n", sep = "")
  print_problems(x$problems)
  invisible(x)
}

#' @rdname run_chains
#' @param type \code{"trace"} for every chain's trace and density panels,
#'   \code{"tree"} for a sampled genealogy of one chain (or with
#'   \code{tree = "consensus"} the consensus of all chains' trees),
#'   \code{"summary"} for the summary tree of all chains.
#' @param tree,chain For \code{type = "tree"}: which genealogy, as in
#'   \code{\link{plot.zorezave_fit}()}, and of which chain.
#' @export
plot.zorezave_chains <- function(x, type = c("trace", "tree", "summary"), tree = NULL, chain = 1L,
                                 burn_in = NULL, ...) {
  call <- match.call()
  type <- with_call(match_type(type), call)
  if (type == "trace") {
    plot(with_call(coda::as.mcmc.list(x, burn_in = burn_in), call), ...)
  } else if (type == "summary") {
    plot_summary_tree(with_call(summary_tree(x, burn_in = burn_in), call), ...)
  } else {
    with_call({
      chain <- check_whole(chain, "chain", 1)
      if (chain > length(x$fits)) abort("`chain` must be at most ", length(x$fits), ", not ", chain, ".")
      fits <- if (identical(tree, "consensus")) x$fits else x$fits[chain]
      plot_sampled_tree(fits, tree, burn_in, ...)
    }, call)
  }
  invisible(x)
}

#' Continue a chain
#'
#' Starts a new run from where a fit ended: from its last tree file and the
#' theta and rho of its last recorded iteration (for genotype data also from
#' the phases of that iteration, and from the grown list of likely
#' haplotypes, \file{haplolist.out}, when the fit used a list), under a new
#' run name, with
#' the data, priors (a rho grid too), weights and thinning of the fit unless \code{...} says
#' otherwise. A finished chain continues as well as one stopped with Ctrl-C.
#' The result holds the earlier parts, so that the readers, \code{summary()}
#' and \code{plot()} take the whole chain as one trace, the iterations of the
#' new part counted on from the end of the fit.
#'
#' @param fit A \code{zorezave_fit}.
#' @param chain_length Number of iterations of the new part.
#' @param ... Other arguments of \code{\link{zorezave}()}, such as
#'   \code{thinning}, \code{seed} or \code{run_name}. By default the new part
#'   has no burn-in, a fresh seed (drawn from R's generator) and the run name
#'   of the first part followed by \code{"_part"} and the part's number. The
#'   data, locations, focal point and starting values come from the fit, and
#'   for genotype data the haplotype frequencies, the list of likely
#'   haplotypes and the starting haplotypes.
#' @return A \code{zorezave_fit} of the new part that holds the fit as its
#'   element \code{previous}.
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                 focal_point = 5000, seed = 2L, chain_length = 1000L, burn_in = 0L,
#'                 thinning = 10L,
#'                 run_name = "first", output_dir = tempdir(), quiet = TRUE)
#' longer <- continue_chain(fit, 1000L)
#' longer
#' nrow(read_samples(longer))
#' @export
continue_chain <- function(fit, chain_length, ...) {
  call <- match.call()
  args <- list(...)
  plan <- with_call(continuation_plan(fit, chain_length, args), call)
  continued_fit(run_plan(plan, call), fit)
}

# The plan of the part that follows `fit`.
continuation_plan <- function(fit, chain_length, args) {
  if (!inherits(fit, "zorezave_fit")) abort("`fit` must be a zorezave_fit, not ", class(fit)[1], ".")
  if (missing(chain_length)) abort("`chain_length` is missing.")
  fixed <- intersect(names(args), c("data", "locations", "focal_point", "data_type", "initial_tree",
                                    "initial_theta", "initial_rho", "random_tree", "haplo_freqs",
                                    "haplo_list", "initial_haplos"))
  if (length(fixed)) abort("`", fixed[1], "` is taken from `fit` and cannot be given.")
  last <- read_samples_file(fit$files[["samples"]], "fit")
  if (!nrow(last)) {
    abort("`fit` recorded no iteration, so its last theta and rho are unknown; ",
          "run it with a burn-in below its chain length.")
  }
  last <- last[nrow(last), ]
  o <- fit$options
  parts <- length(fit_parts(fit))
  first_name <- fit_parts(fit)[[1]]$run_name
  # The samples file keeps six digits, which may round a theta at a bound
  # of its prior just outside it.
  theta <- min(max(last$theta, if (is.null(o$min_theta)) 0 else o$min_theta),
               if (is.null(o$max_theta)) Inf else o$max_theta)
  defaults <- list(
    data = fit$inputs$data, locations = fit$inputs$locations, focal_point = o$focal_point,
    run_name = paste0(if (nzchar(first_name)) paste0(first_name, "_"), "part", parts + 1L),
    chain_length = chain_length, burn_in = 0L, thinning = o$thinning,
    initial_theta = theta, min_theta = o$min_theta, max_theta = o$max_theta,
    initial_rho = last$rho, scale_rho = o$scale_rho, shape_rho = o$shape_rho,
    rho_grid = fit$inputs$rho_grid,
    weights = fit$inputs$weights, initial_tree = fit, detailed_output = o$detailed_output,
    output_dir = fit$output_dir, quiet = !is.null(fit$console))
  if (identical(o$data_type, "genotype")) defaults <- c(defaults, genotype_continuation(fit))
  args <- utils::modifyList(defaults, args, keep.null = TRUE)
  if (identical(args$run_name, fit$run_name)) {
    abort("`run_name` must differ from the fit's (\"", fit$run_name, "\"), whose files it would overwrite.")
  }
  plan <- do.call("plan_run", args)
  plan$data$labels <- fit$data$labels
  plan$data$individuals <- fit$data$individuals
  plan
}

continued_fit <- function(new, fit) {
  new$previous <- fit
  new$offset <- fit$offset + fit$iterations
  new
}
