#' Sample genealogies around a focal point by MCMC
#'
#' Runs one Markov chain over the genealogy of the sampled chromosomes, the
#' mutation parameter theta and the recombination parameter rho. The samples
#' are written to text files in \code{output_dir} whose names start with
#' \code{run_name}; the returned fit knows where they are, so that
#' \code{summary()}, \code{plot()}, \code{\link{read_samples}()},
#' \code{\link{read_trees}()} and \code{\link{tmrca}()} can read them back.
#'
#' Inputs can be files or R objects, mixed freely: objects are written to
#' temporary files that are removed when the run ends. Relative file names are
#' taken from the working directory of the call, wherever \code{output_dir}
#' points.
#'
#' @param data The haplotypes: the name of a file with one 0/1 sequence per
#'   line, a character vector of such sequences, or a 0/1 matrix with one row
#'   per chromosome and one column per marker. Names (or row names), which
#'   must be distinct, label the tips in \code{\link{read_trees}()}. For
#'   genotype data, the name of a genotype file (one individual per line, its
#'   codes 0, 1, 2, the number of '1' alleles at each marker, separated by
#'   blanks or tabs, or not separated; Windows line ends are accepted; no
#'   column of names) or a matrix of these codes with one row per individual;
#'   distinct row names \code{x} label the tips \code{x_1} and \code{x_2} and
#'   name the individuals in \code{\link{read_phases}()}. Or what
#'   \code{\link{read_vcf_region}()} returns, which brings its locations and
#'   data type: leave \code{locations} out, and give
#'   \code{data_type = "genotype"} to take phased calls as unphased genotypes.
#' @param locations The marker positions in base pairs (whole numbers), in
#'   marker order and not decreasing: a file name or a numeric vector with
#'   exactly one value per marker.
#' @param focal_point The position of the focal point, a whole number in the
#'   units of \code{locations}, with at least one marker on each side and
#'   none on it (a marker at the focal point would take no part in the
#'   posterior).
#' @param data_type \code{"haplotype"} or \code{"genotype"} (unphased
#'   genotypes, whose phases the chain samples as well).
#' @param run_name Prefix of the output file names (no folder: see
#'   \code{output_dir}); \code{""} for none.
#' @param seed Seed of the sampler's random number generator, a nonzero whole
#'   number. \code{NULL} draws one from R's generator, so that
#'   \code{set.seed()} makes the run repeatable; the fit records it, and the
#'   console says whether the seed was drawn or given.
#' @param chain_length Number of iterations. The default, 200000, is a
#'   start: on the bundled example four chains need 800000 (see
#'   \sQuote{How long a chain});
#'   \code{0} sets the run up and writes its first tree only.
#' @param burn_in First iteration that may be recorded; \code{NULL} for a
#'   tenth of \code{chain_length}. A run must record at least one
#'   iteration: \code{burn_in} must not exceed \code{chain_length}, nor
#'   \code{thinning} leave no multiple of it from \code{burn_in} on.
#' @param thinning Record every \code{thinning}-th iteration from
#'   \code{burn_in} on; \code{NULL} for \code{chain_length \%/\% 5000} (at
#'   least 1), which records about 4500 iterations.
#' @param initial_theta,min_theta,max_theta Starting value and bounds of the
#'   uniform prior of theta; \code{NULL} derives them from the data,
#'   Watterson's estimator of theta per marker (see \sQuote{Units and
#'   priors}).
#' @param initial_rho Starting value of rho; \code{NULL} starts at the prior
#'   mean.
#' @param scale_rho,shape_rho Scale and shape of the gamma prior of rho;
#'   \code{NULL} derives the scale from the data (a mean of fifty times
#'   Watterson's theta per unit of distance) and takes shape 1 (see
#'   \sQuote{Units and priors}).
#' @param rho_grid \code{NULL}, or a discrete prior on rho for update type 8,
#'   which moves rho between neighbouring points of this grid: a numeric
#'   vector of rho values (equal prior weights), a data frame with the
#'   columns \code{rho} and \code{weight}, or the name of a file holding a
#'   rho value and its weight per line. The values must be positive,
#'   strictly increasing and distinct in six significant digits, the weights
#'   positive (they are normalised to sum 1). Rho starts at the grid point
#'   nearest \code{initial_rho} (or 0.1). The weights must then name code 8
#'   and not code 2, and \code{scale_rho} and \code{shape_rho} must be
#'   \code{NULL}: the grid's weights are the prior of rho.
#' @param weights Which updates an iteration may run: \code{NULL} for the
#'   default table of the data type and size, the name of a weights file (a weight and one or more
#'   update codes per line), or a data frame with a numeric column
#'   \code{weight} and a column \code{codes} holding the codes of each line
#'   (a list of integer vectors, or one integer per line). Codes: 1 theta, 2
#'   rho, 3 local update of node times, R values and sequences, 4 major and 5
#'   minor topology update, 6 the phase of one genotyped individual, 7 the
#'   dictionary-based phase update (a new phase for one individual from its
#'   candidate phases, both of its leaves regrafted), 8 rho on the grid of
#'   \code{rho_grid}, 9 a joint scale of every node time by a factor c against
#'   theta and rho by 1/c (the direction along which the data leave the
#'   posterior flat; no default table names it, and it does not run with a
#'   \code{rho_grid}). The weights must sum to 1.
#'   The default tables were chosen by effective samples per CPU second of
#'   the log posterior, the TMRCA, theta and rho on simulated data: for
#'   haplotype data from 30 chromosomes on 0.05 to theta and to rho, 0.15 to the
#'   local update, 0.45 to the major and 0.3 to the minor topology update (a
#'   chain from a poor tree climbs much faster with them), but with 60 markers or
#'   more on fewer than 100 chromosomes (every segregating site, say) 0.1 to theta
#'   and to rho, 0.3 to the local and to the major topology update and 0.2 to the
#'   minor one, and on fewer than 30 chromosomes 0.2 to theta and to rho, 0.36 to
#'   the local update and 0.12 to each topology update; for genotype data 0.04
#'   to theta and to rho, 0.24 to the local update and to each topology update
#'   and 0.1 to codes 6 and 7. With a
#'   \code{rho_grid}, code 8 takes the share of code 2. Code 7 needs the
#'   candidate phases of every individual: with genotype data and no
#'   weights, the run uses code 7 when they can be listed (a list of likely
#'   haplotypes is given, or no individual has more than 16 heterozygous
#'   loci) and it has something to move (two or more individuals, one of
#'   them with two or more heterozygous loci), and otherwise says so in a
#'   message and gives its share to code 6. Earlier versions used 0.05 for theta and for rho, 0.5 for the local
#'   update, 0.15 for each topology update and 0.1 for code 6 with
#'   haplotype data (0.1 for each topology update and for codes 6 and 7
#'   with genotype data); give that table as \code{weights} to repeat such
#'   a run.
#' @param initial_tree Starting genealogy: \code{NULL} to build one, the name
#'   of a node table file (such as a run's \file{lasttree.out}), or a
#'   \code{zorezave_fit}, whose last tree is used.
#' @param random_tree When the starting genealogy is built: \code{TRUE} joins
#'   at random, \code{FALSE} uses UPGMA on the sequences.
#' @param haplo_freqs For genotype data, the two-marker haplotype
#'   frequencies: a file holding for each pair of adjacent markers the
#'   frequencies of 00, 01, 10 and 11, or a matrix with one row per pair
#'   (L - 1 rows for L markers) and these four columns, in this order unless
#'   the columns are so named. Each value lies in (0, 1] and each row sums
#'   to 1; a file holds exactly 4(L - 1) values. \code{NULL} estimates them
#'   from the genotypes with \code{\link{estimate_haplo_freqs}()}, with a
#'   message.
#' @param haplo_list For genotype data, \code{NULL} or a list of likely
#'   haplotypes: a file with one per line, a character vector or a 0/1 matrix
#'   with one row each (a single string of 0s and 1s that names no file is one
#'   haplotype). The chain grows the list with the haplotypes it visits and
#'   writes it to \file{haplolist.out}.
#' @param initial_haplos For genotype data, \code{NULL} to start from the
#'   phases that \code{start_phase} chooses, or starting haplotypes, two
#'   per individual in the order of the individuals: a file with one per
#'   line, a character vector, a 0/1 matrix with one row each, or what \code{\link{read_vcf_region}()}
#'   returns for phased calls (\code{phased = TRUE}), so that a phase from
#'   another tool seeds the chain; its samples are matched to the
#'   individuals by name when the genotypes have row names. The two
#'   haplotypes of an individual must add up to its genotype. A starting tree
#'   brings its own phases.
#' @param start_phase For genotype data without \code{initial_haplos}, how
#'   the starting phases are found. \code{"copying"} (the default) phases all
#'   individuals together under a haplotype copying model (Li and Stephens
#'   2003): each haplotype is a mosaic of the other individuals' haplotypes,
#'   switching between them with a probability that grows with the distance
#'   between markers; from the phases of \code{"frequencies"}, sweeps over
#'   the individuals first draw each one's phase from this model given the
#'   others' (from the run's \code{seed}, leaving R's generator as it was),
#'   then give it its most probable phase until none changes. It takes about
#'   a second for 20 individuals at 30 markers, and grows with the number of
#'   individuals and markers. \code{"frequencies"}: the most probable phase
#'   of each individual on its own when each haplotype is a Markov chain
#'   along the markers with the transitions of \code{haplo_freqs}. With a
#'   list of likely haplotypes both start from the most probable pair the
#'   list allows.
#' @param detailed_output \code{TRUE} also lists every haplotype and location
#'   at set-up (by default the console counts them in a line or two) and
#'   prints the genealogy with every progress line.
#' @param output_dir Folder of the output files, created when missing;
#'   \code{NULL} for a fresh folder of the run's own under \code{tempdir()}
#'   (the fit's element \code{output_dir} says where).
#' @param overwrite \code{TRUE} replaces the files of an earlier run of the
#'   same \code{run_name} in \code{output_dir}; by default such a run is
#'   refused before anything is written, so that no fit loses its files.
#' @param quiet \code{TRUE} keeps the sampler's console text out of the R
#'   console; it is kept in the fit (element \code{console}; of the progress
#'   lines only the last 100) and, on failure,
#'   in the error condition, whose message then ends with the console lines
#'   that explain the failure.
#' @param refresh Iterations between progress lines such as
#'   \code{"40000 / 200000 (20\%), 12 s elapsed, about 48 s left"}, also
#'   printed at the last iteration; \code{0} for none. \code{NULL} keeps the
#'   sampler's own line \code{"Iteration: N"} every 1000 iterations.
#' @param heated Number of Metropolis-coupled copies of the chain (1: a
#'   plain chain). Copy k samples the posterior raised to the power
#'   \eqn{\beta_k = 1 / (1 + d (k - 1))}, \eqn{d} being \code{temperature};
#'   only the cold copy (\eqn{\beta = 1}) is recorded. With
#'   \code{threads_per_chain = 1} the copies run one after another, so a run
#'   takes about \code{heated} times as long. Not with genotype data and a
#'   \code{haplo_list}.
#' @param temperature The heating step \eqn{d} (at least 0).
#' @param swap_every A swap of the states of two adjacent copies is proposed
#'   every \code{swap_every} iterations.
#' @param threads_per_chain Threads the copies of one chain may use (this
#'   process's own included): with \code{heated} copies on as many threads a
#'   run takes about the time of one copy. The files are the same for any
#'   number. The copies meet at every swap, so threads pay off when
#'   \code{swap_every} is 10 or more; with \code{\link{run_chains}} the
#'   chains' cores come on top.
#' @param regraft_sharpness How strongly the major topology update (update
#'   type 4) regrafts a node next to nodes whose sequences resemble its own:
#'   each candidate's weight, the share of compared markers at which the two
#'   agree, is raised to this power (0 to 1000). \code{1} keeps the weights as
#'   they are (the sampler's own behaviour), \code{0} makes every candidate
#'   equally likely; larger values propose likelier trees more often, which
#'   lets a chain from a poor tree climb faster. Either way the chain samples
#'   the same posterior. The default, 10, was chosen by effective samples per
#'   CPU second on simulated data (\file{bench/targets.md}).
#'
#' @return An object of class \code{"zorezave_fit"}: a list holding the
#'   sampler's data frames \code{accept} (columns \code{Type}, \code{Total},
#'   \code{Accepted}; for type 3 \code{Accepted} is the mean fraction of nodes
#'   accepted) and \code{postProbSamples} (columns \code{postProb.i},
#'   \code{postProb.log}: iteration and log posterior of each record), and
#'   \code{call}, \code{seed}, \code{run_name}, \code{files} (absolute paths
#'   of the output files), \code{options} (the run options used; for genotype
#'   data \code{start_phase} says how the phases began: \code{"copying"},
#'   \code{"frequencies"}, \code{"haplo_list"} (the best listed pair), or
#'   \code{NULL} when starting haplotypes or a tree gave them),
#'   \code{iterations} (the number of iterations run) and \code{interrupted};
#'   with a \code{rho_grid} also \code{rho_grid}, a list of the grid as the
#'   sampler read it (\code{grid}: columns \code{rho} and \code{weight},
#'   the normalised prior) and the tallies of update type 8 (\code{accept},
#'   the columns of \code{accept}), which the \code{accept} table leaves
#'   out; with \code{heated} above 1 also \code{swap_accept}, a data frame
#'   of the swaps of each adjacent pair of copies (columns \code{Copy1},
#'   \code{Copy2}, \code{Beta1}, \code{Beta2}, \code{Total},
#'   \code{Accepted}).
#'   Bad arguments are errors of class \code{"zorezave_error"}, raised before
#'   any file is written; so are the sampler's own errors at set-up, and a
#'   run refused at set-up leaves no output file behind. An output file that
#'   cannot be written during the chain (a full disk, say) stops it with an
#'   error that names the file and the iteration, of class
#'   \code{"zorezave_output_error"} as well; an error of the sampler
#'   part-way through the chain (a numerical failure, say) stops it with one
#'   of class \code{"zorezave_run_error"} as well. Either holds in its
#'   element \code{fit} the fit of what was recorded until then, and in
#'   \code{iteration} the iteration it stopped at; the last tree is written,
#'   so that \code{\link{continue_chain}()} can go on from the fit. The fit
#'   of a failed write is read as that of an interrupted run: of its
#'   records only those written whole into every file, without the
#'   half-written line the failure may have left.
#'
#' @section Model: The chain samples from the posterior of one genealogy, that of the
#'   focal point, with theta, rho and the alleles of its internal nodes
#'   (and, for genotype data, the phases). Its assumptions:
#'   \itemize{
#'     \item The chromosomes are a sample from a neutral, randomly mating
#'       population of constant effective size \eqn{N} (diploid): their
#'       genealogy at the focal point is Kingman's coalescent, in which any
#'       two of \eqn{k} lineages meet at rate 1, so \eqn{k(k-1)/2} in all.
#'     \item Recombination around the focal point: each node's branch carries
#'       its parent's material out to a first recombination break on each
#'       side, breaks falling at rate \eqn{\rho t / 2} per unit of distance
#'       along a branch of length \eqn{t}. A node's \emph{R value} on a side
#'       is the marker interval in which its branch first breaks (interval 1
#'       between the focal point and the nearest marker, interval k between
#'       markers k - 1 and k counted outward; the largest value for no break
#'       within the node's material); its \emph{z value} says how far its own
#'       material reaches (it carries markers 1 to z - 1 of that side, a leaf
#'       all of them; an internal node as far as either child's R value).
#'       Beyond a break the alleles do not come from the parent: they are
#'       drawn from the population, a Markov chain outward from the focal
#'       point with the allele frequencies and the two-marker haplotype
#'       frequencies of the data (for genotype data, \code{haplo_freqs}). Only
#'       the first break on each side is modelled, so the genealogy away from
#'       the focal point is not reconstructed.
#'     \item Mutation: a symmetric two-state model at every marker, the same
#'       theta at all of them: along a branch of length \eqn{t} a marker keeps
#'       its allele with probability \eqn{(1 + e^{-\theta t/2})/2}, which alleles
#'       are ancestral is not assumed, and every marker is biallelic.
#'     \item Distances to the focal point are whole units (base pairs),
#'       truncated; a marker at the focal point would take no part.
#'   }
#'   Units: times (node times, branch lengths, \code{\link{tmrca}()}) are in
#'   units of \eqn{2N} generations. Theta is per marker, \eqn{4N\mu} for a
#'   per-generation probability \eqn{\mu} that a mutation redraws the allele
#'   (half of them change it). Rho is per unit of the distance between
#'   locations (per base pair for positions in base pairs), \eqn{4Nr} for a
#'   per-generation recombination probability \eqn{r} per base pair: 1 cM/Mb
#'   (\eqn{r = 10^{-8}}) at \eqn{N = 10^4} is \eqn{\rho = 0.0004}.
#'   A time \eqn{t} is \eqn{2Nt} generations, \eqn{2Ntg} years for a
#'   generation time of \eqn{g} years: with \eqn{N = 10^4} and \eqn{g = 25}, a
#'   TMRCA of 1 is 20000 generations or 500000 years. The data cannot tell
#'   \eqn{N} apart from the time scale: bring \eqn{N} and \eqn{g} from
#'   elsewhere (\code{\link{tmrca_summary}()} converts with them).
#'
#' @section Units and priors: Node times, branch lengths and the TMRCA
#'   (\code{\link{tmrca}()}, the height of the tree) are in coalescent
#'   units of \eqn{2N} generations, \eqn{N} the effective (diploid)
#'   population size: two lineages meet at rate 1, \eqn{k} at rate
#'   \eqn{k(k-1)/2}. Theta is the mutation parameter of one marker,
#'   \eqn{4N\mu} for a per-generation probability \eqn{\mu} of a mutation
#'   that draws the allele afresh (half of them change it): along a branch
#'   of length \eqn{t} a marker keeps its allele with probability
#'   \eqn{(1 + e^{-\theta t/2})/2}. Rho is the recombination parameter per
#'   unit of the distance between locations, \eqn{4Nr} for a per-generation
#'   recombination probability \eqn{r} per unit: per base pair when the
#'   locations are in base pairs, so the expected number of breaks on a
#'   branch of length \eqn{t} over a distance \eqn{d} is \eqn{\rho t d / 2}.
#'
#'   The prior of theta is uniform between \code{min_theta} and
#'   \code{max_theta}. Without them they are derived from the data, in
#'   theta's own unit, one marker: an allele changes at rate
#'   \eqn{\theta/4} along a lineage, and a tree of \eqn{n} chromosomes has
#'   expected total length \eqn{2 a_n}, \eqn{a_n = \sum_{i=1}^{n-1} 1/i},
#'   so a marker is expected to change \eqn{\theta a_n / 2} times on it.
#'   Equating that with the share of the \eqn{L} markers that segregate
#'   (\eqn{S} of them: both alleles among the haplotypes; for genotypes, not
#'   every individual the same homozygote; \eqn{n} counts two chromosomes
#'   per individual) gives Watterson's estimator per marker,
#'   \eqn{w = 2 S / (L a_n)} (\eqn{S} taken as 1 when no marker
#'   segregates). Then \code{min_theta} \eqn{= w / 1000},
#'   \code{max_theta} \eqn{= 100 w}, and theta starts at \eqn{w} (at the
#'   midpoint of the bounds when \eqn{w} lies outside bounds given). The
#'   bounds depend on the number of chromosomes and on the share of
#'   segregating markers, not on the length of the region: with every
#'   marker segregating, \eqn{w} is 0.47 at 40 chromosomes, 0.39 at 100
#'   and 0.34 at 200. The lower bound lies further out because a chain
#'   that places breaks between markers needs fewer mutations; the uniform
#'   prior holds almost no mass there, so it is only a wall. On simulated
#'   data from 40 to 400 chromosomes, 30 markers to every segregating site
#'   over 20 to 100 kb, with and without recombination
#'   (\file{bench/RESULTS.md}, \dQuote{Priors}), theta's posterior median
#'   lay between 0.05 and 12 times \eqn{w} (near \eqn{w} with every
#'   segregating site, lower with 30 common markers), its 95\% interval at
#'   least twice the lower bound and below a quarter of the upper one; the former
#'   bounds held it at the lower bound on 173 of 174 sets. The console text of a
#'   run prints the values used (\dQuote{Theta/Rho Values}); for the
#'   bundled haplotypes, 50 chromosomes and 40 segregating markers, they are
#'   0.000447 and 44.7, and theta starts at 0.447. Earlier versions derived
#'   the bounds from the span of the markers in base pairs
#'   (\eqn{0.1 s} and \eqn{100 s}, \eqn{s = 0.0004 \times} the span),
#'   which grew with the region and held theta at its lower bound on
#'   regions of some kilobases; give those values to repeat such a run. A
#'   posterior that piles up at a bound says the bound, not the data,
#'   decides it: \code{summary()} and \code{\link{scan_focal_points}()}
#'   warn about it; give wider bounds.
#'
#'   The prior of rho is a gamma distribution of shape \code{shape_rho}
#'   and scale \code{scale_rho} (mean shape times scale); rho starts at its
#'   mean. Without \code{scale_rho} its mean is fifty times Watterson's theta
#'   per unit of distance, \eqn{50 S / (a_n d)} for markers spanning
#'   \eqn{d} (last location \eqn{-} first), and the shape 1 unless given:
#'   an exponential prior whose mode at 0 does not push rho up on data
#'   without recombination, on the scale of theta per base pair, with room
#'   for ratios of rho to theta many times those of most populations (rho
#'   and theta per base pair are both \eqn{4N} times a per-generation
#'   rate). Where the markers are a sample of the segregating sites (30
#'   common ones over 100 kb, say) \eqn{S / (a_n d)} falls below theta per
#'   base pair, several times over for sparse markers: fifty times it keeps
#'   the mean above rho at three times theta there (ten times it pulled
#'   such rho below the truth). For the bundled haplotypes the mean is
#'   0.0464 per base pair. Earlier versions used scale 0.1 (shape 1:
#'   mean 0.1 per base pair), flat over any realistic rho; give
#'   \code{scale_rho = 0.1} to repeat such a run. On the simulated data of
#'   \file{bench/RESULTS.md} (\dQuote{Priors}) the derived priors raised
#'   the share of recombining sets whose 95\% interval of rho holds the
#'   truth from 73 of 114 to 110 of 114 (the former misses all above it), and
#'   lowered rho a little on data without recombination (the data, not the
#'   prior, hold it near 2e-4 per base pair there). Without recombination and
#'   with 30 common markers, theta then settles far below \eqn{w} and the
#'   TMRCA comes out taller than under the former bounds, whose lower bound
#'   forced shorter trees: check such data with \code{min_theta}.
#'
#' @section How long a chain: A chain is long enough when independent
#'   chains from different starting trees agree and each quantity has
#'   enough effective draws. Run four chains with \code{\link{run_chains}()}
#'   and look at \code{summary()}: the rank-normalised split R-hat should
#'   be below 1.01 and the bulk and tail effective sample sizes above 400
#'   for theta, rho, the log posterior and the TMRCA (\pkg{posterior}'s
#'   \code{summarise_draws()} gives them for \code{as.mcmc()} draws); the
#'   traces of \code{plot()} should look alike and show no trend. If not,
#'   \code{\link{continue_chain}()} runs on from where a chain stopped. On
#'   the bundled haplotypes (50 chromosomes, 40 markers), over seven seeds
#'   (\file{bench/example.md}), four chains of the default 200000
#'   iterations gave R-hat 1.006 to 1.024 for theta, 1.022 to 1.028 for rho
#'   and 1.012 to 1.035 for the log posterior, with bulk effective sizes of
#'   215 to 406, 165 to 255 and 100 to 439: every seed warned. Chains of
#'   800000 iterations with a quarter of burn-in (\code{burn_in = 200000},
#'   as \file{tools/run-example} runs them; chains 2 to 4 start from random
#'   trees) gave R-hat 1.001 to 1.009 for each of the four quantities and
#'   bulk effective sizes of 858 to 1015 (theta), 632 to 1003 (rho), 573 to
#'   1087 (log posterior) and 4520 to 6904 (TMRCA), and no seed warned. Rho, theta
#'   and the log posterior mix more slowly than the TMRCA; other data need
#'   their own check, above all more chromosomes or markers.
#'
#' @section Output files: \file{firsttree.out} and \file{lasttree.out} hold
#'   the first and last genealogy in node table form, \file{samples.out} one
#'   line \code{i theta rho} per recorded iteration, \file{trees.out} one
#'   Newick tree per recorded iteration, led by the iteration number; for
#'   genotype data \file{sequences.out} holds per recorded iteration the two
#'   current haplotypes of each individual (see \code{\link{read_phases}()}),
#'   and \file{haplolist.out} the grown list of likely haplotypes. Ctrl-C
#'   (or Esc) stops a long chain cleanly: the fit then holds what was recorded
#'   and \code{\link{continue_chain}()} can go on from where it stopped.
#'
#'   Beside them, \file{fit.rds} records the fit, with the size and MD5
#'   digest of each file at the end of the run (see \code{\link{read_fit}()});
#'   the readers refuse files that have changed since. While the run goes,
#'   the folder \file{lock} marks its run name as taken: a second run of the
#'   same name in the same folder, from this or another R process, is refused.
#'   The run refreshes the lock's heartbeat (the file \file{lock/heartbeat})
#'   every 15 seconds; a lock left by a killed R process of the same host is
#'   taken over at once, and one of any host once its heartbeat is two
#'   minutes old, \code{overwrite} or not. A lock without a heartbeat (from
#'   Windows, or an earlier version) on another host must be removed by hand.
#'
#' @seealso \code{\link{summary.zorezave_fit}}, \code{\link{plot.zorezave_fit}},
#'   \code{\link{run_chains}}, \code{\link{continue_chain}},
#'   \code{\link{read_phases}}, \code{\link{read_vcf_region}}
#' @examples
#' ex <- system.file("extdata", package = "Zorezave")
#' fit <- zorezave(file.path(ex, "haplotypes.txt"), file.path(ex, "locations.txt"),
#'                 focal_point = 5000, seed = 1L, chain_length = 2000L,
#'                 burn_in = 200L, thinning = 20L,
#'                 quiet = TRUE)
#' fit
#' summary(fit)
#'
#' # The same data as R objects, with a table of theta, rho and local updates.
#' haps <- readLines(file.path(ex, "haplotypes.txt"))
#' locs <- scan(file.path(ex, "locations.txt"), quiet = TRUE)
#' w <- data.frame(weight = c(0.1, 0.1, 0.8), codes = I(list(1L, 2L, 3L)))
#' fit2 <- zorezave(haps, locs, focal_point = 5000, seed = 1L, chain_length = 500L,
#'                  weights = w, run_name = "objects",
#'                  quiet = TRUE)
#'
#' # Unphased genotypes, with the frequencies as a matrix.
#' genos <- as.matrix(read.table(file.path(ex, "genotypes.txt")))
#' freqs <- as.matrix(read.table(file.path(ex, "haplofreqs.txt")))
#' fit3 <- zorezave(genos, file.path(ex, "genotype_locations.txt"), focal_point = 2500,
#'                  data_type = "genotype", haplo_freqs = freqs,
#'                  haplo_list = file.path(ex, "haplolist.txt"), seed = 1L,
#'                  chain_length = 500L, thinning = 10L, run_name = "genotypes",
#'                  quiet = TRUE)
#' phase_summary(fit3)
#' @export
zorezave <- function(data,
                     locations,
                     focal_point,
                     data_type = c("haplotype", "genotype"),
                     run_name = "",
                     seed = NULL,
                     chain_length = 200000L,
                     burn_in = NULL,
                     thinning = NULL,
                     initial_theta = NULL,
                     min_theta = NULL,
                     max_theta = NULL,
                     initial_rho = NULL,
                     scale_rho = NULL,
                     shape_rho = NULL,
                     rho_grid = NULL,
                     weights = NULL,
                     initial_tree = NULL,
                     random_tree = FALSE,
                     haplo_freqs = NULL,
                     haplo_list = NULL,
                     initial_haplos = NULL,
                     start_phase = c("copying", "frequencies"),
                     detailed_output = FALSE,
                     output_dir = NULL,
                     overwrite = FALSE,
                     quiet = FALSE,
                     refresh = NULL,
                     heated = 1L,
                     temperature = 0.1,
                     swap_every = 1L,
                     threads_per_chain = 1L,
                     regraft_sharpness = 10) {
  args <- as.list(environment())
  call <- match.call()
  args <- with_call(region_as_data(args, names(call)[-1]), call)
  plan <- with_call(plan_run(args[!vapply(args, is_missing_arg, logical(1))]), call)
  run_plan(plan, call)
}

