# Summaries after the run: the posterior table against posterior and coda,
# the diagnostics, burn-in after the run, the chains as one object, and the
# summary tree against counts made by hand.

# Eight haplotypes over ten markers with enough segregating sites for theta
# to be learnt from them.
informative_data <- function() {
  list(data = write_lines(c("0110100101", "0110100111", "1001011010", "1001011000",
                            "0110110101", "1101011010", "0010100101", "1001001010"), "haps.txt"),
       locations = write_lines(as.character(seq(10, 100, by = 10)), "locs.txt"))
}

two_chains <- function(...) {
  do.call("run_chains", c(chain_args(seed = 11L, run_name = "two", ...), chains = 2, cores = 1))
}

test_that("the posterior table is posterior's summary of the same draws, with coda's HPD interval", {
  in_temp_dir({
    fit <- run_chain(chain_length = 4000L, burn_in = 0L, thinning = 20L)
    runs <- two_chains()
    for (x in list(fit, runs)) {
      for (burn_in in list(NULL, 200)) {
        post <- quietly_summary(x, burn_in = burn_in)$posterior
        draws <- as_draws(x, burn_in = burn_in)
        expected <- as.data.frame(posterior::summarise_draws(
          draws, "mean", "sd", "median", ~posterior::quantile2(.x, probs = c(0.025, 0.975)),
          "mcse_mean", "rhat", "ess_bulk", "ess_tail"))
        expect_identical(rownames(post), expected$variable)
        for (col in setdiff(names(expected), "variable")) {
          expect_equal(post[[col]], as.numeric(expected[[col]]), info = col)
        }
        pooled <- coda::mcmc(posterior::as_draws_matrix(draws)[, rownames(post)])
        expect_equal(unname(as.matrix(post[c("hpd_lower", "hpd_upper")])),
                     unname(coda::HPDinterval(pooled)), ignore_attr = TRUE)
      }
    }
    expect_equal(posterior::nchains(as_draws(runs)), 2)
    expect_equal(posterior::niterations(as_draws(fit, burn_in = 1000)), 151)
    expect_equal(posterior::niterations(as_draws(runs, burn_in = 200)), 11)
  })
})

test_that("diagnostics name each quantity that fails a threshold", {
  table <- function(rhat = 1, ess_bulk = 1000, ess_tail = 1000, q = c(1, 3)) {
    data.frame(q2.5 = c(q[1], 0.1), q97.5 = c(q[2], 0.5), rhat = rhat, ess_bulk = ess_bulk, ess_tail = ess_tail,
               row.names = c("theta", "rho"))
  }
  # Theta over two decades, log-normal: median 0.06, 95% from 0.0057 to 0.63.
  # (from its high end, so that no draw counts as a start by the bound).
  skewed <- rev(exp(stats::qnorm(ppoints(1000), log(0.06), 1.2)))
  far <- c(lower = 0.01, upper = 100)
  spread <- seq(1, 3, length.out = 1000)
  cases <- list(
    list(t = table(), bounds = far, theta = spread, expect = character(0)),
    list(t = table(rhat = c(1.01, 1.02)), bounds = far, theta = spread, expect = "R-hat above 1.01 for rho \\(1.02\\)"),
    list(t = table(ess_bulk = c(399, 400)), bounds = far, theta = spread,
         expect = "below 400 for theta \\(399\\): "),
    list(t = table(ess_tail = c(1000, 12)), bounds = far, theta = spread, expect = "below 400 for rho \\(12\\)"),
    list(t = table(rhat = c(NA, 1)), bounds = far, theta = spread, expect = "^Too few records to judge convergence of theta\\.$"),
    # Half the draws at the lower bound: piled up.
    list(t = table(), bounds = c(lower = 1, upper = 100), theta = c(rep(1, 500), spread[501:1000]),
         expect = "pile up at the lower bound .*`min_theta`"),
    # A flat posterior fills its prior up to the upper bound.
    list(t = table(), bounds = c(lower = 0.01, upper = 3.02), theta = spread,
         expect = "pile up at the upper bound .*`max_theta`"),
    # The interval ends a little above the bound, the draws thin out towards it.
    list(t = table(), bounds = c(lower = 0.9, upper = 100), theta = 1 + 2 * stats::qbeta(ppoints(1000), 3, 3),
         expect = character(0)),
    # Its lower tail thins out more than a decade above the bound: on a
    # linear scale the band at the bound would reach 0.0128, into the tail.
    list(t = table(q = quantile(skewed, c(0.025, 0.975), names = FALSE)), bounds = c(lower = 3e-4, upper = 30),
         theta = skewed, expect = character(0)),
    # Flat on the log scale down to the bound: piled up there.
    list(t = table(q = c(0.0035, 0.52)), bounds = c(lower = 0.003, upper = 30),
         theta = rev(exp(seq(log(0.003), log(0.6), length.out = 1000))),
         expect = "pile up at the lower bound .*`min_theta`"),
    # A chain that starts by the bound and has yet to move away from it.
    list(t = table(), bounds = c(lower = 0.9, upper = 100), theta = c(rep(0.92, 20), spread), expect = character(0)),
    list(t = table(), bounds = c(lower = 0.9, upper = 100), theta = list(c(rep(0.92, 20), spread), c(0.91, spread)),
         expect = character(0)),
    # The same draws after it has left are a return to the bound.
    list(t = table(), bounds = c(lower = 0.9, upper = 100), theta = c(spread[1:500], rep(0.92, 20), spread[501:1000]),
         expect = "pile up at the lower bound"),
    list(t = table(), bounds = c(lower = 0.9, upper = 100), theta = list(spread, c(spread[1:10], rep(0.92, 20))),
         expect = "pile up at the lower bound")
  )
  for (case in cases) {
    problems <- Zorezave:::diagnose(case$t, case$bounds, case$theta)
    if (length(case$expect)) {
      expect_length(problems, 1)
      expect_match(problems, case$expect)
    } else {
      expect_identical(problems, character(0))
    }
  }
})

