#!/usr/bin/env Rscript
# Does code 7 earn its share of the genotype default? Short chains on the
# simulated genotype sets of bench/phasing.R (same simulation, other seeds),
# the R default table against the same table with code 7's share on code 6,
# and the CPU per call of code 7 against code 6 alone.
#
#   R_LIBS=.Rlib Rscript bench/code7-share.R [--individuals 20] [--markers 30]
#       [--sets 3] [--first-seed 31] [--iterations 40000] [--chains 2] [--cores 4]
#       [--within] [--cost] [--scale 1] [--only default|no7] [--out build/bench-code7]

suppressPackageStartupMessages({
  library(Zorezave)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else type.convert(args[at + 1L], as.is = TRUE)
}
individuals <- option("individuals", 20L)
markers <- option("markers", 30L)
sets <- option("sets", 3L)
first_seed <- option("first-seed", 31L)
iterations <- option("iterations", 40000L)
chains <- option("chains", 2L)
cores <- option("cores", 4L)
out <- normalizePath(option("out", file.path("build", "bench-code7")), mustWork = FALSE)
dir.create(out, recursive = TRUE, showWarnings = FALSE)
# theta and rho of 20 per 20 kb, over a region long enough for the markers.
scale <- option("scale", 1)
length_bp <- 20000 * scale

# The data and the switch count of bench/phasing.R, read from it so that the
# two stay one simulation.
defs <- parse(file.path("bench", "phasing.R"))
for (e in defs) {
  if (is.call(e) && identical(e[[1]], as.name("<-")) &&
      as.character(e[[2]]) %in% c("simulate", "em_freqs", "switches")) eval(e)
}
simulate <- eval(parse(text = gsub('"-t", 20,\\s*"-r", 20', '"-t", 20 * scale, "-r", 20 * scale',
                                   paste(deparse(simulate), collapse = "\n"), perl = TRUE)))
stopifnot(grepl("20 * scale", paste(deparse(simulate), collapse = ""), fixed = TRUE))

g <- Zorezave:::default_weight_shares$genotype
tables <- list(
  default = data.frame(weight = g, codes = I(as.list(1:7))),
  no7 = data.frame(weight = c(g[1:5], g[6] + g[7]), codes = I(as.list(1:6))))

run <- function(d, weights, seed, name, n = iterations) {
  cpu <- proc.time()
  fit <- suppressMessages(zorezave(
    d$genotypes, d$locations, d$focal_point, data_type = "genotype", haplo_freqs = d$freqs,
    weights = weights, seed = seed, chain_length = n, burn_in = n %/% 10,
    thinning = max(1L, n %/% 2000), quiet = TRUE, output_dir = file.path(out, name),
    run_name = name, overwrite = TRUE))
  used <- proc.time() - cpu
  list(fit = fit, cpu = used[["user.self"]] + used[["sys.self"]])
}

rows <- list()
seed <- first_seed - 1L
taken <- 0L
while (taken < sets) {
  seed <- seed + 1L
  d <- simulate(seed)
  het <- rowSums(d$genotypes == 1L)
  plan <- suppressMessages(Zorezave:::plan_run(list(
    data = d$genotypes, locations = d$locations, focal_point = d$focal_point,
    data_type = "genotype", haplo_freqs = d$freqs, seed = 1L, output_dir = out)))
  has7 <- 7L %in% unlist(plan$weights$table$codes)
  # With --within, only sets on which the default runs code 7.
  if (!has7 && "--within" %in% args) next
  taken <- taken + 1L
  use <- if (has7) tables else tables["no7"]
  # --only no7 (say) runs one table, at a length of its own.
  if (!is.na(option("only", NA))) use <- use[intersect(names(use), option("only", NA))]
  jobs <- expand.grid(table = names(use), chain = seq_len(chains), stringsAsFactors = FALSE)
  res <- mclapply(seq_len(nrow(jobs)), function(k) {
    j <- jobs[k, ]
    r <- run(d, use[[j$table]], 1000L * seed + j$chain, sprintf("s%d_%s_%d", seed, j$table, j$chain))
    s <- phase_summary(r$fit)
    reported <- as.vector(t(as.matrix(s$reported[, c("haplotype1", "haplotype2")])))
    sw <- switches(reported, d$haps, d$genotypes)
    a <- r$fit$accept
    lp <- r$fit$postProbSamples$postProb.log
    data.frame(set = seed, table = j$table, chain = j$chain, cpu = r$cpu,
               switches = sw[[1]], pairs = sw[[2]],
               ess_per_s = coda::effectiveSize(lp) / r$cpu,
               acc6 = a$Accepted[6] / a$Total[6],
               try7 = if (nrow(a) >= 7) a$Total[7] else 0,
               acc7 = if (nrow(a) >= 7) a$Accepted[7] else 0)
  }, mc.cores = cores, mc.preschedule = FALSE)
  for (r in res) if (inherits(r, "try-error")) stop(r)
  x <- do.call(rbind, res)
  x$max_het <- max(het)
  x$over16 <- sum(het > 16)
  x$default_has7 <- has7
  rows[[length(rows) + 1L]] <- x
  cat(sprintf("set %d: max het %d, %d over 16, default has code 7: %s\n", seed, max(het),
              sum(het > 16), has7))
}
all <- do.call(rbind, rows)
utils::write.csv(all, file.path(out, sprintf("code7-%dx%d.csv", individuals, markers)),
                 row.names = FALSE)
for (t in unique(all$table)) {
  y <- all[all$table == t, ]
  cat(sprintf("%-8s switch error %.4f (chains %.4f-%.4f)  logpost ESS/CPU s %.2f (%.2f-%.2f)  cpu/chain %.1f s  code7 %d/%d\n",
              t, sum(y$switches) / sum(y$pairs), min(y$switches / y$pairs), max(y$switches / y$pairs),
              mean(y$ess_per_s), min(y$ess_per_s), max(y$ess_per_s), mean(y$cpu),
              sum(y$acc7), sum(y$try7)))
}

# CPU per call: chains of code 6 alone and of code 7 alone on the first
# set that runs code 7, the set-up taken out by two lengths.
if ("--cost" %in% args) {
  s <- unique(all$set[all$default_has7])[1]
  if (!is.na(s)) {
    d <- simulate(s)
    cost <- function(code, n) {
      w <- data.frame(weight = 1, codes = I(list(code)))
      a <- run(d, w, 7L, paste0("cost", code, "a"), 2000L)
      b <- run(d, w, 7L, paste0("cost", code, "b"), 2000L + n)
      (b$cpu - a$cpu) / n
    }
    c6 <- cost(6L, 1000000L)
    c7 <- cost(7L, 20000L)
    cat(sprintf("set %d: CPU per call code 6 %.3g s, code 7 %.3g s (%.0f code-6 calls)\n",
                s, c6, c7, c7 / c6))
  }
}
