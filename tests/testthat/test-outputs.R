# Output folders and run names: no run replaces or mixes another's files,
# and a fit only reads the files its run left.

run_small <- function(..., chain_length = 500L, thinning = 50L, seed = 7L,
                      weights = weights_file(c("0.2 1", "0.2 2", "0.6 3"))) {
  d <- small_data()
  zorezave(d$data, d$locations, focal_point = 25, seed = seed, chain_length = chain_length,
           burn_in = 0L, thinning = thinning, weights = weights, quiet = TRUE, ...)
}

digests <- function(files) unname(tools::md5sum(files))

test_that("runs without a folder each get a fresh one under the temporary folder", {
  in_temp_dir({
    first <- run_small()
    second <- run_small(chain_length = 300L)
    expect_false(identical(first$output_dir, second$output_dir))
    for (fit in list(first, second)) {
      expect_identical(dirname(fit$output_dir), normalizePath(tempdir()))
    }
    expect_length(list.files(pattern = "\\.out$"), 0)
    # Each fit still reads its own records beside its own log posterior.
    expect_equal(nrow(read_samples(first, format = "data.frame")), 10)
    expect_equal(nrow(read_samples(second, format = "data.frame")), 6)
    expect_false(anyNA(read_samples(first, format = "data.frame")$log_posterior))
  })
})

test_that("a run into another run's files is refused before writing, or replaces them on request", {
  in_temp_dir({
    first <- run_small(run_name = "a", output_dir = "out")
    before <- digests(first$files)
    # Two chain runs of one name: the second is refused before any chain starts.
    d <- small_data()
    chains <- function() {
      run_chains(d$data, d$locations, focal_point = 25, chain_length = 100L, burn_in = 0L,
                 thinning = 50L, run_name = "b", output_dir = "out", chains = 2, cores = 1, seed = 1L)
    }
    runs <- chains()
    chain_digests <- digests(unlist(lapply(runs$fits, `[[`, "files")))
    expect_error(chains(), "^`run_name`: .* already holds files of run \"b_chain1\"", class = "zorezave_error")
    expect_identical(digests(unlist(lapply(runs$fits, `[[`, "files"))), chain_digests)

    expect_error(run_small(run_name = "a", output_dir = "out", chain_length = 300L),
                 "^`run_name`: \".*out\" already holds files of run \"a\" \\(a_firsttree\\.out, a_samples\\.out, a_trees\\.out, a_lasttree\\.out, a_fit\\.rds\\); .*`overwrite = TRUE`",
                 class = "zorezave_error")
    expect_identical(digests(first$files), before)
    expect_equal(nrow(read_samples(first, format = "data.frame")), 10)

    # A run the sampler refuses at set-up leaves neither files, record nor lock.
    expect_error(run_small(run_name = "z", output_dir = "out", weights = weights_file("1 10")),
                 "lists update type 10", class = "zorezave_error")
    expect_length(list.files("out", pattern = "^z_", include.dirs = TRUE), 0)

    # Replaced on request; the first fit then refuses the files it no longer owns.
    second <- run_small(run_name = "a", output_dir = "out", chain_length = 300L, overwrite = TRUE)
    expect_equal(nrow(read_samples(second, format = "data.frame")), 6)
    readers <- list(read_samples = read_samples, read_trees = read_trees, tmrca = tmrca,
                    summary = summary, continue = function(x) continue_chain(x, 100L))
    for (name in names(readers)) {
      expect_error(readers[[name]](first), "a_(samples|trees|lasttree)\\.out\" has changed since run \"a\" ended",
                   class = "zorezave_error", info = name)
    }
  })
})

