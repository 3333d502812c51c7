# What two chains of a run_chains() result must show, however they ran.
expect_two_separate_chains <- function(runs, names) {
  expect_s3_class(runs, "zorezave_chains")
  expect_s3_class(runs$samples, "mcmc.list")
  expect_equal(coda::nchain(runs$samples), 2)
  expect_identical(coda::varnames(runs$samples), c("theta", "rho", "log_posterior", "tmrca"))
  expect_equal(coda::niter(runs$samples), 20)
  expect_identical(vapply(runs$fits, `[[`, "", "run_name"), names)
  files <- unlist(lapply(runs$fits, `[[`, "files"))
  expect_length(unique(files), 8)
  expect_true(all(file.exists(files)))
  seeds <- vapply(runs$fits, `[[`, 0L, "seed")
  expect_length(unique(seeds), 2)
  # Distinct seeds give distinct chains; the first is a lone run with its seed
  # (the second starts elsewhere).
  expect_false(identical(readLines(runs$fits[[1]]$files[["trees"]]),
                         readLines(runs$fits[[2]]$files[["trees"]])))
  lone <- do.call("zorezave", chain_args(seed = seeds[1], run_name = "lone", quiet = TRUE))
  expect_identical(readLines(lone$files[["trees"]]), readLines(runs$fits[[1]]$files[["trees"]]))
  s <- quietly_summary(runs)
  expect_identical(rownames(s$posterior), c("theta", "rho", "log_posterior", "tmrca"))
  expect_true(all(is.finite(unlist(s$posterior["log_posterior", c("rhat", "ess_bulk", "ess_tail")]))))
  expect_named(s$acceptance, c("type", "update", "chain1", "chain2"))
  expect_output(print(s), "rank-normalised split R-hat")
}

test_that("two chains on two forked workers keep apart", {
  skip_on_os("windows")
  in_temp_dir({
    expect_output(runs <- do.call("run_chains", c(chain_args(seed = 100L, run_name = "run"), chains = 2,
                                                  cores = 2)),
                  "Chain 2: 400 / 400 \\(100%\\)")
    expect_two_separate_chains(runs, c("run_chain1", "run_chain2"))
    # Pinned: run_chains(seed = 100) must give the same chains in every
    # version, as zorezave(seed = 100) does.
    expect_identical(vapply(runs$fits, `[[`, 0L, "seed"), c(685848312L, 885388492L))
  })
})

test_that("two chains through a socket cluster keep apart", {
  # Started outside the temporary folder, which goes before the workers do.
  cluster <- parallel::makePSOCKcluster(2)
  tryCatch(in_temp_dir({
    # The workers write their progress files into the shared output folder.
    shown <- utils::capture.output(
      runs <- do.call("run_chains", c(chain_args(), chains = 2, cluster = list(cluster))))
    expect_true(all(c("Chain 1: 400 / 400 (100%)", "Chain 2: 400 / 400 (100%)") %in%
                      sub(", [0-9]+ s elapsed$", "", shown)))
    expect_two_separate_chains(runs, c("chain1", "chain2"))
  }), finally = parallel::stopCluster(cluster))
})

test_that("run_chains refuses bad arguments before any chain starts", {
  in_temp_dir({
    expect_error(do.call("run_chains", c(chain_args(), chains = 0)), "^`chains`", class = "zorezave_error")
    expect_error(do.call("run_chains", c(chain_args(), chains = 2, cluster = "cl")), "^`cluster`",
                 class = "zorezave_error")
    err <- expect_error(do.call("run_chains", c(chain_args(thinning = 0), chains = 2, cores = 1)),
                        "^`thinning`", class = "zorezave_error")
    expect_identical(conditionCall(err)[[1]], as.name("run_chains"))
    expect_length(list.files(pattern = "\\.out$"), 0)
  })
})

test_that("a failing chain is reported with its number", {
  in_temp_dir({
    err <- expect_error(do.call("run_chains", c(chain_args(weights = weights_file("1 10")), chains = 2,
                                              cores = 1)),
                        "^Chain 1: Line 1 of the weights file .*weights.txt lists update type 10, which does not exist\\.\n.*the update types are 1 to 9\\.$",
                        class = "zorezave_error")
  })
})