is_missing_arg <- function(x) identical(x, quote(expr = ))

# zorezave()'s arguments as one list: those in `args`, by name or by
# position, and the defaults of its signature for the others, so that the
# defaults live in one place.
run_args <- function(args) {
  given <- as.list(match.call(zorezave, as.call(c(list(as.name("zorezave")), args))))[-1]
  defaults <- formals(zorezave)
  defaults <- lapply(defaults[!vapply(defaults, is_missing_arg, logical(1))], eval, baseenv())
  utils::modifyList(defaults, given, keep.null = TRUE)
}

# Checks the arguments of zorezave() (a list as run_args() takes it) and
# resolves them into a plan that run_plan() carries out; nothing is written
# here.
plan_run <- function(args) {
  args <- run_args(args)
  data_type <- check_data_type(args$data_type)
  genotype_inputs <- args[c("haplo_freqs", "haplo_list", "initial_haplos")]
  start_phase <- check_choice(args$start_phase, "start_phase", c("copying", "frequencies"))
  if (data_type == "genotype") {
    data <- check_genotype_data(args$data)
  } else {
    for (arg in names(genotype_inputs)) {
      if (!is.null(genotype_inputs[[arg]])) abort("`", arg, "` is for genotype data only.")
    }
    genotype_inputs <- list()
    data <- check_data(args$data)
  }
  locations <- check_locations(args$locations, data)
  focal_point <- check_focal_point(args$focal_point, locations$values)
  # After the markers are known good, so that a refused call says nothing about estimated frequencies.
  if (data_type == "genotype") {
    genotype_inputs <- check_genotype_inputs(args$haplo_freqs, args$haplo_list, args$initial_haplos, data)
  }
  run <- check_run_options(args)
  options <- run$options
  check_run_memory(options, data, data_type)
  weights <- run$weights
  rho_grid <- run$rho_grid
  initial_tree <- run$initial_tree
  # A span beyond the double range is the sampler's to report, from its own rule.
  diversity <- data_diversity(data, data_type)
  theta_prior <- if (!length(locations$values) || is.finite(diff(range(locations$values))))
    theta_prior(options, diversity)
  if (is.null(theta_prior)) check_theta_bounds(options, locations$values)
  else check_theta_prior(options, theta_prior)
  # On a grid, the grid's weights are rho's prior.
  rho_prior <- if (is.null(rho_grid)) rho_prior(options, diversity, locations$values)
  if (data_type == "genotype") {
    if (is.null(weights)) weights <- dictionary_weights(data, genotype_inputs, !is.null(rho_grid))
  } else if (is.null(weights)) {
    weights <- default_weights("haplotype", grid = !is.null(rho_grid), chromosomes = data$n,
                               markers = data$L)
  }
  seed <- run$seed
  # Drawn last, so that a call refused for its arguments leaves R's generator as it was.
  seed_drawn <- is.null(seed)
  if (seed_drawn) seed <- sample.int(.Machine$integer.max, 1L)
  # The copying start draws from the run's seed, so it comes after it.
  start_haplos <- NULL
  if (data_type == "genotype") {
    start_haplos <- starting_phases(data, genotype_inputs, initial_tree, locations$values,
                                    start_phase, seed)
  }
  list(data_type = data_type, data = data, locations = locations, focal_point = focal_point,
       genotype_inputs = genotype_inputs, start_haplos = start_haplos,
       weights = weights, initial_tree = initial_tree, rho_grid = rho_grid,
       theta_prior = theta_prior, rho_prior = rho_prior,
       seed = seed, seed_drawn = seed_drawn, run_name = run$run_name, options = options,
       output_dir = absolute_path(run$output_dir), overwrite = run$overwrite, quiet = run$quiet,
       progress_label = "", progress_file = "")
}