test_that("the readers refuse files that are missing, moved, changed or cut short", {
  in_temp_dir({
    fit <- run_small(run_name = "r", output_dir = "out")
    cases <- list(
      list(what = "a record appended",
           spoil = function() cat("600 1 0.1\n", file = "out/r_samples.out", append = TRUE),
           error = "r_samples\\.out\" has changed since run \"r\" ended \\([0-9]+ bytes then, [0-9]+ now\\)"),
      list(what = "one byte changed, same size",
           spoil = function() {
             lines <- readLines("out/r_samples.out")
             lines[3] <- chartr("0123456789", "1234567890", lines[3])
             writeLines(lines, "out/r_samples.out")
           },
           error = "r_samples\\.out\" has changed since run \"r\" ended"),
      list(what = "the file removed",
           spoil = function() file.remove("out/r_samples.out"),
           error = "the output file \".*r_samples\\.out\" of run \"r\" no longer exists\\.$"),
      list(what = "the folder moved",
           spoil = function() file.rename("out", "moved"),
           error = "the output folder \".*out\" of run \"r\" no longer exists\\. If it was moved, read the fit from its new place with read_fit\\(\"<new folder>\", \"r\"\\)\\.$"))
    for (case in cases) {
      unlink(c("out", "moved"), recursive = TRUE)
      fit <- run_small(run_name = "r", output_dir = "out")
      case$spoil()
      expect_error(read_samples(fit), case$error, class = "zorezave_error", info = case$what)
    }
    # A moved folder is read from its new place, and the fit follows it.
    moved <- read_fit("moved", "r")
    expect_identical(moved$output_dir, normalizePath("moved"))
    expect_equal(read_samples(moved, format = "data.frame")$log_posterior, fit$postProbSamples$postProb.log)

    # A file named directly is refused when its last line is cut short.
    writeBin(head(readBin("moved/r_trees.out", "raw", 1e6), -5), "short_trees.out")
    writeBin(head(readBin("moved/r_samples.out", "raw", 1e6), -1), "short_samples.out")
    expect_error(read_trees("short_trees.out"), "the last line of \".*short_trees\\.out\" is incomplete",
                 class = "zorezave_error")
    expect_error(read_samples("short_samples.out"), "the last line of \".*short_samples\\.out\" is incomplete",
                 class = "zorezave_error")
  })
})

test_that("the phases of a genotype fit are refused once their file changed", {
  in_temp_dir({
    fit <- run_genotypes(run_name = "g", chain_length = 200L, thinning = 50L)
    expect_equal(dim(read_phases(fit))[1], 4)
    cat("250", rep("0", 40), "\n", file = fit$files[["sequences"]], append = TRUE)
    expect_error(read_phases(fit), "g_sequences\\.out\" has changed since run \"g\" ended",
                 class = "zorezave_error")
    expect_error(continue_chain(fit, 100L), "g_sequences\\.out\" has changed", class = "zorezave_error")
  })
})

test_that("continuations take the next free part number and never replace a part", {
  in_temp_dir({
    first <- run_small(run_name = "c", output_dir = ".", chain_length = 200L)
    a <- continue_chain(first, 200L, seed = 1L)
    b <- continue_chain(first, 150L, seed = 2L)
    expect_identical(c(a$run_name, b$run_name), c("c_part2", "c_part3"))
    expect_equal(nrow(read_samples(a, format = "data.frame")), 8)
    expect_equal(nrow(read_samples(b, format = "data.frame")), 7)
    expect_identical(continue_chain(a, 100L)$run_name, "c_part4")
    expect_error(continue_chain(b, 100L, run_name = "c_part2"),
                 "^`run_name`: .* already holds files of run \"c_part2\"", class = "zorezave_error")
    # Not even on request may a part replace one of its own chain.
    expect_error(continue_chain(b, 100L, run_name = "c", overwrite = TRUE),
                 "^`run_name` must differ from those of the fit's parts \\(\"c\"\\)", class = "zorezave_error")
    expect_equal(nrow(read_samples(b, format = "data.frame")), 7)
  })
})

