# With `quiet`, the sampler's console is kept in the condition, out of sight,
# and its error text alone is often too short to act on ("Problem in weights
# file"): the message also gets the console lines that explain the failure.
failure_message <- function(message, console) {
  detail <- failure_detail(console)
  # Lines that only repeat the message would say it twice.
  plain <- function(x) trimws(sub("^ERROR: *", "", x))
  if (!length(detail) || all(plain(detail) == plain(message))) return(message)
  paste0(message, "\nThe sampler reported:\n", paste0("  ", detail, collapse = "\n"))
}

# The console lines of a failure, at most `most` of them: the last line that
# starts with "ERROR" (the sampler's own heading of a failure) and the
# indented lines under it, or else the last block of lines after a blank
# one, since a failure's text comes last.
failure_detail <- function(console, most = 6L) {
  lines <- as.character(console)
  blank <- !grepl("[^[:space:]]", lines)
  if (all(blank)) return(character(0))
  last <- max(which(!blank))
  heading <- grep("^ERROR", lines[seq_len(last)], ignore.case = TRUE)
  if (length(heading)) {
    # What follows the indented lines (the run's closing lines) is not part
    # of the failure.
    first <- max(heading)
    more <- which(!grepl("^[[:space:]]", lines[-seq_len(first)]))
    last <- min(if (length(more)) first + more[1] - 1L else last, first + most - 1L)
  } else {
    first <- max(c(0L, which(blank[seq_len(last)])), last - most) + 1L
  }
  keep <- seq.int(first, last)
  lines[keep][!blank[keep]]
}
