#' Scan a region over many focal points
#'
#' Runs \code{\link{run_chains}()} at each of \code{focal_points} on the
#' markers of a window around it, and gathers one row per focal point: the
#' TMRCA at that point with its interval and convergence diagnostics, theta,
#' rho and the time it took. A young TMRCA beside old ones suggests a recent
#' sweep, a very old one balancing selection.
#'
#' The focal points are handed out with \pkg{future.apply}, so the
#' \code{future::plan()} in force decides where they run: one after another
#' (\code{plan(sequential)}, the default), in background R sessions
#' (\code{plan(multisession)}), forked workers (\code{plan(multicore)}),
#' other machines (\code{plan(cluster, workers = c("host1", "host2"))}) or
#' jobs of a Slurm, SGE or PBS scheduler through \pkg{future.batchtools}
#' (\code{plan(future.batchtools::batchtools_slurm)}). Every worker needs
#' Zorezave and must reach \code{output_dir} under the same path. The chains
#' of one focal point run one after another inside its worker unless
#' \code{cores} says otherwise, so the plan alone decides how many run at
#' once. Each focal point is a future of its own (under a scheduler, a job
#' of its own), handed to the next free worker.
#'
#' Focal point \eqn{i} (in the order given) uses the seed that
#' \code{run_chains()} would give its chain \eqn{i} (a hash of \code{seed}
#' and \eqn{i}), and its chains the seeds that \code{run_chains()} derives
#' from that one, so a scan gives the same rows under every plan. Without
#' \code{seed} one is drawn from R's generator and kept in
#' \code{output_dir}, so that the scan resumed there goes on with the same
#' seeds.
#'
#' Each focal point writes into its own sub-folder of \code{output_dir},
#' \file{point_<focal point>}, holding the files of its chains (run names
#' \code{"chain1"}, \code{"chain2"}, ...; \code{read_fit(folder, "chain1")}
#' rebuilds one) and, once it has finished, \file{done.rds}, its row. Running
#' the same scan again into the same folder reads the rows of finished focal
#' points and runs only those missing or failed (a node that crashed, a job
#' the scheduler's time limit killed). A focal point that fails (a window
#' with no marker on one side of it, a chain that fails) does not stop the
#' others: its row has status \code{"failed"} and the error in
#' \code{error}, and the next run of the scan tries it again. The settings
#' of the scan are kept in \file{scan.rds}; a scan with other settings
#' (data, window, chains, seed, data type, the arguments in \code{...}) is refused
#' there unless \code{overwrite = TRUE}, which runs every focal point afresh.
#'
#' @param data,locations The whole region's data and marker locations, as
#'   for \code{\link{zorezave}()}: files or R objects.
#' @param focal_points The focal points, distinct whole numbers in the units
#'   of \code{locations}.
#' @param window The half-width of the window around each focal point: a
#'   number of markers on each side (\code{window_units = "markers"}, the
#'   default), or a distance in the units of \code{locations} (the markers
#'   within \code{window} of the focal point). Counting markers is the
#'   default since it gives every focal point the same amount of data and a
#'   run time that varies little along a region whose marker density does.
#' @param window_units \code{"markers"} or \code{"locations"}.
#' @param chains Number of chains at each focal point.
#' @param ... Other arguments of \code{\link{zorezave}()} (chain length,
#'   burn-in, thinning, priors, weights, ...), the same at every focal point.
#'   The run name, focal point, output folder, starting tree, starting
#'   haplotypes and \code{quiet} are the scan's own; \code{refresh}
#'   defaults to 0 (no progress lines).
#' @param data_type \code{"haplotype"} or \code{"genotype"}.
#' @param haplo_freqs For genotype data, the two-marker haplotype
#'   frequencies of the whole region, as for \code{zorezave()}: each window
#'   takes the rows of its pairs of adjacent markers. \code{NULL} estimates
#'   them from the genotypes of each window with
#'   \code{\link{estimate_haplo_freqs}()}, as \code{zorezave()} does.
#' @param haplo_list For genotype data, \code{NULL} or a list of likely
#'   haplotypes of the whole region, as for \code{zorezave()}: each window
#'   takes their markers in it, each distinct stretch once.
#' @param seed \code{NULL}, or a nonzero whole number from which the seeds
#'   of the focal points are derived.
#' @param cores Forked workers for the chains of one focal point, as in
#'   \code{run_chains()}; 1 runs them one after another in the worker of the
#'   focal point.
#' @param output_dir The folder of the scan, created when missing.
#' @param overwrite \code{TRUE} runs every focal point again, replacing what
#'   \code{output_dir} holds of an earlier scan.
#' @return An object of class \code{"zorezave_scan"}, a list holding
#'   \code{table}, a data frame with one row per focal point in the order
#'   given (\code{focal_point}; \code{first_marker}, \code{last_marker} and
#'   \code{markers}: the window's markers by index; \code{tmrca_median},
#'   \code{tmrca_lower}, \code{tmrca_upper}: the median and 2.5\% and
#'   97.5\% quantiles of the TMRCA over all chains; \code{tmrca_rhat},
#'   \code{tmrca_ess_bulk}, \code{log_posterior_rhat},
#'   \code{log_posterior_ess_bulk}; \code{theta_median}, \code{rho_median};
#'   \code{converged}: both R-hats at most 1.01; \code{seconds};
#'   \code{status}, \code{"done"} or \code{"failed"}; \code{error}, the error
#'   text of a failed point; \code{seed}; \code{reused}, \code{TRUE} for a
#'   row read from an earlier run of the scan; \code{folder}), and
#'   \code{locations}, \code{output_dir} and \code{call}.
#'   \code{as.data.frame()} gives the table; \code{summary()} the number of
#'   points done and failed, the youngest and oldest TMRCA and the points
#'   that did not converge; \code{plot()} draws the TMRCA along the region
#'   with its 95\% interval as a band, the markers as a rug, and marks the
#'   points whose chains did not converge (open red circles) and those that
#'   failed (red crosses on the axis). Bad arguments are errors of class
#'   \code{"zorezave_error"}, raised before any focal point runs.
#' @seealso \code{\link{run_chains}}, \code{\link{read_fit}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' scan <- scan_focal_points(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                           focal_points = c(2000, 5000, 8000), window = 8,
#'                           chain_length = 600L, burn_in = 100L, thinning = 10L,
#'                           seed = 1L, output_dir = tempfile("scan-"))
#' scan
#' summary(scan)
#' plot(scan)
#' # In parallel, on background R sessions:
#' # future::plan(future::multisession, workers = 4)
#' @export
scan_focal_points <- function(data, locations, focal_points, window = 20, chains = 2L, ...,
                              window_units = c("markers", "locations"),
                              data_type = c("haplotype", "genotype"), haplo_freqs = NULL,
                              haplo_list = NULL, seed = NULL, cores = 1L, output_dir, overwrite = FALSE) {
  call <- match.call()
  args <- list(...)
  setup <- with_call({
    window_units <- tryCatch(match.arg(window_units), error = function(e) {
      abort("`window_units` must be \"markers\" or \"locations\".")
    })
    data_type <- tryCatch(match.arg(data_type), error = function(e) {
      abort("`data_type` must be \"haplotype\" or \"genotype\".")
    })
    own <- intersect(names(args), c("run_name", "focal_point", "output_dir", "initial_tree",
                                    "initial_haplos", "quiet"))
    if (length(own)) abort("`", own[1], "` is set by the scan and cannot be given.")
    if (length(args) && (is.null(names(args)) || any(!nzchar(names(args))))) {
      abort("The arguments in `...` must be named.")
    }
    # Else every focal point would fail on the same misspelt name.
    check_dots(args, names(formals(zorezave)), names(formals(scan_focal_points)))
    # Workers may start in another folder (a scheduler's job does).
    for (arg in intersect(names(args), c("weights", "rho_grid"))) {
      if (is_file_name(args[[arg]]) && file.exists(args[[arg]])) args[[arg]] <- normalizePath(args[[arg]])
    }
    chains <- check_whole(chains, "chains", 1)
    cores <- check_whole(cores, "cores", 1)
    if (missing(output_dir)) abort("`output_dir` is missing: a scan keeps its focal points' folders there.")
    output_dir <- check_string(output_dir, "output_dir")
    if (file.exists(output_dir) && !dir.exists(output_dir)) {
      abort("`output_dir`: \"", output_dir, "\" is a file, not a folder.")
    }
    overwrite <- check_flag(overwrite, "overwrite")
    region <- scan_region(data, locations, data_type, haplo_freqs, haplo_list)
    focal_points <- check_focal_points(focal_points)
    window <- if (window_units == "markers") check_whole(window, "window", 1)
              else check_real(window, "window", 0, strict = TRUE)
    if (is.null(window)) abort("`window` must be a single finite number.")
    if (!is.null(seed)) {
      seed <- check_whole(seed, "seed")
      if (seed == 0L) abort("`seed` must not be 0; give NULL to draw a seed.")
    }
    settings <- list(window = window, window_units = window_units, chains = chains,
                     data_type = data_type, seed = seed, args = args, data = region_digest(region))
    settings <- scan_settings(absolute_path(output_dir), settings, overwrite)
    list(region = region, focal_points = focal_points, settings = settings,
         output_dir = absolute_path(output_dir))
  }, call)

  settings <- setup$settings
  region <- setup$region
  point_seeds <- chain_seeds(settings$seed, length(setup$focal_points))
  tasks <- lapply(seq_along(setup$focal_points), function(i) {
    fp <- setup$focal_points[i]
    markers <- window_markers(region$locations, fp, settings$window, settings$window_units)
    folder <- file.path(setup$output_dir, paste0("point_", format(fp, scientific = FALSE, trim = TRUE)))
    list(focal_point = fp, markers = markers, folder = folder,
         seed = point_seeds[i])
  })
  done <- vapply(tasks, function(t) !overwrite && file.exists(file.path(t$folder, "done.rds")), logical(1))
  rows <- vector("list", length(tasks))
  for (i in which(done)) {
    rows[[i]] <- readRDS(file.path(tasks[[i]]$folder, "done.rds"))
    rows[[i]]$reused <- TRUE
    # The folder may have moved since.
    rows[[i]]$folder <- tasks[[i]]$folder
  }
  todo <- which(!done)
  if (length(todo)) {
    # Each worker gets only the window of its focal point.
    jobs <- lapply(tasks[todo], function(t) c(t, window_inputs(region, t$markers)))
    common <- list(args = settings$args, chains = settings$chains, cores = cores,
                   data_type = settings$data_type)
    # The seeds are the scan's own; future's streams only keep R's generator
    # of each worker apart, should anything draw from it.
    # One future per focal point: a worker that is done takes the next
    # point, and under a scheduler every point is a job of its own.
    rows[todo] <- future.apply::future_lapply(jobs, scan_point, common = common,
                                              future.seed = TRUE, future.packages = "Zorezave",
                                              future.chunk.size = 1L)
  }
  table <- do.call(rbind, rows)
  rownames(table) <- NULL
  structure(list(table = table, locations = region$locations, output_dir = setup$output_dir,
                 call = call),
            class = "zorezave_scan")
}

