# With `quiet` the sampler's console text goes to a file, not to a text
# connection: a text connection copies every line it holds with each line it
# takes, so a long run would spend time in the square of its progress lines
# and keep them all. Read back block by block, the text keeps every line but
# the progress lines, of which only the last stays (where the run got to),
# so the fit's console does not grow with the run's length.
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

read_kept_console <- function(path, block = 10000L) {
  con <- file(path, open = "r")
  on.exit(close(con))
  kept <- list()
  last <- NULL
  last_at <- 0
  read <- 0
  repeat {
    lines <- readLines(con, n = block, warn = FALSE)
    if (!length(lines)) break
    progress <- grepl(progress_pattern, lines)
    if (any(progress)) {
      k <- max(which(progress))
      last <- lines[k]
      last_at <- read + k
    }
    kept[[length(kept) + 1L]] <- list(lines = lines[!progress], at = read + which(!progress))
    read <- read + length(lines)
  }
  lines <- unlist(lapply(kept, `[[`, "lines"))
  if (is.null(lines)) lines <- character(0)
  if (is.null(last)) return(lines)
  before <- sum(unlist(lapply(kept, `[[`, "at")) < last_at)
  append(lines, last, after = before)
}
