# Run length by need: run_chains() without a chain length runs its chains in
# rounds, each continuing every chain with continue_chains(), until the log
# posterior, the TMRCA, theta and rho pass the thresholds of diagnose() or a
# budget ends the run.

# The names run_chains() takes for it besides zorezave()'s.
run_length_args <- c("round_length", "max_iterations", "max_time")

# The run of `args` (zorezave()'s arguments) by need; `chain_args` are
# run_chains()'s own (a NULL `cores` was not given).
run_by_need <- function(args, chain_args, round_length, max_iterations, max_time, call) {
  started <- proc.time()[["elapsed"]]
  setup <- with_call({
    check_dots(args, names(formals(zorezave)), c(names(chain_args), run_length_args))
    round_length <- check_whole(round_length, "round_length", 1)
    max_iterations <- check_whole(max_iterations, "max_iterations", 1)
    if (max_iterations < round_length) {
      abort("`max_iterations` (", max_iterations, ") must be at least `round_length` (",
            round_length, ").")
    }
    if (!is_scalar_number(max_time) || max_time <= 0) {
      abort("`max_time` must be a positive number of seconds (Inf for no limit).")
    }
    # Fixed for every round, so that the records of all rounds are evenly
    # spaced and weigh alike; the burn-in is the first round's only.
    if (is.null(args$thinning)) args$thinning <- max(1L, round_length %/% 1000L)
    if (is.null(args$burn_in)) args$burn_in <- round_length %/% 2L
    burn_in <- check_whole(args$burn_in, "burn_in", 0)
    if (burn_in >= round_length) {
      abort("`burn_in` (", burn_in, ") must be below `round_length` (", round_length,
            "), the first round's length.")
    }
    if (is.null(args$output_dir)) args$output_dir <- default_output_dir()
    chain_args$chains <- check_whole(chain_args$chains, "chains", 1)
    # Cut to the machine once, not with a warning every round.
    if (!is.null(chain_args$cores) && is.null(chain_args$cluster)) {
      chain_args$cores <- check_cores(chain_args$cores)
    }
    if (isTRUE(args$overwrite)) remove_old_parts(args, chain_args$chains)
    # Each round's parts take a seed of their own, derived from the one given.
    round_seeds <- if (!is.null(args$seed)) chain_seeds(args$seed, 64L)
    list(args = args, round_seeds = round_seeds, chain_args = chain_args, round_length = round_length,
         max_iterations = max_iterations)
  }, call)
  args <- setup$args
  chain_args <- setup$chain_args
  round_length <- setup$round_length
  max_iterations <- setup$max_iterations
  say <- !identical(as.integer(args$refresh), 0L)
  round_seeds <- setup$round_seeds

  first <- c(args, chain_args[!vapply(chain_args, is.null, logical(1))], list(chain_length = round_length))
  runs <- with_call(call_by_name("run_chains", first), call)
  rounds <- list()
  total <- round_length
  stop_reason <- NULL
  # An interrupt between the chains' rounds (one during a round ends it as
  # run_chains() does) keeps the chains of the last whole round.
  interrupted <- tryCatch({repeat {
    check <- run_length_check(runs)
    elapsed <- proc.time()[["elapsed"]] - started
    rounds[[length(rounds) + 1L]] <- data.frame(
      round = length(rounds) + 1L, iterations = total, seconds = elapsed,
      rhat = check$rhat, ess_bulk = check$ess_bulk, ess_tail = check$ess_tail,
      worst = check$worst, stringsAsFactors = FALSE)
    stop_reason <- if (length(runs$errors) || any(vapply(runs$fits, `[[`, logical(1), "interrupted"))) {
      "stopped"
    } else if (check$passed) "converged"
    else if (total >= max_iterations) "max_iterations"
    else if (elapsed >= max_time) "max_time"
    more <- min(total, max_iterations - total)
    # Cut to what the time left allows at the pace of the last round.
    before <- if (length(rounds) > 1L) rounds[[length(rounds) - 1L]] else list(seconds = 0, iterations = 0)
    pace <- (elapsed - before$seconds) / (total - before$iterations)
    if (is.null(stop_reason) && is.finite(max_time) && elapsed + pace * more > max_time) {
      more <- floor((max_time - elapsed) / pace / args$thinning) * args$thinning
      if (more < args$thinning) stop_reason <- "max_time"
    }
    if (say) message(round_line(rounds[[length(rounds)]], stop_reason))
    if (!is.null(stop_reason)) break
    extra <- list(chains = runs, chain_length = as.integer(more), cores = chain_args$cores,
                  cluster = chain_args$cluster, refresh = args$refresh,
                  seed = if (!is.null(round_seeds)) round_seeds[(length(rounds) %% 64L) + 1L])
    runs <- with_call(call_by_name("continue_chains", extra[!vapply(extra, is.null, logical(1))]), call)
    total <- total + more
  }; FALSE}, interrupt = function(e) TRUE)
  if (interrupted) {
    stop_reason <- "stopped"
    warning("The rounds were interrupted; the result holds the chains as the last round left them.",
            call. = FALSE)
  }
  runs$call <- call
  for (k in seq_along(runs$fits)) runs$fits[[k]]$call <- call
  runs$rounds <- do.call(rbind, rounds)
  runs$stop_reason <- stop_reason
  if (stop_reason %in% c("max_iterations", "max_time")) {
    warn_budget(runs$rounds, stop_reason, max_iterations, max_time)
  }
  runs
}

