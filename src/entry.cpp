// The R glue: the only file that knows about R. It unpacks the three option
// vectors, runs the sampler with the console and interrupts wired to R, and
// turns the core's errors into R errors.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cmath>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/console.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "driver/options.h"
#include "driver/unpack.h"
#include "model/copying.h"
#include "proposals/update_types.h"
#include "random/rng.h"
#include "tree/clades.h"
#include "tree/edge_table.h"

namespace {

// NA has no meaning for any option; everything else is checked by the core,
// which also names NaN and infinite values as such.
template <typename Vector, typename Value, typename IsNA>
std::vector<Value> withoutNA(const Vector& v, const char* const* names, std::size_t count,
                             IsNA isNA) {
    std::vector<Value> out;
    for (R_xlen_t k = 0; k < v.size(); ++k) {
        if (isNA(v[k])) {
            // The bound keeps names[k] inside the table; an element past it is reported by its
            // zero-based position.
            const std::string name =
                static_cast<std::size_t>(k) < count ? names[k] : "at position " + std::to_string(k);
            throw ZorezaveError("Option " + name + " is NA.");
        }
        // The explicit conversion turns R's string element into a std::string; integers and
        // doubles keep their value.
        out.push_back(Value(v[k]));
    }
    return out;
}

Options unpack(const Rcpp::CharacterVector& chars, const Rcpp::IntegerVector& ints,
               const Rcpp::NumericVector& reals) {
    // Required names first, then the optional ones, the same order in which unpackOptions() reads
    // the elements. Index k of a vector therefore finds its own name when withoutNA() reports an
    // NA: character index 11 is 9 + 2, the third optional name, "Task".
    std::vector<const char*> charNames(kCharOptions.begin(), kCharOptions.end());
    charNames.insert(charNames.end(), kOptionalCharOptions.begin(), kOptionalCharOptions.end());
    std::vector<const char*> intNames(kIntOptions.begin(), kIntOptions.end());
    intNames.insert(intNames.end(), kOptionalIntOptions.begin(), kOptionalIntOptions.end());
    std::vector<const char*> realNames(kRealOptions.begin(), kRealOptions.end());
    realNames.insert(realNames.end(), kOptionalRealOptions.begin(), kOptionalRealOptions.end());
    return unpackOptions(
        withoutNA<Rcpp::CharacterVector, std::string>(
            chars, charNames.data(), charNames.size(),
            [](const auto& x) { return Rcpp::CharacterVector::is_na(x); }),
        withoutNA<Rcpp::IntegerVector, int>(ints, intNames.data(), intNames.size(),
                                            [](int x) { return x == NA_INTEGER; }),
        // R_IsNA is true for NA alone; is_na would call NaN NA too.
        withoutNA<Rcpp::NumericVector, double>(reals, realNames.data(), realNames.size(),
                                               [](double x) { return R_IsNA(x) != 0; }));
}

// Has the signature R_ToplevelExec() calls; the argument is not used. An interrupt makes this jump
// out, R_ToplevelExec() then returns FALSE, and interruptPending() turns that into true.
void pollInterrupt(void*) { R_CheckUserInterrupt(); }

// A forked chain's R session, whose death ends the chain as an interrupt
// would (0: none). Once it is gone the worker is another process's child.
long watchedParent = 0;

bool parentGone() {
#ifndef _WIN32
    return watchedParent > 0 && static_cast<long>(getppid()) != watchedParent;
#else
    return false;
#endif
}

// R_CheckUserInterrupt jumps out of C++ frames; run it at R's top level so
// that it only reports the interrupt.
bool interruptPending() { return parentGone() || R_ToplevelExec(pollInterrupt, nullptr) == FALSE; }

// Keeps the interrupt check registered for as long as the object lives, so it is removed on every
// way out of the scope, an exception included. The destructor sets null instead of restoring an
// earlier check, so two hooks must not be nested.
struct InterruptHook {
    InterruptHook() { setInterruptCheck(interruptPending); }
    ~InterruptHook() { setInterruptCheck(nullptr); }
};

// Builds the R result: "accept" and "postProbSamples", then "rhoGrid" and "swapAccept" when the
// run had them. How a run stopped travels as attributes on the list. A failure is not raised here
// but left for vedi_zaverad(), which finds it in those attributes.
Rcpp::List toR(const runOut& result) {
    Rcpp::DataFrame accept = Rcpp::DataFrame::create(
        Rcpp::Named("Type") = Rcpp::IntegerVector(result.accept.type.begin(), result.accept.type.end()),
        Rcpp::Named("Total") = Rcpp::NumericVector(result.accept.total.begin(), result.accept.total.end()),
        Rcpp::Named("Accepted") =
            Rcpp::NumericVector(result.accept.accepted.begin(), result.accept.accepted.end()));
    Rcpp::DataFrame post = Rcpp::DataFrame::create(
        Rcpp::Named("postProb.i") =
            Rcpp::IntegerVector(result.postProb.iteration.begin(), result.postProb.iteration.end()),
        Rcpp::Named("postProb.log") =
            Rcpp::NumericVector(result.postProb.logProb.begin(), result.postProb.logProb.end()));
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("accept") = accept,
                                        Rcpp::Named("postProbSamples") = post);
    // A run on a rho grid adds a third element: the grid with its normalised
    // prior weights, and the tallies of update type 8.
    if (!result.rhoGrid.empty()) {
        Rcpp::DataFrame grid = Rcpp::DataFrame::create(
            Rcpp::Named("rho") = Rcpp::NumericVector(result.rhoGrid.begin(), result.rhoGrid.end()),
            Rcpp::Named("weight") =
                Rcpp::NumericVector(result.rhoGridWeights.begin(), result.rhoGridWeights.end()));
        Rcpp::DataFrame gridAccept = Rcpp::DataFrame::create(
            Rcpp::Named("Type") = Rcpp::IntegerVector::create(8),
            Rcpp::Named("Total") = Rcpp::NumericVector::create(result.rhoGridAttempts),
            Rcpp::Named("Accepted") = Rcpp::NumericVector::create(result.rhoGridAccepted));
        // The list is built anew with its first two elements repeated, so their positions are the
        // same with and without a grid. The tallies of type 8 are nested under "rhoGrid", which
        // keeps them apart from the outer "accept".
        out = Rcpp::List::create(
            Rcpp::Named("accept") = accept, Rcpp::Named("postProbSamples") = post,
            Rcpp::Named("rhoGrid") = Rcpp::List::create(Rcpp::Named("grid") = grid,
                                                        Rcpp::Named("accept") = gridAccept));
    }
    // Heated copies add the swap tallies of each adjacent pair, last.
    if (!result.heat.empty()) {
        // Pair k joins copies k and k + 1, so heat must hold one element more than swapAttempts.
        // With three copies there are two pairs: the rows are copies 1 and 2, then 2 and 3, with
        // heat[0], heat[1] and heat[1], heat[2] beside them.
        const std::size_t pairs = result.swapAttempts.size();
        Rcpp::IntegerVector lower(pairs), upper(pairs);
        Rcpp::NumericVector betaLower(pairs), betaUpper(pairs);
        for (std::size_t k = 0; k < pairs; ++k) {
            lower[k] = static_cast<int>(k + 1);
            upper[k] = static_cast<int>(k + 2);
            betaLower[k] = result.heat[k];
            betaUpper[k] = result.heat[k + 1];
        }
        out.push_back(
            Rcpp::DataFrame::create(
                Rcpp::Named("Copy1") = lower, Rcpp::Named("Copy2") = upper,
                Rcpp::Named("Beta1") = betaLower, Rcpp::Named("Beta2") = betaUpper,
                Rcpp::Named("Total") =
                    Rcpp::NumericVector(result.swapAttempts.begin(), result.swapAttempts.end()),
                Rcpp::Named("Accepted") =
                    Rcpp::NumericVector(result.swapAccepted.begin(), result.swapAccepted.end())),
            "swapAccept");
    }
    // An interrupted run without a failure gets this attribute alone. vedi_zaverad() then returns
    // the list as an ordinary result, and the attribute stays on it to show where the run ended.
    if (result.interrupted || !result.failure.empty())
        out.attr("stoppedAt") = static_cast<double>(result.stoppedAt);
    if (!result.failure.empty()) {
        // The presence of "failure" is what makes vedi_zaverad() raise an error, so it must be set
        // only for a run that failed.
        out.attr("failure") = result.failure;
        out.attr("failureClass") =
            result.outputFailure ? "zorezave_output_error" : "zorezave_run_error";
    }
    return out;
}

