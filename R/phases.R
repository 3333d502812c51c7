#' Read and summarise the sampled phases of genotype data
#'
#' For genotype data the chain samples the phase of each individual: which
#' of its two haplotypes each of its two chromosomes carries. Every recorded
#' iteration adds to \file{sequences.out} the current pair of haplotypes of
#' each individual. \code{read_phases()} reads them back;
#' \code{phase_summary()} turns them into posterior frequencies.
#'
#' The two haplotypes of an individual in either order are one phase, so
#' \code{phase_summary()} counts unordered pairs, written with the haplotype
#' that carries allele 1 at the individual's first heterozygous locus first.
#' The reported phase of an individual is its most frequent pair (of equally
#' frequent pairs, the one sampled first). The probability of the reported
#' phase at a heterozygous locus is the fraction of recorded iterations whose
#' pair, written that way, carries on its first haplotype the allele that the
#' reported pair carries there: the phase of the locus relative to the first
#' heterozygous locus, which is therefore 1.
#'
#' @param x For \code{read_phases()}, a \code{zorezave_fit} of genotype data
#'   or the name of a \file{sequences.out} file; for \code{phase_summary()}
#'   also what \code{read_phases()} returns. All parts of a chain continued
#'   with \code{\link{continue_chain}()} are read as one chain; the chains of a
#'   \code{zorezave_chains} are pooled, their records one chain after another
#'   and named \code{"chain1:500"} and so on.
#' @param burn_in \code{NULL}, or the first iteration whose records are used.
#' @return \code{read_phases()}: a character array with one row per recorded
#'   iteration, one column per individual and two layers, the two haplotypes
#'   in the order of the file (\code{x[i, j, ]} is the pair of individual j
#'   at the i-th record). Its dimnames are the iterations, the individuals'
#'   names (the row names of a genotype matrix, else their numbers) and
#'   \code{"1"}, \code{"2"}.
#'
#'   \code{phase_summary()}: an object of class \code{"zorezave_phases"}, a
#'   list of three data frames. \code{pairs}: for each individual the pairs
#'   seen (\code{haplotype1}, \code{haplotype2}), the number of records
#'   (\code{count}) and the posterior \code{frequency}, most frequent first;
#'   the frequencies of an individual sum to 1. \code{reported}: per
#'   individual the reported pair, its frequency, the number of distinct
#'   pairs seen, its number of heterozygous loci and the smallest probability
#'   of the reported phase over them. \code{loci}: per individual and
#'   heterozygous locus (\code{locus}, the marker's number) the
#'   \code{probability} of the reported phase.
#' @seealso \code{\link{zorezave}}, \code{\link{summary.zorezave_fit}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' fit <- zorezave(file.path(ex, "genotypes.txt"), file.path(ex, "genotype_locations.txt"),
#'                 focal_point = 2500, data_type = "genotype",
#'                 haplo_freqs = file.path(ex, "haplofreqs.txt"),
#'                 seed = 1L, chain_length = 1000L, burn_in = 100L, thinning = 10L,
#'                 run_name = "phases", quiet = TRUE)
#' phases <- read_phases(fit)
#' dim(phases)
#' phases[1, 1:3, ]
#' s <- phase_summary(fit)
#' s
#' head(s$pairs)
#' @export
read_phases <- function(x, burn_in = NULL) {
  call <- match.call()
  with_call(phases_from(read_phases_of(x), check_burn_in(burn_in)), call)
}

# Records from iteration `burn_in` on; the iterations of pooled chains are
# written "chain1:500".
phases_from <- function(phases, burn_in) {
  if (is.null(burn_in)) return(phases)
  iterations <- as.numeric(sub("^.*:", "", dimnames(phases)[[1]]))
  check_burn_in_leaves(iterations, burn_in)
  phases[iterations >= burn_in, , , drop = FALSE]
}

# The chains' records one after another, each iteration named with its chain.
pool_phases <- function(chains) {
  parts <- lapply(chains$fits, read_phases_of)
  pooled <- array(character(0), c(sum(vapply(parts, nrow, 0L)), dim(parts[[1]])[2:3]))
  at <- 0L
  for (p in parts) {
    pooled[at + seq_len(nrow(p)), , ] <- p
    at <- at + nrow(p)
  }
  names <- unlist(lapply(seq_along(parts), function(k) {
    if (nrow(parts[[k]])) paste0("chain", k, ":", dimnames(parts[[k]])[[1]])
  }))
  dimnames(pooled) <- list(iteration = names, individual = dimnames(parts[[1]])[[2]],
                           haplotype = c("1", "2"))
  pooled
}