check_focal_points <- function(x) {
  if (missing(x) || !is.numeric(x) || !length(x) || is.matrix(x)) {
    abort("`focal_points` must be a numeric vector of focal points.")
  }
  values <- vapply(seq_along(x), function(k) {
    as.double(tryCatch(check_whole(x[[k]], "focal_points"), zorezave_error = function(e) {
      abort("`focal_points` must hold whole numbers; element ", k, " is ", format(x[[k]], digits = 15), ".")
    }))
  }, numeric(1))
  dup <- which(duplicated(values))
  if (length(dup)) abort("`focal_points` must be distinct; ", format(values[dup[1]]), " occurs twice.")
  values
}

# The whole region in memory, so that each window can be cut from it: the
# haplotypes as strings, or the genotype codes as a matrix, with the
# locations and, for genotypes, the frequency matrix.
scan_region <- function(data, locations, data_type, haplo_freqs, haplo_list) {
  if (data_type == "genotype") {
    d <- check_genotype_data(data)
    if (is.null(d$codes)) {
      lines <- if (is.null(d$lines)) file_lines(d$path) else d$lines
      fields <- strsplit(trimws(lines), " +")
      fields <- lapply(fields, function(f) if (length(f) == 1L) strsplit(f, "")[[1]] else f)
      if (!length(fields) || length(unique(lengths(fields))) != 1L ||
          !all(unlist(fields) %in% c("0", "1", "2"))) {
        abort("`data`: the genotype file \"", d$path, "\" must hold one individual per line, ",
              "the same number of codes 0, 1, 2 on each.")
      }
      d$codes <- matrix(as.integer(unlist(fields)), nrow = length(fields), byrow = TRUE)
    }
    freqs <- if (!is.null(haplo_freqs)) check_haplo_freqs(haplo_freqs, d)
    freqs <- if (is.null(freqs)) NULL
             else if (freqs$kind == "file") matrix(file_numbers(freqs$path), ncol = 4L, byrow = TRUE)
             else freqs$input
    known <- check_haplo_list(haplo_list, d)
    if (!is.null(known)) {
      known <- if (known$kind == "file") file_lines(known$path) else known$lines
      if (length(unique(nchar(known))) != 1L || nchar(known[1]) != d$L) {
        abort("`haplo_list`: its haplotypes must have the ", d$L, " markers of the data.")
      }
    }
    codes <- d$codes
    rownames(codes) <- d$individuals
    loc <- check_locations(locations, d)
    return(list(type = "genotype", codes = codes, haplo_freqs = freqs, haplo_list = known,
                locations = scan_locations(loc)))
  }
  if (!is.null(haplo_freqs)) abort("`haplo_freqs` is for genotype data only.")
  if (!is.null(haplo_list)) abort("`haplo_list` is for genotype data only.")
  d <- check_data(data)
  lines <- if (d$kind == "file") file_lines(d$path) else d$lines
  if (is.null(lines) || length(unique(nchar(lines))) != 1L || any(grepl("[^01]", lines))) {
    abort("`data`: the haplotypes must be sequences of 0 and 1 of one length.")
  }
  names(lines) <- d$labels
  d$L <- nchar(lines[1])
  d$known <- TRUE
  list(type = "haplotype", lines = lines, locations = scan_locations(check_locations(locations, d)))
}

