#!/usr/bin/env Rscript
# How well the chain phases genotypes, measured on simulated data with known
# phases, beside a standard phasing tool.
#
#   R_LIBS=.Rlib Rscript bench/phasing.R [--sets 3] [--budget 20] [--individuals 20]
#       [--markers 30] [--cores 6] [--out build/bench-phasing] [--starts-only] [--dispersed]
#
# Each data set: `scrm 2n 1 -t 20 -r 20 20000 -T -seed S` (S = 1, 2, ...), the
# sites with minor allele frequency at least 0.05 thinned evenly to the
# wanted number of markers, chromosomes 2j-1 and 2j as individual j. The
# two-marker frequencies are estimated from the genotypes alone (EM on each
# pair of adjacent markers, one pseudo-count per cell), so the true phases
# reach the chain only through the data.
#
# Per data set, at equal CPU time per chain (--budget seconds, after a pilot
# of 2000 iterations that measures each setting's cost per iteration):
#   - moves "6": the built-in genotype table with the weight of code 7 on
#     code 6; moves "6+7": the built-in table with code 7;
#   - start "old": the sampler's own start; start "frequencies": the most
#     probable phase of each individual under the frequencies
#     (start_phase = "frequencies"); start "copying": all individuals
#     phased together under the copying model (zorezave()'s default), from
#     each chain's own seed;
#   - switch error of each individual's most frequent sampled phase against
#     the truth (pooled: switches over adjacent heterozygous pairs), ESS per
#     CPU second of the log posterior (coda, after a tenth as burn-in), and
#     calibration of phase_summary()'s per-locus probabilities;
#   - start "random": random phases and random trees;
#   - four chains of each setting (seeds apart): the mean over individuals
#     of the total variation between two chains' pair distributions,
#     averaged over the six pairs of chains;
#   - shapeit4 and beagle on the same genotypes (their default settings,
#     a constant recombination rate), switch error against the truth.
# With --starts-only no chain runs: the switch error and the time of the
# "frequencies" and "copying" starts (three seeds) beside the tools', on sets
# of any number of heterozygous loci (for sizes where code 7 cannot list
# every phase).
# With --dispersed the chains are those of run_chains() with its defaults
# (the built-in table with code 7, dispersed starts: chain 1 from the
# copying start and a UPGMA tree, chains 2 to 4 each from the copying start
# of its own seed, a random tree and theta and rho drawn from their priors),
# as many iterations as "6+7" fills the budget with.
# Writes per-set rows to <out>/phasing.csv and prints the pooled table.

suppressPackageStartupMessages({
  library(Zorezave)
  library(parallel)
})

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else type.convert(args[at + 1L], as.is = TRUE)
}
sets <- option("sets", 3L)
budget <- option("budget", 20)
individuals <- option("individuals", 20L)
markers <- option("markers", 30L)
cores <- option("cores", 6L)
out <- option("out", file.path("build", "bench-phasing"))
starts_only <- "--starts-only" %in% args
dispersed_only <- "--dispersed" %in% args
dir.create(out, recursive = TRUE, showWarnings = FALSE)
out <- normalizePath(out)
length_bp <- 20000

# ---- data ---------------------------------------------------------------

simulate <- function(seed) {
  text <- system2("scrm", c(2L * individuals, 1L, "-t", 20, "-r", 20, length_bp, "-T",
                           "-seed", seed), stdout = TRUE)
  at <- grep("^positions:", text)
  positions <- as.numeric(strsplit(sub("^positions: *", "", text[at]), " +")[[1]])
  rows <- text[at + seq_len(2L * individuals)]
  haps <- do.call(rbind, lapply(strsplit(rows, "", fixed = TRUE), as.integer))
  maf <- pmin(colMeans(haps), 1 - colMeans(haps))
  keep <- which(maf >= 0.05)
  if (length(keep) < markers) stop("set ", seed, ": only ", length(keep), " common sites")
  keep <- keep[unique(round(seq(1, length(keep), length.out = markers)))]
  haps <- haps[, keep]
  # Whole-number positions, at least two apart, so a focal point fits between.
  locations <- round(positions[keep] * length_bp) + 2 * (seq_along(keep) - 1)
  half <- markers %/% 2L
  genotypes <- haps[c(TRUE, FALSE), ] + haps[c(FALSE, TRUE), ]
  list(seed = seed, haps = haps, genotypes = genotypes, locations = locations,
       focal_point = locations[half] + 1, freqs = em_freqs(genotypes))
}

