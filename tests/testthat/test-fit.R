# One finished run on the example data, shared by the tests of this file:
# 1000 iterations recorded from 100 every 50, so 19 records.
example_fit <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      dir <- tempfile("zorezave-fit-")
      dir.create(dir)
      fit <<- zorezave(extdata("haplotypes.txt"), extdata("locations.txt"), focal_point = 5000,
                       seed = 21L, chain_length = 1000L, burn_in = 100L, thinning = 50L,
                       weights = extdata("weights.txt"), run_name = "ex", output_dir = dir,
                       quiet = TRUE)
    }
    fit
  }
})
recorded <- seq(100, 1000, by = 50)

# A PNG holds a drawing when a fair share of its pixels is neither blank
# nor all ink.
test_that("read_samples gives theta, rho and the log posterior by iteration", {
  fit <- example_fit()
  s <- read_samples(fit)
  expect_s3_class(s, "mcmc")
  expect_identical(colnames(s), c("theta", "rho", "log_posterior"))
  expect_equal(as.numeric(time(s)), recorded)
  expect_equal(as.numeric(s[, "log_posterior"]), fit$postProbSamples$postProb.log)
  expect_true(all(s[, "theta"] > 0) && all(s[, "rho"] >= 0))
  # The file alone has no log posterior; the data frame keeps the iterations.
  from_file <- read_samples(fit$files[["samples"]])
  expect_identical(colnames(from_file), c("theta", "rho"))
  expect_equal(as.matrix(from_file), as.matrix(s[, 1:2]), ignore_attr = TRUE)
  df <- read_samples(fit, format = "data.frame")
  expect_named(df, c("iteration", "theta", "rho", "log_posterior"))
  expect_equal(df$iteration, recorded)
  expect_error(read_samples(fit$files[["trees"]]), "not a samples file", class = "zorezave_error")
  expect_error(read_samples("missing.out"), "^`x`", class = "zorezave_error")
})

test_that("read_trees gives one ape tree of n tips per record, named by iteration", {
  fit <- example_fit()
  trees <- read_trees(fit)
  expect_s3_class(trees, "multiPhylo")
  expect_length(trees, length(recorded))
  expect_identical(names(trees), as.character(recorded))
  expect_true(all(vapply(trees, ape::Ntip, integer(1)) == 50L))
  expect_setequal(trees[[1]]$tip.label, as.character(1:50))
  expect_true(all(vapply(trees, ape::is.ultrametric, logical(1), tol = 1e-4)))
  expect_identical(names(read_trees(fit$files[["trees"]])), names(trees))
  expect_error(read_trees(fit$files[["samples"]]), "not a trees file", class = "zorezave_error")
  labelled <- read_trees(fit, labels = paste0("h", 1:50))
  expect_setequal(labelled[[3]]$tip.label, paste0("h", 1:50))
  expect_error(read_trees(fit, labels = "a"), "^`labels`", class = "zorezave_error")
})

test_that("tmrca is the height of each sampled tree", {
  fit <- example_fit()
  heights <- tmrca(fit)
  expect_s3_class(heights, "mcmc")
  expect_equal(as.numeric(time(heights)), recorded)
  by_ape <- vapply(read_trees(fit), function(phy) max(ape::node.depth.edgelength(phy)), numeric(1))
  expect_equal(as.numeric(heights), unname(by_ape), tolerance = 1e-9)
  # The last record is the final state, whose root time the last tree file
  # holds; both are written with six significant digits.
  last <- read_node_table(fit$files[["lasttree"]])
  expect_equal(as.numeric(heights)[length(recorded)], max(last$time), tolerance = 1e-4)
  expect_equal(tmrca(fit$files[["trees"]]), heights)
})

test_that("names of the haplotypes label the tips", {
  in_temp_dir({
    m <- do.call(rbind, lapply(strsplit(readLines(small_data()$data), ""), as.integer))
    rownames(m) <- paste0("hap", letters[1:6])
    fit <- run_chain(data = list(data = m, locations = c(10, 20, 30, 40)), chain_length = 20L,
                     burn_in = 0L, thinning = 10L)
    expect_setequal(read_trees(fit)[[2]]$tip.label, rownames(m))
  })
})

test_that("summary reports acceptance by update and the posterior of four quantities", {
  fit <- example_fit()
  s <- quietly_summary(fit)
  expect_s3_class(s, "summary.zorezave_fit")
  acc <- s$acceptance
  expect_identical(acc$type, 1:5)
  expect_identical(acc$update[1:3], c("theta", "rho", "local (times, R values, sequences)"))
  expect_equal(acc$attempts, fit$accept$Total)
  expect_equal(acc$rate[1:2], fit$accept$Accepted[1:2] / fit$accept$Total[1:2])
  expect_equal(acc$rate[3], fit$accept$Accepted[3])
  expect_true(all(is.na(acc$rate[4:5])))
  post <- s$posterior
  expect_identical(rownames(post), c("theta", "rho", "log_posterior", "tmrca"))
  m <- as.mcmc(fit)
  expect_identical(colnames(m), rownames(post))
  expect_equal(post["tmrca", "mean"], mean(tmrca(fit)))
  expect_equal(post["theta", "median"], median(m[, "theta"]))
  expect_true(all(post$q2.5 <= post$median & post$median <= post$q97.5))
  out <- capture.output(print(s))
  expect_match(out, "^Acceptance rates", all = FALSE)
  expect_match(out, "^ +2 +rho +[0-9]+ +0\\.[0-9]+$", all = FALSE)
  expect_match(out, "^tmrca ", all = FALSE)
})

test_that("plots of a fit draw into a PNG", {
  fit <- example_fit()
  expect_drawing(plot_to_png(plot(fit)))
  expect_drawing(plot_to_png(plot(fit, type = "tree"), height = 700))
  expect_drawing(plot_to_png(plot(fit, type = "tree", tree = 500), height = 700))
  expect_drawing(plot_to_png(plot(fit, type = "tree", tree = "consensus"), height = 700))
  expect_error(plot(fit, type = "tree", tree = 510), "^`tree`", class = "zorezave_error")
})

test_that("a run that recorded nothing reads as empty and has nothing to plot", {
  in_temp_dir({
    fit <- run_chain(chain_length = 0L)
    expect_equal(coda::niter(read_samples(fit)), 0)
    expect_length(read_trees(fit), 0)
    expect_error(plot(fit), "recorded fewer than two", class = "zorezave_error")
    expect_output(print(quietly_summary(fit)), "0 recorded")
  })
})