# A digest of the region's data, so that a scan of other data is not mixed
# into the folder of this one.
region_digest <- function(region) {
  path <- tempfile("region-")
  on.exit(unlink(path))
  saveRDS(region, path, compress = FALSE)
  unname(tools::md5sum(path))
}

scan_locations <- function(loc) {
  if (is.null(loc$values)) abort("`locations` must hold one location per marker of the data.")
  loc$values
}

# The markers of the window around `focal_point`: `window` on each side, or
# those within `window` of it. A side without markers is left empty, for
# the run of that point to refuse.
window_markers <- function(locations, focal_point, window, units) {
  if (units == "locations") return(which(abs(locations - focal_point) <= window))
  left <- which(locations < focal_point)
  right <- which(locations > focal_point)
  c(utils::tail(left, window), utils::head(right, window))
}

window_inputs <- function(region, markers) {
  out <- list(locations = region$locations[markers])
  if (region$type == "genotype") {
    out$data <- region$codes[, markers, drop = FALSE]
    pairs <- if (length(markers) > 1L) markers[-length(markers)] else integer(0)
    if (!is.null(region$haplo_freqs)) out$haplo_freqs <- region$haplo_freqs[pairs, , drop = FALSE]
    # Haplotypes that differ only outside the window are one inside it.
    if (!is.null(region$haplo_list) && length(markers)) {
      out$haplo_list <- unique(substr(region$haplo_list, min(markers), max(markers)))
    }
  } else {
    out$data <- if (length(markers)) {
      substr(region$lines, min(markers), max(markers))
    } else character(length(region$lines))
  }
  out
}

