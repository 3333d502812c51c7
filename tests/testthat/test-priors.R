# The default priors come from the data: theta's from Watterson's estimator
# per marker w = 2 S / (L a_n), S of the L markers segregating, a_n = sum of
# 1 / i for i < n chromosomes (bounds w / 1000 and 100 w, start w); rho's
# is exponential with the mean of fifty times Watterson's theta per unit of
# distance, 50 S / (a_n span), where rho starts.

test_that("the default priors are Watterson's theta per marker and, for rho, per unit of distance", {
  in_temp_dir({
    console_values <- function(fit, pattern) {
      as.numeric(sub(".*: ", "", grep(pattern, fit$console, value = TRUE)))
    }
    all_segregating <- c("011", "101", "110", "000")
    # n = 4 (a_4 = 11/6), 3 of 3 segregating: w = 12/11; over 200 bp rho's
    # mean is 50 * 3 / (11/6 * 200) = 9/22.
    theta_4x3 <- c(12 / 11, 12 / 11000, 1200 / 11)
    cases <- list(
      list(name = "haplotypes, all markers segregating", data = all_segregating,
           locations = c(100, 200, 300), focal = 150, theta = theta_4x3, rho = c(1, 9 / 22)),
      # Over 299 kb: theta's bounds do not grow with the region; rho's mean
      # per base pair shrinks with it.
      list(name = "the same haplotypes over 300 kb", data = all_segregating,
           locations = c(1000, 150000, 300000), focal = 2000, theta = theta_4x3,
           rho = c(1, 50 * 3 / (11 / 6 * 299000))),
      # 2 of 4 segregating: w = 2 * 2 / (4 * 11/6) = 6/11; rho 50 * 2 / (11/6 * 30).
      list(name = "haplotypes, two markers fixed", data = c("0101", "0100", "0111", "0110"),
           locations = c(10, 20, 30, 40), focal = 25, theta = c(6 / 11, 6 / 11000, 600 / 11),
           rho = c(1, 20 / 11)),
      # 5 chromosomes (a_5 = 25/12), 1 of 2: w = 2 / (2 * 25/12) = 12/25;
      # rho 50 / (25/12 * 10) = 12/5.
      list(name = "haplotypes, an odd number", data = c("01", "00", "01", "00", "01"),
           locations = c(10, 20), focal = 15, theta = c(0.48, 0.00048, 48), rho = c(1, 2.4)),
      # 2 individuals, 4 chromosomes; markers 2 (a heterozygote), 4 (both
      # heterozygous) and 5 (two homozygotes) segregate, 1 and 3 do not:
      # w = 2 * 3 / (5 * 11/6) = 36/55; rho 50 * 3 / (11/6 * 40) = 45/22.
      list(name = "genotypes", data = rbind(c(0, 1, 2, 1, 0), c(0, 0, 2, 1, 2)), genotype = TRUE,
           locations = c(10, 20, 30, 40, 50), focal = 25, theta = c(36 / 55, 0.036 / 55, 3600 / 55),
           rho = c(1, 45 / 22)),
      # A bound given keeps the other one derived; w stays the start inside them,
      # and the midpoint of the bounds is the start when w lies outside.
      list(name = "min_theta given", data = all_segregating, locations = c(100, 200, 300), focal = 150,
           args = list(min_theta = 0.5), theta = c(12 / 11, 0.5, 1200 / 11), rho = c(1, 9 / 22)),
      list(name = "max_theta given below w", data = all_segregating, locations = c(100, 200, 300),
           focal = 150, args = list(max_theta = 1), theta = c((12 / 11000 + 1) / 2, 12 / 11000, 1),
           rho = c(1, 9 / 22)),
      list(name = "initial_theta given", data = all_segregating, locations = c(100, 200, 300),
           focal = 150, args = list(initial_theta = 3), theta = c(3, 12 / 11000, 1200 / 11),
           rho = c(1, 9 / 22)),
      # A shape given keeps the mean; a scale given is used as it is.
      list(name = "shape_rho given", data = all_segregating, locations = c(100, 200, 300), focal = 150,
           args = list(shape_rho = 2), theta = theta_4x3, rho = c(2, 9 / 44)),
      list(name = "scale_rho given", data = all_segregating, locations = c(100, 200, 300), focal = 150,
           args = list(scale_rho = 0.5), theta = theta_4x3, rho = NULL, initial_rho = 0.5))
    for (case in cases) {
      data <- if (isTRUE(case$genotype)) case$data else write_lines(case$data, "haps.txt")
      # Genotypes without frequencies say that they are estimated.
      fit <- suppressMessages(do.call(zorezave, c(list(data, case$locations, focal_point = case$focal,
                                      data_type = if (isTRUE(case$genotype)) "genotype" else "haplotype",
                                      chain_length = 0L, seed = 1L, quiet = TRUE, output_dir = ".",
                                      overwrite = TRUE), case$args)))
      # The console prints six significant digits.
      expect_equal(console_values(fit, "(Initial|Minimum|Maximum) Theta:"), case$theta,
                   tolerance = 1e-5, info = case$name)
      expect_equal(unname(fit$theta_bounds), case$theta[2:3], tolerance = 1e-12, info = case$name)
      expect_equal(unname(fit$rho_prior), case$rho, tolerance = 1e-12, info = case$name)
      expect_equal(console_values(fit, "Initial Rho:"),
                   if (is.null(case$rho)) case$initial_rho else prod(case$rho), tolerance = 1e-5,
                   info = case$name)
    }
  })
})

