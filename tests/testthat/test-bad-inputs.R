# Every input file and option, spoilt in the ways a careless user spoils them.
# Each must be an R error whose message says what is wrong and where, the
# session must go on, and a run refused at set-up leaves no output file.

write_bytes <- function(bytes, file) {
  writeBin(as.raw(bytes), file)
  file
}

# A starting tree for the small data, from a run of no iterations.
good_tree <- function() {
  dir.create("make")
  on.exit(unlink("make", recursive = TRUE))
  old <- setwd("make")
  run_chain(chain_length = 0L, data = list(data = file.path("..", "haps.txt"),
                                           locations = file.path("..", "locs.txt")))
  setwd(old)
  readLines(file.path("make", "firsttree.out"))
}

bad_input_cases <- function(tree) {
  d <- small_data()
  with_data <- function(data = d$data, locations = d$locations) list(data = data, locations = locations)
  write_lines(c("0011", "0111", "110", "1000"), "short.txt")
  write_lines(c("0011", "0121", "1100"), "chars.txt")
  writeBin(charToRaw("0011\r\n0111\r\n1100\r\n1000\r\n"), "crlf.txt")
  write_lines("0101", "one.txt")
  write_bytes(integer(0), "empty.txt")
  write_bytes(c(0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x00, 0xff, 0x0a, 0x00, 0x13), "binary.bin")
  dir.create("folder")
  write_lines("10 20 30", "locs3.txt")
  write_lines("10,20,30,40", "commas.txt")
  write_lines("10 20 x 40", "word.txt")
  write_lines("10 NaN 30 40", "nan.txt")
  write_lines("10 20 30 Inf", "inf.txt")
  write_lines("10 30 20 40", "down.txt")
  write_lines("10 20 30 1e999", "huge.txt")
  write_lines("-1.7e308 0 1 1.7e308", "span.txt")
  write_lines(c("0.5 3", "0.5"), "w_only.txt")
  write_lines("abc 3", "w_word.txt")
  write_lines(c("0.5 1", "0.4 3"), "w_sum.txt")
  write_lines(c("0.5 3", "0.5 9"), "w_9.txt")
  write_lines(c("0.5 3 0", "0.5 1"), "w_0.txt")
  write_lines(c("-0.5 1", "1.5 3"), "w_neg.txt")
  write_lines(c("0.5 1", "0.5 3"), "w_13.txt")
  write_lines(tree[1:5], "t_trunc.txt")
  write_lines(sub("^[0-9]+", "99999999999", tree), "t_longid.txt")
  write_lines(sub("^([0-9]+ [0-9]+ [0-9]+ [0-9]+) \\S+", "\\1 nan", tree), "t_nan.txt")
  write_lines(c("3 0 1 2 0.5 0 3 0 3 0 0000", "1 3 0 0 0 0.5 3 3 3 3 0011",
                "2 3 0 0 0 0.5 3 3 3 3 0111"), "t_small.txt")

  # File names reach the sampler as absolute paths.
  at <- function(file) paste0("/", gsub(".", "\\.", file, fixed = TRUE))
  list(
    # The data file.
    list("data: missing", list(data = with_data("nope.txt")),
         "^`data`: the file \"nope.txt\" does not exist\\.$"),
    list("data: empty", list(data = with_data("empty.txt")),
         paste0("^The data file .*", at("empty.txt"), " holds 0 sequences; at least two are needed\\.$")),
    list("data: binary", list(data = with_data("binary.bin")),
         "^Sequence does not have proper number of elements$"),
    list("data: folder", list(data = with_data("folder")),
         "^`data`: \"folder\" is a folder, not a file\\.$"),
    list("data: a short line", list(data = with_data("short.txt")),
         "^Sequence does not have proper number of elements$"),
    list("data: a wrong character", list(data = with_data("chars.txt")),
         paste0("^Improper allele type: the character \"2\" at sequence 2 of the data file .*",
                at("chars.txt"), ", marker 3\\.$")),
    list("data: Windows line ends", list(data = with_data("crlf.txt")),
         paste0("^Improper allele type: a carriage return at sequence 1 of the data file .*",
                at("crlf.txt"), ", marker 5\\.$")),
    list("data: one sequence", list(data = with_data("one.txt")),
         paste0("^The data file .*", at("one.txt"), " holds 1 sequence; at least two are needed\\.$")),
    # The marker location file.
    list("locations: missing", list(data = with_data(locations = "nope.txt")),
         "^`locations`: the file \"nope.txt\" does not exist\\.$"),
    list("locations: empty", list(data = with_data(locations = "empty.txt")),
         paste0("^Number of locations read less than number of markers read\\. The marker location file .*",
                at("empty.txt"), " holds 0 values for 4 markers\\.$")),
    list("locations: binary", list(data = with_data(locations = "binary.bin")),
         paste0("^Value 1 of the marker location file .*", at("binary.bin"), " is not a number\\.$")),
    list("locations: folder", list(data = with_data(locations = "folder")),
         "^`locations`: \"folder\" is a folder, not a file\\.$"),
    list("locations: one short", list(data = with_data(locations = "locs3.txt")),
         paste0("^Number of locations read less than number of markers read\\. The marker location file .*",
                at("locs3.txt"), " holds 3 values for 4 markers\\.$")),
    list("locations: commas", list(data = with_data(locations = "commas.txt")),
         paste0("^Value 1 of the marker location file .*", at("commas.txt"), " is not a number\\.$")),
    list("locations: a word", list(data = with_data(locations = "word.txt")),
         paste0("^Value 3 of the marker location file .*", at("word.txt"), " is not a number\\.$")),
    list("locations: NaN", list(data = with_data(locations = "nan.txt")),
         paste0("^Value 2 of the marker location file .*", at("nan.txt"), " is not a number\\.$")),
    list("locations: Inf", list(data = with_data(locations = "inf.txt")),
         paste0("^Value 4 of the marker location file .*", at("inf.txt"), " is not a number\\.$")),
    list("locations: decreasing", list(data = with_data(locations = "down.txt")),
         "^Location problem\\. Check file\\.$"),
    list("locations: beyond the double range", list(data = with_data(locations = "huge.txt")),
         paste0("^Value 4 of the marker location file .*", at("huge.txt"),
                " is too large in magnitude to be a number\\.$")),
    list("locations: a span beyond the double range",
         list(data = with_data(locations = "span.txt"), focal_point = 2),
         "^Minimum Theta is inf, derived from the span of the marker locations \\(inf\\); it must be a finite number\\.$"),
    # The weights file.
    list("weights: missing", list(weights = "nope.txt"),
         "^`weights`: the file \"nope.txt\" does not exist\\.$"),
    list("weights: empty", list(weights = "empty.txt"),
         paste0("^The weights file .*", at("empty.txt"), " is empty\\.$")),
    list("weights: an empty line", list(weights = write_lines(c("0.5 1", "", "0.5 3"), "w_gap.txt")),
         "^Problem in weights file$"),
    list("weights: binary", list(weights = "binary.bin"), "^Problem in weights file$"),
    list("weights: folder", list(weights = "folder"),
         "^`weights`: \"folder\" is a folder, not a file\\.$"),
    list("weights: a weight alone", list(weights = "w_only.txt"), "^Problem in weights file$"),
    list("weights: a word as weight", list(weights = "w_word.txt"), "^Problem in weights file$"),
    list("weights: not summing to 1", list(weights = "w_sum.txt"),
         "^ERROR: weights do not sum to 1$"),
    list("weights: update type 9", list(weights = "w_9.txt"),
         paste0("^Line 2 of the weights file .*", at("w_9.txt"), " lists update type 9, which does not exist\\.$")),
    list("weights: update type 0", list(weights = "w_0.txt"),
         paste0("^Line 1 of the weights file .*", at("w_0.txt"), " lists update type 0, which does not exist\\.$")),
    list("weights: a negative weight", list(weights = "w_neg.txt"),
         "^ERROR: weights must be finite and not negative$"),
    # The starting tree file.
    list("tree: missing", list(initial_tree = "nope.txt"),
         "^`initial_tree`: the file \"nope.txt\" does not exist\\.$"),
    list("tree: empty", list(initial_tree = "empty.txt"),
         paste0("^The initial tree file .*", at("empty.txt"),
                " is malformed: record 1 is missing \\(the file ends early\\)\\.$")),
    list("tree: binary", list(initial_tree = "binary.bin"),
         paste0("^The initial tree file .*", at("binary.bin"),
                " is malformed: record 1 has \".*\" as its id \\(field 1\\), which is not a whole number\\.$")),
    list("tree: folder", list(initial_tree = "folder"),
         "^`initial_tree`: \"folder\" is a folder, not a file\\.$"),
    list("tree: truncated", list(initial_tree = "t_trunc.txt"),
         paste0("^The initial tree file .*", at("t_trunc.txt"),
                " is malformed: record 6 is missing \\(the file ends early\\)\\.$")),
    list("tree: an over-long id", list(initial_tree = "t_longid.txt"),
         paste0("^The initial tree file .*", at("t_longid.txt"),
                " is malformed: record 1 has \"99999999999\" as its id \\(field 1\\), which is out of range\\.$")),
    list("tree: a NaN time", list(initial_tree = "t_nan.txt"),
         paste0("^The initial tree file .*", at("t_nan.txt"),
                " is malformed: record 1 has \"nan\" as its time \\(field 5\\), which is not a number\\.$")),
    list("tree: another data set's tree", list(initial_tree = "t_small.txt"),
         "^The initial tree does not match the data\\.$"),
    # Options, through zorezave().
    list("focal point NA", list(focal_point = NA), "^`focal_point` must be a single whole number\\.$"),
    list("focal point NaN", list(focal_point = NaN), "^`focal_point` must be a single whole number\\.$"),
    list("focal point Inf", list(focal_point = Inf), "^`focal_point` must be a single whole number\\.$"),
    list("focal point left of every marker", list(focal_point = 5),
         "^`focal_point` \\(5\\) must lie inside the markers"),
    list("focal point out of range", list(focal_point = 1e12),
         "^`focal_point` must be a whole number from -2147483647 to 2147483647, not 1000000000000\\.$"),
    list("initial theta NaN", list(initial_theta = NaN), "^`initial_theta` must be a single finite number or NULL\\.$"),
    list("initial theta -Inf", list(initial_theta = -Inf), "^`initial_theta` must be a single finite number or NULL\\.$"),
    list("initial theta -1", list(initial_theta = -1), "^`initial_theta` must be greater than 0, not -1\\.$"),
    list("initial theta 0", list(initial_theta = 0), "^`initial_theta` must be greater than 0, not 0\\.$"),
    list("initial theta above its bound", list(initial_theta = 10.5, max_theta = 10),
         "^`initial_theta` \\(10\\.5\\) must lie between `min_theta` and `max_theta`\\.$"),
    # From the former rho prior's start, with which the starting genealogy has probability 0 here.
    list("initial theta too small for a mutation", list(initial_theta = 1e-30, min_theta = 1e-31, scale_rho = 0.1),
         "^Initial Theta 1e-30 is too small: the sequences of the starting genealogy have probability 0 at this theta\\.$"),
    list("max theta Inf", list(max_theta = Inf), "^`max_theta` must be a single finite number or NULL\\.$"),
    list("initial rho negative", list(initial_rho = -0.5), "^`initial_rho` must be at least 0, not -0\\.5\\.$"),
    list("initial rho 0", list(initial_rho = 0),
         "^Initial Rho is 0, so update type 2 could never move it\\.$"),
    list("initial rho 0 without the rho update", list(initial_rho = 0, weights = "w_13.txt"),
         # The scale derived from the data: 50 S / (a_n span) = 50 * 4 / (137/60 * 30).
         "^The rho prior \\(gamma, shape 1, scale 2.91971\\) has the log density -inf at the starting rho 0; it must be finite there\\.$"),
    list("shape of rho 1e308", list(shape_rho = 1e308, scale_rho = 0.1),
         "^The rho prior \\(gamma, shape 1e\\+308, scale 0.1\\) has the log density NaN at the starting rho 1e\\+307; it must be finite there\\.$"),
    list("rho prior mean beyond the double range", list(shape_rho = 1e200, scale_rho = 1e200),
         "^The mean of the rho prior \\(shape times scale\\) is inf; it must be a finite number\\.$"),
    list("scale of rho NA", list(scale_rho = NA_real_), "^`scale_rho` must be a single finite number or NULL\\.$"),
    list("chain length -1", list(chain_length = -1L), "^`chain_length` must be at least 0, not -1\\.$"),
    list("chain length NA", list(chain_length = NA_integer_), "^`chain_length` must be a single whole number\\.$"),
    list("chain length 1.5", list(chain_length = 1.5), "^`chain_length` must be a single whole number\\.$"),
    list("chain length Inf", list(chain_length = Inf), "^`chain_length` must be a single whole number\\.$"),
    list("chain length 2^31", list(chain_length = 2^31),
         "^`chain_length` must be a whole number from 0 to 2147483647, not 2147483648\\.$"),
    list("thinning 0", list(thinning = 0L), "^`thinning` must be at least 1, not 0\\.$"),
    list("burn-in -1", list(burn_in = -1L), "^`burn_in` must be at least 0, not -1\\.$"),
    list("burn-in beyond the chain", list(chain_length = 1500L, burn_in = 2000L),
         "^`burn_in` \\(2000\\) must not exceed `chain_length` \\(1500\\), or the run records nothing\\.$"),
    list("burn-in one past the chain", list(chain_length = 100L, burn_in = 101L),
         "^`burn_in` \\(101\\) must not exceed `chain_length` \\(100\\)"),
    list("burn-in at the chain length, which thinning skips", list(chain_length = 100L, burn_in = 100L,
                                                                   thinning = 30L),
         "^`thinning` \\(30\\) is too large"),
    list("thinning past the chain", list(chain_length = 100L, burn_in = 0L, thinning = 150L),
         "^`thinning` \\(150\\) is too large: no iteration from `burn_in` \\(0\\) to `chain_length` \\(100\\) is a multiple of it"),
    list("no multiple of the thinning after the burn-in", list(chain_length = 99L, burn_in = 60L, thinning = 50L),
         "^`thinning` \\(50\\) is too large"),
    list("refresh -1", list(refresh = -1L), "^`refresh` must be at least 0, not -1\\.$"),
    list("refresh 1.5", list(refresh = 1.5), "^`refresh` must be a single whole number\\.$"),
    list("seed NA", list(seed = NA_integer_), "^`seed` must be a single whole number\\.$"),
    list("random tree NA", list(random_tree = NA), "^`random_tree` must be TRUE or FALSE\\.$"),
    list("data type protein", list(data_type = "protein"), "^`data_type` must be \"haplotype\" or \"genotype\"\\.$"),
    list("a run name with a folder", list(run_name = file.path("no", "such", "run")),
         "^`run_name` must not hold a folder")
  )
}

