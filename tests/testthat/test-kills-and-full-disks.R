# Runs that a kill, a full disk or an unlucky start stops part-way keep
# what they wrote whole, and can be read and continued; values near the
# largest double are computed, not lost.

# An R process running `lines`, with this session's library.
start_child <- function(lines) {
  writeLines(c("library(Zorezave)", lines), "child.R")
  processx::process$new(file.path(R.home("bin"), "R"), c("--vanilla", "-s", "-f", "child.R"),
                        env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")),
                        stdout = "child.out", stderr = "2>&1")
}

wait_for <- function(ok, seconds = 60) {
  deadline <- Sys.time() + seconds
  while (!ok() && Sys.time() < deadline) Sys.sleep(0.05)
  ok()
}

# Processes whose parent is `pid`, and whether one is still running (a
# zombie has ended, though no one has reaped it).
child_pids <- function(pid) {
  stats <- Sys.glob("/proc/[0-9]*/stat")
  fields <- lapply(stats, function(f) {
    tryCatch(suppressWarnings(scan(f, "", quiet = TRUE)), error = function(e) NULL)
  })
  keep <- vapply(fields, function(x) length(x) >= 4L && x[4] == as.character(pid), logical(1))
  as.integer(basename(dirname(stats[keep])))
}
running <- function(pid) {
  stat <- tryCatch(suppressWarnings(scan(file.path("/proc", pid, "stat"), "", quiet = TRUE)),
                   error = function(e) character(0))
  length(stat) >= 3L && stat[3] != "Z"
}

# The data arguments of a child's zorezave() call, haplotypes and genotypes,
# as R source text; made in the current (temporary) folder.
child_run_cases <- function() {
  d <- small_data()
  w <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
  list(
    haplotype = sprintf("'%s', '%s', focal_point = 25, weights = '%s'", d$data, d$locations, w),
    genotype = sprintf("'%s', '%s', focal_point = 2500, data_type = 'genotype', haplo_freqs = '%s'",
                       extdata("genotypes.txt"), extdata("genotype_locations.txt"),
                       extdata("haplofreqs.txt")))
}

test_that("a run killed during its burn-in reads back with no records and goes on from its last tree", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  in_temp_dir({
    cases <- child_run_cases()
    children <- list()
    on.exit(for (child in children) child$kill(), add = TRUE)
    for (type in names(cases)) {
      dir <- paste0("out_", type)
      children[[type]] <- child <- start_child(sprintf(paste0(
        "zorezave(%s, seed = 3L, chain_length = 2000000000L, burn_in = 2000000000L, thinning = 1L, ",
        "run_name = 'burn', output_dir = '%s', quiet = TRUE)"), cases[[type]], dir))
      lasttree <- file.path(dir, "burn_lasttree.out")
      leaves <- if (type == "genotype") 40L else 6L
      expect_true(wait_for(function() file.exists(lasttree) && file.size(lasttree) > 0))
      # Stopped first, so that it dies between two rewrites of its last tree.
      repeat {
        child$suspend()
        if (whole_tree_file(lasttree, leaves)) break
        child$resume()
        Sys.sleep(0.01)
      }
      child$kill()
      child$wait()
      saved <- readLines(lasttree)
      # Without a last tree the run stopped before its first checkpoint.
      for (tree in c("last", "first")) {
        info <- paste(type, tree)
        if (tree == "first") unlink(lasttree)
        expect_warning(fit <- read_fit(dir, "burn"),
                       "did not end .*which hold no record yet \\(it stopped during its burn-in\\)")
        expect_true(fit$interrupted)
        expect_equal(nrow(fit$postProbSamples), 0)
        expect_equal(nrow(read_samples(fit, format = "data.frame")), 0)
        expect_length(read_trees(fit), 0)
        expect_equal(quietly_summary(fit)$recorded, 0, info = info)
        more <- continue_chain(fit, 200L, thinning = 10L, run_name = paste0("more_", tree))
        expect_equal(more$offset, 0)
        expect_equal(read_samples(more, format = "data.frame")$iteration, seq(10, 200, by = 10))
        start <- if (tree == "last") saved else readLines(fit$files[["firsttree"]])
        expect_identical(readLines(more$files[["firsttree"]]), start, info = info)
        # From the theta and rho the run started from: here their defaults.
        expect_null(more$options$initial_theta)
        expect_null(more$options$initial_rho)
        expect_equal(quietly_summary(more)$recorded, 20, info = info)
      }
    }
  })
})

