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
      # Without a start, the two-marker one: the copying start sits so near
      # the mode that a chain this short may not move a phase.
      args <- list(haplo_list = if (case$list) ex$list, initial_haplos = if (case$start) ex$phases,
                   start_phase = "frequencies")
      res <- do.call(run_genotypes, c(args, run_name = "a"))
      again <- do.call(run_genotypes, c(args, run_name = "b"))

      # Every phase of the example's individuals can be listed, so the
      # default runs code 7 as well.
      expect_equal(res$accept$Type, 1:7, info = info)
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
      expect_gt(res$accept$Total[7], 0)
      expect_equal(phase_problems("sequences.out", read_genotypes(ex$data)), integer(0))
    }
  })
})

test_that("starting haplotypes that do not fit stop the run before any output", {
  ex <- genotype_files()
  in_temp_dir({
    given <- readLines(ex$phases)
    cases <- list(
      # Counted before the run, so the error itself names both files.
      list(lines = given[-40],
           error = paste0("^`initial_haplos`: the file \".*start.txt\" holds 39 haplotypes; the 20 ",
                          "individuals of the data file \".*genotypes.txt\" need 40, two per individual\\.$"),
           console = NULL),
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
      if (!is.null(case$console)) expect_match(out, case$console, all = FALSE)
      expect_length(list.files(pattern = "\\.out$"), 0)
    }
    expect_error(run_genotypes(haplo_freqs = "none.txt"), "^`haplo_freqs`: the file \"none.txt\"",
                 class = "zorezave_error")
  })
})

test_that("a genotype fit knows its files and reads back", {
  ex <- genotype_files()
  in_temp_dir({
    fit <- run_genotypes(haplo_list = ex$list, chain_length = 200L, run_name = "g")
    expect_named(fit$files, c("firsttree", "samples", "trees", "lasttree", "sequences", "haplolist"))
    expect_true(all(file.exists(fit$files)))
    expect_output(print(fit), "genotype data: 20 individuals at 12 markers, focal point 2500")
    trees <- read_trees(fit)
    expect_true(all(vapply(trees, ape::Ntip, integer(1)) == 40L))
    s <- quietly_summary(fit)
    expect_identical(s$acceptance$update[6], "haplotype sequence")
    expect_s3_class(s$phases, "zorezave_phases")
    expect_identical(s$phases$reported$individual, as.character(1:20))
    expect_output(print(s), "Phases of 20 individuals over 10 recorded iterations")
  })
})

test_that("genotype inputs in memory give the same output files as the files they stand for", {
  ex <- genotype_files()
  ob <- genotype_objects()
  in_temp_dir({
    common <- list(focal_point = 2500, data_type = "genotype", seed = 23L, chain_length = 600L,
                   burn_in = 0L, thinning = 20L, quiet = TRUE)
    run <- function(...) do.call("zorezave", c(list(...), common))
    files <- run(ex$data, ex$locations, haplo_freqs = ex$freqs, haplo_list = ex$list,
                 initial_haplos = ex$phases, run_name = "files")
    objects <- run(ob$data, ob$locations, haplo_freqs = ob$freqs, haplo_list = ob$list,
                   initial_haplos = ob$phases, run_name = "objects")
    mixed <- run(ex$data, ob$locations, haplo_freqs = ob$freqs, haplo_list = readLines(ex$list),
                 initial_haplos = alleles(ob$phases), run_name = "mixed")
    bytes <- function(fit) lapply(fit$files, function(f) readBin(f, "raw", file.size(f)))
    expect_length(files$files, 6)
    expect_gt(length(unique(sub("^[0-9]+ ", "", readLines(files$files[["sequences"]])))), 1)
    expect_identical(bytes(objects), bytes(files))
    expect_identical(bytes(mixed), bytes(files))
    expect_identical(objects$postProbSamples, files$postProbSamples)
    expect_identical(objects$accept, files$accept)
    # Without a list or starting haplotypes, and with a drawn start.
    files <- run(ex$data, ex$locations, haplo_freqs = ex$freqs, run_name = "files2")
    objects <- run(ob$data, ob$locations, haplo_freqs = ob$freqs, run_name = "objects2")
    expect_identical(bytes(objects), bytes(files))
    expect_length(list.files(tempdir(), pattern = paste0("^zorezave-", Sys.getpid(), "-")), 0)
  })
})

