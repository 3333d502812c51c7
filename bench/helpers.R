# What the benchmark scripts share: their simulated data, the CPU time of
# a run and the mixing measures of its chains.

# scrm's `n` haplotypes over
# 20 kb (theta = rho = 20, `scrm n 1 -t 20 -r 20 20000 -T -seed seed`) and
# their positions in bp, positions that round to the same base moved apart;
# with `markers`, that many of the sites with a minor allele frequency of at
# least 0.1, evenly spread (fewer when fewer pass). Writes haps_NAME.txt and
# locs_NAME.txt into `work`. Other regions: `theta` and `rho` for the whole
# region of `length` bp (rho 0: no recombination); `trees` keeps scrm's
# trees in the result.
scrm_data <- function(n, seed, work, markers = NULL, name = paste0("n", n, "_s", seed),
                      theta = 20, rho = 20, length = 20000, trees = FALSE) {
  num <- function(x) format(x, scientific = FALSE)
  out <- system2("scrm", c(n, "1", "-t", num(theta), if (rho > 0) c("-r", num(rho), num(length)),
                           "-T", "-seed", seed), stdout = TRUE)
  at <- grep("^positions:", out)
  positions <- as.numeric(strsplit(sub("^positions: +", "", out[at]), " +")[[1]])
  haplos <- out[(at + 1):(at + n)]
  bp <- pmax(1, round(positions * length))
  for (k in seq_along(bp)[-1]) if (bp[k] <= bp[k - 1]) bp[k] <- bp[k - 1] + 1
  if (!is.null(markers)) {
    a <- do.call(rbind, lapply(strsplit(haplos, ""), as.integer))
    p <- colMeans(a)
    pass <- which(pmin(p, 1 - p) >= 0.1)
    keep <- pass[unique(round(seq(1, length(pass), length.out = markers)))]
    haplos <- apply(a[, keep, drop = FALSE], 1, paste, collapse = "")
    bp <- bp[keep]
  }
  data <- file.path(work, paste0("haps_", name, ".txt"))
  locations <- file.path(work, paste0("locs_", name, ".txt"))
  writeLines(haplos, data)
  writeLines(as.character(bp), locations)
  list(name = name, data = data, locations = locations, markers = length(bp), seed = seed, n = n,
       trees = if (trees) grep("^(\\[|\\()", out, value = TRUE))
}

# CPU seconds of this process and of the children it has waited for (the
# forked workers of run_chains()).
cpu_now <- function() {
  t <- proc.time()
  sum(t[c("user.self", "sys.self", "user.child", "sys.child")])
}

# Rank-normalised split R-hat and bulk ESS per CPU second of each quantity
# over the chains of `samples` (a coda::mcmc.list), after the first fifth of
# each chain's records: columns rhat_Q and ess_Q.
chain_measures <- function(samples, cpu,
                           quantities = c("log_posterior", "tmrca", "theta", "rho")) {
  keep <- function(x) x[-seq_len(floor(nrow(x) / 5)), , drop = FALSE]
  d <- lapply(quantities, function(q) keep(sapply(samples, function(ch) as.numeric(ch[, q]))))
  data.frame(t(stats::setNames(vapply(d, posterior::rhat, 0), paste0("rhat_", quantities))),
             t(stats::setNames(vapply(d, posterior::ess_bulk, 0) / cpu,
                               paste0("ess_", quantities))))
}
