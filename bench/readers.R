# Time and memory of read_trees() and summary_tree() on 10^4 trees of 100 and
# 400 tips, and of keeping a quiet run's console text.
#
#   R_LIBS=.Rlib Rscript bench/readers.R [TREES]
#
# The trees come from fixed-seed chains (thinning 1) on bench/make-data.R's
# haplotypes of n = 100 and 400 at 50 markers. Memory is R's peak heap
# during the call above what was in use before it (gc()'s "max used", Ncells
# and Vcells), and the size of the result (object.size, which counts a
# vector shared between trees once per tree). The console part writes N
# progress lines through a quiet run's keeper against the text connection it
# replaced.
args <- commandArgs(trailingOnly = TRUE)
trees <- if (length(args)) as.integer(args[1]) else 10000L
suppressPackageStartupMessages(library(Zorezave))
here <- function() {
  a <- commandArgs(FALSE)
  f <- sub("^--file=", "", a[grep("^--file=", a)])
  if (length(f)) dirname(normalizePath(f)) else "bench"
}
work <- tempfile("readers")
dir.create(work)
system2("Rscript", c(file.path(here(), "make-data.R"), work), stdout = FALSE)

measure <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2])
  t <- system.time(value <- expr)
  peak <- sum(gc()[, 6])
  list(value = value, seconds = t[["user.self"]] + t[["sys.self"]], peak_mb = peak - before,
       size_mb = as.numeric(utils::object.size(value)) / 2^20)
}

cat("| what | tips | trees | CPU s | peak MB above | result MB |\n|---|---:|---:|---:|---:|---:|\n")
row <- function(what, n, m) {
  cat(sprintf("| %s | %d | %d | %.2f | %.1f | %.1f |\n", what, n, trees, m$seconds, m$peak_mb, m$size_mb))
}
for (n in c(100L, 400L)) {
  fit <- zorezave(file.path(work, sprintf("hap_n%d_m50.txt", n)), file.path(work, "loc_m50.txt"),
                  focal_point = 5000, seed = 1L, chain_length = trees, burn_in = 0L, thinning = 1L,
                  run_name = sprintf("n%d", n), output_dir = work, quiet = TRUE)
  row("read_trees()", n, measure(read_trees(fit)))
  row("summary_tree()", n, measure(summary_tree(fit)))
}

# The console: the keeper of a quiet run against a text connection.
old_keeper <- function(lines) {
  buffer <- textConnection(NULL, "w")
  sink(buffer)
  for (k in seq_len(lines)) cat("Iteration: ", 1000 * k, "\n", sep = "")
  sink()
  value <- textConnectionValue(buffer)
  close(buffer)
  value
}
new_keeper <- function(lines) {
  keeper <- Zorezave:::console_keeper()
  for (k in seq_len(lines)) cat("Iteration: ", 1000 * k, "\n", sep = "")
  Zorezave:::kept_console(keeper)
}
# (The peak heap of this loop is its own garbage, so only time and size.)
cat("\n| console keeper | progress lines | CPU s | kept MB |\n|---|---:|---:|---:|\n")
for (lines in c(1e4L, 3e4L, 1e5L)) {
  for (keeper in c("text connection", "file, last 100 progress lines")) {
    f <- if (keeper == "text connection") old_keeper else new_keeper
    m <- measure(f(lines))
    cat(sprintf("| %s | %d | %.2f | %.2f |\n", keeper, lines, m$seconds, m$size_mb))
  }
}
unlink(work, recursive = TRUE)
