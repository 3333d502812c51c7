# The mixing targets of the default weight tables: per scrm data set (40
# haplotypes, 20 kb, every segregating site a marker, the focal point
# mid-region), 4 chains from dispersed starts with the former default table
# and with the measured one, plain and with 4 heated copies, all at the CPU
# time of the former default's plain chains (a pilot per set and variant
# fixes the iterations). Then, at 200 haplotypes and 30 markers, whether a
# chain from a random tree reaches the log posterior of a chain from UPGMA.
#
#   R_LIBS=.Rlib Rscript bench/targets.R [ITERATIONS] [CORES] [SEEDS] [VARIANTS]
#
# ITERATIONS of the former default's plain chains (default 500000), CORES
# for the pool of runs (default 6), SEEDS the scrm seeds ("1,2,3,4,5"),
# VARIANTS the numbers of the variants below to run (all by default; the
# former default, 1, always runs, as every other variant's CPU time is
# its).
# Writes bench/targets.md, which bench/report.R adds to bench/RESULTS.md.
suppressPackageStartupMessages({
  library(Zorezave)
  library(posterior)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
iterations <- if (length(args) >= 1) as.integer(args[1]) else 500000L
cores <- if (length(args) >= 2) as.integer(args[2]) else 6L
seeds <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else 1:5
chosen <- if (length(args) >= 4) as.integer(strsplit(args[4], ",")[[1]]) else NULL
records <- 2000L
# Forked workers per run of chains; the CPU time counts them all.
chain_cores <- as.integer(Sys.getenv("TARGETS_CHAIN_CORES", "1"))
work <- Sys.getenv("TARGETS_WORK", file.path(tempdir(), "targets"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)

table_of <- function(w) data.frame(weight = w, codes = I(as.list(seq_along(w))))
# The core's built-in table, the R layer's default for haplotype data until
# the measurement of bench/weights.R.
former <- table_of(c(0.05, 0.05, 0.5, 0.15, 0.15, 0.1))
measured <- table_of(c(0.2, 0.2, 0.36, 0.12, 0.12))
# The major update's share raised to 0.3, for the sharpened regraft.
major <- table_of(c(0.1, 0.1, 0.3, 0.3, 0.2))
# Seven tenths to the topology updates: the table that lets a chain from a
# random tree climb at 200 haplotypes (bench/climb.md).
topology <- table_of(c(0.05, 0.05, 0.2, 0.4, 0.3))
# The R default from 100 chromosomes (bench/climb.md).
chromosomes <- table_of(c(0.05, 0.05, 0.15, 0.45, 0.3))
variants <- list(
  list(name = "former", weights = former, heated = 1L, temperature = 0.1, sharpness = 1),
  list(name = "measured", weights = measured, heated = 1L, temperature = 0.1, sharpness = 1),
  list(name = "measured, K = 4, d = 0.1", weights = measured, heated = 4L, temperature = 0.1,
       sharpness = 1),
  list(name = "measured, K = 4, d = 0.03", weights = measured, heated = 4L, temperature = 0.03,
       sharpness = 1),
  list(name = "measured, sharpness 10", weights = measured, heated = 1L, temperature = 0.1,
       sharpness = 10),
  list(name = "major 0.3, sharpness 10", weights = major, heated = 1L, temperature = 0.1,
       sharpness = 10),
  list(name = "measured, sharpness 30", weights = measured, heated = 1L, temperature = 0.1,
       sharpness = 30),
  list(name = "major 0.3, sharpness 100", weights = major, heated = 1L, temperature = 0.1,
       sharpness = 100),
  list(name = "topology 0.7, sharpness 10", weights = topology, heated = 1L, temperature = 0.1,
       sharpness = 10),
  list(name = "topology 0.75, sharpness 10", weights = chromosomes, heated = 1L,
       temperature = 0.1, sharpness = 10)
)
keep_variants <- if (is.null(chosen)) seq_along(variants) else sort(union(1L, chosen))

source(if (file.exists("bench/helpers.R")) "bench/helpers.R" else "helpers.R")

run <- function(set, v, length, chains, label, ...) {
  started <- cpu_now()
  out <- run_chains(set$data, set$locations, focal_point = 10000, seed = 1000L * set$seed,
                    chain_length = length, burn_in = 0L,
                    thinning = max(1L, length %/% records), weights = v$weights,
                    heated = v$heated, temperature = v$temperature,
                    regraft_sharpness = v$sharpness, run_name = label,
                    output_dir = file.path(work, "runs"), overwrite = TRUE, refresh = 0,
                    chains = chains, cores = chain_cores, ...)
  list(out = out, cpu = cpu_now() - started)
}

sets <- lapply(seeds, function(s) scrm_data(40, s, work))
# Pilot: one short chain per set and variant, for iterations per CPU second.
pilot_jobs <- do.call(c, lapply(sets, function(set) lapply(keep_variants, function(k) list(set = set, k = k))))
rates <- unlist(mclapply(pilot_jobs, function(job) {
  length <- 20000L %/% variants[[job$k]]$heated
  r <- run(job$set, variants[[job$k]], length, 1L, paste0("pilot_s", job$set$seed, "_v", job$k))
  length / r$cpu
}, mc.cores = cores, mc.preschedule = FALSE))
jobs <- Map(function(job, rate) {
  base <- rates[vapply(pilot_jobs, function(j) j$set$seed == job$set$seed && j$k == 1L, TRUE)]
  length <- if (job$k == 1L) iterations else as.integer(signif(iterations * rate / base, 2))
  c(job, list(length = max(records, length %/% records * records)))
}, pilot_jobs, rates)

measure <- function(job) {
  v <- variants[[job$k]]
  r <- run(job$set, v, job$length, 4L, paste0("s", job$set$seed, "_v", job$k))
  q <- c("log_posterior", "tmrca", "rho")
  m <- chain_measures(r$out$samples, r$cpu, q)
  rhat <- unlist(m[paste0("rhat_", q)])
  ess <- unlist(m[paste0("ess_", q)])
  swaps <- if (v$heated > 1) {
    tallies <- Reduce(`+`, lapply(r$out$fits, function(f) f$swap_accept$Accepted)) /
      Reduce(`+`, lapply(r$out$fits, function(f) f$swap_accept$Total))
    paste(formatC(tallies, digits = 2, format = "f"), collapse = "/")
  } else "-"
  data.frame(set = job$set$seed, markers = job$set$markers, variant = v$name, iterations = job$length,
             cpu = r$cpu, rhat_lp = rhat[1], rhat_tmrca = rhat[2], rhat_rho = rhat[3],
             ess_lp = ess[1], ess_tmrca = ess[2], ess_rho = ess[3], swaps = swaps,
             stringsAsFactors = FALSE)
}

# At 200 haplotypes: chain 1 from UPGMA, chain 2 from a random tree (with
# theta and rho drawn, the dispersed start), 10^5 iterations each. The
# level is the UPGMA chain's median log posterior over its second half; the
# random chain reaches it at the first record at or above it.
climb <- function(job) {
  set <- job$set
  v <- variants[[job$k]]
  r <- run(set, v, 100000L, 2L, paste0("climb_s", set$seed, "_v", job$k))
  lp <- lapply(r$out$samples, function(chain) as.numeric(chain[, "log_posterior"]))
  at <- as.numeric(stats::time(r$out$samples[[1]]))
  half <- seq_len(length(lp[[1]]))[-seq_len(length(lp[[1]]) %/% 2)]
  level <- stats::median(lp[[1]][half])
  reached <- which(lp[[2]] >= level)[1]
  data.frame(set = set$seed, markers = set$markers, variant = v$name,
             upgma = level, random = stats::median(lp[[2]][half]),
             reached = if (is.na(reached)) NA else at[reached],
             rhat_lp = posterior::rhat(sapply(lp, function(x) x[half])), cpu = r$cpu,
             stringsAsFactors = FALSE)
}
big <- lapply(head(seeds, 3), function(s) scrm_data(200, s, work, 30))
climb_jobs <- do.call(c, lapply(big, function(set) {
  lapply(intersect(c(1:2, 5:10), keep_variants), function(k) list(set = set, k = k, climb = TRUE))
}))

all_jobs <- c(jobs, climb_jobs)
# Each job's row is kept on disk as well, so that a run cut short keeps
# what it measured.
results <- mclapply(all_jobs, function(job) {
  row <- tryCatch(if (isTRUE(job$climb)) climb(job) else measure(job),
                  error = function(e) conditionMessage(e))
  saveRDS(row, file.path(work, sprintf("row_%s_s%d_v%d.rds", if (isTRUE(job$climb)) "climb" else "set",
                                       job$set$seed, job$k)))
  row
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(results, is.character, TRUE)
if (any(failed)) message("failed: ", paste(unlist(results[failed]), collapse = "; "))
is_climb <- vapply(all_jobs, function(j) isTRUE(j$climb), TRUE)
rows <- do.call(rbind, results[!is_climb & !failed])
rows <- rows[order(rows$set, match(rows$variant, vapply(variants, `[[`, "", "name"))), ]
climbs <- do.call(rbind, results[is_climb & !failed])
saveRDS(list(rows = rows, climbs = climbs), file.path(work, "targets.rds"))
print(rows)
print(climbs)

f <- function(x, d = 3) formatC(x, digits = d, format = "f")
meets <- with(rows, rhat_lp < 1.05 & rhat_tmrca < 1.05 & rhat_rho < 1.05)
lines <- c(
  "## The mixing targets with the measured default tables",
  "",
  paste0("Written by `R_LIBS=.Rlib Rscript bench/targets.R ", iterations, " ", cores, " ",
         paste(seeds, collapse = ","), if (!is.null(chosen)) paste0(" ", paste(chosen, collapse = ",")),
         "`. Per scrm data set (`scrm 40 1 -t 20 -r 20 20000 -T -seed S`, ",
         "every segregating site a marker, focal point 10,000 of 20,000 bp): 4 chains from dispersed ",
         "starts (`run_chains()` defaults) with the former default table (0.05/0.05/0.5/0.15/0.15 and ",
         "0.1 to the skipped code 6) for ", format(iterations, big.mark = ","), " iterations, and with the ",
         "measured haplotype table (", paste(measured$weight, collapse = "/"), "), plain or with 4 heated ",
         "copies (temperature d, a swap proposed every iteration), or with the major update's ",
         "new-sibling weights sharpened (`regraft_sharpness`; with the major update's share raised to ",
         "0.3 in ", paste(major$weight, collapse = "/"), "), at the same CPU time (a pilot per set ",
         "and variant fixed the iterations). R-hat is rank-normalised split R-hat (posterior::rhat), ",
         "ESS bulk ESS (posterior::ess_bulk) per CPU second of all four chains, both after the first ",
         "fifth of ", records, " records per chain. \"Target\": R-hat below 1.05 for all three."),
  "",
  "| set | markers | variant | iterations | CPU s | R-hat log post | R-hat TMRCA | R-hat rho | ESS/s log post | ESS/s TMRCA | ESS/s rho | swaps accepted | target |",
  "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|",
  sprintf("| %d | %d | %s | %s | %.0f | %s | %s | %s | %s | %s | %s | %s | %s |", rows$set, rows$markers,
          rows$variant, format(rows$iterations, big.mark = ","), rows$cpu, f(rows$rhat_lp),
          f(rows$rhat_tmrca), f(rows$rhat_rho), f(rows$ess_lp, 2), f(rows$ess_tmrca, 2),
          f(rows$ess_rho, 2), rows$swaps, ifelse(meets, "yes", "no")),
  "",
  paste0("At 200 haplotypes (`scrm 200 1 -t 20 -r 20 20000 -T -seed S`, 30 markers with a minor allele ",
         "frequency of at least 0.1, evenly spread), 2 chains of 100,000 iterations: chain 1 from UPGMA, ",
         "chain 2 from a random tree with theta and rho drawn (the dispersed start). Level: the UPGMA ",
         "chain's median log posterior over its second half; reached: the first recorded iteration at ",
         "which the random-start chain is at or above it; R-hat of the log posterior over the second halves."),
  "",
  "| set | variant | UPGMA level | random-start median | reached at | R-hat log post |",
  "|---:|---|---:|---:|---:|---:|",
  sprintf("| %d | %s | %s | %s | %s | %s |", climbs$set, climbs$variant, f(climbs$upgma, 1),
          f(climbs$random, 1), ifelse(is.na(climbs$reached), "not within 100,000",
                                      format(climbs$reached, big.mark = ",")), f(climbs$rhat_lp))
)
out <- Sys.getenv("TARGETS_OUT", if (file.exists("bench")) "bench/targets.md" else "targets.md")
writeLines(lines, out)
cat(lines, sep = "\n")