test_that("a continued chain starts from the last tree, theta and rho of the first", {
  in_temp_dir({
    first <- run_chain(chain_length = 1000L, burn_in = 0L, thinning = 50L, run_name = "c")
    more <- continue_chain(first, 600L)
    expect_identical(more$run_name, "c_part2")
    expect_identical(readLines(more$files[["firsttree"]]), readLines(first$files[["lasttree"]]))
    last <- as.numeric(strsplit(utils::tail(readLines(first$files[["samples"]]), 1), " ")[[1]])
    expect_identical(last, c(1000, more$options$initial_theta, more$options$initial_rho))
    expect_true(sprintf("\t\tInitial Theta: %s", more$options$initial_theta) %in% more$console)
    expect_identical(more$options$thinning, 50L)
    expect_identical(more$options$burn_in, 0L)
    # The readers take both parts as one chain.
    s <- read_samples(more, format = "data.frame")
    expect_equal(s$iteration, seq(50, 1600, by = 50))
    expect_equal(s$log_posterior, c(first$postProbSamples$postProb.log,
                                    more$postProbSamples$postProb.log))
    expect_identical(names(read_trees(more)), as.character(seq(50, 1600, by = 50)))
    expect_equal(coda::niter(as.mcmc(more)), 32)
    expect_equal(as.numeric(time(read_samples(more)))[c(1, 32)], c(50, 1600))
    sm <- quietly_summary(more)
    expect_equal(sm$iterations, 1600)
    expect_equal(sm$acceptance$attempts, first$accept$Total + more$accept$Total)
    # A third part numbers on.
    third <- continue_chain(more, 200L, thinning = 100L)
    expect_identical(third$run_name, "c_part3")
    expect_equal(utils::tail(read_samples(third, format = "data.frame")$iteration, 2), c(1700, 1800))
  })
})

test_that("continue_chain keeps what the fit fixes and needs a recorded state", {
  in_temp_dir({
    first <- run_chain(chain_length = 100L, burn_in = 0L, thinning = 50L, run_name = "c")
    expect_error(continue_chain(first, 100L, data = "x"), "^`data` is taken from `fit`",
                 class = "zorezave_error")
    expect_error(continue_chain(first, 100L, run_name = "c"), "^`run_name`", class = "zorezave_error")
    expect_error(continue_chain("fit", 100L), "^`fit`", class = "zorezave_error")
    expect_error(continue_chain(first), "^`chain_length`", class = "zorezave_error")
    # A run of no iterations records nothing, as does one stopped in its burn-in.
    none <- run_chain(chain_length = 0L, run_name = "none")
    expect_error(continue_chain(none, 100L), "recorded no iteration", class = "zorezave_error")
  })
})

test_that("a chain stopped by an interrupt keeps its records and continues from where it stopped", {
  skip_on_os("windows")
  in_temp_dir({
    # A forked helper sends the interrupt a user would, once the chain runs:
    # the samples file exists only after set-up, and an interrupt that hit
    # R code instead would end the whole test process.
    me <- Sys.getpid()
    helper <- parallel::mcparallel({
      waited <- 0
      while (!file.exists("samples.out") && waited < 60) {
        Sys.sleep(0.05)
        waited <- waited + 0.05
      }
      Sys.sleep(0.5)
      tools::pskill(me, tools::SIGINT)
    })
    fit <- NULL
    tryCatch(
      expect_warning(fit <- run_chain(chain_length = 5e6, burn_in = 0L, thinning = 100L),
                     "^The run was interrupted at iteration [0-9]+"),
      interrupt = function(e) NULL)
    parallel::mccollect(helper)
    if (is.null(fit)) skip("the interrupt arrived outside the chain")
    expect_true(fit$interrupted)
    expect_lt(fit$iterations, 5e6)
    expect_equal(fit$iterations %% 100, 0)
    expect_equal(max(fit$postProbSamples$postProb.i), fit$iterations)
    expect_length(readLines(fit$files[["samples"]]), fit$iterations / 100 + 1)
    more <- continue_chain(fit, 200L)
    expect_identical(readLines(more$files[["firsttree"]]), readLines(fit$files[["lasttree"]]))
    expect_equal(utils::tail(read_samples(more, format = "data.frame")$iteration, 2),
                 fit$iterations + c(100, 200))
    expect_false(more$interrupted)
  })
})

test_that("each chain's seed lines say whether its seed was drawn or given", {
  in_temp_dir({
    cases <- list(list(name = "drawn", seed = NULL, line = "Using randomly drawn seed for RNG"),
                  list(name = "given", seed = 5L, line = "Using user-provided seed for RNG"))
    for (case in cases) {
      runs <- do.call("run_chains", c(chain_args(seed = case$seed, run_name = case$name),
                                      chains = 2, cores = 1))
      for (fit in runs$fits) {
        expect_true(case$line %in% fit$console, info = case$name)
        expect_true(paste("RNG Seed:", fit$seed) %in% fit$console, info = case$name)
      }
    }
  })
})