// Runs the sampler and returns its results as an R list. BEGIN_RCPP and END_RCPP catch C++
// exceptions at the boundary and turn them into R errors once the C++ frames have unwound.
SEXP runEntry(SEXP charsSexp, SEXP intsSexp, SEXP realsSexp) {
    BEGIN_RCPP
    Rcpp::CharacterVector chars(charsSexp);
    Rcpp::IntegerVector ints(intsSexp);
    Rcpp::NumericVector reals(realsSexp);
    // Declared outside the try block so that toR() can use it after the block, when the console
    // redirect and the interrupt hook have already been undone.
    runOut result;
    try {
        // Options are unpacked before the redirect and the hook exist, so a refused option leaves
        // both the console and the interrupt check as they were.
        const Options options = unpack(chars, ints, reals);
        ConsoleRedirect toRConsole(Rcpp::Rcout);
        InterruptHook interrupts;
        result = korvane(options);
    } catch (const ZorezaveError& e) {
        throw Rcpp::exception(e.what(), true);
    } catch (const RunInterrupted&) {
        // Only an interrupt that escapes as an exception ends here. One recorded in
        // result.interrupted takes the normal path through toR() and keeps the results so far.
        throw Rcpp::exception("The run was interrupted before it could start sampling.", true);
    } catch (const std::bad_alloc&) {
        Rcpp::Rcout << "Error: Insufficient memory." << std::endl;
        throw Rcpp::exception("Error: Insufficient memory.", true);
    } catch (const std::exception& e) {
        // Has to follow the bad_alloc handler: bad_alloc derives from std::exception and would
        // otherwise be caught here.
        throw Rcpp::exception(e.what(), true);
    }
    return toR(result);
    END_RCPP
}