check_data_type <- function(data_type) {
  tryCatch(match.arg(data_type, c("haplotype", "genotype")), error = function(e) {
    abort("`data_type` must be \"haplotype\" or \"genotype\".")
  })
}

# The checks of the arguments that do not depend on the data (the chain's
# length and thinning, priors, starts, weights, rho grid, output), shared by
# zorezave() and the scan, which makes them before it hands out any point.
check_run_options <- function(args) {
  run_name <- check_string(args$run_name, "run_name")
  if (grepl("[/\\\\]", run_name)) {
    abort("`run_name` must not hold a folder (\"", run_name, "\"); give the folder as `output_dir`.")
  }
  seed <- args$seed
  if (!is.null(seed)) {
    seed <- check_whole(seed, "seed")
    # The sampler reads 0 as "choose a seed yourself", which no fit could record.
    if (seed == 0L) abort("`seed` must not be 0; give NULL to draw a seed.")
  }
  chain_length <- check_whole(args$chain_length, "chain_length", 0)
  options <- list(
    chain_length = chain_length,
    # A tenth of the chain, and at most about 5000 records: for 1000
    # iterations these are 100 and 1, the defaults of earlier versions.
    burn_in = if (is.null(args$burn_in)) chain_length %/% 10L else check_whole(args$burn_in, "burn_in", 0),
    thinning = if (is.null(args$thinning)) max(1L, chain_length %/% 5000L)
               else check_whole(args$thinning, "thinning", 1),
    initial_theta = check_real(args$initial_theta, "initial_theta", 0, strict = TRUE),
    min_theta = check_real(args$min_theta, "min_theta", 0),
    max_theta = check_real(args$max_theta, "max_theta", 0, strict = TRUE),
    initial_rho = check_real(args$initial_rho, "initial_rho", 0),
    scale_rho = check_real(args$scale_rho, "scale_rho", 0, strict = TRUE),
    shape_rho = check_real(args$shape_rho, "shape_rho", 0, strict = TRUE),
    random_tree = check_flag(args$random_tree, "random_tree"),
    detailed_output = check_flag(args$detailed_output, "detailed_output"),
    refresh = if (is.null(args$refresh)) -1L else check_whole(args$refresh, "refresh", 0),
    heated = check_whole(args$heated, "heated", 1),
    temperature = check_real(args$temperature, "temperature", 0),
    swap_every = check_whole(args$swap_every, "swap_every", 1),
    threads_per_chain = check_whole(args$threads_per_chain, "threads_per_chain", 1),
    regraft_sharpness = check_real(args$regraft_sharpness, "regraft_sharpness", 0, upper = 1000))
  if (is.null(options$temperature)) abort("`temperature` must be a number, not NULL.")
  if (is.null(options$regraft_sharpness)) abort("`regraft_sharpness` must be a number, not NULL.")
  with(options, {
    # A run of no iterations is a set-up alone (it writes the first tree);
    # any longer run must record something.
    if (chain_length > 0L && burn_in > chain_length) {
      abort("`burn_in` (", burn_in, ") must not exceed `chain_length` (", chain_length,
            "), or the run records nothing.")
    }
    if (chain_length > 0L && chain_length %/% thinning * thinning < max(burn_in, 1L)) {
      abort("`thinning` (", thinning, ") is too large: no iteration from `burn_in` (", burn_in,
            ") to `chain_length` (", chain_length, ") is a multiple of it, so the run ",
            "records nothing.")
    }
    if (!is.null(min_theta) && !is.null(max_theta) && min_theta >= max_theta) {
      abort("`min_theta` (", min_theta, ") must be below `max_theta` (", max_theta, ").")
    }
    if (!is.null(initial_theta) && ((!is.null(min_theta) && initial_theta < min_theta) ||
                                    (!is.null(max_theta) && initial_theta > max_theta))) {
      abort("`initial_theta` (", initial_theta, ") must lie between `min_theta` and `max_theta`.")
    }
  })

  output_dir <- if (is.null(args$output_dir)) default_output_dir() else check_string(args$output_dir, "output_dir")
  if (file.exists(output_dir) && !dir.exists(output_dir)) {
    abort("`output_dir`: \"", output_dir, "\" is a file, not a folder.")
  }
  weights <- check_weights(args$weights)
  rho_grid <- check_rho_grid(args$rho_grid)
  if (!is.null(rho_grid) && (!is.null(options$scale_rho) || !is.null(options$shape_rho))) {
    abort("`rho_grid` gives the prior of rho; leave `scale_rho` and `shape_rho` NULL.")
  }
  list(run_name = run_name, seed = seed, options = options, output_dir = output_dir,
       weights = weights, rho_grid = rho_grid, initial_tree = check_initial_tree(args$initial_tree),
       quiet = check_flag(args$quiet, "quiet"), overwrite = check_flag(args$overwrite, "overwrite"))
}

