# Chains on the bundled example genotypes: 20 individuals at 12 markers,
# six on each side of the focal point 2500.
genotype_files <- function() {
  list(data = extdata("genotypes.txt"), locations = extdata("genotype_locations.txt"),
       freqs = extdata("haplofreqs.txt"), list = extdata("haplolist.txt"),
       phases = extdata("genotype_phases.txt"))
}

run_genotypes <- function(..., seed = 11L, chain_length = 1000L, thinning = 20L,
                          haplo_freqs = genotype_files()$freqs) {
  ex <- genotype_files()
  zorezave(ex$data, ex$locations, focal_point = 2500, data_type = "genotype",
           haplo_freqs = haplo_freqs, seed = seed, chain_length = chain_length,
           burn_in = 0L, thinning = thinning, quiet = TRUE, ...)
}

# One row of codes 0, 1, 2 per individual.
read_genotypes <- function(file) {
  rows <- strsplit(readLines(file), " ", fixed = TRUE)
  do.call(rbind, lapply(rows, as.integer))
}

# Allele matrix of haplotype strings, one row each.
alleles <- function(h) do.call(rbind, lapply(strsplit(h, "", fixed = TRUE), as.integer))

# The lines of a sequences file whose haplotypes 2j-1 and 2j do not add up to
# individual j's genotype at every locus (the line ends in a blank).
phase_problems <- function(file, genotypes) {
  lines <- readLines(file)
  bad <- vapply(lines, function(line) {
    if (!grepl(" $", line)) return(TRUE)
    fields <- strsplit(line, " ", fixed = TRUE)[[1]]
    haps <- fields[-1]
    if (length(haps) != 2 * nrow(genotypes) || !all(grepl("^[01]+$", haps))) return(TRUE)
    if (any(nchar(haps) != ncol(genotypes))) return(TRUE)
    a <- alleles(haps)
    sums <- a[seq(1, nrow(a), by = 2), , drop = FALSE] + a[seq(2, nrow(a), by = 2), , drop = FALSE]
    !identical(unname(sums), unname(genotypes))
  }, logical(1), USE.NAMES = FALSE)
  which(bad)
}

compatible <- function(h, genotype) {
  a <- alleles(h)[1, ]
  !any(genotype == 0 & a == 1) && !any(genotype == 2 & a == 0)
}

out_files <- function(prefix) {
  sort(list.files(pattern = paste0("^", prefix, "_.*\\.out$")))
}

test_that("genotype runs sample phases that agree with the genotypes, and repeat exactly", {
  ex <- genotype_files()
  genotypes <- read_genotypes(ex$data)
  given_list <- readLines(ex$list)
  cases <- expand.grid(list = c(FALSE, TRUE), start = c(FALSE, TRUE))
  in_temp_dir({
    for (k in seq_len(nrow(cases))) {
      case <- cases[k, ]
      info <- paste("list", case$list, "start", case$start)
      unlink(list.files(pattern = "\\.out$"))
      args <- list(haplo_list = if (case$list) ex$list, initial_haplos = if (case$start) ex$phases)
      res <- do.call(run_genotypes, c(args, run_name = "a"))
      again <- do.call(run_genotypes, c(args, run_name = "b"))

      expect_equal(res$accept$Type, 1:6, info = info)
      phase <- res$accept[res$accept$Type == 6, ]
      expect_gt(phase$Total, 0)
      expect_gt(phase$Accepted, 0)
      expect_equal(res$postProbSamples$postProb.i, seq(20L, 1000L, by = 20L), info = info)

      seqs <- readLines("a_sequences.out")
      expect_length(seqs, 50)
      expect_equal(as.integer(sub(" .*", "", seqs)), seq(20L, 1000L, by = 20L))
      expect_equal(phase_problems("a_sequences.out", genotypes), integer(0), info = info)
      # The phases move during the chain.
      expect_gt(length(unique(sub("^[0-9]+ ", "", seqs))), 1)

      if (case$start) {
        # The leaves start from the given phases, each pair in some order.
        first <- read_node_table("a_firsttree.out")
        leaves <- first$seq[match(seq_len(40), first$id)]
        given <- readLines(ex$phases)
        same <- vapply(seq_len(20), function(j) {
          setequal(leaves[c(2 * j - 1, 2 * j)], given[c(2 * j - 1, 2 * j)])
        }, logical(1))
        expect_true(all(same), info = info)
      }
      if (case$list) {
        grown <- readLines("a_haplolist.out")
        expect_equal(grown[seq_along(given_list)], given_list)
        expect_false(anyDuplicated(grown) > 0)
        expect_true(all(nchar(grown) == 12 & grepl("^[01]+$", grown)))
        # Each new haplotype came from an accepted phase of some individual.
        news <- setdiff(grown, given_list)
        fits <- vapply(news, function(h) {
          any(apply(genotypes, 1, function(g) compatible(h, g)))
        }, logical(1))
        expect_true(all(fits), info = info)
      } else {
        expect_false(file.exists("a_haplolist.out"))
      }

      expect_identical(sub("^a_", "", out_files("a")), sub("^b_", "", out_files("b")))
      for (f in sub("^a_", "", out_files("a"))) {
        expect_identical(readLines(paste0("a_", f)), readLines(paste0("b_", f)),
                         info = paste(info, f))
      }
      expect_identical(res$accept, again$accept)
      expect_identical(res$postProbSamples, again$postProbSamples)
    }
  })
})

