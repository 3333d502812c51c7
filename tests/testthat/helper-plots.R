# Plots drawn into a PNG file and judged by how much of it is inked.
expect_drawing <- function(file) {
  skip_if_not_installed("png")
  img <- png::readPNG(file)
  ink <- mean(img[, , 1] + img[, , 2] + img[, , 3] < 2.9)
  expect_gt(ink, 0.005)
  expect_lt(ink, 0.9)
}

plot_to_png <- function(expr, width = 700, height = 900) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = width, height = height)
  tryCatch(force(expr), finally = grDevices::dev.off())
  file
}
