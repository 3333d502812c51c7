test_that("the library registers vedi_zaverad alone", {
  routines <- getDLLRegisteredRoutines("Zorezave")
  expect_equal(names(routines$.Call), "vedi_zaverad")
  expect_equal(routines$.Call$vedi_zaverad$numParameters, 3L)
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  expect_error(.Call("korvane", PACKAGE = "Zorezave"))
  expect_error(.Call("R_init_Zorezave", PACKAGE = "Zorezave"))
})

test_that("seed lines are printed as the unsigned 64-bit seed", {
  in_temp_dir({
    v <- entry_vectors()
    expect_output(call_entry(v = v),
                  "\nUsing user-provided seed for RNG\nRNG Seed: 42\n\n")
    v$ints[1] <- -5L
    out <- capture.output(call_entry(v = v))
    expect_true("RNG Seed: 18446744073709551611" %in% out)
  })
})

test_that("bad option vectors are R errors and the session goes on", {
  cases <- list(
    list(spoil = function(v) { v$chars <- v$chars[1:8]; v }, msg = "character option vector has 8"),
    list(spoil = function(v) { v$ints <- v$ints[1:3]; v }, msg = "integer option vector has 3"),
    list(spoil = function(v) { v$reals <- numeric(0); v }, msg = "numeric option vector has 0"),
    list(spoil = function(v) { v$chars[3] <- NA; v }, msg = "Option DataFile is NA"),
    list(spoil = function(v) { v$ints[2] <- NA; v }, msg = "Option ChainLength is NA"),
    list(spoil = function(v) { v$reals[2] <- NA; v }, msg = "Option InitialTheta is NA"),
    list(spoil = function(v) { v$chars[2] <- ""; v }, msg = "DataType must start with"),
    list(spoil = function(v) { v$chars[2] <- "x"; v }, msg = "DataType must start with"),
    list(spoil = function(v) { v$ints[4] <- 0L; v }, msg = "Thinning must be at least 1"),
    list(spoil = function(v) { v$ints[3] <- -2L; v }, msg = "BurnIn must not be negative")
  )
  in_temp_dir({
    for (case in cases) {
      v <- case$spoil(entry_vectors())
      expect_error(call_entry(v = v), case$msg, fixed = TRUE)
    }
    expect_error(call_entry(chars = list(1, 2)))
    expect_output(call_entry(), "RNG Seed: 42")
  })
})

test_that("the result is two typed data frames", {
  in_temp_dir(capture.output(r <- call_entry()))
  expect_named(r, c("accept", "postProbSamples"))
  expect_s3_class(r$accept, "data.frame")
  expect_named(r$accept, c("Type", "Total", "Accepted"))
  expect_type(r$accept$Type, "integer")
  expect_type(r$accept$Total, "double")
  expect_type(r$accept$Accepted, "double")
  expect_named(r$postProbSamples, c("postProb.i", "postProb.log"))
  expect_type(r$postProbSamples$postProb.i, "integer")
  expect_type(r$postProbSamples$postProb.log, "double")
})

test_that("the sampler's errors reach the user as zorezave errors of the call", {
  in_temp_dir({
    writeLines(c("0011", "011", "1100"), "ragged.txt")
    locs <- small_data()$locations
    err <- expect_error(zorezave("ragged.txt", locs, 25, seed = 3L, weights = weights_file("1 3"),
                                 quiet = TRUE),
                        "^Sequence does not have proper number of elements\nThe sampler reported:\n  Sequence on line 2 does not have 4 elements$",
                        class = "zorezave_error")
    expect_identical(conditionCall(err)[[1]], as.name("zorezave"))
    # The longer message the sampler printed stays with the error.
    expect_true("Sequence on line 2 does not have 4 elements" %in% err$console)
    expect_false(file.exists("firsttree.out"))
  })
})

test_that("a genotype data type reaches the run as 'g'", {
  in_temp_dir({
    v <- entry_vectors()
    v$chars[2] <- "genotype"
    # Genotype data need a frequency file, which these vectors do not name.
    out <- capture.output(expect_error(call_entry(v = v),
                                       "^The haplotype frequency file cannot be opened\\.$"))
    expect_true("6 rows read in from the genotype data file" %in% out)
    # The genotype table of built-in weights differs from the haplotype one.
    v$chars[5] <- ""
    out <- capture.output(try(call_entry(v = v), silent = TRUE))
    expect_true("\t\t\t\t0.1 (7)" %in% out)
  })
})
