#' Run independent chains in parallel
#'
#' Runs \code{chains} chains of \code{\link{zorezave}()} on the same data,
#' each in its own R process through the \pkg{parallel} package: forked
#' workers on this machine, or the workers of a cluster that you pass in
#' (such as \code{parallel::makePSOCKcluster()} over several hosts). Each
#' chain has its own seed and run name, so no two chains share an output
#' file. All chains share the weights: without \code{weights}, the default
#' table of the data type and size (see \code{\link{zorezave}()}).
#'
#' Chain k is named \code{run_name} followed by \code{"_chain"} and k
#' (\code{"chain"} and k without a run name). With a \code{seed}, the
#' chains' seeds are derived from it by a hash of the seed and k, so that
#' two different seeds give unrelated sets of chains (each fit records its
#' seed, and \code{zorezave()} with that seed repeats the chain); without,
#' distinct seeds are drawn from R's generator. With a cluster, every worker
#' must have Zorezave installed (which is checked before any chain starts)
#' and reach the input files and \code{output_dir} under the same absolute
#' paths (a shared folder); inputs given as R objects are sent to the
#' workers. Without \code{output_dir}, all chains write into one fresh
#' folder under \code{tempdir()}; files of the chains' run names already in
#' \code{output_dir} stop the call before any chain starts, unless
#' \code{overwrite = TRUE}.
#'
#' While the chains run, the parent process prints each chain's progress
#' lines, such as \code{"Chain 2: 400 / 1000 (40\%), 12 s elapsed, about
#' 18 s left"}, ten a chain unless \code{refresh} (an argument of
#' \code{zorezave()}) says otherwise; \code{refresh = 0} prints none. Each
#' chain's sampler writes its latest line to \file{<run name>_progress.out}
#' in \code{output_dir}, which the parent reads and removes at the end.
#' Forked chains (also one at a time, with \code{cores = 1}) are polled
#' between waits for their results; with a cluster the chains are sent from
#' a forked child of the parent, which leaves the parent free to poll. On
#' Windows, where R cannot fork, no progress is shown.
#'
#' One Ctrl-C (or Esc) stops every chain: forked workers end their chains as
#' a lone run does, chains not yet started are not started, and the result
#' holds what each chain recorded, with a warning. \code{\link{read_fit}()}
#' rebuilds the fit of any chain from its files, and
#' \code{\link{continue_chain}()} goes on from it. Forked chains whose R
#' session is killed end as on an interrupt, within a hundred iterations,
#' and leave files that \code{\link{read_chains}()} reads.
#'
#' @param ... Arguments of \code{\link{zorezave}()}, named in full (a partial
#'   or unknown name is an error) except its leading ones, which may be given
#'   by position; \code{data} may be what \code{\link{read_vcf_region}()}
#'   returns, locations and data type included. \code{quiet} defaults to
#'   \code{TRUE} here, since the console text of parallel chains would mix.
#' @param chains Number of chains.
#' @param cores Number of forked workers on this machine (ignored with a
#'   cluster), more are cut to \code{parallel::detectCores()} with a warning; by default one per
#'   chain, as many as the machine has. On Windows, where R cannot fork, a
#'   socket cluster of that size is made and stopped again.
#' @param cluster \code{NULL}, or a cluster object of \pkg{parallel}.
#' @param dispersed \code{TRUE} starts chains 2, 3, ... away from chain 1,
#'   so that R-hat can tell a chain that has not found the posterior's
#'   mode: from a random tree, theta drawn log-uniformly between
#'   \code{min_theta} and \code{max_theta} (or their defaults) and rho from
#'   its gamma prior, drawn from the chain's seed. Genotype chains that
#'   start from the copying phases (\code{start_phase}) take those of
#'   their own seeds and keep the tree built on them, since on a random tree
#'   the phase moves first undo the start. A start you give
#'   (\code{initial_tree}, \code{initial_theta}, \code{initial_rho}) is
#'   kept, and so is rho's start on a \code{rho_grid}; given
#'   \code{initial_haplos} are kept by every chain, on the tree built on
#'   them, and only theta and rho are dispersed. A dispersed start at which
#'   the data have probability 0 (a random tree with rho near 0 may leave
#'   them none) is replaced, with a message naming the chain: by the tree
#'   built on the sequences with the same theta and rho, or failing that by
#'   chain 1's start. \code{FALSE} starts every chain as chain 1.
#' @return An object of class \code{"zorezave_chains"}: a list holding
#'   \code{fits} (one \code{zorezave_fit} per chain that returned one),
#'   \code{chains} (their chain numbers), \code{errors} (the error of each
#'   chain that failed, named \code{"chain"} and its number) and
#'   \code{samples} (a \code{coda::mcmc.list} of theta, rho, the log
#'   posterior and the time to the most recent common ancestor, one element
#'   per fit that recorded an iteration, over the iterations all of them
#'   recorded). A chain that fails does not stop the others: a warning names
#'   it, and only when no chain returns a fit is it an error (of the first
#'   chain). Its \code{summary()} gives the acceptance rates of each chain and the table of
#'   \code{\link{summary.zorezave_fit}()} over all chains (R-hat and ESS from
#'   all of them), with its warnings.
#' @seealso \code{\link{continue_chain}}, \code{\link{continue_chains}} and the
#'   chains' other methods, \code{\link{summary_tree}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' runs <- run_chains(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                    focal_point = 5000, chain_length = 1000L, burn_in = 100L,
#'                    thinning = 10L,
#'                    seed = 1L, chains = 2, cores = 1)
#' summary(runs)
#' @export
run_chains <- function(..., chains = 4L, cores = chains, cluster = NULL, dispersed = TRUE) {
  call <- match.call()
  args <- list(...)
  plans <- with_call({
    check_dots(args, names(formals(zorezave)), c("chains", "cores", "cluster"))
    args <- region_as_data(args)
    chains <- check_whole(chains, "chains", 1)
    # A cluster brings its own workers.
    cores <- if (is.null(cluster)) check_cores(cores, !missing(cores)) else check_whole(cores, "cores", 1)
    dispersed <- check_flag(dispersed, "dispersed")
    if (!is.null(cluster) && !inherits(cluster, "cluster")) {
      abort("`cluster` must be NULL or a cluster of the parallel package.")
    }
    seeds <- chain_seeds(args$seed, chains)
    base <- if (is.null(args$run_name)) "" else check_string(args$run_name, "run_name")
    names <- paste0(if (nzchar(base)) paste0(base, "_"), "chain", seq_len(chains))
    if (is.null(args$quiet)) args$quiet <- TRUE
    # All chains share one folder, a fresh one unless given.
    if (is.null(args$output_dir)) args$output_dir <- default_output_dir()
    plans <- lapply(seq_len(chains), function(k) {
      make <- function() {
        plan_run(utils::modifyList(args, list(seed = seeds[k], run_name = names[k])))
      }
      # The chains share their inputs, so what one plan says about them the
      # first has said.
      plan <- if (k == 1L) make() else suppressMessages(make())
      # The chains' seeds come from the one given, or were drawn here.
      plan$seed_drawn <- is.null(args$seed)
      if (dispersed && k > 1L) plan <- disperse_start(plan, k)
      # Frequencies estimated for the first chain serve them all, with one message.
      if (is.null(args$haplo_freqs) && !is.null(plan$genotype_inputs$haplo_freqs$input)) {
        args$haplo_freqs <<- plan$genotype_inputs$haplo_freqs$input
      }
      with_progress(plan, k, args$refresh)
    })
    # The copying start draws from each chain's seed; undispersed chains
    # all take chain 1's.
    if (!dispersed) {
      for (k in seq_along(plans)[-1L]) plans[[k]]$start_haplos <- plans[[1L]]$start_haplos
    }
    # Refused here rather than chain by chain, before any chain starts.
    for (plan in plans) {
      if (dir.exists(plan$output_dir)) {
        check_writable(plan$output_dir)
        check_run_free(normalizePath(plan$output_dir), plan$run_name, plan$overwrite)
      }
    }
    plans
  }, call)

  chain_results(tell_start_notes(run_plans(plans, cores, cluster, call)), call)
}