test_that("a data set without a segregating marker counts one, so the prior stays positive", {
  diversity <- Zorezave:::data_diversity(Zorezave:::check_data(c("000", "000", "000")), "haplotype")
  expect_equal(diversity, list(n = 3L, markers = 3L, segregating = 0L))
  # a_3 = 3/2: w = 2 * 1 / (3 * 3/2) = 4/9.
  expect_equal(Zorezave:::theta_prior(list(), diversity),
               c(initial = 4 / 9, lower = 4 / 9000, upper = 400 / 9, watterson = 4 / 9))
  # Rho's prior too: 50 * 1 / (3/2 * 20) over 20 units.
  expect_equal(Zorezave:::rho_prior(list(), diversity, c(10, 30)), c(shape = 1, scale = 5 / 3))
})

test_that("dispersed starts and continued chains keep to the derived bounds", {
  in_temp_dir({
    d <- small_data()
    runs <- run_chains(d$data, d$locations, focal_point = 25, chains = 3L, cores = 1L, seed = 4L,
                       chain_length = 200L, burn_in = 0L, thinning = 20L, output_dir = ".",
                       quiet = TRUE, refresh = 0L)
    # 6 chromosomes, 4 of 4 segregating: w = 120/137.
    bounds <- c(lower = 0.12 / 137, upper = 12000 / 137)
    starts <- vapply(runs$fits, function(f) {
      as.numeric(sub(".*: ", "", grep("Initial Theta:", f$console, value = TRUE)))
    }, 0)
    expect_equal(starts[1], 120 / 137, tolerance = 1e-5)
    expect_true(all(starts >= bounds[["lower"]] & starts <= bounds[["upper"]]))
    expect_gt(length(unique(starts)), 2L)
    for (f in runs$fits) expect_equal(f$theta_bounds, bounds, tolerance = 1e-12)
    more <- continue_chain(runs$fits[[2]], 200L, quiet = TRUE)
    expect_equal(more$theta_bounds, bounds, tolerance = 1e-12)
    # Rho's prior too (50 * 4 / (137/60 * 30)), and the dispersed rho
    # starts drawn from it differ.
    expect_equal(more$options$scale_rho, 400 / 137, tolerance = 1e-12)
    rho_starts <- vapply(runs$fits, function(f) {
      as.numeric(sub(".*: ", "", grep("Initial Rho:", f$console, value = TRUE)))
    }, 0)
    expect_equal(rho_starts[1], 400 / 137, tolerance = 1e-5)
    expect_equal(anyDuplicated(rho_starts), 0L)
  })
})

test_that("a scan's table carries theta against its bounds and warns where theta piles up at one", {
  skip_if_not_installed("future")
  scan_with <- function(...) {
    scan_focal_points(extdata("haplotypes.txt"), extdata("locations.txt"),
                      focal_points = c(3000, 7000), window = 5, seed = 3L, chain_length = 2000L,
                      burn_in = 0L, thinning = 20L, output_dir = tempfile("scan-"), ...)
  }
  # 10 markers of 50 chromosomes, every one segregating: w = 2 / a_50.
  w <- 2 / sum(1 / 1:49)
  plain <- expect_silent(scan_with())
  expect_equal(plain$table$theta_min, rep(w / 1000, 2), tolerance = 1e-12)
  expect_equal(plain$table$theta_max, rep(100 * w, 2), tolerance = 1e-12)
  expect_true(all(plain$table$theta_lower < plain$table$theta_median &
                    plain$table$theta_median < plain$table$theta_upper))
  expect_true(all(is.na(plain$table$theta_at_bound)))
  # Bounds far above what the data say hold theta at the lower one.
  expect_warning(high <- scan_with(min_theta = 20, max_theta = 200),
                 paste0("^theta's draws pile up at the lower bound of its prior at focal points 3000, ",
                        "7000 \\(see theta_min, theta_max and theta_at_bound in the table\\): set ",
                        "`min_theta` further out\\.$"),
                 class = "zorezave_diagnostic")
  expect_identical(high$table$theta_at_bound, c("lower", "lower"))
  expect_equal(high$table$theta_min, c(20, 20))
  expect_equal(high$table$theta_max, c(200, 200))
  expect_warning(summary(high), "pile up at the lower bound of its prior at focal points 3000, 7000",
                 class = "zorezave_diagnostic")
})
