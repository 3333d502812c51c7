# The bundled VCF holds the example haplotypes (sample j carries haplotypes
# 2j-1 and 2j) at the example locations on chromosome 1, and three sites to
# drop: a multi-allelic one at 1000, an indel at 3000 and one with a missing
# call at 6000.
example_matrix <- function() {
  do.call(rbind, lapply(strsplit(readLines(extdata("haplotypes.txt")), ""), as.integer))
}
example_locations <- function() scan(extdata("locations.txt"), quiet = TRUE)

# A copy of the bundled VCF with some of its lines changed.
edited_vcf <- function(edit = identity) {
  lines <- edit(readLines(extdata("haplotypes.vcf")))
  file <- tempfile(fileext = ".vcf")
  writeLines(lines, file)
  file
}

test_that("a VCF region gives the haplotypes and locations of the text files", {
  skip_if_not_installed("VariantAnnotation")
  expect_message(v <- read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000"),
                 paste("kept 40 biallelic SNPs; dropped 0 sites that failed a filter, 0 records at",
                       "0 positions that occur more than once \\(split multi-allelic sites\\), 1",
                       "multi-allelic sites, 1 indels or other non-SNP sites and 1 sites with missing",
                       "calls\\."))
  expect_identical(unname(v$haplotypes), example_matrix())
  expect_identical(v$locations, example_locations())
  expect_identical(rownames(v$haplotypes)[1:3], c("S01_1", "S01_2", "S02_1"))
  expect_identical(v$chromosome, "1")
  expect_length(v$samples, 25)
  # The sites are named by their IDs; the dropped ones have theirs too.
  expect_identical(colnames(v$haplotypes), paste0("snp", 1:40))
  expect_false(any(c("multi", "indel", "missing") %in% colnames(v$haplotypes)))
})

