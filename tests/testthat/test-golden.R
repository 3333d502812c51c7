# Fixed-seed runs must reproduce their stored output files byte for byte;
# tools/update-golden regenerates them when a change means to alter the chain.

root <- normalizePath(test_path("..", ".."))
source(file.path(root, "tests", "golden", "cases.R"), local = TRUE)

test_that("fixed-seed runs reproduce the stored output files byte for byte", {
  skip_if_not(dir.exists(golden_dir(root)), "the golden files are not beside the tests")
  for (case in golden_cases(root)) {
    stored <- file.path(golden_dir(root), case$name)
    in_temp_dir({
      files <- run_golden(case, getwd())
      expect_setequal(files, list.files(stored))
      for (f in files) {
        same <- identical(readBin(f, "raw", file.size(f)),
                          readBin(file.path(stored, f), "raw", file.size(file.path(stored, f))))
        expect_true(same, label = paste0(case$name, "/", f, " is unchanged"))
      }
    })
  }
})
