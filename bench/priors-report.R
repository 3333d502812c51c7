# The markdown tables of bench/priors.R's rows: theta against its bounds,
# rho against the truth, the TMRCA's coverage, by prior.
priors_report <- function(rows) {
  rows$mode <- ifelse(grepl("_m30_", rows$set), "30 markers", "every site")
  rows$group <- sprintf("%d x %s, %g kb", rows$n, rows$mode, rows$kb)
  f <- function(x, d = 2) formatC(x, digits = d, format = "fg", flag = "#")
  range_text <- function(x, d = 2) paste0(f(min(x), d), " to ", f(max(x), d))
  lines <- c(paste("| data (sets) | prior | theta / w, median (range) | log position between bounds",
                   "(0 lower, 1 upper) | theta's 2.5% / lower bound, least | upper bound / theta's",
                   "97.5%, least | sets warned at a bound |"),
             "|---|---|---:|---:|---:|---:|---:|")
  for (g in unique(rows$group)) for (p in unique(rows$prior)) {
    r <- rows[rows$group == g & rows$prior == p, ]
    if (!nrow(r)) next
    ratio <- r$theta_med / r$watterson
    lines <- c(lines, sprintf("| %s (%d) | %s | %s (%s) | %s | %s | %s | %d of %d |", g, nrow(r), p,
                              f(stats::median(ratio)), range_text(ratio),
                              range_text(r$theta_at), f(min(r$theta_lo / r$lower)),
                              f(min(r$upper / r$theta_hi)), sum(r$warned), nrow(r)))
  }
  rec <- rows[rows$ratio > 0, ]
  lines <- c(lines, "", "| rho / theta | prior | sets | 95% interval covers rho | misses above / below | median / truth, median (range) | interval width / truth, median |",
             "|---|---|---:|---:|---:|---:|---:|")
  for (k in sort(unique(rec$ratio))) for (p in unique(rec$prior)) {
    r <- rec[rec$ratio == k & rec$prior == p, ]
    if (!nrow(r)) next
    m <- r$rho_med / r$rho_true
    lines <- c(lines, sprintf("| %g | %s | %d | %d | %d / %d | %s (%s) | %s |", k, p, nrow(r),
                              sum(r$rho_covered), sum(r$rho_lo > r$rho_true),
                              sum(r$rho_hi < r$rho_true), f(stats::median(m)), range_text(m),
                              f(stats::median((r$rho_hi - r$rho_lo) / r$rho_true))))
  }
  none <- rows[rows$ratio == 0, ]
  lines <- c(lines, "", "| no recombination: data | prior | sets | rho median, 10^-4 per bp: median (range) | rho 97.5%, 10^-4 per bp: median |",
             "|---|---|---:|---:|---:|")
  for (g in unique(none$group)) for (p in unique(none$prior)) {
    r <- none[none$group == g & none$prior == p, ]
    if (!nrow(r)) next
    lines <- c(lines, sprintf("| %s | %s | %d | %s (%s) | %s |", g, p, nrow(r),
                              f(1e4 * stats::median(r$rho_med)), range_text(1e4 * r$rho_med),
                              f(1e4 * stats::median(r$rho_hi))))
  }
  lines <- c(lines, "", "| recombination | prior | sets | TMRCA's 95% interval covers it | TMRCA median / truth, median (range) | R-hat theta, median (max) | R-hat rho, median (max) |",
             "|---|---|---:|---:|---:|---:|---:|")
  for (rec_on in c(FALSE, TRUE)) for (p in unique(rows$prior)) {
    r <- rows[(rows$ratio > 0) == rec_on & rows$prior == p, ]
    if (!nrow(r)) next
    m <- r$tmrca_med / r$tmrca_true
    lines <- c(lines, sprintf("| %s | %s | %d | %d | %s (%s) | %s (%s) | %s (%s) |",
                              if (rec_on) "yes" else "none", p, nrow(r), sum(r$tmrca_covered),
                              f(stats::median(m)), range_text(m), f(stats::median(r$rhat_theta), 3),
                              f(max(r$rhat_theta), 3), f(stats::median(r$rhat_rho), 3),
                              f(max(r$rhat_rho), 3)))
  }
  lines
}
