# Inputs given as files or as R objects. Objects are checked here and written
# to temporary files in the layouts the sampler reads; files are passed on
# as absolute paths and their content is left to the sampler's readers, whose
# messages name the line at fault.

# Returns list(kind = "file", path) or list(kind = "lines", lines), with the
# number of haplotypes n, of markers L and the haplotype names (or NULL).
check_data <- function(data) {
  if (missing(data) || is.null(data)) abort("`data` is missing: give a file name, haplotypes or a 0/1 matrix.")
  if (names_a_file(data)) {
    path <- check_file(data, "data")
    check_not_other_layout(path)
    shape <- sequence_file_shape(path)
    # A file of lines of unequal length is the sampler's to report (`known`
    # FALSE): its counts are not compared with the other files.
    return(list(kind = "file", path = path, n = if (is.null(shape)) 0L else shape$n,
                L = if (is.null(shape)) 0L else shape$L, known = isTRUE(shape$regular),
                labels = NULL))
  }
  haps <- haplotype_lines(data, "data", "chromosome", hint = paste0(
    "; for a 0/1/2 matrix of genotypes give data_type = \"genotype\""))
  if (is.null(haps)) {
    abort("`data` must be a file name, a character vector of haplotypes or a 0/1 matrix, not ",
          object_kind(data), if (is.data.frame(data)) "; give as.matrix(data)", ".")
  }
  if (length(haps$lines) < 2L) abort("`data` must hold at least two haplotypes, not ", length(haps$lines), ".")
  check_distinct_names(haps$names, "data", "haplotypes")
  list(kind = "lines", lines = haps$lines, input = haps$lines, n = length(haps$lines),
       L = nchar(haps$lines[1]), known = TRUE, labels = haps$names)
}

# A haplotype file holds one 0/1 sequence per line, unseparated. Two other
# layouts are what a user who picked the wrong file or data type gives:
# codes 0, 1, 2 separated by blanks (a genotype file), and numbers beyond
# 0 to 2 or separated by blanks (positions, weights or frequencies).
check_not_other_layout <- function(path) {
  lines <- file_lines(path)
  if (!length(lines)) return(invisible())
  lines <- trimws(lines)
  if (all(grepl("^[012]([ \t]+[012])+$", lines))) {
    abort("`data`: the file \"", path, "\" holds codes 0, 1 and 2 separated by blanks, the layout ",
          "of unphased genotypes; give data_type = \"genotype\" for them, or a file of haplotypes, ",
          "one 0/1 sequence per line.")
  }
  # Digits 0 to 2 alone may be a haplotype file with a wrong allele, which
  # the sampler's reader reports at its place.
  if (any(grepl("[ \t3-9.eE+-]", lines)) && !is.null(file_numbers(path))) {
    abort("`data`: the file \"", path, "\" holds numbers, not haplotypes (one ",
          "0/1 sequence per line): is it the file of another argument? `data` takes the haplotypes, ",
          "`locations` (second) the marker positions.")
  }
  invisible()
}

# Names label the tips of the sampled trees, which must tell them apart.
check_distinct_names <- function(names, arg, what) {
  if (is.null(names)) return(invisible())
  twice <- which(duplicated(names))
  if (length(twice)) {
    first <- match(names[twice[1]], names)
    abort("`", arg, "`: the names of the ", what, " must be distinct, but \"", names[twice[1]],
          "\" names both ", first, " and ", twice[1], ".")
  }
}