# Frequencies of 00, 01, 10, 11 at each pair of adjacent markers from
# unphased genotypes: EM over the phase of the double heterozygotes.
em_freqs <- function(g) {
  alleles <- function(code) if (code == 0) c(0, 0) else if (code == 2) c(1, 1) else c(1, 0)
  t(vapply(seq_len(ncol(g) - 1L), function(m) {
    a <- g[, m]
    b <- g[, m + 1L]
    double <- sum(a == 1 & b == 1)
    # With at most one heterozygous marker the two haplotypes are known.
    fixed <- numeric(4)
    for (k in which(!(a == 1 & b == 1))) {
      x <- alleles(a[k])
      y <- alleles(b[k])
      for (h in 1:2) fixed[2 * x[h] + y[h] + 1] <- fixed[2 * x[h] + y[h] + 1] + 1
    }
    f <- rep(0.25, 4)
    counts <- fixed
    for (step in 1:200) {
      coupling <- f[1] * f[4] / (f[1] * f[4] + f[2] * f[3])
      if (!is.finite(coupling)) coupling <- 0.5
      counts <- fixed + double * c(coupling, 1 - coupling, 1 - coupling, coupling)
      f <- counts / sum(counts)
    }
    (counts + 1) / (sum(counts) + 4)
  }, numeric(4)))
}

# The starting phases of zorezave() without running a chain.
start_lines <- function(d, start_phase, seed) {
  plan <- suppressMessages(Zorezave:::plan_run(list(
    data = d$genotypes, locations = d$locations, focal_point = d$focal_point,
    data_type = "genotype", haplo_freqs = d$freqs, seed = seed, start_phase = start_phase,
    output_dir = out)))
  plan$start_haplos$lines
}

random_start <- function(genotypes, seed) {
  set.seed(seed)
  unlist(lapply(seq_len(nrow(genotypes)), function(j) {
    g <- genotypes[j, ]
    h1 <- as.integer(g == 2)
    het <- which(g == 1)
    h1[het] <- sample(0:1, length(het), replace = TRUE)
    h2 <- g - h1
    c(paste(h1, collapse = ""), paste(h2, collapse = ""))
  }))
}

# ---- measures -----------------------------------------------------------

# Switches and opportunities between inferred and true phases, summed over
# individuals; `inferred` holds two haplotype strings per individual.
switches <- function(inferred, truth, genotypes) {
  s <- 0
  n <- 0
  for (j in seq_len(nrow(genotypes))) {
    het <- which(genotypes[j, ] == 1)
    if (length(het) < 2) next
    x <- as.integer(strsplit(inferred[2 * j - 1], "")[[1]])[het]
    t <- truth[2 * j - 1, het]
    agree <- x == t
    s <- s + sum(agree[-1] != agree[-length(agree)])
    n <- n + length(het) - 1
  }
  c(switches = s, pairs = n)
}

truth_strings <- function(haps) apply(haps, 1L, paste, collapse = "")

# Of the loci reported with probability above 0.9 (the first heterozygous
# locus of each individual, 1 by construction, left out), how many carry the
# true phase relative to that first locus.
calibration <- function(summary, truth, genotypes) {
  loci <- summary$loci
  rep <- summary$reported
  right <- 0
  total <- 0
  for (j in seq_len(nrow(rep))) {
    het <- which(genotypes[j, ] == 1)
    if (length(het) < 2) next
    l <- loci[loci$individual == rep$individual[j], ]
    l <- l[l$locus != het[1] & l$probability > 0.9, ]
    if (!nrow(l)) next
    reported <- as.integer(strsplit(rep$haplotype1[j], "")[[1]])
    t <- truth[2 * j - 1, ]
    # The true pair written with allele 1 at the first heterozygous locus first.
    if (t[het[1]] == 0) t <- genotypes[j, ] - t
    right <- right + sum(reported[l$locus] == t[l$locus])
    total <- total + nrow(l)
  }
  c(confident = total, right = right)
}

pair_distributions <- function(fit) {
  s <- phase_summary(fit)$pairs
  split(setNames(s$frequency, paste(s$haplotype1, s$haplotype2)), s$individual)
}

total_variation <- function(p, q) {
  keys <- union(names(p), names(q))
  pp <- p[keys]; pp[is.na(pp)] <- 0
  qq <- q[keys]; qq[is.na(qq)] <- 0
  sum(abs(pp - qq)) / 2
}

# ---- runs ---------------------------------------------------------------

move_weights <- list(
  "6" = data.frame(weight = c(0.05, 0.05, 0.5, 0.1, 0.1, 0.2), codes = I(as.list(1:6))),
  "6+7" = NULL)

