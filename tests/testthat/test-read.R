test_that("a run's trees and samples read back by iteration", {
  in_temp_dir({
    res <- run_chain(chain_length = 500L, burn_in = 100L, thinning = 50L)
    trees <- read_trees("trees.out")
    expect_equal(names(trees), as.character(seq(100, 500, by = 50)))
    expect_match(trees, "^\\(.*\\);$")
    # Every tree names each of the six leaves once.
    tips <- lapply(regmatches(trees, gregexpr("[(,][0-9]+:", trees)),
                   function(m) sort(as.integer(gsub("[(,:]", "", m))))
    expect_true(all(vapply(tips, identical, logical(1), 1:6)))
    samples <- read_samples("samples.out")
    expect_named(samples, c("i", "theta", "rho"))
    expect_equal(samples$i, res$postProbSamples$postProb.i)
    expect_true(all(samples$theta > 0))
    expect_error(read_trees("samples.out"), "not a trees file")
    expect_error(read_samples("firsttree.out"))
  })
})

test_that("ape and coda take the samples as they are read", {
  skip_if_not_installed("ape")
  skip_if_not_installed("coda")
  in_temp_dir({
    run_chain(chain_length = 300L, burn_in = 0L, thinning = 30L)
    phy <- ape::read.tree(text = read_trees("trees.out"))
    expect_s3_class(phy, "multiPhylo")
    expect_length(phy, 10)
    expect_setequal(phy[[1]]$tip.label, as.character(1:6))
    # Leaves sit at time 0, so every tree is ultrametric.
    expect_true(all(vapply(phy, ape::is.ultrametric, logical(1), tol = 1e-4)))
    chain <- coda::mcmc(read_samples("samples.out")[, c("theta", "rho")])
    expect_equal(coda::niter(chain), 10)
  })
})
