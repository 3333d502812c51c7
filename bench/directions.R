# Which directions of the posterior mix slowly as the number of chromosomes
# grows: per scrm data set, one chain with the default weights, and the
# integrated autocorrelation time (draws per effective draw, from the bulk
# ESS of `posterior`) of
#   - node times by depth: the root (the TMRCA), the 2nd, 4th, 8th highest
#     internal node, the median internal node time, the sum of branch lengths;
#   - theta, rho, the log posterior;
#   - the ridge theta x height: log theta + log height (the direction the
#     data fix) and log theta - log height (along the ridge), and the
#     correlation of log theta with log height over the draws;
#   - the topology: the Robinson-Foulds distance to the chain's last tree,
#     and the indicators of the clades whose frequency is nearest 1/2.
# Node times are taken by rank, not by label, so they mean the same in every
# draw whatever the topology.
#
#   R_LIBS=.Rlib Rscript bench/directions.R [SIZES] [SEEDS] [CORES] [WEIGHTS] [MIN_THETA]
#
# SIZES as n:markers:iterations, markers 0 for every site of minor allele
# frequency >= 0.1 (default "40:30:1e6,100:30:1e6,200:30:1e6,400:30:1e6,
# 100:0:1e6"), SEEDS the scrm seeds ("1,2"), CORES the
# pool (3). Each size runs with recombination (rho = 20 over 20 kb) and
# without (scrm without -r). WEIGHTS, when given, a weights file used in
# place of the default table (to measure a move the defaults lack); its
# name goes into the output file's name ("" for the default). MIN_THETA in
# place of the default lower bound of theta, which the posterior of theta
# presses against on these sets; it goes into the name too.
# Writes bench/directions.md (or bench/directions-WEIGHTS.md) and an .rds of
# the table beside it.
suppressPackageStartupMessages({
  library(Zorezave)
  library(posterior)
  library(parallel)
  library(ape)
})
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args) >= 1) args[1] else "40:30:1e6,100:30:1e6,200:30:1e6,400:30:1e6,100:0:1e6"
seeds <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else 1:3
cores <- if (length(args) >= 3) as.integer(args[3]) else 3L
weights_file <- if (length(args) >= 4 && nzchar(args[4])) normalizePath(args[4]) else NULL
min_theta <- if (length(args) >= 5) as.numeric(args[5]) else NULL
sizes <- lapply(strsplit(strsplit(sizes, ",")[[1]], ":"), as.numeric)
theta_tag <- if (is.null(min_theta)) "" else paste0("-theta", min_theta)
records <- 2000L
work <- Sys.getenv("DIRECTIONS_WORK", file.path(tempdir(), "directions"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)
here <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
}
source(file.path(here(), "helpers.R"))

# scrm's data as scrm_data() makes them, with rho = 0 for `recombining =
# FALSE` (the -r option left out, so no break at all).
scrm_set <- function(n, seed, markers, recombining) {
  name <- sprintf("n%d_m%s_s%d_%s", n, if (markers == 0) "all" else markers, seed,
                  if (recombining) "r" else "nr")
  opts <- c(n, "1", "-t", "20", if (recombining) c("-r", "20", "20000"), "-T", "-seed", seed)
  out <- system2("scrm", opts, stdout = TRUE)
  at <- grep("^positions:", out)
  positions <- as.numeric(strsplit(sub("^positions: +", "", out[at]), " +")[[1]])
  haplos <- out[(at + 1):(at + n)]
  bp <- pmax(1, round(positions * 20000))
  for (k in seq_along(bp)[-1]) if (bp[k] <= bp[k - 1]) bp[k] <- bp[k - 1] + 1
  a <- do.call(rbind, lapply(strsplit(haplos, ""), as.integer))
  p <- colMeans(a)
  pass <- which(pmin(p, 1 - p) >= 0.1)
  keep <- if (markers == 0) pass else pass[unique(round(seq(1, length(pass), length.out = markers)))]
  haplos <- apply(a[, keep, drop = FALSE], 1, paste, collapse = "")
  # The true height at the focal point: the tree of the segment holding it.
  trees <- grep("^\\[", out, value = TRUE)
  if (!length(trees)) trees <- grep("^\\(", out, value = TRUE)
  span <- as.numeric(sub("^\\[([0-9.]+)\\].*", "\\1", trees))
  if (anyNA(span)) span <- 20000
  focal_tree <- trees[findInterval(10000, c(0, cumsum(span)), left.open = TRUE)]
  phy <- read.tree(text = sub("^\\[[0-9.]+\\]", "", focal_tree))
  # scrm's times are in units of 4N generations; the sampler's in 2N.
  truth <- 2 * max(node.depth.edgelength(phy))
  list(name = name, haplos = haplos, bp = bp[keep], n = n, seed = seed,
       recombining = recombining, truth = truth)
}

