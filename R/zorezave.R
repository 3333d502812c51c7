#' Sample genealogies around a focal point by MCMC
#'
#' Runs one Markov chain over the genealogy of the sampled chromosomes, the
#' mutation parameter theta, the recombination parameter rho and, for
#' genotype data, the phase of every individual. Samples are written to text
#' files in the working directory whose names start with \code{run_name}.
#'
#' @return A list with the data frames \code{accept} (columns \code{Type},
#'   \code{Total}, \code{Accepted}) and \code{postProbSamples} (columns
#'   \code{postProb.i}, \code{postProb.log}). Errors are of class
#'   \code{zorezave_error}; when an output file cannot be written during the
#'   chain the error is also of class \code{zorezave_output_error} and holds
#'   the results recorded so far in \code{result} and the iteration the run
#'   stopped at in \code{iteration}.
#' @export
zorezave <- function(data_file,
                     location_file,
                     focal_point,
                     data_type = c("haplotype", "genotype"),
                     run_name = "",
                     seed = 0L,
                     chain_length = 1000L,
                     burn_in = 100L,
                     thinning = 1L,
                     initial_theta = NULL,
                     min_theta = NULL,
                     max_theta = NULL,
                     initial_rho = NULL,
                     scale_rho = NULL,
                     shape_rho = NULL,
                     weight_file = "",
                     haplo_freq_file = "",
                     haplo_list_file = "",
                     initial_haplo_file = "",
                     initial_tree_file = "",
                     random_tree = FALSE,
                     detailed_output = FALSE) {
  data_type <- match.arg(data_type)
  text <- function(x, name) {
    if (!is.character(x) || length(x) != 1L || is.na(x)) {
      stop("`", name, "` must be a single string.", call. = FALSE)
    }
    x
  }
  whole <- function(x, name, min = -Inf) {
    if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) ||
        x < min || abs(x) > .Machine$integer.max) {
      stop("`", name, "` must be a single whole number",
           if (is.finite(min)) paste0(" of at least ", min), ".", call. = FALSE)
    }
    as.integer(x)
  }
  flag <- function(x, name) {
    if (!is.logical(x) || length(x) != 1L || is.na(x)) {
      stop("`", name, "` must be TRUE or FALSE.", call. = FALSE)
    }
    as.integer(x)
  }
  # NULL asks the sampler to derive the value; it encodes that as -1, so a
  # negative value must not reach it as if it were NULL.
  real <- function(x, name, zero_ok = FALSE) {
    if (is.null(x)) return(-1)
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0 || (x == 0 && !zero_ok)) {
      stop("`", name, "` must be a single ", if (zero_ok) "non-negative" else "positive",
           " finite number or NULL.", call. = FALSE)
    }
    as.double(x)
  }
  if (!is.numeric(focal_point) || length(focal_point) != 1L || !is.finite(focal_point)) {
    stop("`focal_point` must be a single finite number.", call. = FALSE)
  }

  initial_tree_file <- text(initial_tree_file, "initial_tree_file")
  initial_haplo_file <- text(initial_haplo_file, "initial_haplo_file")
  haplo_list_file <- text(haplo_list_file, "haplo_list_file")

  chars <- c(text(run_name, "run_name"),
             substr(data_type, 1L, 1L),
             text(data_file, "data_file"),
             text(location_file, "location_file"),
             text(weight_file, "weight_file"),
             text(haplo_freq_file, "haplo_freq_file"),
             haplo_list_file,
             initial_haplo_file,
             initial_tree_file)
  ints <- c(whole(seed, "seed"),
            whole(chain_length, "chain_length", 0),
            whole(burn_in, "burn_in", 0),
            whole(thinning, "thinning", 1),
            flag(random_tree, "random_tree"),
            as.integer(nzchar(initial_haplo_file)),
            as.integer(nzchar(haplo_list_file)),
            flag(detailed_output, "detailed_output"),
            as.integer(nzchar(initial_tree_file)))
  reals <- c(as.double(focal_point),
             real(initial_theta, "initial_theta"),
             real(min_theta, "min_theta", zero_ok = TRUE),
             real(max_theta, "max_theta"),
             real(initial_rho, "initial_rho", zero_ok = TRUE),
             real(scale_rho, "scale_rho"),
             real(shape_rho, "shape_rho"))

  call <- sys.call()
  # The sampler's errors carry its short message; report them as errors of
  # this call, with a class that callers can catch.
  # An output file that could not be written stops the run with an error of
  # class zorezave_output_error that carries the results recorded until then
  # (`result`) and the iteration it stopped at (`iteration`).
  result <- tryCatch(.Call(vedi_zaverad, chars, ints, reals), error = function(e) {
    stop(errorCondition(conditionMessage(e),
                        class = c(if (inherits(e, "zorezave_output_error")) "zorezave_output_error",
                                  "zorezave_error"),
                        call = call, result = e$result, iteration = e$iteration))
  })
  stopped <- attr(result, "stoppedAt")
  if (!is.null(stopped)) {
    attr(result, "stoppedAt") <- NULL
    warning("The run was interrupted at iteration ", format(stopped, scientific = FALSE),
            "; the results hold what was recorded until then.", call. = FALSE)
  }
  result
}
