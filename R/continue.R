# Continuing chains: one chain from where its fit ended, or every chain of
# run_chains() at once, each a new part that holds the earlier ones.

#' Continue a chain
#'
#' Starts a new run from where a fit ended: from its last tree file and the
#' theta and rho of its last recorded iteration (for genotype data also from
#' the phases of that iteration, and from the grown list of likely
#' haplotypes, \file{haplolist.out}, when the fit used a list), under a new
#' run name, with
#' the data, priors (a rho grid too), weights and thinning of the fit unless \code{...} says
#' otherwise. A finished chain continues as well as one stopped with Ctrl-C,
#' by a full disk, or by a kill (see \code{\link{read_fit}()}). A chain
#' stopped during its burn-in recorded no theta and rho: it goes on from its
#' last tree (its first, when it wrote none) and the theta and rho it started
#' from.
#' The result holds the earlier parts, so that the readers, \code{summary()}
#' and \code{plot()} take the whole chain as one trace, the iterations of the
#' new part counted on from the end of the fit.
#'
#' @param fit A \code{zorezave_fit}.
#' @param chain_length Number of iterations of the new part.
#' @param ... Other arguments of \code{\link{zorezave}()}, named in full, such as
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
#'                 run_name = "first", quiet = TRUE)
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
  check_dots(args, names(formals(zorezave)), c("fit", "chain_length"))
  fixed <- intersect(names(args), c("data", "locations", "focal_point", "data_type", "initial_tree",
                                    "initial_theta", "initial_rho", "random_tree", "haplo_freqs",
                                    "haplo_list", "initial_haplos"))
  if (length(fixed)) abort("`", fixed[1], "` is taken from `fit` and cannot be given.")
  last <- read_samples_file(fit_file(fit, "samples", "fit"), "fit", isTRUE(fit$unfinished))
  last <- last[whole_records(fit, last$iteration), , drop = FALSE]
  o <- fit$options
  # A run stopped during its burn-in recorded nothing: it goes on from its
  # last tree (its first, when it stopped before writing one) and the theta
  # and rho it started from. A run that ended so was a set-up alone.
  recorded <- nrow(last) > 0L
  if (!recorded && !isTRUE(fit$interrupted)) {
    abort("`fit` recorded no iteration, so its last theta and rho are unknown; ",
          "run it with a burn-in below its chain length.")
  }
  last <- if (recorded) last[nrow(last), ] else list(theta = o$initial_theta, rho = o$initial_rho)
  tree <- if (recorded || whole_tree_file(fit$files[["lasttree"]], fit_leaves(fit$data))) {
    fit
  } else fit_file(fit, "firsttree", "fit")
  parts <- length(fit_parts(fit))
  first_name <- fit_parts(fit)[[1]]$run_name
  # The continued chain keeps the prior it ran under, derived or given. The
  # samples file keeps six digits, which may round a theta at a bound of
  # its prior just outside it.
  bounds <- fit_theta_bounds(fit)
  if (is.null(bounds)) bounds <- c(lower = o$min_theta, upper = o$max_theta)
  min_theta <- if (is.null(o$min_theta)) bounds[["lower"]] else o$min_theta
  max_theta <- if (is.null(o$max_theta)) bounds[["upper"]] else o$max_theta
  theta <- if (!is.null(last$theta)) {
    min(max(last$theta, if (is.null(min_theta)) 0 else min_theta),
        if (is.null(max_theta)) Inf else max_theta)
  }
  # So does rho's prior: a fit of an earlier version ran the sampler's mean 0.1.
  scale_rho <- if (!is.null(o$scale_rho) || !is.null(fit$inputs$rho_grid)) o$scale_rho
               else if (!is.null(fit$rho_prior)) fit$rho_prior[["scale"]]
               else 0.1
  output_dir <- if (is.null(args$output_dir)) fit$output_dir else args$output_dir
  defaults <- list(
    data = fit$inputs$data, locations = fit$inputs$locations, focal_point = o$focal_point,
    run_name = next_part_name(first_name, parts + 1L, output_dir),
    chain_length = chain_length, burn_in = 0L, thinning = o$thinning,
    initial_theta = theta, min_theta = min_theta, max_theta = max_theta,
    initial_rho = last$rho, scale_rho = scale_rho, shape_rho = o$shape_rho,
    rho_grid = fit$inputs$rho_grid,
    weights = fit$inputs$weights, initial_tree = tree, detailed_output = o$detailed_output,
    output_dir = fit$output_dir, quiet = !is.null(fit$console),
    refresh = if (isTRUE(o$refresh >= 0L)) o$refresh)
  if (identical(o$data_type, "genotype")) defaults <- c(defaults, genotype_continuation(fit))
  args <- utils::modifyList(defaults, args, keep.null = TRUE)
  # Not even `overwrite` may replace a part of the chain being continued.
  for (part in fit_parts(fit)) {
    if (identical(args$run_name, part$run_name) && is.character(args$output_dir) &&
        identical(normalizePath(args$output_dir, mustWork = FALSE), part$output_dir)) {
      abort("`run_name` must differ from those of the fit's parts (\"", part$run_name,
            "\"), whose files it would overwrite.")
    }
  }
  plan <- plan_run(args)
  plan$data$labels <- fit$data$labels
  plan$data$individuals <- fit$data$individuals
  # So that the fit the run records beside its files is the whole chain.
  plan$previous <- fit
  plan
}

