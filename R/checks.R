# Errors and argument checks shared by the user-facing functions. Every bad
# argument is an error of class "zorezave_error" whose message starts with
# the argument's name, raised before anything is written.

zorezave_error <- function(message, call = NULL, ...) {
  structure(class = c("zorezave_error", "error", "condition"),
            list(message = message, call = call, ...))
}

abort <- function(..., call = NULL) stop(zorezave_error(paste0(...), call = call))

# Errors raised by the checks carry no call; the user-facing function puts
# its own call on them, so the user sees which call failed.
with_call <- function(expr, call) {
  tryCatch(expr, zorezave_error = function(e) {
    e$call <- call
    stop(e)
  })
}

is_scalar_number <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x)

check_string <- function(x, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    abort("`", arg, "` must be a single string.")
  }
  x
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) abort("`", arg, "` must be TRUE or FALSE.")
  x
}

check_whole <- function(x, arg, min = -.Machine$integer.max) {
  if (is_scalar_number(x) && is.finite(x) && x == round(x) && abs(x) > .Machine$integer.max) {
    abort("`", arg, "` must be a whole number from ", format(min, scientific = FALSE), " to ",
          .Machine$integer.max, ", not ", format(x, scientific = FALSE), ".")
  }
  if (!is_scalar_number(x) || !is.finite(x) || x != round(x)) {
    abort("`", arg, "` must be a single whole number", not_a_number(x), ".")
  }
  if (x < min) abort("`", arg, "` must be at least ", min, ", not ", format(x), ".")
  as.integer(x)
}

# One of `choices`; the default of a function (the whole vector) is the first.
check_choice <- function(x, arg, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !(x %in% choices)) {
    abort("`", arg, "` must be ", paste0("\"", choices, "\"", collapse = " or "), ".")
  }
  x
}

# What a number given as text or as a factor is, and how to give it: data
# read with read.table() or from a text field arrive in these forms.
not_a_number <- function(x) {
  if (is.factor(x) && length(x) == 1L) {
    paste0(", not a factor (level \"", as.character(x), "\"); give as.numeric(as.character(x))")
  } else if (is.character(x) && length(x) == 1L && !is.na(x)) {
    paste0(", not the string \"", x, "\"; give it without quotes")
  } else ""
}

# "a data frame", "a factor", "a character vector": what a message says was given.
object_kind <- function(x) {
  if (is.data.frame(x)) return("a data frame")
  if (is.factor(x)) return("a factor")
  if (is.null(x)) return("NULL")
  type <- if (is.numeric(x)) "numeric" else typeof(x)
  kind <- if (is.matrix(x)) paste(type, "matrix") else if (is.atomic(x)) paste(type, "vector")
  if (!is.null(kind)) return(paste(if (grepl("^[aeiou]", kind)) "an" else "a", kind))
  paste("an object of class", class(x)[1])
}

# Forked workers beyond the machine's cores only slow each other down, and
# the chains are the same on any number of cores, so more than the machine
# has are cut to fit: with a warning when the user asked for them.
check_cores <- function(cores, given = TRUE) {
  cores <- check_whole(cores, "cores", 1)
  available <- parallel::detectCores()
  if (!is.na(available) && cores > available) {
    if (given) {
      warning("`cores` (", cores, ") is more than the ", available, " cores of this machine ",
              "(parallel::detectCores()); using ", available, ". A `cluster` runs chains on ",
              "other machines.", call. = FALSE)
    }
    cores <- available
  }
  cores
}

# NULL asks the sampler to choose the value.
check_real <- function(x, arg, lower = -Inf, strict = FALSE, upper = Inf) {
  if (is.null(x)) return(NULL)
  if (!is_scalar_number(x) || !is.finite(x)) {
    abort("`", arg, "` must be a single finite number or NULL", not_a_number(x), ".")
  }
  if (x < lower || (strict && x == lower)) {
    abort("`", arg, "` must be ", if (strict) "greater than " else "at least ", lower,
          ", not ", format(x), ".")
  }
  if (x > upper) abort("`", arg, "` must be at most ", upper, ", not ", format(x), ".")
  as.double(x)
}

# An existing, readable file, as an absolute path so that it still works
# after the run moves to the output folder.
check_file <- function(x, arg) {
  check_string(x, arg)
  if (!file.exists(x)) abort("`", arg, "`: the file \"", x, "\" does not exist.")
  if (dir.exists(x)) abort("`", arg, "`: \"", x, "\" is a folder, not a file.")
  if (file.access(x, 4L) != 0L) abort("`", arg, "`: the file \"", x, "\" cannot be read.")
  normalizePath(x, mustWork = TRUE)
}

# Arguments passed on through `...` to zorezave() must be named exactly:
# do.call() would match a partial name (`chain` for `chain_length`) silently.
# Unnamed arguments are zorezave()'s leading ones, taken by position. `own`
# names the caller's own arguments, offered too when a name starts one.
check_dots <- function(args, allowed, own = character(0)) {
  given <- names(args)
  if (is.null(given)) return(invisible(args))
  for (name in given[nzchar(given)]) {
    if (name %in% allowed) next
    near <- unique(c(own, allowed)[startsWith(c(own, allowed), name)])
    if (length(near)) {
      abort("`", name, "` is not an argument of zorezave(); names are not completed: ",
            "did you mean ", paste0("`", near, "`", collapse = " or "), "?")
    }
    # A misspelling (`burnin`, `chain_lenght`) is one or two letters away.
    names <- unique(c(own, allowed))
    distance <- utils::adist(name, names)[1, ]
    near <- names[distance <= 2 & distance == min(distance)]
    abort("`", name, "` is not an argument of zorezave()",
          if (length(near)) paste0("; did you mean ", paste0("`", near, "`", collapse = " or "), "?") else ".")
  }
  dup <- given[nzchar(given) & duplicated(given)]
  if (length(dup)) abort("`", dup[1], "` is given more than once.")
  invisible(args)
}
