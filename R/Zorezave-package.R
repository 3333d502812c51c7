#' Zorezave: MCMC sampling of genealogies around a focal point
#'
#' \code{\link{zorezave}()} runs one chain on haplotypes or unphased genotypes
#' given as files or R objects and returns a fit; \code{summary()},
#' \code{plot()} and \code{as.mcmc()} describe it, \code{\link{read_samples}()},
#' \code{\link{read_trees}()}, \code{\link{tmrca}()} and, for genotype data,
#' \code{\link{read_phases}()} and \code{\link{phase_summary}()} read its
#' output files (also those of an earlier session), and \code{\link{read_fit}()}
#' and \code{\link{read_chains}()} rebuild a fit or chains from their folder.
#' \code{\link{run_chains}()}
#' runs independent chains in parallel, \code{\link{continue_chain}()} extends
#' a chain, and \code{\link{read_vcf_region}()} takes the haplotypes or
#' genotypes of a region from a VCF file. \code{\link{scan_focal_points}()} runs
#' chains at many focal points of a region, on the workers of a \pkg{future}
#' plan. \code{vignette("zorezave")} walks through an analysis.
#'
#' @keywords internal
#' @useDynLib Zorezave, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom coda as.mcmc
#' @importFrom graphics plot
"_PACKAGE"

#' @export
coda::as.mcmc
