# Inputs that were once read on their first values without a word, or
# refused with a message that blamed the wrong thing. Each case must either
# stop with a zorezave error whose message names the real cause, or run as
# the input it stands for does.

# Three individuals at four loci (10, 20, 30, 40) and their frequencies.
small_genotypes <- function() {
  list(data = write_lines(c("0 1 2 1", "1 1 0 2", "2 1 1 0"), "genos.txt"),
       locations = write_lines("10 20 30 40", "glocs.txt"),
       freqs = write_lines(rep("0.1 0.2 0.3 0.4", 3), "freqs.txt"))
}

run_small_genotypes <- function(..., data = small_genotypes()$data, run_name = "") {
  g <- small_genotypes()
  args <- utils::modifyList(list(data = data, locations = g$locations, focal_point = 25,
                                 data_type = "genotype", haplo_freqs = g$freqs, seed = 5L,
                                 chain_length = 200L, burn_in = 0L, thinning = 20L,
                                 weights = weights_file(c("0.2 1", "0.2 2", "0.6 3")),
                                 run_name = run_name, quiet = TRUE), list(...))
  do.call("zorezave", args)
}

# The output of a run must equal that of the clean genotype file.
same_run_as_clean <- function(fit, info) {
  clean <- run_small_genotypes(run_name = "clean")
  for (file in c("firsttree", "samples", "trees", "sequences")) {
    expect_identical(readLines(fit$files[[file]]), readLines(clean$files[[file]]),
                     info = paste(info, file))
  }
}

# A VCF of the bundled one with some lines changed, in the current folder.
vcf_with <- function(name, edit = identity) {
  write_lines(edit(readLines(extdata("haplotypes.vcf"))), name)
}