# Runs the plans of chains, each on its own worker, and returns what came
# back of each (a fit or an error) and whether an interrupt stopped them.
run_plans <- function(plans, cores, cluster, call) {
  chains <- length(plans)
  if (is.null(cluster) && cores > 1L && .Platform$OS.type == "windows") {
    cluster <- parallel::makePSOCKcluster(min(cores, chains))
    on.exit(parallel::stopCluster(cluster), add = TRUE)
  }
  if (!is.null(cluster)) with_call(check_cluster(cluster), call)
  files <- vapply(plans, `[[`, "", "progress_file")
  poll <- NULL
  if (any(nzchar(files)) && .Platform$OS.type != "windows") {
    on.exit(unlink(c(files, paste0(files, ".tmp"))[nzchar(files)]), add = TRUE)
    poll <- progress_poller(files[nzchar(files)])
  }
  if (!is.null(cluster)) {
    dispatch <- function() parallel::parLapply(cluster, plans, run_chain_worker, call = call)
    list(results = if (is.null(poll)) dispatch() else with_call(run_polled(dispatch, poll), call),
         interrupted = FALSE)
  } else if (cores > 1L || !is.null(poll)) {
    # One chain at a time is forked too when its progress is to be shown.
    run_forked(plans, min(cores, chains), call, poll)
  } else {
    run_in_turn(plans, call)
  }
}

