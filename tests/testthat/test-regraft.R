example_run <- function(...) {
  ex <- system.file("extdata", package = "Zorezave")
  zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"), focal_point = 5000,
           chain_length = 3000L, burn_in = 0L, thinning = 20L, output_dir = ".", quiet = TRUE,
           overwrite = TRUE, ...)
}

test_that("regraft_sharpness 1 is the sampler's own major update, byte for byte", {
  in_temp_dir({
    fit <- example_run(seed = 4L, run_name = "one", regraft_sharpness = 1)
    # The same run through the entry with the numeric vector cut before the
    # sharpness, as a caller that does not know it passes it.
    plan <- plan_of(
      system.file("extdata", "haplotypes.txt", package = "Zorezave"),
      system.file("extdata", "locations.txt", package = "Zorezave"), focal_point = 5000,
      chain_length = 3000L, burn_in = 0L, thinning = 20L, seed = 4L, run_name = "cut",
      output_dir = ".", regraft_sharpness = 1)
    paths <- Zorezave:::write_inputs(plan)
    v <- Zorezave:::option_vectors(plan, paths)
    expect_length(v$reals, 9)
    expect_identical(v$reals[9], 1)
    utils::capture.output(res <- .Call(Zorezave:::vedi_zaverad, v$chars, v$ints, v$reals[1:8]))
    unlink(paths$temp)
    for (f in c("samples.out", "trees.out", "lasttree.out")) {
      expect_identical(readLines(paste0("one_", f)), readLines(paste0("cut_", f)), info = f)
    }
    expect_identical(res$accept, fit$accept)
  })
})

test_that("a sharper regraft is accepted more often and proposes trees likelier than before", {
  in_temp_dir({
    rate <- function(fit) fit$accept$Accepted[4] / fit$accept$Total[4]
    # A fixed table with few topology moves: in 3000 iterations the chain is
    # still climbing from its UPGMA start, where sharpened weights find the
    # better places more often. The theta prior is the one these rates were
    # measured on (the former span-based default, 0.1 and 100 times 3.85).
    w <- data.frame(weight = c(0.2, 0.2, 0.36, 0.12, 0.12), codes = I(as.list(1:5)))
    theta <- list(initial_theta = 3.85, min_theta = 0.385, max_theta = 385)
    run <- function(name, sharpness) {
      do.call(example_run, c(list(seed = 6L, run_name = name, regraft_sharpness = sharpness,
                                  weights = w), theta))
    }
    plain <- run("plain", 1)
    sharp <- run("sharp", 10)
    uniform <- run("uniform", 0)
    # 50 haplotypes: near-uniform regrafts are rarely accepted.
    expect_gt(rate(sharp), 2 * rate(plain))
    expect_lt(rate(uniform), rate(sharp))
  })
})

test_that("bad regraft_sharpness values are refused before anything is written", {
  cases <- list(
    list(value = -1, message = "^`regraft_sharpness` must be at least 0, not -1\\.$"),
    list(value = 1001, message = "^`regraft_sharpness` must be at most 1000, not 1001\\.$"),
    list(value = NA_real_, message = "^`regraft_sharpness` must be a single finite number"),
    list(value = c(1, 2), message = "^`regraft_sharpness` must be a single finite number"),
    list(value = "high", message = "^`regraft_sharpness` must be a single finite number"),
    list(value = NULL, message = "^`regraft_sharpness` must be a number, not NULL\\.$")
  )
  in_temp_dir({
    for (case in cases) {
      args <- chain_args(seed = 1L, quiet = TRUE)
      args["regraft_sharpness"] <- list(case$value)
      expect_error(do.call("zorezave", args), case$message, class = "zorezave_error",
                   info = format(case$value))
    }
    expect_length(list.files(pattern = "\\.out$"), 0)
  })
})

test_that("run_chains() passes regraft_sharpness to every chain", {
  in_temp_dir({
    chains <- do.call("run_chains", c(chain_args(seed = 3L, quiet = TRUE, regraft_sharpness = 4,
                                                 weights = weights_file(c("0.5 3", "0.5 4"))),
                                      list(chains = 2L, cores = 1L)))
    for (fit in chains$fits) expect_identical(fit$options$regraft_sharpness, 4)
  })
})