# How a genotype chain's phases began, so that a fit says how to start it again;
# NULL where the phases came with the call (starting haplotypes or a tree).
start_used <- function(plan) {
  start <- plan$start_haplos
  if (is.null(start)) return(NULL)
  if (isTRUE(start$copying)) "copying"
  else if (!is.null(plan$genotype_inputs$haplo_list)) "haplo_list"
  else "frequencies"
}

absolute_path <- function(path) {
  path <- path.expand(path)
  if (!grepl("^(/|[A-Za-z]:[/\\\\]|\\\\\\\\)", path)) path <- file.path(getwd(), path)
  path
}

# Theta's start and bounds as the sampler is to use them: derived from the
# data where not given (-1, the sampler's own rule, where the data could not
# be read here).
theta_option <- function(plan, which) {
  given <- plan$options[[c(initial = "initial_theta", lower = "min_theta", upper = "max_theta")[[which]]]]
  if (!is.null(given)) given else if (!is.null(plan$theta_prior)) plan$theta_prior[[which]] else -1
}

# The three option vectors of the sampler's entry, each option placed by
# name where the core's option table puts it.
option_vectors <- function(plan, paths) {
  o <- plan$options
  unset <- function(x) if (is.null(x)) -1 else x
  lay_out_options(list(
    RunName = plan$run_name, DataType = substr(plan$data_type, 1L, 1L), DataFile = paths$data,
    LocationFile = paths$locations, WeightFile = paths$weights, HaploFreqFile = paths$haplo_freqs,
    HaploListFile = paths$haplo_list, InitialHaploFile = paths$initial_haplos,
    InitialTreeFile = paths$initial_tree, RhoGridFile = paths$rho_grid,
    ProgressLabel = plan$progress_label, ProgressFile = plan$progress_file,
    Seed = plan$seed, ChainLength = o$chain_length, BurnIn = o$burn_in, Thinning = o$thinning,
    RandomTree = o$random_tree, InitialHaplos = nzchar(paths$initial_haplos),
    HaploList = nzchar(paths$haplo_list), DetailedOutput = o$detailed_output,
    InitialTree = nzchar(paths$initial_tree), Refresh = o$refresh,
    SeedDrawn = isTRUE(plan$seed_drawn), Heated = o$heated, SwapEvery = o$swap_every,
    Threads = if (is.null(o$threads_per_chain)) 1L else o$threads_per_chain,
    FocalPoint = plan$focal_point, InitialTheta = theta_option(plan, "initial"),
    MinTheta = theta_option(plan, "lower"), MaxTheta = theta_option(plan, "upper"),
    InitialRho = unset(o$initial_rho),
    ScaleRho = if (!is.null(plan$rho_prior)) plan$rho_prior[["scale"]] else unset(o$scale_rho),
    ShapeRho = unset(o$shape_rho), Temperature = o$temperature,
    # A fit of a version without it ran the plain weights.
    RegraftSharpness = if (is.null(o$regraft_sharpness)) 1 else o$regraft_sharpness))
}

