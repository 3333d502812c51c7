#!/usr/bin/env Rscript
# Writes the bundled example genotype data set into inst/extdata:
#   genotypes.txt            20 individuals typed at 12 markers (codes 0, 1, 2)
#   genotype_locations.txt   the 12 marker positions, 6 on each side of 2500
#   haplofreqs.txt           two-marker haplotype frequencies, one line per adjacent pair
#   haplolist.txt            a list of likely haplotypes
#   genotype_phases.txt      the simulated phases, two lines per individual (a
#                            starting haplotype file that agrees with the genotypes)
#
# How the data are made: four founder haplotypes with independent fair
# alleles; each of the 40 sampled chromosomes copies a founder chosen at
# random and, between adjacent markers, switches to another random founder
# with probability 0.15 (recombination), then flips each allele with
# probability 0.02 (mutation). Chromosomes 2j-1 and 2j form individual j; its
# genotype is the number of '1' alleles at each marker. The frequency file
# holds, for each adjacent marker pair, the counts of 00, 01, 10, 11 among the
# 40 chromosomes plus one, over 44, so no frequency is 0. The list of likely
# haplotypes holds the distinct simulated chromosomes in order of first
# appearance, so every genotype has a compatible haplotype in it.
#
# Run from the repository root: Rscript tools/simulate-genotypes.R
# The seed is fixed, so the files come out the same on every run.

set.seed(20240611L, kind = "Mersenne-Twister", normal.kind = "Inversion",
         sample.kind = "Rejection")
markers <- 12L
individuals <- 20L
chromosomes <- 2L * individuals
founders <- matrix(rbinom(4L * markers, 1L, 0.5), nrow = 4L)

locations <- c(sort(sample(100:2400, markers / 2L)), sort(sample(2600:5000, markers / 2L)))

haps <- matrix(0L, nrow = chromosomes, ncol = markers)
for (k in seq_len(chromosomes)) {
  f <- sample.int(4L, 1L)
  for (m in seq_len(markers)) {
    if (m > 1L && runif(1L) < 0.15) f <- sample.int(4L, 1L)
    haps[k, m] <- founders[f, m]
  }
  flip <- runif(markers) < 0.02
  haps[k, flip] <- 1L - haps[k, flip]
}

genotypes <- haps[seq(1L, chromosomes, by = 2L), ] + haps[seq(2L, chromosomes, by = 2L), ]
het <- rowSums(genotypes == 1L)
stopifnot(max(het) <= 12L, any(het >= 2L))

freqs <- t(vapply(seq_len(markers - 1L), function(m) {
  code <- 2L * haps[, m] + haps[, m + 1L]
  (tabulate(code + 1L, nbins = 4L) + 1) / (chromosomes + 4)
}, numeric(4)))

text <- apply(haps, 1L, paste, collapse = "")
out <- file.path("inst", "extdata")
# The number readers warn about anything after the last value they expect,
# a final line end included, so these two files end without one.
write_numbers <- function(lines, file) cat(paste(lines, collapse = "\n"), file = file)
writeLines(apply(genotypes, 1L, paste, collapse = " "), file.path(out, "genotypes.txt"))
write_numbers(paste(locations, collapse = " "), file.path(out, "genotype_locations.txt"))
write_numbers(apply(freqs, 1L, function(r) paste(sprintf("%.6f", r), collapse = " ")),
              file.path(out, "haplofreqs.txt"))
writeLines(unique(text), file.path(out, "haplolist.txt"))
writeLines(text, file.path(out, "genotype_phases.txt"))
cat("heterozygous loci per individual:", het, "\n")
cat("distinct haplotypes:", length(unique(text)), "\n")
