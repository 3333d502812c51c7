# Coverage of the TMRCA's 95% intervals against scrm's truth. Per data set
# (`scrm 20 1 -t 20 -r 20 20000 -T -seed S`, 20 markers with a minor allele
# frequency of at least 0.1, the focal point mid-region): two chains, then
# whether the 95% quantile and HPD intervals of tmrca_summary() hold the
# true height of the tree at the focal point and the true height of the
# MRCA of the carriers of the derived allele at the marker nearest the
# focal point (scrm's times, in 4N generations, doubled to the sampler's
# 2N), and the carriers' clade support against whether they form a clade in
# the true tree.
#
#   R_LIBS=.Rlib Rscript bench/tmrca-coverage.R [SETS] [ITERATIONS] [CORES]
#
# SETS: scrm seeds 1 to SETS (default 24), ITERATIONS per chain (default
# 40000), CORES for the pool of sets (default 6). Writes
# bench/tmrca-coverage.md, which bench/report.R adds to bench/RESULTS.md.
suppressPackageStartupMessages({
  library(Zorezave)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 24L
iterations <- if (length(args) >= 2) as.integer(args[2]) else 40000L
cores <- if (length(args) >= 3) as.integer(args[3]) else 6L
n <- 20L
length_bp <- 20000L
work <- file.path(tempdir(), "tmrca-coverage")
dir.create(work, showWarnings = FALSE, recursive = TRUE)
source(file.path("bench", "helpers.R"))

# The local tree of scrm's output at `position`, its times doubled.
true_tree <- function(seed, position) {
  out <- system2("scrm", c(n, "1", "-t", "20", "-r", "20", length_bp, "-T", "-seed", seed),
                 stdout = TRUE)
  trees <- grep("^\\[", out, value = TRUE)
  spans <- as.numeric(sub("^\\[([0-9.]+)\\].*", "\\1", trees))
  at <- which(cumsum(spans) >= position)[1]
  phy <- ape::read.tree(text = sub("^\\[[0-9.]+\\]", "", trees[at]))
  phy$edge.length <- 2 * phy$edge.length
  phy
}

height_of <- function(phy, tips) {
  depth <- ape::node.depth.edgelength(phy)
  node <- if (length(tips) == length(phy$tip.label)) length(phy$tip.label) + 1L
          else ape::getMRCA(phy, match(as.character(tips), phy$tip.label))
  max(depth) - depth[node]
}

one_set <- function(seed) {
  d <- scrm_data(n, seed, work, markers = 20L)
  locations <- as.numeric(readLines(d$locations))
  haps <- readLines(d$data)
  focal <- length_bp / 2
  while (focal %in% locations) focal <- focal + 1
  a <- do.call(rbind, lapply(strsplit(haps, ""), as.integer))
  marker <- which.min(abs(locations - focal))
  carriers <- which(a[, marker] == 1L)
  truth <- true_tree(seed, focal)
  started <- cpu_now()
  runs <- run_chains(d$data, d$locations, focal_point = focal, chain_length = iterations,
                     burn_in = iterations %/% 5L, thinning = max(1L, iterations %/% 1000L),
                     seed = seed, chains = 2L, cores = 1L, refresh = 0L,
                     output_dir = file.path(work, d$name), overwrite = TRUE)
  whole <- tmrca_summary(runs)
  clade <- if (length(carriers) >= 2L) tmrca_summary(runs, carriers)
  inside <- function(s, t, lo, hi) if (is.null(s)) NA else s[[lo]] <= t && t <= s[[hi]]
  t_all <- height_of(truth, seq_len(n))
  t_car <- if (length(carriers) >= 2L) height_of(truth, carriers) else NA
  data.frame(seed = seed, markers = d$markers, carriers = length(carriers),
             tmrca_true = t_all, tmrca_median = whole$median,
             tmrca_q = inside(whole, t_all, "q2.5", "q97.5"),
             tmrca_hpd = inside(whole, t_all, "hpd_lower", "hpd_upper"),
             tmrca_rhat = whole$rhat,
             carriers_true = t_car, carriers_median = if (is.null(clade)) NA else clade$median,
             carriers_q = inside(clade, t_car, "q2.5", "q97.5"),
             carriers_hpd = inside(clade, t_car, "hpd_lower", "hpd_upper"),
             carriers_rhat = if (is.null(clade)) NA else clade$rhat,
             support = if (is.null(clade)) NA else clade$clade_support,
             true_clade = if (length(carriers) >= 2L) ape::is.monophyletic(truth, as.character(carriers)) else NA,
             cpu = cpu_now() - started)
}

rows <- mclapply(seq_len(sets), one_set, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(rows, inherits, logical(1), "try-error")
if (any(failed)) stop("sets ", paste(which(failed), collapse = ", "), " failed: ", rows[failed][[1]])
table <- do.call(rbind, rows)

share <- function(x) sprintf("%d of %d", sum(x, na.rm = TRUE), sum(!is.na(x)))
f3 <- function(x) ifelse(is.na(x), "", formatC(x, digits = 3, format = "f"))
yes <- function(x) ifelse(is.na(x), "", ifelse(x, "yes", "no"))
lines <- c(
  "## Coverage of the TMRCA against scrm's trees",
  "",
  sprintf(paste("`bench/tmrca-coverage.R %d %d`: %d sets (`scrm %d 1 -t 20 -r 20 %d -T -seed S`, S = 1 to %d;",
                "20 markers with a minor allele frequency of at least 0.1; the focal point at %d bp),",
                "two chains of %d iterations each (a fifth burn-in, 1000 records), default weights."),
          sets, iterations, sets, n, length_bp, sets, length_bp / 2, iterations),
  "The truth is scrm's local tree at the focal point, its times doubled to units of 2N generations;",
  "the carriers are the chromosomes with the derived allele at the marker nearest the focal point.",
  "",
  sprintf("- Whole tree: the 95%% quantile interval holds the true TMRCA in %s sets, the HPD interval in %s.",
          share(table$tmrca_q), share(table$tmrca_hpd)),
  sprintf("- Carriers' MRCA: the quantile interval holds it in %s sets, the HPD interval in %s.",
          share(table$carriers_q), share(table$carriers_hpd)),
  sprintf("- Carriers forming a clade in the truth: %s; mean clade support %s where they do, %s where they do not.",
          share(table$true_clade), f3(mean(table$support[table$true_clade %in% TRUE])),
          f3(mean(table$support[table$true_clade %in% FALSE]))),
  sprintf("- R-hat of the TMRCA at most 1.05 in %s sets; %.0f CPU seconds per set (mean).",
          share(table$tmrca_rhat <= 1.05), mean(table$cpu)),
  "",
  "| seed | markers | carriers | TMRCA true | median | in 95% q | in HPD | R-hat | carriers' true | median | in 95% q | in HPD | R-hat | support | true clade |",
  "|---:|---:|---:|---:|---:|:-:|:-:|---:|---:|---:|:-:|:-:|---:|---:|:-:|",
  with(table, sprintf("| %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |",
                      seed, markers, carriers, f3(tmrca_true), f3(tmrca_median), yes(tmrca_q),
                      yes(tmrca_hpd), f3(tmrca_rhat), f3(carriers_true), f3(carriers_median),
                      yes(carriers_q), yes(carriers_hpd), f3(carriers_rhat), f3(support),
                      yes(true_clade))))
writeLines(lines, file.path("bench", "tmrca-coverage.md"))
cat(lines, sep = "\n")