test_that("forked chains stop soon after their R session is killed, leaving files read_chains() reads", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  skip_if_not(dir.exists("/proc/self"))
  in_temp_dir({
    d <- small_data()
    w <- weights_file(c("0.2 1", "0.2 2", "0.6 3"))
    session <- start_child(sprintf(paste0(
      "run_chains(data = '%s', locations = '%s', focal_point = 25, seed = 5L, chain_length = 2000000000L, ",
      "burn_in = 0L, thinning = 1000L, weights = '%s', run_name = 'orphan', output_dir = 'out', ",
      "refresh = 0, chains = 2, cores = 2)"), d$data, d$locations, w))
    samples <- file.path("out", paste0("orphan_chain", 1:2, "_samples.out"))
    recording <- function() {
      all(file.exists(samples)) && all(vapply(samples, function(f) length(readLines(f)) > 3L, NA))
    }
    expect_true(wait_for(recording))
    workers <- child_pids(session$get_pid())
    expect_length(workers, 2)
    on.exit(for (pid in workers) tools::pskill(pid, tools::SIGKILL), add = TRUE)
    # The session alone, as kill -9 does; processx would end its whole group.
    tools::pskill(session$get_pid(), tools::SIGKILL)
    expect_true(wait_for(function() !any(vapply(workers, running, NA)), 10))
    runs <- read_chains("out", "orphan")
    expect_length(runs$fits, 2)
    for (fit in runs$fits) {
      expect_true(fit$interrupted)
      expect_gt(nrow(read_samples(fit, format = "data.frame")), 3)
      expect_length(tree_problems(fit$files[["lasttree"]], flank = c(1, 2)), 0)
    }
    expect_equal(quietly_summary(runs)$chains, 2)
  })
})

test_that("a run stopped by a full disk reads as an interrupted one: its whole records, not the half line", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  in_temp_dir({
    cases <- child_run_cases()
    for (type in names(cases)) {
      dir <- paste0("out_", type)
      write_lines(c(
        "library(Zorezave)",
        sprintf(paste0("err <- tryCatch(zorezave(%s, seed = 3L, chain_length = 100000L, burn_in = 0L, ",
                       "thinning = 1L, run_name = 'full', output_dir = '%s', quiet = TRUE), ",
                       "zorezave_output_error = function(e) e)"), cases[[type]], dir),
        "saveRDS(err$fit, 'fit.rds')"), "child.R")
      # Files may grow to 16 KiB; past that a write fails as on a full disk.
      out <- processx::run("bash", c("-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" --vanilla -s -f child.R",
                                     file.path(R.home("bin"), "R")),
                           env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")),
                           error_on_status = FALSE)
      expect_equal(out$status, 0, info = out$stderr)
      fit <- readRDS("fit.rds")
      kept <- seq_len(fit$iterations - 1)
      # The failed write left half a record.
      records <- file.path(dir, paste0("full_", c("samples", "trees", if (type == "genotype") "sequences"),
                                       ".out"))
      expect_false(all(vapply(records, ends_in_newline, NA)), info = type)
      whole <- function(fit, info) {
        info <- paste(type, info)
        expect_equal(quietly_summary(fit)$recorded, length(kept), info = info)
        expect_identical(names(read_trees(fit)), as.character(kept), info = info)
        heights <- tmrca(fit)
        expect_equal(coda::niter(heights), length(kept), info = info)
        expect_true(all(is.finite(heights)), info = info)
        if (type == "genotype") {
          expect_identical(dimnames(read_phases(fit))[[1]], as.character(kept), info = info)
        }
      }
      whole(fit, "the error's fit")
      file.rename(dir, "moved")
      again <- read_fit("moved", "full")
      expect_true(again$interrupted)
      whole(again, "read_fit() of the moved folder")
      more <- continue_chain(again, 100L, thinning = 10L, quiet = TRUE)
      expect_equal(more$offset, fit$iterations)
      expect_equal(quietly_summary(more)$recorded, length(kept) + 10, info = type)
      expect_equal(coda::niter(tmrca(more)), length(kept) + 10, info = type)
      unlink("moved", recursive = TRUE)
    }
  })
})

test_that("rho grids and pseudo-counts near the largest double are computed, not lost", {
  in_temp_dir({
    grid <- c(1e307, 1.7e308)
    fit <- run_chain(chain_length = 400L, burn_in = 0L, thinning = 10L, rho_grid = grid,
                     weights = weights_file(c("0.2 1", "0.2 8", "0.6 3")))
    rho <- read_samples(fit, format = "data.frame")$rho
    # Both points are visited, each rho read back within a rounding of its point.
    near <- outer(rho, grid, function(r, g) abs(r / g - 1) < 1e-6)
    expect_true(all(rowSums(near) == 1) && all(colSums(near) > 0))
    expect_equal(quietly_summary(fit)$rho_grid$posterior, c(mean(rho < 1e308), mean(rho > 1e308)))
  })
  g <- as.matrix(utils::read.table(extdata("genotypes.txt")))
  # Beside 2n counts the pseudo-count alone decides: each frequency is 1/4,
  # to within 2n / pseudo_count.
  for (pseudo in c(1e300, 1e308, .Machine$double.xmax)) {
    f <- estimate_haplo_freqs(g, pseudo_count = pseudo)
    expect_equal(unname(f), matrix(0.25, ncol(g) - 1, 4), tolerance = 1e-12, info = format(pseudo))
  }
})