# The first part number from `k` on whose run name no run in `dir` uses.
next_part_name <- function(first_name, k, dir) {
  name <- function(k) paste0(run_prefix(first_name), "part", k)
  in_use <- function(k) {
    any(file.exists(c(run_file_names(dir, name(k)), lock_path(dir, name(k)))))
  }
  while (in_use(k)) k <- k + 1L
  name(k)
}

continued_fit <- function(new, fit) {
  new$previous <- fit
  new$offset <- fit$offset + fit$iterations
  new
}

# The genotype inputs of the next part: the frequencies as before, the list
# as the fit left it, and as starting haplotypes the phases of the last
# record, the one whose theta and rho the part starts from.
genotype_continuation <- function(fit) {
  sequences <- fit_file(fit, "sequences", "fit")
  lines <- output_lines(sequences, isTRUE(fit$unfinished))
  lines <- lines[whole_records(fit, as.numeric(sub(" .*", "", lines)))]
  # Without a record the last tree brings its phases.
  haplos <- if (length(lines)) {
    strsplit(sub("^[0-9]+ ", "", sub(" $", "", utils::tail(lines, 1L))), " ", fixed = TRUE)[[1]]
  }
  grown <- if (!is.na(fit$files["haplolist"])) fit_file(fit, "haplolist", "fit") else NA
  list(haplo_freqs = fit$inputs$haplo_freqs, haplo_list = if (!is.na(grown)) grown,
       initial_haplos = haplos, data_type = "genotype")
}

#' @rdname chains_methods
#' @export
continue_chains <- function(chains, chain_length, ..., cores = length(chains$fits), cluster = NULL) {
  call <- match.call()
  args <- list(...)
  plans <- with_call({
    if (!inherits(chains, "zorezave_chains")) {
      abort("`chains` must be a zorezave_chains, not ", class(chains)[1], ".")
    }
    if (missing(chain_length)) abort("`chain_length` is missing.")
    cores <- if (is.null(cluster)) check_cores(cores, !missing(cores)) else check_whole(cores, "cores", 1)
    if (!is.null(cluster) && !inherits(cluster, "cluster")) {
      abort("`cluster` must be NULL or a cluster of the parallel package.")
    }
    n <- length(chains$fits)
    seeds <- if (!is.null(args$seed)) chain_seeds(args$seed, n)
    lapply(seq_len(n), function(k) {
      plan <- continuation_plan(chains$fits[[k]], chain_length,
                                if (is.null(seeds)) args else utils::modifyList(args, list(seed = seeds[k])))
      with_progress(plan, k, args$refresh)
    })
  }, call)
  # Each part already holds its chain's earlier parts (see continuation_plan()).
  chain_results(run_plans(plans, cores, cluster, call), call)
}