# Haplotypes given as a character vector of 0/1 strings or as a 0/1 matrix
# with one row each, turned into the lines of a sequence file; NULL for any
# other object. `row` names what a row stands for in the messages.
haplotype_lines <- function(x, arg, row = "haplotype", hint = "") {
  if (is.matrix(x)) {
    if (!is.numeric(x)) {
      abort("`", arg, "` must be a numeric 0/1 matrix, not a ", typeof(x), " matrix",
            if (is.character(x) || is.logical(x)) "; convert it with storage.mode(x) <- \"numeric\"", ".")
    }
    if (anyNA(x)) abort("`", arg, "` holds missing values.")
    if (ncol(x) == 0L) abort("`", arg, "` has no markers (columns).")
    if (!all(x == 0 | x == 1)) {
      abort("`", arg, "` must hold only 0 and 1, one row per ", row, hint, ".")
    }
    lines <- vapply(seq_len(nrow(x)), function(k) paste0(as.integer(x[k, ]), collapse = ""), "")
    names <- rownames(x)
  } else if (is.character(x)) {
    if (!length(x)) abort("`", arg, "` holds no haplotypes.")
    if (anyNA(x)) abort("`", arg, "` holds missing values.")
    named <- which(!grepl("^[01]+$", x) & file.exists(x))
    if (length(named)) {
      abort("`", arg, "` holds ", length(x), " strings, and \"", x[named[1]], "\" among them names a ",
            "file; give a single file name, or the haplotypes themselves.")
    }
    widths <- nchar(x)
    if (any(widths != widths[1])) {
      bad <- which(widths != widths[1])[1]
      abort("`", arg, "`: haplotype ", bad, " has ", widths[bad], " markers, haplotype 1 has ", widths[1], ".")
    }
    if (widths[1] == 0L) abort("`", arg, "` has no markers.")
    if (!all(grepl("^[01]+$", x))) {
      abort("`", arg, "`: haplotype ", which(!grepl("^[01]+$", x))[1], " holds a character other than 0 and 1.")
    }
    lines <- unname(x)
    names <- names(x)
  } else {
    return(NULL)
  }
  list(lines = lines, names = if (!is.null(names)) unname(names))
}

# Genotype data: a genotype file, or a matrix of codes 0, 1, 2 with one row
# per individual, kept as `codes` so that starting haplotypes given in
# memory can be checked against it. n counts the individuals, L the loci;
# the labels name the two haplotypes of each named individual.
check_genotype_data <- function(data) {
  if (missing(data) || is.null(data)) {
    abort("`data` is missing: give the name of a genotype file or a 0/1/2 matrix.")
  }
  if (is.character(data) && !is.matrix(data) && length(data) == 1L) {
    path <- check_file(data, "data")
    shape <- genotype_file_shape(path)
    out <- list(kind = "file", path = path, n = if (is.null(shape)) 0L else shape$n,
                L = if (is.null(shape)) 0L else shape$L, known = isTRUE(shape$regular),
                labels = NULL)
    # A file with tabs or Windows line ends reaches the sampler rewritten;
    # the fit keeps the name of the file given.
    if (!is.null(shape$lines)) {
      out$kind <- "lines"
      out$lines <- shape$lines
      out$input <- path
    }
    return(out)
  }
  if (!is.matrix(data) || !is.numeric(data)) {
    abort("`data` must be the name of a genotype file or a numeric 0/1/2 matrix with one row per ",
          "individual, not ", if (is.matrix(data)) paste("a", typeof(data), "matrix") else object_kind(data),
          if (is.data.frame(data)) "; give as.matrix(data)", ".")
  }
  if (anyNA(data)) abort("`data` holds missing values; genotype data have no code for a missing call.")
  if (nrow(data) == 0L) abort("`data` has no individuals (rows).")
  if (ncol(data) == 0L) abort("`data` has no markers (columns).")
  bad <- which(!(data %in% 0:2))
  if (length(bad)) {
    at <- arrayInd(bad[1], dim(data))
    abort("`data` must hold only the genotype codes 0, 1 and 2; row ", at[1], ", column ", at[2],
          " holds ", format(data[bad[1]]), ".")
  }
  codes <- matrix(as.integer(data), nrow(data), dimnames = dimnames(data))
  individuals <- rownames(data)
  check_distinct_names(individuals, "data", "rows (individuals)")
  list(kind = "lines", lines = apply(codes, 1L, paste, collapse = " "), input = codes,
       codes = unname(codes), n = nrow(codes), L = ncol(codes), known = TRUE,
       labels = if (!is.null(individuals)) paste0(rep(individuals, each = 2L), c("_1", "_2")),
       individuals = individuals)
}

# The inputs that genotype data add: the frequency table, the list of likely
# haplotypes and the starting haplotypes, each a file (list(kind = "file",
# path)) or an object checked against the data and turned into the lines of
# its file (list(kind = "lines", lines, input)).
check_genotype_inputs <- function(haplo_freqs, haplo_list, initial_haplos, data) {
  if (is.null(haplo_freqs)) {
    haplo_freqs <- pair_freqs(read_genotype_codes(data), arg = "data")
    message("`haplo_freqs` not given: using two-marker haplotype frequencies estimated from the ",
            "genotypes by estimate_haplo_freqs().")
  }
  list(haplo_freqs = check_haplo_freqs(haplo_freqs, data),
       haplo_list = check_haplo_list(haplo_list, data),
       initial_haplos = check_initial_haplos(initial_haplos, data))
}