test_that("a short chain warns, a long one on informative data does not", {
  in_temp_dir({
    # The former default priors (theta's derived upper bound 1.2), under
    # which the flat posterior reaches that bound in a short chain.
    short <- run_chain(chain_length = 1000L, burn_in = 0L, thinning = 10L, max_theta = 1.2,
                       scale_rho = 0.1)
    caught <- character(0)
    s <- withCallingHandlers(summary(short), zorezave_diagnostic = function(w) {
      caught <<- c(caught, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_identical(caught, s$problems)
    expect_match(caught, "Effective sample size .* below 400", all = FALSE)
    expect_output(print(s), "Warnings:")
    # The small data leave theta as flat as its prior, to the derived upper bound.
    expect_match(caught, "upper bound of its prior \\(1.2;", all = FALSE)

    # On the rho prior these data were chosen for: the default's mean, fifty
    # times Watterson's theta per base pair over 90 bp (about 2.1), leaves rho
    # wider and slower.
    long <- run_chain(data = informative_data(), focal_point = 55, chain_length = 250000L,
                      burn_in = 1000L, thinning = 20L, seed = 3L, max_theta = 100, scale_rho = 0.1)
    expect_silent(s <- summary(long))
    expect_identical(s$problems, character(0))
    expect_true(all(s$posterior$rhat < 1.01 & s$posterior$ess_bulk >= 400))
  })
})

test_that("chains too short to leave theta's start near a bound do not call it piled up", {
  in_temp_dir({
    # theta starts near its lower bound on the small data and climbs away.
    for (case in list(c(length = 100L, thinning = 1L), c(length = 200L, thinning = 10L))) {
      fit <- run_chain(chain_length = case[["length"]], burn_in = 0L, thinning = case[["thinning"]])
      problems <- suppressWarnings(summary(fit))$problems
      expect_false(any(grepl("lower bound", problems)), info = paste(case, collapse = " "))
      expect_match(problems, "Effective sample size", all = FALSE)
    }
  })
})

test_that("burn_in after the run drops the same records everywhere", {
  in_temp_dir({
    fit <- run_chain(chain_length = 1000L, burn_in = 0L, thinning = 50L)
    kept <- seq(500, 1000, by = 50)
    expect_equal(as.numeric(time(read_samples(fit, burn_in = 500))), kept)
    expect_equal(read_samples(fit$files[["samples"]], format = "data.frame", burn_in = 500)$iteration, kept)
    expect_equal(as.numeric(time(as.mcmc(fit, burn_in = 500))), kept)
    expect_equal(as.numeric(time(tmrca(fit, burn_in = 500))), kept)
    expect_equal(as.numeric(time(tmrca(fit$files[["trees"]], burn_in = 500))), kept)
    expect_identical(names(read_trees(fit, burn_in = 500)), as.character(kept))
    expect_equal(quietly_summary(fit, burn_in = 500)$recorded, length(kept))
    expect_equal(quietly_summary(fit, burn_in = 500)$posterior["theta", "mean"],
                 mean(read_samples(fit, burn_in = 500)[, "theta"]))
    for (bad in list(-1, 1.5, "a", c(1, 2))) {
      expect_error(summary(fit, burn_in = bad), "^`burn_in`", class = "zorezave_error")
      expect_error(read_trees(fit, burn_in = bad), "^`burn_in`", class = "zorezave_error")
    }
  })
})

test_that("the TMRCA is kept in the fit, so summaries no longer need the trees", {
  in_temp_dir({
    fit <- run_chain(chain_length = 1000L, burn_in = 0L, thinning = 50L)
    by_ape <- vapply(read_trees(fit), function(phy) max(ape::node.depth.edgelength(phy)), numeric(1))
    expect_equal(fit$tmrca$tmrca, unname(by_ape), tolerance = 1e-5)
    expect_equal(fit$tmrca$iteration, as.numeric(names(by_ape)))
    unlink(fit$files[["trees"]])
    expect_equal(as.numeric(as.mcmc(fit)[, "tmrca"]), unname(by_ape), tolerance = 1e-5)
    expect_s3_class(quietly_summary(fit), "summary.zorezave_fit")
    # A fit without it (made before it was kept) reads its trees file.
    old <- run_chain(chain_length = 500L, burn_in = 0L, thinning = 50L, run_name = "old")
    old$tmrca <- NULL
    expect_equal(as.numeric(tmrca(old)), as.numeric(tmrca(old$files[["trees"]])))
  })
})

test_that("as.array() gives iterations x chains x variables, which bayesplot draws", {
  in_temp_dir({
    runs <- two_chains()
    a <- as.array(runs)
    expect_identical(dim(a), c(coda::niter(runs$samples), 2L, 4L))
    expect_identical(names(dimnames(a)), c("iteration", "chain", "variable"))
    expect_identical(dimnames(a)$variable, c("theta", "rho", "log_posterior", "tmrca"))
    expect_equal(a[, 2, "rho"], as.numeric(runs$samples[[2]][, "rho"]))
    expect_equal(a[, 1, "tmrca"], as.numeric(tmrca(runs$fits[[1]])))
    expect_identical(dim(as.array(runs, burn_in = 400)), c(1L, 2L, 4L))
    one <- as.array(runs$fits[[1]])
    expect_identical(dim(one), c(nrow(as.matrix(runs$fits[[1]])), 1L, 4L))
    skip_if_not_installed("bayesplot")
    for (x in list(a, runs)) {
      p <- bayesplot::mcmc_trace(x, pars = c("theta", "tmrca"))
      expect_s3_class(p, "ggplot")
      expect_setequal(unique(as.character(p$data$parameter)), c("theta", "tmrca"))
      expect_setequal(unique(as.character(p$data$chain)), c("1", "2"))
      expect_drawing(plot_to_png(print(p), height = 400))
    }
  })
})

test_that("every reader and coda and posterior take the chains", {
  in_temp_dir({
    runs <- two_chains()
    per_chain <- lapply(runs$fits, as.mcmc)
    ml <- coda::as.mcmc.list(runs)
    expect_s3_class(ml, "mcmc.list")
    expect_equal(coda::nchain(ml), 2)
    expect_equal(as.matrix(ml[[2]]), as.matrix(per_chain[[2]]))
    expect_equal(as.numeric(time(ml[[1]])), as.numeric(time(per_chain[[1]])))
    expect_equal(unname(coda::gelman.diag(ml)$psrf), unname(coda::gelman.diag(runs$samples)$psrf))
    pooled <- as.mcmc(runs)
    expect_equal(unname(as.matrix(pooled)), unname(rbind(as.matrix(per_chain[[1]]), as.matrix(per_chain[[2]]))))
    expect_equal(posterior::extract_variable_matrix(as_draws(runs), "rho"),
                 cbind(as.numeric(per_chain[[1]][, "rho"]), as.numeric(per_chain[[2]][, "rho"])),
                 ignore_attr = TRUE)

    samples <- read_samples(runs)
    expect_s3_class(samples, "mcmc.list")
    expect_equal(as.matrix(samples[[1]]), as.matrix(read_samples(runs$fits[[1]])))
    table <- read_samples(runs, format = "data.frame", burn_in = 200)
    expect_identical(names(table), c("chain", "iteration", "theta", "rho", "log_posterior"))
    expect_equal(table$chain, rep(1:2, each = 11))
    heights <- tmrca(runs)
    expect_equal(as.numeric(heights[[2]]), as.numeric(tmrca(runs$fits[[2]])))
    trees <- read_trees(runs, burn_in = 400)
    expect_s3_class(trees, "multiPhylo")
    expect_identical(names(trees), paste0("chain", rep(1:2, each = 1), ":400"))
    expect_equal(ape::all.equal.phylo(trees[[2]], read_trees(runs$fits[[2]])[["400"]]), TRUE)

    expect_drawing(plot_to_png(plot(runs)))
    expect_drawing(plot_to_png(plot(runs, type = "tree", chain = 2), height = 500))
    expect_drawing(plot_to_png(plot(runs, type = "tree", tree = "consensus"), height = 500))
    expect_drawing(plot_to_png(plot(runs, type = "summary"), height = 500))
    expect_error(plot(runs, type = "tree", chain = 3), "^`chain` must be at most 2", class = "zorezave_error")
    expect_error(plot(runs, type = "bars"), "^`type`", class = "zorezave_error")
  })
})

test_that("genotype chains pool their phases", {
  in_temp_dir({
    g <- genotype_files()
    runs <- run_chains(g$data, g$locations, focal_point = 2500, data_type = "genotype",
                       haplo_freqs = g$freqs, chain_length = 300L, burn_in = 0L, thinning = 30L,
                       seed = 5L, chains = 2, cores = 1)
    one <- lapply(runs$fits, read_phases)
    pooled <- read_phases(runs)
    expect_equal(dim(pooled), c(nrow(one[[1]]) + nrow(one[[2]]), dim(one[[1]])[2:3]))
    expect_identical(unname(pooled[nrow(one[[1]]) + 1, , ]), unname(one[[2]][1, , ]))
    expect_identical(dimnames(pooled)$iteration[c(1, nrow(one[[1]]) + 1)], c("chain1:30", "chain2:30"))
    expect_identical(phase_summary(runs), phase_summary(pooled))
    expect_equal(sum(phase_summary(runs)$pairs$count), dim(pooled)[1] * dim(pooled)[2])
    late <- phase_summary(runs, burn_in = 150)
    expect_equal(late$records, 2 * sum(as.numeric(dimnames(one[[1]])$iteration) >= 150))
  })
})

test_that("continue_chains extends every chain as continue_chain would", {
  in_temp_dir({
    runs <- two_chains()
    more <- continue_chains(runs, 200L, seed = 40L, cores = 2)
    expect_s3_class(more, "zorezave_chains")
    expect_identical(vapply(more$fits, `[[`, "", "run_name"), c("two_chain1_part2", "two_chain2_part2"))
    expect_equal(coda::niter(more$samples), 30)
    expect_equal(as.numeric(time(more$samples[[1]]))[c(1, 30)], c(20, 600))
    # Each chain goes on as continue_chain() takes it on with the same seed.
    lone <- continue_chain(runs$fits[[2]], 200L, seed = more$fits[[2]]$seed, run_name = "lone")
    expect_identical(readLines(lone$files[["trees"]]), readLines(more$fits[[2]]$files[["trees"]]))
    expect_false(identical(more$fits[[1]]$seed, more$fits[[2]]$seed))
    expect_error(continue_chains(runs$fits[[1]], 10L), "^`chains` must be a zorezave_chains",
                 class = "zorezave_error")
    expect_error(continue_chains(runs), "^`chain_length` is missing", class = "zorezave_error")
  })
})

# A fit whose trees file holds the given lines: enough for summary_tree().
fit_of_trees <- function(lines, file, labels = NULL, offset = 0, previous = NULL) {
  writeLines(lines, file)
  structure(list(files = c(trees = normalizePath(file)), offset = offset, previous = previous,
                 data = list(labels = labels)), class = "zorezave_fit")
}

# Five trees of four tips. {1,2}: trees 1, 2, 4 and 5; {3,4}: trees 1, 2
# and 4; {1,2,3}: trees 3 and 5; {1,3}: tree 3.
hand_trees <- c("10 ((1:1,2:1):2,(3:0.5,4:0.5):2.5);",
                "20 ((2:1,1:1):1,(4:1,3:1):1);",
                "30 (((1:1,3:1):1,2:2):1,4:3);",
                "40 ((1:2,2:2):2,(3:1,4:1):3);",
                "50 (((1:0.5,2:0.5):1,3:1.5):0.5,4:2);")

test_that("the summary tree's supports and heights match a count by hand", {
  in_temp_dir({
    fit <- fit_of_trees(hand_trees, "hand_trees.out")
    mcc <- summary_tree(fit)
    # Trees 1, 2 and 4 score 4/5 * 3/5, tree 5 4/5 * 2/5, tree 3 1/5 * 2/5.
    expect_equal(mcc$trees, 5)
    expect_equal(unname(mcc$chosen), c(1, 10))
    expect_equal(mcc$log_credibility, log(4 / 5) + log(3 / 5))
    d <- mcc$node_data
    clade <- function(tips) {
      which(vapply(ape::prop.part(mcc), function(k) setequal(mcc$tip.label[k], tips), TRUE))
    }
    rows <- c(root = clade(c("1", "2", "3", "4")), ab = clade(c("1", "2")), cd = clade(c("3", "4")))
    expect_equal(d$support[rows], c(1, 4 / 5, 3 / 5))
    # Heights of {1,2} in trees 1, 2, 4, 5: 1, 1, 2, 0.5; of {3,4}: 0.5, 1, 1.
    expect_equal(d$height_mean[rows], c(mean(c(3, 2, 3, 4, 2)), mean(c(1, 1, 2, 0.5)), mean(c(0.5, 1, 1))))
    expect_equal(d$height_median[rows], c(3, 1, 1))
    # Up to twenty heights leave no interval shorter than all of them.
    expect_equal(d$height_hpd_lower[rows], c(2, 0.5, 0.5))
    expect_equal(d$height_hpd_upper[rows], c(4, 2, 1))
    expect_identical(mcc$node.label[rows], c("1.000", "0.800", "0.600"))
    # Median heights: the root at 3, {1,2} and {3,4} at 1.
    expect_equal(max(ape::node.depth.edgelength(mcc)), 3)
    expect_equal(sort(mcc$edge.length), sort(c(1, 1, 1, 1, 2, 2)))
    kept <- summary_tree(fit, heights = "tree")
    expect_equal(ape::node.depth.edgelength(kept), ape::node.depth.edgelength(ape::read.tree(text = "((1:1,2:1):2,(3:0.5,4:0.5):2.5);")))

    # After burn-in, trees 3 to 5: {1,2} and {1,2,3} in two of them each,
    # so tree 5 (2/3 * 2/3) beats trees 3 and 4 (1/3 * 2/3).
    late <- summary_tree(fit, burn_in = 30)
    expect_equal(late$trees, 3)
    expect_equal(unname(late$chosen), c(1, 50))
    expect_error(summary_tree(fit, burn_in = 60), "holds no tree from iteration 60 on", class = "zorezave_error")

    # Chains pool their trees; the chosen tree names its chain and iteration.
    chains <- structure(list(fits = list(fit_of_trees(hand_trees[3], "a_trees.out"),
                                         fit_of_trees(hand_trees[c(1, 4)], "b_trees.out"))),
                        class = "zorezave_chains")
    pooled <- summary_tree(chains)
    expect_equal(pooled$trees, 3)
    expect_equal(unname(pooled$chosen), c(2, 10))
    # The parts of a continued chain count on from the earlier part: from
    # iteration 30 on, trees 3 and 4 tie and the first is chosen.
    first <- fit_of_trees(hand_trees[1:2], "p1_trees.out")
    continued <- fit_of_trees(c("10 (((1:1,3:1):1,2:2):1,4:3);", "20 ((1:2,2:2):2,(3:1,4:1):3);"),
                              "p2_trees.out", offset = 20, previous = first)
    expect_equal(unname(summary_tree(continued, burn_in = 30)$chosen), c(1, 30))
    expect_equal(summary_tree(continued, burn_in = 30)$trees, 2)
    expect_error(summary_tree(list()), "^`x` must be a zorezave_fit", class = "zorezave_error")
  })
})

test_that("the summary tree is written as NEXUS with annotations and as Newick", {
  in_temp_dir({
    fit <- fit_of_trees(hand_trees, "hand_trees.out", labels = c("a_1", "b_1", "it's", "d"))
    mcc <- summary_tree(fit)
    expect_setequal(mcc$tip.label, c("a_1", "b_1", "it's", "d"))
    write_summary_tree(mcc, "mcc.nex")
    text <- readLines("mcc.nex")
    expect_identical(text[1], "#NEXUS")
    tree_line <- grep("^\ttree MCC = \\[&R\\] ", text, value = TRUE)
    expect_length(tree_line, 1)
    annotations <- regmatches(tree_line, gregexpr("\\[&posterior=[^]]*\\]", tree_line))[[1]]
    expect_length(annotations, 3)
    expect_match(annotations, "^\\[&posterior=[0-9.]+,height_mean=[0-9.]+,height_median=[0-9.]+,height_95%_HPD=\\{[0-9.]+,[0-9.]+\\}\\]$")
    expect_match(tree_line, "[&posterior=0.8,height_mean=1.125,height_median=1,height_95%_HPD={0.5,2}]", fixed = TRUE)
    back <- ape::read.nexus("mcc.nex")
    # ape keeps the quotes of the one label that needs them.
    expect_setequal(back$tip.label, c("a_1", "b_1", "'it''s'", "d"))
    back$tip.label <- gsub("''", "'", sub("^'(.*)'$", "\\1", back$tip.label))
    expect_true(ape::all.equal.phylo(back, mcc, use.tip.label = TRUE))

    write_summary_tree(mcc, "mcc.tre", format = "newick")
    expect_match(readLines("mcc.tre"), "^\\(\\(a_1:1,b_1:1\\)0.8:2,\\('it''s':1,d:1\\)0.6:2\\)1;$")
    newick <- suppressWarnings(ape::read.tree("mcc.tre"))
    expect_setequal(newick$node.label, c("1", "0.8", "0.6"))
    expect_error(write_summary_tree(ape::rtree(4), "x.tre"), "^`tree` must be a summary tree",
                 class = "zorezave_error")
    expect_error(write_summary_tree(mcc, "x.tre", format = "phylip"), "^`format`", class = "zorezave_error")
  })
})

test_that("sample names survive ape's readers, and read_summary_tree() keeps the annotations", {
  in_temp_dir({
    names <- c("HG00046_1", "HG00046_2", "NA12878.b", "x-y_2")
    fit <- fit_of_trees(hand_trees, "named_trees.out", labels = names)
    mcc <- summary_tree(fit)
    # A fit or its chains are written directly.
    write_summary_tree(fit, "fit.nex")
    write_summary_tree(fit, "fit.tre", format = "newick", heights = "mean")
    expect_identical(readLines("fit.nex"), {
      write_summary_tree(mcc, "mcc.nex")
      readLines("mcc.nex")
    })
    nexus <- ape::read.nexus("fit.nex")
    newick <- suppressWarnings(ape::read.tree("fit.tre"))
    expect_setequal(nexus$tip.label, names)
    expect_setequal(newick$tip.label, names)
    expect_true(ape::all.equal.phylo(nexus, mcc, use.tip.label = TRUE))
    expect_identical(ape::read.nexus("mcc.nex")$tip.label, nexus$tip.label)
    back <- read_summary_tree("fit.nex")
    expect_true(ape::all.equal.phylo(back, mcc, use.tip.label = TRUE))
    # The annotations come back in the order of the nodes they belong to.
    order <- match(lapply(ape::prop.part(back), function(t) sort(back$tip.label[t])),
                   lapply(ape::prop.part(mcc), function(t) sort(mcc$tip.label[t])))
    expect_equal(back$node_data[-1], mcc$node_data[order, -1], ignore_attr = TRUE, tolerance = 1e-5)
    expect_null(read_summary_tree("fit.tre")$node_data)
    expect_setequal(read_summary_tree("fit.tre")$tip.label, names)
    chains <- structure(list(fits = list(fit)), class = "zorezave_chains")
    write_summary_tree(chains, "chains.nex")
    expect_identical(readLines("chains.nex"), readLines("fit.nex"))
    expect_error(write_summary_tree(mcc, "x.nex", burn_in = 3), "^`\\.\\.\\.` is for a fit or chains",
                 class = "zorezave_error")
    writeLines("no tree", "plain.txt")
    expect_error(read_summary_tree("plain.txt"), "holds no tree written by write_summary_tree",
                 class = "zorezave_error")
  })
})

test_that("a summary tree of 100 tips shows support labels that do not overlap", {
  in_temp_dir({
    set.seed(3)
    coalescent <- function() {
      phy <- ape::rcoal(100, tip.label = as.character(sample(100)))
      paste(ape::write.tree(phy), collapse = "")
    }
    trees <- paste(seq(10, 80, by = 10), replicate(8, coalescent()))
    big <- summary_tree(fit_of_trees(trees, "big_trees.out", labels = paste0("HG", 1:100, "_1")))
    small <- summary_tree(fit_of_trees(hand_trees, "small_trees.out"))
    for (case in list(list(tree = big, all = FALSE), list(tree = small, all = TRUE))) {
      drawn <- NULL
      overlap <- NA
      expect_drawing(plot_to_png({
        drawn <- Zorezave:::plot_summary_tree(case$tree)
        last <- get("last_plot.phylo", envir = ape::.PlotPhyloEnv)
        x <- last$xx[drawn$nodes]
        y <- last$yy[drawn$nodes]
        w <- graphics::strwidth("0.00", cex = drawn$cex)
        h <- graphics::strheight("0", cex = drawn$cex)
        close <- outer(x, x, function(a, b) abs(a - b) < w) & outer(y, y, function(a, b) abs(a - b) < h)
        overlap <- any(close[upper.tri(close)])
      }, height = 900))
      n <- length(case$tree$tip.label)
      expect_false(overlap, info = n)
      expect_gte(drawn$cex, 0.5)
      if (case$all) expect_length(drawn$nodes, n - 1L) else expect_lt(length(drawn$nodes), n - 1L)
      # The root and the largest clades keep their labels.
      expect_true((n + 1L) %in% drawn$nodes, info = n)
    }
  })
})

test_that("a fit draws its summary tree and its sampled trees with a time axis", {
  in_temp_dir({
    fit <- run_chain(chain_length = 1000L, burn_in = 0L, thinning = 50L)
    expect_drawing(plot_to_png(plot(fit, type = "summary"), height = 500))
    expect_drawing(plot_to_png(plot(fit, type = "summary", burn_in = 500), height = 500))
    expect_drawing(plot_to_png(plot(fit, burn_in = 500)))
    expect_error(plot(fit, type = "summary", burn_in = 5000), "holds no tree", class = "zorezave_error")
  })
})

with_width <- function(width, expr) {
  old <- options(width = width)
  on.exit(options(old))
  force(expr)
}

test_that("the phase summary keeps to the console's width", {
  long <- paste(rep(c("01", "10"), 40), collapse = "")
  other <- paste(rep(c("10", "01"), 40), collapse = "")
  phases <- array(c(long, long, other, other), c(2, 1, 2),
                  dimnames = list(iteration = c("1", "2"), individual = "ind_with_a_long_name",
                                  haplotype = c("1", "2")))
  s <- phase_summary(phases)
  for (width in c(80, 60)) {
    out <- with_width(width, capture.output(print(s)))
    expect_true(all(nchar(out) <= width), info = width)
    expect_match(out, "^ind_with_a_long_name  [01]+\\.\\.\\.$", all = FALSE)
    expect_match(out, "whole pairs in \\$reported", all = FALSE)
  }
  short <- phase_summary(array(c("0110", "1001"), c(1, 1, 2)))
  expect_match(capture.output(print(short)), "1001 +0110", all = FALSE)
})

test_that("the entry's reading tasks refuse calls they cannot serve", {
  in_temp_dir({
    writeLines(hand_trees, "t_trees.out")
    task <- function(name, paths, numbers = numeric(0)) {
      .Call(Zorezave:::vedi_zaverad, c(character(11), name, paths), integer(10), c(numeric(7), numbers))
    }
    expect_equal(task("tree_heights", "t_trees.out")$height, c(3, 2, 3, 4, 2))
    expect_equal(task("clade_credibility", "t_trees.out", c(0, 0))$trees, 5)
    cases <- list(
      list("tree_heights", character(0), numeric(0), "^Task tree_heights takes one trees file\\.$"),
      list("tree_heights", c("a", "b"), numeric(0), "^Task tree_heights takes one trees file\\.$"),
      list("clade_credibility", "t_trees.out", 0, "^Task clade_credibility takes trees files, each with"),
      list("clade_credibility", "t_trees.out", c(0, NaN), "^Task clade_credibility takes finite"),
      list("clade_credibility", "none_trees.out", c(0, 0), "^The trees file \"none_trees.out\" cannot be read\\.$"),
      list("shuffle", "t_trees.out", numeric(0), "^Unknown task \"shuffle\"\\.$"))
    for (case in cases) {
      expect_error(task(case[[1]], case[[2]], case[[3]]), case[[4]], info = case[[1]])
    }
    # A run's vectors, with or without an empty twelfth element, still run.
    v <- entry_vectors()
    out <- NULL
    console_of(out <- call_entry(chars = c(v$chars, "", "", "")))
    expect_named(out, c("accept", "postProbSamples"))
  })
})

test_that("read_trees builds the trees ape's parser gives, and leaves other text to it", {
  in_temp_dir({
    ape_trees <- function(lines) {
      trees <- ape::read.tree(text = sub("^[0-9]+ ", "", lines), keep.multi = TRUE)
      names(trees) <- sub(" .*", "", lines)
      trees
    }
    # Shapes of every kind, lengths in every notation R reads, labels of
    # several digits, and a run's own trees.
    odd <- c("1 (2:1e-05,1:3.25E2);",
             "2 ((10:0.1,(2:0.30000000000000004,7:1.5):0.000123456789):4,(1:0,3:.5):2.5);",
             "3 (((((1:1,2:1):1,3:2):1,4:3):1,5:4):1,6:5);")
    fit <- run_chain(chain_length = 200L, burn_in = 0L, thinning = 10L)
    for (lines in list(hand_trees, odd, readLines(fit$files[["trees"]]))) {
      writeLines(lines, "t_trees.out")
      expect_identical(read_trees("t_trees.out"), ape_trees(lines), info = lines[1])
    }
    expect_identical(read_trees(fit), ape_trees(readLines(fit$files[["trees"]])))
    # Node labels, comments or quoted labels are not what the sampler
    # writes: ape reads them, as before.
    other <- c("1 ((1:1,2:1)x:1,3:2);", "2 ((1:1[&a=1],2:1):1,3:2);", "3 (('a b':1,2:1):1,3:2);")
    for (line in other) {
      writeLines(c(hand_trees[1], line), "t_trees.out")
      expect_identical(read_trees("t_trees.out"), ape_trees(c(hand_trees[1], line)), info = line)
    }
  })
})

# The operations a plot recorded: for each, the graphics routine and its
# character and numeric arguments, to see what it wrote and at what size.
recorded_ops <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(op) {
    args <- if (is.list(op[[2]])) op[[2]] else list()
    list(routine = if (length(args)) args[[1]]$name else "",
         text = unlist(Filter(is.character, args[-1])), numbers = unlist(Filter(is.numeric, args[-1])))
  })
}

test_that("tree plots keep labels as written, size them to the tips and label the time axis", {
  in_temp_dir({
    set.seed(4)
    labels <- paste0("tip_", 1:60)
    lines <- vapply(1:3, function(i) {
      paste(i * 10, ape::write.tree(ape::rcoal(60, tip.label = as.character(sample.int(60)))))
    }, "")
    fit <- fit_of_trees(lines, "sixty_trees.out", labels = labels)
    for (type in c("tree", "summary", "consensus")) {
      ops <- recorded_ops(if (type == "consensus") plot(fit, type = "tree", tree = "consensus")
                          else plot(fit, type = type))
      tips <- Filter(function(op) op$routine == "C_text" && all(labels %in% op$text), ops)
      expect_length(tips, 1)
      # 30 / 60 tips.
      expect_true(0.5 %in% tips[[1]]$numbers, info = type)
      unit <- any(vapply(ops, function(op) any(grepl("coalescent units of 2N generations", op$text)), TRUE))
      expect_identical(unit, type != "consensus", info = type)
    }
  })
})
