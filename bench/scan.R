# Speed-up of a scan with the number of multisession workers, and what a
# scan costs per focal point on top of the chains it runs.
#
#   R_LIBS=.Rlib Rscript bench/scan.R [points] [chain_length] [workers...]
#
# Simulates 20 chromosomes over a 200-kb region with scrm (theta = rho = 40
# over the region), scans `points` focal points (default 60) spread between
# its markers, 20 markers on each side, 2 chains of `chain_length`
# iterations (default 10000) each, under plan(multisession) with 1, 2, 4 and
# 8 workers (1 worker runs in this R session, as future does), and times
# bare zorezave() calls of the same windows and length.
# Writes bench/scan.md.
args <- commandArgs(trailingOnly = TRUE)
points <- if (length(args) >= 1L) as.integer(args[1]) else 60L
chain_length <- if (length(args) >= 2L) as.integer(args[2]) else 10000L
workers <- if (length(args) >= 3L) as.integer(args[-(1:2)]) else c(1L, 2L, 4L, 8L)
chains <- 2L
window <- 20L
region <- 200000

suppressPackageStartupMessages({
  library(Zorezave)
  library(future)
})
if (!nzchar(Sys.which("scrm"))) stop("bench/scan.R needs scrm (apt-get install scrm)")

out <- system2("scrm", c("20", "1", "-t", "40", "-r", "40", region, "-seed", "11"), stdout = TRUE)
at <- grep("^positions:", out)
positions <- as.numeric(strsplit(sub("^positions: *", "", out[at]), " +")[[1]])
haplotypes <- out[(at + 1L):(at + 20L)]
locations <- pmax(1, round(positions * region))
keep <- !duplicated(locations)
locations <- locations[keep]
haplotypes <- vapply(strsplit(haplotypes, ""), function(h) paste(h[keep], collapse = ""), "")

# Focal points midway between markers, spread evenly over those that leave a
# full window on each side.
gaps <- which(diff(locations) > 1)
gaps <- gaps[gaps >= window & gaps <= length(locations) - window]
pick <- gaps[unique(round(seq(1, length(gaps), length.out = points)))]
focal_points <- floor((locations[pick] + locations[pick + 1L]) / 2)

settings <- list(chain_length = chain_length, burn_in = 0L, thinning = 20L)
load_before <- readLines("/proc/loadavg")

times <- numeric(0)
for (w in workers) {
  plan(multisession, workers = w)
  # The workers start and load the package before the clock starts.
  invisible(future.apply::future_lapply(seq_len(w), function(i) requireNamespace("Zorezave", quietly = TRUE)))
  dir <- tempfile("scan-bench-")
  started <- proc.time()[["elapsed"]]
  s <- do.call(scan_focal_points, c(list(haplotypes, locations, focal_points, window = window,
                                         chains = chains, seed = 1L, output_dir = dir), settings))
  times[as.character(w)] <- proc.time()[["elapsed"]] - started
  if (any(s$table$status != "done")) stop("a focal point failed: ", s$table$error[s$table$status != "done"][1])
  if (w == workers[1]) point_seconds <- s$table$seconds
  unlink(dir, recursive = TRUE)
  cat(w, "workers:", round(times[as.character(w)], 1), "s\n")
}
plan(sequential)

# The same chains as bare zorezave() calls, one after another.
bare <- vapply(seq_along(focal_points), function(i) {
  fp <- focal_points[i]
  k <- c(utils::tail(which(locations < fp), window), utils::head(which(locations > fp), window))
  started <- proc.time()[["elapsed"]]
  for (chain in seq_len(chains)) {
    do.call(zorezave, c(list(substr(haplotypes, min(k), max(k)), locations[k], focal_point = fp,
                             seed = 1000L + chain, quiet = TRUE), settings))
  }
  proc.time()[["elapsed"]] - started
}, numeric(1))
load_after <- readLines("/proc/loadavg")

one <- times[[1]]
lines <- c(
  "## Scan benchmark (bench/scan.R)", "",
  sprintf("%d focal points of a simulated %d-kb region (%d markers, 20 chromosomes), %d markers on each side, %d chains of %d iterations each (thinning 20).",
          length(focal_points), region / 1000, length(locations), window, chains, chain_length),
  sprintf("Machine: %d cores; load average before %s, after %s (other builds ran beside it).",
          parallel::detectCores(), paste(strsplit(load_before, " ")[[1]][1:3], collapse = " "),
          paste(strsplit(load_after, " ")[[1]][1:3], collapse = " ")), "",
  "| workers | seconds | speed-up |", "|---:|---:|---:|",
  sprintf("| %d | %.1f | %.2f |", as.integer(names(times)), times, one / times), "",
  sprintf("Bare zorezave() calls, %d chains per point: %.3f s per point (median %.3f).",
          chains, mean(bare), stats::median(bare)),
  sprintf("Scan with 1 worker: %.3f s per point of wall time, %.3f s per point inside the worker.",
          one / length(focal_points), mean(point_seconds)),
  sprintf("Overhead per focal point: %.3f s (wall time per point, 1 worker, minus the bare calls), %.1f%%.",
          one / length(focal_points) - mean(bare), 100 * (one / length(focal_points) / mean(bare) - 1)))
writeLines(lines, "bench/scan.md")
cat(lines, sep = "\n")
