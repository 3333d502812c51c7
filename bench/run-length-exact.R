# Does stopping by need bias the draws? Chains run by need on a posterior
# known exactly, many times over, and the pooled draws after the stop are set
# against the exact answer.
#
# The data: six identical haplotypes at two markers around the focal point,
# theta 1e-6 and rho 1e-9 held fixed (only the tree updates run), so the
# likelihood is flat to O(1e-6) and the TMRCA follows the coalescent prior:
# a sum of independent exponential intervals of rates choose(k, 2),
# k = 6, ..., 2 (mean 5/3).
#
# Two stopping rules, each REPLICATES times with its own seeds, 4 chains from
# dispersed starts, first round 1000 iterations (burn-in 500, thinning 5):
#   by need  run_chains() as users call it: the length doubles between checks;
#   naive    the same check after every 250 more iterations, stopped at the
#            first pass (what a loop around continue_chains() would do);
#   peeking  a deliberately biased control (below), which the measure must
#            catch.
# Per replicate and quantity (the TMRCA's mean and P(TMRCA <= q) at the exact
# 10%, 50% and 90% quantiles, from every record after the first round's
# burn-in): the error against the exact value in units of its Monte Carlo
# standard error (posterior::mcse_mean). Without bias these z-scores are
# standard normal: mean 0, and |z| < 1.96 in 95% of the replicates.
#
#   R_LIBS=.Rlib Rscript bench/run-length-exact.R [REPLICATES] [RULES]
#
# RULES: some of "need,naive,peeking" (all three by default). Writes
# bench/run-length-exact.md and bench/run-length-exact.png.
suppressPackageStartupMessages({
  library(Zorezave)
  library(posterior)
})
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1) as.integer(args[1]) else 200L
here <- if (dir.exists("bench")) "bench" else "."
out <- Sys.getenv("RUN_LENGTH_OUT", here)

n <- 6L
rates <- choose(n:2, 2)
exact_cdf <- function(t) {
  1 - sum(vapply(seq_along(rates), function(i) {
    prod(rates[-i] / (rates[-i] - rates[i])) * exp(-rates[i] * t)
  }, 0))
}
levels <- c(0.1, 0.5, 0.9)
q <- vapply(levels, function(p) uniroot(function(t) exact_cdf(t) - p, c(1e-6, 50))$root, 0)
exact <- c(mean = sum(1 / rates), stats::setNames(levels, paste0("P(T<=q", levels * 100, ")")))

fixture <- list(data = rep("00", n), locations = c(99, 101), focal_point = 100,
                initial_theta = 1e-6, min_theta = 1e-7, initial_rho = 1e-9,
                weights = data.frame(weight = c(0.4, 0.3, 0.3), codes = I(list(3L, 4L, 5L))),
                burn_in = 500L, thinning = 5L, chains = 4L, cores = 1L, refresh = 0L, quiet = TRUE)
first <- 1000L

by_need <- function(seed) {
  runs <- suppressWarnings(do.call(run_chains, c(fixture, list(seed = seed, round_length = first,
                                                               max_iterations = 256000L))))
  list(runs = runs, iterations = runs$rounds$iterations[nrow(runs$rounds)],
       rounds = nrow(runs$rounds), stop = runs$stop_reason)
}

naive <- function(seed) {
  runs <- do.call(run_chains, c(fixture, list(seed = seed, chain_length = first)))
  total <- first
  rounds <- 1L
  while (!Zorezave:::run_length_check(runs)$passed && total < 256000L) {
    runs <- continue_chains(runs, 250L, seed = seed + rounds, cores = 1L, refresh = 0L)
    total <- total + 250L
    rounds <- rounds + 1L
  }
  list(runs = runs, iterations = total, rounds = rounds, stop = "converged")
}

# A deliberately biased rule, to show that the z-scores see a bias when
# there is one: as naive, but it also waits for a check at which the pooled
# TMRCA mean is below the exact one, as a user who reruns until the answer
# looks right would (checked up to 8000 iterations).
peeking <- function(seed) {
  runs <- do.call(run_chains, c(fixture, list(seed = seed, chain_length = first)))
  total <- first
  rounds <- 1L
  settled <- function(runs) {
    t <- extract_variable_matrix(as_draws(runs), "tmrca")
    Zorezave:::run_length_check(runs)$passed && mean(t) < exact[["mean"]]
  }
  # Capped, since the pooled mean may stay above the exact one for long.
  while (!settled(runs) && total < 8000L) {
    runs <- continue_chains(runs, 250L, seed = seed + rounds, cores = 1L, refresh = 0L)
    total <- total + 250L
    rounds <- rounds + 1L
  }
  list(runs = runs, iterations = total, rounds = rounds, stop = "converged")
}

