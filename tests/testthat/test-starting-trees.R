example_run <- function(..., weights = extdata("weights.txt")) {
  ex <- list(data = extdata("haplotypes.txt"), locations = extdata("locations.txt"))
  run_chain(data = ex, focal_point = 5000, weights = weights, ...)
}

# The example's markers nearest the focal point, 0-based.
example_flank <- function() {
  locs <- scan(extdata("locations.txt"), quiet = TRUE)
  c(sum(locs < 5000) - 1, sum(locs <= 5000))
}

test_that("chains start from UPGMA and random trees that keep every invariant", {
  in_temp_dir({
    for (random in c(FALSE, TRUE)) {
      res <- example_run(chain_length = 1200L, burn_in = 0L, thinning = 20L,
                         random_tree = random, seed = 11L)
      expect_equal(nrow(res$postProbSamples), 60, info = random)
      expect_length(tree_problems("firsttree.out", example_flank()), 0)
      expect_length(tree_problems("lasttree.out", example_flank()), 0)
      expect_false(any(grepl("^WARNING", res$console)), info = random)
      expect_gt(res$accept$Accepted[3], 0)
      expect_gt(res$accept$Accepted[1], 0)
    }
  })
})

test_that("the starting trees repeat exactly with the same seed", {
  in_temp_dir({
    for (random in c(FALSE, TRUE)) {
      a <- example_run(chain_length = 300L, burn_in = 0L, thinning = 10L,
                       random_tree = random, seed = 5L)
      first <- readLines("firsttree.out")
      trees <- readLines("trees.out")
      b <- example_run(chain_length = 300L, burn_in = 0L, thinning = 10L,
                       random_tree = random, seed = 5L)
      expect_identical(readLines("firsttree.out"), first)
      expect_identical(readLines("trees.out"), trees)
      expect_identical(a$postProbSamples, b$postProbSamples)
    }
    example_run(chain_length = 0L, random_tree = FALSE, seed = 5L)
    upgma <- readLines("firsttree.out")
    example_run(chain_length = 0L, random_tree = TRUE, seed = 5L)
    expect_false(identical(readLines("firsttree.out"), upgma))
  })
})

test_that("the rho grid update is refused before the chain starts", {
  in_temp_dir({
    expect_error(example_run(weights = weights_file(c("0.5 3", "0.5 8"))),
                 "needs a rho grid")
    expect_false(file.exists("samples.out"))
  })
})

test_that("a long chain on the example runs clean and its trace settles", {
  in_temp_dir({
    res <- example_run(chain_length = 20000L, burn_in = 0L, thinning = 10L, seed = 2026L)
    expect_false(any(grepl("^WARNING", res$console)))
    lp <- res$postProbSamples$postProb.log
    expect_length(lp, 2000)
    q <- length(lp) %/% 4
    last <- lp[(3 * q + 1):length(lp)]
    # Settled: the last quarter is no worse than the start, and its two
    # halves agree to within their spread.
    expect_gte(mean(last), mean(lp[1:q]) - 5)
    halves <- split(last, rep(1:2, each = length(last) / 2))
    expect_lt(abs(mean(halves[[1]]) - mean(halves[[2]])), 2 * sd(last))
    expect_length(tree_problems("lasttree.out", example_flank()), 0)
  })
})
