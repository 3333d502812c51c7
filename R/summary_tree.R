#' The summary tree of a run: the maximum clade credibility tree
#'
#' \code{summary_tree()} chooses, among the sampled trees of a fit or of all
#' chains of a \code{zorezave_chains} (from \code{burn_in} on), the tree
#' whose clades have the largest product of posterior supports (the support
#' of a clade being the fraction of the trees that hold it; of equally
#' credible trees, the first), as TreeAnnotator does. Each of its internal
#' nodes gets its clade's support and the mean, median and 95\% HPD
#' interval of the clade's height over the trees that hold it. The trees are
#' read in three passes over the files, so memory stays at one tree and
#' the distinct clades however long the run.
#'
#' \code{plot(fit, type = "summary")} draws it with the supports at the
#' nodes and the HPD intervals of the node heights as bars.
#' \code{write_summary_tree()} writes it as NEXUS, each internal node
#' annotated in the form FigTree and ggtree read
#' (\code{[&posterior=0.98,height_mean=...,height_median=...,height_95\%_HPD={0.1,0.3}]}),
#' or as Newick with the supports as node labels; it takes the summary
#' tree, or a fit or chains whose summary tree it makes. Labels are written
#' bare, so that \code{ape::read.nexus()} and \code{ape::read.tree()} read
#' back the sample names (\code{HG00046_2} stays \code{HG00046_2}); only a
#' label holding a blank, a bracket, a quote, a colon, a semicolon or a
#' comma is quoted.
#' \code{read_summary_tree()} reads such a file back with its annotations
#' (ape's readers drop them) into the form \code{summary_tree()} returns.
#'
#' @param x A \code{zorezave_fit} or a \code{zorezave_chains}.
#' @param burn_in \code{NULL}, or the first iteration whose tree is used.
#' @param heights The node heights of the summary tree: the clades'
#'   posterior \code{"median"} or \code{"mean"} heights, or those of the
#'   chosen tree itself (\code{"tree"}). A clade's median or mean may exceed
#'   its parent's when either is poorly supported; such a branch is drawn
#'   with length 0.
#' @return \code{summary_tree()}: an ape \code{"phylo"} (time in coalescent
#'   units of 2N generations) with tip labels as in
#'   \code{\link{read_trees}()}, the supports as \code{node.label}, and
#'   \code{node_data}, a data frame with one row per internal node
#'   (\code{node}, the node's number in \code{edge}; \code{support};
#'   \code{height_mean}, \code{height_median}, \code{height_hpd_lower},
#'   \code{height_hpd_upper}), \code{trees} (the number of trees used),
#'   \code{log_credibility} (the sum of the logs of the supports) and
#'   \code{chosen} (the chain, 1 for a fit, and the iteration of the tree
#'   chosen).
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                 focal_point = 5000, seed = 5L, chain_length = 2000L,
#'                 burn_in = 200L, thinning = 10L,
#'                 run_name = "mcc", quiet = TRUE)
#' mcc <- summary_tree(fit)
#' head(mcc$node_data)
#' plot(fit, type = "summary")
#' write_summary_tree(mcc, file.path(tempdir(), "mcc.tree"))
#' @export
summary_tree <- function(x, burn_in = NULL, heights = c("median", "mean", "tree")) {
  call <- match.call()
  with_call({
    heights <- tryCatch(match.arg(heights), error = function(e) {
      abort("`heights` must be \"median\", \"mean\" or \"tree\".")
    })
    burn_in <- check_burn_in(burn_in)
    fits <- if (inherits(x, "zorezave_chains")) x$fits
            else if (inherits(x, "zorezave_fit")) list(x)
            else abort("`x` must be a zorezave_fit or a zorezave_chains, not ", class(x)[1], ".")
    sources <- do.call(rbind, lapply(seq_along(fits), function(k) {
      parts <- fit_parts(fits[[k]])
      data.frame(chain = k, path = vapply(parts, function(p) fit_file(p, "trees", "x", fits[[k]]$run_name), ""),
                 offset = vapply(parts, function(p) as.numeric(p$offset), 0), stringsAsFactors = FALSE)
    }))
    first <- if (is.null(burn_in)) -1 else burn_in
    mcc <- core_task("clade_credibility", sources$path,
                     as.vector(rbind(sources$offset, as.numeric(first))))
    if (mcc$trees == 0) {
      abort("`x` holds no tree", if (!is.null(burn_in)) paste0(" from iteration ", burn_in, " on"), ".")
    }
    build_summary_tree(mcc, sources[mcc$source, ], heights, fits[[1]]$data$labels)
  }, call)
}

