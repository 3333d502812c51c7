# The files of a run in its output folder: who may write them, what the fit
# records of them at the end, and the checks the readers make before
# trusting them.

run_prefix <- function(run_name) if (nzchar(run_name)) paste0(run_name, "_") else ""

# Every file a run of this name may leave in `dir`, whatever its data type,
# so that a run never leaves a stale file of an earlier run beside its own.
run_file_names <- function(dir, run_name) {
  c(output_files(dir, run_name, genotype = TRUE, haplo_list = TRUE),
    fit = file.path(dir, paste0(run_prefix(run_name), "fit.rds")))
}

record_of <- function(dir, run_name) run_file_names(dir, run_name)[["fit"]]

lock_path <- function(dir, run_name) file.path(dir, paste0(run_prefix(run_name), "lock"))

# A fresh folder of the run's own under the session's temporary folder.
default_output_dir <- function() tempfile("zorezave-")

# Refuses a run whose files would replace those of another run, unless
# `overwrite`; with it, removes those the run will not write again (`writes`),
# so that none of them outlives the run beside the new ones.
check_run_free <- function(dir, run_name, overwrite, writes = NULL) {
  files <- run_file_names(dir, run_name)
  links <- Sys.readlink(files)
  existing <- files[file.exists(files) | (!is.na(links) & nzchar(links))]
  if (!length(existing)) return(invisible(character(0)))
  if (!overwrite) {
    abort("`run_name`: \"", dir, "\" already holds files of run \"", run_name, "\" (",
          paste(basename(existing), collapse = ", "), "); give another `run_name` or ",
          "`output_dir`, or `overwrite = TRUE` to replace them.")
  }
  if (!is.null(writes)) unlink(setdiff(existing, writes))
  invisible(existing)
}

# Claims the run name in `dir` for this process. The lock is a folder, since
# creating one is atomic even on shared file systems: of two processes that
# start the same run at once exactly one succeeds. It names its owner, whose
# heartbeat refreshes it while the run goes; a lock whose owner is a process
# of this host that no longer exists (a killed R), or whose heartbeat stopped
# `lock_timeout` seconds ago (a job killed on another node), is taken over.
claim_run <- function(dir, run_name, overwrite, writes) {
  lock <- lock_path(dir, run_name)
  if (!take_lock(lock)) {
    # No lock to be found means none could be made: the folder is not writable.
    if (!dir.exists(lock)) check_writable(dir)
    owner <- await_owner(lock)
    if (!take_stale_lock(lock, owner)) {
      abort("`run_name`: run \"", run_name, "\" in \"", dir, "\" is being written by another R ",
            "process", if (length(owner$pid)) paste0(" (process ", owner$pid, " on ", owner$host,
                                                    ", since ", owner$since, ")"),
            "; give another `run_name` or `output_dir`. ", lock_note(lock))
    }
  }
  tryCatch(check_run_free(dir, run_name, overwrite, writes), error = function(e) {
    release_run(lock)
    stop(e)
  })
  lock
}

# A folder the run cannot write into is refused as such, not as a folder
# another process holds. Permissions alone do not tell (root ignores them, a
# read-only mount does not), so a probe folder is made and removed again.
check_writable <- function(dir) {
  probe <- tempfile(".zorezave-probe-", tmpdir = dir)
  if (!dir.create(probe, showWarnings = FALSE)) {
    abort("`output_dir`: nothing can be written into the folder \"", dir, "\"; give a folder ",
          "you may write to.")
  }
  unlink(probe, recursive = TRUE)
  invisible(dir)
}

release_run <- function(lock) unlink(lock, recursive = TRUE)

take_lock <- function(lock) {
  if (!dir.create(lock, showWarnings = FALSE)) return(FALSE)
  writeLines(c(Sys.info()[["nodename"]], Sys.getpid(), format(Sys.time(), "%Y-%m-%d %H:%M:%S")),
             file.path(lock, "owner"))
  start_heartbeat(lock)
  TRUE
}

