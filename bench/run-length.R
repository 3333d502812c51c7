# Runs by need as users meet them: run_chains() with its defaults (4 chains
# from dispersed starts, no chain length: rounds from 10^5 iterations until
# R-hat < 1.01 and bulk and tail ESS >= 400 for the log posterior, TMRCA,
# theta and rho, or 5 x 10^6 iterations) on scrm sets of 20 kb with every
# segregating site a marker (bench/helpers.R), the focal point mid-region.
# Per set: the rounds, the stop reason, the iterations per chain, the CPU
# seconds of all chains and the final diagnostics of each quantity.
#
#   R_LIBS=.Rlib Rscript bench/run-length.R [SIZES] [SEEDS]
#
# SIZES the numbers of chromosomes ("40,100"), SEEDS the scrm seeds
# ("301,302"). Writes bench/run-length.md.
suppressPackageStartupMessages({
  library(Zorezave)
  library(posterior)
})
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args) >= 1) as.integer(strsplit(args[1], ",")[[1]]) else c(40L, 100L)
seeds <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(301L, 302L)
here <- if (dir.exists("bench")) "bench" else "."
source(file.path(here, "helpers.R"))
work <- file.path(tempdir(), "run-length")
dir.create(work, showWarnings = FALSE)

rows <- list()
for (n in sizes) for (seed in seeds) {
  d <- scrm_data(n, seed, work)
  cpu <- cpu_now()
  wall <- proc.time()[["elapsed"]]
  budget <- NA_character_
  runs <- withCallingHandlers(
    run_chains(d$data, d$locations, focal_point = 10000, seed = seed, refresh = 0L,
               output_dir = file.path(work, d$name)),
    zorezave_budget = function(w) invokeRestart("muffleWarning"),
    zorezave_diagnostic = function(w) invokeRestart("muffleWarning"))
  cpu <- cpu_now() - cpu
  wall <- proc.time()[["elapsed"]] - wall
  table <- suppressWarnings(summary(runs))$posterior
  r <- runs$rounds
  rows[[length(rows) + 1L]] <- data.frame(
    set = d$name, markers = d$markers, rounds = nrow(r),
    iterations = format(r$iterations[nrow(r)], scientific = FALSE), stop = runs$stop_reason,
    cpu_s = round(cpu), cpu_per_chain_min = round(cpu / 4 / 60, 1), wall_s = round(wall),
    rhat = paste(sprintf("%.3f", table[c("log_posterior", "tmrca", "theta", "rho"), "rhat"]), collapse = " / "),
    ess_bulk = paste(round(table[c("log_posterior", "tmrca", "theta", "rho"), "ess_bulk"]), collapse = " / "),
    ess_tail = paste(round(table[c("log_posterior", "tmrca", "theta", "rho"), "ess_tail"]), collapse = " / "),
    by_round = paste0(sprintf("%.3f", r$rhat), "/", round(pmin(r$ess_bulk, r$ess_tail)), collapse = ", "))
  print(rows[[length(rows)]])
  unlink(file.path(work, d$name), recursive = TRUE)
}
out <- do.call(rbind, rows)
md <- c(paste0("| ", paste(names(out), collapse = " | "), " |"),
        paste0("|", paste(rep("---", ncol(out)), collapse = "|"), "|"),
        apply(out, 1, function(r) paste0("| ", paste(trimws(r), collapse = " | "), " |")))
writeLines(c(
  "# Runs by need with the defaults (bench/run-length.R)", "",
  paste0("scrm, 20 kb, theta = rho = 20, every segregating site a marker; run_chains() defaults ",
         "(4 chains, dispersed starts, rounds from 10^5 iterations doubling up to 5 x 10^6). ",
         "rhat, ess: log posterior / TMRCA / theta / rho at the stop; by_round: the largest R-hat / the ",
         "smallest bulk or tail ESS of the four after each round; cpu_s: all four chains."), "",
  md), file.path(here, "run-length.md"))
