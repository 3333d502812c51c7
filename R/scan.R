#' Scan a region over many focal points
#'
#' Runs \code{\link{run_chains}()} at each of \code{focal_points} on the
#' markers of a window around it, and gathers one row per focal point: the
#' TMRCA at that point with its interval and convergence diagnostics, theta,
#' rho and the time it took. A young TMRCA beside old ones suggests a recent
#' sweep, a very old one balancing selection.
#'
#' The focal points are handed out as futures of \pkg{future}, so the
#' \code{future::plan()} in force decides where they run: one after another
#' (\code{plan(sequential)}, the default), in background R sessions
#' (\code{plan(multisession)}), forked workers (\code{plan(multicore)}),
#' other machines (\code{plan(cluster, workers = c("host1", "host2"))}) or
#' jobs of a Slurm, SGE or PBS scheduler through \pkg{future.batchtools}.
#' Every worker needs Zorezave and must reach \code{output_dir} under the
#' same path: on a cluster, a folder of a file system the nodes share (not
#' \code{tempfile()} or \file{/tmp}, which are each node's own). A point
#' whose job says it is done but whose files the submitting machine cannot
#' see is a \code{"failed"} row that says so. The chains of one focal point
#' run one after another inside its worker unless \code{cores} says
#' otherwise, so the plan alone decides how many run at once. Each focal
#' point is a future of its own (under a scheduler, a job of its own).
#'
#' For Slurm, Zorezave ships a batchtools template:
#' \preformatted{future::plan(future.batchtools::batchtools_slurm,
#'   template = system.file("templates", "slurm.tmpl", package = "Zorezave"),
#'   resources = list(walltime = 3600, memory = 2048))}
#' takes \code{walltime} in seconds, \code{memory} in MB per job and,
#' optionally, \code{ncpus}, \code{partition} and \code{r_libs} (the
#' library holding Zorezave on the nodes). batchtools needs the environment
#' variable \env{USER} set (it lists the user's jobs with it), and the nodes
#' need Zorezave on their \env{R_LIBS}.
#'
#' A scan says first how many points it hands out and to which plan. Its
#' progress (points done, failed, running and queued) goes through
#' \pkg{progressr}: wrap the call in \code{progressr::with_progress()} or
#' set \code{progressr::handlers(global = TRUE)} to see it. One Ctrl-C (or
#' Esc) stops the whole scan: no further point starts, the jobs of a
#' \pkg{future.batchtools} plan still queued or running are cancelled
#' (other plans' workers finish the point they hold, a message says which),
#' and the scan returns its table with a warning, the points not done marked
#' \code{"interrupted"}. A job that the scheduler kills (\command{scancel},
#' a time limit, a node without the package) is a \code{"failed"} row with
#' the scheduler's reason; the others are kept.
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
#' rebuilds one), \file{runs.log}, a line for each start and end of a run
#' of the point, and, once it has finished, \file{done.rds}, its row. Running
#' the same scan again into the same folder reads the rows of finished focal
#' points and runs only those missing or failed (a node that crashed, a job
#' the scheduler's time limit killed). A focal point that fails (a window
#' with no marker on one side of it, a chain that fails) does not stop the
#' others: its row has status \code{"failed"} and the error in
#' \code{error}, and the next run of the scan tries it again.
#'
#' No point is computed twice, whatever runs at once: a job holds its
#' point's folder with a lock (\file{lock}) whose heartbeat it refreshes
#' every 15 seconds, and reads the point's row instead if it was done while
#' it waited. A scan run while the jobs of an earlier run are live (running,
#' or queued in a scheduler that still knows them, even after their R
#' session was killed) waits for those points and takes their rows; it says
#' so in its first line. A lock of a job killed on any host is taken over
#' once its heartbeat is two minutes old.
#'
#' Every argument is checked before any point is handed out, with the checks
#' and messages of \code{zorezave()}: a focal point on a marker, priors that
#' do not fit a window, and bad values in \code{...} are refused at once.
#' The settings of the scan are kept in \file{scan.rds}; while a point of it
#' is done, a scan with other settings (data, window, chains, seed, data
#' type, the arguments in \code{...}) is refused there unless
#' \code{overwrite = TRUE}, which runs every focal point afresh. A folder
#' none of whose points got done takes the new settings.
#'
#' @param data,locations The whole region's data and marker locations, as
#'   for \code{\link{zorezave}()}: files or R objects; or as \code{data} what
#'   \code{\link{read_vcf_region}()} returns, which brings the locations and
#'   the chromosome's name (\code{plot()} labels its axis with it).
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
#'   burn-in, thinning, priors, weights, ...) and \code{run_chains()}'s
#'   \code{round_length}, \code{max_iterations} and \code{max_time}, the
#'   same at every focal point. Without \code{chain_length}, each point runs
#'   its chains by need, as \code{run_chains()} does.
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
#' @param tips \code{NULL}, or the chromosomes (names, indices or a logical,
#'   as for \code{\link{tmrca}()}) whose TMRCA and clade each point keeps
#'   per record when it drops its trees.
#' @param keep \code{"summary"} keeps of each finished point its samples,
#'   the TMRCA of every record (and that of \code{tips}), and its summary
#'   tree (\code{summary_tree.nex} in the point's folder), and removes the
#'   files of every record's tree and sequences, most of a point's disk:
#'   \code{tmrca()}, \code{clade_support()} and \code{tmrca_summary()} of
#'   the scan still answer for the scan's \code{tips}; readers of the trees
#'   say that they were not kept. \code{"all"} keeps every file.
#' @return An object of class \code{"zorezave_scan"}, a list holding
#'   \code{table}, a data frame with one row per focal point in the order
#'   given (\code{focal_point}; \code{first_marker}, \code{last_marker} and
#'   \code{markers}: the window's markers by index; \code{tmrca_median},
#'   \code{tmrca_lower}, \code{tmrca_upper}: the median and 2.5\% and
#'   97.5\% quantiles of the TMRCA over all chains; \code{tmrca_rhat},
#'   \code{tmrca_ess_bulk}, \code{log_posterior_rhat},
#'   \code{log_posterior_ess_bulk}; \code{theta_median}, \code{theta_lower},
#'   \code{theta_upper} (2.5\% and 97.5\% quantiles), \code{theta_min},
#'   \code{theta_max} (the bounds of theta's prior) and \code{theta_at_bound}
#'   (\code{"lower"} or \code{"upper"} where theta's draws pile up at that
#'   bound, as \code{summary()} of the chains warns, else \code{NA}; the scan
#'   warns about such points); \code{rho_median};
#'   \code{converged}: both R-hats at most 1.01; for chains run by need
#'   \code{rounds}, \code{iterations} per chain and \code{stop_reason} as
#'   in \code{run_chains()}, else \code{NA}; \code{seconds};
#'   \code{status}, \code{"done"}, \code{"failed"} or \code{"interrupted"};
#'   \code{error}, the error text of a point not done; \code{seed}; \code{reused}, \code{TRUE} for a
#'   row read from an earlier run of the scan; \code{folder}), and
#'   \code{locations}, \code{output_dir}, \code{chromosome} (from a VCF
#'   region, else \code{NULL}) and \code{call}.
#'   \code{as.data.frame()} gives the table; \code{summary()} the number of
#'   points done and failed, the youngest and oldest TMRCA and the points
#'   that did not converge; \code{plot()} draws the TMRCA along the region
#'   with its 95\% interval as a band, the markers as a rug, and marks the
#'   points whose chains did not converge (open red circles) and those that
#'   failed (red crosses on the axis), its positions in bp, kb or Mb. Bad arguments are errors of class
#'   \code{"zorezave_error"}, raised before any focal point runs.
#' @seealso \code{\link{run_chains}}, \code{\link{read_fit}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' scan <- scan_focal_points(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                           focal_points = c(2000, 5000, 8000), window = 8,
#'                           chain_length = 600L, burn_in = 100L, thinning = 10L,
#'                           seed = 1L, output_dir = file.path(tempdir(), "scan"))
#' scan
#' summary(scan)
#' plot(scan)
#' # In parallel, on background R sessions:
#' # future::plan(future::multisession, workers = 4)
#' # On a Slurm cluster, into a folder that the nodes share (tempdir() and
#' # tempfile() are each node's own):
#' # future::plan(future.batchtools::batchtools_slurm,
#' #              template = system.file("templates", "slurm.tmpl", package = "Zorezave"),
#' #              resources = list(walltime = 3600, memory = 2048))
#' # scan <- scan_focal_points(..., output_dir = "~/shared/scan-chr7")
#' @export
scan_focal_points <- function(data, locations, focal_points, window = 20, chains = 2L, ...,
                              window_units = c("markers", "locations"),
                              data_type = c("haplotype", "genotype"), haplo_freqs = NULL,
                              haplo_list = NULL, seed = NULL, cores = 1L, output_dir, overwrite = FALSE,
                              tips = NULL, keep = c("summary", "all")) {
  call <- match.call()
  args <- list(...)
  # What read_vcf_region() returns brings its locations, data type and
  # chromosome (plot() labels its axis with it).
  chromosome <- NULL
  if (!missing(data) && is_vcf_region(data)) {
    chromosome <- data$chromosome
    region <- with_call(region_as_data(as.list(environment())[c("data", "locations", "data_type")],
                                       names(call)[-1]), call)
    data <- region$data
    locations <- region$locations
    data_type <- region$data_type
  }
  setup <- with_call({
    window_units <- tryCatch(match.arg(window_units), error = function(e) {
      abort("`window_units` must be \"markers\" or \"locations\".")
    })
    data_type <- check_data_type(data_type)
    own <- intersect(names(args), c("run_name", "focal_point", "output_dir", "initial_tree",
                                    "initial_haplos", "quiet"))
    if (length(own)) abort("`", own[1], "` is set by the scan and cannot be given.")
    if (length(args) && (is.null(names(args)) || any(!nzchar(names(args))))) {
      abort("The arguments in `...` must be named.")
    }
    # Else every focal point would fail on the same misspelt name.
    check_dots(args, c(names(formals(zorezave)), run_length_args), names(formals(scan_focal_points)))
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
    keep <- tryCatch(match.arg(keep), error = function(e) abort("`keep` must be \"summary\" or \"all\"."))
    region <- scan_region(data, locations, data_type, haplo_freqs, haplo_list)
    # A misspelt name would fail every point, after its chains.
    if (!is.null(tips)) resolve_tips(tips, region_labels(region))
    focal_points <- check_focal_points(focal_points)
    window <- if (window_units == "markers") check_whole(window, "window", 1)
              else check_real(window, "window", 0, strict = TRUE)
    if (is.null(window)) abort("`window` must be a single finite number.")
    if (!is.null(seed)) {
      seed <- check_whole(seed, "seed")
      if (seed == 0L) abort("`seed` must not be 0; give NULL to draw a seed.")
    }
    # The checks zorezave() makes, here once for all points rather than in
    # every job; a point on a marker would lose that marker from its window.
    options <- check_run_options(run_args(args[setdiff(names(args), run_length_args)]))$options
    for (k in seq_along(focal_points)) {
      check_scan_point(focal_points[k], k, region, options,
                       window_markers(region$locations, focal_points[k], window, window_units))
    }
    settings <- list(window = window, window_units = window_units, chains = chains,
                     data_type = data_type, seed = seed, args = args, data = region_digest(region))
    settings <- scan_settings(absolute_path(output_dir), settings, overwrite)
    list(region = region, focal_points = focal_points, settings = settings,
         output_dir = absolute_path(output_dir), chromosome = chromosome, keep = keep)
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
  if (overwrite) {
    for (t in tasks) unlink(file.path(t$folder, c("done.rds", "failed.rds", "failed.txt")))
  }
  rows <- lapply(tasks, function(t) read_point_row(t$folder, "done.rds"))
  done <- !vapply(rows, is.null, logical(1))
  todo <- which(!done)
  common <- list(args = settings$args, chains = settings$chains, cores = cores,
                 data_type = settings$data_type, keep = setup$keep, tips = tips)
  # Each job gets only the window of its focal point.
  jobs <- lapply(tasks, function(t) c(t, window_inputs(region, t$markers)))
  rows[todo] <- run_scan_points(jobs[todo], common, sum(done))
  table <- do.call(rbind, rows)
  rownames(table) <- NULL
  warn_theta_at_bounds(table)
  structure(list(table = table, locations = region$locations, output_dir = setup$output_dir,
                 chromosome = setup$chromosome, keep = setup$keep, call = call),
            class = "zorezave_scan")
}

# Refuses a point that zorezave() would refuse whatever its window (one on a
# marker), or whose window the priors do not fit, in zorezave()'s words.
check_scan_point <- function(focal_point, k, region, options, markers) {
  at <- paste0("`focal_points`: element ", k, " (", format(focal_point, scientific = FALSE), ")")
  locations <- region$locations
  tryCatch({
    if (any(locations == focal_point)) check_focal_point(focal_point, locations)
    if (length(markers) > 1L) {
      window <- window_inputs(region, markers)
      data <- if (region$type == "genotype") list(codes = window$data) else list(lines = window$data)
      prior <- theta_prior(options, data_diversity(data, region$type))
      if (is.null(prior)) check_theta_bounds(options, window$locations)
      else check_theta_prior(options, prior)
    }
  }, zorezave_error = function(e) {
    text <- sub("^`focal_point` \\([^)]*\\) ", "", conditionMessage(e))
    abort(at, if (identical(text, conditionMessage(e))) paste0(", its window: ", text) else paste0(" ", text))
  })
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
# locations and, for genotypes, the frequency matrix. The data are read by
# the readers zorezave() uses, and refused where it refuses them.
scan_region <- function(data, locations, data_type, haplo_freqs, haplo_list) {
  if (data_type == "genotype") {
    d <- check_genotype_data(data)
    codes <- read_genotype_codes(d)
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
    rownames(codes) <- d$individuals
    loc <- check_locations(locations, d)
    return(list(type = "genotype", codes = codes, haplo_freqs = freqs, haplo_list = known,
                locations = scan_locations(loc)))
  }
  if (!is.null(haplo_freqs)) abort("`haplo_freqs` is for genotype data only.")
  if (!is.null(haplo_list)) abort("`haplo_list` is for genotype data only.")
  d <- check_data(data)
  lines <- read_haplotype_lines(d)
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
# the one kept there; other settings than those kept are refused while a
# point of the scan is done, since its rows would not belong together. A
# scan none of whose points got done (all failed at set-up, say) takes the
# new settings.
scan_settings <- function(dir, settings, overwrite) {
  path <- file.path(dir, "scan.rds")
  kept <- if (file.exists(path) && !overwrite) tryCatch(readRDS(path), error = function(e) NULL)
  if (!is.null(kept)) {
    if (is.null(settings$seed)) settings$seed <- kept$seed
    differ <- names(settings)[!vapply(names(settings), function(n) {
      identical(settings[[n]], kept[[n]])
    }, logical(1))]
    done <- file.exists(file.path(list.dirs(dir, recursive = FALSE), "done.rds"))
    if (length(differ) && any(done)) {
      abort("`output_dir`: \"", dir, "\" holds a scan run with another `", differ[1],
            "`; give another folder, or overwrite = TRUE to run every focal point again.")
    }
    if (length(differ)) kept <- NULL
  }
  if (is.null(settings$seed)) settings$seed <- sample.int(.Machine$integer.max, 1L)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(dir)) abort("`output_dir`: the folder \"", dir, "\" cannot be created.")
  check_writable(dir)
  if (is.null(kept)) write_marker(path, settings)
  settings
}

read_point_row <- function(folder, which) {
  path <- file.path(folder, which)
  row <- if (file.exists(path)) tryCatch(readRDS(path), error = function(e) NULL)
  if (is.null(row)) return(NULL)
  row$reused <- TRUE
  # A point done by an earlier version lacks the columns added since.
  for (col in setdiff(names(scan_theta_columns(NULL)), names(row))) row[[col]] <- NA
  # The folder may have moved since.
  row$folder <- folder
  # Rows of a scan from before runs by need lack their columns.
  for (col in c("rounds", "iterations", "stop_reason")) if (is.null(row[[col]])) row[[col]] <- NA
  row
}

# Hands the points out as futures, one each (under a scheduler, a job each),
# and gathers their rows as they come back. A point held by a live job of an
# earlier run of the scan is waited for instead of run again. One interrupt
# stops the scan: no further point is handed out, the jobs still queued or
# running are cancelled where the plan allows it, and the rows come back with
# those not done marked "interrupted".
run_scan_points <- function(jobs, common, reused) {
  n <- length(jobs)
  rows <- vector("list", n)
  futures <- vector("list", n)
  holders <- lapply(jobs, function(j) point_holder(j$folder))
  held <- which(!vapply(holders, is.null, logical(1)))
  report <- scan_reporter(n)
  message(scan_plan_line(n, reused, jobs, held, holders))
  state <- new.env()
  state$submitted <- logical(n)
  state$stopped <- FALSE
  state$asked <- Sys.time()
  state$began <- Sys.time()
  submit <- function(i) {
    dir.create(jobs[[i]]$folder, recursive = TRUE, showWarnings = FALSE)
    write_marker(file.path(jobs[[i]]$folder, "queued.rds"), queued_note())
    state$submitted[i] <- TRUE
    # Made first and launched after, so that a job being submitted when an
    # interrupt comes has a handle here to cancel it by.
    futures[[i]] <<- future::future(point(job, common),
                                    globals = list(point = scan_point, job = jobs[[i]], common = common),
                                    packages = "Zorezave", seed = TRUE, lazy = TRUE,
                                    label = paste0("zorezave-point-", jobs[[i]]$focal_point))
    future::resolved(futures[[i]])
    note_batchtools_job(jobs[[i]]$folder, futures[[i]])
  }
  collect <- function() {
    for (i in which(state$submitted & vapply(rows, is.null, logical(1)))) {
      if (!future::resolved(futures[[i]])) next
      rows[[i]] <<- point_result(futures[[i]], jobs[[i]])
      if (identical(rows[[i]]$status, "interrupted")) state$stopped <- TRUE
    }
    # Asking a scheduler about its jobs costs a call each, so not at every poll.
    ask <- difftime(Sys.time(), state$asked, units = "secs") > 10
    if (ask) state$asked <- Sys.time()
    for (i in held[vapply(rows[held], is.null, logical(1)) & !state$submitted[held]]) {
      row <- read_point_row(jobs[[i]]$folder, "done.rds")
      # A failure of the job waited for, not one from before this run.
      failed <- file.path(jobs[[i]]$folder, "failed.rds")
      if (is.null(row) && isTRUE(file.mtime(failed) >= state$began)) {
        row <- read_point_row(jobs[[i]]$folder, "failed.rds")
      }
      if (!is.null(row)) rows[[i]] <<- row
      else if (ask && is.null(point_holder(jobs[[i]]$folder)) && !state$stopped) submit(i)
    }
    report(scan_counts(rows, jobs, state$submitted))
  }
  interrupted <- tryCatch({
    for (i in setdiff(seq_len(n), held)) {
      if (state$stopped) break
      submit(i)
      collect()
    }
    while (!state$stopped && any(vapply(rows, is.null, logical(1)))) {
      touch_queued(jobs[state$submitted & vapply(rows, is.null, logical(1))])
      Sys.sleep(0.5)
      collect()
    }
    state$stopped
  }, interrupt = function(e) TRUE)
  if (interrupted) {
    open <- which(vapply(rows, is.null, logical(1)))
    cancel_points(futures[open], jobs[open], state$submitted[open])
    for (i in open) rows[[i]] <- point_row(jobs[[i]], status = "interrupted",
                                           error = "the scan was interrupted before this point was done.")
    warning("The scan was interrupted: ", sum(vapply(rows, `[[`, "", "status") == "done") + 0L,
            " of ", n, " focal points run here are done. Run the scan again to go on; it reads the ",
            "rows done.", call. = FALSE)
  }
  for (i in which(state$submitted)) unlink(file.path(jobs[[i]]$folder, "queued.rds"))
  rows
}

# The row of a future: what its job returned, or a "failed" row with the
# reason its job gave none (killed by the scheduler, a node without the
# package). A row reported done whose files are not here came from a node
# that writes `output_dir` somewhere this machine does not see.
point_result <- function(f, job) {
  row <- tryCatch(future::value(f), error = function(e) e)
  if (inherits(row, "condition")) {
    if (inherits(row, "FutureInterruptError")) return(point_row(job, status = "interrupted", error = conditionMessage(row)))
    lines <- strsplit(conditionMessage(row), "\n", fixed = TRUE)[[1]]
    lines <- utils::head(lines[nzchar(trimws(lines))], 6L)
    row <- point_row(job, status = "failed",
                     error = paste0("its job ended without a result (", class(row)[1], "): ",
                                    paste(trimws(lines), collapse = " ")))
    write_marker(file.path(job$folder, "failed.rds"), row)
    return(row)
  }
  if (identical(row$status, "done") && !file.exists(file.path(job$folder, "done.rds"))) {
    row <- point_row(job, status = "failed",
                     error = paste0("its job reported it done, but its files are not in \"", job$folder,
                                    "\" on this machine: the workers do not share `output_dir` with ",
                                    "it. Give an output_dir on a file system that this machine and ",
                                    "every worker see under the same path (not tempfile() or /tmp)."))
  }
  row
}

# Who holds a point that is not done: a live job of this or another run
# (its lock is fresh, or its queued note is), as text; NULL for no one.
point_holder <- function(folder) {
  lock <- file.path(folder, "lock")
  if (dir.exists(lock)) {
    owner <- lock_owner(lock)
    if (!lock_is_stale(owner, lock)) {
      return(paste0("running in process ", owner$pid, " on ", owner$host, " since ", owner$since))
    }
  }
  note <- file.path(folder, "queued.rds")
  if (!file.exists(note)) return(NULL)
  queued <- tryCatch(readRDS(note), error = function(e) NULL)
  if (is.null(queued)) return(NULL)
  fresh <- difftime(Sys.time(), file.mtime(note), units = "secs") <= lock_timeout
  if (isTRUE(fresh) && !(identical(queued$host, Sys.info()[["nodename"]]) && !process_alive(queued$pid))) {
    return(paste0("handed out by the scan in process ", queued$pid, " on ", queued$host))
  }
  if (!is.null(queued$registry) && batchtools_job_live(queued)) {
    return(paste0("queued or running as job ", queued$batch_id, " of ", queued$scheduler))
  }
  NULL
}

queued_note <- function() {
  list(host = Sys.info()[["nodename"]], pid = Sys.getpid(),
       since = format(Sys.time(), "%Y-%m-%d %H:%M:%S"))
}

# The submitting session's heartbeat on the notes of its points.
touch_queued <- function(jobs) {
  for (j in jobs) Sys.setFileTime(file.path(j$folder, "queued.rds"), Sys.time())
}

# A job of future.batchtools is found again from its registry by a later
# session, whose scheduler still knows it if it is queued or running.
note_batchtools_job <- function(folder, f) {
  if (!inherits(f, "BatchtoolsFuture")) return(invisible())
  reg <- f$config$reg
  batch_id <- tryCatch(batchtools::getJobTable(reg = reg)$batch.id[1], error = function(e) NA)
  note <- c(queued_note(), list(registry = reg$file.dir, batch_id = batch_id,
                                scheduler = f$config$cluster.functions$name,
                                cluster_functions = f$config$cluster.functions))
  write_marker(file.path(folder, "queued.rds"), note)
}

batchtools_job_live <- function(queued) {
  isTRUE(tryCatch({
    reg <- suppressMessages(batchtools::loadRegistry(queued$registry, writeable = FALSE,
                                                     make.default = FALSE))
    reg$cluster.functions <- queued$cluster_functions
    nrow(batchtools::findOnSystem(reg = reg)) > 0L
  }, error = function(e) FALSE))
}

# After an interrupt: the points' batchtools jobs are killed; other plans'
# workers cannot be reached from here and finish their points, whose rows
# the next run of the scan reads.
cancel_points <- function(futures, jobs, submitted) {
  running <- which(submitted)
  if (!length(running)) return(invisible())
  batch <- vapply(futures[running], inherits, logical(1), "BatchtoolsFuture")
  killed <- vapply(running, function(i) {
    inherits(futures[[i]], "BatchtoolsFuture") && !is.null(futures[[i]]$config$reg) &&
      !inherits(try(suppressMessages(batchtools::killJobs(reg = futures[[i]]$config$reg)), silent = TRUE),
                "try-error")
  }, logical(1))
  points <- function(k) paste(vapply(jobs[k], function(j) format(j$focal_point, scientific = FALSE), ""),
                              collapse = ", ")
  if (any(killed)) message("Cancelled the jobs of focal points ", points(running[killed]), ".")
  if (any(batch & !killed)) {
    message("The jobs of focal points ", points(running[batch & !killed]), " were being submitted ",
            "when the scan was stopped: if the scheduler lists them (squeue, qstat), cancel them ",
            "there (scancel, qdel); a later run of the scan waits for them otherwise.")
  }
  if (any(!batch)) {
    message("Focal points ", points(running[!batch]), " were handed to the plan's workers, which go ",
            "on with them; their rows are kept when they finish, for the next run of the scan.")
  }
  invisible()
}

# Progress through progressr, the future ecosystem's own: one step per point,
# each report saying how many are done, failed, running and queued. Without
# progressr, or without a handler (progressr::handlers(global = TRUE)), it
# shows nothing.
scan_reporter <- function(n) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(function(counts) invisible())
  p <- progressr::progressor(steps = n, envir = parent.frame())
  finished <- 0L
  last <- ""
  function(counts) {
    text <- paste0(counts[["done"]], " done, ", counts[["failed"]], " failed, ", counts[["running"]],
                   " running, ", counts[["queued"]], " queued")
    now <- counts[["done"]] + counts[["failed"]]
    if (now > finished || text != last) p(text, amount = now - finished)
    finished <<- now
    last <<- text
  }
}

scan_counts <- function(rows, jobs, submitted) {
  status <- vapply(rows, function(r) if (is.null(r)) "" else r$status, "")
  open <- !nzchar(status)
  running <- open & vapply(jobs, function(j) dir.exists(file.path(j$folder, "lock")), logical(1))
  c(done = sum(status == "done"), failed = sum(status %in% c("failed", "interrupted")),
    running = sum(running), queued = sum(open & !running))
}

# The first line of a scan: how many points go where.
scan_plan_line <- function(n, reused, jobs, held, holders) {
  strategy <- class(future::plan())
  strategy <- setdiff(strategy, c("FutureStrategy", "tweaked", "uniprocess", "multiprocess",
                                  "future", "function"))[1]
  workers <- tryCatch(future::nbrOfWorkers(), error = function(e) NA)
  point <- function(i) format(jobs[[i]]$focal_point, scientific = FALSE)
  paste0("Scan of ", reused + n, if (reused + n == 1L) " focal point: " else " focal points: ",
         if (reused) paste0(reused, " done in an earlier run, "),
         n - length(held), " handed out, one future each, to plan ", strategy,
         if (!is.na(workers)) paste0(" (", if (is.infinite(workers)) "no limit" else workers, " at once)"),
         if (length(held)) paste0("; ", length(held), " held by live jobs of an earlier run, waited for (",
                                  paste0(vapply(held, function(i) paste0(point(i), ": ", holders[[i]]), ""),
                                         collapse = "; "), ")"),
         ".")
}

# A row of the table; what a run of the point did not give is NA.
point_row <- function(task, posterior = NULL, status, error = NA_character_, seconds = NA_real_,
                      theta = NULL, runs = NULL) {
  value <- function(quantity, column) if (is.null(posterior)) NA_real_ else posterior[quantity, column]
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
    theta_median = value("theta", "median"), scan_theta_columns(theta),
    rho_median = value("rho", "median"),
    converged = NA, rounds = NA_integer_, iterations = NA_real_, stop_reason = NA_character_,
    seconds = seconds, status = status, error = error,
    seed = task$seed, reused = FALSE, folder = task$folder, stringsAsFactors = FALSE)
  row$converged <- status == "done" && isTRUE(row$tmrca_rhat <= 1.01 && row$log_posterior_rhat <= 1.01)
  r <- runs$rounds
  if (!is.null(r)) {
    row[c("rounds", "iterations", "stop_reason")] <- list(nrow(r), r$iterations[nrow(r)], runs$stop_reason)
  }
  row
}

# One focal point, on a worker: its chains, then its row. The point's lock,
# with its heartbeat, keeps any other job (of this run or another) from
# running it at the same time; one that finds the point done while it waited
# returns that row. Its errors and those of its chains become a "failed" row;
# only a finished point leaves done.rds, written last and in one step so that
# a killed job leaves none.
scan_point <- function(task, common) {
  started <- proc.time()[["elapsed"]]
  dir.create(task$folder, recursive = TRUE, showWarnings = FALSE)
  lock <- file.path(task$folder, "lock")
  waited <- hold_point(lock)
  if (!isTRUE(waited)) return(point_row(task, status = "failed", error = waited))
  on.exit(release_run(lock), add = TRUE)
  earlier <- read_point_row(task$folder, "done.rds")
  if (!is.null(earlier)) return(earlier)
  unlink(file.path(task$folder, c("failed.rds", "failed.txt", "kept.rds", "summary_tree.nex")))
  log_point_run(task$folder, "started")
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
  }), error = function(e) e, interrupt = function(e) zorezave_interrupt())
  seconds <- proc.time()[["elapsed"]] - started
  if (chains_interrupted(runs)) {
    log_point_run(task$folder, "interrupted")
    return(point_row(task, status = "interrupted", seconds = seconds,
                     error = "its chains were interrupted."))
  }
  if (inherits(runs, "zorezave_chains") && length(runs$errors)) {
    runs <- zorezave_error(paste(vapply(runs$errors, conditionMessage, ""), collapse = " "))
  }
  summarised <- if (inherits(runs, "zorezave_chains")) {
    tryCatch(suppressWarnings(summary(runs)), error = function(e) e)
  } else runs
  posterior <- if (inherits(summarised, "condition")) summarised else summarised$posterior
  if (inherits(posterior, "condition")) {
    row <- point_row(task, status = "failed", error = conditionMessage(posterior), seconds = seconds)
    writeLines(row$error, file.path(task$folder, "failed.txt"))
    write_marker(file.path(task$folder, "failed.rds"), row)
  } else {
    row <- point_row(task, posterior, status = "done", seconds = seconds,
                     theta = list(runs = runs, summary = summarised), runs = runs)
    kept <- if (common$keep == "summary") {
      tryCatch(keep_point_summary(runs, task$folder, common$tips), error = function(e) e)
    }
    if (inherits(kept, "condition")) {
      row <- point_row(task, status = "failed", error = conditionMessage(kept), seconds = seconds)
      writeLines(row$error, file.path(task$folder, "failed.txt"))
      write_marker(file.path(task$folder, "failed.rds"), row)
    } else {
      write_marker(file.path(task$folder, "done.rds"), row)
    }
  }
  log_point_run(task$folder, row$status)
  unlink(file.path(task$folder, "queued.rds"))
  row
}