test_that("a whole one-chromosome VCF reads without a region, and says first what it loads", {
  skip_if_not_installed("VariantAnnotation")
  said <- capture_messages(whole <- read_vcf_region(extdata("haplotypes.vcf")))
  expect_match(said[1], "^read_vcf_region: (loading VariantAnnotation|reading the VCF with VariantAnnotation)")
  expect_match(said[2], "kept 40 biallelic SNPs")
  expect_identical(whole, suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000")))
  # Without IDs (or with one missing) the columns are named by position.
  no_ids <- edited_vcf(function(l) sub("^(1\t[0-9]+\t)snp4\t", "\\1.\t", l))
  two <- edited_vcf(function(l) {
    body <- !startsWith(l, "#")
    contig <- grep("^##contig=<ID=1,", l)
    head <- append(l[!body], sub("ID=1,", "ID=2,", l[contig], fixed = TRUE), after = contig)
    c(head, l[body], sub("^1\t", "2\t", l[body]))
  })
  on.exit(unlink(c(no_ids, two)), add = TRUE)
  g <- suppressMessages(read_vcf_region(no_ids, phased = FALSE))
  expect_identical(colnames(g$genotypes), as.character(example_locations()))
  err <- expect_error(suppressMessages(read_vcf_region(two)), class = "zorezave_error")
  expect_match(conditionMessage(err), "^`region` is NULL, but the file holds several chromosomes \\(1, 2\\)")
  expect_identical(suppressMessages(read_vcf_region(two, "2"))$chromosome, "2")
})

test_that("an indexed VCF is read by region, samples and positions", {
  skip_if_not_installed("VariantAnnotation")
  skip_if_not_installed("Rsamtools")
  dir <- tempfile("vcf-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  file.copy(extdata("haplotypes.vcf"), dir)
  gz <- Rsamtools::bgzip(file.path(dir, "haplotypes.vcf"))
  Rsamtools::indexTabix(gz, format = "vcf")
  m <- example_matrix()
  locs <- example_locations()
  inside <- locs >= 1000 & locs <= 5000
  v <- suppressMessages(read_vcf_region(gz, "1:1,000-5,000"))
  expect_identical(v$locations, locs[inside])
  expect_identical(unname(v$haplotypes), m[, inside])
  v <- suppressMessages(read_vcf_region(gz, "1", samples = c("S03", "S01")))
  expect_identical(rownames(v$haplotypes), c("S03_1", "S03_2", "S01_1", "S01_2"))
  expect_identical(unname(v$haplotypes), m[c(5, 6, 1, 2), ])
  expect_message(v <- read_vcf_region(gz, positions = c(354, 1000, 9979, 12345)),
                 "kept 2 biallelic SNPs; dropped .* 1 multi-allelic.*; 1 of the requested positions are not in the file\\.")
  expect_identical(v$locations, c(354, 9979))
  # The same region from the plain file, read whole.
  plain <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1000-5000"))
  expect_identical(plain$haplotypes, suppressMessages(read_vcf_region(gz, "1:1000-5000"))$haplotypes)
})

test_that("the haplotypes of a VCF run as the text files do", {
  skip_if_not_installed("VariantAnnotation")
  in_temp_dir({
    v <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000"))
    common <- list(focal_point = 5000, seed = 4L, chain_length = 300L, burn_in = 0L,
                   thinning = 30L, weights = extdata("weights.txt"), quiet = TRUE)
    from_vcf <- do.call("zorezave", c(list(v$haplotypes, v$locations, run_name = "vcf"), common))
    from_text <- do.call("zorezave", c(list(extdata("haplotypes.txt"), extdata("locations.txt"),
                                            run_name = "text"), common))
    expect_identical(readLines(from_vcf$files[["trees"]]), readLines(from_text$files[["trees"]]))
    expect_setequal(read_trees(from_vcf)[[1]]$tip.label, rownames(v$haplotypes))
  })
})

test_that("unphased reading gives the genotypes of the haplotypes, ready for a genotype run", {
  skip_if_not_installed("VariantAnnotation")
  m <- example_matrix()
  sums <- m[c(TRUE, FALSE), ] + m[c(FALSE, TRUE), ]
  v <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000", phased = FALSE))
  expect_named(v, c("genotypes", "locations", "chromosome", "samples", "phased"))
  expect_false(v$phased)
  expect_identical(unname(v$genotypes), sums)
  expect_identical(rownames(v$genotypes), sprintf("S%02d", 1:25))
  expect_identical(v$locations, example_locations())
  expect_true(suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1"))$phased)
  # NA turns to genotypes once a heterozygous call is unphased.
  unphased <- edited_vcf(function(l) sub("0|1", "0/1", l, fixed = TRUE))
  on.exit(unlink(unphased), add = TRUE)
  said <- capture_messages(u <- read_vcf_region(unphased, "1:1-10000"))
  expect_match(said, "read_vcf_region: [0-9]+ heterozygous calls are unphased; returning genotypes",
               all = FALSE)
  expect_false(u$phased)
  expect_null(u$haplotypes)
  expect_identical(u$genotypes, v$genotypes)
  in_temp_dir({
    fit <- zorezave(u$genotypes, u$locations, focal_point = 5000, data_type = "genotype",
                    haplo_freqs = matrix(0.25, ncol(u$genotypes) - 1, 4), seed = 9L,
                    chain_length = 200L, burn_in = 0L, thinning = 50L, quiet = TRUE,
                    weights = data.frame(weight = c(0.1, 0.1, 0.5, 0.3), codes = c(1, 2, 3, 6)))
    phases <- read_phases(fit)
    expect_identical(dimnames(phases)[[2]], u$samples)
    pairs <- phases[4, , ]
    added <- do.call(rbind, lapply(strsplit(pairs[, 1], ""), as.integer)) +
      do.call(rbind, lapply(strsplit(pairs[, 2], ""), as.integer))
    expect_identical(unname(added), unname(u$genotypes))
  })
})

test_that("unusable VCF input is a zorezave error naming the argument", {
  skip_if_not_installed("VariantAnnotation")
  vcf <- extdata("haplotypes.vcf")
  unphased <- edited_vcf(function(l) sub("0|1", "0/1", l, fixed = TRUE))
  haploid <- edited_vcf(function(l) { l[5] <- sub("\t1|0", "\t1", l[5], fixed = TRUE); l })
  cases <- list(
    list(args = list("missing.vcf", "1:1-100"), arg = "file"),
    list(args = list(vcf, "1:500-"), arg = "region"),
    list(args = list(vcf, "1:500-100"), arg = "region"),
    list(args = list(vcf, "2:1-100"), arg = "region"),
    list(args = list(vcf, positions = "354"), arg = "positions"),
    list(args = list(vcf, "1", samples = "S99"), arg = "samples"),
    list(args = list(vcf, "1", phased = "no"), arg = "phased"),
    list(args = list(unphased, "1", phased = TRUE), arg = "phased"),
    list(args = list(haploid, "1"), arg = "file", msg = "\"1\", which is not two alleles")
  )
  for (case in cases) {
    err <- expect_error(suppressMessages(do.call("read_vcf_region", case$args)),
                        class = "zorezave_error")
    expect_match(conditionMessage(err), paste0("^`", case$arg, "`"), info = deparse(case$args))
    if (!is.null(case$msg)) expect_match(conditionMessage(err), case$msg, fixed = TRUE)
  }
  unlink(c(unphased, haploid))
})

test_that("the reader's result is the data of every entry point, with its locations and data type", {
  skip_if_not_installed("VariantAnnotation")
  v <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000"))
  u <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000", phased = FALSE))
  common <- list(seed = 4L, chain_length = 300L, burn_in = 0L, thinning = 30L,
                 weights = extdata("weights.txt"), quiet = TRUE)
  in_temp_dir({
    from_region <- do.call("zorezave", c(list(v, focal_point = 5000, run_name = "region"), common))
    from_matrix <- do.call("zorezave", c(list(v$haplotypes, v$locations, focal_point = 5000,
                                              run_name = "matrix"), common))
    expect_identical(readLines(from_region$files[["trees"]]), readLines(from_matrix$files[["trees"]]))
    expect_identical(from_region$data$labels, rownames(v$haplotypes))
    # Given again, the same locations are no contradiction.
    expect_s3_class(do.call("zorezave", c(list(v, v$locations, focal_point = 5000, run_name = "again"),
                                          common)), "zorezave_fit")
    runs <- run_chains(v, focal_point = 5000, chain_length = 200L, burn_in = 0L, thinning = 20L,
                       seed = 3L, chains = 2L, cores = 1L, output_dir = getwd(), quiet = TRUE)
    expect_length(runs$fits, 2L)
    expect_identical(runs$fits[[1]]$data$labels, rownames(v$haplotypes))
    # Unphased calls are genotype data; phased ones can be taken as genotypes too.
    w <- data.frame(weight = c(0.1, 0.1, 0.5, 0.3), codes = c(1, 2, 3, 6))
    g <- zorezave(u, focal_point = 5000, haplo_freqs = matrix(0.25, ncol(u$genotypes) - 1, 4),
                  seed = 9L, chain_length = 100L, burn_in = 0L, thinning = 50L, quiet = TRUE,
                  weights = w, run_name = "unphased")
    expect_identical(g$options$data_type, "genotype")
    expect_identical(g$data$individuals, u$samples)
    g2 <- zorezave(v, focal_point = 5000, data_type = "genotype",
                   haplo_freqs = matrix(0.25, ncol(u$genotypes) - 1, 4), seed = 9L,
                   chain_length = 100L, burn_in = 0L, thinning = 50L, quiet = TRUE, weights = w,
                   run_name = "summed", initial_haplos = v)
    expect_identical(g2$data$individuals, u$samples)
    expect_identical(g2$inputs$data, u$genotypes)
    s <- scan_focal_points(v, focal_points = c(3000, 7000), window = 6, chain_length = 200L,
                           burn_in = 0L, thinning = 20L, seed = 1L, output_dir = "scan")
    expect_identical(s$table$status, c("done", "done"))
    expect_identical(s$locations, v$locations)
  })
  err <- expect_error(zorezave(v, locations = v$locations + 1, focal_point = 5000),
                      class = "zorezave_error")
  expect_match(conditionMessage(err), "`locations`: the VCF region in `data` brings its own locations")
  err <- expect_error(run_chains(u, focal_point = 5000, data_type = "haplotype"),
                      class = "zorezave_error")
  expect_match(conditionMessage(err), "`data` holds unphased genotypes")
})