# What the scan in `dir` was run with. A scan resumed without a seed takes
# the one kept there; other settings than those kept are refused.
scan_settings <- function(dir, settings, overwrite) {
  path <- file.path(dir, "scan.rds")
  kept <- if (file.exists(path) && !overwrite) tryCatch(readRDS(path), error = function(e) NULL)
  if (!is.null(kept)) {
    if (is.null(settings$seed)) settings$seed <- kept$seed
    differ <- names(settings)[!vapply(names(settings), function(n) {
      identical(settings[[n]], kept[[n]])
    }, logical(1))]
    if (length(differ)) {
      abort("`output_dir`: \"", dir, "\" holds a scan run with another `", differ[1],
            "`; give another folder, or overwrite = TRUE to run every focal point again.")
    }
  }
  if (is.null(settings$seed)) settings$seed <- sample.int(.Machine$integer.max, 1L)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(dir)) abort("`output_dir`: the folder \"", dir, "\" cannot be created.")
  check_writable(dir)
  if (is.null(kept)) write_marker(path, settings)
  settings
}

# One focal point, on a worker: its chains, then its row. Its errors and
# those of its chains become a "failed" row; only a finished point leaves
# done.rds, written last and in one step so that a killed job leaves none.
scan_point <- function(task, common) {
  started <- proc.time()[["elapsed"]]
  dir.create(task$folder, recursive = TRUE, showWarnings = FALSE)
  unlink(file.path(task$folder, c("done.rds", "failed.txt")))
  args <- c(common$args, list(data = task$data, locations = task$locations,
                              focal_point = task$focal_point, chains = common$chains,
                              cores = common$cores, seed = task$seed, output_dir = task$folder,
                              overwrite = TRUE, quiet = TRUE, data_type = common$data_type))
  # Progress lines of many points at once would only be noise.
  if (is.null(args$refresh)) args$refresh <- 0L
  if (common$data_type == "genotype") {
    args$haplo_freqs <- task$haplo_freqs
    args$haplo_list <- task$haplo_list
  }
  runs <- tryCatch(withCallingHandlers(do.call(run_chains, args), warning = function(w) {
    # A chain that failed is the point's failure, below; the others' fits stay.
    invokeRestart("muffleWarning")
  }, message = function(m) {
    # Such as the frequencies being estimated, which every window would say.
    invokeRestart("muffleMessage")
  }), error = function(e) e)
  if (inherits(runs, "zorezave_chains") && length(runs$errors)) {
    runs <- zorezave_error(paste(vapply(runs$errors, conditionMessage, ""), collapse = " "))
  }
  posterior <- if (inherits(runs, "zorezave_chains")) {
    tryCatch(suppressWarnings(summary(runs))$posterior, error = function(e) e)
  } else runs
  failed <- inherits(posterior, "condition")
  value <- function(quantity, column) if (failed) NA_real_ else posterior[quantity, column]
  markers <- task$markers
  row <- data.frame(
    focal_point = task$focal_point,
    first_marker = if (length(markers)) min(markers) else NA_integer_,
    last_marker = if (length(markers)) max(markers) else NA_integer_,
    markers = length(markers),
    tmrca_median = value("tmrca", "median"), tmrca_lower = value("tmrca", "q2.5"),
    tmrca_upper = value("tmrca", "q97.5"), tmrca_rhat = value("tmrca", "rhat"),
    tmrca_ess_bulk = value("tmrca", "ess_bulk"),
    log_posterior_rhat = value("log_posterior", "rhat"),
    log_posterior_ess_bulk = value("log_posterior", "ess_bulk"),
    theta_median = value("theta", "median"), rho_median = value("rho", "median"),
    converged = NA, seconds = proc.time()[["elapsed"]] - started,
    status = if (failed) "failed" else "done",
    error = if (failed) conditionMessage(posterior) else NA_character_,
    seed = task$seed, reused = FALSE, folder = task$folder, stringsAsFactors = FALSE)
  row$converged <- !failed && isTRUE(row$tmrca_rhat <= 1.01 && row$log_posterior_rhat <= 1.01)
  if (failed) {
    writeLines(row$error, file.path(task$folder, "failed.txt"))
  } else {
    write_marker(file.path(task$folder, "done.rds"), row)
  }
  row
}

