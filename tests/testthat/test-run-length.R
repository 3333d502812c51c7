# run_chains() without a chain length: rounds that continue every chain
# until the diagnostics pass or a budget ends them.

# Six identical haplotypes with theta and rho held fixed and only the tree
# updates on: the likelihood is flat to O(1e-6), so the TMRCA follows the
# coalescent prior, a sum of exponential intervals of rates choose(k, 2),
# k = 6..2 (mean 2 (1 - 1/6) = 5/3). The chains mix in a few thousand
# iterations and take a fraction of a second.
flat_args <- function(...) {
  utils::modifyList(list(data = rep("00", 6), locations = c(99, 101), focal_point = 100,
                         initial_theta = 1e-6, min_theta = 1e-7, initial_rho = 1e-9,
                         weights = data.frame(weight = c(0.4, 0.3, 0.3), codes = I(list(3L, 4L, 5L))),
                         thinning = 5L, chains = 4L, cores = 1L, refresh = 0L, seed = 11L,
                         output_dir = tempfile("by-need-")),
                    list(...))
}

by_need <- function(...) do.call(run_chains, flat_args(...))

test_that("chains run by need stop when the diagnostics pass, with the rounds reported", {
  # The data and locations by position, as users give them.
  a <- flat_args(round_length = 1000L)
  runs <- expect_no_warning(do.call(run_chains, c(unname(a[1:2]), a[-(1:2)])))
  r <- runs$rounds
  expect_identical(runs$stop_reason, "converged")
  expect_gt(nrow(r), 1L)
  # The length doubles, each round continuing the chains of the one before.
  expect_equal(r$iterations, 1000 * 2^(seq_len(nrow(r)) - 1))
  expect_true(all(diff(r$seconds) >= 0))
  last <- r[nrow(r), ]
  expect_true(last$rhat < 1.01 && last$ess_bulk >= 400 && last$ess_tail >= 400)
  before <- r[-nrow(r), ]
  expect_true(all(before$rhat >= 1.01 | pmin(before$ess_bulk, before$ess_tail) < 400))
  for (fit in runs$fits) {
    expect_length(Zorezave:::fit_parts(fit), nrow(r))
    # Nothing thrown away but the first round's burn-in (half of it).
    draws <- Zorezave:::fit_draws(fit)
    expect_equal(draws$iteration, seq(500, last$iterations, by = 5))
  }
  # The record beside each part holds its chain's earlier parts, not those
  # of the other chains through the call that continued them.
  saved <- readRDS(file.path(runs$fits[[1]]$output_dir, paste0(runs$fits[[1]]$run_name, "_fit.rds")))
  expect_false(any(vapply(as.list(saved$call), is.list, logical(1))))
  expect_lt(length(serialize(saved, NULL)), 2 * length(serialize(saved$previous, NULL)) + 1e5)
  expect_match(utils::capture.output(print(runs)),
               paste0("run by need: ", nrow(r), " rounds, ", last$iterations,
                      " iterations per chain; converged"), all = FALSE, fixed = TRUE)
})

test_that("the pooled draws after a stop by need match the exact posterior", {
  runs <- suppressWarnings(by_need(round_length = 2000L, seed = 21L))
  expect_identical(runs$stop_reason, "converged")
  t <- posterior::extract_variable_matrix(as_draws(runs), "tmrca")
  # Tolerance: 4 Monte Carlo standard errors of the pooled mean.
  expect_lt(abs(mean(t) - 5 / 3), 4 * posterior::mcse_mean(t))
  # The median of the TMRCA, from the exact distribution function.
  rates <- choose(6:2, 2)
  cdf <- function(x) 1 - sum(vapply(seq_along(rates), function(i) {
    prod(rates[-i] / (rates[-i] - rates[i])) * exp(-rates[i] * x)
  }, 0))
  med <- uniroot(function(x) cdf(x) - 0.5, c(0.01, 20))$root
  below <- (t <= med) + 0
  expect_lt(abs(mean(below) - 0.5), 4 * posterior::mcse_mean(below))
})

