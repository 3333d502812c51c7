# The haplotype default tables by data size (recombining scrm data, markers
# with a minor allele frequency of at least 0.1, evenly spread, as in
# bench/climb.R): 4 chains from dispersed starts per set and table, all of
# the same length, R-hat and bulk ESS per CPU second of the log posterior,
# TMRCA, theta and rho after the first fifth of 1000 records per chain.
#
#   R_LIBS=.Rlib Rscript bench/size-check.R [CORES] [ITERATIONS] [SIZES] [SEEDS] [TABLES]
#
# SIZES: chromosomes, or chromosomes x markers ("100,200": 30 markers;
# "40x45"), SEEDS: scrm seeds ("1,2,3"), TABLES: names of
# default_weight_shares ("haplotype,haplotype_chromosomes"). Writes
# bench/size-check.md.
suppressPackageStartupMessages({library(Zorezave); library(posterior); library(parallel)})
args <- commandArgs(TRUE)
cores <- if (length(args) >= 1) as.integer(args[1]) else 6L
len <- if (length(args) >= 2) as.integer(args[2]) else 400000L
sizes <- strsplit(if (length(args) >= 3) args[3] else "100,200", ",")[[1]]
seeds <- if (length(args) >= 4) as.integer(strsplit(args[4], ",")[[1]]) else 1:3
tables <- strsplit(if (length(args) >= 5) args[5] else "haplotype,haplotype_chromosomes", ",")[[1]]
work <- Sys.getenv("SIZE_WORK", file.path(tempdir(), "size-check"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)
table_of <- function(w) data.frame(weight = w, codes = I(as.list(seq_along(w))))
shares <- Zorezave:::default_weight_shares
variants <- lapply(tables, function(t) list(name = paste(shares[[t]], collapse = "/"),
                                            table = table_of(shares[[t]])))

source(if (file.exists("bench/helpers.R")) "bench/helpers.R" else "helpers.R")
sets <- do.call(c, lapply(sizes, function(size) {
  nl <- as.integer(strsplit(size, "x")[[1]])
  markers <- if (length(nl) > 1) nl[2] else 30L
  lapply(seeds, function(s) scrm_data(nl[1], s, work, markers, sprintf("n%d_L%d_s%d", nl[1], markers, s)))
}))
jobs <- do.call(c, lapply(sets, function(s) lapply(variants, function(v) list(set = s, v = v))))
res <- mclapply(jobs, function(j) {
  started <- cpu_now()
  out <- run_chains(j$set$data, j$set$locations, focal_point = 10000, seed = 1000L * j$set$seed,
                    chain_length = len, burn_in = 0L, thinning = len %/% 1000L,
                    weights = j$v$table, regraft_sharpness = 10,
                    run_name = paste0(j$set$name, "_", gsub("[^a-z0-9]", "", j$v$name)),
                    output_dir = file.path(work, "runs"), overwrite = TRUE, refresh = 0,
                    chains = 4L, cores = 1)
  cpu <- cpu_now() - started
  data.frame(set = j$set$name, variant = j$v$name, cpu = cpu, chain_measures(out$samples, cpu))
}, mc.cores = cores, mc.preschedule = FALSE)
failed <- vapply(res, is.character, TRUE)
if (any(failed)) message("failed: ", paste(unlist(res[failed]), collapse = "; "))
res <- do.call(rbind, res[!failed])
saveRDS(res, file.path(work, "size-check.rds"))
options(width = 200)
print(res, digits = 3)
f <- function(x) formatC(x, digits = 3, format = "f")
lines <- c(
  "## The default tables by data size",
  "",
  paste0("Written by `R_LIBS=.Rlib Rscript bench/size-check.R ", cores, " ", len, " ",
         paste(sizes, collapse = ","), " ", paste(seeds, collapse = ","), " ",
         paste(tables, collapse = ","), "`. Per data set ",
         "(`scrm N 1 -t 20 -r 20 20000 -T -seed S`, set nN_LM_sS: N chromosomes, M markers with a ",
         "minor allele frequency of at least 0.1, focal point 10,000 bp), 4 chains from dispersed ",
         "starts (`run_chains()` defaults, `regraft_sharpness = 10`) of ",
         format(len, big.mark = ","), " iterations with each table ",
         "(theta/rho/local/major/minor). R-hat is ",
         "rank-normalised split R-hat, ESS bulk ESS per CPU second of all four chains, after the ",
         "first fifth of 1000 records per chain."),
  "",
  "| set | table | CPU s | R-hat log post | R-hat TMRCA | R-hat theta | R-hat rho | ESS/s log post | ESS/s TMRCA | ESS/s theta | ESS/s rho |",
  "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %.0f | %s | %s | %s | %s | %s | %s | %s | %s |", res$set, res$variant, res$cpu,
          f(res$rhat_log_posterior), f(res$rhat_tmrca), f(res$rhat_theta), f(res$rhat_rho),
          f(res$ess_log_posterior), f(res$ess_tmrca), f(res$ess_theta), f(res$ess_rho)))
writeLines(lines, Sys.getenv("SIZE_OUT", file.path("bench", "size-check.md")))