# A lock not refreshed for this long is stale on any host: its owner's
# heartbeat, every `heartbeat_seconds`, has stopped with it.
lock_timeout <- 120
heartbeat_seconds <- 15

# Touches the lock's heartbeat file while this process lives and the lock is
# there. The sampler holds R for the whole chain, so a small shell loop beside
# it does the touching; a scheduler that kills the job kills the loop too, and
# the loop ends by itself once its process is gone. Without a shell (Windows)
# a lock has no heartbeat and only its host can tell it stale.
start_heartbeat <- function(lock) {
  beat <- file.path(lock, "heartbeat")
  file.create(beat, showWarnings = FALSE)
  if (.Platform$OS.type != "unix") return(invisible(FALSE))
  script <- sprintf("while kill -0 %d 2>/dev/null && [ -d %s ]; do touch %s; sleep %d; done",
                    Sys.getpid(), shQuote(lock), shQuote(beat), heartbeat_seconds)
  try(system2("sh", c("-c", shQuote(script)), stdout = FALSE, stderr = FALSE, wait = FALSE),
      silent = TRUE)
  invisible(TRUE)
}

# Seconds since the lock's heartbeat, or NA for a lock that has none.
heartbeat_age <- function(lock) {
  beat <- file.path(lock, "heartbeat")
  if (!file.exists(beat)) return(NA_real_)
  as.double(difftime(Sys.time(), file.mtime(beat), units = "secs"))
}

# Takes over `lock` if it is stale. Renaming is atomic: of two processes that
# find the same stale lock, one moves it away and the other then meets the
# new lock.
take_stale_lock <- function(lock, owner = lock_owner(lock)) {
  if (!length(owner$pid)) owner <- await_owner(lock)
  stale <- paste0(lock, "-stale-", Sys.getpid())
  if (!lock_is_stale(owner, lock) || !file.rename(lock, stale) || !take_lock(lock)) return(FALSE)
  unlink(stale, recursive = TRUE)
  TRUE
}

# What the user may do about a lock that is not stale.
lock_note <- function(lock) {
  age <- heartbeat_age(lock)
  if (is.na(age)) {
    return(paste0("If no such run is going, remove the folder \"", lock, "\"."))
  }
  paste0("Its heartbeat is ", round(age), " s old; a lock not refreshed for ", lock_timeout,
         " s is taken over from any host, so a killed run frees it by itself.")
}

# The owner's note of `lock`, waiting a moment for it: its maker may be
# between creating the lock and writing the note, longer on a loaded host.
await_owner <- function(lock, seconds = 2) {
  owner <- lock_owner(lock)
  waited <- 0
  while (!length(owner$pid) && waited < seconds && dir.exists(lock)) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
    owner <- lock_owner(lock)
  }
  owner
}

lock_owner <- function(lock) {
  lines <- tryCatch(readLines(file.path(lock, "owner"), warn = FALSE), error = function(e) character(0))
  if (length(lines) < 3L) return(list())
  list(host = lines[1], pid = suppressWarnings(as.integer(lines[2])), since = lines[3])
}

lock_is_stale <- function(owner, lock) {
  # A lock without its owner's note is either being made this instant or was
  # left by a process killed in between; only age tells them apart.
  if (!length(owner$pid) || is.na(owner$pid)) {
    age <- difftime(Sys.time(), file.mtime(lock), units = "secs")
    return(!is.na(age) && age > 60)
  }
  if (identical(owner$host, Sys.info()[["nodename"]]) && !process_alive(owner$pid)) return(TRUE)
  age <- heartbeat_age(lock)
  !is.na(age) && age > lock_timeout
}

process_alive <- function(pid) {
  if (dir.exists("/proc/self")) return(dir.exists(file.path("/proc", pid)))
  isTRUE(tools::pskill(pid, 0L))
}

# Sizes and digests of the run's files as the run leaves them.
file_checks <- function(files) {
  md5 <- suppressWarnings(file_digests(files[file.exists(files)]))
  # A file the run could not write (the error says so) has no digest.
  md5 <- md5[!is.na(md5)]
  files <- files[files %in% names(md5)]
  list(size = stats::setNames(file.size(files), names(files)),
       md5 = stats::setNames(unname(md5[files]), names(files)))
}

