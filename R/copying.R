# The default starting phases of genotype runs: all individuals phased
# together under a haplotype copying model (Li and Stephens 2003). Each
# haplotype of an individual is a mosaic of the other individuals' current
# haplotypes, switching template between markers with a probability that
# grows with their distance and miscopying an allele with a small
# probability. The diploid state is an ordered pair of templates; since a
# switch goes to any template alike, a step over K templates costs O(K^2).

# Templates per individual: the haplotypes nearest its two current ones,
# which keeps a pass at O(L K^2) whatever the number of individuals.
copying_templates <- 40L
copying_drawn_sweeps <- 16L
copying_sweeps <- 10L
# The switch rate, as an expected number of template switches along the
# whole span summed over the templates (Li and Stephens' rho).
copying_rho <- 40

# Per-template probability of a switch between consecutive markers.
switch_probabilities <- function(locations, templates) {
  d <- diff(as.double(locations))
  span <- sum(d)
  if (!(span > 0)) return(rep(0, length(d)))
  1 - exp(-copying_rho * d / span / templates)
}

# Li and Stephens' miscopying probability for K templates.
miscopy_probability <- function(templates) {
  theta <- 1 / sum(1 / seq_len(max(1L, templates)))
  0.5 * theta / (templates + theta)
}

# The rows of `haps` (excluding `own`) nearest the individual's current
# haplotypes by Hamming distance, half for each, ties to the lower row.
nearest_templates <- function(haps, own, limit) {
  others <- setdiff(seq_len(nrow(haps)), own)
  if (length(others) <= limit) return(others)
  chosen <- integer(0)
  for (h in own) {
    d <- colSums(t(haps[others, , drop = FALSE]) != haps[h, ])
    ranked <- others[order(d, others)]
    chosen <- union(chosen, ranked[seq_len(limit %/% 2L)])
  }
  sort(chosen)
}

# Log probabilities of copying each template's allele at each locus into
# allele 1 (`one`) and allele 0 (`zero`), K x L each.
copying_emissions <- function(templates, miscopy) {
  one <- ifelse(templates == 1L, log1p(-miscopy), log(miscopy))
  zero <- ifelse(templates == 0L, log1p(-miscopy), log(miscopy))
  list(one = one, zero = zero)
}

# Log emission of every ordered pair of templates at locus l; a
# heterozygous locus takes its better phase.
pair_emission <- function(e, genotype, l) {
  g <- genotype[l]
  if (g == 1L) {
    pmax(outer(e$one[, l], e$zero[, l], "+"), outer(e$zero[, l], e$one[, l], "+"))
  } else {
    x <- if (g == 2L) e$one[, l] else e$zero[, l]
    outer(x, x, "+")
  }
}

# The alleles of the first haplotype at the heterozygous loci when the two
# haplotypes copy templates `a` and `b` (rows of `templates`, per locus);
# loci where both templates carry the same allele leave the phase open and
# keep the phase of `current` relative to the nearest settled locus.
copied_phase <- function(genotype, templates, a, b, current) {
  het <- which(genotype == 1L)
  ha <- templates[cbind(a[het], het)]
  hb <- templates[cbind(b[het], het)]
  settled <- which(ha != hb)
  if (!length(settled)) return(current[het])
  new <- ha
  for (k in setdiff(seq_along(het), settled)) {
    before <- settled[settled < k]
    near <- if (length(before)) max(before) else min(settled)
    new[k] <- if (current[het[k]] == current[het[near]]) ha[near] else 1L - ha[near]
  }
  new
}

# The most probable first haplotype of a genotype whose two haplotypes copy
# the rows of `templates` (a Viterbi pass over ordered pairs of templates).
# A template switch has the same probability to every template, so the best
# predecessor of a pair is one of four: neither switched, either one
# switched to its best partner, or both switched from the best pair.
copying_viterbi <- function(genotype, templates, current, switch, miscopy) {
  K <- nrow(templates)
  L <- length(genotype)
  e <- copying_emissions(templates, miscopy)
  V <- pair_emission(e, genotype, 1L)
  from <- array(0L, c(K, K, L))
  row_arg <- matrix(0L, K, L)
  col_arg <- matrix(0L, K, L)
  all_arg <- integer(L)
  for (l in seq_len(L)[-1L]) {
    r <- switch[l - 1L]
    stay <- log1p(-r + r / K)
    move <- log(r / K)
    ra <- max.col(V, ties.method = "first")
    ca <- max.col(t(V), ties.method = "first")
    best <- which.max(V)
    options <- cbind(as.vector(V) + 2 * stay,
                     V[cbind(seq_len(K), ra)] + stay + move,
                     rep(V[cbind(ca, seq_len(K))], each = K) + stay + move,
                     V[best] + 2 * move)
    choice <- max.col(options, ties.method = "first")
    V <- matrix(options[cbind(seq_len(K * K), choice)], K, K) + pair_emission(e, genotype, l)
    from[, , l] <- choice
    row_arg[, l] <- ra
    col_arg[, l] <- ca
    all_arg[l] <- best
  }
  state <- arrayInd(which.max(V), c(K, K))
  a <- integer(L)
  b <- integer(L)
  a[L] <- state[1]
  b[L] <- state[2]
  for (l in rev(seq_len(L))[-L]) {
    code <- from[a[l], b[l], l]
    if (code == 1L) {
      a[l - 1L] <- a[l]; b[l - 1L] <- b[l]
    } else if (code == 2L) {
      a[l - 1L] <- a[l]; b[l - 1L] <- row_arg[a[l], l]
    } else if (code == 3L) {
      a[l - 1L] <- col_arg[b[l], l]; b[l - 1L] <- b[l]
    } else {
      s <- arrayInd(all_arg[l], c(K, K))
      a[l - 1L] <- s[1]; b[l - 1L] <- s[2]
    }
  }
  copied_phase(genotype, templates, a, b, current)
}