# The core's option table (name, kind, element, defaults), read once.
option_table <- local({
  table <- NULL
  function() {
    if (is.null(table)) table <<- core_task("option_table", character(0))
    table
  }
})

# Each value at its option's element; an element R does not name (a run's
# Task) holds the table's default.
lay_out_options <- function(values) {
  table <- option_table()
  unknown <- setdiff(names(values), table$name)
  if (length(unknown)) stop("the core has no option ", unknown[1])
  kinds <- list(chars = as.character, ints = as.integer, reals = as.double)
  lapply(stats::setNames(nm = names(kinds)), function(kind) {
    rows <- table[table$kind == kind, , drop = FALSE]
    rows <- rows[order(rows$element), , drop = FALSE]
    vapply(seq_len(nrow(rows)), function(k) {
      x <- values[[rows$name[k]]]
      if (is.null(x)) x <- if (kind == "chars") rows$text_default[k] else rows$number_default[k]
      kinds[[kind]](x)
    }, kinds[[kind]](0))
  })
}

output_files <- function(dir, run_name, genotype = FALSE, haplo_list = FALSE) {
  prefix <- if (nzchar(run_name)) paste0(run_name, "_") else ""
  bases <- c(firsttree = "firsttree.out", samples = "samples.out", trees = "trees.out",
             lasttree = "lasttree.out",
             if (genotype) c(sequences = "sequences.out"),
             if (genotype && haplo_list) c(haplolist = "haplolist.out"))
  vapply(bases, function(b) file.path(dir, paste0(prefix, b)), character(1))
}