// An R error of class `klass` (zorezave_output_error for a failed write,
// zorezave_run_error for an error of the chain) that carries the results so
// far (`result`) and the iteration the run stopped at (`iteration`).
[[noreturn]] void raiseFailure(SEXP out, SEXP failure, SEXP stoppedAt, SEXP klassName) {
    // A later allocation may trigger R's garbage collector, so each new object is protected as
    // soon as it exists. The four arguments must already be protected by the caller.
    SEXP cond = PROTECT(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(cond, 0, failure);
    SET_VECTOR_ELT(cond, 1, R_NilValue);
    SET_VECTOR_ELT(cond, 2, out);
    SET_VECTOR_ELT(cond, 3, stoppedAt);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    // The names follow the order of the elements set above. R's conditionMessage() and
    // conditionCall() look for "message" and "call", so these two may not be renamed.
    const char* fields[] = {"message", "call", "result", "iteration"};
    for (int k = 0; k < 4; ++k) SET_STRING_ELT(names, k, Rf_mkChar(fields[k]));
    Rf_setAttrib(cond, R_NamesSymbol, names);
    SEXP klass = PROTECT(Rf_allocVector(STRSXP, 3));
    // From the most specific class to the most general, so a handler for the run's own class, for
    // "error" or for "condition" can catch it.
    SET_STRING_ELT(klass, 0, STRING_ELT(klassName, 0));
    SET_STRING_ELT(klass, 1, Rf_mkChar("error"));
    SET_STRING_ELT(klass, 2, Rf_mkChar("condition"));
    Rf_setAttrib(cond, R_ClassSymbol, klass);
    // stop() is given the finished condition because Rf_error() could pass on only a text, not the
    // results. The list evaluates to itself, so it can stand in the call directly.
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
    // Evaluated in the base environment, so that a function named stop in the user's workspace is
    // not picked up.
    Rf_eval(call, R_BaseEnv);
    // Matches the four PROTECT calls above. stop() leaves by a jump, so control does not get this
    // far; the Rf_error() below upholds [[noreturn]].
    UNPROTECT(4);
    Rf_error("unreachable");
}


// Character element 12 (after the nine specified and RhoGridFile and
// ProgressLabel) names a task other than a run: reading the trees files
// that character elements 13 on name, for the summaries after the run.
// "tree_heights" gives the height of each tree of one file;
// "clade_credibility" the maximum clade credibility tree over all files,
// numeric elements 8 on holding each file's iteration offset and first
// iteration used; "watch_parent" makes the death of the process numeric
// element 8 names an interrupt of this process's later runs.
constexpr R_xlen_t kTaskElement = 11;

// Runs before any Rcpp guard is in place, so type and length are tested before the element is
// touched. A vector of another type, a short one and an NA task all give an empty name and go on
// to runEntry(), where withoutNA() reports the NA.
std::string taskOf(SEXP charsSexp) {
    if (TYPEOF(charsSexp) != STRSXP || Rf_xlength(charsSexp) <= kTaskElement) return "";
    SEXP task = STRING_ELT(charsSexp, kTaskElement);
    return task == NA_STRING ? "" : std::string(CHAR(task));
}

Rcpp::List treeHeightsTask(const Rcpp::CharacterVector& chars) {
    // Twelve elements up to and including the task name, then exactly one file: 13 in all.
    if (chars.size() != kTaskElement + 2) throw ZorezaveError("Task tree_heights takes one trees file.");
    const TreeHeights h = readTreeHeights(Rcpp::as<std::string>(chars[kTaskElement + 1]));
    return Rcpp::List::create(
        Rcpp::Named("iteration") = Rcpp::NumericVector(h.iterations.begin(), h.iterations.end()),
        Rcpp::Named("height") = Rcpp::NumericVector(h.heights.begin(), h.heights.end()));
}

Rcpp::List cladeCredibilityTask(const Rcpp::CharacterVector& chars, const Rcpp::NumericVector& reals) {
    // 14 character elements give 14 - 11 - 1 = 2 files, and the numeric vector must then hold 7 +
    // 2 * 2 = 11 values.
    const R_xlen_t files = chars.size() - kTaskElement - 1;
    const R_xlen_t fixed = static_cast<R_xlen_t>(kRealOptions.size());
    if (files < 1 || reals.size() != fixed + 2 * files)
        throw ZorezaveError("Task clade_credibility takes trees files, each with an offset and a first iteration.");
    std::vector<TreeSource> sources;
    for (R_xlen_t k = 0; k < files; ++k) {
        // The two values of a file lie side by side: file 0 has indexes 7 and 8, file 1 has 9 and
        // 10.
        const double offset = reals[fixed + 2 * k], first = reals[fixed + 2 * k + 1];
        // Converting NaN or an infinite value to long long is undefined. R's numeric NA is a NaN
        // as well, so it is refused here too.
        if (!std::isfinite(offset) || !std::isfinite(first))
            throw ZorezaveError("Task clade_credibility takes finite offsets and first iterations.");
        sources.push_back(TreeSource{Rcpp::as<std::string>(chars[kTaskElement + 1 + k]),
                                     static_cast<long long>(offset), static_cast<long long>(first)});
    }
    const CladeCredibility c = findMaxCladeCredibility(sources);
    // Tips, heights and counts run in parallel, one entry per clade. The first two are lists
    // because each clade brings a vector of its own length.
    Rcpp::List tips(c.clades.size()), heights(c.clades.size());
    Rcpp::NumericVector counts(c.clades.size());
    for (std::size_t k = 0; k < c.clades.size(); ++k) {
        tips[k] = Rcpp::IntegerVector(c.clades[k].tips.begin(), c.clades[k].tips.end());
        heights[k] = Rcpp::NumericVector(c.clades[k].heights.begin(), c.clades[k].heights.end());
        counts[k] = static_cast<double>(c.clades[k].count);
    }
    // Counts and iterations are passed as doubles, since R has no 64-bit integer type and a double
    // holds whole numbers exactly up to 2^53. The source is raised by one, so 0 becomes R's index
    // 1.
    return Rcpp::List::create(
        Rcpp::Named("trees") = static_cast<double>(c.trees),
        Rcpp::Named("source") = static_cast<double>(c.source) + 1,
        Rcpp::Named("iteration") = static_cast<double>(c.iteration),
        Rcpp::Named("newick") = c.newick, Rcpp::Named("log_credibility") = c.logCredibility,
        Rcpp::Named("tips") = tips, Rcpp::Named("count") = counts,
        Rcpp::Named("heights") = heights);
}

// "edge_tables": the trees whose texts are character elements 13 on, each
// an ape "phylo" as ape::read.tree makes it; NULL when a text is not in the
// sampler's plain form, for R to read them with ape.
SEXP edgeTablesTask(const Rcpp::CharacterVector& chars) {
    const R_xlen_t count = chars.size() - kTaskElement - 1;
    Rcpp::List trees(count);
    const Rcpp::CharacterVector names = {"edge", "edge.length", "Nnode", "tip.label"};
    EdgeTable t;
    InterruptHook interrupts;
    for (R_xlen_t k = 0; k < count; ++k) {
        if (k % 1000 == 0) checkInterrupt();
        // R's own reader of numbers, so that the lengths are those ape gets.
        if (!readEdgeTable(Rcpp::as<std::string>(chars[kTaskElement + 1 + k]), R_strtod, t))
            return R_NilValue;
        const int edges = static_cast<int>(t.parent.size());
        Rcpp::IntegerMatrix edge(edges, 2);
        std::copy(t.parent.begin(), t.parent.end(), edge.begin());
        std::copy(t.child.begin(), t.child.end(), edge.begin() + edges);
        Rcpp::List phy = Rcpp::List::create(
            edge, Rcpp::NumericVector(t.length.begin(), t.length.end()), t.internalNodes,
            Rcpp::CharacterVector(t.tipLabels.begin(), t.tipLabels.end()));
        phy.attr("names") = names;
        phy.attr("class") = "phylo";
        phy.attr("order") = "cladewise";
        trees[k] = phy;
    }
    return trees;
}

// "copying_phases": numeric elements 8 on hold n, L, the templates, the drawn
// and best-phase sweeps, rho and the seed, then the genotypes, the locations
// and the first haplotypes (both by individual, marker within).
Rcpp::IntegerVector copyingPhasesTask(const Rcpp::NumericVector& reals) {
    // The required numeric options must still fill the first seven places, though their values are
    // not read here; the task's own values begin after them.
    const R_xlen_t fixed = static_cast<R_xlen_t>(kRealOptions.size());
    const char* const bad = "Task copying_phases takes n, L, five settings, genotypes, locations and first haplotypes.";
    // Guards the fixed settings only. The full length depends on n and L and is checked once these
    // are known.
    if (reals.size() < fixed + 7) throw ZorezaveError(bad);
    // Reads setting k as a whole number from low to 2147483647, so the casts to int below cannot
    // overflow. NaN, infinite and fractional values are refused.
    auto whole = [&](R_xlen_t k, double low) {
        const double x = reals[fixed + k];
        if (!std::isfinite(x) || x != std::floor(x) || x < low || x > 2147483647.0) throw ZorezaveError(bad);
        return static_cast<long long>(x);
    };
    const long long n = whole(0, 1), L = whole(1, 1);
    CopyingSettings settings;
    settings.templates = static_cast<int>(whole(2, 0));
    settings.drawnSweeps = static_cast<int>(whole(3, 0));
    settings.bestSweeps = static_cast<int>(whole(4, 0));
    settings.rho = reals[fixed + 5];
    const auto seed = static_cast<std::uint32_t>(whole(6, 0));
    // !(rho >= 0) also catches NaN, which rho < 0 would let through. The limits on n and L are
    // tested before the length, so that 2 * n * L stays far below the 64-bit limit. For n = 2 and
    // L = 3 the vector needs 7 + 7 + 12 + 3 = 29 values.
    if (!(settings.rho >= 0) || !std::isfinite(settings.rho) || n > 1000000 || L > 1000000 ||
        reals.size() != fixed + 7 + 2 * n * L + L)
        throw ZorezaveError(bad);
    // One cursor runs through the three blocks, so the loops below must keep their order. For n =
    // 2 and L = 3, genotypes take indexes 14 to 19, locations 20 to 22 and first haplotypes 23 to
    // 28.
    R_xlen_t at = fixed + 7;
    std::vector<std::vector<int>> genotypes(n, std::vector<int>(L)), first(n, std::vector<int>(L));
    for (auto& g : genotypes) {
        for (int& x : g) {
            const double v = reals[at++];
            // Compared as a double before the cast, so 0.5 and NaN are refused instead of being
            // cut to an integer.
            if (v != 0 && v != 1 && v != 2) throw ZorezaveError(bad);
            x = static_cast<int>(v);
        }
    }
    std::vector<double> locations(L);
    for (double& x : locations) {
        x = reals[at++];
        if (!std::isfinite(x)) throw ZorezaveError(bad);
    }
    for (long long j = 0; j < n; ++j) {
        for (long long l = 0; l < L; ++l) {
            const double v = reals[at++];
            // The haplotype must fit its genotype, so that the remainder for the other haplotype
            // is also 0 or 1. Genotype 0 allows only 0, genotype 2 only 1, and genotype 1 allows
            // both.
            if ((v != 0 && v != 1) || v > genotypes[j][l] || v < genotypes[j][l] - 1) throw ZorezaveError(bad);
            first[j][l] = static_cast<int>(v);
        }
    }
    // Locations must not decrease; equal neighbours pass. A single marker has nothing to compare.
    for (long long l = 1; l < L; ++l) {
        if (locations[l] < locations[l - 1]) throw ZorezaveError(bad);
    }
    // Installed once the input has passed, so the interrupt check is active for the phasing and
    // removed when the function is left.
    InterruptHook interrupts;
    const std::vector<std::vector<int>> phased = phaseByCopying(genotypes, locations, first, seed, settings);
    Rcpp::IntegerVector out(n * L);
    // Flattened in the layout of the input, individual by individual: with L = 3, marker 2 of
    // individual 1 goes to index 1 * 3 + 2 = 5.
    for (long long j = 0; j < n; ++j)
        for (long long l = 0; l < L; ++l) out[j * L + l] = phased[j][l];
    return out;
}

// "update_types": the table of update types, for R's names and checks.
Rcpp::List updateTypesTask() {
    const std::vector<UpdateType>& table = updateTypeTable();
    Rcpp::IntegerVector code;
    Rcpp::CharacterVector name;
    Rcpp::LogicalVector haplotypes, genotypes, inTable;
    for (const UpdateType& t : table) {
        code.push_back(t.code);
        name.push_back(t.name);
        haplotypes.push_back(t.haplotypes);
        genotypes.push_back(t.genotypes);
        inTable.push_back(t.reported != Reported::apart);
    }
    return Rcpp::List::create(Rcpp::Named("code") = code, Rcpp::Named("name") = name,
                              Rcpp::Named("haplotypes") = haplotypes,
                              Rcpp::Named("genotypes") = genotypes,
                              Rcpp::Named("in_table") = inTable);
}

SEXP taskEntry(const std::string& task, SEXP charsSexp, SEXP realsSexp) {
    BEGIN_RCPP
    const Rcpp::CharacterVector chars(charsSexp);
    const Rcpp::NumericVector reals(realsSexp);
    try {
        if (task == "tree_heights") return treeHeightsTask(chars);
        if (task == "clade_credibility") return cladeCredibilityTask(chars, reals);
        if (task == "copying_phases") return copyingPhasesTask(reals);
        if (task == "update_types") return updateTypesTask();
        if (task == "edge_tables") return edgeTablesTask(chars);
        if (task == "watch_parent") {
            // Numeric element 8: the process id of the R session to outlive no longer.
            const R_xlen_t at = static_cast<R_xlen_t>(kRealOptions.size());
            if (reals.size() != at + 1 || !(reals[at] >= 1) || reals[at] > 2147483647.0)
                throw ZorezaveError("Task watch_parent takes one process id.");
            watchedParent = static_cast<long>(reals[at]);
            return Rcpp::LogicalVector::create(!parentGone());
        }
        throw ZorezaveError("Unknown task \"" + task + "\".");
    } catch (const ZorezaveError& e) {
        throw Rcpp::exception(e.what(), false);
    } catch (const RunInterrupted&) {
        throw Rcpp::exception("interrupted by the user.", false);
    } catch (const std::bad_alloc&) {
        throw Rcpp::exception("Error: Insufficient memory.", false);
    }
    END_RCPP
}

}  // namespace

