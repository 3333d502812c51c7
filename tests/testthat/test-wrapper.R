# The option vectors zorezave() would hand to the entry, and the paths of
# the temporary input files it wrote for them.
vectors_for <- function(...) {
  plan <- plan_of(...)
  paths <- Zorezave:::write_inputs(plan)
  c(Zorezave:::option_vectors(plan, paths), list(temp = paths$temp))
}

test_that("the wrapper builds the entry's vectors by position", {
  in_temp_dir({
    d <- small_data()
    w <- weights_file(c("0.5 1", "0.5 3"))
    writeLines("tree", "tree.txt")
    writeLines(c("0 1 2 1", "1 1 0 2"), "genos.txt")
    writeLines(c("0111", "1001"), "list.txt")
    writeLines(c("0111", "0010", "1001", "0101"), "start.txt")
    abs <- function(f) normalizePath(f)
    unset <- rep(-1, 3)
    # Theta's start and bounds from Watterson's estimator per marker,
    # 2 S / (L a_n): the haplotypes have 6 chromosomes and 4 segregating
    # markers of 4 (a_6 = 137/60), the genotypes 2 individuals (4
    # chromosomes, a_4 = 11/6) and 4 of 4; start w, bounds w / 1000 and 100 w.
    prior <- function(w) c(w, w / 1000, 100 * w)
    hap <- prior(120 / 137)
    geno <- prior(12 / 11)
    # Rho's scale 50 S / (a_n span) over the span 30: 400/137 and 40/11; the
    # start and the shape are the sampler's (the prior's mean, 1).
    rho_h <- c(-1, 400 / 137, -1)
    rho_g <- c(-1, 40 / 11, -1)
    # Without weights, the R layer's default table of the data type is
    # written out (rho on the grid when there is one).
    table_lines <- function(w, codes) paste(sprintf("%.17g", w), codes)
    defaults <- list(
      haplotype = table_lines(c(0.2, 0.2, 0.36, 0.12, 0.12), 1:5),
      grid = table_lines(c(0.2, 0.2, 0.36, 0.12, 0.12), c(1L, 8L, 3L, 4L, 5L)),
      genotype = table_lines(c(0.04, 0.04, 0.24, 0.24, 0.24, 0.1, 0.1), 1:7))
    # The defaults: 200000 iterations, a tenth of them burn-in, thinning to
    # about 4500 records (for a chain of no iterations, none and 1).
    sharp <- formals(zorezave)$regraft_sharpness
    cases <- list(
      list(args = list(), chars = c("", "h", abs(d$data), abs(d$locations), "haplotype", "", "", "", "", "", "", "", ""),
           ints = c(7L, 200000L, 20000L, 40L, 0L, 0L, 0L, 0L, 0L, -1L, 0L, 1L, 1L, 1L), reals = c(25, hap, rho_h, 0.1, sharp)),
      list(args = list(run_name = "r1", chain_length = 500L, burn_in = 50, thinning = 5,
                       initial_theta = 2, min_theta = 1, max_theta = 10, initial_rho = 0.5,
                       scale_rho = 0.2, shape_rho = 2, weights = w, initial_tree = "tree.txt",
                       random_tree = TRUE, detailed_output = TRUE, refresh = 250),
           chars = c("r1", "h", abs(d$data), abs(d$locations), abs(w), "", "", "", abs("tree.txt"),
                     "", "", "", ""),
           ints = c(7L, 500L, 50L, 5L, 1L, 0L, 0L, 1L, 1L, 250L, 0L, 1L, 1L, 1L), reals = c(25, 2, 1, 10, 0.5, 0.2, 2, 0.1, sharp)),
      list(args = list(max_theta = 3, seed = -5, focal_point = 31, chain_length = 0),
           chars = c("", "h", abs(d$data), abs(d$locations), "haplotype", "", "", "", "", "", "", "", ""),
           ints = c(-5L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L, -1L, 0L, 1L, 1L, 1L), reals = c(31, hap[1:2], 3, rho_h, 0.1, sharp)),
      # Genotypes without weights: the table asks for the candidate phases
      # of code 7.
      list(args = list(data = "genos.txt", data_type = "genotype", haplo_freqs = "tree.txt"),
           chars = c("", "g", abs("genos.txt"), abs(d$locations), "genotype", abs("tree.txt"), "", "", "",
                     "", "", "", ""),
           ints = c(7L, 200000L, 20000L, 40L, 0L, 0L, 0L, 0L, 0L, -1L, 0L, 1L, 1L, 1L), reals = c(25, geno, rho_g, 0.1, sharp)),
      list(args = list(data = "genos.txt", data_type = "genotype", haplo_freqs = "tree.txt",
                       haplo_list = "list.txt", initial_haplos = "start.txt"),
           chars = c("", "g", abs("genos.txt"), abs(d$locations), "genotype", abs("tree.txt"),
                     abs("list.txt"), abs("start.txt"), "", "", "", "", ""),
           ints = c(7L, 200000L, 20000L, 40L, 0L, 1L, 1L, 0L, 0L, -1L, 0L, 1L, 1L, 1L), reals = c(25, geno, rho_g, 0.1, sharp)),
      # A rho grid file goes after the positions every run has; the progress
      # label and file of run_chains() follow it, empty for a lone run.
      list(args = list(rho_grid = "tree.txt", initial_rho = 0.5),
           chars = c("", "h", abs(d$data), abs(d$locations), "grid", "", "", "", "", abs("tree.txt"), "", "", ""),
           ints = c(7L, 200000L, 20000L, 40L, 0L, 0L, 0L, 0L, 0L, -1L, 0L, 1L, 1L, 1L), reals = c(25, hap, 0.5, -1, -1, 0.1, sharp)),
      # Heated copies: the last three integers and the temperature; the
      # regraft sharpness is the last number.
      list(args = list(heated = 4L, temperature = 0.25, swap_every = 3L, threads_per_chain = 2L,
                       regraft_sharpness = 2.5),
           chars = c("", "h", abs(d$data), abs(d$locations), "haplotype", "", "", "", "", "", "", "", ""),
           ints = c(7L, 200000L, 20000L, 40L, 0L, 0L, 0L, 0L, 0L, -1L, 0L, 4L, 3L, 2L),
           reals = c(25, hap, rho_h, 0.25, 2.5))
    )
    for (k in seq_along(cases)) {
      case <- cases[[k]]
      args <- utils::modifyList(list(data = d$data, locations = d$locations, focal_point = 25,
                                     seed = 7L), case$args)
      v <- do.call(vectors_for, args)
      if (case$chars[5] %in% names(defaults)) {
        expect_identical(readLines(v$chars[5]), defaults[[case$chars[5]]], info = k)
        v$chars[5] <- case$chars[5]
      }
      unlink(v$temp)
      expect_identical(v$chars, case$chars, info = k)
      expect_identical(v$ints, case$ints, info = k)
      expect_equal(v$reals, case$reals, tolerance = 1e-14, info = k)
    }
    # Refresh -1 (the fixed progress line), then whether R drew the seed.
    v <- vectors_for(data = d$data, locations = d$locations, focal_point = 25)
    expect_identical(v$ints[10:11], c(-1L, 1L))
    unlink(v$temp)
  })
})

