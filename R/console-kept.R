# With `quiet` the sampler's console text goes to a file, not to a text
# connection: a text connection copies every line it holds with each line it
# takes, so a long run would spend time in the square of its progress lines
# and keep them all. Read back block by block, the text keeps every line but
# the progress lines, of which only the last 100 stay (where the run got to,
# and how fast), in their places, so the fit's console does not grow with
# the run's length.
console_keeper <- function() {
  path <- tempfile("console")
  con <- tryCatch(file(path, open = "w"), error = function(e) NULL, warning = function(w) NULL)
  # Where no file can be made the text connection still works, only slower.
  if (is.null(con)) {
    con <- textConnection(NULL, "w")
    path <- NULL
  }
  sink(con)
  list(path = path, con = con)
}

kept_console <- function(keeper) {
  sink()
  if (is.null(keeper$path)) {
    lines <- textConnectionValue(keeper$con)
    close(keeper$con)
    return(lines)
  }
  close(keeper$con)
  on.exit(unlink(keeper$path))
  read_kept_console(keeper$path)
}

# "Iteration: N" every 1000 iterations, and the lines of `refresh`
# ("Chain 2: 40000 / 200000 (20%), 12 s elapsed, about 48 s left"). With
# detailed output the iteration line ends in a blank and heads the
# genealogy printed under it, so it stays.
progress_pattern <- paste0("^(Iteration: [0-9]+|(.+: )?[0-9]+ / [0-9]+ \\([0-9]+%\\), ",
                           "[^,]+ elapsed(, about .+ left)?)$")

read_kept_console <- function(path, block = 10000L, progress = 100L) {
  con <- file(path, open = "r")
  on.exit(close(con))
  kept <- list()
  # The last `progress` progress lines and their line numbers.
  ring <- character(0)
  ring_at <- numeric(0)
  read <- 0
  repeat {
    lines <- readLines(con, n = block, warn = FALSE)
    if (!length(lines)) break
    is_progress <- grepl(progress_pattern, lines)
    at <- read + seq_along(lines)
    kept[[length(kept) + 1L]] <- list(lines = lines[!is_progress], at = at[!is_progress])
    ring <- utils::tail(c(ring, lines[is_progress]), progress)
    ring_at <- utils::tail(c(ring_at, at[is_progress]), progress)
    read <- read + length(lines)
  }
  lines <- c(unlist(lapply(kept, `[[`, "lines")), ring)
  at <- c(unlist(lapply(kept, `[[`, "at")), ring_at)
  if (!length(lines)) return(character(0))
  lines[order(at)]
}