# Integrated autocorrelation time from the bulk ESS of one chain.
iat <- function(x) {
  if (!all(is.finite(x)) || stats::var(x) == 0) return(NA_real_)
  length(x) / posterior::ess_bulk(matrix(x, ncol = 1))
}

# Internal node times of a tree, highest first.
node_times <- function(phy) {
  d <- node.depth.edgelength(phy)
  height <- max(d[seq_along(phy$tip.label)])
  sort(height - d[-seq_along(phy$tip.label)], decreasing = TRUE)
}

run_set <- function(set, iterations) {
  burn <- iterations %/% 5
  thin <- max(1L, (iterations - burn) %/% records)
  dir <- file.path(work, paste0(set$name, if (!is.null(weights_file)) "_w", theta_tag))
  cpu0 <- cpu_now()
  fit <- zorezave(set$haplos, set$bp, focal_point = 10000, seed = 7919L * set$seed + set$n,
                  chain_length = iterations, burn_in = burn, thinning = thin,
                  weights = weights_file, min_theta = min_theta, output_dir = dir,
                  overwrite = TRUE, quiet = TRUE, refresh = 0)
  cpu <- cpu_now() - cpu0
  s <- read_samples(fit, format = "data.frame")
  trees <- read_trees(fit)
  times <- t(vapply(trees, node_times, numeric(set$n - 1)))
  length_sum <- vapply(trees, function(phy) sum(phy$edge.length), 0)
  height <- times[, 1]
  ref <- trees[[length(trees)]]
  rf <- vapply(trees, function(phy) dist.topo(phy, ref), 0)
  # Clade indicators: the bipartitions of all draws, by their tip sets.
  parts <- lapply(trees, function(phy) {
    pp <- prop.part(phy)
    vapply(pp, function(x) paste(sort(attr(pp, "labels")[x]), collapse = ","), "")
  })
  freq <- table(unlist(parts)) / length(parts)
  middle <- names(sort(abs(freq - 0.5)))[seq_len(min(5, length(freq)))]
  clade_iat <- vapply(middle, function(cl) iat(vapply(parts, function(p) cl %in% p, FALSE) + 0), 0)
  lt <- log(s$theta)
  lh <- log(height)
  q <- list(
    log_posterior = s$log_posterior, theta = s$theta, rho = s$rho, tmrca = height,
    node2 = times[, 2], node4 = times[, min(4, ncol(times))],
    node8 = times[, min(8, ncol(times))],
    node_median = times[, ceiling(ncol(times) / 2)], length_sum = length_sum,
    ridge_sum = lt + lh, ridge_diff = lt - lh, rf = rf)
  out <- data.frame(set = set$name, n = set$n, seed = set$seed, recombining = set$recombining,
                    iterations = iterations, draws = nrow(s), cpu = cpu,
                    cor_theta_height = stats::cor(lt, lh),
                    cor_theta_length = stats::cor(lt, log(length_sum)),
                    cor_rho_height = stats::cor(log(s$rho), lh),
                    clade_iat = stats::median(clade_iat), clade_freq = paste(round(freq[middle], 2),
                                                                             collapse = "/"),
                    tmrca_true = set$truth, tmrca_median = stats::median(height),
                    theta_median = stats::median(s$theta), rho_median = stats::median(s$rho),
                    theta_min = if (is.null(min_theta)) 0.1 * 0.0004 * diff(range(set$bp)) else min_theta,
                    markers = length(set$bp))
  for (k in names(q)) out[[paste0("iat_", k)]] <- iat(q[[k]])
  out
}

jobs <- list()
for (sz in sizes) for (seed in seeds) for (rec in c(TRUE, FALSE)) {
  jobs[[length(jobs) + 1]] <- list(n = sz[1], markers = sz[2], iterations = sz[3], seed = seed,
                                   recombining = rec)
}
# The largest first, so the pool ends together.
jobs <- jobs[order(-vapply(jobs, function(j) j$n * j$iterations, 0))]
rows <- mclapply(jobs, function(j) {
  set <- scrm_set(j$n, j$seed, j$markers, j$recombining)
  tryCatch(run_set(set, j$iterations), error = function(e) {
    message(set$name, ": ", conditionMessage(e))
    NULL
  })
}, mc.cores = cores, mc.preschedule = FALSE)
res <- do.call(rbind, rows[!vapply(rows, is.null, FALSE)])
res <- res[order(res$recombining, res$n, res$seed), ]
tag <- paste0(theta_tag, if (is.null(weights_file)) "" else
  paste0("-", sub("\\.[^.]*$", "", basename(weights_file))))
saveRDS(res, file.path(here(), paste0("directions", tag, ".rds")))