# What came back of each chain: the fits, and the errors of the chains that
# gave none, each under its chain's number. Only when no chain finished is it
# an error; otherwise a warning names the chains that failed or were stopped.
chain_results <- function(run, call) {
  results <- run$results
  interrupted <- run$interrupted
  ok <- vapply(results, inherits, logical(1), "zorezave_fit")
  errors <- list()
  for (k in which(!ok)) {
    r <- results[[k]]
    message <- if (is.null(r)) "it was not started, the run being interrupted."
               else if (inherits(r, "condition")) conditionMessage(r)
               else if (inherits(r, "try-error")) sub("\n$", "", as.character(r))
               else "its worker ended without a result."
    e <- if (inherits(r, "zorezave_error")) r else zorezave_error(message)
    e$message <- paste0("Chain ", k, ": ", message)
    e$call <- call
    errors[[paste0("chain", k)]] <- e
  }
  if (!any(ok)) {
    if (length(errors) > 1L) errors[[1]]$errors <- errors
    stop(errors[[1]])
  }
  fits <- unname(results[ok])
  stopped <- which(ok)[vapply(fits, `[[`, logical(1), "interrupted")]
  if (interrupted || length(stopped)) {
    at <- vapply(results[stopped], `[[`, 0L, "iterations")
    warning("The chains were interrupted",
            if (length(stopped)) paste0(": ", paste0("chain ", stopped, " at iteration ", at, collapse = ", ")),
            if (length(errors)) paste0("; ", paste(vapply(errors, conditionMessage, ""), collapse = "; ")),
            ". The result holds what was recorded until then.", call. = FALSE)
  } else if (length(errors)) {
    warning(paste(vapply(errors, conditionMessage, ""), collapse = "\n"),
            "\nThe result holds the other chains; the errors are in its element `errors`.",
            call. = FALSE)
  }
  # A chain stopped before its first record has no place beside the others.
  recorded <- vapply(fits, function(f) nrow(f$postProbSamples) > 0L, logical(1))
  structure(list(fits = fits, samples = chain_samples(if (any(recorded)) fits[recorded] else fits),
                 call = call, chains = which(ok), errors = errors),
            class = "zorezave_chains")
}

# Chains one after another in this process. An interrupt stops the chain
# that runs (which returns what it recorded) and the chains after it.
run_in_turn <- function(plans, call) {
  results <- vector("list", length(plans))
  # An interrupt between two chains ends the loop too; what came back stays.
  interrupted <- tryCatch({
    stopped <- FALSE
    for (k in seq_along(plans)) {
      results[[k]] <- run_chain_worker(plans[[k]], call)
      r <- results[[k]]
      stopped <- inherits(r, "zorezave_not_started") || (inherits(r, "zorezave_fit") && r$interrupted)
      if (stopped) break
    }
    stopped
  }, interrupt = function(e) TRUE)
  list(results = results, interrupted = interrupted)
}

