test_that("the theta prior and start follow the data, not the marker span", {
  in_temp_dir({
    d <- small_data(locations = c(100, 900, 1700, 2600))
    theta_lines <- function(res) grep("Theta:", res$console, value = TRUE)
    # 6 chromosomes, 4 markers, all segregating: w = 2 / a_6 = 120 / 137.
    res <- run_chain(data = d, focal_point = 1000, chain_length = 0L)
    expect_equal(theta_lines(res), c("\t\tInitial Theta: 0.875912", "\t\tMinimum Theta: 0.000875912",
                                     "\t\tMaximum Theta: 87.5912"))
    # Rho starts at its prior's mean, 50 S / (a_n span) = 50 * 4 / (137/60 * 2500).
    expect_true("\t\tInitial Rho: 0.0350365" %in% res$console)
    narrow <- theta_lines(res)
    # w above the bound given: the start is the midpoint of the bounds.
    res <- run_chain(data = d, focal_point = 1000, chain_length = 0L, max_theta = 0.5)
    expect_equal(theta_lines(res)[1], "\t\tInitial Theta: 0.250438")
    res <- run_chain(data = d, focal_point = 1000, chain_length = 0L, max_theta = 10,
                     initial_theta = 10)
    expect_equal(theta_lines(res)[1], "\t\tInitial Theta: 10")
    # The derived bound (87.6) is the sampler's to check.
    expect_error(run_chain(data = d, focal_point = 1000, initial_theta = 150),
                 "^Initial Theta is outside of the bounds of the prior\nThe sampler reported:\n.*Marker locations: 4, from 100 to 2600",
                 class = "zorezave_error")
    # The same data over 260 kb: the bounds do not grow with the region.
    wide <- run_chain(data = small_data(locations = c(100, 90000, 170000, 260000)),
                      focal_point = 1000, chain_length = 0L)
    expect_identical(theta_lines(wide), narrow)
  })
})

test_that("flanking markers shape the leaves' R values", {
  in_temp_dir({
    # Leaves start at (markers on each side) + 1.
    cases <- list(list(focal = 25, left = 3L, right = 3L),
                  list(focal = 21, left = 3L, right = 3L),
                  list(focal = 39, left = 4L, right = 2L))
    for (case in cases) {
      run_chain(focal_point = case$focal, chain_length = 0L)
      leaves <- subset(read_node_table("firsttree.out"), child1 == 0)
      expect_true(all(leaves$zLeft == case$left), info = case$focal)
      expect_true(all(leaves$zRight == case$right), info = case$focal)
    }
    # A focal point without a marker on one side, or on a marker (which
    # would then belong to neither side), is refused before the run.
    for (focal in c(5, 10, 20, 40, 45)) {
      expect_error(run_chain(focal_point = focal), "^`focal_point`", class = "zorezave_error")
    }
  })
})

test_that("output files are named after the run", {
  in_temp_dir({
    run_chain(chain_length = 10L, burn_in = 0L)
    expect_setequal(list.files(pattern = "\\.out$"),
                    c("firsttree.out", "samples.out", "trees.out", "lasttree.out"))
    run_chain(chain_length = 10L, burn_in = 0L, run_name = "abc")
    expect_true(all(file.exists(paste0("abc_", c("firsttree.out", "samples.out", "trees.out",
                                                 "lasttree.out")))))
    expect_false(file.exists("abc_sequences.out") || file.exists("abc_haplolist.out"))
  })
})

