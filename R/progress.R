# Progress of parallel chains. The sampler cannot hand control back to R while
# it runs, so each chain's core rewrites a small progress file with its latest
# line and the parent process prints the lines it finds there: between waits
# for forked workers, or, for a cluster, while a forked child of the parent
# sends the chains. Where R cannot fork, the chains run without progress lines.

progress_file <- function(dir, run_name) file.path(dir, paste0(run_name, "_progress.out"))

# Chain k's plan with its progress lines: ten a chain unless `refresh` was
# given, labelled with the chain and mirrored to a file for the parent.
with_progress <- function(plan, k, refresh) {
  if (is.null(refresh)) plan$options$refresh <- max(1L, ceiling(plan$options$chain_length / 10))
  if (plan$options$refresh > 0L && plan$options$chain_length > 0L) {
    plan$progress_label <- paste("Chain", k)
    plan$progress_file <- progress_file(plan$output_dir, plan$run_name)
  }
  plan
}

# Prints each chain's latest progress line once; returns the lines printed.
progress_poller <- function(files) {
  shown <- rep("", length(files))
  function() {
    for (k in seq_along(files)) {
      line <- tryCatch(suppressWarnings(readLines(files[k], n = 1L, warn = FALSE)),
                       error = function(e) character(0))
      if (length(line) == 1L && nzchar(line) && line != shown[k]) {
        cat(line, "\n", sep = "")
        utils::flush.console()
        shown[k] <<- line
      }
    }
  }
}

# Runs dispatch() in a forked child, polling between waits for its result.
run_polled <- function(dispatch, poll, interval = 0.25) {
  job <- parallel::mcparallel(dispatch(), silent = FALSE)
  collected <- FALSE
  on.exit(if (!collected) stop_child(job), add = TRUE)
  repeat {
    out <- parallel::mccollect(job, wait = FALSE, timeout = interval)
    if (!is.null(out)) break
    poll()
  }
  collected <- TRUE
  poll()
  result <- out[[1]]
  if (is.null(result) || inherits(result, "try-error")) {
    abort("The process that ran the chains ended without their results",
          if (inherits(result, "try-error")) paste0(": ", trimws(as.character(result))), ".")
  }
  result
}

# When the parent is interrupted, the child is interrupted too, so that its
# mclapply() or parLapply() ends as it would in the parent; one that does not
# end within a few seconds is terminated.
stop_child <- function(job) {
  tools::pskill(job$pid, tools::SIGINT)
  if (is.null(parallel::mccollect(job, wait = FALSE, timeout = 5))) {
    tools::pskill(job$pid, tools::SIGTERM)
    parallel::mccollect(job, wait = FALSE, timeout = 1)
  }
  invisible(NULL)
}
