# Writes the benchmark data sets into the folder given as the first argument:
#   hap_n<n>_m<L>.txt   haplotypes (one 0/1 line per chromosome)
#   loc_m<L>.txt        marker positions in 1..9999, focal point 5000
#   geno_i<k>_m<L>.txt  unphased genotypes (codes 0/1/2 separated by blanks)
#   freq_i<k>_m<L>.txt  their two-marker haplotype frequencies, one line per
#                       adjacent pair: counts of 00, 01, 10, 11 plus one
# The same seed always gives the same files, so old and new builds are
# measured on the same data.
#
# Haplotypes come from a coalescent genealogy with one mutation per marker,
# placed on a branch chosen in proportion to its length. Going outward from
# the focal point the genealogy is perturbed every few markers (two leaves
# trade places), so distant markers disagree with the central genealogy as
# recombination would make them, and the sampler has R values to move.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript make-data.R OUTPUT_FOLDER")
out <- args[1]
dir.create(out, showWarnings = FALSE, recursive = TRUE)
set.seed(20240612, kind = "Mersenne-Twister", normal.kind = "Inversion",
         sample.kind = "Rejection")

focal <- 5000

# A coalescent genealogy as a parent vector over 2n - 1 nodes (leaves 1..n,
# root last) with node times.
coalescent <- function(n) {
  parent <- integer(2 * n - 1)
  time <- numeric(2 * n - 1)
  lineages <- seq_len(n)
  t <- 0
  for (id in (n + 1):(2 * n - 1)) {
    k <- length(lineages)
    t <- t + rexp(1, k * (k - 1) / 2)
    pair <- sample.int(k, 2)
    parent[lineages[pair]] <- id
    time[id] <- t
    lineages <- c(lineages[-pair], id)
  }
  list(parent = parent, time = time, n = n)
}

# Leaves below each node, as a logical matrix (nodes x leaves).
below <- function(tree) {
  n <- tree$n
  m <- matrix(FALSE, 2 * n - 1, n)
  for (leaf in seq_len(n)) {
    v <- leaf
    while (v != 0) {
      m[v, leaf] <- TRUE
      v <- if (v == 2 * n - 1) 0 else tree$parent[v]
    }
  }
  m
}

# One marker's alleles: a mutation on a branch drawn by length, and a random
# ancestral allele so that '1' is not always the rare one.
markerColumn <- function(tree, leafSets) {
  n <- tree$n
  nonRoot <- seq_len(2 * n - 2)
  lengths <- tree$time[tree$parent[nonRoot]] - tree$time[nonRoot]
  branch <- sample(nonRoot, 1, prob = lengths)
  derived <- leafSets[branch, ]
  if (runif(1) < 0.5) derived <- !derived
  as.integer(derived)
}

markerPositions <- function(L) {
  sort(sample(setdiff(1:9999, focal), L))
}

haplotypes <- function(n, positions) {
  tree <- coalescent(n)
  sets <- below(tree)
  L <- length(positions)
  alleles <- matrix(0L, n, L)
  # Markers in order of distance from the focal point on each side; every
  # few markers outward, two leaves trade their genealogical places.
  order <- order(abs(positions - focal))
  labels <- seq_len(n)
  for (step in seq_along(order)) {
    if (step %% 4 == 0) {
      swap <- sample.int(n, 2)
      labels[swap] <- labels[rev(swap)]
    }
    column <- markerColumn(tree, sets)
    alleles[, order[step]] <- column[labels]
  }
  apply(alleles, 1, paste, collapse = "")
}

writeSet <- function(n, L, positions) {
  writeLines(haplotypes(n, positions), file.path(out, sprintf("hap_n%d_m%d.txt", n, L)))
}

# The number readers warn about anything after the last value, a final line
# end included, so number files end without one.
writeNumbers <- function(lines, file) cat(paste(lines, collapse = "\n"), file = file)

markerCounts <- c(25, 50, 100, 200, 400, 40)
positions <- lapply(markerCounts, markerPositions)
names(positions) <- markerCounts
for (L in markerCounts) {
  writeNumbers(paste(positions[[as.character(L)]], collapse = " "),
               file.path(out, sprintf("loc_m%d.txt", L)))
}

for (n in c(50, 100, 200, 400, 800)) writeSet(n, 50, positions[["50"]])
for (L in c(25, 100, 200, 400)) writeSet(100, L, positions[[as.character(L)]])

# Genotypes: each individual joins two consecutive haplotypes.
writeGenotypes <- function(k) {
  haps <- haplotypes(2 * k, positions[["40"]])
  alleles <- do.call(rbind, lapply(strsplit(haps, ""), as.integer))
  codes <- vapply(seq_len(k), function(i) {
    paste(alleles[2 * i - 1, ] + alleles[2 * i, ], collapse = " ")
  }, "")
  writeLines(codes, file.path(out, sprintf("geno_i%d_m40.txt", k)))
  freqs <- vapply(seq_len(ncol(alleles) - 1), function(m) {
    pair <- 2 * alleles[, m] + alleles[, m + 1]
    counts <- tabulate(pair + 1, nbins = 4) + 1
    paste(sprintf("%.6f", counts / sum(counts)), collapse = " ")
  }, "")
  writeNumbers(freqs, file.path(out, sprintf("freq_i%d_m40.txt", k)))
}
for (k in c(25, 50, 100)) writeGenotypes(k)
# Drawn last, so that the sets above stay as they were.
writeGenotypes(20)
