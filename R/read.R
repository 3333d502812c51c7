#' Read a run's samples, trees and times to the common ancestor
#'
#' Each reader takes a \code{zorezave_fit} or the name of an output file of
#' an earlier run. A fit made by \code{\link{continue_chain}()} is read as one
#' chain: its parts follow each other, the iterations of a later part counted
#' on from the end of the earlier ones.
#'
#' A fit is read only from the files its run left: a file that is missing,
#' whose size or MD5 digest differs from those the fit recorded at the end
#' of its run (another run wrote over it), or whose last line is incomplete
#' is refused with an error that says which. Once its folder has been
#' moved, read the fit again from there with \code{\link{read_fit}()}.
#'
#' \code{read_samples()} reads \file{samples.out}: theta and rho by
#' iteration, and for a fit also the log posterior of each record (the files
#' do not hold it). \code{read_trees()} reads \file{trees.out} into an ape
#' \code{"multiPhylo"} whose names are the iteration numbers and whose tip
#' labels are the leaf ids (1 to n, the order of the haplotypes in the data),
#' or \code{labels}. \code{tmrca()} gives the height of each sampled tree,
#' the time to the most recent common ancestor at the focal point, in
#' coalescent units of 2N generations; for a fit it is read once when the run
#' ends and kept.
#'
#' @param x A \code{zorezave_fit}, a \code{zorezave_chains}, or the name of a \file{samples.out}
#'   (\code{read_samples()}) or \file{trees.out} file (\code{read_trees()},
#'   \code{tmrca()}); \code{tmrca()} also takes a \code{"multiPhylo"} as
#'   \code{read_trees()} returns it.
#' @param format \code{"mcmc"} for a \code{coda::mcmc} with columns
#'   \code{theta}, \code{rho} (and \code{log_posterior}), or
#'   \code{"data.frame"} for a data frame that has the column
#'   \code{iteration} in front.
#' @param labels Tip labels by leaf id: \code{NULL} for the ids, or for a fit
#'   the names of its haplotypes when the data had names.
#' @param burn_in \code{NULL}, or the first iteration whose records are read.
#' @return \code{read_samples()}: a \code{coda::mcmc} or a data frame, one
#'   row per recorded iteration. When the recorded iterations are not evenly
#'   spaced (parts of a continued chain whose lengths are not multiples of the
#'   thinning) the \code{mcmc} is indexed 1, 2, ... and the data frame keeps
#'   the iterations. \code{read_trees()}: a \code{"multiPhylo"}.
#'   \code{tmrca()}: a \code{coda::mcmc} with the column \code{tmrca}.
#'   Of a \code{zorezave_chains}, \code{read_samples()} and \code{tmrca()} give a
#'   \code{coda::mcmc.list} with one element per chain (the data frame of
#'   \code{read_samples()} has a column \code{chain} in front), and
#'   \code{read_trees()} pools the chains' trees, named \code{"chain1:500"} and
#'   so on.
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                 focal_point = 5000, seed = 3L, chain_length = 500L, burn_in = 100L,
#'                 thinning = 50L,
#'                 run_name = "read", quiet = TRUE)
#' read_samples(fit)
#' read_samples(fit$files[["samples"]], format = "data.frame")
#' trees <- read_trees(fit)
#' trees
#' summary(tmrca(fit))
#' @export
read_samples <- function(x, format = c("mcmc", "data.frame"), burn_in = NULL) {
  call <- match.call()
  format <- with_call(tryCatch(match.arg(format), error = function(e) {
    abort("`format` must be \"mcmc\" or \"data.frame\".")
  }), call)
  if (inherits(x, "zorezave_chains")) {
    chains <- with_call(lapply(x$fits, fit_draws, burn_in = burn_in, tmrca = FALSE), call)
    if (format == "mcmc") {
      return(coda::mcmc.list(lapply(chains, function(d) as_mcmc(d[-1], d$iteration))))
    }
    return(chain_table(chains))
  }
  samples <- with_call(if (inherits(x, "zorezave_fit")) {
    fit_draws(x, burn_in, tmrca = FALSE)
  } else {
    drop_burn_in(read_output_file(x, "samples.out", read_samples_file), check_burn_in(burn_in))
  }, call)
  rownames(samples) <- NULL
  if (format == "data.frame") return(samples)
  as_mcmc(samples[-1], samples$iteration)
}

