# Metropolis-coupled chains against plain chains at equal CPU time: 4 chains
# from dispersed starts per scrm data set (40 haplotypes, 20 kb, every
# segregating site a marker, the focal point mid-region), once plain and
# once with 4 heated copies run for a quarter of the iterations. Per set:
# rank-normalised R-hat of the log posterior, the TMRCA at the focal point
# and rho, and their bulk ESS per CPU second (all four chains).
#
#   R_LIBS=.Rlib Rscript bench/tempering.R [ITERATIONS] [SEEDS]
#
# ITERATIONS is the plain chains' length (default 200000; heated chains run
# a quarter of it), SEEDS the scrm seeds ("1,2,3,4,5"). Writes
# bench/tempering.md, which bench/report.R adds to bench/RESULTS.md.
suppressPackageStartupMessages({
  library(Zorezave)
  library(posterior)
})
args <- commandArgs(trailingOnly = TRUE)
iterations <- if (length(args) >= 1) as.integer(args[1]) else 200000L
seeds <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else 1:5
records <- 2000L
work <- file.path(tempdir(), "tempering")
dir.create(work, showWarnings = FALSE)

# scrm's haplotypes and positions (scaled to the 20 kb), every segregating
# site a marker; positions that round to the same base are moved apart.
simulate <- function(seed) {
  out <- system2("scrm", c("40", "1", "-t", "20", "-r", "20", "20000", "-T", "-seed", seed),
                 stdout = TRUE)
  positions <- as.numeric(strsplit(sub("^positions: ", "", grep("^positions:", out, value = TRUE)),
                                   " +")[[1]])
  at <- grep("^positions:", out)
  haplos <- out[(at + 1):(at + 40)]
  bp <- round(positions * 20000)
  for (k in seq_along(bp)[-1]) if (bp[k] <= bp[k - 1]) bp[k] <- bp[k - 1] + 1
  data <- file.path(work, paste0("haps", seed, ".txt"))
  locations <- file.path(work, paste0("locs", seed, ".txt"))
  writeLines(haplos, data)
  writeLines(as.character(bp), locations)
  list(data = data, locations = locations, markers = length(bp))
}

measure <- function(set, seed, heated) {
  length <- if (heated > 1) iterations %/% heated else iterations
  thinning <- max(1L, length %/% records)
  started <- proc.time()
  runs <- run_chains(set$data, set$locations, focal_point = 10000, seed = 1000L * seed,
                     chain_length = length, burn_in = 0L, thinning = thinning,
                     heated = heated, temperature = 0.1,
                     run_name = paste0("s", seed, "_k", heated), output_dir = work,
                     chains = 4, cores = 4)
  used <- proc.time() - started
  cpu <- used[["user.child"]] + used[["sys.child"]]
  # The first fifth of the records is warm-up.
  keep <- function(x) x[-seq_len(floor(nrow(x) / 5)), , drop = FALSE]
  draws <- lapply(c("log_posterior", "tmrca", "rho"), function(v) {
    keep(sapply(runs$samples, function(chain) as.numeric(chain[, v])))
  })
  rhat <- vapply(draws, posterior::rhat, 0)
  ess <- vapply(draws, posterior::ess_bulk, 0)
  swaps <- if (heated > 1) {
    tallies <- Reduce(`+`, lapply(runs$fits, function(f) f$swap_accept$Accepted)) /
      Reduce(`+`, lapply(runs$fits, function(f) f$swap_accept$Total))
    paste(formatC(tallies, digits = 2, format = "f"), collapse = "/")
  } else "-"
  data.frame(set = seed, markers = set$markers, heated = heated, iterations = length,
             cpu = cpu, rhat_lp = rhat[1], rhat_tmrca = rhat[2], rhat_rho = rhat[3],
             ess_s_lp = ess[1] / cpu, ess_s_tmrca = ess[2] / cpu, ess_s_rho = ess[3] / cpu,
             swaps = swaps)
}

rows <- do.call(rbind, lapply(seeds, function(seed) {
  set <- simulate(seed)
  rbind(measure(set, seed, 1L), measure(set, seed, 4L))
}))
print(rows)

f <- function(x, d = 3) formatC(x, digits = d, format = "f")
lines <- c(
  "## Heated copies against plain chains",
  "",
  paste0("Written by `bench/tempering.R`. Per scrm data set (`scrm 40 1 -t 20 -r 20 20000 -T -seed S`, ",
         "every segregating site a marker, focal point 10,000 of 20,000 bp): 4 chains from dispersed ",
         "starts (`run_chains()` defaults), default weights, plain for ", format(iterations, big.mark = ","),
         " iterations, or with 4 heated copies (temperature 0.1, a swap proposed every iteration) for ",
         format(iterations %/% 4L, big.mark = ","), ", about the same CPU time. ",
         "R-hat is rank-normalised split R-hat (posterior::rhat) and ESS bulk ESS (posterior::ess_bulk), ",
         "over the 4 chains after the first fifth of ", records, " records per chain; CPU seconds are ",
         "those of all four chains. Swap acceptance per adjacent pair, over the four chains."),
  "",
  "| set | markers | copies | iterations | CPU s | R-hat log post | R-hat TMRCA | R-hat rho | ESS/s log post | ESS/s TMRCA | ESS/s rho | swaps accepted |",
  "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|",
  sprintf("| %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |", rows$set, rows$markers,
          rows$heated, format(rows$iterations, big.mark = ","), f(rows$cpu, 0), f(rows$rhat_lp),
          f(rows$rhat_tmrca), f(rows$rhat_rho), f(rows$ess_s_lp, 2), f(rows$ess_s_tmrca, 2),
          f(rows$ess_s_rho, 2), rows$swaps))
out <- if (file.exists("bench")) "bench/tempering.md" else "tempering.md"
writeLines(lines, out)
cat(lines, sep = "\n")