# z-scores of the four estimates of one replicate.
scores <- function(runs) {
  t <- extract_variable_matrix(as_draws(runs), "tmrca")
  est <- c(mean(t), vapply(q, function(v) mean(t <= v), 0))
  se <- c(mcse_mean(t), vapply(q, function(v) mcse_mean((t <= v) + 0), 0))
  stats::setNames((est - exact) / se, names(exact))
}

rules <- list(`by need` = by_need, naive = naive, `peeking (biased control)` = peeking)
if (length(args) >= 2) rules <- rules[match(strsplit(args[2], ",")[[1]], c("need", "naive", "peeking"))]
results <- do.call(rbind, lapply(names(rules), function(rule) {
  do.call(rbind, lapply(seq_len(replicates), function(r) {
    out <- rules[[rule]](1000L * r + 7L)
    z <- scores(out$runs)
    unlink(out$runs$fits[[1]]$output_dir, recursive = TRUE)
    data.frame(rule = rule, replicate = r, iterations = out$iterations, rounds = out$rounds,
               stop = out$stop, t(z), check.names = FALSE)
  }))
}))

quantities <- names(exact)
table <- do.call(rbind, lapply(names(rules), function(rule) {
  d <- results[results$rule == rule, ]
  do.call(rbind, lapply(quantities, function(v) {
    z <- d[[v]]
    data.frame(rule = rule, quantity = v, exact = signif(exact[[v]], 4),
               mean_z = round(mean(z), 3), se_mean_z = round(sd(z) / sqrt(length(z)), 3),
               sd_z = round(sd(z), 3), within_1.96 = round(mean(abs(z) < 1.96), 3),
               check.names = FALSE)
  }))
}))
lengths <- do.call(rbind, lapply(names(rules), function(rule) {
  d <- results[results$rule == rule, ]
  data.frame(rule = rule, replicates = nrow(d), converged = sum(d$stop == "converged"),
             rounds_median = median(d$rounds), iterations_median = median(d$iterations),
             iterations_range = paste(range(d$iterations), collapse = "-"))
}))

md <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(trimws(r), collapse = " | "), " |")))
}
writeLines(c(
  "# Stopping by need against an exact posterior (bench/run-length-exact.R)", "",
  paste0("Six identical haplotypes, theta and rho fixed, tree updates only: the TMRCA follows the ",
         "coalescent prior exactly. ", replicates, " replicates per rule, 4 chains from dispersed ",
         "starts, first round 1000 iterations (burn-in 500, thinning 5). z: (estimate - exact) / ",
         "MCSE from the pooled draws after the stop; unbiased and well calibrated means mean_z near 0 ",
         "(within 2 se_mean_z), sd_z near 1, within_1.96 near 0.95."), "",
  md(table), "", "Run lengths (iterations per chain at the stop):", "", md(lengths)),
  file.path(out, "run-length-exact.md"))

grDevices::png(file.path(out, "run-length-exact.png"), width = 900, height = 450)
graphics::par(mfrow = c(1, length(quantities)), mar = c(4, 4, 3, 1))
for (v in quantities) {
  graphics::plot(NULL, xlim = c(-4, 4), ylim = c(0, 1), xlab = "z", ylab = "ECDF", main = v)
  graphics::curve(stats::pnorm(x), add = TRUE, col = "grey50", lwd = 3)
  for (k in seq_along(rules)) {
    z <- sort(results[[v]][results$rule == names(rules)[k]])
    graphics::lines(z, seq_along(z) / length(z), type = "s", col = k + 1L, lwd = 1.5)
  }
  if (v == quantities[1]) graphics::legend("topleft", c("N(0, 1)", names(rules)),
                                           col = c("grey50", seq_along(rules) + 1L), lwd = 2, bty = "n")
}
grDevices::dev.off()
print(table)
print(lengths)
