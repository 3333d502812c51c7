# Turns the measurements of bench/run into the markdown of bench/RESULTS.md.
# Usage: Rscript bench/report.R WORK_FOLDER NOTES_FILE > bench/RESULTS.md
args <- commandArgs(trailingOnly = TRUE)
work <- args[1]
notes <- args[2]

counts <- read.delim(file.path(work, "instructions.tsv"), stringsAsFactors = FALSE)
counts$ir_call <- counts$instructions / counts$calls

# A benchmark that the old build does not have leaves an empty file and no
# instruction count; it is reported for the new build alone.
counts <- counts[counts$instructions > 0, ]
native <- do.call(rbind, lapply(list.files(file.path(work, "csv"), full.names = TRUE), function(f) {
  if (file.size(f) == 0) return(NULL)
  row <- read.csv(f, stringsAsFactors = FALSE)[1, ]
  data.frame(benchmark = sub("/iterations:.*", "", row$name),
             build = sub("\\..*", "", basename(f)),
             cpu_ms = row$cpu_time, n = row$n, markers = row$markers,
             node_markers = row$node_markers,
             carried = if (is.null(row$carried)) NA else row$carried,
             passed = if (is.null(row$passed)) NA else row$passed,
             state_heap_B = row$state_heap_B,
             peak_heap_B = row$peak_heap_B, stringsAsFactors = FALSE)
}))
m <- merge(counts, native, by = c("benchmark", "build"))
m$family <- sub("/.*", "", m$benchmark)
builds <- intersect(c("old", "new"), unique(m$build))
both <- length(builds) == 2
families <- unique(m$family)

get <- function(b, name, column) {
  v <- m[m$build == b & m$benchmark == name, column]
  if (length(v) == 0) NA else v
}
# A figure the old build has no benchmark for is shown as "-".
missing <- function(x) length(x) == 0 || is.na(x)
big <- function(x) if (missing(x)) "-" else formatC(x, format = "f", digits = 0, big.mark = ",")
num <- function(x, digits = 3) {
  if (missing(x)) "-" else formatC(x, digits = digits, format = "g", flag = "#")
}
kib <- function(x) if (missing(x)) "-" else formatC(x / 1024, format = "f", digits = 0, big.mark = ",")

# Slope of log(y) on log(x): the exponent of a power law through the points.
exponent <- function(x, y) unname(coef(lm(log(y) ~ log(x)))[2])

cat("# Benchmark results\n\n")
cat("Written by `bench/run` (see the README's developer section); do not edit by hand,",
    "edit `bench/NOTES.md` instead.\n\n")
cat("Instruction counts come from callgrind over the benchmarked calls only (the state is",
    "built with instrumentation off); they are exact and repeatable. Times are CPU time on",
    "a shared machine and only indicative. A node-marker is one of the 2n - 1 nodes times",
    "one marker. Heap figures come from a counting allocator: the heap in use when the",
    "calls start (the state) and the largest heap in use while they run.\n\n")
cat("## Machine\n\n```\n")
cat(readLines(file.path(work, "machine.txt")), sep = "\n")
cat("```\n\n")
if (file.exists(notes)) {
  cat(readLines(notes), sep = "\n")
  cat("\n")
}

sweep <- "LocalSweep/n200_m50"
if (sweep %in% m$benchmark) {
  cat("## Headline: one local sweep at n = 200, 50 markers\n\n")
  cat("| build | instructions per sweep | per internal node |\n|---|---:|---:|\n")
  for (b in builds) {
    ir <- get(b, sweep, "ir_call")
    cat("|", b, "|", big(round(ir)), "|", big(round(ir / 199)), "|\n")
  }
  if (both) cat("\nold / new:", num(get("old", sweep, "ir_call") / get("new", sweep, "ir_call")), "\n")
  cat("\n")
}

cat("## Exponents\n\n")
cat("Fitted by least squares on log-log scale over the n series (n = 100 to 800 at 50",
    "markers; for genotype data 25 to 100 individuals at 40 markers) and the marker series",
    "(25 to 400 markers at n = 100): instructions per call",
    "against n, against the node-markers the genealogy carries and passes down (the",
    "z and R values when the calls start), and against the number of markers; the",
    "state's heap (a whole chain's peak heap) against n and markers.\n\n")
