# The age of a set of chromosomes (the carriers of an allele, the cases):
# the height of their most recent common ancestor in each sampled tree, and
# how often they form a clade, as BEAST's MRCA statistics and TreeAnnotator
# give them.

#' The TMRCA of chosen chromosomes, their clade support and a summary
#'
#' \code{tmrca(x, tips)} gives, for each sampled genealogy, the height of
#' the most recent common ancestor of the chromosomes \code{tips} (for
#' \code{tips = NULL}, of all of them: the height of the tree, the TMRCA at
#' the focal point). \code{clade_support(x, tips)} is the posterior
#' probability that \code{tips} form a clade, the fraction of the sampled
#' trees in which their common ancestor has no other descendant.
#' \code{tmrca_summary(x, tips)} summarises the TMRCA of \code{tips} in one
#' call: its median, mean, 95\% quantile and HPD intervals, rank-normalised
#' split R-hat and bulk and tail effective sample sizes over all chains,
#' with the clade support.
#'
#' Times are in coalescent units of \eqn{2N} generations, \eqn{N} the
#' effective (diploid) population size (see \sQuote{Model} in
#' \code{\link{zorezave}()}). A time \eqn{t} is \eqn{2 N g t} years for a
#' generation time of \eqn{g} years; give \code{generation_time} and
#' \code{population_size} to \code{tmrca_summary()} for the summary in years.
#'
#' @param x A \code{zorezave_fit}, a \code{zorezave_chains} or a
#'   \code{zorezave_scan} (one result per focal point); \code{tmrca()} and
#'   \code{clade_support()} also take the name of a \file{trees.out} file or a \code{"multiPhylo"} (see
#'   \code{\link{read_samples}()}), with \code{tips} by label.
#' @param tips The chromosomes: their names (the labels of
#'   \code{\link{read_trees}()}: the row names of the data, or for genotype
#'   data the individual's name followed by \code{"_1"} or \code{"_2"}),
#'   their indices in the order of the data (for genotype data individual
#'   \eqn{j} owns chromosomes \eqn{2j - 1} and \eqn{2j}), or a logical with
#'   one value per chromosome. At least two distinct chromosomes.
#'   \code{NULL} for all of them.
#' @param burn_in \code{NULL}, or the first iteration whose tree is used.
#' @param generation_time,population_size \code{NULL}, or a generation time
#'   in years and the effective (diploid) population size \eqn{N}, both
#'   needed to state the summary in years.
#' @param ... For \code{quantile()}, arguments of \code{stats::quantile()}
#'   such as \code{probs}.
#' @return \code{tmrca()}: a \code{coda::mcmc} with the column
#'   \code{tmrca}; of chains, a \code{coda::mcmc.list} with one element per
#'   chain (whose \code{quantile()} pools the chains); of a scan, a list of
#'   these, named by focal point. \code{clade_support()}: a number; of a scan,
#'   one per focal point. \code{tmrca_summary()}: a data frame of one row
#'   (of a scan, one per focal point, with \code{focal_point} in front) with
#'   the columns \code{tips} (their number), \code{mean}, \code{median},
#'   \code{q2.5}, \code{q97.5}, \code{hpd_lower}, \code{hpd_upper},
#'   \code{rhat}, \code{ess_bulk}, \code{ess_tail}, \code{clade_support}
#'   and \code{units}.
#' @seealso \code{\link{summary_tree}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' runs <- run_chains(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                    focal_point = 5000, chain_length = 2000L, burn_in = 200L,
#'                    thinning = 20L, seed = 1L, chains = 2, cores = 1)
#' # The carriers of the minor allele at the marker nearest the focal point.
#' haps <- readLines(file.path(ex, "haplotypes.txt"))
#' carriers <- substr(haps, 28, 28) == "0"
#' quantile(tmrca(runs, carriers), c(0.025, 0.5, 0.975))
#' clade_support(runs, carriers)
#' tmrca_summary(runs, carriers, generation_time = 25, population_size = 10000)
#' @export
tmrca <- function(x, tips = NULL, burn_in = NULL) {
  call <- match.call()
  burn_in <- with_call(check_burn_in(burn_in), call)
  if (inherits(x, "zorezave_scan")) return(with_call(scan_apply(x, tmrca, tips, burn_in), call))
  if (inherits(x, "zorezave_chains")) {
    out <- coda::mcmc.list(lapply(x$fits, tmrca, tips = tips, burn_in = burn_in))
    class(out) <- c("zorezave_tmrca", class(out))
    return(out)
  }
  if (!is.null(tips)) {
    heights <- with_call(tip_stats(x, tips, burn_in), call)
    return(as_mcmc(heights["tmrca"], heights$iteration))
  }
  heights <- with_call({
    if (inherits(x, "multiPhylo")) {
      h <- tree_heights(x)
      iterations <- suppressWarnings(as.numeric(names(h)))
      if (is.null(names(h)) || anyNA(iterations)) iterations <- seq_along(h)
      data.frame(iteration = iterations, tmrca = unname(h))
    } else if (inherits(x, "zorezave_fit")) {
      fit_draws(x)[c("iteration", "tmrca")]
    } else {
      read_heights(reader_file(x, "trees.out"))
    }
  }, call)
  heights <- drop_burn_in(heights, burn_in)
  as_mcmc(heights["tmrca"], heights$iteration)
}

