# Scans of the example haplotypes (40 markers from 354 to 9979) with short
# chains: what is compared is what the scan does with windows, seeds,
# folders and workers, not the posterior.

scan_example <- function(focal_points = c(1000, 3000, 5000, 7000, 9000), output_dir = tempfile("scan-"),
                         ...) {
  args <- utils::modifyList(list(data = extdata("haplotypes.txt"), locations = extdata("locations.txt"),
                                 focal_points = focal_points, window = 5, seed = 3L,
                                 chain_length = 300L, burn_in = 0L, thinning = 20L,
                                 output_dir = output_dir), list(...), keep.null = TRUE)
  do.call("scan_focal_points", args)
}

# The rows without what differs from run to run of the same scan.
stable_rows <- function(scan) {
  t <- as.data.frame(scan)
  t[setdiff(names(t), c("seconds", "reused", "folder"))]
}

with_plan <- function(expr, ...) {
  old <- future::plan(...)
  on.exit(future::plan(old), add = TRUE)
  force(expr)
}

test_that("a scan gives the same rows whatever the plan", {
  skip_if_not_installed("future")
  reference <- with_plan(scan_example(), future::sequential)
  expect_equal(reference$table$status, rep("done", 5))
  expect_equal(anyDuplicated(reference$table$seed), 0L)
  expect_true(all(reference$table$tmrca_lower < reference$table$tmrca_median &
                    reference$table$tmrca_median < reference$table$tmrca_upper))
  # Distinct seeds and windows give distinct chains.
  expect_equal(anyDuplicated(reference$table$tmrca_median), 0L)

  multisession <- with_plan(scan_example(), future::multisession, workers = 2)
  expect_identical(stable_rows(multisession), stable_rows(reference))

  skip_if_not_installed("future.batchtools")
  work <- tempfile("batchtools-")
  dir.create(work)
  old <- setwd(work)
  on.exit(setwd(old))
  batch <- with_plan(scan_example(), future.batchtools::batchtools_local)
  expect_identical(stable_rows(batch), stable_rows(reference))
})

test_that("each row is the run of its window alone, as run_chains() runs it", {
  locations <- scan(extdata("locations.txt"), quiet = TRUE)
  haplotypes <- readLines(extdata("haplotypes.txt"))
  cases <- list(list(window = 5, units = "markers", focal = 3000, markers = 10:19),
                list(window = 3, units = "markers", focal = 600, markers = 1:6),
                list(window = 1500, units = "locations", focal = 3000, markers = 8:25))
  for (case in cases) {
    s <- scan_example(case$focal, window = case$window, window_units = case$units, seed = 21L)
    expect_equal(s$table$markers, length(case$markers))
    expect_equal(c(s$table$first_marker, s$table$last_marker), range(case$markers))
    direct <- run_chains(substr(haplotypes, min(case$markers), max(case$markers)),
                         locations[case$markers], focal_point = case$focal, chains = 2, cores = 1,
                         seed = s$table$seed, chain_length = 300L, burn_in = 0L, thinning = 20L, refresh = 0L)
    expect_equal(s$table$tmrca_median, median(unlist(lapply(direct$fits, function(f) f$tmrca$tmrca))))
  }
})

test_that("a scan run again runs only the focal points without a done marker", {
  dir <- tempfile("scan-")
  set.seed(5)
  first <- scan_example(output_dir = dir, seed = NULL)
  expect_false(any(first$table$reused))
  unlink(first$table$folder[3], recursive = TRUE)
  records <- file.path(first$table$folder, "chain1_fit.rds")
  before <- file.mtime(records[-3])
  Sys.sleep(1.1)
  # Without a seed, the one kept in the folder.
  again <- scan_example(output_dir = dir, seed = NULL)
  expect_equal(again$table$reused, c(TRUE, TRUE, FALSE, TRUE, TRUE))
  expect_equal(file.mtime(records[-3]), before)
  expect_true(file.exists(file.path(first$table$folder[3], "done.rds")))
  expect_identical(stable_rows(again), stable_rows(first))
  moved <- tempfile("moved-")
  expect_true(file.rename(dir, moved))
  there <- scan_example(output_dir = moved, seed = NULL)
  expect_true(all(there$table$reused))
  expect_equal(there$table$folder, file.path(moved, basename(first$table$folder)))
  dir <- moved

  expect_error(scan_example(output_dir = dir, seed = 99L), "another `seed`", class = "zorezave_error")
  expect_error(scan_example(output_dir = dir, seed = NULL, window = 4), "another `window`",
               class = "zorezave_error")
  haplotypes <- readLines(extdata("haplotypes.txt"))
  expect_error(scan_example(output_dir = dir, seed = NULL, data = haplotypes[-1]), "another `data`",
               class = "zorezave_error")
  expect_error(scan_example(output_dir = dir, seed = NULL, chain_length = 400L), "another `args`",
               class = "zorezave_error")
  fresh <- scan_example(output_dir = dir, seed = 99L, overwrite = TRUE)
  expect_false(any(fresh$table$reused))
  expect_equal(intersect(fresh$table$seed, first$table$seed), integer(0))
})