# The genotype codes of checked genotype data (check_genotype_data()), read
# from its file where it has no matrix: the one reader of the frequency
# estimate and of the scan, which cuts windows from it.
read_genotype_codes <- function(data) {
  if (!is.null(data$codes)) return(data$codes)
  genotype_matrix(data$path, "data")
}

# The haplotypes of checked haplotype data (check_data()) as 0/1 strings.
read_haplotype_lines <- function(data) {
  lines <- if (data$kind == "file") file_lines(data$path) else data$lines
  if (is.null(lines) || !length(lines) || length(unique(nchar(lines))) != 1L || any(grepl("[^01]", lines))) {
    abort("`data`: the haplotypes must be sequences of 0 and 1 of one length.")
  }
  lines
}

# What read_vcf_region() returns.
is_vcf_region <- function(x) {
  is.list(x) && !is.data.frame(x) && any(c("haplotypes", "genotypes") %in% names(x))
}

# An entry point's arguments with a VCF region as `data` made into the
# data, locations and data type it holds, so that every entry point takes
# what read_vcf_region() returns. `given` names the arguments the user gave;
# unnamed ones are zorezave()'s leading ones, by position.
region_as_data <- function(args, given = NULL) {
  args <- leading_names(args)
  if (is.null(given)) given <- names(args)
  if (!"data" %in% given || !is_vcf_region(args$data)) return(args)
  x <- args$data
  type <- if ("data_type" %in% given) args$data_type else if (isTRUE(x$phased)) "haplotype" else "genotype"
  if (!is.character(type) || length(type) != 1L || !type %in% c("haplotype", "genotype")) {
    abort("`data_type` must be \"haplotype\" or \"genotype\".")
  }
  if (type == "haplotype") {
    if (is.null(x$haplotypes)) {
      abort("`data` holds unphased genotypes (read_vcf_region() found unphased calls); give ",
            "data_type = \"genotype\", or read phased calls with `phased = TRUE`.")
    }
    data <- x$haplotypes
  } else if (!is.null(x$genotypes)) {
    data <- x$genotypes
  } else {
    # Phased calls analysed as unphased genotypes: each sample's two haplotypes summed.
    h <- x$haplotypes
    data <- h[c(TRUE, FALSE), , drop = FALSE] + h[c(FALSE, TRUE), , drop = FALSE]
    rownames(data) <- if (!is.null(x$samples)) x$samples else sub("_1$", "", rownames(h)[c(TRUE, FALSE)])
  }
  if ("locations" %in% given && !is.null(args$locations) &&
      !(is.numeric(args$locations) && isTRUE(all.equal(as.vector(args$locations), as.vector(x$locations))))) {
    abort("`locations`: the VCF region in `data` brings its own locations; leave `locations` out.")
  }
  args$data <- data
  args$locations <- as.double(x$locations)
  args$data_type <- type
  args
}

# Unnamed arguments named as zorezave() takes them by position: its
# arguments not named by the call, in order.
leading_names <- function(args) {
  if (!length(args)) return(args)
  names <- names(args)
  if (is.null(names)) names <- character(length(args))
  free <- setdiff(names(formals(zorezave)), names[nzchar(names)])
  unnamed <- which(!nzchar(names))
  names[unnamed] <- free[seq_along(unnamed)]
  names(args) <- ifelse(is.na(names), "", names)
  args
}

# The phased haplotypes of a VCF region as starting haplotypes, taken by
# sample name when the genotypes name their individuals, else in order.
vcf_start <- function(x, data) {
  if (is.null(x$haplotypes)) {
    abort("`initial_haplos` holds unphased genotypes; read the VCF with `phased = TRUE` ",
          "to start from its phases.")
  }
  haps <- x$haplotypes
  wanted <- data$individuals
  if (!is.null(wanted) && !is.null(rownames(haps))) {
    rows <- paste0(rep(wanted, each = 2L), c("_1", "_2"))
    missing <- setdiff(rows, rownames(haps))
    if (length(missing)) {
      abort("`initial_haplos`: the VCF region has no haplotypes of individual \"",
            sub("_[12]$", "", missing[1]), "\" of the data.")
    }
    haps <- haps[rows, , drop = FALSE]
  }
  haps
}

file_input <- function(x, arg) list(kind = "file", path = check_file(x, arg))

is_file_name <- function(x) is.character(x) && !is.matrix(x) && length(x) == 1L

