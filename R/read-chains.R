#' @rdname read_fit
#' @export
read_chains <- function(output_dir, run_name = "") {
  call <- match.call()
  fits <- with_call({
    output_dir <- check_string(output_dir, "output_dir")
    run_name <- check_string(run_name, "run_name")
    if (!dir.exists(output_dir)) abort("`output_dir`: the folder \"", output_dir, "\" does not exist.")
    dir <- normalizePath(output_dir, mustWork = TRUE)
    runs <- sub("_?fit\\.rds$", "", list.files(dir, pattern = "(^|_)fit\\.rds$"))
    prefix <- paste0(run_prefix(run_name), "chain")
    rest <- substring(runs, nchar(prefix) + 1L)
    ours <- startsWith(runs, prefix) & grepl("^[0-9]+(_part[0-9]+)?$", rest)
    if (!any(ours)) {
      abort("`run_name`: \"", dir, "\" holds no chains of run \"", run_name, "\" (no file ", prefix,
            "1_fit.rds)", if (length(runs)) paste0("; its runs are ", paste0("\"", runs, "\"", collapse = ", ")),
            ".")
    }
    runs <- runs[ours]
    rest <- rest[ours]
    chain <- as.integer(sub("_.*$", "", rest))
    part <- ifelse(grepl("_part", rest, fixed = TRUE), as.integer(sub("^.*_part", "", rest)), 1L)
    # The last part of each chain holds the earlier ones.
    chains <- sort(unique(chain))
    last <- vapply(chains, function(k) runs[chain == k][which.max(part[chain == k])], "")
    fits <- lapply(last, function(name) read_fit(dir, name))
    attr(fits, "chains") <- chains
    fits
  }, call)
  chains <- attr(fits, "chains")
  attributes(fits) <- NULL
  recorded <- vapply(fits, function(f) nrow(f$postProbSamples) > 0L, logical(1))
  structure(list(fits = fits, samples = chain_samples(if (any(recorded)) fits[recorded] else fits),
                 call = call, chains = chains, errors = list()),
            class = "zorezave_chains")
}
