# Dispersed starts of parallel chains, so that R-hat can tell a chain that
# has not found the posterior's mode: chains 2, 3, ... start from a random
# tree (genotype chains from the copying start: from their own such start
# and its tree), theta drawn log-uniformly between its bounds and rho from
# its gamma prior. A start the user gave (initial_tree, initial_theta,
# initial_rho, initial_haplos) stays, and so does rho on a grid. The draws
# come from the chain's own seed, so a seeded call repeats, and R's
# generator is left as it was.
disperse_start <- function(plan, chain = NA_integer_) {
  undispersed <- plan$options
  o <- plan$options
  bounds <- if (!is.null(plan$theta_prior)) plan$theta_prior[c("lower", "upper")]
            else theta_bounds(o, plan$locations$values)
  lower <- bounds[[1]]
  upper <- bounds[[2]]
  shape <- if (!is.null(plan$rho_prior)) plan$rho_prior[["shape"]] else if (is.null(o$shape_rho)) 1 else o$shape_rho
  scale <- if (!is.null(plan$rho_prior)) plan$rho_prior[["scale"]] else if (is.null(o$scale_rho)) 0.1 else o$scale_rho
  draws <- with_local_seed(plan$seed, c(stats::runif(1), stats::rgamma(1, shape, scale = scale)))
  # Genotype chains that start from the copying phases keep the tree built
  # on them: on a random tree the phase moves first undo those phases to fit
  # it, and such chains end far apart.
  # Given phases are kept likewise: on a random tree they would be lost.
  if (is.null(plan$initial_tree) && !isTRUE(plan$start_haplos$copying) &&
      is.null(plan$genotype_inputs$initial_haplos)) {
    plan$options$random_tree <- TRUE
  }
  if (is.null(o$initial_theta) && lower > 0 && upper > lower) {
    # Kept strictly inside the bounds, which the sampler checks.
    theta <- exp(log(lower) + draws[1] * (log(upper) - log(lower)))
    plan$options$initial_theta <- min(max(theta, lower), upper)
  }
  if (is.null(o$initial_rho) && is.null(plan$rho_grid) && draws[2] > 0) {
    plan$options$initial_rho <- draws[2]
  }
  if (!identical(plan$options, undispersed)) plan$dispersal <- list(chain = chain, undispersed = undispersed)
  plan
}

# Runs a chain's plan. A dispersed start the posterior does not allow (on a
# random tree with rho near 0 the data may have probability 0) would lose the
# chain at set-up, so it is tried again from the tree built on the sequences
# with the same theta and rho, then as chain 1 starts; the fit's
# `start_note` says which start it took.
run_dispersed <- function(plan, call) {
  dispersal <- plan$dispersal
  if (is.null(dispersal)) return(run_plan(plan, call))
  starts <- list(dispersed = plan$options)
  if (isTRUE(plan$options$random_tree) && !isTRUE(dispersal$undispersed$random_tree)) {
    starts$tree <- plan$options
    starts$tree$random_tree <- FALSE
  }
  starts$first <- dispersal$undispersed
  starts <- starts[!duplicated(starts)]
  for (k in seq_along(starts)) {
    plan$options <- starts[[k]]
    fit <- tryCatch(run_plan(plan, call), error = function(e) e)
    if (!impossible_start(fit) || k == length(starts)) break
    if (k == 1L) why <- sub("\n.*", "", conditionMessage(fit))
  }
  if (inherits(fit, "error")) stop(fit)
  if (k > 1L) {
    fit$start_note <- paste0(
      "Chain ", dispersal$chain, ": its dispersed start (", start_text(starts[[1]]), ") is impossible: ",
      why, " It starts ", if (names(starts)[k] == "tree") {
        "from the tree built on the sequences instead, with that theta and rho."
      } else "as chain 1 does instead.")
  }
  fit
}

# An error at set-up that the starting state, not the inputs, is to blame for.
impossible_start <- function(e) {
  inherits(e, "zorezave_error") && is.null(e$fit) &&
    grepl("of the starting genealogy have probability 0", conditionMessage(e), fixed = TRUE)
}

start_text <- function(o) {
  paste(c(if (isTRUE(o$random_tree)) "a random tree",
          if (!is.null(o$initial_theta)) paste("theta", signif(o$initial_theta, 4)),
          if (!is.null(o$initial_rho)) paste("rho", signif(o$initial_rho, 4))), collapse = ", ")
}

# The notes of chains whose dispersed start could not be used.
tell_start_notes <- function(run) {
  for (r in run$results) {
    if (inherits(r, "zorezave_fit") && !is.null(r$start_note)) {
      message(structure(class = c("zorezave_start_message", "message", "condition"),
                        list(message = paste0(r$start_note, "\n"), call = NULL)))
    }
  }
  run
}

# The generator's kind is fixed too: a session (or a future with
# future.seed) may have chosen another, which would move every start.
with_local_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  on.exit({
    RNGkind(kind[1], kind[2], kind[3])
    if (had) assign(".Random.seed", old, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
  })
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  expr
}
