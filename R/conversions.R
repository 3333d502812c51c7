# The draws as the base classes hold them, as rstan's as.data.frame() and
# as.matrix() of a fit give them, and one fit as a coda list of one chain.

#' @rdname summary.zorezave_fit
#' @param row.names,optional Ignored.
#' @export
as.data.frame.zorezave_fit <- function(x, row.names = NULL, optional = FALSE, burn_in = NULL, ...) {
  call <- match.call()
  draws <- with_call(fit_draws(x, burn_in), call)
  rownames(draws) <- NULL
  draws
}

#' @rdname summary.zorezave_fit
#' @export
as.matrix.zorezave_fit <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  draws <- with_call(fit_draws(x, burn_in), call)
  rownames(draws) <- NULL
  as.matrix(draws[-1])
}

#' @rdname summary.zorezave_fit
#' @export
as.mcmc.list.zorezave_fit <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  draws <- with_call(fit_draws(x, burn_in), call)
  coda::mcmc.list(list(as_mcmc(draws[-1], draws$iteration)))
}

#' @rdname chains_methods
#' @param row.names,optional Ignored.
#' @export
as.data.frame.zorezave_chains <- function(x, row.names = NULL, optional = FALSE, burn_in = NULL, ...) {
  call <- match.call()
  chain_table(with_call(chain_draws(x, burn_in), call))
}

#' @rdname chains_methods
#' @export
as.matrix.zorezave_chains <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  as.matrix(chain_table(with_call(chain_draws(x, burn_in), call))[-(1:2)])
}