# One chain; `start` is "old" (the sampler's own), "frequencies" or
# "copying" (zorezave()'s start_phase) or starting haplotypes. Returns the
# fit and the CPU seconds it took, the start's included.
run_one <- function(d, moves, start, iterations, seed, name, random_tree = FALSE) {
  dir <- file.path(out, paste0("set", d$seed))
  dir.create(dir, showWarnings = FALSE)
  args <- list(data = d$genotypes, locations = d$locations, focal_point = d$focal_point,
               data_type = "genotype", haplo_freqs = d$freqs, weights = move_weights[[moves]],
               seed = seed, chain_length = iterations, burn_in = iterations %/% 10,
               thinning = max(1L, iterations %/% 2000), random_tree = random_tree,
               run_name = name, output_dir = dir, quiet = TRUE)
  if (is.character(start) && length(start) > 1L) args$initial_haplos <- start
  if (identical(start, "frequencies")) args$start_phase <- "frequencies"
  cpu <- proc.time()
  plan <- suppressMessages(Zorezave:::plan_run(args))
  if (identical(start, "old")) plan$start_haplos <- NULL
  fit <- Zorezave:::run_plan(plan, quote(bench))
  used <- proc.time() - cpu
  list(fit = fit, cpu = used[["user.self"]] + used[["sys.self"]])
}

# Iterations that fill the budget: the cost of an iteration from two pilots
# of different lengths, so that set-up (which the dictionary makes dear)
# counts once, as in a real run.
calibrate <- function(d, moves) {
  tag <- sub("\\+", "", moves)
  short <- run_one(d, moves, "frequencies", 2000L, 1L, paste0("pilot", tag, "a"))
  long <- run_one(d, moves, "frequencies", 22000L, 1L, paste0("pilot", tag, "b"))
  per <- max(1e-7, (long$cpu - short$cpu) / 20000)
  setup <- max(0, short$cpu - 2000 * per)
  as.integer(min(1e6, max(2000, round((budget - setup) / per / 1000) * 1000)))
}

measure <- function(run, d) {
  fit <- run$fit
  s <- phase_summary(fit)
  reported <- as.vector(t(as.matrix(s$reported[, c("haplotype1", "haplotype2")])))
  sw <- switches(reported, d$haps, d$genotypes)
  first <- utils::read.table(fit$files[["firsttree"]], colClasses = "character")
  leaves <- first$V11[match(seq_len(2 * nrow(d$genotypes)), as.integer(first$V1))]
  start <- switches(leaves, d$haps, d$genotypes)
  lp <- fit$postProbSamples$postProb.log
  ess <- coda::effectiveSize(lp)
  c(iterations = fit$iterations, cpu = run$cpu, sw, start_switches = unname(start[1]),
    ess_per_s = unname(ess / run$cpu),
    calibration(s, d$haps, d$genotypes),
    code7_rate = if (nrow(fit$accept) >= 7) fit$accept$Accepted[7] / max(1, fit$accept$Total[7]) else NA)
}

external_tools <- function(d) {
  dir <- file.path(out, paste0("set", d$seed))
  dir.create(dir, showWarnings = FALSE)
  vcf <- file.path(dir, "genotypes.vcf")
  gt <- ifelse(d$genotypes == 0, "0/0", ifelse(d$genotypes == 1, "0/1", "1/1"))
  header <- c("##fileformat=VCFv4.2", "##contig=<ID=1,length=100000>",
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
              paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT",
                      sprintf("I%02d", seq_len(nrow(gt)))), collapse = "\t"))
  body <- vapply(seq_len(ncol(gt)), function(m) {
    paste(c("1", d$locations[m] + 1, paste0("s", m), "A", "C", ".", "PASS", ".", "GT", gt[, m]),
          collapse = "\t")
  }, "")
  writeLines(c(header, body), vcf)
  system2("bgzip", c("-f", vcf))
  system2("tabix", c("-f", "-p", "vcf", paste0(vcf, ".gz")))
  read_phased <- function(file) {
    con <- gzfile(file)
    on.exit(close(con))
    lines <- grep("^#", readLines(con), value = TRUE, invert = TRUE)
    calls <- do.call(rbind, lapply(strsplit(lines, "\t"), function(f) f[-(1:9)]))
    calls <- sub(":.*", "", calls)
    left <- t(matrix(as.integer(substr(calls, 1, 1)), nrow(calls)))
    right <- t(matrix(as.integer(substr(calls, 3, 3)), nrow(calls)))
    out <- character(2 * nrow(left))
    out[c(TRUE, FALSE)] <- apply(left, 1L, paste, collapse = "")
    out[c(FALSE, TRUE)] <- apply(right, 1L, paste, collapse = "")
    out
  }
  result <- list()
  shapeit <- file.path(dir, "shapeit4.vcf.gz")
  status <- system2("shapeit4", c("--input", paste0(vcf, ".gz"), "--region", "1",
                                  "--output", shapeit, "--seed", d$seed,
                                  "--log", file.path(dir, "shapeit4.log")),
                    stdout = FALSE, stderr = FALSE)
  result$shapeit4 <- if (status == 0 && file.exists(shapeit)) {
    switches(read_phased(shapeit), d$haps, d$genotypes)
  } else c(switches = NA, pairs = NA)
  beagle <- file.path(dir, "beagle")
  status <- system2("beagle", c(paste0("gt=", vcf, ".gz"), paste0("out=", beagle),
                                paste0("seed=", d$seed), "nthreads=1"),
                    stdout = FALSE, stderr = FALSE)
  result$beagle <- if (status == 0 && file.exists(paste0(beagle, ".vcf.gz"))) {
    switches(read_phased(paste0(beagle, ".vcf.gz")), d$haps, d$genotypes)
  } else c(switches = NA, pairs = NA)
  result
}

