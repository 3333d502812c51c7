# Fixed-seed runs whose output files are kept byte for byte in tests/golden/.
# A change that moves a single byte of any of them fails test-golden.R: an
# optimisation must keep the chain identical, or say why it cannot and
# regenerate them on purpose with tools/update-golden.

golden_dir <- function(root) file.path(root, "tests", "golden")

golden_cases <- function(root) {
  ex <- function(f) system.file("extdata", f, package = "Zorezave", mustWork = TRUE)
  inputs <- function(f) normalizePath(file.path(golden_dir(root), "inputs", f), mustWork = TRUE)
  # The sampler's own major update (regraft_sharpness 1) in all but the
  # cases of the R layer's defaults.
  example <- list(data = ex("haplotypes.txt"), locations = ex("locations.txt"),
                  focal_point = 5000, burn_in = 0L, thinning = 20L, regraft_sharpness = 1)
  list(
    # Types 1 to 3, one a line, from a UPGMA tree.
    list(name = "example-upgma",
         args = c(example, list(seed = 2024L, chain_length = 2000L, weights = ex("weights.txt")))),
    # Several types on one line, from a random tree, with given priors.
    list(name = "example-random",
         args = c(example, list(seed = 99L, chain_length = 2000L, random_tree = TRUE,
                                initial_theta = 2, min_theta = 0.5, max_theta = 20,
                                initial_rho = 0.05, shape_rho = 2, scale_rho = 0.05,
                                weights = inputs("weights-lines.txt")))),
    # The sampler's built-in haplotype table (types 1 to 5, and 6, which
    # haplotype data skip), written out as the R layer once passed it.
    list(name = "example-defaults",
         args = c(example, list(seed = 31L, chain_length = 2000L,
                                weights = inputs("weights-haplotype-builtin.txt")))),
    # Topology updates alone and with others on one line.
    list(name = "example-topology",
         args = c(example, list(seed = 8L, chain_length = 2000L,
                                weights = inputs("weights-topology.txt")))),
    # Genotype data with a list of likely haplotypes, on the genotype table
    # the R layer once wrote out by default.
    list(name = "genotype-list",
         args = list(data = ex("genotypes.txt"), locations = ex("genotype_locations.txt"),
                     data_type = "genotype", focal_point = 2500,
                     haplo_freqs = ex("haplofreqs.txt"), haplo_list = ex("haplolist.txt"),
                     weights = inputs("weights-genotype-former.txt"),
                     seed = 12L, chain_length = 2000L, burn_in = 0L, thinning = 20L,
                     regraft_sharpness = 1)),
    # Genotype data from the true phases, without a list, on the former
    # default genotype table.
    list(name = "genotype-phases",
         args = list(data = ex("genotypes.txt"), locations = ex("genotype_locations.txt"),
                     data_type = "genotype", focal_point = 2500,
                     haplo_freqs = ex("haplofreqs.txt"), initial_haplos = ex("genotype_phases.txt"),
                     weights = inputs("weights-genotype-former.txt"),
                     seed = 13L, chain_length = 2000L, burn_in = 0L, thinning = 20L,
                     regraft_sharpness = 1)),
    # Genotype data with every update type, the dictionary move included,
    # without a list and with one.
    list(name = "genotype-dictionary",
         args = list(data = ex("genotypes.txt"), locations = ex("genotype_locations.txt"),
                     data_type = "genotype", focal_point = 2500,
                     haplo_freqs = ex("haplofreqs.txt"), weights = inputs("weights-genotype.txt"),
                     seed = 14L, chain_length = 2000L, burn_in = 0L, thinning = 20L,
                     regraft_sharpness = 1)),
    list(name = "genotype-dictionary-list",
         args = list(data = ex("genotypes.txt"), locations = ex("genotype_locations.txt"),
                     data_type = "genotype", focal_point = 2500,
                     haplo_freqs = ex("haplofreqs.txt"), haplo_list = ex("haplolist.txt"),
                     weights = inputs("weights-genotype.txt"),
                     seed = 15L, chain_length = 2000L, burn_in = 0L, thinning = 20L,
                     regraft_sharpness = 1)),
    # Rho on a grid with unequal prior weights (type 8 alone and with the
    # local update), the start at the point nearest the default rho.
    list(name = "example-grid",
         args = c(example, list(seed = 77L, chain_length = 2000L,
                                weights = inputs("weights-grid.txt"),
                                rho_grid = inputs("rho-grid.txt")))),
    # The R layer's default tables, haplotype and genotype.
    list(name = "example-default-table",
         args = c(example[names(example) != "regraft_sharpness"],
                  list(seed = 31L, chain_length = 2000L))),
    list(name = "genotype-default-table",
         args = list(data = ex("genotypes.txt"), locations = ex("genotype_locations.txt"),
                     data_type = "genotype", focal_point = 2500,
                     haplo_freqs = ex("haplofreqs.txt"), haplo_list = ex("haplolist.txt"),
                     seed = 12L, chain_length = 2000L, burn_in = 0L, thinning = 20L)),
    # A small data set started from a tree file, with burn-in and thinning.
    list(name = "small-tree-file",
         args = list(data = inputs("small-haplotypes.txt"),
                     locations = inputs("small-locations.txt"), focal_point = 25,
                     seed = 5L, chain_length = 2500L, burn_in = 500L, thinning = 25L,
                     weights = inputs("weights-lines.txt"),
                     initial_tree = inputs("small-tree.txt"), regraft_sharpness = 1))
  )
}

# Runs a case in `dir`; returns the names of the files it leaves there.
run_golden <- function(case, dir) {
  old <- setwd(dir)
  on.exit(setwd(old))
  utils::capture.output(res <- do.call(Zorezave::zorezave, c(case$args, list(run_name = "golden", output_dir = dir))))
  writeLines(c("accept",
               sprintf("%d %.17g %.17g", res$accept$Type, res$accept$Total, res$accept$Accepted),
               "postProbSamples",
               sprintf("%d %.17g", res$postProbSamples$postProb.i, res$postProbSamples$postProb.log),
               if (!is.null(res$rho_grid)) {
                 with(res$rho_grid, c("rhoGrid", sprintf("%.17g %.17g", grid$rho, grid$weight),
                                      sprintf("%d %.17g %.17g", accept$Type, accept$Total,
                                              accept$Accepted)))
               }),
             "golden_result.txt")
  # The fit record beside the files holds paths and digests, not the chain.
  sort(setdiff(list.files(pattern = "^golden_"), "golden_fit.rds"))
}