test_that("a budget that ends the rounds is the stop reason, with a warning", {
  cases <- list(
    # The last round is cut to the budget.
    list(args = list(round_length = 200L, max_iterations = 700L), reason = "max_iterations",
         iterations = c(200, 400, 700), budget = "`max_iterations` \\(700\\)"),
    # Any first round takes longer than this.
    list(args = list(round_length = 200L, max_time = 1e-9), reason = "max_time",
         iterations = 200, budget = "`max_time` \\(1e-09 s\\)"))
  for (case in cases) {
    w <- NULL
    runs <- withCallingHandlers(do.call(by_need, case$args), zorezave_budget = function(cond) {
      w <<- conditionMessage(cond)
      invokeRestart("muffleWarning")
    })
    expect_identical(runs$stop_reason, case$reason)
    expect_equal(runs$rounds$iterations, case$iterations)
    expect_match(w, paste0("^The chains ran out of ", case$budget, " after ", length(case$iterations),
                           " rounds? \\(", max(case$iterations), " iterations per chain\\) before R-hat"))
    expect_equal(max(Zorezave:::fit_draws(runs$fits[[1]])$iteration), max(case$iterations))
  }
})

test_that("a fixed seed repeats a run by need on any number of cores", {
  one <- by_need(round_length = 1000L, seed = 5L)
  two <- by_need(round_length = 1000L, seed = 5L, cores = 2L)
  expect_identical(one$rounds$iterations, two$rounds$iterations)
  for (k in seq_along(one$fits)) {
    expect_identical(readLines(one$fits[[k]]$files[["samples"]]), readLines(two$fits[[k]]$files[["samples"]]))
    expect_identical(readLines(one$fits[[k]]$files[["trees"]]), readLines(two$fits[[k]]$files[["trees"]]))
  }
})

test_that("a chain_length runs each chain once, whatever the arguments of a run by need", {
  dir <- tempfile("fixed-")
  plain <- by_need(chain_length = 1000L, burn_in = 100L, output_dir = file.path(dir, "a"))
  with_budget <- by_need(chain_length = 1000L, burn_in = 100L, max_iterations = 1L, max_time = 1e-9,
                         round_length = 7L, output_dir = file.path(dir, "b"))
  for (runs in list(plain, with_budget)) {
    expect_null(runs$rounds)
    expect_null(runs$stop_reason)
    expect_length(Zorezave:::fit_parts(runs$fits[[1]]), 1L)
  }
  for (k in seq_along(plain$fits)) {
    expect_identical(readLines(plain$fits[[k]]$files[["samples"]]),
                     readLines(with_budget$fits[[k]]$files[["samples"]]))
  }
})

test_that("overwriting a run by need leaves none of the earlier run's parts", {
  dir <- tempfile("again-")
  long <- suppressWarnings(by_need(round_length = 200L, max_iterations = 800L, output_dir = dir))
  expect_equal(nrow(long$rounds), 3L)
  short <- suppressWarnings(by_need(round_length = 200L, max_iterations = 400L, output_dir = dir,
                                    overwrite = TRUE))
  expect_false(any(grepl("_part3_", list.files(dir))))
  back <- read_chains(dir)
  expect_equal(max(Zorezave:::fit_draws(back$fits[[1]])$iteration), 400)
})

test_that("bad arguments of a run by need are refused before any chain starts", {
  cases <- list(
    list(list(round_length = 0L), "^`round_length` must be"),
    list(list(round_length = 1000L, max_iterations = 999L),
         "^`max_iterations` \\(999\\) must be at least `round_length` \\(1000\\)\\.$"),
    list(list(round_length = 1000L, burn_in = 1000L),
         "^`burn_in` \\(1000\\) must be below `round_length` \\(1000\\), the first round's length\\.$"),
    list(list(max_time = 0), "^`max_time` must be a positive number of seconds \\(Inf for no limit\\)\\.$"),
    list(list(max_time = "1h"), "^`max_time` must be a positive number"),
    list(list(max_iteration = 10L), "did you mean `max_iterations`"))
  for (case in cases) {
    dir <- tempfile("refused-")
    expect_error(do.call(by_need, c(case[[1]], list(output_dir = dir))), case[[2]],
                 class = "zorezave_error")
    expect_false(dir.exists(dir) && length(list.files(dir)) > 0L)
  }
})

test_that("a scan runs its points by need and reports their rounds", {
  dir <- tempfile("scan-by-need-")
  a <- flat_args()
  s <- suppressWarnings(scan_focal_points(rep("0000", 6), c(96, 99, 101, 104), focal_points = 100,
                                          window = 2, chains = 2, seed = 3L, output_dir = dir,
                                          initial_theta = 1e-6, min_theta = 1e-7, initial_rho = 1e-9,
                                          weights = a$weights, thinning = 5L, round_length = 200L,
                                          max_iterations = 400L))
  row <- s$table
  expect_identical(row$status, "done")
  expect_identical(row$stop_reason, "max_iterations")
  expect_equal(row$rounds, 2L)
  expect_equal(row$iterations, 400)
})
