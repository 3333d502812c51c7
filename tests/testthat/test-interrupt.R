# Ctrl-C in the middle of a long chain, sent to a child R process.

test_that("an interrupted chain keeps its records, complete files and a last tree that restarts", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  in_temp_dir({
    d <- small_data()
    w <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
    child <- callr::r_bg(function(d, w) {
      warned <- character(0)
      res <- withCallingHandlers(
        Zorezave::zorezave(d$data, d$locations, focal_point = 25, seed = 3L,
                           chain_length = 2000000000L, burn_in = 0L, thinning = 10L,
                           weights = w, output_dir = "."),
        warning = function(cond) {
          warned <<- c(warned, conditionMessage(cond))
          invokeRestart("muffleWarning")
        })
      saveRDS(list(res = res, warnings = warned), "child.rds")
    }, args = list(d = d, w = w), libpath = .libPaths(), wd = getwd())
    on.exit(child$kill(), add = TRUE)
    # Past a checkpoint, so that the last tree has been rewritten at least once.
    deadline <- Sys.time() + 60
    while ((!file.exists("samples.out") || length(readLines("samples.out")) < 300) &&
           Sys.time() < deadline && child$is_alive()) {
      Sys.sleep(0.1)
    }
    expect_true(child$is_alive())
    child$interrupt()
    child$wait(30000)
    expect_false(child$is_alive())
    expect_true(file.exists("child.rds"), info = child$read_all_error())
    got <- readRDS("child.rds")

    expect_length(got$warnings, 1)
    expect_match(got$warnings, "^The run was interrupted at iteration [0-9]+; the results hold what was recorded until then\\.$")
    stopped <- as.numeric(sub("^.* iteration ([0-9]+);.*$", "\\1", got$warnings))
    recorded <- got$res$postProbSamples$postProb.i
    expect_equal(recorded, seq(10L, by = 10L, length.out = length(recorded)))
    expect_gte(length(recorded), 299)
    expect_lte(max(recorded), stopped)
    expect_gt(max(recorded), stopped - 10)
    expect_true(all(is.finite(got$res$postProbSamples$postProb.log)))
    # The tallies describe the chain that ran.
    expect_equal(sum(got$res$accept$Total), stopped)

    # Every file is complete up to the last recorded iteration.
    samples <- readLines("samples.out")
    expect_equal(samples[1], "i theta rho")
    expect_match(samples[-1], "^[0-9]+ [-+.e0-9]+ [-+.e0-9]+$")
    expect_equal(as.integer(sub(" .*", "", samples[-1])), recorded)
    trees <- readLines("trees.out")
    expect_match(trees, "^[0-9]+ \\(.*\\);$")
    expect_equal(as.integer(sub(" .*", "", trees)), recorded)
    expect_length(tree_problems("lasttree.out", flank = c(1, 2)), 0)

    # The last tree starts a new chain as it is.
    res <- run_chain(run_name = "again", initial_tree = "lasttree.out",
                     chain_length = 500L, burn_in = 0L, thinning = 50L)
    expect_identical(readLines("again_firsttree.out"), readLines("lasttree.out"))
    expect_equal(nrow(res$postProbSamples), 10)
  })
})