# What a point keeps by default: its summary tree, the carriers' TMRCA per
# record when the scan names them, and the fits, which hold every record's
# samples and TMRCA. Each record's tree and sequences, most of the disk a
# point takes, go; the last tree stays for continue_chain().
keep_point_summary <- function(runs, folder, tips) {
  write_summary_tree(runs, file.path(folder, "summary_tree.nex"))
  kept <- list(keep = "summary", tips = NULL, tip_stats = NULL)
  if (!is.null(tips)) {
    kept$tips <- sort(resolve_tips(tips, fit_labels(runs$fits[[1]])))
    kept$tip_stats <- lapply(runs$fits, tip_stats, tips = tips, burn_in = NULL)
    names(kept$tip_stats) <- vapply(runs$fits, `[[`, "", "run_name")
  }
  write_marker(file.path(folder, "kept.rds"), kept)
  unlink(unlist(lapply(runs$fits, function(f) {
    lapply(fit_parts(f), function(part) part$files[intersect(c("trees", "sequences"), names(part$files))])
  })))
}

# The chromosomes' labels of a scan's region, as its fits will name them.
region_labels <- function(region) {
  if (region$type == "genotype") {
    ind <- rownames(region$codes)
    if (is.null(ind)) return(as.character(seq_len(2L * nrow(region$codes))))
    return(paste0(rep(ind, each = 2L), c("_1", "_2")))
  }
  if (is.null(names(region$lines))) as.character(seq_along(region$lines)) else names(region$lines)
}

