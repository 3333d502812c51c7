test_that("the default run on the example samples every update and moves the topology", {
  in_temp_dir({
    ex <- system.file("extdata", package = "Zorezave")
    out <- utils::capture.output(
      res <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
                      focal_point = 5000, seed = 5L, chain_length = 3000L, burn_in = 0L,
                      thinning = 20L, output_dir = "."))
    expect_equal(res$accept$Type, 1:5)
    expect_true(all(res$accept$Total > 0))
    rate <- res$accept$Accepted / res$accept$Total
    # Type 3 reports a mean acceptance rate per node already.
    rate[3] <- res$accept$Accepted[3]
    expect_true(all(rate[3:5] > 0 & rate[3:5] < 1), info = paste(rate, collapse = " "))
    # The default table of haplotype data spends no iteration on an update
    # for genotype data.
    expect_false(any(grepl("but the data are haplotypes", out)))
    expect_false(any(grepl("WARNING|ERROR", out)))

    lines <- readLines("trees.out")
    expect_length(lines, 150)
    trees <- lapply(sub("^[0-9]+ ", "", lines), function(t) ape::read.tree(text = t))
    expect_true(all(vapply(trees, inherits, logical(1), "phylo")))
    expect_true(all(vapply(trees, ape::Ntip, integer(1)) == 50L))
    # A topology is its set of clades, whatever the order of the children.
    clades <- vapply(trees, function(t) {
      parts <- vapply(ape::prop.part(t), function(p) paste(sort(t$tip.label[p]), collapse = ","),
                      character(1))
      paste(sort(parts), collapse = "|")
    }, character(1))
    expect_gt(length(unique(clades)), 10)
    locations <- scan(file.path(ex, "locations.txt"), quiet = TRUE)
    flank <- c(max(which(locations < 5000)), min(which(locations > 5000))) - 1
    expect_equal(tree_problems("lasttree.out", flank), character(0))
  })
})
