test_that("different seeds give disjoint sets of chain seeds", {
  seeds <- c(-3e4, -2e3, -1e3, 1e3, 2e3, -1:40, .Machine$integer.max, -.Machine$integer.max)
  sets <- lapply(seeds, Zorezave:::chain_seeds, chains = 8L)
  all_seeds <- unlist(sets)
  expect_true(all(lengths(sets) == 8L))
  expect_type(all_seeds, "integer")
  # Neighbouring seeds used to share all chains but one.
  expect_false(any(duplicated(all_seeds)))
  expect_true(all(all_seeds >= 1L))
  # A longer run of chains starts with the chains of a shorter one.
  expect_identical(Zorezave:::chain_seeds(5L, 8L)[1:3], Zorezave:::chain_seeds(5L, 3L))
  # Without a seed they come from R's generator.
  set.seed(1)
  drawn <- Zorezave:::chain_seeds(NULL, 50L)
  expect_false(any(duplicated(drawn)))
  set.seed(1)
  expect_identical(Zorezave:::chain_seeds(NULL, 50L), drawn)
})

test_that("the hash helpers compute MurmurHash3's finaliser exactly", {
  # Reference values of fmix32, computed in unsigned 32-bit integer arithmetic
  # outside R.
  cases <- list(c(0, 0), c(1, 1364076727), c(4294967295, 2180083513), c(2654435769, 2462723854))
  for (case in cases) expect_identical(Zorezave:::u32_mix(case[1]), case[2], info = case[1])
})

test_that("partial and unknown names passed on to zorezave() are refused", {
  in_temp_dir({
    cases <- list(
      list(set = list(chain = 2), error = "^`chain` is not an argument of zorezave\\(\\); names are not completed: did you mean `chains` or `chain_length`\\?$"),
      list(set = list(thin = 5L), error = "did you mean `thinning`\\?$"),
      list(set = list(core = 2), error = "did you mean `cores`\\?$"),
      list(set = list(burnin = 10L), error = "^`burnin` is not an argument of zorezave\\(\\); did you mean `burn_in`\\?$"),
      list(set = list(thinning = 5L, thinning = 10L), error = "^`thinning` is given more than once\\.$")
    )
    for (case in cases) {
      err <- expect_error(do.call("run_chains", c(chain_args(), case$set, chains = 2, cores = 1)),
                          case$error, class = "zorezave_error")
      expect_identical(conditionCall(err)[[1]], as.name("run_chains"))
    }
    expect_length(list.files(pattern = "\\.out$"), 0)
    first <- run_chain(chain_length = 100L, burn_in = 0L, thinning = 50L, run_name = "c")
    expect_error(continue_chain(first, 100L, thin = 10L), "did you mean `thinning`\\?$",
                 class = "zorezave_error")
    expect_error(continue_chain(first, 100L, seeds = 1L), "^`seeds` is not an argument",
                 class = "zorezave_error")
  })
})
