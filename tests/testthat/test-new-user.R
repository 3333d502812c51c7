# What a new user gets wrong on a first analysis: R objects of the wrong
# kind, numbers as text, folders that cannot be written, failed runs handed
# on as fits. Each is an error of the package that names the argument and
# says what to give instead.

test_that("natural mistakes are errors that name the argument and the remedy", {
  in_temp_dir({
    d <- small_data()
    haps <- do.call(rbind, lapply(strsplit(readLines(d$data), ""), as.numeric))
    genotypes <- haps[c(1, 3, 5), ] + haps[c(2, 4, 6), ]
    fit <- run_chain(chain_length = 100L, burn_in = 0L, thinning = 10L, run_name = "ok")
    failed <- tryCatch(run_chain(run_name = "bad", initial_tree = d$data), error = identity)
    runs <- run_chains(data = d$data, locations = d$locations, focal_point = 25, chain_length = 100L,
                       burn_in = 0L, thinning = 10L, seed = 3L, chains = 2L, cores = 1L,
                       output_dir = "chains", refresh = 0L)
    too_many <- parallel::detectCores() + 1L
    with_data <- function(data = d$data, locations = d$locations, ...) {
      run_chain(data = list(data = data, locations = locations), ...)
    }
    # Absolute, since the case runs in a folder where nothing can be written.
    in_proc <- function() {
      files <- normalizePath(c(d$data, d$locations))
      old <- setwd("/proc")
      on.exit(setwd(old))
      with_data(files[1], files[2], output_dir = "out",
                weights = data.frame(weight = c(0.5, 0.5), codes = c(1, 3)))
    }
    writeLines(c("0 1 2 1", "1 1 0 2", "2 0 1 1"), "genos.txt")
    cases <- list(
      list("a genotype file without data_type", function() with_data("genos.txt"),
           "^`data`: the file \".*genos\\.txt\" holds codes 0, 1 and 2 separated by blanks, .*; give data_type = \"genotype\" for them"),
      list("data and locations swapped", function() with_data(d$locations, d$data),
           "^`data`: the file \".*locs\\.txt\" holds numbers, not haplotypes \\(one 0/1 sequence per line\\): is it the file of another argument\\?"),
      list("two files as the data", function() with_data(c(d$data, d$locations)),
           "^`data` holds 2 strings, and \"haps\\.txt\" among them names a file; give a single file name"),
      list("haplotypes as a character matrix",
           function() with_data(matrix(as.character(haps), nrow(haps))),
           "^`data` must be a numeric 0/1 matrix, not a character matrix; convert it with storage\\.mode\\(x\\) <- \"numeric\"\\.$"),
      list("haplotypes as a data frame", function() with_data(as.data.frame(haps)),
           "^`data` must be .*, not a data frame; give as\\.matrix\\(data\\)\\.$"),
      list("genotypes as a data frame",
           function() with_data(as.data.frame(genotypes), data_type = "genotype"),
           "^`data` must be the name of a genotype file .*, not a data frame; give as\\.matrix\\(data\\)\\.$"),
      list("locations as a data frame", function() with_data(locations = data.frame(position = 1:4 * 10)),
           "^`locations` must be .*, not a data frame; give its column of positions, such as x\\$position\\.$"),
      list("locations as text", function() with_data(locations = c("10", "20", "30", "40")),
           "^`locations` must be .*, not a character vector; give as\\.numeric\\(x\\)\\.$"),
      list("locations as a factor", function() with_data(locations = factor(1:4 * 10)),
           "^`locations` must be .*, not a factor; give as\\.numeric\\(as\\.character\\(x\\)\\)\\.$"),
      list("locations as a one-column matrix", function() with_data(locations = matrix(1:4 * 10)),
           "^`locations` must be .*, not a numeric matrix; give as\\.vector\\(x\\)\\.$"),
      list("chain length as text", function() run_chain(chain_length = "1000"),
           "^`chain_length` must be a single whole number, not the string \"1000\"; give it without quotes\\.$"),
      list("chain length as a factor", function() run_chain(chain_length = factor(1000)),
           "^`chain_length` must be a single whole number, not a factor \\(level \"1000\"\\); give as\\.numeric\\(as\\.character\\(x\\)\\)\\.$"),
      list("chain length beyond the integers", function() run_chain(chain_length = 1e10),
           "^`chain_length` must be a whole number from 0 to 2147483647, not 10000000000\\.$"),
      list("seed as text", function() run_chain(seed = "7"),
           "^`seed` must be a single whole number, not the string \"7\""),
      list("seed not whole", function() run_chain(seed = 7.5), "^`seed` must be a single whole number\\.$"),
      list("initial rho as text", function() run_chain(initial_rho = "0.5"),
           "^`initial_rho` must be a single finite number or NULL, not the string \"0\\.5\""),
      list("weight codes as text",
           function() run_chain(weights = data.frame(weight = c(0.5, 0.5), codes = c("1", "3"))),
           "^`weights`: the column `codes` must hold numbers, .* not a character vector\\.$"),
      list("weight codes as a factor",
           function() run_chain(weights = data.frame(weight = c(0.5, 0.5), codes = factor(c(1, 3)))),
           "^`weights`: the column `codes` must hold numbers, .* not a factor\\.$"),
      list("summary of a failed run", function() summary(failed),
           "^`object` is the error of a failed run, not a zorezave_fit \\(The initial tree file .*\\); the run recorded nothing\\.$"),
      list("plot of a failed run", function() plot(failed), "^`x` is the error of a failed run"),
      list("a burn-in past the chain, in the summary", function() summary(fit, burn_in = 1e6),
           "^`burn_in` \\(1000000\\) is past the last recorded iteration \\(100\\), so it leaves no record; give a smaller one\\.$"),
      list("a burn-in past the chain, in the plot", function() plot(fit, burn_in = 101),
           "^`burn_in` \\(101\\) is past the last recorded iteration \\(100\\)"),
      list("a burn-in past the chain, in the trees", function() read_trees(fit, burn_in = 101),
           "^`burn_in` \\(101\\) is past the last recorded iteration \\(100\\)"),
      list("a burn-in past the chains", function() summary(runs, burn_in = 101),
           "^`burn_in` \\(101\\) is past the last recorded iteration \\(100\\)"),
      list("samples of a failed run", function() read_samples(failed),
           "^`x` must be a zorezave_fit, .* not an object of class zorezave_error: this is the error of a failed run"),
      list("samples of nothing", function() read_samples(NULL),
           "^`x` must be a zorezave_fit, a zorezave_chains or the name of a samples\\.out file, not NULL\\.$"),
      list("samples in an unknown format", function() read_samples(fit, format = "df"),
           "^`format` must be \"mcmc\" or \"data\\.frame\"\\.$"),
      # The locations file ends without a line end, which a samples file cut
      # short would have too: the kind of file is what is wrong.
      list("samples of a locations file", function() {
        cat("10 20 30 40", file = "locs_no_end.txt")
        read_samples("locs_no_end.txt")
      }, "^`x`: \".*locs_no_end\\.txt\" is not a samples file of a run\\.$"),
      list("phases of a data file", function() read_phases(d$data),
           "^`x`: \".*haps\\.txt\" is not a sequences file of a run\\.$"),
      list("TMRCA of a data frame", function() tmrca(data.frame(x = 1)),
           "^`x` must be a zorezave_fit, a zorezave_chains or the name of a trees\\.out file, not a data frame\\.$"),
      list("a misspelt argument of a scan",
           function() scan_focal_points(d$data, d$locations, focal_points = 25, output_dir = "scan",
                                        chain_lenght = 100L),
           "^`chain_lenght` is not an argument of zorezave\\(\\); did you mean `chain_length`\\?$"),
      list("chains of a run name the folder does not hold", function() read_chains("chains", "c"),
           "^`run_name`: \".*chains\" holds no chains of run \"c\" \\(no file c_chain1_fit\\.rds\\); its runs are \"chain1\", \"chain2\"\\.$"),
      list("the fit record in place of its folder", function() read_fit("ok_fit.rds"),
           "^`output_dir`: \"ok_fit\\.rds\" is a file, not a folder; give its folder and run name: read_fit\\(\"\\.\", \"ok\"\\)\\.$"),
      list("a data file in place of a folder", function() read_fit(d$data, "ok"),
           "^`output_dir`: \"haps\\.txt\" is a file, not a folder\\.$")
    )
    if (dir.exists("/proc/self")) {
      cases <- c(cases, list(
        list("an output folder nothing can be written into", function() run_chain(output_dir = "/proc"),
             "^`output_dir`: nothing can be written into the folder \"/proc\"; give a folder you may write to\\.$"),
        list("chains into such a folder",
             function() run_chains(data = d$data, locations = d$locations, focal_point = 25,
                                   chain_length = 100L, chains = 2L, cores = 1L, output_dir = "/proc"),
             "^`output_dir`: nothing can be written into the folder \"/proc\""),
        list("a scan into such a folder",
             function() scan_focal_points(d$data, d$locations, focal_points = 25, output_dir = "/proc"),
             "^`output_dir`: nothing can be written into the folder \"/proc\""),
        list("a relative output folder in a read-only working folder", in_proc,
             "^`output_dir`: the folder \"/proc/out\" cannot be created\\.$")))
    }
    for (case in cases) {
      err <- tryCatch({
        case[[2]]()
        NULL
      }, error = identity)
      if (is.null(err)) {
        fail(paste0(case[[1]], ": no error"))
      } else {
        expect_s3_class(err, "zorezave_error")
        expect_match(conditionMessage(err), case[[3]], info = case[[1]])
      }
    }
    # Nothing of the refused runs was left behind.
    expect_setequal(list.files(pattern = "\\.out$"), basename(fit$files))
  })
})

