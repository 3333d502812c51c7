# Inputs given as files or as R objects. Objects are checked here and written
# to temporary files in the layouts the sampler reads; files are passed on
# as absolute paths and their content is left to the sampler's readers, whose
# messages name the line at fault.

# Returns list(kind = "file", path) or list(kind = "lines", lines), with the
# number of haplotypes n, of markers L and the haplotype names (or NULL).
check_data <- function(data) {
  if (missing(data) || is.null(data)) abort("`data` is missing: give a file name, haplotypes or a 0/1 matrix.")
  if (is.character(data) && !is.matrix(data) && length(data) == 1L) {
    path <- check_file(data, "data")
    lines <- readLines(path, warn = FALSE)
    lines <- lines[nzchar(lines)]
    return(list(kind = "file", path = path, n = length(lines),
                L = if (length(lines)) nchar(lines[1]) else 0L, labels = NULL))
  }
  if (is.matrix(data)) {
    if (!is.numeric(data)) abort("`data` must be a numeric 0/1 matrix, not a ", typeof(data), " matrix.")
    if (anyNA(data)) abort("`data` holds missing values.")
    if (!all(data == 0 | data == 1)) {
      abort("`data` must hold only 0 and 1, one row per chromosome; genotype matrices ",
            "(0/1/2) are not supported yet: give genotypes as a file with data_type = \"genotype\".")
    }
    labels <- rownames(data)
    lines <- apply(data, 1L, function(row) paste0(as.integer(row), collapse = ""))
    if (ncol(data) == 0L) abort("`data` has no markers (columns).")
  } else if (is.character(data)) {
    if (anyNA(data)) abort("`data` holds missing values.")
    widths <- nchar(data)
    if (any(widths != widths[1])) {
      bad <- which(widths != widths[1])[1]
      abort("`data`: haplotype ", bad, " has ", widths[bad], " markers, haplotype 1 has ", widths[1], ".")
    }
    if (widths[1] == 0L) abort("`data` has no markers.")
    if (!all(grepl("^[01]+$", data))) {
      abort("`data`: haplotype ", which(!grepl("^[01]+$", data))[1], " holds a character other than 0 and 1.")
    }
    labels <- names(data)
    lines <- unname(data)
  } else {
    abort("`data` must be a file name, a character vector of haplotypes or a 0/1 matrix, not ",
          class(data)[1], ".")
  }
  if (length(lines) < 2L) abort("`data` must hold at least two haplotypes, not ", length(lines), ".")
  list(kind = "lines", lines = unname(lines), n = length(lines), L = nchar(lines[1]),
       labels = if (!is.null(labels)) unname(labels))
}

# Genotype data come as a file only, one individual per line; n counts the
# individuals, L the codes of the first.
check_genotype_data <- function(data) {
  if (missing(data) || is.null(data)) abort("`data` is missing: give the name of a genotype file.")
  if (!is.character(data) || length(data) != 1L) {
    not_supported_yet("data", "genotype data in R objects are not supported yet; give a genotype file.")
  }
  path <- check_file(data, "data")
  lines <- readLines(path, warn = FALSE)
  lines <- lines[nzchar(lines)]
  codes <- if (length(lines)) strsplit(trimws(lines[1]), "[[:space:]]+")[[1]] else character(0)
  list(kind = "file", path = path, n = length(lines), L = length(codes), labels = NULL)
}

# The frequency, haplotype list and starting haplotype files of genotype data.
check_genotype_file <- function(x, arg) {
  if (is.null(x)) return(NULL)
  if (!is.character(x) || length(x) != 1L) {
    not_supported_yet(arg, "giving it as an R object is not supported yet; give a file name.")
  }
  check_file(x, arg)
}

# Returns list(kind = "file", path, values) or list(kind = "values", values);
# `values` of a file are what it parses to (NULL when it does not), used for
# the focal point check only.
check_locations <- function(locations, markers) {
  if (missing(locations) || is.null(locations)) abort("`locations` is missing: give a file name or a numeric vector.")
  if (is.character(locations) && length(locations) == 1L) {
    path <- check_file(locations, "locations")
    values <- tryCatch(scan(path, what = double(), quiet = TRUE), error = function(e) NULL)
    if (length(values) >= markers && markers > 0L) values <- values[seq_len(markers)] else values <- NULL
    return(list(kind = "file", path = path, values = values))
  }
  if (!is.numeric(locations) || is.matrix(locations)) {
    abort("`locations` must be a file name or a numeric vector, not ", class(locations)[1], ".")
  }
  if (!all(is.finite(locations))) abort("`locations` must hold finite numbers only.")
  if (length(locations) != markers) {
    abort("`locations` has ", length(locations), " values; the data have ", markers, " markers.")
  }
  down <- which(diff(locations) < 0)
  if (length(down)) {
    k <- down[1] + 1L
    abort("`locations` must not decrease: location ", k, " (", format(locations[k]),
          ") is below location ", k - 1L, " (", format(locations[k - 1L]), ").")
  }
  list(kind = "values", values = as.double(locations))
}

