# Starting phases of genotype runs and the default weights of genotype data.

# The two-locus frequencies of markers i and k under the table's Markov
# chain, by summing the probability of every haplotype over all markers:
# an answer that shares no step with the matrix products of the start.
two_locus <- function(freqs, i, k) {
  L <- nrow(freqs) + 1L
  haps <- as.matrix(expand.grid(rep(list(0:1), L)))
  first <- c(freqs[1, 1] + freqs[1, 2], freqs[1, 3] + freqs[1, 4])
  p <- apply(haps, 1L, function(h) {
    value <- first[h[1] + 1L]
    for (j in seq_len(L - 1L)) {
      row <- freqs[j, (2L * h[j] + 1L):(2L * h[j] + 2L)]
      value <- value * row[h[j + 1L] + 1L] / sum(row)
    }
    value
  })
  out <- matrix(0, 2L, 2L)
  for (x in 0:1) for (y in 0:1) out[x + 1L, y + 1L] <- sum(p[haps[, i] == x & haps[, k] == y])
  out
}

# Every phase of a genotype (allele 1 on the first haplotype at its first
# heterozygous locus) with its log probability as a pair of haplotypes at
# the heterozygous loci, consecutive ones linked by their two-locus
# frequencies.
enumerate_phases <- function(genotype, freqs) {
  het <- which(genotype == 1L)
  phases <- as.matrix(expand.grid(c(list(1L), rep(list(0:1), length(het) - 1L))))
  score <- apply(phases, 1L, function(x) {
    total <- 0
    for (k in seq_along(het)[-1L]) {
      f <- two_locus(freqs, het[k - 1L], het[k])
      total <- total + log(f[x[k - 1L] + 1L, x[k] + 1L]) + log(f[2L - x[k - 1L], 2L - x[k]])
    }
    total
  })
  list(phases = unname(phases), score = score)
}

random_freqs <- function(L) {
  t(vapply(seq_len(L - 1L), function(j) {
    f <- stats::rgamma(4, shape = 0.4) + 0.01
    f / sum(f)
  }, numeric(4)))
}

test_that("the start is the most probable phase, as an enumeration of every phase finds", {
  set.seed(41)
  cases <- list(
    # Adjacent heterozygous loci in strong coupling, then strong repulsion.
    list(genotype = c(1, 1, 1), freqs = rbind(c(0.45, 0.05, 0.05, 0.45), c(0.05, 0.45, 0.45, 0.05))),
    # Loci separated by homozygous markers: the chain links them through them.
    list(genotype = c(1, 0, 2, 1, 1, 0), freqs = random_freqs(6)),
    list(genotype = c(2, 1, 0, 0, 1, 2, 1), freqs = random_freqs(7)),
    list(genotype = c(1, 1, 1, 1, 1, 1), freqs = random_freqs(6)),
    list(genotype = c(1, 2, 1, 1, 0, 1, 1), freqs = random_freqs(7)),
    list(genotype = c(0, 1, 1, 2, 1, 1, 1, 0), freqs = random_freqs(8)))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    g <- as.integer(case$genotype)
    het <- which(g == 1L)
    all <- enumerate_phases(g, case$freqs)
    steps <- Zorezave:::transitions(case$freqs)
    scores <- Zorezave:::link_scores(het, steps)
    got <- Zorezave:::viterbi_phase(scores)
    best <- which(all$score == max(all$score))
    expect_length(best, 1)
    expect_identical(got, all$phases[best, ], info = paste("case", k))
    # The score the start ranks list candidates by differs from the
    # enumeration's by a constant.
    ours <- apply(all$phases, 1L, Zorezave:::phase_score, scores = scores)
    expect_equal(ours - ours[1], all$score - all$score[1], tolerance = 1e-10, info = paste("case", k))
  }
  # Without linkage every phase is as good: coupling throughout.
  flat <- matrix(0.25, 4, 4)
  expect_identical(Zorezave:::viterbi_phase(Zorezave:::link_scores(c(1, 3, 4, 5),
                                                                   Zorezave:::transitions(flat))),
                   c(1L, 1L, 1L, 1L))
  # One heterozygous locus or none.
  expect_identical(Zorezave:::viterbi_phase(matrix(numeric(0), 0, 2)), 1L)
})

# The leaves of the first tree of a fit, individual by individual, each pair
# with allele 1 at its first heterozygous locus first.
first_pairs <- function(fit) {
  t <- read_node_table(fit$files[["firsttree"]])
  leaves <- t$seq[match(seq_len(2 * fit$data$rows), t$id)]
  canonical <- function(pair) {
    a <- strsplit(pair, "", fixed = TRUE)
    differ <- which(a[[1]] != a[[2]])
    if (length(differ) && a[[1]][differ[1]] == "0") rev(pair) else pair
  }
  t(vapply(seq_len(fit$data$rows), function(j) canonical(leaves[2 * j - c(1, 0)]), character(2)))
}

