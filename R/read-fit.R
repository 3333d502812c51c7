#' Rebuild a fit, or the chains of run_chains(), from their files
#'
#' Every run keeps beside its output files a record of its fit,
#' \file{<run_name>_fit.rds} (\file{fit.rds} without a run name): written
#' when the run starts, with what it was asked to do, and again when it
#' ends, with the fit it returned and the size and MD5 digest of each output
#' file. \code{read_fit()} reads it back, so that a fit lost with its R
#' session, or a chain of \code{\link{run_chains}()} that failed, can still
#' be summarised, plotted, read and continued.
#'
#' A run that did not end (its R process was killed, or it is still going)
#' is rebuilt from its files: its iterations are those recorded in
#' \file{samples.out} and written whole into every output file (a
#' half-written last line is left out), and the log posterior and the
#' acceptance counts, which only the ending run returns, are \code{NA}; a
#' warning says so. A run killed during its burn-in gives a fit with no
#' records, which \code{\link{continue_chain}()} continues from its last
#' tree.
#'
#' \code{read_chains()} rebuilds in this way every chain that
#' \code{\link{run_chains}()} wrote into a folder (runs \code{<run_name>_chain1},
#' \code{<run_name>_chain2}, ...), each from its last part when
#' \code{\link{continue_chains}()} extended it, so that the chains can be
#' summarised and continued together again.
#'
#' The fit refers to its files by their folder. Once a folder has been moved
#' or copied, read the fit from its new place: the parts of a continued
#' chain that were in the same folder follow it.
#'
#' @param output_dir The folder of the run's files.
#' @param run_name The run's name, \code{""} for none; for
#'   \code{read_chains()} the \code{run_name} given to \code{\link{run_chains}()}.
#' @return \code{read_fit()}: a \code{zorezave_fit}, as \code{\link{zorezave}()}
#'   returns it; for a run that did not end, with \code{interrupted = TRUE}.
#'   \code{read_chains()}: a \code{zorezave_chains}, as
#'   \code{\link{run_chains}()} returns it, of every chain in the folder.
#' @seealso \code{\link{zorezave}}, \code{\link{summary.zorezave_fit}},
#'   \code{\link{run_chains}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' dir <- tempfile()
#' fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                 focal_point = 5000, seed = 4L, chain_length = 500L, burn_in = 100L,
#'                 thinning = 50L, run_name = "kept", output_dir = dir, quiet = TRUE)
#' rm(fit)
#' fit <- read_fit(dir, "kept")
#' summary(fit)
#'
#' runs <- run_chains(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                    focal_point = 5000, chain_length = 500L, burn_in = 100L,
#'                    thinning = 50L, seed = 4L, chains = 2, cores = 1,
#'                    run_name = "four", output_dir = dir, refresh = 0)
#' rm(runs)
#' runs <- read_chains(dir, "four")
#' runs
#' @export
read_fit <- function(output_dir, run_name = "") {
  call <- match.call()
  with_call({
    output_dir <- check_string(output_dir, "output_dir")
    run_name <- check_string(run_name, "run_name")
    if (file.exists(output_dir) && !dir.exists(output_dir)) {
      base <- basename(output_dir)
      abort("`output_dir`: \"", output_dir, "\" is a file, not a folder",
            if (grepl("(^|_)fit\\.rds$", base)) {
              paste0("; give its folder and run name: read_fit(\"", dirname(output_dir), "\", \"",
                     sub("_?fit\\.rds$", "", base), "\")")
            }, ".")
    }
    if (!dir.exists(output_dir)) abort("`output_dir`: the folder \"", output_dir, "\" does not exist.")
    dir <- normalizePath(output_dir, mustWork = TRUE)
    path <- run_file_names(dir, run_name)[["fit"]]
    if (!file.exists(path)) {
      runs <- sub("_?fit\\.rds$", "", list.files(dir, pattern = "(^|_)fit\\.rds$"))
      abort("`run_name`: \"", dir, "\" holds no run \"", run_name, "\" (no file ", basename(path), ")",
            if (length(runs)) paste0("; its runs are ", paste0("\"", runs, "\"", collapse = ", ")), ".")
    }
    record <- tryCatch(readRDS(path), error = function(e) NULL)
    if (!is.list(record) || is.null(record$complete)) {
      abort("`run_name`: \"", path, "\" is not a fit record of a run.")
    }
    if (isTRUE(record$complete)) relocate_fit(record$fit, dir) else unfinished_fit(record, dir)
  }, call)
}