f <- function(x, d = 0) formatC(x, format = "f", digits = d)
iat_cols <- grep("^iat_", names(res), value = TRUE)
lines <- c(
  paste0("# Slow directions by size", if (!is.null(weights_file)) paste0(" (weights ", basename(weights_file), ")"),
         if (!is.null(min_theta)) paste0(" (min_theta ", min_theta, ")")),
  "",
  paste0("Written by `bench/directions.R`. One chain per scrm set (theta 20 over 20 kb, with rho 20 ",
         "or without recombination; 30 markers of minor allele frequency >= 0.1, focal point ",
         "10,000; `m` the markers), the default weights and theta prior unless said, the first fifth dropped, about ", records,
         " draws. IAT = draws per effective draw (bulk ESS of `posterior`), so a larger IAT is a ",
         "slower direction; `node2` etc. are the 2nd, 4th, 8th highest internal node times, ",
         "`node_median` the median one, `ridge_sum`/`ridge_diff` log theta +/- log TMRCA, `rf` the ",
         "RF distance to the last tree, `clade` the median IAT of the five clades of frequency ",
         "nearest 1/2."),
  "",
  paste0("| set | rec | it | CPU s | ", paste(sub("^iat_", "", iat_cols), collapse = " | "),
         " | clade | cor(log theta, log h) | cor(log rho, log h) | TMRCA true / median | theta median / min |"),
  paste0("|", paste(rep("---", 9 + length(iat_cols)), collapse = "|"), "|"))
for (k in seq_len(nrow(res))) {
  r <- res[k, ]
  lines <- c(lines, paste0("| ", r$set, " | ", if (r$recombining) "yes" else "no", " | ",
                           r$iterations, " | ", f(r$cpu), " | ",
                           paste(f(unlist(r[iat_cols]), 1), collapse = " | "), " | ",
                           f(r$clade_iat, 1), " | ", f(r$cor_theta_height, 2), " | ", f(r$cor_rho_height, 2), " | ",
                           f(r$tmrca_true, 2), " / ", f(r$tmrca_median, 2), " | ",
                           f(r$theta_median, 3), " / ", f(r$theta_min, 3), " |"))
}
writeLines(lines, file.path(here(), paste0("directions", tag, ".md")))
cat(lines, sep = "\n")

# With a weights file: effective draws per CPU second of the four quantities
# a user checks, beside the default table's run of the same set (when
# bench/directions.rds holds it).
base_file <- file.path(here(), paste0("directions", theta_tag, ".rds"))
if (!is.null(weights_file) && file.exists(base_file)) {
  base <- readRDS(base_file)
  per_cpu <- function(r, q) r$draws / (r[[paste0("iat_", q)]] * r$cpu)
  quantities <- c("log_posterior", "tmrca", "theta", "rho")
  both <- merge(base, res, by = c("set", "n", "seed", "recombining"), suffixes = c(".d", ".w"))
  cmp <- c("", paste0("## ESS per CPU second, default table (d) and ", basename(weights_file),
                      " (w)"), "",
           paste0("| set | CPU s d / w | ", paste(paste0(quantities, " d / w (w/d)"), collapse = " | "),
                  " | TMRCA median d / w | theta median d / w |"),
           paste0("|", paste(rep("---", 4 + length(quantities)), collapse = "|"), "|"))
  ratios <- NULL
  for (k in seq_len(nrow(both))) {
    b <- both[k, ]
    d <- b[, grep("\\.d$", names(b))]; names(d) <- sub("\\.d$", "", names(d))
    w <- b[, grep("\\.w$", names(b))]; names(w) <- sub("\\.w$", "", names(w))
    e <- vapply(quantities, function(q) c(per_cpu(d, q), per_cpu(w, q)), numeric(2))
    ratios <- rbind(ratios, e[2, ] / e[1, ])
    cmp <- c(cmp, paste0("| ", b$set, " | ", f(d$cpu), " / ", f(w$cpu), " | ",
                         paste(sprintf("%.2f / %.2f (%.2f)", e[1, ], e[2, ], e[2, ] / e[1, ]),
                               collapse = " | "), " | ", f(d$tmrca_median, 2), " / ",
                         f(w$tmrca_median, 2), " | ", f(d$theta_median, 3), " / ",
                         f(w$theta_median, 3), " |"))
  }
  cmp <- c(cmp, "", paste0("Geometric mean of w/d over the sets: ",
                           paste(sprintf("%s %.2f", quantities,
                                         exp(colMeans(log(ratios), na.rm = TRUE))),
                                 collapse = ", "), "."))
  cat(cmp, sep = "\n")
  cat(cmp, sep = "\n", file = file.path(here(), paste0("directions", tag, ".md")), append = TRUE)
}
