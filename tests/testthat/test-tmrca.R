# Two hand-built trees of four leaves, both of height 3:
#   iteration 10: ((1,2):1, (3,4):0.5), the root at 3
#   iteration 20: ((1,3):1, (2,4):2), the root at 3
tmrca_trees <- function() {
  path <- tempfile("trees-", fileext = ".out")
  writeLines(c("10 ((1:1,2:1):2,(3:0.5,4:0.5):2.5);",
               "20 ((1:1,3:1):2,(2:2,4:2):1);"), path)
  path
}

test_that("the TMRCA and clade support of chosen leaves match the hand-built trees", {
  path <- tmrca_trees()
  on.exit(unlink(path))
  cases <- list(
    list(tips = c(1, 2), tmrca = c(1, 3), clade = 0.5),
    list(tips = c(3, 1), tmrca = c(3, 1), clade = 0.5),
    list(tips = c(3, 4), tmrca = c(0.5, 3), clade = 0.5),
    list(tips = c(2, 4), tmrca = c(3, 2), clade = 0.5),
    list(tips = c(1, 2, 3), tmrca = c(3, 3), clade = 0),
    list(tips = c(TRUE, TRUE, FALSE, TRUE), tmrca = c(3, 3), clade = 0),
    list(tips = c("4", "2"), tmrca = c(3, 2), clade = 0.5),
    list(tips = 1:4, tmrca = c(3, 3), clade = 1))
  for (case in cases) {
    info <- paste(case$tips, collapse = " ")
    h <- tmrca(path, tips = case$tips)
    expect_equal(as.vector(h), case$tmrca, tolerance = 1e-12, info = info)
    expect_identical(as.numeric(time(h)), c(10, 20), info = info)
    expect_equal(clade_support(path, case$tips), case$clade, info = info)
  }
  # The trees as ape reads them, labelled by name, with a burn-in.
  trees <- ape::read.tree(text = sub("^[0-9]+ ", "", readLines(path)))
  names(trees) <- c("10", "20")
  named <- lapply(trees, function(phy) {
    phy$tip.label <- c("a_1", "a_2", "b_1", "b_2")[as.integer(phy$tip.label)]
    phy
  })
  class(named) <- "multiPhylo"
  expect_equal(as.vector(tmrca(named, tips = c("a_1", "b_1"))), c(3, 1))
  expect_equal(as.vector(tmrca(named, tips = c("a_1", "b_1"), burn_in = 15)), 1)
  expect_equal(as.vector(tmrca(path, tips = 1:2, burn_in = 15)), 3)
  expect_equal(as.vector(tmrca(path)), c(3, 3))
  errors <- list(list(tips = 1, text = "at least two distinct chromosomes, not 1"),
                 list(tips = c(1, 1), text = "at least two distinct chromosomes, not 1"),
                 list(tips = c(1, 5), text = "whole numbers from 1 to 4"),
                 list(tips = c(TRUE, FALSE), text = "one value \\(TRUE or FALSE\\) per chromosome, 4, not 2"),
                 list(tips = c("1", "x"), text = "\"x\" names no chromosome"),
                 list(tips = list(1, 2), text = "must be chromosome names, indices or a logical"))
  for (e in errors) {
    err <- expect_error(tmrca(path, tips = e$tips), class = "zorezave_error")
    expect_match(conditionMessage(err), e$text, info = e$text)
  }
})

test_that("tmrca(tips), clade_support() and tmrca_summary() of fits and chains agree with ape", {
  in_temp_dir({
    ex <- extdata()
    runs <- run_chains(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
                       focal_point = 5000, chain_length = 600L, burn_in = 0L, thinning = 20L,
                       seed = 7L, chains = 2L, cores = 1L, output_dir = getwd(), refresh = 0L)
    haps <- readLines(file.path(ex, "haplotypes.txt"))
    carriers <- substr(haps, 28, 28) == "0"
    fit <- runs$fits[[2]]
    trees <- read_trees(fit)
    ids <- which(carriers)
    reference <- vapply(trees, function(phy) {
      tips <- match(as.character(ids), phy$tip.label)
      depth <- ape::node.depth.edgelength(phy)
      max(depth) - depth[ape::getMRCA(phy, tips)]
    }, numeric(1))
    monophyletic <- vapply(trees, ape::is.monophyletic, logical(1), tips = as.character(ids))
    h <- tmrca(fit, tips = carriers)
    expect_equal(as.vector(h), unname(reference), tolerance = 1e-9)
    expect_equal(as.vector(tmrca(fit, tips = ids)), as.vector(h))
    expect_equal(clade_support(fit, ids), mean(monophyletic))
    expect_equal(as.vector(tmrca(fit, tips = 1:50)), as.vector(tmrca(fit)), tolerance = 1e-5)
    # Of chains, one trace per chain, and quantile() pools them.
    per_chain <- tmrca(runs, tips = carriers)
    expect_s3_class(per_chain, "mcmc.list")
    pooled <- unlist(lapply(per_chain, as.vector))
    expect_equal(quantile(per_chain, c(0.1, 0.9)), quantile(pooled, c(0.1, 0.9)))
    expect_equal(quantile(tmrca(runs)), quantile(unlist(lapply(tmrca(runs), as.vector))))
    s <- tmrca_summary(runs, carriers)
    expect_identical(s$tips, sum(carriers))
    expect_equal(s$median, median(pooled))
    expect_equal(s$mean, mean(pooled))
    expect_equal(s$rhat, posterior::rhat(sapply(per_chain, as.vector)))
    expect_equal(s$ess_tail, posterior::ess_tail(sapply(per_chain, as.vector)))
    expect_equal(s$clade_support, clade_support(runs, carriers))
    expect_identical(s$units, "2N generations")
    years <- tmrca_summary(runs, carriers, generation_time = 25, population_size = 1e4)
    expect_equal(years$median, s$median * 2 * 1e4 * 25)
    expect_match(years$units, "^years")
    whole <- tmrca_summary(fit)
    expect_equal(whole$median, median(as.vector(tmrca(fit))))
    err <- expect_error(tmrca_summary(runs, carriers, generation_time = 25), class = "zorezave_error")
    expect_match(conditionMessage(err), "Give both `generation_time` and `population_size`")
  })
})

test_that("a scan gives the carriers' TMRCA and clade support per focal point", {
  in_temp_dir({
    ex <- extdata()
    tips <- c(1, 5, 9)
    # By default a scan keeps the TMRCA of the chromosomes it is given.
    s <- scan_focal_points(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
                           focal_points = c(3000, 7000), window = 6, chain_length = 200L,
                           burn_in = 0L, thinning = 20L, seed = 1L, output_dir = "scan", tips = tips)
    h <- tmrca(s, tips)
    expect_named(h, c("3000", "7000"))
    chains <- read_chains(s$table$folder[2])
    expect_equal(lapply(h[["7000"]], as.vector), lapply(tmrca(chains, tips), as.vector))
    expect_equal(unname(clade_support(s, tips)[2]), clade_support(chains, tips))
    table <- tmrca_summary(s, tips)
    expect_identical(table$focal_point, c(3000, 7000))
    expect_equal(table$median[2], tmrca_summary(chains, tips)$median)
  })
})
