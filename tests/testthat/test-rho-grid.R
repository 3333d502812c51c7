# Runs on a rho grid (update type 8) from R: the grid as a vector, a data
# frame or a file, what the fit and its summary make of it, and refusals.

grid_weights <- function() weights_file(c("0.2 1", "0.3 8", "0.5 3"))

test_that("a grid given as a vector or a data frame is the chain's rho and its prior", {
  in_temp_dir({
    cases <- list(
      list(grid = c(0.02, 0.1, 0.5), weight = rep(1 / 3, 3), start = 2L),
      list(grid = data.frame(rho = c(0.05, 0.2, 1, 3), weight = c(2, 1, 1, 4)),
           weight = c(0.25, 0.125, 0.125, 0.5), start = 1L))
    for (case in cases) {
      fit <- run_chain(rho_grid = case$grid, weights = grid_weights(), chain_length = 2000L,
                       burn_in = 0L, thinning = 5L, initial_rho = NULL)
      values <- if (is.data.frame(case$grid)) case$grid$rho else case$grid
      expect_equal(fit$rho_grid$grid, data.frame(rho = values, weight = case$weight))
      # The default start 0.1 goes to the nearest point.
      expect_true(paste0("\t\tRho starts at grid point ", case$start, " of ", length(values),
                         ", the one nearest to 0.1") %in% fit$console)
      rho <- read_samples(fit, format = "data.frame")$rho
      expect_length(rho, 400)
      expect_true(all(rho %in% values))
      expect_gt(length(unique(rho)), 1)

      tally <- fit$rho_grid$accept
      expect_equal(tally$Type, 8L)
      expect_true(tally$Total > 400 && tally$Total < 800)
      # Each accepted proposal moves rho; thinning can hide moves, never add them.
      expect_gte(tally$Accepted, sum(diff(rho) != 0))
      expect_true(sprintf("Rho grid update (type 8): %g of %g proposals accepted (rate %g)",
                          tally$Accepted, tally$Total, tally$Accepted / tally$Total) %in%
                  fit$console)
      expect_false(8L %in% fit$accept$Type)

      s <- quietly_summary(fit)
      expect_equal(s$rho_grid$rho, values)
      expect_equal(s$rho_grid$prior, case$weight)
      expect_equal(sum(s$rho_grid$posterior), 1)
      expect_equal(s$rho_grid$posterior, as.vector(table(factor(rho, levels = values))) / 400)
      expect_equal(attr(s$rho_grid, "acceptance"), tally$Accepted / tally$Total)
      expect_true(any(grepl("^Rho grid \\(update type 8, acceptance rate", capture.output(print(s)))))
    }
  })
})

test_that("a grid file runs, and a continued chain keeps its grid", {
  in_temp_dir({
    writeLines(c("0.05 1", "0.3 3"), "grid.txt")
    fit <- run_chain(rho_grid = "grid.txt", weights = grid_weights(), chain_length = 1000L,
                     burn_in = 0L, thinning = 10L, run_name = "first")
    expect_equal(fit$rho_grid$grid$weight, c(0.25, 0.75))
    more <- continue_chain(fit, 500L)
    expect_equal(more$rho_grid$grid, fit$rho_grid$grid)
    last <- utils::tail(read_samples(fit, format = "data.frame")$rho, 1)
    expect_true(paste0("\t\tInitial Rho: ", last) %in% more$console)
    s <- quietly_summary(more)
    expect_equal(sum(s$rho_grid$posterior), 1)
    expect_equal(attr(s$rho_grid, "attempts"),
                 fit$rho_grid$accept$Total + more$rho_grid$accept$Total)
    # A run without a grid has none in its fit or summary.
    plain <- run_chain(chain_length = 100L, burn_in = 0L, run_name = "plain")
    expect_null(plain$rho_grid)
    expect_null(quietly_summary(plain)$rho_grid)
  })
})

test_that("grids and runs that do not fit together are refused before any file is written", {
  in_temp_dir({
    cases <- list(
      list(args = list(rho_grid = 0.1), error = "^`rho_grid` holds 1 rho value; "),
      list(args = list(rho_grid = c(0.1, 0.1)), error = "strictly increasing"),
      list(args = list(rho_grid = c(0.2, 0.1)), error = "strictly increasing"),
      list(args = list(rho_grid = c(0, 0.1)), error = "positive finite"),
      list(args = list(rho_grid = c(0.1, NA)), error = "positive finite"),
      list(args = list(rho_grid = c(1, 1.0000001)), error = "same in six significant digits"),
      list(args = list(rho_grid = data.frame(rho = c(0.1, 0.2))), error = "`rho` and `weight`"),
      list(args = list(rho_grid = data.frame(rho = c(0.1, 0.2), weight = c(1, 0))),
           error = "`weight` must hold positive"),
      list(args = list(rho_grid = matrix(c(0.1, 0.2), 1)), error = "^`rho_grid` must be NULL"),
      list(args = list(rho_grid = "missing.txt"), error = "does not exist"),
      list(args = list(rho_grid = c(0.1, 0.2), shape_rho = 2),
           error = "^`rho_grid` gives the prior of rho"),
      # The sampler's own refusals.
      list(args = list(rho_grid = c(0.1, 0.2)),
           error = "^A rho grid needs update type 8 in the weights\\.$"),
      list(args = list(rho_grid = c(0.1, 0.2), weights = c("0.5 2", "0.5 8")),
           error = "^Update types 2 and 8 cannot share a run\\.$"),
      list(args = list(weights = c("0.5 3", "0.5 8")),
           error = "^Update type 8 needs a rho grid, and no rho grid file was given\\.$"))
    for (case in cases) {
      args <- case$args
      if (!is.null(args$weights)) args$weights <- weights_file(args$weights)
      err <- expect_error(do.call(run_chain, args), class = "zorezave_error", info = case$error)
      expect_failure_message(err, case$error, info = case$error)
      expect_false(file.exists("samples.out"), info = case$error)
    }
    writeLines(c("0.1 1", "0.1 2"), "bad.txt")
    expect_error(run_chain(rho_grid = "bad.txt", weights = grid_weights()),
                 "^The rho grid values must be positive and strictly increasing\\.\n.*Line 2 of the rho grid file .*bad.txt: the rho value 0.1 does not exceed the one before it",
                 class = "zorezave_error")
  })
})

test_that("the entry's tenth character element names the grid and adds rhoGrid to its list", {
  in_temp_dir({
    v <- entry_vectors()
    v$ints[2] <- 200L
    out <- capture.output(res <- call_entry(v = v))
    expect_named(res, c("accept", "postProbSamples"))
    v$chars[5] <- weights_file(c("0.5 8", "0.5 3"))
    writeLines(c("0.1 1", "0.2 3"), "grid.txt")
    out <- capture.output(res <- call_entry(chars = c(v$chars, "grid.txt"), v = v))
    expect_named(res, c("accept", "postProbSamples", "rhoGrid"))
    expect_named(res$rhoGrid, c("grid", "accept"))
    expect_equal(res$rhoGrid$grid, data.frame(rho = c(0.1, 0.2), weight = c(0.25, 0.75)))
    expect_named(res$rhoGrid$accept, c("Type", "Total", "Accepted"))
    expect_identical(res$rhoGrid$accept$Type, 8L)
    expect_gt(res$rhoGrid$accept$Total, 50)
    expect_identical(res$accept$Type, 1:5)
    expect_error(call_entry(chars = c(v$chars, NA), v = v), "^Option RhoGridFile is NA\\.$")
  })
})
