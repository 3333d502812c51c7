# The chains of run_chains() as one object: coda and posterior see them
# chain by chain, the pooled draws serve where the chains' order is no
# matter, and continue_chains() extends them all at once.

#' Chains as coda and posterior objects, and their continuation
#'
#' \code{as.mcmc.list()} and \code{as_draws()} give the draws of theta, rho,
#' the log posterior and the TMRCA chain by chain (a \code{coda::mcmc.list},
#' a \code{posterior::draws_array}), each chain cut to the records that all
#' chains hold; \code{as.mcmc()} pools the chains' draws into one
#' \code{coda::mcmc}, indexed 1, 2, ..., for what takes the draws without
#' their order (quantiles, \code{coda::HPDinterval()}). The readers take the
#' chains as well: \code{\link{read_samples}()} and \code{\link{tmrca}()}
#' give one trace per chain, \code{\link{read_trees}()},
#' \code{\link{read_phases}()} and \code{\link{phase_summary}()} pool the
#' chains (the trees and records named \code{"chain1:500"} and so on).
#'
#' \code{continue_chains()} continues every chain with
#' \code{\link{continue_chain}()}, in parallel as \code{\link{run_chains}()}
#' ran them, with their progress lines.
#'
#' @param x,chains A \code{zorezave_chains}.
#' @param burn_in \code{NULL}, or the first iteration whose records are used.
#' @param chain_length Number of iterations of each chain's new part.
#' @param ... For \code{continue_chains()}, arguments of
#'   \code{\link{continue_chain}()}; a \code{seed} is made into one seed per
#'   chain as \code{run_chains()} makes them. Ignored otherwise.
#' @param cores,cluster As in \code{\link{run_chains}()}.
#' @return \code{as.mcmc.list()}: a \code{coda::mcmc.list};
#'   \code{as_draws()}: a \code{posterior::draws_array}; \code{as.mcmc()}: a
#'   \code{coda::mcmc}; \code{as.data.frame()}: a data frame of every record
#'   of every chain, the columns \code{chain} and \code{iteration} in front;
#'   \code{as.matrix()}: the draws of all chains pooled in a matrix, as rstan
#'   gives them; \code{as.array()}: iterations x chains x variables, as
#'   rstan gives them and \code{bayesplot::mcmc_trace()} takes them (it also
#'   takes the chains themselves, through this method); \code{continue_chains()}: a \code{zorezave_chains} whose fits
#'   hold the earlier parts.
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' runs <- run_chains(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                    focal_point = 5000, chain_length = 1000L, burn_in = 100L,
#'                    thinning = 10L, seed = 1L,
#'                    chains = 2, cores = 1)
#' coda::gelman.diag(coda::as.mcmc.list(runs))
#' posterior::summarise_draws(as_draws(runs))
#' longer <- continue_chains(runs, 1000L, cores = 1)
#' summary(longer)
#' @name chains_methods
NULL

chain_draws <- function(x, burn_in) lapply(x$fits, fit_draws, burn_in = burn_in)

#' @rdname chains_methods
#' @export
as.mcmc.list.zorezave_chains <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  draws <- with_call(chain_draws(x, burn_in), call)
  records <- min(vapply(draws, nrow, 0L))
  coda::mcmc.list(lapply(draws, function(d) {
    d <- d[seq_len(records), , drop = FALSE]
    as_mcmc(d[-1], d$iteration)
  }))
}

#' @rdname chains_methods
#' @export
as_draws.zorezave_chains <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  with_call(draws_array(chain_draws(x, burn_in)), call)
}

#' @rdname chains_methods
#' @export
as.mcmc.zorezave_chains <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  draws <- with_call(chain_draws(x, burn_in), call)
  coda::mcmc(as.matrix(do.call(rbind, draws)[-1]))
}