// The routine R calls. A task name decides first whether this is a run at all; otherwise the run's
// list is returned, or raised inside an R error when it carries a failure.
extern "C" SEXP vedi_zaverad(SEXP charsSexp, SEXP intsSexp, SEXP realsSexp) {
    const std::string task = taskOf(charsSexp);
    if (!task.empty()) return taskEntry(task, charsSexp, realsSexp);
    SEXP out = PROTECT(runEntry(charsSexp, intsSexp, realsSexp));
    // Raised here, with every C++ frame of the run already gone, since an R
    // error jumps over whatever C++ frames it finds.
    SEXP failureSymbol = Rf_install("failure");
    SEXP stoppedSymbol = Rf_install("stoppedAt");
    SEXP classSymbol = Rf_install("failureClass");
    SEXP failure = PROTECT(Rf_getAttrib(out, failureSymbol));
    if (failure != R_NilValue) {
        // Protected before the attributes are removed below: once detached from the list, nothing
        // else would keep these values from the garbage collector.
        SEXP stoppedAt = PROTECT(Rf_getAttrib(out, stoppedSymbol));
        SEXP klass = PROTECT(Rf_getAttrib(out, classSymbol));
        // Removed so that the list inside the error holds the results alone; the same details go
        // into the condition's own message, iteration and class.
        Rf_setAttrib(out, failureSymbol, R_NilValue);
        Rf_setAttrib(out, stoppedSymbol, R_NilValue);
        Rf_setAttrib(out, classSymbol, R_NilValue);
        // Does not return. R restores its protection stack when it handles the jump, which is why
        // the UNPROTECT below counts only out and failure.
        raiseFailure(out, failure, stoppedAt, klass);
    }
    UNPROTECT(2);
    return out;
}

// R calls this when it loads the package's library, so initRandom() has run before the first call
// of the entry.
extern "C" void R_init_Zorezave(DllInfo* dll) {
    // The 3 must equal the number of arguments of vedi_zaverad(), since R checks calls against it.
    // The row of nulls ends the table.
    static const R_CallMethodDef callMethods[] = {
        {"vedi_zaverad", reinterpret_cast<DL_FUNC>(&vedi_zaverad), 3},
        {nullptr, nullptr, 0}};
    R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
    // With FALSE, R finds only the routines registered above and does not search the library for
    // other symbols.
    R_useDynamicSymbols(dll, FALSE);
    initRandom();
}
