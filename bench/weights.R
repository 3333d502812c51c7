# Weight tables compared by effective samples per CPU second, to choose the
# R layer's defaults for haplotype and for genotype data. Data sets from scrm
# (20 kb, theta = rho = 20 over the region, the focal point at 10,000 bp):
# 40 haplotypes recombining and not, 30 markers after a frequency filter and
# every segregating site; 200 haplotypes at 30 markers; genotypes made of
# consecutive pairs of chromosomes. Per set and table, a pilot measures
# iterations per CPU second, so that every table then gets the same CPU
# time: 3 chains from dispersed starts (run_chains() defaults, the same
# seeds for every table). Figures: bulk ESS (posterior::ess_bulk) per CPU
# second and rank-normalised R-hat (posterior::rhat) of the log posterior,
# the TMRCA at the focal point, theta and rho, over the chains after the
# first fifth of their records.
#
#   R_LIBS=.Rlib Rscript bench/weights.R [CPU_SECONDS] [CORES] [CHAINS]
#
# CPU_SECONDS per chain (default 90), CORES for the pool of runs (default
# 6), CHAINS per table and set (default 3). Writes bench/weights.md, which
# bench/report.R adds to bench/RESULTS.md; the raw figures are kept in
# weights.rds of the work folder.
suppressPackageStartupMessages({
  library(Zorezave)
  library(posterior)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
budget <- if (length(args) >= 1) as.numeric(args[1]) else 90
cores <- if (length(args) >= 2) as.integer(args[2]) else 6L
chains <- if (length(args) >= 3) as.integer(args[3]) else 3L
records <- 1000L
work <- Sys.getenv("WEIGHTS_WORK", file.path(tempdir(), "weights"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)
region <- 20000
focal <- 10000

# scrm's haplotypes (0/1 strings) and positions in bp, distinct and off the
# focal point.
scrm <- function(n, r, seed) {
  out <- system2("scrm", c(n, "1", "-t", "20", "-r", r, region, "-T", "-seed", seed),
                 stdout = TRUE)
  at <- grep("^positions:", out)
  positions <- as.numeric(strsplit(sub("^positions: +", "", out[at]), " +")[[1]])
  haplos <- out[(at + 1):(at + n)]
  bp <- pmax(1, round(positions * region))
  for (k in seq_along(bp)[-1]) if (bp[k] <= bp[k - 1]) bp[k] <- bp[k - 1] + 1
  bp[bp == focal] <- focal + 1
  for (k in seq_along(bp)[-1]) if (bp[k] <= bp[k - 1]) bp[k] <- bp[k - 1] + 1
  list(alleles = do.call(rbind, lapply(strsplit(haplos, ""), as.integer)), bp = bp)
}

# 30 markers: those with a minor allele frequency of at least 0.1 (the
# most frequent ones when fewer pass), evenly spread over the region.
thin_markers <- function(sim, markers) {
  if (is.null(markers)) return(sim)
  p <- colMeans(sim$alleles)
  maf <- pmin(p, 1 - p)
  pass <- which(maf >= 0.1)
  if (length(pass) < markers) pass <- sort(order(-maf)[seq_len(markers)])
  keep <- pass[unique(round(seq(1, length(pass), length.out = markers)))]
  list(alleles = sim$alleles[, keep, drop = FALSE], bp = sim$bp[keep])
}

make_set <- function(name, n, r, seed, markers = NULL, genotype = FALSE) {
  sim <- thin_markers(scrm(n, r, seed), markers)
  data <- file.path(work, paste0(name, ".txt"))
  locations <- file.path(work, paste0(name, "-loc.txt"))
  writeLines(as.character(sim$bp), locations)
  if (genotype) {
    a <- sim$alleles
    g <- a[seq(1, nrow(a), 2), , drop = FALSE] + a[seq(2, nrow(a), 2), , drop = FALSE]
    writeLines(apply(g, 1, paste, collapse = " "), data)
    het <- max(rowSums(g == 1L))
    # Too many heterozygous loci to list every phase: the sample's own
    # haplotypes serve as the list of likely ones, as a phasing tool's would.
    list_file <- file.path(work, paste0(name, "-list.txt"))
    writeLines(unique(apply(a, 1, paste, collapse = "")), list_file)
  } else {
    writeLines(apply(sim$alleles, 1, paste, collapse = ""), data)
    het <- NA
    list_file <- NULL
  }
  list(name = name, data = data, locations = locations, n = n, r = r,
       markers = length(sim$bp), type = if (genotype) "genotype" else "haplotype",
       max_het = het, haplo_list = list_file, seed = seed)
}

sets <- list(
  make_set("h40-rec-30", 40, 20, 11, 30),
  make_set("h40-rec-all", 40, 20, 12),
  make_set("h40-norec-30", 40, 0, 13, 30),
  make_set("h40-norec-all", 40, 0, 14),
  make_set("h200-rec-30", 200, 20, 15, 30),
  make_set("g20-rec-30", 40, 20, 16, 30, genotype = TRUE),
  make_set("g20-norec-30", 40, 0, 17, 30, genotype = TRUE)
)

# theta / rho / local / major / minor (/ code 6 / code 7 for genotypes).
table_of <- function(w) data.frame(weight = w, codes = I(as.list(seq_along(w))))
haplotype_tables <- list(
  "default (built-in)" = NULL,
  "0.20/0.20/0.36/0.12/0.12" = table_of(c(0.20, 0.20, 0.36, 0.12, 0.12)),
  "0.05/0.05/0.30/0.30/0.30" = table_of(c(0.05, 0.05, 0.30, 0.30, 0.30)),
  "0.10/0.10/0.40/0.20/0.20" = table_of(c(0.10, 0.10, 0.40, 0.20, 0.20)),
  "0.10/0.25/0.35/0.15/0.15" = table_of(c(0.10, 0.25, 0.35, 0.15, 0.15)),
  "0.15/0.15/0.20/0.25/0.25" = table_of(c(0.15, 0.15, 0.20, 0.25, 0.25))
)
# The same shares over 80% of the iterations, with 10% each to codes 6 and 7.
genotype_tables <- list(
  "default (0.05/0.05/0.5/0.1/0.1/0.1/0.1)" = NULL,
  "0.16/0.16/0.288/0.096/0.096/0.1/0.1" = table_of(c(0.16, 0.16, 0.288, 0.096, 0.096, 0.1, 0.1)),
  "0.04/0.04/0.24/0.24/0.24/0.1/0.1" = table_of(c(0.04, 0.04, 0.24, 0.24, 0.24, 0.1, 0.1)),
  "0.08/0.08/0.32/0.16/0.16/0.1/0.1" = table_of(c(0.08, 0.08, 0.32, 0.16, 0.16, 0.1, 0.1)),
  "0.08/0.20/0.28/0.12/0.12/0.1/0.1" = table_of(c(0.08, 0.20, 0.28, 0.12, 0.12, 0.1, 0.1)),
  "0.05/0.05/0.40/0.10/0.10/0.05/0.25" = table_of(c(0.05, 0.05, 0.40, 0.10, 0.10, 0.05, 0.25))
)
tables_for <- function(set) if (set$type == "genotype") genotype_tables else haplotype_tables

source(if (file.exists("bench/helpers.R")) "bench/helpers.R" else "helpers.R")

run <- function(set, table, label, length, chains, seed) {
  started <- cpu_now()
  out <- run_chains(set$data, set$locations, focal_point = focal, data_type = set$type,
                    haplo_list = set$haplo_list, seed = seed, chain_length = length, burn_in = 0L,
                    thinning = max(1L, length %/% records), weights = table,
                    run_name = label, output_dir = file.path(work, "runs"), overwrite = TRUE,
                    refresh = 0, chains = chains, cores = 1)
  list(out = out, cpu = cpu_now() - started)
}

label_of <- function(set, t) paste0(set$name, "_t", t)

# Pilot: one short chain per set and table gives iterations per CPU second.
pilot_jobs <- do.call(c, lapply(sets, function(set) {
  lapply(seq_along(tables_for(set)), function(t) list(set = set, t = t))
}))
pilot <- mclapply(pilot_jobs, function(job) {
  length <- if (job$set$n >= 200) 4000L else 20000L
  r <- suppressMessages(run(job$set, tables_for(job$set)[[job$t]], paste0("pilot_", label_of(job$set, job$t)),
                            length, 1L, 7L))
  length / r$cpu
}, mc.cores = cores, mc.preschedule = FALSE)
rates <- unlist(pilot)

jobs <- Map(function(job, rate) {
  length <- as.integer(signif(rate * budget, 2))
  length <- max(records, length %/% records * records)
  c(job, list(length = length))
}, pilot_jobs, rates)
# The longest first, so the pool ends together.
jobs <- jobs[order(-vapply(jobs, function(j) if (j$set$n >= 200) 2 else 1, 0))]

measure <- function(job) {
  r <- suppressMessages(run(job$set, tables_for(job$set)[[job$t]], label_of(job$set, job$t),
                            job$length, chains, 1000L * job$set$seed))
  keep <- function(x) x[-seq_len(floor(nrow(x) / 5)), , drop = FALSE]
  quantities <- c("log_posterior", "tmrca", "theta", "rho")
  draws <- lapply(quantities, function(v) keep(sapply(r$out$samples, function(ch) as.numeric(ch[, v]))))
  data.frame(set = job$set$name, type = job$set$type, markers = job$set$markers,
             table = names(tables_for(job$set))[job$t], t = job$t, iterations = job$length,
             cpu = r$cpu,
             rhat_lp = posterior::rhat(draws[[1]]), rhat_tmrca = posterior::rhat(draws[[2]]),
             rhat_theta = posterior::rhat(draws[[3]]), rhat_rho = posterior::rhat(draws[[4]]),
             ess_lp = posterior::ess_bulk(draws[[1]]) / r$cpu,
             ess_tmrca = posterior::ess_bulk(draws[[2]]) / r$cpu,
             ess_theta = posterior::ess_bulk(draws[[3]]) / r$cpu,
             ess_rho = posterior::ess_bulk(draws[[4]]) / r$cpu,
             stringsAsFactors = FALSE)
}
rows <- mclapply(jobs, function(job) tryCatch(measure(job), error = function(e) {
  message(label_of(job$set, job$t), ": ", conditionMessage(e)); NULL
}), mc.cores = cores, mc.preschedule = FALSE)
rows <- do.call(rbind, rows)
rows <- rows[order(rows$type == "genotype", rows$set, rows$t), ]
saveRDS(list(rows = rows, sets = sets, budget = budget, chains = chains), file.path(work, "weights.rds"))
print(rows)

# Per table, each quantity's ESS per CPU second as a ratio to the default
# on the same set; the geometric mean over sets per quantity, and over sets
# and quantities together.
ess_cols <- c("ess_lp", "ess_tmrca", "ess_theta", "ess_rho")
ratios <- do.call(rbind, lapply(split(rows, rows$set), function(s) {
  base <- s[s$t == 1, ess_cols]
  cbind(s[, c("set", "type", "table", "t")], as.data.frame(Map(`/`, s[, ess_cols], base)))
}))
gm <- function(x) exp(mean(log(x)))
summary_of <- function(type) {
  r <- ratios[ratios$type == type, ]
  do.call(rbind, lapply(split(r, r$t), function(x) {
    per <- vapply(ess_cols, function(v) gm(x[[v]]), 0)
    worst_rhat <- max(unlist(rows[rows$type == type & rows$t == x$t[1],
                                  c("rhat_lp", "rhat_tmrca", "rhat_theta", "rhat_rho")]))
    data.frame(table = x$table[1], t = x$t[1], lp = per[1], tmrca = per[2], theta = per[3],
               rho = per[4], overall = gm(unlist(x[, ess_cols])), worst_rhat = worst_rhat)
  }))
}
# The rule: the best overall geometric mean among the tables whose every
# quantity keeps at least 0.8 of the default's ESS per CPU second.
choose <- function(s) {
  ok <- s[pmin(s$lp, s$tmrca, s$theta, s$rho) >= 0.8, ]
  ok$table[which.max(ok$overall)]
}
hs <- summary_of("haplotype")
gs <- summary_of("genotype")
print(hs)
print(gs)

f <- function(x, d = 2) formatC(x, digits = d, format = "f")
set_lines <- vapply(sets, function(s) {
  sprintf("`%s` (`scrm %d 1 -t 20 -r %d %d -T -seed %d`, %d markers%s%s)", s$name, s$n, s$r, region,
          s$seed, s$markers, if (s$type == "genotype") sprintf(", %d individuals", s$n / 2) else "",
          if (s$type == "genotype") sprintf(", at most %d heterozygous loci, the sample's haplotypes as `haplo_list`", s$max_het) else "")
}, "")
table_rows <- function(r) {
  sprintf("| %s | %s | %s | %.0f | %s | %s | %s | %s | %s | %s | %s | %s |", r$set, r$table,
          format(r$iterations, big.mark = ","), r$cpu, f(r$rhat_lp, 3), f(r$rhat_tmrca, 3),
          f(r$rhat_theta, 3), f(r$rhat_rho, 3), f(r$ess_lp), f(r$ess_tmrca), f(r$ess_theta),
          f(r$ess_rho))
}
summary_rows <- function(s) {
  sprintf("| %s | %s | %s | %s | %s | %s | %s |", s$table, f(s$lp), f(s$tmrca), f(s$theta),
          f(s$rho), f(s$overall), f(s$worst_rhat, 3))
}
head_runs <- c("| set | table | iterations | CPU s | R-hat log post | R-hat TMRCA | R-hat theta | R-hat rho | ESS/s log post | ESS/s TMRCA | ESS/s theta | ESS/s rho |",
               "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
head_summary <- c("| table | log post | TMRCA | theta | rho | all | worst R-hat |",
                  "|---|---:|---:|---:|---:|---:|---:|")
lines <- c(
  "## Default weight tables by measurement",
  "",
  paste0("Written by `R_LIBS=.Rlib Rscript bench/weights.R ", budget, " ", cores, " ", chains, "`. ",
         "Data sets (20 kb, focal point 10,000 bp; 30 markers are those with a minor allele frequency ",
         "of at least 0.1, evenly spread; genotypes join consecutive pairs of chromosomes): ",
         paste(set_lines, collapse = "; "), ". ",
         "Tables give theta/rho/local/major/minor (/code 6/code 7); the haplotype default is the ",
         "built-in table (0.05/0.05/0.5/0.15/0.15 and 0.1 to code 6, which haplotype data skip). ",
         "Per set and table a pilot chain measured iterations per CPU second, and the run gave each ",
         "of ", chains, " chains from dispersed starts (`run_chains()` defaults, the same seeds for ",
         "every table) about ", budget, " CPU seconds. R-hat is rank-normalised split R-hat ",
         "(posterior::rhat), ESS bulk ESS (posterior::ess_bulk) over the chains after the first ",
         "fifth of ", records, " records per chain, divided by the CPU seconds of all chains."),
  "",
  head_runs, table_rows(rows),
  "",
  "Geometric means over the sets of each table's ESS per CPU second as a ratio to the default's on the same set (\"all\": over sets and quantities), haplotype sets:",
  "",
  head_summary, summary_rows(hs),
  "",
  "Genotype sets:",
  "",
  head_summary, summary_rows(gs),
  "",
  paste0("Rule: the largest \"all\" among the tables whose every quantity keeps at least 0.8 of the ",
         "default's. Chosen: haplotype data ", choose(hs), ", genotype data ", choose(gs), ".")
)
out <- if (file.exists("bench")) "bench/weights.md" else "weights.md"
writeLines(lines, out)
cat(lines, sep = "\n")
