# How fast a chain from a random tree climbs at 200 haplotypes (30 markers
# with a minor allele frequency of at least 0.1): per scrm data set, chain 1
# from UPGMA and chain 2 from a random tree with theta and rho drawn (the
# dispersed start of run_chains()), for each weight table and regraft
# sharpness. The level is the UPGMA chain's median log posterior over its
# second half; the random chain reaches it at its first record at or above.
#
#   R_LIBS=.Rlib Rscript bench/climb.R [ITERATIONS] [CORES] [SEEDS] [VARIANTS]
#
# VARIANTS: ";"-separated "theta/rho/local/major/minor@sharpness" (the
# default lists the tables measured for the default rule). Writes
# bench/climb.md.
suppressPackageStartupMessages({
  library(Zorezave)
  library(posterior)
  library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
iterations <- if (length(args) >= 1) as.integer(args[1]) else 100000L
cores <- if (length(args) >= 2) as.integer(args[2]) else 6L
seeds <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else 1:3
spec_text <- if (length(args) >= 4) args[4] else
  "0.2/0.2/0.36/0.12/0.12@10;0.1/0.1/0.3/0.3/0.2@10"
records <- 2000L
work <- Sys.getenv("TARGETS_WORK", file.path(tempdir(), "climb"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)

variants <- lapply(strsplit(spec_text, ";")[[1]], function(s) {
  parts <- strsplit(s, "@")[[1]]
  w <- as.numeric(strsplit(parts[1], "/")[[1]])
  list(name = s, sharpness = as.numeric(parts[2]),
       weights = data.frame(weight = w, codes = I(as.list(seq_along(w)))))
})

source(if (file.exists("bench/helpers.R")) "bench/helpers.R" else "helpers.R")

climb <- function(job) {
  set <- job$set
  v <- variants[[job$k]]
  started <- cpu_now()
  out <- run_chains(set$data, set$locations, focal_point = 10000, seed = 1000L * set$seed,
                    chain_length = iterations, burn_in = 0L,
                    thinning = max(1L, iterations %/% records), weights = v$weights,
                    regraft_sharpness = v$sharpness,
                    run_name = sprintf("climb_s%d_v%d", set$seed, job$k),
                    output_dir = file.path(work, "runs"), overwrite = TRUE, refresh = 0,
                    chains = 2L, cores = 1)
  cpu <- cpu_now() - started
  lp <- lapply(out$samples, function(chain) as.numeric(chain[, "log_posterior"]))
  at <- as.numeric(stats::time(out$samples[[1]]))
  half <- seq_along(lp[[1]])[-seq_len(length(lp[[1]]) %/% 2)]
  level <- stats::median(lp[[1]][half])
  reached <- which(lp[[2]] >= level)[1]
  data.frame(set = set$seed, markers = set$markers, variant = v$name,
             upgma = level, random = stats::median(lp[[2]][half]),
             reached = if (is.na(reached)) NA else at[reached], cpu = cpu,
             stringsAsFactors = FALSE)
}

sets <- lapply(seeds, function(s) scrm_data(200, s, work, 30))
jobs <- do.call(c, lapply(sets, function(set) lapply(seq_along(variants), function(k) list(set = set, k = k))))
rows <- mclapply(jobs, function(job) tryCatch(climb(job), error = function(e) conditionMessage(e)),
                 mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(rows, is.character, TRUE)
if (any(failed)) message("failed: ", paste(unlist(rows[failed]), collapse = "; "))
rows <- do.call(rbind, rows[!failed])
rows <- rows[order(match(rows$variant, vapply(variants, `[[`, "", "name")), rows$set), ]
saveRDS(rows, file.path(work, "climb.rds"))
print(rows)

lines <- c(
  "## The climb from a random tree at 200 haplotypes",
  "",
  paste0("Written by `R_LIBS=.Rlib Rscript bench/climb.R ", iterations, " ", cores, " ",
         paste(seeds, collapse = ","), " \"", spec_text, "\"`. Per data set ",
         "(`scrm 200 1 -t 20 -r 20 20000 -T -seed S`, 30 markers with a minor allele frequency of ",
         "at least 0.1, evenly spread, focal point 10,000 bp), chain 1 from UPGMA and chain 2 from ",
         "a random tree with theta and rho drawn, ", format(iterations, big.mark = ","),
         " iterations each; variants are theta/rho/local/major/minor@regraft sharpness. Level: the ",
         "UPGMA chain's median log posterior over its second half; reached: the first record at ",
         "which the random-start chain is at or above it."),
  "",
  "| set | variant | UPGMA level | random-start median | reached at | CPU s (both chains) |",
  "|---:|---|---:|---:|---:|---:|",
  sprintf("| %d | %s | %.1f | %.1f | %s | %.0f |", rows$set, rows$variant, rows$upgma, rows$random,
          ifelse(is.na(rows$reached), "not reached", format(rows$reached, big.mark = ",")), rows$cpu))
writeLines(lines, file.path("bench", "climb.md"))