test_that("files and folders with blanks and accented letters in their names serve as any other", {
  in_temp_dir({
    d <- small_data()
    data <- "my haplotypes \u00e9t\u00e9.txt"
    locations <- "lieux d\u2019\u00e9t\u00e9.txt"
    file.copy(d$data, data)
    file.copy(d$locations, locations)
    dir <- "sortie \u00e0 Z\u00fcrich"
    fit <- run_chain(data = list(data = data, locations = locations), chain_length = 100L,
                     burn_in = 0L, thinning = 10L, output_dir = dir, run_name = "run \u00e9 1")
    expect_true(all(file.exists(fit$files)))
    expect_equal(nrow(read_samples(fit, format = "data.frame")), 10)
    again <- read_fit(dir, "run \u00e9 1")
    expect_length(read_trees(again), 10)
    longer <- continue_chain(again, 100L)
    expect_equal(nrow(as.data.frame(longer)), 20)
  })
})

test_that("a fit and chains convert to a data frame, a matrix and a coda list as rstan's do", {
  in_temp_dir({
    d <- small_data()
    fit <- run_chain(chain_length = 100L, burn_in = 0L, thinning = 10L)
    frame <- as.data.frame(fit, burn_in = 50)
    expect_named(frame, c("iteration", "theta", "rho", "log_posterior", "tmrca"))
    expect_equal(frame$iteration, seq(50, 100, by = 10))
    expect_equal(frame[c("theta", "rho")], read_samples(fit, format = "data.frame", burn_in = 50)[c("theta", "rho")])
    expect_equal(unname(as.matrix(fit)), unname(as.matrix(as.mcmc(fit))))
    one <- coda::as.mcmc.list(fit)
    expect_s3_class(one, "mcmc.list")
    expect_equal(coda::nchain(one), 1)
    expect_equal(coda::niter(one), 10)

    runs <- run_chains(data = d$data, locations = d$locations, focal_point = 25, chain_length = 100L,
                       burn_in = 0L, thinning = 10L, seed = 3L, chains = 2L, cores = 1L,
                       output_dir = "chains", refresh = 0L)
    frame <- as.data.frame(runs)
    expect_named(frame, c("chain", "iteration", "theta", "rho", "log_posterior", "tmrca"))
    expect_equal(frame$chain, rep(1:2, each = 10))
    expect_equal(as.matrix(runs), as.matrix(frame[-(1:2)]))
    expect_equal(as.matrix(runs)[11:20, ], unname(as.matrix(runs$fits[[2]])), ignore_attr = TRUE)
  })
})