test_that("a weights file naming code 7 reports seven rows", {
  ex <- genotype_files()
  in_temp_dir({
    w <- weights_file(c("0.2 3", "0.6 6", "0.2 7"))
    for (list in list(NULL, ex$list)) {
      res <- run_genotypes(weights = w, haplo_list = list, chain_length = 300L)
      expect_equal(res$accept$Type, 1:7)
      # No move yet: attempts only.
      expect_gt(res$accept$Total[7], 0)
      expect_equal(res$accept$Accepted[7], 0)
      expect_equal(phase_problems("sequences.out", read_genotypes(ex$data)), integer(0))
    }
  })
})

test_that("starting haplotypes that do not fit stop the run before any output", {
  ex <- genotype_files()
  in_temp_dir({
    given <- readLines(ex$phases)
    cases <- list(
      list(lines = given[-40], error = "do not match the genotypes",
           console = "holds 39 haplotypes; the 20 individuals of the genotype data need 40"),
      # Individual 2 is homozygous '0' at locus 5.
      list(lines = replace(given, 3, `substr<-`(given[3], 5, 5, "1")),
           error = "do not match the genotypes",
           console = "individual 2 \\(lines 3 and 4 of .*start.txt\\) .* at locus 5\\.$"))
    for (case in cases) {
      writeLines(case$lines, "start.txt")
      out <- utils::capture.output(expect_error(
        zorezave(ex$data, ex$locations, focal_point = 2500, data_type = "genotype",
                 haplo_freqs = ex$freqs, initial_haplos = "start.txt"),
        case$error))
      expect_match(out, case$console, all = FALSE)
      expect_length(list.files(pattern = "\\.out$"), 0)
    }
    expect_error(run_genotypes(haplo_freqs = "none.txt"), "^`haplo_freqs`: the file \"none.txt\"",
                 class = "zorezave_error")
  })
})

test_that("a genotype fit knows its files and reads back; continuing it waits", {
  ex <- genotype_files()
  in_temp_dir({
    fit <- run_genotypes(haplo_list = ex$list, chain_length = 200L, run_name = "g")
    expect_named(fit$files, c("firsttree", "samples", "trees", "lasttree", "sequences", "haplolist"))
    expect_true(all(file.exists(fit$files)))
    expect_output(print(fit), "genotype data: 20 individuals at 12 markers, focal point 2500")
    trees <- read_trees(fit)
    expect_true(all(vapply(trees, ape::Ntip, integer(1)) == 40L))
    expect_identical(summary(fit)$acceptance$update[6], "haplotype sequence")
    expect_error(continue_chain(fit, 100L), "genotype data is not supported yet",
                 class = "zorezave_error")
  })
})