test_that("bad files and options are R errors that say what is wrong, and leave no files", {
  in_temp_dir({
    d <- small_data()
    tree <- good_tree()
    cases <- bad_input_cases(tree)
    for (case in cases) {
      args <- case[[2]]
      if (!"data" %in% names(args)) args$data <- d
      # Caught rather than expected, so that each case reports on its own.
      err <- tryCatch({
        do.call(run_chain, args)
        NULL
      }, error = function(e) e)
      if (is.null(err)) {
        fail(paste0(case[[1]], ": the run went ahead"))
      } else {
        expect_failure_message(err, case[[3]], info = case[[1]])
      }
      left <- list.files(pattern = "\\.out$", recursive = TRUE)
      expect_length(left, 0)
      unlink(left)
    }
    # The session goes on: a good run after all of them.
    res <- run_chain(chain_length = 200L, burn_in = 0L, thinning = 10L)
    expect_equal(nrow(res$postProbSamples), 20)
    # A tree with Windows line ends still starts a chain.
    writeBin(charToRaw(paste0(paste(tree, collapse = "\r\n"), "\r\n")), "t_crlf.txt")
    res <- run_chain(chain_length = 0L, run_name = "crlf", initial_tree = "t_crlf.txt")
    expect_identical(readLines("crlf_firsttree.out"), tree)
  })
})

