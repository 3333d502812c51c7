# The default start of genotype runs: phases found under the copying model.

# Six founder haplotypes at 20 markers, every pair of them an individual:
# strong linkage over the whole span, little of it between adjacent markers.
planted_phases <- function() {
  founders <- rbind(
    c(0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1),
    c(1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0),
    c(0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1),
    c(1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0),
    c(0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0),
    c(1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1))
  haps <- founders[as.vector(combn(6, 2)), ]
  storage.mode(haps) <- "integer"
  genotypes <- haps[c(TRUE, FALSE), ] + haps[c(FALSE, TRUE), ]
  list(haps = haps, genotypes = genotypes, locations = seq(100, by = 100, length.out = 20),
       freqs = suppressMessages(estimate_haplo_freqs(genotypes)))
}

# Switches between the starting haplotypes and the planted ones, and the
# number of pairs of consecutive heterozygous loci.
start_switches <- function(lines, haps, genotypes) {
  a <- alleles(lines)
  s <- 0
  n <- 0
  for (j in seq_len(nrow(genotypes))) {
    het <- which(genotypes[j, ] == 1L)
    agree <- a[2 * j - 1, het] == haps[2 * j - 1, het]
    s <- s + sum(agree[-1] != agree[-length(agree)])
    n <- n + length(het) - 1
  }
  c(switches = s, pairs = n)
}

start_of <- function(genotypes, locations, freqs, ..., seed = 3L) {
  six <- data.frame(weight = c(0.05, 0.05, 0.5, 0.1, 0.1, 0.2), codes = I(as.list(1:6)))
  plan <- suppressMessages(plan_of(
    genotypes, locations, focal_point = locations[1] + 1, data_type = "genotype",
    haplo_freqs = freqs, weights = six, seed = seed, output_dir = tempdir(), ...))
  plan$start_haplos$lines
}

# Each individual's two starting haplotypes add up to its genotype, with
# allele 1 on the first at its first heterozygous locus.
expect_valid_start <- function(lines, genotypes) {
  a <- alleles(lines)
  expect_identical(dim(a), c(2L * nrow(genotypes), ncol(genotypes)))
  expect_identical(unname(a[c(TRUE, FALSE), , drop = FALSE] + a[c(FALSE, TRUE), , drop = FALSE]),
                   unname(genotypes) + 0L)
  for (j in seq_len(nrow(genotypes))) {
    het <- which(genotypes[j, ] == 1L)
    if (length(het)) expect_identical(a[2 * j - 1, het[1]], 1L)
  }
}

test_that("the copying start recovers planted phases that the two-marker start misses", {
  p <- planted_phases()
  copying <- start_of(p$genotypes, p$locations, p$freqs)
  frequencies <- start_of(p$genotypes, p$locations, p$freqs, start_phase = "frequencies")
  expect_valid_start(copying, p$genotypes)
  expect_valid_start(frequencies, p$genotypes)
  got <- start_switches(copying, p$haps, p$genotypes)
  old <- start_switches(frequencies, p$haps, p$genotypes)
  # Every phase is the planted one; the two-marker start has many switches.
  expect_identical(got[["switches"]], 0)
  expect_gt(old[["switches"]], 0.2 * old[["pairs"]])
  # The two-marker start is the one of R/start.R, unchanged by the new default.
  codes <- p$genotypes
  steps <- Zorezave:::transitions(p$freqs)
  alone <- unlist(lapply(seq_len(nrow(codes)), function(j) {
    Zorezave:::phase_pair(codes[j, ], Zorezave:::viterbi_phase(
      Zorezave:::link_scores(which(codes[j, ] == 1L), steps)))
  }))
  expect_identical(frequencies, alone)
})

