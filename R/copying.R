# The default starting phases of genotype runs: all individuals phased
# together under a haplotype copying model (Li and Stephens 2003), by the
# core (src/model/copying.cpp). Each haplotype of an individual is a
# mosaic of the other individuals' current haplotypes, switching template
# between markers with a probability that grows with their distance and
# miscopying an allele with a small probability. From the two-marker phases,
# sweeps over the individuals first draw each one's phase from the model
# given the others' (best-phase sweeps alone stop at the first phases that
# agree with each other), then give each its most probable phase until none
# changes.

# Templates per individual (the haplotypes nearest its current two), which
# keeps a step at O(K^2) whatever the number of individuals.
copying_templates <- 40L
copying_drawn_sweeps <- 16L
copying_sweeps <- 10L
# The switch rate: expected template switches along the whole span, summed
# over the templates (Li and Stephens' rho).
copying_rho <- 40

# Starting phases under the copying model, from the phases `first` (one
# vector of first-haplotype alleles at the heterozygous loci per
# individual); returns them in the same form, allele 1 on the first
# haplotype at the first heterozygous locus. The draws come from `seed`
# through a generator of the core's own: R's stays as it was.
copying_phases <- function(codes, locations, first, seed,
                           drawn = copying_drawn_sweeps, settled = copying_sweeps) {
  n <- nrow(codes)
  L <- ncol(codes)
  het <- lapply(seq_len(n), function(j) which(codes[j, ] == 1L))
  if (n < 2L || all(lengths(het) < 2L)) return(first)
  h1 <- t(vapply(seq_len(n), function(j) {
    h <- as.integer(codes[j, ] == 2L)
    h[het[[j]]] <- first[[j]][seq_along(het[[j]])]
    h
  }, integer(L)))
  # The core takes a seed of 32 bits; a negative seed wraps around.
  seed <- as.double(seed) %% 4294967296
  out <- core_task("copying_phases", character(0),
                   c(n, L, copying_templates, drawn, settled, copying_rho, seed,
                     as.vector(t(codes)), as.double(locations), as.vector(t(h1))),
                   arg = "start_phase")
  out <- matrix(out, n, L, byrow = TRUE)
  lapply(seq_len(n), function(j) {
    if (length(het[[j]]) < 2L) first[[j]] else out[j, het[[j]]]
  })
}
