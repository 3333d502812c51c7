# Scans as a careless user runs them on clusters: bad arguments, Ctrl-C,
# killed jobs, stale locks, a second run while the first's jobs are live.
# Short chains on the example haplotypes (40 markers from 354 to 9979).

scan_args <- function(...) {
  utils::modifyList(list(data = extdata("haplotypes.txt"), locations = extdata("locations.txt"),
                         focal_points = c(2000, 5000, 8000), window = 5, seed = 3L,
                         chain_length = 300L, burn_in = 0L, thinning = 20L,
                         output_dir = tempfile("scan-")), list(...), keep.null = TRUE)
}
run_scan <- function(...) suppressMessages(do.call("scan_focal_points", scan_args(...)))

in_plan <- function(expr, ...) {
  old <- future::plan(...)
  on.exit(future::plan(old), add = TRUE)
  force(expr)
}

# A script for a child R process that scans `points` into `dir` and saves
# the result (or the error) and its warnings in `out`.
scan_child <- function(dir, out, points, chain_length, plan = "sequential") {
  callr::r_bg(function(dir, out, points, chain_length, plan, data, locations) {
    future::plan(plan)
    warned <- character(0)
    res <- tryCatch(withCallingHandlers(
      Zorezave::scan_focal_points(data, locations, focal_points = points, window = 5, seed = 3L,
                                  chain_length = chain_length, burn_in = 0L, thinning = 100L,
                                  output_dir = dir),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }), error = function(e) e)
    saveRDS(list(res = res, warnings = warned), out)
  }, args = list(dir = dir, out = out, points = points, chain_length = chain_length, plan = plan,
                 data = extdata("haplotypes.txt"), locations = extdata("locations.txt")),
  libpath = .libPaths())
}

wait_for <- function(condition, seconds = 30) {
  deadline <- Sys.time() + seconds
  while (!condition() && Sys.time() < deadline) Sys.sleep(0.1)
  condition()
}

test_that("a scan refuses, before any point runs, what zorezave() would refuse at its points", {
  loc <- scan(extdata("locations.txt"), quiet = TRUE)
  ex <- genotype_files()
  gloc <- scan(ex$locations, quiet = TRUE)
  cases <- list(
    # On a marker, haplotype windows failed on a count and genotype windows
    # with frequencies ran on the dropped marker's row.
    list(args = list(focal_points = c(2000, loc[20])),
         message = paste0("^`focal_points`: element 2 \\(", loc[20], "\\) lies exactly on marker 20: .*",
                          "such as ", loc[20] + 1, " just beside this one\\.$")),
    list(args = list(data = ex$data, locations = ex$locations, data_type = "genotype",
                     haplo_freqs = ex$freqs, focal_points = gloc[6], window = 3),
         message = paste0("^`focal_points`: element 1 \\(", gloc[6], "\\) lies exactly on marker 6")),
    # A haplotype file is not genotypes, for the scan as for zorezave().
    list(args = list(data_type = "genotype", focal_points = 5000),
         message = "must hold only the genotype codes 0, 1 and 2"),
    # Arguments in `...` that every job would fail on.
    list(args = list(thinning = 0L), message = "^`thinning` must be at least 1, not 0\\.$"),
    list(args = list(burn_in = 400L), message = "^`burn_in` \\(400\\) must not exceed `chain_length` \\(300\\)"),
    list(args = list(min_theta = 5, max_theta = 1), message = "^`min_theta` \\(5\\) must be below `max_theta`"),
    list(args = list(heated = 0L), message = "^`heated` must be at least 1"),
    list(args = list(weights = data.frame(weight = 1, codes = 99)), message = "codes from 1 to [0-9]+"),
    list(args = list(regraft_sharpness = 2000), message = "^`regraft_sharpness` must be at most 1000"),
    # The priors are checked against every window's data.
    list(args = list(min_theta = 500), message = "^`focal_points`: element 1 \\(2000\\), its window: `min_theta` \\(500\\) is not below the maximum of theta derived from the data"))
  for (case in cases) {
    args <- scan_args()
    args <- utils::modifyList(args, case$args, keep.null = TRUE)
    expect_error(suppressMessages(do.call("scan_focal_points", args)), case$message,
                 class = "zorezave_error", info = case$message)
    expect_false(dir.exists(args$output_dir))
  }
  # In zorezave()'s own words.
  direct <- expect_error(zorezave(extdata("haplotypes.txt"), extdata("locations.txt"), 5000,
                                  chain_length = 300L, thinning = 0L, quiet = TRUE))
  scanned <- expect_error(run_scan(thinning = 0L))
  expect_identical(conditionMessage(scanned), conditionMessage(direct))
})

