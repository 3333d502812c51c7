#' Read a run's sampled trees and parameter samples
#'
#' \code{read_trees()} reads a \file{trees.out} file into a character vector
#' of Newick trees named by iteration, ready for
#' \code{ape::read.tree(text = ...)}. \code{read_samples()} reads a
#' \file{samples.out} file into a data frame with columns \code{i},
#' \code{theta} and \code{rho}, ready for \code{coda::mcmc()}.
#'
#' @param file Path of the file.
#' @export
read_trees <- function(file) {
  lines <- readLines(file)
  lines <- lines[nzchar(lines)]
  if (!all(grepl("^[0-9]+ \\(.*\\);$", lines))) {
    stop("`", file, "` is not a trees file of a run.", call. = FALSE)
  }
  space <- regexpr(" ", lines, fixed = TRUE)
  trees <- substring(lines, space + 1L)
  names(trees) <- substring(lines, 1L, space - 1L)
  trees
}

#' @rdname read_trees
#' @export
read_samples <- function(file) {
  samples <- utils::read.table(file, header = TRUE, colClasses = c("integer", "numeric", "numeric"))
  if (!identical(names(samples), c("i", "theta", "rho"))) {
    stop("`", file, "` is not a samples file of a run.", call. = FALSE)
  }
  samples
}
