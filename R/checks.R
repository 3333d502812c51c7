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
  if (!is_scalar_number(x) || !is.finite(x) || x != round(x) || abs(x) > .Machine$integer.max) {
    abort("`", arg, "` must be a single whole number.")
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

# NULL asks the sampler to choose the value.
check_real <- function(x, arg, lower = -Inf, strict = FALSE) {
  if (is.null(x)) return(NULL)
  if (!is_scalar_number(x) || !is.finite(x)) abort("`", arg, "` must be a single finite number or NULL.")
  if (x < lower || (strict && x == lower)) {
    abort("`", arg, "` must be ", if (strict) "greater than " else "at least ", lower,
          ", not ", format(x), ".")
  }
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
    abort("`", name, "` is not an argument of zorezave().")
  }
  dup <- given[nzchar(given) & duplicated(given)]
  if (length(dup)) abort("`", dup[1], "` is given more than once.")
  invisible(args)
}
