true_phase_freqs <- function(phases, pseudo_count = 0) {
  haps <- do.call(rbind, strsplit(phases, ""))
  t(vapply(seq_len(ncol(haps) - 1L), function(m) {
    counts <- table(factor(paste0(haps[, m], haps[, m + 1L]), levels = c("00", "01", "10", "11")))
    (as.numeric(counts) + pseudo_count) / (nrow(haps) + 4 * pseudo_count)
  }, numeric(4)))
}

test_that("estimated frequencies are near those of the true phases of the simulated example", {
  est <- estimate_haplo_freqs(extdata("genotypes.txt"))
  truth <- true_phase_freqs(readLines(extdata("genotype_phases.txt")))
  expect_identical(dim(est), c(11L, 4L))
  expect_identical(colnames(est), c("00", "01", "10", "11"))
  expect_equal(unname(rowSums(est)), rep(1, 11))
  expect_lt(max(abs(est - truth)), 0.05)
  expect_true(all(est > 0))
  # The bundled file holds the true-phase counts plus one over 44.
  bundled <- as.matrix(utils::read.table(extdata("haplofreqs.txt")))
  expect_lt(max(abs(est - bundled)), 0.05)
  # A file and a matrix of the same genotypes give the same estimate.
  g <- as.matrix(utils::read.table(extdata("genotypes.txt")))
  expect_equal(unname(estimate_haplo_freqs(unname(g))), unname(est))
})

test_that("the EM gives the hand-computed estimates on small cases", {
  cases <- list(
    # No individual heterozygous at both markers: the counts are the
    # haplotypes' own, (count + pseudo-count) / (2n + 4 pseudo-counts).
    # 0/0 -> 00 00; 1/2 -> 11 01; 2/0 -> 10 10; 1/0 -> 10 00.
    list(g = cbind(c(0, 1, 2, 1), c(0, 2, 0, 0)), pc = 1,
         expected = (c(3, 1, 3, 1) + 1) / (8 + 4)),
    # Three 0/0, three 2/2 and one 1/1: the double heterozygote goes to
    # 00/11 as the others say, in the limit wholly, so 7/14 each.
    list(g = cbind(c(0, 0, 0, 2, 2, 2, 1), c(0, 0, 0, 2, 2, 2, 1)), pc = 0,
         expected = c(0.5, 0, 0, 0.5)),
    # Only double heterozygotes: nothing tells the two phases apart, and the
    # EM stays at its even start.
    list(g = cbind(c(1, 1), c(1, 1)), pc = 0, expected = rep(0.25, 4)),
    # 0/1 twice and 1/0 twice: 00 01 00 01 10 00 10 00, no double
    # heterozygote; with pseudo-count 0.5 over 8 + 2.
    list(g = cbind(c(0, 0, 1, 1), c(1, 1, 0, 0)), pc = 0.5,
         expected = (c(4, 2, 2, 0) + 0.5) / 10)
  )
  for (case in cases) {
    est <- estimate_haplo_freqs(case$g, pseudo_count = case$pc)
    expect_equal(as.numeric(est), case$expected, tolerance = 1e-6, info = deparse(case$g))
  }
  # Column names name the pairs.
  g <- matrix(c(0, 1, 2, 1, 1, 0), 2, dimnames = list(NULL, c("a", "b", "c")))
  expect_identical(rownames(estimate_haplo_freqs(g)), c("a-b", "b-c"))
})

test_that("estimate_haplo_freqs refuses what is not genotypes", {
  in_temp_dir({
    writeLines(c("0 1 2", "0 1"), "ragged.txt")
    writeLines(c("0 1 3"), "code3.txt")
    cases <- list(
      list(g = matrix(c(0, 3), 1), error = "^`genotypes` must hold the genotype codes 0, 1 and 2 only"),
      list(g = matrix(c(0, NA), 1), error = "^`genotypes` must hold the genotype codes"),
      list(g = matrix(c(0, 1), 2), error = "^`genotypes` has 1 marker; pairs of markers need at least 2\\.$"),
      list(g = "ragged.txt", error = "hold different numbers of markers"),
      list(g = "code3.txt", error = "must hold only the genotype codes 0, 1 and 2"),
      list(g = "none.txt", error = "^`genotypes`: the file \"none.txt\" does not exist"),
      list(g = list(1), error = "^`genotypes` must be a 0/1/2 matrix")
    )
    for (case in cases) {
      expect_error(estimate_haplo_freqs(case$g), case$error, class = "zorezave_error",
                   info = deparse(case$g))
    }
    expect_error(estimate_haplo_freqs(matrix(0, 2, 2), pseudo_count = -1), "^`pseudo_count`",
                 class = "zorezave_error")
  })
})

test_that("genotype runs without frequencies use the estimate and say so", {
  in_temp_dir({
    ex <- genotype_files()
    expect_message(fit <- run_genotypes(haplo_freqs = NULL, run_name = "est"),
                   "^`haplo_freqs` not given: using two-marker haplotype frequencies estimated")
    expect_equal(fit$inputs$haplo_freqs, unname(estimate_haplo_freqs(ex$data)), tolerance = 1e-12)
    # The same run with the estimate given is the same chain.
    given <- run_genotypes(haplo_freqs = estimate_haplo_freqs(ex$data), run_name = "given")
    expect_identical(readLines(fit$files[["trees"]]), readLines(given$files[["trees"]]))
    # A call refused for its markers says only why.
    expect_no_message(expect_error(
      zorezave(ex$data, ex$locations, focal_point = 1e9, data_type = "genotype", quiet = TRUE),
      "^`focal_point`", class = "zorezave_error"))
  })
})