mismatch_cases <- function() {
  d <- small_data()
  ex <- genotype_files()
  g <- small_genotypes()
  one_record <- function() {
    run_chain(chain_length = 10L, burn_in = 10L, weights = weights_file(c("0.5 1", "0.5 3")))
  }
  # One value of the frequency table as small as a double can be.
  tiny <- as.matrix(utils::read.table(ex$freqs))
  tiny[1, ] <- c(4.9e-324, tiny[1, 2:3], 1 - sum(tiny[1, 2:3]))
  genos <- readLines(g$data)
  cases <- list(
    # A file that holds one value or row more than the data need.
    list(name = "a location file with one value too many",
         run = function() run_chain(data = list(data = d$data, locations = write_lines("10 20 30 40 50", "locs5.txt"))),
         error = paste0("^`locations`: the file \".*/locs5\\.txt\" holds 5 values; the data file ",
                        "\".*/haps\\.txt\" has 4 markers\\. Give one location per marker\\.$")),
    list(name = "a frequency file with one row too many",
         run = function() run_small_genotypes(haplo_freqs = write_lines(rep("0.1 0.2 0.3 0.4", 4), "freqs4.txt")),
         error = paste0("^`haplo_freqs`: the file \".*/freqs4\\.txt\" holds 16 values \\(4 rows of four\\); ",
                        "the data file \".*/genos\\.txt\" has 4 markers, which need 12, four for each ",
                        "of the 3 pairs of adjacent markers\\.$")),
    list(name = "a list of likely haplotypes one marker longer than the data",
         run = function() run_small_genotypes(haplo_list = write_lines(c("01110", "10010"), "list5.txt")),
         error = paste0("^`haplo_list`: the haplotypes of the file \".*/list5\\.txt\" have 5 markers; ",
                        "the data file \".*/genos\\.txt\" has 4 markers\\.$")),
    list(name = "a starting haplotype file with one haplotype too many",
         run = function() {
           run_small_genotypes(initial_haplos = write_lines(
             c("0111", "0010", "1001", "0101", "1100", "1010", "0000"), "start7.txt"))
         },
         error = paste0("^`initial_haplos`: the file \".*/start7\\.txt\" holds 7 haplotypes; the 3 ",
                        "individuals of the data file \".*/genos\\.txt\" need 6, two per individual\\.$")),
    # Positions that the model cannot use as given.
    list(name = "a focal point on a marker",
         run = function() run_chain(focal_point = 20),
         error = paste0("^`focal_point` \\(20\\) lies exactly on marker 2: a marker at the focal point ",
                        "belongs to neither side of it and would take no part in the posterior\\. ",
                        "Choose a focal point between two markers, such as 21 just beside this one\\.$")),
    list(name = "locations in units of 10 kb",
         run = function() run_chain(data = list(data = d$data, locations = c(1.5, 2.5, 3.25, 4)), focal_point = 3),
         error = paste0("^`locations` holds 1\\.5 as location 1: locations must be whole numbers, ",
                        "positions in base pairs, since the sampler truncates distances to whole units\\. ",
                        "Convert positions in other units to base pairs")),
    list(name = "a location file in cM",
         run = function() run_chain(data = list(data = d$data, locations = write_lines("0.5 1.2 2.7 3.9", "cm.txt")),
                                    focal_point = 2),
         error = "^`locations`: the file \".*/cm\\.txt\" holds 0\\.5 as location 1: locations must be whole numbers"),
    # Bounds and frequencies that the sampler would blame on the initial theta.
    list(name = "only max_theta, below the derived minimum",
         run = function() run_chain(max_theta = 8e-4),
         error = paste0("^`max_theta` \\(8e-04\\) is not above the minimum of theta derived from the ",
                        "data \\(0\\.000875912, Watterson's theta per marker 0\\.875912 / 1000\\); give ",
                        "`min_theta` as well, below `max_theta`\\.$")),
    list(name = "only min_theta, above the derived maximum",
         run = function() run_chain(min_theta = 90),
         error = paste0("^`min_theta` \\(90\\) is not below the maximum of theta derived from the ",
                        "data \\(87\\.5912, Watterson's theta per marker 0\\.875912 x 100\\); give ",
                        "`max_theta` as well, above `min_theta`\\.$")),
    list(name = "a frequency of 4.9e-324",
         # On the former rho prior: the genealogy built with its starting rho is
         # the one whose probability this frequency sets to 0.
         run = function() run_genotypes(haplo_freqs = tiny, chain_length = 0L, scale_rho = 0.1),
         error = paste0("^The sequences of the starting genealogy have probability 0 at any theta: ",
                        "the two-marker haplotype frequency 4\\.94066e-324 \\(row 1\\) is too small\\.$")),
    # Names that would label two tips alike.
    list(name = "duplicated haplotype names",
         run = function() {
           haps <- readLines(d$data)
           run_chain(data = list(data = stats::setNames(haps, c("a", "b", "a", "c", "d", "e")),
                                 locations = c(10, 20, 30, 40)))
         },
         error = "^`data`: the names of the haplotypes must be distinct, but \"a\" names both 1 and 3\\.$"),
    list(name = "duplicated individuals",
         run = function() {
           m <- as.matrix(utils::read.table(g$data))
           rownames(m) <- c("x", "y", "x")
           run_small_genotypes(data = m)
         },
         error = "^`data`: the names of the rows \\(individuals\\) must be distinct, but \"x\" names both 1 and 3\\.$"),
    # Genotype files as users write them.
    list(name = "a genotype file with a column of names",
         run = function() run_small_genotypes(data = write_lines(paste0("ind", 1:3, " ", genos), "named.txt")),
         error = paste0("^`data`: the genotype file \".*/named\\.txt\" starts each line with a name ",
                        "\\(\"ind1\" on line 1\\); it must hold only the codes 0, 1 and 2, separated by ",
                        "blanks\\. Remove the first column")),
    list(name = "a genotype file separated by tabs",
         run = function() run_small_genotypes(data = write_lines(gsub(" ", "\t", genos), "tabs.txt")),
         expect = same_run_as_clean),
    list(name = "a genotype file with Windows line ends",
         run = function() {
           writeBin(charToRaw(paste0(genos, "\r\n", collapse = "")), "crlf.txt")
           run_small_genotypes(data = "crlf.txt")
         },
         expect = same_run_as_clean),
    list(name = "a genotype file without blanks",
         run = function() run_small_genotypes(data = write_lines(gsub(" ", "", genos), "packed.txt")),
         expect = same_run_as_clean),
    list(name = "a one-string list of likely haplotypes",
         run = function() run_small_genotypes(haplo_list = "0111", run_name = "one"),
         expect = function(fit, info) {
           expect_identical(readLines(fit$files[["haplolist"]])[1], "0111", info = info)
         }),
    # Summaries of too few records.
    list(name = "summary of a fit with one record",
         run = function() quietly_summary(one_record()),
         expect = function(s, info) {
           expect_identical(s$recorded, 1L, info = info)
           expect_true(all(is.na(s$posterior$ess_bulk)), info = info)
           expect_false(anyNA(s$posterior$mean), info = info)
           expect_match(utils::capture.output(print(s)),
                        "^\\(one iteration was recorded: R-hat and the effective sample size need two\\)$",
                        all = FALSE, info = info)
         }),
    list(name = "summary of chains that recorded nothing",
         run = function() {
           # A burn-in past the chain is refused; chains of no iterations record nothing.
           quietly_summary(run_chains(d$data, d$locations, focal_point = 25, seed = 3L, chain_length = 0L,
                              weights = weights_file(c("0.5 1", "0.5 3")),
                              chains = 2L, cores = 1L))
         },
         expect = function(s, info) {
           expect_identical(s$records, 0L, info = info)
           expect_true(all(is.na(as.matrix(s$posterior))), info = info)
           expect_match(utils::capture.output(print(s)),
                        "^\\(no iteration was recorded per chain: there is nothing to summarise\\)$",
                        all = FALSE, info = info)
         })
  )
  if (requireNamespace("VariantAnnotation", quietly = TRUE)) cases <- c(cases, vcf_cases())
  cases
}