# Chains in forked workers, at most `cores` at a time. Ctrl-C in a terminal
# reaches every worker, which then ends its chain as a lone run would; an
# interrupt of this process alone (a GUI's stop button) is passed on to the
# workers still running. No chain starts after an interrupt, and the
# workers' results are collected either way.
run_forked <- function(plans, cores, call, poll = NULL) {
  state <- new.env()
  state$results <- vector("list", length(plans))
  state$jobs <- list()
  state$next_chain <- 1L
  state$interrupted <- FALSE
  parent <- Sys.getpid()
  # An interrupt inside mccollect() would lose a result it has read, so it
  # waits until the result is stored.
  collect_once <- function(timeout) suspendInterrupts({
    got <- suppressWarnings(parallel::mccollect(unname(state$jobs), wait = FALSE, timeout = timeout))
    for (name in names(got)) {
      # A worker that ended without sending its result leaves NULL.
      state$results[[as.integer(name)]] <- if (is.null(got[[name]])) {
        zorezave_error("its worker ended without a result; read_fit() rebuilds its fit from its files.")
      } else got[[name]]
      state$jobs[[name]] <- NULL
    }
  })
  collect <- function() {
    repeat {
      while (!state$interrupted && length(state$jobs) < cores && state$next_chain <= length(plans)) {
        # Not with interrupts suspended, which the worker would inherit.
        k <- state$next_chain
        job <- parallel::mcparallel(forked_chain(plans[[k]], call, parent), name = k, mc.set.seed = FALSE)
        state$jobs[[as.character(k)]] <- job
        state$next_chain <- k + 1L
      }
      if (!length(state$jobs)) return(invisible())
      collect_once(0.1)
      if (!is.null(poll)) poll()
    }
  }
  stop_workers <- function() {
    # Workers the interrupt reached end within moments; the others are sent it.
    deadline <- Sys.time() + 1
    while (length(state$jobs) && Sys.time() < deadline) collect_once(0.1)
    for (job in state$jobs) tools::pskill(job$pid, tools::SIGINT)
  }
  repeat {
    done <- tryCatch({
      collect()
      TRUE
    }, interrupt = function(e) FALSE)
    if (done) break
    if (!state$interrupted) {
      state$interrupted <- TRUE
      tryCatch(stop_workers(), interrupt = function(e) NULL)
    }
  }
  if (!is.null(poll)) poll()
  list(results = state$results, interrupted = state$interrupted)
}

# A chain in a forked worker of the R session `parent`. A worker would
# outlive a killed session, which can no longer collect its chain: the chain
# then ends as on an interrupt, within a hundred iterations, leaving files
# that read_fit() reads, and the worker, which would wait for the session to
# take its result, ends at once.
forked_chain <- function(plan, call, parent) {
  watch_parent(parent)
  result <- run_chain_worker(plan, call)
  if (!watch_parent(parent)) tools::pskill(Sys.getpid(), tools::SIGKILL)
  result
}

# Whether `pid` is still the parent of this process; from now on its death
# is an interrupt of the runs here.
watch_parent <- function(pid) core_task("watch_parent", character(0), pid)

# A cluster whose workers cannot load the package would fail on each chain
# with an obscure message; say so before any chain starts.
check_cluster <- function(cluster) {
  found <- tryCatch(unlist(parallel::clusterCall(cluster, function() {
    requireNamespace("Zorezave", quietly = TRUE)
  })), error = function(e) abort("`cluster`: its workers do not answer (", conditionMessage(e), ")."))
  if (!all(found)) {
    abort("`cluster`: Zorezave is not installed on worker", if (sum(!found) > 1L) "s", " ",
          paste(which(!found), collapse = ", "), " of the cluster; install it there (or add ",
          "its library to the workers' .libPaths()) and try again.")
  }
  invisible(cluster)
}

# Runs on a worker; errors come back as values so that their class survives
# the trip, and so does an interrupt that came before the chain started. The
# chain's own warning of an interrupt gives way to the one of all chains.
run_chain_worker <- function(plan, call) {
  tryCatch(withCallingHandlers(run_dispersed(plan, call), zorezave_interrupted = function(w) {
    invokeRestart("muffleWarning")
  }), error = function(e) e, interrupt = function(e) {
    e <- zorezave_error("it was interrupted before its chain started.")
    class(e) <- c("zorezave_not_started", class(e))
    e
  })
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
  if (length(x$errors)) cat("  failed: ", paste(names(x$errors), collapse = ", "), "\n", sep = "")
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
    chains <- if (is.null(object$chains)) seq_along(object$fits) else object$chains
    names(acceptance)[-(1:2)] <- paste0("chain", chains)
    records <- min(vapply(draws, nrow, 0L))
    structure(list(chains = length(object$fits), records = records,
                   burn_in = burn_in, posterior = posterior, acceptance = acceptance,
                   note = records_note(records, " per chain"),
                   problems = diagnose(posterior, fit_theta_bounds(object$fits[[1]]),
                                       lapply(draws, `[[`, "theta"),
                                       chains = length(object$fits))),
              class = "summary.zorezave_chains")
  }, call)
  warn_diagnostics(out$problems)
  out
}

#' @export
print.summary.zorezave_chains <- function(x, digits = 4, ...) {
  cat(x$chains, " chains, ", x$records, " records each",
      if (!is.null(x$burn_in)) paste0(" from iteration ", format(x$burn_in, scientific = FALSE), " on"), "\n\n", sep = "")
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
