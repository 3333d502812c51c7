\name{zorezave}
\alias{zorezave}
\title{Sample genealogies around a focal point by MCMC}
\description{
Runs one Markov chain over the genealogy of the sampled chromosomes, the
mutation parameter theta, the recombination parameter rho and, for genotype
data, the phase of every individual. Samples are written to text files in the
working directory whose names start with \code{run_name}.
}
\usage{
zorezave(data_file, location_file, focal_point,
         data_type = c("haplotype", "genotype"), run_name = "", seed = 0L,
         chain_length = 1000L, burn_in = 100L, thinning = 1L,
         initial_theta = NULL, min_theta = NULL, max_theta = NULL,
         initial_rho = NULL, scale_rho = NULL, shape_rho = NULL,
         weight_file = "", haplo_freq_file = "", haplo_list_file = "",
         initial_haplo_file = "", initial_tree_file = "",
         random_tree = FALSE, detailed_output = FALSE)
}
\arguments{
\item{data_file}{Haplotype file (one 0/1 sequence per line) or genotype file.}
\item{location_file}{Marker positions, one number per marker.}
\item{focal_point}{Position of the focal point, in the units of the locations.}
\item{data_type}{\code{"haplotype"} or \code{"genotype"} data.}
\item{run_name}{Prefix of the output file names; \code{""} for none.}
\item{seed}{Seed of the random number generator; 0 draws a fresh one.}
\item{chain_length}{Number of iterations.}
\item{burn_in}{First iteration that may be recorded.}
\item{thinning}{Record every \code{thinning}-th iteration.}
\item{initial_theta, min_theta, max_theta}{Starting value and bounds of the
  uniform prior of theta; \code{NULL} derives them from the marker span.}
\item{initial_rho}{Starting rho; \code{NULL} starts at the prior mean.}
\item{scale_rho, shape_rho}{Gamma prior of rho; \code{NULL} gives 0.1 and 1.}
\item{weight_file}{File of update weights, one line per choice: a weight
  followed by the update codes to run when the line is drawn (1 theta, 2 rho,
  3 local update of node times, R values and sequences, 4 major topology
  update, 5 minor topology update). The weights must sum to 1. \code{""}
  uses the built-in table (0.05 theta, 0.05 rho, 0.5 local, 0.15 major,
  0.15 minor, 0.1 for the genotype update, which haplotype data skip with a
  console line); no file is needed for haplotype data.}
\item{haplo_freq_file}{Two-marker haplotype frequencies (genotype data).}
\item{haplo_list_file}{List of likely haplotypes (genotype data); naming one turns its use on.}
\item{initial_haplo_file}{Starting haplotypes (genotype data); naming one turns its use on.}
\item{initial_tree_file}{Starting genealogy in node table form, such as a
  \file{lasttree.out} of an earlier run; naming one turns its use on.}
\item{random_tree}{Build the starting genealogy by random joining instead of UPGMA.}
\item{detailed_output}{Print the current genealogy with every progress line.}
}
\value{
A list of two data frames: \code{accept}, with columns \code{Type},
\code{Total} and \code{Accepted} (one row per update type; for type 3,
the local update, \code{Accepted} is the mean over sweeps of the fraction of
internal nodes whose proposal was accepted, not a count), and
\code{postProbSamples}, with columns \code{postProb.i} and
\code{postProb.log} (one row per recorded iteration). An interrupted run
returns what it recorded so far, with a warning naming the iteration.

Errors of the sampler (unreadable or malformed input files, an initial theta
outside its prior, \dots) are signalled as conditions of class
\code{zorezave_error}; the details are printed on the console first.
}
\section{Output files}{
Each file name starts with \code{run_name} and an underscore when a run name
is given: \file{samples.out} (header \code{i theta rho}, one line per
recorded iteration), \file{trees.out} (the iteration number and the
genealogy with branch lengths in nested form, one line per recorded
iteration), \file{firsttree.out} and \file{lasttree.out} (the first and the
current genealogy in node table form, the last one rewritten every 1000
iterations and at the end).
}
\examples{
\dontrun{
ex <- system.file("extdata", package = "Zorezave")
res <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
                focal_point = 5000, seed = 1, chain_length = 2000)
coda::effectiveSize(res$postProbSamples$postProb.log)
}
}