vcf_cases <- function() {
  plain <- vcf_with("plain.vcf")
  file.copy(plain, "gz.vcf")
  system2("gzip", c("-f", "gz.vcf"))
  file.copy(plain, "indexed.vcf")
  indexed <- Rsamtools::bgzip("indexed.vcf", overwrite = TRUE)
  Rsamtools::indexTabix(indexed, format = "vcf")
  # Site 354 failed a filter, 496 has none applied, 532 is split in two.
  flagged <- vcf_with("flagged.vcf", function(l) {
    l[5] <- sub("\tPASS\t", "\tq10\t", l[5])
    l[6] <- sub("\tPASS\t", "\t.\t", l[6])
    append(l, sub("\tsnp3\tT\tC\t", "\tsnp3b\tT\tG\t", l[7]), after = 7)
  })
  no_gt <- vcf_with("nogt.vcf", function(l) gsub("GT", "DP", l, fixed = TRUE))
  locations <- function(v) v$locations[1:4]
  list(
    list(name = "a VCF compressed with gzip",
         run = function() read_vcf_region("gz.vcf.gz", "1:1-5000"),
         error = paste0("^`file`: \".*/gz\\.vcf\\.gz\" is compressed with gzip, not bgzip, and cannot ",
                        "be read\\. Compress it with bgzip instead")),
    list(name = "a region on a contig the file lacks",
         run = function() read_vcf_region(plain, "chr1:1-5000"),
         error = "^`region`: the file has no contig \"chr1\"; its contigs are \"1\"\\.$"),
    list(name = "a region on a contig the indexed file lacks",
         run = function() read_vcf_region(indexed, "2:1-5000"),
         error = "^`region`: the file has no contig \"2\"; its contigs are \"1\"\\.$"),
    list(name = "a region past the end of its contig",
         run = function() read_vcf_region(indexed, "1:5000-50000"),
         error = paste0("^`region` ends at 50000, past the end of contig \"1\" \\(10000 bp in the file's ",
                        "header\\); give an end of at most 10000, or the contig alone \\(\"1\"\\) for all of it\\.$")),
    list(name = "a sample asked for twice",
         run = function() read_vcf_region(plain, "1", samples = c("S02", "S01", "S02")),
         error = "^`samples` names \"S02\" more than once; give each sample once\\.$"),
    list(name = "a VCF without GT",
         run = function() read_vcf_region(no_gt, "1"),
         error = "^`file` declares no GT field"),
    list(name = "sites that failed a filter and a split multi-allelic site",
         run = function() {
           said <- capture_messages(v <- read_vcf_region(flagged, "1"))
           list(v = v, said = said)
         },
         expect = function(r, info) {
           expect_identical(locations(r$v), c(496, 782, 990, 1242), info = info)
           expect_match(r$said, paste0("kept 38 biallelic SNPs; dropped 1 sites that failed a filter, ",
                                       "2 records at 1 positions that occur more than once"),
                        all = FALSE, info = info)
         }),
    list(name = "filter = FALSE keeps the sites that failed a filter",
         run = function() suppressMessages(read_vcf_region(flagged, "1", filter = FALSE)),
         expect = function(v, info) expect_identical(locations(v), c(354, 496, 782, 990), info = info))
  )
}

test_that("inputs that do not fit the data or the model are refused with their real cause", {
  in_temp_dir({
    for (case in mismatch_cases()) {
      result <- tryCatch(case$run(), error = function(e) e)
      if (!is.null(case$error)) {
        if (!inherits(result, "zorezave_error")) {
          fail(paste0(case$name, ": expected a zorezave error, got ",
                      if (inherits(result, "error")) conditionMessage(result) else "no error"))
          next
        }
        expect_failure_message(result, case$error, info = case$name)
      } else if (inherits(result, "error")) {
        fail(paste0(case$name, ": ", conditionMessage(result)))
      } else {
        case$expect(result, case$name)
      }
    }
  })
})
