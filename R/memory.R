# Refuses a run whose memory, as the core estimates it before allocating
# anything, exceeds what the system has available: the heated copies are
# allocated at set-up, and a process that asks for more than there is is
# ended by the system (on a shared machine, perhaps another one is).
check_run_memory <- function(options, data, data_type) {
  if (!isTRUE(data$n > 0L) || !isTRUE(data$L > 0L)) return(invisible())
  chromosomes <- if (data_type == "genotype") 2 * data$n else data$n
  m <- core_task("memory_estimate", character(0),
                 c(options$heated, chromosomes, data$L))
  if (m$available > 0 && m$need > m$available) {
    abort("The run would need about ", m$need_text, " of memory (`heated` = ",
          format(options$heated, scientific = FALSE), " copies of the chain, each of ",
          chromosomes, " chromosomes at ", data$L, " markers); about ", m$available_text,
          " is available. Use fewer heated copies.")
  }
  invisible()
}
