test_that("heated copies leave the output files as a plain run writes them, on any number of threads, and report their swaps", {
  in_temp_dir({
    args <- chain_args(seed = 7L, quiet = TRUE, heated = 3L, temperature = 0.5, swap_every = 2L)
    fit <- do.call("zorezave", c(args, run_name = "hot"))
    # On threads of their own the copies give the same run.
    again <- do.call("zorezave", c(args, run_name = "again", threads_per_chain = 3L))
    plain <- do.call("zorezave", chain_args(seed = 7L, quiet = TRUE, run_name = "plain"))
    expect_identical(names(fit)[1:2], c("accept", "postProbSamples"))
    expect_null(plain$swap_accept)
    swaps <- fit$swap_accept
    expect_identical(swaps$Copy1, 1:2)
    expect_identical(swaps$Copy2, 2:3)
    expect_equal(swaps$Beta1, c(1, 1 / 1.5))
    expect_equal(swaps$Beta2, c(1 / 1.5, 0.5))
    # One proposal every second iteration of 400, each on one pair.
    expect_equal(sum(swaps$Total), 200)
    expect_true(all(swaps$Accepted >= 0 & swaps$Accepted <= swaps$Total))
    expect_true(any(swaps$Accepted > 0))
    expect_match(fit$console, "Copies 1 and 2 \\(beta 1 and 0.666667\\): [0-9]+ of [0-9]+ accepted",
                 all = FALSE)
    expect_identical(again$swap_accept, swaps)
    # Same seed, same files; the lines have the plain run's form.
    for (f in c("samples", "trees", "lasttree")) {
      expect_identical(readLines(fit$files[[f]]), readLines(again$files[[f]]))
    }
    expect_identical(lengths(strsplit(readLines(fit$files[["samples"]]), " ")),
                     lengths(strsplit(readLines(plain$files[["samples"]]), " ")))
    expect_identical(nrow(fit$postProbSamples), nrow(plain$postProbSamples))
  })
})

test_that("bad tempering arguments are refused before anything is written", {
  cases <- list(
    list(args = list(heated = 0L), message = "`heated` must be"),
    list(args = list(heated = 2.5), message = "`heated`"),
    list(args = list(swap_every = 0L), message = "`swap_every` must be"),
    list(args = list(threads_per_chain = 0L), message = "`threads_per_chain` must be"),
    list(args = list(temperature = -0.1), message = "`temperature` must be at least 0"),
    list(args = list(temperature = NULL), message = "`temperature` must be a number"),
    list(args = list(temperature = NA_real_), message = "`temperature` must be a single finite")
  )
  in_temp_dir({
    for (case in cases) {
      args <- utils::modifyList(chain_args(seed = 1L, quiet = TRUE), case$args)
      if ("temperature" %in% names(case$args) && is.null(case$args$temperature)) {
        args["temperature"] <- list(NULL)
      }
      expect_error(do.call("zorezave", args), case$message, class = "zorezave_error")
    }
    expect_length(list.files(pattern = "\\.out$"), 0)
  })
})

test_that("run_chains starts chains after the first elsewhere unless asked not to", {
  in_temp_dir({
    first_lines <- function(runs, file) {
      vapply(runs$fits, function(f) paste(readLines(f$files[[file]]), collapse = "\n"), "")
    }
    dispersed <- do.call("run_chains", c(chain_args(seed = 5L, run_name = "d"), chains = 3,
                                         cores = 1))
    again <- do.call("run_chains", c(chain_args(seed = 5L, run_name = "e"), chains = 3,
                                     cores = 1))
    same <- do.call("run_chains", c(chain_args(seed = 5L, run_name = "s"), chains = 3,
                                    cores = 1, dispersed = FALSE))
    starts <- first_lines(dispersed, "firsttree")
    expect_length(unique(starts), 3)
    expect_identical(starts, first_lines(again, "firsttree"))
    # Whatever generator the session uses (futures with future.seed switch
    # it), a seed gives the same starts, and the session's kind is kept.
    kind <- RNGkind()
    RNGkind("L'Ecuyer-CMRG")
    other <- tryCatch(do.call("run_chains", c(chain_args(seed = 5L, run_name = "k"), chains = 3,
                                              cores = 1)),
                      finally = kept <- RNGkind()[1])
    RNGkind(kind[1], kind[2], kind[3])
    expect_equal(kept, "L'Ecuyer-CMRG")
    expect_identical(first_lines(other, "firsttree"), starts)
    # Undispersed, every chain starts as the first does: UPGMA tree, theta
    # and rho as the sampler chooses them; chain 1 is the same either way.
    plain <- first_lines(same, "firsttree")
    expect_identical(starts[1], plain[1])
    expect_true(all(starts[-1] != plain[-1]))
    expect_false(any(vapply(same$fits, function(f) f$options$random_tree, NA)))
    expect_true(all(vapply(same$fits, function(f) is.null(f$options$initial_theta), NA)))
    # Theta and rho start from draws inside theta's bounds and rho's prior.
    or_na <- function(x) if (is.null(x)) NA_real_ else x
    theta <- vapply(dispersed$fits, function(f) or_na(f$options$initial_theta), 0)
    rho <- vapply(dispersed$fits, function(f) or_na(f$options$initial_rho), 0)
    expect_true(is.na(theta[1]) && is.na(rho[1]))
    # The small data's bounds: Watterson's theta per marker w = 120/137
    # (6 chromosomes, 4 of 4 markers segregating), w / 1000 and 100 w.
    expect_true(all(theta[-1] > 0.12 / 137 & theta[-1] < 12000 / 137))
    expect_true(all(rho[-1] > 0) && !anyDuplicated(rho[-1]))
    expect_true(all(vapply(dispersed$fits[-1], function(f) f$options$random_tree, NA)))
    # A start the user gave stays.
    given <- do.call("run_chains", c(chain_args(seed = 5L, run_name = "g", initial_theta = 0.01,
                                                initial_rho = 0.2), chains = 2, cores = 1))
    expect_equal(given$fits[[2]]$options$initial_theta, 0.01)
    expect_equal(given$fits[[2]]$options$initial_rho, 0.2)
  })
})

test_that("genotype data run heated copies, but not with a haplotype list that grows", {
  in_temp_dir({
    fit <- run_genotypes(heated = 3L, chain_length = 300L, run_name = "hot")
    expect_equal(sum(fit$swap_accept$Total), 300)
    expect_length(phase_problems(fit$files[["sequences"]], read_genotypes(genotype_files()$data)), 0)
    expect_error(run_genotypes(heated = 2L, haplo_list = genotype_files()$list, run_name = "list"),
                 "Heated copies cannot be run with a growing haplotype list.",
                 class = "zorezave_error")
  })
})