# One row per pair of adjacent markers, the frequencies of 00, 01, 10 and 11
# in this order, or in any order when the columns carry these names. The reader demands
# each value in (0, 1] and each row summing to 1 within 1e-5.
check_haplo_freqs <- function(x, data) {
  markers <- data$L
  if (is_file_name(x)) {
    input <- file_input(x, "haplo_freqs")
    values <- file_numbers(input$path)
    # The reader would take the first 4(L - 1) values and leave the rest.
    if (data$known && markers >= 1L && !is.null(values) && length(values) != 4L * (markers - 1L)) {
      abort("`haplo_freqs`: the file \"", input$path, "\" holds ", length(values), " values (",
            format(length(values) / 4), " rows of four); ", data_markers_text(data), ", which need ",
            4L * (markers - 1L), ", four for each of the ", markers - 1L, " pairs of adjacent markers.")
    }
    return(input)
  }
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.matrix(x) || !is.numeric(x)) {
    abort("`haplo_freqs` must be a file name or a numeric matrix with one row per pair of adjacent ",
          "markers and the columns 00, 01, 10, 11, not ", class(x)[1], ".")
  }
  if (ncol(x) != 4L) abort("`haplo_freqs` has ", ncol(x), " columns; it needs four: 00, 01, 10, 11.")
  columns <- c("00", "01", "10", "11")
  if (setequal(colnames(x), columns) && !anyDuplicated(colnames(x))) x <- x[, columns, drop = FALSE]
  if (markers >= 1L && nrow(x) != markers - 1L) {
    abort("`haplo_freqs` has ", nrow(x), " rows; the ", markers, " markers of the data need ",
          markers - 1L, ", one per pair of adjacent markers.")
  }
  if (anyNA(x) || !all(is.finite(x))) abort("`haplo_freqs` must hold finite numbers only.")
  out <- which(!(x > 0 & x <= 1), arr.ind = TRUE)
  if (length(out)) {
    abort("`haplo_freqs`: row ", out[1, 1], " holds ", format(x[out[1, 1], out[1, 2]]),
          ", outside (0, 1].")
  }
  sums <- rowSums(x)
  off <- which(!(abs(sums - 1) < 1e-5))
  if (length(off)) {
    abort("`haplo_freqs`: row ", off[1], " sums to ", format(sums[off[1]], digits = 10),
          "; each row must sum to 1.")
  }
  x <- unname(x)
  # Seventeen digits read back as the same double.
  lines <- vapply(seq_len(nrow(x)), function(k) paste(sprintf("%.17g", x[k, ]), collapse = " "), "")
  list(kind = "lines", lines = lines, input = x, final_newline = FALSE)
}

check_haplo_list <- function(x, data) {
  markers <- data$L
  if (is.null(x)) return(NULL)
  if (names_a_file(x)) {
    input <- file_input(x, "haplo_list")
    shape <- sequence_file_shape(input$path)
    if (data$known && markers >= 1L && isTRUE(shape$regular) && shape$n > 0L && shape$L != markers) {
      abort("`haplo_list`: the haplotypes of the file \"", input$path, "\" have ", shape$L,
            " markers; ", data_markers_text(data), ".")
    }
    return(input)
  }
  haps <- haplotype_lines(x, "haplo_list")
  if (is.null(haps)) {
    abort("`haplo_list` must be NULL, a file name, a character vector of haplotypes or a 0/1 ",
          "matrix, not ", class(x)[1], ".")
  }
  if (!length(haps$lines)) abort("`haplo_list` holds no haplotypes.")
  if (markers >= 1L && nchar(haps$lines[1]) != markers) {
    abort("`haplo_list`: the haplotypes have ", nchar(haps$lines[1]), " markers; the data have ",
          markers, ".")
  }
  list(kind = "lines", lines = haps$lines, input = haps$lines)
}

