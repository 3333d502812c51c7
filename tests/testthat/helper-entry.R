# Option vectors in their positions for a run of no iterations on the small
# data set, which they write into the current folder.
entry_vectors <- function() {
  d <- small_data()
  w <- weights_file(c("0.5 1", "0.5 3"))
  list(chars = c("", "h", d$data, d$locations, w, "", "", "", ""),
       ints = c(42L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L),
       reals = c(25, -1, -1, -1, -1, -1, -1))
}

call_entry <- function(chars = v$chars, ints = v$ints, reals = v$reals, v = entry_vectors()) {
  .Call(Zorezave:::vedi_zaverad, chars, ints, reals)
}

# Runs code in a fresh temporary folder, so output files never land in the tests.
in_temp_dir <- function(code) {
  dir <- tempfile("zorezave-")
  dir.create(dir)
  old <- setwd(dir)
  on.exit({ setwd(old); unlink(dir, recursive = TRUE) }, add = TRUE)
  force(code)
}

extdata <- function(...) system.file("extdata", ..., package = "Zorezave", mustWork = TRUE)

# A quiet run's error message is the sampler's short text, then perhaps the
# console lines that explain it: `pattern` is matched against the short
# text, and the lines that follow must be the console's own.
expect_failure_message <- function(err, pattern, info = NULL) {
  parts <- strsplit(conditionMessage(err), "\nThe sampler reported:\n", fixed = TRUE)[[1]]
  testthat::expect_match(parts[1], pattern, info = info)
  if (length(parts) > 1) {
    reported <- sub("^  ", "", strsplit(parts[2], "\n", fixed = TRUE)[[1]])
    testthat::expect_true(all(reported %in% err$console), info = info)
  }
}

# The plan zorezave() would run for these arguments, given as to zorezave().
plan_of <- function(...) Zorezave:::plan_run(list(...))
