# A discrete prior on rho: the grid that update type 8 moves rho on, with
# the prior weight of each point.

# Returns NULL, list(kind = "file", path) or list(kind = "lines", lines,
# input) for a vector of values (equal weights) or a data frame with the
# columns `rho` and `weight`. The sampler writes rho with six significant
# digits, so the points must differ in them.
check_rho_grid <- function(rho_grid) {
  if (is.null(rho_grid)) return(NULL)
  if (is_file_name(rho_grid)) return(file_input(rho_grid, "rho_grid"))
  if (is.data.frame(rho_grid)) {
    if (!all(c("rho", "weight") %in% names(rho_grid))) {
      abort("`rho_grid`: a data frame needs the columns `rho` and `weight`.")
    }
    rho <- rho_grid$rho
    weight <- rho_grid$weight
    if (!is.numeric(weight) || !all(is.finite(weight)) || any(weight <= 0)) {
      abort("`rho_grid`: the column `weight` must hold positive finite numbers.")
    }
  } else if (is.numeric(rho_grid) && is.null(dim(rho_grid))) {
    rho <- rho_grid
    weight <- rep(1, length(rho))
  } else {
    abort("`rho_grid` must be NULL, a file name, a numeric vector of rho values or a data frame ",
          "with columns `rho` and `weight`, not ", class(rho_grid)[1], ".")
  }
  if (!is.numeric(rho) || !all(is.finite(rho)) || any(rho <= 0)) {
    abort("`rho_grid`: the rho values must be positive finite numbers.")
  }
  if (length(rho) < 2L) {
    abort("`rho_grid` holds ", length(rho), " rho value", if (length(rho) != 1L) "s",
          "; the grid update moves between neighbouring points and needs at least two.")
  }
  if (any(diff(rho) <= 0)) {
    k <- which(diff(rho) <= 0)[1] + 1L
    abort("`rho_grid`: the rho values must be strictly increasing; value ", k, " (",
          format(rho[k]), ") does not exceed value ", k - 1L, " (", format(rho[k - 1L]), ").")
  }
  printed <- sprintf("%g", rho)
  if (anyDuplicated(printed)) {
    k <- anyDuplicated(printed)
    abort("`rho_grid`: the rho values ", k - 1L, " and ", k, " are the same in six significant ",
          "digits (", printed[k], "), which is all the samples file keeps.")
  }
  grid <- data.frame(rho = as.double(rho), weight = as.double(weight))
  # Seventeen digits read back as the same double.
  list(kind = "lines", lines = sprintf("%.17g %.17g", grid$rho, grid$weight), input = grid)
}

# The posterior probability of each grid point over the records of all parts
# of a chain, beside its prior weight; NULL for a run without a grid.
rho_grid_table <- function(parts, rho) {
  grids <- lapply(parts, `[[`, "rho_grid")
  if (is.null(grids[[1]])) return(NULL)
  grid <- grids[[1]]$grid
  n <- nrow(grid)
  # Each recorded rho is a grid value written with six digits: the nearest
  # point is the one it came from. The midpoints are taken from the lower
  # point up, as a sum of two points near the largest double overflows.
  point <- findInterval(rho, grid$rho[-n] + diff(grid$rho) / 2) + 1L
  counts <- tabulate(point, n)
  attempts <- sum(vapply(grids, function(g) g$accept$Total, numeric(1)))
  accepted <- sum(vapply(grids, function(g) g$accept$Accepted, numeric(1)))
  structure(data.frame(rho = grid$rho, prior = grid$weight,
                       posterior = if (length(rho)) counts / length(rho) else NA_real_),
            acceptance = if (attempts > 0) accepted / attempts else NA_real_,
            attempts = attempts)
}
