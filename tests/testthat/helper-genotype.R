# Chains on the bundled example genotypes: 20 individuals at 12 markers,
# six on each side of the focal point 2500.
genotype_files <- function() {
  list(data = extdata("genotypes.txt"), locations = extdata("genotype_locations.txt"),
       freqs = extdata("haplofreqs.txt"), list = extdata("haplolist.txt"),
       phases = extdata("genotype_phases.txt"))
}

run_genotypes <- function(..., seed = 11L, chain_length = 1000L, thinning = 20L,
                          haplo_freqs = genotype_files()$freqs, output_dir = ".",
                          overwrite = TRUE) {
  ex <- genotype_files()
  zorezave(ex$data, ex$locations, focal_point = 2500, data_type = "genotype",
           haplo_freqs = haplo_freqs, seed = seed, chain_length = chain_length,
           burn_in = 0L, thinning = thinning, output_dir = output_dir, overwrite = overwrite,
           quiet = TRUE, ...)
}

# One row of codes 0, 1, 2 per individual.
read_genotypes <- function(file) {
  rows <- strsplit(readLines(file), " ", fixed = TRUE)
  do.call(rbind, lapply(rows, as.integer))
}

# Allele matrix of haplotype strings, one row each.
alleles <- function(h) do.call(rbind, lapply(strsplit(h, "", fixed = TRUE), as.integer))

# The lines of a sequences file whose haplotypes 2j-1 and 2j do not add up to
# individual j's genotype at every locus (the line ends in a blank).
phase_problems <- function(file, genotypes) {
  lines <- readLines(file)
  bad <- vapply(lines, function(line) {
    if (!grepl(" $", line)) return(TRUE)
    fields <- strsplit(line, " ", fixed = TRUE)[[1]]
    haps <- fields[-1]
    if (length(haps) != 2 * nrow(genotypes) || !all(grepl("^[01]+$", haps))) return(TRUE)
    if (any(nchar(haps) != ncol(genotypes))) return(TRUE)
    a <- alleles(haps)
    sums <- a[seq(1, nrow(a), by = 2), , drop = FALSE] + a[seq(2, nrow(a), by = 2), , drop = FALSE]
    !identical(unname(sums), unname(genotypes))
  }, logical(1), USE.NAMES = FALSE)
  which(bad)
}

# The bundled genotype inputs as R objects.
genotype_objects <- function() {
  ex <- genotype_files()
  list(data = read_genotypes(ex$data),
       locations = scan(ex$locations, quiet = TRUE),
       freqs = as.matrix(utils::read.table(ex$freqs)),
       list = alleles(readLines(ex$list)),
       phases = readLines(ex$phases))
}