# An empty file's digest is known without reading it; reading would never end
# on a device that reports no size, such as a file linked to /dev/full.
file_digests <- function(paths) {
  empty <- !is.na(file.size(paths)) & file.size(paths) == 0
  md5 <- stats::setNames(rep(NA_character_, length(paths)), paths)
  md5[empty] <- "d41d8cd98f00b204e9800998ecf8427e"
  if (any(!empty)) md5[!empty] <- tools::md5sum(paths[!empty])
  md5
}

# Writes the fit beside its files, so that read_fit() can rebuild it in a
# later session or after a crash. At the start it records the plan only.
save_run_record <- function(path, record) {
  # A full disk must not turn a finished run into an error, nor cut short the
  # record already there: the new one replaces it only once written whole.
  temp <- paste0(path, "-", Sys.getpid(), ".tmp")
  written <- tryCatch({
    saveRDS(record, temp)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!written || !file.rename(temp, path)) unlink(temp)
  invisible(written)
}

# The path of output file `which` of one part of a fit, once it is known to
# be the file the run left: present, unchanged and with complete lines.
fit_file <- function(part, which, arg, top = part$run_name) {
  path <- unname(part$files[which])
  if (is.na(path)) abort("`", arg, "`: run \"", part$run_name, "\" wrote no ", which, " file.")
  if (!file.exists(path)) {
    if (!dir.exists(part$output_dir)) {
      abort("`", arg, "`: the output folder \"", part$output_dir, "\" of run \"", part$run_name,
            "\" no longer exists. If it was moved, read the fit from its new place with ",
            "read_fit(\"<new folder>\", \"", top, "\").")
    }
    if (which %in% c("trees", "sequences") && !is.null(kept_summary(part))) {
      abort("`", arg, "`: the scan kept no ", which, " file of this focal point (keep = \"summary\"), ",
            "only its samples, TMRCA and summary tree (summary_tree.nex): run the scan with ",
            "keep = \"all\" to keep every tree.")
    }
    abort("`", arg, "`: the output file \"", path, "\" of run \"", part$run_name,
          "\" no longer exists.")
  }
  checks <- part$file_checks
  if (!is.null(checks) && which %in% names(checks$size)) {
    size <- file.size(path)
    if (size != checks$size[[which]] || !identical(unname(file_digests(path)), checks$md5[[which]])) {
      abort("`", arg, "`: the output file \"", path, "\" has changed since run \"", part$run_name,
            "\" ended (", checks$size[[which]], " bytes then, ", size, " now): another run may ",
            "have written over it, and its records no longer belong to this fit.")
    }
  }
  if (!isTRUE(part$unfinished)) check_last_line(path, arg)
  path
}

# A file cut short in the middle of a line was being written when its run
# stopped (or is still being written).
check_last_line <- function(path, arg) {
  if (!ends_in_newline(path)) {
    abort("`", arg, "`: the last line of \"", path, "\" is incomplete: the run that wrote it ",
          "was stopped while writing, or is still running.")
  }
  invisible(path)
}

ends_in_newline <- function(path) {
  size <- file.size(path)
  if (is.na(size) || size == 0) return(TRUE)
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, size - 1)
  identical(readBin(con, "raw", 1L), as.raw(10L))
}

# The records of a part that stopped part-way (killed, or on a full disk) are
# those written whole into every one of its files, which its postProbSamples
# lists; TRUE for each of `iterations` that is one of them.
whole_records <- function(part, iterations) {
  !isTRUE(part$unfinished) | iterations %in% part$postProbSamples$postProb.i
}

# The lines of an output file; a run that did not finish may have left the
# last one half written, which is then dropped.
output_lines <- function(path, partial = FALSE) {
  lines <- readLines(path, warn = FALSE)
  if (partial && length(lines) && !ends_in_newline(path)) lines <- lines[-length(lines)]
  lines
}