test_that("dispersed chains keep the given phases and perturb only theta and rho", {
  in_temp_dir({
    runs <- run_chains(extdata("genotypes.txt"), extdata("genotype_locations.txt"), focal_point = 2500,
                       data_type = "genotype", haplo_freqs = extdata("haplofreqs.txt"),
                       initial_haplos = extdata("genotype_phases.txt"), chain_length = 20L,
                       burn_in = 0L, thinning = 10L, seed = 8L, chains = 3, cores = 1,
                       output_dir = "out", refresh = 0)
    given <- readLines(extdata("genotype_phases.txt"))
    first <- lapply(runs$fits, function(f) {
      t <- read_node_table(f$files[["firsttree"]])
      t <- t[order(t$id), ]
      rownames(t) <- NULL
      t
    })
    # The leaves below each internal node of a node table.
    clades <- function(t) {
      below <- function(v) if (t$child1[v] == 0) v else c(below(t$child1[v]), below(t$child2[v]))
      vapply(which(t$child1 != 0), function(v) paste(sort(below(v)), collapse = ","), "")
    }
    # Each individual's two haplotypes, in either order.
    pairs <- function(seqs) {
      vapply(seq_len(length(seqs) / 2), function(j) paste(sort(seqs[2 * j - 1:0]), collapse = "/"), "")
    }
    # Theta is dispersed still: each chain's own draw, where chain 1 starts at the default.
    thetas <- lapply(runs$fits, function(f) f$options$initial_theta)
    expect_null(thetas[[1]])
    expect_true(is.numeric(thetas[[2]]) && is.numeric(thetas[[3]]) && thetas[[2]] != thetas[[3]])
    for (k in 2:3) {
      expect_false(runs$fits[[k]]$options$random_tree, info = k)
      expect_identical(pairs(first[[k]]$seq[seq_along(given)]), pairs(given), info = k)
      # The tree built on them, as chain 1's but for ties that the chain's
      # seed breaks (a random tree shares a few clades at most).
      expect_gt(mean(clades(first[[k]]) %in% clades(first[[1]])), 0.8)
    }
  })
})

test_that("a dispersed start the data cannot have is replaced, with a message, and its chain runs", {
  skip_if_not_installed("ape")
  in_temp_dir({
    # 100 chromosomes at 100 markers without recombination, each marker
    # splitting them into groups of 20 to 80: on a random tree and rho near
    # 0 a small theta leaves their sequences probability 0, on the tree
    # built on them it does not.
    set.seed(1)
    n <- 100L
    tree <- ape::rcoal(n)
    clades <- ape::prop.part(tree)
    clades <- clades[lengths(clades) >= 20L & lengths(clades) <= 80L]
    haps <- matrix(0L, n, n)
    for (l in seq_len(n)) haps[clades[[sample.int(length(clades), 1L)]], l] <- 1L
    d <- small_data()
    cases <- list(
      list(args = list(data = apply(haps, 1, paste, collapse = ""),
                       locations = seq(100, by = 100, length.out = n),
                       focal_point = 5050, seed = 3L, chains = 4, initial_rho = 1e-8,
                       weights = data.frame(weight = c(0.1, 0.3, 0.3, 0.3), codes = I(list(1L, 3L, 4L, 5L)))),
           rho = "1e-08", then = "from the tree built on the sequences instead, with that theta and rho"),
      # Thetas drawn down to 1e-300 fail on any tree of the small data.
      list(args = list(data = d$data, locations = d$locations, focal_point = 25, seed = 7L, chains = 3,
                       min_theta = 1e-300, weights = weights_file(c("0.2 1", "0.2 2", "0.6 3"))),
           rho = "[0-9.e-]+", then = "as chain 1 does instead"))
    for (case in cases) {
      notes <- character(0)
      runs <- withCallingHandlers(
        do.call("run_chains", c(case$args, chain_length = 100L, burn_in = 0L, thinning = 10L, cores = 1,
                                output_dir = tempfile("out", "."), refresh = 0)),
        zorezave_start_message = function(m) {
          notes <<- c(notes, conditionMessage(m))
          invokeRestart("muffleMessage")
        })
      expect_length(runs$errors, 0)
      expect_length(runs$fits, case$args$chains)
      expect_gte(length(notes), 1)
      expect_match(notes, paste0("^Chain [234]: its dispersed start \\(a random tree, theta [0-9.e-]+, rho ",
                                 case$rho, "\\) is impossible: Initial Theta [0-9.e-]+ is too small: the ",
                                 "sequences of the starting genealogy have probability 0 at this theta\\. ",
                                 "It starts ", case$then, "\\.\n$"))
      moved <- as.integer(sub("^Chain ([0-9]+):.*", "\\1", notes))
      for (k in seq_along(runs$fits)[-1]) {
        o <- runs$fits[[k]]$options
        expect_identical(o$random_tree, !k %in% moved, info = k)
        # A chain that starts as chain 1 takes its theta and rho too.
        if (k %in% moved && case$then == "as chain 1 does instead") {
          starts <- c("initial_theta", "initial_rho")
          expect_identical(o[starts], runs$fits[[1]]$options[starts], info = k)
        }
      }
    }
  })
})