fit <- function(dd, x, y) {
  ok <- is.finite(dd[[x]]) & is.finite(dd[[y]]) & dd[[x]] > 0 & dd[[y]] > 0
  if (sum(ok) >= 3) num(exponent(dd[[x]][ok], dd[[y]][ok])) else "-"
}
load <- m[m$family == "LocalSweep" & m$build == builds[1] & m$markers == 50 & m$n >= 100, ]
if (nrow(load) > 0) {
  cat(sprintf(paste("The genealogy carries more markers per node as n grows (shorter branches",
                    "recombine less), so work exactly linear in the markers carried grows faster",
                    "than n: over the n series the carried node-markers grow as n^%s and the",
                    "passed-down ones as n^%s.\n\n"),
              fit(load, "n", "carried"), fit(load, "n", "passed")))
}
cat("| benchmark | build | ~ n^ | ~ carried^ | ~ passed^ | ~ markers^ | heap ~ n^ | heap ~ markers^ |\n")
cat("|---|---|---:|---:|---:|---:|---:|---:|\n")
genotypeFamilies <- c("Phase", "GenotypeChain")
for (f in families) {
  for (b in builds) {
    d <- m[m$family == f & m$build == b, ]
    if (f %in% genotypeFamilies) {
      # 25 to 100 individuals (n = 50 to 200 chromosomes) at 40 markers.
      byN <- d
      byM <- d[0, ]
    } else {
      byN <- d[d$markers == 50 & d$n >= 100, ]
      byM <- d[d$n == 100, ]
    }
    # A whole chain builds its state inside the call: its heap is the peak.
    heap <- if (f %in% c("Chain", "GenotypeChain")) "peak_heap_B" else "state_heap_B"
    cat("|", f, "|", b, "|", fit(byN, "n", "ir_call"), "|", fit(byN, "carried", "ir_call"), "|",
        fit(byN, "passed", "ir_call"), "|", fit(byM, "markers", "ir_call"), "|",
        fit(byN, "n", heap), "|", fit(byM, "markers", heap), "|\n")
  }
}
cat("\n")

cat("## Per benchmark\n\n")
if (both) {
  cat("Old and new builds measured alternately, each benchmark in its own process, on the",
      "same data and the same fixed-seed chain. Ratios are old / new.\n\n")
  cat("| benchmark | calls | carried node-markers | instructions per call, old | new | ratio |",
      "per node-marker, old | new | CPU ms per call, old | new | ratio | peak heap KiB, old | new |\n")
  cat("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
} else {
  cat("| benchmark | calls | carried node-markers | instructions per call | per node-marker |",
      "CPU ms per call | state heap KiB | peak heap KiB |\n")
  cat("|---|---:|---:|---:|---:|---:|---:|---:|\n")
}
order <- unique(m$benchmark[order(match(m$family, families), m$markers != 50, m$n, m$markers)])
for (name in order) {
  calls <- get("new", name, "calls")
  nm <- get("new", name, "node_markers")
  if (both) {
    o <- get("old", name, "ir_call")
    w <- get("new", name, "ir_call")
    to <- get("old", name, "cpu_ms")
    tw <- get("new", name, "cpu_ms")
    cat("|", name, "|", calls, "|", (if (is.na(get("new", name, "carried"))) "-" else big(get("new", name, "carried"))), "|", big(round(o)), "|", big(round(w)), "|", num(o / w), "|",
        num(o / nm), "|", num(w / nm), "|", num(to), "|", num(tw), "|", num(to / tw), "|",
        kib(get("old", name, "peak_heap_B")), "|", kib(get("new", name, "peak_heap_B")), "|\n")
  } else {
    w <- get("new", name, "ir_call")
    cat("|", name, "|", calls, "|", (if (is.na(get("new", name, "carried"))) "-" else big(get("new", name, "carried"))), "|", big(round(w)), "|",
        num(w / nm), "|",
        num(get("new", name, "cpu_ms")), "|", kib(get("new", name, "state_heap_B")), "|",
        kib(get("new", name, "peak_heap_B")), "|\n")
  }
}
cat("\nChain/... and GenotypeChain/... are one whole fixed-seed run each through `korvane`",
    "(set-up, UPGMA start, 100 iterations with the default weights table, output files);",
    "their instructions are those of the whole run. For genotype data n counts chromosomes",
    "(two per individual) and the series runs over 25, 50 and 100 individuals.\n")
# The R-side figures of bench/summaries.R, measured on their own.
summaries <- file.path(dirname(notes), "summaries.md")
if (file.exists(summaries)) {
  cat("\n")
  cat(readLines(summaries), sep = "\n")
}

# The phasing benchmark (bench/phasing.R) runs on its own, for minutes of
# chains; its figures are kept in bench/PHASING.md and shown here.
phasing <- file.path(dirname(notes), "PHASING.md")
if (file.exists(phasing)) {
  cat("\n")
  cat(readLines(phasing), sep = "\n")
  cat("\n")
}
# The mixing figures of bench/tempering.R, measured on their own.
tempering <- file.path(dirname(notes), "tempering.md")
if (file.exists(tempering)) {
  cat("\n")
  cat(readLines(tempering), sep = "\n")
}
# The whole-chain profile (bench/profile-chains), the default weight tables'
# measurement (bench/weights.R), the mixing targets with them
# (bench/targets.R), the climb at 200 haplotypes (bench/climb.R) and the
# tables at 100 and 200 (bench/size-check.R), code 7 with the R readers
# (bench/code7-run, bench/code7-calls, bench/readers.R), the coverage of the
# TMRCA (bench/tmrca-coverage.R) and the README example (bench/example.R),
# each measured on its own.
for (part in c("speed.md", "weights.md", "targets.md", "climb.md", "size-check.md", "costs.md",
               "tmrca-coverage.md", "example.md")) {
  file <- file.path(dirname(notes), part)
  if (file.exists(file)) {
    cat("\n")
    cat(readLines(file), sep = "\n")
  }
}