test_that("the copying start depends on the seed alone and leaves R's generator as it was", {
  p <- planted_phases()
  # Planted phases with a few errors, so that the draws have a choice.
  g <- p$genotypes[1:10, ]
  g[, 5] <- 1L
  set.seed(99)
  before <- .Random.seed
  a <- start_of(g, p$locations, NULL, seed = 7L)
  expect_identical(.Random.seed, before)
  expect_identical(start_of(g, p$locations, NULL, seed = 7L), a)
  expect_valid_start(a, g)
  # Nor does it leave a generator behind where there was none, or change its kind.
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]), add = TRUE)
  RNGkind("L'Ecuyer-CMRG")
  set.seed(5)
  before <- .Random.seed
  expect_identical(start_of(g, p$locations, NULL, seed = 7L), a)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
  rm(".Random.seed", envir = globalenv())
  start_of(g, p$locations, NULL, seed = 7L)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("awkward genotypes give a valid start and a run", {
  p <- planted_phases()
  cases <- list(
    "one individual" = p$genotypes[1, , drop = FALSE],
    "two individuals" = p$genotypes[1:2, ],
    "no heterozygous locus" = matrix(c(0L, 2L, 2L, 0L), 4, 20),
    "one heterozygous locus each" = rbind(c(1L, rep(0L, 19)), c(rep(2L, 19), 1L), rep(0L, 20)),
    "identical individuals" = p$genotypes[c(3, 3, 3), ])
  for (name in names(cases)) {
    g <- cases[[name]]
    lines <- start_of(g, p$locations, NULL)
    expect_valid_start(lines, g)
    fit <- suppressMessages(zorezave(
      g, p$locations, focal_point = 1050, data_type = "genotype",
      weights = data.frame(weight = c(0.5, 0.5), codes = I(list(3L, 6L))), seed = 3L,
      chain_length = 50L, burn_in = 0L, thinning = 10L, quiet = TRUE, output_dir = tempfile()))
    first <- utils::read.table(fit$files[["firsttree"]], colClasses = "character")
    leaves <- first$V11[match(seq_len(2L * nrow(g)), as.integer(first$V1))]
    expect_identical(leaves, lines, info = name)
  }
  # Markers at the same location: no switch between them.
  same <- p$locations
  same[5:8] <- same[5]
  expect_valid_start(start_of(p$genotypes, same, p$freqs), p$genotypes)
})

test_that("start_phase is checked and gives way to a list or a given start", {
  ex <- genotype_files()
  for (bad in list("copy", c("copying", "frequencies", "x"), NA_character_, 1)) {
    expect_error(zorezave(ex$data, ex$locations, focal_point = 2500, data_type = "genotype",
                          haplo_freqs = ex$freqs, start_phase = bad, chain_length = 0L),
                 "^`start_phase` must be \"copying\" or \"frequencies\"\\.$",
                 class = "zorezave_error")
  }
  o <- genotype_objects()
  with_list <- function(phase) {
    start_of(o$data, o$locations, ex$freqs, haplo_list = ex$list, start_phase = phase)
  }
  expect_identical(with_list("copying"), with_list("frequencies"))
  plan <- plan_of(ex$data, ex$locations, focal_point = 2500, data_type = "genotype",
                              haplo_freqs = ex$freqs, initial_haplos = ex$phases, seed = 1L,
                              output_dir = tempdir())
  expect_null(plan$start_haplos)
  # The fit says which start was taken.
  used <- function(...) {
    Zorezave:::start_used(plan_of(
      ex$data, ex$locations, focal_point = 2500, data_type = "genotype", haplo_freqs = ex$freqs,
      seed = 1L, output_dir = tempdir(), ...))
  }
  expect_identical(used(), "copying")
  expect_identical(used(start_phase = "frequencies"), "frequencies")
  expect_identical(used(haplo_list = ex$list), "haplo_list")
  expect_null(used(initial_haplos = ex$phases))
  fit <- run_genotypes(start_phase = "frequencies", chain_length = 20L, thinning = 10L,
                       output_dir = tempfile())
  expect_identical(fit$options$start_phase, "frequencies")
})

test_that("chains take the copying start of their own seeds, or chain 1's when not dispersed", {
  p <- planted_phases()
  g <- p$genotypes[1:8, ]
  # Errors planted in the data, so that seeds can lead to different starts.
  g[, c(4, 9, 15)] <- 1L
  starts <- function(dispersed) {
    runs <- suppressMessages(run_chains(
      data = g, locations = p$locations, focal_point = 1050, data_type = "genotype",
      weights = data.frame(weight = c(0.5, 0.5), codes = I(list(3L, 6L))), seed = 4L,
      chain_length = 20L, burn_in = 0L, thinning = 10L, chains = 3L, cores = 1L,
      dispersed = dispersed, output_dir = tempfile()))
    lapply(runs$fits, function(fit) {
      t <- utils::read.table(fit$files[["firsttree"]], colClasses = "character")
      t$V11[match(seq_len(2L * nrow(g)), as.integer(t$V1))]
    })
  }
  same <- starts(FALSE)
  expect_identical(same[[2]], same[[1]])
  expect_identical(same[[3]], same[[1]])
  apart <- starts(TRUE)
  expect_identical(apart[[1]], same[[1]])
  seeds <- Zorezave:::chain_seeds(4L, 3L)
  for (k in 2:3) {
    expect_identical(apart[[k]], start_of(g, p$locations, NULL, seed = seeds[k]))
  }
})