test_that("a scan whose points all failed runs again with new arguments without `overwrite`", {
  dir <- tempfile("scan-")
  # Beyond the last marker: no marker on the right of either point.
  first <- run_scan(focal_points = c(9990, 9995), output_dir = dir)
  expect_equal(first$table$status, c("failed", "failed"))
  again <- run_scan(focal_points = c(9990, 9995), output_dir = dir, chain_length = 400L)
  expect_equal(again$table$status, c("failed", "failed"))
  # Once a point is done, other arguments would mix two scans in one table.
  done <- run_scan(focal_points = c(5000, 9990), output_dir = dir, chain_length = 400L)
  expect_equal(done$table$status, c("done", "failed"))
  expect_error(run_scan(focal_points = c(5000, 9990), output_dir = dir), "another `args`",
               class = "zorezave_error")
})

test_that("one Ctrl-C stops the whole scan and returns the rows done", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  dir <- tempfile("scan-")
  out <- tempfile(fileext = ".rds")
  child <- scan_child(dir, out, c(2000, 4000, 6000, 8000), chain_length = 2000000L)
  on.exit(child$kill(), add = TRUE)
  # The first point's chains are running.
  expect_true(wait_for(function() file.exists(file.path(dir, "point_2000", "chain1_samples.out"))),
              info = child$read_error())
  Sys.sleep(0.5)
  child$interrupt()
  child$wait(30000)
  expect_false(child$is_alive())
  got <- readRDS(out)
  expect_s3_class(got$res, "zorezave_scan")
  expect_equal(got$res$table$status, rep("interrupted", 4))
  expect_match(got$warnings, "^The scan was interrupted: 0 of 4 focal points", all = FALSE)
  expect_output(print(got$res), "0 done, 0 failed, 4 interrupted")
  # None of the points after it was started, and its lock is gone.
  expect_false(any(dir.exists(file.path(dir, c("point_4000", "point_6000", "point_8000")))))
  expect_false(dir.exists(file.path(dir, "point_2000", "lock")))
  expect_false(file.exists(file.path(dir, "point_2000", "done.rds")))
})

test_that("a job killed under its scan gives a failed row with the reason, the others intact", {
  skip_on_os("windows")
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("processx")
  dir <- tempfile("scan-")
  work <- tempfile("batchtools-")
  dir.create(work)
  old <- setwd(work)
  on.exit(setwd(old), add = TRUE)
  # Kills the job of point 5000 once its chains run, as scancel would.
  killer <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("-e", sprintf(
    "lock <- '%s'; repeat { o <- file.path(lock, 'owner'); if (file.exists(o) && file.exists('%s')) break; Sys.sleep(0.05) }; tools::pskill(as.integer(readLines(o)[2]), 9L)",
    file.path(dir, "point_5000", "lock"), file.path(dir, "point_5000", "chain1_samples.out"))))
  on.exit(killer$kill(), add = TRUE)
  s <- in_plan(run_scan(output_dir = dir, chain_length = 200000L, thinning = 1000L,
                        focal_points = c(2000, 5000, 8000)),
               future.batchtools::batchtools_local)
  expect_equal(s$table$status, c("done", "failed", "done"))
  expect_match(s$table$error[2], "^its job ended without a result \\(")
  expect_true(all(!is.na(s$table$tmrca_median[c(1, 3)])))
  # The point runs again next time, its dead job's lock taken over.
  again <- in_plan(run_scan(output_dir = dir, chain_length = 200000L, thinning = 1000L,
                            focal_points = c(2000, 5000, 8000)), future::sequential)
  expect_equal(again$table$status, rep("done", 3))
  expect_equal(again$table$reused, c(TRUE, FALSE, TRUE))
})