# Two haplotypes per individual, in the order of the individuals; checked
# against the genotypes when these are in memory too.
check_initial_haplos <- function(x, data) {
  if (is.null(x)) return(NULL)
  if (names_a_file(x)) {
    input <- file_input(x, "initial_haplos")
    shape <- sequence_file_shape(input$path)
    if (data$known && data$n >= 1L && isTRUE(shape$regular)) {
      source <- if (is.null(data$path)) "the data" else paste0("the data file \"", data$path, "\"")
      if (shape$n != 2L * data$n) {
        abort("`initial_haplos`: the file \"", input$path, "\" holds ", shape$n, " haplotypes; ",
              "the ", data$n, " individuals of ", source, " need ", 2L * data$n,
              ", two per individual.")
      }
      if (shape$L != data$L) {
        abort("`initial_haplos`: the haplotypes of the file \"", input$path, "\" have ", shape$L,
              " markers; ", data_markers_text(data), ".")
      }
    }
    return(input)
  }
  if (is_vcf_region(x)) x <- vcf_start(x, data)
  haps <- haplotype_lines(x, "initial_haplos")
  if (is.null(haps)) {
    abort("`initial_haplos` must be NULL, a file name, a character vector of haplotypes, a 0/1 ",
          "matrix or a phased VCF region, not ", class(x)[1], ".")
  }
  lines <- haps$lines
  if (data$n >= 1L && length(lines) != 2L * data$n) {
    abort("`initial_haplos` holds ", length(lines), " haplotypes; the ", data$n,
          " individuals of the data need ", 2L * data$n, ", two per individual.")
  }
  if (data$L >= 1L && nchar(lines[1]) != data$L) {
    abort("`initial_haplos`: the haplotypes have ", nchar(lines[1]), " markers; the data have ",
          data$L, ".")
  }
  if (!is.null(data$codes)) {
    a <- do.call(rbind, lapply(strsplit(lines, "", fixed = TRUE), as.integer))
    sums <- a[c(TRUE, FALSE), , drop = FALSE] + a[c(FALSE, TRUE), , drop = FALSE]
    bad <- which(sums != data$codes, arr.ind = TRUE)
    if (length(bad)) {
      j <- bad[order(bad[, 1], bad[, 2]), , drop = FALSE][1, ]
      abort("`initial_haplos`: haplotypes ", 2L * j[1] - 1L, " and ", 2L * j[1],
            " do not add up to the genotype of individual ", j[1], " at marker ", j[2], ".")
    }
  }
  list(kind = "lines", lines = lines, input = lines)
}