# What a scan kept of the point whose fit is `fit` when it dropped the
# trees, else NULL.
kept_summary <- function(fit) {
  path <- file.path(fit$output_dir, "kept.rds")
  if (file.exists(path)) tryCatch(readRDS(path), error = function(e) NULL)
}

# Each run of a point leaves a line in its runs.log: who ran it, and how it
# ended, so that a point computed twice, or killed part-way, shows.
log_point_run <- function(folder, what) {
  line <- paste(format(Sys.time(), "%Y-%m-%d %H:%M:%S"), what, "process", Sys.getpid(), "on",
                Sys.info()[["nodename"]])
  try(cat(line, "\n", sep = "", file = file.path(folder, "runs.log"), append = TRUE), silent = TRUE)
}

zorezave_interrupt <- function() {
  structure(class = c("zorezave_not_started", "zorezave_error", "error", "condition"),
            list(message = "it was interrupted.", call = NULL))
}

# Whether run_chains() came back from an interrupt: a chain stopped part-way
# or one not started.
chains_interrupted <- function(runs) {
  if (inherits(runs, "zorezave_not_started")) return(TRUE)
  if (!inherits(runs, "zorezave_chains")) return(FALSE)
  any(vapply(runs$fits, function(f) isTRUE(f$interrupted), logical(1))) ||
    any(vapply(runs$errors, inherits, logical(1), "zorezave_not_started"))
}

