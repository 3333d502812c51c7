# What an input file holds, read before the run so that a file that does not
# fit the data (one marker too many, a row too many) is refused with both
# counts instead of being read on its first values. Each reader returns NULL
# when the file is not in its layout at all, which the sampler's own readers
# then report with the line at fault.

# The non-empty lines of a file, without the carriage return of a Windows
# line end (readLines() drops it); NULL when the file cannot be read as text.
file_lines <- function(path) {
  lines <- tryCatch(suppressWarnings(readLines(path, warn = FALSE)), error = function(e) NULL)
  if (is.null(lines) || !all(validEnc(lines))) return(NULL)
  lines[nzchar(lines)]
}

has_carriage_return <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  repeat {
    bytes <- readBin(con, "raw", 65536L)
    if (!length(bytes)) return(FALSE)
    if (any(bytes == as.raw(13L))) return(TRUE)
  }
}

# A file in the sequence layout (the data, the list of likely haplotypes,
# the starting haplotypes): the number of sequences, the length of the first
# and whether all have that length (`regular`); NULL when the file cannot be
# read as text. Lengths are in bytes, as the sampler counts them.
sequence_file_shape <- function(path) {
  lines <- file_lines(path)
  if (is.null(lines)) return(NULL)
  widths <- nchar(lines, type = "bytes")
  list(n = length(lines), L = if (length(widths)) widths[1] else 0L,
       regular = all(widths == widths[1]))
}

# The numbers of a whitespace-separated file (locations, frequencies), or
# NULL when something in it is not a number.
file_numbers <- function(path) {
  tryCatch(suppressWarnings(scan(path, what = double(), quiet = TRUE)), error = function(e) NULL)
}

# A genotype file: one individual per line, single-character codes 0, 1, 2.
# The sampler skips blanks between the codes; tabs and Windows line ends are
# accepted as well, so that a file saved from a spreadsheet reads as it
# looks (`lines` then holds the file as the sampler is to read it, else
# NULL). A first column of names is refused, since the sampler would take it
# for codes. Returns list(n, L, regular, lines); `regular` is FALSE when the
# lines differ in their number of codes or hold other characters, which the
# sampler reports with the line at fault (and not a tab, from `lines`).
# NULL when the file cannot be read as text.
genotype_file_shape <- function(path, arg = "data") {
  raw <- tryCatch(suppressWarnings(readLines(path, warn = FALSE)), error = function(e) NULL)
  if (is.null(raw) || !all(validEnc(raw))) return(NULL)
  lines <- gsub("\t", " ", raw, useBytes = TRUE)
  # readLines() takes a carriage return for part of the line end; the
  # sampler does not.
  changed <- !identical(lines, raw) || has_carriage_return(path)
  lines <- lines[nzchar(lines)]
  fields <- strsplit(trimws(lines), " +")
  first <- vapply(fields, function(f) if (length(f)) f[1] else "", "")
  rest_ok <- vapply(fields, function(f) length(f) > 1L && all(grepl("^[012]+$", f[-1])), logical(1))
  if (length(lines) && all(!grepl("^[012]+$", first) & rest_ok)) {
    abort("`", arg, "`: the genotype file \"", path, "\" starts each line with a name (\"", first[1],
          "\" on line 1); it must hold only the codes 0, 1 and 2, separated by blanks. Remove the ",
          "first column, or read the file into a matrix whose row names are the individuals: ",
          "as.matrix(read.table(file, row.names = 1)).")
  }
  codes <- nchar(gsub(" ", "", lines, fixed = TRUE), type = "bytes")
  regular <- !length(codes) || (all(codes == codes[1]) && all(grepl("^[012 ]*$", lines)))
  list(n = length(lines), L = if (length(codes)) codes[1] else 0L, regular = regular,
       lines = if (changed) lines)
}

# "the data file \"x\" has 12 markers" or "the data have 12 markers".
data_markers_text <- function(data) {
  if (!is.null(data$path)) paste0("the data file \"", data$path, "\" has ", data$L, " markers")
  else paste0("the data have ", data$L, " markers")
}

# A string of 0s and 1s that names no file is a haplotype, not a file name.
names_a_file <- function(x) {
  is.character(x) && !is.matrix(x) && length(x) == 1L &&
    !(isTRUE(grepl("^[01]+$", x)) && !file.exists(x))
}