#' @rdname tmrca
#' @export
clade_support <- function(x, tips, burn_in = NULL) {
  call <- match.call()
  with_call({
    if (missing(tips) || is.null(tips)) abort("`tips` is missing: name the chromosomes of the clade.")
    burn_in <- check_burn_in(burn_in)
    if (inherits(x, "zorezave_scan")) {
      unlist(scan_apply(x, clade_support, tips, burn_in))
    } else if (inherits(x, c("zorezave_fit", "zorezave_chains"))) {
      mean(unlist(lapply(chain_fits(x), function(f) tip_stats(f, tips, burn_in)$clade)))
    } else {
      mean(tip_stats(x, tips, burn_in)$clade)
    }
  }, call)
}

#' @rdname tmrca
#' @export
tmrca_summary <- function(x, tips = NULL, burn_in = NULL, generation_time = NULL,
                          population_size = NULL) {
  call <- match.call()
  with_call({
    burn_in <- check_burn_in(burn_in)
    generation_time <- check_real(generation_time, "generation_time", 0, strict = TRUE)
    population_size <- check_real(population_size, "population_size", 0, strict = TRUE)
    if (is.null(generation_time) != is.null(population_size)) {
      abort("Give both `generation_time` and `population_size` for years, or neither.")
    }
    scale <- if (is.null(generation_time)) 1 else 2 * population_size * generation_time
    units <- if (is.null(generation_time)) "2N generations"
             else paste0("years (2N = ", format(2 * population_size), " generations of ",
                         format(generation_time), " years)")
    if (inherits(x, "zorezave_scan")) {
      rows <- scan_apply(x, function(chains, tips, burn_in) {
        tmrca_summary_of(chains, tips, burn_in, scale, units)
      }, tips, burn_in)
      out <- do.call(rbind, rows)
      out <- cbind(focal_point = as.numeric(names(rows)), out)
      rownames(out) <- NULL
      out
    } else {
      tmrca_summary_of(x, tips, burn_in, scale, units)
    }
  }, call)
}

