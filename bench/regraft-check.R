# The regraft sharpness on the other data sets of bench/weights.R (30
# markers, genotypes, no recombination): 3 chains from dispersed starts per
# set and variant, all of the same length, bulk ESS per CPU second and
# R-hat of the log posterior, TMRCA, theta and rho after the first fifth.
#
#   R_LIBS=.Rlib Rscript bench/regraft-check.R [CORES] [ITERATIONS] [SEED] [SETS]
#
# SETS: names of the sets below ("all" by default). Prints the table and
# keeps it as regraft-check.rds in the work folder.
suppressPackageStartupMessages({library(Zorezave); library(posterior); library(parallel)})
args <- commandArgs(TRUE)
cores <- if (length(args) >= 1) as.integer(args[1]) else 6L
len <- if (length(args) >= 2) as.integer(args[2]) else 150000L
seed <- if (length(args) >= 3) as.integer(args[3]) else 5L
only <- if (length(args) >= 4) strsplit(args[4], ",")[[1]] else NULL
work <- Sys.getenv("REGRAFT_WORK", file.path(tempdir(), "regraft"))
dir.create(work, showWarnings = FALSE, recursive = TRUE)
region <- 20000
focal <- 10000
# The simulation and marker choice of bench/weights.R.
source(if (file.exists("bench/helpers.R")) "bench/helpers.R" else "helpers.R")
here <- if (file.exists("bench/weights.R")) "bench/weights.R" else "weights.R"
src <- readLines(here)
eval(parse(text = src[grep("^scrm <- function", src):(grep("^sets <- list", src) - 1)]))
table_of <- function(w) data.frame(weight = w, codes = I(as.list(seq_along(w))))
sets <- list(make_set("g20-rec-30", 40, 20, 16, 30, genotype = TRUE),
             make_set("g20-norec-30", 40, 0, 17, 30, genotype = TRUE),
             make_set("h40-rec-30", 40, 20, 11, 30), make_set("h40-rec-30b", 40, 20, 21, 30),
             make_set("h40-norec-all", 40, 0, 14), make_set("h40-norec-30", 40, 0, 13, 30))
if (!is.null(only)) sets <- Filter(function(s) s$name %in% only, sets)
variants <- list(list(name = "default table, sharpness 1", table = NULL, g = 1),
                 list(name = "default table, sharpness 10", table = NULL, g = 10),
                 list(name = "major 0.3, sharpness 10", table = table_of(c(0.1, 0.1, 0.3, 0.3, 0.2)),
                      g = 10, haplotype_only = TRUE),
                 # The haplotype default of every size until the sizes chose.
                 list(name = "0.2/0.2/0.36/0.12/0.12, sharpness 10",
                      table = table_of(c(0.2, 0.2, 0.36, 0.12, 0.12)), g = 10,
                      haplotype_only = TRUE))
# VARIANTS (env REGRAFT_VARIANTS, "1,2,3" by default): which of these run.
variants <- variants[as.integer(strsplit(Sys.getenv("REGRAFT_VARIANTS", "1,2,3"), ",")[[1]])]
jobs <- do.call(c, lapply(sets, function(s) lapply(variants, function(v) {
  if (!isTRUE(v$haplotype_only) || s$type == "haplotype") list(set = s, v = v)
})))
jobs <- Filter(Negate(is.null), jobs)
res <- mclapply(jobs, function(j) {
  started <- cpu_now()
  out <- run_chains(j$set$data, j$set$locations, focal_point = focal, data_type = j$set$type,
                    haplo_list = j$set$haplo_list, seed = seed, chain_length = len, burn_in = 0L,
                    thinning = len %/% 1000L, regraft_sharpness = j$v$g, weights = j$v$table,
                    run_name = paste0(j$set$name, "_", gsub("[^a-z0-9]", "", j$v$name)),
                    output_dir = file.path(work, "runs"), overwrite = TRUE, refresh = 0,
                    chains = 3L, cores = 1)
  cpu <- cpu_now() - started
  data.frame(set = j$set$name, variant = j$v$name, cpu = cpu, chain_measures(out$samples, cpu))
}, mc.cores = cores, mc.preschedule = FALSE)
res <- do.call(rbind, res)
saveRDS(res, file.path(work, "regraft-check.rds"))
options(width = 200)
print(res, digits = 3, row.names = FALSE)
