# Small data sets written into the current (temporary) folder.
write_lines <- function(lines, file) {
  writeLines(lines, file)
  file
}

# Six haplotypes over four markers at 10, 20, 30, 40.
small_data <- function(locations = c(10, 20, 30, 40)) {
  list(data = write_lines(c("0011", "0111", "1100", "1000", "0011", "1110"), "haps.txt"),
       locations = write_lines(as.character(locations), "locs.txt"))
}

weights_file <- function(lines) write_lines(lines, "weights.txt")

# A chain on the small data, quiet unless asked, writing into the current
# folder and over an earlier run of its name unless told; extra arguments go
# to zorezave().
run_chain <- function(..., data = small_data(), focal_point = 25, seed = 7L, quiet = TRUE,
                      output_dir = ".", overwrite = TRUE) {
  args <- list(data = data$data, locations = data$locations, focal_point = focal_point,
               seed = seed, quiet = quiet, output_dir = output_dir, overwrite = overwrite, ...)
  if (!"weights" %in% names(args)) args$weights <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
  do.call("zorezave", args)
}

# summary() of a chain too short to trust, for what the test looks at
# besides the diagnostics.
quietly_summary <- function(x, ...) {
  withCallingHandlers(summary(x, ...), zorezave_diagnostic = function(w) invokeRestart("muffleWarning"))
}

# The arguments of a short chain on the small data, for run_chains().
chain_args <- function(...) {
  d <- small_data()
  utils::modifyList(list(data = d$data, locations = d$locations, focal_point = 25,
                         chain_length = 400L, burn_in = 0L, thinning = 20L,
                         weights = weights_file(c("0.2 1", "0.2 2", "0.6 3"))), list(...))
}

console_of <- function(expr) utils::capture.output(expr)

# Reads a node table file into a data frame, one row per node.
read_node_table <- function(file) {
  lines <- readLines(file)
  parts <- strsplit(lines, " ", fixed = TRUE)
  stopifnot(all(lengths(parts) == 11))
  m <- do.call(rbind, parts)
  data.frame(id = as.integer(m[, 1]), parent = as.integer(m[, 2]),
             child1 = as.integer(m[, 3]), child2 = as.integer(m[, 4]),
             time = as.numeric(m[, 5]), branch = as.numeric(m[, 6]),
             zLeft = as.integer(m[, 7]), rLeft = as.integer(m[, 8]),
             zRight = as.integer(m[, 9]), rRight = as.integer(m[, 10]),
             seq = m[, 11], stringsAsFactors = FALSE)
}

# Every invariant a genealogy must keep, checked on a node table file;
# returns the problems found (none for a sound tree). `flank` holds the
# 0-based indices of the markers nearest the focal point on each side.
tree_problems <- function(file, flank) {
  t <- read_node_table(file)
  t <- t[order(t$id), ]
  problems <- character(0)
  add <- function(ok, what) if (!all(ok)) problems <<- c(problems, what)
  N <- nrow(t); n <- (N + 1) / 2
  add(identical(t$id, seq_len(N)), "ids are not 1 to 2n-1")
  leaves <- t$child1 == 0
  add(all(leaves[seq_len(n)]) && !any(leaves[-seq_len(n)]), "leaves are not ids 1 to n")
  add(all(t$time[seq_len(n)] == 0), "a leaf has a nonzero time")
  internal <- t[-seq_len(n), ]
  add(all(internal$time > 0) && !is.unsorted(internal$time), "internal times do not increase")
  root <- t[N, ]
  add(root$parent == 0 && root$rLeft == 0 && root$rRight == 0, "root is not last with R values 0")
  for (k in seq_len(N - 1)) {
    p <- t[t$id == t$parent[k], ]
    add(abs(p$time - t$time[k] - t$branch[k]) < 1e-4 * max(1, p$time), "branch length")
    add(t$rLeft[k] >= 1 && t$rLeft[k] <= t$zLeft[k], "left R out of 1..z")
    add(t$rRight[k] >= 1 && t$rRight[k] <= t$zRight[k], "right R out of 1..z")
  }
  L <- nchar(t$seq[1])
  for (k in which(!leaves)) {
    c1 <- t[t$child1[k], ]; c2 <- t[t$child2[k], ]
    add(t$zLeft[k] == max(c1$rLeft, c2$rLeft), "zLeft is not the children's maximum")
    add(t$zRight[k] == max(c1$rRight, c2$rRight), "zRight is not the children's maximum")
    chars <- strsplit(t$seq[k], "")[[1]]
    idx <- c(flank[1] - seq_len(t$zLeft[k] - 1) + 1, flank[2] + seq_len(t$zRight[k] - 1) - 1)
    outside <- setdiff(c(seq(0, flank[1]), seq(flank[2], L - 1)), idx)
    add(all(chars[idx + 1] %in% c("0", "1")), "a carried marker is not 0/1")
    add(all(chars[outside + 1] == "-"), "a marker outside the carried range is not '-'")
  }
  unique(problems)
}