# The parts of a chain that were in the folder of its last part follow that
# folder to `dir`.
relocate_fit <- function(fit, dir, from = fit$output_dir) {
  if (identical(from, dir)) return(fit)
  move <- function(part) {
    if (identical(part$output_dir, from)) {
      part$files[] <- file.path(dir, basename(part$files))
      part$output_dir <- dir
      if (!is.null(part$options$initial_tree) && identical(dirname(part$options$initial_tree), from)) {
        part$options$initial_tree <- file.path(dir, basename(part$options$initial_tree))
      }
    }
    if (!is.null(part$previous)) part$previous <- move(part$previous)
    part
  }
  move(fit)
}

# A fit from the files of a run that never returned one. Its records are
# those written whole into every file; a run killed during its burn-in has
# none, and continue_chain() goes on from its last tree.
unfinished_fit <- function(record, dir) {
  plan <- record$plan
  files <- output_files(dir, plan$run_name, identical(plan$data_type, "genotype"))
  samples_file <- files[["samples"]]
  if (!file.exists(samples_file)) {
    abort("`run_name`: run \"", plan$run_name, "\" in \"", dir, "\" did not end and wrote no samples file.")
  }
  recorded <- read_samples_file(samples_file, "run_name", partial = TRUE)$iteration
  # Each record is written to the samples file first, so a later file may
  # lack the last one.
  if (file.exists(files[["trees"]])) {
    recorded <- intersect(recorded, as.numeric(names(read_tree_lines(files[["trees"]], "run_name", TRUE))))
  }
  if (!is.na(files["sequences"]) && file.exists(files[["sequences"]])) {
    kept <- dimnames(read_sequences_file(files[["sequences"]], "run_name", TRUE))[[1]]
    recorded <- intersect(recorded, as.numeric(kept))
  }
  recorded <- as.integer(recorded)
  last <- if (length(recorded)) max(recorded) else 0L
  owner <- lock_owner(lock_path(dir, plan$run_name))
  going <- length(owner$pid) && !is.na(owner$pid) && !lock_is_stale(owner, lock_path(dir, plan$run_name))
  # The last tree is rewritten at each checkpoint; a process killed then
  # leaves it cut short.
  lasttree <- files[["lasttree"]]
  whole <- whole_tree_file(lasttree, fit_leaves(list(type = plan$data_type, rows = plan$data$n)))
  warning("Run \"", plan$run_name, "\" ", if (going) "is still going" else "did not end (its R process stopped during the run)",
          ": its fit is rebuilt from the files, ",
          if (length(recorded)) paste0("up to iteration ", format(last, scientific = FALSE))
          else "which hold no record yet (it stopped during its burn-in)",
          "; the log posterior and the acceptance counts are unknown (NA)",
          if (!whole) {
            paste0("; its last tree \"", lasttree, "\" ",
                   if (file.exists(lasttree)) "was cut short while being rewritten" else "was never written",
                   if (length(recorded)) ", so continue_chain() cannot start from it"
                   else ", so continue_chain() starts again from its first tree")
          }, ".", call. = FALSE)
  types <- if (identical(plan$data_type, "genotype")) seq_along(update_names) else 1:5
  result <- list(accept = data.frame(Type = types, Total = NA_real_, Accepted = NA_real_),
                 postProbSamples = data.frame(postProb.i = recorded,
                                              postProb.log = rep(NA_real_, length(recorded))))
  fit <- build_fit(plan, record$call, dir, result, as.integer(last), TRUE,
                   if (isTRUE(plan$quiet)) character(0))
  if (!is.null(fit$previous)) fit$previous <- relocate_fit(fit$previous, dir, record$output_dir)
  fit$unfinished <- TRUE
  fit$tmrca <- kept_tmrca(fit$files[["trees"]], partial = TRUE)
  fit
}

# A node table of `leaves` leaves holds a line per node; one cut short, even
# between two lines, holds fewer. An unknown number of leaves is not counted.
whole_tree_file <- function(path, leaves) {
  file.exists(path) && file.size(path) > 0 && ends_in_newline(path) &&
    (length(leaves) != 1L || is.na(leaves) || length(readLines(path, warn = FALSE)) == 2L * leaves - 1L)
}

fit_leaves <- function(data) if (identical(data$type, "genotype")) 2L * data$rows else data$rows
