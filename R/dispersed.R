# Dispersed starts of parallel chains, so that R-hat can tell a chain that
# has not found the posterior's mode: chains 2, 3, ... start from a random
# tree (genotype chains from the copying start: from their own such start
# and its tree), theta drawn log-uniformly between its bounds and rho from
# its gamma prior. A start the user gave (initial_tree, initial_theta, initial_rho)
# stays, and so does rho on a grid. The draws come from the chain's own
# seed, so a seeded call repeats, and R's generator is left as it was.
disperse_start <- function(plan) {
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
  if (is.null(plan$initial_tree) && !isTRUE(plan$start_haplos$copying)) plan$options$random_tree <- TRUE
  if (is.null(o$initial_theta) && lower > 0 && upper > lower) {
    # Kept strictly inside the bounds, which the sampler checks.
    theta <- exp(log(lower) + draws[1] * (log(upper) - log(lower)))
    plan$options$initial_theta <- min(max(theta, lower), upper)
  }
  if (is.null(o$initial_rho) && is.null(plan$rho_grid) && draws[2] > 0) {
    plan$options$initial_rho <- draws[2]
  }
  plan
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
