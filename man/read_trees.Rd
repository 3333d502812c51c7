\name{read_trees}
\alias{read_trees}
\alias{read_samples}
\title{Read a run's sampled trees and parameter samples}
\description{
\code{read_trees()} reads a \file{trees.out} file into a character vector of
Newick trees named by iteration, ready for \code{ape::read.tree(text = ...)}.
\code{read_samples()} reads a \file{samples.out} file into a data frame with
columns \code{i}, \code{theta} and \code{rho}, ready for \code{coda::mcmc()}.
}
\usage{
read_trees(file)
read_samples(file)
}
\arguments{
\item{file}{Path of the file.}
}
\value{
\code{read_trees()}: a named character vector, one Newick tree (with branch
lengths, tips labelled by leaf number) per recorded iteration.
\code{read_samples()}: a data frame with one row per recorded iteration.
}
\examples{
\dontrun{
trees <- read_trees("run1_trees.out")
phy <- ape::read.tree(text = trees)
samples <- read_samples("run1_samples.out")
coda::effectiveSize(coda::mcmc(samples[, c("theta", "rho")]))
}
}
