# Samples that do not reach the disk must never pass for a finished run.

test_that("a samples file on a full disk is an error naming it, before any iteration", {
  skip_on_os("windows")
  skip_if_not(file.exists("/dev/full"))
  in_temp_dir({
    file.symlink("/dev/full", "run_samples.out")
    expect_error(run_chain(run_name = "run", chain_length = 100L),
                 "^The output file run_samples.out could not be written before the first iteration\\.\n.*The disk may be full",
                 class = "zorezave_error")
    # What the refused run had made is gone; the link is the user's.
    expect_false(file.exists("run_firsttree.out"))
    expect_equal(Sys.readlink("run_samples.out"), "/dev/full")
  })
})

test_that("a disk that fills during the chain stops it with an error holding the results", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  in_temp_dir({
    d <- small_data()
    w <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
    write_lines(c(
      "library(Zorezave)",
      "err <- tryCatch(",
      sprintf("  zorezave('%s', '%s', focal_point = 25, seed = 3L, chain_length = 100000L,", d$data, d$locations),
      sprintf("           burn_in = 0L, thinning = 1L, weights = '%s', output_dir = '.'),", w),
      "  zorezave_output_error = function(e) e)",
      "saveRDS(list(message = conditionMessage(err), class = class(err),",
      "             iteration = err$iteration, fit = err$fit), 'err.rds')"), "child.R")
    # Files may grow to 8 KiB; past that a write fails as on a full disk.
    out <- processx::run("bash", c("-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" --vanilla -s -f child.R",
                                   file.path(R.home("bin"), "R")),
                         env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")),
                         error_on_status = FALSE)
    expect_equal(out$status, 0, info = out$stderr)
    err <- readRDS("err.rds")
    expect_match(err$message, "^The output file trees.out could not be written at iteration [0-9]+\\.$")
    expect_true(all(c("zorezave_output_error", "zorezave_error") %in% err$class))
    stopped <- err$iteration
    expect_gt(stopped, 10)
    expect_lt(stopped, 1000)
    # Every iteration before the failed one is in the results and on disk.
    expect_s3_class(err$fit, "zorezave_fit")
    expect_equal(err$fit$postProbSamples$postProb.i, seq_len(stopped - 1))
    expect_equal(err$fit$iterations, stopped)
    samples <- readLines("samples.out")
    expect_equal(as.integer(sub(" .*", "", samples[-1])), seq_len(stopped))
    expect_length(tree_problems("lasttree.out", flank = c(1, 2)), 0)
  })
})

test_that("an error of the chain part-way carries the fit, and the last tree can go on", {
  in_temp_dir({
    # The prior pulls rho below the smallest normal double, where the density
    # of its proposal overflows: a numerical failure after some iterations.
    err <- expect_error(
      run_chain(run_name = "run", chain_length = 100000L, burn_in = 0L, thinning = 1L,
                shape_rho = 0.001, scale_rho = 1e-300, initial_rho = 1e-305,
                weights = weights_file("1 2")),
      "^ERROR: Probability of proposed rho is infinity or 0$", class = "zorezave_run_error")
    expect_s3_class(err, "zorezave_error")
    expect_false(inherits(err, "zorezave_output_error"))
    stopped <- err$iteration
    expect_gt(stopped, 1)
    expect_lt(stopped, 100000)
    expect_s3_class(err$fit, "zorezave_fit")
    expect_equal(err$fit$iterations, stopped)
    expect_equal(err$fit$postProbSamples$postProb.i, seq_len(stopped - 1))
    expect_equal(sum(err$fit$accept$Total), stopped)
    expect_true("ERROR: Probability of proposed rho is infinity or 0" %in% err$console)
    expect_length(tree_problems("run_lasttree.out", flank = c(1, 2)), 0)
    # From the fit's last tree and theta, under a prior that keeps rho off the edge.
    more <- continue_chain(err$fit, 200L, shape_rho = 1, scale_rho = 0.1,
                           weights = weights_file(c("0.5 1", "0.5 3")), quiet = TRUE)
    expect_equal(more$iterations, 200L)
    expect_equal(more$offset, stopped)
  })
})