# Returns list(kind = "file", path, values) or list(kind = "values", values);
# `values` of a file are what it parses to (NULL when it does not, or when
# it holds too few: the sampler's reader reports both).
check_locations <- function(locations, data) {
  markers <- data$L
  if (missing(locations) || is.null(locations)) abort("`locations` is missing: give a file name or a numeric vector.")
  if (is.character(locations) && length(locations) == 1L) {
    path <- check_file(locations, "locations")
    values <- file_numbers(path)
    # The reader would take the first L values, shifting every marker after
    # one dropped from the data but not from this file.
    if (data$known && markers > 0L && length(values) > markers) {
      abort("`locations`: the file \"", path, "\" holds ", length(values), " values; ",
            data_markers_text(data), ". Give one location per marker.")
    }
    if (length(values) < markers || markers == 0L) values <- NULL
    check_whole_locations(values, paste0("`locations`: the file \"", path, "\""))
    return(list(kind = "file", path = path, values = values))
  }
  if (!is.numeric(locations) || is.matrix(locations)) {
    abort("`locations` must be a file name or a numeric vector, not ", object_kind(locations),
          if (is.data.frame(locations)) "; give its column of positions, such as x$position"
          else if (is.factor(locations)) "; give as.numeric(as.character(x))"
          else if (is.character(locations)) "; give as.numeric(x)"
          else if (is.matrix(locations)) "; give as.vector(x)", ".")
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
  check_whole_locations(locations, "`locations`")
  list(kind = "values", values = as.double(locations))
}

# The sampler takes a marker's distance from the focal point in whole units,
# truncated: markers 0.25 and 0.75 cM from it would both lie at distance 0.
check_whole_locations <- function(values, what) {
  if (is.null(values)) return(invisible())
  bad <- which(is.finite(values) & values != round(values))
  if (length(bad)) {
    abort(what, " holds ", format(values[bad[1]], digits = 15), " as location ", bad[1],
          ": locations must be whole numbers, positions in base pairs, since the sampler ",
          "truncates distances to whole units. Convert positions in other units to base pairs, ",
          "for example round(x * 1e6) for positions in Mb; positions in cM need a genetic map.")
  }
}

# The sampler needs a marker strictly on each side of the focal point; a
# marker on it would belong to neither side and take no part in the
# posterior.
check_focal_point <- function(focal_point, locations) {
  if (missing(focal_point) || is.null(focal_point)) abort("`focal_point` is missing.")
  focal <- check_whole(focal_point, "focal_point")
  if (!is.null(locations) && length(locations)) {
    if (!(focal > locations[1]) || !any(locations > focal)) {
      abort("`focal_point` (", focal, ") must lie inside the markers (", format(min(locations)),
            " to ", format(max(locations)), "), with a marker on each side of it.")
    }
    on <- which(locations == focal)
    if (length(on)) {
      beside <- c(focal + 1, focal - 1)
      beside <- beside[!beside %in% locations & beside > locations[1] &
                         vapply(beside, function(b) any(locations > b), logical(1))]
      abort("`focal_point` (", focal, ") lies exactly on marker ", on[1], ": a marker at the focal ",
            "point belongs to neither side of it and would take no part in the posterior. ",
            "Choose a focal point between two markers",
            if (length(beside)) paste0(", such as ", format(beside[1], scientific = FALSE),
                                       " just beside this one"), ".")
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
  if (!all(vapply(codes, is.numeric, logical(1)))) {
    abort("`weights`: the column `codes` must hold numbers, one code or a vector of codes per ",
          "line (a list column: I(list(1, 2, c(3, 4)))), not ",
          if (is.list(weights$codes)) "a list of other values" else object_kind(weights$codes), ".")
  }
  known <- update_codes()
  ok <- vapply(codes, function(c) {
    is.numeric(c) && length(c) > 0L && all(is.finite(c)) && all(c %in% known)
  }, logical(1))
  if (!all(ok)) {
    abort("`weights`: line ", which(!ok)[1], " must list one or more update codes from 1 to ",
          max(known), ".")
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
    return(fit_file(initial_tree, "lasttree", "initial_tree"))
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
  # A file is passed on; lines are written to a scratch file, which ends
  # without a line end where the reader would warn about anything after the
  # values it expects.
  path_of <- function(x, what) {
    if (is.null(x)) return("")
    if (x$kind == "file") return(x$path)
    path <- scratch(what)
    if (isFALSE(x$final_newline)) cat(paste(x$lines, collapse = "\n"), file = path)
    else writeLines(x$lines, path)
    path
  }
  locations <- plan$locations
  location_path <- if (locations$kind == "file") locations$path else {
    path <- scratch("locations")
    cat(sprintf("%.17g", locations$values), file = path, sep = " ")
    path
  }
  weights <- plan$weights
  weight_path <- if (is.null(weights)) "" else if (weights$kind == "file") weights$path else {
    path <- scratch("weights")
    writeLines(weights$lines, path)
    path
  }
  g <- plan$genotype_inputs
  list(data = path_of(plan$data, "data"), locations = location_path, weights = weight_path,
       haplo_freqs = path_of(g$haplo_freqs, "freqs"), haplo_list = path_of(g$haplo_list, "list"),
       initial_haplos = path_of(if (is.null(g$initial_haplos)) plan$start_haplos else g$initial_haplos,
                                "haplos"),
       initial_tree = if (is.null(plan$initial_tree)) "" else plan$initial_tree,
       rho_grid = path_of(plan$rho_grid, "rho-grid"), temp = temp)
}

# Where the data cannot be read before the run (the sampler then reports
# them), a bound given alone meets the other bound as the sampler derives it from
# the span of the markers (0.1 and 100 times 0.0004 per unit of span); a
# bound on the wrong side of it would be reported as a bad initial theta.
check_theta_bounds <- function(options, locations) {
  if (is.null(locations) || !length(locations) || !all(is.finite(locations))) return(invisible())
  span <- locations[length(locations)] - locations[1]
  derived <- c(min = 0.1, max = 100) * 0.0004 * span
  shown <- function(x) format(signif(x, 6))
  if (is.null(options$min_theta) && !is.null(options$max_theta) && options$max_theta < derived[["min"]]) {
    abort("`max_theta` (", shown(options$max_theta), ") is below the minimum of theta derived from ",
          "the span of the markers (", shown(derived[["min"]]), ", 4e-05 times the span ",
          shown(span), "); give `min_theta` as well, below `max_theta`.")
  }
  if (is.null(options$max_theta) && !is.null(options$min_theta) && options$min_theta > derived[["max"]]) {
    abort("`min_theta` (", shown(options$min_theta), ") is above the maximum of theta derived from ",
          "the span of the markers (", shown(derived[["max"]]), ", 0.04 times the span ",
          shown(span), "); give `max_theta` as well, above `min_theta`.")
  }
  invisible()
}
