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

test_that("a tree's time axis runs from its tips back to its root", {
  # The x positions the axes of side 1 were drawn at, from the plot's record.
  axis_span <- function(draw) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    grDevices::dev.control("enable")
    draw()
    calls <- lapply(grDevices::recordPlot()[[1]], `[[`, 2)
    axes <- Filter(function(x) identical(x[[1]]$name, "C_axis") && x[[2]] == 1, calls)
    range(unlist(lapply(axes, `[[`, 3)))
  }
  in_temp_dir({
    fit <- run_chain(chain_length = 2000L, burn_in = 0L, thinning = 20L)
    trees <- read_trees(fit)
    # Several trees, so that a root height that is a round number cannot hide a short axis.
    for (at in c(500, 1000, 2000)) {
      phy <- trees[[sprintf("%.0f", at)]]
      height <- max(ape::node.depth.edgelength(phy))
      span <- axis_span(function() plot(fit, type = "tree", tree = at))
      # The root is drawn at 0 and the tips at the tree's height.
      expect_equal(span, c(0, height), tolerance = 1e-6, info = at)
    }
    # The summary tree's axis reaches back to the oldest end of its height intervals.
    mcc <- summary_tree(fit)
    height <- max(ape::node.depth.edgelength(mcc))
    oldest <- max(mcc$node_data$height_hpd_upper)
    span <- axis_span(function() plot(fit, type = "summary"))
    expect_equal(span, c(height - max(oldest, height), height), tolerance = 1e-6)
  })
})