# One index drawn with probabilities proportional to `w`, by inversion (one
# uniform draw), which is much cheaper than sample() on K^2 weights.
draw_index <- function(w) {
  total <- cumsum(as.vector(w))
  min(length(total), findInterval(stats::runif(1L) * total[length(total)], total) + 1L)
}

# A phase drawn from the copying model given the templates: forward
# filtering, backward sampling of the pair of templates, then each
# heterozygous locus's phase given its pair.
copying_draw <- function(genotype, templates, switch, miscopy) {
  K <- nrow(templates)
  L <- length(genotype)
  e <- copying_emissions(templates, miscopy)
  one <- exp(e$one)
  zero <- exp(e$zero)
  emission <- function(l) {
    g <- genotype[l]
    if (g == 1L) outer(one[, l], zero[, l]) + outer(zero[, l], one[, l])
    else if (g == 2L) outer(one[, l], one[, l]) else outer(zero[, l], zero[, l])
  }
  forward <- array(0, c(K, K, L))
  f <- emission(1L)
  forward[, , 1L] <- f <- f / sum(f)
  for (l in seq_len(L)[-1L]) {
    r <- switch[l - 1L]
    q <- r / K
    # Column-major recycling: rowSums(f) runs down each column.
    f <- (1 - r)^2 * f + (1 - r) * q * (rowSums(f) + rep(colSums(f), each = K)) + q^2 * sum(f)
    f <- f * emission(l)
    forward[, , l] <- f <- f / sum(f)
  }
  a <- integer(L)
  b <- integer(L)
  s <- arrayInd(draw_index(forward[, , L]), c(K, K))
  a[L] <- s[1]
  b[L] <- s[2]
  for (l in rev(seq_len(L - 1L))) {
    r <- switch[l]
    ta <- rep(r / K, K)
    ta[a[l + 1L]] <- ta[a[l + 1L]] + 1 - r
    tb <- rep(r / K, K)
    tb[b[l + 1L]] <- tb[b[l + 1L]] + 1 - r
    s <- arrayInd(draw_index(forward[, , l] * outer(ta, tb)), c(K, K))
    a[l] <- s[1]
    b[l] <- s[2]
  }
  het <- which(genotype == 1L)
  ia <- cbind(a[het], het)
  ib <- cbind(b[het], het)
  p1 <- one[ia] * zero[ib]
  p0 <- zero[ia] * one[ib]
  as.integer(stats::runif(length(het)) < p1 / (p1 + p0))
}

# Starting phases under the copying model, from the phases `first` (one
# vector of first-haplotype alleles at the heterozygous loci per
# individual); returns them in the same form, allele 1 on the first
# haplotype at the first heterozygous locus. Sweeps that draw each phase
# from the model come first, since best-phase sweeps alone stop at the first
# phases that agree with each other; best-phase sweeps then settle the
# phases. The draws come from `seed` and leave R's generator as it was.
copying_phases <- function(codes, locations, first, seed,
                           drawn = copying_drawn_sweeps, settled = copying_sweeps) {
  n <- nrow(codes)
  haps <- matrix(0L, 2L * n, ncol(codes))
  het <- lapply(seq_len(n), function(j) which(codes[j, ] == 1L))
  set <- function(j, alleles) {
    if (alleles[1] == 0L) alleles <- 1L - alleles
    h <- as.integer(codes[j, ] == 2L)
    h[het[[j]]] <- alleles
    haps[2L * j - 1L, ] <<- h
    haps[2L * j, ] <<- codes[j, ] - h
    changed <- !identical(alleles, first[[j]])
    first[[j]] <<- alleles
    changed
  }
  for (j in seq_len(n)) set(j, first[[j]])
  phased <- which(lengths(het) >= 2L)
  if (n < 2L || !length(phased)) return(first)
  K <- min(copying_templates, 2L * (n - 1L))
  switch <- switch_probabilities(locations, K)
  miscopy <- miscopy_probability(K)
  templates <- function(j) haps[nearest_templates(haps, c(2L * j - 1L, 2L * j), K), , drop = FALSE]
  with_local_seed(seed, {
    for (sweep in seq_len(drawn)) {
      for (j in phased) set(j, copying_draw(codes[j, ], templates(j), switch, miscopy))
    }
  })
  for (sweep in seq_len(settled)) {
    changed <- FALSE
    for (j in phased) {
      alleles <- copying_viterbi(codes[j, ], templates(j), haps[2L * j - 1L, ], switch, miscopy)
      changed <- set(j, alleles) || changed
    }
    if (!changed) break
  }
  first
}