# A marker that is there whole or not at all: written beside, then renamed.
write_marker <- function(path, value) {
  part <- paste0(path, ".part")
  saveRDS(value, part)
  file.rename(part, path)
}

#' @rdname scan_focal_points
#' @param x,object A \code{zorezave_scan}.
#' @param row.names,optional Ignored.
#' @export
as.data.frame.zorezave_scan <- function(x, row.names = NULL, optional = FALSE, ...) x$table

#' @export
print.zorezave_scan <- function(x, digits = 4, ...) {
  t <- x$table
  cat("Zorezave scan of ", nrow(t), " focal points in ", x$output_dir, ": ",
      sum(t$status == "done"), " done, ", sum(t$status == "failed"), " failed",
      if (any(t$reused)) paste0(" (", sum(t$reused), " read from an earlier run)"), "\n\n", sep = "")
  shown <- t[c("focal_point", "markers", "tmrca_median", "tmrca_lower", "tmrca_upper",
               "tmrca_rhat", "tmrca_ess_bulk", "converged", "seconds", "status")]
  numeric <- vapply(shown, is.double, logical(1))
  shown[numeric] <- lapply(shown[numeric], signif, digits)
  print(shown, row.names = FALSE)
  invisible(x)
}

#' @rdname scan_focal_points
#' @export
summary.zorezave_scan <- function(object, ...) {
  t <- object$table
  ok <- t[t$status == "done", , drop = FALSE]
  extreme <- function(k) if (length(k)) ok[k, c("focal_point", "tmrca_median", "tmrca_lower", "tmrca_upper")]
  structure(list(points = nrow(t), done = nrow(ok), failed = t[t$status == "failed", c("focal_point", "error")],
                 youngest = extreme(which.min(ok$tmrca_median)),
                 oldest = extreme(which.max(ok$tmrca_median)),
                 not_converged = ok$focal_point[!ok$converged],
                 seconds = sum(t$seconds[!t$reused])),
            class = "summary.zorezave_scan")
}