test_that("the option vectors of the entry name NA, NaN and infinite values", {
  cases <- list(
    list(function(v) { v$reals[2] <- NaN; v }, "^Option InitialTheta is NaN; it must be a finite number\\.$"),
    list(function(v) { v$reals[2] <- NA; v }, "^Option InitialTheta is NA\\.$"),
    list(function(v) { v$reals[5] <- -Inf; v }, "^Option InitialRho is -Inf; it must be a finite number\\.$"),
    list(function(v) { v$reals[1] <- Inf; v }, "^Option FocalPoint is Inf; it must be a finite number\\.$"),
    list(function(v) { v$ints[2] <- -1L; v }, "^Option ChainLength must not be negative\\.$"),
    list(function(v) { v$ints[4] <- 0L; v }, "^Option Thinning must be at least 1\\.$")
  )
  in_temp_dir({
    for (case in cases) {
      err <- tryCatch(capture.output(call_entry(v = case[[1]](entry_vectors()))),
                      error = function(e) e)
      expect_s3_class(err, "error")
      expect_match(conditionMessage(err), case[[2]])
      expect_length(list.files(pattern = "\\.out$"), 0)
    }
  })
})

test_that("a quiet run's error also says what the sampler said of the failure", {
  in_temp_dir({
    d <- small_data()
    write_lines(c("0.5 1", "", "0.5 3"), "w_gap.txt")
    write_lines(c("0011", "0111", "110", "1000"), "short.txt")
    write_lines("10 20 30", "locs3.txt")
    write_lines(c("0.5 1", "0.6 3"), "w_sum.txt")
    cases <- list(
      list("weights: not summing to 1", list(weights = "w_sum.txt"),
           "^ERROR: weights do not sum to 1\nThe sampler reported:\n  ERROR: weights do not sum to 1:1\\.1$"),
      list("weights: an empty line", list(weights = "w_gap.txt"),
           "^Problem in weights file\nThe sampler reported:\n  ERROR: Problem in weights file\\. Need at least two values per line$"),
      list("data: a short line", list(data = list(data = "short.txt", locations = d$locations)),
           "^Sequence does not have proper number of elements\nThe sampler reported:\n  Sequence on line 3 does not have 4 elements$"),
      # The console names the missing value, which the short text does not.
      list("locations: one short", list(data = list(data = d$data, locations = "locs3.txt")),
           "^Number of locations read less .* 3 values for 4 markers\\.\nThe sampler reported:\n.*so value 4 is missing\\.$")
    )
    for (case in cases) {
      err <- tryCatch(do.call(run_chain, case[[2]]), error = identity)
      expect_s3_class(err, "zorezave_error")
      expect_match(conditionMessage(err), case[[3]], info = case[[1]])
      # The lines are the console's own, which stays whole in the condition.
      expect_failure_message(err, ".", info = case[[1]])
      # Shown as it ran, the console needs no repeating: the message is the short text.
      shown <- NULL
      capture.output(shown <- tryCatch(do.call(run_chain, c(case[[2]], quiet = FALSE)), error = identity))
      expect_identical(conditionMessage(shown), sub("\n.*", "", conditionMessage(err)), info = case[[1]])
    }
  })
})