test_that("a focal point that fails gives a failed row, and runs again next time", {
  dir <- tempfile("scan-")
  # 9990 lies beyond the last marker, so its window has no marker on its right.
  s <- scan_example(c(2000, 9990, 6000), output_dir = dir)
  expect_equal(s$table$status, c("done", "failed", "done"))
  expect_match(s$table$error[2], "must lie inside the markers")
  expect_true(all(is.na(s$table[2, c("tmrca_median", "theta_median")])))
  expect_false(s$table$converged[2])
  expect_true(all(is.na(s$table$error[-2])))
  expect_false(file.exists(file.path(s$table$folder[2], "done.rds")))
  expect_match(readLines(file.path(s$table$folder[2], "failed.txt")), "must lie inside")
  again <- scan_example(c(2000, 9990, 6000), output_dir = dir)
  expect_equal(again$table$reused, c(TRUE, FALSE, TRUE))
  expect_output(print(summary(s)), "Failed at 9990: `focal_point`")
  expect_output(print(s), "2 done, 1 failed")
})

test_that("genotype scans cut the frequencies and the list of haplotypes to each window, or estimate them", {
  ex <- genotype_files()
  freqs <- as.matrix(read.table(ex$freqs))
  genos <- read_genotypes(ex$data)
  locations <- scan(ex$locations, quiet = TRUE)
  known <- readLines(ex$list)
  w <- data.frame(weight = c(0.1, 0.1, 0.5, 0.2, 0.1), codes = I(list(1L, 2L, 3L, 4L, 6L)))
  k <- 5:10
  cases <- list(list(weights = w, haplo_list = NULL, freqs = ex$freqs, window_freqs = freqs[k[-6], ]),
                list(weights = NULL, haplo_list = ex$list, freqs = ex$freqs, window_freqs = freqs[k[-6], ]),
                # Without frequencies, those of the window's genotypes.
                list(weights = w, haplo_list = NULL, freqs = NULL,
                     window_freqs = estimate_haplo_freqs(genos[, k])))
  for (case in cases) {
    s <- scan_focal_points(ex$data, ex$locations, c(2100, 3300), window = 3, data_type = "genotype",
                           haplo_freqs = case$freqs, haplo_list = case$haplo_list, weights = case$weights,
                           chain_length = 300L, burn_in = 0L, thinning = 20L, seed = 8L,
                           output_dir = tempfile("scan-"))
    expect_equal(s$table$status, c("done", "done"))
    expect_equal(s$table$markers, c(6L, 6L))
    # The second point's chains, run by hand on its window (markers 5 to 10).
    direct <- run_chains(genos[, k], locations[k], focal_point = 3300, data_type = "genotype",
                         haplo_freqs = case$window_freqs, weights = case$weights,
                         haplo_list = if (!is.null(case$haplo_list)) unique(substr(known, 5, 10)),
                         chains = 2, cores = 1, seed = s$table$seed[2], chain_length = 300L, burn_in = 0L,
                         thinning = 20L, refresh = 0L)
    expect_equal(s$table$tmrca_median[2], median(unlist(lapply(direct$fits, function(f) f$tmrca$tmrca))))
  }
})

test_that("bad scan arguments are refused before any focal point runs", {
  dir <- tempfile("scan-")
  cases <- list(
    list(args = list(focal_points = c(3000, 3000)), message = "must be distinct"),
    list(args = list(focal_points = c(3000, 3000.5)), message = "element 2"),
    # Enough digits to tell the value from the whole number beside it.
    list(args = list(focal_points = c(2000, 2000.0000001)), message = "element 2 is 2000\\.0000001\\."),
    list(args = list(focal_points = "3000"), message = "`focal_points` must be a numeric vector"),
    list(args = list(window = 0), message = "`window` must be at least 1"),
    list(args = list(window = -1, window_units = "locations"), message = "`window` must be greater than 0"),
    list(args = list(window_units = "bp"), message = "`window_units`"),
    list(args = list(run_name = "x"), message = "`run_name` is set by the scan"),
    list(args = list(seed = 0L), message = "`seed` must not be 0"),
    list(args = list(chains = 0), message = "`chains` must be at least 1"),
    list(args = list(haplo_freqs = extdata("haplofreqs.txt")), message = "for genotype data only"),
    list(args = list(keep = "trees"), message = "`keep` must be \"summary\" or \"all\""),
    list(args = list(tips = c(1, 99)), message = "`tips`: indices must be whole numbers from 1 to 50"),
    list(args = list(data_type = "genotype", data = extdata("genotypes.txt"),
                     locations = extdata("genotype_locations.txt"), haplo_freqs = extdata("haplofreqs.txt"),
                     haplo_list = "0101"), message = "`haplo_list`: the haplotypes have 4 markers"))
  for (case in cases) {
    args <- utils::modifyList(list(data = extdata("haplotypes.txt"), locations = extdata("locations.txt"),
                                   focal_points = c(3000, 5000), seed = 1L, output_dir = dir), case$args)
    expect_error(do.call("scan_focal_points", args), case$message, class = "zorezave_error")
  }
  expect_error(scan_focal_points(extdata("haplotypes.txt"), extdata("locations.txt"), 3000),
               "`output_dir` is missing", class = "zorezave_error")
  expect_false(dir.exists(file.path(dir, "point_3000")))
})

