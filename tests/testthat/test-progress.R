progress_pattern <- "^(Chain [0-9]+: )?[0-9]+ / [0-9]+ \\([0-9]+%\\), [0-9]+ s elapsed(, about [0-9]+ s left)?$"

test_that("refresh sets the progress lines of a run and leaves its draws alone", {
  in_temp_dir({
    cases <- list(
      list(refresh = NULL, iteration_lines = c("Iteration: 1000", "Iteration: 2000"), progress = 0),
      list(refresh = 0L, iteration_lines = character(0), progress = 0),
      # 2500 is a multiple of 500; the last iteration always has its line.
      list(refresh = 500L, iteration_lines = character(0), progress = 5),
      list(refresh = 1000L, iteration_lines = character(0), progress = 3)
    )
    trees <- NULL
    for (case in cases) {
      fit <- run_chain(chain_length = 2500L, burn_in = 0L, thinning = 50L, refresh = case$refresh,
                       run_name = paste0("r", if (is.null(case$refresh)) "default" else case$refresh))
      info <- paste("refresh", format(case$refresh))
      expect_identical(grep("^Iteration:", fit$console, value = TRUE), case$iteration_lines, info = info)
      lines <- grep(" / 2500 ", fit$console, value = TRUE)
      expect_length(lines, case$progress)
      if (case$progress) {
        expect_match(lines, progress_pattern)
        expect_match(utils::tail(lines, 1), "^2500 / 2500 \\(100%\\), [0-9]+ s elapsed$", info = info)
        expect_match(lines[1], paste0("^", case$refresh, " / 2500 \\(", (100 * case$refresh) %/% 2500,
                                      "%\\), [0-9]+ s elapsed, about [0-9]+ s left$"), info = info)
      }
      if (is.null(trees)) trees <- readLines(fit$files[["trees"]])
      expect_identical(readLines(fit$files[["trees"]]), trees, info = info)
      expect_identical(fit$options$refresh, if (is.null(case$refresh)) -1L else case$refresh)
    }
  })
})

# Runs chains with their progress printed; returns the printed lines.
chains_progress <- function(...) {
  out <- utils::capture.output(runs <- do.call("run_chains", c(chain_args(chain_length = 400L, seed = 5L), list(...))))
  list(runs = runs, lines = out)
}

test_that("run_chains prints each chain's progress and removes its progress files", {
  skip_on_os("windows")
  in_temp_dir({
    shown <- chains_progress(chains = 2, cores = 2, run_name = "p")
    expect_true(length(shown$lines) >= 2)
    expect_match(shown$lines, "^Chain [12]: [0-9]+ / 400 ")
    expect_match(shown$lines, progress_pattern)
    for (k in 1:2) expect_true(paste0("Chain ", k, ": 400 / 400 (100%), ") %in%
                                 sub("[0-9]+ s elapsed$", "", shown$lines))
    expect_length(list.files(pattern = "progress"), 0)
    # One chain after the other on a single worker shows the same.
    one <- chains_progress(chains = 2, cores = 1, refresh = 200L, run_name = "q")
    seen <- unique(sub(", [0-9]+ s elapsed.*", "", one$lines))
    # A poll may miss a line the next one replaces, never the last.
    expect_true(all(seen %in% c("Chain 1: 200 / 400 (50%)", "Chain 1: 400 / 400 (100%)",
                                "Chain 2: 200 / 400 (50%)", "Chain 2: 400 / 400 (100%)")))
    expect_true(all(c("Chain 1: 400 / 400 (100%)", "Chain 2: 400 / 400 (100%)") %in% seen))
    # refresh = 0 prints nothing, and the chains are those of a default run.
    quiet <- chains_progress(chains = 2, cores = 2, refresh = 0L, run_name = "p0")
    expect_length(quiet$lines, 0)
    expect_identical(readLines(quiet$runs$fits[[2]]$files[["trees"]]),
                     readLines(shown$runs$fits[[2]]$files[["trees"]]))
  })
})