test_that("inputs in memory are written in the layouts of the files", {
  in_temp_dir({
    haps <- c("0011", "0111", "1100", "1000", "0011", "1110")
    m <- do.call(rbind, lapply(strsplit(haps, ""), as.integer))
    w <- data.frame(weight = c(0.1, 0.2, 0.7), codes = I(list(1L, c(2L, 3L), 3L)))
    v <- vectors_for(m, c(10, 21, 30, 4e6), 25, seed = 7L, weights = w)
    expect_identical(readLines(v$chars[3]), haps)
    # The locations end without a line end, or the reader would warn.
    expect_identical(readChar(v$chars[4], 100), "10 21 30 4000000")
    expect_identical(readLines(v$chars[5]), c("0.10000000000000001 1", "0.20000000000000001 2 3",
                                              "0.69999999999999996 3"))
    unlink(v$temp)
    # One code per line may be a plain column.
    v <- vectors_for(haps, c(10, 20, 30, 40), 25, seed = 7L,
                     weights = data.frame(weight = c(0.5, 0.5), codes = c(1, 3)))
    expect_identical(readLines(v$chars[5]), c("0.5 1", "0.5 3"))
    unlink(v$temp)
    # A rho grid: values alone get equal weights.
    v <- vectors_for(haps, c(10, 20, 30, 40), 25, seed = 7L, rho_grid = c(0.1, 2))
    expect_identical(readLines(v$chars[10]), c("0.10000000000000001 1", "2 1"))
    unlink(v$temp)
    v <- vectors_for(haps, c(10, 20, 30, 40), 25, seed = 7L,
                     rho_grid = data.frame(rho = c(0.5, 3e-4), weight = c(2, 0.25))[2:1, ])
    expect_identical(readLines(v$chars[10]), c("0.00029999999999999997 0.25", "0.5 2"))
    unlink(v$temp)
    # Genotypes, frequencies, a list and starting haplotypes of two individuals.
    g <- matrix(c(0, 1, 2, 1, 1, 1, 0, 2), 2, byrow = TRUE)
    fq <- rbind(c(0.1, 0.2, 0.3, 0.4), c(0.25, 0.25, 0.25, 0.25), c(0.7, 0.1, 0.1, 0.1))
    colnames(fq) <- c("00", "10", "01", "11")
    v <- vectors_for(g, c(10, 20, 30, 40), 25, seed = 7L, data_type = "genotype",
                     haplo_freqs = fq, haplo_list = rbind(c(0, 1, 1, 1), c(1, 0, 0, 1)),
                     initial_haplos = c("0111", "0010", "1001", "0101"))
    expect_identical(readLines(v$chars[3]), c("0 1 2 1", "1 1 0 2"))
    # Named columns are put in the order 00, 01, 10, 11; no line end after
    # the last value, or the reader would warn.
    expect_identical(readChar(v$chars[6], 1000),
                     paste(c("0.10000000000000001 0.29999999999999999 0.20000000000000001 0.40000000000000002",
                             "0.25 0.25 0.25 0.25",
                             "0.69999999999999996 0.10000000000000001 0.10000000000000001 0.10000000000000001"),
                           collapse = "\n"))
    expect_identical(readLines(v$chars[7]), c("0111", "1001"))
    expect_identical(readLines(v$chars[8]), c("0111", "0010", "1001", "0101"))
    expect_identical(v$ints[6:7], c(1L, 1L))
    unlink(v$temp)
  })
})

