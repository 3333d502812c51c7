# The R layer's default weight tables: what a run without weights draws,
# on haplotype and genotype data, with a rho grid and without code 7's
# dictionary.

# Each update's share of the iterations, from the acceptance counts of a
# run (a line per code, so attempts are iterations), within 4.5 binomial
# standard deviations of the expected shares; codes not expected are never
# attempted.
expect_shares <- function(accept, expected, info) {
  n <- sum(accept$Total)
  want <- stats::setNames(rep(0, nrow(accept)), accept$Type)
  want[names(expected)] <- expected
  expect_true(all(names(expected) %in% names(want)), info = info)
  got <- accept$Total / n
  expect_true(all(abs(got - want) <= 4.5 * sqrt(want * (1 - want) / n)),
              info = paste0(info, ": ", paste(signif(got, 3), collapse = "/")))
}

test_that("runs without weights draw the default table of their data type", {
  h <- Zorezave:::default_weight_shares$haplotype
  g <- Zorezave:::default_weight_shares$genotype
  in_temp_dir({
    d <- small_data()
    cases <- list(
      list(what = "haplotypes", expected = stats::setNames(h, 1:5),
           fit = function() zorezave(d$data, d$locations, 25, seed = 3L, chain_length = 4000L,
                                     burn_in = 0L, thinning = 40L, quiet = TRUE,
                                     output_dir = ".", run_name = "h")),
      # A rho grid takes rho's share to its own update, which the table of
      # the other updates does not count.
      list(what = "haplotypes on a rho grid", expected = stats::setNames(h[-2] / sum(h[-2]), c(1, 3:5)),
           grid = stats::setNames(h[2], 8),
           fit = function() zorezave(d$data, d$locations, 25, seed = 3L, chain_length = 4000L,
                                     burn_in = 0L, thinning = 40L, quiet = TRUE,
                                     rho_grid = c(0.01, 0.1, 1), output_dir = ".", run_name = "grid")),
      list(what = "genotypes with the dictionary", expected = stats::setNames(g, 1:7),
           fit = function() run_genotypes(chain_length = 4000L, run_name = "g")))
    for (case in cases) {
      fit <- case$fit()
      expect_shares(fit$accept, case$expected, case$what)
      # A default is not recorded, so a continued run takes the default again.
      expect_null(fit$inputs$weights, info = case$what)
      if (!is.null(case$grid)) {
        tally <- fit$rho_grid$accept
        expect_identical(tally$Type, 8L, info = case$what)
        # Its share of all the iterations, the grid's attempts counted in.
        n <- sum(fit$accept$Total) + tally$Total
        expect_lt(abs(tally$Total / n - case$grid), 4.5 * sqrt(case$grid * (1 - case$grid) / n))
      }
    }
    # A table of one's own still wins.
    fit <- zorezave(d$data, d$locations, 25, seed = 3L, chain_length = 1000L, burn_in = 0L,
                    thinning = 10L, quiet = TRUE, output_dir = ".", run_name = "own",
                    weights = data.frame(weight = c(0.5, 0.5), codes = I(list(1L, 3L))))
    expect_equal(fit$accept$Total[fit$accept$Type %in% c(2L, 4L, 5L)], c(0, 0, 0))
    expect_equal(sum(fit$accept$Total), 1000)
  })
})

test_that("without code 7's dictionary, code 6 takes its share of the genotype default", {
  g <- Zorezave:::default_weight_shares$genotype
  in_temp_dir({
    # One individual heterozygous at 17 loci: more than the phases listed in full.
    L <- 20L
    genotypes <- rbind(c(rep(1L, 17), 0L, 2L, 0L), rep(c(0L, 2L), 10), rep(1L, L) * 0L,
                       c(1L, 0L, 1L, rep(0L, 17)))
    data <- write_lines(apply(genotypes, 1, paste, collapse = " "), "many.txt")
    locations <- write_lines(as.character(seq(100, by = 100, length.out = L)), "many-locs.txt")
    said <- character(0)
    fit <- withCallingHandlers(
      zorezave(data, locations, 1050, data_type = "genotype", seed = 5L, chain_length = 4000L,
               burn_in = 0L, thinning = 40L, quiet = TRUE, output_dir = ".", run_name = "many"),
      message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    expect_length(grep("^Update type 7 .* has no move in this run", said), 1)
    expect_shares(fit$accept, stats::setNames(c(g[1:5], g[6] + g[7]), 1:6), "no dictionary")
  })
})

test_that("haplotype data get their default table by the numbers of chromosomes and markers", {
  shares <- Zorezave:::default_weight_shares
  table_of <- function(chromosomes, markers) {
    haps <- vapply(seq_len(chromosomes), function(k) {
      paste(rep(c("0", "1"), length.out = markers)[(seq_len(markers) + k) %% markers + 1L],
            collapse = "")
    }, "")
    plan <- plan_of(haps, seq_len(markers) * 10, focal_point = 15, seed = 1L)
    plan$weights$table$weight
  }
  cases <- list(
    list(chromosomes = 6, markers = 4, want = shares$haplotype),
    list(chromosomes = 29, markers = 200, want = shares$haplotype),
    list(chromosomes = 30, markers = 4, want = shares$haplotype_chromosomes),
    list(chromosomes = 99, markers = 59, want = shares$haplotype_chromosomes),
    list(chromosomes = 30, markers = 60, want = shares$haplotype_markers),
    list(chromosomes = 99, markers = 200, want = shares$haplotype_markers),
    list(chromosomes = 100, markers = 90, want = shares$haplotype_chromosomes))
  for (case in cases) {
    expect_equal(table_of(case$chromosomes, case$markers), case$want,
                 info = paste(case$chromosomes, "chromosomes,", case$markers, "markers"))
  }
  # The cases tell the tables apart only while they differ.
  expect_equal(length(unique(shares[c("haplotype", "haplotype_markers",
                                      "haplotype_chromosomes")])), 3L)
})

test_that("the R layer's update names are the core's table, and its codes come from it", {
  core <- Zorezave:::core_task("update_types", character(0))
  expect_identical(core$code, seq_along(core$code))
  expect_identical(Zorezave:::update_names, core$name[core$in_table])
  # A code past the table is refused before the core sees it.
  in_temp_dir({
    d <- small_data()
    past <- max(core$code) + 1
    expect_error(zorezave(d$data, d$locations, 25, weights = data.frame(weight = 1, codes = past),
                          quiet = TRUE, output_dir = "."),
                 paste0("update codes from 1 to ", max(core$code)), fixed = TRUE)
  })
})
