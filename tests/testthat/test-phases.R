# A sequences file written by hand: four records of three individuals at
# three markers. Individual 1 (genotype 1 1 1) is sampled as {110, 001} three
# times, once in the other order, and once as {100, 011}; individual 2 is
# homozygous; individual 3 (genotype 1 0 1) sees {100, 001} and {101, 000}
# twice each, a tie.
hand_sequences <- function() {
  write_lines(c("10 110 001 000 000 100 001 ",
                "20 001 110 000 000 001 100 ",
                "30 100 011 000 000 101 000 ",
                "40 110 001 000 000 000 101 "), "sequences.out")
}

test_that("read_phases splits each record into the pairs of the individuals", {
  in_temp_dir({
    phases <- read_phases(hand_sequences())
    expect_true(is.character(phases) && is.array(phases))
    expect_identical(dim(phases), c(4L, 3L, 2L))
    expect_identical(dimnames(phases),
                     list(iteration = c("10", "20", "30", "40"), individual = c("1", "2", "3"),
                          haplotype = c("1", "2")))
    expect_identical(unname(phases[2, 1, ]), c("001", "110"))
    expect_identical(unname(phases[4, 3, ]), c("000", "101"))
    writeLines(c("i theta rho", "10 1 2"), "samples.out")
    for (bad in list(c("10 110 001 000 "), c("10 110 001 ", "20 110 001 000 000 "),
                     c("10 110 0012 "), c("10 110 001"), "i theta rho")) {
      writeLines(bad, "bad.out")
      expect_error(read_phases("bad.out"), "^`x`: \".*bad.out\" is not a sequences file", class = "zorezave_error")
    }
    expect_error(read_phases("none.out"), "^`x`: the file", class = "zorezave_error")
  })
})

test_that("phase_summary counts unordered pairs and the phase of each heterozygous locus", {
  in_temp_dir({
    s <- phase_summary(hand_sequences())
    expect_s3_class(s, "zorezave_phases")
    expect_identical(s$records, 4L)
    expect_equal(s$pairs, data.frame(
      individual = c("1", "1", "2", "3", "3"),
      haplotype1 = c("110", "100", "000", "100", "101"),
      haplotype2 = c("001", "011", "000", "001", "000"),
      count = c(3L, 1L, 4L, 2L, 2L),
      frequency = c(0.75, 0.25, 1, 0.5, 0.5), stringsAsFactors = FALSE))
    # Relative to the first heterozygous locus: individual 1 has allele 1 at
    # locus 2 with its first-locus allele in three records of four; in
    # individual 3's tie the pair sampled first is reported.
    expect_equal(s$loci, data.frame(individual = c("1", "1", "1", "3", "3"),
                                    locus = c(1L, 2L, 3L, 1L, 3L),
                                    probability = c(1, 0.75, 1, 1, 0.5), stringsAsFactors = FALSE))
    expect_identical(s$reported$haplotype1, c("110", "000", "100"))
    expect_equal(s$reported$frequency, c(0.75, 1, 0.5))
    expect_identical(s$reported$pairs, c(2L, 1L, 2L))
    expect_identical(s$reported$heterozygous, c(3L, 0L, 2L))
    expect_equal(s$reported$lowest, c(0.75, NA, 0.5))
    # The array that read_phases() gives summarises alike.
    expect_identical(phase_summary(read_phases("sequences.out")), s)
    expect_output(print(s), "Phases of 3 individuals over 4 recorded iterations")
    file.create("empty.out")
    expect_error(phase_summary("empty.out"), "no recorded iteration", class = "zorezave_error")
  })
})

test_that("the phases of a genotype run are pairs of its genotypes with frequencies summing to 1", {
  in_temp_dir({
    # From the two-marker start, which leaves a short chain phases to move.
    fit <- run_genotypes(chain_length = 1000L, thinning = 10L, run_name = "p",
                         start_phase = "frequencies")
    genotypes <- read_genotypes(genotype_files()$data)
    phases <- read_phases(fit)
    expect_identical(dim(phases), c(100L, 20L, 2L))
    expect_identical(as.integer(dimnames(phases)[[1]]), fit$postProbSamples$postProb.i)
    expect_identical(unname(read_phases(fit$files[["sequences"]])), unname(phases))
    s <- phase_summary(fit)
    sums <- tapply(s$pairs$frequency, s$pairs$individual, sum)
    expect_equal(as.vector(sums[as.character(1:20)]), rep(1, 20))
    expect_true(all(tapply(s$pairs$count, s$pairs$individual, function(n) !is.unsorted(rev(n)))))
    # The chain moves some phases, and every pair seen explains its genotype.
    expect_gt(nrow(s$pairs), 20)
    j <- as.integer(s$pairs$individual)
    sums <- alleles(s$pairs$haplotype1) + alleles(s$pairs$haplotype2)
    expect_identical(unname(sums), unname(genotypes[j, ]))
    # One row per heterozygous locus of each individual.
    expect_identical(nrow(s$loci), sum(genotypes == 1))
    expect_true(all(s$loci$probability > 0 & s$loci$probability <= 1))
    expect_identical(quietly_summary(fit)$phases, s)
    expect_error(phase_summary(run_chain(chain_length = 10L)), "^`x` is a fit of haplotype data",
                 class = "zorezave_error")
  })
})
