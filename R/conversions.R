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

#' @rdname chains_methods
#' @export
as.array.zorezave_chains <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  plain_array(with_call(draws_array(chain_draws(x, burn_in)), call))
}

#' @rdname summary.zorezave_fit
#' @export
as.array.zorezave_fit <- function(x, burn_in = NULL, ...) {
  call <- match.call()
  plain_array(with_call(draws_array(list(fit_draws(x, burn_in))), call))
}

# Iterations x chains x variables, as rstan's as.array() gives them, which
# bayesplot's mcmc_*() functions take (and reach through as.array() when
# given the chains themselves).
plain_array <- function(draws) {
  a <- unclass(draws)
  dimnames(a) <- list(iteration = NULL, chain = as.character(seq_len(dim(a)[2])),
                      variable = dimnames(a)[[3]])
  a
}