# Carries out a plan: claims the run name in the output folder, writes the
# object inputs, runs the sampler there and returns the fit.
run_plan <- function(plan, call) {
  # Another process (a chain beside this one) may create it at the same time.
  if (!dir.exists(plan$output_dir) &&
      !dir.create(plan$output_dir, recursive = TRUE, showWarnings = FALSE) &&
      !dir.exists(plan$output_dir)) {
    abort("`output_dir`: the folder \"", plan$output_dir, "\" cannot be created.", call = call)
  }
  dir <- normalizePath(plan$output_dir, mustWork = TRUE)
  genotype <- plan$data_type == "genotype"
  writes <- output_files(dir, plan$run_name, genotype, genotype && !is.null(plan$genotype_inputs$haplo_list))
  lock <- with_call(claim_run(dir, plan$run_name, plan$overwrite, c(writes, fit = record_of(dir, plan$run_name))), call)
  on.exit(release_run(lock), add = TRUE)
  record <- record_of(dir, plan$run_name)
  save_run_record(record, list(complete = FALSE, plan = plan, call = call, output_dir = dir))
  paths <- write_inputs(plan)
  on.exit(unlink(paths$temp), add = TRUE)
  vectors <- option_vectors(plan, paths)
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  out <- tryCatch(call_sampler(vectors, plan$quiet, call), error = function(e) {
    # A run refused at set-up leaves nothing behind; one that stopped on
    # the way keeps what read_fit() needs to rebuild its fit.
    if (inherits(e$fit, "zorezave_fit")) {
      e$fit$file_checks <- file_checks(e$fit$files)
      save_run_record(record, list(complete = TRUE, fit = e$fit))
    } else if (!file.exists(writes[["firsttree"]])) {
      unlink(record)
    }
    stop(e)
  })
  result <- out$result

  stopped <- if (is.null(out$failure)) attr(result, "stoppedAt") else out$stopped
  iterations <- plan$options$chain_length
  if (!is.null(stopped)) {
    attr(result, "stoppedAt") <- NULL
    iterations <- as.integer(stopped)
  }
  fit <- build_fit(plan, call, dir, result, iterations, !is.null(stopped), out$console)
  if (identical(out$failure_class, "zorezave_output_error")) {
    # A failed write may leave a half line at the end of a file: the fit is
    # read as one of a run that stopped part-way, its whole records alone.
    fit$unfinished <- TRUE
    fit$tmrca <- kept_tmrca(fit$files[["trees"]], partial = TRUE)
  }
  fit$file_checks <- file_checks(fit$files)
  save_run_record(record, list(complete = TRUE, fit = fit))
  if (!is.null(out$failure)) {
    # The error says what failed; `fit` holds the records.
    cond <- zorezave_error(out$failure, call = call, console = out$console, fit = fit,
                           iteration = iterations)
    class(cond) <- c(out$failure_class, class(cond))
    stop(cond)
  }
  if (!is.null(stopped)) {
    warning(structure(class = c("zorezave_interrupted", "warning", "condition"), list(
      message = paste0("The run was interrupted at iteration ", format(stopped, scientific = FALSE),
                       "; the results hold what was recorded until then."),
      call = NULL)))
  }
  fit
}