test_that("a genotype run starts from that phase, from the best listed pair, or from the given one", {
  ex <- genotype_files()
  ob <- genotype_objects()
  in_temp_dir({
    expected <- t(vapply(seq_len(nrow(ob$data)), function(j) {
      g <- ob$data[j, ]
      Zorezave:::phase_pair(g, Zorezave:::viterbi_phase(
        Zorezave:::link_scores(which(g == 1L), Zorezave:::transitions(ob$freqs))))
    }, character(2)))
    w <- weights_file(c("0.5 3", "0.5 6"))
    plain <- run_genotypes(chain_length = 20L, weights = w, run_name = "plain",
                           start_phase = "frequencies")
    expect_identical(first_pairs(plain), expected)
    # The same start from inputs in memory.
    objects <- zorezave(ob$data, ob$locations, 2500, data_type = "genotype", haplo_freqs = ob$freqs,
                        seed = 1L, chain_length = 20L, weights = w, quiet = TRUE, run_name = "mem",
                        start_phase = "frequencies")
    expect_identical(first_pairs(objects), expected)
    expect_null(objects$inputs$initial_haplos)

    # With a list, the start is a listed pair: the most probable of them.
    listed <- run_genotypes(chain_length = 20L, haplo_list = ex$list, run_name = "listed")
    pairs <- first_pairs(listed)
    given <- readLines(ex$list)
    for (j in seq_len(nrow(pairs))) {
      g <- ob$data[j, ]
      fits <- given[vapply(given, function(h) {
        a <- as.integer(strsplit(h, "")[[1]])
        all(a[g != 1L] == g[g != 1L] / 2L)
      }, logical(1))]
      expect_true(any(pairs[j, ] %in% fits), info = paste("individual", j))
      scores <- Zorezave:::link_scores(which(g == 1L), Zorezave:::transitions(ob$freqs))
      value <- function(h) {
        x <- as.integer(strsplit(h, "")[[1]])[g == 1L]
        if (length(x) && x[1] == 0L) x <- 1L - x
        Zorezave:::phase_score(x, scores)
      }
      expect_equal(value(pairs[j, 1]), max(vapply(fits, value, numeric(1))),
                   info = paste("individual", j))
    }

    # A given start or tree is kept.
    started <- run_genotypes(chain_length = 20L, weights = w, initial_haplos = ex$phases,
                             run_name = "given")
    truth <- matrix(ob$phases, ncol = 2, byrow = TRUE)
    expect_true(all(vapply(seq_len(nrow(truth)), function(j) {
      setequal(first_pairs(started)[j, ], truth[j, ])
    }, logical(1))))
    from_tree <- run_genotypes(chain_length = 20L, weights = w, initial_tree = started,
                               run_name = "tree")
    expect_identical(readLines(from_tree$files[["firsttree"]]),
                     readLines(started$files[["lasttree"]]))
  })
})

test_that("the phases of a phased VCF region seed a genotype chain", {
  skip_if_not_installed("VariantAnnotation")
  in_temp_dir({
    phased <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000", phased = TRUE))
    unphased <- suppressMessages(read_vcf_region(extdata("haplotypes.vcf"), "1:1-10000", phased = FALSE))
    h <- phased$haplotypes
    freqs <- t(vapply(seq_len(ncol(h) - 1L), function(m) {
      (tabulate(2L * h[, m] + h[, m + 1L] + 1L, 4L) + 1) / (nrow(h) + 4)
    }, numeric(4)))
    w <- weights_file(c("0.5 3", "0.5 6"))
    run <- function(data, name) {
      zorezave(data, phased$locations, 5000, data_type = "genotype", haplo_freqs = freqs,
               initial_haplos = phased, weights = w, seed = 2L, chain_length = 30L,
               burn_in = 0L, thinning = 10L, quiet = TRUE, run_name = name)
    }
    same_phases <- function(fit, order) {
      got <- first_pairs(fit)
      want <- matrix(apply(h, 1L, paste, collapse = ""), ncol = 2, byrow = TRUE)[order, ]
      all(vapply(seq_len(nrow(want)), function(j) setequal(got[j, ], want[j, ]), logical(1)))
    }
    fit <- run(unphased$genotypes, "vcf")
    expect_true(same_phases(fit, seq_len(25)))
    # Individuals are matched by sample name, in whatever order the data hold them.
    shuffled <- rev(seq_len(25))
    fit <- run(unphased$genotypes[shuffled, ], "shuffled")
    expect_true(same_phases(fit, shuffled))
    expect_equal(phase_problems(fit$files[["sequences"]], unname(unphased$genotypes[shuffled, ])),
                 integer(0))

    renamed <- unphased$genotypes
    rownames(renamed)[3] <- "X99"
    expect_error(run(renamed, "renamed"),
                 "^`initial_haplos`: the VCF region has no haplotypes of individual \"X99\"",
                 class = "zorezave_error")
    expect_error(zorezave(unphased$genotypes, phased$locations, 5000, data_type = "genotype",
                          haplo_freqs = freqs, initial_haplos = unphased),
                 "^`initial_haplos` holds unphased genotypes", class = "zorezave_error")
    expect_length(list.files(pattern = "^renamed_"), 0)
  })
})