build_summary_tree <- function(mcc, source, heights, labels) {
  phy <- ape::read.tree(text = mcc$newick)
  n <- length(phy$tip.label)
  ids <- as.integer(phy$tip.label)
  clades <- ape::prop.part(phy)
  keys <- vapply(clades, function(tips) paste(sort(ids[tips]), collapse = " "), "")
  at <- match(keys, vapply(mcc$tips, paste, "", collapse = " "))
  stats <- t(vapply(at, function(k) {
    h <- mcc$heights[[k]]
    c(mcc$count[k] / mcc$trees, mean(h), stats::median(h), hpd_interval(h))
  }, numeric(5)))
  node_data <- data.frame(node = n + seq_along(clades), support = stats[, 1], height_mean = stats[, 2],
                          height_median = stats[, 3], height_hpd_lower = stats[, 4],
                          height_hpd_upper = stats[, 5])
  if (heights != "tree") {
    node_height <- c(rep(0, n), if (heights == "median") node_data$height_median else node_data$height_mean)
    phy$edge.length <- pmax(0, node_height[phy$edge[, 1]] - node_height[phy$edge[, 2]])
  }
  if (!is.null(labels)) phy$tip.label <- labels[ids]
  phy$node.label <- formatC(node_data$support, digits = 3, format = "f")
  phy$node_data <- node_data
  phy$trees <- mcc$trees
  phy$log_credibility <- mcc$log_credibility
  phy$chosen <- c(chain = source$chain, iteration = mcc$iteration + source$offset)
  phy
}

# Supports at the nodes, the HPD intervals of the node heights as bars on
# the time axis.
plot_summary_tree <- function(phy, ..., main = "Maximum clade credibility tree", bar_col = "#4682B480") {
  d <- phy$node_data
  plot_tree(phy, main = main, show.node.label = FALSE, oldest = max(d$height_hpd_upper), ...)
  last <- get("last_plot.phylo", envir = ape::.PlotPhyloEnv)
  tips_x <- max(last$xx[seq_along(phy$tip.label)])
  graphics::segments(tips_x - d$height_hpd_upper, last$yy[d$node], tips_x - d$height_hpd_lower,
                     last$yy[d$node], col = bar_col, lwd = 5, lend = 1)
  n <- length(phy$tip.label)
  cex <- min(0.8, max(0.5, tip_cex(n)))
  text <- formatC(d$support, digits = 2, format = "f")
  shown <- spaced_labels(last$xx[d$node], last$yy[d$node], text, cex, size = tabulate_tips(phy)[d$node])
  ape::nodelabels(text[shown], node = d$node[shown], frame = "none", adj = c(1.1, -0.4), cex = cex)
  invisible(list(nodes = d$node[shown], cex = cex))
}

# The labels to draw at (x, y) so that none overlaps another, the nodes of
# larger clades first: with many tips, a label at every node would be
# unreadable.
spaced_labels <- function(x, y, text, cex, size) {
  w <- graphics::strwidth(text, cex = cex) * 1.1
  h <- graphics::strheight("0", cex = cex) * 1.4
  shown <- integer(0)
  for (k in order(-size, seq_along(x))) {
    if (all(abs(x[shown] - x[k]) >= pmax(w[shown], w[k]) | abs(y[shown] - y[k]) >= h)) {
      shown <- c(shown, k)
    }
  }
  sort(shown)
}

# The number of tips below each node, by node number.
tabulate_tips <- function(phy) {
  n <- length(phy$tip.label)
  count <- c(rep(1, n), rep(0, phy$Nnode))
  post <- ape::reorder.phylo(phy, "postorder")$edge
  for (k in seq_len(nrow(post))) count[post[k, 1]] <- count[post[k, 1]] + count[post[k, 2]]
  count
}