test_that("bad arguments are zorezave errors naming the argument, before any output", {
  in_temp_dir({
    d <- small_data()
    writeLines("x", "a_file")
    good <- list(data = d$data, locations = d$locations, focal_point = 25, seed = 7L,
                 weights = weights_file(c("0.5 1", "0.5 3")), output_dir = "out", quiet = TRUE)
    m <- matrix(c(0, 1, 1, 0, 1, 1, 0, 0), 2)
    cases <- list(
      list(arg = "data", set = list(data = "missing.txt")),
      list(arg = "data", set = list(data = 42)),
      list(arg = "data", set = list(data = list("0011", "0101"))),
      list(arg = "data", set = list(data = m[1, , drop = FALSE])),
      list(arg = "data", set = list(data = replace(m, 3, 2)), msg = "data_type = \"genotype\""),
      list(arg = "data", set = list(data = replace(m, 3, NA))),
      list(arg = "data", set = list(data = c("0011", "0121"))),
      list(arg = "data", set = list(data = c("0011", "011"))),
      list(arg = "data", set = list(data = matrix(c("0", "1", "1", "0"), 2))),
      list(arg = "locations", set = list(locations = "missing.txt")),
      list(arg = "locations", set = list(data = m, locations = c(10, 20, 30))),
      list(arg = "locations", set = list(data = m, locations = c(10, 30, 20, 40)), msg = "decrease"),
      list(arg = "locations", set = list(data = m, locations = c(10, 20, NA, 40))),
      list(arg = "locations", set = list(data = m, locations = c("10", "20"))),
      list(arg = "focal_point", set = list(focal_point = 5)),
      list(arg = "focal_point", set = list(focal_point = 10)),
      list(arg = "focal_point", set = list(focal_point = 40)),
      list(arg = "focal_point", set = list(data = m, locations = c(10, 20, 30, 40), focal_point = 50)),
      list(arg = "focal_point", set = list(focal_point = 25.5)),
      list(arg = "focal_point", set = list(focal_point = "25")),
      list(arg = "focal_point", set = list(focal_point = NULL)),
      list(arg = "seed", set = list(seed = 0)),
      list(arg = "seed", set = list(seed = 1.5)),
      list(arg = "seed", set = list(seed = 2^40)),
      list(arg = "chain_length", set = list(chain_length = -1)),
      list(arg = "chain_length", set = list(chain_length = c(10, 20))),
      list(arg = "burn_in", set = list(burn_in = 1.5)),
      list(arg = "thinning", set = list(thinning = 0)),
      list(arg = "initial_theta", set = list(initial_theta = 0)),
      list(arg = "initial_theta", set = list(initial_theta = "a")),
      list(arg = "initial_theta", set = list(initial_theta = 20, min_theta = 1, max_theta = 10)),
      list(arg = "min_theta", set = list(min_theta = 5, max_theta = 5)),
      list(arg = "max_theta", set = list(max_theta = Inf)),
      list(arg = "initial_rho", set = list(initial_rho = -0.5)),
      list(arg = "scale_rho", set = list(scale_rho = 0)),
      list(arg = "shape_rho", set = list(shape_rho = -1)),
      list(arg = "weights", set = list(weights = "missing.txt")),
      list(arg = "weights", set = list(weights = data.frame(weight = c(0.5, 0.4), codes = c(1, 3)))),
      list(arg = "weights", set = list(weights = data.frame(weight = 1, codes = 9))),
      list(arg = "weights", set = list(weights = data.frame(weight = c(1.5, -0.5), codes = c(1, 3)))),
      list(arg = "weights", set = list(weights = data.frame(weight = 1))),
      list(arg = "weights", set = list(weights = data.frame(weight = 1, codes = I(list(integer(0)))))),
      list(arg = "initial_tree", set = list(initial_tree = "missing.txt")),
      list(arg = "initial_tree", set = list(initial_tree = 42)),
      list(arg = "random_tree", set = list(random_tree = NA)),
      list(arg = "detailed_output", set = list(detailed_output = "yes")),
      list(arg = "quiet", set = list(quiet = 1)),
      list(arg = "run_name", set = list(run_name = file.path("sub", "run"))),
      list(arg = "run_name", set = list(run_name = NA_character_)),
      list(arg = "output_dir", set = list(output_dir = "a_file")),
      list(arg = "output_dir", set = list(output_dir = c("a", "b"))),
      list(arg = "data_type", set = list(data_type = "protein")),
      # Without frequencies the genotypes are read to estimate them.
      list(arg = "data", set = list(data_type = "genotype"), msg = "must hold only the genotype codes 0, 1 and 2"),
      list(arg = "haplo_freqs", set = list(data_type = "genotype", haplo_freqs = "missing.txt")),
      list(arg = "haplo_list", set = list(data_type = "genotype", haplo_freqs = "a_file",
                                          haplo_list = "missing.txt")),
      list(arg = "haplo_freqs", set = list(haplo_freqs = "a_file"), msg = "for genotype data only"),
      list(arg = "haplo_list", set = list(haplo_list = "a_file"), msg = "for genotype data only"),
      list(arg = "initial_haplos", set = list(initial_haplos = "a_file"), msg = "for genotype data only")
    )
    # Genotype data in memory: three individuals at the four markers.
    gm <- matrix(c(0, 1, 2, 1,
                   1, 1, 0, 2,
                   2, 0, 1, 1), 3, byrow = TRUE)
    fq <- matrix(0.25, 3, 4)
    starts <- c("0111", "0010", "1001", "0101", "1011", "1000")
    geno <- function(...) utils::modifyList(list(data_type = "genotype", data = gm, haplo_freqs = fq), list(...))
    cases <- c(cases, list(
      list(arg = "data", set = geno(data = replace(gm, 4, 3)), msg = "only the genotype codes 0, 1 and 2; row 1, column 2"),
      list(arg = "data", set = geno(data = replace(gm, 2, 0.5))),
      list(arg = "data", set = geno(data = replace(gm, 2, NA))),
      list(arg = "data", set = geno(data = gm[0, , drop = FALSE]), msg = "no individuals"),
      list(arg = "data", set = geno(data = matrix("1", 2, 4))),
      list(arg = "data", set = geno(data = c("0 1 2 1", "1 1 0 2"))),
      list(arg = "locations", set = geno(locations = c(10, 20, 30))),
      list(arg = "haplo_freqs", set = geno(haplo_freqs = matrix(0.25, 2, 4)), msg = "need 3"),
      list(arg = "haplo_freqs", set = geno(haplo_freqs = matrix(0.25, 3, 3)), msg = "four"),
      list(arg = "haplo_freqs", set = geno(haplo_freqs = replace(fq, 1, 0.3)), msg = "row 1 sums to 1.05"),
      list(arg = "haplo_freqs", set = geno(haplo_freqs = replace(fq, 2, 0.25 + 2e-5))),
      list(arg = "haplo_freqs", set = geno(haplo_freqs = rbind(fq[1:2, ], c(0.5, 0.5, 0, 0))),
           msg = "row 3 holds 0, outside \\(0, 1\\]"),
      list(arg = "haplo_freqs", set = geno(haplo_freqs = replace(fq, 1, NA))),
      list(arg = "haplo_freqs", set = geno(haplo_freqs = list(fq))),
      list(arg = "haplo_list", set = geno(haplo_list = c("0101", "010"))),
      list(arg = "haplo_list", set = geno(haplo_list = c("010", "011")), msg = "3 markers; the data have 4"),
      list(arg = "haplo_list", set = geno(haplo_list = c("0101", "0121"))),
      list(arg = "haplo_list", set = geno(haplo_list = matrix(2, 1, 4))),
      list(arg = "haplo_list", set = geno(haplo_list = character(0))),
      list(arg = "haplo_list", set = geno(haplo_list = 42)),
      list(arg = "initial_haplos", set = geno(initial_haplos = starts[-6]), msg = "need 6"),
      list(arg = "initial_haplos", set = geno(initial_haplos = substr(starts, 1, 3))),
      list(arg = "initial_haplos", set = geno(initial_haplos = replace(starts, 4, "0111")),
           msg = "haplotypes 3 and 4 do not add up to the genotype of individual 2 at marker 3"),
      list(arg = "initial_haplos", set = geno(initial_haplos = matrix(1, 6, 4))),
      list(arg = "initial_haplos", set = geno(initial_haplos = list(starts)))
    ))
    # Each genotype case is refused for its own fault: the base is sound.
    base <- do.call(plan_of, utils::modifyList(good, geno(initial_haplos = starts)))
    expect_identical(base$genotype_inputs$initial_haplos$lines, starts)
    for (case in cases) {
      args <- utils::modifyList(good, case$set, keep.null = TRUE)
      err <- expect_error(do.call("zorezave", args), class = "zorezave_error", info = case$arg)
      expect_match(conditionMessage(err), paste0("^`", case$arg, "`"), info = deparse(case$set))
      if (!is.null(case$msg)) expect_match(conditionMessage(err), case$msg, info = case$arg)
      expect_identical(conditionCall(err)[[1]], as.name("zorezave"))
    }
    expect_false(dir.exists("out"))
    expect_length(list.files(pattern = "\\.out$", recursive = TRUE), 0)
  })
})