test_that("recording follows burn-in and thinning", {
  in_temp_dir({
    res <- run_chain(chain_length = 2500L, burn_in = 100L, thinning = 100L)
    expect_equal(res$postProbSamples$postProb.i, seq(100L, 2500L, by = 100L))
    expect_true(all(is.finite(res$postProbSamples$postProb.log)))
    expect_equal(grep("^Iteration: ", res$console, value = TRUE),
                 c("Iteration: 1000", "Iteration: 2000"))
    samples <- readLines("samples.out")
    expect_equal(samples[1], "i theta rho")
    expect_length(samples, 26)
    expect_match(samples[-1], "^[0-9]+ [-+.e0-9]+ [-+.e0-9]+$")
    expect_equal(as.integer(sub(" .*", "", samples[-1])), seq(100L, 2500L, by = 100L))
    trees <- readLines("trees.out")
    expect_length(trees, 25)
    expect_match(trees, "^[0-9]+ \\(.*\\);$")
    expect_equal(res$accept$Type, 1:5)
    expect_match(res$console, "^Completed iterations in [0-9]+ seconds$", all = FALSE)
  })
})

test_that("a burn-in beyond the chain records nothing", {
  in_temp_dir({
    # zorezave() refuses such a run; the sampler itself runs it.
    v <- entry_vectors()
    v$ints[2:3] <- c(1500L, 2000L)
    v$chars[5] <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
    utils::capture.output(res <- call_entry(v = v))
    expect_equal(nrow(res$postProbSamples), 0)
    expect_equal(readLines("samples.out"), "i theta rho")
    expect_equal(length(readLines("trees.out")), 0)
    # The report counts every iteration, past the last checkpoint too.
    expect_equal(sum(res$accept$Total), 1500)
  })
})

test_that("each code of a weights line counts one attempt", {
  in_temp_dir({
    res <- run_chain(chain_length = 1000L, weights = weights_file("1 1 2"))
    expect_equal(res$accept$Total, c(1000, 1000, 0, 0, 0))
    expect_true(all(res$accept$Accepted[1:2] <= 1000))
  })
})

test_that("genotype updates on haplotype data are skipped with one message at set-up", {
  cases <- list(
    list(weights = c("0.5 6", "0.5 3"),
         says = "update 6 has weight 0.5 but the data are haplotypes: those iterations change nothing"),
    list(weights = c("0.25 6", "0.25 7", "0.5 3"),
         says = c("update 6 has weight 0.25 but the data are haplotypes: those iterations change nothing",
                  "update 7 has weight 0.25 but the data are haplotypes: those iterations change nothing")),
    # On a line with another update, only the phase update is skipped.
    list(weights = c("0.4 3 6", "0.6 3"),
         says = "update 6 has weight 0.4 but the data are haplotypes: it is skipped in those iterations"),
    list(weights = c("0.5 1", "0.5 3"), says = character(0)))
  in_temp_dir({
    for (case in cases) {
      res <- run_chain(chain_length = 10000L, thinning = 100L,
                       weights = weights_file(case$weights))
      info <- paste(case$weights, collapse = " / ")
      expect_equal(grep("data are haplotypes", res$console, value = TRUE), case$says, info = info)
      expect_false(any(grepl("Can't perform", res$console)), info = info)
      # Set-up, ten progress lines and the closing lines; a line per skipped
      # update would add thousands.
      expect_lt(length(res$console), 100)
      expect_equal(nrow(res$accept), 5)
    }
    # Iterations that draw the phase update alone count nothing.
    res <- run_chain(chain_length = 1000L, weights = weights_file(c("0.5 6", "0.5 3")))
    expect_gt(res$accept$Total[3], 400)
    expect_lt(res$accept$Total[3], 600)
  })
})

test_that("a fixed seed repeats the run exactly", {
  in_temp_dir({
    files <- c("firsttree.out", "samples.out", "trees.out", "lasttree.out")
    a <- run_chain(chain_length = 1500L, burn_in = 0L, thinning = 10L, seed = 99L)
    first <- lapply(files, readLines)
    b <- run_chain(chain_length = 1500L, burn_in = 0L, thinning = 10L, seed = 99L)
    expect_identical(lapply(files, readLines), first)
    expect_identical(a$postProbSamples, b$postProbSamples)
    expect_identical(a$accept, b$accept)
  })
})

