# A figure is one page: knitr and a png() with a page pattern keep every page,
# so a page started and left blank shows up as an empty figure.
test_that("each plot of a fit draws on one page", {
  in_temp_dir({
    fit <- run_chain(chain_length = 2000L, burn_in = 0L, thinning = 20L)
    for (type in c("summary", "tree", "trace")) {
      grDevices::png(paste0(type, "-%03d.png"), width = 600, height = 700)
      tryCatch(plot(fit, type = type), finally = grDevices::dev.off())
      pages <- list.files(pattern = paste0("^", type, "-[0-9]+\\.png$"))
      expect_length(pages, 1)
      expect_drawing(pages[1])
    }
  })
})
