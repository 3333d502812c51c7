# A run that failed gives an error, not a fit. Its summary or plot says so
# and points at the fit of what the run recorded, which the error holds
# when the chain stopped part-way.

failed_run <- function(e, arg, call) {
  stop(zorezave_error(paste0(
    "`", arg, "` is the error of a failed run, not a zorezave_fit (", conditionMessage(e), ")",
    if (inherits(e$fit, "zorezave_fit")) {
      "; what the run recorded until it stopped is its element `fit`, as in summary(e$fit)"
    } else "; the run recorded nothing", "."), call = call))
}

#' @export
summary.zorezave_error <- function(object, ...) failed_run(object, "object", match.call())

#' @export
plot.zorezave_error <- function(x, ...) failed_run(x, "x", match.call())