#' @export
print.summary.zorezave_scan <- function(x, digits = 4, ...) {
  cat(x$points, " focal points: ", x$done, " done, ", nrow(x$failed), " failed; ",
      signif(x$seconds, 3), " seconds of work in this run\n", sep = "")
  show <- function(label, r) {
    if (!is.null(r)) {
      cat(label, " TMRCA at ", format(r$focal_point, scientific = FALSE), ": ",
          signif(r$tmrca_median, digits), " (95% ", signif(r$tmrca_lower, digits), " to ",
          signif(r$tmrca_upper, digits), ")\n", sep = "")
    }
  }
  show("Youngest", x$youngest)
  show("Oldest", x$oldest)
  if (length(x$not_converged)) {
    cat("R-hat above 1.01 (run longer) at: ",
        paste(format(x$not_converged, scientific = FALSE), collapse = ", "), "\n", sep = "")
  }
  for (k in seq_len(nrow(x$failed))) {
    cat("Failed at ", format(x$failed$focal_point[k], scientific = FALSE), ": ", x$failed$error[k], "\n", sep = "")
  }
  invisible(x)
}

#' @rdname scan_focal_points
#' @export
plot.zorezave_scan <- function(x, ...) {
  t <- x$table[order(x$table$focal_point), , drop = FALSE]
  ok <- t[t$status == "done", , drop = FALSE]
  ylim <- if (nrow(ok)) range(0, ok$tmrca_lower, ok$tmrca_upper, finite = TRUE) else c(0, 1)
  xlim <- range(x$locations, t$focal_point)
  graphics::plot(ok$focal_point, ok$tmrca_median, type = "n", xlim = xlim, ylim = ylim,
                 xlab = "Focal point", ylab = "TMRCA (units of 2N generations)", ...)
  if (nrow(ok) > 1L) {
    graphics::polygon(c(ok$focal_point, rev(ok$focal_point)), c(ok$tmrca_lower, rev(ok$tmrca_upper)),
                      col = grDevices::adjustcolor("steelblue", 0.3), border = NA)
  } else if (nrow(ok)) {
    graphics::segments(ok$focal_point, ok$tmrca_lower, ok$focal_point, ok$tmrca_upper, col = "steelblue")
  }
  graphics::lines(ok$focal_point, ok$tmrca_median, type = "b", pch = 19, col = "steelblue4")
  off <- !ok$converged
  if (any(off)) graphics::points(ok$focal_point[off], ok$tmrca_median[off], pch = 1, cex = 2, col = "red", lwd = 2)
  failed <- t$focal_point[t$status == "failed"]
  if (length(failed)) graphics::points(failed, rep(ylim[1], length(failed)), pch = 4, cex = 1.5, col = "red", lwd = 2)
  graphics::rug(x$locations)
  legend <- c("median TMRCA", "95% interval", if (any(off)) "R-hat above 1.01", if (length(failed)) "failed")
  graphics::legend("topright", legend = legend, bty = "n",
                   pch = c(19, 15, if (any(off)) 1, if (length(failed)) 4),
                   col = c("steelblue4", grDevices::adjustcolor("steelblue", 0.3),
                           if (any(off)) "red", if (length(failed)) "red"))
  invisible(x)
}