test_that("named individuals label the tips and the phases", {
  ob <- genotype_objects()
  in_temp_dir({
    named <- ob$data
    rownames(named) <- sprintf("P%02d", 1:20)
    fit <- zorezave(named, ob$locations, 2500, data_type = "genotype", haplo_freqs = ob$freqs,
                    seed = 3L, chain_length = 100L, burn_in = 0L, thinning = 50L, quiet = TRUE)
    expect_setequal(read_trees(fit)[[1]]$tip.label, paste0(rep(rownames(named), each = 2), c("_1", "_2")))
    expect_identical(dimnames(read_phases(fit))[[2]], rownames(named))
  })
})

# The sampled pair of every individual at each record: the second layer of
# the array a line of the sequences file, split.
pairs_of_line <- function(line) {
  haps <- strsplit(sub("^[0-9]+ ", "", line), " ", fixed = TRUE)[[1]]
  matrix(haps, ncol = 2, byrow = TRUE)
}

test_that("a continued genotype chain starts from the last tree, phases and grown list", {
  ex <- genotype_files()
  ob <- genotype_objects()
  in_temp_dir({
    first <- run_genotypes(haplo_list = ex$list, chain_length = 400L, run_name = "g")
    expect_error(continue_chain(first, 100L, haplo_freqs = ex$freqs), "^`haplo_freqs` is taken from `fit`",
                 class = "zorezave_error")
    # Only the detailed console lists the starting haplotypes.
    more <- continue_chain(first, 200L, detailed_output = TRUE)
    expect_identical(more$run_name, "g_part2")
    expect_identical(readLines(more$files[["firsttree"]]), readLines(first$files[["lasttree"]]))
    last <- utils::tail(readLines(first$files[["sequences"]]), 1)
    expect_match(last, "^400 ")
    # The leaves start from the last phases, and so does the starting
    # haplotype file, which set-up prints, each pair in some order.
    start <- read_node_table(more$files[["firsttree"]])
    expect_identical(start$seq[match(1:40, start$id)], as.vector(t(pairs_of_line(last))))
    shown <- more$console[which(more$console == "Sequence Data:") + 1:40]
    shown <- matrix(sub("^\t\t", "", shown), ncol = 2, byrow = TRUE)
    expected <- pairs_of_line(last)
    expect_true(all(vapply(1:20, function(j) setequal(shown[j, ], expected[j, ]), logical(1))))
    # The list goes on from where the first part left it.
    grown <- readLines(first$files[["haplolist"]])
    expect_identical(more$inputs$haplo_list, unname(first$files[["haplolist"]]))
    expect_identical(readLines(more$files[["haplolist"]])[seq_along(grown)], grown)
    expect_identical(more$inputs$haplo_freqs, first$inputs$haplo_freqs)
    # The readers take both parts as one chain.
    phases <- read_phases(more)
    expect_identical(dim(phases), c(30L, 20L, 2L))
    expect_identical(dimnames(phases)[[1]], as.character(seq(20, 600, by = 20)))
    expect_identical(phases[20, , ], pairs_of_line(last), ignore_attr = TRUE)
    expect_equal(phase_summary(more)$records, 30)

    # From inputs in memory and without a list.
    fit <- zorezave(ob$data, ob$locations, 2500, data_type = "genotype", haplo_freqs = ob$freqs,
                    seed = 5L, chain_length = 300L, burn_in = 0L, thinning = 30L, quiet = TRUE,
                    run_name = "m")
    again <- continue_chain(fit, 300L)
    expect_false("haplolist" %in% names(again$files))
    expect_null(again$inputs$haplo_list)
    expect_identical(readLines(again$files[["firsttree"]]), readLines(fit$files[["lasttree"]]))
    expect_equal(phase_problems(again$files[["sequences"]], ob$data), integer(0))
    expect_identical(dimnames(read_phases(again))[[1]], as.character(seq(30, 600, by = 30)))
  })
})