test_that("inputs in memory give the same output files as the files they stand for", {
  in_temp_dir({
    haps <- readLines(extdata("haplotypes.txt"))
    m <- do.call(rbind, lapply(strsplit(haps, ""), as.integer))
    locs <- scan(extdata("locations.txt"), quiet = TRUE)
    w <- data.frame(weight = c(0.1, 0.1, 0.8), codes = 1:3)
    common <- list(focal_point = 5000, seed = 17L, chain_length = 1000L, burn_in = 0L,
                   thinning = 20L, quiet = TRUE)
    run <- function(...) do.call("zorezave", c(list(...), common))
    files <- run(extdata("haplotypes.txt"), extdata("locations.txt"),
                 weights = extdata("weights.txt"), run_name = "files")
    objects <- run(m, locs, weights = w, run_name = "objects")
    mixed <- run(haps, extdata("locations.txt"), weights = w, run_name = "mixed")
    bytes <- function(fit) lapply(fit$files, function(f) readBin(f, "raw", file.size(f)))
    expect_gt(length(readLines(files$files[["trees"]])), 10)
    expect_identical(bytes(objects), bytes(files))
    expect_identical(bytes(mixed), bytes(files))
    expect_identical(objects$postProbSamples, files$postProbSamples)
    # A fit as the starting tree is its last tree file.
    from_fit <- run(m, locs, weights = w, run_name = "from_fit", initial_tree = files)
    from_file <- run(m, locs, weights = w, run_name = "from_file",
                     initial_tree = files$files[["lasttree"]])
    expect_identical(bytes(from_fit), bytes(from_file))
    expect_identical(readLines(from_fit$files[["firsttree"]]), readLines(files$files[["lasttree"]]))
    # The temporary inputs are gone.
    expect_length(list.files(tempdir(), pattern = paste0("^zorezave-", Sys.getpid(), "-")), 0)
  })
})