# Calls the function named `f` with `args` through their names, so that the
# call it keeps in every fit (and fit.rds) names them: do.call() would put
# their values there, and a round's call would hold all earlier rounds' fits.
call_by_name <- function(f, args) {
  given <- if (is.null(names(args))) rep("", length(args)) else names(args)
  # Arguments given by position keep their place, under names of their own.
  inner <- ifelse(nzchar(given), given, paste0(".position", seq_along(args)))
  env <- list2env(stats::setNames(args, inner), parent = asNamespace("Zorezave"))
  eval(as.call(c(as.name(f), stats::setNames(lapply(inner, as.name), given))), env)
}

# The worst of the four quantities: the largest R-hat and the smallest bulk
# and tail ESS, over the records of every round from the first round's
# burn-in on. A quantity the chains never moved (theta or rho that no update
# changes) has neither and agrees across the chains, so it does not count.
run_length_check <- function(runs) {
  draws <- chain_draws(runs, NULL)
  table <- posterior_table(draws_array(draws))
  values <- do.call(rbind, draws)
  fixed <- vapply(rownames(table), function(v) length(unique(values[[v]])) == 1L, logical(1))
  table <- table[!fixed, , drop = FALSE]
  if (!nrow(table)) return(list(passed = TRUE, rhat = NA_real_, ess_bulk = NA_real_, ess_tail = NA_real_,
                                worst = NA_character_))
  # Too few records to judge is not a pass.
  rhat <- ifelse(is.na(table$rhat), Inf, table$rhat)
  bulk <- ifelse(is.na(table$ess_bulk), 0, table$ess_bulk)
  tail <- ifelse(is.na(table$ess_tail), 0, table$ess_tail)
  # How far each quantity is from its thresholds, to name the one that holds the run.
  shortfall <- pmax(rhat - 1.01, 0) / 0.01 + pmax(400 - pmin(bulk, tail), 0) / 400
  list(passed = all(rhat < 1.01 & bulk >= 400 & tail >= 400),
       rhat = max(rhat), ess_bulk = min(bulk), ess_tail = min(tail),
       worst = if (any(shortfall > 0)) rownames(table)[which.max(shortfall)] else NA_character_)
}

round_line <- function(r, stop_reason) {
  paste0("Round ", r$round, ": ", format(r$iterations, scientific = FALSE), " iterations per chain, ",
         round(r$seconds), " s; largest R-hat ", sprintf("%.3f", r$rhat), ", smallest ESS bulk ",
         round(r$ess_bulk), ", tail ", round(r$ess_tail),
         if (!is.na(r$worst)) paste0(" (", r$worst, ")"),
         if (is.null(stop_reason)) ": going on." else paste0(": ", stop_text[[stop_reason]], "."))
}

stop_text <- c(converged = "converged", max_iterations = "`max_iterations` reached",
               max_time = "`max_time` reached", stopped = "stopped by a failed or interrupted chain")

warn_budget <- function(rounds, stop_reason, max_iterations, max_time) {
  last <- rounds[nrow(rounds), ]
  budget <- if (stop_reason == "max_iterations") {
    paste0("`max_iterations` (", format(max_iterations, scientific = FALSE), ")")
  } else paste0("`max_time` (", format(max_time), " s)")
  warning(structure(class = c("zorezave_budget", "warning", "condition"), list(message = paste0(
    "The chains ran out of ", budget, " after ", nrow(rounds), " round", if (nrow(rounds) > 1L) "s",
    " (", format(last$iterations, scientific = FALSE), " iterations per chain) before R-hat < 1.01 ",
    "and bulk and tail ESS >= 400 for all of the log posterior, TMRCA, theta and rho",
    if (!is.na(last$worst)) paste0("; furthest off: ", last$worst), " (largest R-hat ",
    sprintf("%.3f", last$rhat), ", smallest ESS ", round(min(last$ess_bulk, last$ess_tail)),
    "). continue_chains() goes on from the result."), call = NULL)))
}

# With `overwrite`, the parts that an earlier run by need of the same chain
# names left behind go too; else the rounds would number their parts after them.
remove_old_parts <- function(args, chains) {
  dir <- args$output_dir
  if (!dir.exists(dir)) return(invisible())
  base <- if (is.null(args$run_name)) "" else check_string(args$run_name, "run_name")
  names <- paste0(if (nzchar(base)) paste0(base, "_"), "chain", seq_len(chains))
  pattern <- paste0("^(", paste(names, collapse = "|"), ")_part[0-9]+_")
  old <- list.files(dir, pattern = pattern, full.names = TRUE)
  unlink(old)
  invisible()
}

run_length_note <- function(x) {
  r <- x$rounds
  paste0("  run by need: ", nrow(r), " round", if (nrow(r) > 1L) "s", ", ",
         format(r$iterations[nrow(r)], scientific = FALSE), " iterations per chain; ",
         stop_text[[x$stop_reason]])
}
