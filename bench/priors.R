# Where theta's posterior sits against the bounds of its prior, and what the
# rho prior does to rho, on scrm data across sizes, marker densities and
# recombination rates, under four priors:
#   former:     the former R defaults: theta in [0.1 s, 100 s], s = 0.0004 x span
#               in bp (chain 1 starts at their midpoint, not at s); rho
#               exponential of mean 0.1 per bp;
#   theta only: theta's default, [w / 1000, 100 w] from Watterson's theta per
#               marker w, starting at w; rho as before;
#   rho x10:    theta's default, rho exponential with the mean of 10 x
#               Watterson's theta per bp, 10 S / (a_n span);
#   defaults:   theta's and rho's defaults: the mean of rho 50 S / (a_n span).
# Per set and prior, 2 chains from dispersed starts (run_chains()).
#
#   R_LIBS=.Rlib Rscript bench/priors.R [ITERATIONS] [CORES] [SEEDS] [OUT]
#
# ITERATIONS per chain (default 100000), CORES for the pool of runs (6),
# SEEDS the scrm seeds of every regime ("41,53,67"), OUT the table written
# (one row per set and prior; default bench/priors.tsv). The tables of
# bench/RESULTS.md: Rscript bench/priors.R report bench/priors.tsv.
suppressPackageStartupMessages({
  library(Zorezave)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
# `Rscript bench/priors.R report TSV` prints the markdown of a finished table.
if (length(args) && args[1] == "report") {
  source(if (file.exists("bench/priors-report.R")) "bench/priors-report.R" else "priors-report.R")
  cat(priors_report(utils::read.delim(args[2], stringsAsFactors = FALSE)), sep = "\n")
  quit(save = "no")
}
iterations <- if (length(args) >= 1) as.integer(args[1]) else 100000L
cores <- if (length(args) >= 2) as.integer(args[2]) else 6L
seeds <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(41L, 53L, 67L)
out_file <- if (length(args) >= 4) args[4] else "bench/priors.tsv"
work <- Sys.getenv("PRIORS_WORK", file.path(tempdir(), "priors"))
dir.create(file.path(work, "rows"), showWarnings = FALSE, recursive = TRUE)
source(if (file.exists("bench/helpers.R")) "bench/helpers.R" else "helpers.R")

# theta 0.001 per bp (4N mu); rho as a multiple of it; markers NULL = every
# segregating site.
grid <- rbind(
  expand.grid(n = c(40L, 100L, 200L), length = 20000, markers = c(NA, 30), ratio = c(0, 0.5, 3)),
  expand.grid(n = 40L, length = 50000, markers = NA, ratio = c(0, 0.5, 3)),
  expand.grid(n = c(100L, 200L), length = 100000, markers = 30, ratio = c(0, 0.5, 3)),
  expand.grid(n = 400L, length = 20000, markers = 30, ratio = c(0, 1)))
sets <- do.call(rbind, lapply(seeds, function(s) cbind(grid, seed = s)))

# The focal tree's height in the model's units (scrm's are 4N generations,
# the model's 2N).
focal_tmrca <- function(trees, focal, length) {
  lens <- as.numeric(sub("^\\[([0-9.]+)\\].*", "\\1", trees))
  if (length(trees) == 1L || anyNA(lens)) lens <- length
  k <- which(cumsum(lens) >= focal)[1]
  tree <- ape::read.tree(text = sub("^\\[[0-9.]+\\]", "", trees[k]))
  2 * max(ape::node.depth.edgelength(tree))
}

measure <- function(k) {
  row <- sets[k, ]
  theta <- 0.001 * row$length
  name <- sprintf("n%d_L%d_m%s_r%s_s%d", row$n, row$length / 1000,
                  if (is.na(row$markers)) "all" else row$markers, row$ratio, row$seed)
  set <- scrm_data(row$n, row$seed, work, markers = if (!is.na(row$markers)) row$markers,
                   name = name, theta = theta, rho = row$ratio * theta, length = row$length,
                   trees = TRUE)
  focal <- row$length / 2
  locs <- scan(set$locations, quiet = TRUE)
  haps <- readLines(set$data)
  segregating <- sum(vapply(seq_len(nchar(haps[1])), function(j) {
    length(unique(substr(haps, j, j))) > 1L
  }, TRUE))
  a_n <- sum(1 / seq_len(row$n - 1L))
  span <- diff(range(locs))
  w <- 2 * segregating / (length(locs) * a_n)
  s <- 0.0004 * span
  priors <- list(
    former = list(min_theta = 0.1 * s, max_theta = 100 * s, scale_rho = 0.1),
    "theta only" = list(scale_rho = 0.1),
    "rho x10" = list(scale_rho = 10 * segregating / (a_n * span)),
    defaults = list())
  truth_rho <- if (row$ratio > 0) row$ratio * theta / (row$length - 1) else 0
  truth_tmrca <- focal_tmrca(set$trees, focal, row$length)
  rows <- lapply(names(priors), function(p) {
    started <- cpu_now()
    fit <- tryCatch(do.call(run_chains, c(list(set$data, set$locations, focal_point = focal,
                                               seed = 7919L * row$seed + k, chain_length = iterations,
                                               burn_in = iterations %/% 5L,
                                               thinning = max(1L, iterations %/% 1000L),
                                               run_name = paste0(name, "_", p),
                                               output_dir = file.path(work, "runs"),
                                               overwrite = TRUE, refresh = 0, chains = 2L,
                                               cores = 1L, quiet = TRUE), priors[[p]])),
                    error = function(e) e)
    if (inherits(fit, "error")) {
      message(name, " ", p, ": ", conditionMessage(fit))
      return(NULL)
    }
    cpu <- cpu_now() - started
    d <- do.call(rbind, lapply(fit$samples, as.matrix))
    bounds <- fit$fits[[1]]$theta_bounds
    q <- function(x) stats::quantile(x, c(0.025, 0.5, 0.975), names = FALSE)
    th <- q(d[, "theta"])
    rh <- q(d[, "rho"])
    tm <- q(d[, "tmrca"])
    # Where theta's median sits between its bounds on a log scale (0 lower, 1 upper).
    at <- (log(th[2]) - log(bounds[[1]])) / (log(bounds[[2]]) - log(bounds[[1]]))
    warned <- any(grepl("pile up", summary(fit)$problems))
    data.frame(set = name, n = row$n, kb = row$length / 1000, markers = length(locs),
               ratio = row$ratio, seed = row$seed, prior = p, cpu = cpu, watterson = w,
               lower = bounds[[1]], upper = bounds[[2]],
               theta_lo = th[1], theta_med = th[2], theta_hi = th[3], theta_at = at,
               at_lower = mean(d[, "theta"] <= bounds[[1]] * 1.05),
               warned = warned, rho_true = truth_rho, rho_lo = rh[1], rho_med = rh[2],
               rho_hi = rh[3], rho_covered = truth_rho >= rh[1] & truth_rho <= rh[3],
               tmrca_true = truth_tmrca, tmrca_lo = tm[1], tmrca_med = tm[2], tmrca_hi = tm[3],
               tmrca_covered = truth_tmrca >= tm[1] & truth_tmrca <= tm[3],
               rhat_theta = posterior::rhat(sapply(fit$samples, function(ch) as.numeric(ch[, "theta"]))),
               rhat_rho = posterior::rhat(sapply(fit$samples, function(ch) as.numeric(ch[, "rho"]))),
               stringsAsFactors = FALSE)
  })
  rows <- do.call(rbind, rows)
  saveRDS(rows, file.path(work, "rows", paste0(name, ".rds")))
  unlink(file.path(work, "runs", paste0(name, "*")))
  rows
}

# The costliest sets first, so that the pool ends together.
cost <- with(sets, n * ifelse(is.na(markers), 0.001 * length * log(n), markers))
order <- order(-cost)
rows <- mclapply(order, measure, mc.cores = cores, mc.preschedule = FALSE)
rows <- do.call(rbind, rows[!vapply(rows, function(r) inherits(r, "try-error") || is.null(r), TRUE)])
utils::write.table(rows, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