# The fit of a plan run in `dir`, from the sampler's result.
build_fit <- function(plan, call, dir, result, iterations, interrupted, console) {
  # What zorezave() needs to repeat the run: file names, or the objects given.
  given <- function(x) if (is.null(x)) NULL else if (x$kind == "file") x$path else x$input
  inputs <- list(data = given(plan$data),
                 locations = if (plan$locations$kind == "file") plan$locations$path else plan$locations$values,
                 weights = switch(if (is.null(plan$weights)) "none" else plan$weights$kind,
                                  none = NULL, file = plan$weights$path,
                                  table = if (!isTRUE(plan$weights$builtin)) plan$weights$table),
                 rho_grid = given(plan$rho_grid))
  genotype <- plan$data_type == "genotype"
  if (genotype) inputs <- c(inputs, lapply(plan$genotype_inputs, given))
  previous <- plan$previous
  fit <- structure(list(
    accept = result$accept,
    postProbSamples = result$postProbSamples,
    call = call,
    seed = plan$seed,
    run_name = plan$run_name,
    output_dir = dir,
    files = output_files(dir, plan$run_name, genotype, !is.null(plan$genotype_inputs$haplo_list)),
    options = c(list(data_type = plan$data_type, focal_point = plan$focal_point),
                plan$options, list(initial_tree = plan$initial_tree,
                                   start_phase = start_used(plan))),
    inputs = inputs,
    data = list(type = plan$data_type, rows = plan$data$n, markers = plan$data$L,
                labels = plan$data$labels, individuals = plan$data$individuals),
    iterations = iterations,
    interrupted = interrupted,
    previous = previous,
    offset = if (is.null(previous)) 0L else previous$offset + previous$iterations,
    console = console,
    rho_grid = result$rhoGrid,
    swap_accept = result$swapAccept), class = "zorezave_fit")
  # Kept so that summaries never parse the trees again.
  fit$tmrca <- kept_tmrca(fit$files[["trees"]])
  if (!is.null(plan$rho_prior)) fit$rho_prior <- plan$rho_prior
  if (!is.null(plan$theta_prior)) fit$theta_bounds <- plan$theta_prior[c("lower", "upper")]
  else if (length(plan$locations$values)) fit$theta_bounds <- theta_bounds(plan$options, plan$locations$values)
  fit
}