test_that("output files go to output_dir and relative inputs keep working", {
  in_temp_dir({
    dir.create("in")
    d <- small_data()
    file.copy(c(d$data, d$locations), "in")
    here <- getwd()
    fit <- zorezave(file.path("in", d$data), file.path("in", d$locations), 25, seed = 7L,
                    chain_length = 100L, burn_in = 0L, weights = weights_file("1 3"),
                    run_name = "r", output_dir = file.path("out", "deep"), quiet = TRUE)
    expect_identical(getwd(), here)
    expect_setequal(list.files(file.path("out", "deep")),
                    c("r_firsttree.out", "r_samples.out", "r_trees.out", "r_lasttree.out", "r_fit.rds"))
    expect_true(all(file.exists(fit$files)))
    expect_identical(unname(fit$files[["samples"]]),
                     file.path(normalizePath(file.path("out", "deep")), "r_samples.out"))
    expect_length(list.files(pattern = "\\.out$"), 0)
  })
})

test_that("quiet keeps the console text in the fit", {
  in_temp_dir({
    shown <- capture.output(fit <- run_chain(chain_length = 10L, quiet = TRUE))
    expect_length(shown, 0)
    expect_true("RNG Seed: 7" %in% fit$console)
    shown <- capture.output(fit <- run_chain(chain_length = 10L, quiet = FALSE))
    expect_true("RNG Seed: 7" %in% shown)
    expect_null(fit$console)
  })
})

