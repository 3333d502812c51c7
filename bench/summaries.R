# Post-processing against the run itself: a 20,000-record run of the example
# haplotypes, then the time of summary(), as.mcmc(), plot() and the summary
# tree as a ratio of the run's time, the memory an R process reaches for each
# (each in a fresh process), and the summary tree on 20,000 trees of 200 tips.
#
#   R_LIBS=.Rlib Rscript bench/summaries.R     (about three minutes)
#
# Writes its section of bench/RESULTS.md (and bench/summaries.md, which
# bench/report.R adds to the file it writes).
suppressPackageStartupMessages(library(Zorezave))
args <- commandArgs(trailingOnly = TRUE)

peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}

# Child mode: one operation on a saved fit, printing the peak memory.
if (length(args) == 2L && args[1] == "--child") {
  fit <- readRDS(file.path(dirname(args[2]), "fit.rds"))
  op <- basename(args[2])
  grDevices::png(tempfile(fileext = ".png"))
  switch(op,
         load = NULL,
         summary = suppressWarnings(summary(fit)),
         as_mcmc = as.mcmc(fit),
         plot = plot(fit),
         summary_tree = summary_tree(fit),
         read_trees_heights = Zorezave:::tree_heights(read_trees(fit)))
  grDevices::dev.off()
  cat(peak_mb(), "\n")
  quit(save = "no")
}

work <- file.path(tempdir(), "bench-summaries")
dir.create(work, showWarnings = FALSE)
ex <- system.file("extdata", package = "Zorezave")
message("the run")
run_time <- system.time(
  fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
                  focal_point = 5000, seed = 1L, chain_length = 200000L, burn_in = 10L,
                  thinning = 10L, run_name = "bench", output_dir = work, quiet = TRUE)
)[["elapsed"]]
records <- nrow(fit$postProbSamples)
console_mb <- as.numeric(utils::object.size(fit$console)) / 2^20
saveRDS(fit, file.path(work, "fit.rds"))

best_of <- function(expr, times = 3L) {
  expr <- substitute(expr)
  env <- parent.frame()
  min(vapply(seq_len(times), function(i) {
    system.time(eval(expr, env))[["elapsed"]]
  }, numeric(1)))
}
png_file <- file.path(work, "plot.png")
on_png <- function(expr) {
  grDevices::png(png_file)
  on.exit(grDevices::dev.off())
  force(expr)
}
timings <- c(
  `summary(fit)` = best_of(suppressWarnings(summary(fit))),
  `as.mcmc(fit)` = best_of(as.mcmc(fit)),
  `plot(fit)` = best_of(on_png(plot(fit))),
  `tmrca(fit)` = best_of(tmrca(fit)),
  `summary_tree(fit)` = best_of(summary_tree(fit), 1L),
  `plot(fit, type = "summary")` = best_of(on_png(plot(fit, type = "summary")), 1L),
  `every tree parsed by ape, as summary() did before` =
    best_of(Zorezave:::tree_heights(read_trees(fit)), 1L))

child <- function(op) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("bench/summaries.R", "--child", file.path(work, op)), stdout = TRUE)
  as.numeric(utils::tail(out, 1))
}
ops <- c(load = "load the fit", summary = "summary(fit)", as_mcmc = "as.mcmc(fit)",
         plot = "plot(fit)", summary_tree = "summary_tree(fit)",
         read_trees_heights = "read_trees(fit) and their heights (the old summary's path)")
message("memory")
memory <- vapply(names(ops), child, numeric(1))

# The summary tree over many trees: 20,000 coalescent trees of 200 tips.
set.seed(1)
tips <- 200L
many <- 20000L
trees_file <- file.path(work, "many_trees.out")
lines <- vapply(seq_len(many), function(i) {
  phy <- ape::rcoal(tips, tip.label = as.character(sample.int(tips)))
  paste(i, ape::write.tree(phy, digits = 6))
}, "")
writeLines(lines, trees_file)
many_fit <- structure(list(files = c(trees = trees_file), offset = 0, previous = NULL,
                           data = list(labels = NULL)), class = "zorezave_fit")
message("summary tree over ", many, " trees")
mcc_time <- system.time(mcc <- summary_tree(many_fit))[["elapsed"]]
# phangorn (not a dependency) on a tenth of them: it needs every tree parsed
# by ape first.
few <- many %/% 10L
few_file <- file.path(work, "few_trees.out")
writeLines(lines[seq_len(few)], few_file)
few_fit <- many_fit
few_fit$files[["trees"]] <- few_file
few_time <- system.time(summary_tree(few_fit))[["elapsed"]]
phangorn_time <- if (requireNamespace("phangorn", quietly = TRUE)) {
  message("phangorn over ", few, " trees")
  system.time(phangorn::maxCladeCred(read_trees(few_file)))[["elapsed"]]
} else NA_real_
fmt <- function(x, digits = 3) trimws(formatC(x, digits = digits, format = "fg"))
section <- c(
  "## Summaries after the run",
  "",
  "Written by `bench/summaries.R` (wall-clock seconds, best of three for the quick calls; a shared machine).",
  "",
  sprintf("The run: the example haplotypes (50 chromosomes, 40 markers), 200,000 iterations, thinning 10: %s records in %s s. Its quiet console text kept in the fit: %s MB.",
          format(records, big.mark = ","), fmt(run_time), fmt(console_mb)),
  "",
  "| call | seconds | share of the run's time |",
  "|---|---:|---:|",
  sprintf("| %s | %s | %s |", names(timings), fmt(timings), fmt(timings / run_time, 2)),
  "",
  "Peak resident memory of a fresh R process that loads the fit and makes one call:",
  "",
  "| call | peak MB |",
  "|---|---:|",
  sprintf("| %s | %s |", ops, fmt(memory, 4)),
  "",
  paste("Where the memory went: the trees read into R as ape objects, which the old summary(),",
        "as.mcmc() and plot() each made of every tree to find the TMRCA; the heights are now",
        "found by the core's reader when the run ends and kept in the fit, and no summary",
        "holds more than one tree at a time."),
  "",
  sprintf("The summary tree over %s coalescent trees of %d tips with random labels, nearly every clade distinct (%s MB of file): %s s; over the first %s of them %s s, where phangorn's `maxCladeCred` (with `read_trees()` to parse them) takes %s s.",
          format(many, big.mark = ","), tips, fmt(file.size(trees_file) / 2^20), fmt(mcc_time),
          format(few, big.mark = ","), fmt(few_time),
          if (is.na(phangorn_time)) "(not installed)" else fmt(phangorn_time)),
  "")
writeLines(section, "bench/summaries.md")
results <- if (file.exists("bench/RESULTS.md")) readLines("bench/RESULTS.md") else character(0)
start <- match("## Summaries after the run", results)
if (!is.na(start)) {
  later <- which(grepl("^## ", results) & seq_along(results) > start)
  end <- if (length(later)) later[1] - 1L else length(results)
  results <- c(results[seq_len(start - 1L)], section, if (end < length(results)) results[(end + 1L):length(results)])
} else {
  results <- c(results, "", section)
}
writeLines(results, "bench/RESULTS.md")
cat(section, sep = "\n")