#' @rdname read_samples
#' @export
read_trees <- function(x, labels = NULL, burn_in = NULL) {
  call <- match.call()
  burn_in <- with_call(check_burn_in(burn_in), call)
  if (inherits(x, "zorezave_chains")) {
    if (is.null(labels)) labels <- x$fits[[1]]$data$labels
    trees <- lapply(x$fits, read_trees, labels = labels, burn_in = burn_in)
    names <- unlist(lapply(seq_along(trees), function(k) paste0("chain", k, ":", names(trees[[k]]))))
    trees <- do.call(c, trees)
    names(trees) <- names
    return(trees)
  }
  if (inherits(x, "zorezave_fit")) {
    parts <- fit_parts(x)
    if (is.null(labels)) labels <- parts[[1]]$data$labels
    lines <- unlist(lapply(parts, function(part) {
      trees <- read_tree_lines(fit_file(part, "trees", "x", x$run_name), "x", isTRUE(part$unfinished))
      trees <- trees[whole_records(part, as.numeric(names(trees)))]
      names(trees) <- sprintf("%.0f", as.numeric(names(trees)) + part$offset)
      trees
    }))
  } else {
    lines <- with_call(read_output_file(x, "trees.out", read_tree_lines), call)
  }
  if (!is.null(burn_in)) {
    with_call(check_burn_in_leaves(as.numeric(names(lines)), burn_in), call)
    lines <- lines[as.numeric(names(lines)) >= burn_in]
  }
  if (!length(lines)) return(structure(list(), class = "multiPhylo"))
  trees <- parse_trees(unname(lines))
  names(trees) <- names(lines)
  if (!is.null(labels)) {
    ids <- as.integer(trees[[1]]$tip.label)
    if (length(labels) != length(ids)) {
      abort("`labels` has ", length(labels), " names; the trees have ", length(ids), " tips.")
    }
    trees <- lapply(trees, function(phy) {
      phy$tip.label <- labels[as.integer(phy$tip.label)]
      phy
    })
    class(trees) <- "multiPhylo"
  }
  trees
}

# What a reader takes in place of a fit or chains: the name of an output file.
reader_file <- function(x, what) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    abort("`x` must be a zorezave_fit, a zorezave_chains or the name of a ", what, " file, not ",
          object_kind(x), if (inherits(x, "zorezave_error")) {
            ": this is the error of a failed run; what it recorded, if anything, is its element `fit`"
          }, ".")
  }
  check_file(x, "x")
}

# An output file read by `read`, which refuses a file of another kind by
# its whole lines, and only then checked for a last line cut short, so that
# a wrong file is named as such.
read_output_file <- function(x, what, read) {
  path <- reader_file(x, what)
  out <- read(path, "x", partial = TRUE)
  check_last_line(path, "x")
  out
}

# Per-chain tables as one, with the chain in front.
chain_table <- function(tables) {
  out <- do.call(rbind, lapply(seq_along(tables), function(k) {
    cbind(chain = rep(k, nrow(tables[[k]])), tables[[k]])
  }))
  rownames(out) <- NULL
  out
}

# Each tree's height, named as the trees are: the longest path from the
# root to a leaf (the paths differ only by the rounding of the file).
tree_heights <- function(trees) {
  vapply(trees, function(phy) {
    # In cladewise order the edges run from the root down, so a parent's
    # depth is known before its children's.
    if (!identical(attr(phy, "order"), "cladewise")) phy <- ape::reorder.phylo(phy, "cladewise")
    depth <- numeric(max(phy$edge))
    for (k in seq_len(nrow(phy$edge))) {
      depth[phy$edge[k, 2]] <- depth[phy$edge[k, 1]] + phy$edge.length[k]
    }
    max(depth[seq_along(phy$tip.label)])
  }, numeric(1))
}

read_samples_file <- function(path, arg, partial = FALSE) {
  lines <- output_lines(path, partial)
  if (!identical(lines[1], "i theta rho")) abort("`", arg, "`: \"", path, "\" is not a samples file of a run.")
  samples <- utils::read.table(text = lines, header = TRUE, colClasses = c("integer", "numeric", "numeric"))
  data.frame(iteration = samples$i, theta = samples$theta, rho = samples$rho)
}

# The sampler's trees as ape::read.tree() gives them, built by the core
# (ape's parser splits the text into single characters, which took 4 s and
# 650 MB for 10^4 trees of 100 tips); ape reads any text the core does not
# take as the sampler's own.
parse_trees <- function(texts) {
  trees <- core_task("edge_tables", texts)
  if (is.null(trees)) return(ape::read.tree(text = texts, keep.multi = TRUE))
  class(trees) <- "multiPhylo"
  trees
}

# The trees of a trees file, named by iteration.
read_tree_lines <- function(path, arg, partial = FALSE) {
  lines <- output_lines(path, partial)
  lines <- lines[nzchar(lines)]
  # As "^[0-9]+ \\(.*\\);$", without running .* over every tree.
  if (!all(grepl("^[0-9]+ \\(", lines) & endsWith(lines, ");"))) {
    abort("`", arg, "`: \"", path, "\" is not a trees file of a run.")
  }
  space <- regexpr(" ", lines, fixed = TRUE)
  trees <- substring(lines, space + 1L)
  names(trees) <- substring(lines, 1L, space - 1L)
  trees
}

# coda keeps a start and a thinning interval, so only evenly spaced
# iterations can keep their numbers.
as_mcmc <- function(values, iterations) {
  values <- as.matrix(values)
  steps <- diff(iterations)
  if (length(iterations) >= 2L && all(steps == steps[1]) && steps[1] > 0) {
    coda::mcmc(values, start = iterations[1], thin = steps[1])
  } else if (length(iterations) == 1L) {
    coda::mcmc(values, start = iterations[1])
  } else {
    coda::mcmc(values)
  }
}

# The parts of a chain, first to last.
fit_parts <- function(fit) {
  parts <- list()
  while (!is.null(fit)) {
    parts <- c(list(fit), parts)
    fit <- fit$previous
  }
  parts
}