test_that("read_fit rebuilds a finished fit, and one whose R process was killed", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  in_temp_dir({
    fit <- run_small(run_name = "done", output_dir = "out")
    back <- read_fit("out", "done")
    expect_identical(back[setdiff(names(back), "console")], fit[setdiff(names(fit), "console")])
    expect_s3_class(quietly_summary(back), "summary.zorezave_fit")
    expect_error(read_fit("out", "nothing"), "holds no run \"nothing\" .*its runs are \"done\"",
                 class = "zorezave_error")

    d <- small_data()
    w <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
    child <- callr::r_bg(function(d, w) {
      Zorezave::zorezave(d$data, d$locations, focal_point = 25, seed = 3L, chain_length = 2e9,
                         burn_in = 0L, thinning = 100L, weights = w, run_name = "lost",
                         output_dir = "out", quiet = TRUE)
    }, args = list(d = d, w = w), libpath = .libPaths(), wd = getwd())
    on.exit(child$kill(), add = TRUE)
    deadline <- Sys.time() + 30
    while ((!file.exists("out/lost_samples.out") || length(readLines("out/lost_samples.out")) < 50) &&
           Sys.time() < deadline && child$is_alive()) {
      Sys.sleep(0.1)
    }
    expect_true(child$is_alive())
    # While it runs, its name is taken.
    expect_error(run_small(run_name = "lost", output_dir = "out", overwrite = TRUE),
                 "run \"lost\" in \".*out\" is being written by another R process \\(process [0-9]+ on ",
                 class = "zorezave_error")
    child$kill()
    expect_warning(lost <- read_fit("out", "lost"),
                   "^Run \"lost\" did not end .*: its fit is rebuilt from the files, up to iteration [0-9]+;")
    expect_true(lost$interrupted)
    expect_gte(nrow(lost$postProbSamples), 49)
    expect_equal(lost$iterations, max(read_samples(lost, format = "data.frame")$iteration))
    s <- quietly_summary(lost)
    expect_true(is.finite(s$posterior["theta", "mean"]))
    expect_true(is.na(s$posterior["log_posterior", "mean"]))
    expect_output(print(s), "Posterior")
    # It continues from its last tree, unless the kill came while that tree
    # was being rewritten, which the refusal then names.
    more <- tryCatch(continue_chain(lost, 200L), zorezave_error = function(e) e)
    if (inherits(more, "zorezave_fit")) {
      expect_identical(readLines(more$files[["firsttree"]]), readLines(lost$files[["lasttree"]]))
    } else {
      expect_match(conditionMessage(more), "lost_lasttree\\.out")
    }
    # The killed run's lock gives way.
    again <- run_small(run_name = "lost", output_dir = "out", overwrite = TRUE)
    expect_false(dir.exists("out/lost_lock"))
  })
})

test_that("two R processes starting one run in one folder: one runs, the other is refused", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  in_temp_dir({
    d <- small_data()
    w <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
    start <- function(seed) {
      callr::r_bg(function(d, w, seed) {
        # Both wait for the same moment, so that their set-ups overlap.
        while (!file.exists("go")) Sys.sleep(0.01)
        tryCatch(Zorezave::zorezave(d$data, d$locations, focal_point = 25, seed = seed,
                                    chain_length = 300000L, burn_in = 0L, thinning = 100L,
                                    weights = w, run_name = "same", output_dir = "out", quiet = TRUE),
                 error = function(e) e)
      }, args = list(d = d, w = w, seed = seed), libpath = .libPaths(), wd = getwd())
    }
    children <- list(start(1L), start(2L))
    on.exit(for (ch in children) ch$kill(), add = TRUE)
    Sys.sleep(1)
    file.create("go")
    for (ch in children) ch$wait(60000)
    results <- lapply(children, function(ch) ch$get_result())
    ran <- vapply(results, inherits, logical(1), "zorezave_fit")
    expect_identical(sum(ran), 1L)
    # Both started within moments of each other, well inside a run of about
    # two seconds, so the lock is what refuses the second.
    expect_match(conditionMessage(results[[which(!ran)]]),
                 "^`run_name`: run \"same\" in \".*out\" is being written by another R process \\(process [0-9]+ ")
    fit <- results[[which(ran)]]
    samples <- read_samples(fit, format = "data.frame")
    expect_equal(samples$iteration, seq(100, 300000, by = 100))
    expect_equal(samples$log_posterior, fit$postProbSamples$postProb.log)
  })
})