# Calls the entry; with `quiet` the console text is kept instead of shown.
# The sampler's errors carry its short message and become errors of the
# user's call with the class "zorezave_error".
call_sampler <- function(vectors, quiet, call) {
  keeper <- NULL
  release <- function() {
    if (is.null(keeper)) return(NULL)
    lines <- kept_console(keeper)
    keeper <<- NULL
    lines
  }
  if (quiet) {
    keeper <- console_keeper()
    on.exit(release(), add = TRUE)
  }
  result <- tryCatch(.Call(vedi_zaverad, vectors$chars, vectors$ints, vectors$reals),
                     error = function(e) e)
  console <- release()
  # An output file that could not be written, or an error of the chain part-way,
  # stops the chain: what was recorded until then comes back with the error,
  # to be made a fit.
  if (inherits(result, c("zorezave_output_error", "zorezave_run_error"))) {
    failure <- if (quiet) failure_message(conditionMessage(result), console) else conditionMessage(result)
    return(list(result = result$result, console = console, failure = failure,
                stopped = result$iteration, failure_class = class(result)[1]))
  }
  if (inherits(result, "error")) {
    message <- if (quiet) failure_message(conditionMessage(result), console) else conditionMessage(result)
    stop(zorezave_error(message, call = call, console = console))
  }
  list(result = result, console = console)
}