test_that("a scan keeps by default the summary tree and the TMRCA of each point, not every tree", {
  carriers <- c(2, 5, 9)
  record_files <- function(scan) {
    unlist(lapply(scan$table$folder, list.files, pattern = "(trees|sequences)\\.out$"))
  }
  dir <- tempfile("scan-")
  lean <- scan_example(c(3000, 7000), output_dir = dir, tips = carriers)
  all <- scan_example(c(3000, 7000), tips = carriers, keep = "all")
  expect_equal(lean$table$status, c("done", "done"))
  expect_length(record_files(lean), 0L)
  # A trees file per chain per point; haplotype runs record no sequences.
  expect_length(record_files(all), 2L * 2L)
  expect_true(all(file.exists(file.path(lean$table$folder, "summary_tree.nex"))))
  tree <- ape::read.nexus(file.path(lean$table$folder[1], "summary_tree.nex"))
  expect_length(tree$tip.label, 50L)
  # The same chains: what the lean scan kept answers as all the trees do.
  expect_identical(stable_rows(lean), stable_rows(all))
  expect_equal(tmrca(lean), tmrca(all))
  expect_equal(tmrca(lean, carriers), tmrca(all, carriers))
  expect_equal(tmrca(lean, carriers, burn_in = 100), tmrca(all, carriers, burn_in = 100))
  expect_equal(clade_support(lean, carriers), clade_support(all, carriers))
  expect_equal(tmrca_summary(lean, carriers), tmrca_summary(all, carriers))
  expect_gt(sum(clade_support(all, 1:50)), 0)
  expect_error(tmrca(lean, 1:4), "kept no trees of this focal point \\(keep = \"summary\"\\)",
               class = "zorezave_error")
  expect_error(read_trees(read_chains(lean$table$folder[1])),
               "kept no trees file of this focal point.*keep = \"all\"", class = "zorezave_error")
  expect_s3_class(suppressWarnings(summary(read_chains(lean$table$folder[1]))), "summary.zorezave_chains")

  again <- scan_example(c(3000, 7000), output_dir = dir, tips = carriers)
  expect_true(all(again$table$reused))
  expect_identical(stable_rows(again), stable_rows(lean))
  expect_equal(tmrca(again, carriers), tmrca(lean, carriers))
  # Run again keeping every tree, it answers of any chromosomes.
  full <- scan_example(c(3000, 7000), output_dir = dir, keep = "all", overwrite = TRUE)
  expect_length(record_files(full), 2L * 2L)
  expect_equal(tmrca(full, 1:4), tmrca(all, 1:4))
})

test_that("the scan plot draws the TMRCA along the region", {
  s <- scan_example(c(1000, 5000, 9990))
  file <- plot_to_png(plot(s), width = 600, height = 400)
  expect_drawing(file)
})

test_that("a scan takes a VCF region as data, and its plot names the chromosome and the unit", {
  skip_if_not_installed("VariantAnnotation")
  v <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000"))
  from_vcf <- scan_example(c(3000, 7000), data = v, locations = NULL)
  from_text <- scan_example(c(3000, 7000))
  expect_identical(stable_rows(from_vcf), stable_rows(from_text))
  expect_identical(from_vcf$chromosome, "1")
  labels <- function(s) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    grDevices::dev.control("enable")
    plot(s)
    unlist(lapply(grDevices::recordPlot()[[1]], function(call) {
      rapply(as.list(call[[2]]), function(a) a, classes = "character", how = "unlist")
    }))
  }
  expect_true("1 position (kb)" %in% labels(from_vcf))
  expect_true("position (kb)" %in% labels(from_text))
  expect_equal(Zorezave:::position_units(c(2e6, 3e6)), c(Mb = 1e6))
  expect_equal(Zorezave:::position_units(c(10, 900)), c(bp = 1))
})