# Code 7 needs every phase of every individual listed, so only data sets in
# which no individual has more than 16 heterozygous loci are taken.
rows <- list()
taken <- integer(0)
skipped <- integer(0)
seed <- 0L
while (length(taken) < sets) {
  seed <- seed + 1L
  if (seed > 100L) stop("fewer than ", sets, " of the first 100 data sets fit the limit")
  d <- simulate(seed)
  if (!starts_only && max(rowSums(d$genotypes == 1)) > 16) {
    skipped <- c(skipped, seed)
    next
  }
  taken <- c(taken, seed)
  s <- seed
  if (starts_only) {
    for (st in c("frequencies", "copying")) for (k in 1:3) {
      used <- system.time(phases <- start_lines(d, st, 1000L * s + k))[["elapsed"]]
      rows[[length(rows) + 1L]] <- data.frame(set = s, kind = "start", moves = NA, start = st,
                                              chain = k, t(switches(phases, d$haps, d$genotypes)),
                                              seconds = used)
    }
    tools <- external_tools(d)
    for (tool in names(tools)) {
      rows[[length(rows) + 1L]] <- data.frame(set = s, kind = "tool", moves = tool, start = NA,
                                              chain = NA, t(tools[[tool]]))
    }
    cat("set", s, "done\n")
    next
  }
  if (dispersed_only) {
    n_iter <- calibrate(d, "6+7")
    dir <- file.path(out, paste0("set", s))
    dir.create(dir, showWarnings = FALSE)
    cpu <- proc.time()
    runs <- suppressMessages(run_chains(
      data = d$genotypes, locations = d$locations, focal_point = d$focal_point,
      data_type = "genotype", haplo_freqs = d$freqs, seed = 100L * s + 50L,
      chain_length = n_iter, burn_in = n_iter %/% 10, thinning = max(1L, n_iter %/% 2000),
      run_name = "dispersed", output_dir = dir, overwrite = TRUE, chains = 4L,
      cores = min(4L, cores)))
    used <- proc.time() - cpu
    fits <- runs$fits
    each <- (used[["user.child"]] + used[["sys.child"]]) / length(fits)
    for (k in seq_along(fits)) {
      rows[[length(rows) + 1L]] <- data.frame(set = s, kind = "chain", moves = "6+7",
                                              start = "dispersed", chain = k,
                                              t(measure(list(fit = fits[[k]], cpu = each), d)),
                                              check.names = FALSE)
    }
    pairs <- lapply(fits, pair_distributions)
    tv <- combn(length(fits), 2, function(ab) {
      mean(vapply(names(pairs[[ab[1]]]), function(j) {
        total_variation(pairs[[ab[1]]][[j]], pairs[[ab[2]]][[j]])
      }, 0))
    })
    rows[[length(rows) + 1L]] <- data.frame(set = s, kind = "tv", moves = "6+7", start = "dispersed",
                                            chain = NA, tv = mean(tv))
    cat("set", s, "done\n")
    next
  }
  iterations <- vapply(names(move_weights), function(m) calibrate(d, m), 0L)
  # In this order so that the seeds of the first three stay as they were.
  starts <- c("old", "frequencies", "random", "copying")
  jobs <- list()
  for (m in names(move_weights)) for (st in starts) for (c in 1:4) {
    jobs[[length(jobs) + 1L]] <- list(moves = m, start = st, chain = c)
  }
  results <- mclapply(jobs, function(job) {
    seed <- 100L * s + 10L * match(job$start, starts) + job$chain
    start <- if (job$start == "random") random_start(d$genotypes, seed) else job$start
    name <- paste(sub("\\+", "", job$moves), job$start, job$chain, sep = "_")
    run <- run_one(d, job$moves, start, iterations[[job$moves]], seed = seed, name = name,
                   random_tree = job$start == "random")
    list(job = job, measures = measure(run, d), pairs = pair_distributions(run$fit))
  }, mc.cores = cores, mc.preschedule = FALSE)
  for (r in results) {
    if (inherits(r, "try-error")) stop(r)
    rows[[length(rows) + 1L]] <- data.frame(set = s, kind = "chain", moves = r$job$moves,
                                            start = r$job$start, chain = r$job$chain,
                                            t(r$measures), check.names = FALSE)
  }
  for (m in names(move_weights)) for (st in starts) {
    four <- Filter(function(r) r$job$moves == m && r$job$start == st, results)
    tv <- combn(4, 2, function(ab) {
      p <- four[[ab[1]]]$pairs
      q <- four[[ab[2]]]$pairs
      mean(vapply(names(p), function(j) total_variation(p[[j]], q[[j]]), 0))
    })
    rows[[length(rows) + 1L]] <- data.frame(set = s, kind = "tv", moves = m, start = st,
                                            chain = NA, tv = mean(tv))
  }
  tools <- external_tools(d)
  for (tool in names(tools)) {
    rows[[length(rows) + 1L]] <- data.frame(set = s, kind = "tool", moves = tool, start = NA,
                                            chain = NA, t(tools[[tool]]))
  }
  cat("set", s, "done\n")
}