#' @rdname summary_tree
#' @param tree What \code{summary_tree()} returns, or a \code{zorezave_fit}
#'   or \code{zorezave_chains}.
#' @param file The file to write or read.
#' @param format \code{"nexus"} (with node annotations) or \code{"newick"}.
#' @param digits Significant digits of branch lengths and annotations.
#' @param ... For a fit or chains, \code{burn_in} and \code{heights} of
#'   \code{summary_tree()}.
#' @return \code{write_summary_tree()}: \code{file}, invisibly.
#'   \code{read_summary_tree()}: an ape \code{"phylo"} with the supports as
#'   \code{node.label} and, when the file holds them, the annotations as
#'   \code{node_data} (the columns of \code{summary_tree()}).
#' @export
write_summary_tree <- function(tree, file, format = c("nexus", "newick"), digits = 6L, ...) {
  call <- match.call()
  with_call({
    if (inherits(tree, c("zorezave_fit", "zorezave_chains"))) {
      tree <- summary_tree(tree, ...)
    } else if (length(list(...))) {
      abort("`...` is for a fit or chains, whose summary tree is made here.")
    }
    if (!inherits(tree, "phylo") || is.null(tree$node_data)) {
      abort("`tree` must be a summary tree made by summary_tree(), a zorezave_fit or a zorezave_chains.")
    }
    check_string(file, "file")
    format <- tryCatch(match.arg(format), error = function(e) abort("`format` must be \"nexus\" or \"newick\"."))
    digits <- check_whole(digits, "digits", 1)
    text <- nested_text(tree, format == "nexus", digits)
    lines <- if (format == "newick") text else {
      c("#NEXUS", "begin taxa;", paste0("\tdimensions ntax=", length(tree$tip.label), ";"),
        "\ttaxlabels", paste0("\t\t", quote_label(tree$tip.label)), "\t;", "end;", "",
        "begin trees;", paste0("\ttree MCC = [&R] ", text), "end;")
    }
    written <- tryCatch({
      writeLines(lines, file)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
    if (!written) abort("`file`: \"", file, "\" cannot be written.")
  }, call)
  invisible(file)
}

# Bare labels, since ape keeps the quotes of a quoted one and no tip would
# match its sample; only what Newick cannot hold bare is quoted.
quote_label <- function(x) {
  plain <- !grepl("[][[:space:]()':;,]", x) & nzchar(x)
  ifelse(plain, x, paste0("'", gsub("'", "''", x, fixed = TRUE), "'"))
}

#' @rdname summary_tree
#' @export
read_summary_tree <- function(file) {
  call <- match.call()
  with_call({
    path <- check_file(file, "file")
    lines <- file_lines(path)
    tree_line <- grep("^[[:space:]]*tree[[:space:]]", lines, ignore.case = TRUE, value = TRUE)
    text <- if (length(tree_line)) sub("^[^=]*=[[:space:]]*(\\[&[^]]*\\][[:space:]]*)?", "", tree_line[1])
            else paste(lines[nzchar(trimws(lines))], collapse = "")
    if (!grepl("^\\(.*;[[:space:]]*$", text)) {
      abort("`file`: \"", path, "\" holds no tree written by write_summary_tree().")
    }
    annotations <- regmatches(text, gregexpr("\\[&[^]]*\\]", text))[[1]]
    # Each annotation becomes a node label ape keeps, matched back below.
    for (k in seq_along(annotations)) {
      text <- sub("\\[&[^]]*\\]", paste0("zzannotation", k), text)
    }
    phy <- tryCatch(ape::read.tree(text = text), error = function(e) NULL)
    if (is.null(phy)) abort("`file`: \"", path, "\" holds no tree ape can read.")
    phy$tip.label <- unquote_label(phy$tip.label)
    n <- length(phy$tip.label)
    if (length(annotations)) {
      at <- as.integer(sub("^zzannotation", "", phy$node.label))
      fields <- lapply(annotations[at], annotation_fields)
      number <- function(key) vapply(fields, function(f) as.numeric(f[[key]][1]), 0)
      phy$node_data <- data.frame(node = n + seq_along(at), support = number("posterior"),
                                  height_mean = number("height_mean"),
                                  height_median = number("height_median"),
                                  height_hpd_lower = vapply(fields, function(f) as.numeric(f[["height_95%_HPD"]][1]), 0),
                                  height_hpd_upper = vapply(fields, function(f) as.numeric(f[["height_95%_HPD"]][2]), 0))
      phy$node.label <- formatC(phy$node_data$support, digits = 3, format = "f")
    }
    phy
  }, call)
}

unquote_label <- function(x) {
  quoted <- grepl("^'.*'$", x)
  x[quoted] <- gsub("''", "'", substr(x[quoted], 2L, nchar(x[quoted]) - 1L), fixed = TRUE)
  x
}

# "[&a=1,b={2,3}]" as list(a = "1", b = c("2", "3")).
annotation_fields <- function(annotation) {
  body <- sub("^\\[&", "", sub("\\]$", "", annotation))
  parts <- regmatches(body, gregexpr("[^,=]+=(\\{[^}]*\\}|[^,]*)", body))[[1]]
  keys <- sub("=.*$", "", parts)
  values <- lapply(sub("^[^=]*=", "", parts), function(v) strsplit(gsub("[{}]", "", v), ",", fixed = TRUE)[[1]])
  stats::setNames(values, keys)
}

nested_text <- function(phy, annotate, digits) {
  n <- length(phy$tip.label)
  d <- phy$node_data
  number <- function(v) as.character(signif(v, digits))
  children <- split(seq_len(nrow(phy$edge)), phy$edge[, 1])
  node_text <- function(v) {
    if (v <= n) return(quote_label(phy$tip.label[v]))
    edges <- children[[as.character(v)]]
    inner <- vapply(edges, function(e) {
      paste0(node_text(phy$edge[e, 2]), ":", number(phy$edge.length[e]))
    }, "")
    r <- d[d$node == v, ]
    label <- if (annotate) {
      paste0("[&posterior=", number(r$support), ",height_mean=", number(r$height_mean),
             ",height_median=", number(r$height_median), ",height_95%_HPD={",
             number(r$height_hpd_lower), ",", number(r$height_hpd_upper), "}]")
    } else number(r$support)
    paste0("(", paste(inner, collapse = ","), ")", label)
  }
  paste0(node_text(n + 1L), ";")
}
