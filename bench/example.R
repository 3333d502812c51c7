# The README's example as tools/run-example runs it, over several seeds: four
# chains on 2 cores of the bundled haplotypes (50 chromosomes, 40 markers),
# at the default length and at the example's, with the R-hat and bulk and
# tail ESS of each quantity over all chains, whether summary() warns, and
# the wall time. ?zorezave quotes these ranges.
#
#   R_LIBS=.Rlib Rscript bench/example.R [SEEDS] [LENGTHS] [PARALLEL] [BURN]
#
# SEEDS ("1,2,3,4,5,6,2024"), LENGTHS of each chain ("200000,500000"),
# PARALLEL seeds at a time, each on 2 cores (default 2), BURN the share of
# each chain taken as burn-in (default the runs' own, a tenth). Writes
# bench/example.md, which bench/report.R adds to bench/RESULTS.md.
suppressPackageStartupMessages({
  library(Zorezave)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args) >= 1) as.integer(strsplit(args[1], ",")[[1]]) else c(1:6, 2024L)
lengths <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(200000L, 500000L)
parallel_seeds <- if (length(args) >= 3) as.integer(args[3]) else 2L
burn <- if (length(args) >= 4) as.numeric(args[4]) else NULL
ex <- system.file("extdata", package = "Zorezave")
work <- file.path(tempdir(), "example")

one_run <- function(job) {
  started <- proc.time()[["elapsed"]]
  runs <- run_chains(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
                     focal_point = 5000, chain_length = job$length, seed = job$seed,
                     burn_in = if (!is.null(burn)) as.integer(round(burn * job$length)),
                     chains = 4L, cores = 2L, refresh = 0L,
                     output_dir = file.path(work, paste0(job$length, "_", job$seed)), overwrite = TRUE)
  seconds <- proc.time()[["elapsed"]] - started
  warnings <- 0L
  s <- withCallingHandlers(summary(runs), warning = function(w) {
    warnings <<- warnings + 1L
    invokeRestart("muffleWarning")
  })
  p <- s$posterior
  data.frame(length = job$length, seed = job$seed, seconds = seconds, warnings = warnings,
             quantity = rownames(p), rhat = p$rhat, ess_bulk = p$ess_bulk, ess_tail = p$ess_tail)
}

jobs <- unlist(lapply(lengths, function(l) lapply(seeds, function(s) list(length = l, seed = s))),
               recursive = FALSE)
rows <- mclapply(jobs, one_run, mc.cores = parallel_seeds, mc.preschedule = FALSE)
failed <- vapply(rows, inherits, logical(1), "try-error")
if (any(failed)) stop("runs ", paste(which(failed), collapse = ", "), " failed: ", rows[failed][[1]])
table <- do.call(rbind, rows)

range_of <- function(x, digits) {
  r <- range(x)
  if (digits == 0) sprintf("%.0f to %.0f", r[1], r[2]) else sprintf(paste0("%.", digits, "f to %.", digits, "f"), r[1], r[2])
}
lines <- c(
  "## The README example over several seeds",
  "",
  sprintf(paste("`bench/example.R`: `run_chains()` of the bundled haplotypes (50 chromosomes, 40 markers, focal point",
                "5000), four chains on 2 cores, default weights and thinning (about 4500 records a chain), burn-in",
                "%s, seeds %s. R-hat and ESS over all chains; `warnings`: the runs whose `summary()` warned."),
          if (is.null(burn)) "the default tenth" else sprintf("%g of each chain", burn), paste(seeds, collapse = ", ")),
  "",
  "| iterations a chain | quantity | R-hat | bulk ESS | tail ESS | runs that warned | wall seconds |",
  "|---:|---|---|---|---|---:|---|")
for (l in lengths) {
  for (q in unique(table$quantity)) {
    t <- table[table$length == l & table$quantity == q, ]
    runs <- table[table$length == l & !duplicated(paste(table$length, table$seed)), ]
    lines <- c(lines, sprintf("| %d | %s | %s | %s | %s | %d of %d | %s |", l, q, range_of(t$rhat, 3),
                              range_of(t$ess_bulk, 0), range_of(t$ess_tail, 0),
                              sum(runs$warnings > 0), nrow(runs), range_of(runs$seconds, 0)))
  }
}
writeLines(lines, file.path("bench", "example.md"))
cat(lines, sep = "\n")