tmrca_summary_of <- function(x, tips, burn_in, scale, units) {
  fits <- chain_fits(x)
  stats <- lapply(fits, function(f) {
    if (is.null(tips)) drop_burn_in(fit_draws(f)[c("iteration", "tmrca")], burn_in)
    else tip_stats(f, tips, burn_in)
  })
  draws <- lapply(stats, function(s) data.frame(iteration = s$iteration, tmrca = s$tmrca * scale))
  table <- posterior_table(draws_array(draws))
  n <- if (is.null(tips)) fits[[1]]$data$rows * (if (identical(fits[[1]]$data$type, "genotype")) 2L else 1L)
       else length(resolve_tips(tips, fit_labels(fits[[1]]), "tips"))
  data.frame(tips = n, table[c("mean", "median", "q2.5", "q97.5", "hpd_lower", "hpd_upper", "rhat",
                               "ess_bulk", "ess_tail")],
             clade_support = if (is.null(tips)) 1 else mean(unlist(lapply(stats, `[[`, "clade"))),
             units = units, row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname tmrca
#' @importFrom stats quantile
#' @export
quantile.zorezave_tmrca <- function(x, ...) {
  stats::quantile(unlist(lapply(x, as.vector)), ...)
}

chain_fits <- function(x) {
  if (inherits(x, "zorezave_chains")) return(x$fits)
  if (inherits(x, "zorezave_fit")) return(list(x))
  abort("`x` must be a zorezave_fit, a zorezave_chains or a zorezave_scan, not ", object_kind(x), ".")
}

# The chains of each finished focal point of a scan, given to `f`; the
# result is named by focal point.
scan_apply <- function(scan, f, tips, burn_in) {
  done <- scan$table[scan$table$status == "done", , drop = FALSE]
  if (!nrow(done)) abort("`x`: the scan has no finished focal point.")
  out <- lapply(seq_len(nrow(done)), function(i) {
    f(read_chains(done$folder[i]), tips = tips, burn_in = burn_in)
  })
  names(out) <- format(done$focal_point, scientific = FALSE, trim = TRUE)
  out
}

# The chromosomes' labels by leaf id: the data's names, or the ids.
fit_labels <- function(fit) {
  n <- fit$data$rows * (if (identical(fit$data$type, "genotype")) 2L else 1L)
  if (!is.null(fit$data$labels)) fit$data$labels else as.character(seq_len(n))
}

# Leaf ids (1 to n) of `tips` given by label, index or logical over the
# labels.
resolve_tips <- function(tips, labels, arg = "tips") {
  n <- length(labels)
  ids <- if (is.logical(tips)) {
    if (length(tips) != n || anyNA(tips)) {
      abort("`", arg, "`: a logical must have one value (TRUE or FALSE) per chromosome, ", n, ", not ",
            length(tips), ".")
    }
    which(tips)
  } else if (is.character(tips)) {
    at <- match(tips, labels)
    if (anyNA(at)) {
      abort("`", arg, "`: \"", tips[is.na(at)][1], "\" names no chromosome of the data",
            if (!is.null(labels)) paste0(" (such as \"", labels[1], "\")"), ".")
    }
    at
  } else if (is.numeric(tips)) {
    if (anyNA(tips) || any(tips != round(tips)) || any(tips < 1 | tips > n)) {
      abort("`", arg, "`: indices must be whole numbers from 1 to ", n, ", the chromosomes of the data.")
    }
    as.integer(tips)
  } else {
    abort("`", arg, "` must be chromosome names, indices or a logical, not ", object_kind(tips), ".")
  }
  ids <- unique(ids)
  if (length(ids) < 2L) abort("`", arg, "` must name at least two distinct chromosomes, not ", length(ids), ".")
  ids
}

# Per sampled tree of a fit (or trees file, or multiPhylo), the height of
# the MRCA of `tips` and whether they form a clade. Indices count leaf ids,
# which the tip labels of a file's trees are.
tip_stats <- function(x, tips, burn_in) {
  if (inherits(x, "zorezave_fit")) {
    labels <- fit_labels(x)
    kept <- kept_summary(x)
    if (!is.null(kept)) {
      ids <- resolve_tips(tips, labels)
      if (is.null(kept$tips) || !setequal(ids, kept$tips)) {
        abort("`x`: the scan kept no trees of this focal point (keep = \"summary\"), ",
              if (is.null(kept$tips)) "and no `tips` were given to it"
              else "only the TMRCA of the chromosomes its `tips` named",
              ": run the scan with these `tips`, or with keep = \"all\" to keep every tree.")
      }
      return(drop_burn_in(kept$tip_stats[[x$run_name]], burn_in))
    }
    trees <- read_trees(x, labels = labels, burn_in = burn_in)
  } else {
    trees <- if (inherits(x, "multiPhylo")) x else read_trees(x, burn_in = burn_in)
    if (inherits(x, "multiPhylo") && !is.null(burn_in)) {
      trees <- trees[as.numeric(names(trees)) >= burn_in]
    }
    if (!length(trees)) abort("`x` holds no tree.")
    labels <- trees[[1]]$tip.label
    ids <- suppressWarnings(as.integer(labels))
    if (!anyNA(ids) && setequal(ids, seq_along(labels))) labels <- as.character(seq_along(labels))
  }
  chosen <- labels[resolve_tips(tips, labels)]
  iterations <- suppressWarnings(as.numeric(names(trees)))
  if (is.null(names(trees)) || anyNA(iterations)) iterations <- seq_along(trees)
  stats <- vapply(trees, mrca_of, numeric(2), chosen = chosen)
  data.frame(iteration = iterations, tmrca = stats[1, ], clade = stats[2, ] == 1)
}

# The height of the MRCA of the tips labelled `chosen`, and 1 if they are
# all its descendants, else 0.
mrca_of <- function(phy, chosen) {
  if (!identical(attr(phy, "order"), "cladewise")) phy <- ape::reorder.phylo(phy, "cladewise")
  n <- length(phy$tip.label)
  edge <- phy$edge
  nodes <- max(edge)
  depth <- numeric(nodes)
  for (k in seq_len(nrow(edge))) depth[edge[k, 2]] <- depth[edge[k, 1]] + phy$edge.length[k]
  inside <- numeric(nodes)
  total <- numeric(nodes)
  inside[seq_len(n)] <- phy$tip.label %in% chosen
  total[seq_len(n)] <- 1
  # Cladewise order read backwards visits every child before its parent.
  for (k in rev(seq_len(nrow(edge)))) {
    inside[edge[k, 1]] <- inside[edge[k, 1]] + inside[edge[k, 2]]
    total[edge[k, 1]] <- total[edge[k, 1]] + total[edge[k, 2]]
  }
  holding <- which(inside == length(chosen))
  mrca <- holding[which.min(total[holding])]
  c(max(depth[seq_len(n)]) - depth[mrca], as.numeric(total[mrca] == length(chosen)))
}