test_that("a quiet fit keeps only the last progress lines, in their places", {
  in_temp_dir({
    # Read in blocks of two lines, keeping the last two progress lines, so
    # that lines kept and dropped straddle the blocks.
    cases <- list(
      list(lines = c("RNG Seed: 7", "Iteration: 1000", "Iteration: 2000", "", "Iteration: 3000",
                     "Completed"),
           kept = c("RNG Seed: 7", "Iteration: 2000", "", "Iteration: 3000", "Completed")),
      # With detailed output the iteration line ends in a blank and heads
      # its genealogy: both stay.
      list(lines = c("Iteration: 1000 ", "(1:0.5,2:0.5);", "Iteration: 2000 ", "(1:0.4,2:0.4);",
                     "Iteration: 3000 "),
           kept = c("Iteration: 1000 ", "(1:0.5,2:0.5);", "Iteration: 2000 ", "(1:0.4,2:0.4);",
                    "Iteration: 3000 ")),
      list(lines = c("a", "Chain 2: 1000 / 4000 (25%), 1 s elapsed, about 3 s left",
                     "Chain 2: 2000 / 4000 (50%), 2 s elapsed, about 2 s left", "b",
                     "Chain 2: 3000 / 4000 (75%), 3 s elapsed, about 1 s left",
                     "Chain 2: 4000 / 4000 (100%), 4 s elapsed", "ERROR: x", "  why"),
           kept = c("a", "b", "Chain 2: 3000 / 4000 (75%), 3 s elapsed, about 1 s left",
                    "Chain 2: 4000 / 4000 (100%), 4 s elapsed", "ERROR: x", "  why")),
      list(lines = c("1000 / 3000 (33%), 1 s elapsed, about 2 s left", "Iteration: 1000", "x",
                     "Iteration: 2000"),
           kept = c("Iteration: 1000", "x", "Iteration: 2000")),
      # Text that only looks like progress in part stays.
      list(lines = c("Iteration: 1000 of 2000", "1 / 2 (50%)", "Iteration: 1", "Iteration: 2"),
           kept = c("Iteration: 1000 of 2000", "1 / 2 (50%)", "Iteration: 1", "Iteration: 2")),
      list(lines = character(0), kept = character(0)))
    for (case in cases) {
      writeLines(case$lines, "console.txt")
      expect_identical(Zorezave:::read_kept_console("console.txt", block = 2L, progress = 2L),
                       case$kept, info = paste(case$lines, collapse = " | "))
    }

    # 200 progress lines; the fit keeps the last 100 and everything else.
    fit <- run_chain(chain_length = 2000L, burn_in = 0L, thinning = 100L, refresh = 10L)
    progress <- grep(" / 2000 \\(", fit$console, value = TRUE)
    expect_identical(sub(" /.*", "", progress), as.character(seq(1010, 2000, by = 10)))
    expect_true("RNG Seed: 7" %in% fit$console)
    shown <- capture.output(loud <- run_chain(chain_length = 2000L, burn_in = 0L, thinning = 100L,
                                              refresh = 10L, quiet = FALSE))
    # Only the earlier progress lines are missing; times may differ.
    timeless <- function(x) gsub("[0-9.e+-]+ (s|seconds)\\b", "_", x)
    early <- grepl("^[0-9]+ / 2000 ", shown)
    early[early] <- as.numeric(sub(" .*", "", shown[early])) < 1010
    expect_identical(timeless(fit$console), timeless(shown[!early]))
  })
})