# Takes the point's lock, waiting while a live job holds it (it may be the
# job of an earlier run of the scan, whose row this one then reads). TRUE,
# or the text of why not.
hold_point <- function(lock) {
  repeat {
    if (take_lock(lock)) return(TRUE)
    if (!dir.exists(lock)) {
      return(paste0("nothing can be written into the folder \"", dirname(lock), "\"."))
    }
    if (take_stale_lock(lock)) return(TRUE)
    # Only a lock with a heartbeat is sure to end.
    if (is.na(heartbeat_age(lock))) {
      return(paste0("its folder is held by another process (", lock_note(lock), ")"))
    }
    Sys.sleep(2)
  }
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
      if (any(t$status == "interrupted")) paste0(", ", sum(t$status == "interrupted"), " interrupted"),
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
  warn_theta_at_bounds(t)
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

# The unit of an axis of positions in base pairs: bp, kb or Mb, by its span.
position_units <- function(range) {
  top <- max(abs(range))
  if (top >= 1e6) c(Mb = 1e6) else if (top >= 1e3) c(kb = 1e3) else c(bp = 1)
}

#' @rdname scan_focal_points
#' @export
plot.zorezave_scan <- function(x, ...) {
  t <- x$table[order(x$table$focal_point), , drop = FALSE]
  ok <- t[t$status == "done", , drop = FALSE]
  ylim <- if (nrow(ok)) range(0, ok$tmrca_lower, ok$tmrca_upper, finite = TRUE) else c(0, 1)
  xlim <- range(x$locations, t$focal_point)
  units <- position_units(xlim)
  graphics::plot(ok$focal_point, ok$tmrca_median, type = "n", xlim = xlim, ylim = ylim, xaxt = "n",
                 xlab = paste0(if (length(x$chromosome)) paste0(x$chromosome, " "), "position (",
                               names(units), ")"),
                 ylab = "TMRCA (units of 2N generations)", ...)
  ticks <- pretty(xlim)
  graphics::axis(1, at = ticks, labels = format(ticks / units, trim = TRUE, scientific = FALSE))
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