bind <- function(tables) {
  cols <- unique(unlist(lapply(tables, names)))
  do.call(rbind, lapply(tables, function(t) {
    t[setdiff(cols, names(t))] <- NA
    t[cols]
  }))
}
all_rows <- bind(rows)
utils::write.csv(all_rows, file.path(out, "phasing.csv"), row.names = FALSE)

pooled <- function(x) sum(x$switches) / sum(x$pairs)
cat(sprintf("\n%d sets (scrm seeds %s; skipped for more than 16 heterozygous loci: %s) of %d individuals at %d markers, %g CPU seconds per chain\n\n",
            sets, paste(taken, collapse = ", "), paste(skipped, collapse = ", "),
            individuals, markers, budget))
if (starts_only) {
  x <- all_rows[all_rows$kind == "start", ]
  for (st in c("frequencies", "copying")) {
    y <- x[x$start == st, ]
    cat(sprintf("start %-11s switch error %.3f (%.3f-%.3f over sets and seeds), %.2f s per start\n",
                st, pooled(y), min(y$switches / y$pairs), max(y$switches / y$pairs), mean(y$seconds)))
  }
}
chains <- all_rows[all_rows$kind == "chain", ]
if (dispersed_only) move_weights <- move_weights["6+7"]
if (!starts_only) cat("per move set and start, over the four chains of every set:\n")
for (m in if (!starts_only) names(move_weights)) for (st in c("old", "frequencies", "copying", "random", "dispersed")) {
  x <- chains[chains$moves == m & chains$start == st, ]
  if (!nrow(x)) next
  tv <- all_rows$tv[all_rows$kind == "tv" & all_rows$moves == m & all_rows$start == st]
  cat(sprintf(paste("moves %-4s start %-6s iterations %7.0f  CPU %5.1f s  start %.3f  switch error %.3f",
                    "(chains %.3f-%.3f)  ESS/s %6.2f  TV %.3f  >0.9 right %d/%d  code 7 accepted %s\n"),
              m, st, mean(x$iterations), mean(x$cpu), sum(x$start_switches) / sum(x$pairs), pooled(x),
              min(x$switches / x$pairs), max(x$switches / x$pairs), mean(x$ess_per_s), mean(tv),
              sum(x$right), sum(x$confident), format(mean(x$code7_rate), digits = 3)))
}
for (tool in c("shapeit4", "beagle")) {
  x <- all_rows[all_rows$kind == "tool" & all_rows$moves == tool, ]
  if (!nrow(x)) next
  cat(sprintf("%-8s switch error %.3f\n", tool, pooled(x)))
}