test_that("a seed left out is drawn from R's generator and recorded", {
  in_temp_dir({
    set.seed(11)
    a <- run_chain(seed = NULL, chain_length = 200L, burn_in = 0L, run_name = "a")
    set.seed(11)
    b <- run_chain(seed = NULL, chain_length = 200L, burn_in = 0L, run_name = "b")
    expect_identical(a$seed, b$seed)
    expect_true(paste("RNG Seed:", a$seed) %in% a$console)
    # The seed lines say where the seed came from.
    expect_true("Using randomly drawn seed for RNG" %in% a$console)
    expect_false("Using user-provided seed for RNG" %in% a$console)
    given <- run_chain(seed = a$seed, chain_length = 200L, burn_in = 0L, run_name = "given")
    expect_true("Using user-provided seed for RNG" %in% given$console)
    expect_identical(readLines(given$files[["trees"]]), readLines(a$files[["trees"]]))
    expect_identical(readLines(a$files[["trees"]]), readLines(b$files[["trees"]]))
    c <- run_chain(seed = NULL, chain_length = 0L, run_name = "c")
    expect_false(identical(c$seed, a$seed))
  })
})

test_that("the fit keeps the entry's data frames and what the run used", {
  in_temp_dir({
    fit <- run_chain(chain_length = 300L, burn_in = 100L, thinning = 50L, run_name = "x",
                     max_theta = 50)
    expect_s3_class(fit, "zorezave_fit")
    expect_named(fit$accept, c("Type", "Total", "Accepted"))
    expect_named(fit$postProbSamples, c("postProb.i", "postProb.log"))
    expect_equal(fit$postProbSamples$postProb.i, c(100L, 150L, 200L, 250L, 300L))
    expect_identical(fit$seed, 7L)
    expect_identical(fit$options$max_theta, 50)
    expect_null(fit$options$min_theta)
    expect_identical(fit$options$thinning, 50L)
    expect_identical(fit$iterations, 300L)
    expect_false(fit$interrupted)
    expect_identical(fit$call[[1]], as.name("zorezave"))
    expect_output(print(fit), "6 chromosomes at 4 markers, focal point 25")
  })
})