# The sampler needs a marker strictly on each side of the focal point.
check_focal_point <- function(focal_point, locations) {
  if (missing(focal_point)) abort("`focal_point` is missing.")
  focal <- check_whole(focal_point, "focal_point")
  if (!is.null(locations) && length(locations)) {
    if (!(focal > locations[1]) || !any(locations > focal)) {
      abort("`focal_point` (", focal, ") must lie inside the markers (", format(min(locations)),
            " to ", format(max(locations)), "), with a marker on each side of it.")
    }
  }
  focal
}

# Returns NULL (built-in table), list(kind = "file", path) or
# list(kind = "table", table, lines) for a data frame of weights and codes.
check_weights <- function(weights) {
  if (is.null(weights)) return(NULL)
  if (is.character(weights) && length(weights) == 1L) {
    return(list(kind = "file", path = check_file(weights, "weights")))
  }
  if (!is.data.frame(weights) || !all(c("weight", "codes") %in% names(weights))) {
    abort("`weights` must be NULL, a file name or a data frame with columns `weight` and `codes`.")
  }
  w <- weights$weight
  if (!is.numeric(w) || length(w) == 0L || !all(is.finite(w)) || any(w < 0)) {
    abort("`weights`: the column `weight` must hold non-negative finite numbers.")
  }
  codes <- weights$codes
  codes <- if (is.list(codes)) codes else as.list(codes)
  ok <- vapply(codes, function(c) {
    is.numeric(c) && length(c) > 0L && all(is.finite(c)) && all(c == round(c)) && all(c >= 1 & c <= 8)
  }, logical(1))
  if (!all(ok)) {
    abort("`weights`: line ", which(!ok)[1], " must list one or more update codes from 1 to 8.")
  }
  # The draw of a line allows 1e-8; a looser sum would fail part-way.
  if (abs(sum(w) - 1) > 1e-8) {
    abort("`weights`: the weights sum to ", format(sum(w), digits = 10), "; they must sum to 1.")
  }
  # Seventeen digits read back as the same double.
  lines <- vapply(seq_along(w), function(k) {
    paste(c(sprintf("%.17g", w[k]), as.integer(codes[[k]])), collapse = " ")
  }, character(1))
  list(kind = "table", table = data.frame(weight = as.double(w), codes = I(lapply(codes, as.integer))),
       lines = lines)
}

# A starting tree: a node table file, or the last tree of an earlier fit.
check_initial_tree <- function(initial_tree) {
  if (is.null(initial_tree)) return(NULL)
  if (inherits(initial_tree, "zorezave_fit")) {
    path <- initial_tree$files[["lasttree"]]
    if (!file.exists(path)) abort("`initial_tree`: the last tree file \"", path, "\" of the fit no longer exists.")
    return(path)
  }
  if (is.character(initial_tree) && length(initial_tree) == 1L) return(check_file(initial_tree, "initial_tree"))
  abort("`initial_tree` must be NULL, a file name or a zorezave_fit, not ", class(initial_tree)[1], ".")
}

# Writes the object inputs of a run to temporary files and returns the path
# of every input ("" for none) and the files to remove afterwards. The
# process id keeps forked chains, which share a temporary folder and the
# state of its name generator, apart.
write_inputs <- function(plan) {
  temp <- character(0)
  scratch <- function(what) {
    path <- tempfile(sprintf("zorezave-%d-%s-", Sys.getpid(), what), fileext = ".txt")
    temp <<- c(temp, path)
    path
  }
  data <- plan$data
  data_path <- if (data$kind == "file") data$path else {
    path <- scratch("data")
    writeLines(data$lines, path)
    path
  }
  locations <- plan$locations
  location_path <- if (locations$kind == "file") locations$path else {
    path <- scratch("locations")
    # No line end after the last value: the reader warns about anything left
    # after the values it expects.
    cat(sprintf("%.17g", locations$values), file = path, sep = " ")
    path
  }
  weights <- plan$weights
  weight_path <- if (is.null(weights)) "" else if (weights$kind == "file") weights$path else {
    path <- scratch("weights")
    writeLines(weights$lines, path)
    path
  }
  list(data = data_path, locations = location_path, weights = weight_path,
       initial_tree = if (is.null(plan$initial_tree)) "" else plan$initial_tree, temp = temp)
}