test_that("read_chains() rebuilds the chains of a folder, each from its last part", {
  in_temp_dir({
    d <- small_data()
    args <- list(data = d$data, locations = d$locations, focal_point = 25, chain_length = 100L,
                 burn_in = 0L, thinning = 10L, seed = 3L, chains = 3L, cores = 1L, refresh = 0L)
    runs <- do.call(run_chains, c(args, list(run_name = "a", output_dir = "out")))
    # Another run's chains in the same folder are not taken for these.
    do.call(run_chains, utils::modifyList(args, list(run_name = "b", output_dir = "out", chains = 2L)))
    longer <- continue_chains(runs, 50L, refresh = 0L)
    back <- read_chains("out", "a")
    expect_s3_class(back, "zorezave_chains")
    expect_identical(vapply(back$fits, `[[`, "", "run_name"), paste0("a_chain", 1:3, "_part2"))
    expect_equal(as.data.frame(back), as.data.frame(longer))
    expect_equal(coda::niter(back$samples[[1]]), 15)
    expect_length(read_chains("out", "b")$fits, 2)
    again <- continue_chains(back, 50L, refresh = 0L)
    expect_identical(vapply(again$fits, `[[`, "", "run_name"), paste0("a_chain", 1:3, "_part3"))
  })
})

test_that("more cores than the machine has are cut to fit, with a warning", {
  in_temp_dir({
    d <- small_data()
    too_many <- parallel::detectCores() + 1L
    expect_warning(
      runs <- run_chains(data = d$data, locations = d$locations, focal_point = 25,
                         chain_length = 100L, burn_in = 0L, thinning = 10L, seed = 3L,
                         chains = 2L, cores = too_many, refresh = 0L, quiet = TRUE),
      paste0("^`cores` \\(", too_many, "\\) is more than the ", too_many - 1L,
             " cores of this machine .*using ", too_many - 1L))
    expect_length(runs$fits, 2L)
    expect_warning(continue_chains(runs, 100L, cores = too_many), "is more than")
  })
})