test_that("a lock whose heartbeat stopped is taken over from any host, a live one is not", {
  in_temp_dir({
    d <- small_data()
    lock <- Zorezave:::lock_path(".", "")
    fake_lock <- function(age) {
      dir.create(lock)
      writeLines(c("node7", "12345", "2026-01-01 00:00:00"), file.path(lock, "owner"))
      file.create(file.path(lock, "heartbeat"))
      Sys.setFileTime(file.path(lock, "heartbeat"), Sys.time() - age)
    }
    run <- function(...) zorezave(d$data, d$locations, focal_point = 25, seed = 1L, chain_length = 200L,
                                  burn_in = 0L, thinning = 10L, output_dir = ".", quiet = TRUE, ...)
    fake_lock(10)
    expect_error(run(), "process 12345 on node7.*heartbeat is 1[0-9] s old; a lock not refreshed for 120 s",
                 class = "zorezave_error")
    expect_error(run(overwrite = TRUE), "being written by another R process", class = "zorezave_error")
    Sys.setFileTime(file.path(lock, "heartbeat"), Sys.time() - 600)
    fit <- run()
    expect_s3_class(fit, "zorezave_fit")
    expect_false(dir.exists(lock))
    # A lock of an earlier version, without heartbeat, on another host: by hand.
    fake_lock(0)
    unlink(file.path(lock, "heartbeat"))
    expect_error(run(run_name = "", overwrite = TRUE), "remove the folder", class = "zorezave_error")
  })
  # A point whose job was killed on another node is run again.
  dir <- tempfile("scan-")
  point <- file.path(dir, "point_5000", "lock")
  dir.create(point, recursive = TRUE)
  writeLines(c("node7", "12345", "2026-01-01 00:00:00"), file.path(point, "owner"))
  file.create(file.path(point, "heartbeat"))
  Sys.setFileTime(file.path(point, "heartbeat"), Sys.time() - 600)
  s <- run_scan(output_dir = dir, focal_points = 5000)
  expect_equal(s$table$status, "done")
})

test_that("a running zorezave() keeps a heartbeat in its lock", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  in_temp_dir({
    d <- small_data()
    child <- callr::r_bg(function(d) {
      Zorezave::zorezave(d$data, d$locations, focal_point = 25, seed = 3L, chain_length = 2000000000L,
                         output_dir = ".", quiet = TRUE)
    }, args = list(d = d), libpath = .libPaths(), wd = getwd())
    on.exit(child$kill(), add = TRUE)
    beat <- file.path("lock", "heartbeat")
    expect_true(wait_for(function() file.exists(beat)), info = child$read_error())
    Sys.setFileTime(beat, Sys.time() - 3600)
    # Refreshed within one beat.
    expect_true(wait_for(function() {
      isTRUE(difftime(Sys.time(), file.mtime(beat), units = "secs") < 60)
    }, 25))
    child$kill()
  })
})