# Four individuals at 20 markers; the first is heterozygous at 17 of them,
# one more than every phase of which the sampler lists.
many_het_data <- function() {
  g <- rbind(c(rep(1L, 17), 0L, 2L, 0L),
             c(rep(0:1, 10)),
             c(rep(2L, 10), rep(0L, 10)),
             c(rep(1L, 3), rep(0L, 17)))
  list(genotypes = g, locations = seq(100, 2000, by = 100),
       freqs = matrix(c(0.3, 0.2, 0.2, 0.3), 19, 4, byrow = TRUE),
       # Each genotype with a listed haplotype that fits it.
       list = rbind(c(rep(1L, 17), 0L, 1L, 0L), rep(0:1, 10) * 0L, c(rep(1L, 10), rep(0L, 10)),
                    c(1L, 0L, 1L, rep(0L, 17))))
}

test_that("the default weights of genotype data use code 7 whenever its dictionary can be built", {
  d <- many_het_data()
  ex <- genotype_files()
  in_temp_dir({
    run <- function(...) {
      zorezave(d$genotypes, d$locations, 1050, data_type = "genotype", haplo_freqs = d$freqs,
               seed = 4L, chain_length = 300L, burn_in = 0L, thinning = 10L, quiet = TRUE, ...)
    }
    cases <- list(
      list(what = "too many heterozygous loci", fit = function() run(run_name = "over"),
           rows = 1:6,
           message = paste0("^Update type 7 \\(haplotype update with topology change\\) has no ",
                            "move in this run: individual 1 has 17 heterozygous loci, and every ",
                            "phase is listed only up to 16\\. Give `haplo_list`")),
      list(what = "a list of likely haplotypes", rows = 1:7, message = NA,
           fit = function() run(haplo_list = d$list, run_name = "list")),
      list(what = "the example, within the limit", rows = 1:7, message = NA,
           fit = function() run_genotypes(chain_length = 300L, run_name = "example")))
    for (case in cases) {
      said <- character(0)
      fit <- withCallingHandlers(case$fit(), message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
      expect_identical(fit$accept$Type, case$rows, info = case$what)
      expect_true(all(fit$accept$Total > 0), info = case$what)
      if (is.na(case$message)) {
        expect_length(said, 0)
      } else {
        expect_length(said, 1)
        expect_match(said, case$message)
      }
      # The table the run used is the built-in one: the fit records none.
      expect_null(fit$inputs$weights)
      s <- quietly_summary(fit)
      expect_identical(s$acceptance$update[case$rows],
                       c("theta", "rho", "local (times, R values, sequences)", "major topology",
                         "minor topology", "haplotype sequence",
                         "haplotype with topology change")[case$rows], info = case$what)
    }
    # Said once for all the chains of run_chains().
    said <- character(0)
    chains <- withCallingHandlers(
      run_chains(d$genotypes, d$locations, 1050, data_type = "genotype", haplo_freqs = d$freqs,
                 seed = 4L, chain_length = 100L, burn_in = 0L, thinning = 10L, chains = 2,
                 cores = 1, run_name = "chains"),
      message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    expect_length(grep("^Update type 7", said), 1)
    expect_identical(chains$fits[[2]]$accept$Type, 1:6)
  })
})

test_that("the grown list of likely haplotypes is written at each checkpoint and at the end", {
  ex <- genotype_files()
  in_temp_dir({
    w <- weights_file(c("0.4 3", "0.6 6"))
    fit <- run_genotypes(haplo_list = ex$list, weights = w, chain_length = 1900L, thinning = 1L,
                         run_name = "h")
    seqs <- readLines(fit$files[["sequences"]])
    haps <- strsplit(sub(" $", "", sub("^[0-9]+ ", "", seqs)), " ", fixed = TRUE)
    seen <- unique(unlist(haps))
    first_at <- vapply(seen, function(h) which(vapply(haps, function(x) h %in% x, logical(1)))[1], 0L)
    # Haplotypes the chain moved to, not in the given list; some of them
    # first after the last checkpoint, so the file was written again at the end.
    moved_to <- setdiff(seen[first_at > 1L], readLines(ex$list))
    late <- setdiff(seen[first_at > 1000L], readLines(ex$list))
    expect_gt(length(late), 0)
    expect_true(all(moved_to %in% readLines(fit$files[["haplolist"]])))

    skip_on_os("windows")
    skip_if_not(file.exists("/dev/full"))
    # The list is first written at the checkpoint of iteration 1000.
    file.symlink("/dev/full", "full_haplolist.out")
    err <- tryCatch(run_genotypes(haplo_list = ex$list, weights = w, chain_length = 1500L,
                                  run_name = "full", overwrite = TRUE),
                    zorezave_output_error = function(e) e)
    expect_s3_class(err, "zorezave_output_error")
    expect_match(conditionMessage(err),
                 "The output file .*full_haplolist.out could not be written at iteration 1000\\.\n.*The disk may be full")
    expect_equal(err$iteration, 1000)
  })
})