test_that("the installed package holds its vignette, and the build keeps its index", {
  info <- tools::getVignetteInfo("Zorezave")
  expect_true("zorezave" %in% info[, "Topic"])
  expect_s3_class(utils::vignette("zorezave", package = "Zorezave"), "vignette")
  # From the checkout: the build folders of CMake are left out, R's index of
  # the vignette is not.
  ignore <- testthat::test_path("..", "..", ".Rbuildignore")
  skip_if_not(file.exists(ignore))
  patterns <- readLines(ignore)
  dropped <- function(path) any(vapply(patterns[nzchar(patterns)], grepl, logical(1), x = path,
                                       perl = TRUE, ignore.case = TRUE))
  expect_false(dropped("build/vignette.rds"))
  expect_true(dropped("build/tests/CMakeCache.txt"))
  expect_true(dropped("build/rcheck"))
})

test_that("the console summarises the data in a line and lists it only in detail", {
  in_temp_dir({
    ex <- extdata()
    run <- function(detailed, data_type = "haplotype") {
      args <- if (data_type == "haplotype") list(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
                                                 focal_point = 5000)
              else list(file.path(ex, "genotypes.txt"), file.path(ex, "genotype_locations.txt"),
                        focal_point = 2500, haplo_freqs = file.path(ex, "haplofreqs.txt"))
      do.call("zorezave", c(args, list(data_type = data_type, seed = 1L, chain_length = 100L, burn_in = 0L,
                                       thinning = 50L, quiet = TRUE, detailed_output = detailed, output_dir = getwd(),
                                       run_name = paste0(data_type, detailed))))$console
    }
    haplotypes <- readLines(file.path(ex, "haplotypes.txt"))
    brief <- run(FALSE)
    expect_false(any(sub("^\t\t", "", brief) %in% haplotypes))
    expect_false("Sequence Data:" %in% brief)
    expect_true("Marker locations: 40, from 354 to 9979" %in% brief)
    expect_lt(length(brief), 45L)
    detailed <- run(TRUE)
    expect_true(all(haplotypes %in% sub("^\t\t", "", detailed)))
    expect_true("Marker locations:" %in% detailed)
    # The files are the same either way.
    expect_identical(readLines("haplotypeFALSE_trees.out"), readLines("haplotypeTRUE_trees.out"))
    genotypes <- run(FALSE, "genotype")
    expect_false("Sequence Data:" %in% genotypes)
    expect_true("Sequence Data:" %in% run(TRUE, "genotype"))
  })
})

test_that("citation() gives the package's entry without a warning", {
  expect_no_warning(cit <- utils::citation("Zorezave"))
  expect_length(cit, 1L)
  expect_identical(cit$title, "{Zorezave}: {MCMC} Sampling of Genealogies Around a Focal Point")
  expect_identical(cit$note, paste0("R package version ", utils::packageVersion("Zorezave")))
  expect_identical(cit$year, sub("-.*", "", utils::packageDescription("Zorezave")$Date))
})
