# Starting phases and the default weights of genotype runs.
#
# The start is the most probable phase of each individual when each of its
# two haplotypes is a Markov chain along the markers with the transitions of
# the two-marker frequency table. Only heterozygous loci carry a choice, and
# the pair's probability depends on the phase only through each pair of
# consecutive heterozygous loci: with the Markov matrix M from locus i to
# locus k, a coupling phase (equal alleles on one haplotype) weighs
# M[0,0] M[1,1] and a repulsion phase M[0,1] M[1,0]. A Viterbi pass along the
# heterozygous loci finds the best phase; with a list of likely haplotypes
# the start is the best of the pairs the list allows.

# The L - 1 rows of frequencies (00, 01, 10, 11) as a matrix, or NULL when
# the file cannot be read as such: its reader then says what is wrong.
frequency_rows <- function(x, markers) {
  if (is.null(x)) return(NULL)
  m <- if (x$kind == "file") {
    values <- tryCatch(suppressWarnings(scan(x$path, what = double(), quiet = TRUE)),
                       error = function(e) NULL)
    if (length(values) < 4L * (markers - 1L)) return(NULL)
    matrix(values[seq_len(4L * (markers - 1L))], ncol = 4L, byrow = TRUE)
  } else x$input
  if (nrow(m) != markers - 1L || anyNA(m) || !all(m > 0 & m <= 1)) return(NULL)
  m
}

# The genotype codes, one row per individual, or NULL for a file the
# sampler's reader will refuse.
genotype_codes <- function(data) {
  if (!is.null(data$codes)) return(data$codes)
  if (isFALSE(data$known)) return(NULL)
  # The lines the sampler will read: a file's own, or as rewritten for it.
  lines <- if (!is.null(data$lines)) data$lines else readLines(data$path, warn = FALSE)
  lines <- gsub("[ \t\r]", "", lines)
  lines <- lines[nzchar(lines)]
  codes <- strsplit(lines, "", fixed = TRUE)
  if (!length(codes) || any(lengths(codes) != length(codes[[1]])) ||
      !all(unlist(codes) %in% c("0", "1", "2"))) {
    return(NULL)
  }
  do.call(rbind, lapply(codes, as.integer))
}

# The Markov transition matrices of the table: row a, column b is
# P(allele b at marker j + 1 | allele a at marker j).
transitions <- function(freqs) {
  lapply(seq_len(nrow(freqs)), function(j) {
    f <- matrix(freqs[j, ], 2L, 2L, byrow = TRUE)
    f / rowSums(f)
  })
}

# Log weights of coupling and repulsion between consecutive heterozygous
# loci het[k - 1] and het[k], one row per k > 1.
link_scores <- function(het, steps) {
  if (length(het) < 2L) return(matrix(numeric(0), 0L, 2L))
  t(vapply(seq_along(het)[-1L], function(k) {
    m <- Reduce(`%*%`, steps[het[k - 1L]:(het[k] - 1L)])
    c(coupling = log(m[1, 1]) + log(m[2, 2]), repulsion = log(m[1, 2]) + log(m[2, 1]))
  }, numeric(2)))
}

# The log probability of a phase, up to the terms every phase shares; `first`
# is the allele the first haplotype carries at each heterozygous locus.
phase_score <- function(first, scores) {
  if (length(first) < 2L) return(0)
  same <- first[-1L] == first[-length(first)]
  sum(ifelse(same, scores[, 1], scores[, 2]))
}

# The most probable alleles of the first haplotype at the heterozygous loci,
# which carries 1 at the first of them. Of equally probable phases it keeps
# the one ending in allele 1 and, going back, coupling where both are as good
# (the tie rule of the sampler's own start).
viterbi_phase <- function(scores) {
  n <- nrow(scores) + 1L
  # best[k, s]: the best score of loci 1..k with allele s - 1 at locus k;
  # from[k, s]: the allele at locus k - 1 on that best path.
  best <- matrix(-Inf, n, 2L)
  from <- matrix(NA_integer_, n, 2L)
  best[1L, ] <- c(-Inf, 0)
  for (k in seq_len(n)[-1L]) {
    for (s in 0:1) {
      stay <- best[k - 1L, s + 1L] + scores[k - 1L, 1L]
      move <- best[k - 1L, 2L - s] + scores[k - 1L, 2L]
      if (stay >= move) {
        best[k, s + 1L] <- stay
        from[k, s + 1L] <- s
      } else {
        best[k, s + 1L] <- move
        from[k, s + 1L] <- 1L - s
      }
    }
  }
  alleles <- integer(n)
  alleles[n] <- if (best[n, 2L] >= best[n, 1L]) 1L else 0L
  for (k in rev(seq_len(n))[-n]) alleles[k - 1L] <- from[k, alleles[k] + 1L]
  alleles
}