test_that("a first tree read back as the starting tree is the same tree", {
  in_temp_dir({
    run_chain(chain_length = 0L, run_name = "one")
    run_chain(chain_length = 0L, run_name = "two", initial_tree = "one_firsttree.out")
    expect_identical(readLines("two_firsttree.out"), readLines("one_firsttree.out"))
    # A last tree continues a chain.
    run_chain(chain_length = 1000L, run_name = "three", initial_tree = "one_firsttree.out")
    expect_length(tree_problems("three_lasttree.out", flank = c(1, 2)), 0)
  })
})

test_that("broken inputs stop the run before the chain with clear errors", {
  in_temp_dir({
    d <- small_data()
    one <- write_lines("0101", "one.txt")
    expect_error(run_chain(data = list(data = one, locations = d$locations)),
                 "^The data file .*one.txt holds 1 sequence; at least two are needed\\.$")
    write_lines(c("3 0 1 2 0.5 0 3 0 3 0 0000", "1 3 0 0 0 0.5 3 3 3 3 0011",
                  "2 3 0 0 0 0.5 3 3 3 3 0111"), "small_tree.txt")
    expect_error(run_chain(initial_tree = "small_tree.txt"),
                 "initial tree does not match the data")
    run_chain(chain_length = 0L, run_name = "good")
    good <- readLines("good_firsttree.out")
    # A leaf older than its parent would wreck the time order of the chain.
    leaf <- grep("^[0-9]+ [0-9]+ 0 0 ", good)[1]
    older <- good
    older[leaf] <- sub("^([0-9]+ [0-9]+ 0 0) 0 ", "\\1 5 ", good[leaf])
    writeLines(older, "older_leaf.txt")
    expect_error(run_chain(initial_tree = "older_leaf.txt"),
                 "^The initial tree is not a valid genealogy\\.\nThe sampler reported:\n.*\tnode 5: leaf time 5, expected 0\n")
    other <- good
    other[leaf] <- sub("[01]+$", "1111", good[leaf])
    writeLines(other, "other_data.txt")
    if (!identical(other, good)) {
      expect_error(run_chain(initial_tree = "other_data.txt"),
                   "^The initial tree does not match the data\\.\n.*Leaf 5 of the initial tree file .* carries 1111, but sequence 5 of the data is 0011\\.$")
    }
    expect_error(run_chain(weights = weights_file("1 8")), "needs a rho grid")
    expect_error(run_chain(weights = weights_file("1 9")),
                 "^Line 1 of the weights file .*weights.txt lists update type 9, which does not exist\\.\n.*the update types are 1 to 8\\.$")
  })
})

test_that("detailed output lists the genealogy with each progress line", {
  in_temp_dir({
    res <- run_chain(chain_length = 1000L, detailed_output = TRUE)
    out <- res$console
    at <- which(out == "Iteration: 1000 ")
    expect_length(at, 1)
    listing <- out[(at + 1):(at + 11)]
    expect_match(listing, "^[0-9]+ [0-9]+ [0-9]+ [0-9]+ \\S+ \\S+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ [-01]+$")
    expect_equal(out[at + 12], "")
    expect_equal(listing, readLines("lasttree.out"))
  })
})

test_that("a checkpoint file that cannot be rewritten ends the run with its results so far", {
  in_temp_dir({
    dir.create("lasttree.out")
    err <- expect_error(run_chain(chain_length = 2000L, burn_in = 0L, thinning = 100L),
                        "^The output file lasttree.out could not be written at iteration 1000\\.\n.*The disk may be full",
                        class = "zorezave_output_error")
    expect_s3_class(err, "zorezave_error")
    expect_equal(err$iteration, 1000)
    expect_s3_class(err$fit, "zorezave_fit")
    expect_equal(err$fit$postProbSamples$postProb.i, seq(100L, 1000L, by = 100L))
    expect_equal(sum(err$fit$accept$Total), 1000)
    expect_length(readLines("samples.out"), 11)
  })
})