read_phases_of <- function(x) {
  if (inherits(x, "zorezave_chains")) return(pool_phases(x))
  if (inherits(x, "zorezave_fit")) {
    if (!identical(x$options$data_type, "genotype")) {
      abort("`x` is a fit of haplotype data; phases are sampled for genotype data only.")
    }
    parts <- lapply(fit_parts(x), function(part) {
      p <- read_sequences_file(fit_file(part, "sequences", "x", x$run_name), "x", isTRUE(part$unfinished))
      p <- p[whole_records(part, as.numeric(dimnames(p)[[1]])), , , drop = FALSE]
      dimnames(p)[[1]] <- sprintf("%.0f", as.numeric(dimnames(p)[[1]]) + part$offset)
      p
    })
    phases <- if (length(parts) == 1L) parts[[1]] else {
      stacked <- array(character(0), c(sum(vapply(parts, nrow, 0L)), dim(parts[[1]])[2:3]))
      at <- 0L
      for (p in parts) {
        stacked[at + seq_len(nrow(p)), , ] <- p
        at <- at + nrow(p)
      }
      dimnames(stacked) <- list(unlist(lapply(parts, function(p) dimnames(p)[[1]])), NULL, c("1", "2"))
      stacked
    }
    individuals <- x$data$individuals
    if (is.null(individuals)) individuals <- as.character(seq_len(dim(phases)[2]))
    dimnames(phases) <- list(iteration = dimnames(phases)[[1]], individual = individuals,
                             haplotype = c("1", "2"))
    return(phases)
  }
  read_output_file(x, "sequences.out", read_sequences_file)
}

# One line per record: the iteration, then two haplotypes per individual,
# each followed by a blank.
read_sequences_file <- function(path, arg, partial = FALSE) {
  lines <- output_lines(path, partial)
  lines <- lines[nzchar(lines)]
  not_ours <- function() abort("`", arg, "`: \"", path, "\" is not a sequences file of a run.")
  if (!all(grepl("^[0-9]+( [01]+){2,} $", lines))) not_ours()
  fields <- strsplit(sub(" $", "", lines), " ", fixed = TRUE)
  sizes <- lengths(fields)
  if (length(lines) && (any(sizes != sizes[1]) || sizes[1] %% 2L != 1L)) not_ours()
  individuals <- if (length(lines)) (sizes[1] - 1L) %/% 2L else 0L
  phases <- array(character(0), c(length(lines), individuals, 2L))
  if (length(lines)) {
    haps <- matrix(unlist(lapply(fields, `[`, -1L)), ncol = length(lines))
    if (any(nchar(haps) != nchar(haps[1]))) not_ours()
    phases[, , 1] <- t(haps[c(TRUE, FALSE), , drop = FALSE])
    phases[, , 2] <- t(haps[c(FALSE, TRUE), , drop = FALSE])
  }
  dimnames(phases) <- list(iteration = vapply(fields, `[`, "", 1L),
                           individual = as.character(seq_len(individuals)),
                           haplotype = c("1", "2"))
  phases
}

#' @rdname read_phases
#' @export
phase_summary <- function(x, burn_in = NULL) {
  call <- match.call()
  with_call({
    phases <- if (is.character(x) && is.array(x) && length(dim(x)) == 3L) x else read_phases_of(x)
    summarise_phases(phases_from(phases, check_burn_in(burn_in)))
  }, call)
}