# The two haplotypes of a genotype whose first carries `first` at the
# heterozygous loci.
phase_pair <- function(genotype, first) {
  h1 <- as.integer(genotype == 2L)
  h2 <- h1
  het <- which(genotype == 1L)
  h1[het] <- first
  h2[het] <- 1L - first
  c(paste(h1, collapse = ""), paste(h2, collapse = ""))
}

# The alleles at the heterozygous loci of the list's haplotypes that fit the
# genotype, one row each.
list_candidates <- function(genotype, haplotypes) {
  het <- which(genotype == 1L)
  hom <- which(genotype != 1L)
  fits <- vapply(haplotypes, function(h) {
    all(h[hom] == genotype[hom] / 2L)
  }, logical(1))
  lapply(haplotypes[fits], function(h) {
    a <- h[het]
    if (length(a) && a[1] == 0L) 1L - a else a
  })
}

# The starting haplotypes, two lines per individual, or NULL for none: a
# start is given or the tree brings its own phases, or an input cannot be
# read here (the sampler then refuses it with its own message). The
# "copying" start refines the two-marker phases by phasing everyone together
# (R/copying.R); a list of likely haplotypes keeps the pairs it allows.
starting_phases <- function(data, inputs, initial_tree, locations = NULL,
                            start_phase = "frequencies", seed = 1L) {
  if (!is.null(inputs$initial_haplos) || !is.null(initial_tree)) return(NULL)
  codes <- genotype_codes(data)
  if (is.null(codes)) return(NULL)
  freqs <- frequency_rows(inputs$haplo_freqs, ncol(codes))
  if (is.null(freqs) && ncol(codes) > 1L) return(NULL)
  listed <- NULL
  if (!is.null(inputs$haplo_list)) {
    lines <- if (inputs$haplo_list$kind == "file") {
      readLines(inputs$haplo_list$path, warn = FALSE)
    } else inputs$haplo_list$lines
    lines <- lines[nzchar(lines)]
    if (!length(lines) || !all(grepl("^[01]+$", lines)) || any(nchar(lines) != ncol(codes))) {
      return(NULL)
    }
    listed <- lapply(strsplit(unique(lines), "", fixed = TRUE), as.integer)
  }
  steps <- if (ncol(codes) > 1L) transitions(freqs) else list()
  first <- vector("list", nrow(codes))
  for (j in seq_len(nrow(codes))) {
    g <- codes[j, ]
    scores <- link_scores(which(g == 1L), steps)
    first[[j]] <- if (is.null(listed)) viterbi_phase(scores) else {
      candidates <- list_candidates(g, listed)
      # The sampler refuses a genotype that no listed haplotype fits.
      if (!length(candidates)) return(NULL)
      value <- vapply(candidates, phase_score, numeric(1), scores = scores)
      candidates[[which.max(value)]]
    }
  }
  copying <- start_phase == "copying" && is.null(listed) && length(locations) == ncol(codes)
  if (copying) first <- copying_phases(codes, locations, first, seed)
  lines <- unlist(lapply(seq_len(nrow(codes)), function(j) phase_pair(codes[j, ], first[[j]])))
  list(kind = "lines", lines = lines, input = lines, copying = copying)
}

# The default genotype table, with code 7 so that the sampler builds the
# dictionary of candidate phases it needs; without code 7, with a message
# saying why, where code 7 could never move.
dictionary_weights <- function(data, inputs, grid = FALSE) {
  why <- code7_idle(genotype_codes(data), listed = !is.null(inputs$haplo_list))
  if (!is.null(why)) {
    message("Update type 7 (haplotype update with topology change) has no move in this run: ",
            why)
    return(default_weights("genotype", grid = grid, dictionary = FALSE))
  }
  default_weights("genotype", grid = grid)
}

# Why code 7 cannot move on these genotypes in any iteration, or NULL when
# it can (or the genotypes cannot be read here; the sampler then says why).
# It needs the candidate phases of every individual, which without a list
# of likely haplotypes are listed in full only up to a number of
# heterozygous loci; an individual to move with two or more heterozygous
# loci (a list that gives it one pair grows as code 6 finds others); and
# a second individual, since it regrafts both leaves among the others.
code7_idle <- function(codes, listed) {
  if (is.null(codes)) return(NULL)
  het <- rowSums(codes == 1L)
  over <- which(het > max_listed_het_loci)
  if (!listed && length(over)) {
    return(paste0("individual ", over[1], " has ", het[over[1]], " heterozygous loci, and ",
                  "every phase is listed only up to ", max_listed_het_loci,
                  ". Give `haplo_list` (likely haplotypes) to use it."))
  }
  if (!any(het >= 2L)) return("no individual has two or more heterozygous loci.")
  if (nrow(codes) < 2L) return("it needs two or more individuals.")
  NULL
}

# The most heterozygous loci of an individual whose phases the sampler lists
# in full without a list of likely haplotypes.
max_listed_het_loci <- 16L