test_that("a second scan while the first's points are held computes no point twice", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  dir <- tempfile("scan-")
  out <- tempfile(fileext = ".rds")
  points <- c(2000, 4000, 6000)
  child <- scan_child(dir, out, points, chain_length = 60000L)
  on.exit(child$kill(), add = TRUE)
  # The first scan's first point is running.
  expect_true(wait_for(function() file.exists(file.path(dir, "point_2000", "chain1_samples.out"))),
              info = child$read_error())
  second <- suppressMessages(scan_focal_points(extdata("haplotypes.txt"), extdata("locations.txt"),
                                               focal_points = points, window = 5, seed = 3L,
                                               chain_length = 60000L, burn_in = 0L, thinning = 100L,
                                               output_dir = dir))
  child$wait(120000)
  first <- readRDS(out)$res
  expect_s3_class(first, "zorezave_scan")
  expect_equal(second$table$status, rep("done", 3))
  expect_equal(first$table$status, rep("done", 3))
  # Each point ran in exactly one of the two scans; the other read its row.
  expect_equal(first$table$reused + second$table$reused, rep(1L, 3))
  expect_true(first$table$reused[1] == FALSE)
  expect_equal(second$table$tmrca_median, first$table$tmrca_median)
})

test_that("a point reported done whose files are not on this machine is a failed row that says why", {
  job <- list(focal_point = 5000, markers = 15:24, folder = file.path(tempfile("elsewhere-"), "point_5000"),
              seed = 1L)
  done <- Zorezave:::point_row(job, status = "done")
  f <- in_plan(future::future(done), future::sequential)
  row <- Zorezave:::point_result(f, job)
  expect_equal(row$status, "failed")
  expect_match(row$error, "do not share `output_dir`.*not tempfile\\(\\) or /tmp")
})

test_that("a scan reports its plan first, then done, failed, running and queued points through progressr", {
  skip_if_not_installed("progressr")
  # Off by default outside an interactive session.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  said <- character(0)
  steps <- character(0)
  s <- withCallingHandlers(do.call("scan_focal_points", scan_args(focal_points = c(2000, 5000, 9990))),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    }, progression = function(p) {
      if (length(p$message) == 1L && isTRUE(nzchar(p$message))) steps <<- c(steps, p$message)
    })
  expect_match(said[1], "^Scan of 3 focal points: 3 handed out, one future each, to plan sequential")
  expect_equal(utils::tail(steps, 1), "2 done, 1 failed, 0 running, 0 queued")
  expect_true("1 done, 0 failed, 0 running, 2 queued" %in% steps)
})

test_that("the shipped Slurm template asks only for options sbatch knows", {
  template <- system.file("templates", "slurm.tmpl", package = "Zorezave")
  expect_true(nzchar(template))
  skip_if_not_installed("brew")
  render <- function(resources) {
    env <- list2env(list(resources = resources, job.name = "point", log.file = "/x/log", uri = "/x/job.rds"))
    out <- utils::capture.output(brew::brew(template, envir = env))
    out[nzchar(out)]
  }
  cases <- list(
    list(resources = list(walltime = 3600, memory = 2048),
         want = c("#SBATCH --time=60", "#SBATCH --mem=2048M", "#SBATCH --cpus-per-task=1")),
    list(resources = list(), want = "#SBATCH --cpus-per-task=1"),
    list(resources = list(ncpus = 4, walltime = 90, partition = "short", r_libs = "/shared/R"),
         want = c("#SBATCH --cpus-per-task=4", "#SBATCH --time=2", "#SBATCH --partition=short",
                  "export R_LIBS='/shared/R'${R_LIBS:+:$R_LIBS}")))
  for (case in cases) {
    lines <- render(case$resources)
    expect_true(all(case$want %in% lines), info = paste(lines, collapse = "\n"))
    options <- sub("=.*", "", sub("^#SBATCH ", "", grep("^#SBATCH", lines, value = TRUE)))
    expect_true(all(options %in% c("--job-name", "--output", "--error", "--ntasks", "--cpus-per-task",
                                   "--time", "--mem", "--partition")), info = paste(options, collapse = " "))
    expect_match(utils::tail(lines, 1), "batchtools::doJobCollection\\(\"/x/job.rds\"\\)")
  }
})