summarise_phases <- function(phases) {
  records <- dim(phases)[1]
  if (!records) abort("`x` holds no recorded iteration, so there are no phases to summarise.")
  individuals <- dimnames(phases)[[2]]
  if (is.null(individuals)) individuals <- as.character(seq_len(dim(phases)[2]))
  pairs <- list()
  reported <- list()
  loci <- list()
  for (j in seq_len(dim(phases)[2])) {
    p <- canonical_pairs(phases[, j, 1], phases[, j, 2])
    key <- paste(p$first, p$second)
    seen <- unique(key)
    counts <- tabulate(match(key, seen), length(seen))
    # Ties go to the pair sampled first: `seen` is in the order of sampling.
    ord <- order(-counts, seq_along(seen))
    at <- match(seen[ord], key)
    pairs[[j]] <- data.frame(individual = individuals[j], haplotype1 = p$first[at],
                             haplotype2 = p$second[at], count = counts[ord],
                             frequency = counts[ord] / records, stringsAsFactors = FALSE)
    best <- at[1]
    het <- which(strsplit(p$first[best], "", fixed = TRUE)[[1]] !=
                   strsplit(p$second[best], "", fixed = TRUE)[[1]])
    allele <- strsplit(p$first[best], "", fixed = TRUE)[[1]][het]
    probability <- vapply(seq_along(het), function(k) {
      mean(substr(p$first, het[k], het[k]) == allele[k])
    }, numeric(1))
    loci[[j]] <- data.frame(individual = rep(individuals[j], length(het)), locus = het,
                            probability = probability, stringsAsFactors = FALSE)
    reported[[j]] <- data.frame(individual = individuals[j], haplotype1 = p$first[best],
                                haplotype2 = p$second[best], frequency = counts[ord][1],
                                pairs = length(seen), heterozygous = length(het),
                                lowest = if (length(het)) min(probability) else NA_real_,
                                stringsAsFactors = FALSE)
    reported[[j]]$frequency <- reported[[j]]$frequency / records
  }
  bind <- function(tables) {
    out <- do.call(rbind, tables)
    rownames(out) <- NULL
    out
  }
  structure(list(pairs = bind(pairs), reported = bind(reported), loci = bind(loci),
                 records = records), class = "zorezave_phases")
}

# The two haplotypes of each record, the one carrying allele 1 at the first
# locus where they differ first; equal haplotypes (no heterozygous locus)
# stay as they are.
canonical_pairs <- function(a, b) {
  a <- unname(a)
  b <- unname(b)
  key <- paste(a, b)
  distinct <- !duplicated(key)
  swap <- vapply(which(distinct), function(k) {
    x <- strsplit(a[k], "", fixed = TRUE)[[1]]
    y <- strsplit(b[k], "", fixed = TRUE)[[1]]
    differ <- which(x != y)
    length(differ) > 0L && x[differ[1]] == "0"
  }, logical(1))
  swap <- swap[match(key, key[distinct])]
  list(first = ifelse(swap, b, a), second = ifelse(swap, a, b))
}

#' @export
print.zorezave_phases <- function(x, digits = 3, ...) {
  r <- x$reported
  width <- getOption("width", 80L)
  cat(strwrap(paste0("Phases of ", nrow(r), " individuals over ", x$records, " recorded iterations ",
                     "(reported: the most frequent pair; lowest: the smallest probability of its ",
                     "phase over the heterozygous loci)"), width = width), sep = "\n")
  shown <- data.frame(individual = r$individual, haplotype1 = r$haplotype1,
                      haplotype2 = r$haplotype2, frequency = round(r$frequency, digits),
                      pairs = r$pairs, het = r$heterozygous, lowest = round(r$lowest, digits))
  text <- utils::capture.output(print(shown, row.names = FALSE))
  if (max(nchar(text)) <= width) {
    cat(text, sep = "\n")
    return(invisible(x))
  }
  # Long haplotypes would wrap the table: the numbers first, then each
  # individual's pair on lines of its own, cut to the console's width.
  shown$haplotype1 <- shown$haplotype2 <- NULL
  print(shown, row.names = FALSE)
  cat("\nReported pairs:\n")
  label <- format(r$individual)
  room <- max(8L, width - nchar(label[1]) - 3L)
  cut <- function(h) ifelse(nchar(h) > room, paste0(substr(h, 1L, room - 3L), "..."), h)
  cat(paste0(label, "  ", cut(r$haplotype1), "\n", strrep(" ", nchar(label[1])), "  ",
             cut(r$haplotype2)), sep = "\n")
  if (any(nchar(r$haplotype1) > room)) cat("(whole pairs in $reported)\n")
  invisible(x)
}
