# run_chains() keeps the work of every chain that ran: one failing chain or
# one Ctrl-C must not lose the others.

losses_args <- function(...) {
  d <- small_data()
  utils::modifyList(list(data = d$data, locations = d$locations, focal_point = 25,
                         chain_length = 300L, burn_in = 0L, thinning = 30L, seed = 11L,
                         weights = weights_file(c("0.2 1", "0.2 2", "0.6 3"))), list(...))
}

# Holds the run name `name` in `dir` for this (live) process, as a run that
# is going there would.
hold_run <- function(dir, name) {
  dir.create(dir, showWarnings = FALSE)
  lock <- file.path(dir, paste0(name, "_lock"))
  dir.create(lock)
  writeLines(c(Sys.info()[["nodename"]], Sys.getpid(), "now"), file.path(lock, "owner"))
}

test_that("a failing chain among three leaves the other two fits, its error and a warning", {
  skip_on_os("windows")
  in_temp_dir({
    cases <- list(
      list(cores = 1L, fail = "held", error = "run \"f_chain2\" in .* is being written by another R process"),
      list(cores = 3L, fail = "held", error = "run \"f_chain2\" in .* is being written by another R process"),
      list(cores = 3L, fail = "full disk",
           error = "The output file f_chain2_samples.out could not be written before the first iteration\\."))
    for (case in cases) {
      if (case$fail == "full disk" && !file.exists("/dev/full")) next
      dir <- paste0("out", case$cores, gsub(" ", "", case$fail))
      if (case$fail == "held") {
        hold_run(dir, "f_chain2")
      } else {
        dir.create(dir)
        file.symlink("/dev/full", file.path(dir, "f_chain2_samples.out"))
      }
      warned <- NULL
      runs <- withCallingHandlers(
        do.call("run_chains", c(losses_args(run_name = "f", output_dir = dir, overwrite = TRUE),
                                chains = 3, cores = case$cores)),
        warning = function(w) {
          warned <<- c(warned, conditionMessage(w))
          invokeRestart("muffleWarning")
        })
      info <- paste(case$cores, case$fail)
      expect_length(warned, 1)
      expect_match(warned, paste0("^Chain 2: .*", case$error), info = info)
      expect_match(warned, "the errors are in its element `errors`", info = info)
      expect_identical(vapply(runs$fits, `[[`, "", "run_name"), c("f_chain1", "f_chain3"), info = info)
      expect_identical(runs$chains, c(1L, 3L))
      expect_named(runs$errors, "chain2")
      expect_s3_class(runs$errors$chain2, "zorezave_error")
      expect_match(conditionMessage(runs$errors$chain2), case$error)
      expect_equal(coda::nchain(runs$samples), 2)
      expect_equal(coda::niter(runs$samples), 10)
      s <- quietly_summary(runs)
      expect_named(s$acceptance, c("type", "update", "chain1", "chain3"))
      expect_true(all(is.finite(s$posterior[c("theta", "rho"), "rhat"])))
      expect_output(print(runs), "failed: chain2")
    }
  })
})

test_that("a chain's fit comes back through read_fit after run_chains lost it", {
  in_temp_dir({
    runs <- do.call("run_chains", c(losses_args(run_name = "k", output_dir = "out"), chains = 2, cores = 1))
    again <- read_fit("out", "k_chain2")
    expect_identical(read_samples(again), read_samples(runs$fits[[2]]))
    expect_equal(quietly_summary(again)$posterior, quietly_summary(runs$fits[[2]])$posterior)
  })
})

test_that("a cluster whose workers lack the package is refused with that reason", {
  cluster <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  # The worker forgets the library the tests installed the package into.
  parallel::clusterEvalQ(cluster, .libPaths(.Library))
  found <- parallel::clusterEvalQ(cluster, requireNamespace("Zorezave", quietly = TRUE))[[1]]
  skip_if(found, "the package is installed in the base library as well")
  in_temp_dir({
    expect_error(do.call("run_chains", c(losses_args(), chains = 2, cluster = list(cluster))),
                 "^`cluster`: Zorezave is not installed on worker 1 of the cluster; install it there",
                 class = "zorezave_error")
    expect_length(list.files(recursive = TRUE, pattern = "\\.out$"), 0)
  })
})

test_that("one Ctrl-C stops every chain and returns what they recorded", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  cases <- list(
    # Ctrl-C in a terminal reaches the whole process group.
    list(cores = 3L, target = "group"),
    # A GUI's stop button interrupts the R process alone.
    list(cores = 3L, target = "process"),
    list(cores = 1L, target = "group"))
  for (case in cases) {
    info <- paste(case$cores, "cores, interrupt to the", case$target)
    in_temp_dir({
      args <- c(losses_args(run_name = "i", output_dir = ".", chain_length = 2000000000L,
                            thinning = 1000L), chains = 3, cores = case$cores)
      child <- callr::r_bg(function(args) {
        warned <- character(0)
        res <- withCallingHandlers(do.call(Zorezave::run_chains, args), warning = function(w) {
          warned <<- c(warned, conditionMessage(w))
          invokeRestart("muffleWarning")
        })
        saveRDS(list(res = res, warnings = warned), "child.rds")
      }, args = list(args = args), libpath = .libPaths(), wd = getwd())
      on.exit(child$kill_tree(), add = TRUE)
      running <- paste0("i_chain", seq_len(min(case$cores, 3L)), "_samples.out")
      recorded <- function(f) if (file.exists(f)) length(readLines(f)) - 1L else 0L
      deadline <- Sys.time() + 60
      while (any(vapply(running, recorded, 0L) < 20L) && Sys.time() < deadline && child$is_alive()) {
        Sys.sleep(0.1)
      }
      expect_true(child$is_alive(), info = info)
      pid <- child$get_pid()
      # callr's process leads its own process group.
      system2("kill", c("-INT", if (case$target == "group") paste0("-", pid) else pid))
      child$wait(30000)
      expect_false(child$is_alive(), info = info)
      expect_true(file.exists("child.rds"), info = paste(info, child$read_all_error()))
      got <- readRDS("child.rds")
      runs <- got$res
      expect_s3_class(runs, "zorezave_chains")
      expect_length(got$warnings, 1)
      expect_match(got$warnings, "^The chains were interrupted: chain 1 at iteration [0-9]+", info = info)
      if (case$cores == 3L) {
        expect_identical(runs$chains, 1:3, info = info)
        expect_length(runs$errors, 0)
      } else {
        expect_identical(runs$chains, 1L, info = info)
        expect_named(runs$errors, c("chain2", "chain3"))
        expect_match(got$warnings, "Chain 2: it was not started, the run being interrupted\\.")
        expect_false(file.exists("i_chain2_samples.out"))
      }
      for (fit in runs$fits) {
        expect_true(fit$interrupted, info = info)
        expect_lt(fit$iterations, 2000000000)
        samples <- read_samples(fit, format = "data.frame")
        expect_gte(nrow(samples), 20)
        expect_equal(samples$log_posterior, fit$postProbSamples$postProb.log)
        expect_length(read_trees(fit), nrow(samples))
      }
      expect_s3_class(quietly_summary(runs), "summary.zorezave_chains")
    })
  }
})
